// The helper's frame step on a 1920 x 1080 picture against libswscale's
// BGRA to yuv420p (BT.709, studio range, one thread) on the same picture:
// a picture whose every block changed (two pictures in turn) and an
// unchanged one (the change test alone). The paired benchmarks run both
// sides in every iteration; their "ratio" counters (ours / libswscale, CPU
// time: below 1 means ours is faster) are the figures to quote, and main
// prints the ratios of the separate runs' medians.
// Run: build/<release preset>/apps/tavrinshare/tavrinshare_core_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "apps/tavrinshare/grab_convert.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

struct Fixture {
    std::vector<uint8_t> pictures[2];
    std::vector<uint8_t> block = std::vector<uint8_t>(SCREEN_GRAB_BLOCK_SIZE);
    std::vector<uint8_t> yuv = std::vector<uint8_t>((size_t)W * H * 3 / 2);
    grab_frame_store store;
    SwsContext* sws = nullptr;
    int turn = 0;

    Fixture() {
        std::mt19937 random(83);
        for (auto& p : pictures) {
            p.resize((size_t)W * H * 4);
            for (auto& b : p) b = (uint8_t)random();
        }
        grab_frame_store_init(&store, grab_convert_best_path(nullptr, nullptr));
        sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        ours(true);  // the first frame converts everything
    }
    ~Fixture() { sws_freeContext(sws); }

    bool ours(bool changed) {
        if (changed) turn ^= 1;
        block[SCREEN_GRAB_BLOCK_FRAME_READY] = 0;
        const grab_picture picture{pictures[turn].data(), W, H, 4 * (size_t)W};
        return grab_frame_write(block.data(), &store, &picture, W, H) == GRAB_FRAME_WRITTEN;
    }
    bool swscale() {
        const uint8_t* src[1] = {pictures[turn].data()};
        const int src_stride[1] = {4 * W};
        uint8_t* dst[3] = {yuv.data(), yuv.data() + W * H, yuv.data() + W * H * 5 / 4};
        const int dst_stride[3] = {W, W / 2, W / 2};
        return sws_scale(sws, src, src_stride, 0, H, dst, dst_stride) == H;
    }
};

void BM_OursChanged(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.ours(true));
}

void BM_OursUnchanged(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.ours(false));
}

void BM_Swscale(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.swscale());
}

void BM_PairedChanged(benchmark::State& state) {
    Fixture f;
    BenchSupport::measurePaired(
        state, [&] { return f.ours(true); }, [&] { return f.swscale(); });
}

void BM_PairedUnchanged(benchmark::State& state) {
    Fixture f;
    BenchSupport::measurePaired(
        state, [&] { return f.ours(false); }, [&] { return f.swscale(); });
}

}  // namespace

BENCHMARK(BM_OursChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedUnchanged)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("changed 1080p frame", "BM_OursChanged", "BM_Swscale");
    reporter.printRatio("unchanged 1080p frame", "BM_OursUnchanged", "BM_Swscale");
    benchmark::Shutdown();
    return 0;
}
