// The video_io object's message parser, control and preference records, and
// its arithmetic: aspect choice, bit-rate minima, frame-rate measurement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/video_objects/src/mf_video_io_message.h"
#include "media/media_framework/video_objects/src/mf_video_io_policy.h"

namespace video_io_message_test {

struct Parsed {
    mf_video_io_message message{};
    std::vector<std::string> errors;
};

// Serves as the error callback of both the parser and the resolution control. The user pointer
// must be a std::vector<std::string>*; push_back copies the text, so it need not outlive the call.
void collect(void* user, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

// Taking the text by value gives the parser a writable buffer of its own, even for a string
// literal. That buffer goes when this returns, so nothing read from the result may point into it.
Parsed parse(std::string text) {
    Parsed p;
    mf_video_io_parse(&text[0], {&p.errors, collect}, &p.message);
    return p;
}

TEST(VideoIoMessage, ReadsArgumentsAndValues) {
    Parsed p = parse("output Self view\nwidth 640\nheight 360\n");
    EXPECT_EQ(p.message.kind, MF_VIO_OUTPUT);
    EXPECT_STREQ(p.message.argument, "Self view");
    EXPECT_EQ(p.message.u32(MF_VIO_P_WIDTH), 640u);
    EXPECT_EQ(p.message.u32(MF_VIO_P_HEIGHT), 360u);
    EXPECT_TRUE(p.errors.empty());

    p = parse("input\nmuted yes\n");
    EXPECT_EQ(p.message.kind, MF_VIO_INPUT);
    EXPECT_STREQ(p.message.argument, "");
    EXPECT_TRUE(p.message.yes(MF_VIO_P_MUTED));

    p = parse("show_camera_property_page\nparent_window_handle 123abc\n");
    // Reading is decimal and stops at the first character that is no digit: 123abc gives 123.
    EXPECT_EQ(p.message.values[MF_VIO_P_PARENT_WINDOW_HANDLE].number, 123u);

    p = parse("camera_control\npan_relative -15\nface_tracking sideways\n");
    EXPECT_EQ(p.message.values[MF_VIO_P_PAN_RELATIVE].signed_number, -15);
    EXPECT_EQ(p.message.values[MF_VIO_P_FACE_TRACKING].word, MF_VIO_FACE_OTHER);
}

TEST(VideoIoMessage, ABadNumberIsPresentWithItsDefault) {
    // 99999999999 is above 4294967295, the largest 32-bit value. It reads as 0, like the word
    // lots, rather than wrapping to 1215752191.
    Parsed p = parse("force_size_hint\nwidth lots\nheight 99999999999\nenabled maybe\n");
    // Presence and value are separate: has() says that the line was there although no number could
    // be read from it, so a 0 does not prove that the parameter was missing.
    EXPECT_TRUE(p.message.has(MF_VIO_P_WIDTH));
    EXPECT_EQ(p.message.u32(MF_VIO_P_WIDTH), 0u);
    EXPECT_EQ(p.message.u32(MF_VIO_P_HEIGHT), 0u);
    EXPECT_FALSE(p.message.yes(MF_VIO_P_ENABLED));
    EXPECT_EQ(p.message.values[MF_VIO_P_ENABLED].word, MF_VIO_OTHER_WORD);
    EXPECT_TRUE(p.errors.empty());
}

TEST(VideoIoMessage, UnknownNamesGetTheirTextsAndTheRestStillCounts) {
    Parsed p = parse("input_control\nsparkle yes\nmuted yes\n\n");
    EXPECT_EQ(p.message.kind, MF_VIO_INPUT_CONTROL);
    // muted comes after the unknown parameter, so this shows that the parser goes on past it. The
    // blank line at the end adds no error.
    EXPECT_TRUE(p.message.yes(MF_VIO_P_MUTED));
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0], "Unrecognised parameter sparkle in input_control to video_io.");

    // A parameter of another message is unknown here.
    p = parse("diagnostics\nwidth 5\n");
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0], "Unrecognised parameter width in diagnostics to video_io.");

    p = parse("sparkle\nmuted yes\n");
    EXPECT_EQ(p.message.kind, MF_VIO_UNKNOWN);
    // One error, not two: after an unknown message name its parameter lines are not reported as
    // well.
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0], "Unrecognised message sparkle to video_io.");
}

TEST(VideoIoMessage, ControlRecordSetsGivenFlagsAndAbsoluteWins) {
    struct Case {
        const char* text;
        mf_video_io_camera_control expected;
    };
    // The initialisers follow the field order: an absolute and a relative flag each for zoom, pan
    // and tilt, then face tracking given and on, then the zoom, tilt and pan values. In the last
    // case pan has both flags set, but its value is -40 from pan_absolute, not 7; tilt has no
    // absolute line and takes the relative -2.
    const Case cases[] = {
        {"camera_control\nface_tracking off\n", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"camera_control\nface_tracking on\n", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"camera_control\nzoom_relative 3\nzoom_absolute 200\n",
         {1, 1, 0, 0, 0, 0, 0, 0, 200, 0, 0}},
        {"camera_control\npan_absolute -40\npan_relative 7\ntilt_relative -2\n",
         {0, 0, 1, 1, 0, 1, 0, 0, 0, -2, -40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const mf_video_io_camera_control got = mf_video_io_control_record(parse(c.text).message);
        EXPECT_EQ(got.zoom_absolute_given, c.expected.zoom_absolute_given);
        EXPECT_EQ(got.zoom_relative_given, c.expected.zoom_relative_given);
        EXPECT_EQ(got.pan_absolute_given, c.expected.pan_absolute_given);
        EXPECT_EQ(got.pan_relative_given, c.expected.pan_relative_given);
        EXPECT_EQ(got.tilt_absolute_given, c.expected.tilt_absolute_given);
        EXPECT_EQ(got.tilt_relative_given, c.expected.tilt_relative_given);
        EXPECT_EQ(got.face_tracking_given, c.expected.face_tracking_given);
        EXPECT_EQ(got.face_tracking_on, c.expected.face_tracking_on);
        EXPECT_EQ(got.zoom, c.expected.zoom);
        EXPECT_EQ(got.tilt, c.expected.tilt);
        EXPECT_EQ(got.pan, c.expected.pan);
    }
}

TEST(VideoIoMessage, ResolutionControlChangesOnlyWhatIsGiven) {
    // The same preferences go through both calls below, so the second starts from what the first
    // left.
    camera_preferences prefs = mf_video_io_default_preferences();
    std::vector<std::string> errors;
    mf_video_io_apply_resolution_control(
        parse("camera_resolution_control\ncpu_tradeoff high_cpu\nmax_width 1920\nprefer_16_9 no\n")
            .message,
        &prefs, {&errors, collect});
    EXPECT_EQ(prefs.cpu_tradeoff, 1);
    EXPECT_EQ(prefs.max_width, 1920u);
    EXPECT_EQ(prefs.max_height, 1080u);
    EXPECT_EQ(prefs.min_width, 176u);
    EXPECT_EQ(prefs.min_height, 144u);
    EXPECT_EQ(prefs.prefer_16_9, 1);  // accepted without effect
    EXPECT_EQ(prefs.second_flag, 1);
    EXPECT_TRUE(errors.empty());

    mf_video_io_apply_resolution_control(
        parse("camera_resolution_control\ncpu_tradeoff turbo\nhardware_encode_enabled no\n"
              "min_width 4000000000\nmin_height 120\n")
            .message,
        &prefs, {&errors, collect});
    // turbo is no known word: the 1 from the first call stays and no error is reported, unlike for
    // the number below.
    EXPECT_EQ(prefs.cpu_tradeoff, 1);
    EXPECT_EQ(prefs.second_flag, 0);
    // 4000000000 fits in 32 bits, so it parses; the range check then refuses it and 176 stays. The
    // refusal drops just that parameter, as min_height 120 still takes effect.
    EXPECT_EQ(prefs.min_width, 176u);
    EXPECT_EQ(prefs.min_height, 120u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "video_io: min_width 4000000000 is out of range in camera_resolution_control.");
}

bool same(const mf_video_io_size& a, const mf_video_io_size& b) {
    return a.width == b.width && a.height == b.height;
}

TEST(VideoIoPolicy, AspectCandidatesFollowTheCameraRatio) {
    std::vector<mf_video_io_size> costed;
    // Plenty of CPU and bit rate: every candidate costs at least the camera size.
    mf_video_io_size chosen = mf_video_io_choose_aspect(1280, 720, 1000000, 100000, &costed);
    // The candidates in the order they are costed, which the loop below relies on. Four are
    // exactly 16:9; 848x480 is only close, since 848 * 9 / 16 is 477.
    const std::vector<mf_video_io_size> expected = {
        {512, 288}, {640, 360}, {848, 480}, {1024, 576}, {1280, 720}};
    ASSERT_EQ(costed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same(costed[i], expected[i])) << i;
    EXPECT_TRUE(same(chosen, {1280, 720}));

    // Emptied first, so that an empty vector afterwards proves that this call costed nothing: the
    // 4:3 camera gets no candidates and keeps its own size.
    costed.clear();
    chosen = mf_video_io_choose_aspect(640, 480, 1000000, 100000, &costed);
    EXPECT_TRUE(costed.empty());
    EXPECT_TRUE(same(chosen, {640, 480}));
}

TEST(VideoIoPolicy, LittleCpuChoosesTheCheapestSmallerAspect) {
    struct Case {
        uint32_t bit_rate;
        float cpu;
        mf_video_io_size expected;
    };
    const Case cases[] = {
        {1000000, 1500, {640, 360}},   // 720p costs CPU the machine lacks
        {1000000, 6000, {1280, 720}},  // enough CPU for 720p
        {200000, 100000, {640, 360}},  // the rate misses every size, 640x360 least
        {1000000, 0, {1280, 720}},     // no CPU: one penalty for all, the camera size stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit_rate) + " " + std::to_string(c.cpu));
        const mf_video_io_size chosen =
            mf_video_io_choose_aspect(1280, 720, c.bit_rate, c.cpu, nullptr);
        EXPECT_EQ(chosen.width, c.expected.width);
        EXPECT_EQ(chosen.height, c.expected.height);
    }
}

// Builds what one consumer asks for. UINT32_MAX stands for a rate not given, because 0 must stay
// usable as a given rate.
video_backchannel asking(uint32_t bit_rate, uint32_t second) {
    video_backchannel r{};
    if (bit_rate != UINT32_MAX) {
        r.bit_rate_given = 1;
        r.bit_rate = bit_rate;
    }
    if (second != UINT32_MAX) {
        r.second_bit_rate_given = 1;
        r.second_bit_rate = second;
    }
    return r;
}

TEST(VideoIoPolicy, BitRatesAreRunningMinimaWithADefault) {
    mf_video_io_rates rates;
    mf_video_io_targets t = mf_video_io_rates_result(rates);
    EXPECT_EQ(t.target_bit_rate, 1000000u);
    EXPECT_EQ(t.camera_bit_rate, 1000000u);

    mf_video_io_rates_add(&rates, asking(UINT32_MAX, UINT32_MAX));
    mf_video_io_rates_add(&rates, asking(0, UINT32_MAX));  // a minimum of 0 takes the next
    mf_video_io_rates_add(&rates, asking(800000, 2500000));
    mf_video_io_rates_add(&rates, asking(450000, 3000000));
    mf_video_io_rates_add(&rates, asking(600000, UINT32_MAX));
    // The target goes from 0 to 800000 to 450000 and stays there when 600000 comes. The second
    // rates give min(2500000, 3000000) = 2500000, which is above the target and so becomes the
    // camera's rate.
    t = mf_video_io_rates_result(rates);
    EXPECT_EQ(t.target_bit_rate, 450000u);
    EXPECT_EQ(t.camera_bit_rate, 2500000u);

    // A new record is needed, since a minimum does not rise again: in the old one 700000 would
    // leave the target at 450000.
    mf_video_io_rates low;
    mf_video_io_rates_add(&low, asking(700000, 300000));
    t = mf_video_io_rates_result(low);
    EXPECT_EQ(t.camera_bit_rate, 700000u);  // never below the target
}

// The second argument is a time in ticks of 1/90000 s, and the two flags say whether there is a
// camera and whether it is muted. counts carries the runs of zero and low rates from one call to
// the next, so the order of the calls matters.
TEST(VideoIoPolicy, MeasurementsDriveConditionsThirtyAndThirtyOne) {
    mf_video_io_rate_counts counts;
    // No camera.
    mf_video_io_measurement m = mf_video_io_measure(0, 90000, false, false, &counts);
    EXPECT_EQ(m.muted.level, 0u);
    EXPECT_EQ(m.muted.duration_ms, 500u);
    EXPECT_EQ(m.low_fps.duration_ms, 10000u);
    EXPECT_EQ(counts.zero_rate, 1u);
    // Muted: condition 30 raised, and no frames is no stall.
    m = mf_video_io_measure(0, 90000, true, true, &counts);
    EXPECT_EQ(m.muted.level, 1u);
    EXPECT_EQ(m.muted.duration_ms, 10000u);
    EXPECT_EQ(m.low_fps.level, 0u);
    EXPECT_EQ(m.low_fps.duration_ms, 500u);
    EXPECT_EQ(counts.zero_rate, 0u);
    // 30 frames over 1 s.
    m = mf_video_io_measure(30, 90000, true, false, &counts);
    EXPECT_FLOAT_EQ(m.frame_rate, 30.0f);
    EXPECT_EQ(m.low_fps.level, 0u);
    EXPECT_EQ(m.low_fps.value, 30u);
    // Low rates: level 2 from the fourth measurement in a row.
    for (int i = 1; i <= 5; ++i) {
        // 135000 ticks are 1.5 s, so 6 frames make 6 / 1.5 = 4 fps. The run starts at 1 because
        // the 30 fps measurement before it left no low count.
        m = mf_video_io_measure(6, 135000, true, false, &counts);  // 4 fps
        EXPECT_EQ(counts.low_rate, static_cast<uint32_t>(i));
        EXPECT_EQ(m.low_fps.level, i < 4 ? 0u : 2u) << i;
        EXPECT_EQ(m.low_fps.value, 4u);
    }
    m = mf_video_io_measure(12, 90000, true, false, &counts);
    EXPECT_EQ(counts.low_rate, 0u);
    EXPECT_EQ(m.low_fps.level, 0u);
}

TEST(VideoIoPolicy, StuckOnTheFifthSecondAndEveryEighthAfter) {
    std::vector<uint32_t> stuck;
    for (uint32_t n = 0; n < 30; ++n) {
        if (mf_video_io_stuck(n)) stuck.push_back(n);
    }
    // The first is at 5 and the rest follow in steps of 8; the next would be 37, past the loop's
    // end.
    EXPECT_EQ(stuck, (std::vector<uint32_t>{5, 13, 21, 29}));
}

TEST(VideoIoPolicy, LowCpuConditionBelowOneThousand) {
    const mf_video_io_condition low = mf_video_io_cpu_condition(999.9f);
    EXPECT_EQ(low.level, 2u);
    // The value is cut, not rounded: 999.9 gives 999. The limit itself, 1000.0, already counts as
    // enough.
    EXPECT_EQ(low.value, 999u);
    EXPECT_EQ(low.duration_ms, 500u);
    const mf_video_io_condition fine = mf_video_io_cpu_condition(1000.0f);
    EXPECT_EQ(fine.level, 0u);
    EXPECT_EQ(fine.value, 1000u);
}

}  // namespace video_io_message_test
