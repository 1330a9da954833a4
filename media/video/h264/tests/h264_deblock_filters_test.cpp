/*
 * Checks the deblocking filters at three levels: one line of samples across an edge, a whole
 * macroblock edge, and packed edge records applied to a picture. Line results are compared with
 * values worked out by hand, and edge and record results with the same filtering done through a
 * lower-level call. Pictures built from the same seed are identical, so one can be filtered by
 * record and its twin directly. Small helpers for bit transposition, index clipping and border
 * masking are checked on their own.
 */
#include "media/video/h264/h264_deblock_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/tests/h264_test_support.h"

namespace {

// One line across a vertical edge: p3 p2 p1 p0 | q0 q1 q2 q3.
struct Line {
    uint8_t s[8];
};

// Since all 16 rows go in alike and have the same strength, they must come out alike, and row 0
// can stand for the result.
Line filterOneLine(Line in, int bs, int index_a, int index_b) {
    // A 16-line edge of identical lines; bs on every quarter.
    std::vector<uint8_t> plane(16 * 8);
    for (int r = 0; r < 16; ++r) {
        memcpy(&plane[static_cast<size_t>(r) * 8], in.s, 8);
    }
    // Strengths are packed as four 4-bit values, one for each quarter of the edge; bs 2 gives
    // 0x2222.
    uint32_t half = 0x1111u * static_cast<uint32_t>(bs);
    // The pointer names q0, the first sample after the edge, so four samples before it must be
    // readable.
    h264_filter_luma_edge(plane.data() + 4, 8, index_a, index_b, half, false);
    Line out;
    memcpy(out.s, plane.data(), 8);
    for (int r = 1; r < 16; ++r) {
        EXPECT_EQ(0, memcmp(out.s, &plane[static_cast<size_t>(r) * 8], 8)) << "row " << r;
    }
    return out;
}

struct LineCase {
    const char* name;
    int bs;
    int index;
    Line in, want;
};

TEST(DeblockFilters, LumaLinesMatchTheStandardsArithmetic) {
    // Normal case: delta is (4 * 10 - 10 + 4) >> 3 = 4, so p0 is 64 and q0 is 66. Then p1 moves by
    // (60 + 65 - 120) >> 1 = 2 and q1 by (70 + 65 - 140) >> 1 = -3. Strong case: p0 is (60 + 120 +
    // 120 + 140 + 70 + 4) >> 3 = 64 and p1 is (60 + 60 + 60 + 70 + 2) >> 2 = 63.
    const LineCase cases[] = {
        // tC0 5 + ap + aq: delta 4; p1 +2, q1 -3.
        {"normal", 2, 40, {{60, 60, 60, 60, 70, 70, 70, 70}}, {{60, 60, 62, 64, 66, 67, 70, 70}}},
        {"strong", 4, 40, {{60, 60, 60, 60, 70, 70, 70, 70}}, {{60, 61, 63, 64, 66, 68, 69, 70}}},
        // indexA below 16: alpha 0, nothing moves.
        {"alpha 0", 3, 15, {{60, 60, 60, 60, 61, 61, 61, 61}}, {{60, 60, 60, 60, 61, 61, 61, 61}}},
        // A step larger than alpha (80) is an edge of the picture: kept.
        {"real edge",
         4,
         40,
         {{0, 0, 0, 0, 200, 200, 200, 200}},
         {{0, 0, 0, 0, 200, 200, 200, 200}}},
    };
    for (const LineCase& c : cases) {
        Line got = filterOneLine(c.in, c.bs, c.index, c.index);
        EXPECT_EQ(0, memcmp(got.s, c.want.s, 8)) << c.name;
    }
}

TEST(DeblockFilters, BoundaryStrength4OnSomeQuartersUsesTheNormalFilterAtTheBs3Column) {
    std::mt19937 rng(7);
    std::vector<uint8_t> plane(16 * 16), want;
    for (auto& v : plane) {
        // Samples lie between 100 and 111, so neighbours differ by at most 11.
        v = static_cast<uint8_t>(100 + rng() % 12);
    }
    want = plane;
    int index = 44;
    // The top digit of 0x4440 belongs to quarter 0. Quarters 0 to 2 are therefore filtered, four
    // rows each, and the last quarter has strength 0 and must stay as it was.
    for (int q = 0; q < 3; ++q) {
        h264_filter_luma_lines(want.data() + 8 + 4 * q * 16, 1, 16, 4, h264_deblock_alpha[index],
                               h264_deblock_beta[index], h264_deblock_tc0[index][3]);
    }
    h264_filter_luma_edge(plane.data() + 8, 16, index, index, 0x4440, false);
    EXPECT_EQ(plane, want);
    // The strength 4 column repeats column 3, so indexing the table by a strength of 4 gives the
    // normal filter's bs 3 limit.
    EXPECT_EQ(h264_deblock_tc0[index][4], h264_deblock_tc0[index][3]);
}

// Bit 4 * r + c moves to bit 4 * c + r: bit 1 goes to bit 4, row 0 (0x000F) becomes column 0
// (0x1111), and the diagonal 0x8421 stays.
TEST(DeblockFilters, TransposeBits) {
    EXPECT_EQ(h264_transpose_bits_4x4(0x000F), 0x1111);
    EXPECT_EQ(h264_transpose_bits_4x4(0x8421), 0x8421);
    EXPECT_EQ(h264_transpose_bits_4x4(0x0002), 0x0010);
    std::mt19937 rng(3);
    for (int i = 0; i < 1000; ++i) {
        auto mask = static_cast<uint16_t>(rng());
        // Transposing twice must restore the mask.
        EXPECT_EQ(h264_transpose_bits_4x4(h264_transpose_bits_4x4(mask)), mask);
    }
}

TEST(DeblockFilters, IndexesClipAfterTheOffset) {
    // 45 + 12 is 57 and clips to 51; below, 3 - 12 is -9 and clips to 0.
    EXPECT_EQ(h264_deblock_index(45, 12), 51);
    EXPECT_EQ(h264_deblock_index(10, 0), 10);
    EXPECT_EQ(h264_deblock_index(3, -12), 0);
    EXPECT_EQ(h264_deblock_index(255, 0), 51);
    // Chroma QP equals the index below 30 and then grows more slowly, up to 39 at 51. The offset
    // is added and clipped first: 40 + 12 counts as 51.
    EXPECT_EQ(h264_chroma_qp(51, 0), 39);
    EXPECT_EQ(h264_chroma_qp(29, 0), 29);
    EXPECT_EQ(h264_chroma_qp(30, 0), 29);
    EXPECT_EQ(h264_chroma_qp(40, 12), 39);
}

// A picture of random samples in a small range, so that every edge passes
// the thresholds, and a context over it.
struct Picture {
    // 64 x 48 samples make 4 x 3 macroblocks. The picture owns its surface and the context works
    // on it, so a Picture must not be copied.
    explicit Picture(uint32_t seed) {
        surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
        std::mt19937 rng(seed);
        for (int r = 0; r < 48; ++r) {
            for (int c = 0; c < 64; ++c) {
                surface->y[r * surface->stride_y + c] = static_cast<uint8_t>(120 + rng() % 9);
            }
        }
        for (int r = 0; r < 24; ++r) {
            for (int c = 0; c < 32; ++c) {
                surface->u[r * surface->stride_uv + c] = static_cast<uint8_t>(60 + rng() % 7);
                surface->v[r * surface->stride_uv + c] = static_cast<uint8_t>(190 + rng() % 7);
            }
        }
        h264_deblocking_init(&context, surface, "TEST", 1);
    }
    ~Picture() { videosurface_destroy(surface); }
    // Copies only the visible 64 samples of each row, so whatever lies in the margins or stride
    // never affects a comparison.
    std::vector<uint8_t> luma() const {
        std::vector<uint8_t> out;
        for (int r = 0; r < 48; ++r) {
            out.insert(out.end(), surface->y + r * surface->stride_y,
                       surface->y + r * surface->stride_y + 64);
        }
        return out;
    }
    videosurface* surface;
    h264_deblock_context context;
};

TEST(DeblockFilters, LumaRecordWithoutStrengthFiltersNothing) {
    Picture picture(1);
    std::vector<uint8_t> before = picture.luma();
    // Word 0 holds the column in its high half and the row in its low half. Word 1 holds flags and
    // the QPs of the left, top and own macroblock, from high to low. The strengths follow, here a
    // single word of 0.
    const uint32_t record[3] = {(1u << 16) | 1u,
                                H264_DEBLOCK_RECORD_PRESENT | 30u << 16 | 30u << 8 | 30u, 0};
    h264_deblock_luma_edges(&picture.context, record, 3);
    EXPECT_EQ(picture.luma(), before);
}

// Edge 0 of a macroblock in column 0 or row 0 lies on the picture's border:
// nothing is filtered across it, whatever the record says.
TEST(DeblockFilters, RecordsOnThePictureBorderLeaveTheMarginAlone) {
    Picture picture(3);
    videosurface* s = picture.surface;
    // The comparison below reads up to four samples outside the picture, so the margin must be at
    // least that wide.
    ASSERT_GE(s->margin, 4);
    // Margins like the picture's edge samples: a filter across the border
    // would pass the thresholds and move them.
    videosurface_extend_margins(s);
    // Collects the strip above and to the left of macroblock (0, 0), corner included: four samples
    // deep in luma and two in chroma.
    auto margin = [s] {
        std::vector<uint8_t> out;
        for (int r = -4; r < 16; ++r) {
            // Rows above the picture take columns -4 to 15, rows inside it only the four columns
            // left of the border.
            for (int c = -4; c < (r < 0 ? 16 : 0); ++c) {
                out.push_back(s->y[r * s->stride_y + c]);
            }
        }
        for (int r = -2; r < 8; ++r) {
            for (int c = -2; c < (r < 0 ? 8 : 0); ++c) {
                out.push_back(s->u[r * s->stride_uv + c]);
                out.push_back(s->v[r * s->stride_uv + c]);
            }
        }
        return out;
    };
    std::vector<uint8_t> before = margin();
    const uint32_t qp_word =
        H264_DEBLOCK_RECORD_PRESENT | H264_DEBLOCK_RECORD_INTERNAL | 40u << 16 | 40u << 8 | 40u;
    // The internal flag brings the strengths of the inner edges: three more words in luma and one
    // in chroma. Strength 4 on both outer edges asks for filtering on the border, which must be
    // refused.
    const uint32_t luma[6] = {0, qp_word, 0x44444444u, 0x33333333u, 0x33333333u, 0x33333333u};
    const uint32_t chroma[4] = {0, qp_word, 0x44444444u, 0x33333333u};
    h264_deblock_luma_edges(&picture.context, luma, 6);
    h264_deblock_chroma_edges(&picture.context, chroma, 4);
    EXPECT_EQ(margin(), before);
    EXPECT_EQ(h264_deblock_inside_edges(0, 0x12345678u), 0u);
    // Column 1 in row 0 has a left neighbour but none above, so only the low half, the vertical
    // edge, remains. The next line is the reverse.
    EXPECT_EQ(h264_deblock_inside_edges(1u << 16, 0x12345678u), 0x00005678u);
    EXPECT_EQ(h264_deblock_inside_edges(1u, 0x12345678u), 0x12340000u);
    EXPECT_EQ(h264_deblock_inside_edges(1u << 16 | 1u, 0x12345678u), 0x12345678u);
}

struct RecordQpCase {
    const char* name;
    int own, left;
    // The offset is stored halved: 6 here means 12.
    int offset_a_half;
    int want_index_a;  // of the left macroblock edge
};

// A short record filters vertical edge 0 then horizontal edge 0 at the
// averaged QPs; the same edges filtered directly must give the same samples.
TEST(DeblockFilters, RecordEdgesUseTheAveragedAndOffsetQp) {
    // First case: (33 + 30 + 1) >> 1 is 32. Second: the average 45 plus 12 is 57, clipped to 51.
    const RecordQpCase cases[] = {
        {"qPav 32", 33, 30, 0, 32},
        {"offset 12 clips to 51", 45, 45, 6, 51},
    };
    for (const RecordQpCase& c : cases) {
        Picture by_record(5), direct(5);
        by_record.context.offset_a_half = static_cast<int8_t>(c.offset_a_half);
        uint32_t qp_word = H264_DEBLOCK_RECORD_PRESENT | static_cast<uint32_t>(c.left) << 16 |
                           static_cast<uint32_t>(c.own) << 8 | static_cast<uint32_t>(c.own);
        // Only the low half is set, so the vertical edge is filtered with strength 2 and the
        // horizontal edge not at all.
        const uint32_t record[3] = {(1u << 16) | 1u, qp_word, 0x00002222u};
        h264_deblock_luma_edges(&by_record.context, record, 3);
        videosurface* s = direct.surface;
        // Only offset A was changed, so index B is the plain average of the two QPs.
        int index_b = (c.own + c.left + 1) >> 1;
        h264_filter_luma_edge(s->y + 16 * s->stride_y + 16, s->stride_y, c.want_index_a, index_b,
                              0x2222, false);
        EXPECT_EQ(by_record.luma(), direct.luma()) << c.name;
        // A third, unfiltered picture from the same seed shows that the filter did change samples;
        // otherwise two untouched pictures would pass as equal.
        EXPECT_NE(by_record.luma(), Picture(5).luma()) << c.name;
    }
}

}  // namespace
