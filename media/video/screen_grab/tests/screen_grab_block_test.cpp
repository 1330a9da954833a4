/*
 * Builds grab blocks in plain memory and checks what the block reader makes of them: a surface, an
 * error code, or hint values with a count of changed blocks. A header is derived from a picture
 * size, the planes are filled to match its strides, and single tests then alter the header or the
 * change map before reading. A surface handed out by the reader is destroyed by the test that
 * asked for it.
 */
#include "media/video/screen_grab/screen_grab_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/records/videosurface/videosurface.h"

namespace {

struct Header {
    uint32_t width, height, y_stride, uv_stride, map_stride;
};

std::vector<uint8_t> make_block(const Header& h) {
    std::vector<uint8_t> block(SCREEN_GRAB_BLOCK_SIZE);
    const uint32_t fields[] = {h.width, h.height, 1, h.y_stride, h.uv_stride, h.map_stride};
    std::memcpy(block.data(), fields, sizeof fields);
    // Rows are written while their start lies below 4096000 bytes, which is 1600 rows at stride
    // 2560; a wider stride fills fewer.
    for (uint32_t y = 0; y < SCREEN_GRAB_MAX_HEIGHT && (size_t)y * h.y_stride < 4096000; ++y) {
        for (uint32_t x = 0; x < h.y_stride; ++x)
            block[SCREEN_GRAB_BLOCK_Y_PLANE + y * h.y_stride + x] = (uint8_t)(x + y);
    }
    std::memset(block.data() + SCREEN_GRAB_BLOCK_U_PLANE, 128, 2048000);
    return block;
}

Header good(uint32_t w, uint32_t h) {
    // Rounds up to a multiple of 32: 1366 gives 1397 / 32 = 43, so a stride of 1376, 688 for
    // chroma and 1381 / 16 = 86 map bytes a row.
    uint32_t stride = (w + 31) / 32 * 32;
    return Header{w, h, stride, stride / 2, (w + 15) / 16};
}

TEST(ScreenGrabBlock, OddSizesAreRoundedDownAndPlanesCopied) {
    std::vector<uint8_t> block = make_block(good(2559, 1439));
    videosurface* s = nullptr;
    uint32_t changed = 0;
    ASSERT_EQ(screen_grab_block_read(block.data(), block.size(), 42, &s, nullptr, &changed), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 2558);
    EXPECT_EQ(s->height, 1438);
    EXPECT_EQ(s->source_id, 42u);
    // Luma was written as x + y, so column 7 of row 5 holds 12; a copy that mixed up the strides
    // would miss it.
    EXPECT_EQ(s->y[5 * s->stride_y + 7], 12);
    EXPECT_EQ(changed, 160u * 90u);  // a zeroed map: every block changed
    videosurface_destroy(s);
}

TEST(ScreenGrabBlock, HostileHeadersAreRefused) {
    struct Case {
        Header header;
        int code;
    };
    // In the later stride cases 600 is less than half of 1366, and 40 map bytes cannot hold 86
    // blocks. The last case has zero strides as well, yet expects the size error, so size has to
    // be judged first.
    const Case cases[] = {
        {good(1920, 15), SCREEN_GRAB_E_SIZE},
        {good(2562, 1080), SCREEN_GRAB_E_SIZE},
        {good(1920, 1602), SCREEN_GRAB_E_SIZE},
        {Header{1920, 1080, 1920 - 32, 944, 120}, SCREEN_GRAB_E_STRIDE},  // y_stride < width
        {Header{1920, 1080, 2592, 1296, 120}, SCREEN_GRAB_E_STRIDE},      // past the plane's room
        {Header{1366, 768, 1370, 685, 86}, SCREEN_GRAB_E_STRIDE},         // not a multiple of 32
        {Header{1366, 768, 1376, 600, 86}, SCREEN_GRAB_E_STRIDE},
        {Header{1366, 768, 1376, 688, 40}, SCREEN_GRAB_E_STRIDE},
        {good(1366, 768), 0},  // the padded width the helper writes
        {Header{0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0}, SCREEN_GRAB_E_SIZE},
    };
    for (const Case& c : cases) {
        // The planes are filled under a small valid header and the header alone is replaced, so a
        // case's strides do not steer the fill loop.
        std::vector<uint8_t> block = make_block(Header{16, 16, 32, 16, 1});
        const uint32_t fields[] = {c.header.width,    c.header.height,    1,
                                   c.header.y_stride, c.header.uv_stride, c.header.map_stride};
        std::memcpy(block.data(), fields, sizeof fields);
        videosurface* s = nullptr;
        EXPECT_EQ(screen_grab_block_read(block.data(), block.size(), 1, &s, nullptr, nullptr),
                  c.code)
            << c.header.width << "x" << c.header.height << " " << c.header.y_stride;
        EXPECT_EQ(s != nullptr, c.code == 0);
        videosurface_destroy(s);
    }
    std::vector<uint8_t> small(SCREEN_GRAB_BLOCK_SIZE - 1);
    screen_grab_frame_header header{};
    EXPECT_EQ(screen_grab_block_check(small.data(), small.size(), &header), SCREEN_GRAB_E_BLOCK);
}

TEST(ScreenGrabBlock, ChangeMapGivesHintsAndPace) {
    std::vector<uint8_t> block = make_block(good(64, 32));
    uint8_t* map = block.data() + SCREEN_GRAB_BLOCK_CHANGE_MAP;
    const uint8_t row0[] = {0, 1, 200, 255};
    const uint8_t row1[] = {2, 0, 1, 0};
    std::memcpy(map, row0, 4);
    std::memcpy(map + 4, row1, 4);
    uint8_t hints[8] = {};
    uint32_t changed = 0;
    ASSERT_EQ(screen_grab_block_read(block.data(), block.size(), 1, nullptr, hints, &changed), 0);
    // Map bytes 0 and 1 pass through and those from 2 up become 5; the three zeros give the
    // changed count.
    const uint8_t want[] = {0, 1, 5, 5, 5, 0, 1, 0};
    EXPECT_EQ(std::memcmp(hints, want, 8), 0);
    EXPECT_EQ(changed, 3u);
    EXPECT_EQ(screen_grab_pace_ms(8000), 31u);
    EXPECT_EQ(screen_grab_pace_ms(7167), 28u);
}

TEST(ScreenGrabBlock, ErrorCodesLieInTheVideoRange) {
    // A new error code must be added here to be covered by the check.
    const int codes[] = {SCREEN_GRAB_E_SIZE, SCREEN_GRAB_E_STRIDE, SCREEN_GRAB_E_BLOCK,
                         SCREEN_GRAB_E_NO_INPUT, SCREEN_GRAB_E_PICTURE};
    EXPECT_EQ(vn_error_codes_check("screen grab", codes, std::size(codes), screen_grab_error_text),
              0);
}

}  // namespace
