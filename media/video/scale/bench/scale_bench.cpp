// Surface scaling at the sizes of the call paths, through videosurface_scale
// with its cache bypassed (the source allows no derivations, so every run
// scales anew, halving steps included), against sws_scale (area averaging to
// shrink, bicubic to enlarge) and libyuv's I420Scale (box filter to shrink,
// bilinear to enlarge) on the same planes. Ours runs its jobs on the
// benchmark thread while it waits for the rows, so CPU time compares like
// with like. main prints the ratios (ours / reference: below 1 means ours is
// faster); the paired benchmarks' "ratio" counters are the figures to quote
// on a busy host.
// Run: build/<optimising preset>/media/video/scale/scale_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

struct Job {
    const char* name;
    int sw, sh, w, h;
};

const Job JOBS[] = {
    {"1080p_to_720p", 1920, 1080, 1280, 720},
    {"720p_to_360p", 1280, 720, 640, 360},
    {"1080p_to_360p", 1920, 1080, 640, 360},
    {"360p_to_720p", 640, 360, 1280, 720},
};

struct Planes {
    videosurface* source;
    videosurface* target;  // the references' output
    SwsContext* sws;
    bool shrink;

    explicit Planes(const Job& j) : shrink(j.w < j.sw) {
        source = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, j.sw, j.sh, 0);
        target = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, j.w, j.h, 0);
        for (int r = 0; r < j.sh; ++r)
            for (int c = 0; c < j.sw; ++c)
                source->y[r * source->stride_y + c] =
                    static_cast<uint8_t>((r * 3 + c * 5) ^ (c >> 3));
        for (int r = 0; r < j.sh / 2; ++r) {
            for (int c = 0; c < j.sw / 2; ++c) {
                source->u[r * source->stride_uv + c] = static_cast<uint8_t>(r + c);
                source->v[r * source->stride_uv + c] = static_cast<uint8_t>(r - c);
            }
        }
        videosurface_disable_derivations(source);
        sws = sws_getContext(j.sw, j.sh, AV_PIX_FMT_YUV420P, j.w, j.h, AV_PIX_FMT_YUV420P,
                             shrink ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
    }
    ~Planes() {
        sws_freeContext(sws);
        videosurface_destroy(source);
        videosurface_destroy(target);
    }
};

bool ours(const Job& j, Planes& p) {
    videosurface* d = videosurface_scale(p.source, j.w, j.h);
    if (!d) return false;
    videosurface_wait_rows(d, 7);
    benchmark::DoNotOptimize(d->y[0]);
    videosurface_destroy(d);
    return true;
}

bool swscale(const Job& j, Planes& p) {
    const uint8_t* src[3] = {p.source->y, p.source->u, p.source->v};
    const int srcStride[3] = {p.source->stride_y, p.source->stride_uv, p.source->stride_uv};
    uint8_t* dst[3] = {p.target->y, p.target->u, p.target->v};
    const int dstStride[3] = {p.target->stride_y, p.target->stride_uv, p.target->stride_uv};
    return sws_scale(p.sws, src, srcStride, 0, j.sh, dst, dstStride) == j.h;
}

bool libyuvScale(const Job& j, Planes& p) {
    return libyuv::I420Scale(p.source->y, p.source->stride_y, p.source->u, p.source->stride_uv,
                             p.source->v, p.source->stride_uv, j.sw, j.sh, p.target->y,
                             p.target->stride_y, p.target->u, p.target->stride_uv, p.target->v,
                             p.target->stride_uv, j.w, j.h,
                             p.shrink ? libyuv::kFilterBox : libyuv::kFilterBilinear) == 0;
}

using Side = bool (*)(const Job&, Planes&);

void BM_Side(benchmark::State& state, const Job* j, Side side) {
    Planes p(*j);
    for (auto _ : state) benchmark::DoNotOptimize(side(*j, p));
}

void BM_Paired(benchmark::State& state, const Job* j, Side reference) {
    Planes p(*j);
    BenchSupport::measurePaired(
        state, [&] { return ours(*j, p); }, [&] { return reference(*j, p); });
}

}  // namespace

int main(int argc, char** argv) {
    MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
    ipp_allocator_install(provider);
    videosurface_ensure_init();
    work_queue_init(provider);
    for (const Job& j : JOBS) {
        const std::string n = j.name;
        benchmark::RegisterBenchmark(("BM_Ours_" + n).c_str(), BM_Side, &j, ours);
        benchmark::RegisterBenchmark(("BM_Swscale_" + n).c_str(), BM_Side, &j, swscale);
        benchmark::RegisterBenchmark(("BM_Libyuv_" + n).c_str(), BM_Side, &j, libyuvScale);
        benchmark::RegisterBenchmark(("BM_PairedSwscale_" + n).c_str(), BM_Paired, &j, swscale);
        benchmark::RegisterBenchmark(("BM_PairedLibyuv_" + n).c_str(), BM_Paired, &j, libyuvScale);
    }
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Job& j : JOBS) {
        const std::string n = j.name;
        reporter.printRatio(n.c_str(), ("BM_Ours_" + n).c_str(), ("BM_Swscale_" + n).c_str());
        reporter.printRatio(n.c_str(), ("BM_Ours_" + n).c_str(), ("BM_Libyuv_" + n).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
