// The video_compose messages parsed and applied to a real composer: values,
// defaults, reply texts and the settings they reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_framework/video_objects/src/mf_video_compose_message.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"

namespace {

// Gives every test its own composer and sends texts through the same two steps, parse and apply.
// Replies from both steps gather in m_replies until a test clears them, so a test that checks them
// twice has to clear them in between.
class VideoComposeMessages : public ::testing::Test {
protected:
    void SetUp() override {
        m_composer = video_compose_create(get_default_block_allocator(), 2, "test");
        ASSERT_NE(m_composer, nullptr);
    }
    void TearDown() override { video_compose_destroy(m_composer); }

    // Static so that it fits a plain function pointer; the fixture comes back through user.
    static void record(void* user, const char* text) {
        static_cast<VideoComposeMessages*>(user)->m_replies.emplace_back(text);
    }
    mf_video_compose_reply reply() { return {this, record}; }

    // Parses and applies; the message stays readable in m_message.
    void apply(const std::string& text, const void* data = nullptr, uint32_t length = 0) {
        // The parser takes writable, NUL-ended text, so it gets a copy. The copy is a member and
        // stays in place after the call, until the next apply replaces it.
        m_text.assign(text.begin(), text.end());
        m_text.push_back('\0');
        mf_video_compose_parse(m_text.data(), reply(), &m_message);
        mf_video_compose_target target{};
        // Starts from zero, so target members that are not set below stay null or 0.
        target.composer = m_composer;
        target.bandwidth = &m_bandwidth;
        target.data = static_cast<const uint8_t*>(data);
        target.data_length = length;
        target.user = this;
        // Only the minimum level is caught, and only when the message gave one; otherwise
        // m_min_throttle keeps its starting value.
        target.throttle_limits = [](void* user, bool min_present, int min, bool, int) {
            if (min_present) static_cast<VideoComposeMessages*>(user)->m_min_throttle = min;
        };
        mf_video_compose_apply(m_message, target, reply());
    }
    const mf_video_compose_value& value(const char* name) {
        const mf_video_compose_value* v = mf_video_compose_find(m_message, name);
        EXPECT_NE(v, nullptr) << name;
        // Returned when the name is missing, so the test records the failure and goes on without
        // following a null pointer.
        static const mf_video_compose_value none{};
        return v ? *v : none;
    }
    video_compose_resolution_chooser* chooser() {
        return video_compose_get_resolution_chooser(m_composer);
    }

    video_compose* m_composer = nullptr;
    mf_video_compose_bandwidth m_bandwidth{};
    mf_video_compose_message m_message{};
    std::vector<char> m_text;
    std::vector<std::string> m_replies;
    // A value no test sends, so a callback that never came can be told from one that did.
    int m_min_throttle = -100;
};

// Without a clock the choice gets period 3003, which is 90000 x 1001 / 30000, and standard 1. The
// mpi of 2 is stored on its own and does not stretch the period.
TEST_F(VideoComposeMessages, AddChoiceTakesTheValuesAndDefaults) {
    apply("resolution add_choice\nwidth 352\nheight 288\nmax_bitrate 384000\nmpi 2\n");
    EXPECT_EQ(m_message.kind, 1);
    EXPECT_EQ(value("width").number[0], 352u);
    EXPECT_EQ(value("mpi").number[0], 2u);
    EXPECT_FALSE(value("picture_clock_frequency").present);
    EXPECT_TRUE(m_replies.empty());
    EXPECT_TRUE(video_compose_resolution_chooser_has_candidate(chooser(), 352, 288));
    resolution_choice choice{};
    mf_video_compose_choice(m_message, &choice);
    EXPECT_EQ(choice.mpi, 2);
    EXPECT_EQ(choice.picture_period, 3003u);
    EXPECT_EQ(choice.standard, 1);
    EXPECT_EQ(choice.max_bitrate, 384000u);
}

// The period is 90000 x second / first: "25 1" gives 3600. The last two rows fit a zero being
// replaced by its default, 30000 for the first number and 1001 for the second: "60 0" gives 90000
// x 1001 / 60 = 1501500.
TEST_F(VideoComposeMessages, PictureClockGivesTheFrameInterval) {
    struct {
        const char* clock;
        uint32_t period;
    } const cases[] = {{"30000 1001", 3003}, {"25 1", 3600}, {"0 0", 3003}, {"60 0", 1501500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        apply(
            std::string("resolution\nwidth 64\nheight 64\nstandard no\npicture_clock_frequency ") +
            c.clock);
        resolution_choice choice{};
        mf_video_compose_choice(m_message, &choice);
        EXPECT_EQ(choice.picture_period, c.period);
        EXPECT_EQ(choice.standard, 0);
        EXPECT_EQ(choice.mpi, 1);
    }
}

// The size itself is good; only the command word is unknown, and that alone has to keep the
// candidate out.
TEST_F(VideoComposeMessages, UnknownResolutionCommandAddsNothing) {
    apply("resolution swap\nwidth 352\nheight 288\n");
    EXPECT_EQ(m_replies,
              std::vector<std::string>{"Unrecognised video compose resolution command message.\n"});
    EXPECT_FALSE(video_compose_resolution_chooser_has_candidate(chooser(), 352, 288));
}

// An unknown message is answered twice, once by the parser and once when it is applied, while its
// index line gets no text of its own. In a known message neither an unknown parameter nor an empty
// line ends the parsing: width after both is still read.
TEST_F(VideoComposeMessages, UnknownMessageAndParameterGetTheirTexts) {
    apply("wobble\nindex 1\n");
    EXPECT_EQ(m_message.kind, 0);
    EXPECT_EQ(m_replies, (std::vector<std::string>{"Unrecognised message wobble to video_compose.",
                                                   "Unrecognised video compose message.\n"}));
    m_replies.clear();
    apply("pane create\nindex 0\ncolour 3\n\nwidth 1\n");
    EXPECT_EQ(m_replies,
              std::vector<std::string>{"Unrecognised parameter colour in pane to video_compose."});
    EXPECT_EQ(value("width").number[0], 1u);
}

// Walks one pane through create, a refused behaviour word, a refused command and destroy. The last
// line of the first text has no newline, so the end of the text has to close a line as well.
TEST_F(VideoComposeMessages, MismatchBehaviourWordsAndTheUnknownOne) {
    apply(
        "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\n"
        "input_mismatch_behaviour pad\nblanking_timeout 500\ntype normal");
    EXPECT_TRUE(m_replies.empty());
    EXPECT_NE(video_compose_get_input(m_composer, 0), nullptr);
    apply("pane configure\nindex 0\ninput_mismatch_behaviour sideways\n");
    EXPECT_EQ(m_replies,
              std::vector<std::string>{"Unrecognised video compose pane mismatch behaviour.\n"});
    m_replies.clear();
    apply("pane explode\nindex 0\n");
    EXPECT_EQ(m_replies,
              std::vector<std::string>{"Unrecognised video compose pane command message.\n"});
    // The input existed after the create above, so a null here comes from the destroy.
    apply("pane destroy\nindex 0\n");
    EXPECT_EQ(video_compose_get_input(m_composer, 0), nullptr);
}

// A switch named without a value turns on. single_pane was set beforehand and must survive, which
// shows that the message is merged into the current hint; the sum of 0 covers the switches not
// named.
TEST_F(VideoComposeMessages, UsageHintTurnsOnlyTheNamedSwitchOn) {
    compose_usage_hint before{};
    before.single_pane = 1;
    video_compose_set_usage_hint(m_composer, &before);
    apply("usage_hint\nauto_crop\nresolution_switchup_delay 100\n");
    compose_usage_hint after{};
    video_compose_get_usage_hint(m_composer, &after);
    EXPECT_EQ(after.auto_crop, 1);
    EXPECT_EQ(after.single_pane, 1);
    EXPECT_EQ(after.client_encoder + after.server_encoder + after.no_overlay +
                  after.fixed_framerate + after.freeform_layout,
              0);
    // The message gives 100 and the hint holds 9000, that is 90 ticks for each unit.
    EXPECT_EQ(after.resolution_switchup_delay, 9000u);
}

TEST_F(VideoComposeMessages, BandwidthBitRateLandsAfterManualLimitInEitherOrder) {
    for (const char* text : {"bandwidth_optimization\nbit_rate 500000\nmanual_limit off\n",
                             "bandwidth_optimization\nmanual_limit off\nbit_rate 500000\n"}) {
        SCOPED_TRACE(text);
        // Starts afresh in each round; otherwise the 500000 left by the first order would let the
        // second pass without doing anything.
        m_bandwidth = mf_video_compose_bandwidth{};
        m_bandwidth.manual_limit_on = true;
        apply(text);
        EXPECT_FALSE(m_bandwidth.manual_limit_on);
        EXPECT_EQ(m_bandwidth.manual_bit_rate, 500000u);
    }
    apply("bandwidth_optimization\nautomatic_limit aggressive\n");
    EXPECT_TRUE(m_bandwidth.automatic_limit_on);
    EXPECT_EQ(m_bandwidth.automatic_factor, 80u);
    // An unknown word leaves the factor of the previous message in place.
    apply("bandwidth_optimization\nautomatic_limit sometimes\n");
    EXPECT_EQ(m_bandwidth.automatic_factor, 80u);
}

TEST_F(VideoComposeMessages, InsertTextRepliesForUnknownWordsAndKeepsGoing) {
    const uint32_t characters[2] = {'h', 'i'};
    // The 8 bytes are two 4-byte characters. Both the unknown position and the unknown background
    // are answered, so the first error does not stop the handling of the message.
    apply("insert_text middle\nindex 0\ntext_encoding utf32\nbackground fog\n", characters, 8);
    EXPECT_EQ(m_replies,
              (std::vector<std::string>{"Unrecognised video compose vertical text position.\n",
                                        "Unrecognised video compose text background type.\n"}));
    m_replies.clear();
    apply("insert_text top left\nindex 0\ntext_encoding ebcdic\n", "ab", 2);
    EXPECT_EQ(m_replies, std::vector<std::string>{"Unrecognised video compose text encoding.\n"});
    // The two words after the message name are split into separate strings, still readable after
    // the apply.
    EXPECT_STREQ(m_message.first_word, "top");
    EXPECT_STREQ(m_message.second_word, "left");
}

// A pair may be given in part, and count then tells how many numbers were read: 1 for "16", 2 for
// "12 11". Colours are read as hexadecimal without a prefix, and a leading minus sign is kept for
// throttle levels.
TEST_F(VideoComposeMessages, PairsSwitchesAndSignedValuesParse) {
    apply("resolution_selection_hint\ndisplay_aspect_ratio 16\nbitrate_threshold_60fps 7\n");
    EXPECT_EQ(value("display_aspect_ratio").count, 1);
    EXPECT_TRUE(value("bitrate_threshold_60fps").present);
    apply("resolution\npixel_aspect_ratio 12 11\n");
    EXPECT_EQ(value("pixel_aspect_ratio").count, 2);
    EXPECT_EQ(value("pixel_aspect_ratio").number[1], 11u);
    apply("set_throttle_level\nmin_throttle_level -2\n");
    EXPECT_EQ(m_min_throttle, -2);
    apply("default_colours\nborder red\nborder_argb FF00FF00\n");
    EXPECT_EQ(value("border_argb").number[0], 0xFF00FF00u);
    EXPECT_TRUE(m_replies.empty());
}

// The texts are cut short, empty, out of range or name a handle that was never set up. Nothing is
// checked inside the loop, because returning at all is the result wanted.
TEST_F(VideoComposeMessages, NoMessageTextEndsTheProcess) {
    const char* texts[] = {"",
                           "\n",
                           "pane\n",
                           "pane create\nindex 99999\n",
                           "insert_text",
                           "resolution\npicture_clock_frequency 0 0\n",
                           "quality",
                           "client_backchannel_message",
                           "snapshot\nwidth 99999999\n",
                           "blob_render\nmode compose\nhandle 77\n",
                           "dock\nenabled yes\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Three bytes of data go with every text, including the messages that have no use for any.
        apply(text, "\x01\x02\x03", 3);
    }
    // The same composer went through all the texts above and must still accept a pane, here from
    // an index alone.
    apply("pane create\nindex 0\n");
    EXPECT_NE(video_compose_get_input(m_composer, 0), nullptr);
}

}  // namespace
