// What a composer run draws and tells: texts through the decider and the
// held frames while they are pending, overlay images, the heads-up display,
// dock, borders and highlight, the auto-crop extent, the pane-usage table,
// pane locations, the usage report, snapshots and the main-pane record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_util.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/tests/composer_fixture.h"
#include "media/video/video_compose/tests/fake_font_service.h"

namespace {

// Luma of the input pictures unless a test passes another. The tests compare drawn pixels with it
// exactly, so it must differ from the black background (0) and from the colours below.
constexpr uint8_t kGreyLuma = 100;
constexpr uint8_t kWhiteLuma = 0xFF;  // colour 2
constexpr uint8_t kRedLuma = 0x4E;    // colour 3

// Adds picture feeding and pixel probes to the Composer fixture. A test sets up panes, calls
// runOnce or one of its loops to push pictures and run the composer, then reads the result from
// m_consumer.last.
class ComposerDrawing : public Composer {
protected:
    // The heads-up display and the auto-crop default take no composer argument, so they outlive
    // m_c. Restoring them here keeps one test's setting out of the next, and out of the next case
    // where a test calls TearDown in a loop.
    void TearDown() override {
        video_compose_set_hud(false);
        video_compose_set_auto_crop_default(true);
        Composer::TearDown();
    }
    // One periodic run after a new picture of luma y on every listed pane.
    bool runOnce(std::initializer_list<int> panes, int w, int h, uint8_t y = kGreyLuma,
                 uint32_t source_id = 1) {
        // 3000 ticks of the 90 kHz clock are one thirtieth of a second. Picture time and g_ticks
        // advance by the same step, so the input looks like a steady 30 pictures per second.
        m_t += 3000;
        for (int index : panes) {
            videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
            // The low byte of the fill colour is the luma and the two 0x80 bytes are neutral
            // chroma: luma 100 gives 0xFF808064, a plain grey.
            videosurface_fill(s, 0xFF808000u | y);
            s->timestamp = m_t;
            s->origin_time = g_ticks;
            s->source_id = source_id;
            s->source_width = static_cast<uint16_t>(w);
            s->source_height = static_cast<uint16_t>(h);
            mf_video_input_connection* in = video_compose_get_input(m_c, index);
            in->frame_entry(in->user, s);
            // The test still owns its surface after the hand-over and gives it up here, once per
            // pane.
            videosurface_destroy(s);
        }
        g_ticks += 3000;
        return video_compose_run(m_c, 0, true, nullptr, g_ticks);
    }
    // Runs with new pictures until one delivers (the output period need
    // not match the inputs' exactly).
    bool nextFrame(std::initializer_list<int> panes, int w, int h, uint8_t y = kGreyLuma) {
        for (int i = 0; i < 8; ++i)
            if (runOnce(panes, w, h, y)) return true;
        return false;
    }
    // Like nextFrame but with forty tries, for the first delivery after a set-up. Forty runs are
    // 120000 ticks, or 1.33 seconds of input.
    bool runUntilDelivered(std::initializer_list<int> panes, int w, int h) {
        for (int i = 0; i < 40; ++i)
            if (runOnce(panes, w, h)) return true;
        return false;
    }
    // The output's frame period from the report.
    double framesPerSecond() {
        char report[1024];
        (void)video_compose_write_report(m_c, report, sizeof report);
        const char* at = std::strstr(report, "ComposeFramePeriod ");
        // Skips the 19 characters of the label, its space included, and turns the period into a
        // rate: 3000 gives 30.0. A report without the label gives 0.0.
        return at ? 90000.0 / std::atoi(at + 19) : 0.0;
    }
    // Divides the output into xd by yd cells and puts the pane on the one cell at column x, row y:
    // (2, 2, 1, 1) is the bottom-right quarter. The input is also marked connected.
    void pane(int index, int xd, int yd, int x, int y) {
        video_compose_create_pane(m_c, index);
        video_compose_set_pane_geometry(m_c, index, xd, yd, x, y, 1, 1);
        ComposeLinks::setConnected(video_compose_get_input(m_c, index), true);
    }
    // Reads the current hint, lets the callback change it and writes it back, so fields the
    // callback leaves alone keep their values. The parameter is a plain function pointer, so only
    // lambdas without captures fit.
    void setUsage(void (*change)(compose_usage_hint*)) {
        compose_usage_hint hint{};
        video_compose_get_usage_hint(m_c, &hint);
        change(&hint);
        video_compose_set_usage_hint(m_c, &hint);
    }
    // Needs a delivered picture, and x and y inside it. Rows are stride_y bytes apart, which may
    // be more than the width.
    uint8_t luma(int x, int y) const {
        const videosurface* s = m_consumer.last;
        return s->y[static_cast<ptrdiff_t>(y) * s->stride_y + x];
    }
    // The reference points into the last delivered surface, so fetch it again after a further
    // delivery. The index i is the position in the layout, not the pane index.
    const layout_pane& layoutPane(int i) const { return m_consumer.last->layout->panes[i]; }
    int countLuma(int x, int y, int w, int h, uint8_t value) const {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) n += luma(i, j) == value ? 1 : 0;
        return n;
    }
    // Counts luma above 200 instead of one exact value. The pictures the text tests feed stay at
    // 127 or below, so they never count as glyph pixels.
    int countBright(int x, int y, int w, int h) const {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) n += luma(i, j) > 200 ? 1 : 0;
        return n;
    }

    uint64_t m_t = 0;
};

TEST_F(ComposerDrawing, UnrenderedTextHoldsAtMostThreeRunsThenFramesGoOn) {
    connectOutput();
    fullFramePane(0);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    const uint32_t text[] = {'A', 'n', 'n'};
    video_compose_insert_text(m_c, 0, text, 3, 1, 0, 0, 0, 255, 1);  // framework's fonts: never
    std::vector<uint8_t> seen;
    for (int run = 0; run < 6; ++run) {
        // A different luma for each wanted delivery, 110 to 115, tells a repeated picture (still
        // 100) from a new one.
        ASSERT_TRUE(nextFrame({0}, 320, 180, static_cast<uint8_t>(110 + run)));
        seen.push_back(luma(m_consumer.last_w / 2, m_consumer.last_h / 2));
    }
    // The first three deliveries must be exactly 100, the picture shown before the text was
    // inserted. After that the values must rise, which shows that new pictures pass although the
    // text is still unresolved.
    EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 3),
              std::vector<uint8_t>(3, kGreyLuma))
        << "three repeats of the last picture";
    EXPECT_GT(seen[3], 105);
    EXPECT_GT(seen[4], seen[3]) << "then new pictures without the text";
    EXPECT_GT(seen[5], seen[4]);
}

TEST_F(ComposerDrawing, RenderedTextIsDrawnOnItsPane) {
    FakeFonts fonts;
    video_compose_set_font_context(m_c, &fonts.service);
    connectOutput();
    fullFramePane(0);
    ASSERT_TRUE(runUntilDelivered({0}, 640, 360));
    const uint32_t text[] = {'P', 'a', 'n', 'e', ' ', '0'};
    video_compose_insert_text(m_c, 0, text, 6, 1, 0, 0, 0, 255, 1);
    int held = 0;
    for (int run = 0; run < 8; ++run) {
        ASSERT_TRUE(nextFrame({0}, 640, 360, static_cast<uint8_t>(120 + run)));
        // The fed pictures have luma 120 to 127, so 100 at this point means the earlier picture
        // was repeated while the text was pending. The text lies in the lower half and does not
        // touch the point.
        if (luma(8, 8) == kGreyLuma) ++held;
    }
    EXPECT_LE(held, 3);
    const int w = m_consumer.last_w, h = m_consumer.last_h;
    EXPECT_GT(countBright(0, h / 2, w, h / 2), 20) << "glyphs in the lower half";
    EXPECT_EQ(countBright(0, 0, w, h / 4), 0) << "nothing at the top";
    video_compose_remove_text(m_c, 0);
    // The composer lives until TearDown, but fonts ends with this function, so the service is
    // detached first.
    video_compose_set_font_context(m_c, nullptr);
}

// Overlay images by handle: 1 and 3 are white squares, 2 never resolves.
struct Blobs {
    // Calls per handle. The array covers 0 to 3, which is why lookup turns away larger handles
    // before it counts.
    int lookups[4] = {};
    static videosurface* lookup(void* context, uint32_t low, uint32_t) {
        auto* self = static_cast<Blobs*>(context);
        if (low > 3) return nullptr;
        // Counted before handle 2 is refused, so failed lookups show up in the total as well.
        ++self->lookups[low];
        if (low == 2) return nullptr;
        // Each successful call creates a new surface and keeps no pointer to it; the caller
        // receives it.
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, 0);
        videosurface_fill(s, 0xFF8080FFu);
        return s;
    }
};

TEST_F(ComposerDrawing, OverlaysAreDrawnAndOneFailingThriceIsDropped) {
    Blobs blobs;
    video_compose_set_blob_source(m_c, &blobs, Blobs::lookup);
    connectOutput();
    fullFramePane(0);
    // The position is in percent and places the overlay's top-left corner. The white square
    // therefore starts at the centre and runs right and down: two pixels past the centre is white,
    // two pixels before it is still grey.
    video_compose_set_blob(m_c, 50, 50, 1, 100, 100, 1);  // centre of the output, second pass
    video_compose_set_blob(m_c, 0, 0, 0, 100, 100, 2);
    // The extreme coordinates lie far outside the output. The count over the upper half below must
    // find no white pixel from this overlay.
    video_compose_set_blob(m_c, INT32_MAX, INT32_MIN, 0, 1, 1, 3);  // nowhere to be seen
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    // With the delivery above this makes seven outputs. Handle 1 must be looked up at least seven
    // times, while handle 2 must stop at three.
    for (int run = 0; run < 6; ++run) ASSERT_TRUE(nextFrame({0}, 320, 180));
    EXPECT_EQ(luma(m_consumer.last_w / 2 + 2, m_consumer.last_h / 2 + 2), kWhiteLuma);
    EXPECT_EQ(luma(m_consumer.last_w / 2 - 2, m_consumer.last_h / 2 - 2), kGreyLuma);
    EXPECT_EQ(countLuma(0, 0, m_consumer.last_w, m_consumer.last_h / 2, kWhiteLuma), 0);
    EXPECT_EQ(blobs.lookups[2], 3) << "removed after its third failure";
    EXPECT_GE(blobs.lookups[1], 7);
    const uint32_t reason = m_consumer.passthrough_reason;
    EXPECT_EQ(reason & 0x40000u, 0u) << "whole-output overlays are not pane overlays";
}

TEST_F(ComposerDrawing, PaneOverlayMarksTheOutputAsOverlaid) {
    Blobs blobs;
    video_compose_set_blob_source(m_c, &blobs, Blobs::lookup);
    connectOutput();
    pane(0, 2, 2, 1, 1);  // not large: the reasons stay
    video_compose_set_pane_mismatch_behaviour(m_c, 0, 100);
    video_compose_set_pane_blob(m_c, 0, 0, 0, 0, 100, 100, 1);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    ASSERT_TRUE(nextFrame({0}, 320, 180));
    const layout_pane& p = layoutPane(0);
    // The pane is the bottom-right quarter, so finding the overlay at p.x, p.y shows that it is
    // placed relative to the picture and not to the output.
    EXPECT_EQ(luma(p.x + 1, p.y + 1), kWhiteLuma) << "drawn at the picture's corner";
    EXPECT_EQ(luma(p.x + p.w / 2, p.y + p.h / 2), kGreyLuma);
    // The same bit must stay clear in the test above, where the overlays belong to the whole
    // output.
    EXPECT_EQ(m_consumer.passthrough_reason & 0x40000u, 0x40000u);
}

TEST_F(ComposerDrawing, HeadsUpDisplayDrawsItsBoxAndCorners) {
    connectOutput();
    fullFramePane(0);
    video_compose_set_hud(true);
    ASSERT_TRUE(runUntilDelivered({0}, 640, 360));
    const int w = m_consumer.last_w, h = m_consumer.last_h;
    // The marks are checked in two opposite corners as full 4x4 blocks, 16 white pixels each.
    EXPECT_EQ(countLuma(0, 0, 4, 4, kWhiteLuma), 16);
    EXPECT_EQ(countLuma(w - 4, h - 4, 4, 4, kWhiteLuma), 16);
    EXPECT_LT(luma(10, 10), kGreyLuma) << "the text box darkens the picture";
    EXPECT_GT(countBright(8, 8, 100, 40), 20) << "its text";
}

TEST_F(ComposerDrawing, DockPaintsTheLowerPartInItsColour) {
    connectOutput();
    // Only this quarter holds a picture, which leaves the right side free to show background above
    // the dock line and dock colour below it.
    pane(0, 2, 2, 0, 0);  // the top-left quarter
    video_compose_set_dock(m_c, true, true, true, 2, true, 1);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    const int w = m_consumer.last_w, h = m_consumer.last_h;
    // The sample points are the centres of three quarters. In a 640x480 output they would be (480,
    // 120), (480, 360) and (160, 120).
    EXPECT_EQ(luma(3 * w / 4, h / 4), 0) << "background (black) above the dock line";
    EXPECT_EQ(luma(3 * w / 4, 3 * h / 4), kWhiteLuma) << "dock colour below";
    EXPECT_EQ(luma(w / 4, h / 4), kGreyLuma);
}

TEST_F(ComposerDrawing, BordersAndHighlightFollowTheirStyle) {
    struct Case {
        const char* name;
        bool border;
        bool highlight;
        int style;
        bool client_side;
        uint8_t right_edge;   // luma just right of the window
        uint8_t bottom_edge;  // luma just below it
    };
    // Border draws colour 2 and highlight colour 3. Style 1 leaves the right side black and draws
    // only below the window; with the receiver composing, the border is not drawn at all.
    const Case cases[] = {
        {"border", true, false, 0, false, kWhiteLuma, kWhiteLuma},
        {"full highlight", false, true, 0, false, kRedLuma, kRedLuma},
        {"bottom bar", false, true, 1, false, 0, kRedLuma},
        {"receiver composes", true, false, 0, true, 0, 0},
    };
    for (const Case& k : cases) {
        // A new composer per case, so that border, highlight and selection flags do not carry
        // over. SetUp has to follow at once because the fixture's final TearDown expects a
        // composer.
        TearDown();
        SetUp();
        connectOutput();
        pane(0, 2, 2, 0, 0);
        video_compose_set_pane_mismatch_behaviour(m_c, 0, 0);  // the picture fills the window
        video_compose_set_pane_border(m_c, 0, k.border);
        video_compose_set_pane_highlight_border(m_c, 0, k.highlight);
        video_compose_set_highlight(m_c, k.style, 6);
        video_compose_set_selection_flags(m_c, k.client_side ? 1u : 0u);
        ASSERT_TRUE(runUntilDelivered({0}, 320, 180)) << k.name;
        const layout_pane& p = layoutPane(0);
        // p.x + p.w is the first column outside the window. The pane fills only the top-left
        // quarter, so there is room for an edge to its right and below it.
        EXPECT_EQ(luma(p.x + p.w, p.y + p.h / 2), k.right_edge) << k.name;
        EXPECT_EQ(luma(p.x + p.w / 2, p.y + p.h), k.bottom_edge) << k.name;
        EXPECT_EQ(luma(p.x + p.w / 2, p.y + p.h / 2), kGreyLuma) << k.name;
    }
}

TEST_F(ComposerDrawing, AutoCropKeepsOnlyThePartThatHoldsPictures) {
    struct Case {
        bool usage_auto_crop;
        bool process_switch;
        bool cropped;
    };
    // Cropping needs both the usage hint and the process-wide switch; either one alone leaves the
    // output at full width.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& k : cases) {
        TearDown();
        SetUp();
        connectOutput();
        pane(0, 2, 1, 0, 0);  // left half, whole height
        video_compose_set_auto_crop_default(k.process_switch);
        if (k.usage_auto_crop) setUsage([](compose_usage_hint* h) { h->auto_crop = 1; });
        ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
        const layout_pane& p = layoutPane(0);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(m_consumer.last_w == p.w, k.cropped)
            << m_consumer.last_w << " wide, pane " << p.w << ", auto-crop " << k.usage_auto_crop
            << " switch " << k.process_switch;
        // The uncovered right half is black, so luma 0 must be absent when the output is cropped
        // to the pane and present when it is not.
        EXPECT_EQ(countLuma(0, 0, m_consumer.last_w, m_consumer.last_h, 0) == 0, k.cropped);
    }
}

TEST_F(ComposerDrawing, PaneUsageTableSetsTheProducersRequest) {
    connectOutput();
    fullFramePane(0);
    // The uid ties the pane to the table: entry 7 below applies to this pane because both carry
    // the same number.
    video_compose_set_pane_uid(m_c, 0, true, 7);
    layout_pane_usage& usage = m_consumer.record.pane_usage;
    usage.flags = 1;
    usage.count = 1;
    // Uid 7, 200 wide, 100 high; the 3 comes back as passthrough_b in the request to the producer.
    usage.entries[0] = layout_pane_usage_entry{7, 200, 100, 3, {}};
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    ASSERT_TRUE(nextFrame({0}, 320, 180));
    mf_video_input_connection* in = video_compose_get_input(m_c, 0);
    video_backchannel hints{};
    in->requirements(in->user, &hints);
    EXPECT_EQ(hints.width, 200);
    EXPECT_EQ(hints.height, 100);
    EXPECT_EQ(hints.passthrough_a, 1);
    EXPECT_EQ(hints.passthrough_b, 3);
    compose_usage_report report{};
    video_compose_get_usage_report(m_c, &report);
    EXPECT_TRUE(report.pixels_known);
    // The entry's 200x100 is 20000 pixels against 57600 for the 320x180 source, so the entry
    // counts. At 30 frames per second that would be 600000 pixels per second.
    EXPECT_FLOAT_EQ(report.pixels_per_second, static_cast<float>(framesPerSecond() * 200 * 100))
        << "the smaller of source and entry";
}

TEST_F(ComposerDrawing, HiddenPaneIsRefreshedEveryFourthRun) {
    connectOutput();
    fullFramePane(0);
    video_compose_set_pane_uid(m_c, 0, true, 7);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    layout_pane_usage& usage = m_consumer.record.pane_usage;
    usage.flags = 1;
    usage.count = 1;
    // A size of 0x0 marks the pane as hidden at the receiver.
    usage.entries[0] = layout_pane_usage_entry{7, 0, 0, 0, {}};
    (void)runOnce({0}, 320, 180);  // takes the table
    const int before = m_consumer.delivered;
    // The results are ignored because most of these runs deliver nothing: sixteen runs at one
    // delivery in four give 4.
    for (int run = 0; run < 16; ++run) (void)runOnce({0}, 320, 180);
    EXPECT_EQ(m_consumer.delivered - before, 4);
    // With a size again the pane counts as visible, and the eight runs below must deliver eight
    // times.
    usage.entries[0].width = 160;
    usage.entries[0].height = 90;
    (void)runOnce({0}, 320, 180);
    const int visible = m_consumer.delivered;
    for (int run = 0; run < 8; ++run) (void)runOnce({0}, 320, 180);
    EXPECT_EQ(m_consumer.delivered - visible, 8);
}

TEST_F(ComposerDrawing, PaneLocationIsHandedOutOnceUntilItChanges) {
    connectOutput();
    fullFramePane(0);
    const compose_pane_location* where = nullptr;
    EXPECT_EQ(video_compose_get_pane_location(m_c, 0, &where), 0) << "reporting off";
    video_compose_set_pane_location_report(m_c, 0, true);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(nextFrame({0}, 320, 180));  // the size settles
    ASSERT_EQ(video_compose_get_pane_location(m_c, 0, &where), 1);
    const layout_pane& p = layoutPane(0);
    EXPECT_EQ(where->index, 0);
    EXPECT_EQ(where->output_width, m_consumer.last_w);
    EXPECT_EQ(where->window_w, p.w) << "a picture wider than its window";
    // The 16:9 picture is scaled wider than the window and loses its sides, so the picture's width
    // exceeds the width that is shown.
    EXPECT_GT(where->picture_w, p.w);
    EXPECT_EQ(where->source_width, 320);
    EXPECT_EQ(video_compose_get_pane_location(m_c, 0, &where), 0) << "unchanged";
    ASSERT_TRUE(nextFrame({0}, 320, 180));
    EXPECT_EQ(video_compose_get_pane_location(m_c, 0, &where), 0) << "same place";
    // Moving the pane to the left half changes its place, and that makes the location available
    // once more.
    video_compose_set_pane_geometry(m_c, 0, 2, 1, 0, 0, 1, 1);
    ASSERT_TRUE(nextFrame({0}, 320, 180));
    EXPECT_EQ(video_compose_get_pane_location(m_c, 0, &where), 1) << "moved";
    // Index 64 is out of range and a null result pointer is refused, both with -1. Index 9 is in
    // range but has no pane, which is merely nothing to report: 0.
    EXPECT_EQ(video_compose_get_pane_location(m_c, 64, &where), -1);
    EXPECT_EQ(video_compose_get_pane_location(m_c, 0, nullptr), -1);
    EXPECT_EQ(video_compose_get_pane_location(m_c, 9, &where), 0);
}

TEST_F(ComposerDrawing, UsageReportTakesTheHintOrTheSources) {
    connectOutput();
    fullFramePane(0);
    compose_usage_report report{};
    // Feeds pictures by hand because runOnce sets the source size to the surface size. Here a
    // 320x180 surface claims a 640x360 source, to show that the report uses the source size.
    for (int run = 0; run < 40; ++run) {
        m_t += 3000;
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 180, 0);
        s->timestamp = m_t;
        s->source_width = 640;
        s->source_height = 360;
        mf_video_input_connection* in = video_compose_get_input(m_c, 0);
        in->frame_entry(in->user, s);
        videosurface_destroy(s);
        g_ticks += 3000;
        if (video_compose_run(m_c, 0, true, nullptr, g_ticks)) break;
    }
    video_compose_get_usage_report(m_c, &report);
    EXPECT_FALSE(report.pixels_known);
    EXPECT_FLOAT_EQ(report.pixels_per_second, static_cast<float>(framesPerSecond() * 640 * 360));
    // The display size now decides the pixel count, and pixels_known turns true. At 30 frames per
    // second 1280x720 makes 27648000 pixels per second.
    video_compose_set_display_size(m_c, 1280, 720);
    ASSERT_TRUE(nextFrame({0}, 320, 180));
    video_compose_get_usage_report(m_c, &report);
    EXPECT_TRUE(report.pixels_known);
    EXPECT_FLOAT_EQ(report.pixels_per_second, static_cast<float>(framesPerSecond() * 1280 * 720));
    // The report still says known from the call above, so this shows that a null composer clears
    // it and does not leave it untouched.
    video_compose_get_usage_report(nullptr, &report);
    EXPECT_FALSE(report.pixels_known);
}

struct Snapshots {
    std::vector<int> widths;  // 0 for a call without a surface
    // Only notes the width and keeps no pointer to the surface.
    static void taken(void* context, videosurface* s) {
        static_cast<Snapshots*>(context)->widths.push_back(s ? s->width : 0);
    }
};

TEST_F(ComposerDrawing, SnapshotGetsTheNextOutputAndAReplacedOneGetsNothing) {
    Snapshots first, second, third;
    connectOutput();
    fullFramePane(0);
    const compose_snapshot_request a{&first, Snapshots::taken};
    const compose_snapshot_request b{&second, Snapshots::taken};
    const compose_snapshot_request c{&third, Snapshots::taken};
    video_compose_request_snapshot(m_c, &a);
    // One request can be pending at a time. The second replaces the first, whose callback is told
    // so with a null surface, recorded as 0.
    video_compose_request_snapshot(m_c, &b);
    ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
    EXPECT_EQ(first.widths, std::vector<int>{0});
    // A single entry although the composer may run many times: a request is served once.
    EXPECT_EQ(second.widths, std::vector<int>{m_consumer.last_w});
    video_compose_request_snapshot(m_c, &c);
    // Destroys the composer while the third request is still pending. SetUp then gives the
    // fixture's own TearDown a composer again.
    TearDown();
    SetUp();
    EXPECT_EQ(third.widths, std::vector<int>{0}) << "destroy cancels it";
}

TEST_F(ComposerDrawing, MainPaneIsRecordedForOneSignificantPane) {
    connectOutput();
    pane(0, 1, 4, 0, 0);
    // pane() always spans one cell, so the geometry is set again to cover three of the four rows.
    // Pane 1 sits in the bottom row, one cell of a 4x4 grid.
    video_compose_set_pane_geometry(m_c, 0, 1, 4, 0, 0, 1, 3);
    pane(1, 4, 4, 0, 3);
    // Makes pane 1 not significant, which leaves pane 0 as the only candidate for the main pane.
    video_compose_set_pane_mode_flags(m_c, 1, false, false);
    ASSERT_TRUE(runUntilDelivered({0, 1}, 320, 180));
    const videosurface* out = m_consumer.last;
    ASSERT_EQ(out->main_pane_present, 1);
    ASSERT_EQ(out->layout->num_panes, 2);
    const layout_pane& main = layoutPane(0);
    EXPECT_EQ(out->main_pane_picture[0], main.x);
    EXPECT_EQ(out->main_pane_picture[2], main.w);
    // Three quarters of the height, rounded up to an even line: a height of 180 gives 135 and then
    // 136, a height of 288 gives 216.
    EXPECT_EQ(out->main_pane_top, (3 * m_consumer.last_h / 4 + 1) & ~1) << "the strip's window";
    EXPECT_LE(out->main_pane_top, layoutPane(1).y);
    // With two significant panes there is no single main one, so the record must be absent.
    video_compose_set_pane_mode_flags(m_c, 1, true, false);
    ASSERT_TRUE(nextFrame({0, 1}, 320, 180));
    EXPECT_EQ(m_consumer.last->main_pane_present, 0);
}

// A media-control message as the receiving side's compositor sends it: the
// 8-byte header of type 6, then the message with its check value.
std::vector<uint8_t> compositorMessage(int type, int version_byte, int length_byte,
                                       uint8_t layout_version, bool good_check) {
    std::vector<uint8_t> m(COMPOSE_MEDIA_CONTROL_BYTES, 0);
    // The total includes the 8-byte header, and byte 3 holds what follows it: 8 for type 1, 40 for
    // the other type.
    const int total = type == 1 ? 16 : 48;
    m[0] = static_cast<uint8_t>(version_byte);
    m[1] = 6;
    m[2] = 0;
    m[3] = static_cast<uint8_t>(total - 8);
    m[8] = static_cast<uint8_t>(type);
    m[9] = static_cast<uint8_t>(length_byte);
    m[12] = layout_version;
    // Computed after the other bytes are set and while bytes 10 and 11 are still zero. A field
    // changed later would make the check wrong.
    const uint16_t check = compose_media_control_check(m.data(), static_cast<size_t>(total));
    // Flipping the lowest bit is enough for a bad check; the value is stored low byte first.
    m[10] = static_cast<uint8_t>(good_check ? check : check ^ 1);
    m[11] = static_cast<uint8_t>(check >> 8);
    return m;
}

TEST_F(ComposerDrawing, CompositorLayoutMessageReachesTheLayout) {
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        int version;
    };
    // 4 is what the composer reports when a message is refused, so the bad cases expect 4.
    // Versions 5 and 3 differ from it and show that the message was taken.
    const Case cases[] = {
        {"taken", compositorMessage(1, 18, 16, 5, true), 5},
        {"bad check", compositorMessage(1, 18, 16, 5, false), 4},
        {"bad length", compositorMessage(1, 18, 15, 5, true), 4},
        {"bad header version", compositorMessage(1, 17, 16, 5, true), 4},
        {"old peer", compositorMessage(1, 18, 16, 3, true), 3},
    };
    for (const Case& k : cases) {
        TearDown();
        SetUp();
        connectOutput();
        fullFramePane(0);
        std::copy(k.message.begin(), k.message.end(), m_consumer.record.media_control);
        m_consumer.record.media_control_present = 1;
        ASSERT_TRUE(runUntilDelivered({0}, 320, 180)) << k.name;
        ASSERT_TRUE(nextFrame({0}, 320, 180)) << k.name;
        EXPECT_EQ(video_compose_get_peer_layout_version(m_c), k.version) << k.name;
        const bool v4 = (m_consumer.last->layout->flags & LAYOUT_FLAG_PEER_LAYOUT_V4) != 0;
        // Within this table the flag is expected for version 5 only: 3 fails the first condition
        // and 4 the second.
        EXPECT_EQ(v4, k.version > 3 && k.version != 4) << k.name;
        EXPECT_EQ(m_consumer.last->layout->preferred_tx_version, k.version) << k.name;
    }
}

// The receiver composes (layout version 5): a main picture beside a small
// one. Cropped, the small one moves under the main picture; uncropped, it
// stays where it is. Either way the layout's panes lie inside the picture
// and the small one's picture is drawn there.
TEST_F(ComposerDrawing, ThumbnailsStayInsideThePictureWhenTheReceiverComposes) {
    for (const bool auto_crop : {true, false}) {
        TearDown();
        SetUp();
        connectOutput();
        const std::vector<uint8_t> peer = compositorMessage(1, 18, 16, 5, true);
        std::copy(peer.begin(), peer.end(), m_consumer.record.media_control);
        m_consumer.record.media_control_present = 1;
        video_compose_set_selection_flags(m_c, 1u);
        pane(0, 2, 1, 0, 0);
        // Index 2 leaves a gap after pane 0, yet the layout lists its panes without one, so this
        // pane is layout entry 1.
        pane(2, 2, 1, 1, 0);
        video_compose_set_pane_mode_flags(m_c, 2, false, false);
        if (auto_crop) setUsage([](compose_usage_hint* h) { h->auto_crop = 1; });
        ASSERT_TRUE(runUntilDelivered({0, 2}, 176, 132)) << auto_crop;
        ASSERT_TRUE(nextFrame({0, 2}, 176, 132)) << auto_crop;
        ASSERT_EQ(m_consumer.last->layout->num_panes, 2) << auto_crop;
        for (int i = 0; i < 2; ++i) {
            const layout_pane& p = layoutPane(i);
            ASSERT_GT(p.w * p.h, 0) << auto_crop << " pane " << i;
            ASSERT_LE(p.x + p.w, m_consumer.last_w) << auto_crop << " pane " << i;
            ASSERT_LE(p.y + p.h, m_consumer.last_h) << auto_crop << " pane " << i;
            // A layout entry alone could point at empty background. More than half of its area
            // must be the input's grey, which shows that the picture was really drawn there.
            EXPECT_GT(countLuma(p.x, p.y, p.w, p.h, kGreyLuma), p.w * p.h / 2)
                << auto_crop << " pane " << i;
        }
        const layout_pane& small = layoutPane(1);
        // Pane 2 starts in the right half. Only cropping brings it to the left edge, so x is 0
        // exactly in the cropped case.
        EXPECT_EQ(small.x == 0, auto_crop) << "the small picture moved under the main one";
    }
}

// The content view as the receiving compositor sends it: the whole
// 1920x1080 picture shown 1920 wide in a 1280x720 window, panned by
// (-320, -90).
std::vector<uint8_t> contentViewMessage(uint32_t uid) {
    std::vector<uint8_t> m(COMPOSE_MEDIA_CONTROL_BYTES, 0);
    // Stores the value low byte first. The cast to unsigned makes the shifts work on the bit
    // pattern of negative numbers: -320 * 256 is 0xFFFEC000 and becomes 00 C0 FE FF.
    const auto put32 = [&](int at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            m[static_cast<size_t>(at + i)] =
                static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    m[0] = 18;
    m[1] = 6;
    m[3] = 40;
    m[8] = 2;
    m[9] = 48;
    put32(12, static_cast<int32_t>(uid));
    put32(16, 1920);
    put32(20, 1080);
    put32(24, 1280);
    put32(28, 720);
    // The four edges of the shown picture in 1/256 pixel: left -320, right 1600, top -90, bottom
    // 990. The distances give the full 1920 and 1080.
    put32(32, -320 * 256);
    put32(36, 1600 * 256);
    put32(40, -90 * 256);
    put32(44, 990 * 256);
    const uint16_t check = compose_media_control_check(m.data(), m.size());
    m[10] = static_cast<uint8_t>(check);
    m[11] = static_cast<uint8_t>(check >> 8);
    return m;
}

TEST_F(ComposerDrawing, ContentZoomShowsTheFarEndsViewOfTheSource) {
    // The pane has uid 77. A message for 77 must zoom it, one for 78 must have no effect.
    for (const uint32_t uid : {77u, 78u}) {
        TearDown();
        SetUp();
        connectOutput();
        video_compose_set_selection_flags(m_c, 1);  // the receiver composes
        video_compose_set_display_size(m_c, 1280, 720);
        fullFramePane(0);
        video_compose_set_pane_mode_flags(m_c, 0, true, true);
        video_compose_set_pane_uid(m_c, 0, true, 77);
        const std::vector<uint8_t> message = contentViewMessage(uid);
        std::copy(message.begin(), message.end(), m_consumer.record.media_control);
        m_consumer.record.media_control_present = 1;
        ASSERT_TRUE(runUntilDelivered({0}, 1920, 1080));
        ASSERT_TRUE(nextFrame({0}, 1920, 1080));
        const videosurface* out = m_consumer.last;
        const bool zoomed = uid == 77;
        EXPECT_EQ((out->mflags & 0x3000u) == 0x3000u, zoomed) << uid;
        if (!zoomed) {
            EXPECT_NE(m_consumer.last_w, 1288) << "another pane's view is not followed";
            continue;
        }
        // The margin is 4 pixels on each side, so both dimensions grow by 8 and the crop starts 4
        // pixels earlier: 320 - 4 = 316 and 90 - 4 = 86.
        EXPECT_EQ(m_consumer.last_w, 1280 + 8) << "the display width and a margin";
        EXPECT_EQ(m_consumer.last_h, 720 + 8);
        const layout_pane& p = layoutPane(0);
        EXPECT_EQ(p.scale_w, 1920);
        EXPECT_EQ(p.scale_h, 1080);
        EXPECT_EQ(p.crop_l, 316) << "panned by 320, less the 4-pixel margin";
        EXPECT_EQ(p.crop_t, 86);
        EXPECT_EQ(p.w, 1288);
        EXPECT_EQ(p.h, 728);
        // The same pan as crop_l, written as the picture's offset from the output and therefore
        // negative.
        EXPECT_EQ(out->zoom_geometry[2], -316);
        mf_video_input_connection* in = video_compose_get_input(m_c, 0);
        video_backchannel hints{};
        in->requirements(in->user, &hints);
        // The producer is still asked for the whole source picture, not for the 1288x728 part that
        // is shown.
        EXPECT_EQ(hints.width, 1920);
        EXPECT_EQ(hints.height, 1080);
    }
}

TEST_F(ComposerDrawing, ZeroDelayOutputCarriesTheInputsLipSyncError) {
    connectOutput();
    pane(0, 2, 2, 0, 0);  // composed, not passed through
    setUsage([](compose_usage_hint* h) { h->client_encoder = 1; });
    // The run after the hint changes only makes the switch and delivers nothing; the deliveries
    // start in the loop below.
    EXPECT_FALSE(video_compose_run(m_c, 0, true, nullptr, g_ticks)) << "the switching run";
    bool delivered = false;
    for (int i = 0; i < 8 && !delivered; ++i) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 180, 0);
        s->timestamp = 900000u + 3000u * static_cast<uint64_t>(i);
        // The bit is set on the input surfaces so that the last check can find it on the composed
        // output. runOnce neither sets it nor runs the composer with these arguments, hence the
        // loop by hand.
        s->mflags |= 0x800u;
        mf_video_input_connection* in = video_compose_get_input(m_c, 0);
        in->frame_entry(in->user, s);
        videosurface_destroy(s);
        g_ticks += 3000;
        delivered = video_compose_run(m_c, 0, false, nullptr, 0);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(m_consumer.last->mflags & 0x800u, 0x800u) << "the retiming FIFO's measure travels on";
}

struct TraceLines {
    std::vector<std::string> lines;
    // The 64-bit context 0x0123456789ABCDEF arrives as two halves, low word first.
    static void line(void* context, uint32_t low, uint32_t high, const char* text) {
        EXPECT_EQ(low, 0x89ABCDEFu);
        EXPECT_EQ(high, 0x01234567u);
        static_cast<TraceLines*>(context)->lines.emplace_back(text);
    }
    // Counts the lines that contain the text, so a line holding it twice counts once.
    int count(const std::string& part) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(ComposerDrawing, TraceLinesFollowTheMask) {
    struct Case {
        uint32_t mask;
        bool new_surfaces;
    };
    for (const Case& k : {Case{0, false}, Case{COMPOSE_TRACE_NEW_SURFACE, true}}) {
        TearDown();
        SetUp();
        TraceLines trace;
        const compose_trace record{&trace, 0x0123456789ABCDEFull, k.mask, TraceLines::line};
        video_compose_set_trace(m_c, &record);
        connectOutput();
        fullFramePane(0);
        ASSERT_TRUE(runUntilDelivered({0}, 320, 180));
        // The size choice is traced even with mask 0, and once only; the line for new surfaces
        // needs its mask bit.
        EXPECT_EQ(trace.count("comp new res choice 352x288"), 1) << k.mask;
        EXPECT_EQ(trace.count("comp got new surf 320x180") > 0, k.new_surfaces) << k.mask;
        video_compose_set_optimized_bandwidth(m_c, true, 300000);
        video_compose_set_optimized_bandwidth(m_c, true, 300000);
        EXPECT_EQ(trace.count("comp set optimized bw 1 : 300000"), 1) << "only on a change";
        // trace ends with this pass of the loop while the composer lives on until the next
        // TearDown, so the sink is removed first.
        video_compose_set_trace(m_c, nullptr);
    }
}

}  // namespace
