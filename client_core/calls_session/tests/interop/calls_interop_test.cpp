// Calls against the call-bridge simulator: a signed-in client that said
// hello joins a configured conference by URI and by numeric id; a wrong
// passcode keeps the call for a retry with the right one. The simulator
// publishes the join on the account's devices node and names it as the
// active call, which the device list and the client state carry to the
// models; leaving ends the participation on the service. A joined call
// follows the conference's participants and information, invites through
// the bridge, and takes part with media (a fake media layer) once the
// bridge answers its offer.
//
// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/server_lists/requesters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/activity_list_partners.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/invitation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/models/tests/participant_test_fakes.h"
#include "client_core/session_api/tests/fake_media_factory.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_entry.h"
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

const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
const char kReview[] = "5b8e2d4f-6a1c-4e3b-9d7f-2c4a6e8b0d1f";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" },
             { "name": "bob", "display": "Bob Baxter" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "numericId": "4711",
      "passcode": "1357" },
    { "guid": "5b8e2d4f-6a1c-4e3b-9d7f-2c4a6e8b0d1f", "name": "Design review",
      "type": "scheduled", "uri": "review@example.test" } ]
})";

vn_guid guidOf(const char* t) {
    vn_guid g{};
    vn_guid_from_string(&g, t);
    return g;
}

// The call's twin records what it delivers.
class InteropCall : public Models::Testing::Twin<Models::Call> {
public:
    using Models::Testing::Twin<Models::Call>::Twin;
    void processModelEvent() override {
        std::unique_ptr<Models::ServerObjectEvent> event = nextEvent();
        if (event && event->kind == Models::SERVER_OBJECT_EVENT_AUTHENTICATION_FAILURE)
            ++authenticationFailures;
    }
    int authenticationFailures = 0;  // hub thread
};

// The activity list and its items as the interface pops them.
class PoppingActivityList : public Models::Testing::Twin<Models::ActivityList> {
public:
    using Models::Testing::Twin<Models::ActivityList>::Twin;
    void processModelEvent() override { nextEvent(); }
};
class PoppingActivityItem : public Models::Testing::Twin<Models::ActivityListItem> {
public:
    using Models::Testing::Twin<Models::ActivityListItem>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class CallsInterop : public Models::Testing::ModelsTest {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(
            s_service->startScenarios("vn-calls-", {kScenario}, &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, client));

        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new InteropCall(u, c));
        });
        Models::registerParticipantFactories(Models::Testing::twinParticipantFactories());
        Models::ModelFactories factories = Models::Testing::twinFactories();
        factories.newActivityList = [](Models::UserModels* u) -> Models::ActivityList* {
            return new PoppingActivityList(u);
        };
        Models::registerModelFactories(factories);
        Models::ActivityModelFactories activity;
        activity.newActivityListItem = [](Models::UserModels* u) -> Models::ActivityListItem* {
            return new PoppingActivityItem(u);
        };
        Models::registerActivityModelFactories(activity);
        parameters.xmppClient = client.client;
        services.entry = &ClientCore::Xmpp::sessionLayerEntry();
        ASSERT_NE(make(), nullptr);
        Models::useTreeActivityPartners(user);
        user->setManagementServer(bridge.c_str());
        session = std::make_unique<ClientCore::VnControl::CallSession>(user, client.client);
        // What the session layer runs for the calls: the device list and the
        // account's own state.
        deviceModels =
            std::make_unique<ClientCore::VnControl::DeviceListModels>(user, session.get());
        char own[257] = {};
        const size_t ownLength = client.client->getBareJid(own, sizeof own);
        ASSERT_LT(ownLength, sizeof own);
        devices = std::make_unique<ClientCore::VnControl::DeviceList>(deviceModels.get(),
                                                                      client.client, own);
        stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
        clientState = ClientCore::Xmpp::createClientState(client.client, stateModels.get());
        ASSERT_NE(clientState, nullptr);
        clientState->subscribe(true);
        // The presence announces the nodes' "+notify" features: the service
        // then sends their items.
        client.client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE(client.client->sendPresenceStatus());
        hub().processAll();
    }
    void TearDown() override {
        Models::setCallMediaContext(user, nullptr);
        ClientCore::VnControl::unregisterMediaMessageHandler(mediaHandler);
        if (session) session->setClientState(nullptr);
        if (clientState) clientState->subscribe(false);
        clientState.reset();
        devices.reset();
        deviceModels.reset();
        stateModels.reset();
        session.reset();
        ModelsTest::TearDown();
        Models::registerActivityModelFactories(Models::ActivityModelFactories());
        client.signOut();
    }
    // Drives the hub until done holds or 20 s have passed.
    bool until(const std::function<bool()>& done) {
        return TestSupport::waitFor(
            [&] {
                hub().processAll();
                return done();
            },
            std::chrono::seconds(20));
    }
    // The simulator's devices item makes the call invited and its active
    // call item makes it the active call: in call. Leaving cancels the
    // participation, which the service withdraws from both nodes.
    void followToTheEnd(Models::Call* call) {
        EXPECT_TRUE(until([&] { return call->getState() == Models::CALL_STATE_IN_CALL; }))
            << s_service->log();
        EXPECT_EQ(devices->reportedCount(), 1u);
        EXPECT_EQ(user->getActiveCall(), call);
        call->leave();
        EXPECT_TRUE(until([&] { return user->getCallList()->enumerate(nullptr) == 0; }))
            << s_service->log();
        EXPECT_TRUE(until([&] { return devices->entryCount() == 0; }));
        EXPECT_EQ(user->getActiveCall(), nullptr);
        EXPECT_EQ(devices->queriesSent(), 1u);
    }
    bool joined(Models::Call* call) {
        vn_guid active{};
        return call->getActiveGuid(&active) && !vn_guid_null(&active);
    }
    // Joins by URI and waits until the call is the active call, in call,
    // with its conference instance known.
    Models::Call* joinAndWait() {
        Models::Call* call =
            user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", "1357");
        if (!call) return nullptr;
        if (!until([&] {
                return call->getState() == Models::CALL_STATE_IN_CALL && instanceOf(call) &&
                       call->getParticipantList();
            }))
            return nullptr;
        return call;
    }
    bool instanceOf(Models::Call* call, vn_guid* out = nullptr) {
        ClientCore::Models::TreeLock tree(*user);
        const vn_guid* instance = call->getInstanceGuid();
        if (instance && out) *out = *instance;
        tree.unlock();
        return instance != nullptr;
    }
    // Leaves and waits until the service and the models have let it go.
    void leaveAndWait(Models::Call* call) {
        call->leave();
        EXPECT_TRUE(until([&] {
            return user->getCallList()->enumerate(nullptr) == 0 && devices->entryCount() == 0;
        })) << s_service->log();
    }
    uint32_t activeParticipants(Models::Call* call) {
        Models::ParticipantList* list = call->getParticipantList();
        return list ? list->enumerateActiveParticipants() : 0;
    }

    static TestSupport::BridgeSimFixture* s_service;
    XmppTest::TestClient client;
    std::string bridge;
    std::unique_ptr<ClientCore::VnControl::CallSession> session;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> deviceModels;
    std::unique_ptr<ClientCore::VnControl::DeviceList> devices;
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> clientState;
    ClientCore::VnControl::MediaHandlerRegistration* mediaHandler = nullptr;
};

TestSupport::BridgeSimFixture* CallsInterop::s_service = nullptr;

// What the conversations tab lists now: the calls its present items show.
std::vector<Models::Call*> presentCalls(Models::UserModels* user) {
    struct Calls : Models::ActivityListEnumerator {
        void visit(Models::ActivityListItem* item) override { calls.push_back(item->getCall()); }
        std::vector<Models::Call*> calls;
    } calls;
    user->getActivityList()->enumeratePresentItems(&calls);
    return calls.calls;
}

TEST_F(CallsInterop, AJoinedCallIsOnTheActivityListWhileItRuns) {
    Models::Call* call = joinAndWait();
    ASSERT_NE(call, nullptr) << s_service->log();
    EXPECT_TRUE(until([&] { return presentCalls(user) == std::vector<Models::Call*>{call}; }))
        << s_service->log();
    // Held here too, to read its end.
    auto* held = dynamic_cast<InteropCall*>(call);
    ASSERT_NE(held, nullptr);
    held->reference();
    leaveAndWait(call);
    EXPECT_TRUE(until([&] { return presentCalls(user).empty(); })) << s_service->log();
    EXPECT_TRUE(until([&] { return call->isDestroySignalled(); }));
    held->release();
    hub().processAll();
}

TEST_F(CallsInterop, JoinsByUri) {
    Models::Call* call =
        user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", "1357");
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(until([&] { return joined(call); })) << s_service->log();
    EXPECT_TRUE(until([&] { return user->getCallList()->enumerate(nullptr) == 1; }));
    followToTheEnd(call);
}

TEST_F(CallsInterop, APlacedCallIsCreatedOnTheServiceAndBecomesInactive) {
    Models::CallParameters parameters;
    parameters.name = "Ad hoc";
    Models::Call* call = user->createCall(parameters);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getState(), Models::CALL_STATE_CREATING);
    call->activate();
    EXPECT_TRUE(until([&] { return call->getState() == Models::CALL_STATE_INACTIVE; }))
        << s_service->log();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 1u);
    ClientCore::Models::TreeLock tree(*user);
    const vn_guid* configured = call->getConfiguredGuid();
    const vn_guid made = configured ? *configured : vn_guid{};
    tree.unlock();
    EXPECT_FALSE(vn_guid_null(&made));
    // Its conference is the configured GUID it was given: joining that
    // answers the same call.
    EXPECT_EQ(user->joinConferenceByUri(made, nullptr, nullptr), call);
    // The conference goes from the service again; the call follows its
    // removal as the conference list reports it (the simulator lists only
    // the scenario's conferences).
    call->destroyConference();
    EXPECT_TRUE(until([&] {
        return s_service->log().find("conferenceDestroy from") != std::string::npos;
    })) << s_service->log();
    Models::conferenceEntryRemoved(user, made);
    EXPECT_TRUE(until([&] { return user->getCallList()->enumerate(nullptr) == 0; }));
}

TEST_F(CallsInterop, JoinsByNumericIdAfterAWrongPasscode) {
    Models::Call* call = user->joinConferenceByNumericId(guidOf(kConference), "4711", "0000");
    ASSERT_NE(call, nullptr);
    auto* twin = dynamic_cast<InteropCall*>(call);
    ASSERT_NE(twin, nullptr);
    ASSERT_TRUE(until([&] { return twin->authenticationFailures == 1; })) << s_service->log();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_CREATING);
    EXPECT_EQ(devices->entryCount(), 0u) << "a refused join is no device";
    EXPECT_FALSE(call->isDestroySignalled());
    ASSERT_TRUE(call->joinConference("1357"));
    EXPECT_TRUE(until([&] { return joined(call); })) << s_service->log();
    EXPECT_EQ(twin->authenticationFailures, 1);
    followToTheEnd(call);
}

// A conference of the conference list (fed here as the list's receiver
// would) is joined through joinConferenceByUri, which answers the listed
// call, and activate. The call follows the conference's information from
// before the join and its participant-list node: alice, then bob, who joins
// from his own client.
TEST_F(CallsInterop, AJoinedCallFollowsItsParticipantsAndInformation) {
    Models::ConferenceEntryData entry;
    entry.configuredGuid = guidOf(kReview);
    entry.name = "Design review";
    entry.pubSubServer = s_service->value("PUBSUB_JID");
    Models::conferenceEntryAdded(user, entry);
    Models::Call* call = user->joinConferenceByUri(guidOf(kReview), "review@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(until([&] { return call->hasConferenceInfoReceiver(); }));
    EXPECT_EQ(call->getState(), Models::CALL_STATE_INACTIVE);
    call->activate();
    ASSERT_TRUE(until([&] {
        return call->getState() == Models::CALL_STATE_IN_CALL && instanceOf(call);
    })) << s_service->log();
    EXPECT_TRUE(until([&] { return activeParticipants(call) == 1; })) << s_service->log();

    XmppTest::TestClient bob;
    ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 2, bob));
    Mc::CallConferenceRequest r{};
    r.configuredGuid = guidOf(kReview);
    std::snprintf(r.uri, sizeof r.uri, "%s", "review@example.test");
    VnMessages::RequestBuffer<Mc::kCallConferenceBufferSize> b;
    Mc::writeCallConference(b, r);
    auto joinAnswer = VnInterop::request<Mc::CallConferenceResponseHandler, vn_guid>(
        *bob.client, bridge, Xmpp::IQ_SET, b, "callConference");
    ASSERT_TRUE(joinAnswer && joinAnswer->wait());
    ASSERT_EQ(joinAnswer->code(), 0u) << s_service->log();

    EXPECT_TRUE(until([&] { return activeParticipants(call) == 2; })) << s_service->log();
    EXPECT_TRUE(until([&] {
        return std::string(call->getConferenceInfo().name) == "Design review";
    })) << s_service->log();
    struct Names : Models::ParticipantListEnumerator {
        std::vector<std::string> names;
        void visit(Models::CallParticipation* p) override { names.push_back(p->getName()); }
    } names;
    call->getParticipantList()->enumerateActiveParticipants(&names);
    std::sort(names.names.begin(), names.names.end());
    EXPECT_EQ(names.names, (std::vector<std::string>{"Alice Liddell", "Bob Baxter"}));
    EXPECT_EQ(std::string(call->getConferenceInfo().uri), "review@example.test");

    // Alice takes bob out through the call; then the conference list lets
    // go of the conference and alice leaves: the call and its list go.
    call->removeParticipant(joinAnswer->result());
    EXPECT_TRUE(until([&] { return activeParticipants(call) == 1; })) << s_service->log();
    bob.signOut();
    Models::conferenceEntryRemoved(user, guidOf(kReview));
    leaveAndWait(call);
}

// An invitation from the call goes to the bridge with the invitee's method
// type; the bridge lists the invitee, who shows as ringing.
TEST_F(CallsInterop, AnInvitationFromTheCallRingsTheInvitee) {
    Models::Call* call = joinAndWait();
    ASSERT_NE(call, nullptr) << s_service->log();
    ClientCore::Models::TreeLock tree(*user);
    Models::ContactHandlers handlers(user);
    const char carolAddress[] = "carol@sip.example.test";
    Models::Contact* carol = handlers.createContactWithMethod(
        Models::CONTACT_METHOD_TYPE_SIP, carolAddress, strlen(carolAddress),
        Models::CONTACT_METHOD_SOURCE_NETWORK, nullptr);
    tree.unlock();
    ASSERT_NE(carol, nullptr);
    Models::InvitationItem item{carol, nullptr};
    Models::CallParticipation* invited = nullptr;
    call->inviteParticipants(&item, &invited, 1);
    ASSERT_NE(invited, nullptr);
    EXPECT_TRUE(until([&] {
        return s_service->log().find(
                   "addConferenceParticipant uri carol@sip.example.test type 2") !=
               std::string::npos;
    })) << s_service->log();
    // The bridge lists carol before it answers: the answer's GUID finds
    // her listed entry, which stands for the invitation from then on.
    struct RingingCarol : Models::ParticipantListEnumerator {
        int count = 0;
        void visit(Models::CallParticipation* p) override {
            if (p->isRinging() && p->getName().find("carol") != std::string::npos) ++count;
        }
    };
    EXPECT_TRUE(until([&] {
        RingingCarol ringing;
        call->getParticipantList()->enumerateInvitedParticipants(&ringing);
        return ringing.count == 1;
    })) << s_service->log();
    // Ringing is not taking part. (Counted by name: the simulator still
    // lists the earlier cases' participants in this process.)
    struct ActiveCarol : Models::ParticipantListEnumerator {
        int count = 0;
        void visit(Models::CallParticipation* p) override {
            if (p->getName().find("carol") != std::string::npos) ++count;
        }
    } activeCarol;
    call->getParticipantList()->enumerateActiveParticipants(&activeCarol);
    EXPECT_EQ(activeCarol.count, 0);
    EXPECT_EQ(call->getInvitations()->queuedCount(), 0u);
    leaveAndWait(call);
}

// Taking part with media: the session's offer goes to the bridge, whose
// answer connects the session; the call then publishes its participation
// on the account's client state. Leaving ends the session and retracts it.
TEST_F(CallsInterop, TheAnswerToTheCallsOfferConnectsItsMedia) {
    ClientCore::VnControl::MediaSessionModule module(true, true, true);
    MediaTesting::FakeMediaFactory factory;
    mediaHandler = ClientCore::VnControl::registerMediaMessageHandler(client.client, &module);
    ASSERT_NE(mediaHandler, nullptr);
    session->setClientState(clientState.get());
    Models::CallMediaContext context;
    context.module = &module;
    context.xmpp = client.client;
    context.bridgeJid = bridge;
    context.factory = &factory;
    context.receiveBandwidth = 2000000;
    context.clientName = "desko";
    char own[322] = {};
    ASSERT_LT(client.client->getFullJid(own, sizeof own), sizeof own);
    context.ownAddress = own;
    Models::setCallMediaContext(user, &context);

    Models::Call* call = joinAndWait();
    ASSERT_NE(call, nullptr) << s_service->log();
    bool created = false;
    ASSERT_TRUE(
        Models::participateWithMedia(user, call, nullptr, 0, true, true, true, 0, &created, 0));
    EXPECT_TRUE(created);
    ASSERT_NE(call->getMediaSession(), nullptr);
    // A call's session carries the content's sound on an RTP session of its
    // own: the offer waits for its candidates too.
    for (MediaTesting::FakeRtp* rtp :
         {factory.audioRtp(), factory.videoRtp(), factory.contentAudioRtp()})
        rtp->owner->candidateGatheringComplete(rtp);
    // The bridge's answer reaches the media layer; its connectivity checks
    // (done by the fake) then connect the session.
    ASSERT_TRUE(until([&] { return factory.log.count("applyRemote 3") == 1; }))
        << s_service->log() << testing::PrintToString(factory.log.lines());
    EXPECT_NE(s_service->log().find("sessionAnswer to "), std::string::npos);
    EXPECT_FALSE(call->isSessionConnected());
    factory.audioRtp()->owner->iceComplete(factory.audioRtp());
    factory.videoRtp()->owner->iceComplete(factory.videoRtp());
    EXPECT_TRUE(until([&] { return call->isSessionConnected(); })) << s_service->log();
    EXPECT_TRUE(session->isParticipationPublished());

    leaveAndWait(call);
    EXPECT_FALSE(session->isParticipationPublished());
    EXPECT_EQ(module.sessionCount(), 0u);
}

}  // namespace
