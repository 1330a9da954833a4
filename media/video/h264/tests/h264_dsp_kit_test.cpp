/*
 * Holds the kit forms of the H.264 sample routines to byte-identical output with the plain forms.
 * The compare functions draw pseudo-random inputs from a generator handed to them, give both forms
 * equal copies, and compare the output buffers; the first test runs them one after another from a
 * list. The second test checks which function pointers the dispatch table ends up with when the
 * kit is preferred and when it is not. The last feeds QPs above 51 to the luma macroblock filter.
 * Surfaces are owned by the function that creates them and destroyed there.
 */
#include "media/video/h264/h264_dsp_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_transform.h"

namespace {

using Rng = std::mt19937;

uint8_t randomByte(Rng& rng) {
    return static_cast<uint8_t>(rng() & 0xFF);
}

// A 64x48 YUV 4:2:0 surface; samples near base with the given spread.
videosurface* randomSurface(Rng& rng, int base, int spread) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, 0);
    // The sum has to stay within 0 to 255, or the cast wraps, and spread must not be zero. Base
    // 100 with spread 40 gives at most 139.
    auto sample = [&] { return static_cast<uint8_t>(base + static_cast<int>(rng() % spread)); };
    for (int r = 0; r < 48; ++r) {
        for (int c = 0; c < 64; ++c) {
            s->y[r * s->stride_y + c] = sample();
        }
    }
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 32; ++c) {
            s->u[r * s->stride_uv + c] = sample();
            s->v[r * s->stride_uv + c] = sample();
        }
    }
    // Has to follow the fill loops, since the margins are extended from the samples just written.
    videosurface_extend_margins(s);
    return s;
}

// Copies only the visible samples, 64x48 luma and twice 32x24 chroma, 4608 bytes in all. Padding
// between the width and the stride is left out, so surfaces can be compared with plain vector
// equality.
std::vector<uint8_t> planes(const videosurface* s) {
    std::vector<uint8_t> out;
    for (int r = 0; r < 48; ++r) {
        out.insert(out.end(), s->y + r * s->stride_y, s->y + r * s->stride_y + 64);
    }
    for (int r = 0; r < 24; ++r) {
        out.insert(out.end(), s->u + r * s->stride_uv, s->u + r * s->stride_uv + 32);
        out.insert(out.end(), s->v + r * s->stride_uv, s->v + r * s->stride_uv + 32);
    }
    return out;
}

void compareMotionCompensation(Rng& rng) {
    // Entries 0 and 3 are filled; the rest stay null, among them entry 5, which the loop picks on
    // purpose.
    videosurface* refs[16] = {};
    refs[0] = randomSurface(rng, 0, 256);
    refs[3] = randomSurface(rng, 0, 256);
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    for (int i = 0; i < 3000; ++i) {
        const int* size = sizes[rng() % 7];
        // Block origins are macroblock corners, x up to 48 and y up to 32, so even a 16x16 block
        // starts inside the 64x48 picture.
        int x = static_cast<int>(rng() % 4) * 16, y = static_cast<int>(rng() % 3) * 16;
        // Mostly vectors near the picture, some far outside it, some to an
        // empty entry.
        int range = rng() % 8 == 0 ? 4000 : 120;
        // The draw is symmetric but for the upper end: range 120 gives -120 to 119, which is about
        // 30 luma samples in the quarter-sample units of H.264.
        int mvx = static_cast<int>(rng() % (2 * range)) - range;
        int mvy = static_cast<int>(rng() % (2 * range)) - range;
        int ref = rng() % 4 == 0 ? 5 : (rng() % 2 ? 0 : 3);
        uint32_t motion = h264_motion_pack(mvx, mvy, ref);
        uint8_t plain[16 * 16], kit[16 * 16];
        bool plain_ok = h264_mc_luma(refs, x, y, motion, plain, 16, size[0], size[1]);
        bool kit_ok = ipp_h264_mc_luma(refs, x, y, motion, kit, 16, size[0], size[1]);
        ASSERT_EQ(plain_ok, kit_ok) << mvx << "," << mvy << " ref " << ref;
        // Runs whatever the two calls returned, so both forms must also leave the same block when
        // they report false.
        for (int r = 0; r < size[1]; ++r) {
            // Only size[0] bytes of each 16-byte row count; for narrower blocks the rest of the
            // row is uninitialised.
            ASSERT_EQ(0, memcmp(plain + 16 * r, kit + 16 * r, static_cast<size_t>(size[0])))
                << mvx << "," << mvy << " size " << size[0] << "x" << size[1];
        }
    }
    videosurface_destroy(refs[0]);
    videosurface_destroy(refs[3]);
}

void compareReconstruction(Rng& rng) {
    for (int i = 0; i < 500; ++i) {
        uint8_t plain[16 * 16], kit[16 * 16];
        for (uint8_t& v : plain) {
            v = randomByte(rng);
        }
        // Both forms work in place on the prediction, so each needs its own copy of the same
        // starting samples.
        memcpy(kit, plain, sizeof(plain));
        // The first case sets just bits 0 and 15, so both ends of the mask are certain to be
        // covered; later cases draw all 16 bits.
        uint32_t mask = i == 0 ? 0x8001u : rng() & 0xFFFF;
        int qp = static_cast<int>(rng() % 52);
        alignas(16) int16_t coefficients[2][16 * 16];
        for (int k = 0; k < 16 * 16; ++k) {
            coefficients[0][k] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        }
        // Each call gets its own coefficients, so nothing one form does to its input can reach the
        // other.
        memcpy(coefficients[1], coefficients[0], sizeof(coefficients[0]));
        h264_reconstruct_luma_4x4(plain, 16, coefficients[0], mask, qp);
        ipp_h264_reconstruct_luma_4x4(kit, 16, coefficients[1], mask, qp);
        // Compares the whole macroblock, so samples the mask leaves out must agree as well.
        ASSERT_EQ(0, memcmp(plain, kit, sizeof(plain))) << "mask " << mask << " qp " << qp;
    }
}

void compareIntra(Rng& rng) {
    // A 16x16 block with a border row and column (and 8 more top-right).
    constexpr int kStride = 32;
    for (int i = 0; i < 400; ++i) {
        uint8_t plain[kStride * 17], kit[kStride * 17];
        for (uint8_t& v : plain) {
            v = randomByte(rng);
        }
        memcpy(kit, plain, sizeof(plain));
        // Availability is drawn independently of the mode, so modes also meet missing neighbours,
        // and both forms must settle on the same result.
        bool left = rng() & 1, top = rng() & 1, top_left = rng() & 1, top_right = rng() & 1;
        // Starting at row 1, column 1 keeps the row above and the column to the left inside the
        // array.
        uint8_t* p = plain + kStride + 1;
        uint8_t* k = kit + kStride + 1;
        if (i % 2) {
            int mode = static_cast<int>(rng() % 4);
            h264_intra_pred_16x16(p, kStride, mode, left, top, top_left);
            ipp_h264_intra_pred_16x16(k, kStride, mode, left, top, top_left);
        } else {
            int mode = static_cast<int>(rng() % 9);
            h264_intra_pred_4x4(p, kStride, mode, left, top, top_left, top_right);
            // The return value must be false for each mode and neighbour combination drawn, yet
            // the samples still have to match the plain form.
            EXPECT_FALSE(ipp_h264_intra_pred_4x4(k, kStride, mode, left, top, top_left, top_right));
        }
        // Covers the border and the unused columns too, so a write outside the block shows up as a
        // mismatch.
        ASSERT_EQ(0, memcmp(plain, kit, sizeof(plain))) << "case " << i;
    }
}

// Strength halves as the deblocking queue writes them: bS 4 only as a whole
// macroblock edge.
uint32_t randomHalf(Rng& rng, bool outer) {
    if (outer && rng() % 4 == 0) {
        return 0x4444;
    }
    uint32_t half = 0;
    for (int q = 0; q < 4; ++q) {
        // The first strength drawn ends up in the top nibble: draws 1, 2, 3, 0 give 0x1230.
        half = half << 4 | static_cast<uint32_t>(rng() % 4);
    }
    // One half in five is cleared, so edges with nothing to filter occur often.
    return rng() % 5 == 0 ? 0 : half;
}

// Records of one row of a 4x3 macroblock picture, full and short mixed.
void randomRecords(Rng& rng, int row, std::vector<uint32_t>* luma, std::vector<uint32_t>* chroma) {
    for (int x = 0; x < 4; ++x) {
        bool full = rng() & 1;
        uint32_t flags = H264_DEBLOCK_RECORD_PRESENT | (full ? H264_DEBLOCK_RECORD_INTERNAL : 0);
        // QP bytes up to 63, as a 6-bit QP field can carry.
        uint32_t qp_word = flags | (rng() % 64) << 16 | (rng() % 64) << 8 | (rng() % 64);
        uint32_t words[4];
        for (int e = 0; e < 4; ++e) {
            // Each word packs two independent halves. Only word 0, the macroblock edge, may carry
            // 0x4444.
            words[e] = randomHalf(rng, e == 0) << 16 | randomHalf(rng, e == 0);
        }
        uint32_t position = static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(row);
        // A short record is three words. A full one has six for luma but four for chroma, which
        // takes only words[2] because a 4:2:0 chroma block has a single internal edge, at its
        // middle.
        luma->insert(luma->end(), {position, qp_word, words[0]});
        chroma->insert(chroma->end(), {position, qp_word, words[0]});
        if (full) {
            luma->insert(luma->end(), {words[1], words[2], words[3]});
            chroma->push_back(words[2]);
        }
    }
}

void compareDeblocking(Rng& rng) {
    int filtered = 0;
    for (int i = 0; i < 300; ++i) {
        uint32_t seed = rng();
        int spread = 1 + static_cast<int>(rng() % 40);
        Rng picture_rng(seed);
        videosurface* plain = randomSurface(picture_rng, 100, spread);
        // Reseeding makes the second surface a sample-for-sample copy of the first.
        picture_rng.seed(seed);
        videosurface* kit = randomSurface(picture_rng, 100, spread);
        h264_deblock_context plain_context, kit_context;
        h264_deblocking_init(&plain_context, plain, "PLAIN", 0);
        h264_deblocking_init(&kit_context, kit, "KIT", 0);
        int a = static_cast<int>(rng() % 13) - 6, b = static_cast<int>(rng() % 13) - 6;
        h264_deblocking_configure(&plain_context, 0, a, b, 0);
        h264_deblocking_configure(&kit_context, 0, a, b, 0);
        // Taken before filtering, to tell later whether the plain form changed anything.
        std::vector<uint8_t> before = planes(plain);
        std::vector<uint32_t> luma, chroma;
        // Row 1 or 2 gives the macroblocks a row above them, so their top edge has picture samples
        // on both sides.
        randomRecords(rng, 1 + static_cast<int>(rng() % 2), &luma, &chroma);
        // The length passed is a count of 32-bit words, not of records.
        h264_deblock_luma_edges(&plain_context, luma.data(), luma.size());
        h264_deblock_chroma_edges(&plain_context, chroma.data(), chroma.size());
        h264_deblock_luma_edges_kit(&kit_context, luma.data(), luma.size());
        h264_deblock_chroma_edges_kit(&kit_context, chroma.data(), chroma.size());
        EXPECT_EQ(planes(plain), planes(kit)) << "case " << i;
        filtered += planes(plain) != before;
        videosurface_destroy(plain);
        videosurface_destroy(kit);
    }
    // Most cases move samples; the comparison is not between two untouched pictures.
    EXPECT_GT(filtered, 200);
}

struct KitCase {
    const char* slot;
    std::function<void(Rng&)> compare;
};

TEST(IppH264, KitFormsEqualThePlainFormsOnRandomInputs) {
    const KitCase cases[] = {
        {"mc_luma", compareMotionCompensation},
        {"reconstruct_luma_4x4", compareReconstruction},
        {"intra_pred_16x16 and 4x4", compareIntra},
        {"deblock_luma_edges and deblock_chroma_edges", compareDeblocking},
    };
    for (const KitCase& c : cases) {
        SCOPED_TRACE(c.slot);
        // A fresh seed for each entry keeps its inputs independent of how many numbers the entries
        // before it drew.
        Rng rng(42);
        c.compare(rng);
    }
}

TEST(IppH264, PreferredKitTakesSlots2456And89) {
    h264_dsp_kit_slots slots;
    ipp_h264_kit_slots(true, &slots);
    h264_dsp_table table;
    // With no CPU flags set, the kit slots alone decide whether these entries differ from the
    // plain forms.
    h264_dsp_fill(&table, 0, &slots);
    EXPECT_EQ(table.mc_luma, ipp_h264_mc_luma);
    EXPECT_EQ(table.reconstruct_luma_4x4, ipp_h264_reconstruct_luma_4x4);
    EXPECT_EQ(table.intra_pred_16x16, ipp_h264_intra_pred_16x16);
    EXPECT_EQ(table.intra_pred_4x4, ipp_h264_intra_pred_4x4);
    EXPECT_EQ(table.deblock_luma_edges, h264_deblock_luma_edges_kit);
    EXPECT_EQ(table.deblock_chroma_edges, h264_deblock_chroma_edges_kit);
    ipp_h264_kit_slots(false, &slots);
    h264_dsp_fill(&table, 0, &slots);
    EXPECT_EQ(table.mc_luma, h264_mc_luma);
    EXPECT_EQ(table.deblock_luma_edges, h264_deblock_luma_edges);
    EXPECT_EQ(table.deblock_chroma_edges, h264_deblock_chroma_edges);
}

TEST(IppH264, FilterOffsetsClipTheIndexesOfOutOfRangeQps) {
    // QP 63 with no offset: the tables' last row, as with the plain form.
    Rng rng(9);
    videosurface* plain = randomSurface(rng, 100, 30);
    rng.seed(9);
    videosurface* kit = randomSurface(rng, 100, 30);
    const uint32_t strengths[4] = {0x22222222u, 0x11111111u, 0x33333333u, 0x22222222u};
    uint32_t qp_word =
        H264_DEBLOCK_RECORD_PRESENT | H264_DEBLOCK_RECORD_INTERNAL | 63u << 16 | 63u << 8 | 63u;
    // Position x 1, row 1 is the macroblock at sample (16, 16), the same one the kit call below
    // addresses by pointer.
    const uint32_t record[6] = {1u << 16 | 1u, qp_word,      strengths[0],
                                strengths[1],  strengths[2], strengths[3]};
    h264_deblock_context context;
    h264_deblocking_init(&context, plain, "PLAIN", 0);
    h264_deblock_luma_edges(&context, record, 6);
    // Called directly on the macroblock with both offsets zero. The plain side is not configured
    // and runs with what init sets, so the match depends on those offsets being zero too.
    ipp_h264_deblock_luma_mb(kit->y + 16 * kit->stride_y + 16, kit->stride_y, qp_word, strengths, 0,
                             0);
    EXPECT_EQ(planes(plain), planes(kit));
    videosurface_destroy(plain);
    videosurface_destroy(kit);
}

}  // namespace
