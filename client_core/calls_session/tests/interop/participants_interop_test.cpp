// Participants against the call-bridge simulator: the client's participant
// list follows the conference's participant-list node as the simulator
// publishes joins, invitations and removals; the conference information
// receiver follows the info node; an invitation carries the type of the
// invitee's method; an invitee who declines is dropped and the service
// tells why.
//
// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/server_lists/requesters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/models/participant_session_services.h"
#include "client_core/models/tests/participant_test_fakes.h"
#include "client_core/vn_control/conference_info_receiver.h"
#include "client_core/vn_control/participant_list_receiver.h"
#include "client_core/xmpp/session_entry.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Mc = VnManagementClientMessages;
namespace Models = ClientCore::Models;
namespace VnControl = ClientCore::VnControl;
using Models::Testing::TwinParticipantList;

// Must stay equal to the conference GUID inside kScenario: join dials it and the information
// receiver watches it.
const char kConference[] = "7d2e4c1a-9b3f-4e6d-8a5c-1f0e2d3c4b5a";
// The same GUID as the scenario's "instance". SetUp stores it in the call and each test gives it
// to the list, so all three must agree for the list to follow the right conference.
const char kInstance[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Only erin has a scripted answer: "rejected" after 200 ms. Carol and dave have none, and the
// second test depends on both still ringing when it looks.
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "conferences": [
    { "guid": "7d2e4c1a-9b3f-4e6d-8a5c-1f0e2d3c4b5a", "name": "Design review",
      "type": "scheduled", "uri": "review@example.test",
      "instance": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d" } ],
  "invitees": [ { "uri": "erin@sip.example.test", "answer": "rejected", "afterMs": 200 } ]
})";

vn_guid guidOf(const char* t) {
    vn_guid g{};
    vn_guid_from_string(&g, t);
    return g;
}

// Keeps each received conference information as one string, name, space, URI, in order of arrival.
// The mutex lets the test poll while the receiver delivers.
class InfoRecorder : public VnControl::ConferenceInfoEventHandler {
public:
    void conferenceInfoReceived(const Mc::ConferenceInfo& info) override {
        VnStdLock hold(m_mutex);
        m_names.push_back(std::string(info.name) + " " + info.uri);
    }
    std::vector<std::string> names() {
        // Returns a copy made under the lock, so the caller can index it while further information
        // is being appended.
        VnStdLock hold(m_mutex);
        return m_names;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_names VN_GUARDED_BY(m_mutex);
};

// One simulator serves the whole suite, while each test signs in its own client and builds its own
// list. What a test leaves in the simulator's conference is therefore visible to the tests after
// it, so expectations must not rest on absolute counts of active participants.
class ParticipantsInterop : public Models::Testing::ParticipantsTest {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(s_service->startScenarios("vn-participants-", {kScenario},
                                              &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which is
        // why info and real are checked for null there.
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        pubsub = s_service->value("PUBSUB_JID");
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, client));
        // The signed-in client and the real session-layer entry are put in place before the base
        // SetUp runs; user is touched only after it.
        parameters.xmppClient = client.client;
        Models::Testing::ModelsTest::services.entry = &ClientCore::Xmpp::sessionLayerEntry();
        Models::Testing::ParticipantsTest::SetUp();
        user->setManagementServer(bridge.c_str());
        // The list and the invitations get this object as a raw pointer. It is a fixture member,
        // so it is destroyed only after TearDown has told the list that the call is gone.
        live = std::make_unique<Models::SessionParticipantServices>(user, client.client);
        // The list the fixture made uses the recording services: this one
        // talks to the simulator.
        ClientCore::Models::TreeLock tree(*user);
        // The cast is unchecked: it holds only while the factories in force make
        // TwinParticipantList objects. The tree lock covers just the creation.
        real = static_cast<TwinParticipantList*>(
            Models::getParticipantFactories().newParticipantList(user, &call, live.get(), false));
        tree.unlock();
        ASSERT_NE(real, nullptr);
        call.instance = guidOf(kInstance);
    }
    // The order matters. The information receiver goes first, as it was given infoRecorder and the
    // client's stream. The list then learns that its call has ended, and the hub is drained so
    // that work queued by this runs while the user and the stream still exist. Signing out comes
    // last because the earlier steps may still use the stream.
    void TearDown() override {
        if (info) VnControl::destroyConferenceInfoReceiver(info);
        if (real) {
            real->callDestroyed();
            hub().processAll();
        }
        Models::Testing::ParticipantsTest::TearDown();
        client.signOut();
    }
    // Polls on the test's thread, which plays the GUI thread. A plain sleep would not do: the
    // model's queued work runs only when the hub is processed. Answers false when the time runs
    // out.
    bool until(const std::function<bool()>& done, int seconds = 20) {
        return TestSupport::waitFor(
            [&] {
                // Drained before the condition is tested, so that each check sees the effect of
                // everything queued up to then.
                hub().processAll();
                return done();
            },
            std::chrono::seconds(seconds));
    }
    // Joins the conference and answers the service's result code, 0 for success. When no request
    // could be made or no answer came, the result is ~0u and participant is left untouched. The
    // wait blocks without processing the hub.
    uint32_t join(vn_guid* participant) {
        Mc::CallConferenceRequest r{};
        r.configuredGuid = guidOf(kConference);
        std::snprintf(r.uri, sizeof r.uri, "%s", "review@example.test");
        VnMessages::RequestBuffer<Mc::kCallConferenceBufferSize> b;
        Mc::writeCallConference(b, r);
        auto answer = VnInterop::request<Mc::CallConferenceResponseHandler, vn_guid>(
            *client.client, bridge, Xmpp::IQ_SET, b, "callConference");
        if (!answer || !answer->wait()) return ~0u;
        *participant = answer->result();
        return answer->code();
    }
    // The participation in the real list with that GUID (GUI thread).
    Models::CallParticipation* known(const vn_guid& guid) {
        // The lock covers the lookup only and no reference is taken, so a caller must not keep the
        // pointer beyond the entry's removal from the list.
        ClientCore::Models::TreeLock tree(*user);
        Models::CallParticipation* p = real->findParticipantByGuid(guid);
        return p;
    }

    static TestSupport::BridgeSimFixture* s_service;
    XmppTest::TestClient client;
    std::string bridge, pubsub;
    std::unique_ptr<Models::SessionParticipantServices> live;
    TwinParticipantList* real = nullptr;
    VnControl::ConferenceInfoReceiverInterface* info = nullptr;
    InfoRecorder infoRecorder;
};

TestSupport::BridgeSimFixture* ParticipantsInterop::s_service = nullptr;

TEST_F(ParticipantsInterop, ListAndInformationFollowTheSimulator) {
    info = VnControl::createConferenceInfoReceiver(guidOf(kConference), true, &infoRecorder,
                                                   client.client, pubsub.c_str(), false);
    ASSERT_NE(info, nullptr);
    const vn_guid instance = guidOf(kInstance);
    real->setInstance(&instance, pubsub.c_str());
    real->setActiveCall(true);

    // Only information published after the subscription arrives: join until
    // the simulator's publication is seen.
    vn_guid self{};
    bool informed = false;
    // At most five joins with up to 4 seconds of waiting each, so about 20 seconds in all. Each
    // join overwrites self, so the checks below look for the participant of the last join.
    for (int attempt = 0; attempt < 5 && !informed; ++attempt) {
        ASSERT_EQ(join(&self), 0u) << s_service->log();
        informed = until([&] { return !infoRecorder.names().empty(); }, 4);
    }
    ASSERT_TRUE(informed) << s_service->log();
    EXPECT_EQ(infoRecorder.names()[0], "Design review review@example.test");

    // Being listed is not enough: the entry may appear before it counts as active, so both are
    // awaited together.
    ASSERT_TRUE(until([&] {
        Models::CallParticipation* p = known(self);
        return p && real->isActiveParticipant(p);
    })) << s_service->log();
    Models::CallParticipation* me = known(self);
    // The scenario's display name, not the user name "alice".
    EXPECT_EQ(me->getName(), "Alice Liddell");
    EXPECT_TRUE(me->isEncrypted());
    ASSERT_NE(me->getContact(), nullptr) << "found through the URI";
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(ParticipantsInterop, AnInvitationCarriesItsTypeAndTheListFollowsItsRemoval) {
    const vn_guid instance = guidOf(kInstance);
    real->setInstance(&instance, pubsub.c_str());
    Models::CallInvitations invitations(user, &call, real, live.get());
    Models::Contact* carol = makeContact(Models::CONTACT_METHOD_TYPE_SIP, "carol@sip.example.test");
    Models::Contact* dave = makeContact(Models::CONTACT_METHOD_TYPE_PHONE, "+15550100");
    ASSERT_NE(carol, nullptr);
    ASSERT_NE(dave, nullptr);
    Models::InvitationItem items[2] = {{carol, nullptr}, {dave, nullptr}};
    // Starts as null pointers, so the checks after the call show that both entries were filled in.
    Models::CallParticipation* out[2] = {};
    invitations.inviteParticipants(items, out, 2);
    ASSERT_NE(out[0], nullptr);
    ASSERT_NE(out[1], nullptr);

    ASSERT_TRUE(until([&] {
        // One copy of the log is searched for both lines. The SIP contact must be logged as type 2
        // and the phone contact as type 3.
        const std::string log = s_service->log();
        return log.find("addConferenceParticipant uri carol@sip.example.test type 2") !=
                   std::string::npos &&
               log.find("addConferenceParticipant uri +15550100 type 3") != std::string::npos;
    })) << s_service->log();

    // The simulator lists each invitee as ringing; the answer's GUID and the
    // listed entry meet in one invited participant each.
    ASSERT_TRUE(until([&] {
        // The count is checked first because all starts as true: with an empty list the
        // enumeration would visit nobody and the condition would pass at once.
        if (real->enumerateInvitedParticipants() != 2) return false;
        struct AllRinging : Models::ParticipantListEnumerator {
            bool all = true;
            void visit(Models::CallParticipation* p) override { all = all && p->isRinging(); }
        } ringing;
        real->enumerateInvitedParticipants(&ringing);
        return ringing.all;
    })) << s_service->log();
    // Ringing is not taking part. (Compared by name: the simulator still
    // lists the earlier cases' participants in this process.)
    struct Names : Models::ParticipantListEnumerator {
        std::vector<std::string> names;
        void visit(Models::CallParticipation* p) override { names.push_back(p->getName()); }
    } invitedNames, activeNames;
    real->enumerateInvitedParticipants(&invitedNames);
    real->enumerateActiveParticipants(&activeNames);
    ASSERT_EQ(invitedNames.names.size(), 2u);
    for (const std::string& name : invitedNames.names)
        EXPECT_EQ(std::count(activeNames.names.begin(), activeNames.names.end(), name), 0) << name;

    // The simulator takes carol out again: the retraction removes her.
    vn_guid carolGuid{};
    // Matches on part of the name and writes through out, which must be set before enumerating.
    // Without a match the GUID stays null, which the check after the enumeration catches.
    struct FindCarol : Models::ParticipantListEnumerator {
        vn_guid* out;
        void visit(Models::CallParticipation* p) override {
            if (p->getName().find("carol") != std::string::npos) *out = p->getParticipationGuid();
        }
    } find;
    find.out = &carolGuid;
    real->enumerateInvitedParticipants(&find);
    ASSERT_FALSE(vn_guid_null(&carolGuid));
    ASSERT_TRUE(VnControl::sendRemoveConferenceParticipant(carolGuid, nullptr, client.client,
                                                           bridge.c_str()));
    // From two invited participants to one: dave must remain.
    EXPECT_TRUE(until([&] { return real->enumerateInvitedParticipants() == 1; }))
        << s_service->log();
    EXPECT_TRUE(hub().takeErrors().empty());
}

// The scenario's invitee rings, then declines: the service drops her from
// the list and, asked about her participation, names the reason.
TEST_F(ParticipantsInterop, AnInviteeWhoDeclinesIsDroppedAndTheReasonIsTold) {
    const vn_guid instance = guidOf(kInstance);
    real->setInstance(&instance, pubsub.c_str());
    Models::CallInvitations invitations(user, &call, real, live.get());
    Models::Contact* erin = makeContact(Models::CONTACT_METHOD_TYPE_SIP, "erin@sip.example.test");
    ASSERT_NE(erin, nullptr);
    Models::InvitationItem item{erin, nullptr};
    invitations.inviteParticipants(&item, nullptr, 1);
    // The listed entry stands for the invitation (the answer's own
    // participation is its duplicate).
    struct FindErin : Models::ParticipantListEnumerator {
        Models::CallParticipation* found = nullptr;
        void visit(Models::CallParticipation* p) override {
            // Ringing is required as well as the name. Once set, found survives later polls, as
            // the same object is used for each of them.
            if (p->getName().find("erin") != std::string::npos && p->isRinging()) found = p;
        }
    } erinListed;
    ASSERT_TRUE(until([&] {
        real->enumerateInvitedParticipants(&erinListed);
        return erinListed.found != nullptr;
    })) << s_service->log();
    Models::CallParticipation* invited = erinListed.found;
    auto* twin = dynamic_cast<Models::Testing::TwinCallParticipation*>(invited);
    ASSERT_NE(twin, nullptr);
    // The list drops the entry when erin declines, yet it is still queried afterwards. This
    // reference keeps it alive until the matching release at the end of the test.
    twin->reference();  // held as the starting-call window holds its invitee
    ASSERT_TRUE(until([&] {
        // Taken inside the condition, after the hub was processed, and released before the next
        // poll processes it again.
        ClientCore::Models::TreeLock tree(*user);
        return invited->isDestroySignalled();
    })) << s_service->log();
    EXPECT_NE(s_service->log().find("gone: rejected"), std::string::npos) << s_service->log();
    // Only starts the enquiry: the reason arrives later, so getDisconnectReason is polled until it
    // answers true.
    ASSERT_TRUE(invited->requestDisconnectInfo());
    uint32_t reason = 0;
    EXPECT_TRUE(until([&] { return invited->getDisconnectReason(&reason); })) << s_service->log();
    EXPECT_EQ(reason, 4u);  // rejected
    twin->release();
    EXPECT_TRUE(hub().takeErrors().empty());
}

}  // namespace
