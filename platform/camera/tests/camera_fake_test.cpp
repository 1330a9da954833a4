/*
 * Tests the fake camera through the same table of operations a real backend fills. Each camera
 * test creates a fake, adds one device, opens a stream, sets its mode and starts it with a frame
 * function, then pushes frames by hand with a fault and a time of its choosing. The frame
 * functions record what arrives, hold the delivery open, or stop the stream from within. Together
 * the tests pin down the picture contents, the mode negotiation and the promises about stopping
 * across threads. The stream is closed before its fake is destroyed.
 */
#include "platform/camera/camera_fake.h"
#include "platform/annotations/annotated_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"

namespace {

struct Seen {
    // One entry per delivered frame, in order of arrival.
    std::vector<size_t> lengths;
    // Holds the bytes of the latest frame, since on_frame replaces the contents each time.
    std::vector<uint8_t> first;
};

void on_frame(void* context, double, const uint8_t* data, size_t length) {
    auto* seen = static_cast<Seen*>(context);
    seen->lengths.push_back(length);
    seen->first.assign(data, data + length);
}

TEST(CameraFake, DeliversCodedFramesOfTheNegotiatedMode) {
    camera_fake* fake = camera_fake_create();
    const camera_backend_mode modes[] = {{CAMERA_FOURCC_YUY2, 64, 48, 333333}};
    camera_fake_add_device(fake, "Cam", modes, 1);
    camera_backend_ops ops = camera_fake_ops(fake);
    camera_backend_stream* stream = nullptr;
    ASSERT_EQ(ops.open(ops.self, 0, &stream), 0);
    // The device has only YUY2, so another pixel format is refused even though size and interval
    // match.
    camera_backend_mode wrong{CAMERA_FOURCC_I420, 64, 48, 333333};
    EXPECT_EQ(ops.set_mode(stream, &wrong), CAMERA_BACKEND_E_FORMAT);
    // Asks for 100 frames a second from a device that does about 30. The call succeeds, and the
    // read-back below shows the interval raised to the device's own.
    camera_backend_mode fast{CAMERA_FOURCC_YUY2, 64, 48, 100000};
    ASSERT_EQ(ops.set_mode(stream, &fast), 0);
    camera_backend_mode now{};
    ASSERT_EQ(ops.get_mode(stream, &now), 0);
    EXPECT_EQ(now.interval, 333333u);  // no faster than the device goes
    Seen seen;
    ASSERT_EQ(ops.start(stream, on_frame, &seen), 0);
    ASSERT_EQ(camera_fake_deliver(fake, 0, 1.0, CAMERA_FAKE_FAULT_NONE), 0);
    ASSERT_EQ(camera_fake_deliver(fake, 0, 1.1, CAMERA_FAKE_FAULT_SHORT), 0);
    ASSERT_EQ(seen.lengths.size(), 2u);
    EXPECT_EQ(seen.lengths[0], 64u * 48u * 2u);
    // The short fault delivers half the frame: 3072 bytes instead of the 6144 of a full 64 x 48
    // YUY2 picture.
    EXPECT_EQ(seen.lengths[1], 64u * 48u);
    // YUY2 spends two bytes on a pixel, luma first, so x 7, y 5 lies at byte 2 * (64 * 5 + 7) =
    // 654, still inside the short frame. The expected frame number is 1 because the recorded bytes
    // are those of the second delivery, and counting starts at 0.
    EXPECT_EQ(seen.first[2 * (64 * 5 + 7)], camera_fake_luma(1, 7, 5));
    camera_fake_remove_device(fake, 0);
    // Removing the device ends delivery and empties the device list, but the open stream remains
    // the test's to close.
    EXPECT_EQ(camera_fake_deliver(fake, 0, 1.2, CAMERA_FAKE_FAULT_NONE), CAMERA_BACKEND_E_STATE);
    EXPECT_EQ(ops.device_count(ops.self), 0);
    ops.close(stream);
    camera_fake_destroy(fake);
}

// An I420 frame is the pattern's luma plane (with the code blocks when
// coded) followed by two grey chroma planes, for frame numbers whose
// pattern offsets wrap the byte.
TEST(CameraFake, I420FramesHoldThePatternAndGreyChroma) {
    struct Case {
        uint32_t width, height, firstFrame;
        bool coded;
    };
    const Case cases[] = {{64, 48, 0, false}, {160, 90, 51, true}, {128, 72, 0xFFFFFFF0u, true}};
    for (const Case& c : cases) {
        camera_fake* fake = camera_fake_create();
        const camera_backend_mode modes[] = {{CAMERA_FOURCC_I420, c.width, c.height, 333333}};
        camera_fake_add_device(fake, "Cam", modes, 1);
        camera_fake_set_frame_codes(fake, 0, c.coded);
        camera_fake_set_next_frame(fake, 0, c.firstFrame);
        camera_backend_ops ops = camera_fake_ops(fake);
        camera_backend_stream* stream = nullptr;
        ASSERT_EQ(ops.open(ops.self, 0, &stream), 0);
        ASSERT_EQ(ops.set_mode(stream, &modes[0]), 0);
        Seen seen;
        ASSERT_EQ(ops.start(stream, on_frame, &seen), 0);
        ASSERT_EQ(camera_fake_deliver(fake, 0, 1.0, CAMERA_FAKE_FAULT_NONE), 0);
        const size_t luma = size_t{c.width} * c.height;
        // I420 adds two chroma planes of a quarter of the luma size each: 64 x 48 gives 3072 +
        // 1536 = 4608 bytes.
        ASSERT_EQ(seen.first.size(), luma * 3 / 2) << c.width;
        // The code's two blocks of 8 x 2 cells (8 x 8 pixels each).
        const auto inCode = [&](int x, int y) {
            const int w = int(c.width), h = int(c.height);
            // The first block starts at 16, 16; the second is placed from the right and bottom
            // edges. In the 160 x 90 case it covers x 64 to 127 and y 58 to 73.
            return c.coded && ((x >= 16 && x < 80 && y >= 16 && y < 32) ||
                               (x >= w - 96 && x < w - 32 && y >= h - 32 && y < h - 16));
        };
        // Mismatches are counted and checked once, so a broken pattern gives one failure rather
        // than thousands.
        int wrong = 0;
        for (int y = 0; y < int(c.height); ++y) {
            for (int x = 0; x < int(c.width); ++x) {
                if (!inCode(x, y) && seen.first[size_t(y) * c.width + size_t(x)] !=
                                         camera_fake_luma(c.firstFrame, x, y)) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << c.width;
        if (c.coded) {
            // The top left pixel of the first block must hold one of the two cell levels, dark or
            // bright. This shows the code was drawn without decoding it.
            EXPECT_TRUE(seen.first[16 * c.width + 16] == 16 ||
                        seen.first[16 * c.width + 16] == 240);
        }
        EXPECT_TRUE(std::all_of(seen.first.begin() + long(luma), seen.first.end(), [](uint8_t v) {
            return v == 128;
        })) << c.width;
        ops.close(stream);
        camera_fake_destroy(fake);
    }
}

// A frame function that is inside when another thread stops the stream.
struct Handover {
    // Guards the fields below, which the delivering thread and the test thread both use.
    VnStdMutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool stop_returned = false;
    bool stop_returned_while_inside = false;
    int calls = 0;
};

void on_frame_held(void* context, double, const uint8_t*, size_t) {
    auto* h = static_cast<Handover*>(context);
    VnStdUniqueLock hold(h->lock);
    // The test reads this at the end to show that the second delivery never reached the function.
    ++h->calls;
    h->inside = true;
    h->changed.notify_all();
    // Gives a stop that does not wait the chance to return meanwhile.
    h->changed.wait_for(hold.native(), std::chrono::milliseconds(200),
                        [&] { return h->stop_returned; });
    // With a stop that waits properly, the wait above runs out its 200 ms and this stays false.
    // The wait gives up the lock meanwhile, so an early stop could get in and set stop_returned.
    h->stop_returned_while_inside = h->stop_returned;
    h->inside = false;
}

class CameraFakeHandover : public ::testing::TestWithParam<bool> {};

// Stop (param false) and close (true) return only once the frame function
// has returned, and no frame follows them.
TEST_P(CameraFakeHandover, NoFrameFunctionRunsAfterStopOrCloseReturned) {
    const bool close = GetParam();
    camera_fake* fake = camera_fake_create();
    const camera_backend_mode modes[] = {{CAMERA_FOURCC_I420, 32, 16, 333333}};
    camera_fake_add_device(fake, "Cam", modes, 1);
    camera_backend_ops ops = camera_fake_ops(fake);
    camera_backend_stream* stream = nullptr;
    ASSERT_EQ(ops.open(ops.self, 0, &stream), 0);
    ASSERT_EQ(ops.set_mode(stream, &modes[0]), 0);
    Handover h;
    ASSERT_EQ(ops.start(stream, on_frame_held, &h), 0);
    // Delivery needs its own thread, because the test thread has to call stop or close while the
    // frame function is held.
    std::thread streaming([&] { camera_fake_deliver(fake, 0, 1.0, CAMERA_FAKE_FAULT_NONE); });
    {
        VnStdUniqueLock hold(h.lock);
        // Makes sure the stop below really overlaps a running frame function. The 10 seconds are
        // only a limit for a delivery that never gets there.
        ASSERT_TRUE(
            h.changed.wait_for(hold.native(), std::chrono::seconds(10), [&] { return h.inside; }));
    }
    if (close) {
        ops.close(stream);
    } else {
        EXPECT_EQ(ops.stop(stream), 0);
    }
    {
        VnStdLock hold(h.lock);
        EXPECT_FALSE(h.inside);
        // If stop had come back too early, this would wake the held function, which would then
        // record the fault.
        h.stop_returned = true;
        h.changed.notify_all();
    }
    // After the join no other thread touches the handover, so the checks below can read it without
    // the lock.
    streaming.join();
    EXPECT_FALSE(h.stop_returned_while_inside);
    EXPECT_EQ(camera_fake_deliver(fake, 0, 1.1, CAMERA_FAKE_FAULT_NONE), CAMERA_BACKEND_E_STATE);
    EXPECT_EQ(h.calls, 1);
    // In the close case the stream is already gone and must not be closed again.
    if (!close) ops.close(stream);
    camera_fake_destroy(fake);
}

INSTANTIATE_TEST_SUITE_P(StopAndClose, CameraFakeHandover, ::testing::Bool());

void on_frame_stopping(void* context, double, const uint8_t*, size_t) {
    auto* ops_and_stream =
        static_cast<std::pair<camera_backend_ops*, camera_backend_stream*>*>(context);
    // Stopping from inside the frame function does not wait for itself.
    ops_and_stream->first->stop(ops_and_stream->second);
}

// A fake with one camera, "Cam", of one small mode; the test opens it.
struct OneCamera {
    // Passing the address of mode is fine although it is declared further down: members are
    // initialised before the constructor body runs.
    OneCamera() : fake(camera_fake_create()) {
        camera_fake_add_device(fake, "Cam", &mode, 1);
        ops = camera_fake_ops(fake);
    }
    // Opens the camera in its mode; false when that fails.
    bool open() { return ops.open(ops.self, 0, &stream) == 0 && ops.set_mode(stream, &mode) == 0; }
    // Nothing here releases the fake or the stream; the test closes and destroys them itself.
    camera_fake* fake;
    const camera_backend_mode mode{CAMERA_FOURCC_I420, 32, 16, 333333};
    camera_backend_ops ops{};
    camera_backend_stream* stream = nullptr;
};

TEST(CameraFake, StopFromInsideTheFrameFunctionReturns) {
    OneCamera camera;
    ASSERT_TRUE(camera.open());
    camera_fake* fake = camera.fake;
    camera_backend_ops& ops = camera.ops;
    camera_backend_stream* stream = camera.stream;
    std::pair<camera_backend_ops*, camera_backend_stream*> context{&ops, stream};
    ASSERT_EQ(ops.start(stream, on_frame_stopping, &context), 0);
    // The delivery during which the stop happens still succeeds; the next one finds the stream
    // stopped.
    EXPECT_EQ(camera_fake_deliver(fake, 0, 1.0, CAMERA_FAKE_FAULT_NONE), 0);
    EXPECT_EQ(camera_fake_deliver(fake, 0, 1.1, CAMERA_FAKE_FAULT_NONE), CAMERA_BACKEND_E_STATE);
    ops.close(stream);
    camera_fake_destroy(fake);
}

// A feeding thread waiting for the stream wakes when it starts; before
// that, and once it stopped, the wait answers that nobody watches.
TEST(CameraFake, WaitForTheStartWakesWhenTheStreamStarts) {
    camera_fake* fake = camera_fake_create();
    const camera_backend_mode modes[] = {{CAMERA_FOURCC_I420, 32, 16, 333333}};
    camera_fake_add_device(fake, "Cam", modes, 1);
    camera_backend_ops ops = camera_fake_ops(fake);
    camera_backend_stream* stream = nullptr;
    ASSERT_EQ(ops.open(ops.self, 0, &stream), 0);
    ASSERT_EQ(ops.set_mode(stream, &modes[0]), 0);
    // A timeout of 0 asks without waiting, so this checks the state before the start.
    EXPECT_FALSE(camera_fake_wait_started(fake, 0, 0));
    std::atomic<bool> woken{false};
    // Whether the feeder begins waiting before or after the start below, the answer must be true.
    // The 60 second limit keeps a missed wake-up from hanging the test for good.
    std::thread feeder([&] { woken.store(camera_fake_wait_started(fake, 0, 60000)); });
    Seen seen;
    ASSERT_EQ(ops.start(stream, on_frame, &seen), 0);
    feeder.join();
    EXPECT_TRUE(woken.load());
    EXPECT_FALSE(camera_fake_wait_started(fake, 3, 0)) << "no such device";
    EXPECT_EQ(ops.stop(stream), 0);
    EXPECT_FALSE(camera_fake_wait_started(fake, 0, 0));
    ops.close(stream);
    camera_fake_destroy(fake);
}

TEST(CameraFake, ErrorCodesLieInTheirRange) {
    const int codes[] = {CAMERA_BACKEND_E_INVALID, CAMERA_BACKEND_E_NO_DEVICE,
                         CAMERA_BACKEND_E_FORMAT, CAMERA_BACKEND_E_STATE, CAMERA_BACKEND_E_IO};
    // The count of 5 must match the array above, so a new error code has to be added to both.
    EXPECT_EQ(vn_error_codes_check("camera platform", codes, 5, camera_backend_error_text), 0);
}

}  // namespace
