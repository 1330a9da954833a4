// Decoding speed of the own H.264 decoder against libavcodec's h264 decoder
// with one thread, on the same libx264 streams (testsrc, 20 pictures, one
// IDR, three references; CAVLC and CABAC at 720p and 1080p). Each
// repetition's "ratio" counter is CPU time ours / libavcodec's for the
// whole stream, so frames per second against libavcodec are 1 / ratio.
// Not run in CI (the streams come from the ffmpeg command line).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <map>
#include <string>
#include <vector>

#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
    std::string dir = TestSupport::makeTempFolder("h264_decoder_bench");
    std::string profile =
        cabac ? "main -x264-params ref=3:weightp=0" : "baseline -x264-params ref=3";
    TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25 -frames:v " + std::to_string(kFrames) +
        " -pix_fmt yuv420p -c:v libx264 -bf 0 -g 1000 -profile:v " + profile + " -f h264 '" + dir +
        "/s.264'");
    Bytes& bytes = made[key];
    bytes = TestSupport::readFile(dir + "/s.264");
    TestSupport::runCommand("rm -rf '" + dir + "'");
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

// libavcodec's h264 with one thread over the stream cut into access units
// by its parser (once, outside the timing).
struct Libavcodec {
    std::vector<Bytes> units;
    explicit Libavcodec(const Bytes& s) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        const uint8_t* at = s.data();
        size_t left = s.size();
        for (bool flushed = false; !flushed;) {
            uint8_t* out = nullptr;
            int out_size = 0;
            int used = av_parser_parse2(parser, context, &out, &out_size, at, int(left),
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            flushed = left == 0;
            at += used;
            left -= size_t(used);
            if (out_size > 0) {
                units.emplace_back(out, out + out_size);
            }
        }
        av_parser_close(parser);
        avcodec_free_context(&context);
    }
    bool run() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        if (avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int pictures = 0;
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) >= 0) {
                ++pictures;
                av_frame_unref(frame);
            }
        };
        for (Bytes& unit : units) {
            packet->data = unit.data();
            packet->size = int(unit.size());
            avcodec_send_packet(context, packet);
            drain();
        }
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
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
    Libavcodec reference(s);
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
