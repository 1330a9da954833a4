/*
 * Drives the consumer pass by pass against a block in plain memory, with the test playing the
 * helper that writes frames and heartbeats. Time is a pair of counters moved by hand, so timeouts
 * are exact and nothing sleeps. A test writes a frame or a beat, advances the clocks if needed,
 * runs a pass, then looks at the returned step and at the fields the consumer wrote back.
 */
#include "media/video/screen_grab/screen_grab_consumer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "media/video/screen_grab/tests/screen_grab_hint_hooks.h"

namespace {

class ScreenGrabConsumer : public ::testing::Test {
protected:
    void SetUp() override { screen_grab_consumer_init(&consumer, 99, now_ms, now_90k); }
    void put(uint32_t w, uint32_t h, bool unchanged, uint32_t y_stride = 0) {
        uint32_t stride = y_stride ? y_stride : (w + 31) / 32 * 32;
        const uint32_t fields[] = {w, h, 1, stride, stride / 2, (w + 15) / 16};
        std::memcpy(block.data(), fields, sizeof fields);
        block[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED] = unchanged;
        // The ready word is set after the header and the unchanged flag, completing the frame for
        // the next pass.
        const uint32_t ready = 1;
        std::memcpy(block.data() + SCREEN_GRAB_BLOCK_FRAME_READY, &ready, 4);
    }
    uint32_t field(size_t offset) {
        uint32_t v;
        std::memcpy(&v, block.data() + offset, 4);
        return v;
    }
    void beat() {
        uint32_t v = field(SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT) + 1;
        std::memcpy(block.data() + SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT, &v, 4);
    }
    // One step object serves all passes, so a delivered surface is destroyed before a later pass
    // reuses the step.
    screen_grab_step& pass() {
        screen_grab_consumer_pass(&consumer, block.data(), block.size(), 1234, now_ms, now_90k,
                                  step.get());
        return *step;
    }
    // Both clocks must move together: 90 ticks to the millisecond.
    void advance_ms(uint64_t ms) {
        now_ms += ms;
        now_90k += ms * 90;
    }

    std::vector<uint8_t> block = std::vector<uint8_t>(SCREEN_GRAB_BLOCK_SIZE);
    std::unique_ptr<screen_grab_step> step = std::make_unique<screen_grab_step>();
    screen_grab_consumer consumer{};
    uint64_t now_ms = 100000;
    uint64_t now_90k = 9000000;
};

TEST_F(ScreenGrabConsumer, DeliversChecksAndHoldsUnchangedFrames) {
    put(2559, 720, false);
    ASSERT_EQ(pass().kind, SCREEN_GRAB_STEP_FRAME);
    EXPECT_EQ(step->surface->width, 2558);
    EXPECT_EQ(step->surface->source_id, 99u);
    EXPECT_EQ(field(SCREEN_GRAB_BLOCK_FRAME_READY), 0u);
    EXPECT_EQ(field(SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID), 1234u);
    videosurface_destroy(step->surface);

    advance_ms(100);
    put(640, 480, true);
    // Only 100 ms, or 9000 ticks, have passed since the last delivery, so the unchanged frame is
    // held. Its ready word stays 1, which lets a later pass deliver it without a new write.
    EXPECT_EQ(pass().kind, SCREEN_GRAB_STEP_HOLD);
    EXPECT_EQ(step->sleep_ms, 30u);
    EXPECT_EQ(field(SCREEN_GRAB_BLOCK_FRAME_READY), 1u);
    advance_ms(240);  // 340 ms since the last frame: over 30000 ticks
    ASSERT_EQ(pass().kind, SCREEN_GRAB_STEP_FRAME);
    videosurface_destroy(step->surface);

    // Height 15 is refused for its size and stride 650 for not being a multiple of 32. Both frames
    // still have their ready word cleared, so a bad frame does not block the next one.
    put(640, 15, false);
    EXPECT_EQ(pass().kind, SCREEN_GRAB_STEP_DROPPED);
    put(640, 480, false, 650);
    EXPECT_EQ(pass().kind, SCREEN_GRAB_STEP_DROPPED);
    EXPECT_EQ(consumer.dropped, 2u);
    EXPECT_EQ(field(SCREEN_GRAB_BLOCK_FRAME_READY), 0u);
    // One beat for each pass, whatever its outcome: two frames, one hold and two drops.
    EXPECT_EQ(field(SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT), 5u);
}

TEST_F(ScreenGrabConsumer, SilentHelperIsRestartedAndEmptyPassesRaiseFailure) {
    beat();
    EXPECT_FALSE(pass().restart_helper);
    // Exactly 5000 ms of silence is still tolerated; the restart comes one millisecond later.
    advance_ms(5000);
    EXPECT_FALSE(pass().restart_helper);
    advance_ms(1);
    EXPECT_TRUE(pass().restart_helper);
    EXPECT_FALSE(pass().restart_helper);  // the restart counts as a beat
    // No frame has been ready so far, so with the four passes above the checked one is the 205th
    // empty pass in a row.
    for (int i = 0; i < 200; ++i) pass();
    EXPECT_TRUE(pass().raise_failure);
    put(64, 64, false);
    EXPECT_EQ(pass().kind, SCREEN_GRAB_STEP_FRAME);
    videosurface_destroy(step->surface);
    // This pass is empty again, but the delivered frame has ended the run of empty ones.
    EXPECT_FALSE(pass().raise_failure);
}

// Each delivered frame carries the change map's hints as its hint map: 0
// for a changed block, 1 for one unchanged once, 5 for longer (a byte of 200
// too); the map has the frame's size in blocks.
TEST_F(ScreenGrabConsumer, FramesCarryTheChangeMapAsTheirHintMap) {
    // The hooks must be in place before the pass, as the surface's hint map is referenced and
    // released through them.
    ScreenGrabTest::installHintHooks();
    put(40, 20, false);  // 3 x 2 blocks, map rows of 3 bytes
    const uint8_t map[6] = {0, 1, 200, 2, 0, 255};
    std::memcpy(block.data() + SCREEN_GRAB_BLOCK_CHANGE_MAP, map, sizeof map);
    ASSERT_EQ(pass().kind, SCREEN_GRAB_STEP_FRAME);
    ASSERT_NE(nullptr, step->surface->mh);
    EXPECT_EQ(3, step->surface->mh->mb_cols);
    EXPECT_EQ(2, step->surface->mh->mb_rows);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 5, 5, 0, 5}), ScreenGrabTest::hintFlags(step->surface));
    EXPECT_EQ(2u, step->changed_blocks);
    videosurface_destroy(step->surface);
}

}  // namespace
