// The video_encoder object's pure parts: pacing auto-tune, the features
// line, the configure record of a codec row and the hint record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_encoder.h"
#include "media/media_framework/video_objects/src/mf_video_encoder_pacing.h"

namespace video_encoder_pacing_test {

// Builds a pacing state with auto-tune on by sending base, switch and maximum in a single
// configure message. The rate reported back must equal the base even when the maximum is lower, so
// any limiting is left to the later loss reports.
mf_video_pacing pacingOf(uint32_t bit_rate, uint32_t max_bit_rate) {
    mf_video_pacing pacing{};
    mf_video_pacing_message m{};
    m.bit_rate_present = true;
    m.bit_rate = bit_rate;
    m.auto_tune_present = true;
    m.auto_tune = true;
    m.max_bit_rate_present = true;
    m.max_bit_rate = max_bit_rate;
    uint32_t rate = 0;
    EXPECT_TRUE(mf_video_pacing_configure(&pacing, m, &rate));
    EXPECT_EQ(rate, bit_rate);
    return pacing;
}

// Losses are fed in order to one pacing state. The other two fields are the tuned rate and the
// back-off count expected after the last report, not after each one.
struct LossCase {
    std::vector<uint32_t> losses;
    uint32_t tuned;
    uint32_t back_offs;
};

// Each back-off makes later steps up smaller: the expected figures fit the step divided by one
// more than the count. After one, 31,250 / 2 = 15,625 gives 515,625; after two, 31,250 / 3 rounds
// down to 10,416 and gives 510,416. The row {0, 0, 0, 10} climbs to 593,750 and then drops 62,500
// to 531,250. Reports of 20 count as back-offs even when the rate already sits at the base.
TEST(MfVideoEncoderPacing, TunesFromTheReportedLoss) {
    // Base 500,000, maximum 1,500,000: a step of 31,250.
    const LossCase cases[] = {
        {{0}, 531250, 0},           {{0, 25}, 500000, 1},
        {{0, 25, 0}, 515625, 1},    {{0, 0, 2}, 562500, 0},  // 1 to 3: no change
        {{0, 0, 0, 10}, 531250, 0},                          // 4 to 19: two steps down
        {{10}, 500000, 0},                                   // never below the base
        {{20, 20, 0}, 510416, 2},
    };
    for (const LossCase& c : cases) {
        // A fresh state for each row, since the tuned rate and the back-off count carry over from
        // one report to the next.
        mf_video_pacing pacing = pacingOf(500000, 1500000);
        uint32_t rate = 0;
        for (uint32_t loss : c.losses) {
            EXPECT_TRUE(mf_video_pacing_loss(&pacing, loss, true, &rate));
        }
        EXPECT_EQ(pacing.tuned_bit_rate, c.tuned);
        EXPECT_EQ(rate, c.tuned);
        EXPECT_EQ(pacing.back_off_count, c.back_offs);
    }
}

TEST(MfVideoEncoderPacing, HoldsTheMaximumAt50Mbits) {
    mf_video_pacing pacing = pacingOf(40000000, 60000000);
    EXPECT_EQ(pacing.max_bit_rate, 50000000u);
    uint32_t rate = 0;
    ASSERT_TRUE(mf_video_pacing_loss(&pacing, 0, true, &rate));
    // The step comes from the capped maximum: (50,000,000 - 40,000,000) / 32 = 312,500. The
    // requested 60,000,000 would have given 625,000.
    EXPECT_EQ(rate, 40312500u);
}

// Configuring still reports 800,000, as pacingOf checks; it is the first loss report that brings
// the rate down to 600,000.
TEST(MfVideoEncoderPacing, AMaximumBelowTheBaseGivesTheMaximum) {
    mf_video_pacing pacing = pacingOf(800000, 600000);
    uint32_t rate = 0;
    ASSERT_TRUE(mf_video_pacing_loss(&pacing, 0, true, &rate));
    EXPECT_EQ(rate, 600000u);
}

TEST(MfVideoEncoderPacing, NoStepWithoutAutoTuneBaseOrSwitch) {
    // The 7 is a marker: a call that returns false must leave the caller's rate untouched, which
    // the last check confirms for all three calls.
    uint32_t rate = 7;
    mf_video_pacing off{};
    EXPECT_FALSE(mf_video_pacing_loss(&off, 0, true, &rate));
    mf_video_pacing no_base{};
    no_base.auto_tune = true;
    EXPECT_FALSE(mf_video_pacing_loss(&no_base, 0, true, &rate));
    mf_video_pacing on = pacingOf(500000, 1500000);
    // This state could step up, so the false third argument alone is what stops it.
    EXPECT_FALSE(mf_video_pacing_loss(&on, 0, false, &rate));
    EXPECT_EQ(rate, 7u);
}

TEST(MfVideoEncoderPacing, ATunedRateAboveANewBaseIsKept) {
    mf_video_pacing pacing = pacingOf(500000, 1500000);
    uint32_t rate = 0;
    mf_video_pacing_loss(&pacing, 0, true, &rate);
    mf_video_pacing_message m{};
    m.bit_rate_present = true;
    m.bit_rate = 520000;
    // The loss report has tuned the rate to 531,250, which already exceeds the new base of
    // 520,000. The base is stored, but false tells the caller there is no new rate to apply.
    EXPECT_FALSE(mf_video_pacing_configure(&pacing, m, &rate));
    EXPECT_EQ(pacing.tuned_bit_rate, 531250u);
    EXPECT_EQ(pacing.base_bit_rate, 520000u);
    m.bit_rate = 600000;
    // 600,000 is above the tuned 531,250, so this time the rate moves up to the base and is
    // reported.
    EXPECT_TRUE(mf_video_pacing_configure(&pacing, m, &rate));
    EXPECT_EQ(rate, 600000u);
}

TEST(MfVideoEncoderPacing, SwitchingAutoTuneOnRestartsAtTheBase) {
    mf_video_pacing pacing{};
    mf_video_pacing_message m{};
    m.bit_rate_present = true;
    m.bit_rate = 300000;
    uint32_t rate = 0;
    EXPECT_TRUE(mf_video_pacing_configure(&pacing, m, &rate));
    EXPECT_EQ(pacing.max_bit_rate, 300000u);  // raised to the base
    // A value that tuning would not produce, so the final check can pass only if switching on
    // overwrites it with the base.
    pacing.tuned_bit_rate = 123;
    mf_video_pacing_message on{};
    on.auto_tune_present = true;
    on.auto_tune = true;
    mf_video_pacing_configure(&pacing, on, &rate);
    EXPECT_TRUE(pacing.auto_tune);
    EXPECT_EQ(pacing.tuned_bit_rate, 300000u);
}

// B means the bit is in both masks, L only in the local one, R only in the remote one, and a dash
// in neither. Features are printed in bit order from bit 0, so 0x1004 marks the third, RPS, and
// the thirteenth, PANE.
TEST(MfVideoEncoderFeatures, MarksEachFeatureByTheMasksThatHoldIt) {
    struct Case {
        uint32_t local;
        uint32_t remote;
        const char* line;
    };
    const Case cases[] = {
        {0x1, 0x3,
         "VnMediaControlFeatures SPR B,HLLO R,RPS -,RPR -,CABC -,DSCF -,FEC -,FRAG -,RETR -,"
         "LAYI -,USGE -,PART -,PANE -,\n"},
        {0x1004, 0x0,
         "VnMediaControlFeatures SPR -,HLLO -,RPS L,RPR -,CABC -,DSCF -,FEC -,FRAG -,RETR -,"
         "LAYI -,USGE -,PART -,PANE L,\n"},
    };
    for (const Case& c : cases) {
        char buffer[256];
        const int n = mf_video_encoder_write_features(buffer, sizeof buffer, c.local, c.remote);
        EXPECT_EQ(std::string(buffer), c.line);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.line)));
    }
    char small[30];
    const int n = mf_video_encoder_write_features(small, sizeof small, 1, 3);
    // As with snprintf, the result is the full length the line needs, while the buffer keeps 29
    // characters and the terminator. A result at or above the buffer size therefore means the line
    // was cut.
    EXPECT_GT(n, 30);
    EXPECT_EQ(std::strlen(small), 29u);
}

// A parsed "configure" with the given parameters present.
mf_msg configureMessage(std::vector<std::pair<int, uint64_t>> values) {
    // Zero-initialised, so every parameter not listed stays absent. Presence is stored apart from
    // the number, which lets a caller pass an explicit 0.
    mf_msg m{};
    m.kind = MF_VE_CONFIGURE;
    m.argument = "";
    for (const auto& v : values) {
        m.values[v.first].present = true;
        m.values[v.first].number = v.second;
    }
    return m;
}

TEST(MfVideoEncoderConfigure, TheRowGivesTheDefaultsAndTheMessageOverrides) {
    const mf_video_codec* h264 = mf_video_codec_find("h264");
    ASSERT_NE(h264, nullptr);
    video_encoder_configure_record r =
        mf_video_encoder_configure_record(*h264, configureMessage({}));
    EXPECT_STREQ(r.codec_name, "h264");
    EXPECT_EQ(r.bit_rate, 1000000u);
    EXPECT_EQ(r.use_discardable_frames, 1);
    EXPECT_EQ(r.use_cabac, 0);
    EXPECT_EQ(r.width_granularity, 2);
    EXPECT_EQ(r.height_granularity, 2);
    EXPECT_EQ(r.accepted_formats, 0x132u);

    // The discardable-frames 0 must beat the row's default of 1, so presence decides and not the
    // value. Numbers are also narrowed: 5 for CABAC becomes 1, and 0x101 for the packetization
    // mode comes out as 1. Of the two switch words, MF_MSG_YES gives 1 and MF_MSG_OTHER gives 0.
    r = mf_video_encoder_configure_record(
        *h264, configureMessage({{MF_VE_CONFIGURE_BIT_RATE, 256000},
                                 {MF_VE_CONFIGURE_USE_CABAC, 5},
                                 {MF_VE_CONFIGURE_USE_DISCARDABLE_FRAMES, 0},
                                 {MF_VE_CONFIGURE_PACKETIZATION_MODE, 0x101},
                                 {MF_VE_CONFIGURE_TIP_VIDEO_REFRESH_BYTE, MF_MSG_YES},
                                 {MF_VE_CONFIGURE_TIP_RESTRICTED_MEDIA, MF_MSG_OTHER}}));
    EXPECT_EQ(r.bit_rate, 256000u);
    EXPECT_EQ(r.use_cabac, 1);
    EXPECT_EQ(r.use_discardable_frames, 0);
    EXPECT_EQ(r.packetization_mode, 1);
    EXPECT_EQ(r.refresh_byte, 1);
    EXPECT_EQ(r.restricted_media, 0);

    const mf_video_codec* rtv = mf_video_codec_find("rtv");
    ASSERT_NE(rtv, nullptr);
    // A second row shows that granularity and bit rate come from the table and are not fixed for
    // all codecs.
    r = mf_video_encoder_configure_record(*rtv, configureMessage({}));
    EXPECT_EQ(r.width_granularity, 16);
    EXPECT_EQ(r.height_granularity, 8);
    EXPECT_EQ(r.bit_rate, 384000u);
}

TEST(MfVideoEncoderHint, FlagsAndFieldsRideTheStageRecord) {
    mf_video_encoder_hint hint{};
    hint.iframe = 1;
    hint.packet_loss_present = 1;
    // Too large for the 255 limit of loss_percent, so the record must hold the loss twice: clamped
    // there, and in full for unpacking.
    hint.packet_loss = 300;
    hint.periodic_gdr_present = 1;
    hint.periodic_gdr = 120000;
    hint.iframe_sfr_present = 1;
    // Needs more than 32 bits, so a narrower field anywhere on the way would lose the top digit.
    hint.iframe_sfr = 0x123456789ull;
    const video_encoder_hint_record record = mf_video_encoder_hint_pack(hint);
    // The periodic GDR and SFR values are present too but add nothing to these flags; they travel
    // in fields of their own.
    EXPECT_EQ(record.flags, VIDEO_ENCODER_HINT_IFRAME | VIDEO_ENCODER_HINT_LOSS);
    EXPECT_EQ(record.loss_percent, 255);
    const mf_video_encoder_hint back = mf_video_encoder_hint_unpack(record);
    EXPECT_EQ(back.packet_loss, 300);
    EXPECT_EQ(back.periodic_gdr, 120000u);
    EXPECT_EQ(back.iframe_sfr, 0x123456789ull);
    EXPECT_EQ(mf_video_encoder_hint_pack(mf_video_encoder_hint{}).flags, 0);
}

}  // namespace video_encoder_pacing_test
