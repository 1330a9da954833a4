/*
 * Checks the surface conversions from three sides: fixed colours with known results, round trips
 * and reference counts, and vector kernels against plain ones. The helpers build solid or seeded
 * random surfaces and compare two pictures by their visible bytes. Most tests go through
 * videosurface_convert, while the kernel test calls the row functions directly on raw buffers,
 * where odd widths are possible. Each surface a test receives carries a reference of its own,
 * which the test gives up at its end. The switch between vector and plain kernels outlives a
 * single call, so a test that turns the vector ones off has to turn them on again.
 */
#include "media/kernels/colourspace/videosurface_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/kernels/colourspace/colourspace.h"
#include "media/kernels/colourspace/colourspace_rows.h"
#include "media/kernels/colourspace/tests/colourspace_formula_support.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Rows are written one by one at the plane's stride, as a stride may be larger than the width;
// padding is left as created. Width and height should be even, since each chroma plane gets w / 2
// bytes in h / 2 rows.
videosurface* solidYuv420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    for (int r = 0; r < h; ++r) memset(s->y + r * s->stride_y, y, w);
    for (int r = 0; r < h / 2; ++r) {
        memset(s->u + r * s->stride_uv, u, w / 2);
        memset(s->v + r * s->stride_uv, v, w / 2);
    }
    return s;
}

// stride_rgb counts pixels, not bytes, so it indexes the uint32_t rows directly.
videosurface* solidRgb32(int w, int h, uint32_t word) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) s->rgb[r * s->stride_rgb + x] = word;
    return s;
}

// Compares whole conversions with fixed results and looks at the last pixel of the last row, which
// a kernel reaches only after its full vector steps.
TEST(ColourConversion, FixedColoursTable) {
    struct Case {
        uint8_t y, u, v;
        // The third case lies one step above the offsets 15 and 127 in all three components, so
        // that swapped or wrongly rounded chroma terms show: red 2, green 0, blue 3.
        uint32_t rgb;
    } fromYuv[] = {{15, 127, 127, 0x000000}, {235, 127, 127, 0xFFFFFF}, {16, 128, 128, 0x020003}};
    for (const Case& c : fromYuv) {
        EXPECT_EQ(colourspace_yuv_to_rgb32(c.y, c.u, c.v), c.rgb);
        videosurface* s = solidYuv420(34, 6, c.y, c.u, c.v);
        videosurface* d = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
        ASSERT_NE(d, nullptr);
        // Row 5, column 33 is the bottom right pixel of the 34 x 6 picture; 34 leaves two pixels
        // over after steps of 8, 16 or 32.
        EXPECT_EQ(d->rgb[5 * d->stride_rgb + 33], c.rgb);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
    struct RgbCase {
        uint32_t rgb;
        uint8_t y, u, v;
    } fromRgb[] = {{0xFFFFFF, 233, 132, 130}, {0x000000, 16, 128, 128}};
    for (const RgbCase& c : fromRgb) {
        for (uint32_t fmt :
             {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21}) {
            videosurface* s = solidRgb32(18, 4, c.rgb);
            videosurface* d = videosurface_convert(s, fmt);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->y[3 * d->stride_y + 17], c.y);
            if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                // An 18 x 4 picture has chroma planes of 9 x 2, so row 1, column 8 is their last
                // sample.
                EXPECT_EQ(d->u[d->stride_uv + 8], c.u);
                EXPECT_EQ(d->v[d->stride_uv + 8], c.v);
            } else {
                // The same last sample in NV21 is the pair at bytes 16 and 17 of row 1, V before
                // U.
                EXPECT_EQ(d->uv[d->stride_uv + 16], c.v);
                EXPECT_EQ(d->uv[d->stride_uv + 17], c.u);
            }
            videosurface_destroy(d);
            videosurface_destroy(s);
        }
    }
    // The single-pixel function does not share the weights of the surface conversion: white gives
    // 235, 128, 128 here but 233, 132, 130 in the table above. The two sets of expected values
    // must stay apart.
    uint8_t y, u, v;
    colourspace_rgb_to_yuv(255, 255, 255, &y, &u, &v);
    EXPECT_EQ(y, 235);
    EXPECT_EQ(u, 128);
    EXPECT_EQ(v, 128);
    colourspace_rgb_to_yuv(0x1FF, 0, 0, &y, &u, &v);  // low 8 bits only
    EXPECT_EQ(y, 63);
}

// Asking for the source's own format answers the source itself, and asking twice for another
// format answers one cached surface. Four references are then held on only two surfaces, so the
// loop at the end destroys each pointer once although some of them are equal.
TEST(ColourConversion, CacheAndSameFormat) {
    videosurface* s = solidYuv420(32, 32, 100, 120, 130);
    videosurface* same = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(same, s);
    videosurface* first = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    videosurface* second = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(first, second);
    for (videosurface* x : {same, first, second, s}) videosurface_destroy(x);
}

TEST(ColourConversion, SupportedPairsOnly) {
    videosurface* uyvy = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_UYVY, 16, 4, 0);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i) {
            // Four bytes carry two pixels that share one U and one V, so 8 groups make a row of 16
            // pixels.
            uint8_t* p = uyvy->yuv422 + r * uyvy->stride_yuv422 + 4 * i;
            // U grows with the row so that the vertical averaging shows: rows 0 and 1 hold 10 and
            // 11, and only rounding up gives 11.
            p[0] = static_cast<uint8_t>(10 + r);  // U
            p[1] = 50;                            // Y0
            p[2] = 200;                           // V
            p[3] = 60;                            // Y1
        }
    videosurface* y420 = videosurface_convert(uyvy, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    ASSERT_NE(y420, nullptr);
    EXPECT_EQ(y420->y[0], 50);
    EXPECT_EQ(y420->y[1], 60);
    EXPECT_EQ(y420->u[0], 11);  // (10 + 11 + 1) >> 1
    // The second chroma row comes from picture rows 2 and 3, whose V is 200 throughout, so the
    // average has to leave it at 200.
    EXPECT_EQ(y420->v[y420->stride_uv], 200);
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
                         VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE}) {
        EXPECT_EQ(videosurface_convert(uyvy, fmt), nullptr) << fmt;
    }
    videosurface* odd = solidRgb32(17, 5, 0x123456);  // no YUV form of an odd size
    EXPECT_EQ(videosurface_convert(odd, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    for (videosurface* x : {uyvy, y420, odd}) videosurface_destroy(x);
}

// Each byte takes one draw and keeps its low 8 bits, so the result depends only on the generator's
// state and the order of the calls.
void fillRandom(uint8_t* p, size_t n, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// The generator starts afresh from the seed, so two calls with the same arguments draw the same
// sequence; the comparison of vector and plain kernels builds its twin sources that way. Sizes
// come from strides rather than widths, so luma padding gets random bytes too, and a kernel that
// lets padding into the picture can be noticed.
videosurface* randomSurface(uint32_t fmt, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    videosurface* s = videosurface_create(fmt, w, h, 0);
    switch (fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
            fillRandom(s->y, static_cast<size_t>(s->stride_y) * h, rng);
            fillRandom(s->u, static_cast<size_t>(s->stride_uv) * (h / 2), rng);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
            fillRandom(s->y, static_cast<size_t>(s->stride_y) * h, rng);
            fillRandom(s->uv, static_cast<size_t>(s->stride_uv) * (h / 2) - 32, rng);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            // The stride is in pixels, hence the factor 4 for bytes.
            fillRandom(reinterpret_cast<uint8_t*>(s->rgb),
                       static_cast<size_t>(s->stride_rgb) * 4 * h, rng);
            break;
        default:
            // The remaining formats used here are packed ones with a single plane. The sum of the
            // two strides equals the stride in use only while the other one is zero.
            fillRandom(s->yuv422 ? s->yuv422 : s->rgb24,
                       static_cast<size_t>(s->stride_yuv422 + s->stride_rgb24) * h, rng);
            break;
    }
    return s;
}

// Compares format, size and the visible bytes of each row. Strides are taken from each surface
// separately and padding is ignored, so two surfaces with different layouts can still be the same
// picture.
bool samePicture(const videosurface* a, const videosurface* b) {
    if (a->fmt != b->fmt || a->width != b->width || a->height != b->height) return false;
    for (int r = 0; r < a->height; ++r) {
        switch (a->fmt) {
            case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
                if (memcmp(a->rgb + r * a->stride_rgb, b->rgb + r * b->stride_rgb, 4u * a->width))
                    return false;
                // Inside the switch, continue goes on with the row loop: a packed row is finished
                // after one comparison, and only formats with a luma plane reach the code below
                // the switch.
                continue;
            case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
                if (memcmp(a->rgb24 + r * a->stride_rgb24, b->rgb24 + r * b->stride_rgb24,
                           3u * a->width))
                    return false;
                continue;
            case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
                if (memcmp(a->yuv422 + r * a->stride_yuv422, b->yuv422 + r * b->stride_yuv422,
                           2u * a->width))
                    return false;
                continue;
            default:
                break;
        }
        if (memcmp(a->y + r * a->stride_y, b->y + r * b->stride_y, a->width)) return false;
        // One chroma row serves two luma rows, so it is compared on the even ones: rows 0, 2 and 4
        // check chroma rows 0, 1 and 2.
        if (r % 2) continue;
        int c = r / 2;
        if (a->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            if (memcmp(a->u + c * a->stride_uv, b->u + c * b->stride_uv, a->width / 2))
                return false;
            if (memcmp(a->v + c * a->stride_uv, b->v + c * b->stride_uv, a->width / 2))
                return false;
        } else if (memcmp(a->uv + c * a->stride_uv, b->uv + c * b->stride_uv, a->width)) {
            return false;
        }
    }
    return true;
}

// Goes from NV12 to NV21 and back, then back a second time by way of the planar format. The width
// of 50 gives 25 pairs a row, an odd number that leaves a tail after vector steps.
TEST(ColourConversion, NvRoundTripGivesBackTheBytes) {
    videosurface* nv12 = randomSurface(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 50, 10, 7);
    videosurface* nv21 = convert_nvxy_to_nvyx(nv12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21);
    videosurface* back = convert_nvxy_to_nvyx(nv21, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12);
    EXPECT_TRUE(samePicture(nv12, back));
    // A kernel that merely copied the pairs would pass the round trip; this line demands that U
    // and V really change places.
    EXPECT_EQ(nv21->uv[0], nv12->uv[1]);
    videosurface* planar = videosurface_convert(nv21, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    videosurface* again = videosurface_convert(planar, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12);
    EXPECT_TRUE(samePicture(nv12, again));
    for (videosurface* x : {nv12, nv21, back, planar, again}) videosurface_destroy(x);
}

// Every conversion gives the same bytes through the vector kernels and the
// plain ones, on pictures whose widths leave a tail after the vector steps.
TEST(ColourConversion, VectorAndPlainKernelsAgree) {
    struct Pair {
        uint32_t from, to;
    } pairs[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB24},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV422},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB24, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
    };
    // Six rows give three row pairs for the kernels that take two rows at once, and the smallest
    // widths may be all tail.
    for (int width : {2, 6, 14, 18, 34, 62, 98}) {
        for (const Pair& p : pairs) {
            SCOPED_TRACE(testing::Message() << width << " " << p.from << "->" << p.to);
            // Two copies of one picture: the second conversion must not be the cached first.
            videosurface* s1 = randomSurface(p.from, width, 6, static_cast<uint32_t>(width));
            videosurface* s2 = randomSurface(p.from, width, 6, static_cast<uint32_t>(width));
            videosurface* a = videosurface_convert(s1, p.to);
            colourspace_rows_use_vector(false);
            videosurface* b = videosurface_convert(s2, p.to);
            // Switched back before the assertions, since a failing ASSERT leaves the test at once
            // and later tests would then run on the plain kernels.
            colourspace_rows_use_vector(true);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(samePicture(a, b));
            for (videosurface* x : {s1, s2, a, b}) videosurface_destroy(x);
        }
    }
}

// The kernels themselves on odd widths (the conversions only use even ones).
TEST(ColourConversion, KernelTwinsOnOddWidths) {
    const colourspace_row_ops* plain = colourspace_rows_plain();
    const colourspace_row_ops* forms[4];
    int count = colourspace_rows_vector_forms(forms, 4);
    // Without this check the loop below would pass having compared nothing.
    ASSERT_GE(count, 1);
    std::mt19937 rng(11);
    for (int form = 0; form < count; ++form) {
        const colourspace_row_ops* vec = forms[form];
        for (int width = 1; width < 80; width += 2) {
            // The first part holds two RGB32 rows set width + 1 words apart. The 512 further bytes
            // matter for small widths: at width 1 the first part is only 24 bytes, while the
            // second luma row is read at offset 300.
            std::vector<uint8_t> in(8 * (width + 2) + 512);
            fillRandom(in.data(), in.size(), rng);
            // Both buffers start as zeros and are compared whole, so a form that writes past the
            // end of its row into the spare bytes is caught as well.
            std::vector<uint8_t> out1(8 * (width + 2)), out2(8 * (width + 2));
            const uint8_t* b = in.data();
            plain->yuv_to_rgb32(b, b + 100, b + 200, reinterpret_cast<uint32_t*>(out1.data()),
                                width);
            vec->yuv_to_rgb32(b, b + 100, b + 200, reinterpret_cast<uint32_t*>(out2.data()), width);
            ASSERT_EQ(out1, out2) << "yuv_to_rgb32 " << width;
            uint32_t* q1 = reinterpret_cast<uint32_t*>(out1.data());
            uint32_t* q2 = reinterpret_cast<uint32_t*>(out2.data());
            plain->yuv420_to_rgb32_pair(b, b + 300, b + 100, b + 200, q1, q1 + width, width);
            vec->yuv420_to_rgb32_pair(b, b + 300, b + 100, b + 200, q2, q2 + width, width);
            ASSERT_EQ(out1, out2) << "yuv420_to_rgb32_pair " << width;
            const uint32_t* rows = reinterpret_cast<const uint32_t*>(in.data());
            uint8_t* o1 = out1.data();
            uint8_t* o2 = out2.data();
            // Chroma rounds up for an odd width: 5 pixels need 3 samples. Two luma rows, U and V
            // then follow each other without gaps and take 3 * width + 1 bytes.
            int half = (width + 1) / 2;
            plain->rgb32_to_yuv420(rows, rows + width + 1, o1, o1 + width, o1 + 2 * width,
                                   o1 + 2 * width + half, width);
            vec->rgb32_to_yuv420(rows, rows + width + 1, o2, o2 + width, o2 + 2 * width,
                                 o2 + 2 * width + half, width);
            ASSERT_EQ(out1, out2) << "rgb32_to_yuv420 " << width;
            // The three pair kernels write to separate parts of the buffer, starting at 0, 2 *
            // width and 4 * width, so the single comparison after them covers all their results.
            plain->deinterleave(b, o1, o1 + width, width);
            vec->deinterleave(b, o2, o2 + width, width);
            plain->interleave(b, b + width, o1 + 2 * width, width);
            vec->interleave(b, b + width, o2 + 2 * width, width);
            plain->swap_pairs(b, o1 + 4 * width, width);
            vec->swap_pairs(b, o2 + 4 * width, width);
            ASSERT_EQ(out1, out2) << "pairs " << width;
        }
    }
}

// The vector forms give the formula's bytes exactly, also where a sum
// rounds across a whole number: every luma value under every U with six
// values of V (0, 51 ... 255) and every V with six of U. The conformance
// label holds all 2^24 inputs.
TEST(ColourConversion, VectorFormsGiveTheFormulaBytesOnAGrid) {
    // 255 is 5 * 51, so the coarse axis ends exactly on the largest value. Each call tries 256 * 6
    // = 1536 chroma pairs per form.
    EXPECT_EQ(colourspace_formula_mismatches(1, 51), 0);
    EXPECT_EQ(colourspace_formula_mismatches(51, 1), 0);
}

// Covers both constructors from caller memory. One call passes only a timestamp and the other only
// a source id, so each optional pointer is tried given and null.
TEST(ColourConversion, SurfacesFromCallerPlanes) {
    std::vector<uint8_t> y(40 * 8, 90), u(20 * 4, 100), v(20 * 4, 110);
    uint64_t ts = 1234;
    videosurface* s = videosurface_create_yuv420_from_planes(40, 8, y.data(), u.data(), v.data(),
                                                             40, 20, 20, &ts, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->timestamp, 1234u);
    // The last V sample of the 20 x 4 chroma plane.
    EXPECT_EQ(s->v[3 * s->stride_uv + 19], 110);
    videosurface_destroy(s);
    // An odd width, and below it a width of zero, must be refused, as neither suits YUV420.
    EXPECT_EQ(videosurface_create_yuv420_from_planes(41, 8, y.data(), u.data(), v.data(), 40, 20,
                                                     20, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(videosurface_create_yuv420_from_planes(0, 8, y.data(), u.data(), v.data(), 40, 20, 20,
                                                     nullptr, nullptr),
              nullptr);
    // The top byte 0x80 is the alpha value; with_alpha is true, so the whole word has to arrive
    // unchanged.
    std::vector<uint32_t> rows(7 * 3, 0x80102030u);
    uint32_t id = 9;
    videosurface* rgb =
        videosurface_create_rgb32_from_data(7, 3, rows.data(), 7, true, nullptr, &id);
    ASSERT_NE(rgb, nullptr);
    EXPECT_TRUE(videosurface_has_alpha(rgb));
    EXPECT_EQ(rgb->source_id, 9u);
    EXPECT_EQ(rgb->rgb[2 * rgb->stride_rgb + 6], 0x80102030u);
    // The caller's buffer has only 21 words, so a width of 5000 has to be refused before the rows
    // are copied.
    EXPECT_EQ(videosurface_create_rgb32_from_data(5000, 3, rows.data(), 7, false, nullptr, nullptr),
              nullptr);
    videosurface_destroy(rgb);
}

}  // namespace
