#include "platform/camera/camera_fake.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"

namespace {

struct Seen {
    std::vector<size_t> lengths;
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
    camera_backend_mode wrong{CAMERA_FOURCC_I420, 64, 48, 333333};
    EXPECT_EQ(ops.set_mode(stream, &wrong), CAMERA_BACKEND_E_FORMAT);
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
    EXPECT_EQ(seen.lengths[1], 64u * 48u);
    EXPECT_EQ(seen.first[2 * (64 * 5 + 7)], camera_fake_luma(1, 7, 5));
    camera_fake_remove_device(fake, 0);
    EXPECT_EQ(camera_fake_deliver(fake, 0, 1.2, CAMERA_FAKE_FAULT_NONE), CAMERA_BACKEND_E_STATE);
    EXPECT_EQ(ops.device_count(ops.self), 0);
    ops.close(stream);
    camera_fake_destroy(fake);
}

TEST(CameraFake, ErrorCodesLieInTheirRange) {
    const int codes[] = {CAMERA_BACKEND_E_INVALID, CAMERA_BACKEND_E_NO_DEVICE,
                         CAMERA_BACKEND_E_FORMAT, CAMERA_BACKEND_E_STATE, CAMERA_BACKEND_E_IO};
    EXPECT_EQ(vn_error_codes_check("camera platform", codes, 5, camera_backend_error_text), 0);
}

}  // namespace
