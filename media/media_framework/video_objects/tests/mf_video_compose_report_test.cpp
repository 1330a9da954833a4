// The ComposeReport split: a pane text that would overflow the current
// report starts a new one that repeats the heading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_compose_report.h"

namespace {

// Feeds mf_video_compose_report_write from a list of pane texts and collects each report it sends.
// run passes this object as the user pointer with the three callbacks, and lends two buffers of
// the same size, one for the report and one for a pane's text. That size decides the outcome:
// 16384 holds everything in one report, while 512 forces a split.
struct Source {
    std::vector<std::string> panes;  // "" skips a slot
    std::vector<std::string> sent;

    static size_t heading(void*, char* buffer, size_t size) {
        return static_cast<size_t>(snprintf(buffer, size, "ComposeReport\nReportPeriod 5000\n"));
    }
    static int pane(void* user, int slot, char* buffer, size_t size, int* index) {
        auto* self = static_cast<Source*>(user);
        // The callback's answers: -1 ends the walk over the slots, 0 skips this one, and a
        // positive length means that text and index are filled in.
        if (slot >= static_cast<int>(self->panes.size())) return -1;
        const std::string& text = self->panes[static_cast<size_t>(slot)];
        if (text.empty()) return 0;
        snprintf(buffer, size, "%s", text.c_str());
        *index = slot + 10;
        // This is the full length even if snprintf had to cut the text, so a test's pane texts
        // must stay shorter than size.
        return static_cast<int>(text.size());
    }
    static void send(void* user, const char* text) {
        static_cast<Source*>(user)->sent.emplace_back(text);
    }
    std::vector<std::string> run(size_t size) {
        std::vector<char> text(size), pane_text(size);
        mf_video_compose_report_write({this, heading, pane, send}, text.data(), pane_text.data(),
                                      size);
        // sent is not cleared between calls, so each test calls run once per Source.
        return sent;
    }
};

const std::string heading = "ComposeReport\nReportPeriod 5000\n";

TEST(VideoComposeReport, WithoutPanesHoldsOnlyTheHeading) {
    Source source;
    EXPECT_EQ(source.run(16384), std::vector<std::string>{heading});
}

TEST(VideoComposeReport, PanesFollowTheirIndexAndEmptySlotsAreSkipped) {
    Source source;
    source.panes = {"Blanked\n", "", "FifoLevel 2\n"};
    // The index is slot + 10, so slot 2 must show as 12; a writer that printed slot numbers would
    // fail here.
    EXPECT_EQ(source.run(16384), std::vector<std::string>{heading + "Index 10\nBlanked\nIndex 12\n"
                                                                    "FifoLevel 2\n"});
}

TEST(VideoComposeReport, OverflowingPaneStartsASecondReportWithTheHeading) {
    Source source;
    const std::string big(300, 'x');
    source.panes = {big + "\n", big + "\n"};
    // The heading takes 32 bytes and each pane 9 + 301, so one pane makes 342 and fits, while two
    // would make 652 and overflow 512.
    const std::vector<std::string> sent = source.run(512);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], heading + "Index 10\n" + big + "\n");
    EXPECT_EQ(sent[1], heading + "Index 11\n" + big + "\n");
}

}  // namespace
