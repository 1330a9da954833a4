// Rate conversion and sample-format conversion against their references:
// - 20 ms frames of 48 kHz mono resampled to 16 kHz through
//   audioframe_resample against raw speex_resampler_process_int on the same
//   buffers (the frame path adds a frame allocation and the metadata copy);
// - float to 16-bit and 16-bit to float of 20 ms at 48 kHz through
//   audio_convert_samples against libswresample's swr_convert.
// main prints the ratios (CPU time, ours / reference); the paired benchmarks'
// "ratio" counters are the figures to quote on a busy host.
// Run: build/<preset>/media/audio/resampler/resampler_bench
#include <speex/speex_resampler.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/audio/resampler/audioframe_resampler.h"
#include "media/records/audio_util/audio_sample.h"
#include "media/records/audio_util/audio_util.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

#if VN_BENCH_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

const int IN_SAMPLES = 960;  // 20 ms at 48 kHz
// The same 20 ms at 16 kHz: 960 * 16000 / 48000. Both resampling paths count a run as good only
// with exactly this many samples.
const int OUT_SAMPLES = 320;

// A sine of about 535 Hz (0.07 radians per sample at 48 kHz), well below the 8 kHz that a 16 kHz
// output can hold.
std::vector<int16_t> tone() {
    std::vector<int16_t> v(IN_SAMPLES);
    for (int i = 0; i < IN_SAMPLES; ++i) v[i] = static_cast<int16_t>(12000 * std::sin(i * 0.07));
    return v;
}

// Our frame path: one 20 ms frame in, its 16 kHz frame out and released.
struct FramePath {
    // Made once and kept for all runs, so the Speex state inside is reused and its setup does not
    // weigh on each frame.
    audioframe_resampler* resampler = audioframe_resampler_create(nullptr, nullptr);
    audioframe* frame;
    FramePath() {
        std::vector<int16_t> v = tone();
        frame = audioframe_new_from_s16(nullptr, v.data(), IN_SAMPLES, 1);
        // Has to be set before the first run, because a frame without a rate is answered with
        // null.
        frame->metadata.sample_rate = 48000;
    }
    ~FramePath() {
        audioframe_release(frame);
        audioframe_resampler_destroy(resampler);
    }
    bool run() {
        audioframe* out = audioframe_resample(resampler, frame, 16000);
        benchmark::DoNotOptimize(out);
        bool ok = out && out->num_samples == OUT_SAMPLES;
        // The release belongs to the measured work: the output frame is this caller's reference,
        // and keeping it would pile up a frame per run.
        audioframe_release(out);
        return ok;
    }
};

// The reference: the same conversion straight on Speex with caller buffers.
struct RawSpeex {
    SpeexResamplerState* state;
    std::vector<int16_t> in = tone();
    std::vector<int16_t> out = std::vector<int16_t>(OUT_SAMPLES);
    RawSpeex() {
        int err = 0;
        // The same quality as the frame path uses, so both sides do the same filtering and the
        // ratio shows the cost around it.
        state = speex_resampler_init(1, 48000, 16000, AUDIO_RESAMPLER_QUALITY, &err);
    }
    ~RawSpeex() { speex_resampler_destroy(state); }
    bool run() {
        // Speex overwrites both lengths with the samples it took and gave, so they are set anew
        // for each run.
        spx_uint32_t in_len = IN_SAMPLES, out_len = OUT_SAMPLES;
        speex_resampler_process_int(state, 0, in.data(), &in_len, out.data(), &out_len);
        benchmark::DoNotOptimize(out.data());
        return out_len == OUT_SAMPLES;
    }
};

void BM_FrameResample48To16(benchmark::State& state) {
    FramePath ours;
    for (auto _ : state) ours.run();
    // Counts input samples, as the reference benchmark does, so the two throughputs can be
    // compared directly.
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_FrameResample48To16);

void BM_RawSpeex48To16(benchmark::State& state) {
    RawSpeex reference;
    for (auto _ : state) reference.run();
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_RawSpeex48To16);

void BM_PairedResample48To16(benchmark::State& state) {
    // Each side owns its resampler state, so neither run disturbs the filter memory of the other.
    FramePath ours;
    RawSpeex reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}
BENCHMARK(BM_PairedResample48To16);

// --- float <-> 16-bit ------------------------------------------------------------

struct Buffers {
    // Input for one direction and output for the other. A benchmark converts in a single
    // direction, so its source buffer keeps the same values in every run.
    std::vector<float> f = std::vector<float>(IN_SAMPLES);
    std::vector<int16_t> s = tone();
    Buffers() {
        // Peaks at 0.9 of full scale, so the conversion to 16 bits has nothing to clip.
        for (int i = 0; i < IN_SAMPLES; ++i) f[i] = static_cast<float>(std::sin(i * 0.05) * 0.9);
    }
};

bool oursFloatToS16(Buffers& b) {
    audio_convert_samples(b.f.data(), AS_FLOAT, b.s.data(), AS_S16, IN_SAMPLES);
    // Makes the compiler treat the output as used; otherwise it could drop work whose result
    // nobody reads.
    benchmark::DoNotOptimize(b.s.data());
    return true;
}

bool oursS16ToFloat(Buffers& b) {
    audio_convert_samples(b.s.data(), AS_S16, b.f.data(), AS_FLOAT, IN_SAMPLES);
    benchmark::DoNotOptimize(b.f.data());
    return true;
}

void BM_OursFloatToS16(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) oursFloatToS16(b);
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_OursFloatToS16);

void BM_OursS16ToFloat(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) oursS16ToFloat(b);
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_OursS16ToFloat);

#if VN_BENCH_SWRESAMPLE
// swr_convert with equal rates and one channel: a pure format conversion.
struct Swr {
    SwrContext* context = nullptr;
    Swr(AVSampleFormat from, AVSampleFormat to) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // libswresample takes the output's layout, format and rate first and the input's after
        // them, hence to before from.
        swr_alloc_set_opts2(&context, &mono, to, 48000, &mono, from, 48000, 0, nullptr);
        swr_init(context);
    }
    ~Swr() { swr_free(&context); }
    bool run(const void* in, void* out) {
        // swr_convert wants arrays of plane pointers; mono in a packed format needs a single
        // entry.
        const uint8_t* ins[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* outs[1] = {static_cast<uint8_t*>(out)};
        // Answers the samples written per channel. With equal rates a full block has to come out,
        // and anything else makes the run report false.
        int n = swr_convert(context, outs, IN_SAMPLES, ins, IN_SAMPLES);
        benchmark::DoNotOptimize(out);
        return n == IN_SAMPLES;
    }
};

void BM_SwrFloatToS16(benchmark::State& state) {
    Buffers b;
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16);
    for (auto _ : state) swr.run(b.f.data(), b.s.data());
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_SwrFloatToS16);

void BM_SwrS16ToFloat(benchmark::State& state) {
    Buffers b;
    Swr swr(AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT);
    for (auto _ : state) swr.run(b.s.data(), b.f.data());
    state.SetItemsProcessed(state.iterations() * IN_SAMPLES);
}
BENCHMARK(BM_SwrS16ToFloat);

void BM_PairedFloatToS16(benchmark::State& state) {
    // Separate buffers, so one side does not write over or warm up the memory the other works on.
    Buffers ours, reference;
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16);
    BenchSupport::measurePaired(
        state, [&] { return oursFloatToS16(ours); },
        [&] { return swr.run(reference.f.data(), reference.s.data()); });
}
BENCHMARK(BM_PairedFloatToS16);

void BM_PairedS16ToFloat(benchmark::State& state) {
    Buffers ours, reference;
    Swr swr(AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT);
    BenchSupport::measurePaired(
        state, [&] { return oursS16ToFloat(ours); },
        [&] { return swr.run(reference.s.data(), reference.f.data()); });
}
BENCHMARK(BM_PairedS16ToFloat);
#endif

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark library's own flags out of argc and argv, so it has to come before the
    // run.
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the finished results, so they come after the run. The names have to match
    // the registered functions letter by letter, ours first and the reference second.
    reporter.printRatio("20 ms 48->16 kHz, frame path vs raw speexdsp", "BM_FrameResample48To16",
                        "BM_RawSpeex48To16");
    // The BM_Swr names are registered only when VN_BENCH_SWRESAMPLE is set; without it there is no
    // reference result for these two lines.
    reporter.printRatio("float->16-bit vs swr_convert", "BM_OursFloatToS16", "BM_SwrFloatToS16");
    reporter.printRatio("16-bit->float vs swr_convert", "BM_OursS16ToFloat", "BM_SwrS16ToFloat");
    benchmark::Shutdown();
    return 0;
}
