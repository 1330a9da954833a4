/*
 * Drives the compositor with layouts and pictures built in memory and checks which objects it
 * keeps, how they animate, what it logs and which messages it sends. A test puts a picture in with
 * feed() and moves time with tick(), which advances the fake clock and steps the animation;
 * m_clock.advanceMs() moves the clock without a step. The expected numbers follow from the tick:
 * 33.333 ms on the clock and 3000 units of 90 kHz per step, so a 250 ms fade is 22500 units and
 * needs eight ticks. GoogleTest builds a new fixture for each test, so no compositor state carries
 * over between them.
 */
#include "media/video/client_side_compose/client_side_compose.h"

#include "media/video/client_side_compose/tests/csc_test_support.h"
#include "media/video/video_compose/compose_media_control.h"

#include <gtest/gtest.h>

#include <string>

namespace CscTest {
namespace {

constexpr uint32_t kContent = LAYOUT_PANE_FLAG_CONTENT;

using CompositorModes = CscFixture;

// Uid 5 is the middle pane of the 3 x 3 grid (row 1, column 1), so its left edge is 1 * 640 / 3 =
// 213. Eight ticks are 24000 units, just past the 22500 of the fade.
TEST_F(CompositorModes, CapableLayoutGivesOneObjectPerPane) {
    Layout grid = makeGrid(640, 360, 3, 3);
    feed(grid.get());
    EXPECT_TRUE(client_side_compose_is_smart(csc()));
    EXPECT_EQ(objects().size(), 9u);
    EXPECT_EQ(owner().linesStartingWith("csc: changing to smart"), 1);
    for (uint32_t uid = 1; uid <= 9; ++uid) ASSERT_NE(byUid(uid), nullptr) << uid;
    // New panes fade in from alpha 0 over 250 ms.
    EXPECT_FLOAT_EQ(byUid(5)->current.alpha, 0.0f);
    tick(8);
    EXPECT_FLOAT_EQ(byUid(5)->current.alpha, 1.0f);
    EXPECT_FLOAT_EQ(byUid(5)->current.x0, 213.0f);  // 640 / 3 in whole picture pixels
}

TEST_F(CompositorModes, LayoutWithoutFlagFor300MsStaysSmart) {
    Layout smart = makeGrid(640, 360, 1, 2);
    Layout plain = makeGrid(640, 360, 1, 2);
    plain->flags = 0;
    // Eight smart pictures one tick apart, then a ninth: that last one is the moment from which
    // the time without the flag is counted.
    for (int i = 0; i < 8; ++i) {
        feed(smart.get());
        tick();
    }
    feed(smart.get());
    for (int i = 0; i < 9; ++i) {  // 300 ms of pictures without the flag: dropped
        tick();
        feed(plain.get());
    }
    EXPECT_TRUE(client_side_compose_is_smart(csc()));
    EXPECT_EQ(owner().linesStartingWith("csc: changing to non-smart"), 0);
    // The reason is reported as soon as pictures without the flag arrive, although the mode itself
    // has not changed yet.
    EXPECT_EQ(client_side_compose_take_flags(csc()), CLIENT_SIDE_COMPOSE_REASON_NOT_CSC);
    // Seven more make 16 ticks since the last smart picture, 533 ms. Fifteen would be 499.995 ms,
    // still inside the limit.
    for (int i = 0; i < 7; ++i) {  // past 500 ms
        tick();
        feed(plain.get());
    }
    EXPECT_FALSE(client_side_compose_is_smart(csc()));
    EXPECT_EQ(owner().linesStartingWith("csc: changing to non-smart\n"), 1);
    ASSERT_EQ(objects().size(), 1u);
    // The single remaining object is the whole picture, on the lowest layer.
    EXPECT_EQ(objects()[0]->layer, 0);
}

// Untrusted layouts decide the mode, never an assertion.
TEST_F(CompositorModes, DamagedLayoutsGiveNonSmartWithReason) {
    struct Case {
        const char* name;
        std::vector<PaneSpec> panes;
        uint8_t flags;
        uint32_t reason;
    };
    const std::vector<Case> cases = {
        {"duplicate uid",
         {{4, 0, 0, 320, 360, 0}, {4, 320, 0, 320, 360, 0}},
         LAYOUT_FLAG_CLIENT_SIDE_COMPOSE,
         CLIENT_SIDE_COMPOSE_REASON_DUPLICATE_UID},
        {"pane without uid",
         {{4, 0, 0, 320, 360, 0, true}},
         LAYOUT_FLAG_CLIENT_SIDE_COMPOSE,
         CLIENT_SIDE_COMPOSE_REASON_NO_UID},
        {"no flag", {{4, 0, 0, 320, 360, 0}}, 0, CLIENT_SIDE_COMPOSE_REASON_NOT_CSC},
    };
    // Every case runs on the same compositor, so the reset starts a new 500 ms period of dropped
    // pictures and the first take_flags call discards reasons left by the case before. Without
    // these two calls the exact comparison with c.reason would depend on the order of the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_side_compose_reset(csc(), true, false);
        client_side_compose_take_flags(csc());
        Layout li = makeLayout(640, 360, c.panes, c.flags);
        feed(li.get());
        EXPECT_TRUE(objects().empty());  // first 500 ms: dropped
        // Moves only the clock, with no animation step: the dropping period is measured in media
        // time, not in steps.
        m_clock.advanceMs(600);
        feed(li.get());
        EXPECT_FALSE(client_side_compose_is_smart(csc()));
        EXPECT_EQ(client_side_compose_take_flags(csc()), c.reason);
        EXPECT_EQ(objects().size(), 1u);
    }
    // Empties the reasons of the last case so that only the one for the null layout can show up.
    client_side_compose_take_flags(csc());
    feed(nullptr);
    EXPECT_EQ(client_side_compose_take_flags(csc()), CLIENT_SIDE_COMPOSE_REASON_NO_LAYOUT);
}

TEST_F(CompositorModes, NonSmartPicturesDroppedInFirst500Ms) {
    // Picture i arrives at i * 33.333 ms, so the sixteenth (i = 15) comes at 499.995 ms and is
    // still dropped. The tick after it brings the time to 533 ms for the picture that must appear.
    for (int i = 0; i < 16; ++i) {  // up to 499 ms
        feed(nullptr);
        EXPECT_TRUE(objects().empty()) << i;
        tick();
    }
    feed(nullptr);
    ASSERT_EQ(objects().size(), 1u);
    const client_side_compose_object* o = objects()[0];
    // A whole picture appears at full alpha at once, unlike a new pane, which starts at alpha 0.
    EXPECT_FLOAT_EQ(o->current.alpha, 1.0f);
    EXPECT_FALSE(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
}

TEST_F(CompositorModes, PanesOutsideThePictureAreNotShown) {
    // Pane 2 would end at 320 + 400 = 720, beyond the width of 640, and pane 3 has no area. Pane 1
    // must survive its bad neighbours.
    Layout li = makeLayout(640, 360,
                           {{1, 0, 0, 320, 360, 0}, {2, 320, 0, 400, 360, 0}, {3, 0, 0, 0, 0, 0}});
    feed(li.get());
    EXPECT_NE(byUid(1), nullptr);
    EXPECT_EQ(byUid(2), nullptr);
    EXPECT_EQ(byUid(3), nullptr);
}

TEST_F(CompositorModes, NullTextureChangesNothing) {
    Layout li = makeGrid(640, 360, 1, 1);
    // The layout is a valid smart one, so the missing texture is the only reason for nothing to
    // happen. 368 is 360 rounded up to a multiple of 16, as in feed().
    client_side_compose_new_surface(csc(), nullptr, 640, 360, 640, 368, 1, 1, li.get());
    EXPECT_EQ(owner().linesStartingWith("client_side_compose_new_surface: null texture\n"), 1);
    EXPECT_TRUE(objects().empty());
    EXPECT_TRUE(owner().messages().empty());
}

using CompositorSlots = CscFixture;

TEST_F(CompositorSlots, FifthPictureEvictsTheOldestFadingSlot) {
    // Each picture's single main pane replaces the last: the old objects fade
    // out on their own slots.
    std::vector<client_side_compose_object*> shown;
    // Pictures one tick apart keep every earlier object in its fade: when the fifth arrives, the
    // first object has faded for 3 steps, 9000 of 22500 units. With longer gaps the slots would
    // free themselves and nothing would be evicted.
    for (uint32_t uid = 1; uid <= 4; ++uid) {
        Layout li = makeLayout(640, 360, {{uid, 0, 0, 640, 360, LAYOUT_PANE_FLAG_SIGNIFICANT}});
        feed(li.get());
        shown.push_back(byUid(uid));
        ASSERT_NE(shown.back(), nullptr);
        EXPECT_EQ(shown.back()->surface_index, uid - 1);
        tick();
    }
    EXPECT_EQ(objects().size(), 4u);
    Layout fifth = makeLayout(640, 360, {{5, 0, 0, 640, 360, LAYOUT_PANE_FLAG_SIGNIFICANT}});
    feed(fifth.get());
    // The first picture's object went at once; the others still fade.
    EXPECT_EQ(objects().size(), 4u);
    // Starts at 1 because the object of the first picture has been removed and its slot 0 now
    // belongs to uid 5. The other three must keep both their objects and their slot numbers.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(shown[i]->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FREE) << i;
        EXPECT_EQ(shown[i]->surface_index, i) << i;
    }
    ASSERT_NE(byUid(5), nullptr);
    EXPECT_EQ(byUid(5)->surface_index, 0);
    // 30000 units finish all remaining fades, which leaves only uid 5.
    tick(10);
    EXPECT_EQ(objects().size(), 1u);
}

TEST_F(CompositorSlots, SameLayoutOnlySwapsTheTexture) {
    Layout li = makeGrid(640, 360, 2, 2);
    feed(li.get());
    // Lets the fade-in finish first; otherwise the ANIMATING flag would still be set from the
    // start and prove nothing about the second picture.
    tick(10);
    const float x0 = byUid(4)->current.x0;
    feed(li.get());
    EXPECT_FALSE(byUid(4)->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
    EXPECT_FLOAT_EQ(byUid(4)->current.x0, x0);
}

using CompositorAnimation = CscFixture;

TEST_F(CompositorAnimation, LeaverFadesOutIn250Ms) {
    Layout both = makeLayout(640, 360, {{1, 0, 0, 320, 360, 1}, {2, 320, 0, 320, 360, 1}});
    Layout one = makeLayout(640, 360, {{1, 0, 0, 320, 360, 1}});
    feed(both.get());
    tick(10);
    feed(one.get());
    client_side_compose_object* leaver = byUid(2);
    ASSERT_NE(leaver, nullptr);
    EXPECT_TRUE(leaver->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_FADING);
    float last = leaver->current.alpha;
    // After seven ticks the object must still be the same one and strictly fainter after each; the
    // eighth tick reaches 24000 units and removes it.
    for (int i = 0; i < 7; ++i) {  // 21000 of 22500 ticks
        tick();
        ASSERT_EQ(byUid(2), leaver);
        EXPECT_LT(leaver->current.alpha, last);
        last = leaver->current.alpha;
    }
    tick();
    EXPECT_EQ(byUid(2), nullptr);
    EXPECT_EQ(objects().size(), 1u);
}

TEST_F(CompositorAnimation, SpeakerChangeFadesInsteadOfMoving) {
    // Uids 1 and 2 swap the large pane and the first strip pane, while 3 and 4 keep their places.
    // The strip is 360 / 4 = 90 high and its panes are 640 / 3 = 213 wide.
    Layout first = makeSpeakerStrip(640, 360, 1, {2, 3, 4});
    Layout second = makeSpeakerStrip(640, 360, 2, {1, 3, 4});
    feed(first.get());
    tick(10);
    client_side_compose_object* oldMain = byUid(1);
    client_side_compose_object* oldStrip = byUid(2);
    const client_side_compose_object* stays = byUid(3);
    feed(second.get());
    // The old objects lost their uids and fade out where they were.
    EXPECT_FALSE(oldMain->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID);
    EXPECT_FALSE(oldStrip->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID);
    // The target keeps the full width of 640 with alpha 0: the old main pane fades where it stands
    // and does not shrink towards the strip.
    EXPECT_FLOAT_EQ(oldMain->to.alpha, 0.0f);
    EXPECT_FLOAT_EQ(oldMain->to.x1, 640.0f);
    // New objects fade in at their new places.
    ASSERT_NE(byUid(1), oldMain);
    ASSERT_NE(byUid(2), oldStrip);
    EXPECT_FLOAT_EQ(byUid(2)->current.alpha, 0.0f);
    // The target already spans the full width while alpha is 0, so uid 2 starts as the large pane
    // and does not grow out of its strip position.
    EXPECT_FLOAT_EQ(byUid(2)->to.x1, 640.0f);
    EXPECT_FALSE(stays->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_ANIMATING);
    tick(8);
    // During the change there are six objects, two fading out, two fading in and two unchanged.
    // Eight ticks remove the two old ones.
    EXPECT_EQ(objects().size(), 4u);
}

TEST_F(CompositorAnimation, StepWithNegativeDeltaChangesNothing) {
    Layout li = makeGrid(640, 360, 1, 1);
    feed(li.get());
    // Stops in the middle of the fade (6000 of 22500 units), where an unwanted step in either
    // direction would change elapsed and alpha.
    tick(2);
    const client_side_compose_state before = byUid(1)->current;
    const int elapsed = byUid(1)->elapsed;
    client_side_compose_step(csc(), -1);
    EXPECT_EQ(owner().linesStartingWith("csc "), 1);
    EXPECT_NE(owner().lines().back().find(": step negative time delta -1\n"), std::string::npos);
    EXPECT_EQ(byUid(1)->elapsed, elapsed);
    EXPECT_FLOAT_EQ(byUid(1)->current.alpha, before.alpha);
    // The same holds for a valid delta while the compositor is not running: it is logged and
    // ignored.
    client_side_compose_set_running(csc(), false);
    client_side_compose_step(csc(), 3000);
    EXPECT_NE(owner().lines().back().find(": step while not running\n"), std::string::npos);
    EXPECT_EQ(byUid(1)->elapsed, elapsed);
}

TEST_F(CompositorAnimation, HighlightDimsTheOthers) {
    Layout li = makeGrid(640, 360, 1, 2);
    feed(li.get());
    client_side_compose_set_highlighted_uid(csc(), 1);
    // The tick count also covers the fade-in; highlight is a value of its own beside alpha, and
    // the pane that is not highlighted goes down to 0.15.
    tick(10);
    EXPECT_FLOAT_EQ(byUid(1)->highlight, 1.0f);
    EXPECT_FLOAT_EQ(byUid(2)->highlight, 0.15f);
    client_side_compose_clear_highlighted_uid(csc());
    tick(5);
    EXPECT_FLOAT_EQ(byUid(2)->highlight, 1.0f);
}

using CompositorWindow = CscFixture;

TEST_F(CompositorWindow, WidthChangeOf270KeepsObjectsAnd271Moves) {
    Layout li = makeGrid(640, 360, 1, 1);
    feed(li.get());
    tick(10);
    setWindow(910, 360);
    EXPECT_FLOAT_EQ(byUid(1)->current.x0, 0.0f);
    // Going back to 640 makes the next change 911 - 640 = 271. Straight from 910 it would be a
    // change of 1.
    setWindow(640, 360);
    setWindow(911, 360);
    // The picture stays 640 wide and is centred in the new window: (911 - 640) / 2 = 135.5.
    EXPECT_FLOAT_EQ(byUid(1)->current.x0, 135.5f);
}

TEST_F(CompositorWindow, SizeIsClampedTo16To4096) {
    bool changed = false;
    client_side_compose_set_window_size(csc(), 10, 5000, &changed, false, 0, 0);
    int w = 0, h = 0;
    client_side_compose_window_size(csc(), &w, &h);
    EXPECT_TRUE(changed);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 4096);
    // The same request is clamped to the same 16 x 4096, so changed compares the clamped sizes and
    // not the requested ones.
    client_side_compose_set_window_size(csc(), 10, 5000, &changed, false, 0, 0);
    EXPECT_FALSE(changed);
}

TEST_F(CompositorWindow, LetterboxesAWidePicture) {
    setWindow(640, 480);
    // The first picture starts the 500 ms period and is dropped; the second, 600 ms later, is the
    // one shown.
    feed(nullptr);
    m_clock.advanceMs(600);
    feed(nullptr);
    ASSERT_EQ(objects().size(), 1u);
    const client_side_compose_state& c = objects()[0]->current;
    EXPECT_FLOAT_EQ(c.x0, 0.0f);
    EXPECT_FLOAT_EQ(c.x1, 640.0f);
    // 640 x 360 fits the width exactly, so the spare 480 - 360 = 120 rows are split into 60 above
    // and 60 below.
    EXPECT_FLOAT_EQ(c.y0, 60.0f);
    EXPECT_FLOAT_EQ(c.y1, 420.0f);
}

using CompositorMessages = CscFixture;

TEST_F(CompositorMessages, LayoutCapabilityReadBackByTheComposer) {
    Layout li = makeGrid(640, 360, 1, 1);
    feed(li.get());
    auto sent = messagesOfType(1);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& m = sent[0];
    ASSERT_EQ(m.size(), 16u);
    // Checks the raw bytes as well as the parsed result, so that a mistake made alike by the
    // writer and the reader is still seen. Byte 8 is the type that messagesOfType() looks at, byte
    // 12 is the layout version.
    const uint8_t head[] = {18, 6, 0, 8, 0, 0, 0, 0, 1, 16};
    EXPECT_TRUE(std::equal(head, head + 10, m.begin()));
    EXPECT_EQ(m[12], 4);
    EXPECT_EQ(m[13], 0);
    compose_media_control_state state;
    compose_media_control_init(&state);
    // Set to something other than the expected 4, so that the value found afterwards must come
    // from the message.
    state.peer_layout_version = 0;
    ASSERT_EQ(compose_media_control_take(m.data(), m.size(), &state), COMPOSE_MEDIA_CONTROL_TAKEN);
    EXPECT_EQ(state.peer_layout_version, 4);
    EXPECT_EQ(state.peer_flags, 0);
}

TEST_F(CompositorMessages, LayoutCapabilityEverySecondThen15Seconds) {
    Layout li = makeGrid(640, 360, 1, 1);
    // The pictures come at 0 to 30 ticks, the last at 999.99 ms, so only the first one sends. The
    // next picture, at 31 ticks, is past the second.
    for (int i = 0; i < 31; ++i) {  // about 1 s
        feed(li.get());
        tick();
    }
    EXPECT_EQ(messagesOfType(1).size(), 1u);
    feed(li.get());
    tick();
    EXPECT_EQ(messagesOfType(1).size(), 2u);
    li->flags |= LAYOUT_FLAG_PEER_LAYOUT_V4;
    // The last of these pictures comes 450 ticks after the second message, at 14999.85 ms, just
    // short of 15 s. The next picture is over the limit, and the one after it must not send again.
    for (int i = 0; i < 450; ++i) {  // 15 s after the last one
        feed(li.get());
        tick();
    }
    EXPECT_EQ(messagesOfType(1).size(), 2u);
    feed(li.get());
    tick();
    feed(li.get());
    EXPECT_EQ(messagesOfType(1).size(), 3u);
}

TEST_F(CompositorMessages, NoSmartFlagInCapabilityWhenNotAllowed) {
    // Replaces the fixture's owner, so the running state set by the fixture's constructor is lost
    // and has to be set again. m_clock stays in place.
    m_owner = std::make_unique<CscTesting::TestOwner>(false);
    client_side_compose_set_running(csc(), true);
    feed(nullptr);
    auto sent = messagesOfType(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][13], 1);
    // Without the smart mode there is nothing to wait for, so the 500 ms of dropped pictures do
    // not apply.
    EXPECT_EQ(objects().size(), 1u);  // non-smart at once
}

// Starts each test with one content pane that fills the window and has finished its fade-in. The
// pane is 960 x 540 in the picture but has a 1920 x 1080 source, so tests can tell source size and
// display size apart.
class ContentMessages : public CscFixture {
protected:
    ContentMessages() {
        setWindow(960, 540);
        content = makeLayout(960, 540, {{7, 0, 0, 960, 540, kContent, false, 1920, 1080}});
        feed(content.get());
        tick(10);
    }
    // Ticks until the next content view message (at most 2 s) and forgets it.
    void untilSent() {
        // Clearing on both sides makes the moment of the message time zero for the caller: what
        // messagesOfType(2) finds later was sent after this call.
        owner().clearRecords();
        for (int i = 0; i < 60 && messagesOfType(2).empty(); ++i) tick();
        ASSERT_EQ(messagesOfType(2).size(), 1u);
        owner().clearRecords();
    }
    // Uses EXPECT and an early return because the ASSERT macros need a function that returns void.
    // With no message the caller gets the freshly initialised state.
    compose_media_control_state readLast() {
        compose_media_control_state state;
        compose_media_control_init(&state);
        auto sent = messagesOfType(2);
        EXPECT_FALSE(sent.empty());
        if (sent.empty()) return state;
        EXPECT_EQ(compose_media_control_take(sent.back().data(), sent.back().size(), &state),
                  COMPOSE_MEDIA_CONTROL_TAKEN);
        return state;
    }
    Layout content;
};

TEST_F(ContentMessages, ContentViewReadBackByTheComposer) {
    const compose_media_control_state s = readLast();
    EXPECT_EQ(s.uid, 7u);
    EXPECT_EQ(s.source_width, 1920u);
    EXPECT_EQ(s.source_height, 1080u);
    EXPECT_EQ(s.display_width, 960u);
    EXPECT_EQ(s.display_height, 540u);
    EXPECT_FLOAT_EQ(s.x0, 0.0f);
    EXPECT_FLOAT_EQ(s.x1, 960.0f);
    EXPECT_FLOAT_EQ(s.y1, 540.0f);
    EXPECT_EQ(messagesOfType(2)[0].size(), 48u);
}

TEST_F(ContentMessages, UnchangedViewRepeatsAfterOneSecond) {
    untilSent();
    tick(29);  // 967 ms
    EXPECT_TRUE(messagesOfType(2).empty());
    // Makes 31 ticks, 1033 ms. No picture is fed meanwhile, so the message comes from the step
    // alone.
    tick(2);
    EXPECT_EQ(messagesOfType(2).size(), 1u);
}

TEST_F(ContentMessages, ChangedViewAfter100Ms) {
    untilSent();
    // The press is at the centre of the 960 x 540 window, before the wheel zooms by 1.5. The view
    // then becomes 960 * 1.5 = 1440 wide.
    client_side_compose_pointer_press(csc(), 480, 270);
    client_side_compose_wheel(csc(), 1.5f, true, true);
    tick(2);  // 67 ms
    EXPECT_TRUE(messagesOfType(2).empty());
    // The third tick makes about 100 ms since the last message; a changed view does not wait for
    // the one-second repeat.
    tick(1);
    ASSERT_EQ(messagesOfType(2).size(), 1u);
    const compose_media_control_state s = readLast();
    EXPECT_FLOAT_EQ(s.x1 - s.x0, 1440.0f);
}

}  // namespace
}  // namespace CscTest
