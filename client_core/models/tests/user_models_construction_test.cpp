// Work that may make models runs once construction has finished and never
// beside the final teardown; inside it the initialisation state may be read
// again (the mutex behind it is not recursive).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client_core/models/tests/models_test_support.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

class UserModelsConstructionTest : public ModelsTest {};

TEST_F(UserModelsConstructionTest, ConstructedWorkReadsTheInitialisationStateAgain) {
    ASSERT_NE(make(), nullptr);
    bool may = false;
    bool destroying = true;
    bool constructed = false;
    TreeLock tree(*user);
    EXPECT_TRUE(user->whenConstructed([&] {
        may = user->mayCreateModels();
        destroying = user->isDestroying();
        constructed = user->isConstructed();
    }));
    EXPECT_TRUE(may);
    EXPECT_FALSE(destroying);
    EXPECT_TRUE(constructed);
}

TEST_F(UserModelsConstructionTest, TheTeardownBeginsAfterRunningWorkAndRefusesLaterWork) {
    ASSERT_NE(make(), nullptr);
    VnStdMutex mutex;
    std::condition_variable changed;
    bool workStarted = false;
    bool teardownCalled = false;
    std::atomic<bool> mayInWork{false};
    std::thread worker([&] {
        TreeLock tree(*user);
        user->whenConstructed([&] {
            {
                VnStdUniqueLock hold(mutex);
                workStarted = true;
                changed.notify_all();
                changed.wait(hold.native(), [&]() VN_REQUIRES(mutex) { return teardownCalled; });
            }
            // The teardown has been asked for on the other thread: it waits
            // for this work, which may still make models.
            mayInWork = user->mayCreateModels();
        });
    });
    std::thread closer([&] {
        {
            VnStdUniqueLock hold(mutex);
            changed.wait(hold.native(), [&]() VN_REQUIRES(mutex) { return workStarted; });
            teardownCalled = true;
            changed.notify_all();
        }
        user->shutDown();
    });
    worker.join();
    closer.join();
    EXPECT_TRUE(mayInWork.load());
    EXPECT_TRUE(user->isDestroying());
    bool ran = false;
    TreeLock tree(*user);
    EXPECT_FALSE(user->whenConstructed([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(user->mayCreateModels());
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
