// 720p surfaces through a pipe (record, then the three planes handed over
// row by row as the in-process transport does, the demultiplexer rebuilding
// the surface) against the reference every pipe must pay at least once:
// memcpy of the three planes into a new surface. main prints the ratio
// (ours / memcpy time per surface).
#include <benchmark/benchmark.h>

#include <cstring>

#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// Times the same 720p frame going two ways: through a pipe demultiplexer and through plain row
// copies. Every benchmark reads one shared source surface, built on first use, so both sides see
// identical pixels. PipeSide owns the demultiplexer and frees each surface it posts, while
// copy_planes allocates and frees its own copy, so allocation counts on both sides. The two are
// timed separately and also as a pair, and main compares the separate timings by benchmark name.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Built once by the static's initialiser and kept for the life of the process; callers only read
// it and must not destroy it. Luma rows hold their row number modulo 256, so row 257 is filled
// with 1.
videosurface* source_surface() {
    static videosurface* made = [] {
        videosurface_ensure_init();
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
        for (int y = 0; y < kHeight; ++y) memset(s->y + y * s->stride_y, y & 0xff, kWidth);
        for (int y = 0; y < kHeight / 2; ++y) {
            memset(s->u + y * s->stride_uv, 90, kWidth / 2);
            memset(s->v + y * s->stride_uv, 160, kWidth / 2);
        }
        return s;
    }();
    return made;
}

// The demultiplexer gets this object's address as its user pointer, so a PipeSide must stay where
// it was constructed; a copy would also destroy the same demultiplexer twice.
struct PipeSide {
    mf_pipe_demux* demux = nullptr;
    int delivered = 0;
    PipeSide() {
        mf_pipe_demux_config config{};
        config.post = [](void* user, mf_framework_handle_t, uint64_t, videosurface* surface) {
            ++static_cast<PipeSide*>(user)->delivered;
            // The callback owns the surface it is handed; without this call each frame sent would
            // leak one.
            videosurface_destroy(surface);
        };
        config.user = this;
        (void)mf_pipe_demux_create(&config, &demux);
    }
    ~PipeSide() { mf_pipe_demux_destroy(demux); }
    // The record goes first, then Y, U and V under the same three handles. One frame is 1280 * 720
    // + 2 * (640 * 360) = 1382400 plane bytes. The first non-zero result ends the frame and gives
    // false.
    bool send(videosurface* s) {
        uint8_t record[MF_PIPE_RECORD_LENGTH];
        mf_pipe_record_write(s, false, record);
        if (mf_pipe_demux_meta(demux, 1, 2, 3, record, sizeof record) != 0) return false;
        const struct {
            const uint8_t* plane;
            uint32_t row_bytes, rows;
            ptrdiff_t stride;
        } planes[] = {{s->y, kWidth, kHeight, s->stride_y},
                      {s->u, kWidth / 2, kHeight / 2, s->stride_uv},
                      {s->v, kWidth / 2, kHeight / 2, s->stride_uv}};
        for (const auto& p : planes) {
            if (mf_pipe_demux_rows(demux, 1, 2, 3, p.plane, p.row_bytes, p.rows, p.stride) != 0)
                return false;
        }
        return true;
    }
};

bool copy_planes(videosurface* s) {
    videosurface* d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
    // Row by row because a stride may exceed the row's width.
    for (int y = 0; y < kHeight; ++y)
        memcpy(d->y + y * d->stride_y, s->y + y * s->stride_y, kWidth);
    for (int y = 0; y < kHeight / 2; ++y) {
        memcpy(d->u + y * d->stride_uv, s->u + y * s->stride_uv, kWidth / 2);
        memcpy(d->v + y * d->stride_uv, s->v + y * s->stride_uv, kWidth / 2);
    }
    // Makes the result count as used, so the compiler cannot drop the copies as dead work.
    benchmark::DoNotOptimize(d->y[0]);
    videosurface_destroy(d);
    return true;
}

void BM_PipeSurface720p(benchmark::State& state) {
    PipeSide pipe;
    videosurface* s = source_surface();
    for (auto _ : state) {
        if (!pipe.send(s)) state.SkipWithError("pipe refused the surface");
    }
    // One iteration is one surface, so the item rate reads as surfaces per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeSurface720p)->Repetitions(5);

void BM_MemcpyPlanes720p(benchmark::State& state) {
    videosurface* s = source_surface();
    for (auto _ : state) copy_planes(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPlanes720p)->Repetitions(5);

void BM_PairedPipeVsMemcpy(benchmark::State& state) {
    PipeSide pipe;
    videosurface* s = source_surface();
    BenchSupport::measurePaired(
        state, [&] { return pipe.send(s); }, [&] { return copy_planes(s); });
}
BENCHMARK(BM_PairedPipeVsMemcpy)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which feeds the reporter its timings. The two names are the registered
    // benchmark functions, so renaming one means changing it here too.
    reporter.printRatio("720p surface through a pipe vs memcpy of its planes", "BM_PipeSurface720p",
                        "BM_MemcpyPlanes720p");
    return 0;
}
