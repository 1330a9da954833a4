// The audio_encoder object's send path against libopus called directly:
// 20 ms mono frames at 48 kHz, 64 kbit/s. Ours is what the object builds
// and runs per frame: a frame on the engine encoder's input, its run, and
// the RTP sender with the object's builder settings (512-byte packets,
// 96 kbit/s pacing, audio marking) handing each packet to a sink. The
// reference encodes the same samples with opus_encode. main prints the
// ratios; the paired "ratio" counter (ours / reference, CPU time) is the
// figure to quote (goal: at most 1 / 0.9). The same for an 8-input mixer
// run: the object's periodic against the engine's mixer alone.
// Run: build/<preset>/media/media_framework/audio_objects/mf_audio_objects_bench
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/audio/mixer/mixer.h"
#include "media/audio/opus/opus_interface.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// 960 samples at 48000 per second make one 20 ms frame.
const uint32_t kRate = 48000;
const int kSamples = 960;

// Simulated time in microseconds, shared by all objects here. It moves only when a run adds 20000,
// so the media code sees a steady 20 ms step however fast the benchmark loops.
std::atomic<uint64_t> g_now_us{1000000};
uint64_t benchNowUs(void*) {
    return g_now_us.load();
}
// Derived from the same counter, so both readings move together: a step of 20000 adds 20000 * 4096
// = 81,920,000 here.
uint64_t benchNtp(void*) {
    return g_now_us.load() << 12;
}
const audio_clock kClock = {benchNowUs, benchNtp, nullptr};

// One frame of two sine waves, about 435 Hz and 2368 Hz at this rate. The peaks add up to at most
// 8000, well inside 16 bits. It is the same on each call, so both encoders get identical input.
std::vector<int16_t> speech() {
    std::vector<int16_t> v(kSamples);
    for (int i = 0; i < kSamples; ++i)
        v[static_cast<size_t>(i)] =
            static_cast<int16_t>(6000 * std::sin(i * 0.057) + 2000 * std::sin(i * 0.31));
    return v;
}

// Stands at the end of the send path. Marking the data pointer as used keeps the compiler from
// dropping it as unneeded.
void sink(void*, rtp_packet* packet) {
    benchmark::DoNotOptimize(packet->data);
}

// Owns the whole send path. The context is declared before the sender because members are
// initialised in that order and the sender is created from it.
struct ObjectPath {
    rtp_context* context = rtp_create_context(nullptr, "bench");
    struct rtp_tx* sender = rtp_tx_create(context);
    audio_encoder* encoder = nullptr;
    audio_output_connection producer;
    audioframe* frame = nullptr;
    ObjectPath() {
        // Comes before the codec lookup below, whose result is dereferenced at once, so "opus" has
        // to be registered by then.
        vn_opus_install_modules();
        rtp_tx_set_output(sender, nullptr, sink);
        rtp_tx_set_audio_flag(sender, true);
        rtp_packet_builder* builder = rtp_tx_get_packet_builder(sender);
        encoder = audio_encoder_create(nullptr, builder, nullptr, "bench");
        audio_encoder_set_clock(encoder, &kClock);
        rtp_packet_builder_set_max_packet_size(builder, 512);
        // 96000 bit/s allow 240 bytes per 20 ms, against 160 bytes of Opus at 64 kbit/s, which
        // leaves room for packet headers. One such frame also fits a 512-byte packet.
        rtp_packet_builder_set_fixed_bitrate(builder, 96000);
        rtp_packet_builder_set_audio(builder, true);
        audio_codec_type opus = *audio_codec_find("opus");
        rtp_packet_builder_set_payload_type(builder, 111);
        audio_encoder_configure(encoder, &opus);
        audio_output_connection_init(&producer);
        audio_connect(&producer, audio_encoder_get_input(encoder));
        std::vector<int16_t> v = speech();
        // Built once and sent again on each run, so making the samples is not part of the measured
        // time.
        frame = audioframe_new_from_s16(nullptr, v.data(), kSamples, 1);
        frame->metadata.sample_rate = kRate;
    }
    ~ObjectPath() {
        // Teardown goes against the order of creation: the producer leaves the encoder's input
        // first, the encoder goes before the sender whose packet builder it was given, and the
        // context goes last.
        audio_disconnect(&producer);
        audio_output_connection_destroy(&producer);
        audioframe_release(frame);
        audio_encoder_destroy(encoder);
        rtp_tx_destroy(sender);
        rtp_destroy_context(context);
    }
    // One frame period: the frame has to be on the input before the encoder runs, and the clock
    // moves on by the 20 ms the frame covers.
    bool run() {
        audio_output_put_frame(&producer, frame);
        g_now_us += 20000;
        audio_encoder_process(encoder);
        return true;
    }
};

struct Libopus {
    OpusEncoder* encoder = nullptr;
    std::vector<int16_t> samples = speech();
    unsigned char packet[512];
    Libopus() {
        int error = 0;
        encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        // The settings the engine's Opus module uses: the same work.
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
        opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_AUTO));
        // With variable rate off, each 20 ms packet has the same size: 64000 * 0.02 / 8 = 160
        // bytes, well within the 512-byte array.
        opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(OPUS_CODEC_COMPLEXITY));
    }
    ~Libopus() { opus_encoder_destroy(encoder); }
    bool run() {
        int n = opus_encode(encoder, samples.data(), kSamples, packet, sizeof packet);
        benchmark::DoNotOptimize(packet[0]);
        // opus_encode returns the packet length or a negative error code, so a failed encode is
        // reported as false.
        return n > 0;
    }
};

// Set-up happens before the loop and is not timed; the same holds for the other plain benchmarks.
void BM_EncoderObjectPath(benchmark::State& state) {
    ObjectPath ours;
    for (auto _ : state) ours.run();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncoderObjectPath);

void BM_LibopusDirect(benchmark::State& state) {
    Libopus reference;
    for (auto _ : state) reference.run();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibopusDirect);

// Both sides live through the same benchmark, so they are compared under the same conditions. Ours
// goes first and the reference second, in keeping with the ratio's direction.
void BM_PairedEncoderObjectVsLibopus(benchmark::State& state) {
    ObjectPath ours;
    Libopus reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}
BENCHMARK(BM_PairedEncoderObjectVsLibopus)->Repetitions(5);

// An 8-input mixer run every 20 ms: the mixer object's periodic (its trace
// steps around the engine's run) against the engine's mixer run alone.
struct EightInputs {
    audio_mixer* mixer = mixer_create(nullptr, nullptr, "bench");
    audio_output_connection talkers[8];
    audioframe* frames[8] = {};
    audio_input_connection listener;
    EightInputs() {
        mixer_set_clock(mixer, &kClock);
        for (int t = 0; t < 8; ++t) {
            // Each talker has its own pitch, from about 382 Hz for t = 0 to 917 Hz for t = 7.
            // Eight peaks of 3000 add up to 24000, so even a plain sum stays within 16 bits.
            std::vector<int16_t> v(kSamples);
            for (int i = 0; i < kSamples; ++i)
                v[static_cast<size_t>(i)] =
                    static_cast<int16_t>(3000 * std::sin(i * (0.05 + 0.01 * t)));
            frames[t] = audioframe_new_from_s16(nullptr, v.data(), kSamples, 1);
            frames[t]->metadata.sample_rate = kRate;
            audio_output_connection_init(&talkers[t]);
            audio_connect(&talkers[t], mixer_get_input(mixer, t));
        }
        // Runs the mixer for 60 * 20 ms = 1.2 s of simulated time, so that timing starts on a
        // mixer already in motion and not on its first frames.
        for (int i = 0; i < 60; ++i) engineRun();
    }
    ~EightInputs() {
        // Talkers are taken off the mixer's inputs before the mixer itself is destroyed.
        for (int t = 0; t < 8; ++t) {
            audio_disconnect(&talkers[t]);
            audio_output_connection_destroy(&talkers[t]);
            audioframe_release(frames[t]);
        }
        mixer_destroy(mixer);
    }
    // Gives all eight inputs a frame before time moves on, so no talker is missing from the run
    // that follows.
    void feed() {
        for (int t = 0; t < 8; ++t) audio_output_put_frame(&talkers[t], frames[t]);
        g_now_us += 20000;
    }
    bool engineRun() {
        feed();
        audio_mixer_run(mixer);
        return true;
    }
    // Repeats the object's steps instead of calling it. It differs from engineRun only by the two
    // trace writes, so their cost is what the comparison shows; a change to the object's periodic
    // has to be copied here.
    bool objectRun() {
        feed();
        vn_debugout_write("mf_audio_mixer run", 0, 0, 0, 0);
        audio_mixer_run(mixer);
        vn_debugout_write("mixer periodic run done", 0, 0, 0, 0);
        return true;
    }
};

void BM_MixerObjectRun(benchmark::State& state) {
    EightInputs m;
    for (auto _ : state) m.objectRun();
}
BENCHMARK(BM_MixerObjectRun);

void BM_EngineMixerRun(benchmark::State& state) {
    EightInputs m;
    for (auto _ : state) m.engineRun();
}
BENCHMARK(BM_EngineMixerRun);

// Each side has its own mixer with its own warm-up, so neither works on state left by the other.
// Only the clock is common to both.
void BM_PairedMixerObjectVsEngine(benchmark::State& state) {
    EightInputs ours;
    EightInputs reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.objectRun(); }, [&] { return reference.engineRun(); });
}
BENCHMARK(BM_PairedMixerObjectVsEngine)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings repeat the names of the benchmark functions, ours first and the reference
    // second, so renaming a function means changing them here too. The ratios can be printed only
    // after the run has filled the reporter.
    reporter.printRatio("20 ms Opus frames, encoder object path vs libopus directly",
                        "BM_EncoderObjectPath", "BM_LibopusDirect");
    reporter.printRatio("8-input mixer run, mixer object vs the engine's mixer alone",
                        "BM_MixerObjectRun", "BM_EngineMixerRun");
    return 0;
}
