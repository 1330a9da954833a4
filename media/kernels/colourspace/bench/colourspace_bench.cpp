// The three conversions of the camera and display paths at 1080p, through
// videosurface_convert with its cache bypassed (each run converts a fresh
// view of the picture), against libyuv (ARGBToI420, I420ToARGB, NV12ToI420)
// and sws_scale on the same planes. main prints the ratios (CPU time, ours /
// reference: below 1 means ours is faster); the paired benchmarks' "ratio"
// counters are the figures to quote on a busy host.
// Run: build/<release preset>/media/kernels/colourspace/colourspace_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// Both sizes are even, so the 4:2:0 chroma planes are exactly 960 x 540 samples.
const int W = 1920;
const int H = 1080;

// One row of the table below: the same pair of formats named once for our surfaces and once for
// swscale.
struct Conversion {
    const char* name;
    uint32_t from;
    uint32_t to;
    AVPixelFormat sws_from;
    AVPixelFormat sws_to;
};

// An RGB32 pixel is a word with R in bits 16 to 23 and B in the lowest byte, so on a little-endian
// machine its bytes run B, G, R, A, which swscale calls BGRA. The benchmarks keep pointers to
// these entries, so the table must live as long as they run.
const Conversion CONVERSIONS[] = {
    {"Rgb32ToYuv420", VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420,
     AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
    {"Yuv420ToRgb32", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB32,
     AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA},
    {"Nv12ToYuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV420,
     AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
};

// A source picture of the conversion and a target of each kind.
struct Planes {
    videosurface* source = nullptr;
    videosurface* target = nullptr;
    SwsContext* sws = nullptr;

    // Allocation, filling and the swscale set-up all happen here, before a benchmark's timed loop
    // starts.
    explicit Planes(const Conversion& c) {
        source = videosurface_create(c.from, W, H, 0);
        target = videosurface_create(c.to, W, H, 0);
        // The fixed seed gives each run the same noise. Bytes are taken from bits 16 to 23 because
        // the low bits of such a generator repeat after short periods: seed 1 becomes 1103527590,
        // whose byte there is 198.
        uint32_t seed = 1;
        auto fill = [&seed](uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                p[i] = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        };
        if (source->rgb)
            fill(reinterpret_cast<uint8_t*>(source->rgb), size_t{4} * source->stride_rgb * H);
        if (source->y) fill(source->y, static_cast<size_t>(source->stride_y) * H);
        if (source->u) fill(source->u, static_cast<size_t>(source->stride_uv) * (H / 2));
        if (source->uv) fill(source->uv, static_cast<size_t>(source->stride_uv) * (H / 2) - 32);
        // Source and target sizes are equal, so swscale changes the format without resizing.
        sws = sws_getContext(W, H, c.sws_from, W, H, c.sws_to, SWS_BILINEAR, nullptr, nullptr,
                             nullptr);
    }
    ~Planes() {
        sws_freeContext(sws);
        videosurface_destroy(source);
        videosurface_destroy(target);
    }
};

// The result is a surface returned by the conversion, not p.target, so the time includes making
// and releasing both the view and the result. The reference libraries write into the ready-made
// target instead.
bool ours(const Conversion& c, Planes& p) {
    videosurface* view = videosurface_derived_copy(p.source);  // no cached result on it
    videosurface* out = videosurface_convert(view, c.to);
    bool ok = out != nullptr;
    videosurface_destroy(out);
    videosurface_destroy(view);
    return ok;
}

// Plane addresses and byte strides in the form that both swscale and libyuv take; slots a format
// doesn't use stay null and zero.
struct PlanePointers {
    const uint8_t* src[3];
    int src_stride[3];
    uint8_t* dst[3];
    int dst_stride[3];
};

// Tells the layout from the plane pointers that are set: rgb means one packed plane, uv means luma
// plus interleaved chroma, and otherwise there are three planes.
PlanePointers pointers(const videosurface* s, const videosurface* d) {
    PlanePointers p{};
    auto fill = [](const videosurface* v, uint8_t** planes, int* strides) {
        if (v->rgb) {
            planes[0] = reinterpret_cast<uint8_t*>(v->rgb);
            // The surface counts this stride in pixels, the libraries in bytes: 1920 pixels become
            // 7680.
            strides[0] = 4 * v->stride_rgb;
        } else if (v->uv) {
            planes[0] = v->y, planes[1] = v->uv;
            strides[0] = strides[1] = v->stride_y;
        } else {
            planes[0] = v->y, planes[1] = v->u, planes[2] = v->v;
            strides[0] = v->stride_y, strides[1] = strides[2] = v->stride_uv;
        }
    };
    // The lambda fills non-const pointers, and C++ does not convert uint8_t** to const uint8_t**,
    // so the source addresses pass through this array.
    uint8_t* src[3] = {};
    fill(s, src, p.src_stride);
    for (int i = 0; i < 3; ++i) p.src[i] = src[i];
    fill(d, p.dst, p.dst_stride);
    return p;
}

// sws_scale answers the number of rows it wrote, so anything but H counts as failure.
bool swscale(Planes& p) {
    PlanePointers q = pointers(p.source, p.target);
    return sws_scale(p.sws, q.src, q.src_stride, 0, H, q.dst, q.dst_stride) == H;
}

// libyuv names formats by word order, so its ARGB is the same byte layout as swscale's BGRA. Its
// functions answer 0 on success. The last call takes whatever is neither RGB32 nor YUV420, which
// in this table is NV12 alone; a new source format needs a branch of its own.
bool libyuvConvert(const Conversion& c, Planes& p) {
    PlanePointers q = pointers(p.source, p.target);
    if (c.from == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        return libyuv::ARGBToI420(q.src[0], q.src_stride[0], q.dst[0], q.dst_stride[0], q.dst[1],
                                  q.dst_stride[1], q.dst[2], q.dst_stride[2], W, H) == 0;
    }
    if (c.from == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        return libyuv::I420ToARGB(q.src[0], q.src_stride[0], q.src[1], q.src_stride[1], q.src[2],
                                  q.src_stride[2], q.dst[0], q.dst_stride[0], W, H) == 0;
    }
    return libyuv::NV12ToI420(q.src[0], q.src_stride[0], q.src[1], q.src_stride[1], q.dst[0],
                              q.dst_stride[0], q.dst[1], q.dst_stride[1], q.dst[2], q.dst_stride[2],
                              W, H) == 0;
}

// DoNotOptimize keeps the compiler from discarding the result, here and in the two benchmarks
// below.
void BM_Ours(benchmark::State& state, const Conversion* c) {
    Planes p(*c);
    for (auto _ : state) benchmark::DoNotOptimize(ours(*c, p));
}

void BM_Libyuv(benchmark::State& state, const Conversion* c) {
    Planes p(*c);
    for (auto _ : state) benchmark::DoNotOptimize(libyuvConvert(*c, p));
}

void BM_Swscale(benchmark::State& state, const Conversion* c) {
    Planes p(*c);
    for (auto _ : state) benchmark::DoNotOptimize(swscale(p));
}

// Both closures work on the same Planes, so the two sides of the ratio convert identical pixels.
void BM_PairedLibyuv(benchmark::State& state, const Conversion* c) {
    Planes p(*c);
    BenchSupport::measurePaired(
        state, [&] { return ours(*c, p); }, [&] { return libyuvConvert(*c, p); });
}

void BM_PairedSwscale(benchmark::State& state, const Conversion* c) {
    Planes p(*c);
    BenchSupport::measurePaired(
        state, [&] { return ours(*c, p); }, [&] { return swscale(p); });
}

}  // namespace

// Benchmarks are registered at run time, five for each conversion, and must all be registered
// before the run starts.
int main(int argc, char** argv) {
    videosurface_ensure_init();
    for (const Conversion& c : CONVERSIONS) {
        std::string n = c.name;
        benchmark::RegisterBenchmark(("BM_Ours_" + n).c_str(), BM_Ours, &c);
        benchmark::RegisterBenchmark(("BM_Libyuv_" + n).c_str(), BM_Libyuv, &c);
        benchmark::RegisterBenchmark(("BM_Swscale_" + n).c_str(), BM_Swscale, &c);
        benchmark::RegisterBenchmark(("BM_PairedLibyuv_" + n).c_str(), BM_PairedLibyuv, &c);
        benchmark::RegisterBenchmark(("BM_PairedSwscale_" + n).c_str(), BM_PairedSwscale, &c);
    }
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Conversion& c : CONVERSIONS) {
        std::string n = c.name;
        // These names must match the registered ones exactly, such as BM_Ours_Nv12ToYuv420 against
        // BM_Libyuv_Nv12ToYuv420. The paired benchmarks are not part of this summary.
        reporter.printRatio((n + " 1080p").c_str(), ("BM_Ours_" + n).c_str(),
                            ("BM_Libyuv_" + n).c_str());
        reporter.printRatio((n + " 1080p").c_str(), ("BM_Ours_" + n).c_str(),
                            ("BM_Swscale_" + n).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
