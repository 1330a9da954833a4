// The one-pane pass of the composer: a whole 720p picture queued as the
// frame's only opaque copy comes back as a view of itself without copying.
// Reference: memcpy of the same frame's planes, the least a copying
// composer would do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
// 4:2:0 has one full luma plane and two chroma planes of a quarter each: 1280 * 720 * 3 / 2 =
// 1382400 bytes.
constexpr size_t kFrameBytes = kW * kH * 3 / 2;

// The background is dropped again when the opaque copy covers the frame, and end_frame then
// returns a view of the input. Equal luma pointers prove that no pixels were copied; they are
// compared before the output is destroyed.
bool onePane(compose_queue* q, videosurface* in) {
    compose_queue_start_frame_new(q, VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH,
                                  COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_solid(q, 0, 0, kW, kH, VIDEOUTILS_BLACK_YUV, COMPOSE_QUEUE_OP_NO_EXTENT);
    compose_queue_copy(q, 0, 0, 0, 0, kW, kH, in, 255, 0);
    videosurface* out = compose_queue_end_frame(q, nullptr, nullptr);
    const bool viewed = out && out->y == in->y;
    videosurface_destroy(out);
    return viewed;
}

// Allocates and fills everything before the timed loops, so that they measure only the pass or the
// memcpy.
struct Fixture {
    Fixture() {
        videosurface_ensure_init();
        q = compose_queue_create();
        in = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH, 0);
        videosurface_fill(in, 0xFF408020u);
    }
    ~Fixture() {
        videosurface_destroy(in);
        compose_queue_destroy(q);
    }
    compose_queue* q;
    videosurface* in;
    std::vector<uint8_t> src = std::vector<uint8_t>(kFrameBytes, 0x20);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kFrameBytes);
};

bool copyFrame(Fixture& f) {
    std::memcpy(f.dst.data(), f.src.data(), kFrameBytes);
    // Makes the compiler treat the written bytes as used; otherwise it could remove the memcpy.
    benchmark::ClobberMemory();
    return true;
}

void BM_OnePaneZeroCopy(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // If the queue drew the frame instead, the time would belong to other work, so the run is
        // marked as failed.
        if (!onePane(f.q, f.in)) state.SkipWithError("not passed through");
    }
}
BENCHMARK(BM_OnePaneZeroCopy)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) copyFrame(f);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

// Measures both under the same benchmark state, which makes the ratio less sensitive to load that
// changes between separate runs.
void BM_PairedOnePaneAndMemcpy(benchmark::State& state) {
    Fixture f;
    BenchSupport::measurePaired(
        state, [&] { return onePane(f.q, f.in); }, [&] { return copyFrame(f); });
}
BENCHMARK(BM_PairedOnePaneAndMemcpy)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the finished runs, and finds them by the names of the registered functions.
    reporter.printRatio("one-pane pass vs memcpy of a 720p frame", "BM_OnePaneZeroCopy",
                        "BM_MemcpyFrame");
    benchmark::Shutdown();
    return 0;
}
