/*
 * Runs the logging cases in child processes and reads most results back through the dump:
 * vn_media_log_dump calls capture, which adds each formatted print to g_lines, and linesOf picks
 * one log's lines out of them. A failed expectation in a child reaches the parent through the exit
 * status. The name functions keep no state and are tested in place.
 */
#include "common/vn_media_log/vn_media_log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One element for each print call of a dump, line feed included, so headings and separators can be
// compared as whole strings.
std::vector<std::string> g_lines;

void capture(void*, int echo, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The dump passes 1 in each of its print calls.
    EXPECT_EQ(1, echo);
    g_lines.push_back(text);
}

// The text of the stored lines of one log, oldest first, as "<level> <text>".
std::vector<std::string> linesOf(const char* name) {
    std::vector<std::string> out;
    const std::string heading = std::string("vn_media_log '") + name + "':\n";
    size_t i = 0;
    while (i < g_lines.size() && g_lines[i] != heading) ++i;
    // Starts past the heading and ends at the separator that follows each log's lines; a stored
    // line begins with a hex digit, never '='. If the heading was not found, i is already past the
    // end and the result is empty.
    for (++i; i < g_lines.size() && g_lines[i][0] != '='; ++i) {
        std::string line = g_lines[i];
        // The age takes eight digits and a space. "00000000 E before\n" has 18 characters, so 18 -
        // 10 = 8 are kept from position 9: "E before".
        out.push_back(line.substr(9, line.size() - 10));  // drop the age and the line feed
    }
    return out;
}

// The log is process-wide and its dump silences it for good: each test runs
// in a child of its own.
#define IN_CHILD(body)                                        \
    EXPECT_EXIT(                                              \
        {                                                     \
            body;                                             \
            std::exit(::testing::Test::HasFailure() ? 1 : 0); \
        },                                                    \
        ::testing::ExitedWithCode(0), "")

TEST(VnMediaLog, NamesLogsAndLevels) {
    const char* names[] = {"GENERAL", "PIPE", "H264", "MF", "VIDEO", "GPU", "AUDIO", "RTP"};
    for (int i = 0; i < VN_MEDIA_NUM_LOGS; ++i) EXPECT_STREQ(names[i], vn_media_log_name(i));
    EXPECT_STREQ("UNKNOWN", vn_media_log_name(8));
    EXPECT_STREQ("UNKNOWN", vn_media_log_name(-1));
    struct {
        int level;
        const char* longName;
        const char* shortName;
    } const levels[] = {{0, "DEBUG", "d"}, {1, "INFO", "i"},    {2, "WARNING", "w"},
                        {3, "ERROR", "E"}, {4, "UNKNOWN", "?"}, {-1, "UNKNOWN", "?"}};
    for (const auto& l : levels) {
        EXPECT_STREQ(l.longName, vn_media_log_level_name(l.level, false));
        EXPECT_STREQ(l.shortName, vn_media_log_level_name(l.level, true));
    }
}

// Level -5 counts as 0 and is dropped while debug is off; 9 counts as 3 and is stored as an error.
// Enabling PIPE sets only its own bit in the mask of level 0, so RTP stays off.
TEST(VnMediaLog, ClampsLevelsAndKeepsDebugOffUntilEnabled) {
    IN_CHILD({
        vn_media_log(VN_MEDIA_LOG_PIPE, 0, "debug before enable");
        vn_media_log(VN_MEDIA_LOG_PIPE, -5, "negative before enable");
        vn_media_log(VN_MEDIA_LOG_PIPE, 9, "nine is error");
        vn_media_log(VN_MEDIA_LOG_PIPE, 2, "warning");
        vn_media_log_enable(VN_MEDIA_LOG_PIPE, 0);
        vn_media_log(VN_MEDIA_LOG_PIPE, -5, "negative after enable");
        vn_media_log(VN_MEDIA_LOG_RTP, 0, "other log still off");
        vn_media_log_dump(capture, nullptr);
        EXPECT_EQ(
            (std::vector<std::string>{"E nine is error", "w warning", "d negative after enable"}),
            linesOf("PIPE"));
        EXPECT_TRUE(linesOf("RTP").empty());
    });
}

// Each log gets a line with its own index, so a line in the wrong ring would show. The first and
// the last log are checked.
TEST(VnMediaLog, EnableForAllLogsWithMinusOne) {
    IN_CHILD({
        vn_media_log_enable(-1, 0);
        for (int log = 0; log < VN_MEDIA_NUM_LOGS; ++log) vn_media_log(log, 0, "log %d", log);
        vn_media_log_dump(capture, nullptr);
        EXPECT_EQ(std::vector<std::string>{"d log 7"}, linesOf("RTP"));
        EXPECT_EQ(std::vector<std::string>{"d log 0"}, linesOf("GENERAL"));
    });
}

// Of 200 characters 127 are kept, since the slot of 128 also holds the terminating null.
TEST(VnMediaLog, CutsLongLinesAndDropsTrailingLineFeeds) {
    IN_CHILD({
        const std::string longText(200, 'x');
        vn_media_log(VN_MEDIA_LOG_H264, 1, "%s", longText.c_str());
        vn_media_log(VN_MEDIA_LOG_H264, 1, "two feeds\n\n");
        vn_media_log_dump(capture, nullptr);
        EXPECT_EQ((std::vector<std::string>{"i " + std::string(127, 'x'), "i two feeds"}),
                  linesOf("H264"));
    });
}

TEST(VnMediaLog, KeepsTheLastThirtyTwoLinesOldestFirst) {
    IN_CHILD({
        for (int i = 0; i < 40; ++i) vn_media_log(VN_MEDIA_LOG_AUDIO, 3, "line %d", i);
        vn_media_log_dump(capture, nullptr);
        std::vector<std::string> expected;
        for (int i = 8; i < 40; ++i) expected.push_back("E line " + std::to_string(i));
        EXPECT_EQ(expected, linesOf("AUDIO"));
        EXPECT_EQ("vn_media_log_dump: start\n", g_lines.front());
    });
}

// A dump stops storing but can itself be repeated. g_lines is cleared in between because linesOf
// takes the first matching heading, which would be that of the first dump.
TEST(VnMediaLog, StoresNothingAfterADump) {
    IN_CHILD({
        vn_media_log(VN_MEDIA_LOG_GPU, 3, "before");
        vn_media_log_dump(capture, nullptr);
        vn_media_log(VN_MEDIA_LOG_GPU, 3, "after");
        g_lines.clear();
        vn_media_log_dump(capture, nullptr);
        EXPECT_EQ(std::vector<std::string>{"E before"}, linesOf("GPU"));
    });
}

// The exact match also shows that a line of a disabled level is not echoed: vn_media_log returns
// before it reaches the echo.
TEST(VnMediaLog, EchoPrintsStoredLines) {
    IN_CHILD({
        vn_media_log_set_echo(true);
        testing::internal::CaptureStdout();
        vn_media_log(VN_MEDIA_LOG_VIDEO, 2, "size %dx%d", 640, 480);
        vn_media_log(VN_MEDIA_LOG_VIDEO, 0, "not enabled");
        EXPECT_EQ("vn_media_log [VIDEO WARNING]: size 640x480\n",
                  testing::internal::GetCapturedStdout());
    });
}

// 8 is the first index past the logs. The pattern is matched against what the dying child writes
// to stderr, where the assertion prints its text.
TEST(VnMediaLogDeathTest, LogIndexMustBeInRange) {
    EXPECT_DEATH(vn_media_log(8, 3, "x"), "log>=0 && log<VN_MEDIA_NUM_LOGS");
}

}  // namespace
