// The bridge's conference mix for 16 participants, each hearing the other 15
// (mix-minus), against a libavfilter graph doing the same work: each
// participant's source split (asplit) to the 15 others' amix, 16 amix of 15
// inputs into 16 sinks. Both sides get the same 20 ms float frames at
// 48 kHz and mix all 16 talkers (the mixer's loudest-input limit raised to
// 16, as amix mixes every input). The producers' pushes into the mixer's
// FIFOs are timed with our side: the whole work from the talkers' frames to
// the listeners' mixes, as the graph's figure counts it.
// main prints "ratio" lines (CPU time, ours / reference); the paired
// benchmark's ratio counter (medians of interleaved batches) is the figure
// to quote on a busy host. Goal: at most 0.5.
// Run: build/<preset>/tools/local-service/bridge_sim/media/bridge_sim_media_bench
//      --benchmark_filter=Mix --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio/mixer/mixer.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kRate = 48000;
constexpr int kSamples = 960;  // 20 ms
constexpr int kParticipants = 16;

// Participant k's voice: a tone of its own.
std::vector<float> voice(int k) {
    std::vector<float> v(kSamples);
    const double step = 2 * M_PI * (300.0 + 75.0 * k) / kRate;
    for (int i = 0; i < kSamples; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(0.05 * std::sin(step * i));
    return v;
}

// The mixer's clock moves 20 ms per run.
std::atomic<uint64_t> g_nowUs{1000000};
uint64_t benchNowUs(void*) {
    return g_nowUs.load();
}
uint64_t benchNtp(void*) {
    return g_nowUs.load() << 12;
}
const audio_clock kBenchClock = {benchNowUs, benchNtp, nullptr};

struct Listener {
    audio_input_connection input;
    uint64_t frames = 0;
    Listener() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* self, audioframe* frame) {
            benchmark::DoNotOptimize(frame->data);
            ++static_cast<Listener*>(self)->frames;
            return true;
        };
        input.ops.preferred_rate = [](void*) { return kRate; };
    }
    ~Listener() { audio_input_connection_destroy(&input); }
};

// The bridge's mix: entry k is participant k, talking and listening.
struct BridgeMix {
    audio_mixer* mixer = nullptr;
    std::vector<std::unique_ptr<audio_output_connection>> talkers;
    std::vector<audioframe*> frames;
    std::vector<std::unique_ptr<Listener>> listeners;

    BridgeMix() {
        mixer_settings_set_max_min(kParticipants);
        mixer_settings_set_min_min(kParticipants);
        mixer = mixer_create(nullptr, nullptr, "bridge-bench");
        mixer_set_clock(mixer, &kBenchClock);
        for (int k = 0; k < kParticipants; ++k) {
            std::vector<float> v = voice(k);
            audioframe* f = audioframe_new_from_float(nullptr, v.data(), kSamples);
            f->metadata.sample_rate = kRate;
            frames.push_back(f);
            auto talker = std::make_unique<audio_output_connection>();
            audio_output_connection_init(talker.get());
            audio_connect(talker.get(), mixer_get_input(mixer, k));
            talkers.push_back(std::move(talker));
            auto listener = std::make_unique<Listener>();
            audio_connect(mixer_get_output(mixer, k), &listener->input);
            listeners.push_back(std::move(listener));
        }
        for (int i = 0; i < 4; ++i) push();
        for (int i = 0; i < 60; ++i) run();  // past warm-up and fade-in
    }
    // Every participant heard a mix each run since the warm-up.
    bool everyoneHears() const {
        for (const auto& listener : listeners) {
            if (listener->frames < 50) return false;
        }
        return true;
    }
    ~BridgeMix() {
        for (int k = 0; k < kParticipants; ++k) audio_disconnect(mixer_get_output(mixer, k));
        for (auto& t : talkers) {
            audio_disconnect(t.get());
            audio_output_connection_destroy(t.get());
        }
        mixer_destroy(mixer);
        for (audioframe* f : frames) audioframe_release(f);
    }
    void push() {
        for (size_t k = 0; k < talkers.size(); ++k)
            audio_output_put_frame(talkers[k].get(), frames[k]);
    }
    bool run() {
        push();
        g_nowUs += 20000;
        audio_mixer_run(mixer);
        return true;
    }
};

// The reference: abuffer x 16 -> asplit=15 each -> amix=inputs=15 x 16 ->
// abuffersink x 16, float mono 48 kHz.
struct AmixMinus {
    AVFilterGraph* graph = avfilter_graph_alloc();
    std::vector<AVFilterContext*> sources, sinks;
    std::vector<AVFrame*> frames;
    AVFrame* out = av_frame_alloc();
    int64_t pts = 0;
    bool ok = true;

    bool make(AVFilterContext** filter, const char* type, const char* args) {
        return ok && avfilter_graph_create_filter(filter, avfilter_get_by_name(type), nullptr, args,
                                                  nullptr, graph) >= 0;
    }

    AmixMinus() {
        char args[160];
        std::vector<AVFilterContext*> splits(kParticipants), mixes(kParticipants);
        for (int k = 0; k < kParticipants; ++k) {
            snprintf(args, sizeof args,
                     "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=mono", kRate,
                     kRate);
            AVFilterContext* source = nullptr;
            ok = make(&source, "abuffer", args);
            sources.push_back(source);
            snprintf(args, sizeof args, "%d", kParticipants - 1);
            ok = make(&splits[static_cast<size_t>(k)], "asplit", args);
            ok = ok && avfilter_link(source, 0, splits[static_cast<size_t>(k)], 0) >= 0;
            snprintf(args, sizeof args, "inputs=%d:normalize=0:dropout_transition=0",
                     kParticipants - 1);
            ok = make(&mixes[static_cast<size_t>(k)], "amix", args);
            AVFilterContext* sink = nullptr;
            ok = make(&sink, "abuffersink", nullptr);
            ok = ok && avfilter_link(mixes[static_cast<size_t>(k)], 0, sink, 0) >= 0;
            sinks.push_back(sink);
            frames.push_back(makeFrame(k));
        }
        // Talker t's split output j goes to the j-th input of the mix of
        // the j-th participant other than t.
        std::vector<unsigned> nextInput(kParticipants, 0);
        for (int t = 0; ok && t < kParticipants; ++t) {
            unsigned j = 0;
            for (int l = 0; ok && l < kParticipants; ++l) {
                if (l == t) continue;
                ok = avfilter_link(splits[static_cast<size_t>(t)], j++,
                                   mixes[static_cast<size_t>(l)],
                                   nextInput[static_cast<size_t>(l)]++) >= 0;
            }
        }
        ok = ok && avfilter_graph_config(graph, nullptr) >= 0;
        for (int i = 0; ok && i < 4; ++i) ok = run();
    }
    AVFrame* makeFrame(int k) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_SAMPLE_FMT_FLT;
        f->nb_samples = kSamples;
        f->sample_rate = kRate;
        av_channel_layout_default(&f->ch_layout, 1);
        if (av_frame_get_buffer(f, 0) < 0) {
            ok = false;
            return f;
        }
        std::vector<float> v = voice(k);
        memcpy(f->data[0], v.data(), sizeof(float) * kSamples);
        return f;
    }
    ~AmixMinus() {
        for (AVFrame*& f : frames) av_frame_free(&f);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    bool run() {
        if (!ok) return false;
        for (size_t k = 0; k < sources.size(); ++k) {
            frames[k]->pts = pts;
            if (av_buffersrc_add_frame_flags(sources[k], frames[k], AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                return false;
        }
        pts += kSamples;
        int got = 0;
        for (AVFilterContext* sink : sinks) {
            while (av_buffersink_get_frame(sink, out) >= 0) {
                benchmark::DoNotOptimize(out->data[0]);
                av_frame_unref(out);
                ++got;
            }
        }
        return got > 0;
    }
};

void BM_BridgeMixMinus16(benchmark::State& state) {
    BridgeMix ours;
    if (!ours.everyoneHears()) {
        state.SkipWithError("a participant heard no mix");
        return;
    }
    for (auto _ : state) ours.run();
    state.SetItemsProcessed(state.iterations() * kSamples * kParticipants);
}
BENCHMARK(BM_BridgeMixMinus16);

void BM_AmixMinus16(benchmark::State& state) {
    AmixMinus reference;
    for (auto _ : state) {
        if (!reference.run()) state.SkipWithError("the amix graph refused a frame");
    }
    state.SetItemsProcessed(state.iterations() * kSamples * kParticipants);
}
BENCHMARK(BM_AmixMinus16);

// Interleaved batches of each side: the figure to quote.
void BM_PairedBridgeMixMinusVsAmix(benchmark::State& state) {
    BridgeMix ours;
    AmixMinus reference;
    if (!ours.everyoneHears() || !reference.ok) {
        state.SkipWithError("the amix graph could not be made");
        return;
    }
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}
BENCHMARK(BM_PairedBridgeMixMinusVsAmix);

}  // namespace

// bridge_video_cpu_bench.cpp: the video benchmark's ratio line (when it ran).
void printVideoCpuRatio();
// bridge_latency_bench.cpp: the latency benchmark's line (when it ran).
void printLatencyRatio();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("mix-minus of 16 participants at 48 kHz, bridge mixer vs amix graph",
                        "BM_BridgeMixMinus16", "BM_AmixMinus16");
    printVideoCpuRatio();
    printLatencyRatio();
    return 0;
}
