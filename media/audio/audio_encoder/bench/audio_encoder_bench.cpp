// Shared encoding against encoding per listener: one mixer run of 4 talkers
// at 48 kHz with 20 listeners outside the mix, each behind its own Opus
// encoder (64 kbit/s, 20 ms), with shared encoding on (the mix is encoded
// once per period) and off (20 encodings per period). main prints the ratio
// (CPU time, shared / not shared); the paired benchmark's "ratio" counter is
// the figure to quote on a busy host.
// Run: build/<preset>/media/audio/audio_encoder/audio_encoder_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/audio/audio_encoder/audio_shared_encoder.h"
#include "media/audio/mixer/mixer.h"
#include "media/audio/opus/opus_interface.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

const uint32_t RATE = 48000;
// At 48 kHz, 960 samples last 20 ms, so one mixer period fills exactly one packet with the codec
// settings used below.
const int SAMPLES = 960;
const int TALKERS = 4;
const int LISTENERS = 20;

// One clock in microseconds, starting at 1 s, for the whole process: in the paired benchmark a
// period of either conference moves time on for both.
std::atomic<uint64_t> g_now_us{1000000};
uint64_t benchNowUs(void*) {
    return g_now_us.load();
}
// The shift multiplies by 4096, so one second becomes 4,096,000,000 units, near the 2^32 units per
// second of NTP's 32.32 format.
uint64_t benchNtp(void*) {
    return g_now_us.load() << 12;
}
const audio_clock BENCH_CLOCK = {benchNowUs, benchNtp, nullptr};

void dropPacket(void*, rtp_packet* p) {
    benchmark::DoNotOptimize(p->data);
}

// A mixer whose listeners each feed an Opus encoder; sharing is switched
// for the run of this conference only.
struct Conference {
    // Applied again at the start of every period, because the switch is process-wide and the
    // paired benchmark keeps two conferences with opposite settings alive.
    bool shared;
    rtp_context* context = rtp_create_context(nullptr, "bench");
    audio_mixer* mixer = mixer_create(nullptr, nullptr, "bench");
    audio_output_connection talkers[TALKERS];
    // One frame per talker, built once and put again in every period; the reference is held until
    // the destructor.
    std::vector<audioframe*> frames;
    std::vector<rtp_packet_builder*> builders;
    std::vector<audio_encoder*> encoders;
    explicit Conference(bool share) : shared(share) {
        vn_opus_install_modules();
        mixer_set_clock(mixer, &BENCH_CLOCK);
        audio_codec_type opus = {};
        opus.name = "opus";
        opus.sample_rate = RATE;
        opus.rtp_clock_rate = RATE;
        opus.bit_rate = 64000;
        opus.frame_size_ms = 20;
        opus.frames_per_rtp_packet = 1;
        for (int t = 0; t < TALKERS; ++t) {
            // A tone per talker, from about 382 Hz (0.05 rad per sample) for the first to about
            // 840 Hz (0.11) for the fourth. With an amplitude of 3000 the sum of four stays within
            // 12000, far from the 16-bit limit.
            std::vector<int16_t> v(SAMPLES);
            for (int i = 0; i < SAMPLES; ++i)
                v[static_cast<size_t>(i)] =
                    static_cast<int16_t>(3000 * std::sin(i * (0.05 + 0.02 * t)));
            audioframe* f = audioframe_new_from_s16(nullptr, v.data(), SAMPLES, 1);
            f->metadata.sample_rate = RATE;
            frames.push_back(f);
            audio_output_connection_init(&talkers[t]);
            audio_connect(&talkers[t], mixer_get_input(mixer, t));
        }
        // Outputs 100 to 119 do not meet the talkers' inputs 0 to 3, so no listener is also a
        // talker.
        for (int l = 0; l < LISTENERS; ++l) {
            rtp_packet_builder* pb = rtp_packet_builder_create(context);
            rtp_packet_builder_set_output(pb, nullptr, dropPacket);
            audio_encoder* e = audio_encoder_create(nullptr, pb, nullptr, "bench");
            audio_encoder_configure(e, &opus);
            audio_connect(mixer_get_output(mixer, 100 + l), audio_encoder_get_input(e));
            builders.push_back(pb);
            encoders.push_back(e);
        }
        // Warms up for 1.2 s of audio. After ten shared encodings in a row an encoder leaves its
        // own codec idle; measuring earlier would count both encodings.
        for (int i = 0; i < 60; ++i) period();
    }
    // Takes the chain apart from the listeners back: an output is disconnected before the encoder
    // it feeds goes, and a builder goes after the encoder that uses it. The context comes last,
    // since the builders were made from it.
    ~Conference() {
        for (int l = 0; l < LISTENERS; ++l) {
            audio_disconnect(mixer_get_output(mixer, 100 + l));
            audio_encoder_destroy(encoders[static_cast<size_t>(l)]);
            rtp_packet_builder_destroy(builders[static_cast<size_t>(l)]);
        }
        for (audio_output_connection& t : talkers) {
            audio_disconnect(&t);
            audio_output_connection_destroy(&t);
        }
        mixer_destroy(mixer);
        for (audioframe* f : frames) audioframe_release(f);
        rtp_destroy_context(context);
    }
    bool period() {
        audio_shared_encoder_set_enabled(shared);
        for (int t = 0; t < TALKERS; ++t)
            audio_output_put_frame(&talkers[t], frames[static_cast<size_t>(t)]);
        g_now_us += 20000;
        audio_mixer_run(mixer);
        for (audio_encoder* e : encoders) audio_encoder_process(e);
        return true;
    }
};

// The conference is built before the loop, so neither set-up nor warm-up is in the measured time.
void BM_TwentyListenersShared(benchmark::State& state) {
    Conference c(true);
    for (auto _ : state) c.period();
}
BENCHMARK(BM_TwentyListenersShared);

void BM_TwentyListenersEachEncoding(benchmark::State& state) {
    Conference c(false);
    for (auto _ : state) c.period();
}
BENCHMARK(BM_TwentyListenersEachEncoding);

// The conference without sharing switches it off before its encoders run, so they never acquire a
// registry entry and cannot use the other conference's encodings.
void BM_PairedSharedVsEachEncoding(benchmark::State& state) {
    Conference shared(true);
    Conference each(false);
    BenchSupport::measurePaired(
        state, [&] { return shared.period(); }, [&] { return each.period(); });
}
BENCHMARK(BM_PairedSharedVsEachEncoding);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("20 Opus listeners of one mix, shared encoding vs each encoding",
                        "BM_TwentyListenersShared", "BM_TwentyListenersEachEncoding");
    return 0;
}
