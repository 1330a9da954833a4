/*
 * Checks the trace and log functions through a collector that receives each finished line with its
 * level. The tests cover how text is cut, which severities are let through, and how a log message
 * gets its file prefix before it is written on closing.
 */
#include "media/audio/audio_device/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio/audio_device/tests/trace_lines.h"

namespace {

using AudioDeviceTest::TraceLines;

TEST(WebrtcTrace, CutsLongMessagesAt253Characters) {
    TraceLines seen;
    const std::string text(400, 'x');
    webrtc::Trace::Add(webrtc::kTraceError, webrtc::kTraceAudioDevice, -1, "%s", text.c_str());
    ASSERT_EQ(seen.lines().size(), 1u);
    EXPECT_EQ(seen.lines()[0].second, std::string(253, 'x'));
}

TEST(WebrtcTrace, NullFormatWritesNothing) {
    TraceLines seen;
    webrtc::Trace::Add(webrtc::kTraceError, webrtc::kTraceAudioDevice, -1, nullptr);
    EXPECT_TRUE(seen.lines().empty());
}

TEST(WebrtcLogging, OnlyWarningsAndErrorsAreEnabled) {
    // Severities 3 and 4 are the enabled ones. 0 and 1 share a level, and 5, outside the known
    // range, gives level 0.
    const struct {
        int severity;
        bool enabled;
        int level;
    } cases[] = {{0, false, webrtc::kTraceInfo},      {1, false, webrtc::kTraceInfo},
                 {2, false, webrtc::kTraceTerseInfo}, {3, true, webrtc::kTraceWarning},
                 {4, true, webrtc::kTraceError},      {5, false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(webrtc_log_severity_enabled(c.severity), c.enabled) << c.severity;
        EXPECT_EQ(webrtc_log_severity_level(c.severity), c.level) << c.severity;
    }
}

TEST(WebrtcLogging, MessageCarriesFileNameAndLineAndKeepsPercentSigns) {
    // The name starts after the last separator of either kind; the mixed paths have one ending in
    // a slash and one in a backslash.
    const struct {
        const char* path;
        const char* prefix;
    } cases[] = {{"c:\\src\\audio\\device.cc", "(device.cc:42): "},
                 {"/src/a\\b/device.cc", "(device.cc:42): "},
                 {"c:/src\\dev.cc", "(dev.cc:42): "},
                 {"plain.cc", "(plain.cc:42): "}};
    for (const auto& c : cases) {
        TraceLines seen;
        webrtc_log_message message;
        webrtc_log_message_open(&message, c.path, 42, webrtc::LS_WARNING);
        // The percent signs must come out as typed: the message is data and must not be read as a
        // format.
        message.stream << "100% %s %d";
        webrtc_log_message_close(&message);
        ASSERT_EQ(seen.lines().size(), 1u);
        EXPECT_EQ(seen.lines()[0].first, webrtc::kTraceWarning);
        EXPECT_EQ(seen.lines()[0].second, std::string(c.prefix) + "100% %s %d");
    }
}

}  // namespace
