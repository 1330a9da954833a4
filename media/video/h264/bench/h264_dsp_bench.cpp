// Each SIMD slot of the H.264 DSP table against its plain form on the same
// data in one run. The paired benchmarks' "ratio" counters (SIMD / plain:
// below 1 means the SIMD form is faster) are the figures to quote; main also
// prints the ratio lines of the separate runs, and those of the kit forms
// (h264_dsp_kit_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_sad.h"
#include "media/video/h264/h264_transform.h"
#include "media/video/h264/src/h264_dsp_internal.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// The data every job works on: a reference picture, a source macroblock and
// 16 coefficient blocks.
struct Data {
    // The fixed seed gives the same samples and coefficients in every run, which keeps separate
    // runs comparable.
    Data() {
        std::mt19937 rng(9);
        reference = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 240, 0);
        for (int r = 0; r < 240; ++r) {
            for (int c = 0; c < 320; ++c) reference->y[r * reference->stride_y + c] = rng() & 255;
        }
        for (int r = 0; r < 120; ++r) {
            for (int c = 0; c < 160; ++c) {
                reference->u[r * reference->stride_uv + c] = rng() & 255;
                reference->v[r * reference->stride_uv + c] = rng() & 255;
            }
        }
        // Has to follow the loops that write the samples, so that the margins match the finished
        // picture.
        videosurface_extend_margins(reference);
        refs[0] = reference;
        for (uint8_t& s : source) s = rng() & 255;
        std::uniform_int_distribution<int> residual(-400, 400);
        for (int16_t& c : coefficients) c = static_cast<int16_t>(residual(rng));
        // Bit 0 of i is the column's parity and bit 2 the row's. Positions 0, 2, 8 and 10 (both
        // even) get 13107, positions 5, 7, 13 and 15 (both odd) get 5243, and the other eight get
        // 8066.
        for (int i = 0; i < 16; ++i) scale[i] = (i & 5) == 0 ? 13107 : (i & 5) == 5 ? 5243 : 8066;
    }
    videosurface* reference;
    videosurface* refs[16] = {};
    alignas(16) uint8_t source[256];
    alignas(16) int16_t coefficients[256];
    // Scratch for the transforms that work in place; coefficients keeps the original values.
    alignas(16) int16_t work[256];
    uint16_t scale[16];
    // Collects results of the calls, so the compiler cannot treat them as unused.
    uint32_t sink = 0;
};

// Built on first use, which happens inside a benchmark and so after main has called
// videosurface_ensure_init.
Data& data() {
    static Data d;
    return d;
}

// One side of a job: one batch of calls.
typedef void (*Side)(Data& d);

// 64 calls, each comparing the source block with four reference positions. The farthest start is
// column 126 in row 7, so the 16x16 blocks stay inside the 320x240 picture.
void sadPlain(Data& d) {
    const uint8_t* y = d.reference->y;
    int s = d.reference->stride_y;
    for (int i = 0; i < 64; ++i) {
        const uint8_t* refs[4] = {y + i, y + 3 * s + i, y + 7 * s + 2 * i, y + 2 * s + 1};
        uint32_t out[16];
        h264_sad_16x16_x4_plain(refs, s, d.source, 16, out);
        d.sink += out[5];
    }
}

// Offsets, call count and sink must stay equal to sadPlain, or the ratio would compare different
// work.
void sadSimd(Data& d) {
    const uint8_t* y = d.reference->y;
    int s = d.reference->stride_y;
    for (int i = 0; i < 64; ++i) {
        const uint8_t* refs[4] = {y + i, y + 3 * s + i, y + 7 * s + 2 * i, y + 2 * s + 1};
        uint32_t out[16];
        h264_sad_16x16_x4_sse2(refs, s, d.source, 16, out);
        d.sink += out[5];
    }
}

// Goes through all 16 quarter-sample phases: the low two bits give one offset and the high two the
// other, so phase 6 becomes 2 and 1. The start column moves along with the phase.
void subpelPlain(Data& d) {
    for (int phase = 0; phase < 16; ++phase) {
        uint32_t out[4];
        h264_sad_subpel_16x16_plain(d.reference->y + phase, d.reference->stride_y, d.source, 16,
                                    phase & 3, phase >> 2, out);
        d.sink += out[0];
    }
}

void subpelSimd(Data& d) {
    for (int phase = 0; phase < 16; ++phase) {
        uint32_t out[4];
        h264_sad_subpel_16x16(d.reference->y + phase, d.reference->stride_y, d.source, 16,
                              phase & 3, phase >> 2, out);
        d.sink += out[0];
    }
}

// W is the block's width and height. The 64-byte outputs with a stride of 8 are just large enough
// for W = 8.
template <int W>
void chromaPlain(Data& d) {
    uint8_t u[64];
    uint8_t v[64];
    for (int i = 0; i < 16; ++i) {
        // The vector changes with each block, from (5, 3) at i = 0 to (20, -12) at i = 15, so the
        // calls do not all use the same fraction.
        h264_mc_chroma(d.refs, 16 * i, 32, h264_motion_pack(5 + i, 3 - i, 0), u, v, 8, W, W);
        d.sink += u[0];
    }
}

template <int W>
void chromaSimd(Data& d) {
    uint8_t u[64];
    uint8_t v[64];
    for (int i = 0; i < 16; ++i) {
        h264_mc_chroma_ssse3(d.refs, 16 * i, 32, h264_motion_pack(5 + i, 3 - i, 0), u, v, 8, W, W);
        d.sink += u[0];
    }
}

// Both quantisation sides restore their 16 blocks first (the work is in place).
void quantisePlain(Data& d) {
    memcpy(d.work, d.coefficients, sizeof d.work);
    // 16 blocks of 16 coefficients fill the 256 entries of work. The copy is part of the measured
    // time on both sides.
    d.sink += h264_quantise_4x4(d.work, 16, d.scale, 10922, 16, 0xFFFF, true);
}

void quantiseSimd(Data& d) {
    memcpy(d.work, d.coefficients, sizeof d.work);
    d.sink += h264_quantise_4x4_ssse3(d.work, 16, d.scale, 10922, 16, 0xFFFF, true);
}

// The result stays in work, which belongs to the static Data object, so nothing has to be added to
// sink.
void inversePlain(Data& d) {
    h264_inverse_transform_4x4_plain(d.work, 16);
}

void inverseSimd(Data& d) {
    h264_inverse_transform_4x4_sse2(d.work, 16);
}

// The SIMD side comes first here, and BM_Paired passes the sides on in that order; swapping two
// entries would invert the ratio.
struct Job {
    const char* name;
    Side simd;
    Side plain;
};

// The names become part of the benchmark names, which main puts together a second time to look up
// the ratios.
const Job JOBS[] = {
    {"sad_16x16_x4", sadSimd, sadPlain},
    {"sad_subpel_16x16", subpelSimd, subpelPlain},
    {"mc_chroma_8x8", chromaSimd<8>, chromaPlain<8>},
    {"mc_chroma_4x4", chromaSimd<4>, chromaPlain<4>},
    {"quantise_4x4", quantiseSimd, quantisePlain},
    {"inverse_transform_4x4", inverseSimd, inversePlain},
};

// job points into the static JOBS array, so it remains valid when the benchmark runs later.
void BM_Side(benchmark::State& state, const Job* job, bool simd) {
    Side side = simd ? job->simd : job->plain;
    for (auto _ : state) {
        side(data());
    }
    benchmark::DoNotOptimize(data().sink);
}

void BM_Paired(benchmark::State& state, const Job* job) {
    // The sides return void; the comma expression gives each lambda a value to return.
    BenchSupport::measurePaired(
        state, [&] { return job->simd(data()), true; }, [&] { return job->plain(data()), true; });
    benchmark::DoNotOptimize(data().sink);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything is registered, since running the SSSE3 forms on a processor without
    // them would stop the program with an illegal instruction.
    if (!__builtin_cpu_supports("ssse3")) {
        fprintf(stderr, "h264_dsp_bench: the SSSE3 forms need a processor with SSSE3\n");
        return 1;
    }
    videosurface_ensure_init();
    // Iterating by reference matters: the address of j is kept by the registered benchmarks.
    for (const Job& j : JOBS) {
        const std::string n = j.name;
        benchmark::RegisterBenchmark(("BM_Simd_" + n).c_str(), BM_Side, &j, true);
        benchmark::RegisterBenchmark(("BM_Plain_" + n).c_str(), BM_Side, &j, false);
        benchmark::RegisterBenchmark(("BM_Paired_" + n).c_str(), BM_Paired, &j);
    }
    // Takes the benchmark options out of the command line and has to come before the run, so that
    // a filter given there applies.
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter has seen the separate runs by now, so their ratios can be printed. The names
    // must be spelled exactly as they were registered above.
    for (const Job& j : JOBS) {
        const std::string n = j.name;
        reporter.printRatio(n.c_str(), ("BM_Simd_" + n).c_str(), ("BM_Plain_" + n).c_str());
    }
    // h264_dsp_kit_bench.cpp: the kit forms of the deblocking slots against the plain forms.
    for (const char* n : {"h264_deblock_luma", "h264_deblock_chroma"})
        reporter.printRatio(n, (std::string("BM_Kit_") + n).c_str(),
                            (std::string("BM_Plain_") + n).c_str());
    benchmark::Shutdown();
    return 0;
}
