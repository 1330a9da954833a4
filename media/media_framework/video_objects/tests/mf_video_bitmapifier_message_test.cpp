// The video_bitmapifier messages parsed on their own, and the video-loss
// levels its reports set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_bitmapifier_message.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// What one parse gives: the message, and the error texts in the order they were replied.
struct Parsed {
    mf_video_bitmapifier_message message{};
    std::vector<std::string> errors;
};

// The parser writes into its text, so it gets a copy and the caller's string stays whole. The
// reply's user pointer leads to out.errors and is needed only while the parser runs.
Parsed parse(const std::string& text) {
    Parsed out;
    std::string copy = text;
    const mf_video_bitmapifier_reply reply{
        &out.errors, [](void* user, const char* line) {
            static_cast<std::vector<std::string>*>(user)->push_back(line);
        }};
    mf_video_bitmapifier_parse(&copy[0], reply, &out.message);
    return out;
}

// An unknown word keeps its place as format 0 and raises no error. Five words are sent and four
// are kept, so the last one, yuv420, is dropped without a text.
TEST(VideoBitmapifierMessage, FormatsKeepTheirOrderAndUnknownWordsCount) {
    const Parsed p = parse("configure\nformats nv12 sparkle rgb32 yuv422 yuv420\n");
    EXPECT_EQ(p.message.kind, MF_VB_CONFIGURE);
    ASSERT_TRUE(p.message.formats_present);
    ASSERT_EQ(p.message.format_count, 4);
    EXPECT_EQ(p.message.formats[0], VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12);
    EXPECT_EQ(p.message.formats[1], 0u);
    EXPECT_EQ(p.message.formats[2], VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(p.message.formats[3], VIDEOSURFACE_PIXEL_FORMAT_YUV422);
    EXPECT_TRUE(p.errors.empty());
}

// The comparison is exact, so YES counts as off. A line without a value still sets
// enabled_present, which lets a reader tell it from a line that was not sent.
TEST(VideoBitmapifierMessage, EnabledIsOnOnlyForYes) {
    EXPECT_TRUE(parse("diagnostics\nenabled yes\n").message.enabled);
    EXPECT_FALSE(parse("diagnostics\nenabled no\n").message.enabled);
    EXPECT_FALSE(parse("automatic_scaling\nenabled YES\n").message.enabled);
    EXPECT_FALSE(parse("automatic_scaling\nenabled\n").message.enabled);
    EXPECT_TRUE(parse("automatic_scaling\nenabled\n").message.enabled_present);
}

// 4294967295 is the largest 32-bit value and is taken; one more, or a minus sign, leaves the
// parameter not present instead of wrapping round.
TEST(VideoBitmapifierMessage, ForceSizeHintTakesOnlyWhatIsPresentAndNumeric) {
    Parsed p = parse("force_size_hint\nwidth 320\nheight 4294967295\n");
    EXPECT_FALSE(p.message.enabled_present);
    EXPECT_TRUE(p.message.width_present);
    EXPECT_EQ(p.message.width, 320u);
    EXPECT_EQ(p.message.height, 4294967295u);
    p = parse("force_size_hint\nwidth -1\nheight 4294967296\n");
    EXPECT_FALSE(p.message.width_present);
    EXPECT_FALSE(p.message.height_present);
}

// Each message has its own set of parameters: width belongs to force_size_hint, yet in configure
// it is answered as unknown. Each text must give exactly one error.
TEST(VideoBitmapifierMessage, UnknownNamesAreReported) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"sparkle\n", "Unrecognised message sparkle to video_bitmapifier."},
        {"configure\nwidth 3\n", "Unrecognised parameter width in configure to video_bitmapifier."},
        {"diagnostics\nwidth 3\n",
         "Unrecognised parameter width in diagnostics to video_bitmapifier."},
        {"automatic_scaling\nformats rgb32\n",
         "Unrecognised parameter formats in automatic_scaling to video_bitmapifier."},
        {"force_size_hint\nformats rgb32\n",
         "Unrecognised parameter formats in force_size_hint to video_bitmapifier."},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_EQ(p.errors.size(), 1u) << c.text;
        EXPECT_EQ(p.errors[0], c.error);
    }
    EXPECT_EQ(parse("").message.kind, MF_VB_UNKNOWN);
}

// The index into the table is the report count: 0 to 3 give level 0 for 100 ms, 4 to 10 level 2
// and from 11 level 3, both for 5000 ms.
TEST(VideoBitmapifierLoss, LevelTwoFromTheFourthReportAndThreeFromTheEleventh) {
    const uint32_t expected[] = {0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 3, 3};
    for (uint32_t count = 0; count < sizeof expected / sizeof expected[0]; ++count) {
        const mf_video_loss_condition c = mf_video_bitmapifier_loss(count);
        EXPECT_EQ(c.level, expected[count]) << count;
        EXPECT_EQ(c.duration_ms, c.level == 0 ? 100u : 5000u) << count;
    }
}

}  // namespace
