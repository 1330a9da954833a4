// The Qt half of the models: adapters, the model event handler and the UI
// event cannon, on a QCoreApplication whose thread is the test's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/user_models.h"
#include "client_core/os/os.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/tests/gui_app_support.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "common/vn_environment/vn_mutex.h"
#include "tools/test_support/scratch_folder.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::ServerObject;
using ClientCore::Models::UserModels;

// The smallest server object that can be created: it reports itself as a call, and its overrides
// do nothing. A requested state evaluation queues no event, so the tests see only the events they
// cause themselves.
class TestObject : public ServerObject {
public:
    explicit TestObject(UserModels* user) : ServerObject(user, "Test call") {}
    uint32_t getKind() const override { return KIND_CALL; }
    void queueStateEvaluation() override {}
    void addConnection(const vn_guid&, ServerObject*,
                       const VnManagementClientMessages::ResourceConnectionParameters&) override {}
    void removeConnection(const vn_guid&, ServerObject*) override {}
    void forgetIncomingRequest(ServerObject*) override {}
};
using TestAdapter = ModelAdapter<TestObject>;

class Services : public ClientCore::Models::UserModelsServices {
public:
    // The count is how the tests tell that discovery was started, and how often.
    bool startPreHello() override {
        ++preHellos;
        return false;  // ends at once: nothing stays in flight
    }
    int preHellos = 0;
};

QCoreApplication* application() {
    return testApplication();
}

// Builds the process-wide user models for each test and brings them to their end afterwards, so
// that the next test can initialise its own. Events are queued under the tree lock, and signals
// appear only when the test runs the event loop.
class DeskoModelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override {
        ClientCore::Models::UserModelsParameters parameters;
        parameters.services = &services;
        ASSERT_TRUE(initialise(parameters, false));
        user = getUserModels();
        ASSERT_NE(user, nullptr);
    }
    void TearDown() override {
        // The receivers captured the test body's locals.
        context.reset();
        // A test may have brought the models to their end itself, as the one with the orderly
        // disconnect does; user must not be used after that.
        if (!getUserModels()) return;
        user->shutDown();
        // shutDown() only begins the end. The models go while events are processed, so the loop
        // has to run until the global pointer is null.
        EXPECT_TRUE(runUntil([] { return getUserModels() == nullptr; }));
    }
    // The new object is returned as a bare pointer with one reference on it. It is not deleted by
    // the test but goes through signalDestroy() and the release events that follow.
    TestAdapter* makeObject() {
        ClientCore::Models::TreeLock tree(*user);
        auto* object = new TestAdapter(user);
        return object;
    }
    // Takes over the event and only queues it; the matching signal is emitted later, when the
    // event loop runs.
    void queue(std::unique_ptr<UserModels::Event> event) {
        ClientCore::Models::TreeLock tree(*user);
        user->queueEvent(std::move(event));
    }

    // The models keep using this through the pointer given in SetUp, so it has to outlive them; as
    // a member it is still there during TearDown.
    Services services;
    UserModels* user = nullptr;
    // The receivers' context: their connections end with the test body.
    std::unique_ptr<QObject> context{new QObject};
};

TEST_F(DeskoModelsTest, WorkerEventsBecomeSignalsInOrderOnTheGuiThread) {
    constexpr int kEvents = 300;
    CallList* list = getCallList();
    ASSERT_NE(list, nullptr);
    std::vector<ServerObject*> added;
    std::vector<ServerObject*> made;
    bool offThread = false;
    QObject::connect(list, &CallList::signalCallAdded, context.get(), [&](ServerObject* call) {
        offThread |= QThread::currentThread() != application()->thread();
        added.push_back(call);
    });
    std::thread worker([&] {
        for (int i = 0; i < kEvents; ++i) {
            // The lock is taken anew for each object, not once for all 300. The vector made needs
            // no lock of its own, because the GUI thread reads it only after join().
            ClientCore::Models::TreeLock tree(*user);
            auto* object = new TestAdapter(user);
            made.push_back(object);
            list->add(object);
        }
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return added.size() == kEvents; }));
    // Comparing the two vectors checks the order as well as the number of signals.
    EXPECT_EQ(added, made);
    EXPECT_FALSE(offThread);

    // Taking them off the list lets each go.
    const uint32_t before = user->modelCount();
    ClientCore::Models::TreeLock tree(*user);
    // The tests hold no references of their own here, so leaving the list is enough to let an
    // object go.
    for (ServerObject* object : made) list->remove(object);
    tree.unlock();
    // The objects are deleted by later events and not inside remove(), hence the wait until the
    // count has dropped by 300.
    EXPECT_TRUE(runUntil([&] { return user->modelCount() == before - kEvents; }));
}

TEST_F(DeskoModelsTest, AnEmptyQueueEmitsNothing) {
    CallList* list = getCallList();
    int seen = 0;
    QObject::connect(list, &CallList::signalCallAdded, context.get(),
                     [&](ServerObject*) { ++seen; });
    QObject::connect(list, &CallList::signalCallRemoved, context.get(),
                     [&](ServerObject*) { ++seen; });
    // A notification with no queued event behind it, which happens when an earlier one has already
    // emptied the queue. postEvent() takes over the new event.
    QCoreApplication::postEvent(list, new QEvent(eventModelEventType()));
    getModelEventHandler()->eventsPending();  // the user-level queue is empty too
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 0);
    // False tells that there was nothing to pop.
    EXPECT_FALSE(getModelEventHandler()->processOneEvent());
}

TEST_F(DeskoModelsTest, ALateReferenceSurvivesTheDeleteEvent) {
    TestAdapter* object = makeObject();
    // Becomes null when the object is deleted, so the test can ask whether it is alive without
    // touching freed memory.
    QPointer<ModelBase> alive(object);
    ModelEventHandler* handler = getModelEventHandler();
    ClientCore::Models::TreeLock tree(*user);
    object->signalDestroy();
    tree.unlock();
    // The release is processed (count 0, a delete request posted) ...
    QCoreApplication::sendPostedEvents(object, eventReleasedType());
    EXPECT_EQ(object->referenceCount(), 0);
    // ... and a widget takes a reference before the request is carried out.
    object->reference(this, __FILE__, __LINE__);
    // Delivers only the delete requests. The count is looked at again at this point: it is 1, so
    // the request is dropped and the object lives.
    QCoreApplication::sendPostedEvents(handler, deleteModelEventType());
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(object->referenceCount(), 1);

    object->release(this, __FILE__, __LINE__);
    // The release brought the count back to 0 and posted a new request, and this one is carried
    // out.
    QCoreApplication::sendPostedEvents(handler, deleteModelEventType());
    EXPECT_TRUE(alive.isNull());
}

TEST_F(DeskoModelsTest, TwoDeleteRequestsForOneAdapterDeleteItOnce) {
    TestAdapter* object = makeObject();
    QPointer<ModelBase> alive(object);
    ClientCore::Models::TreeLock tree(*user);
    object->signalDestroy();
    tree.unlock();
    QCoreApplication::sendPostedEvents(object, eventReleasedType());  // request 1
    object->reference(this, __FILE__, __LINE__);
    object->release(this, __FILE__, __LINE__);  // request 2, both still queued
    // The count went 1, 0, 1, 0 and each fall to 0 posted a request. The first deletes the object,
    // so the second has to recognise that it is gone without using it.
    QCoreApplication::sendPostedEvents(getModelEventHandler(), deleteModelEventType());
    EXPECT_TRUE(alive.isNull());
}

TEST_F(DeskoModelsTest, RevivedBeforeThePopEmitsReleasedThenReferenced) {
    TestAdapter* object = makeObject();
    QPointer<ModelBase> alive(object);
    std::vector<std::string> seen;
    QObject::connect(object, &ModelBase::signalReleased, context.get(),
                     [&] { seen.push_back("released"); });
    QObject::connect(object, &ModelBase::signalReferenced, context.get(),
                     [&] { seen.push_back("referenced"); });
    // Both calls are made in one hold of the lock and before any event is processed, so the
    // release is still queued when the object is revived.
    ClientCore::Models::TreeLock tree(*user);
    object->signalDestroy();
    object->revive();
    tree.unlock();
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    QCoreApplication::sendPostedEvents();
    // Both signals are emitted although they cancel out: the release takes the count from 1 to 0
    // and the revival brings it back to 1, so no deletion may follow.
    EXPECT_EQ(seen, (std::vector<std::string>{"released", "referenced"}));
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(object->referenceCount(), 1);
    tree.lock();
    // The revived object still has its one reference; it has to be signalled again to go before
    // the fixture shuts down.
    object->signalDestroy();
    tree.unlock();
    EXPECT_TRUE(runUntil([&] { return alive.isNull(); }));
}

TEST_F(DeskoModelsTest, UserLevelEventsBecomeTheirSignals) {
    using E = UserModels::Event;
    ModelEventHandler* handler = getModelEventHandler();
    std::vector<std::string> emitted;
    QObject::connect(handler, &ModelEventHandler::signalAudioMuteChanged, context.get(),
                     [&](ClientCore::Models::MUTE_STATE state) {
                         emitted.push_back("audio " + std::to_string(state));
                     });
    QObject::connect(handler, &ModelEventHandler::signalAudioEchoStatusChanged, context.get(),
                     [&](bool echo) { emitted.push_back(echo ? "echo" : "no echo"); });
    QObject::connect(handler, &ModelEventHandler::signalServerStatus, context.get(),
                     [&](bool up) { emitted.push_back(up ? "up" : "down"); });
    QObject::connect(handler, &ModelEventHandler::signalUserProfileReceived, context.get(),
                     [&] { emitted.push_back("profile"); });
    QObject::connect(handler, &ModelEventHandler::signalLocalSourcePresented, context.get(),
                     [&](ClientCore::Models::LocalVideoSource* source) {
                         emitted.push_back(source ? "source" : "no source");
                     });
    queue(E::audioMuteChanged(ClientCore::Models::MUTE_STATE_MUTED));
    queue(E::microphoneVolume(3));                              // no signal
    queue(E::plain(UserModels::EVENT_CONTROL_SERVER_CHANGED));  // no signal
    queue(E::audioEchoStatusChanged(true));
    queue(E::userProfileReceived(VnManagementClientMessages::UserProfile{}));
    queue(E::localSourcePresented(nullptr));
    queue(E::serverStatus(false));  // starts a pre-hello; no signal of its own kind dropped
    // Seven events are queued and five signals expected, as the microphone volume and the control
    // server change have none.
    ASSERT_TRUE(runUntil([&] { return emitted.size() == 5; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(emitted,
              (std::vector<std::string>{"audio 2", "echo", "profile", "no source", "down"}));
    // The only pre-hello comes from the server status event, in addition to its signal.
    EXPECT_EQ(services.preHellos, 1);
}

TEST_F(DeskoModelsTest, TheCannonDeliversQueuedModelEventsBeforeConnected) {
    Ui::UiEventCannon* cannon = Ui::UiEventCannon::create();
    ASSERT_NE(cannon, nullptr);
    std::vector<std::string> order;
    ModelEventHandler* handler = getModelEventHandler();
    QObject::connect(handler, &ModelEventHandler::signalUserProfileReceived, context.get(),
                     [&] { order.push_back("profile"); });
    QObject::connect(handler, &ModelEventHandler::signalAllModelsDestroyed, context.get(),
                     [&] { order.push_back("all destroyed"); });
    QObject::connect(cannon, &Ui::UiEventCannon::xmppConnected, context.get(),
                     [&] { order.push_back("connected"); });
    QObject::connect(cannon, &Ui::UiEventCannon::xmppDisconnected, context.get(),
                     [&](::Xmpp::DISCONNECT_REASON reason) {
                         order.push_back("disconnected " + std::to_string(reason));
                     });
    // A model event queued before the connection came up, its notification
    // not yet processed when the cannon's event is.
    queue(UserModels::Event::userProfileReceived({}));
    // Posted from another thread, as a network layer would do. join() makes sure the event is in
    // the queue before the cannon's events are delivered below.
    std::thread network([] { Ui::UiEventCannon::postXmppConnected(); });
    network.join();
    // Only the cannon's own events are delivered here, so the model handler's notification is
    // still waiting. "profile" can come before "connected" only if the cannon empties the model
    // queue itself before it emits.
    QCoreApplication::sendPostedEvents(cannon);
    EXPECT_EQ(order, (std::vector<std::string>{"profile", "connected"}));
    // Coming up also started discovery, exactly once.
    EXPECT_EQ(services.preHellos, 1);
    QCoreApplication::sendPostedEvents();  // the spare notification pops nothing
    EXPECT_EQ(order.size(), 2u);

    Ui::UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
    // The log already holds two entries, so four means the disconnect and the end of all models.
    // Nothing is left alive here, so the end can follow at once.
    ASSERT_TRUE(runUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order[2], "disconnected 0");
    EXPECT_EQ(order[3], "all destroyed");
}

TEST_F(DeskoModelsTest, ModelsOfAnEarlierConnectionLeaveACrashLogAndStop) {
    // The death test runs this body again in a new process: the folder must
    // be the same in both (the scratch root is).
    const std::string folder = TestSupport::scratchRoot() + "/desko_models_test";
    // The result is not looked at because the folder normally exists already when the second
    // process gets here.
    mkdir(folder.c_str(), 0700);
    // The variable has to be set before the application directories are created, since their place
    // is derived from it.
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ClientCore::Os::createApplicationDirectories("DeskoTest", "models");
    const std::string logs = folder + "/DeskoTest/models";
    // Removes logs left by earlier runs, so that one found at the end comes from this run. rfind()
    // with position 0 matches only at the start of the name.
    if (DIR* directory = opendir(logs.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (std::string(entry->d_name).rfind("modelCrashLog_", 0) == 0) {
                unlink((logs + "/" + entry->d_name).c_str());
            }
        }
        closedir(directory);
    }
    restartDiscovery();  // the first connection
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Connected again without the stream having been lost in between: a
    // debug build stops there.
    const bool stop = modelFaultsStop();
    setModelFaultsStop(true);
    // The expected text is a regular expression, which is why the brackets and bars of the
    // condition are escaped. The process that stops is the child; this one goes on with its own
    // single connection.
    EXPECT_DEATH(restartDiscovery(), "hasSignalledDestroyed\\(\\) \\|\\| wasDisconnected\\(\\)");
    // A release build reports it and leaves discovery alone.
    setModelFaultsStop(false);
    // The report is expected on the error output and is captured only to keep it out of the test's
    // own output.
    testing::internal::CaptureStderr();
    restartDiscovery();
    testing::internal::GetCapturedStderr();
    setModelFaultsStop(stop);
    // Still the one from the first connection: the refused restart added none, and what the child
    // counted stays in the child.
    EXPECT_EQ(services.preHellos, 1);

    std::string found;
    if (DIR* directory = opendir(logs.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (std::string(entry->d_name).rfind("modelCrashLog_", 0) == 0) found = entry->d_name;
        }
        closedir(directory);
    }
    ASSERT_FALSE(found.empty());
    // The time in the name changes from run to run, so only the length is compared with a sample
    // of the same form.
    EXPECT_EQ(found.size(), std::string("modelCrashLog_20261214_180102.txt").size());
    FILE* file = fopen((logs + "/" + found).c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[64] = {};
    // fgets() keeps the line end, so the expected line below includes it.
    ASSERT_NE(fgets(line, sizeof line, file), nullptr);
    fclose(file);
    EXPECT_STREQ(line, "Unprocessed events 0\n");
}

}  // namespace
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Models {
namespace {

TEST_F(DeskoModelsTest, AReconnectWhileModelsOfTheLostConnectionLiveRestartsDiscovery) {
    Ui::UiEventCannon* cannon = Ui::UiEventCannon::create();
    ASSERT_NE(cannon, nullptr);
    int connected = 0;
    QObject::connect(cannon, &Ui::UiEventCannon::xmppConnected, context.get(),
                     [&] { ++connected; });
    Ui::UiEventCannon::postXmppConnected();
    ASSERT_TRUE(runUntil([&] { return connected == 1; }));
    // A model the lost connection leaves alive (a contact with its history,
    // a call still referenced by a view).
    TestAdapter* survivor = makeObject();
    Ui::UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_STREAM_ERROR);
    QCoreApplication::sendPostedEvents();
    // The survivor has not been signalled, so the models of the lost connection are not finished.
    // This is the state in which the next connection finds them.
    EXPECT_FALSE(hasSignalledDestroyed());
    // The server is back before the survivor went.
    Ui::UiEventCannon::postXmppConnected();
    ASSERT_TRUE(runUntil([&] { return connected == 2; }));
    // One pre-hello for each connection. The loss of the stream in between is what makes the
    // restart allowed; without it the same restart counts as a model fault.
    EXPECT_EQ(services.preHellos, 2);
    {
        // The survivor has to go or the wait in TearDown would not end. The inner block gives the
        // lock back before the test body is left.
        ClientCore::Models::TreeLock tree(*user);
        survivor->signalDestroy();
    }
}

// Discovery restarts while the new stream's events still wait for the GUI
// (a flood of stored messages arrives with the sign-in): they stay queued.
TEST_F(DeskoModelsTest, DiscoveryRestartsWithEventsStillQueued) {
    Ui::UiEventCannon* cannon = Ui::UiEventCannon::create();
    ASSERT_NE(cannon, nullptr);
    int connected = 0;
    QObject::connect(cannon, &Ui::UiEventCannon::xmppConnected, context.get(),
                     [&] { ++connected; });
    Ui::UiEventCannon::postXmppConnected();
    ASSERT_TRUE(runUntil([&] { return connected == 1; }));
    TestAdapter* survivor = makeObject();
    Ui::UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_STREAM_ERROR);
    QCoreApplication::sendPostedEvents();
    // Queued after the loss and not delivered before the restart. This kind has no signal, so the
    // only thing that matters is that an event is waiting.
    queue(UserModels::Event::microphoneVolume(3));
    restartDiscovery();
    // The waiting event does not hold the restart back: discovery has begun a second time, just as
    // with an empty queue.
    EXPECT_EQ(services.preHellos, 2);
    // The event left in the queue is delivered after the restart without harm to the models, and
    // then the survivor can be let go.
    QCoreApplication::sendPostedEvents();
    ClientCore::Models::TreeLock tree(*user);
    survivor->signalDestroy();
}

// A release build reports a model fault once per place and goes on.
TEST(ModelFaults, AReleaseBuildReportsEachPlaceOnceAndGoesOn) {
    const bool stop = modelFaultsStop();
    // Has to come before the first fault, which would otherwise end the process in a build that
    // stops.
    setModelFaultsStop(false);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // Three reports from the same file and line print one line.
        getModelEventHandler()->error("client_core/models/client_core_models", 211,
                                      "lock not held");
    }
    // The same file with another line number is a place of its own and is printed.
    getModelEventHandler()->error("client_core/models/client_core_models", 212, "other");
    // Only a line number is passed; the file name in the report is a fixed one, as the last
    // expected line shows.
    failModelCheck(7, "m_referenceCount == 0");
    failModelCheck(7, "m_referenceCount == 0");
    const std::string printed = testing::internal::GetCapturedStderr();
    setModelFaultsStop(stop);
    // Six reports come down to three lines. The full text is compared, so a repeated line would
    // fail as much as a missing one.
    EXPECT_EQ(printed,
              "Error client_core/models/client_core_models:211: lock not held\n"
              "Error client_core/models/client_core_models:212: other\n"
              "Error clients/pc/models/desko_models_common:7: m_referenceCount == 0\n");
}

TEST(ModelFaults, ADebugBuildStops) {
#ifdef NDEBUG
    // Skipping returns from the test, so the death check below is not reached in such a build.
    GTEST_SKIP() << "a release build goes on";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing is set here, so the check relies on the default of the build. That is why the tests
    // that change the setting put it back.
    EXPECT_DEATH(reportModelFault("here", 1, "broken"), "Error here:1: broken");
}

}  // namespace
}  // namespace Models
}  // namespace Desko
