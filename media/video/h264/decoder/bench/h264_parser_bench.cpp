// Motion-hint maps per second of the parser against libavcodec's full h264
// decode (one thread) of the same libx264 stream (testsrc, 20 pictures, one
// IDR, one reference; CAVLC and CABAC at 720p). The parser reads RTP
// payloads (single NAL units, FU-A above 1400 bytes) cut once outside the
// timing, libavcodec access units cut once by its parser. "ratio" is CPU
// time parser / libavcodec, so maps per second against libavcodec's
// pictures per second are 1 / ratio. Not run in CI (the streams come from
// the ffmpeg command line).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <string>
#include <vector>

#include "media/video/h264/decoder/h264_nal.h"
#include "media/video/h264/decoder/h264_parser.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/mhint/mhint.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 20;
constexpr size_t kMaxPayload = 1400;

Bytes makeStream(bool cabac) {
    std::string dir = TestSupport::makeTempFolder("h264_parser_bench");
    std::string profile =
        cabac ? "main -x264-params ref=1:weightp=0" : "baseline -x264-params ref=1";
    TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720"
        ":rate=25 -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -bf 0 -g 1000 -profile:v " +
        profile + " -f h264 '" + dir + "/s.264'");
    Bytes bytes = TestSupport::readFile(dir + "/s.264");
    TestSupport::runCommand("rm -rf '" + dir + "'");
    return bytes;
}

// RTP payloads of the stream's NAL units.
std::vector<Bytes> payloadsOf(const Bytes& s) {
    std::vector<Bytes> payloads;
    auto add = [](void* user, const uint8_t* unit, size_t length) {
        auto* out = static_cast<std::vector<Bytes>*>(user);
        if (length <= kMaxPayload) {
            out->emplace_back(unit, unit + length);
            return;
        }
        for (size_t at = 1; at < length; at += kMaxPayload) {
            size_t n = std::min(kMaxPayload, length - at);
            uint8_t fu_header =
                uint8_t((at == 1 ? 0x80 : 0) | (at + n >= length ? 0x40 : 0) | (unit[0] & 0x1F));
            Bytes p = {uint8_t((unit[0] & 0xE0) | 28), fu_header};
            p.insert(p.end(), unit + at, unit + at + n);
            out->push_back(p);
        }
    };
    h264_annexb_split(s.data(), s.size(), add, &payloads);
    return payloads;
}

struct Parser {
    std::vector<Bytes> payloads;
    bool run() {
        h264_parser* parser = h264_parser_create();
        int maps = 0;
        uint16_t sequence = 0;
        for (const Bytes& p : payloads) {
            h264_parser_packet packet{};
            packet.payload = p.data();
            packet.length = p.size();
            packet.ssrc = 1;
            packet.x_timestamp = 90000;
            packet.sequence = sequence++;
            h264_parser_parse_packet(parser, &packet);
            mhint* map = h264_parser_take_map(parser);
            maps += map ? 1 : 0;
            mhint_safe_destroy(&map);
        }
        h264_parser_destroy(parser);
        return maps == kFrames;
    }
};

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

void BM_ParserMapsAgainstLibavcodecDecode(benchmark::State& state) {
    h264_block_allocator_init();
    bool cabac = state.range(0) != 0;
    Bytes s = makeStream(cabac);
    if (s.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    Parser parser{payloadsOf(s)};
    Libavcodec reference(s);
    BenchSupport::measurePaired(
        state, [&] { return parser.run(); }, [&] { return reference.run(); });
    state.SetLabel(cabac ? "cabac" : "cavlc");
}
BENCHMARK(BM_ParserMapsAgainstLibavcodecDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

}  // namespace
