// The half-sample window of the motion search: its predictions (of the
// whole block and of each 8x8 quadrant) are the motion compensation's,
// sample for sample, at every quarter-sample phase and whole-sample offset
// it covers (also at the picture's edges), its sums are those of the
// predictions, and vectors beyond it are refused.
#include "media/video/h264/encoder/src/h264_subpel_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "media/media_common/cpu_info.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_mc.h"

namespace {

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};

// The window made by the SSE2 (false) or the AVX2 (true) form.
class H264SubpelWindowForms : public ::testing::TestWithParam<bool> {};

TEST_P(H264SubpelWindowForms, PredictionsAndSumsEqualTheMotionCompensation) {
    const bool avx2 = GetParam();
    if (avx2 && (cpu_info_flags() & CPU_FEATURE_AVX2) == 0) GTEST_SKIP() << "no AVX2";
    const int kWidth = 64, kHeight = 48;
    std::unique_ptr<videosurface, SurfaceDeleter> ref(
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0));
    ASSERT_TRUE(ref);
    std::mt19937 random(7);
    // Texture with strong edges, so that the six taps overshoot and clip.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int v = static_cast<int>(random() % 256);
            ref->y[y * ref->stride_y + x] = static_cast<uint8_t>(v < 128 ? v / 8 : 255 - v / 8);
        }
    }
    videosurface_extend_margins(ref.get());
    uint8_t src[256];
    for (uint8_t& s : src) s = static_cast<uint8_t>(random() % 256);
    videosurface* refs[16] = {ref.get()};
    // Block positions at the corners and inside; base vectors (whole
    // samples) that keep the block in the picture.
    const int kBlocks[][4] = {{0, 0, 0, 0}, {48, 32, 0, 0}, {16, 16, 3, -2}, {32, 16, -5, 7}};
    int compared = 0;
    for (const auto& b : kBlocks) {
        int x = b[0], y = b[1];
        H264Enc::SubpelWindow w;
        H264Enc::subpelWindowBuild(&w, ref->y, ref->stride_y, x + b[2], y + b[3], avx2);
        if (avx2) H264Enc::subpelWindowPackBlock(&w, src, 16);
        for (int vy = 4 * b[3] - 12; vy <= 4 * b[3] + 12; ++vy) {
            for (int vx = 4 * b[2] - 12; vx <= 4 * b[2] + 12; ++vx) {
                int dx = (vx >> 2) - b[2], dy = (vy >> 2) - b[3];
                bool inside = dx >= -2 && dx <= 1 && dy >= -2 && dy <= 1;
                uint8_t expected[256], got[256];
                bool made = H264Enc::subpelWindowPredict(w, x, y, vx, vy, got, 16);
                ASSERT_EQ(made, inside) << vx << "," << vy;
                uint8_t quadrants[4][64];
                for (int q = 0; q < 4; ++q) {
                    bool part = H264Enc::subpelWindowPredict8x8(w, x, y, vx, vy, 8 * (q & 1),
                                                                8 * (q >> 1), quadrants[q], 8);
                    ASSERT_EQ(part, inside) << vx << "," << vy << " quadrant " << q;
                }
                if (!inside) {
                    uint32_t sad[4];
                    EXPECT_FALSE(H264Enc::subpelWindowSad(w, x, y, vx, vy, src, 16, sad));
                    continue;
                }
                h264_mc_luma(refs, x, y, h264_motion_pack(vx, vy, 0), expected, 16, 16, 16);
                ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0)
                    << "block " << x << "," << y << " vector " << vx << "," << vy;
                // Each quadrant is the motion compensation of that 8x8 block.
                for (int q = 0; q < 4; ++q) {
                    int qx = 8 * (q & 1), qy = 8 * (q >> 1);
                    uint8_t part[64];
                    h264_mc_luma(refs, x + qx, y + qy, h264_motion_pack(vx, vy, 0), part, 8, 8, 8);
                    EXPECT_EQ(std::memcmp(quadrants[q], part, sizeof part), 0)
                        << "block " << x << "," << y << " vector " << vx << "," << vy
                        << " quadrant " << q;
                }
                uint32_t sad[4], want[4] = {};
                ASSERT_TRUE(H264Enc::subpelWindowSad(w, x, y, vx, vy, src, 16, sad));
                for (int i = 0; i < 256; ++i) {
                    int q = (i / 16 / 8) * 2 + (i % 16) / 8;
                    want[q] += static_cast<uint32_t>(std::abs(expected[i] - src[i]));
                }
                for (int q = 0; q < 4; ++q) EXPECT_EQ(sad[q], want[q]) << q;
                ++compared;
            }
        }
    }
    // Every block covers 16 x 16 vectors (4 x 4 whole samples, 16 phases).
    EXPECT_EQ(compared, 4 * 16 * 16);
}

INSTANTIATE_TEST_SUITE_P(Forms, H264SubpelWindowForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Avx2") : std::string("Sse2");
                         });

}  // namespace
