// Test doubles of the participant tests: a call that records what its
// participant list and invitations ask of it, session services that record
// the requests, a session-layer list that records its calls, the twins of
// the participant list and of call participations, and a participant-list
// entry the test fills.
#pragma once

// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {

// Two calls with the same n give equal GUIDs, so a test can name a participant by number:
// TestEntry(3) is found again by byGuid(3). The fixed data2 keeps the result different from an
// all-zero GUID even for n = 0.
inline vn_guid participantGuid(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x5a5a;
    return guid;
}

// The answers come straight from the public fields, which a test sets before the step that reads
// them. The notifications change nothing but their counters, so a test can also see that something
// was reported twice.
class RecordingCall : public ParticipantCall {
public:
    bool holdsOwnParticipation(const vn_guid& guid) override {
        // Compares by value, so a test pushes the GUIDs that should count as its own into
        // ownGuids. While that is empty, no participant is taken for the call's own.
        for (const vn_guid& own : ownGuids)
            if (vn_guid_equal(&own, &guid)) return true;
        return false;
    }
    bool hasOwnName() override { return ownName; }
    void queueInformationChanged() override { ++informationChanged; }
    void queueOutgoingStateEvaluation() override { ++outgoingEvaluations; }
    void invitationOfSelfFailed() override { ++selfFailures; }
    uint32_t getCallState() override { return state; }
    bool hasDeviceListActiveGuid() override { return onDeviceList; }
    bool hasHuddlet() override { return huddlet; }
    bool isServerCall() override { return serverCall; }
    vn_guid getInstanceGuid() override { return instance; }
    // Keeps the latest call's pointers, nulls included. An empty vector therefore means that it
    // was not called yet, while three nulls mean that the avatars were cleared. The contacts are
    // not owned here.
    void setAvatarContacts(Contact* first, Contact* second, Contact* third) override {
        avatars = {first, second, third};
    }
    void attachToActivityList() override { ++attached; }
    void detachFromActivityList() override { ++detached; }
    void remoteContactMayHaveChanged() override { ++remoteContactChanges; }

    std::vector<vn_guid> ownGuids;
    bool ownName = false;
    uint32_t state = 2;
    bool onDeviceList = false;
    bool huddlet = false;
    bool serverCall = true;
    vn_guid instance{};
    std::vector<Contact*> avatars;
    int informationChanged = 0, outgoingEvaluations = 0, selfFailures = 0;
    int attached = 0, detached = 0, remoteContactChanges = 0;
};

// Writes into the log of the services that made it, so its calls stand in one sequence with the
// "create" line. That log must outlive the list.
class RecordingSessionList : public VnControl::ParticipantListInterface {
public:
    explicit RecordingSessionList(std::vector<std::string>* log) : m_log(log) {}
    // The object frees itself, so it must come from new and its pointer is dead after this call.
    // The log line has to come first, since m_log is a member and goes with the object.
    void release() override {
        m_log->push_back("release");
        delete this;
    }
    void setLowTraffic(bool on) override { m_log->push_back(on ? "lowTraffic" : "normal"); }
    void setExtrasEnabled(bool on) override { m_log->push_back(on ? "extras" : "noExtras"); }

private:
    std::vector<std::string>* m_log;  // the services'
};

// Stands in for the requests to the server. It answers nothing by itself: a test takes a recorded
// handler and calls it to play the response.
class RecordingParticipantServices : public ParticipantServices {
public:
    // The address is copied, so the caller's buffer may go after the request. The handler is a
    // borrowed pointer and must still be alive when a test calls it.
    struct Invite {
        vn_guid instance;
        uint32_t type;
        std::string address;
        VnControl::ParticipantInviteResponseHandler* handler;
    };
    // The event handler is left unused, so the session layer reports nothing unless the test feeds
    // the list itself. A low-traffic list logs as "create", the GUID, the server and "low",
    // separated by spaces. The server must not be null, as it is appended to a string.
    VnControl::ParticipantListInterface* createParticipantList(
        VnControl::ParticipantListEventHandler*, const vn_guid& instanceGuid, const char* server,
        bool lowTraffic) override {
        // The usual GUID text of 36 characters fits with its terminator.
        char text[40];
        VN_GUID_TO_STRING(text, &instanceGuid);
        log.push_back(std::string("create ") + text + " " + server + (lowTraffic ? " low" : ""));
        // The list gets a pointer to this object's log, so these services must stay in place until
        // the list has been released.
        return new RecordingSessionList(&log);
    }
    bool sendAddConferenceParticipant(const vn_guid& instance, uint32_t type, const char* address,
                                      VnControl::ParticipantInviteResponseHandler* h) override {
        // A refused request leaves no trace, so invites holds just the accepted ones.
        if (!accept) return false;
        invites.push_back({instance, type, address, h});
        return true;
    }
    // The GUID is not kept: requests can be told apart only by their order in infoRequests.
    bool requestDisconnectInfo(const vn_guid&,
                               VnControl::DisconnectInfoResponseHandler* h) override {
        if (!accept) return false;
        infoRequests.push_back(h);
        return true;
    }
    bool accept = true;
    std::vector<std::string> log;
    std::vector<Invite> invites;
    std::vector<VnControl::DisconnectInfoResponseHandler*> infoRequests;
};

// Lets the real event handling run through nextEvent and then notes what came out, one event for
// each call.
class TwinParticipantList : public Twin<ParticipantList> {
public:
    using Twin<ParticipantList>::Twin;
    void processModelEvent() override {
        // A null answer means that there is nothing to report, and nothing is noted.
        std::unique_ptr<ParticipantList::Event> event = nextEvent();
        if (!event) return;
        kinds.push_back(event->getKind());
        // The event dies at the end of this call, hence the copy. popKinds empties kinds but not
        // delivered, so after a pop the indexes of the two no longer match.
        delivered.push_back(*event);
    }
    std::vector<uint32_t> kinds;
    std::vector<ParticipantList::Event> delivered;
};

class TwinCallParticipation : public Twin<CallParticipation> {
public:
    using Twin<CallParticipation>::Twin;
    void processModelEvent() override {
        std::unique_ptr<CallParticipation::Event> event = nextEvent();
        if (event) kinds.push_back(event->getKind());
    }
    std::vector<uint32_t> kinds;
};

// Tests that cast a created list or participation to its twin depend on these factories being
// registered first.
inline ParticipantFactories twinParticipantFactories() {
    ParticipantFactories f;
    f.newParticipantList = [](UserModels* u, ParticipantCall* c, ParticipantServices* s,
                              bool low) -> ParticipantList* {
        return new TwinParticipantList(u, c, s, low);
    };
    f.newCallParticipation = [](UserModels* u,
                                const CallParticipationCreation& c) -> CallParticipation* {
        return new TwinCallParticipation(u, c);
    };
    return f;
}

// Plain values behind the entry interface. A test can change a field and hand the same entry in
// again to play an update.
class TestEntry : public VnControl::ParticipantListEntryInterface {
public:
    explicit TestEntry(uint32_t n, int32_t entryState = STATE_CONNECTED)
        : guid(participantGuid(n)), state(entryState) {}
    // Returns the length of the whole name, even if it was cut: "Alice" into 3 bytes writes "Al"
    // and returns 5.
    size_t getName(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", name.c_str()));
    }
    void getGuid(vn_guid* out) const override { *out = guid; }
    // The buffer is written in either case; false comes with an empty string. A cut URI still
    // answers true.
    bool getUri(char* buffer, size_t size) const override {
        snprintf(buffer, size, "%s", uri.c_str());
        return !uri.empty();
    }
    bool getJid(char* buffer, size_t size) const override {
        snprintf(buffer, size, "%s", jid.c_str());
        return !jid.empty();
    }
    bool isGuest() const override { return guest; }
    bool isActiveSpeaker() const override { return speaking; }
    bool isActivePresenter() const override { return presenting; }
    bool isFocused() const override { return focused; }
    bool isAudioMuted() const override { return muted; }
    bool isRxAudioRemoteMuted() const override { return false; }
    bool isRxVideoRemoteMuted() const override { return false; }
    bool isAudioBad() const override { return false; }
    int32_t getState() const override { return state; }
    uint32_t getEncryption() const override { return encryption; }

    vn_guid guid;
    int32_t state;
    std::string name, uri, jid;
    bool guest = false, speaking = false, presenting = false, focused = false, muted = false;
    uint32_t encryption = 0;
};

// A user models with a call's participant list, and the helpers to feed it.
class ParticipantsTest : public ModelsTest {
protected:
    // The factories must be registered before the models are made, so that whatever the models
    // create is a twin as well.
    void SetUp() override {
        ModelsTest::SetUp();
        registerParticipantFactories(twinParticipantFactories());
        ASSERT_NE(make(), nullptr);
        // Delivers what making the models queued, before the list under test exists.
        hub().processAll();
        TreeLock tree(*user);
        // The cast holds because the twin factories were registered above. The list is made under
        // the tree lock.
        list = static_cast<TwinParticipantList*>(
            getParticipantFactories().newParticipantList(user, &call, &services, false));
        tree.unlock();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        // The list is null if an assertion stopped SetUp early.
        if (list) {
            list->callDestroyed();
            hub().processAll();
        }
        // Checked after the list has gone, so that an invariant broken by its shutdown fails the
        // test too.
        EXPECT_TRUE(hub().takeErrors().empty()) << "an invariant was reported broken";
        ModelsTest::TearDown();
        registerParticipantFactories(ParticipantFactories());
    }
    // Delivers what is queued first, then swaps the record out, so a second call without new
    // events answers an empty vector.
    std::vector<uint32_t> popKinds() {
        hub().processAll();
        std::vector<uint32_t> out;
        out.swap(list->kinds);
        return out;
    }
    // The lock covers the lookup alone. The returned pointer is good for as long as the
    // participation stays in the tree.
    CallParticipation* byGuid(uint32_t n) {
        TreeLock tree(*user);
        CallParticipation* p = list->findParticipantByGuid(participantGuid(n));
        return p;
    }
    // The address must be a terminated string, as its length is measured here.
    Contact* makeContact(uint32_t type, const char* address) {
        TreeLock tree(*user);
        ContactHandlers handlers(user);
        Contact* contact = handlers.createContactWithMethod(type, address, strlen(address),
                                                            CONTACT_METHOD_SOURCE_NETWORK, nullptr);
        return contact;
    }

    // The list keeps working with these two until TearDown, so they are members of the fixture and
    // not locals of SetUp.
    RecordingCall call;
    RecordingParticipantServices services;
    TwinParticipantList* list = nullptr;
};

// The calls' requests of tests that follow only the calls' participant lists
// and invitations (recorded by participants); every other request fails.
class ParticipantsOnlyCallServices : public CallServices {
public:
    // False tells the caller that nothing was sent; the handler is not kept, so no answer follows.
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              CallCreationHandler*) override {
        return false;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            JoinConferenceResponseHandler*) override {
        return false;
    }
    bool sendResourceIgnore(const vn_guid&) override { return false; }
    bool sendResourceRinging(const vn_guid&) override { return false; }
    bool sendResourceCancel(const vn_guid&) override { return false; }
    bool sendDeinstantiate(const vn_guid&) override { return false; }
    bool sendConferenceDestroy(const vn_guid&) override { return false; }
    // The object stays owned here, and a test reads its records through the public member.
    ParticipantServices* participantServices() override { return &participants; }

    RecordingParticipantServices participants;
};

}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
