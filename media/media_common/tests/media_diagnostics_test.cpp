/*
 * Checks two reporting tables under a fake clock: timed conditions kept per owner, and per-display
 * timing that yields a throttle rate and a text report. Conditions are set at one clock time and
 * printed at later ones, so the expected ages and expiries are exact. Both tables outlive a single
 * test, which is why tests end with extra prints at a much later time or destroy their displays.
 * Display reports are read back through the media debug print.
 */
#include "media/media_common/media_diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "media/media_common/display_debug.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/tests/media_common_support.h"

namespace {

// Each printed line gives owner, age in ms, kind, level, value and name. The helper also checks
// that the returned count matches the text. With names off, the space before the name stays.
std::string print(bool names = true) {
    char text[4096];
    int n = media_diagnostics_print(text, sizeof(text), names);
    EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
    return text;
}

// The table is process-wide: each test uses its own owners and drains them.
TEST(MediaDiagnostics, ExpiryOnTheMediaClock) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(100000);
    EXPECT_EQ(print(), "");  // nothing was ever set
    // The condition lasts 3000 ms from 100000, so it is live at 101000 with age 1000 and past its
    // end at 104000 with age 4000.
    media_diagnostics_set(7, MEDIA_DIAG_MICROPHONE_MUTED, 1, 0, 3000);
    clock.setMs(101000);
    EXPECT_EQ(print(), "7 1000 12 1 0 microphone muted\n");
    clock.setMs(104000);
    EXPECT_EQ(print(false), "7 4000 12 1 0 \n");  // expired: printed once more
    // A table with nothing left to show prints "no messages", while the untouched table above
    // printed nothing at all.
    EXPECT_EQ(print(), "no messages\n");
    clock.setMs(200000);
    print();  // owner 7 silent for long: dropped
}

TEST(MediaDiagnostics, ClearingAndTheEighthEntry) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(300000);
    media_diagnostics_set(9, MEDIA_DIAG_PACKET_LOSS, 0, 0, 1000);  // level 0, new kind: nothing
    EXPECT_EQ(print(), "no messages\n");
    // An owner has room for eight kinds. The ninth, 14, replaces 13, the latest stored, and not 1,
    // the oldest.
    const uint32_t kinds[9] = {1, 2, 3, 4, 10, 11, 12, 13, 14};
    for (uint32_t k : kinds) {
        media_diagnostics_set(9, k, 2, k * 10, 60000);
    }
    std::string text = print();
    EXPECT_EQ(text.find("9 0 13 2 130"), std::string::npos);  // overwritten by the ninth
    EXPECT_NE(text.find("9 0 14 2 140 microphone is noisy\n"), std::string::npos);
    EXPECT_NE(text.find("9 0 1 2 10 audio echo\n"), std::string::npos);
    // Clearing keeps the entry (level 0); its slot is reused by a new kind.
    media_diagnostics_set(9, 1, 0, 5, 60000);
    EXPECT_NE(print().find("9 0 1 0 5 audio echo\n"), std::string::npos);
    // Kind 50 takes over the slot of the cleared kind 1, so the full table still accepts it and
    // the cleared line disappears.
    media_diagnostics_set(9, 50, 3, 1, 60000);
    text = print();
    EXPECT_EQ(text.find("audio echo"), std::string::npos);
    EXPECT_NE(text.find("9 0 50 3 1 packet loss\n"), std::string::npos);
    clock.setMs(400000);
    // An expired condition is printed once more, so a single print could leave this owner's lines
    // in the shared table for the next test.
    print();
    print();
}

TEST(MediaDiagnostics, SilentOwnerDisappears) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(500000);
    media_diagnostics_set(11, MEDIA_DIAG_VIDEO_LOSS, 1, 0, 100);
    media_diagnostics_set(12, MEDIA_DIAG_LOW_CPU, 1, 0, 60000);
    clock.setMs(500200);
    std::string text = print();
    // The condition ended at 500100 and this print at 500200 is its one extra showing.
    EXPECT_NE(text.find("11 200 70 1 0 video loss\n"), std::string::npos);
    clock.setMs(511000);
    text = print();
    // The space in the search text matters: owner 12's line holds the age 11000, which a search
    // for "11" alone would find.
    EXPECT_EQ(text.find("11 "), std::string::npos);
    EXPECT_NE(text.find("12 11000 40 1 0 low available CPU\n"), std::string::npos);
    // Owner 11 was freed: a new condition starts a fresh record.
    media_diagnostics_set(11, MEDIA_DIAG_AUDIO_LOSS, 1, 0, 100);
    EXPECT_NE(print().find("11 0 2 1 0 audio loss\n"), std::string::npos);
    clock.setMs(600000);
    print();
    print();
}

// A condition set at a time later than the print's clock reading (another
// thread's set between the print's reading and its lock, as it could be)
// reads as just set, and its owner as active.
TEST(MediaDiagnostics, AConditionSetAfterThePrintsClockReadingIsJustSet) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(700020);
    media_diagnostics_set(13, MEDIA_DIAG_AUDIO_DEVICE_FAILED, 3, 0, 10000);
    clock.setMs(700010);
    // The set lies 10 ms ahead of the clock, and an unsigned difference would wrap to a huge age.
    // The age is held at 0 instead, and the stored time is not moved: at 700030 the age is 10,
    // counted from 700020.
    EXPECT_EQ(print(), "13 0 4 3 0 audio device failed\n");
    clock.setMs(700030);
    EXPECT_EQ(print(), "13 10 4 3 0 audio device failed\n");
    clock.setMs(800000);
    print();
    print();
}

TEST(MediaDiagnostics, KindNames) {
    // The spelling is part of the expected text. Kind 5 lies in a gap in the numbering.
    EXPECT_STREQ(media_diagnostics_kind_name(54), "recevied media packet reordering");
    EXPECT_STREQ(media_diagnostics_kind_name(5), "unknown");
}

TEST(DisplayDebug, RatesThrottleAndReport) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(1000);
    // The expected texts name display 0, so displays made by earlier tests must be gone by now.
    int id = display_debug_create("main window");
    ASSERT_GE(id, 0);
    // One event per stage per 10 ms; the six stages take 25 ms together.
    const int events[6] = {DISPLAY_EVENT_MAIN_SOURCE, DISPLAY_EVENT_MAIN_UPLOAD,
                           DISPLAY_EVENT_SELF_SOURCE, DISPLAY_EVENT_SELF_UPLOAD,
                           DISPLAY_EVENT_RENDER,      DISPLAY_EVENT_PRESENT};
    const uint64_t durations[6] = {5000, 5000, 2500, 2500, 5000, 5000};
    // 250 rounds of 10 ms fill 2500 ms, and one event per stage in each round gives the 100.00fps
    // in the report.
    for (int t = 0; t < 250; ++t) {
        for (int s = 0; s < 6; ++s) {
            display_debug_record(id, events[s], 1280, 720, durations[s]);
        }
        clock.advanceMs(10);
    }
    display_debug_record(id, DISPLAY_EVENT_NONE, 0, 0, 0);  // closes the 2500 ms window
    int rate = 100;
    for (int i = 0; i < 400; ++i) {
        rate = display_debug_get_rate(id);
    }
    // Only the last of 400 answers counts, which gives a rate that moves gradually time to settle.
    EXPECT_EQ(rate, 50);
    // For texture events the width argument carries a size in bytes, here 2 MB.
    display_debug_record(id, DISPLAY_EVENT_TEXTURE_CREATED, 2 * 1048576, 0, 0);
    display_debug_set_flags(id, 0x4);
    display_debug_set_csc(id, "nv12");
    display_debug_report();
    char text[16384];
    media_debug_print(text, sizeof(text));
    std::string report(text);
    EXPECT_NE(report.find("DPY 0: main window\n"), std::string::npos) << report;
    EXPECT_NE(report.find("DPY 0: 1 tex (max 1) tex mem 2.00MB (max 2.00MB)\n"), std::string::npos);
    EXPECT_NE(report.find("DPY 0: present \t100.00fps \t  5.00ms \t1280x 720"), std::string::npos)
        << report;
    EXPECT_NE(report.find("DPY 0: throttle 50 err 00000000 00000004 running 0\n"),
              std::string::npos);
    EXPECT_NE(report.find("DPY 0: CSC nv12\n"), std::string::npos);
    // The texture has to be released first, because destroying a display that still owns one is
    // fatal. Destroy then sets the id to -1, for which the rate query answers 100 instead of
    // failing.
    display_debug_record(id, DISPLAY_EVENT_TEXTURE_RELEASED, 2 * 1048576, 0, 0);
    display_debug_destroy(&id);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(display_debug_get_rate(-1), 100);
}

TEST(DisplayDebug, NinthDisplayIsRefusedButCounted) {
    int before = display_debug_count();
    int ids[9];
    for (int& id : ids) {
        id = display_debug_create("d");
    }
    EXPECT_EQ(ids[8], -1);
    // The refused ninth display is counted too, so destroy must also be called with its id of -1
    // to bring the count back.
    EXPECT_EQ(display_debug_count(), before + 9);
    for (int& id : ids) {
        display_debug_destroy(&id);
    }
    EXPECT_EQ(display_debug_count(), before);
}

TEST(DisplayDebugDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With eight displays, 8 is the first id out of range. Id 3 is in range but was not created,
    // so a different check stops it.
    EXPECT_DEATH(display_debug_record(8, DISPLAY_EVENT_RENDER, 0, 0, 0), "display_id>=0");
    EXPECT_DEATH(display_debug_record(3, DISPLAY_EVENT_RENDER, 0, 0, 0), "d->used");
    EXPECT_DEATH(
        {
            int id = display_debug_create("leaky");
            display_debug_record(id, DISPLAY_EVENT_TEXTURE_CREATED, 100, 0, 0);
            display_debug_destroy(&id);
        },
        "0==d->num_textures");
}

}  // namespace
