/*
 * Tests how a camera size is chosen for a bit rate and how frames are scaled for consumers. Media
 * time comes from a counter that only advance_seconds moves, so waits of one or two minutes take
 * no real time. A test lists devices, calls choose and checks the choice and the text that
 * explains it; the scaling tests pass frames to camera_windows_scale_for_consumer. Both sides
 * remember earlier calls, so the order of calls within a test matters.
 */
#include "media/video/camera/camera_reselect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/media_time.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Microseconds, to match the rate of 1000000 given to media_time_set_counter. The value runs on
// from test to test and is never set back.
std::atomic<uint64_t> g_now_us{1000000000};
uint64_t test_counter() {
    return g_now_us.load();
}

void advance_seconds(double s) {
    g_now_us += (uint64_t)(s * 1e6);
}

camera_device_info device(const char* name,
                          std::initializer_list<camera_resolution_entry> entries) {
    camera_device_info info{};
    std::snprintf(info.name, sizeof info.name, "%s", name);
    std::snprintf(info.friendly_name, sizeof info.friendly_name, "%s", name);
    for (const auto& e : entries) info.resolutions[info.resolution_count++] = e;
    return info;
}

// With sw and sh left at 0 the camera captures the size itself. A different source size describes
// an entry cropped from a larger mode.
camera_resolution_entry entry(uint16_t w, uint16_t h, float rate, uint16_t sw = 0,
                              uint16_t sh = 0) {
    return camera_resolution_entry{w, h, sw ? sw : w, sh ? sh : h, CAMERA_FORMAT_I420, 0, 0, rate};
}

class CameraReselect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        // This part is done once per process, even if the suite is repeated. The counter is set
        // outside it, because TearDownTestSuite removes it each time.
        std::call_once(once, [] {
            MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
            ipp_allocator_install(provider);
            videosurface_ensure_init();
            work_queue_init(provider);
        });
        media_time_set_counter(test_counter, 1000000);
    }
    static void TearDownTestSuite() { media_time_set_counter(nullptr, 0); }
    void SetUp() override {
        camera_reselect_init();
        camera_reselect_restart_timer();  // as a new capture does
    }
    void TearDown() override { work_queue_run(); }

    // The name must be the one given to device(). The result is the choice in force after the
    // call, which is still the old one while an upgrade waits.
    camera_choice choose(uint32_t bit_rate, bool must = false) {
        camera_reselect_choose("Cam", bit_rate, 1e6f, must);
        return camera_reselect_choice();
    }
    std::string text() {
        char buffer[8192];
        int n = camera_reselect_text(buffer, sizeof buffer);
        return std::string(buffer, (size_t)n);
    }
};

TEST_F(CameraReselect, UpgradeWaitsSixtySecondsOfBeingBestAndDowngradeIsAtOnce) {
    camera_device_info info = device("Cam", {entry(1280, 720, 30), entry(640, 360, 30)});
    camera_reselect_set_devices(&info, 1);
    EXPECT_EQ(choose(150000).width, 640u);
    EXPECT_EQ(choose(150000).width, 640u);  // still the best: the timer restarts
    EXPECT_EQ(choose(4000000).width, 640u) << text();
    EXPECT_NE(text().find("CAM: Waiting for switch timer"), std::string::npos);
    // The wait counts from the second 150000 call, the last time 640 was best: 59 s is too early,
    // 61 s is enough.
    advance_seconds(59);
    EXPECT_EQ(choose(4000000).width, 640u);
    advance_seconds(2);
    camera_choice up = choose(4000000);
    EXPECT_EQ(up.width, 1280u);
    EXPECT_EQ(up.height, 720u);
    EXPECT_EQ(choose(150000).width, 640u);  // a downgrade waits for nothing
    // The first choice counts as a switch too: 640, 1280, then 640 again.
    EXPECT_EQ(camera_reselect_choice().switch_count, 3u);
}

TEST_F(CameraReselect, UpgradeBetweenWideAndFourThreeWaitsTwoMinutes) {
    camera_device_info info = device("Cam", {entry(1280, 720, 30), entry(640, 480, 30)});
    camera_preferences prefs{176, 144, 1920, 1080, 0, 0, 1};
    camera_reselect_set_preferences(&prefs);
    camera_reselect_set_devices(&info, 1);
    EXPECT_EQ(choose(150000).width, 640u);
    EXPECT_EQ(choose(150000).width, 640u);
    EXPECT_EQ(choose(4000000).width, 640u);
    // Going from 4:3 to 16:9 takes twice the usual wait: the old size holds at 119 s and is
    // replaced at 121 s.
    advance_seconds(119);
    EXPECT_EQ(choose(4000000).width, 640u);
    advance_seconds(2);
    EXPECT_EQ(choose(4000000).width, 1280u);
}

TEST_F(CameraReselect, SlowEntriesAreSearchedAtLowerRatesAndDerivedFlagsSet) {
    camera_device_info info = device("Cam", {entry(640, 480, 10), entry(640, 360, 10, 640, 480)});
    camera_reselect_set_devices(&info, 1);
    camera_choice c = choose(1000000);
    // Both entries run at 10 fps, so they fail the search for 12 fps and pass a later one at 6.
    EXPECT_EQ(c.frame_rate, 6.0f);
    EXPECT_EQ(c.height, 360u);
    EXPECT_EQ(c.source_height, 480u);
    // entry() sets I420 alone. The choice adds WIDE because 640 x 360 is 16:9, and DERIVED because
    // its 360 rows come from 480.
    EXPECT_EQ(c.flags, CAMERA_FORMAT_I420 | CAMERA_FORMAT_WIDE | CAMERA_FORMAT_DERIVED);
    std::string t = text();
    EXPECT_NE(t.find("CAM: ..looking for at least 12 fps"), std::string::npos);
    EXPECT_NE(t.find("(from  640 x  480)"), std::string::npos);
}

TEST_F(CameraReselect, FlagsTextNamesTheSixBits) {
    char buffer[64];
    EXPECT_EQ(camera_format_flags_text(buffer, sizeof buffer, 0xFF), 31);
    EXPECT_STREQ(buffer, "I420 YUYV RGB MJPG 16:9 MADEUP ");
    EXPECT_EQ(camera_format_flags_text(buffer, sizeof buffer, 0xC0), 0);
    // Eight bytes hold 7 characters and the terminator. The result is the length written, not the
    // length needed.
    EXPECT_EQ(camera_format_flags_text(buffer, 8, 0x03), 7);
}

struct ScaleCase {
    uint32_t hint_width;
    uint32_t hint_height;
    uint32_t kind;
    uint8_t fit_exactly;
    int width;
    int height;
};

TEST_F(CameraReselect, ConsumersGetTheirHintedSizes) {
    // Without an exact fit the frame is halved while it still covers the hint: 1280 x 720, 640 x
    // 360, 320 x 180. The exact fit takes the width of 300, and 300 x 720 / 1280 = 168.75 becomes
    // 168 rows.
    const ScaleCase cases[] = {
        {320, 180, 0, 0, 320, 180},
        {300, 200, 1, 1, 300, 168},
        {300, 200, 0, 0, 640, 360},  // 320 x 180 would be under the hint
        {0, 0, 0, 0, 1280, 720},
    };
    videosurface* frame = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 0);
    std::memset(frame->y, 100, (size_t)frame->stride_y * 720);
    uintptr_t consumer = 1;
    for (const ScaleCase& c : cases) {
        // A new consumer number for each case keeps the cases apart. The request takes fit_exactly
        // before kind, the reverse of ScaleCase.
        camera_consumer_request r{consumer++, 1920,   1080, c.hint_width,  c.hint_height,
                                  1,          500000, 7,    c.fit_exactly, c.kind};
        videosurface* out = camera_windows_scale_for_consumer(frame, &r);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, c.width) << c.hint_width << "x" << c.hint_height;
        EXPECT_EQ(out->height, c.height);
        videosurface_wait_rows(out, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
        videosurface_destroy(out);
    }
    camera_consumer_request none{};
    EXPECT_EQ(camera_windows_scale_for_consumer(nullptr, &none), nullptr);
    videosurface_destroy(frame);
}

TEST_F(CameraReselect, FifthConsumerTakesTheLeastRecentlySeenChannel) {
    videosurface* frame = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
    for (uintptr_t consumer = 1; consumer <= 5; ++consumer) {
        // The clock moves before each request, so no two consumers were last seen at the same
        // time. The bit rate, consumer x 1000, shows in the text who holds a channel.
        advance_seconds(0.1);
        camera_consumer_request r{consumer, 64, 64, 64, 64, 1, (uint32_t)consumer * 1000, 0, 0, 0};
        videosurface* out = camera_windows_scale_for_consumer(frame, &r);
        videosurface_destroy(out);
        if (consumer == 4) {  // consumer 1 is seen again: consumer 2 is now the oldest
            advance_seconds(0.1);
            r.consumer = 1;
            r.bit_rate = 1000;
            videosurface_destroy(camera_windows_scale_for_consumer(frame, &r));
        }
    }
    camera_reselect_choose("none", 0, 0, false);
    std::string t = text();
    // Channels count from 0, so chan 1 was consumer 2's.
    EXPECT_NE(t.find("CAMD: chan 1 in 64x64 hint 64x64 hintr 64x64 br 5000 "), std::string::npos)
        << t;
    EXPECT_NE(t.find("br 1000 "), std::string::npos);
    EXPECT_EQ(t.find("br 2000 "), std::string::npos);
    videosurface_destroy(frame);
}

}  // namespace
