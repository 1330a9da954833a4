/*
 * Tests the helper's identifier parser and its per-tick decision on a plain byte vector, so no
 * shared memory, process or screen is needed. The fixture starts the state at time 0 with
 * identifier 0x5eed. Each test then plays the main program by editing bytes of the block, passes
 * in a time of its choosing, and checks the returned step, the block and the captured log. Because
 * the time is an argument, the timeout is tested to the nanosecond without sleeping.
 */
#include "apps/tavrinshare/grab_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/video/screen_grab/screen_grab_block.h"

namespace {

constexpr int64_t kSecond = 1000000000LL;

TEST(GrabAppId, ReadsTheLastEightHexDigitsAndShiftsInZeroForOthers) {
    struct Case {
        const char* text;
        uint32_t id;
    };
    // In "--block" only b and c are hex digits and the other characters shift in 0, so 0, 0, b, 0,
    // 0, c, 0 gives 0xb00c0. With nine digits the first is shifted out of the 32 bits.
    const Case cases[] = {
        {"1z", 0x10},         {"123456789", 0x23456789}, {"", 0},
        {"ABCdef", 0xabcdef}, {"ffffffff", 0xffffffff},  {"/tmp/x", 0},
        {"--block", 0xb00c0},
    };
    for (const Case& c : cases) EXPECT_EQ(grab_app_parse_id(c.text), c.id) << c.text;
    EXPECT_EQ(grab_app_parse_id(nullptr), 0u);
}

class GrabAppTick : public ::testing::Test {
protected:
    // FRAME_READY is set before the start on purpose, so that a test can see the start clear it.
    void SetUp() override {
        log = open_memstream(&text, &text_size);
        put32(SCREEN_GRAB_BLOCK_SHARED_ID, 0x5eed);
        put32(SCREEN_GRAB_BLOCK_FRAME_READY, 1);
        grab_app_start(&state, block.data(), 0x5eed, 0);
    }
    // The stream is closed first because it writes to the buffer until then; the buffer is the
    // caller's to free.
    void TearDown() override {
        std::fclose(log);
        std::free(text);
    }
    // open_memstream brings text and text_size up to date only on a flush or close.
    std::string lines() {
        std::fflush(log);
        return std::string(text, text_size);
    }
    void put32(size_t offset, uint32_t v) { std::memcpy(&block[offset], &v, 4); }
    uint32_t get32(size_t offset) {
        uint32_t v;
        std::memcpy(&v, &block[offset], 4);
        return v;
    }
    grab_app_step tick(int64_t now) { return grab_app_tick(&state, block.data(), now, log); }

    std::vector<uint8_t> block = std::vector<uint8_t>(SCREEN_GRAB_BLOCK_SIZE);
    grab_app_state state;
    FILE* log = nullptr;
    char* text = nullptr;
    size_t text_size = 0;
};

TEST_F(GrabAppTick, StartClearsFrameReadyAndTicksCaptureAndBeat) {
    EXPECT_EQ(get32(SCREEN_GRAB_BLOCK_FRAME_READY), 0u);
    // Written after the start, so the value can reach the state only through a tick.
    put32(SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID, 4321);
    EXPECT_EQ(tick(20000000), GRAB_APP_CAPTURE);
    EXPECT_EQ(tick(40000000), GRAB_APP_CAPTURE);
    EXPECT_EQ(get32(SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT), 2u);
    EXPECT_EQ(state.main_pid, 4321u);
    EXPECT_EQ(block[GRAB_APP_HELPER_EXITED], 0);
    EXPECT_EQ(lines(), "");
}

TEST_F(GrabAppTick, StopWithIdentifierZeroLeavesSilently) {
    block[GRAB_APP_STOP_REQUEST] = 1;
    put32(SCREEN_GRAB_BLOCK_SHARED_ID, 0);
    EXPECT_EQ(tick(kSecond), GRAB_APP_EXIT);
    EXPECT_EQ(block[GRAB_APP_HELPER_EXITED], 1);
    // No beat is counted on the way out: the request is seen before the heartbeat moves.
    EXPECT_EQ(get32(SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT), 0u);
    EXPECT_EQ(lines(), "");
}

TEST_F(GrabAppTick, ChangedIdentifierLeavesWithALine) {
    put32(SCREEN_GRAB_BLOCK_SHARED_ID, 0x77);
    EXPECT_EQ(tick(kSecond), GRAB_APP_EXIT);
    EXPECT_EQ(block[GRAB_APP_HELPER_EXITED], 1);
    EXPECT_EQ(lines(), "tavrinshare: ******** shared id failure in grab app 77 5eed\n");
}

// The limit is exclusive. The new beat is seen at 5 s + 1 ns, so 10 s + 1 ns is exactly five
// seconds later and goes on, while 10 s + 2 ns leaves.
TEST_F(GrabAppTick, MainHeartbeatStillForFiveSecondsGoesOnAndLongerLeaves) {
    EXPECT_EQ(tick(5 * kSecond), GRAB_APP_CAPTURE);  // exactly 5 s
    put32(SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT, 1);      // moves: the clock restarts
    EXPECT_EQ(tick(5 * kSecond + 1), GRAB_APP_CAPTURE);
    EXPECT_EQ(tick(10 * kSecond + 1), GRAB_APP_CAPTURE);
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(tick(10 * kSecond + 2), GRAB_APP_EXIT);
    EXPECT_EQ(block[GRAB_APP_HELPER_EXITED], 1);
    EXPECT_EQ(lines(), "tavrinshare: ********** grab timeout\n");
}

TEST_F(GrabAppTick, ParametersAreTakenOnceAndTheFlagCleared) {
    block[GRAB_APP_CAPTURE_WINDOW] = 1;
    block[GRAB_APP_CAPTURE_MONITOR] = 1;
    put32(GRAB_APP_WINDOW_HANDLE, 0x400007);
    put32(GRAB_APP_MONITOR_HANDLE, 0x42);
    EXPECT_EQ(tick(1), GRAB_APP_CAPTURE);
    EXPECT_FALSE(state.capture_window);  // not asked yet
    block[SCREEN_GRAB_BLOCK_PARAMS_CHANGED] = 1;
    EXPECT_EQ(tick(2), GRAB_APP_CAPTURE);
    EXPECT_EQ(block[SCREEN_GRAB_BLOCK_PARAMS_CHANGED], 0);
    EXPECT_TRUE(state.capture_window);
    EXPECT_TRUE(state.capture_monitor);
    EXPECT_EQ(state.window, 0x400007u);
    EXPECT_EQ(state.monitor, 0x42u);
    EXPECT_EQ(lines(), "tavrinshare: params changed\n");
}

TEST_F(GrabAppTick, UntakenFrameWaitsWhileBeatAndParametersGoOn) {
    put32(SCREEN_GRAB_BLOCK_FRAME_READY, 1);
    block[SCREEN_GRAB_BLOCK_PARAMS_CHANGED] = 1;
    block[GRAB_APP_CAPTURE_MONITOR] = 1;
    // WAIT holds back only the capture: both ticks still beat, and the first takes the parameters.
    EXPECT_EQ(tick(1), GRAB_APP_WAIT);
    EXPECT_EQ(tick(2), GRAB_APP_WAIT);
    EXPECT_EQ(get32(SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT), 2u);
    EXPECT_TRUE(state.capture_monitor);
    put32(SCREEN_GRAB_BLOCK_FRAME_READY, 0);
    EXPECT_EQ(tick(3), GRAB_APP_CAPTURE);
}

}  // namespace
