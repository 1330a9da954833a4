// The video_decoder message parser on its own: kinds, defaults, presence
// flags, number forms and the reply texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_decoder_message.h"

namespace VideoDecoderMessageTest {

// The buffer lives as long as the message, so the results stay readable even if the parser leaves
// pointers into its input. Replies are copied into strings as the callback brings them.
struct Parsed {
    mf_video_decoder_message message{};
    std::vector<std::string> replies;
    std::string buffer;
};

void collect(void* user, const char* text) {
    static_cast<Parsed*>(user)->replies.push_back(text);
}

// The parser takes a writable pointer, so the text is first copied into the caller's buffer. A
// string literal could not be handed over directly. The user pointer of the reply is the same
// Parsed, which is how collect finds its list.
void parse(const std::string& text, Parsed* out) {
    out->buffer = text;
    mf_video_decoder_parse(&out->buffer[0], mf_video_decoder_reply{out, collect}, &out->message);
}

}  // namespace VideoDecoderMessageTest

namespace M = VideoDecoderMessageTest;

TEST(VideoDecoderMessage, NamesTheEighteenKindsInOrder) {
    EXPECT_STREQ(mf_video_decoder_message_name(MF_VD_CONFIGURE), "configure");
    EXPECT_STREQ(mf_video_decoder_message_name(MF_VD_LIPSYNC_LINK), "lipsync_link");
    EXPECT_STREQ(mf_video_decoder_message_name(MF_VD_SET_THROTTLE_LEVEL), "set_throttle_level");
    EXPECT_EQ(MF_VD_KIND_COUNT, 18);
    // Kinds count from 1, so 0 and 19 lie just outside the range 1 to 18 and have no name.
    EXPECT_EQ(mf_video_decoder_message_name(0), nullptr);
    EXPECT_EQ(mf_video_decoder_message_name(19), nullptr);
}

TEST(VideoDecoderMessage, UnknownMessageGetsBothTexts) {
    M::Parsed p;
    M::parse("decode_harder\nspeed 9", &p);
    EXPECT_EQ(p.message.kind, MF_VD_UNRECOGNISED);
    // Comparing whole vectors fixes the order and the number of replies: the parameter line after
    // an unknown message brings no third text. The first text has no line end, the second has one.
    const std::vector<std::string> expected = {
        "Unrecognised message decode_harder to video_decoder.",
        "Unrecognised video decoder message.\n"};
    EXPECT_EQ(p.replies, expected);
}

TEST(VideoDecoderMessage, UnknownParameterIsNamedAndTheRestStillCounts) {
    M::Parsed p;
    M::parse("configure h264\ncolour blue\npayload_type 96", &p);
    ASSERT_EQ(p.message.kind, MF_VD_CONFIGURE);
    ASSERT_EQ(p.replies.size(), 1u);
    EXPECT_EQ(p.replies[0], "Unrecognised parameter colour in configure to video_decoder.");
    EXPECT_STREQ(p.message.text, "h264");
    EXPECT_EQ(mf_video_decoder_number(p.message, "payload_type"), 96u);
}

TEST(VideoDecoderMessage, ValuesFollowTheirForms) {
    struct Case {
        const char* text;
        const char* parameter;
        bool present;
        uint64_t number;
    };
    // The present flag tells that the parameter's line was there, not that its value could be
    // used. An 8-bit 256 falls back to the default 255 instead of wrapping to 0, nine hex digits
    // are too many for ssrc and give 0, and of two lines for one parameter the last counts. The
    // signed -3 is stored sign-extended to 64 bits.
    const Case cases[] = {
        {"configure h264", "payload_type", false, 255},
        {"configure h264\npayload_type", "payload_type", true, 255},
        {"configure h264\npayload_type x9", "payload_type", true, 255},
        {"configure h264\npayload_type 256", "payload_type", true, 255},
        {"configure h264\npayload_type 97 extra", "payload_type", true, 97},
        {"configure h264\npayload_type 96\npayload_type 98", "payload_type", true, 98},
        {"ssrc_filter\nssrc 0xDEADbeef", "ssrc", true, 0xDEADBEEF},
        {"ssrc_filter\nssrc 1a2b", "ssrc", true, 0x1A2B},
        {"ssrc_filter\nssrc 123456789", "ssrc", true, 0},
        {"snapshot", "quality", false, 75},
        {"rtcp_lipsync\nntp_time e1234567ffff0000", "ntp_time", true, 0xE1234567FFFF0000ull},
        {"set_throttle_level\nmin_throttle_level -3", "min_throttle_level", true,
         static_cast<uint64_t>(-3)},
        {"output_pane\nproducer_index 65536", "producer_index", true, 0},
        {"webrtc_bandwidth_estimation\nenabled yes", "absolute_sender_time_id", false, 0},
    };
    for (const Case& c : cases) {
        M::Parsed p;
        M::parse(c.text, &p);
        const mf_video_decoder_value* value = mf_video_decoder_find(p.message, c.parameter);
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(value->present, c.present) << c.text;
        EXPECT_EQ(value->number, c.number) << c.text;
    }
}

TEST(VideoDecoderMessage, YesIsOnlyTheWordYes) {
    // The last word is empty, so that message ends in "enabled " with nothing behind the space. It
    // must still count as given, while its value reads as no.
    const char* const words[] = {"yes", "Yes", "no", "1", ""};
    const bool expected[] = {true, false, false, false, false};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
        M::Parsed p;
        M::parse(std::string("fec_configure\nenabled ") + words[i], &p);
        EXPECT_EQ(mf_video_decoder_yes(p.message, "enabled"), expected[i]) << words[i];
        EXPECT_TRUE(mf_video_decoder_given(p.message, "enabled"));
    }
}

TEST(VideoDecoderMessage, FirstLineTextBelongsToConfigureAndTune) {
    M::Parsed tune;
    // The text keeps its inner space but loses the carriage return at its end.
    M::parse("tune sharpen more\r", &tune);
    EXPECT_STREQ(tune.message.text, "sharpen more");
    M::Parsed bare;
    M::parse("configure", &bare);
    EXPECT_STREQ(bare.message.text, "");
    M::Parsed reset;
    M::parse("srtp_reset now", &reset);
    EXPECT_EQ(reset.message.kind, MF_VD_SRTP_RESET);
    // The word after srtp_reset is dropped without spoiling the kind, so text stays an empty
    // string that can be read, as it does for a bare configure.
    EXPECT_STREQ(reset.message.text, "");
}
