// Decoding speed of the own H.264 decoder against libavcodec's h264 decoder
// with one thread, and against libopenh264's decoder where that benchmark
// peer is installed, on the same libx264 streams (testsrc, 20 pictures, one
// IDR, three references; CAVLC and CABAC at 720p and 1080p) in this
// process on this thread. Each repetition's "ratio" counter is the median
// over its iterations of CPU time ours / the peer's for the whole stream,
// the two sides taking turns within every iteration; frames per second
// against the peer are 1 / ratio. After the table main prints one "ratio"
// line per case: the median of the repetitions' ratios and the frame-rate
// factor it gives. Not run in CI (the streams come from the ffmpeg command
// line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "media/video/h264/decoder/bench/h264_bench_support.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/bench_support/median.h"
#include "tools/bench_support/paired_ratio.h"

namespace {

using H264Bench::Bytes;

constexpr int kFrames = 20;
constexpr int kRepetitions = 5;

// The stream of a size and entropy coder, made once.
const Bytes& stream(int width, int height, bool cabac) {
    static std::map<std::string, Bytes> made;
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string key = size + (cabac ? "cabac" : "cavlc");
    auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    Bytes& bytes = made[key];
    bytes = H264Bench::makeX264Stream(size, kFrames, 3, cabac);
    return bytes;
}

struct Ours {
    int pictures = 0;
    bool run(const Bytes& s) {
        pictures = 0;
        h264_decoder_params params{};
        params.codec_name = "h264";
        params.stream_name = "bench";
        params.output_user = this;
        params.output = [](void* user, const h264_decoder_output* out) {
            if (!out->no_picture && out->surface) {
                static_cast<Ours*>(user)->pictures++;
            }
        };
        h264_decoder* decoder = h264_decoder_create(&params);
        if (!decoder) {
            return false;
        }
        h264_decoder_input input{s.data(), s.size(), nullptr};
        h264_decoder_decode(decoder, &input);
        h264_decoder_destroy(decoder);
        return pictures == kFrames;
    }
};

// The case's stream (null after SkipWithError) and its label.
const Bytes* caseStream(benchmark::State& state) {
    h264_block_allocator_init();
    int height = int(state.range(0));
    int width = height == 1080 ? 1920 : 1280;
    const Bytes& s = stream(width, height, state.range(1) != 0);
    if (s.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return nullptr;
    }
    state.counters["stream_bytes"] = double(s.size());
    state.SetLabel(state.range(1) ? "cabac" : "cavlc");
    return &s;
}

void BM_DecodeAgainstLibavcodec(benchmark::State& state) {
    const Bytes* s = caseStream(state);
    if (!s) {
        return;
    }
    Ours ours;
    H264Bench::LibavcodecDecode reference(*s, kFrames);
    BenchSupport::measurePaired(
        state, [&] { return ours.run(*s); }, [&] { return reference.run(); });
}
BENCHMARK(BM_DecodeAgainstLibavcodec)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);

#if VN_BENCH_OPENH264
void BM_DecodeAgainstOpenh264(benchmark::State& state) {
    const Bytes* s = caseStream(state);
    if (!s) {
        return;
    }
    Ours ours;
    // The same access units libavcodec's parser cuts.
    H264Bench::LibavcodecDecode cutter(*s, kFrames);
    H264Bench::Openh264Decode reference(cutter.units(), kFrames);
    BenchSupport::measurePaired(
        state, [&] { return ours.run(*s); }, [&] { return reference.run(); });
}
BENCHMARK(BM_DecodeAgainstOpenh264)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);
#endif

// The console table, and per benchmark case the "ratio" counter of each
// repetition.
class PairedRatioReporter : public benchmark::ConsoleReporter {
public:
    // Without colours: the ratio lines below the table start their lines.
    PairedRatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto ratio = run.counters.find("ratio");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                ratio != run.counters.end()) {
                ratios_[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    ratio->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        for (const auto& [name, values] : ratios_) {
            double ratio = BenchSupport::median(values);
            std::printf(
                "ratio %s: CPU time ours / peer, median of %zu repetitions = %.3f (our frame "
                "rate %.2fx the peer's)\n",
                name.c_str(), values.size(), ratio, ratio > 0 ? 1.0 / ratio : 0.0);
        }
    }

private:
    std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PairedRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
