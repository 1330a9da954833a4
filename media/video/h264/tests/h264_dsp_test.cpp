// The table's variants: every SIMD form equals the plain form on random
// blocks; the variant rule; the one-time start-up raced by two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/media_common/cpu_info.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_sad.h"
#include "media/video/h264/h264_transform.h"
#include "media/video/h264/tests/h264_test_support.h"

namespace {

// Asks the processor at run time. Comparisons that need SSSE3 return early without it, because
// running such a form there would hit an illegal instruction; the trial then counts as passed.
bool hasSsse3() {
    return __builtin_cpu_supports("ssse3");
}

// The flags come from the caller, not from the processor, and the null kit leaves the choice to
// them alone. The table is a local copy, so trying out variants does not disturb the one
// h264_dsp() returns.
h264_dsp_table tableFor(uint32_t flags) {
    h264_dsp_table t;
    h264_dsp_fill(&t, flags, nullptr);
    return t;
}

void randomCoefficients(int16_t* v, int n, std::mt19937& rng, int range) {
    // Both ends are inclusive. With range 32768 a draw of 32768 is one past int16_t, and the cast
    // turns it into -32768.
    std::uniform_int_distribution<int> value(-range, range);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(value(rng));
}

// Inverse transform: the table's SSE2 form against the plain one, values
// over the whole 16-bit range (wrapping alike).
void compareInverse(std::mt19937& rng) {
    alignas(16) int16_t a[16 * 5];
    // The 80 values are five blocks of sixteen. About half the trials use the full range to
    // provoke wrapping, the others stay within 2000 either way.
    randomCoefficients(a, 80, rng, rng() & 1 ? 32768 : 2000);
    alignas(16) int16_t b[16 * 5];
    memcpy(b, a, sizeof a);
    // Flags 0 already selects the SSE2 form, which is why no processor check precedes it and why
    // the plain form is called by its own name.
    tableFor(0).inverse_transform_4x4(a, 5);
    h264_inverse_transform_4x4_plain(b, 5);
    ASSERT_EQ(memcmp(a, b, sizeof a), 0);
}

void compareSadCandidates(std::mt19937& rng) {
    H264Test::AlignedBytes src(256);
    std::vector<uint8_t> ref(64 * 40);
    H264Test::fillRandom(src.data(), 256, rng);
    H264Test::fillRandom(ref.data(), ref.size(), rng);
    const uint8_t* refs[4];
    // Start offsets go up to 1319 and have no alignment. With stride 64 the last byte of a 16x16
    // block is then 1319 + 15 * 64 + 15 = 2294, inside the 2560 bytes of ref.
    for (auto& r : refs) r = ref.data() + rng() % (64 * 20 + 40);
    uint32_t a[16];
    uint32_t b[16];
    tableFor(0).sad_16x16_x4(refs, 64, src.data(), 16, a);
    h264_sad_16x16_x4_plain(refs, 64, src.data(), 16, b);
    // Compares all sixteen results, four for each of the four candidates.
    ASSERT_EQ(memcmp(a, b, sizeof a), 0);
}

void compareSadPhases(std::mt19937& rng) {
    H264Test::AlignedBytes src(32 * 16);
    // 960 bytes leave room for the extra row and column that interpolation may read: a 17x17 area
    // from offset 15 ends at 15 + 16 * 48 + 16 = 799.
    std::vector<uint8_t> ref(48 * 20);
    H264Test::fillRandom(src.data(), 32 * 16, rng);
    H264Test::fillRandom(ref.data(), ref.size(), rng);
    for (int phase = 0; phase < 16; ++phase) {
        uint32_t a[4];
        uint32_t b[4];
        const uint8_t* r = ref.data() + rng() % 16;
        // The two low bits of phase and the two high bits are the two fractional positions, so the
        // loop covers all 4x4 combinations; phase 6 passes 2 and 1.
        h264_sad_subpel_16x16(r, 48, src.data(), 32, phase & 3, phase >> 2, a);
        h264_sad_subpel_16x16_plain(r, 48, src.data(), 32, phase & 3, phase >> 2, b);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << phase;
    }
}

void compareChroma(std::mt19937& rng) {
    if (!hasSsse3()) return;
    // Static, so the surface is built on the first trial and shared by the later ones instead of
    // being created each time.
    static videosurface* ref = H264Test::randomReference(64, 64, 11);
    videosurface* refs[16] = {};
    // The index must match the reference packed into the motion word below.
    refs[5] = ref;
    const int sizes[][2] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}, {8, 2}};
    for (const auto& size : sizes) {
        // Vectors run from -200 to 199. In 4:2:0 chroma these are eighths of a sample, up to 25
        // samples either way.
        int mvx = static_cast<int>(rng() % 400) - 200;
        int mvy = static_cast<int>(rng() % 400) - 200;
        uint32_t motion = h264_motion_pack(mvx, mvy, 5);
        uint8_t a[2][64];
        uint8_t b[2][64];
        int x = 8 * static_cast<int>(rng() % 8);
        int y = 8 * static_cast<int>(rng() % 8);
        tableFor(CPU_FEATURE_SSSE3).mc_chroma(refs, x, y, motion, a[0], a[1], 8, size[0], size[1]);
        h264_mc_chroma(refs, x, y, motion, b[0], b[1], 8, size[0], size[1]);
        for (int r = 0; r < size[1]; ++r) {
            // Both chroma planes are checked, over the block's own width only; the rest of each
            // 8-byte row is uninitialised for narrow blocks.
            ASSERT_EQ(memcmp(a[0] + 8 * r, b[0] + 8 * r, static_cast<size_t>(size[0])), 0);
            ASSERT_EQ(memcmp(a[1] + 8 * r, b[1] + 8 * r, static_cast<size_t>(size[0])), 0);
        }
    }
}

// Luma at every phase, block size and position, reaching into the margins
// and beyond them (clamped alike).
void compareLuma(std::mt19937& rng) {
    if (!hasSsse3()) return;
    static videosurface* ref = H264Test::randomReference(64, 48, 13);
    videosurface* refs[16] = {};
    refs[2] = ref;
    // Besides the H.264 partition sizes the list has 12x4, 4x2 and 16x3, so widths and row counts
    // outside the standard set must match too.
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4},
                            {4, 8},   {4, 4},  {12, 4}, {4, 2}, {16, 3}};
    for (const auto& size : sizes) {
        // Three sizes in four use vectors up to 40 samples long, the others up to 200, far past a
        // 64x48 picture.
        int reach = rng() % 4 ? 160 : 800;
        int mvx = static_cast<int>(rng() % unsigned(2 * reach)) - reach;
        int mvy = static_cast<int>(rng() % unsigned(2 * reach)) - reach;
        uint32_t motion = h264_motion_pack(mvx, mvy, 2);
        uint8_t a[16 * 16];
        uint8_t b[16 * 16];
        // Origins are multiples of 4 up to 60 and 44, so a wide block can leave the picture even
        // with a small vector: at x 60 a 16-wide block covers columns 60 to 75.
        int x = 4 * static_cast<int>(rng() % 16);
        int y = 4 * static_cast<int>(rng() % 12);
        bool ka = tableFor(CPU_FEATURE_SSSE3).mc_luma(refs, x, y, motion, a, 16, size[0], size[1]);
        bool kb = h264_mc_luma(refs, x, y, motion, b, 16, size[0], size[1]);
        ASSERT_EQ(ka, kb);
        for (int r = 0; r < size[1]; ++r) {
            ASSERT_EQ(memcmp(a + 16 * r, b + 16 * r, static_cast<size_t>(size[0])), 0)
                << "mv " << mvx << "," << mvy << " size " << size[0] << "x" << size[1] << " row "
                << r;
        }
    }
}

// A 64x64 picture of flat blocks (8x8 luma, 4x4 chroma) with small noise
// (edges the filters act on), or of random samples.
videosurface* deblockPicture(std::mt19937& rng) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
    bool noise_only = rng() % 4 == 0;
    int spread = 1 + static_cast<int>(rng() % 12);
    struct Plane {
        uint8_t* at;
        int stride;
        int size;
        int block;
    };
    for (const Plane& plane : {Plane{s->y, s->stride_y, 64, 8}, Plane{s->u, s->stride_uv, 32, 4},
                               Plane{s->v, s->stride_uv, 32, 4}}) {
        // One 8x8 grid serves all planes, since 64 / 8 and 32 / 4 are both 8. Block borders in
        // chroma therefore fall at the same picture positions as in luma.
        int base[8][8];
        for (auto& row : base) {
            for (int& b : row) b = static_cast<int>(rng() % 256);
        }
        for (int y = 0; y < plane.size; ++y) {
            for (int x = 0; x < plane.size; ++x) {
                int noise = static_cast<int>(rng() % unsigned(2 * spread)) - spread;
                int v = noise_only ? static_cast<int>(rng() % 256)
                                   : base[y / plane.block][x / plane.block] + noise;
                // The clamp matters where the noise passes the ends of the range: base 3 with
                // noise -10 becomes 0 instead of wrapping to 249.
                plane.at[y * plane.stride + x] =
                    static_cast<uint8_t>(std::min(255, std::max(0, v)));
            }
        }
    }
    videosurface_extend_margins(s);
    return s;
}

// The picture's planes with 8 samples of margin around them, row by row.
std::vector<std::pair<uint8_t*, size_t>> pictureRows(videosurface* s) {
    // Taking in the margin lets a comparison notice writes just outside the picture. The entries
    // are pointers into the surface, so they are valid only until it is destroyed.
    std::vector<std::pair<uint8_t*, size_t>> rows;
    // Luma gives 80 rows of 80 bytes, and each chroma plane 48 rows of 48. Surfaces of the same
    // size yield their rows in the same order, so entries can be paired by index.
    for (int row = -8; row < 72; ++row) rows.emplace_back(s->y + row * s->stride_y - 8, 80);
    for (uint8_t* plane : {s->u, s->v}) {
        for (int row = -8; row < 40; ++row) rows.emplace_back(plane + row * s->stride_uv - 8, 48);
    }
    return rows;
}

// Deblocking records of random macroblocks, strengths (bS 4 whole edges
// among them), QPs and offsets: both forms of slot 8 (luma) or 9 (chroma)
// filter alike.
void compareDeblock(std::mt19937& rng, bool luma, uint32_t flags = CPU_FEATURE_SSSE3) {
    if (!hasSsse3()) return;
    videosurface* a = deblockPicture(rng);
    videosurface* b = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
    auto rows_a = pictureRows(a);
    auto rows_b = pictureRows(b);
    // Copies the margins along with the picture, because filtering at column 0 or row 0 touches
    // samples beyond the edge and both surfaces must start out equal there.
    for (size_t i = 0; i < rows_a.size(); ++i)
        memcpy(rows_b[i].first, rows_a[i].first, rows_a[i].second);
    std::vector<uint32_t> records;
    for (int mb = 0; mb < 6; ++mb) {
        bool internal = rng() % 2;
        // Column in the high half, row in the low half. Positions may repeat among the six
        // records, so a macroblock can be filtered twice and both forms have to follow the record
        // order.
        uint32_t position = (rng() % 4) << 16 | (rng() % 4);
        uint32_t qp_word =
            H264_DEBLOCK_RECORD_PRESENT | (internal ? H264_DEBLOCK_RECORD_INTERNAL : 0);
        // Fills the three QP bytes with values from 0 to 51.
        for (int shift = 0; shift <= 16; shift += 8) qp_word |= (rng() % 52) << shift;
        records.push_back(position);
        records.push_back(qp_word);
        // The number of strength words depends on the plane: a record with internal edges has four
        // for luma and two for chroma, any other has one. Both forms walk the records by this
        // layout, so a wrong count would shift all that follow.
        for (int e = 0; e < (internal ? (luma ? 4 : 2) : 1); ++e) {
            uint32_t word = 0;
            // Each nibble is 0 to 4, so strength 4 also turns up singly and on internal edges.
            for (int nibble = 0; nibble < 8; ++nibble) word |= (rng() % 5) << (4 * nibble);
            // The low and high halves are turned into whole strength-4 edges independently, which
            // makes both so in about one word in nine.
            if (rng() % 3 == 0) word = (word & 0xFFFF0000u) | 0x4444;
            if (rng() % 3 == 0) word = (word & 0xFFFFu) | 0x44440000u;
            records.push_back(word);
        }
    }
    int offset_a = static_cast<int>(rng() % 13) - 6;
    int offset_b = static_cast<int>(rng() % 13) - 6;
    h264_dsp_table simd = tableFor(flags);
    h264_deblock_fn forms[2] = {luma ? simd.deblock_luma_edges : simd.deblock_chroma_edges,
                                luma ? h264_deblock_luma_edges : h264_deblock_chroma_edges};
    videosurface* pictures[2] = {a, b};
    // Each form gets a fresh context with the same offsets, so no state passes from one run to the
    // other.
    for (int i = 0; i < 2; ++i) {
        h264_deblock_context context;
        h264_deblocking_init(&context, pictures[i], "test", 0);
        h264_deblocking_configure(&context, 0, offset_a, offset_b, 0);
        forms[i](&context, records.data(), records.size());
    }
    // The result is gathered in a flag because ASSERT_TRUE returns from the function on failure;
    // testing it last lets both surfaces be destroyed first.
    bool same = true;
    for (size_t i = 0; i < rows_a.size(); ++i) {
        same = same && memcmp(rows_a[i].first, rows_b[i].first, rows_a[i].second) == 0;
    }
    videosurface_destroy(a);
    videosurface_destroy(b);
    ASSERT_TRUE(same) << "offsets " << offset_a << " " << offset_b;
}

void compareDeblockLuma(std::mt19937& rng) {
    compareDeblock(rng, true);
}

void compareDeblockChroma(std::mt19937& rng) {
    compareDeblock(rng, false);
}

// The AVX2 forms of slots 8 and 9, where the processor has them.
void compareDeblockLumaAvx2(std::mt19937& rng) {
    if (!__builtin_cpu_supports("avx2")) return;
    // AVX2 is added to SSSE3 rather than passed alone, the same combination VariantRule uses for
    // its avx2 table.
    compareDeblock(rng, true, CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2);
}

void compareDeblockChromaAvx2(std::mt19937& rng) {
    if (!__builtin_cpu_supports("avx2")) return;
    compareDeblock(rng, false, CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2);
}

void compareQuantise(std::mt19937& rng) {
    if (!hasSsse3()) return;
    int qp = static_cast<int>(rng() % 52);
    uint16_t scale[16];
    // Half the factors stay below 14000, the other half may take any 16-bit value, including those
    // with the top bit set.
    for (uint16_t& s : scale) s = static_cast<uint16_t>(rng() % 2 ? rng() % 14000 : rng());
    // From 1 to 32, so it never exceeds the 32 groups of sixteen coefficients in the buffers.
    int bits = 1 + static_cast<int>(rng() % 32);
    uint32_t mask = static_cast<uint32_t>(rng());
    // Three trials in four use the usual H.264 shift, 15 for QP 0 up to 23 for QP 51. The rest
    // range from -4 to 35, so the forms must also agree on negative shifts and on shifts of 32 and
    // more.
    int shift = rng() % 4 ? 15 + qp / 6 : static_cast<int>(rng() % 40) - 4;
    // Half the time a third of the quantiser step: QP 24 gives a shift of 19 and (1 << 19) / 3 =
    // 174762. Otherwise any 32-bit value, drawn independently of the shift.
    uint32_t rounding = rng() % 2 ? (1u << (15 + qp / 6)) / 3 : static_cast<uint32_t>(rng());
    bool compact = rng() & 1;
    alignas(16) int16_t a[16 * 32];
    randomCoefficients(a, 16 * 32, rng, rng() % 2 ? 32768 : 600);
    alignas(16) int16_t b[16 * 32];
    memcpy(b, a, sizeof a);
    uint32_t ka =
        tableFor(CPU_FEATURE_SSSE3).quantise_4x4(a, bits, scale, rounding, shift, mask, compact);
    uint32_t kb = h264_quantise_4x4(b, bits, scale, rounding, shift, mask, compact);
    ASSERT_EQ(ka, kb);
    // The whole buffer is compared, so the groups beyond bits have to match too.
    ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "bits " << bits << " shift " << shift;
}

TEST(H264DspVariants, EverySimdFormEqualsThePlainForm) {
    struct Case {
        const char* slot;
        std::function<void(std::mt19937&)> compare;
    };
    const Case cases[] = {
        {"inverse_transform_4x4", compareInverse},
        {"sad_16x16_x4", compareSadCandidates},
        {"sad_subpel_16x16", compareSadPhases},
        {"mc_chroma", compareChroma},
        {"quantise_4x4", compareQuantise},
        {"mc_luma", compareLuma},
        {"deblock_luma_edges", compareDeblockLuma},
        {"deblock_chroma_edges", compareDeblockChroma},
        {"deblock_luma_edges avx2", compareDeblockLumaAvx2},
        {"deblock_chroma_edges avx2", compareDeblockChromaAvx2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        std::mt19937 rng(42);
        // A failed ASSERT leaves only the compare function, so the loop has to ask for it. The
        // failure stays recorded for the whole test, and the cases after it run no trials.
        for (int trial = 0; trial < 300 && !testing::Test::HasFatalFailure(); ++trial) {
            c.compare(rng);
        }
    }
}

// Only its address matters: the test checks that the table points here and never calls it.
bool kitMcLuma(videosurface* const*, int, int, uint32_t, uint8_t*, int, int, int) {
    return false;
}

TEST(H264DspVariants, VariantRule) {
    h264_dsp_table plain = tableFor(0);
    EXPECT_EQ(plain.mc_chroma, &h264_mc_chroma);
    EXPECT_EQ(plain.quantise_4x4, &h264_quantise_4x4);
    EXPECT_EQ(plain.mc_luma, &h264_mc_luma);
    EXPECT_EQ(plain.deblock_luma_edges, &h264_deblock_luma_edges);
    EXPECT_EQ(plain.deblock_chroma_edges, &h264_deblock_chroma_edges);
    h264_dsp_table ssse3 = tableFor(CPU_FEATURE_SSSE3);
    // These checks show only that another form was chosen; that it computes the same result is the
    // concern of the comparison test above.
    EXPECT_NE(ssse3.mc_chroma, &h264_mc_chroma);
    EXPECT_NE(ssse3.quantise_4x4, &h264_quantise_4x4);
    EXPECT_NE(ssse3.mc_luma, &h264_mc_luma);
    EXPECT_NE(ssse3.deblock_luma_edges, &h264_deblock_luma_edges);
    EXPECT_NE(ssse3.deblock_chroma_edges, &h264_deblock_chroma_edges);
    h264_dsp_table avx2 = tableFor(CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2);
    EXPECT_NE(avx2.deblock_luma_edges, ssse3.deblock_luma_edges);
    EXPECT_NE(avx2.deblock_chroma_edges, ssse3.deblock_chroma_edges);
    // The empty initialiser leaves preferred false and the other function pointers null, so
    // mc_luma is the one slot the kit offers.
    h264_dsp_kit_slots kit = {};
    kit.mc_luma = kitMcLuma;
    h264_dsp_table t;
    h264_dsp_fill(&t, CPU_FEATURE_SSSE3, &kit);
    EXPECT_EQ(t.mc_luma, ssse3.mc_luma);  // not preferred: own forms
    kit.preferred = true;
    h264_dsp_fill(&t, CPU_FEATURE_SSSE3, &kit);
    EXPECT_EQ(t.mc_luma, &kitMcLuma);
    EXPECT_EQ(t.reconstruct_luma_4x4, &h264_reconstruct_luma_4x4);  // no kit form given
}

// Two threads make the process's first H.264 allocation together: one builds
// the pool and the table, the other waits; both get blocks and a whole table.
TEST(H264BlockAllocatorStartup, FirstAllocationRacedByTwoThreads) {
    // The start-up is raced only if nothing earlier in the process has allocated a block or built
    // the shared table; the tests above fill tables of their own.
    void* blocks[2] = {};
    const h264_dsp_table* tables[2] = {};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, since the loop variable moves on while the thread runs.
        // Each thread writes only its own array elements, so the arrays need no lock.
        threads[i] = std::thread([&, i] {
            blocks[i] = h264_block_alloc_zeroed(1000);
            tables[i] = &h264_dsp();
        });
    }
    // The joins come before any read of blocks and tables, and make the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(blocks[i], nullptr);
        // Byte 999 is the last of the 1000 requested, so the zeroing has to reach the end of the
        // block.
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[999], 0);
        EXPECT_NE(tables[i]->inverse_transform_4x4, nullptr);
        EXPECT_NE(tables[i]->quantise_4x4, nullptr);
        h264_block_check(blocks[i]);
    }
    // The count is for the whole allocator, so exactly 2 also means that no other code holds a
    // block at this point.
    EXPECT_EQ(h264_block_allocator_blocks_in_use(), 2);
    h264_block_free(blocks[0]);
    h264_block_free(blocks[1]);
    EXPECT_EQ(h264_block_allocator_blocks_in_use(), 0);
    // The kit hand-over is closed once the table exists.
    h264_dsp_kit_slots kit = {};
    kit.preferred = true;
    // Refused even though preferred is set, so a kit has to be installed before the first use of
    // the table.
    EXPECT_FALSE(h264_dsp_install_kit(&kit));
    // A length past the pool's range is refused, not fatal.
    EXPECT_EQ(h264_block_alloc(0x70000000), nullptr);
}

}  // namespace
