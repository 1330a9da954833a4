#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "client_core/os/os.h"
#include "client_core/os/src/os_internal.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

using ClientCore::Os::Internal::AddressWatchOps;

class CountingHandler : public ClientCore::Os::InterfaceEventHandler {
public:
    void interfacesChanged() override {
        VnStdLock guard(lock);
        ++changes;
        changed.notify_all();
    }
    bool waitForChanges(int n) {
        VnStdUniqueLock guard(lock);
        return changed.wait_for(guard.native(), std::chrono::seconds(10),
                                [&]() VN_REQUIRES(lock) { return changes >= n; });
    }
    int count() {
        VnStdLock guard(lock);
        return changes;
    }
    VnStdMutex lock;
    std::condition_variable changed;
    int changes VN_GUARDED_BY(lock) = 0;
};

// A scripted platform: each open and wait answers from a list.
struct Script {
    std::vector<int> opens;  // handle or -1
    std::vector<int> waits;  // 1 changed, -1 failed
    size_t openAt = 0, waitAt = 0;
    std::vector<uint32_t> sleeps;
    int closes = 0;
    int steps = 0;  // bounded run
};

AddressWatchOps opsFor(Script* script) {
    AddressWatchOps ops;
    ops.context = script;
    ops.open = [](void* c) {
        Script* s = static_cast<Script*>(c);
        ++s->steps;
        return s->openAt < s->opens.size() ? s->opens[s->openAt++] : -1;
    };
    ops.wait = [](void* c, int) {
        Script* s = static_cast<Script*>(c);
        ++s->steps;
        return s->waitAt < s->waits.size() ? s->waits[s->waitAt++] : -1;
    };
    ops.close = [](void* c, int) { ++static_cast<Script*>(c)->closes; };
    ops.sleepMs = [](void* c, uint32_t ms) { static_cast<Script*>(c)->sleeps.push_back(ms); };
    ops.keepGoing = [](void* c) { return static_cast<Script*>(c)->steps < 40; };
    return ops;
}

TEST(OsAddressWatch, FailingOpenBacksOffInsteadOfSpinning) {
    Script script;  // every open fails
    CountingHandler handler;
    std::atomic<ClientCore::Os::InterfaceEventHandler*> current{&handler};
    ClientCore::Os::Internal::runAddressWatch(opsFor(&script), &current);
    EXPECT_EQ(0, handler.count());
    ASSERT_GE(script.sleeps.size(), 8u);
    const std::vector<uint32_t> start(script.sleeps.begin(), script.sleeps.begin() + 8);
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}), start);
    // One sleep per failed open (the last open ends the bounded run).
    EXPECT_LE(script.steps - static_cast<int>(script.sleeps.size()), 1);
}

TEST(OsAddressWatch, ChangesReachTheHandlerAndAFailedWaitReopens) {
    Script script;
    script.opens = {7, 8};
    script.waits = {1, 1, -1, 1, -1, -1};
    CountingHandler handler;
    std::atomic<ClientCore::Os::InterfaceEventHandler*> current{&handler};
    ClientCore::Os::Internal::runAddressWatch(opsFor(&script), &current);
    EXPECT_EQ(3, handler.count());
    EXPECT_EQ(2u, script.openAt);
    EXPECT_EQ(2, script.closes);
    // Sleeps after the failed wait on 7, after the failed wait on 8, then one
    // per failed open; the first ones back at one second.
    ASSERT_GE(script.sleeps.size(), 3u);
    EXPECT_EQ(1000u, script.sleeps[0]);
    EXPECT_EQ(1000u, script.sleeps[1]);
    EXPECT_EQ(2000u, script.sleeps[2]);
}

// Whether this process may make a network namespace and add addresses.
bool canUseNetworkNamespace() {
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(1);
        _exit(std::system("ip addr add 10.77.0.1/32 dev lo 2>/dev/null") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The real watch, in a network namespace of its own so that adding an
// address touches nothing else on the machine.
TEST(OsAddressWatch, AddingAnAddressIsReported) {
    if (!canUseNetworkNamespace())
        GTEST_SKIP() << "cannot make a network namespace with an address here (needs root and ip)";
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0) std::_Exit(2);
            CountingHandler handler;
            ClientCore::Os::startInterfaceMonitoring(&handler);
            // The watch thread binds its socket asynchronously: keep adding
            // addresses until one is seen.
            bool seen = false;
            for (int i = 2; i < 40 && !seen; ++i) {
                const std::string command =
                    "ip addr add 10.77.0." + std::to_string(i) + "/32 dev lo 2>/dev/null";
                if (std::system(command.c_str()) != 0) std::_Exit(3);
                VnStdUniqueLock guard(handler.lock);
                seen = handler.changed.wait_for(
                    guard.native(), std::chrono::milliseconds(500),
                    [&]() VN_REQUIRES(handler.lock) { return handler.changes > 0; });
            }
            std::_Exit(seen ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
