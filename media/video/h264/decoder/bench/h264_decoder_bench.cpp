// Decoding speed of the own H.264 decoder against libavcodec's h264 decoder
// with one thread, on the same libx264 streams (testsrc, 20 pictures, one
// IDR, three references; CAVLC and CABAC at 720p and 1080p). Each
// repetition's "ratio" counter is CPU time ours / libavcodec's for the
// whole stream, so frames per second against libavcodec are 1 / ratio.
// Not run in CI (the streams come from the ffmpeg command line).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "media/video/h264/decoder/bench/h264_bench_support.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/bench_support/paired_ratio.h"

namespace {

using H264Bench::Bytes;

constexpr int kFrames = 20;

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

void BM_DecodeAgainstLibavcodec(benchmark::State& state) {
    h264_block_allocator_init();
    int height = int(state.range(0));
    int width = height == 1080 ? 1920 : 1280;
    const Bytes& s = stream(width, height, state.range(1) != 0);
    if (s.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    Ours ours;
    H264Bench::LibavcodecDecode reference(s, kFrames);
    BenchSupport::measurePaired(
        state, [&] { return ours.run(s); }, [&] { return reference.run(); });
    state.counters["stream_bytes"] = double(s.size());
    state.SetLabel(state.range(1) ? "cabac" : "cavlc");
}
BENCHMARK(BM_DecodeAgainstLibavcodec)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

}  // namespace
