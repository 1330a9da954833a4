/*
 * Exercises the media debug helpers: memory markers, fatal asserts, small line logs, the debug
 * slots that print texts and logs together, latency traces and the trace file. Checks that end the
 * process run as death tests, in a child. The slots and the latency switch are process-wide, so
 * the tests that change them put them back before they end. The trace file tests do their work in
 * a child as well, because they depend on what start-up finds there.
 */
#include "media/media_common/media_debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_common/tests/media_common_support.h"

namespace {

// The field in front puts the marker at a different address from the record, so the expected value
// can only come from the marker's own address.
struct Record {
    uint32_t other;
    uint32_t marker;
};

TEST(MediaMarker, ArmedValueIsTheAddressScrambled) {
    Record r = {};
    uint32_t armed = media_marker_set(&r.marker);
    // Only the low 32 bits of the address take part. Destroying leaves the bare constant, which an
    // armed marker could hold only if those 32 bits were zero.
    EXPECT_EQ(armed, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r.marker)) ^ 0xDEADBEEFu);
    EXPECT_EQ(media_marker_value(&r.marker), armed);
    media_marker_check(&r.marker, "record");
    media_marker_destroy(&r.marker, "record");
    EXPECT_EQ(r.marker, 0xDEADBEEFu);
}

TEST(MediaMarkerDeathTest, CheckOfADestroyedRecordReportsThePoison) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Record r = {};
    media_marker_set(&r.marker);
    media_marker_destroy(&r.marker, "record");
    EXPECT_DEATH(media_marker_check(&r.marker, "record"),
                 "media marker check failed \\[record; is deadbeef expected");
    // Destroy checks the marker before poisoning it, so destroying twice ends the process instead
    // of passing unnoticed.
    EXPECT_DEATH(media_marker_destroy(&r.marker, "again"),
                 "media marker destroy check failed \\[again");
}

TEST(MediaMarkerDeathTest, CopiedRecordFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Record a = {};
    media_marker_set(&a.marker);
    Record b = a;
    // The copy carries a value made from a's address but sits at another one. A marked record
    // therefore cannot be copied byte for byte; it has to be armed again in its new place.
    EXPECT_DEATH(media_marker_check(&b.marker, "copy"), "media marker check failed \\[copy");
}

TEST(MediaAssert, TrueConditionDoesNothing) {
    vn_media_assert(true, "never %s", "formatted");
    EXPECT_STREQ(vn_media_assert_message(), "");
}

TEST(MediaAssertDeathTest, FalseConditionEndsTheProcessWithTheMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vn_media_assert(false, "value %d out of %s", 7, "range"), "value 7 out of range");
}

TEST(Microlog, KeepsTheLastSixteenLinesNumbered) {
    MediaCommonTest::FakeClock clock;
    microlog* log = microlog_create("cam");
    for (int i = 0; i < 20; ++i) {
        microlog_printf(log, "line %d\n", i);
    }
    clock.advanceMs(0x20);
    char text[4096];
    int n = microlog_print(text, sizeof(text), log);
    EXPECT_EQ(n, static_cast<int>(strlen(text)));
    std::string expected = "cam\n";
    for (int i = 4; i < 20; ++i) {
        char line[64];
        snprintf(line, sizeof(line), "%08x %08x line %d\n", i, 0x20, i);
        expected += line;
    }
    EXPECT_EQ(std::string(text), expected);
    microlog_destroy(log);
}

TEST(Microlog, CutsLongLinesAndHandlesNone) {
    microlog* log = microlog_create(nullptr);
    std::string long_line(200, 'a');
    microlog_printf(log, "%s", long_line.c_str());
    char text[1024];
    microlog_print(text, sizeof(text), log);
    std::string printed(text);
    EXPECT_EQ(printed.rfind("noname\n", 0), 0u);
    // Of the 200 characters written, 126 are kept: a run of 126 is found and a run of 127 is not.
    EXPECT_NE(printed.find(std::string(126, 'a')), std::string::npos);
    EXPECT_EQ(printed.find(std::string(127, 'a')), std::string::npos);
    microlog_destroy(log);
    microlog_printf(nullptr, "ignored");
    EXPECT_EQ(microlog_print(text, sizeof(text), nullptr), 0);
    microlog* empty = microlog_create("empty");
    // A log without lines prints nothing, not even its name, so the result is the same as for a
    // null log.
    EXPECT_EQ(microlog_print(text, sizeof(text), empty), 0);
    microlog_destroy(empty);
}

TEST(MediaDebugSlots, PrintsTextsVerbatimThenMicrologs) {
    microlog* log = microlog_create("hot");
    microlog_printf(log, "plugged\n");
    // The "%s" shows that a slot's text is copied out as it stands and not used as a format.
    media_debug_set_text(3, "slot three %s\n");
    media_debug_set_text(5, "slot five\n");
    media_debug_set_microlog(5, log);
    // Slots 14 and -1 lie outside the table, and setting them has no effect.
    media_debug_set_text(14, "ignored");
    media_debug_set_text(-1, "ignored");
    char text[8192];
    int n = media_debug_print(text, sizeof(text));
    std::string printed(text, static_cast<size_t>(n));
    // Texts come first in slot order, then the log attached to slot 5. The expected text stops
    // before the age column, since this test runs on the real clock.
    EXPECT_EQ(printed.find("slot three %s\nslot five\nhot\n00000000 "), 0u);
    EXPECT_NE(printed.find("plugged"), std::string::npos);
    EXPECT_EQ(printed.find("ignored"), std::string::npos);
    // Truncated to the buffer.
    char small[8];
    // The result counts the characters stored, without the terminator: 8 bytes hold 7.
    EXPECT_EQ(media_debug_print(small, sizeof(small)), 7);
    EXPECT_STREQ(small, "slot th");
    // The slot has to let go of the log before the log is destroyed, or a later print could follow
    // a pointer to freed memory.
    media_debug_set_microlog(5, nullptr);
    media_debug_set_text(3, "");
    media_debug_set_text(5, "");
    microlog_destroy(log);
}

TEST(LatencyTrace, OffByDefault) {
    EXPECT_FALSE(latency_trace_is_enabled());
    EXPECT_EQ(latency_trace_create(), nullptr);
    EXPECT_EQ(latency_trace_create_sampled(), nullptr);
    // One count byte and 16 bytes of entry are the full size of a one-entry trace, so the null
    // below comes from the switch being off and not from a bad length.
    uint8_t bytes[17] = {1};
    EXPECT_EQ(latency_trace_deserialise(bytes, sizeof(bytes)), nullptr);
    latency_trace_add(nullptr, LATENCY_TEST, 1);
    EXPECT_EQ(latency_trace_addref(nullptr), nullptr);
    latency_trace_release(nullptr);
    EXPECT_EQ(latency_trace_serialise(nullptr, bytes), 0u);
}

// The switch goes back off after each test because OffByDefault, if it ran later in the same
// process, would otherwise find it on.
class LatencyOn : public ::testing::Test {
protected:
    void SetUp() override { latency_trace_set_enabled(true); }
    void TearDown() override { latency_trace_set_enabled(false); }
};

TEST_F(LatencyOn, SerialiseRoundTripAddsRtpReceive) {
    latency_trace* t = latency_trace_create();
    latency_trace_add(t, LATENCY_H264_ENC_START, 0x11);
    latency_trace_add(t, LATENCY_COMPOSE, 0x22);
    std::vector<uint8_t> bytes(1 + 16 * LATENCY_TRACE_MAX_ENTRIES);
    // One count byte plus two entries of 16 bytes make 33.
    ASSERT_EQ(latency_trace_serialise(t, bytes.data()), 33u);
    EXPECT_EQ(bytes[0], 2);
    latency_trace* copy = latency_trace_deserialise(bytes.data(), 33);
    ASSERT_NE(copy, nullptr);
    // Deserialising adds an rtp receive entry of its own, so the two entries sent become three.
    EXPECT_EQ(latency_trace_entry_count(copy), 3);
    char text[4096];
    latency_trace_print(copy, text, sizeof(text));
    std::string printed(text);
    EXPECT_EQ(printed.rfind("latency tracer with 3 entries\n", 0), 0u);
    EXPECT_NE(printed.find("h264 enc start"), std::string::npos);
    EXPECT_NE(printed.find("[00000022]"), std::string::npos);
    EXPECT_NE(printed.find("rtp receive"), std::string::npos);
    // Short input and counts with no room left are refused.
    EXPECT_EQ(latency_trace_deserialise(bytes.data(), 32), nullptr);
    // The length now suffices for the count, so the refusal comes from the count alone: a full
    // trace leaves no room for the entry that deserialising adds.
    bytes[0] = LATENCY_TRACE_MAX_ENTRIES;
    EXPECT_EQ(latency_trace_deserialise(bytes.data(), bytes.size()), nullptr);
    // This pair takes and drops an extra reference, leaving copy valid for the next call, which
    // drops the last one and also clears the pointer.
    latency_trace_release(latency_trace_addref(copy));
    latency_trace_release_ref(&copy);
    EXPECT_EQ(copy, nullptr);
    latency_trace_release(t);
}

TEST_F(LatencyOn, FullTraceRefusesMorePoints) {
    latency_trace* t = latency_trace_create();
    for (int i = 0; i < LATENCY_TRACE_MAX_ENTRIES + 10; ++i) {
        latency_trace_add(t, LATENCY_TEST, static_cast<uint32_t>(i));
    }
    // The ten points beyond the limit are dropped without an error, and the count stays at the
    // maximum.
    EXPECT_EQ(latency_trace_entry_count(t), LATENCY_TRACE_MAX_ENTRIES);
    latency_trace_release(t);
}

TEST_F(LatencyOn, SampledTracesAtMostOncePerSecond) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(10000);
    latency_trace* first = latency_trace_create_sampled();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(latency_trace_entry_count(first), 1);
    clock.advanceMs(500);
    EXPECT_EQ(latency_trace_create_sampled(), nullptr);
    // The time is now 11100, which is 1100 ms after the first trace but 600 ms after the refused
    // call. A refused call must therefore not restart the one-second wait.
    clock.advanceMs(600);
    latency_trace* second = latency_trace_create_sampled();
    EXPECT_NE(second, nullptr);
    latency_trace_release(first);
    latency_trace_release(second);
}

TEST(LatencyTraceNames, TableAndUnknown) {
    // The spelling is part of the expected text, so correcting it in the table would fail here.
    // Number 10 is a gap between named types.
    EXPECT_STREQ(latency_trace_type_name(2), "propogate");
    EXPECT_STREQ(latency_trace_type_name(21), "test");
    EXPECT_STREQ(latency_trace_type_name(10), "unknown");
}

}  // namespace

namespace {

// A file that cannot be opened and an empty one both give an empty string, so a caller that must
// tell them apart has to open the file itself.
std::string read_file(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return text;
    }
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        text.append(buffer, n);
    }
    fclose(f);
    return text;
}

// Trace start-up happens once per process: run it in a fresh child.
TEST(MediaTraceFileDeathTest, SwitchedOnByTheConfigurationFile) {
    // This style runs the test binary again for the child instead of only forking, so no start-up
    // state is inherited. The configuration must be written before the first trace call, which is
    // when it is read. Eight hex digits of time start each trace line and are skipped as
    // unpredictable: 8 + 10 characters make 18, 8 + 16 make 24, and the second line's text begins
    // at 18 + 8 = 26.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char path[512];
            config_file_path(path, sizeof(path));
            FILE* config = fopen(path, "wb");
            fputs("media_trace_enabled = yes\nrecording=on\n", config);
            fclose(config);
            bool ok = media_trace_is_enabled() && media_recording_is_enabled();
            media_trace_printf("hello %d\n", 5);
            microlog* log = microlog_create("ul");
            microlog_printf(log, "line\n");
            microlog_destroy(log);
            std::string trace = read_file(MediaCommonTest::data_folder() + "media_trace.txt");
            // "%08x: hello 5\n" then "%08x: ul: [ul] line\n".
            ok = ok && trace.size() == 18 + 24 && trace.substr(8, 10) == ": hello 5\n" &&
                 trace.substr(26) == ": ul: [ul] line\n";
            if (!ok) {
                // The child can report only an exit code, so the trace goes to stderr to explain a
                // failure.
                fprintf(stderr, "trace [%s]\n", trace.c_str());
            }
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MediaTraceFileDeathTest, OffWithoutTheKeyButTheFileIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            media_trace_printf("nothing\n");
            bool ok = !media_trace_is_enabled() && !media_recording_is_enabled();
            FILE* f = fopen((MediaCommonTest::data_folder() + "media_trace.txt").c_str(), "rb");
            ok = ok && f != nullptr;
            if (f) {
                // End of file on the first read means that the file exists but holds no bytes, so
                // the printf above wrote nothing.
                ok = ok && fgetc(f) == EOF;
                fclose(f);
            }
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
