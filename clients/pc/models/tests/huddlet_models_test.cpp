// The program's huddlets and message boards: the core models behind their Qt
// adapters, made by the factories that registerFactories installs; events
// queued on a worker thread become the adapters' signals on the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/call.h"
#include "clients/pc/models/call_model.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/huddlet_models.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

class HuddletModelsTest : public UserModelsTest {
protected:
    void note(const std::string& what) {
        // Accumulated with |=, so a single note from the wrong thread stays recorded whatever
        // thread later notes come from.
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    }

    std::vector<std::string> seen;
    bool offThread = false;
};

// Checks first that the factories made the Qt-side classes, then queues one event on the huddlet
// and one on its board, and compares the notes with the expected list. Both events go through
// note, so their relative order is tested as well.
TEST_F(HuddletModelsTest, AHuddletAndItsBoardSignalWhatTheirCoresQueue) {
    Core::HuddletSettings settings;
    snprintf(settings.name, sizeof settings.name, "%s", "Team");
    Core::Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(huddlet, nullptr);
    EXPECT_NE(dynamic_cast<HuddletModel*>(huddlet), nullptr);
    Huddlet* adapter = huddletAdapter(huddlet);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->thread(), testApplication()->thread());
    MessageBoard* board = messageBoardAdapter(huddlet->getMessageBoard());
    ASSERT_NE(board, nullptr);
    EXPECT_NE(dynamic_cast<MessageBoardModel*>(huddlet->getMessageBoard()), nullptr);

    Core::Call* call = user->createCall(Core::CallParameters{});
    ASSERT_NE(call, nullptr);
    Call* callSide = callAdapter(call);
    ASSERT_NE(callSide, nullptr);
    // Both adapters are held by the test from here until the releases at the end, since the slots
    // compare against callSide and the teardown still uses the adapters.
    adapter->reference(this, __FILE__, __LINE__);
    callSide->reference(this, __FILE__, __LINE__);

    QObject* c = context.get();
    // Tied to the context object, so the connection ends when TearDown resets it; the lambda
    // captures locals of this test by reference.
    QObject::connect(adapter, &Huddlet::signalCallAdded, c,
                     [&](Call* added) { note(added == callSide ? "call added" : "call wrong"); });
    QObject::connect(board, &MessageBoard::signalLastReadChanged, c,
                     [&](int64_t t) { note("last read " + std::to_string(t)); });
    std::thread worker([&] {
        // Both events are queued under one hold of the tree lock, which fixes their order: the
        // added call first, then the last-read time 1234.
        ClientCore::Models::TreeLock tree(*user);
        huddlet->queueCallAdded(call);
        huddlet->getMessageBoard()->lastReadChanged(1234);
    });
    worker.join();
    EXPECT_TRUE(runUntil([&] { return seen.size() >= 2; }));
    // The wait stops at two notes. This further pass delivers what is still pending, so a repeated
    // signal would become a third note and fail the exact comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"call added", "last read 1234"}));
    EXPECT_FALSE(offThread);

    // The call is told of its destruction under the lock, and the lock is given up before the
    // references are released. The huddlet's adapter is released last, after removedFromList has
    // run.
    ClientCore::Models::TreeLock tree(*user);
    call->signalDestroy();
    tree.unlock();
    callSide->release(this, __FILE__, __LINE__);
    huddlet->removedFromList();
    adapter->release(this, __FILE__, __LINE__);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
