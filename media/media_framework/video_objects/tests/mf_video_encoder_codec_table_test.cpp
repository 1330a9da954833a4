/*
 * Checks the codec table by index, by content and by name. Index access and name lookup must give
 * the same row pointer, and both answer null when there is no such row. The defaults are compared
 * for a choice of rows, with the options as raw bytes and the two words as named fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_codec_table.h"

TEST(MfVideoCodecTable, HoldsFourteenNamesInOrder) {
    const std::vector<std::string> expected = {"h264", "h264hp",   "h264uc", "h263", "h261",
                                               "webm", "h265",     "docv",   "svc",  "rtv",
                                               "vc1",  "h264_tip", "vp8",    "vp9"};
    ASSERT_EQ(expected.size(), static_cast<size_t>(MF_VIDEO_CODEC_COUNT));
    for (size_t i = 0; i < expected.size(); ++i) {
        const mf_video_codec* row = mf_video_codec_at(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->name, expected[i]);
        EXPECT_EQ(mf_video_codec_find(expected[i].c_str()), row);
    }
    EXPECT_EQ(mf_video_codec_at(MF_VIDEO_CODEC_COUNT), nullptr);
}

TEST(MfVideoCodecTable, RowsCarryTheirDefaults) {
    struct Case {
        const char* name;
        uint32_t bit_rate;
        uint8_t options[8];
        uint32_t word1;
        uint32_t word2;
    };
    // The rtv row shows that the last option byte and the height granularity are separate values:
    // 16 against 8, while they agree in the other rows here.
    const Case cases[] = {
        {"h264", 1000000, {0, 1, 1, 0, 0, 0, 0, 2}, 2, 306},
        {"h264uc", 1000000, {0, 0, 1, 0, 1, 0, 0, 2}, 2, 306},
        {"h261", 384000, {0, 0, 1, 0, 0, 0, 0, 16}, 16, 34},
        {"docv", 384000, {0, 0, 1, 0, 0, 0, 0, 16}, 16, 10},
        {"rtv", 384000, {0, 0, 1, 0, 0, 0, 0, 16}, 8, 306},
        {"vp9", 384000, {0, 0, 1, 1, 0, 0, 0, 4}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mf_video_codec* row = mf_video_codec_find(c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->bit_rate, c.bit_rate);
        EXPECT_EQ(std::memcmp(row->options, c.options, sizeof(c.options)), 0);
        EXPECT_EQ(row->height_granularity, c.word1);
        EXPECT_EQ(row->accepted_formats, c.word2);
    }
}

TEST(MfVideoCodecTable, FindsOnlyExactNames) {
    // The lookup neither folds case nor trims spaces, and a prefix such as h26 is no match. The
    // word none has no row either.
    for (const char* name : {"H264", "h264 ", "", "none", "av1", "h26"}) {
        EXPECT_EQ(mf_video_codec_find(name), nullptr) << name;
    }
    EXPECT_EQ(mf_video_codec_find(nullptr), nullptr);
}
