// The comfort-noise helpers against the ones the processing library exports
// (the same work on the same input): the all-pole filter, the
// autocorrelation, and one 20 ms block of noise at 32000 Hz made by our
// CNG against the same steps composed of the library's calls. main prints
// the ratios (CPU time, ours / reference: below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/audio_device/cng_signal.h"
#include "media/audio/audio_device/webrtc_cng.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

extern "C" {
// Declared by hand, so these signatures must match the library's: extern "C" symbols carry no
// types, and the linker would accept a wrong argument list. Init sets the function pointers behind
// some of the calls below and has to run before them.
void WebRtcSpl_Init();
int16_t WebRtcSpl_RandN(uint32_t* seed);
void WebRtcSpl_ReflCoefToLpc(const int16_t* k, size_t order, int16_t* a);
// The length of each state array follows that array here, while cng_spl_filter_ar takes both
// arrays and then one shared length. Keep the two argument orders apart when editing.
size_t WebRtcSpl_FilterAR(const int16_t* a, size_t a_length, const int16_t* x, size_t x_length,
                          int16_t* state, size_t state_length, int16_t* state_low,
                          size_t state_low_length, int16_t* filtered, int16_t* filtered_low,
                          size_t filtered_low_length);
size_t WebRtcSpl_AutoCorrelation(const int16_t* samples, size_t n, size_t order, int32_t* r,
                                 int* scale);
void WebRtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n,
                           int16_t right_shift);
}

namespace {

constexpr int kBlock = 640;  // 20 ms at 32000 Hz
// In Q15, where 32768 would be 1.0: the largest magnitude is 20000 / 32768, about 0.61. With every
// magnitude below one, the filter stays stable over any number of iterations.
const int16_t kReflection[12] = {-20000, 12000, -5000, 3000, -1000, 800,
                                 -400,   200,   -100,  50,   -20,   10};

std::vector<int16_t> noiseBlock() {
    std::vector<int16_t> x(kBlock);
    uint32_t seed = 1;
    // The generator's values have a spread of about 8192, so dividing by 4 leaves about 2048 and
    // headroom for the filter's gain. The fixed seed gives every instance the same input.
    for (int16_t& v : x) v = static_cast<int16_t>(cng_spl_rand_n(&seed) / 4);
    return x;
}

// The filter memory runs on from one call to the next, so each implementation needs an instance of
// its own.
struct Filter {
    std::vector<int16_t> x = noiseBlock();
    int16_t a[13];
    int16_t state[12] = {}, low[12] = {};
    std::vector<int16_t> out = std::vector<int16_t>(kBlock), outLow = std::vector<int16_t>(kBlock);
    Filter() { cng_spl_refl_to_poly(kReflection, 12, a); }
    bool ours() {
        cng_spl_filter_ar(a, 13, x.data(), kBlock, state, low, 12, out.data(), outLow.data());
        return true;
    }
    bool theirs() {
        WebRtcSpl_FilterAR(a, 13, x.data(), kBlock, state, 12, low, 12, out.data(), outLow.data(),
                           kBlock);
        return true;
    }
};

struct Autocorrelation {
    std::vector<int16_t> x = noiseBlock();
    int32_t r[13];
    int scale = 0;
    bool ours() { return cng_spl_autocorrelation(x.data(), kBlock, 12, r, &scale) == 13; }
    bool theirs() { return WebRtcSpl_AutoCorrelation(x.data(), kBlock, 12, r, &scale) == 13; }
};

// One block of noise: ours through WebRtcCng_Generate; the reference runs
// the same steps (noise, scaling, polynomial, filter) through the library.
struct Generate {
    CngDecInst* inst = nullptr;
    // The copies rely on declaration order: out is built first, so excitation and low also get
    // kBlock samples.
    std::vector<int16_t> out = std::vector<int16_t>(kBlock), excitation = out, low = out;
    int16_t state[12] = {}, stateLow[12] = {};
    uint32_t seed = 7777;
    Generate() {
        WebRtcCng_CreateDec(&inst);
        WebRtcCng_InitDec(inst);
        uint8_t sid[13] = {40};
        // Keeps the high byte of each coefficient: -20000 >> 8 is -79, sent as 177. The level byte
        // 40 and twelve coefficients make the 13 bytes.
        for (int i = 0; i < 12; ++i) sid[i + 1] = static_cast<uint8_t>(kReflection[i] >> 8);
        WebRtcCng_UpdateSid(inst, sid, 13);
    }
    ~Generate() { WebRtcCng_FreeDec(inst); }
    // The last argument 0 marks a block without a new SID, so the steady state is timed.
    bool ours() { return WebRtcCng_Generate(inst, out.data(), kBlock, 0) == 0; }
    bool theirs() {
        int16_t a[13];
        WebRtcSpl_ReflCoefToLpc(kReflection, 12, a);
        for (int16_t& v : excitation) v = static_cast<int16_t>(WebRtcSpl_RandN(&seed) >> 1);
        // Scales in place by 3000 / 8192: a sample of 4096 becomes 1500.
        WebRtcSpl_ScaleVector(excitation.data(), excitation.data(), 3000, kBlock, 13);
        WebRtcSpl_FilterAR(a, 13, excitation.data(), kBlock, state, 12, stateLow, 12, out.data(),
                           low.data(), kBlock);
        return true;
    }
};

template <typename Work>
void BM_Ours(benchmark::State& state) {
    // Built outside the timed loop, so set-up costs nothing in the result.
    Work work;
    for (auto _ : state) benchmark::DoNotOptimize(work.ours());
}

template <typename Work>
void BM_Library(benchmark::State& state) {
    Work work;
    for (auto _ : state) benchmark::DoNotOptimize(work.theirs());
}

template <typename Work>
void BM_Paired(benchmark::State& state) {
    // Two objects, so that neither side advances the other's filter state or seed.
    Work ours, reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.ours(); }, [&] { return reference.theirs(); });
}

}  // namespace

// The library is initialised before any benchmark can call it. The loop at the end rebuilds the
// names from the suffixes, so a renamed or added benchmark must be changed in both places.
int main(int argc, char** argv) {
    WebRtcSpl_Init();
    benchmark::RegisterBenchmark("BM_Ours_filter_ar", BM_Ours<Filter>);
    benchmark::RegisterBenchmark("BM_Library_filter_ar", BM_Library<Filter>);
    benchmark::RegisterBenchmark("BM_Ours_autocorrelation", BM_Ours<Autocorrelation>);
    benchmark::RegisterBenchmark("BM_Library_autocorrelation", BM_Library<Autocorrelation>);
    benchmark::RegisterBenchmark("BM_Ours_generate", BM_Ours<Generate>);
    benchmark::RegisterBenchmark("BM_Library_generate", BM_Library<Generate>);
    benchmark::RegisterBenchmark("BM_Paired_filter_ar", BM_Paired<Filter>);
    benchmark::RegisterBenchmark("BM_Paired_autocorrelation", BM_Paired<Autocorrelation>);
    benchmark::RegisterBenchmark("BM_Paired_generate", BM_Paired<Generate>);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"filter_ar", "autocorrelation", "generate"})
        reporter.printRatio(n, (std::string("BM_Ours_") + n).c_str(),
                            (std::string("BM_Library_") + n).c_str());
    benchmark::Shutdown();
    return 0;
}
