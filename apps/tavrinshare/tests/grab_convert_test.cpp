/*
 * Tests the conversion of a packed 32-bit picture into the block's Y, U and V planes, its header
 * fields and its change map. A Picture supplies the pixels, and a Block pairs the output bytes
 * with the store that is carried from one write to the next, so repeated writes show how the map
 * counts. Block::write also plays the reader by clearing the ready flag. The cases fix the exact
 * sample values, strides and edge handling on the plain path or on all three, then compare the
 * paths byte for byte.
 */
#include "apps/tavrinshare/grab_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/screen_grab/screen_grab_block.h"

namespace {

const grab_convert_path kPaths[] = {GRAB_CONVERT_PLAIN, GRAB_CONVERT_SSE2, GRAB_CONVERT_SSSE3};

struct Picture {
    int width, height;
    std::vector<uint8_t> bytes;  // 4 bytes a pixel, rows packed
    // The value is copied as it lies in memory, so on a little-endian machine the bytes are blue,
    // green, red, alpha and 0xffff0000 is red. The size_t cast keeps the product out of int.
    Picture(int w, int h, uint32_t bgra = 0) : width(w), height(h), bytes(4 * (size_t)w * h) {
        for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &bgra, 4);
    }
    uint8_t* at(int x, int y) { return &bytes[4 * ((size_t)y * width + x)]; }
    // The view borrows the bytes, so the picture must outlive it.
    grab_picture view() const {
        return grab_picture{bytes.data(), width, height, 4 * (size_t)width};
    }
};

// The bytes and the store belong together across writes: a second write is judged against the
// first, so a test that wants a fresh start makes a new Block.
struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(SCREEN_GRAB_BLOCK_SIZE);
    grab_frame_store store;
    // The chroma area starts at 128, the neutral value, instead of 0.
    explicit Block(grab_convert_path path = GRAB_CONVERT_PLAIN) {
        std::memset(&bytes[SCREEN_GRAB_BLOCK_U_PLANE], 128,
                    SCREEN_GRAB_BLOCK_CHANGE_MAP - SCREEN_GRAB_BLOCK_U_PLANE);
        grab_frame_store_init(&store, path);
    }
    // The default capture limits exceed every picture here, so only a test that passes its own
    // cuts the picture down. Without the clearing of the ready flag the next write would return
    // GRAB_FRAME_UNTAKEN.
    int write(const Picture& p, int cw = 1 << 30, int ch = 1 << 30) {
        grab_picture view = p.view();
        int code = grab_frame_write(bytes.data(), &store, &view, cw, ch);
        bytes[SCREEN_GRAB_BLOCK_FRAME_READY] = 0;  // taken
        return code;
    }
    uint32_t field(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    }
    // The stride is read from the block, so this and the accessors below mean something only after
    // a write.
    uint8_t y(int x, int row) const {
        return bytes[SCREEN_GRAB_BLOCK_Y_PLANE + row * field(SCREEN_GRAB_BLOCK_Y_STRIDE) + x];
    }
    uint8_t u(int x, int row) const {
        return bytes[SCREEN_GRAB_BLOCK_U_PLANE + row * field(SCREEN_GRAB_BLOCK_UV_STRIDE) + x];
    }
    uint8_t v(int x, int row) const {
        return bytes[SCREEN_GRAB_BLOCK_V_PLANE + row * field(SCREEN_GRAB_BLOCK_UV_STRIDE) + x];
    }
    uint8_t map(int bx, int by) const {
        return bytes[SCREEN_GRAB_BLOCK_CHANGE_MAP + by * field(SCREEN_GRAB_BLOCK_MAP_STRIDE) + bx];
    }
};

TEST(GrabConvert, PlainColoursConvertToTheirStudioRangeSamplesOnEveryPath) {
    struct Case {
        uint32_t bgra;
        uint8_t y, u, v;
    };
    // White luma is (8 + 78 + 23) * 255 + 2112 = 29907, shifted right by 7 to 233; black is 2112
    // >> 7 = 16. Chroma sums two pixels: white U is 2 * (112 - 83 - 25) * 255 + 65792 = 67832,
    // shifted right by 9 to 132.
    const Case cases[] = {
        {0xffffffff, 233, 132, 130},  // white
        {0xff000000, 16, 128, 128},   // black
        {0xffff0000, 62, 103, 240},   // red
        {0xff00ff00, 171, 45, 27},    // green
        {0xff0000ff, 32, 240, 119},   // blue
    };
    for (grab_convert_path path : kPaths) {
        Block block(path);  // each colour changes every block of the last
        for (const Case& c : cases) {
            Picture picture(35, 19, c.bgra);  // odd sides: the edge strips too
            ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
            for (int row : {0, 17, 18}) {
                for (int x : {0, 5, 33, 34}) {
                    EXPECT_EQ(block.y(x, row), c.y) << path << " " << std::hex << c.bgra;
                    EXPECT_EQ(block.u(x / 2, row / 2), c.u) << path << " " << std::hex << c.bgra;
                    EXPECT_EQ(block.v(x / 2, row / 2), c.v) << path << " " << std::hex << c.bgra;
                }
            }
        }
    }
}

TEST(GrabConvert, StridesFollowThePictureWidthAndTheBlockLimits) {
    struct Case {
        int width, height;
        uint32_t frame_width, frame_height, y_stride, uv_stride, map_stride;
    };
    // The Y stride is the width rounded up to a multiple of 32, the chroma stride half of it, and
    // the map has one byte per 16 pixels: 1366 gives 1376, 688 and 86. A picture over 2560 x 1600
    // is cut to that size.
    const Case cases[] = {
        {1366, 768, 1366, 768, 1376, 688, 86},
        {3000, 1700, 2560, 1600, 2560, 1280, 160},
        {1920, 1080, 1920, 1080, 1920, 960, 120},
        {17, 33, 17, 33, 32, 16, 2},
    };
    Block block;
    for (const Case& c : cases) {
        ASSERT_EQ(block.write(Picture(c.width, c.height)), GRAB_FRAME_WRITTEN);
        EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_WIDTH), c.frame_width) << c.width;
        EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_HEIGHT), c.frame_height) << c.width;
        EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_Y_STRIDE), c.y_stride) << c.width;
        EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_UV_STRIDE), c.uv_stride) << c.width;
        EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_MAP_STRIDE), c.map_stride) << c.width;
        // The main program's check takes every frame the helper writes.
        screen_grab_frame_header header{};
        EXPECT_EQ(screen_grab_block_check(block.bytes.data(), block.bytes.size(), &header), 0);
    }
}

TEST(GrabConvert, MapCountsUnchangedFramesAndStopsAt255) {
    Block block;
    Picture picture(64, 48, 0xff336699);
    ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
    EXPECT_EQ(block.map(3, 2), 0);
    EXPECT_EQ(block.bytes[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED], 0);
    // 300 repeats run well past 255, so a byte that wrapped round would end at 300 - 256 = 44. The
    // frame count has no such stop and reaches 1 + 300 = 301.
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
        if (i == 5) {
            EXPECT_EQ(block.map(1, 1), 5);
        }
    }
    EXPECT_EQ(block.map(0, 0), 255);
    EXPECT_EQ(block.map(3, 2), 255);
    EXPECT_EQ(block.bytes[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED], 1);
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_FRAME_COUNT), 301u);
    picture.at(40, 20)[3] = 0;  // alpha alone counts as a change
    ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
    // Pixel (40, 20) lies in block 40 / 16 = 2, 20 / 16 = 1. That block alone restarts, and one
    // changed block is enough to clear the frame's unchanged flag.
    EXPECT_EQ(block.map(2, 1), 0);
    EXPECT_EQ(block.map(1, 1), 255);
    EXPECT_EQ(block.bytes[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED], 0);
}

TEST(GrabConvert, EdgeStripsAndTheOddLastRowAreComparedAndConverted) {
    // 1366 x 771: the last block column is 6 pixels wide, the last block
    // row 3 rows high and the last row alone.
    Block block;
    Picture picture(1366, 771, 0xff000000);
    ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
    ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
    // 1366 = 85 * 16 + 6 and 771 = 48 * 16 + 3, so block (85, 48) is the partial one in the
    // corner.
    EXPECT_EQ(block.map(85, 48), 1);
    std::memset(picture.at(1365, 770), 0xff, 4);  // the last pixel turns white
    ASSERT_EQ(block.write(picture), GRAB_FRAME_WRITTEN);
    EXPECT_EQ(block.map(85, 48), 0);
    EXPECT_EQ(block.map(84, 48), 2);
    EXPECT_EQ(block.y(1365, 770), 233);
    EXPECT_EQ(block.y(1364, 770), 16);
    // The last row has no partner and is averaged with itself. One white pixel of the pair gives U
    // = (4 * 255 + 65792) >> 9 = 130 and V = (2 * 255 + 65792) >> 9 = 129.
    EXPECT_EQ(block.u(682, 385), 130);  // the pair (1364 black, 1365 white)
    EXPECT_EQ(block.v(682, 385), 129);
}

TEST(GrabConvert, NewGeometryConvertsEveryBlockAgain) {
    Block block;
    // Both pictures are the same grey throughout, so a count that falls back to 0 can only come
    // from the geometry.
    Picture wide(64, 64, 0xff808080), narrow(48, 64, 0xff808080);
    ASSERT_EQ(block.write(wide), GRAB_FRAME_WRITTEN);
    ASSERT_EQ(block.write(wide), GRAB_FRAME_WRITTEN);
    EXPECT_EQ(block.map(0, 0), 1);
    ASSERT_EQ(block.write(narrow), GRAB_FRAME_WRITTEN);  // same pixels, new strides
    EXPECT_EQ(block.map(0, 0), 0);
    // A width of 48 rounds up to a stride of 64, as 64 itself does, so the stride alone cannot
    // tell the two pictures apart.
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_Y_STRIDE), 64u);
    ASSERT_EQ(block.write(wide, 32, 64), GRAB_FRAME_WRITTEN);  // same strides, new width
    EXPECT_EQ(block.map(1, 3), 0);
}

TEST(GrabConvert, EveryPathGivesThePlainPathsBytesOnRandomFrames) {
    // A fixed seed makes a failing frame come back on every run.
    std::mt19937 random(83);
    Block blocks[3] = {Block(GRAB_CONVERT_PLAIN), Block(GRAB_CONVERT_SSE2),
                       Block(GRAB_CONVERT_SSSE3)};
    // Widths that are no multiple of four leave pixels for the plain tail of the SIMD rows, odd
    // heights leave a row without a partner, and 1 x 1 never fills a four-pixel step.
    for (auto size : {std::pair<int, int>{1366, 771}, {37, 19}, {64, 64}, {1, 1}, {250, 3}}) {
        Picture picture(size.first, size.second);
        for (int frame = 0; frame < 3; ++frame) {
            // Fully random, then a few random pixels changed.
            size_t changes = frame == 0 ? picture.bytes.size() : 40;
            for (size_t i = 0; i < changes; ++i) {
                picture.bytes[frame == 0 ? i : random() % picture.bytes.size()] = (uint8_t)random();
            }
            for (Block& b : blocks) ASSERT_EQ(b.write(picture), GRAB_FRAME_WRITTEN);
            for (int p = 1; p < 3; ++p) {
                // The whole block is compared, so the header, the counters and the change map must
                // agree too, not just the samples. The blocks live through all the sizes, which
                // also covers the change from one geometry to the next.
                ASSERT_EQ(std::memcmp(blocks[0].bytes.data(), blocks[p].bytes.data(),
                                      blocks[0].bytes.size()),
                          0)
                    << "path " << p << " size " << size.first << "x" << size.second;
            }
        }
    }
}

TEST(GrabConvert, UntakenFramesAndBadPicturesWriteNothing) {
    Block block;
    Picture picture(32, 32, 0xffffffff);
    block.bytes[SCREEN_GRAB_BLOCK_FRAME_READY] = 1;
    grab_picture view = picture.view();
    // Called directly because Block::write would clear the ready flag that this test sets and
    // checks.
    EXPECT_EQ(grab_frame_write(block.bytes.data(), &block.store, &view, 32, 32),
              GRAB_FRAME_UNTAKEN);
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_FRAME_COUNT), 0u);
    block.bytes[SCREEN_GRAB_BLOCK_FRAME_READY] = 0;
    view.stride = 4 * 31;  // rows overlap: cannot be this picture
    EXPECT_EQ(grab_frame_write(block.bytes.data(), &block.store, &view, 32, 32),
              GRAB_FRAME_BAD_PICTURE);
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_FRAME_COUNT), 0u);
    // Before the first tick the capture is 0 by 0: an empty, unchanged frame.
    view = picture.view();
    EXPECT_EQ(grab_frame_write(block.bytes.data(), &block.store, &view, 0, 0), GRAB_FRAME_WRITTEN);
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_WIDTH), 0u);
    EXPECT_EQ(block.field(SCREEN_GRAB_BLOCK_MAP_STRIDE), 0u);
    EXPECT_EQ(block.bytes[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED], 1);
    EXPECT_EQ(block.bytes[SCREEN_GRAB_BLOCK_FRAME_READY], 1);
}

}  // namespace
