/*
 * Drives the scaler core directly, with the fixture as both producer and consumer. feed pushes a
 * surface through the input connection into the queue, video_scaler_run scales and delivers within
 * the call, and the consumer's callback notes in delivered what arrived. Nothing arrives before a
 * run with a connected output, so the tests queue first and then check the list without waiting.
 */
#include "media/media_framework/video_misc/video_scaler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/work_queue.h"
#include "media/media_framework/mf_connection.h"
#include "media/records/videosurface/videosurface.h"

namespace {

MemoryAllocatorProvider* provider() {
    // The lambda runs once, on the first call, and later tests share its result, so surfaces and
    // the work queue are set up before the first scaler exists.
    static MemoryAllocatorProvider* made = [] {
        MemoryAllocatorProvider* p = memory_allocator_provider_basic_create(16);
        videosurface_ensure_init();
        work_queue_init(p);
        return p;
    }();
    return made;
}

// Holds copied values instead of the surface, so a test can check them after the surface is
// released.
struct Delivered {
    int width;
    int height;
    uint64_t timestamp;
    uint32_t frame_period;
};

class VideoScaler : public ::testing::Test {
protected:
    void SetUp() override {
        allocator = media_block_allocator_create(provider(), "scaler test", 4, 0);
        scaler = video_scaler_create(allocator);
        ASSERT_NE(scaler, nullptr);
        mf_video_input_connection_init(&consumer);
        // The callback captures nothing and finds the fixture again through user.
        consumer.user = this;
        consumer.frame_entry = [](void* user, void* surface) {
            auto* s = static_cast<videosurface*>(surface);
            // A consumer waits for the rows of an asynchronous scaling.
            videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
            static_cast<VideoScaler*>(user)->delivered.push_back(
                Delivered{s->width, s->height, s->timestamp, s->frame_period});
        };
    }
    void TearDown() override {
        // The scaler must be disconnected before it is destroyed; the check covers a test that
        // ends without having connected.
        if (video_scaler_output(scaler)->connected_to) {
            video_connection_disconnect(video_scaler_output(scaler));
        }
        mf_video_input_connection_release(&consumer);
        // Goes before the allocator, because the scaler lives in one of its blocks.
        video_scaler_destroy(scaler);
        media_block_allocator_destroy(allocator);
    }
    void connect() { video_connection_connect(video_scaler_output(scaler), &consumer); }
    // Hands the scaler a 64x48 surface the way a producer does.
    void feed(uint64_t timestamp) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
        s->timestamp = timestamp;
        mf_video_input_connection* input = video_scaler_input(scaler);
        input->frame_entry(input->user, s);
        // Gives up only this function's reference; a queued surface lives on through the one the
        // scaler took.
        videosurface_destroy(s);
    }

    media_block_allocator* allocator = nullptr;
    video_scaler* scaler = nullptr;
    mf_video_input_connection consumer;
    std::vector<Delivered> delivered;
};

TEST_F(VideoScaler, NinthSurfaceIsDroppedAndTheCountStaysEight) {
    connect();
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    // One surface can fill all eight places because the queue holds references. The ninth call
    // answers 8 just like the eighth, so only the log line tells the drop.
    for (int i = 1; i <= VIDEO_SCALER_FIFO; ++i) EXPECT_EQ(video_scaler_receive(scaler, s), i);
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_scaler_receive(scaler, s), VIDEO_SCALER_FIFO);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "video scaler: dropped surface as fifo full\n");
    videosurface_destroy(s);
    video_scaler_run(scaler);
    EXPECT_EQ(delivered.size(), 8u);
}

TEST_F(VideoScaler, DeliversAtTheConfiguredSizeAndDefaultsToCif) {
    connect();
    feed(0);
    video_scaler_run(scaler);
    // The size is changed between two runs: the surface already delivered had the default, the
    // next one gets 32x24.
    EXPECT_TRUE(video_scaler_set_size(scaler, 32, 24));
    feed(1);
    video_scaler_run(scaler);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].width, 352);
    EXPECT_EQ(delivered[0].height, 288);
    EXPECT_EQ(delivered[1].width, 32);
    EXPECT_EQ(delivered[1].height, 24);
}

TEST_F(VideoScaler, SpacingKeepsEverySecondSurfaceAndLaterStampsOnly) {
    connect();
    EXPECT_TRUE(video_scaler_set_size(scaler, 32, 24));
    video_scaler_set_interval(scaler, 3000);
    // Stamps 1500, 4500 and 7500 each lie only 1500 after the last delivered one and are dropped.
    // The frame period handed on is the spacing of 3000, not the 1500 between the fed surfaces.
    for (uint64_t t = 0; t <= 7500; t += 1500) feed(t);
    video_scaler_run(scaler);
    std::vector<uint64_t> stamps;
    for (const Delivered& d : delivered) {
        stamps.push_back(d.timestamp);
        EXPECT_EQ(d.frame_period, 3000u);
    }
    EXPECT_EQ(stamps, (std::vector<uint64_t>{0, 3000, 6000}));
    // Within 50 ticks of the spacing still counts; an older stamp always does.
    feed(8950);
    feed(100);
    video_scaler_run(scaler);
    ASSERT_EQ(delivered.size(), 5u);
    EXPECT_EQ(delivered[3].timestamp, 8950u);
    EXPECT_EQ(delivered[4].timestamp, 100u);
}

TEST_F(VideoScaler, SpacingCountsFromTheLastDeliveredStamp) {
    // After a surface stamped B went out, with a spacing of 3000: the next
    // is due 50 ticks early, and one not later is always delivered. Each
    // case starts from a stamp far past the last one, which always goes.
    connect();
    EXPECT_TRUE(video_scaler_set_size(scaler, 32, 24));
    video_scaler_set_interval(scaler, 3000);
    struct Case {
        int64_t after;
        bool delivered;
    } cases[] = {{1500, false}, {2949, false}, {2950, true},
                 {3000, true},  {0, true},     {-5900, true}};
    uint64_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        base += 100000;
        delivered.clear();
        feed(base);
        // A negative offset works through unsigned wraparound: in the last case base is 600000 and
        // the sum with -5900 is 594100.
        feed(base + c.after);
        video_scaler_run(scaler);
        // For the offset 0 both stamps are equal, so the count alone shows that the second surface
        // went out.
        ASSERT_EQ(delivered.size(), c.delivered ? 2u : 1u);
        EXPECT_EQ(delivered.back().timestamp, c.delivered ? base + c.after : base);
    }
}

TEST_F(VideoScaler, DisconnectedOutputKeepsTheQueue) {
    for (uint64_t t = 0; t < 3; ++t) feed(t);
    // A run without a connected output must leave the queue untouched, or the later run would have
    // nothing to deliver.
    video_scaler_run(scaler);
    EXPECT_TRUE(delivered.empty());
    connect();
    video_scaler_run(scaler);
    EXPECT_EQ(delivered.size(), 3u);
}

TEST_F(VideoScaler, FullWhileDisconnectedKeepsTheEightOldestInOrder) {
    EXPECT_TRUE(video_scaler_set_size(scaler, 32, 24));
    // Nine surfaces for eight places: the one stamped 18 finds the queue full and is lost, not the
    // oldest.
    for (uint64_t t = 10; t <= 18; ++t) feed(t);
    video_scaler_run(scaler);
    EXPECT_TRUE(delivered.empty());
    connect();
    video_scaler_run(scaler);
    std::vector<uint64_t> stamps;
    for (const Delivered& d : delivered) stamps.push_back(d.timestamp);
    EXPECT_EQ(stamps, (std::vector<uint64_t>{10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST_F(VideoScaler, RefusesSizesSurfacesCannotHave) {
    connect();
    // Each width breaks one rule: 0 is below the minimum, 33 is odd, and 4098 is even but above
    // 4096.
    for (auto size : {std::make_pair(0, 24), std::make_pair(33, 24), std::make_pair(4098, 24)}) {
        EXPECT_FALSE(video_scaler_set_size(scaler, size.first, size.second)) << size.first;
    }
    EXPECT_TRUE(video_scaler_set_size(scaler, 32, 24));
    feed(0);
    video_scaler_run(scaler);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].width, 32);
}

TEST(VideoScalerCreate, RefusesAMissingAllocator) {
    EXPECT_EQ(video_scaler_create(nullptr), nullptr);
}

}  // namespace
