// video_compose driven through a framework instance: the client media
// layer's one-pane messages, the replies, the ComposeReport every 5 s and
// destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "tools/test_support/wait_for.h"

namespace T = VideoObjectsTest;

namespace {

// Each test creates its own video_compose objects, sends them text messages and judges them by the
// error and report texts recorded for the handle. T::flush stands between sending and reading the
// errors; it leaves two error texts of its own, which the expected counts include. Reports come in
// the object's own time, so a test that needs one polls for up to 15 s for a text with the right
// first line, which this prefix filter picks out. Connected objects are disconnected before they
// are destroyed.
std::vector<std::string> reportsStartingWith(mf_object_handle_t object, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& text : T::texts(object, MF_STATUS_REPORT)) {
        // A text shorter than the prefix simply compares unequal. Callers end the prefix with a
        // newline, so "ComposeReport\n" matches the whole heading line and not a longer heading.
        if (text.compare(0, prefix.size(), prefix) == 0) out.push_back(text);
    }
    return out;
}

TEST(VideoComposeObject, OnePaneMessagesNeedNoReply) {
    const mf_object_handle_t compose = T::newHandle();
    ASSERT_EQ(T::create(compose, "video_compose"), MF_OK);
    const char* messages[] = {
        ("pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\nx 0\ny 0\n"
         "input_mismatch_behaviour pad\nblanking_timeout 500\ntype normal"),
        "input_buffering_control\nindex 0\nmin_delay_ms 0\nmax_delay_ms 0\n",
        "usage_hint\nclient_encoder\nsingle_pane\nno_overlay",
        "pane_location_report\nindex 0\nenabled yes\n",
        "quality sharpness\n",
        "resolution add_choice\nwidth 352\nheight 288\nmax_bitrate 384000\nmpi 2\n",
        "resolution_selection_hint\nbit_rate 1000000\nstable_bit_rate 800000\n",
        "usage_reports\nenabled yes\n",
        "bandwidth_optimization\nautomatic_limit normal\n",
    };
    // EXPECT with the message text lets the remaining messages go out after a failure and names
    // the one refused. Complaints about content arrive separately as error texts, counted after
    // the flush.
    for (const char* message : messages) EXPECT_EQ(T::send(compose, message), MF_OK) << message;
    ASSERT_TRUE(T::flush(compose));
    EXPECT_EQ(T::texts(compose, MF_STATUS_ERROR).size(), 2u);  // the flush marker's two
    EXPECT_EQ(T::destroy(compose), MF_OK);
}

TEST(VideoComposeObject, UnknownMessageGetsTwoReplies) {
    const mf_object_handle_t compose = T::newHandle();
    ASSERT_EQ(T::create(compose, "video_compose"), MF_OK);
    T::send(compose, "pane create\nindex 0\nsparkle yes\n");
    ASSERT_TRUE(T::flush(compose));
    const std::vector<std::string> errors = T::texts(compose, MF_STATUS_ERROR);
    // One text for the sparkle parameter plus the flush marker's two, so errors[0] belongs to the
    // pane message and errors[2] is the marker's last.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Unrecognised parameter sparkle in pane to video_compose.");
    EXPECT_EQ(errors[2], "Unrecognised video compose message.\n");
    EXPECT_EQ(T::destroy(compose), MF_OK);
}

TEST(VideoComposeObject, ReportWithoutPanesHoldsTheHeadingAndUsageFollows) {
    const mf_object_handle_t compose = T::newHandle();
    ASSERT_EQ(T::create(compose, "video_compose"), MF_OK);
    T::send(compose, "usage_reports\nenabled yes\n");
    // Waits for the usage report, the later of the two, for three report periods of 5 s.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return !reportsStartingWith(compose, "ComposeUsageReport\n").empty(); },
        std::chrono::seconds(15)));
    // No second wait: the ComposeReport must already be recorded when the usage report is seen,
    // which is the order under test.
    const std::vector<std::string> reports = reportsStartingWith(compose, "ComposeReport\n");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().find("Index "), std::string::npos) << reports.front();
    // The leading newline ties the match to the start of a line after the heading.
    EXPECT_NE(reports.front().find("\nComposeFramePeriod "), std::string::npos) << reports.front();
    EXPECT_TRUE(reportsStartingWith(compose, "ComposePaneLocationReport\n").empty());
    EXPECT_EQ(T::destroy(compose), MF_OK);
}

TEST(VideoComposeObject, UsageReportsStayOffUnlessEnabled) {
    const mf_object_handle_t compose = T::newHandle();
    ASSERT_EQ(T::create(compose, "video_compose"), MF_OK);
    // Absence proves nothing until a reporting round has come, so the test first waits for a
    // ComposeReport.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return !reportsStartingWith(compose, "ComposeReport\n").empty(); },
        std::chrono::seconds(15)));
    // A usage report would follow the ComposeReport, so the object gets to work through its queue
    // before the absence is judged.
    ASSERT_TRUE(T::flush(compose));
    EXPECT_TRUE(reportsStartingWith(compose, "ComposeUsageReport\n").empty());
    EXPECT_EQ(T::destroy(compose), MF_OK);
}

TEST(VideoComposeObject, ConnectedPaneIsNotDestroyed) {
    const mf_object_handle_t producer = T::newHandle();
    const mf_object_handle_t consumer = T::newHandle();
    ASSERT_EQ(T::create(producer, "video_compose"), MF_OK);
    ASSERT_EQ(T::create(consumer, "video_compose"), MF_OK);
    T::send(consumer,
            "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\n");
    // The pane has to exist before the connect below uses it.
    ASSERT_TRUE(T::flush(consumer));
    ASSERT_EQ(T::connect(producer, consumer, 0, 0), MF_OK);
    T::send(consumer, "pane destroy\nindex 0\n");
    ASSERT_TRUE(T::flush(consumer));
    const std::vector<std::string> errors = T::texts(consumer, MF_STATUS_ERROR);
    // Searched for by text, because the list also holds the flush markers' errors.
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Pane 0 still connected in pane destroy to video_compose."),
              errors.end());
    // The record the producer points at is still ours: disconnecting is sound.
    EXPECT_EQ(T::disconnect(producer, consumer, 0, 0), MF_OK);
    T::send(consumer, "pane destroy\nindex 0\n");
    ASSERT_TRUE(T::flush(consumer));
    // errors is a copy from before the disconnect. Just the second flush's two texts may have been
    // added; a third would mean that the pane was still refused.
    EXPECT_EQ(T::texts(consumer, MF_STATUS_ERROR).size(), errors.size() + 2);
    EXPECT_EQ(T::destroy(consumer), MF_OK);
    EXPECT_EQ(T::destroy(producer), MF_OK);
}

}  // namespace
