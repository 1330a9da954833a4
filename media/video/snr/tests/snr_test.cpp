/*
 * Tests the per-plane PSNR on pictures built from fixed seeds, so a failure repeats with the same
 * samples. The fixed cases check equal planes, a known error of one, unequal sizes and null
 * outputs; the dump test captures standard output. The interop fixture writes the same two
 * pictures as raw files, runs ffmpeg's psnr filter on them and compares the figures of the three
 * planes.
 */
#include "media/video/snr/snr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/local_service.h"

namespace {

// mt19937 gives the same sequence on every platform, so a seed fixes the whole picture. U and V
// draw in turn from the one generator after all of Y. The caller destroys the result.
videosurface* picture(int w, int h, uint32_t seed) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    std::mt19937 rng(seed);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) s->y[r * s->stride_y + c] = static_cast<uint8_t>(rng());
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(rng());
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(rng());
        }
    }
    return s;
}

// Copies row by row with each surface's own stride, since the two strides need not match; padding
// bytes are left out.
videosurface* copyOf(const videosurface* a) {
    videosurface* b = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, a->width, a->height, 0);
    for (int r = 0; r < a->height; ++r)
        memcpy(b->y + r * b->stride_y, a->y + r * a->stride_y, a->width);
    for (int r = 0; r < a->height / 2; ++r) {
        memcpy(b->u + r * b->stride_uv, a->u + r * a->stride_uv, a->width / 2);
        memcpy(b->v + r * b->stride_uv, a->v + r * a->stride_uv, a->width / 2);
    }
    return b;
}

// Each sample moved by up to +-spread (clamped), plane by plane from its own
// seed.
void addNoise(videosurface* s, int spread, uint32_t seed) {
    std::mt19937 rng(seed);
    auto move = [&](uint8_t& x) {
        // With spread 8 the remainder is 0 to 16, shifted to -8 to 8. The cast comes before the
        // subtraction, as an unsigned result could not go below zero.
        int d = static_cast<int>(rng() % (2 * spread + 1)) - spread;
        int v = x + d;
        // Clamped, as a bare cast would wrap: 250 + 8 would become 2 and turn a small error into a
        // large one.
        x = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    for (int r = 0; r < s->height; ++r)
        for (int c = 0; c < s->width; ++c) move(s->y[r * s->stride_y + c]);
    for (int r = 0; r < s->height / 2; ++r) {
        for (int c = 0; c < s->width / 2; ++c) {
            move(s->u[r * s->stride_uv + c]);
            move(s->v[r * s->stride_uv + c]);
        }
    }
}

// The -1 marks an output that was not written: PSNR of 8-bit samples goes no lower than 0 dB, at
// an error of 255 everywhere.
struct Psnr {
    float y = -1, u = -1, v = -1;
};

Psnr psnrOf(videosurface* a, videosurface* b, int verbose = 0) {
    Psnr p;
    videosurface_psnr(a, b, &p.y, &p.u, &p.v, verbose);
    return p;
}

TEST(Psnr, FixedCases) {
    videosurface* a = picture(16, 16, 1);
    videosurface* same = copyOf(a);
    Psnr p = psnrOf(a, same);
    EXPECT_EQ(p.y, 1000.0f);
    EXPECT_EQ(p.u, 1000.0f);
    EXPECT_EQ(p.v, 1000.0f);

    // Luma off by one everywhere: mse 1, 10 log10(65025).
    videosurface* flat = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    videosurface* flat1 = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    // Only luma differs between the two; equal chroma must still give 1000, so an error in one
    // plane may not leak into another.
    for (videosurface* s : {flat, flat1}) {
        for (int r = 0; r < 16; ++r) memset(s->y + r * s->stride_y, s == flat ? 100 : 101, 16);
        for (int r = 0; r < 8; ++r) {
            memset(s->u + r * s->stride_uv, 128, 8);
            memset(s->v + r * s->stride_uv, 128, 8);
        }
    }
    p = psnrOf(flat, flat1);
    EXPECT_NEAR(p.y, 48.13f, 0.005f);
    EXPECT_EQ(p.u, 1000.0f);

    // Different sizes: outputs untouched.
    videosurface* wide = picture(640, 480, 2);
    videosurface* short_ = picture(640, 360, 3);
    p = psnrOf(wide, short_);
    EXPECT_EQ(p.y, -1.0f);
    EXPECT_EQ(p.u, -1.0f);
    EXPECT_EQ(p.v, -1.0f);

    // Null outputs are skipped.
    float y = 0;
    videosurface_psnr(flat, flat1, &y, nullptr, nullptr, 0);
    EXPECT_NEAR(y, 48.13f, 0.005f);
    for (videosurface* s : {a, same, flat, flat1, wide, short_}) videosurface_destroy(s);
}

// A 40x24 picture has 20x12 chroma planes, so the chroma block at (16, 8) is cut to 4x4. Flipping
// a bit with xor changes the sample whatever its value, and U stays equal, so it must not be
// dumped.
TEST(Psnr, VerboseDumpNamesTheDifferingBlock) {
    videosurface* a = picture(40, 24, 4);
    videosurface* b = copyOf(a);
    b->y[3 * b->stride_y + 20] ^= 1;   // luma block (16, 0)
    b->v[9 * b->stride_uv + 19] ^= 4;  // clipped chroma block (16, 8)
    testing::internal::CaptureStdout();
    psnrOf(a, b, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Y:] mismatch @ 16 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[V:] mismatch @ 16 8\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[U:]"), std::string::npos) << out;
    EXPECT_EQ(out.find("mismatch @ 0 0"), std::string::npos) << out;
    videosurface_destroy(a);
    videosurface_destroy(b);
}

// The same pairs of pictures through ffmpeg's psnr filter, read back from
// its statistics file.
class PsnrFfmpegInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // FAIL is fatal, so without ffmpeg the test body does not run and the test counts as
        // failed, not skipped.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("snr_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Writes Y, then U, then V without row padding, the layout rawvideo reads as yuv420p. It
    // returns void because ASSERT_NE needs that.
    static void writeYuv(const std::string& path, const videosurface* s) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int r = 0; r < s->height; ++r) fwrite(s->y + r * s->stride_y, 1, s->width, f);
        for (const uint8_t* plane : {s->u, s->v}) {
            for (int r = 0; r < s->height / 2; ++r)
                fwrite(plane + r * s->stride_uv, 1, s->width / 2, f);
        }
        fclose(f);
    }

    // ffmpeg's PSNR of the three planes, or -1s.
    Psnr ffmpegPsnr(const videosurface* a, const videosurface* b) {
        std::string pa = m_dir + "/a.yuv", pb = m_dir + "/b.yuv", stats = m_dir + "/psnr.log";
        writeYuv(pa, a);
        writeYuv(pb, b);
        std::string size = std::to_string(a->width) + "x" + std::to_string(a->height);
        // Raw files have no header, so size and pixel format go before each -i.
        std::string input = "-f rawvideo -s " + size + " -pix_fmt yuv420p -i ";
        std::string output;
        int rc = TestSupport::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y " +
                                             input + pa + " " + input + pb +
                                             " -lavfi psnr=stats_file=" + stats + " -f null - 2>&1",
                                         &output);
        Psnr p;
        EXPECT_EQ(rc, 0) << output;
        std::ifstream in(stats);
        std::string field;
        // Fields are parted by white space; from psnr_y:48.13 the seven characters of the key are
        // cut off and the rest is parsed. A missing field leaves its -1, which fails the
        // comparison.
        while (in >> field) {
            auto value = [&field](const char* key, float* out) {
                size_t n = strlen(key);
                if (field.compare(0, n, key) == 0) *out = std::stof(field.substr(n));
            };
            value("psnr_y:", &p.y);
            value("psnr_u:", &p.u);
            value("psnr_v:", &p.v);
        }
        return p;
    }

    std::string m_dir;
};

TEST_F(PsnrFfmpegInterop, AgreesWithinAHundredthOfADecibel) {
    // The last case has sides that are not multiples of 16 and chroma planes of 321x181. spread
    // also enters both seeds, so each case has its own samples.
    struct Case {
        int w, h, spread;
    } cases[] = {{16, 16, 1}, {64, 48, 2}, {320, 240, 8}, {352, 288, 40}, {642, 362, 120}};
    for (const Case& c : cases) {
        videosurface* a = picture(c.w, c.h, 10 + c.spread);
        videosurface* b = copyOf(a);
        addNoise(b, c.spread, 20 + c.spread);
        Psnr ours = psnrOf(a, b);
        Psnr theirs = ffmpegPsnr(a, b);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " +-" +
                     std::to_string(c.spread));
        EXPECT_NEAR(ours.y, theirs.y, 0.01f);
        EXPECT_NEAR(ours.u, theirs.u, 0.01f);
        EXPECT_NEAR(ours.v, theirs.v, 0.01f);
        printf("%dx%d +-%d: ours Y %.4f U %.4f V %.4f, ffmpeg Y %.4f U %.4f V %.4f\n", c.w, c.h,
               c.spread, ours.y, ours.u, ours.v, theirs.y, theirs.u, theirs.v);
        videosurface_destroy(a);
        videosurface_destroy(b);
    }
}

}  // namespace
