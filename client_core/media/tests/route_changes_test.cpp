// Routes added and removed while framework threads send data: a removed
// route's session is never called once the removal has returned, and the
// published index always names a handle's first route.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "client_core/media/src/media_state.h"
#include "client_core/media/src/route_index.h"
#include "client_core/media/tests/media_test_support.h"

using ClientCore::Media::MediaState;
using ClientCore::Media::RouteIndex;
using ClientCore::Media::RtpSession;

namespace {

std::atomic<uint32_t> g_callsAfterRemoval{0};

// Marked removed (a plain field, so a call racing the mark is a data race
// the thread sanitizer reports) once its routes are gone, then freed.
class RemovableSession : public RtpSession {
public:
    void sendMediaPacket(const void*, uint32_t) override { called(); }
    void sendApplicationFeedback(uint32_t, const void*, uint32_t) override { called(); }
    void lipSyncData(const void*, uint32_t) override { called(); }
    void interfacesChanged() override {}
    void writeDump(TextWriter*) override {}

    bool removed = false;
    std::atomic<uint32_t> calls{0};

private:
    // Lingers in the call so that a removal that did not wait for it
    // would mark it removed meanwhile.
    void called() {
        ++calls;
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        if (removed) ++g_callsAfterRemoval;
    }
};

// Removes its own route from inside the routed call.
class SelfRemovingSession : public MediaTest::CountingSession {
public:
    SelfRemovingSession(MediaState* state, uint64_t handle) : m_state(state), m_handle(handle) {}
    void sendMediaPacket(const void* data, uint32_t length) override {
        CountingSession::sendMediaPacket(data, length);
        m_state->unregisterDataRoutes(m_handle);
    }

private:
    MediaState* const m_state;
    const uint64_t m_handle;
};

class RouteChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MediaTest::initialiseNetwork();
        state = std::make_unique<MediaState>(farm.options());
        state->markInitialised();
    }
    MediaTest::ChooserFarm farm;
    std::unique_ptr<MediaState> state;
};

TEST_F(RouteChangesTest, RemovedRouteIsNeverCalledAfterItsRemovalReturns) {
    constexpr int kHandles = 4;
    MediaTest::CountingSession steady;
    state->registerDataRoute(100, &steady);
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    const char* kinds[] = {"RTP", "VN_MEDIA_CONTROL\nSsrc 5\n", "LipSyncLink", "RTP"};
    // Two producers, each with two of the kinds in turn: they never stop
    // calling, and two spinning threads are what a two-core run can spare
    // (four took the CPU of the tests beside them for the whole test).
    for (int t = 0; t < 2; ++t) {
        producers.emplace_back([&, t] {
            const uint8_t data[32] = {0x80};
            for (uint64_t n = 0; !stop; ++n) {
                const int kind = t + 2 * int(n % 2);
                state->onMediaData(10 + (n + uint64_t(kind)) % kHandles, kinds[kind], data,
                                   sizeof data);
                state->onMediaData(100, "RTP", data, sizeof data);
            }
        });
    }
    // 50 rounds: each has a session called and removed while the producers
    // run (a round takes about 0.4 s on two loaded cores under ASan).
    constexpr uint32_t kRounds = 50;
    uint32_t roundsCalled = 0;
    for (uint32_t round = 0; round < kRounds; ++round) {
        const uint64_t handle = 10 + uint64_t(round) % kHandles;
        auto session = std::make_unique<RemovableSession>();
        auto other = std::make_unique<RemovableSession>();
        state->registerDataRoute(handle, session.get());
        state->registerDataRoute(handle, other.get());  // second route: never called
        if (MediaTest::waitFor([&] { return session->calls > 0; })) ++roundsCalled;
        state->unregisterDataRoutes(handle);
        session->removed = true;
        other->removed = true;
        EXPECT_EQ(other->calls, 0u);
        // Freed at once: a late call would also be a use after free.
    }
    stop = true;
    for (auto& p : producers) p.join();
    EXPECT_EQ(roundsCalled, kRounds);
    EXPECT_EQ(g_callsAfterRemoval, 0u);
    EXPECT_GT(steady.packets, 0u) << "the untouched route kept working throughout";
}

TEST_F(RouteChangesTest, RemovalInsideTheSessionsOwnCallDoesNotWaitForThatCall) {
    SelfRemovingSession session(state.get(), 3);
    state->registerDataRoute(3, &session);
    const uint8_t data[8] = {};
    state->onMediaData(3, "RTP", data, sizeof data);
    state->onMediaData(3, "RTP", data, sizeof data);
    EXPECT_EQ(session.packets, 1u);
}

TEST(RouteIndexBuild, EveryHandleFindsItsFirstRouteAndOthersFindNothing) {
    std::vector<std::unique_ptr<MediaTest::CountingSession>> sessions;
    std::multimap<uint64_t, RtpSession*> routes;
    std::map<uint64_t, RtpSession*> first;
    // Handles that differ only in their high word, in steps that collide in
    // a small table, and a second route for every third handle.
    for (uint64_t i = 0; i < 300; ++i) {
        const uint64_t handle = (i % 3) << 32 | (i * 64);
        sessions.push_back(std::make_unique<MediaTest::CountingSession>());
        routes.emplace(handle, sessions.back().get());
        first.emplace(handle, sessions.back().get());
        if (i % 3 == 0) {
            sessions.push_back(std::make_unique<MediaTest::CountingSession>());
            routes.emplace(handle, sessions.back().get());
        }
    }
    const std::unique_ptr<RouteIndex> index = RouteIndex::build(routes);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->size(), first.size());
    for (const auto& entry : first) {
        EXPECT_EQ(index->find(entry.first), entry.second) << entry.first;
    }
    for (uint64_t missing : {uint64_t(1), uint64_t(65), uint64_t(3) << 32, ~uint64_t(0)}) {
        EXPECT_EQ(index->find(missing), nullptr) << missing;
    }
    EXPECT_EQ(RouteIndex::build({}), nullptr);
}

}  // namespace
