// The program's call: the core call model behind its Qt adapter, made by the
// factory that registerFactories installs, fed from a worker thread as the
// session layer feeds it; the signals follow the call's events in order on
// the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/message_board.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/call_model.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

// Only data1 is set and the rest stays zero, so a guid can be read back as its number:
// guidOf(60).data1 is 60.
vn_guid guidOf(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    return guid;
}

// What the tree's calls send; the test answers.
class CallRequests : public Core::CallServices {
public:
    // Returning true reports the request as sent. The handler is only kept, so a creation stays
    // unanswered until a test calls it.
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              Core::CallCreationHandler* handler) override {
        creates.push_back(handler);
        return true;
    }
    // Guid and handler are stored at the same index: joins[i] answers the request for joined[i].
    // Nothing is answered from inside the request, so a test chooses the moment, the thread and
    // the result.
    bool sendCallConference(const vn_guid& guid, const char*, const char*, const char*,
                            Core::JoinConferenceResponseHandler* handler) override {
        joined.push_back(guid.data1);
        joins.push_back(handler);
        return true;
    }
    // This and the requests below are accepted without a record, since the tests here look only at
    // joins.
    bool sendResourceIgnore(const vn_guid&) override { return true; }
    bool sendResourceRinging(const vn_guid&) override { return true; }
    bool sendResourceCancel(const vn_guid&) override { return true; }
    bool sendDeinstantiate(const vn_guid&) override { return true; }
    bool sendConferenceDestroy(const vn_guid&) override { return true; }

    std::vector<Core::CallCreationHandler*> creates;
    std::vector<Core::JoinConferenceResponseHandler*> joins;
    std::vector<uint32_t> joined;
};

// Swaps the recording services in after the base set-up and holds a reference on each kept call
// until TearDown. Tests run the model's side through onWorker(), collect signals with note() and
// wait for them with sawAll().
class CallModelTest : public UserModelsTest {
protected:
    void SetUp() override {
        UserModelsTest::SetUp();
        Core::setCallServices(user, &requests);
    }
    void TearDown() override {
        // Every call the test saw is given up so that the tree can end.
        ClientCore::Models::TreeLock tree(*user);
        for (Core::Call* call : calls) {
            // A call may have given itself up already, as the duplicate participation does, and is
            // then not signalled again.
            if (!call->isDestroySignalled()) call->signalDestroy();
        }
        tree.unlock();
        // The references go after the tree is unlocked, under the same holder, this, that keep()
        // used. The services are taken off after that, while the user still exists.
        for (Core::Call* call : calls) callAdapter(call)->release(this, __FILE__, __LINE__);
        Core::setCallServices(user, nullptr);
        UserModelsTest::TearDown();
    }
    // Holds the call as a widget would, until the end of the test.
    Core::Call* keep(Core::Call* call) {
        // Null passes through unharmed, so a test can wrap the creating call in keep() and assert
        // on the result afterwards. Each keep() adds an entry that TearDown releases once, so
        // reference and entry have to stay paired.
        if (call && callAdapter(call)) {
            callAdapter(call)->reference(this, __FILE__, __LINE__);
            calls.push_back(call);
        }
        return call;
    }
    // Runs work on a worker thread (as the session layer's threads do).
    static void onWorker(const std::function<void()>& work) {
        // The calling GUI thread is blocked in join(), so the events queued by work are delivered
        // only when the test next runs the event loop. For the same reason work must not wait for
        // anything the GUI thread has to do.
        std::thread worker(work);
        worker.join();
    }
    // Connects the signals of adapter to the log.
    void watch(Call* adapter) {
        // Serves as the receiver of the connections, so they end when context is destroyed and the
        // lambdas, which use the fixture's log, are not called after that.
        QObject* c = context.get();
        // The entry is the first argument, then the second: arguments 3 and 2 are logged as "state
        // 3<2".
        QObject::connect(adapter, &Call::signalStateChanged, c, [this](uint32_t s, uint32_t o) {
            note("state " + std::to_string(s) + "<" + std::to_string(o));
        });
        QObject::connect(adapter, &Call::signalInfoChanged, c, [this] { note("info"); });
        QObject::connect(adapter, &Call::signalAuthenticationFailure, c, [this] { note("auth"); });
        // The adapter passed is compared with first, which a test has to set before this signal
        // can run. A null or a different adapter gets its own wording, so a failure shows which of
        // the two came.
        QObject::connect(
            adapter, &Call::signalConferenceLookupAlreadyKnown, c, [this](Call* existing) {
                note(existing == first ? "known first" : existing ? "known other" : "known null");
            });
    }
    void note(const std::string& what) {
        // Once true it stays true, so a single check at the end of a test covers each entry logged
        // before it.
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    }
    // count is the length of the whole log, not the number of new entries: after "added" and one
    // state change, waiting for the next signal means sawAll(3).
    bool sawAll(size_t count) {
        const bool done = runUntil([&] { return seen.size() >= count; });
        // Anything beyond would be a fault too.
        QCoreApplication::processEvents();
        return done;
    }

    CallRequests requests;
    std::vector<Core::Call*> calls;
    std::vector<std::string> seen;
    Call* first = nullptr;
    bool offThread = false;
};

TEST_F(CallModelTest, TheProgramsFactoryMakesCallsWithTheirAdapter) {
    Core::Call* call = user->createCall(Core::CallParameters{});
    ASSERT_NE(call, nullptr);
    keep(call);
    EXPECT_NE(dynamic_cast<CallModel*>(call), nullptr);
    Call* adapter = callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    // The call is cast to the Model base so that both sides are pointers to the same base class.
    EXPECT_EQ(adapter->coreModel(), static_cast<ClientCore::Models::Model*>(call));
    EXPECT_EQ(adapter->thread(), testApplication()->thread());
    EXPECT_EQ(adapter->referenceCount(), 2) << "the core's and the test's";
}

TEST_F(CallModelTest, AListedConferenceSignalsItsStatesAndAWrongPasscodeInOrder) {
    CallList* list = getCallList();
    ASSERT_NE(list, nullptr);
    Call* adapter = nullptr;
    // Connected before the worker adds the conference, as the call's adapter is first learnt from
    // this signal. Watching it from inside the handler catches the events queued behind this one.
    QObject::connect(list, &CallList::signalCallAdded, context.get(),
                     [&](ClientCore::Models::ServerObject* added) {
                         adapter = callAdapter(added);
                         // Connected before the call's own first event pops.
                         if (adapter) watch(adapter);
                         note(adapter ? "added" : "added wrong");
                     });

    Core::ConferenceEntryData entry;
    entry.configuredGuid = guidOf(60);
    entry.name = "Weekly planning";
    onWorker([&] { Core::conferenceEntryAdded(user, entry); });
    // A configured conference that is not running starts inactive: its
    // first evaluation changes nothing and signals nothing.
    ASSERT_TRUE(sawAll(1));
    ASSERT_NE(adapter, nullptr);
    // The test gets from the adapter back to the core call, which it needs for activate() and
    // getState(). The dynamic_cast gives null if the model behind the adapter is not a call.
    auto* call = dynamic_cast<Core::Call*>(adapter->coreModel());
    ASSERT_NE(call, nullptr);
    keep(call);

    // The conference starts running: active.
    entry.instanceGuid = guidOf(61);
    // The configured guid is still 60, so the change finds the call made above; only the instance
    // guid is new. The wait is for two entries because "added" is already in the log.
    onWorker([&] { Core::conferenceEntryChanged(user, entry); });
    ASSERT_TRUE(sawAll(2));

    // The user joins; the bridge refuses the passcode.
    call->activate();
    // No event loop runs between activate() and this check, so the request has to be sent before
    // activate() returns. It carries the configured guid 60, not the instance's 61.
    ASSERT_EQ(requests.joins.size(), 1u);
    EXPECT_EQ(requests.joined[0], 60u);
    onWorker([&] { requests.joins[0]->joinFailed(Core::kJoinAuthenticationFailure); });
    ASSERT_TRUE(sawAll(3));

    // The whole log is compared, so a state entry for the inactive start, an "info" entry or a
    // state change after the refusal would fail here. The refused passcode leaves the call active.
    EXPECT_EQ(seen, (std::vector<std::string>{"added", "state 3<2", "auth"}));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(call->getState(), Core::CALL_STATE_ACTIVE);
    // Joining by address with the configured guid 60 hands back the call that already stands for
    // it instead of making a second one.
    EXPECT_EQ(user->joinConferenceByUri(guidOf(60), "weekly@example.test", nullptr), call);
}

TEST_F(CallModelTest, ASecondCallForAKnownParticipationNamesTheFirstsAdapter) {
    Core::Call* one = user->joinConferenceByUri(guidOf(70), "a@example.test", "1");
    ASSERT_NE(one, nullptr);
    keep(one);
    // Set before either answer that matters here is delivered, since the handler made by watch()
    // compares against it.
    first = callAdapter(one);
    ASSERT_NE(first, nullptr);
    onWorker([&] { requests.joins.at(0)->joinSucceeded(guidOf(700)); });

    Core::Call* two = user->joinConferenceByNumericId(guidOf(71), "4711", nullptr);
    ASSERT_NE(two, nullptr);
    keep(two);
    Call* second = callAdapter(two);
    ASSERT_NE(second, nullptr);
    watch(second);
    // The calls were made for guids 70 and 71, so nothing ties them together until both are
    // answered with participation 700. Only the second adapter is watched, so "known first" has to
    // come from the duplicate.
    onWorker([&] { requests.joins.at(1)->joinSucceeded(guidOf(700)); });
    ASSERT_TRUE(sawAll(1));
    EXPECT_EQ(seen, std::vector<std::string>{"known first"});
    EXPECT_TRUE(two->isDestroySignalled()) << "the duplicate gives itself up";
    EXPECT_FALSE(offThread);
}

TEST_F(CallModelTest, AnAccountParticipationSignalsItsEndpointAndMedia) {
    Core::Call* call = keep(user->joinConferenceByUri(guidOf(80), "c@example.test", nullptr));
    ASSERT_NE(call, nullptr);
    onWorker([&] { requests.joins.at(0)->joinSucceeded(guidOf(800)); });
    Call* adapter = callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    // The digits stand for phone, audio, video and presentation in that order. The record sets
    // audio and video only, which gives "0110".
    QObject::connect(adapter, &Call::signalCallParticipationAdded, context.get(),
                     [this](QString jid, bool phone, bool audio, bool video, bool presentation) {
                         note(jid.toStdString() + " " + std::to_string(phone) +
                              std::to_string(audio) + std::to_string(video) +
                              std::to_string(presentation));
                     });
    onWorker([&] {
        Core::AddressParticipation record;
        record.address = "alice@example.test/desk";
        record.audio = true;
        record.video = true;
        // The report names 800, the guid the join was answered with, not the 80 that was asked
        // for; the answer has to be handled before the report can find its call.
        user->callParticipationReported(Core::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED,
                                        guidOf(800), record);
    });
    ASSERT_TRUE(sawAll(1));
    EXPECT_EQ(seen, std::vector<std::string>{"alice@example.test/desk 0110"});
    EXPECT_FALSE(offThread);
}

TEST_F(CallModelTest, AnInvitationsStreamsAndBoardReachTheInterfaceAsAdapters) {
    Core::DeviceParticipationData entry;
    entry.activeGuid = guidOf(90);
    entry.instanceGuid = guidOf(91);
    Core::MediaStreamDescriptor main;
    main.guid = guidOf(900);
    main.layouts = 0x2;
    entry.video = {main};
    onWorker([&] { Core::deviceParticipationAdded(user, entry); });
    Core::Call* call = nullptr;
    // The predicate locks the tree for one look and lets go when it returns, so the lock is not
    // held while the event loop runs. A guid not found gives null, which dynamic_cast passes on,
    // and the wait continues.
    ASSERT_TRUE(runUntil([&] {
        ClientCore::Models::TreeLock tree(*user);
        call = dynamic_cast<Core::Call*>(
            user->findByActiveGuid(guidOf(90), Core::UserModels::REGISTRY_CALLS));
        return call != nullptr;
    }));
    keep(call);
    Call* adapter = callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    // The call's own board, with its adapter.
    EXPECT_NE(messageBoardAdapter(call->getMessageBoard()), nullptr);
    // A stream made with the call is there at once.
    EXPECT_EQ(call->enumerateVideoStreams(nullptr), 1u);

    // Connected after the call has its main stream, so only streams added from here on are
    // collected.
    std::vector<VideoStream*> created;
    std::vector<VideoStream*> destroyed;
    QObject::connect(adapter, &Call::signalVideoStreamCreated, context.get(),
                     [&](VideoStream* stream) { created.push_back(stream); });
    QObject::connect(adapter, &Call::signalVideoStreamDestroyed, context.get(),
                     [&](VideoStream* stream) { destroyed.push_back(stream); });
    Core::MediaStreamDescriptor presentation;
    presentation.guid = guidOf(901);
    presentation.layouts = 0x20;
    // A change carries the complete list of streams. Stream 900 is in the old and the new list and
    // signals nothing; 901 is new and gives the single created entry.
    entry.video = {main, presentation};
    onWorker([&] { Core::deviceParticipationChanged(user, entry); });
    ASSERT_TRUE(runUntil([&] { return created.size() == 1; }));
    ASSERT_NE(created[0], nullptr);
    EXPECT_NE(dynamic_cast<Core::VideoStream*>(created[0]->coreModel()), nullptr);
    EXPECT_TRUE(call->hasSeparatePresentationStream());

    // Leaving 901 out of the list is what removes it; there is no separate removal request for a
    // stream.
    entry.video = {main};
    onWorker([&] { Core::deviceParticipationChanged(user, entry); });
    ASSERT_TRUE(runUntil([&] { return destroyed.size() == 1; }));
    // Only the addresses are compared; the adapter of the removed stream is not used any more.
    EXPECT_EQ(destroyed[0], created[0]);
    onWorker([&] { Core::deviceParticipationRemoved(user, guidOf(90)); });
    // The state can still be read after the removal because keep() holds a reference on the call.
    EXPECT_TRUE(runUntil([&] { return call->getState() == Core::CALL_STATE_ENDED; }));
}

}  // namespace
}  // namespace Models
}  // namespace Desko
