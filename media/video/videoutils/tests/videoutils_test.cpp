/*
 * Checks the pixel operations on small surfaces and buffers whose contents are known beforehand.
 * Most expected samples are written out as the integer formula of the blend concerned, so a change
 * of rounding or weight shows as a wrong byte. The surface tests build flat pictures with yuv()
 * and read single samples through lumaAt(); the mask tests render into plain byte buffers read
 * through px(). The colour table is shared by the whole process, so the test that fills it depends
 * on nothing having registered a colour before.
 */
#include "media/video/videoutils/videoutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils_rows.h"

namespace {

// The colour word holds Y in its low byte, then neutral chroma 128 and alpha 255, so a surface
// made with an alpha plane starts opaque. The caller destroys the surface.
videosurface* yuv(int w, int h, uint8_t y, uint32_t flags = 0) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, flags);
    videosurface_fill(s, 0xFF808000u | y);
    return s;
}

uint8_t lumaAt(const videosurface* s, int x, int y) {
    return s->y[y * s->stride_y + x];
}

TEST(VideoUtilsCopy, ClippingTable) {
    // What is cut on one side is cut on the other. In the second case a destination of -6 loses 6
    // of 20 columns, leaving 14 in 0..13; in the last the clip 10 + 20 wide leaves 10..29.
    struct Case {
        video_coords d;
        video_rect src;
        bool clipped;
        video_rect clip;
        int first_x, last_x;  // destination columns written (first_x < 0: none)
    } cases[] = {
        {{20, 0}, {-10, 0, 30, 4}, false, {}, 30, 49},         // lands 10 right, 10 narrower
        {{-6, 0}, {0, 0, 20, 4}, false, {}, 0, 13},            // destination left of 0
        {{0, 0}, {0, 0, 20, 4}, true, {40, 0, 8, 8}, -1, -1},  // clip not overlapping
        {{0, 0}, {0, 0, 64, 4}, true, {10, 0, 20, 8}, 10, 29},
    };
    for (const Case& c : cases) {
        videosurface* dst = yuv(64, 8, 16);
        videosurface* src = yuv(64, 8, 200);
        videosurface_clipped_copy(dst, c.d, src, c.src, c.clipped ? &c.clip : nullptr);
        // Row 1 lies inside each 4-row source, so the columns alone decide: 200 means copied, 16
        // means left as it was.
        for (int x = 0; x < 64; ++x) {
            bool written = c.first_x >= 0 && x >= c.first_x && x <= c.last_x;
            ASSERT_EQ(lumaAt(dst, x, 1), written ? 200 : 16) << x;
        }
        videosurface_destroy(dst);
        videosurface_destroy(src);
    }
}

TEST(VideoUtilsCopy, BlendFormulas) {
    // set_rect with a colour of alpha 128 and Y 0: each Y becomes (63 p + 64) >> 7.
    videosurface* s = yuv(16, 4, 200);
    videosurface_set_rect(s, video_rect{0, 0, 16, 4}, 0x80808000u, nullptr);
    // Alpha 128 is halved to weight 64, which leaves 63 for the old sample: 12664 >> 7 = 98.
    EXPECT_EQ(lumaAt(s, 3, 3), (63 * 200 + 64) >> 7);
    // Alpha over alpha: destination alpha 0, source alpha 128: the sample, alpha 128.
    videosurface* dst = yuv(16, 4, 30, VIDEOSURFACE_CREATE_ALPHA);
    videosurface_fill_alpha(dst, 0);
    videosurface* src = yuv(16, 4, 170, VIDEOSURFACE_CREATE_ALPHA);
    videosurface_fill_alpha(src, 128);
    videosurface_clipped_copy(dst, video_coords{0, 0}, src, video_rect{0, 0, 16, 4}, nullptr);
    EXPECT_EQ(lumaAt(dst, 5, 2), 170);
    EXPECT_EQ(dst->alpha[2 * dst->stride_alpha + 5], 128);
    // Source alpha over an opaque destination without alpha: the alpha blend.
    videosurface* plain = yuv(16, 4, 30);
    videosurface_clipped_copy(plain, video_coords{0, 0}, src, video_rect{0, 0, 16, 4}, nullptr);
    // Without a destination alpha plane the 8-bit weights apply: (21760 + 3810 + 128) >> 8 = 100.
    EXPECT_EQ(lumaAt(plain, 0, 0), (170 * 128 + 127 * 30 + 128) >> 8);
    // Cross-fade with constant alpha 101: w = 50.
    videosurface* fade = yuv(16, 4, 30);
    videosurface* other = yuv(16, 4, 230);
    videosurface_clipped_copy_constant_alpha(fade, video_coords{0, 0}, other,
                                             video_rect{0, 0, 16, 4}, nullptr, 101);
    EXPECT_EQ(lumaAt(fade, 15, 3), (30 * 77 + 230 * 50 + 64) >> 7);
    for (videosurface* x : {s, dst, src, plain, fade, other}) videosurface_destroy(x);
}

TEST(VideoUtilsCopy, CopyAndMaskBlend) {
    videosurface* s = yuv(32, 8, 77, VIDEOSURFACE_CREATE_ALPHA);
    s->timestamp = 5;
    videosurface* c = videosurface_copy(s);
    EXPECT_NE(c->y, s->y);
    EXPECT_EQ(lumaAt(c, 31, 7), 77);
    // The source's alpha came from the top byte of the fill colour in yuv().
    EXPECT_EQ(c->alpha[7 * c->stride_alpha + 31], 255);
    EXPECT_EQ(c->timestamp, 5u);
    videosurface* mask = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE, 8, 8, 0);
    for (int r = 0; r < 8; ++r) memset(mask->y + r * mask->stride_y, 255, 8);
    videosurface* d = yuv(32, 8, 10);
    uint8_t u_before = d->u[0];
    videosurface_constant_source_blend(d, video_coords{4, 0}, 0xFF0000F0u, mask,
                                       video_rect{0, 0, 8, 8}, nullptr);
    // Even a full mask does not give the colour exactly: 61328 >> 8 is 239, not 240. Column 3,
    // just left of the mask, must keep its 10.
    EXPECT_EQ(lumaAt(d, 4, 0), (240 * 255 + 128) >> 8);
    EXPECT_EQ(lumaAt(d, 3, 0), 10);
    EXPECT_EQ(d->u[0], u_before);  // a greyscale mask leaves chroma alone
    for (videosurface* x : {s, c, mask, d}) videosurface_destroy(x);
}

TEST(VideoUtilsFrameCode, WriteReadAndDamage) {
    struct Case {
        int w, h;
        bool damage;
        int expect;  // -2: the written code
    } cases[] = {
        {640, 480, false, -2}, {640, 480, true, -1}, {96, 32, false, -2}, {94, 32, false, -1}};
    for (const Case& c : cases) {
        videosurface* s = yuv(c.w, c.h, 128);
        // The code has more than 16 bits; the reader returns the low 16, 0xA5C3.
        videosurface_write_frame_code(s, 0x1A5C3);
        // Paints an opaque patch of luma 240 over part of the code, so the reader must report -1
        // rather than a wrong number.
        if (c.damage) videosurface_set_rect(s, video_rect{16, 16, 64, 16}, 0xFF8080F0u, nullptr);
        EXPECT_EQ(videosurface_read_frame_code(s), c.expect == -2 ? 0xA5C3 : -1)
            << c.w << "x" << c.h;
        videosurface_destroy(s);
    }
    // Large enough for a code, so it is the format that makes the reader refuse.
    videosurface* rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 640, 480, 0);
    EXPECT_EQ(videosurface_read_frame_code(rgb), -1);
    videosurface_destroy(rgb);
}

TEST(VideoUtilsHash, SmallAndChroma) {
    videosurface* tiny = yuv(2, 2, 9);
    EXPECT_EQ(videosurface_hash(tiny, true), 4u ^ 0xDEADBEEFu);
    videosurface* a = yuv(64, 16, 50);
    videosurface* b = yuv(64, 16, 50);
    EXPECT_EQ(videosurface_hash(a, true), videosurface_hash(b, true));
    // One flipped bit in one chroma byte must change the hash with chroma and leave the luma hash
    // alone.
    b->u[0] ^= 1;
    EXPECT_EQ(videosurface_hash(a, false), videosurface_hash(b, false));
    EXPECT_NE(videosurface_hash(a, true), videosurface_hash(b, true));
    for (videosurface* x : {tiny, a, b}) videosurface_destroy(x);
}

TEST(VideoUtilsColours, FixedAndTable) {
    EXPECT_EQ(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 3), 0xFFFF0000u);
    EXPECT_EQ(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 7), 0xFF7F8F12u);
    EXPECT_EQ(videoutils_colour_table_capacity(), 32);
    // Table indexes start at 256 and follow the order of registration, so these 32 colours get
    // 256..287 only if the table was empty before.
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(videoutils_colour_argb(0xFF000000u | i), 256 + static_cast<int>(i));
    EXPECT_EQ(videoutils_colour_argb(0xFF000005u), 261);  // found again
    // The 33rd colour finds the table full: it gets 256 + 32 = 288 and the room doubles to 64.
    EXPECT_EQ(videoutils_colour_argb(0x80FFFFFFu), 288);
    EXPECT_EQ(videoutils_colour_table_capacity(), 64);
    // One index serves both colour forms: white becomes Y 0xEB with neutral chroma for YUV, while
    // RGB gets the ARGB word unchanged. Alpha 0x80 survives in both.
    EXPECT_EQ(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 288), 0x808080EBu);
    EXPECT_EQ(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_RGB24, 288), 0x80FFFFFFu);
}

// Indexes 0 and 8 lie just outside the fixed colours 1..7. The threadsafe style runs the dying
// statement in a freshly started copy of the test program.
TEST(VideoUtilsColoursDeathTest, UnknownIndexIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0), "unknown colour 0");
    EXPECT_DEATH(videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 8), "unknown colour 8");
}

TEST(VideoUtilsDraw, LinesAndPlaques) {
    videosurface* s = yuv(32, 32, 16);
    videosurface_draw_rect(s, 2, 2, 10, 6, 2);  // white
    EXPECT_EQ(lumaAt(s, 2, 2), 255);
    // The far corner is x + w, y + h inclusive: 2 + 10 and 2 + 6.
    EXPECT_EQ(lumaAt(s, 12, 8), 255);
    EXPECT_EQ(lumaAt(s, 5, 5), 16);
    videosurface_draw_cross(s, 20, 20, 100, 2);  // leaves the picture: clipped
    EXPECT_EQ(lumaAt(s, 21, 21), 255);
    int tx = -1, ty = -1;
    videosurface* p = videosurface_plaque(40, 10, 1, 4, 4, 0xC0112233u, 3, 2, &tx, &ty);
    ASSERT_NE(p, nullptr);
    // Padding counts on both sides: 40 + 2 x 3 wide and 10 + 2 x 2 high, with the text starting at
    // (3, 2).
    EXPECT_EQ(p->width, 46);
    EXPECT_EQ(p->height, 14);
    EXPECT_EQ(tx, 3);
    EXPECT_EQ(ty, 2);
    EXPECT_EQ(p->alpha[7 * p->stride_alpha + 23], 0xC0);
    EXPECT_LT(p->alpha[0], 0xC0);  // a rounded corner
    EXPECT_EQ(p->alpha[0], p->alpha[13 * p->stride_alpha + 45]);
    videosurface* band = videosurface_plaque(20, 10, 2, 51, 0xFF102030u, 3, 0, 0, &tx, &ty);
    // The band is 51 wide but its surface has 52 columns, as YUV420 needs an even width. The text
    // is centred on the 51: (51 - 20) / 2 = 15, where 52 would give 16.
    EXPECT_EQ(band->width, 52);
    EXPECT_EQ(band->alpha[0 * band->stride_alpha + 50], 0xFF);
    EXPECT_EQ(band->alpha[51], 0);  // outside the clamped size
    EXPECT_EQ(tx, 15);
    for (videosurface* x : {s, p, band}) videosurface_destroy(x);
}

// The vector blends and their plain twins give the same bytes.
TEST(VideoUtilsRows, VectorAndPlainKernelsAgree) {
    const videoutils_row_ops* plain = videoutils_rows_plain();
    const videoutils_row_ops* vec = videoutils_rows_vector();
    std::mt19937 rng(3);
    // Steps of 3 reach every remainder modulo 8, so the vector loops meet each tail length from 0
    // to 7; counts 1, 4 and 7 never enter them.
    for (int count = 1; count < 70; count += 3) {
        std::vector<uint8_t> src(count), alpha(count), a(count), b(count);
        for (int i = 0; i < count; ++i) {
            src[i] = static_cast<uint8_t>(rng()), alpha[i] = static_cast<uint8_t>(rng()),
            a[i] = static_cast<uint8_t>(rng());
        }
        uint8_t k[2] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        // Stays within 0..127, the range the 7-bit blends need.
        int weight = static_cast<int>(rng() % 128);
        // Both sides start from the same bytes, and each kernel then works on the previous one's
        // output. The single comparison at the end names the count, not the kernel that differed.
        b = a;
        plain->blend_alpha(a.data(), src.data(), alpha.data(), count);
        vec->blend_alpha(b.data(), src.data(), alpha.data(), count);
        plain->cross_fade(a.data(), src.data(), weight, count);
        vec->cross_fade(b.data(), src.data(), weight, count);
        plain->blend_constant(a.data(), k, weight, count);
        vec->blend_constant(b.data(), k, weight, count);
        plain->blend_mask(a.data(), k, alpha.data(), count);
        vec->blend_mask(b.data(), k, alpha.data(), count);
        ASSERT_EQ(a, b) << count;
    }
}

std::vector<uint8_t> image(int w, int h) {
    // The 0xEE filling would show up in any pixel that a renderer failed to clear first.
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0xEE);
}
const uint8_t* px(const std::vector<uint8_t>& img, int w, int x, int y) {
    // Assumes rows without padding, so the stride passed to a renderer must be 4 x w: 128 for 32
    // pixels, 160 for 40.
    return img.data() + 4 * (y * w + x);
}

TEST(VideoUtilsMasks, ButtonMaskAtScaleOne) {
    std::vector<uint8_t> img = image(32, 32);
    videoutils_render_button_masks(img.data(), 32, 32, 128, 8, 7.5f, 2.5f, 0.5f, 4, 7, 2, 0.5f, 1);
    EXPECT_EQ(px(img, 32, 15, 15)[0], 255);  // blue: the disc
    EXPECT_EQ(px(img, 32, 15, 15)[3], 0);
    EXPECT_EQ(px(img, 32, 0, 0)[3], 255);  // outside the rounded square
    EXPECT_EQ(px(img, 32, 0, 0)[0], 0);
    // The mask must mirror left to right in all four bytes; columns 0..15 are compared with
    // 31..16.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(memcmp(px(img, 32, x, y), px(img, 32, 31 - x, y), 4), 0);
}

TEST(VideoUtilsMasks, BandRows) {
    std::vector<uint8_t> img = image(32, 32);
    videoutils_render_band_shadow(img.data(), 32, 32, 128, 6, 4, 6, 2.5f, 1, 0, 0xC0FFFFFFu);
    auto rowSum = [&](int y) {
        int sum = 0;
        for (int i = 0; i < 128; ++i) sum += img[y * 128 + i];
        return sum;
    };
    for (int y = 0; y < 32; ++y) {
        // Two bands of 2 x 6 = 12 rows start at rows 0 and 16; the 4 rows after each must stay
        // zero.
        bool drawn = y < 12 || (y >= 16 && y < 28);
        EXPECT_EQ(rowSum(y) > 0, drawn) << y;
    }
    EXPECT_EQ(px(img, 32, 16, 6)[3], 0xC0);  // solid middle of the capsule
}

TEST(VideoUtilsMasksDeathTest, BadArguments) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> img = image(32, 32);
    // The second argument is matched against the error output, which ties each death to the
    // intended check and not to some other crash.
    EXPECT_DEATH(videoutils_render_band_shadow(img.data(), 32, 32, 128, 9, 4, 6, 2.5f, 1, 0, 0),
                 "total_radius");
    EXPECT_DEATH(videoutils_render_button_masks(img.data(), 7, 32, 128, 8, 7.5f, 2.5f, 0.5f, 4, 7,
                                                2, 0.5f, 1),
                 "w>=8");
    videoutils_panel_options o{};
    o.device_pixel_ratio = 4;
    EXPECT_DEATH(videoutils_render_panel_masks(img.data(), 32, 32, 128, 4, 0, 8, 1, &o),
                 "device_pixel_ratio");
}

TEST(VideoUtilsMasks, PanelShade) {
    std::vector<uint8_t> img = image(40, 40);
    videoutils_panel_options o{};
    o.device_pixel_ratio = 1;
    videoutils_render_panel_masks(img.data(), 40, 40, 160, 6, 0, 10, 1, &o);
    // The shade is read from the red byte: 0.15 x 255 = 38.25 gives 38, and 0.35 x 255 = 89.25
    // gives 89.
    EXPECT_EQ(px(img, 40, 20, 0)[2], 38);   // outer ring: 0.15
    EXPECT_EQ(px(img, 40, 20, 3)[2], 89);   // the frame: 0.35
    EXPECT_EQ(px(img, 40, 20, 20)[2], 38);  // inside the widened inner rectangle
    EXPECT_EQ(px(img, 40, 20, 20)[0], 255);
    // With flat set, the ring and the inside take the frame's 0.35 too. The buffer can be reused
    // because rendering first sets every pixel to 0.
    o.flat = true;
    videoutils_render_panel_masks(img.data(), 40, 40, 160, 6, 0, 10, 1, &o);
    EXPECT_EQ(px(img, 40, 20, 0)[2], 89);
    EXPECT_EQ(px(img, 40, 20, 20)[2], 89);
}

}  // namespace
