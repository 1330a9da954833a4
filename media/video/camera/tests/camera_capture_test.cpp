/*
 * Runs the camera capture code against a fake backend, from picking a device to the surfaces
 * handed to the callback. The fixture installs the fake's operations, creates one capture and
 * records its output in a Collector; a test then adds devices, opens a size, pushes frames at
 * chosen times and compares pixels, timestamps and state. Failures are also read back from the
 * printed log and from the diagnostic conditions raised under the fixture's owner number. Backend
 * and format mask are set for the whole process and not for one capture, so they have to be put
 * back after each test.
 */
#include "media/video/camera/camera_capture.h"

#include "media/video/camera/camera_reselect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/camera/camera_fake.h"

namespace {

struct Delivered {
    int width = 0;
    int height = 0;
    uint64_t timestamp = 0;
    uint32_t source_id = 0;
    std::vector<uint8_t> luma;  // rows of width bytes
};

struct Collector {
    std::vector<Delivered> frames;
    int empty = 0;
};

// Copies the luma, so a test can compare frames long after the callback has returned. A null
// surface is counted but adds no entry to frames.
void collect(void* context, videosurface* s) {
    auto* collector = static_cast<Collector*>(context);
    if (!s) {
        ++collector->empty;
        return;
    }
    Delivered d{s->width, s->height, s->timestamp, s->source_id, {}};
    for (int y = 0; y < s->height; ++y) {
        // Rows lie stride_y bytes apart, which can be more than width. Copying them one by one
        // packs them, so luma[y * width + x] is the pixel at x, y.
        const uint8_t* row = s->y + (size_t)y * (size_t)s->stride_y;
        d.luma.insert(d.luma.end(), row, row + s->width);
    }
    collector->frames.push_back(std::move(d));
}

std::string camera_log_text() {
    std::vector<char> text(8192);
    int n = camera_windows_print_log(text.data(), text.size());
    return std::string(text.data(), (size_t)(n > 0 ? n : 0));
}

class CameraCapture : public ::testing::Test {
protected:
    void SetUp() override {
        camera_reselect_init();  // no devices known from earlier tests
        fake = camera_fake_create();
        ops = camera_fake_ops(fake);
        // The backend is passed by address, so ops is a member and stays valid until TearDown
        // unsets it.
        camera_windows_set_backend(&ops);
        camera_windows_set_format_mask(CAMERA_FORMAT_ALL);
        capture = camera_windows_create(&collector, collect, false);
        camera_windows_set_output(capture, true, owner);
    }
    void TearDown() override {
        // The capture goes first, while its backend and the fake behind it still exist; the fake
        // goes last.
        camera_windows_destroy(capture);
        camera_windows_set_backend(nullptr);
        camera_windows_set_format_mask(CAMERA_FORMAT_ALL);
        camera_fake_destroy(fake);
    }
    int add(const char* name, std::vector<camera_backend_mode> modes) {
        return camera_fake_add_device(fake, name, modes.data(), (int)modes.size());
    }
    // set_resolution is the call that opens the camera, so the device has to be named before it.
    // tw x th is the output size and cw x ch the size asked of the camera.
    void open(int tw, int th, int cw, int ch) {
        camera_windows_set_device(capture, "default");
        camera_windows_set_resolution(capture, tw, th, cw, ch);
    }
    // Pushes one frame into device 0 at t seconds. A failed assertion returns from this helper
    // only, and the test goes on.
    void deliver(double t, camera_fake_fault fault = CAMERA_FAKE_FAULT_NONE) {
        ASSERT_EQ(camera_fake_deliver(fake, 0, t, fault), 0);
    }

    camera_fake* fake = nullptr;
    camera_backend_ops ops{};
    camera_windows* capture = nullptr;
    Collector collector;
    uint64_t owner = 0x6400 + (uint64_t)::testing::UnitTest::GetInstance()->random_seed();
};

// The conditions of our owner, as "kind level value" texts.
std::vector<std::string> conditions_of(uint64_t owner) {
    std::vector<char> text(16384);
    int n = media_diagnostics_print(text.data(), text.size(), false);
    std::vector<std::string> out;
    const char* p = text.data();
    const char* end = p + (n > 0 ? n : 0);
    while (p < end) {
        unsigned long long who = 0;
        unsigned ms = 0, kind = 0, level = 0, value = 0;
        // All five numbers must parse and the first must be our owner. The second is left out of
        // the text, so expected texts do not depend on it.
        if (std::sscanf(p, "%llu %u %u %u %u", &who, &ms, &kind, &level, &value) == 5 &&
            who == owner) {
            out.push_back(std::to_string(kind) + " " + std::to_string(level) + " " +
                          std::to_string(value));
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        p = nl ? nl + 1 : end;
    }
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& s : list) {
        if (s == item) return true;
    }
    return false;
}

TEST_F(CameraCapture, MjpgOnlyCameraWithI420MaskGetsNoFormat) {
    add("Wide Cam", {{CAMERA_FOURCC_MJPG, 1280, 720, 333333}});
    // The mask is narrowed after the capture was created, so it has to act when devices are listed
    // and opened.
    camera_windows_set_format_mask(CAMERA_FORMAT_I420);
    EXPECT_EQ(camera_windows_enumerate_devices(nullptr, 0), 0);
    open(1280, 720, 1280, 720);
    camera_windows_state state = camera_windows_get_state(capture);
    EXPECT_FALSE(state.open);
    EXPECT_EQ(state.format, 0u);
    EXPECT_NE(camera_log_text().find("Failed to set format to 1280 x 720"), std::string::npos);
    std::vector<std::string> raised = conditions_of(owner);
    EXPECT_TRUE(has(raised, "35 3 0"));
    EXPECT_TRUE(has(raised, "36 3 8"));
}

struct RateCase {
    uint32_t fourcc;
    uint32_t interval;
    bool accepted;
};

TEST_F(CameraCapture, FrameRateCheckRefusesSlowModesButI420) {
    // Intervals are in units of 100 ns, so 333333 is 30 fps. The limit of 416666 is a quarter
    // above that: 400000 (25 fps) passes and 666666 does not, while I420 gets through even at
    // 2000000, which is 5 fps.
    const RateCase cases[] = {
        {CAMERA_FOURCC_YUY2, 666666, false},  // 15 fps for 30: 666666 >= 416666
        {CAMERA_FOURCC_YUY2, 400000, true},
        {CAMERA_FOURCC_I420, 2000000, true},  // I420 passes on success alone
    };
    for (const RateCase& c : cases) {
        camera_fake* own = camera_fake_create();
        camera_backend_ops own_ops = camera_fake_ops(own);
        camera_windows_set_backend(&own_ops);
        camera_backend_mode mode{c.fourcc, 640, 480, c.interval};
        camera_fake_add_device(own, "Cam", &mode, 1);
        camera_windows_set_device(capture, "");
        open(640, 480, 640, 480);
        EXPECT_EQ(camera_windows_get_state(capture).open, c.accepted) << c.interval;
        // The device is closed while own_ops is still the backend; only then are the shared
        // operations put back and this case's fake destroyed.
        camera_windows_close_device(capture);
        camera_windows_set_backend(&ops);
        camera_fake_destroy(own);
    }
    EXPECT_NE(camera_log_text().find("low fr (target 30.0 fps; int is 666666, want 333333 [YUY2])"),
              std::string::npos);
}

TEST_F(CameraCapture, SampleTimesDropCloseFramesAndRestartOnJumps) {
    add("Cam", {{CAMERA_FOURCC_I420, 64, 48, 333333}});
    open(64, 48, 64, 48);
    ASSERT_TRUE(camera_windows_get_state(capture).running);
    // Timestamps run at 90 kHz, so a frame at 30 fps lasts 3000 ticks.
    deliver(10.0);
    deliver(10.010);  // 900 ticks later: over the rate limit
    deliver(10.0);    // a repeated time is accepted
    ASSERT_EQ(collector.frames.size(), 2u);
    EXPECT_EQ(camera_windows_get_state(capture).dropped_limit, 1u);
    EXPECT_EQ(collector.frames[1].timestamp, collector.frames[0].timestamp);
    deliver(10.0 + 1.0 / 30);
    ASSERT_EQ(collector.frames.size(), 3u);
    EXPECT_EQ(collector.frames[2].timestamp - collector.frames[1].timestamp, 3000u);
    EXPECT_EQ(collector.frames[2].source_id, collector.frames[0].source_id);
    // The camera's time moves 90000 ticks here, but the delivered timestamp advances by just 3003
    // and a new source_id marks the break.
    deliver(11.0 + 1.0 / 30);  // one second later
    ASSERT_EQ(collector.frames.size(), 4u);
    EXPECT_EQ(collector.frames[3].timestamp - collector.frames[2].timestamp, 3003u);
    EXPECT_NE(collector.frames[3].source_id, collector.frames[2].source_id);
}

TEST_F(CameraCapture, DerivedWideSizeIsCroppedFromTheMiddleRows) {
    // This device is left out of the enumeration but still takes number 0 in the fake, so the
    // frame below goes to device 1.
    add("AVerMedia Capture", {{CAMERA_FOURCC_YUY2, 640, 480, 333333}});
    add("Desk Cam", {{CAMERA_FOURCC_YUY2, 640, 480, 333333}});
    camera_device_info info[2]{};
    ASSERT_EQ(camera_windows_enumerate_devices(info, 2), 1);
    EXPECT_STREQ(info[0].name, "Desk Cam");
    ASSERT_EQ(info[0].resolution_count, 2u);
    // The camera offers 640 x 480 alone. This 16:9 entry is derived from it and keeps 480 as the
    // height to capture.
    const camera_resolution_entry& wide = info[0].resolutions[1];
    EXPECT_EQ(wide.width, 640);
    EXPECT_EQ(wide.height, 360);
    EXPECT_EQ(wide.source_height, 480);
    open(640, 360, 640, 480);
    ASSERT_EQ(camera_fake_deliver(fake, 1, 5.0, CAMERA_FAKE_FAULT_NONE), 0);
    ASSERT_EQ(collector.frames.size(), 1u);
    const Delivered& d = collector.frames[0];
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 360);
    // Of 480 rows 360 are kept, so (480 - 360) / 2 = 60 are cut at the top: output row 0 is camera
    // row 60 and row 359 is camera row 419. The samples include all four corners.
    for (int y : {0, 1, 180, 359}) {
        for (int x : {0, 3, 639}) {
            EXPECT_EQ(d.luma[(size_t)y * 640 + (size_t)x], camera_fake_luma(0, x, y + 60))
                << x << "," << y;
        }
    }
}

struct FormatCase {
    uint32_t fourcc;
    bool exact;  // luma equals the pattern (MJPG and RGB24 round)
};

TEST_F(CameraCapture, EveryDeviceFormatBecomesYuv420AndBadFramesAreDropped) {
    const FormatCase cases[] = {{CAMERA_FOURCC_I420, true},
                                {CAMERA_FOURCC_YUY2, true},
                                {CAMERA_FOURCC_UYVY, true},
                                {CAMERA_FOURCC_RGB24, false},
                                {CAMERA_FOURCC_MJPG, false}};
    int device = 0;
    for (const FormatCase& c : cases) {
        add("Cam", {{c.fourcc, 320, 240, 333333}});
        // A removed number is not used again, so device keeps counting up and is also the number
        // to deliver to. In the first pass the index is -1, which names no device.
        camera_fake_remove_device(fake, device - 1);  // only the newest is listed
        camera_windows_set_device(capture, "");
        collector.frames.clear();
        open(320, 240, 320, 240);
        ASSERT_TRUE(camera_windows_get_state(capture).running) << c.fourcc;
        double t = 100.0 * (device + 1);
        ASSERT_EQ(camera_fake_deliver(fake, device, t, CAMERA_FAKE_FAULT_NONE), 0);
        // A cut JPEG still decodes (the rest grey); the other formats need every byte.
        if (c.fourcc != CAMERA_FOURCC_MJPG) {
            // 0.1 s is three frame intervals, so this frame is refused for its missing bytes and
            // not by the rate limit.
            ASSERT_EQ(camera_fake_deliver(fake, device, t + 0.1, CAMERA_FAKE_FAULT_SHORT), 0);
        }
        ASSERT_EQ(collector.frames.size(), 1u) << c.fourcc;
        const Delivered& d = collector.frames[0];
        EXPECT_EQ(d.width, 320);
        EXPECT_EQ(d.height, 240);
        int worst = 0;
        for (int y = 0; y < 240; y += 7) {
            for (int x = 0; x < 320; x += 5) {
                int diff = (int)d.luma[(size_t)y * 320 + (size_t)x] - camera_fake_luma(0, x, y);
                worst = std::max(worst, std::abs(diff));
            }
        }
        if (c.exact) {
            EXPECT_EQ(worst, 0) << c.fourcc;
        }
        camera_windows_close_device(capture);
        ++device;
    }
    // The count runs on over the whole loop: one short frame each for I420, YUY2, UYVY and RGB24.
    EXPECT_EQ(camera_windows_get_state(capture).dropped_bad, 4u);
}

TEST_F(CameraCapture, BadJpegAndMutedFramesGiveNoSurface) {
    add("Cam", {{CAMERA_FOURCC_MJPG, 320, 240, 333333}});
    open(320, 240, 320, 240);
    // A JPEG that cannot be decoded counts as a bad frame, unlike a cut one, which is still
    // delivered.
    deliver(1.0, CAMERA_FAKE_FAULT_BAD_JPEG);
    EXPECT_TRUE(collector.frames.empty());
    EXPECT_EQ(camera_windows_get_state(capture).dropped_bad, 1u);
    camera_windows_mute(capture, true);
    EXPECT_FALSE(camera_windows_get_state(capture).running);
}

TEST_F(CameraCapture, ReselectionOpensTheChosenSizeAndZeroTargetOpensCif) {
    add("Cam", {{CAMERA_FOURCC_YUY2, 640, 480, 333333}, {CAMERA_FOURCC_I420, 352, 288, 333333}});
    camera_device_info info[1]{};
    ASSERT_EQ(camera_windows_enumerate_devices(info, 1), 1);
    camera_windows_set_device(capture, "default");
    // Reselection opens the camera without a set_resolution call from the test.
    camera_windows_reselect(capture, 2000000, 1e6f, false);
    camera_windows_state state = camera_windows_get_state(capture);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.target_width, 640);
    EXPECT_EQ(state.target_height, 360);  // the wide crop is preferred
    EXPECT_EQ(state.capture_height, 480);
    camera_windows_close_device(capture);
    // With all sizes zero the 352 x 288 mode is opened. Closing the device first makes sure the
    // state read next is not left over from the reselection.
    camera_windows_set_resolution(capture, 0, 0, 0, 0);
    state = camera_windows_get_state(capture);
    EXPECT_EQ(state.capture_width, 352);
    EXPECT_EQ(state.target_height, 288);
    EXPECT_EQ(state.format, 1u);
}

void count_frame(void* context, videosurface*) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// The streaming thread keeps handing frames over while the owner destroys
// the capture: the frame path never touches the freed record (ASan checks).
TEST_F(CameraCapture, DestroyWhileFramesArriveOnTheStreamingThread) {
    add("Cam", {{CAMERA_FOURCC_I420, 64, 48, 333333}});
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> frames{0};
        camera_windows* c = camera_windows_create(&frames, count_frame, false);
        camera_windows_set_device(c, "default");
        camera_windows_set_resolution(c, 64, 48, 64, 48);
        ASSERT_TRUE(camera_windows_get_state(c).running);
        std::atomic<bool> first{false};
        std::thread streaming([&] {
            // Delivery fails once the capture is destroyed, and that ends the loop. Steps of 0.04
            // s are longer than a frame at 30 fps, so the rate limit does not drop them.
            for (double t = 1.0; camera_fake_deliver(fake, 0, t, CAMERA_FAKE_FAULT_NONE) == 0;
                 t += 0.04) {
                first = true;
            }
        });
        while (!first.load()) std::this_thread::yield();
        camera_windows_destroy(c);
        // The thread uses first and, through the callback, frames. Both are locals of this round,
        // so it must have ended before they go.
        streaming.join();
        EXPECT_GT(frames.load(), 0);
    }
}

TEST_F(CameraCapture, VanishedDeviceRaisesRunFailedAndIntervalZeroModesAreSkipped) {
    add("Cam", {{CAMERA_FOURCC_I420, 320, 240, 0}, {CAMERA_FOURCC_I420, 640, 480, 333333}});
    camera_device_info info[1]{};
    ASSERT_EQ(camera_windows_enumerate_devices(info, 1), 1);
    for (uint32_t i = 0; i < info[0].resolution_count; ++i) {
        EXPECT_NE(info[0].resolutions[i].width, 320) << i;
    }
    open(640, 480, 640, 480);
    ASSERT_TRUE(camera_windows_get_state(capture).running);
    // Unmuting has to start the camera again. Removing the device in between makes that start
    // fail, which raises condition 33.
    camera_windows_mute(capture, true);
    camera_fake_remove_device(fake, 0);
    camera_windows_mute(capture, false);
    EXPECT_FALSE(camera_windows_get_state(capture).running);
    EXPECT_TRUE(has(conditions_of(owner), "33 3 0"));
}

// A stop that fails leaves the camera running with condition 34 raised; the
// next stop that works clears it.
TEST_F(CameraCapture, FailedStopRaisesStopFailedAndKeepsRunning) {
    add("Cam", {{CAMERA_FOURCC_I420, 640, 480, 333333}});
    open(640, 480, 640, 480);
    ASSERT_TRUE(camera_windows_get_state(capture).running);
    camera_fake_fail_stop(fake, 0, true);
    camera_windows_mute(capture, true);
    EXPECT_TRUE(camera_windows_get_state(capture).running);
    EXPECT_TRUE(has(conditions_of(owner), "34 3 0"));
    camera_fake_fail_stop(fake, 0, false);
    // Muting again with the same value is not ignored: the camera still runs, so the stop is tried
    // once more.
    camera_windows_mute(capture, true);
    EXPECT_FALSE(camera_windows_get_state(capture).running);
    EXPECT_FALSE(has(conditions_of(owner), "34 3 0"));
}

TEST(CameraCaptureNames, NonAlphanumericsBecomeBlanks) {
    char out[128];
    // Each such character becomes one blank, and blanks are neither merged nor trimmed, so the 11
    // characters stay 11.
    camera_windows_convert_name("Cam-1 (USB)", out);
    EXPECT_STREQ(out, "Cam 1  USB ");
    camera_windows_convert_name("", out);
    EXPECT_STREQ(out, "Unnamed Device");
}

}  // namespace
