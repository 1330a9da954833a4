// Metadata and passthrough ids, edges, margins and macroblock loading.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/records/videosurface/videosurface.h"

namespace {

// Both crops read and write the id through their shared root, so an id set on a is seen through b.
// With no id set, the getter returns 0 and puts 64 in reason.
TEST(VideoSurfaceMetadata, PassthroughIdLivesOnTheCropRoot) {
    videosurface* root = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
    videosurface* a = videosurface_crop(root, 0, 0, 32, 32);
    videosurface* b = videosurface_crop(root, 32, 32, 32, 32);
    uint32_t reason = 0;
    EXPECT_EQ(videosurface_get_passthrough_id(b, nullptr, nullptr, &reason), 0u);
    EXPECT_EQ(reason, 64u);
    videosurface_set_passthrough_id(a, 0x1234, 90, 1, 2);
    uint64_t ts = 0;
    uint8_t flag = 0;
    EXPECT_EQ(videosurface_get_passthrough_id(b, &ts, &flag, nullptr), 0x1234u);
    EXPECT_EQ(ts, 90u);
    EXPECT_EQ(flag, 1);
    testing::internal::CaptureStdout();
    // The first id stays: a different id prints one message and changes neither the id nor its
    // timestamp, as the two reads from root show.
    videosurface_set_passthrough_id(b, 0x9999, 1, 0, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "videosurface: change passthrough id\n");
    EXPECT_EQ(videosurface_get_passthrough_id(root, &ts, nullptr, nullptr), 0x1234u);
    EXPECT_EQ(ts, 90u);
    for (videosurface* s : {a, b, root}) videosurface_destroy(s);
}

// In the third hash case, 0x100 rotated left by 3 is 0x800, and with the low bit set and 1 << 8
// mixed in the result is 0x901. The 0xFF case gives 0, which that formula with its low bit set
// could not, so it is a case of its own.
TEST(VideoSurfaceMetadata, HistoryHashAndCopy) {
    EXPECT_EQ(videosurface_history_hash(0, 0, "x"), 1u);
    EXPECT_EQ(videosurface_history_hash(0xFF, 0, "x"), 0u);
    EXPECT_EQ(videosurface_history_hash(0x100, 1, nullptr),
              0x801u ^ 0x100u);  // rotl3(0x100) ^ (1 << 8), | 1
    videosurface* src = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 8, 8, 0);
    videosurface* dst = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 8, 8, 0);
    strcpy(dst->label, "kept");
    src->timestamp = 5;
    src->repair_byte = 9;
    src->stage_bytes[7] = 3;
    // The label of src has not been set at this point, so the copy leaves the label of dst alone;
    // after "camera" is set, the second copy replaces it.
    videosurface_copy_metadata(src, dst);
    EXPECT_STREQ(dst->label, "kept");
    EXPECT_EQ(dst->timestamp, 5u);
    EXPECT_EQ(dst->repair_byte, 0);  // not copied
    EXPECT_EQ(dst->stage_bytes[7], 3);
    strcpy(src->label, "camera");
    videosurface_copy_metadata(src, dst);
    EXPECT_STREQ(dst->label, "camera");
    videosurface_init_source_info(dst);
    EXPECT_EQ(dst->source_width, 8);
    EXPECT_EQ(dst->source_par[0], dst->par[0]);
    videosurface_destroy(src);
    videosurface_destroy(dst);
}

// Keeps the low byte of each generator output. The seed is fixed by the caller, so a failing
// picture comes back the same in the next run.
void fillRandom(uint8_t* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// 1366 is 85 * 16 + 6, so the last macroblock spans columns 1360 to 1375 and ten of them lie
// outside the picture. They must repeat column 1365; in chroma, columns 683 to 687 repeat column
// 682.
TEST(VideoSurfaceEdges, ExtendEdgesOf1366x768) {
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12}) {
        videosurface* s = videosurface_create(fmt, 1366, 768, 0);
        fillRandom(s->y, static_cast<size_t>(s->stride_y) * 768, 1);
        uint8_t* chroma = fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? s->u : s->uv;
        // In YUV420 the U and V rows lie side by side within one stride_uv, so a single fill
        // starting at u covers both planes.
        fillRandom(chroma, static_cast<size_t>(s->stride_uv) * 384 - 64, 2);
        videosurface_extend_edges(s);
        for (int r = 0; r < 768; r += 101) {
            const uint8_t* row = s->y + r * s->stride_y;
            for (int x = 1366; x < 1376; ++x) ASSERT_EQ(row[x], row[1365]) << r << " " << x;
            const uint8_t* c = chroma + (r / 2) * s->stride_uv;
            for (int x = 683; x < 688; ++x) {
                if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                    ASSERT_EQ(c[x], c[682]);
                } else {
                    // NV12 stores chroma as byte pairs, so the last pair is repeated as a unit and
                    // each of its two bytes is compared with its own kind.
                    ASSERT_EQ(c[2 * x], c[2 * 682]);
                    ASSERT_EQ(c[2 * x + 1], c[2 * 682 + 1]);
                }
            }
        }
        videosurface_destroy(s);
    }
}

// Block column 85 starts at luma column 1360 and has six real columns, so c above 5 repeats column
// 1365. In chroma it starts at 680 with three real columns. The chroma buffer has rows of 16
// bytes, U in the first 8 and V in the next 8, which is why V is read at 8 + c.
TEST(VideoSurfaceEdges, MacroblockAtTheRightEdge) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1366, 20, 0);
    for (int r = 0; r < 20; ++r)
        for (int x = 0; x < 1366; ++x) s->y[r * s->stride_y + x] = static_cast<uint8_t>(x + r);
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 683; ++x) {
            s->u[r * s->stride_uv + x] = static_cast<uint8_t>(x);
            s->v[r * s->stride_uv + x] = static_cast<uint8_t>(x + 100);
        }
    uint8_t luma[256], chroma[128];
    videosurface_load_macroblock(s, 85, 0, luma, chroma);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(luma[c], static_cast<uint8_t>(1360 + std::min(c, 5)));
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(chroma[c], static_cast<uint8_t>(680 + std::min(c, 2)));
        EXPECT_EQ(chroma[8 + c], static_cast<uint8_t>(780 + std::min(c, 2)));
    }
    // Block row 1 holds rows 16..19: rows 4..15 repeat row 3 (picture row 19).
    videosurface_load_macroblock(s, 0, 1, luma, chroma);
    for (int r = 4; r < 16; ++r) EXPECT_EQ(memcmp(luma + 16 * r, luma + 48, 16), 0);
    // Chroma has 10 rows, so block row 1 holds rows 8 and 9, and buffer rows 2 to 7 repeat row 1,
    // which starts at byte 16.
    for (int r = 2; r < 8; ++r) EXPECT_EQ(memcmp(chroma + 16 * r, chroma + 16, 16), 0);
    videosurface_destroy(s);
}

// The height 360 is not a multiple of 16, so the bottom margin starts after row 367, the last row
// of the 368 that whole macroblocks cover. Each comparison spans 704 bytes, 640 plus 32 on both
// sides, and so includes the corners. The chroma margin is half as wide, 16.
TEST(VideoSurfaceEdges, MarginsOf640x360) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 360, 0);
    fillRandom(s->y, static_cast<size_t>(s->stride_y) * 368, 3);
    videosurface_extend_margins(s);
    const int S = s->stride_y;
    for (int r = -32; r < 0; ++r) ASSERT_EQ(memcmp(s->y + r * S - 32, s->y - 32, 704), 0) << r;
    for (int r = 368; r < 400; ++r)
        ASSERT_EQ(memcmp(s->y + r * S - 32, s->y + 367 * S - 32, 704), 0) << r;
    EXPECT_EQ(s->y[100 * S - 32], s->y[100 * S]);
    EXPECT_EQ(s->y[100 * S + 671], s->y[100 * S + 639]);
    EXPECT_EQ(s->u[-16 * s->stride_uv - 16], s->u[0]);
    videosurface_destroy(s);
}

// The byte-shuffle column fill and its plain twin give the same bytes.
TEST(VideoSurfaceEdges, ColumnFillFormsAgree) {
    videosurface_ensure_init();
    videosurface_column_fill shuffle = videosurface_column_fill_shuffle();
    // A null pointer means that the processor lacks the instruction; the test is then skipped, not
    // failed.
    if (!shuffle) GTEST_SKIP() << "no SSSE3";
    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        uint8_t a[16], b[16], index[16];
        fillRandom(a, 16, rng());
        memcpy(b, a, 16);
        // Indexes stay within 0 to 15, positions inside the 16-byte block: the SSSE3 shuffle
        // writes zero for an index with its top bit set. Both forms work in place, hence the copy
        // in b.
        for (uint8_t& i : index) i = static_cast<uint8_t>(rng() % 16);
        shuffle(a, index);
        videosurface_column_fill_plain()(b, index);
        ASSERT_EQ(memcmp(a, b, 16), 0);
    }
}

}  // namespace
