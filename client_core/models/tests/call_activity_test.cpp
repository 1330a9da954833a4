// Calls as the rest of the tree sees them: the activity-list items that
// show and keep them, the outgoing state, the account's own participations,
// the message board's binding, and the server objects' connections and
// video stream models.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/activity_list_partners.h"
#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/message_board.h"
#include "client_core/models/resource.h"
#include "client_core/models/tests/participant_test_fakes.h"
#include "client_core/models/video_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Each call takes one event off the queue and files it, so a test reads what the call announced
// after the hub has run. The unique_ptr frees the event on return, which is why plain values and
// model pointers are copied out of it.
class ActivityEventCall : public Twin<Call> {
public:
    using Twin<Call>::Twin;
    void processModelEvent() override {
        std::unique_ptr<ServerObjectEvent> event = nextEvent();
        // The queue may already be empty when this runs; there is nothing to file then.
        if (!event) return;
        if (event->kind == SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED)
            outgoing.push_back(event->newState);
        // The pointers are kept as identities and hold no reference. A test may compare them after
        // the stream is gone but must not follow them.
        if (event->videoStream) streams.push_back(event->videoStream);
        delivered.push_back(event->kind);
    }
    std::vector<uint32_t> outgoing;
    std::vector<uint32_t> delivered;
    std::vector<VideoStream*> streams;
};

// This twin and the three like it below take one event and drop it. Their events must still leave
// the queue, but no test looks at what they carry; tests look at the state of the models instead.
class ActivityPoppingItem : public Twin<ActivityListItem> {
public:
    using Twin<ActivityListItem>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class ActivityPoppingList : public Twin<ActivityList> {
public:
    using Twin<ActivityList>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class ActivityPoppingHuddlet : public Twin<Huddlet> {
public:
    using Twin<Huddlet>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class ActivityPoppingBoard : public Twin<MessageBoard> {
public:
    using Twin<MessageBoard>::Twin;
    void processModelEvent() override { nextEvent(); }
};

// Unlike the call's twin, which takes one event per call, this one drains its queue. Each event
// becomes a pair of old and new layout masks, so one change from 0x2 to 0x12 leaves the single
// entry {0x2, 0x12}.
class ActivityLayoutStream : public Twin<VideoStream> {
public:
    using Twin<VideoStream>::Twin;
    void processModelEvent() override {
        while (std::unique_ptr<Event> event = nextEvent())
            changes.push_back({event->getOldLayouts(), event->getLayouts()});
    }
    std::vector<std::pair<uint32_t, uint32_t>> changes;
};

// Stands in for the signalling side of calls. The two requests that would start or join a
// conference report failure, and the ones that end, ignore or ring report success, so the calls in
// these tests come from device list entries or Jingle sessions. Invitations sent through
// participantServices land in participants, where a test can answer them through the stored
// handler.
class ActivityCallServices : public CallServices {
public:
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              CallCreationHandler*) override {
        return false;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            JoinConferenceResponseHandler*) override {
        return false;
    }
    bool sendResourceIgnore(const vn_guid&) override { return true; }
    bool sendResourceRinging(const vn_guid&) override { return true; }
    bool sendResourceCancel(const vn_guid&) override { return true; }
    bool sendDeinstantiate(const vn_guid&) override { return true; }
    bool sendConferenceDestroy(const vn_guid&) override { return true; }
    ParticipantServices* participantServices() override { return &participants; }
    // One address at a time can be offline: the one a test puts in offline, compared exactly and
    // with regard to case. Every other address counts as online.
    bool isOwnAddressOnline(const char* address) override {
        return std::string(address) != offline;
    }
    RecordingParticipantServices participants;
    std::string offline;
};

// Writes each request as text built from the first field of the GUIDs, which is the number given
// to numberedGuid. A request from call 90 to endpoint 95 reads "create 90>95". Every request
// reports success; the connection itself exists once a test reports it through the device list.
class RecordingConnections : public ConnectionServices {
public:
    bool sendConnectionCreate(
        const vn_guid& source, const vn_guid& sink,
        const VnManagementClientMessages::ResourceConnectionParameters&) override {
        log.push_back("create " + std::to_string(source.data1) + ">" + std::to_string(sink.data1));
        return true;
    }
    bool sendConnectionDestroy(const vn_guid& connection) override {
        log.push_back("destroy " + std::to_string(connection.data1));
        return true;
    }
    bool sendConnectionConfigure(
        const vn_guid& connection,
        const VnManagementClientMessages::ResourceConnectionParameters& p) override {
        // The parameters are kept beside the text so that a test can check the shape of a
        // connection and not just that it was configured.
        configured.push_back(p);
        log.push_back("configure " + std::to_string(connection.data1));
        return true;
    }
    std::vector<std::string> log;
    std::vector<VnManagementClientMessages::ResourceConnectionParameters> configured;
};

// The layouts value is a bit mask of what the stream offers. Streams are numbered apart from calls
// by the second argument to numberedGuid, so a stream and a call may share a number without
// sharing a GUID.
MediaStreamDescriptor activityStream(uint32_t n, uint32_t layouts) {
    MediaStreamDescriptor stream;
    stream.guid = numberedGuid(n, 7);
    stream.layouts = layouts;
    return stream;
}

class MediaSessionEntry;

class CallActivityTest : public ModelsTest {
protected:
    // The order matters: factories are registered before make(), because the tree builds its
    // models, the activity list among them, through whatever is registered at that moment. The
    // services can be set only afterwards, since they are attached to the tree that make() leaves
    // in user. The last line runs the events of the start-up so that a test begins with an empty
    // queue.
    void SetUp() override {
        ModelsTest::SetUp();
        ModelFactories models = twinFactories();
        models.newActivityList = [](UserModels* u) -> ActivityList* {
            return new ActivityPoppingList(u);
        };
        registerModelFactories(models);
        ActivityModelFactories activity;
        activity.newActivityListItem = [](UserModels* u) -> ActivityListItem* {
            return new ActivityPoppingItem(u);
        };
        registerActivityModelFactories(activity);
        registerParticipantFactories(twinParticipantFactories());
        HuddletModelFactories huddlets;
        huddlets.newHuddlet = [](UserModels* u, const void* e) -> Huddlet* {
            return new ActivityPoppingHuddlet(u, e);
        };
        huddlets.newMessageBoard = [](UserModels* u, Call* c, Huddlet* h) -> MessageBoard* {
            return new ActivityPoppingBoard(u, c, h);
        };
        registerHuddletModelFactories(huddlets);
        registerCallFactory([](UserModels* u, const CallCreation& c) -> Call* {
            return new ActivityEventCall(u, c);
        });
        registerVideoStreamFactory([](UserModels* u, ServerObject* owner, const vn_guid* active,
                                      const MediaStreamDescriptor& s) -> VideoStream* {
            return new ActivityLayoutStream(u, owner, active, s);
        });
        ASSERT_NE(make(), nullptr);
        setCallServices(user, &services);
        setConnectionServices(user, &connections);
        useTreeActivityPartners(user);
        hub().processAll();
    }
    // Pending events run first, while the services they may call are still attached. The services
    // are members of this fixture and must be detached before it goes away. The hub's error list
    // is read before the base class takes the tree down, and the factories are put back last,
    // because they are registered outside the fixture and would otherwise carry over into the next
    // test.
    void TearDown() override {
        hub().processAll();
        // SetUp can stop at its assertion with no tree made, and TearDown still runs then.
        if (user) {
            setCallServices(user, nullptr);
            setConnectionServices(user, nullptr);
            setActivityPartners(user, nullptr);
        }
        EXPECT_TRUE(hub().takeErrors().empty()) << "an invariant was reported broken";
        ModelsTest::TearDown();
        registerVideoStreamFactory(nullptr);
        registerHuddletModelFactories(HuddletModelFactories());
        registerParticipantFactories(ParticipantFactories());
        registerActivityModelFactories(ActivityModelFactories());
    }
    // An invitation from the device list (state 4), popped.
    ActivityEventCall* invitation(uint32_t n, std::vector<MediaStreamDescriptor> video = {}) {
        DeviceParticipationData entry;
        entry.activeGuid = numberedGuid(n);
        entry.instanceGuid = numberedGuid(n + 1);
        entry.pubSubServer = "pubsub.example.test";
        entry.video = video;
        deviceParticipationAdded(user, entry);
        hub().processAll();
        TreeLock tree(*user);
        // The cast holds because SetUp's call factory makes this twin; a null result covers both a
        // missing call and one of another type.
        auto* call = dynamic_cast<ActivityEventCall*>(
            user->findByActiveGuid(numberedGuid(n), UserModels::REGISTRY_CALLS));
        return call;
    }
    // The call becomes the active call and is evaluated again (state 5).
    void makeActive(Call* call) {
        TreeLock tree(*user);
        user->queueEvent(UserModels::Event::activeCallChanged(call, true));
        tree.unlock();
        hub().processAll();
        tree.lock();
        call->queueStateEvaluation();
        tree.unlock();
        hub().processAll();
    }
    uint32_t presentItems() { return user->getActivityList()->enumeratePresentItems(nullptr); }
    size_t itemsOf(Call* call) {
        TreeLock tree(*user);
        const size_t count = call->activityListItemCount();
        return count;
    }
    // Fills just the address and the two flags; the other fields keep their defaults. Tests that
    // need video or presentation fields build the record and use the overload below.
    void participation(uint32_t kind, Call* call, const char* address, bool phone, bool audio) {
        AddressParticipation record;
        record.address = address;
        record.phone = phone;
        record.audio = audio;
        participation(kind, call, record);
    }
    // Sends the record the way the service would, as an event on the call's queue, and returns
    // once it has been handled, so a test can check the result on the next line. The kind decides
    // whether the record is added, changed or removed.
    void participation(uint32_t kind, Call* call, const AddressParticipation& record) {
        TreeLock tree(*user);
        auto event = std::make_unique<ServerObjectEvent>(kind);
        event->participation = record;
        call->queueEvent(std::move(event));
        tree.unlock();
        hub().processAll();
    }

    // The tree made again over a session entry (read when a tree is made)
    // and a media context.
    void remakeWithMediaSessions(VnControl::SessionEntryInterface* entry,
                                 CallMediaContext* context) {
        // The qualified name is needed: this fixture has a member called services of its own,
        // which hides the base class's.
        ModelsTest::services.entry = entry;
        hub().processAll();
        setCallServices(user, nullptr);
        setConnectionServices(user, nullptr);
        setActivityPartners(user, nullptr);
        user->shutDown();
        for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
        ASSERT_EQ(hub().userModels(), nullptr);
        ASSERT_NE(make(), nullptr);
        setCallServices(user, &services);
        setConnectionServices(user, &connections);
        useTreeActivityPartners(user);
        setCallMediaContext(user, context);
    }

    ActivityCallServices services;
    RecordingConnections connections;
};

// --- the activity list ------------------------------------------------------------

TEST_F(CallActivityTest, AnInvitationIsShownOnTheActivityListWhichKeepsItUntilTheItemLetsGo) {
    ActivityEventCall* call = invitation(10);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getState(), CALL_STATE_INVITED);
    EXPECT_EQ(presentItems(), 1u);
    EXPECT_EQ(itemsOf(call), 1u);
    // Without this reference the call could be deleted while the hub runs below, and the checks
    // that follow would read freed memory. The release at the end gives it back.
    call->reference();  // read after it ends

    deviceParticipationRemoved(user, numberedGuid(10));
    hub().processAll();
    EXPECT_EQ(call->getState(), CALL_STATE_ENDED);
    // Leaving the in-call states with nobody active detached it: the item
    // let the call go, and nothing else held it.
    EXPECT_EQ(itemsOf(call), 0u);
    EXPECT_TRUE(call->isDestroySignalled());
    EXPECT_EQ(presentItems(), 0u);
    call->release();
}

TEST_F(CallActivityTest, AHuddletShownOnTheActivityListLivesUntilItsItemLetsGo) {
    TreeLock tree(*user);
    Huddlet* huddlet = huddletModelFactories().newHuddlet(user, nullptr);
    tree.unlock();
    ASSERT_NE(huddlet, nullptr);
    ASSERT_NE(huddlet->getMessageBoard(), nullptr);
    // A message on its board puts the huddlet's conversation in the past.
    VnHuddletMessages::HuddletMessage message{};
    message.clear();
    message.id = numberedGuid(120, 9);
    message.index = 1;
    message.timestamp = 1700000000;
    message.senderType = VnHuddletMessages::SENDER_TYPE_API;
    snprintf(message.displayName, sizeof message.displayName, "%s", "Service");
    huddlet->getMessageBoard()->messageReceived(message, "hello");
    hub().processAll();
    tree.lock();
    // Puts the huddlet on the list, and the item this makes becomes its holder. The lock is kept
    // across this and the next call, so no event can run between them.
    user->getActivityList()->touchHuddlet(huddlet);
    // Nothing but the item holds it.
    huddlet->releaseIfUnused();
    EXPECT_FALSE(huddlet->isDestroySignalled());
    tree.unlock();
    hub().processAll();
    struct Huddlets : ActivityListEnumerator {
        void visit(ActivityListItem* item) override { shown.push_back(item->getHuddlet()); }
        std::vector<Huddlet*> shown;
    } listed;
    // Both lists are walked with the same collector and the counts added, so the check asks for
    // exactly one item wherever it is filed. The collected pointers then show that this item is
    // the huddlet's.
    const uint32_t items = user->getActivityList()->enumeratePastItems(&listed) +
                           user->getActivityList()->enumeratePresentItems(&listed);
    EXPECT_EQ(items, 1u);
    EXPECT_EQ(listed.shown, std::vector<Huddlet*>{huddlet});

    tree.lock();
    // From the processAll below onwards the huddlet pointer must not be used. The checks therefore
    // count items instead of asking the huddlet.
    user->getActivityList()->detachHuddlet(huddlet);
    tree.unlock();
    hub().processAll();
    // The item let the huddlet go and nothing else held it: the hub has
    // deleted it. No item is left.
    EXPECT_EQ(user->getActivityList()->enumeratePastItems(nullptr) +
                  user->getActivityList()->enumeratePresentItems(nullptr),
              0u);
}

// Takes away the GUID that ties the call to the device list, so that possiblyDestroy has just the
// activity item to stop it.
TEST_F(CallActivityTest, ACallHeldByAnItemIsNotGivenUp) {
    ActivityEventCall* call = invitation(20);
    ASSERT_NE(call, nullptr);
    TreeLock tree(*user);
    call->removeActiveGuidFromDeviceList(numberedGuid(20));
    // Nothing but the item holds it now.
    EXPECT_FALSE(call->possiblyDestroy());
    // Puts the GUID back so that the ordinary removal below can find the call and end it in the
    // usual way.
    call->addActiveGuidFromDeviceList(numberedGuid(20));
    tree.unlock();
    deviceParticipationRemoved(user, numberedGuid(20));
    hub().processAll();
}

// The conference is configured as 30 and runs as instance 32. The participation has its own active
// GUID, 31, but names the same instance, and this is what joins it to the existing call instead of
// making a second one. The counts must stay at one item through both changes of state.
TEST_F(CallActivityTest, AConferenceEnteringTheInCallStatesIsAttachedOnce) {
    ConferenceEntryData entry;
    entry.configuredGuid = numberedGuid(30);
    entry.instanceGuid = numberedGuid(32);
    entry.name = "Standup";
    conferenceEntryAdded(user, entry);
    hub().processAll();
    EXPECT_EQ(presentItems(), 0u) << "a configured conference is not a conversation";
    DeviceParticipationData joined;
    joined.activeGuid = numberedGuid(31);
    joined.instanceGuid = numberedGuid(32);
    deviceParticipationAdded(user, joined);
    TreeLock tree(*user);
    // Looking up by the configured GUID shows that the participation went to the configured call.
    // The call is found before the events run, but its state is checked only after them, since
    // that is when it is evaluated.
    Call* call = dynamic_cast<Call*>(
        user->findByConfiguredGuid(numberedGuid(30), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(call, nullptr);
    hub().processAll();
    EXPECT_EQ(call->getState(), CALL_STATE_INVITED);
    EXPECT_EQ(presentItems(), 1u);
    EXPECT_EQ(itemsOf(call), 1u);
    makeActive(call);
    EXPECT_EQ(call->getState(), CALL_STATE_IN_CALL);
    EXPECT_EQ(presentItems(), 1u) << "4 to 5 stays inside the in-call states";
    deviceParticipationRemoved(user, numberedGuid(31));
    // Both records go before the events run: the participation that made this a running call and
    // the entry that configured it.
    conferenceEntryRemoved(user, numberedGuid(30));
    hub().processAll();
    EXPECT_EQ(presentItems(), 0u);
}

// --- the outgoing state -------------------------------------------------------------

TEST_F(CallActivityTest, OutgoingStateFollowsTheCallsOwnInvitations) {
    ActivityEventCall* call = invitation(40);
    ASSERT_NE(call, nullptr);
    call->reference();  // read after it ends
    EXPECT_EQ(call->getOutgoingState(), OUTGOING_CALL_STATE_NONE);
    makeActive(call);
    ASSERT_EQ(call->getState(), CALL_STATE_IN_CALL);
    // In call, nobody invited by this client: connected.
    EXPECT_EQ(call->getOutgoingState(), OUTGOING_CALL_STATE_CONNECTED);
    ASSERT_NE(call->getParticipantList(), nullptr);

    TreeLock tree(*user);
    ContactHandlers handlers(user);
    Contact* bob = handlers.createContactWithMethod(CONTACT_METHOD_TYPE_XMPP, "bob@example.test",
                                                    16, CONTACT_METHOD_SOURCE_NETWORK, nullptr);
    tree.unlock();
    ASSERT_NE(bob, nullptr);
    InvitationItem item;
    item.contact = bob;
    CallParticipation* invited = nullptr;
    // The session is not connected yet, so the invitation waits in the call. The call still counts
    // as calling, which the first step checks before anything has been sent.
    call->inviteParticipants(&item, &invited, 1);
    ASSERT_NE(invited, nullptr);
    hub().processAll();

    struct Step {
        const char* name;
        int32_t entryState;  // the invitee's list entry; 0: none yet
        bool secondActive;
        OUTGOING_CALL_STATE state;
    } steps[] = {
        {"invited, not alerted", 0, false, OUTGOING_CALL_STATE_CALLING},
        {"invitee alerted", VnControl::ParticipantListEntryInterface::STATE_RINGING, false,
         OUTGOING_CALL_STATE_RINGING},
        {"two active", VnControl::ParticipantListEntryInterface::STATE_RINGING, true,
         OUTGOING_CALL_STATE_CONNECTED},
    };
    // The second and the third step both have an entry state, but the session may connect and the
    // invitation be answered just once; this flag keeps the third step from doing it again.
    bool sent = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.entryState != 0 && !sent) {
            // The session connects: the queued invitation leaves and is
            // answered with the invitee's participation GUID.
            tree.lock();
            call->queueEvent(
                std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_SESSION_CONNECTED));
            tree.unlock();
            hub().processAll();
            ASSERT_EQ(services.participants.invites.size(), 1u);
            // The answer carries the GUID numbered 401 and the entry added next has the same
            // number, so the call can recognise that entry as the person it invited. Answering
            // after the entry had arrived would be a different case.
            services.participants.invites[0].handler->success(participantGuid(401));
            TestEntry ringing(401, step.entryState);
            ringing.jid = "bob@example.test";
            call->getParticipantList()->entryAdded(&ringing);
            sent = true;
        }
        if (step.secondActive) {
            // The entries live on the stack and are gone at the end of this block, before
            // processAll runs below, so the list has to take what it needs from them during
            // entryAdded.
            TestEntry me(402);
            me.jid = "me@example.test";
            TestEntry carol(403);
            carol.jid = "carol@example.test";
            call->getParticipantList()->entryAdded(&me);
            call->getParticipantList()->entryAdded(&carol);
        }
        hub().processAll();
        EXPECT_EQ(call->getOutgoingState(), step.state);
    }
    // An entry is removed by its number alone: a new TestEntry with the same number stands for the
    // one that was added. All three must go, or the call would not be empty when it is given up
    // below.
    for (uint32_t n : {401u, 402u, 403u}) {
        TestEntry gone(n);
        call->getParticipantList()->entryRemoved(&gone);
    }
    deviceParticipationRemoved(user, numberedGuid(40));
    hub().processAll();
    EXPECT_EQ(call->getOutgoingState(), OUTGOING_CALL_STATE_NONE);
    // Nobody left in it and nothing shows it: the call is given up.
    EXPECT_EQ(itemsOf(call), 0u);
    EXPECT_TRUE(call->isDestroySignalled());
    EXPECT_EQ(presentItems(), 0u);
    call->release();
}

// --- Jingle calls --------------------------------------------------------------------

class RecordingJingleSession : public JingleSession {
public:
    // The log belongs to the test and must outlive the session, since hangUp still writes to it as
    // the session's last act.
    explicit RecordingJingleSession(std::vector<std::string>* log) : m_log(log) {}
    void accept() override { m_log->push_back("accept"); }
    // Ends the life of the object, so it has to be created with new and nothing may touch it after
    // this call. The log line is written first because m_log goes with the object.
    void hangUp() override {
        m_log->push_back("hang up");
        delete this;
    }

private:
    std::vector<std::string>* m_log;
};

// Both ways of ending must hang the session up exactly once. The whole log is compared, so a
// second hang-up, or one before the accept, would fail the case.
TEST_F(CallActivityTest, AJingleCallIsInCallFromItsAcceptUntilItsSessionEnds) {
    struct Case {
        const char* name;
        bool endedByPeer;  // else the user leaves
        std::vector<std::string> log;
    } cases[] = {
        {"the peer hangs up", true, {"accept", "hang up"}},
        {"the user leaves", false, {"accept", "hang up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        // The cast needs no check at run time, since the factory registered in SetUp makes this
        // twin for Jingle calls too.
        auto* call = static_cast<ActivityEventCall*>(
            createJingleCall(user, new RecordingJingleSession(&log)));
        ASSERT_NE(call, nullptr);
        call->reference();
        hub().processAll();
        EXPECT_TRUE(call->isJingleCall());
        EXPECT_EQ(call->getState(), CALL_STATE_CREATING);
        char name[64];
        // The result is false although the buffer is filled: the call has no name of its own and
        // gives a general text instead. A caller must not take false to mean that the buffer is
        // empty.
        EXPECT_FALSE(call->getName(name, sizeof name));
        EXPECT_STREQ(name, "Jingle call");
        // Two separate steps: acceptJingle passes the user's answer to the session, which logs
        // "accept", and jingleAccepted reports that the session is up. The state is checked after
        // both and after the events have run.
        call->acceptJingle();
        call->jingleAccepted();
        hub().processAll();
        EXPECT_EQ(call->getState(), CALL_STATE_IN_CALL);
        EXPECT_EQ(presentItems(), 1u);
        if (c.endedByPeer) {
            call->jingleEnded();
        } else {
            call->leave();
        }
        hub().processAll();
        EXPECT_EQ(call->getState(), CALL_STATE_ENDED);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(call->getCallType(), 2u) << "defunct";
        EXPECT_TRUE(call->isDestroySignalled());
        EXPECT_EQ(presentItems(), 0u);
        call->release();
        hub().processAll();
    }
}

// --- the account's own participations ------------------------------------------------

TEST_F(CallActivityTest, OwnParticipationsAreKeptByAddressAndFoundIgnoringCase) {
    ActivityEventCall* call = invitation(50);
    ASSERT_NE(call, nullptr);
    services.offline = "me@example.test/phone";
    participation(SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, call, "me@example.test/desk", false,
                  true);
    participation(SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, call, "me@example.test/phone", true,
                  true);
    EXPECT_EQ(call->participationCount(), 2u);
    EXPECT_EQ(call->enumerateOnlineParticipations(nullptr), 1u);
    AddressParticipation found;
    bool online = false;
    // The lookup ignores case, but the record comes back with the spelling it was stored under, as
    // the next check shows.
    ASSERT_TRUE(call->findParticipation("ME@example.test/Desk", &found, &online));
    EXPECT_EQ(found.address, "me@example.test/desk");
    EXPECT_TRUE(online);
    // The phone is offline: it does not count.
    EXPECT_FALSE(call->hasOnlinePhoneAudioParticipation());
    services.offline.clear();
    EXPECT_TRUE(call->hasOnlinePhoneAudioParticipation());
    EXPECT_TRUE(call->hasOtherOnlineParticipation());
    // The phone's record is this client's own (a client running as a
    // phone): no other phone carries the audio.
    CallMediaContext context;
    context.ownAddress = "me@example.test/phone";
    setCallMediaContext(user, &context);
    EXPECT_FALSE(call->hasOnlinePhoneAudioParticipation());
    // The desk record is still online and belongs to another client, so this query stays true
    // while the phone query has turned false.
    EXPECT_TRUE(call->hasOtherOnlineParticipation());
    // The context is a local variable and must be detached before the test leaves its scope.
    setCallMediaContext(user, nullptr);

    // The record keeps its address and stays in the list without audio, so the phone query fails
    // because of the audio alone.
    participation(SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED, call, "me@example.test/phone",
                  true, false);
    EXPECT_FALSE(call->hasOnlinePhoneAudioParticipation());
    // The address decides which record goes. The desk was added with audio and is removed with a
    // record that says no audio, and the count still falls to one.
    participation(SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED, call, "me@example.test/desk",
                  false, false);
    EXPECT_EQ(call->participationCount(), 1u);

    // Leaving the in-call states takes every record away.
    call->reference();
    deviceParticipationRemoved(user, numberedGuid(50));
    hub().processAll();
    EXPECT_EQ(call->participationCount(), 0u);
    EXPECT_FALSE(call->findParticipation("me@example.test/phone", nullptr, nullptr));
    call->release();
}

// The records are filled by position, so the order of the fields matters. The third case shows it:
// the seventh value alone is set and the line says receiving presentation. That line also ends in
// "no media", because receiving a presentation does not count as media of one's own. An offline
// record is dumped as its address, without its media.
TEST_F(CallActivityTest, OwnParticipationsKeepTheirMediaAndDumpOneLineEach) {
    ActivityEventCall* call = invitation(51);
    ASSERT_NE(call, nullptr);
    struct Case {
        AddressParticipation record;
        const char* line;
    } cases[] = {
        {{"me@example.test/a", true, {}, true, true, 3, true, true},
         "  me@example.test/a (phone) participating with audio; video: 3; presenting; "
         "receiving presentation; \n"},
        {{"me@example.test/b", false, {}, false, false, 0, false, false},
         "  me@example.test/b participating with no media\n"},
        {{"me@example.test/c", false, {}, false, false, 0, true, false},
         "  me@example.test/c participating with receiving presentation; no media\n"},
        {{"me@example.test/d", false, {}, true, false, 0, false, false},
         "  Offline participation me@example.test/d\n"},
    };
    services.offline = "me@example.test/d";
    for (const Case& c : cases)
        participation(SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, call, c.record);
    AddressParticipation found;
    ASSERT_TRUE(call->findParticipation("me@example.test/a", &found, nullptr));
    EXPECT_EQ(found.videoLayout, 3u);
    EXPECT_TRUE(found.receivingPresentation && found.presenting && found.video);

    StringWriter dump;
    // The dump reads the call's records, so the tree is locked while it runs. The text is searched
    // afterwards without the lock, since the writer has its own copy.
    TreeLock tree(*user);
    call->dump(&dump);
    tree.unlock();
    EXPECT_NE(dump.text.find("ActivityListItems 1\n"), std::string::npos) << dump.text;
    EXPECT_NE(dump.text.find("  Invited\n  Server call\n"), std::string::npos) << dump.text;
    for (const Case& c : cases) EXPECT_NE(dump.text.find(c.line), std::string::npos) << c.line;

    deviceParticipationRemoved(user, numberedGuid(51));
    hub().processAll();
}

// --- the message board ---------------------------------------------------------------

TEST_F(CallActivityTest, TheCallsBoardFollowsTheRunningConference) {
    ActivityEventCall* call = invitation(60);
    ASSERT_NE(call, nullptr);
    MessageBoard* board = call->getMessageBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board, call->getOwnMessageBoard());
    EXPECT_TRUE(board->isCallBoard());
    EXPECT_EQ(board->getBoundWallKind(), MessageBoard::WALL_CONFERENCE);
    EXPECT_EQ(board->getBoundWallGuid(), numberedGuid(61));

    // The conference turns its board off.
    VnManagementClientMessages::ConferenceInfo info{};
    info.clear();
    info.messageBoardEnabled = false;
    call->conferenceInfoReceived(info);
    hub().processAll();
    EXPECT_EQ(board->getBoundWallKind(), MessageBoard::WALL_NONE);
    EXPECT_FALSE(board->canPost());
    info.messageBoardEnabled = true;
    call->conferenceInfoReceived(info);
    hub().processAll();
    EXPECT_EQ(board->getBoundWallKind(), MessageBoard::WALL_CONFERENCE);
    // Posting follows the conference's flag.
    EXPECT_TRUE(board->canPost());

    deviceParticipationRemoved(user, numberedGuid(60));
    hub().processAll();
}

// The entry has both an instance, 71, and a huddlet, 72. The huddlet wins: the wall is of the
// huddlet kind and has the GUID 72.
TEST_F(CallActivityTest, AHuddletConferencesBoardIsTheHuddletWall) {
    DeviceParticipationData entry;
    entry.activeGuid = numberedGuid(70);
    entry.instanceGuid = numberedGuid(71);
    entry.huddletGuid = numberedGuid(72);
    entry.pubSubServer = "pubsub.example.test";
    deviceParticipationAdded(user, entry);
    hub().processAll();
    TreeLock tree(*user);
    Call* call =
        dynamic_cast<Call*>(user->findByActiveGuid(numberedGuid(70), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(call, nullptr);
    // No huddlet model known: the call's own board serves the huddlet wall.
    ASSERT_NE(call->getOwnMessageBoard(), nullptr);
    EXPECT_EQ(call->getMessageBoard(), call->getOwnMessageBoard());
    EXPECT_EQ(call->getOwnMessageBoard()->getBoundWallKind(), MessageBoard::WALL_HUDDLET);
    EXPECT_EQ(call->getOwnMessageBoard()->getBoundWallGuid(), numberedGuid(72));
    deviceParticipationRemoved(user, numberedGuid(70));
    hub().processAll();
}

// --- streams, connections and layouts ------------------------------------------------------

TEST_F(CallActivityTest, StreamModelsAreMadeAndTheirLayoutChangesAnnounced) {
    ActivityEventCall* call = invitation(80, {activityStream(801, 0x2)});
    ASSERT_NE(call, nullptr);
    std::vector<VideoStream*> streams;
    struct Collect : VideoStreamListEnumerator {
        void visit(VideoStream* s) override { out->push_back(s); }
        std::vector<VideoStream*>* out;
    } collect;
    collect.out = &streams;
    // A new call takes its first stream at once.
    ASSERT_EQ(call->enumerateVideoStreams(&collect), 1u);
    // SetUp's video stream factory made this object, so the cast is right, and it gives access to
    // the recorded layout changes.
    auto* main = static_cast<ActivityLayoutStream*>(streams[0]);
    EXPECT_FALSE(call->hasSeparatePresentationStream());

    DeviceParticipationData entry;
    entry.activeGuid = numberedGuid(80);
    entry.instanceGuid = numberedGuid(81);
    entry.pubSubServer = "pubsub.example.test";
    // The list replaces the earlier one as a whole. Stream 801 is still in it and gains the bit
    // 0x10, so its model stays and reports 0x2 to 0x12. Stream 802 is new and gets a model of its
    // own.
    entry.video = {activityStream(801, 0x12), activityStream(802, 0x20)};
    deviceParticipationChanged(user, entry);
    hub().processAll();
    EXPECT_EQ(main->changes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2, 0x12}}));
    ASSERT_EQ(call->streams.size(), 1u) << "the second stream's model came with its event";
    EXPECT_EQ(call->enumerateVideoStreams(nullptr), 2u);
    EXPECT_TRUE(call->hasSeparatePresentationStream());

    // Leaving 802 out of the list is how its removal is reported.
    entry.video = {activityStream(801, 0x12)};
    deviceParticipationChanged(user, entry);
    hub().processAll();
    EXPECT_EQ(call->enumerateVideoStreams(nullptr), 1u);
    // The destroyed event names the model its created event named.
    ASSERT_EQ(call->streams.size(), 2u);
    // Compares the two pointers and does not follow them, as the model may have been deleted by
    // now.
    EXPECT_EQ(call->streams[1], call->streams[0]);
    EXPECT_FALSE(call->hasSeparatePresentationStream());
    deviceParticipationRemoved(user, numberedGuid(80));
    hub().processAll();
}

// A media session that records what the call asks of it, and whatever
// reaches it after it was destroyed.
class RecordingMediaSession : public VnControl::MediaSessionInterface {
public:
    void getGuid(vn_guid* out) override {
        use();
        *out = numberedGuid(77);
    }
    void reoffer() override { use(); }
    void updateParameters(const VnControl::MediaSessionParameters& p) override {
        use();
        bandwidths.push_back({p.transmitBandwidth, p.receiveBandwidth});
    }
    void setStatusFlags(uint32_t) override { use(); }
    void renewPresentationStream() override {
        use();
        steps.push_back("renew");
    }
    // Writes one character for each stream, with a dash for one that is off: audio and main video
    // without a presentation read "advertise av-".
    bool advertiseStreams(bool audio, bool mainVideo, bool presentation) override {
        steps.push_back(std::string("advertise ") + (audio ? "a" : "-") + (mainVideo ? "v" : "-") +
                        (presentation ? "p" : "-"));
        return use();
    }
    bool isKnownStream(const vn_guid&) override { return use(); }
    void getStreamsPresent(bool*, bool*, bool*) override { use(); }
    bool selectStreams(const VnControl::StreamRequest*, uint32_t*, uint32_t) override {
        return use();
    }
    bool selectDeviceStreams() override { return use(); }
    // The requests are copied, so a test can read them after the call has returned. Each call
    // makes one batch, whatever number of streams it has.
    bool configureStreams(const VnControl::StreamRequest* requests, uint32_t count) override {
        use();
        configured.emplace_back(requests, requests + count);
        return true;
    }
    void clearStreamSelection() override { use(); }
    void sendDtmf(const char*) override { use(); }
    // Returns the opposite of use(), which is always true, so this session is never idle.
    bool isIdle() override { return !use(); }
    // The use is noted before the counter goes up, so the first destroy does not count as a use
    // after the end, but a second one does. The object stays valid because MediaSessionEntry holds
    // it as a member; this is what lets it record late calls at all.
    void destroy(bool sendClose) override {
        use();
        ++destroyed;
        closes.push_back(sendClose);
    }
    void dump(TextWriter*) override { use(); }

    std::vector<std::pair<uint32_t, uint32_t>> bandwidths;
    std::vector<std::vector<VnControl::StreamRequest>> configured;
    std::vector<std::string> steps;  // presentation: grab, renew, advertise
    int destroyed = 0;
    std::vector<bool> closes;  // destroy's sendClose, in order
    int usedAfterDestroy = 0;

private:
    // Returns true so that the methods above can note the use and report success in one statement.
    bool use() {
        if (destroyed) ++usedAfterDestroy;
        return true;
    }
};

// Where the tree's screen grab is pointed, as a step of the session's.
class GrabServices : public ResourceServices {
public:
    // The list is the session's own, so grabs, renewals and advertisements end up in one sequence
    // and a test can check their order across the two interfaces.
    explicit GrabServices(std::vector<std::string>* steps) : m_steps(steps) {}
    bool sendResourceCreate(const ResourceCreateRequest&, ResourceCreationHandler*) override {
        return false;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return false; }
    bool sendResourceDestroy(const vn_guid&) override { return false; }
    bool sendActivateResource(const vn_guid&) override { return false; }
    bool sendDeactivateResource(const vn_guid&) override { return false; }
    ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid&, std::shared_ptr<ResourceMediaSessionHandler>) override {
        return nullptr;
    }
    void discardMediaSession(ResourceMediaSession*) override {}
    // Flags are written as 1 or 0 and handles in decimal. Window 0x4200001 reads "window
    // 1:69206017 monitor 0:0".
    void setScreenGrabOptions(bool window, uintptr_t w, bool monitor, uintptr_t m,
                              bool withSound) override {
        m_steps->push_back("grab window " + std::to_string(window) + ":" + std::to_string(w) +
                           " monitor " + std::to_string(monitor) + ":" + std::to_string(m) +
                           (withSound ? " sound" : ""));
    }
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}

private:
    std::vector<std::string>* m_steps;
};

// Hands out the same session object every time and keeps ownership of it, so a test can compare
// pointers and read the records after the call has let go.
class MediaSessionEntry : public VnControl::NoSessionEntry {
public:
    VnControl::MediaSessionInterface* findOrCreateMediaSession(
        VnControl::MediaSessionModule*, const VnControl::MediaSessionParameters& parameters,
        const vn_guid&, ::Xmpp::CommonInterface*, const char*, VnControl::FarEndStreamDirectory*,
        VnControl::MediaSessionEventHandler*, Media::MediaFactoryInterface*, uintptr_t) override {
        // The bandwidth at creation goes into the same list as later updates, so the last element
        // is the one in force.
        session.bandwidths.push_back({parameters.transmitBandwidth, parameters.receiveBandwidth});
        contentSound = parameters.contentSound;
        return &session;
    }
    RecordingMediaSession session;
    bool contentSound = false;  // the last session asked for the content's sound stream
};

// --- the media session: stream configuration and bandwidth ---------------------------

TEST_F(CallActivityTest, StreamsAreConfiguredWhenTheirSizeOrLayoutChanges) {
    MediaSessionEntry entry;
    CallMediaContext context;
    ASSERT_NO_FATAL_FAILURE(remakeWithMediaSessions(&entry, &context));

    ActivityEventCall* call =
        invitation(110, {activityStream(1101, 0x18), activityStream(1102, 0x08)});
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->configureVideoStreams(), 0u) << "no media session yet";
    bool created = false;
    ASSERT_EQ(call->findOrCreateMediaSession(0, &created), &entry.session);
    struct Collect : VideoStreamListEnumerator {
        void visit(VideoStream* s) override { out.push_back(s); }
        std::vector<VideoStream*> out;
    } streams;
    ASSERT_EQ(call->enumerateVideoStreams(&streams), 2u);

    struct Step {
        const char* name;
        uint32_t width, height, layout;
        std::vector<uint32_t> sentLayouts;  // one per stream sent
    } steps[] = {
        {"landscape overlaid", 640, 360, VnMessages::LAYOUT_OVERLAID, {3, 3}},
        {"unchanged: nothing", 640, 360, VnMessages::LAYOUT_OVERLAID, {}},
        // Only the stream that offers "Stacked" (bit 0x10) gets it.
        {"portrait", 360, 640, VnMessages::LAYOUT_OVERLAID, {4, 3}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (VideoStream* stream : streams.out) {
            stream->setDisplaySize(step.width, step.height);
            stream->setLayout(step.layout);
        }
        // Emptied for each step, so that the requests of an earlier step cannot hide a step that
        // sent none.
        entry.session.configured.clear();
        const uint32_t sent = call->configureVideoStreams();
        EXPECT_EQ(sent, step.sentLayouts.size());
        std::vector<uint32_t> layouts;
        // Batches are joined into one list, so the test fixes which streams are sent and in what
        // order, but not how they are divided over calls.
        for (const auto& batch : entry.session.configured) {
            for (const VnControl::StreamRequest& request : batch) {
                layouts.push_back(request.layout);
                EXPECT_EQ(request.displayWidth, step.width);
            }
        }
        // The streams are visited in GUID order: 1101 offers Stacked.
        EXPECT_EQ(layouts, step.sentLayouts);
    }

    call->setBandwidth(512000, 768000);
    ASSERT_FALSE(entry.session.bandwidths.empty());
    EXPECT_EQ(entry.session.bandwidths.back(), (std::pair<uint32_t, uint32_t>{512000, 768000}));
    // The media stops before the call ends, and the context is detached last, since both it and
    // the session entry are local to the test.
    call->stopMedia();
    deviceParticipationRemoved(user, numberedGuid(110));
    hub().processAll();
    setCallMediaContext(user, nullptr);
}

// In a call with media, what the user shares (and whether its sound goes
// with it) reaches the screen grab before the presentation stream is
// renewed and advertised; a source withdrawn points the grab nowhere new.
TEST_F(CallActivityTest, APresentedWindowOrMonitorPointsTheScreenGrab) {
    MediaSessionEntry entry;
    CallMediaContext context;
    ASSERT_NO_FATAL_FAILURE(remakeWithMediaSessions(&entry, &context));
    GrabServices grab(&entry.session.steps);
    // The grab recorder is a local variable, so it has to be detached again before the test
    // returns.
    setResourceServices(user, &grab);
    ActivityEventCall* call = invitation(120);
    ASSERT_NE(call, nullptr);
    bool created = false;
    ASSERT_EQ(call->findOrCreateMediaSession(0, &created), &entry.session);
    EXPECT_TRUE(entry.contentSound) << "a call's session carries the content's sound stream";
    LocalVideoSourceCreation window;
    window.name = "xlogo";
    window.window = 0x4200001;
    LocalVideoSourceCreation monitor;
    monitor.kind = LOCAL_VIDEO_SOURCE_MONITOR;
    monitor.monitor = 0x1a5;
    // Models are created with the tree locked. The test owns these two and gives them up at the
    // end, after the call that presented them has ended.
    TreeLock tree(*user);
    auto* windowSource = new Twin<LocalVideoSource>(user, window);
    auto* monitorSource = new Twin<LocalVideoSource>(user, monitor);
    tree.unlock();

    struct Step {
        const char* name;
        LocalVideoSource* source;
        bool withSound;
        std::vector<std::string> steps;
    } steps[] = {
        {"window",
         windowSource,
         false,
         {"grab window 1:69206017 monitor 0:0", "renew", "advertise avp"}},
        {"the one presented: nothing", windowSource, false, {}},
        {"the same window with its sound",
         windowSource,
         true,
         {"grab window 1:69206017 monitor 0:0 sound", "renew", "advertise avp"}},
        {"monitor",
         monitorSource,
         false,
         {"grab window 0:0 monitor 1:421", "renew", "advertise avp"}},
        {"none, with sound asked: nothing to grab", nullptr, true, {"advertise av-"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        entry.session.steps.clear();
        call->presentLocalSource(step.source, step.withSound);
        EXPECT_EQ(step.steps, entry.session.steps);
    }
    // A share with its sound the bridge stops is over: stopping it again
    // asks nothing more.
    call->presentLocalSource(windowSource, true);
    // The presentation is first reported as selected and then as no longer selected. The second
    // report ends the share, so the call has no presented source although the user never withdrew
    // it.
    call->streamsSelected(true, true, true);
    call->streamsSelected(true, true, false);
    EXPECT_EQ(call->getPresentedLocalSource(), nullptr);
    entry.session.steps.clear();
    call->presentLocalSource(nullptr);
    EXPECT_EQ(std::vector<std::string>{}, entry.session.steps);
    setResourceServices(user, nullptr);
    call->stopMedia();
    deviceParticipationRemoved(user, numberedGuid(120));
    hub().processAll();
    setCallMediaContext(user, nullptr);
    giveUp(windowSource);
    giveUp(monitorSource);
}

// Entering a call again lets go of the session an earlier participation
// kept on hold: ended (the bridge told when it was connected) and forgotten,
// so that nothing the call does afterwards reaches it. A session in use, or
// a hold that kept none, is left as it is.
TEST_F(CallActivityTest, MediaKeptOnHoldIsEndedOnEnteringTheCallAndNeverUsedAfter) {
    MediaSessionEntry entry;
    CallMediaContext context;
    ASSERT_NO_FATAL_FAILURE(remakeWithMediaSessions(&entry, &context));
    struct Case {
        const char* name;
        bool session, connected, held;
        std::vector<bool> closes;  // the session's destroys on release
    } cases[] = {
        {"held, connected", true, true, true, {true}},
        {"held, not connected", true, false, true, {false}},
        {"held without a session", false, false, true, {}},
        {"in use, not held", true, true, false, {}},
    };
    uint32_t n = 130;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a new value clears the counters but keeps the address, so the pointer
        // comparisons hold in every case.
        entry.session = RecordingMediaSession();
        ActivityEventCall* call = invitation(n);
        ASSERT_NE(call, nullptr);
        if (c.session) {
            ASSERT_EQ(call->findOrCreateMediaSession(0, nullptr), &entry.session);
        }
        if (c.connected) {
            TreeLock tree(*user);
            call->queueEvent(
                std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_SESSION_CONNECTED));
            tree.unlock();
            hub().processAll();
        }
        if (c.held) call->holdMedia();

        call->releaseKeptMedia();
        EXPECT_FALSE(call->isMaintainingOnHold());
        EXPECT_EQ(entry.session.closes, c.closes);
        // A destroy expected on release means the call must have forgotten the session and its
        // connected state; otherwise both must be as they were set up.
        const bool released = !c.closes.empty();
        EXPECT_EQ(call->getMediaSession(), c.session && !released ? &entry.session : nullptr);
        EXPECT_EQ(call->isSessionConnected(), c.connected && !released);

        // Whatever follows never reaches a released session.
        call->sendDtmf("1");
        call->releaseKeptMedia();
        // Held once more on purpose: for a released session there is nothing left to hold, and for
        // the one in use this is followed by stopMedia, which must end it.
        call->holdMedia();
        call->configureVideoStreams();
        call->stopMedia();
        EXPECT_EQ(entry.session.usedAfterDestroy, 0);
        // In the first two cases the one destroy came from the release, in the last it comes from
        // stopMedia. The case without a session stays at zero.
        EXPECT_EQ(entry.session.destroyed, c.session ? 1 : 0) << "ended once";
        deviceParticipationRemoved(user, numberedGuid(n));
        hub().processAll();
        // The next call gets unused GUIDs: 130 and 131, then 140 and 141, and so on.
        n += 10;
    }
    setCallMediaContext(user, nullptr);
}

class CallConnectionTest : public CallActivityTest {
protected:
    // The endpoint has two GUIDs: a configured one, kept apart by the second argument, and the
    // active one numbered n. Connections name the active one, so "create 90>95" means endpoint(95,
    // ...). The caller owns the result and must hand it to dropEndpoint.
    Resource* endpoint(uint32_t n, uint32_t screens) {
        ResourceListEntryData entry;
        entry.configuredGuid = numberedGuid(n, 3);
        entry.kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        snprintf(entry.sip.uri, sizeof entry.sip.uri, "room%u@example.test", n);
        entry.sip.numScreens = screens;
        entry.activeGuids[0] = numberedGuid(n);
        entry.activeGuidCount = 1;
        TreeLock tree(*user);
        auto* resource = new Twin<Resource>(user, &entry);
        user->getEndpointList()->add(resource);
        tree.unlock();
        hub().processAll();
        return resource;
    }
    // The resource leaves the endpoint list, and the events of that are run, before the test gives
    // up its own hold on it.
    void dropEndpoint(Resource* resource) {
        TreeLock tree(*user);
        user->getEndpointList()->remove(resource);
        tree.unlock();
        hub().processAll();
        giveUp(resource);
    }
    // A connection the service reports from call to resource.
    void connect(Call* call, uint32_t connection, Resource* resource, uint32_t sink) {
        DeviceParticipationData entry;
        entry.activeGuid = numberedGuid(90);
        entry.instanceGuid = numberedGuid(91);
        DeviceConnectionRecord record;
        record.guid = numberedGuid(connection);
        record.sinkActiveGuid = numberedGuid(sink);
        entry.connections = {record};
        (void)call;
        (void)resource;
        deviceParticipationChanged(user, entry);
        hub().processAll();
    }
};

// Follows one connection from request to removal. A request is only noted at first and both ends
// know they are waiting. It is sent when the requests are flushed, and the waiting ends when the
// device list reports a connection to the same endpoint.
TEST_F(CallConnectionTest, ACallConnectsOnlyToSipEndpointsAndSendsOnceBothHaveGuids) {
    ActivityEventCall* call = invitation(90);
    ASSERT_NE(call, nullptr);
    Resource* room = endpoint(95, 1);
    TreeLock tree(*user);
    EXPECT_FALSE(call->requestConnection(call)) << "not to itself";
    EXPECT_TRUE(call->requestConnection(room));
    EXPECT_TRUE(call->isAwaitingConnectionTo(room));
    EXPECT_TRUE(dynamic_cast<ServerObjectBase*>(room)->isAwaitingConnectionFrom(call));
    tree.unlock();
    // Flushed after the tree is unlocked, as are the disconnect requests further down.
    call->flushConnectionRequests();
    EXPECT_EQ(connections.log, std::vector<std::string>{"create 90>95"});

    // The device list reports the connection: the request is answered.
    connect(call, 900, room, 95);
    tree.lock();
    EXPECT_FALSE(call->isAwaitingConnectionTo(room));
    tree.unlock();
    EXPECT_TRUE(call->findConnection(room, nullptr));
    EXPECT_EQ(call->enumerateConnections(nullptr), 1u);
    EXPECT_EQ(room->countIncomingConnections(nullptr), 1u);
    // The filter looks at the kind of the source of each connection. The only source here is a
    // call, so a count limited to SIP endpoints finds nothing although one connection comes in.
    EXPECT_EQ(room->countIncomingConnections(nullptr, ServerObject::RESOURCE_KIND_SIP_ENDPOINT), 0u)
        << "a call is no resource";

    connections.log.clear();
    tree.lock();
    call->disconnectFrom(room);
    tree.unlock();
    call->flushConnectionRequests();
    // The request to destroy names the connection by its own GUID, 900, which the call learned
    // from the device list.
    EXPECT_EQ(connections.log, std::vector<std::string>{"destroy 900"});
    deviceParticipationRemoved(user, numberedGuid(90));
    dropEndpoint(room);
}

// The number of screens decides the shape. With none, nothing is sent to the endpoint; with one,
// main and presentation are combined; with two, both are sent separately. The case with three
// screens asks for no presentation, so it gets main alone.
TEST_F(CallConnectionTest, CallLayoutReconfiguresConnectionsShapedByTheScreenCount) {
    ActivityEventCall* call = invitation(90);
    ASSERT_NE(call, nullptr);
    struct Case {
        uint32_t screens;
        bool main, presentation, combined;
    } cases[] = {
        {0, false, false, false},
        {1, true, true, true},
        {2, true, true, false},
        {3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screens);
        Resource* room = endpoint(95 + c.screens, c.screens);
        connect(call, 900 + c.screens, room, 95 + c.screens);
        // Whatever was configured while the connection came up is dropped, so the count below
        // belongs to setCallLayout.
        connections.configured.clear();
        call->setCallLayout(true, VnMessages::LAYOUT_STACKED, c.screens != 3);
        // The same arguments again must send nothing: the assertion below asks for exactly one
        // configuration after two calls.
        call->setCallLayout(true, VnMessages::LAYOUT_STACKED, c.screens != 3);  // unchanged
        ASSERT_EQ(connections.configured.size(), 1u);
        EXPECT_EQ(connections.configured[0].main, c.main);
        EXPECT_EQ(connections.configured[0].presentation, c.presentation);
        EXPECT_EQ(connections.configured[0].alwaysCombineStreams, c.combined);
        EXPECT_EQ(connections.configured[0].layout, VnMessages::LAYOUT_STACKED);
        // Back to no connection for the next case.
        DeviceParticipationData entry;
        entry.activeGuid = numberedGuid(90);
        entry.instanceGuid = numberedGuid(91);
        deviceParticipationChanged(user, entry);
        hub().processAll();
        // Turns the layout off again, so that the next case, which may pass the very same
        // arguments, is a change and not a repetition.
        call->setCallLayout(false, 0, false);
        dropEndpoint(room);
    }
    deviceParticipationRemoved(user, numberedGuid(90));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
