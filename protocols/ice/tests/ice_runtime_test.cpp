#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "common/vn_environment/vn_clock.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/ice/src/ice_internal.h"
#include "tools/test_support/wait_for.h"

namespace {

// Timed work whose deadline the test sets from its own thread.
class DeadlineClient final : public Ice::RuntimeClient {
public:
    void runDue() override {
        uint64_t due = m_due.load();
        if (due == UINT64_MAX || vn_clock_ms_since_start() < due) return;
        m_ranAt.store(vn_clock_ms_since_start());
        m_ranFor.store(due);
        m_due.store(UINT64_MAX);
    }
    uint64_t nextDue() override { return m_due.load(); }
    void setDue(uint64_t due) {
        m_due.store(due);
        Ice::runtimeDeadlineSet(due);
    }
    std::atomic<uint64_t> m_due{UINT64_MAX};
    std::atomic<uint64_t> m_ranAt{0};
    std::atomic<uint64_t> m_ranFor{0};
};

TEST(IceRuntime, DeadlinesSetOnAnotherThreadRunWhenDueAndNotBefore) {
    vn_clock_initialise();
    ASSERT_TRUE(Ice::initialise(nullptr));
    DeadlineClient client;
    ASSERT_TRUE(Ice::runtimeRegister(&client));
    // The thread has nothing due and sleeps; each deadline is set while it
    // does, the later ones earlier than the idle wake.
    for (uint64_t delay : {0u, 5u, 30u, 2u}) {
        uint64_t due = vn_clock_ms_since_start() + delay;
        client.setDue(due);
        ASSERT_TRUE(TestSupport::waitFor([&] { return client.m_ranFor.load() == due; })) << delay;
        EXPECT_GE(client.m_ranAt.load(), due) << delay;
    }
    // As an agent's destroy does: the thread is not inside the client then.
    Ice::RuntimeIceMutexHold hold(true);
    Ice::runtimeUnregister(&client);
}

}  // namespace
