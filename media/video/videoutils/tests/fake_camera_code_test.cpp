// The video utilities' frame code reader reads the fake camera's frame codes:
// a coded device's frames carry their number where the reader finds it, the
// pattern around the blocks untouched; an uncoded device's frames carry none.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/camera/camera_fake.h"

namespace {

struct Frames {
    std::vector<std::vector<uint8_t>> data;
};

void keep(void* context, double, const uint8_t* data, size_t length) {
    static_cast<Frames*>(context)->data.emplace_back(data, data + length);
}

// The luma of a delivered frame (I420 or YUY2) as a YUV420 surface.
videosurface* lumaSurface(uint32_t fourcc, const std::vector<uint8_t>& frame, int w, int h) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    if (!s) return nullptr;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = s->y + static_cast<ptrdiff_t>(y) * s->stride_y;
        for (int x = 0; x < w; ++x) {
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            row[x] = fourcc == CAMERA_FOURCC_YUY2 ? frame[2 * i] : frame[i];
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        std::memset(s->u + static_cast<ptrdiff_t>(y) * s->stride_uv, 128,
                    static_cast<size_t>(w / 2));
        std::memset(s->v + static_cast<ptrdiff_t>(y) * s->stride_uv, 128,
                    static_cast<size_t>(w / 2));
    }
    return s;
}

struct CodeCase {
    uint32_t fourcc;
    int width, height;
    bool coded;
    uint32_t first;   // the device's first frame number
    int expectFirst;  // the code read from its first frame (-1: none)
};

TEST(CameraFakeCodes, TheVideoUtilitiesReadEachFramesNumber) {
    videosurface_ensure_init();
    const CodeCase cases[] = {
        {CAMERA_FOURCC_I420, 320, 240, true, 0, 0},
        {CAMERA_FOURCC_I420, 1280, 720, true, 10000, 10000},
        {CAMERA_FOURCC_YUY2, 96, 32, true, 7, 7},            // the smallest coded size
        {CAMERA_FOURCC_I420, 320, 240, true, 65535, 65535},  // the next one wraps to 0
        {CAMERA_FOURCC_I420, 320, 240, false, 0, -1},
    };
    for (const CodeCase& c : cases) {
        camera_fake* fake = camera_fake_create();
        const camera_backend_mode mode{c.fourcc, static_cast<uint32_t>(c.width),
                                       static_cast<uint32_t>(c.height), 333333};
        const int device = camera_fake_add_device(fake, "Coded Cam", &mode, 1);
        camera_fake_set_frame_codes(fake, device, c.coded);
        camera_fake_set_next_frame(fake, device, c.first);
        camera_backend_ops ops = camera_fake_ops(fake);
        camera_backend_stream* stream = nullptr;
        ASSERT_EQ(ops.open(ops.self, device, &stream), 0);
        ASSERT_EQ(ops.set_mode(stream, &mode), 0);
        Frames frames;
        ASSERT_EQ(ops.start(stream, keep, &frames), 0);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(camera_fake_deliver(fake, device, i / 30.0, CAMERA_FAKE_FAULT_NONE), 0);
        }
        ASSERT_EQ(frames.data.size(), 2u);
        for (size_t i = 0; i < frames.data.size(); ++i) {
            videosurface* s = lumaSurface(c.fourcc, frames.data[i], c.width, c.height);
            ASSERT_NE(s, nullptr);
            const int expected =
                c.expectFirst < 0 ? -1 : (c.expectFirst + static_cast<int>(i)) & 0xFFFF;
            const int read = videosurface_read_frame_code(s);
            if (c.coded) {
                EXPECT_EQ(read, expected) << c.width << "x" << c.height << " frame " << i;
            } else {
                // The bare pattern's two places disagree.
                EXPECT_EQ(read, -1) << "uncoded frame " << i;
            }
            // The delivered luma is the reference painter's, block for block.
            const uint32_t number = c.first + static_cast<uint32_t>(i);
            std::vector<uint8_t> reference(static_cast<size_t>(c.width) * c.height);
            camera_fake_paint_luma(number, c.width, c.height, c.coded, reference.data(),
                                   static_cast<size_t>(c.width));
            int differing = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    differing += s->y[static_cast<ptrdiff_t>(y) * s->stride_y + x] !=
                                 reference[static_cast<size_t>(y) * c.width + x];
                }
            }
            EXPECT_EQ(differing, 0) << c.width << "x" << c.height;
            // Outside the blocks the pattern is untouched.
            EXPECT_EQ(reference[static_cast<size_t>(c.width - 1)],
                      camera_fake_luma(number, c.width - 1, 0));
            EXPECT_EQ(reference[static_cast<size_t>(c.height) * c.width - 1],
                      camera_fake_luma(number, c.width - 1, c.height - 1));
            videosurface_destroy(s);
        }
        ops.close(stream);
        camera_fake_destroy(fake);
    }
}

}  // namespace
