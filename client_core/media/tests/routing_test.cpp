/*
 * Checks how a media state routes incoming data: onMediaData takes a handle and a kind, finds the
 * handle's first session and calls its RTP, feedback or lip-sync method. The fixture marks its
 * state as initialised, since nothing is routed before that. Outcomes are read from counting
 * sessions, whose atomic counters can be checked while other threads still send. Further tests
 * change routes and interfaces under load, hold the media mutex against the senders, and fill the
 * table of media devices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client_core/media/src/media_state.h"
#include "client_core/media/tests/media_test_support.h"

using ClientCore::Media::MediaState;
using MediaTest::CountingSession;

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        MediaTest::initialiseNetwork();
        state = std::make_unique<MediaState>(farm.options());
        state->markInitialised();
    }
    void send(uint64_t object, const char* kind) {
        const uint8_t data[64] = {0x80};
        state->onMediaData(object, kind, data, sizeof data);
    }
    MediaTest::ChooserFarm farm;
    std::unique_ptr<MediaState> state;
    CountingSession first;
    CountingSession second;
};

TEST_F(RoutingTest, NothingIsRoutedBeforeTheStateIsInitialised) {
    MediaState fresh(farm.options());
    fresh.registerDataRoute(7, &first);
    const uint8_t data[4] = {};
    fresh.onMediaData(7, "RTP", data, 4);
    EXPECT_EQ(first.packets, 0u);
    fresh.markInitialised();
    fresh.onMediaData(7, "RTP", data, 4);
    EXPECT_EQ(first.packets, 1u);
}

TEST_F(RoutingTest, KindsGoToTheSessionOfTheFirstRoute) {
    // High word 1, low word 2: a lookup that cut the handle to 32 bits would mistake it for handle
    // 2, which is routed to the other session.
    const uint64_t object = 0x100000002ull;
    state->registerDataRoute(object, &first);
    state->registerDataRoute(object, &second);
    state->registerDataRoute(2, &second);  // same low word, other high word
    struct Case {
        const char* kind;
        uint64_t packets, feedback, lipSync, ssrc;
    };
    // The numbers are running totals, so a row that repeats the one above it means that the kind
    // reached no session. "RTPX" raises the packets to 2 because only the start of the kind has to
    // match. The Ssrc is read as hexadecimal without a prefix: 123456789 has nine digits and needs
    // 33 bits.
    const Case cases[] = {
        {"RTP", 1, 0, 0, 0},
        {"RTPX", 2, 0, 0, 0},
        {"VN_MEDIA_CONTROL\nSsrc 1a2b\nType 3", 2, 1, 0, 0x1a2b},
        {"VN_MEDIA_CONTROL\nSsrc DEADBEEF", 2, 2, 0, 0xDEADBEEF},
        {"VN_MEDIA_CONTROL\nType 3", 2, 2, 0, 0xDEADBEEF},          // no "Ssrc ": ignored
        {"VN_MEDIA_CONTROL\nSsrc zz\n", 2, 2, 0, 0xDEADBEEF},       // not hexadecimal
        {"VN_MEDIA_CONTROL\nSsrc 123456789", 2, 2, 0, 0xDEADBEEF},  // past 32 bits
        {"VN_MEDIA_CONTROL\nSsrc \n", 2, 2, 0, 0xDEADBEEF},         // empty
        {"LipSyncLink", 2, 2, 1, 0xDEADBEEF},
        {"AudioLevel", 2, 2, 1, 0xDEADBEEF},
        {"", 2, 2, 1, 0xDEADBEEF},
    };
    for (const Case& c : cases) {
        send(object, c.kind);
        EXPECT_EQ(first.packets, c.packets) << c.kind;
        EXPECT_EQ(first.feedback, c.feedback) << c.kind;
        EXPECT_EQ(first.lipSync, c.lipSync) << c.kind;
        // Once feedback has arrived, each later row also checks that a rejected kind leaves the
        // last Ssrc as it was.
        if (c.feedback > 0) {
            EXPECT_EQ(first.lastSsrc, c.ssrc) << c.kind;
        }
    }
    EXPECT_EQ(second.packets + second.feedback + second.lipSync, 0u);
    state->onMediaData(object, nullptr, nullptr, 0);
    EXPECT_EQ(first.packets, 2u);
}

TEST_F(RoutingTest, UnregisterRemovesEveryRouteOfTheHandle) {
    state->registerDataRoute(5, &first);
    state->registerDataRoute(5, &second);
    state->registerDataRoute(6, &second);
    // Both routes of handle 5 must go. If only the first went, the second session would move up
    // and count two packets below instead of one.
    state->unregisterDataRoutes(5);
    send(5, "RTP");
    send(6, "RTP");
    EXPECT_EQ(first.packets, 0u);
    EXPECT_EQ(second.packets, 1u);
    send(99, "RTP");
    EXPECT_EQ(second.packets, 1u) << "no route: ignored";
}

TEST_F(RoutingTest, BusyMediaMutexDropsControlAndLipSyncButNeverRtp) {
    state->registerDataRoute(1, &first);
    std::mutex m;
    std::condition_variable changed;
    bool held = false;
    bool done = false;
    // The mutex is held by another thread, so that the sends from the test's own thread find it
    // busy.
    std::thread holder([&] {
        state->lockMedia();
        {
            std::lock_guard<std::mutex> hold(m);
            held = true;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> wait(m);
        // The predicate covers the case where done is set before this wait begins, when the
        // notification alone would be missed.
        changed.wait(wait, [&] { return done; });
        state->unlockMedia();
    });
    {
        std::unique_lock<std::mutex> wait(m);
        changed.wait(wait, [&] { return held; });
    }
    // The holder lets go only after this loop, so a send that waited for the mutex would hang the
    // test here.
    for (int i = 0; i < 5; ++i) {
        send(1, "RTP");
        send(1, "VN_MEDIA_CONTROL\nSsrc 10\n");
        send(1, "LipSyncLink");
    }
    EXPECT_EQ(first.packets, 5u);
    EXPECT_EQ(first.feedback, 0u);
    EXPECT_EQ(first.lipSync, 0u);
    {
        std::lock_guard<std::mutex> hold(m);
        done = true;
    }
    changed.notify_all();
    holder.join();
    // The mutex is free again after the join. Counts of exactly one show that the earlier sends
    // were dropped and not kept for later.
    send(1, "VN_MEDIA_CONTROL\nSsrc 10\n");
    send(1, "LipSyncLink");
    EXPECT_EQ(first.feedback, 1u);
    EXPECT_EQ(first.lipSync, 1u);
}

TEST_F(RoutingTest, RtpSessionsHearOfInterfaceChanges) {
    state->registerRtpSession(&first);
    const vn_local_address a = MediaTest::localAddress("lo", "127.0.0.1");
    state->setLocalInterfaces(&a, 1, 0);
    state->unregisterRtpSession(&first);
    state->setLocalInterfaces(&a, 1, 0);
    EXPECT_EQ(first.changes, 1u);
}

TEST_F(RoutingTest, ConcurrentProducersRoutesAndInterfaceChanges) {
    ASSERT_TRUE(state->createWakeSockets());
    ASSERT_TRUE(state->startPollThread());
    state->registerDataRoute(1, &first);
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    // Threads 0 and 2 send RTP and lip sync to handle 1, whose route stays. Thread 1 sends control
    // data to handle 2, whose route comes and goes in the loop below.
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&, t] {
            const char* kinds[] = {"RTP", "VN_MEDIA_CONTROL\nSsrc 5\n", "LipSyncLink"};
            while (!stop) send(uint64_t(1 + (t & 1)), kinds[t]);
        });
    }
    const vn_local_address a = MediaTest::localAddress("eth0", "192.0.2.1");
    const vn_local_address b = MediaTest::localAddress("eth1", "192.0.2.2");
    for (int i = 0; i < 50; ++i) {
        state->registerDataRoute(2, &second);
        state->registerRtpSession(&second);
        // The two addresses alternate, so from the second round on each call retires the record of
        // the round before.
        state->setLocalInterfaces(i % 2 ? &a : &b, 1, 0);
        state->unregisterRtpSession(&second);
        state->unregisterDataRoutes(2);
        state->lockMedia();
        state->unlockMedia();
    }
    // Lip sync is dropped whenever the mutex is busy, so the wait must come before stop is set,
    // while the producers are still trying.
    EXPECT_TRUE(MediaTest::waitFor([&] { return first.packets > 0 && first.lipSync > 0; }));
    stop = true;
    for (auto& p : producers) p.join();
    EXPECT_TRUE(MediaTest::waitFor([&] { return state->retiredProviderCount() == 0; }));
}

TEST(MediaDevices, TableHolds256AndRefusesTheNext) {
    MediaTest::ChooserFarm farm;
    MediaState state(farm.options());
    struct Device : ClientCore::Media::MediaDeviceInterface {
        void getName(char* b, size_t s) override { std::snprintf(b, s, "device"); }
        bool getGuid(char*, size_t) override { return false; }
        bool isDefault() override { return false; }
        uint32_t deviceId() override { return 0; }
    };
    std::vector<Device> devices(257);
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(state.registerMediaDevice(&devices[i]), int32_t(i));
    }
    EXPECT_EQ(state.registerMediaDevice(&devices[256]), -1);
    state.unregisterMediaDevice(17);
    EXPECT_EQ(state.acquireMediaDevice(17), nullptr);
    EXPECT_EQ(state.acquireMediaDevice(999), nullptr);
    // The table is full but for the slot freed above, so the new device takes number 17.
    EXPECT_EQ(state.registerMediaDevice(&devices[256]), 17);
    ClientCore::Media::MediaDeviceInterface* got = state.acquireMediaDevice(17);
    EXPECT_EQ(got, &devices[256]);
    // Only an acquire that returned a device is paired with a release; the null results above held
    // nothing.
    if (got) state.releaseMediaDevice();
    // Released: another thread can register.
    std::thread other([&] { state.unregisterMediaDevice(17); });
    // A hold left over from the acquire would show as a join that never returns.
    other.join();
    EXPECT_EQ(state.acquireMediaDevice(17), nullptr);
}
