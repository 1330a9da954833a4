// The capture callback's cost per 10 ms block against the bare
// audio-processing library on the same blocks: ours is the whole callback at
// 32 kHz mono (band split, high-pass filter, the library's echo canceller,
// noise suppressor and gain control, levels, fixed gain and the output
// frame); the reference is webrtc::AudioProcessing::ProcessStream with the
// same three effects. main prints the ratios (CPU time, ours / reference);
// the paired benchmark's "ratio" counter is the figure to quote on a busy
// host. Goal: 1.3 or less.
// Run: build/<preset>/media/audio/webrtc_stuff/webrtc_stuff_bench
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/audio/webrtc_stuff/audio_io.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kBlock = 320;
constexpr int kBlocks = 100;  // one second of speech-like input, cycled

std::vector<int16_t> input() {
    std::vector<int16_t> v(kBlock * kBlocks);
    uint32_t seed = 1;
    for (size_t i = 0; i < v.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        const double envelope = 0.3 + 0.7 * std::fabs(std::sin(i * 0.0007));
        v[i] = static_cast<int16_t>(
            envelope * (6000 * std::sin(i * 0.05) + static_cast<int>((seed >> 16) & 0x3ff) - 512));
    }
    return v;
}

// The object with a consumer that takes every frame.
struct Ours {
    audio_io* io = audio_io_create(nullptr);
    audio_input_connection sink;
    std::vector<int16_t> samples = input();
    int next = 0;
    Ours() {
        audio_input_connection_init(&sink, this);
        sink.ops.put_frame = [](void*, audioframe*) { return true; };
        audio_connect(audio_io_get_output(io), &sink);
    }
    ~Ours() {
        audio_disconnect(audio_io_get_output(io));
        audio_input_connection_destroy(&sink);
        audio_io_destroy(io);
    }
    bool run() {
        // The analog level the reference is given too.
        audio_io_capture_block b{samples.data() + kBlock * next, kBlock, 2, 1, 32000, 40, 0, 100};
        next = (next + 1) % kBlocks;
        uint32_t level = 0;
        return io && audio_io_recorded_data(io, &b, &level) == 0;
    }
};

struct Bare {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame frame;
    std::vector<int16_t> samples = input();
    int next = 0;
    Bare() {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        apm.reset(webrtc::AudioProcessing::Create(config));
        apm->Initialize(32000, 32000, 32000, webrtc::AudioProcessing::kMono,
                        webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
        apm->echo_cancellation()->enable_drift_compensation(true);
        apm->echo_cancellation()->Enable(true);
        apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm->noise_suppression()->Enable(true);
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
        apm->gain_control()->set_analog_level_limits(0, 100);
        apm->gain_control()->set_target_level_dbfs(6);
        apm->gain_control()->set_compression_gain_db(9);
        apm->gain_control()->Enable(true);
    }
    bool run() {
        frame.sample_rate_hz_ = 32000;
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = kBlock;
        const int16_t* s = samples.data() + kBlock * next;
        for (int i = 0; i < kBlock; i++) frame.data_[i] = s[i];
        next = (next + 1) % kBlocks;
        apm->set_stream_delay_ms(40);
        apm->echo_cancellation()->set_stream_drift_samples(0);
        apm->gain_control()->set_stream_analog_level(100);
        return apm->ProcessStream(&frame) == 0;
    }
};

void BM_OursCaptureCallback(benchmark::State& state) {
    Ours ours;
    for (auto _ : state) {
        if (!ours.run()) {
            state.SkipWithError("capture callback failed");
            break;
        }
    }
}
BENCHMARK(BM_OursCaptureCallback);

void BM_BareProcessStream(benchmark::State& state) {
    Bare bare;
    for (auto _ : state) {
        if (!bare.run()) {
            state.SkipWithError("ProcessStream failed");
            break;
        }
    }
}
BENCHMARK(BM_BareProcessStream);

void BM_PairedCapture(benchmark::State& state) {
    Ours ours;
    Bare bare;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return bare.run(); });
}
BENCHMARK(BM_PairedCapture);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("10 ms capture block at 32 kHz, callback vs bare ProcessStream",
                        "BM_OursCaptureCallback", "BM_BareProcessStream");
    benchmark::Shutdown();
    return 0;
}
