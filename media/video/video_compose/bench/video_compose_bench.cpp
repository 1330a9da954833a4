// A 3x3 composition of 360p inputs into a 720p picture: pane geometry,
// scaling of every input, the drawing queue and the layout information, as
// one composed frame costs. New input pictures every frame (derived scalings
// are not reused), as a running call delivers them. The reference is
// ffmpeg's scale + xstack filter graph doing the same work, run by hand:
//   ffmpeg -benchmark -f lavfi -i testsrc2=s=640x360:r=30 ... (see the note)
// so this binary prints our CPU time per frame and the frames per second
// per core it sustains.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/video/compose_queue/compose_queue.h"
#include "media/video/layout/layout.h"
#include "media/video/scale/scale.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;

void composeNine(compose_queue* q, videosurface* const* inputs) {
    compose_queue_start_frame_new(q, VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH,
                                  COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_solid(q, 0, 0, kW, kH, VIDEOUTILS_BLACK_YUV, COMPOSE_QUEUE_OP_NO_EXTENT);
    compose_layout_pane panes[9] = {};
    for (int i = 0; i < 9; ++i) {
        const compose_window_params wp{kW, kH, 2, 0, 0, false, false, false};
        const compose_rect window =
            compose_pane_window(compose_pane_place{i % 3, i / 3, 1, 1, 3, 3}, wp);
        compose_scale_input si{};
        si.surface_w = inputs[i]->width;
        si.surface_h = inputs[i]->height;
        si.surface_par_x = si.surface_par_y = si.out_par_x = si.out_par_y = 1;
        si.out_w = kW;
        si.out_h = kH;
        si.alignment = 2;
        si.mismatch = 1.0;
        const compose_scale_result sr = compose_pane_scale(si, window);
        const compose_rect pic = compose_picture_position(sr.window, sr.picture_w, sr.picture_h, 2);
        videosurface* scaled = videosurface_scale(inputs[i], sr.picture_w, sr.picture_h);
        compose_queue_set_clip(q, sr.window.x, sr.window.y, sr.window.w, sr.window.h);
        compose_queue_copy(q, 0, 0, pic.x, pic.y, pic.w, pic.h, scaled, 255, 0);
        compose_queue_reset_clip(q);
        videosurface_destroy(scaled);
        panes[i].window = sr.window;
        panes[i].picture = pic;
        panes[i].has_surface = panes[i].significant = true;
    }
    compose_layout_params params{};
    params.hint_w = kW;
    params.hint_h = kH;
    params.peer_version = 4;
    params.extent = compose_rect{0, 0, kW, kH};
    layout_info* li = compose_make_layout_info(params, panes, 9);
    videosurface* out = compose_queue_end_frame(q, nullptr, nullptr);
    benchmark::DoNotOptimize(out->y[0]);
    videosurface_destroy(out);
    layout_info_release(li);
}

void BM_NinePane720pOf360p(benchmark::State& state) {
    videosurface_ensure_init();
    compose_queue* q = compose_queue_create();
    videosurface* source = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 360, 0);
    videosurface_fill(source, 0xFF808060u);
    videosurface_write_frame_code(source, 7);
    std::vector<videosurface*> inputs(9);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& in : inputs) in = videosurface_copy(source);
        state.ResumeTiming();
        composeNine(q, inputs.data());
        state.PauseTiming();
        for (videosurface* in : inputs) videosurface_destroy(in);
        state.ResumeTiming();
    }
    state.counters["fps_per_core"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    videosurface_destroy(source);
    compose_queue_destroy(q);
}
BENCHMARK(BM_NinePane720pOf360p)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
