// The bridge's layouts: who is shown to whom, which pane is the main one
// and where the panes lie.
#include "tools/local-service/bridge_sim/media/video_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BridgeSim::Media::PanePlan;
using BridgeSim::Media::PictureKind;
using BridgeSim::Media::planPanes;
using BridgeSim::Media::VideoSource;

// Leaves content false, so the picture counts as a camera; tests that leave out the last argument
// get a participant who is not the loudest.
VideoSource camera(uint32_t uid, int seat, bool loudest = false) {
    VideoSource s;
    s.uid = uid;
    s.seat = seat;
    s.loudest = loudest;
    return s;
}

// Takes the same uid and seat as the presenter's camera, so a presenter's two sources differ in
// the content flag alone; loudest stays false even when the presenter is the loudest speaker.
VideoSource content(uint32_t uid, int seat) {
    VideoSource s = camera(uid, seat);
    s.content = true;
    return s;
}

// A pane as "uid[c][*] x,y/w,h of xd,yd" (c: content, *: main).
std::string describe(const PanePlan& p) {
    // Offsets and sizes count cells of a grid given by the denominators: "3 1,1/1,1 of 2,2" is uid
    // 3 in the bottom right quarter. The index and the loudest flag are not in the text, so the
    // tables cannot catch a change in them; the second test checks both.
    return std::to_string(p.uid) + (p.content ? "c" : "") + (p.main ? "*" : "") + " " +
           std::to_string(p.x) + "," + std::to_string(p.y) + "/" + std::to_string(p.width) + "," +
           std::to_string(p.height) + " of " + std::to_string(p.xDenominator) + "," +
           std::to_string(p.yDenominator);
}

// Rows fill the members by position, so a new member belongs at the end with a default; the rows
// that stop after the panes rely on the defaults of the last two.
struct Case {
    const char* what;
    uint32_t receiver;
    std::vector<VideoSource> sources;
    std::vector<std::string> panes;
    PictureKind kind = PictureKind::Combined;
    bool receiverComposes = false;
};

// The expected panes are compared in order, so each row also fixes which pane comes first and how
// the rest follow by seat. For a composing receiver the content of uid 3 is expected as
// 2147483651, which is 0x80000000 + 3; when a participant already holds 0x80000002, the content of
// uid 2 moves on to 2147483651 too.
TEST(BridgeVideoLayout, PanesFollowWhoIsThereWhoSpeaksAndWhoPresents) {
    const std::vector<Case> cases = {
        {"alone", 1, {camera(1, 0)}, {}},
        {"one other fills the picture", 1, {camera(1, 0), camera(2, 1)}, {"2* 0,0/1,1 of 1,1"}},
        {"two others side by side, by seat",
         3,
         {camera(3, 2), camera(2, 1), camera(1, 0)},
         {"1* 0,0/1,1 of 2,1", "2 1,0/1,1 of 2,1"}},
        {"the loudest speaker is the main pane",
         1,
         {camera(1, 0), camera(2, 1), camera(3, 2, true)},
         {"3* 0,0/1,1 of 2,1", "2 1,0/1,1 of 2,1"}},
        {"the speaker's own picture is not shown to it",
         3,
         {camera(1, 0), camera(2, 1), camera(3, 2, true)},
         {"1* 0,0/1,1 of 2,1", "2 1,0/1,1 of 2,1"}},
        {"content is the main pane; the rest share the right half",
         1,
         {camera(1, 0), camera(2, 1, true), camera(3, 2), content(3, 2)},
         {"3c* 0,0/1,2 of 2,2", "2 1,0/1,1 of 2,2", "3 1,1/1,1 of 2,2"}},
        {"for a receiver that composes, content (a uid of its own) over a strip of the rest",
         1,
         {camera(1, 0), camera(2, 1, true), camera(3, 2), content(3, 2)},
         {"2147483651c* 0,0/2,3 of 2,4", "2 0,3/1,1 of 2,4", "3 1,3/1,1 of 2,4"},
         PictureKind::Combined,
         true},
        {"for a receiver that composes, content over its presenter's camera",
         1,
         {camera(1, 0), camera(2, 1), content(2, 1)},
         {"2147483650c* 0,0/1,3 of 1,4", "2 0,3/1,1 of 1,4"},
         PictureKind::Combined,
         true},
        {"the content's own uid passes by a participant's",
         1,
         {camera(1, 0), camera(2, 1), camera(0x80000002u, 2), content(2, 1)},
         {"2147483651c* 0,0/2,3 of 2,4", "2 0,3/1,1 of 2,4", "2147483650 1,3/1,1 of 2,4"},
         PictureKind::Combined,
         true},
        {"a seat out of range is left out", 1, {camera(1, 0), camera(2, 40)}, {}},
        {"the presentation taken apart: the cameras alone side by side",
         1,
         {camera(1, 0), camera(2, 1, true), camera(3, 2), content(3, 2)},
         {"2* 0,0/1,1 of 2,1", "3 1,0/1,1 of 2,1"},
         PictureKind::CamerasOnly},
        {"the presentation alone fills its picture, the first presenter's",
         1,
         {camera(1, 0), camera(2, 1), content(3, 2), content(2, 1)},
         {"2c* 0,0/1,1 of 1,1"},
         PictureKind::PresentationOnly},
        {"the presenter is not shown its own presentation",
         2,
         {camera(1, 0), camera(2, 1), content(2, 1)},
         {},
         PictureKind::PresentationOnly},
        {"nobody presents: the presentation picture is empty",
         1,
         {camera(1, 0), camera(2, 1)},
         {},
         PictureKind::PresentationOnly},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const PanePlan& p : planPanes(c.receiver, c.sources, c.kind, c.receiverComposes))
            got.push_back(describe(p));
        // EXPECT lets the remaining rows run after a mismatch, and the row's title tells which one
        // failed.
        EXPECT_EQ(got, c.panes) << c.what;
    }
}

// Seat 5 gives index 2 x 5 = 10 for the camera and 11 for the content. The presenter is also the
// loudest speaker here, which shows that content still takes the main pane.
TEST(BridgeVideoLayout, PaneIndicesAndConfigurationFollowTheSource) {
    const std::vector<PanePlan> plan = planPanes(1, {camera(2, 5, true), content(2, 5)});
    // ASSERT ends the test on a wrong size, because the lines below index both elements.
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].index, 11) << "content of seat 5";
    EXPECT_EQ(plan[1].index, 10) << "camera of seat 5";
    const std::string main = BridgeSim::Media::paneConfiguration(plan[0]);
    const std::string other = BridgeSim::Media::paneConfiguration(plan[1]);
    // The newline in the searched text makes the whole value match: "uid 2" alone would also be
    // found in "uid 21".
    EXPECT_NE(main.find("type content\n"), std::string::npos) << main;
    EXPECT_NE(main.find("uid 2\n"), std::string::npos) << main;
    // Losing the main pane to the content makes the loudest speaker's camera unimportant, yet its
    // loudest speaker flag must survive.
    EXPECT_NE(other.find("type unimportant\n"), std::string::npos) << other;
    EXPECT_NE(other.find("loudest_speaker_flag yes\n"), std::string::npos) << other;
}

}  // namespace
