// Geometry, queue and layout information together: frame-coded inputs
// composed into 1, 4 and 9 panes are found again, by their frame codes, at
// the rectangles the layout information gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/scale/scale.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/video_compose/tests/compose_png.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Window geometry, scaling, the queue's canvas and the layout hint use this one size, so a layout
// rectangle can be read directly as output pixels.
constexpr int kW = 1280;
constexpr int kH = 720;

// Owns the finished picture and its layout record. A failed ASSERT returns from the test body
// early, and the destructor still frees both.
struct Composed {
    videosurface* out = nullptr;
    layout_info* layout = nullptr;
    ~Composed() {
        videosurface_destroy(out);
        layout_info_release(layout);
    }
};

// An n x n grid of inputs, each with its own frame code.
void compose(int n, Composed* c) {
    compose_queue* q = compose_queue_create();
    // The canvas is filled with black before the panes are queued, so pixels outside their
    // pictures have a defined value. The golden hash depends on that.
    compose_queue_start_frame_new(q, VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH,
                                  COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_solid(q, 0, 0, kW, kH, VIDEOUTILS_BLACK_YUV, COMPOSE_QUEUE_OP_NO_EXTENT);
    std::vector<compose_layout_pane> panes;
    std::vector<videosurface*> inputs;
    for (int i = 0; i < n * n; ++i) {
        // Row-major order: with n = 3, input 5 goes to column 2, row 1, one cell wide and high on
        // a 3 x 3 grid.
        const compose_pane_place place{i % n, i / n, 1, 1, n, n};
        const compose_window_params wp{kW, kH, 2, 0, 0, false, false, false};
        const compose_rect window = compose_pane_window(place, wp);
        // Frame codes sit at fixed pixel offsets, so the inputs come at the
        // size of their pane's window and keep them through the scaler.
        const int sw = window.w & ~1;
        const int sh = window.h & ~1;
        videosurface* in = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, sw, sh, 0);
        // The low byte runs from 40 to 200 over nine panes, so it never spills into the bytes
        // above. The fill has to come before the frame code, which it would otherwise paint over.
        videosurface_fill(in, 0xFF808000u | static_cast<uint32_t>(40 + 20 * i));
        videosurface_write_frame_code(in, static_cast<uint32_t>(1000 + i));
        compose_scale_input si{};
        si.surface_w = sw;
        si.surface_h = sh;
        si.surface_par_x = si.surface_par_y = si.out_par_x = si.out_par_y = 1;
        si.out_w = kW;
        si.out_h = kH;
        si.alignment = 2;
        si.mismatch = 1.0;
        const compose_scale_result sr = compose_pane_scale(si, window);
        const compose_rect pic = compose_picture_position(sr.window, sr.picture_w, sr.picture_h, 2);
        videosurface* scaled = videosurface_scale(in, sr.picture_w, sr.picture_h);
        // The clip is queue state: it confines this copy to the pane's window and is reset before
        // the next pane sets its own.
        compose_queue_set_clip(q, sr.window.x, sr.window.y, sr.window.w, sr.window.h);
        compose_queue_copy(q, 0, 0, pic.x, pic.y, pic.w, pic.h, scaled, 255, 0);
        compose_queue_reset_clip(q);
        // Released before the frame is ended, so the copy relies on the queue keeping what it
        // needs. The inputs stay alive until after the frame ends.
        videosurface_destroy(scaled);
        compose_layout_pane lp{};
        lp.window = sr.window;
        lp.picture = pic;
        lp.logical = sr.window;
        lp.has_surface = lp.significant = lp.has_uid = true;
        lp.uid = static_cast<uint32_t>(i);
        lp.source_width = sw;
        lp.source_height = sh;
        panes.push_back(lp);
        inputs.push_back(in);
    }
    compose_layout_params params{};
    params.hint_w = kW;
    params.hint_h = kH;
    params.peer_version = 4;
    // An extent of the whole frame starting at 0, 0 means the layout does not shift the panes.
    params.extent = compose_rect{0, 0, kW, kH};
    c->layout = compose_make_layout_info(params, panes.data(), static_cast<int>(panes.size()));
    c->out = compose_queue_end_frame(q, nullptr, nullptr);
    compose_queue_destroy(q);
    for (videosurface* in : inputs) videosurface_destroy(in);
}

TEST(ComposeAssembly, EveryPaneCarriesItsFrameCodeAtItsLayoutRectangle) {
    videosurface_ensure_init();
    for (int n : {1, 2, 3}) {
        Composed c;
        compose(n, &c);
        ASSERT_NE(c.out, nullptr);
        ASSERT_NE(c.layout, nullptr);
        // The loop below indexes the panes up to n * n, so a differing count must stop the test
        // here.
        ASSERT_EQ(c.layout->num_panes, n * n);
        (void)writeComposePng(c.out, "compose_" + std::to_string(n * n) + "_panes");
        for (int i = 0; i < n * n; ++i) {
            const layout_pane& p = c.layout->panes[i];
            // Cropping at the layout rectangle puts the pane's corner at the origin, where the
            // frame code is looked for. A misplaced rectangle therefore shows up as a wrong code.
            // Pane i must also still be input i, since 1000 + i is expected.
            videosurface* crop = videosurface_crop(c.out, p.x, p.y, p.w, p.h);
            ASSERT_NE(crop, nullptr);
            EXPECT_EQ(videosurface_read_frame_code(crop), 1000 + i)
                << n << "x" << n << " pane " << i;
            videosurface_destroy(crop);
        }
        if (n == 3) {
            // The hash covers the whole picture, including pixels that the frame codes do not
            // touch.
            EXPECT_EQ(videosurface_hash(c.out, true), 3366993871u);  // golden 3x3 picture
        }
    }
}

}  // namespace
