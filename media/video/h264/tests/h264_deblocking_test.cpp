/*
 * Checks the queue that turns macroblock records and motion words into packed edge records and
 * filters them later, a row at a time. Tests fill in the macroblocks, start a slice at a position,
 * push macroblocks and then read the queued words or the queue's counters. The expected words fix
 * the layout of a record and the strength chosen for each quarter of an edge. Further tests cover
 * rewinding, the events that flush the queue, and positions or modes that queue nothing. At the
 * end, two forms of the motion comparison are run against each other and against a worked grid.
 */
#include "media/video/h264/h264_deblocking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"

namespace {

constexpr uint16_t kAvailable = H264_MB_LEFT_AVAILABLE | H264_MB_TOP_AVAILABLE;

// A picture of w x h macroblocks with its motion words and CAVLC records.
class Queue {
public:
    // Each macroblock has 16 motion words, one for each 4x4 block, in a grid as wide as the
    // picture, and a record of 4 bytes. Neither vector is resized later, so the pointers handed
    // out by start stay valid.
    Queue(int w, int h) : w_(w), mv_(static_cast<size_t>(16 * w * h), 0), records_(4 * w * h, 0) {
        surface_ = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16 * w, 16 * h, 0);
        for (int r = 0; r < 16 * h; ++r) {
            memset(surface_->y + r * surface_->stride_y, 128, static_cast<size_t>(16 * w));
        }
        h264_deblocking_init(&s, surface_, "TEST", 2);
    }
    ~Queue() { videosurface_destroy(surface_); }

    // A record is the 16-bit mask of coded blocks followed by a 16-bit word with the flags and,
    // from H264_MB_QP_SHIFT up, the QP.
    void setMb(int x, int y, uint16_t coded, uint16_t flags, int qp, uint32_t motion) {
        uint16_t word = static_cast<uint16_t>(flags | qp << H264_MB_QP_SHIFT);
        uint8_t* at = &records_[static_cast<size_t>(4 * (y * w_ + x))];
        memcpy(at, &coded, 2);
        memcpy(at + 2, &word, 2);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Rows of the grid are 4 * w_ words long. With w_ 4, the first block of macroblock
                // (2, 1) is at 4 * 16 + 8 = 72.
                mv_[static_cast<size_t>((4 * y + r) * 4 * w_ + 4 * x + c)] = motion;
            }
        }
    }
    // Call this after setMb, which overwrites all 16 blocks of the macroblock.
    void setBlockMotion(int x, int y, int row, int column, uint32_t word) {
        mv_[static_cast<size_t>((4 * y + row) * 4 * w_ + 4 * x + column)] = word;
    }
    void start(int x, int y) {
        h264_deblocking_start_slice(&s, x, y, mv_.data(), 4 * w_, records_.data(), nullptr, 4 * w_);
    }
    // luma_through counts the words in use; anything after it is not part of the queue.
    std::vector<uint32_t> luma() const { return {s.luma, s.luma + s.luma_through}; }
    std::vector<uint32_t> chroma() const { return {s.chroma, s.chroma + s.chroma_through}; }

    h264_deblock_context s;

private:
    int w_;
    std::vector<uint32_t> mv_;
    std::vector<uint8_t> records_;
    videosurface* surface_;
};

// x takes the low 16 bits and y the next 12, both in two's complement; the top four bits are left
// for the reference. motion(8, -4) is 0x0FFC0008.
uint32_t motion(int dx, int dy) {
    return (static_cast<uint32_t>(dy) & 0xFFF) << 16 | (static_cast<uint32_t>(dx) & 0xFFFF);
}

uint32_t position(int x, int y) {
    return static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y);
}

// Flags of a long record, which also carries the inner edges: 6 words in luma and 4 in chroma,
// against 3 for a short one.
constexpr uint32_t kFull = H264_DEBLOCK_RECORD_PRESENT | H264_DEBLOCK_RECORD_INTERNAL;

TEST(DeblockingQueue, SkippedNeighboursWithTheSameMotionQueueNothing) {
    Queue q(4, 3);
    const uint16_t skip = H264_MB_SKIPPED | H264_MB_ONE_MOTION | kAvailable;
    q.setMb(1, 1, 0, skip, 26, motion(8, -4));
    q.setMb(2, 1, 0, skip, 26, motion(8, -4));
    q.setMb(2, 0, 0, skip, 26, motion(8, -4));
    q.start(2, 1);
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    EXPECT_EQ(q.s.luma_through, 0);
    EXPECT_EQ(q.s.chroma_through, 0);
    // A macroblock with no edge to filter is not counted as queued.
    EXPECT_EQ(q.s.queued_mbs, 0);
}

TEST(DeblockingQueue, IntraMacroblockGets4OnItsEdgesAnd3Inside) {
    Queue q(4, 3);
    q.setMb(1, 1, 0, H264_MB_ONE_MOTION | kAvailable, 30, motion(0, 0));
    q.setMb(2, 0, 0, H264_MB_ONE_MOTION | kAvailable, 28, motion(0, 0));
    q.setMb(2, 1, 0, H264_MB_INTRA | kAvailable, 26, 0);
    q.start(2, 1);
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    // The record keeps the left, top and own QP apart as 30, 28 and 26. They are averaged only
    // when the edges are filtered.
    const std::vector<uint32_t> luma = {position(2, 1), kFull | 30u << 16 | 28u << 8 | 26u,
                                        0x44444444u,    0x33333333u,
                                        0x33333333u,    0x33333333u};
    EXPECT_EQ(q.luma(), luma);
    // The chroma record stores QPs already mapped to chroma, here with offset 0: 30 becomes 29,
    // while 28 and 26 stay.
    const uint32_t chroma_qp = kFull | static_cast<uint32_t>(h264_chroma_qp(30, 0)) << 16 |
                               static_cast<uint32_t>(h264_chroma_qp(28, 0)) << 8 |
                               static_cast<uint32_t>(h264_chroma_qp(26, 0));
    const std::vector<uint32_t> chroma = {position(2, 1), chroma_qp, 0x44444444u, 0x33333333u};
    EXPECT_EQ(q.chroma(), chroma);
}

TEST(DeblockingQueue, OnePixelStepToTheLeftGivesAShortRecordOfBs1) {
    Queue q(4, 3);
    const uint16_t inter = H264_MB_ONE_MOTION | kAvailable;
    q.setMb(1, 1, 0, inter, 26, motion(0, 0));
    q.setMb(2, 0, 0, inter, 26, motion(4, 0));
    // Four quarter samples in x, one whole sample, separate this block from the left macroblock
    // and give strength 1. The top neighbour moves alike, so the high half of the strengths stays
    // 0.
    q.setMb(2, 1, 0, inter, 26, motion(4, 0));
    q.start(2, 1);
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    const std::vector<uint32_t> luma = {
        position(2, 1), H264_DEBLOCK_RECORD_PRESENT | 26u << 16 | 26u << 8 | 26u, 0x00001111u};
    EXPECT_EQ(q.luma(), luma);
    // With no inner edge to filter, the chroma record is the short form as well.
    ASSERT_EQ(q.chroma().size(), 3u);
    EXPECT_EQ(q.chroma()[2], 0x00001111u);
}

TEST(DeblockingQueue, CoefficientsAndSplitMotionGive2And1PerQuarter) {
    Queue q(4, 3);
    const uint16_t inter = H264_MB_ONE_MOTION | kAvailable;
    q.setMb(1, 1, 0, inter, 26, motion(0, 0));
    q.setMb(2, 0, 0, inter, 26, motion(0, 0));
    // Block (0, 0) coded; rows 2 and 3 of blocks move a whole sample down,
    // row 1 a quarter sample up (no edge).
    q.setMb(2, 1, 0x0001, kAvailable, 26, motion(0, 0));
    // Row 1 is one quarter sample from row 0, below the limit of 4, but five from row 2.
    for (int c = 0; c < 4; ++c) {
        q.setBlockMotion(2, 1, 1, c, motion(0, -1));
        q.setBlockMotion(2, 1, 2, c, motion(0, 4));
        q.setBlockMotion(2, 1, 3, c, motion(0, 4));
    }
    q.start(2, 1);
    // Within each half the top digit is quarter 0. The left edge 0x2011 thus reads: row 0 strength
    // 2 for its coefficients, row 1 nothing, rows 2 and 3 strength 1 for motion.
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    // Vertical edges (low halves, quarters are rows): block (0, 0) meets
    // edges 0 and 1; rows 2 and 3 differ from the left macroblock.
    // Horizontal edges (high halves): block (0, 0) meets edges 0 and 1 in
    // column 0; edge 2 lies between motions five quarter samples apart.
    const std::vector<uint32_t> luma = {position(2, 1), kFull | 26u << 16 | 26u << 8 | 26u,
                                        0x20002011u,    0x20002000u,
                                        0x11110000u,    0u};
    EXPECT_EQ(q.luma(), luma);
}

TEST(DeblockingQueue, SliceEdgesStayUnfilteredInMode2) {
    Queue q(4, 3);
    h264_deblocking_configure(&q.s, H264_DEBLOCK_NOT_SLICE_EDGES, 0, 0, 0);
    q.setMb(1, 1, 0, H264_MB_INTRA | kAvailable, 26, 0);
    q.setMb(2, 0, 0, H264_MB_INTRA | kAvailable, 26, 0);
    // The slice starts at (2, 1): its left neighbour belongs to another.
    q.setMb(2, 1, 0, H264_MB_INTRA | H264_MB_TOP_AVAILABLE, 26, 0);
    q.start(2, 1);
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    std::vector<uint32_t> luma = q.luma();
    ASSERT_EQ(luma.size(), 6u);
    // The top neighbour is marked available, so the high half keeps strength 4, while the left
    // edge in the low half drops to 0. The inner edges still make this a long record.
    EXPECT_EQ(luma[2], 0x44440000u);
    // Mode 0 filters the same edge.
    h264_deblocking_init(&q.s, q.s.picture, "TEST", 2);
    q.start(2, 1);
    h264_deblocking_push(&q.s, 2, 1, 0, 0);
    // Word 2 belongs to the new record because init has emptied the queues. The left flag is still
    // missing, yet in this mode the edge is filtered.
    EXPECT_EQ(q.luma()[2], 0x44444444u);
}

TEST(DeblockingQueue, RewindKeepsTheMacroblocksBeforeThePosition) {
    Queue q(10, 3);
    for (int x = 0; x < 10; ++x) {
        q.setMb(x, 2, 0, H264_MB_INTRA | kAvailable, 26, 0);
    }
    q.start(3, 2);
    for (int x = 3; x <= 8; ++x) {
        h264_deblocking_push(&q.s, x, 2, 0, 0);
    }
    EXPECT_EQ(q.s.queued_mbs, 6);
    // The given position is the first macroblock to be dropped: of 3 to 8, only 3 and 4 stay, with
    // 2 * 6 luma and 2 * 4 chroma words.
    h264_deblocking_update(&q.s, 5, 2);
    EXPECT_EQ(q.s.queued_mbs, 2);
    std::vector<uint32_t> luma = q.luma(), chroma = q.chroma();
    ASSERT_EQ(luma.size(), 12u);
    EXPECT_EQ(luma[0], position(3, 2));
    EXPECT_EQ(luma[6], position(4, 2));
    ASSERT_EQ(chroma.size(), 8u);
    EXPECT_EQ(chroma[4], position(4, 2));
    // The last column goes back with the queue and names the last macroblock kept.
    EXPECT_EQ(q.s.last_x, 4);
}

TEST(DeblockingQueue, FlushesARowAfter32MacroblocksAndOnNewOffsets) {
    Queue q(40, 2);
    for (int x = 0; x < 40; ++x) {
        q.setMb(x, 1, 0, H264_MB_INTRA | kAvailable, 26, 0);
    }
    q.start(0, 1);
    for (int x = 0; x < 33; ++x) {
        h264_deblocking_push(&q.s, x, 1, 0, 0);
    }
    // Columns 0 to 31 have been filtered, and only the 33rd macroblock, in column 32, is waiting.
    EXPECT_EQ(q.s.queued_mbs, 1);
    EXPECT_EQ(q.luma()[0], position(32, 1));
    // Records hold no offsets; the context holds one pair for the whole queue. Edges queued under
    // the old pair must therefore be filtered before the new pair is stored, which leaves only
    // column 33.
    h264_deblocking_push(&q.s, 33, 1, 2, -1);
    EXPECT_EQ(q.s.queued_mbs, 1);
    EXPECT_EQ(q.s.offset_a_half, 2);
    EXPECT_EQ(q.s.offset_b_half, -1);
}

TEST(DeblockingQueue, ASliceOnAnotherRowFlushesTheQueuedRow) {
    Queue q(4, 3);
    for (int x = 0; x < 4; ++x) {
        q.setMb(x, 1, 0, H264_MB_INTRA | kAvailable, 26, 0);
        q.setMb(x, 2, 0, H264_MB_INTRA | kAvailable, 26, 0);
    }
    q.start(0, 1);
    h264_deblocking_push(&q.s, 0, 1, 0, 0);
    h264_deblocking_push(&q.s, 1, 1, 0, 0);
    // A slice continuing the row right after its last macroblock changes nothing.
    h264_deblocking_start_slice(&q.s, 2, 1, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(q.s.queued_mbs, 2);
    // The null pointers of the continuing call were not taken over; the slice goes on with the
    // motion words it had.
    EXPECT_NE(q.s.mv, nullptr);
    q.start(0, 2);
    EXPECT_EQ(q.s.queued_mbs, 0);
    // -1 stands for no queued row.
    EXPECT_EQ(q.s.queued_row, -1);
    // A push on the next row flushes the row before it as well.
    h264_deblocking_push(&q.s, 0, 2, 0, 0);
    // Row 2 is queued and this push is on row 1. A change of row in this direction flushes too, so
    // just (0, 1) remains.
    h264_deblocking_push(&q.s, 0, 1, 0, 0);
    EXPECT_EQ(q.s.queued_mbs, 1);
    EXPECT_EQ(q.luma()[0], position(0, 1));
    // A null context must be accepted; the test only needs the call to return.
    h264_deblocking_start_slice(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, 0);
}

TEST(DeblockingQueue, OutsideThePictureOrModeOffQueuesNothing) {
    Queue q(2, 2);
    q.start(0, 0);
    // One position beyond each side of the 2 x 2 picture and one far outside.
    const int positions[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {1000, 1000}};
    for (const auto& p : positions) {
        h264_deblocking_push(&q.s, p[0], p[1], 0, 0);
    }
    EXPECT_EQ(q.s.luma_through, 0);
    // An intra macroblock inside the picture would normally queue its inner edges, so an empty
    // queue here is due to the mode alone.
    q.setMb(1, 1, 0, H264_MB_INTRA, 26, 0);
    h264_deblocking_configure(&q.s, H264_DEBLOCK_OFF, 0, 0, 0);
    h264_deblocking_push(&q.s, 1, 1, 0, 0);
    EXPECT_EQ(q.s.luma_through, 0);
}

TEST(DeblockingQueue, FlushFiltersTheQueuedEdgesAndEmptiesTheQueues) {
    Queue q(2, 2);
    // A step of 8 between the left and right macroblocks of row 0.
    videosurface* p = q.s.picture;
    for (int r = 0; r < 16; ++r) {
        memset(p->y + r * p->stride_y + 16, 136, 16);
    }
    q.setMb(0, 0, 0, H264_MB_INTRA, 30, 0);
    q.setMb(1, 0, 0, H264_MB_INTRA | kAvailable, 30, 0);
    q.start(1, 0);
    h264_deblocking_push(&q.s, 1, 0, 0, 0);
    h264_deblocking_flush(&q.s);
    EXPECT_EQ(q.s.luma_through, 0);
    EXPECT_EQ(q.s.chroma_through, 0);
    EXPECT_EQ(q.s.queued_row, -1);
    // Samples 15 and 16 lie on the two sides of the macroblock edge. They started at 128 and 136
    // and must move towards each other.
    EXPECT_GT(p->y[15], 128);
    EXPECT_LT(p->y[16], 136);
}

// Motion words near the thresholds (3 and 4 quarter samples, 12-bit y
// wrapping, another reference): both forms of the edge masks agree on
// every macroblock, with and without the neighbours.
TEST(H264DeblockMotionMasks, SimdFormEqualsThePlainForm) {
    std::mt19937 random(58);
    // Steps of 3 and 4 lie on either side of the limit; 2047 and -2048 make the 12-bit y wrap.
    const int kSteps[] = {0, 1, 3, 4, -3, -4, 5, 2047, -2048, 700};
    // A 5x5 grid of 4x4 blocks: the macroblock at (1, 1), its left column
    // and top row around it.
    uint32_t grid[5][5];
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        uint32_t base =
            motion(static_cast<int>(random() % 64) - 32, static_cast<int>(random() % 64) - 32);
        for (auto& row : grid) {
            for (uint32_t& word : row) {
                word = base;
                if (random() % 3 == 0) {
                    // x is sign-extended before the step, while y is used as its raw 12 bits,
                    // because motion masks the sum again: -4 is stored as 4092, and 4092 + 5 =
                    // 4097 wraps to 1, the same as -4 + 5.
                    word = motion(static_cast<int>(static_cast<int16_t>(base & 0xFFFF)) +
                                      kSteps[random() % 10],
                                  static_cast<int>((base >> 16) & 0xFFF) + kSteps[random() % 10]);
                }
                // The base word has 0 in its top four bits, so this always gives the block another
                // reference than an unmarked one.
                if (random() % 8 == 0) word |= static_cast<uint32_t>(1 + random() % 15) << 28;
            }
        }
        // The two bits of sides switch the two neighbour arguments, so all four combinations are
        // compared.
        for (int sides = 0; sides < 4; ++sides) {
            uint8_t simd[2][4], plain[2][4];
            // With a stride of 5, the words just before and one row above the pointer are the left
            // and top neighbours inside the grid.
            h264_deblock_motion_masks(&grid[1][1], 5, sides & 1, sides & 2, simd);
            h264_deblock_motion_masks_plain(&grid[1][1], 5, sides & 1, sides & 2, plain);
            ASSERT_EQ(0, memcmp(simd, plain, sizeof simd))
                << "round " << round << " sides " << sides;
            ++compared;
        }
    }
    // 3000 rounds with 4 combinations each.
    EXPECT_EQ(compared, 12000);
}

TEST(H264DeblockMotionMasks, FourQuarterSamplesOrAnotherReferenceDiffer) {
    uint32_t grid[5][5];
    for (auto& row : grid) {
        for (uint32_t& word : row) word = motion(8, -8);
    }
    grid[1][2] = motion(11, -8);            // 3 apart from its left: no
    grid[2][2] = motion(8, -12);            // 4 apart in y: both edges around it
    grid[3][4] = motion(8, -8) | 1u << 28;  // another reference
    grid[0][1] = motion(4, -8);             // the top neighbour, 4 apart in x
    // Only the top neighbour of column 0 differs, so the flags change a single result, that of
    // horizontal edge 0.
    for (bool neighbours : {false, true}) {
        uint8_t masks[2][4];
        h264_deblock_motion_masks(&grid[1][1], 5, neighbours, neighbours, masks);
        // Vertical edge e, row q: blocks (q, e) and (q, e - 1) of the macroblock.
        EXPECT_EQ(masks[0][0], 0);
        // Bit q stands for quarter q, so quarter 0 is the lowest bit here, while in the queued
        // strengths it is the top digit.
        EXPECT_EQ(masks[0][1], 0b0010);  // row 1: (8,-12) beside (8,-8)
        EXPECT_EQ(masks[0][2], 0b0010);
        EXPECT_EQ(masks[0][3], 0b0100);  // row 2: the other reference
        // Horizontal edge e, column q.
        EXPECT_EQ(masks[1][0], neighbours ? 0b0001 : 0);
        EXPECT_EQ(masks[1][1], 0b0010);  // column 1: (8,-12) below (11,-8)
        // Column 1 returns from y -12 to -8, a difference of 4, and column 3 meets the other
        // reference, so bits 1 and 3 are set.
        EXPECT_EQ(masks[1][2], 0b1010);
        EXPECT_EQ(masks[1][3], 0b1000);
    }
}

}  // namespace
