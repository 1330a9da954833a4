// The user models: construction, dump, teardown, the user-level queue and its
// follow-up work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "client_core/models/activity_list_partners.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

using UserModelsTest = ModelsTest;
using E = UserModels;

// Covers the life of the whole model tree, from creation through dump and events to deletion,
// together with the event queues and two small conversions. Work is queued under the tree lock and
// takes effect when the GUI side pops it; the pop also runs the follow-up, which shows as service
// calls recorded by the fixture. A count of discovery requests in flight links many tests: while
// it is not zero, the end of the models is not announced. Tests therefore finish or cancel what
// they start, and use services.take() to discard calls that belong to the setup. Threaded tests
// and lagging pops check that events arrive whole and in order.
std::string modelLine(const Model* model, const char* name) {
    StringWriter line;
    line.printf("Model %p: %s\n", static_cast<const void*>(model), name);
    return line.text;
}

TEST_F(UserModelsTest, CreateRefusesWithoutAnEventHandler) {
    parameters.eventHandler = nullptr;
    EXPECT_EQ(UserModels::create(parameters), nullptr);
}

TEST_F(UserModelsTest, AFreshTreeDumpsItsCountersServersAndPermanentModels) {
    // Asks for a built-in video source, so the source list holds a known entry that the dump has
    // to show.
    parameters.dummySource = true;
    ASSERT_NE(make(), nullptr);
    LocalVideoSourceList* sources = user->getLocalVideoSourceList();
    ASSERT_NE(sources, nullptr);
    ASSERT_EQ(sources->sourceCount(), 1u);
    EXPECT_STREQ(sources->sourceAt(0)->getName(), "dummySource");

    // The names are those the dump prints, not the C++ types: three lists share "ServerObject
    // list", and the local and the server contact both appear as "Contact".
    std::vector<std::pair<const Model*, const char*>> models = {
        {user->getCallList(), "ServerObject list"},
        {user->getContactList(), "Contact list"},
        {user->getRecentContactsList(), "Recent contacts list"},
        {user->getResourceList(), "ServerObject list"},
        {user->getEndpointList(), "ServerObject list"},
        {user->getHuddletList(), "Huddlet list"},
        {user->getActivityList(), "Activity list"},
        {sources, "Local video source list"},
        {sources->sourceAt(0), "Local video source"},
        {user->getLocalContact(), "Contact"},
        {user->getServerContact(), "Contact"},
    };
    // Pairs compare by their first member, so this sorts by address, the order in which the dump
    // lists the models. The addresses differ from run to run, which is why the expected text is
    // assembled here and not written out whole.
    std::sort(models.begin(), models.end());
    // The two contacts counted are the local and the server contact. They are not members of the
    // contact list, whose own count below is 0.
    std::string expected =
        "Unprocessed events 0\n"
        "Num contacts: 2\n"
        "Num calls: 0; in call list 0\n"
        "Num huddlets: 0; in huddlet list 0\n"
        "Num endpoints: 0; in endpoint list 0\n"
        "Num resources: 0; in resource list 0\n"
        "Num recent calls: 0\n"
        "Canary: 0x12345678\n"
        "Audio mute status: unmuted\n"
        "Video mute status: unmuted\n"
        "Management server: \n"
        "Control server: \n"
        "Server status @\n"
        "Currently logged in clients:\n"
        "\n";
    for (const auto& model : models) {
        expected += modelLine(model.first, model.second);
        const std::string name = model.second;
        // Each block repeats the lines a model of that name adds under its heading; the text must
        // match to the last space and line break.
        if (name == "ServerObject list") expected += "Unprocessed events 0\n";
        if (name == "Contact list" || name == "Recent contacts list")
            expected += "Unprocessed events 0\n  Num contacts 0\n";
        if (name == "Huddlet list" || name == "Activity list" ||
            name == "Local video source list" || name == "Local video source") {
            // These report themselves; the tree only places their reports.
            StringWriter own;
            // A model's own dump is called under the tree lock, while user->dump() below is called
            // without it.
            TreeLock tree(*user);
            const_cast<Model*>(model.first)->dump(&own);
            tree.unlock();
            expected += own.text;
        }
        if (name == "Contact") {
            // No stream: the own-account method has an empty address.
            expected += "Unprocessed events 0\nActivityListItems 0\n";
            // Both contacts print the same fields, and this line alone tells them apart, so the
            // match is made by pointer.
            if (model.first == user->getLocalContact()) expected += "  Local contact\n";
            expected +=
                "  Name: \n  First name: \n  Last name: \n  Display name: \n  Job title: \n"
                "  Organisation: \n  Directory key: \n  List users: 0\n"
                "  Call participation users: 0\n  Huddlet memberships: 0\n"
                "  xmpp: from source 1\n  Presence: 0\n  ClientType: 0\n  Recent calls: 0\n"
                "  Messages 0\n  Using initials  for user picture\n";
        }
    }
    StringWriter writer;
    user->dump(&writer);
    EXPECT_EQ(writer.text, expected);
    // The 11 models in the table are the complete tree: a new permanent model changes this number
    // and the expected dump.
    EXPECT_EQ(user->modelCount(), 11u);

    StringWriter all;
    // One tree exists, so the dump of all trees equals the dump of this one.
    UserModels::dumpAll(&all);
    EXPECT_EQ(all.text, expected);
}

TEST_F(UserModelsTest, DeviceStatesAtConstructionQueueNoEvent) {
    // Set before make(), so the tree reads the muted microphone while it is being built. The state
    // must be right from the start without an event announcing a change.
    services.microphoneMuted = true;
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(user->getAudioMuteState(), MUTE_STATE_MUTED);
    EXPECT_EQ(user->getVideoMuteState(), MUTE_STATE_NOT_MUTED);
    EXPECT_TRUE(popUserEvents().empty());
}

TEST_F(UserModelsTest, ShutDownAnnouncesTheEndThenDeletesTheTree) {
    ASSERT_NE(make(), nullptr);
    // A widget still holds the call list: nothing ends until it lets go.
    TwinBase* callList = twinBaseOf(user->getCallList());
    callList->reference();
    // Forgets the calls made during construction, so that "detach" stands alone at the end.
    services.take();
    user->shutDown();
    EXPECT_TRUE(popUserEvents().empty());
    // The other models are gone and the call list remains, held by the reference taken above.
    EXPECT_EQ(user->modelCount(), 1u);

    callList->release();
    // Letting go of the last model queues both final events, and their order matters: the tree is
    // deleted once the second is popped.
    EXPECT_EQ(popUserEvents(), (std::vector<uint32_t>{E::EVENT_ALL_MODELS_DESTROYED,
                                                      E::EVENT_USER_MODELS_FINISHED}));
    EXPECT_EQ(hub().userModels(), nullptr);                          // deleted by the pop
    EXPECT_EQ(services.take(), std::vector<std::string>{"detach"});  // its destructor ran
    EXPECT_TRUE(hub().takeErrors().empty());
}

// The partners given at creation serve from the session layer's first
// report on, and a tree made later at the same address does not inherit
// them.
TEST_F(UserModelsTest, GivenActivityPartnersServeFromAttachUntilTheTreeGoes) {
    ActivityPartners* atAttach = nullptr;
    // Runs while the tree is still being created, so it captures what a session-layer report
    // arriving that early would find.
    services.onAttach = [&atAttach](UserModels* u) { atAttach = activityPartners(u); };
    parameters.activityPartners = treeActivityPartners();
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(atAttach, treeActivityPartners());
    const UserModels* gone = user;
    user->shutDown();
    // Bounded, so a tree that does not end fails the next check instead of hanging the test.
    for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
    ASSERT_EQ(hub().userModels(), nullptr);
    EXPECT_NE(activityPartners(const_cast<UserModels*>(gone)), treeActivityPartners());
}

TEST_F(UserModelsTest, ShutDownWaitsForADiscoveryRequestInFlight) {
    ASSERT_NE(make(), nullptr);
    user->restartDiscovery();  // a pre-hello now runs
    TreeLock tree(*user);
    // The answer to the pre-hello ends that request, and its follow-up asks for TURN. The count
    // goes 1, 0, 1, so one request is still in flight at shutdown.
    user->queueEvent(E::Event::managementServerDiscovered(false, 0, "", 0));
    tree.unlock();
    user->setManagementServer("bridge@example.test");
    popUserEvents();
    ASSERT_EQ(user->getAwaitingHelloResponse(), 1);  // the TURN request

    user->shutDown();
    // All models may have ended, but the open TURN request holds back the announcement.
    EXPECT_TRUE(popUserEvents().empty());
    // Success or failure aside, the finished request brings the count to 0, which lets the two
    // final events out.
    user->turnRequestFinished(true);
    EXPECT_EQ(popUserEvents(), (std::vector<uint32_t>{E::EVENT_ALL_MODELS_DESTROYED,
                                                      E::EVENT_USER_MODELS_FINISHED}));
}

TEST_F(UserModelsTest, HandlersThatMakeModelsWaitForTheEndOfConstruction) {
    // The callback may run on the early thread or on the one inside make(), so the flags it sets
    // are atomic.
    std::thread early;
    std::atomic<bool> ran{false};
    std::atomic<bool> sawConstructed{false};
    services.onAttach = [&](UserModels* user) {
        // Starts a thread in the middle of construction. Depending on who gets the lock first,
        // whenConstructed is called before or after construction ends; the callback must see a
        // constructed tree either way.
        early = std::thread([&, user] {
            TreeLock tree(*user);
            user->whenConstructed([&] {
                sawConstructed = user->isConstructed();
                ran = true;
            });
        });
    };
    ASSERT_NE(make(), nullptr);
    // The flags are read after both make() and the thread have finished, so the callback has had
    // its chance on either path.
    early.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(sawConstructed);

    user->shutDown();
    TreeLock tree(*user);
    // Once shutdown has begun the callback is refused with false and must not be kept for later,
    // as there will be no constructed tree to run it on.
    EXPECT_FALSE(user->whenConstructed([] { FAIL() << "ran during teardown"; }));
}

// --- the user-level queue and its follow-ups ------------------------------------

class FollowUpTest : public ModelsTest {
protected:
    // Gives the tree both servers, as the follow-ups use their addresses, and then clears the
    // recorded calls so that each test starts from an empty record.
    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_NE(make(), nullptr);
        user->setManagementServer("bridge@example.test");
        user->setStatusServer("pubsub.example.test", "status");
        services.take();
    }
    // queueEvent is called with the tree lock held; the lock ends with this call, so popUserEvents
    // can follow directly.
    void queue(std::unique_ptr<E::Event> event) {
        TreeLock tree(*user);
        user->queueEvent(std::move(event));
    }
    // Brings the tree to "pre-hello running" as a sign-in does.
    void startDiscovery() {
        // Leaves one request counted as in flight when the pre-hello runs, and drops the calls
        // that starting it recorded.
        user->restartDiscovery();
        services.take();
    }
};

TEST_F(FollowUpTest, RestartDiscoveryStartsAPreHelloAndSubscribes) {
    user->restartDiscovery();
    EXPECT_EQ(services.take(), (std::vector<std::string>{"preHello", "subscribe"}));
    EXPECT_EQ(user->getAwaitingHelloResponse(), 1);
    queue(E::Event::noManagementServer(1));  // the teardown waits for discovery to end
    popUserEvents();
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);
}

TEST_F(FollowUpTest, APreHelloThatEndsAtOnceIsNotCounted) {
    // The service reports that the pre-hello is not running. Counting it anyway would leave a
    // request that nothing finishes, and the shutdown would wait for it.
    services.preHelloRuns = false;
    user->restartDiscovery();
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);
}

TEST_F(FollowUpTest, DiscoveredRequestsTurnWatchesStatusAndStartsKeepalives) {
    struct Case {
        const char* name;
        bool lowTraffic;
        bool watch;
        bool turnSent;
        // The complete list of service calls in the order they must happen; awaiting is the count
        // left once the event has been handled.
        std::vector<std::string> calls;
        int32_t awaiting;
    } cases[] = {
        {"plain",
         false,
         false,
         true,
         {"turn bridge@example.test", "stopPreHello", "keepaliveServer bridge@example.test",
          "keepalive 30"},
         1},
        {"new status node",
         false,
         true,
         true,
         {"turn bridge@example.test", "stopWatch", "watch status@pubsub.example.test",
          "stopPreHello", "keepaliveServer bridge@example.test", "keepalive 30"},
         1},
        {"low traffic, TURN not sent",
         true,
         false,
         false,
         {"turn bridge@example.test", "stopPreHello", "keepaliveServer bridge@example.test",
          "keepalive 0"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user->setLowTraffic(c.lowTraffic);
        services.turnSent = c.turnSent;
        // Brings each case back to a signed-out tree. This also forgets both servers, which is why
        // they are set again before the event is queued.
        user->destroyAllModels(1);
        popUserEvents();
        // Also discards the calls made by setLowTraffic and destroyAllModels, so the comparison
        // starts at the discovery event.
        startDiscovery();
        user->setManagementServer("bridge@example.test");
        user->setStatusServer("pubsub.example.test", "status");
        queue(E::Event::managementServerDiscovered(c.watch, 0, "", 0));
        EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{E::EVENT_MANAGEMENT_SERVER_DISCOVERED});
        EXPECT_EQ(services.take(), c.calls);
        // The pre-hello ends and takes the count from 1 to 0. A TURN request that was sent makes
        // it 1 again, and one that was not leaves it at 0.
        EXPECT_EQ(user->getAwaitingHelloResponse(), c.awaiting);
        // Finishes the TURN request so that the next case does not start with it still counted.
        if (c.awaiting) user->turnRequestFinished(true);
    }
}

TEST_F(FollowUpTest, ASecondBridgeAcceptingTheSameHelloIsNotCountedTwice) {
    startDiscovery();  // pre-hello, then a hello to every bridge: one chain
    queue(E::Event::managementServerDiscovered(false, 0, "", 0));
    queue(E::Event::managementServerDiscovered(false, 0, "", 0));
    popUserEvents();
    // The first answer ends the one hello chain and adds a TURN request: 1 - 1 + 1 = 1. The second
    // has no chain left to end and just adds its own: 1 + 1 = 2. Subtracting twice would give 1
    // here and lose track of a request.
    EXPECT_EQ(user->getAwaitingHelloResponse(), 2);  // the two TURN requests
    user->turnRequestFinished(true);
    user->turnRequestFinished(true);
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);
    // Nothing is in flight: a lost stream is announced at once.
    user->destroyAllModels(1);
    EXPECT_EQ(popUserEvents(), (std::vector<uint32_t>{E::EVENT_ALL_MODELS_DESTROYED,
                                                      E::EVENT_LOCAL_SOURCE_PRESENTED}));
}

TEST_F(FollowUpTest, AHelloTimeOutRetriesWhileTheStreamIsUp) {
    startDiscovery();
    queue(E::Event::managementServerTimedOut(E::kHelloFailureTimedOut));
    popUserEvents();
    EXPECT_EQ(services.take(), (std::vector<std::string>{"stopPreHello", "preHello"}));
    // The timed-out pre-hello is taken off the count and its retry added, so the number stays at
    // 1.
    EXPECT_EQ(user->getAwaitingHelloResponse(), 1);

    // The stream goes: a time-out now starts nothing.
    user->destroyAllModels(1);
    // Drops the calls made by the sign-out, so that the time-out's own calls can be compared.
    services.take();
    queue(E::Event::managementServerTimedOut(E::kHelloFailureTimedOut));
    popUserEvents();
    // The old pre-hello is still stopped and taken off the count, but no new one follows while the
    // stream is down.
    EXPECT_EQ(services.take(), std::vector<std::string>{"stopPreHello"});
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);

    // It comes back: time-outs retry again.
    popUserEvents();
    // Starting discovery is what allows retries again after the loss.
    startDiscovery();
    queue(E::Event::managementServerTimedOut(E::kHelloFailureTimedOut));
    popUserEvents();
    EXPECT_EQ(services.take(), (std::vector<std::string>{"stopPreHello", "preHello"}));
    // The loss stays on record after discovery has been restarted.
    EXPECT_TRUE(user->wasDisconnected());
    // From here no pre-hello keeps running, and the event below ends the one in flight, so the
    // teardown has nothing to wait for.
    services.preHelloRuns = false;
    queue(E::Event::noManagementServer(1));
    popUserEvents();
}

TEST_F(FollowUpTest, NoManagementServerEndsDiscoveryAndKeepalives) {
    startDiscovery();
    queue(E::Event::noManagementServer(1));
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{E::EVENT_NO_MANAGEMENT_SERVER});
    // Besides ending the pre-hello, the follow-up sets the keepalive interval to 0, as low-traffic
    // mode does.
    EXPECT_EQ(services.take(), (std::vector<std::string>{"stopPreHello", "keepalive 0"}));
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);
}

TEST_F(FollowUpTest, KeepaliveFailureAndStatusDownStartAPreHelloOnlyWhenIdle) {
    for (E::EVENT kind : {E::EVENT_KEEPALIVE_FAILED, E::EVENT_SERVER_STATUS}) {
        SCOPED_TRACE(kind);
        // Both kinds go through the same steps, but a status event needs its value, so it cannot
        // be built by the plain constructor function.
        auto makeEvent = [&] {
            return kind == E::EVENT_KEEPALIVE_FAILED ? E::Event::plain(kind)
                                                     : E::Event::serverStatus(false);
        };
        queue(makeEvent());
        popUserEvents();
        EXPECT_EQ(services.take(), std::vector<std::string>{"preHello"});
        // A second report while the pre-hello runs must not start another, or the count would grow
        // with each report.
        queue(makeEvent());  // the pre-hello still runs
        popUserEvents();
        EXPECT_TRUE(services.take().empty());
        // Ends the pre-hello so that the second kind starts from idle too.
        queue(E::Event::noManagementServer(1));
        popUserEvents();
        services.take();
    }
}

TEST_F(FollowUpTest, StatusUpSaysHelloToTheKnownServerUnlessAPreHelloRuns) {
    // The server is known from SetUp, so a hello can go straight to it without a discovery.
    queue(E::Event::serverStatus(true));
    popUserEvents();
    EXPECT_EQ(services.take(), std::vector<std::string>{"hello bridge@example.test 30"});
    EXPECT_EQ(user->getAwaitingHelloResponse(), 1);
    queue(E::Event::noManagementServer(1));
    popUserEvents();

    services.helloRuns = false;
    user->setLowTraffic(true);
    // Switching to low traffic records a keepalive call of its own, which would otherwise stand
    // before the hello.
    services.take();
    queue(E::Event::serverStatus(true));
    popUserEvents();
    // Low traffic changes the number given with the hello from 30 to 600. As helloRuns is false,
    // the hello is not counted as in flight.
    EXPECT_EQ(services.take(), std::vector<std::string>{"hello bridge@example.test 600"});
    EXPECT_EQ(user->getAwaitingHelloResponse(), 0);

    startDiscovery();
    queue(E::Event::serverStatus(true));
    popUserEvents();
    // The running pre-hello will find the server by itself, so a hello beside it would be a second
    // chain.
    EXPECT_TRUE(services.take().empty());
    queue(E::Event::noManagementServer(1));
    popUserEvents();
}

TEST_F(FollowUpTest, ActiveCallAndEndpointChanges) {
    TwinServerObject* call = makeObject(ServerObject::KIND_CALL);
    TwinServerObject* endpoint = makeObject(ServerObject::KIND_RESOURCE);
    TreeLock tree(*user);
    // Registration is what makes the call acceptable as the active one; the object named gone
    // further down is not registered.
    user->registerServerObject(call, UserModels::REGISTRY_CALLS);
    tree.unlock();

    queue(E::Event::activeCallChanged(call, true));
    queue(E::Event::activeCallChanged(call, false));  // the same call: consumed
    queue(E::Event::activeEndpointChanged(endpoint, true));
    queue(E::Event::activeEndpointChanged(endpoint, false));  // still delivered
    // Four events go in and three come out: the repeated active call is consumed, while the
    // repeated endpoint event is passed on.
    EXPECT_EQ(popUserEvents(),
              (std::vector<uint32_t>{E::EVENT_ACTIVE_CALL_CHANGED, E::EVENT_ACTIVE_ENDPOINT_CHANGED,
                                     E::EVENT_ACTIVE_ENDPOINT_CHANGED}));
    // Entered (its state depends on it), then the same call again.
    EXPECT_EQ(call->stateEvaluations, 2);
    bool setLocally = false;
    EXPECT_EQ(user->getActiveCall(&setLocally), call);
    // Still true although the repeated event carried false: consuming that event leaves the flag
    // of the first in place.
    EXPECT_TRUE(setLocally);
    // Only an active SIP endpoint is taken; the events still reach the
    // interface (the endpoints' own cases are in the active-call tests).
    EXPECT_EQ(user->getActiveEndpoint(&setLocally), nullptr);

    queue(E::Event::activeCallChanged(nullptr, false));
    queue(E::Event::activeEndpointChanged(nullptr, false));
    popUserEvents();
    EXPECT_EQ(call->stateEvaluations, 3) << "the call left evaluates again";

    // A call that went while its event waited is not made the active call.
    TwinServerObject* gone = makeObject(ServerObject::KIND_CALL);
    queue(E::Event::activeCallChanged(gone, false));
    // The event is swallowed because its call is not registered. No active call was set at this
    // point, so a null result below shows that gone was not taken.
    EXPECT_TRUE(popUserEvents().empty());
    EXPECT_EQ(user->getActiveCall(), nullptr);
    giveUp(gone);
    giveUp(call);
    giveUp(endpoint);
}

TEST_F(FollowUpTest, ConnectionEventsReachTheirServerObjects) {
    TwinServerObject* source = makeObject(ServerObject::KIND_CALL);
    TwinServerObject* peer = makeObject(ServerObject::KIND_RESOURCE);
    vn_guid connection{};
    connection.data1 = 7;
    VnManagementClientMessages::ResourceConnectionParameters parameters{};
    parameters.main = true;
    // Each flag starts with the opposite of the value expected, so the checks fail if the callback
    // does not run.
    bool sourceResource = true, peerResource = false;
    hub().onUserEvent = [&](const E::Event& event) {
        sourceResource = event.isSourceResource();
        peerResource = event.isPeerResource();
        EXPECT_TRUE(event.getConnectionGuid() == connection);
    };
    queue(E::Event::connectionCreated(source, peer, connection, parameters));
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{E::EVENT_CONNECTION_CREATED});
    EXPECT_FALSE(sourceResource);
    EXPECT_TRUE(peerResource);
    // The two ends are treated differently: the source gains the connection to its peer, while the
    // peer is told to forget the source.
    EXPECT_EQ(source->connections, std::vector<ServerObject*>{peer});
    EXPECT_EQ(peer->forgotten, std::vector<ServerObject*>{source});
    queue(E::Event::connectionDestroyed(source, peer, connection));
    popUserEvents();
    EXPECT_EQ(source->removedConnections, std::vector<ServerObject*>{peer});
    // The callback refers to locals of this test, so it is removed before giveUp can process
    // further events and before the locals go.
    hub().onUserEvent = nullptr;
    giveUp(source);
    giveUp(peer);
}

TEST_F(FollowUpTest, AMuteEventForAVanishedEndpointIsRecomputed) {
    // The microphone stays unmuted, so the two devices differ and the recomputed states can be
    // told apart.
    services.cameraMuted = true;
    queue(E::Event::audioMuteChanged(MUTE_STATE_MUTED));
    queue(E::Event::videoMuteChanged(MUTE_STATE_DISABLED_FOR_ENDPOINT));  // no endpoint now
    // The video event is dropped and the devices' state queued instead.
    EXPECT_EQ(popUserEvents(),
              (std::vector<uint32_t>{E::EVENT_AUDIO_MUTE_CHANGED, E::EVENT_VIDEO_MUTE_CHANGED,
                                     E::EVENT_AUDIO_MUTE_CHANGED}));
    EXPECT_EQ(user->getVideoMuteState(), MUTE_STATE_MUTED);
    EXPECT_EQ(user->getAudioMuteState(), MUTE_STATE_NOT_MUTED);
}

TEST_F(FollowUpTest, ProfileAndPassThroughEvents) {
    VnManagementClientMessages::UserProfile profile{};
    // One permission is off and one is on, so neither an untouched nor an all-set profile would
    // pass.
    profile.canChat = false;
    profile.canCreateCall = true;
    queue(E::Event::userProfileReceived(profile));
    queue(E::Event::microphoneVolume(9));
    queue(E::Event::audioEchoStatusChanged(true));
    queue(E::Event::plain(E::EVENT_CONTROL_SERVER_CHANGED));  // no active call: no re-offer
    EXPECT_EQ(popUserEvents(),
              (std::vector<uint32_t>{E::EVENT_USER_PROFILE_RECEIVED, E::EVENT_MICROPHONE_VOLUME,
                                     E::EVENT_AUDIO_ECHO_STATUS_CHANGED,
                                     E::EVENT_CONTROL_SERVER_CHANGED}));
    VnManagementClientMessages::UserProfile stored{};
    user->getUserPermissions(&stored);
    EXPECT_FALSE(stored.canChat);
    EXPECT_TRUE(stored.canCreateCall);
    // None of these events has a follow-up that calls a service, and the control-server change
    // joins them as there is no call to offer again.
    EXPECT_TRUE(services.take().empty());
}

TEST_F(UserModelsTest, AnOrderlySignOutForgetsTheAccountsNamesAndPermissions) {
    parameters.localDisplayName = "Alice";
    services.preHelloRuns = false;  // nothing stays in flight
    ASSERT_NE(make(), nullptr);
    VnManagementClientMessages::UserProfile limited{};
    // Without this flag the false in canChat would not count as a statement by the service.
    limited.hasCanChat = true;  // named, and false
    // Reason 1 keeps the account's data and reason 0 clears it. The keeping pass runs first,
    // because "Alice" is not set again once the second pass has cleared it.
    for (uint32_t reason : {1u, 0u}) {
        SCOPED_TRACE(reason);
        TreeLock tree(*user);
        user->queueEvent(E::Event::userProfileReceived(limited));
        tree.unlock();
        popUserEvents();
        user->destroyAllModels(reason);
        popUserEvents();
        VnManagementClientMessages::UserProfile permissions{};
        user->getUserPermissions(&permissions);
        tree.lock();
        const std::string name = user->getLocalContact()->getDisplayName();
        tree.unlock();
        // After reason 1 the received limit still holds, so canChat is false; after reason 0 it is
        // true, the default.
        EXPECT_EQ(permissions.canChat, reason == 0);  // back to the defaults
        EXPECT_EQ(name, reason == 0 ? "" : "Alice");
        // Takes the tree out of its signed-out state for the next pass. The pre-hello does not
        // stay in flight, so the count remains 0.
        user->restartDiscovery();
        services.take();
    }
}

TEST_F(FollowUpTest, DestroyAllModelsAnnouncesAtOnceBeforeItsLocalSourceEvent) {
    startDiscovery();
    // Ends the discovery first. With the count at 0 and no session model alive, the announcement
    // does not have to wait.
    queue(E::Event::noManagementServer(1));
    popUserEvents();
    services.take();

    user->destroyAllModels(0);
    EXPECT_EQ(popUserEvents(), (std::vector<uint32_t>{E::EVENT_ALL_MODELS_DESTROYED,
                                                      E::EVENT_LOCAL_SOURCE_PRESENTED}));
    EXPECT_EQ(services.take(), (std::vector<std::string>{"stopWatch", "unsubscribe"}));
    EXPECT_TRUE(user->hasSignalledDestroyed());
    char server[64];
    user->getManagementServer(server, sizeof server);
    EXPECT_STREQ(server, "");
}

TEST_F(FollowUpTest, DestroyAllModelsWaitsForTheLastSessionModel) {
    TwinServerObject* call = makeObject();
    user->destroyAllModels(1);
    // The local source is presented at once, but the end of the models is held back by the call
    // that is still alive.
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{E::EVENT_LOCAL_SOURCE_PRESENTED});
    EXPECT_FALSE(user->hasSignalledDestroyed());
    giveUp(call);
    // Giving up the last session model releases the announcement, so here it follows the
    // local-source event instead of preceding it.
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{E::EVENT_ALL_MODELS_DESTROYED});
    EXPECT_TRUE(user->hasSignalledDestroyed());
}

// --- ordering under several writers --------------------------------------------------

struct Numbered {
    uint32_t writer;
    uint32_t sequence;
};

// A minimal model around the event queue the tests are about. The caller of queue() must hold the
// tree lock, which lets a writer push several records as one step, while nextEvent() takes the
// lock itself.
class NumberedModel : public Model {
public:
    explicit NumberedModel(UserModels* user) : Model(user, "Numbered") {}
    void queue(uint32_t writer, uint32_t sequence) VN_REQUIRES(modelTree) {
        // Numbered has no constructor, so braces build the record and make_unique copies it.
        m_events.push(*this, std::make_unique<Numbered>(Numbered{writer, sequence}));
    }
    std::unique_ptr<Numbered> nextEvent() {
        TreeLock tree(*m_user);
        std::unique_ptr<Numbered> record = m_events.popLocked();
        return record;
    }

private:
    ModelEventQueue<Numbered> m_events;
};

// Pops one record per notification on the GUI side. The null check matters where a test has
// emptied the queue by hand and its notifications arrive afterwards.
class TwinNumbered : public Twin<NumberedModel> {
public:
    using Twin<NumberedModel>::Twin;
    void processModelEvent() override {
        std::unique_ptr<Numbered> record = nextEvent();
        if (record) delivered.push_back(*record);
    }
    std::vector<Numbered> delivered;
};

// Four writers send 2000 records each, 8000 in all, spread over eight models. Each model gets 250
// from each writer, 1000 together.
TEST_F(UserModelsTest, EventsOfSeveralWritersArriveWholeAndInOrder) {
    ASSERT_NE(make(), nullptr);
    constexpr uint32_t kWriters = 4, kModels = 8, kPerWriter = 2000;
    std::vector<TwinNumbered*> models;
    TreeLock tree(*user);
    for (uint32_t i = 0; i < kModels; ++i) models.push_back(new TwinNumbered(user));
    tree.unlock();

    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (uint32_t s = 0; s < kPerWriter; ++s) {
                // The lock is taken anew for each record, so the writers interleave as much as
                // possible.
                TreeLock tree(*user);
                // Writer 1 sends its records 0, 1, 2 to models 1, 2, 3, and its record 7 to model
                // 0. One writer's numbers on a given model thus rise in steps of 8.
                models[(s + w) % kModels]->queue(w, s);
            }
        });
    }
    // This thread is the GUI thread: drain while the writers run.
    size_t delivered = 0;
    while (delivered < kWriters * kPerWriter) {
        // A lost notification ends the loop after ten seconds, and the count below then fails
        // instead of the test hanging.
        if (!hub().waitForNotification(std::chrono::seconds(10))) break;
        hub().processAll();
        // Counted afresh each round. The records are delivered by processAll on this thread, so
        // reading the vectors needs no lock.
        delivered = 0;
        for (TwinNumbered* model : models) delivered += model->delivered.size();
    }
    // Joined before the ASSERT, because returning with a thread still joinable would end the whole
    // program.
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(hub().processAll(), 0u);  // one notification per event, no more

    ASSERT_EQ(delivered, size_t{kWriters} * kPerWriter);
    for (TwinNumbered* model : models) {
        // Starts at -1 in a signed type so that sequence 0 passes as greater than the last one
        // seen.
        std::vector<int64_t> last(kWriters, -1);
        for (const Numbered& record : model->delivered) {
            // Greater, not greater by one: the other records of this writer went to other models.
            // Order between different writers is not fixed.
            EXPECT_GT(static_cast<int64_t>(record.sequence), last[record.writer]);
            last[record.writer] = record.sequence;
        }
    }
    for (TwinNumbered* model : models) giveUp(model);
}

// Pops that lag behind pushes (the queue drops read slots as it grows), a
// burst read to the end, then more: every record once, in order.
TEST_F(UserModelsTest, EventQueueKeepsOrderAcrossLaggingPopsAndBursts) {
    ASSERT_NE(make(), nullptr);
    TreeLock tree(*user);
    auto* model = new TwinNumbered(user);
    tree.unlock();
    uint32_t pushed = 0;
    std::vector<uint32_t> popped;
    // One lock covers the whole batch, and pushed keeps counting over all batches, so each
    // record's number is its place in the full order.
    auto push = [&](uint32_t count) {
        TreeLock hold(*user);
        for (uint32_t i = 0; i < count; ++i) model->queue(0, pushed++);
    };
    // May ask for more than there is: an empty queue gives null, and nothing is recorded for it.
    auto pop = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (std::unique_ptr<Numbered> record = model->nextEvent())
                popped.push_back(record->sequence);
    };
    // Each round leaves ten more records unread, so 1000 are pushed and 800 popped, and 200 remain
    // when the loop ends.
    for (int round = 0; round < 20; ++round) {
        push(50);
        pop(40);
    }
    // Reads the remaining 200 to the end, so the burst of 300 and the last 3 each start on an
    // emptied queue. The total is 1303.
    pop(1000);
    push(300);
    pop(1000);
    push(3);
    pop(1000);
    EXPECT_EQ(model->nextEvent(), nullptr);
    ASSERT_EQ(popped.size(), pushed);
    for (uint32_t i = 0; i < pushed; ++i) ASSERT_EQ(popped[i], i);
    // The records were popped by hand, but their notifications still wait. Each now finds an empty
    // queue and delivers nothing.
    hub().processAll();
    giveUp(model);
}

// --- server-object lists ----------------------------------------------------------------

TEST_F(UserModelsTest, ServerObjectListDeliversWhatTheInterfaceMustSee) {
    ASSERT_NE(make(), nullptr);
    ServerObjectList* list = user->getCallList();
    auto* twin = twinOf<TwinServerObjectList>(list);
    TwinServerObject* a = makeObject();
    TwinServerObject* b = makeObject();
    // Keeps a alive after it leaves the list, so its destroy signal can still be read.
    a->reference();  // something else holds a

    TreeLock tree(*user);
    list->add(a);
    list->add(a);     // twice before the pop: one added signal
    list->remove(b);  // not a member: delivered, b's flag untouched
    // Membership changes when add() is called, before any event has been popped.
    EXPECT_TRUE(a->isOnList());
    tree.unlock();
    hub().processAll();
    // Two adds of a give one "added", while the removal of a non-member still comes through as an
    // event.
    EXPECT_EQ(twin->eventLog, (std::vector<std::string>{"added", "removed"}));
    EXPECT_EQ(list->enumerate(nullptr), 1u);
    // Removing an object that was not on the list must not end it.
    EXPECT_FALSE(b->isDestroySignalled());

    tree.lock();
    list->remove(a);
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(list->enumerate(nullptr), 0u);
    tree.lock();
    EXPECT_FALSE(a->isOnList());
    tree.unlock();
    EXPECT_TRUE(a->isDestroySignalled());  // nothing but the widget holds it now
    // Gives back the reference taken at the start, after which processAll can finish the end of a.
    a->release();
    hub().processAll();
    giveUp(b);
}

// --- free functions ---------------------------------------------------------------------

TEST(ParseUriScheme, SplitsTheKnownSchemes) {
    // An unknown scheme gives false, type 0 and the text unchanged. The match is case-sensitive
    // and needs the colon, so "SIP:" and "sipalice" are both unknown, while "sip:" alone is known
    // and leaves an empty rest.
    struct Case {
        const char* input;
        bool known;
        uint32_t type;
        const char* rest;
    } cases[] = {
        {"sip:alice@example.test", true, CONTACT_METHOD_TYPE_SIP, "alice@example.test"},
        {"xmpp:bob@example.test", true, CONTACT_METHOD_TYPE_XMPP, "bob@example.test"},
        {"phone:+441234", true, CONTACT_METHOD_TYPE_PHONE, "+441234"},
        {"mailto:carol@example.test", true, CONTACT_METHOD_TYPE_MAILTO, "carol@example.test"},
        {"sip:", true, CONTACT_METHOD_TYPE_SIP, ""},
        {"SIP:alice@example.test", false, 0, "SIP:alice@example.test"},
        {"http://example.test", false, 0, "http://example.test"},
        {"sipalice", false, 0, "sipalice"},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string address = c.input;
        // Starts at 99, which is no expected type, so a failed parse must really write 0.
        uint32_t type = 99;
        EXPECT_EQ(parseUriScheme(&address, &type), c.known);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(address, c.rest);
    }
}

TEST(ContactMethodType, WireValuesMapBothWays) {
    // Values 1 to 4 map to themselves, and anything above, such as 5 or 1000, falls back to 0.
    const uint32_t fromWire[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {1000, 0}};
    for (const auto& c : fromWire) EXPECT_EQ(contactMethodTypeFromWire(c[0]), c[1]);
    uint32_t value = 77;
    EXPECT_TRUE(contactMethodTypeToWire(CONTACT_METHOD_TYPE_MAILTO, &value));
    EXPECT_EQ(value, 4u);
    EXPECT_FALSE(contactMethodTypeToWire(CONTACT_METHOD_TYPE_MEETING, &value));
    // A meeting has no wire value: the call fails and leaves the 4 from the previous call in
    // place.
    EXPECT_EQ(value, 4u);
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
