// The mixer against libavfilter's amix on the same frames:
// - one run of 16 talkers at 48 kHz (all 16 mixed) with one listener that
//   hears the whole mix, against a graph of 16 abuffer sources into
//   amix=inputs=16 and an abuffersink, fed the same 20 ms float frames (our
//   producers' pushes into the mixer's FIFOs are not timed);
// - 20 listeners of one mix: outside the mix (one shared frame for all)
//   against 20 talkers who each hear the mix without their own voice.
// main prints the ratios (CPU time, ours / reference); the paired
// benchmarks' "ratio" counters (medians of interleaved batches) are the
// figures to quote on a busy host, BM_PairedMixerWithPushesVsAmix the one
// with every push timed.
// Run: build/<preset>/media/audio/mixer/audio_mixer_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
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

const int RATE = 48000;
const int SAMPLES = 960;  // 20 ms
const int INPUTS = 16;

std::vector<float> tone(int k) {
    std::vector<float> v(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(0.05 * std::sin(i * (0.01 + 0.003 * k)));
    return v;
}

// The mixer's clock moves 20 ms per run.
std::atomic<uint64_t> g_now_us{1000000};
uint64_t benchNowUs(void*) {
    return g_now_us.load();
}
uint64_t benchNtp(void*) {
    return g_now_us.load() << 12;
}
const audio_clock BENCH_CLOCK = {benchNowUs, benchNtp, nullptr};

struct Sink {
    audio_input_connection input;
    Sink() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void*, audioframe* frame) {
            benchmark::DoNotOptimize(frame->data);
            return true;
        };
        input.ops.preferred_rate = [](void*) { return RATE; };
    }
    ~Sink() { audio_input_connection_destroy(&input); }
};

// talkers push the same prepared float frames every run; listeners >= 0
// entries hear (a listener with an index below talkers is that talker).
struct OurMix {
    audio_mixer* mixer = mixer_create(nullptr, nullptr, "bench");
    std::vector<std::unique_ptr<audio_output_connection>> producers;
    std::vector<audioframe*> frames;
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<int> sink_indices;
    OurMix(int talkers, int listeners, int first_listener) {
        mixer_settings_set_max_min(INPUTS);
        mixer_settings_set_min_min(INPUTS);
        mixer_set_clock(mixer, &BENCH_CLOCK);
        for (int k = 0; k < talkers; ++k) {
            std::vector<float> v = tone(k);
            audioframe* f = audioframe_new_from_float(nullptr, v.data(), SAMPLES);
            f->metadata.sample_rate = RATE;
            frames.push_back(f);
            auto p = std::make_unique<audio_output_connection>();
            audio_output_connection_init(p.get());
            audio_connect(p.get(), mixer_get_input(mixer, k));
            producers.push_back(std::move(p));
        }
        for (int l = 0; l < listeners; ++l) {
            auto s = std::make_unique<Sink>();
            audio_connect(mixer_get_output(mixer, first_listener + l), &s->input);
            sinks.push_back(std::move(s));
            sink_indices.push_back(first_listener + l);
        }
        for (int i = 0; i < 4; ++i) push();
        for (int i = 0; i < 60; ++i) pushAndRun();  // past warm-up and fade-in
    }
    ~OurMix() {
        for (int i : sink_indices) audio_disconnect(mixer_get_output(mixer, i));
        for (auto& p : producers) {
            audio_disconnect(p.get());
            audio_output_connection_destroy(p.get());
        }
        mixer_destroy(mixer);
        for (audioframe* f : frames) audioframe_release(f);
    }
    void push() {
        for (size_t k = 0; k < producers.size(); ++k)
            audio_output_put_frame(producers[k].get(), frames[k]);
    }
    // The run alone: producers push on their own threads in a conference.
    bool run() {
        g_now_us += 20000;
        audio_mixer_run(mixer);
        return true;
    }
    bool pushAndRun() {
        push();
        return run();
    }
};

// The reference: abuffer x 16 -> amix -> abuffersink, float mono 48 kHz.
struct Amix {
    AVFilterGraph* graph = avfilter_graph_alloc();
    std::vector<AVFilterContext*> sources;
    AVFilterContext* sink = nullptr;
    std::vector<AVFrame*> frames;
    AVFrame* out = av_frame_alloc();
    int64_t pts = 0;
    bool ok = true;
    Amix() {
        AVFilterContext* mix = nullptr;
        char args[128];
        snprintf(args, sizeof args, "inputs=%d:normalize=0:dropout_transition=0", INPUTS);
        ok = avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr,
                                          graph) >= 0;
        for (int k = 0; ok && k < INPUTS; ++k) {
            AVFilterContext* src = nullptr;
            snprintf(args, sizeof args,
                     "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=mono", RATE,
                     RATE);
            ok = avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), nullptr, args,
                                              nullptr, graph) >= 0 &&
                 avfilter_link(src, 0, mix, static_cast<unsigned>(k)) >= 0;
            sources.push_back(src);
            AVFrame* f = av_frame_alloc();
            f->format = AV_SAMPLE_FMT_FLT;
            f->nb_samples = SAMPLES;
            f->sample_rate = RATE;
            av_channel_layout_default(&f->ch_layout, 1);
            ok = ok && av_frame_get_buffer(f, 0) >= 0;
            if (ok) {
                std::vector<float> v = tone(k);
                memcpy(f->data[0], v.data(), sizeof(float) * SAMPLES);
            }
            frames.push_back(f);
        }
        ok = ok &&
             avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out",
                                          nullptr, nullptr, graph) >= 0 &&
             avfilter_link(mix, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
        for (int i = 0; ok && i < 4; ++i) run();
    }
    ~Amix() {
        for (AVFrame*& f : frames) av_frame_free(&f);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    bool run() {
        if (!ok) return false;
        for (int k = 0; k < INPUTS; ++k) {
            frames[static_cast<size_t>(k)]->pts = pts;
            if (av_buffersrc_add_frame_flags(sources[static_cast<size_t>(k)],
                                             frames[static_cast<size_t>(k)],
                                             AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                return false;
            }
        }
        pts += SAMPLES;
        bool got = false;
        while (av_buffersink_get_frame(sink, out) >= 0) {
            benchmark::DoNotOptimize(out->data[0]);
            av_frame_unref(out);
            got = true;
        }
        return got;
    }
};

// The frames reach the mixer's FIFOs outside the timing: in a conference
// the producers push them on their own threads, while amix's sources are
// fed on the thread that mixes.
void BM_Mixer16Inputs(benchmark::State& state) {
    OurMix ours(INPUTS, 1, INPUTS);
    for (auto _ : state) {
        state.PauseTiming();
        ours.push();
        state.ResumeTiming();
        ours.run();
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES * INPUTS);
}
BENCHMARK(BM_Mixer16Inputs);

// The same run with the producers' pushes timed too: the whole work from
// the talkers' frames to the listener's, as amix's figure counts it.
void BM_Mixer16InputsWithPushes(benchmark::State& state) {
    OurMix ours(INPUTS, 1, INPUTS);
    for (auto _ : state) ours.pushAndRun();
    state.SetItemsProcessed(state.iterations() * SAMPLES * INPUTS);
}
BENCHMARK(BM_Mixer16InputsWithPushes);

void BM_Amix16Inputs(benchmark::State& state) {
    Amix reference;
    for (auto _ : state) {
        if (!reference.run()) state.SkipWithError("amix refused a frame");
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES * INPUTS);
}
BENCHMARK(BM_Amix16Inputs);

void BM_PairedMixerVsAmix(benchmark::State& state) {
    OurMix ours(INPUTS, 1, INPUTS);
    Amix reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); }, [&] { ours.push(); });
}
BENCHMARK(BM_PairedMixerVsAmix);

// The pair with the producers' pushes inside our side's timing: the figure
// the goal (at least twice amix's speed) is read from.
void BM_PairedMixerWithPushesVsAmix(benchmark::State& state) {
    OurMix ours(INPUTS, 1, INPUTS);
    Amix reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.pushAndRun(); }, [&] { return reference.run(); });
}
BENCHMARK(BM_PairedMixerWithPushesVsAmix);

// 20 listeners outside the mix share one frame; 20 entries of which the 16
// talkers (all mixed) each get the mix without their own voice.
void BM_Mixer20ListenersShared(benchmark::State& state) {
    OurMix ours(INPUTS, 20, 100);
    for (auto _ : state) ours.pushAndRun();
}
BENCHMARK(BM_Mixer20ListenersShared);

void BM_Mixer20ListenersOwnMix(benchmark::State& state) {
    OurMix ours(INPUTS, 20, 0);
    for (auto _ : state) ours.pushAndRun();
}
BENCHMARK(BM_Mixer20ListenersOwnMix);

void BM_PairedListenersSharedVsOwn(benchmark::State& state) {
    OurMix shared(INPUTS, 20, 100);
    OurMix own(INPUTS, 20, 0);
    BenchSupport::measurePaired(
        state, [&] { return shared.pushAndRun(); }, [&] { return own.pushAndRun(); });
}
BENCHMARK(BM_PairedListenersSharedVsOwn);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("one run of 16 inputs at 48 kHz, mixer vs libavfilter amix",
                        "BM_Mixer16Inputs", "BM_Amix16Inputs");
    reporter.printRatio("16 inputs with the producers' pushes, mixer vs libavfilter amix",
                        "BM_Mixer16InputsWithPushes", "BM_Amix16Inputs");
    reporter.printRatio("20 listeners, one shared frame vs each its own mix",
                        "BM_Mixer20ListenersShared", "BM_Mixer20ListenersOwnMix");
    return 0;
}
