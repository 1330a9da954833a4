// Motion-hint maps per second of the parser against libavcodec's full h264
// decode (one thread) of the same libx264 stream (testsrc, 20 pictures, one
// IDR, one reference; CAVLC and CABAC at 720p). The parser reads RTP
// payloads (single NAL units, FU-A above 1400 bytes) cut once outside the
// timing, libavcodec access units cut once by its parser. "ratio" is CPU
// time parser / libavcodec, so maps per second against libavcodec's
// pictures per second are 1 / ratio. Not run in CI (the streams come from
// the ffmpeg command line).
#include <benchmark/benchmark.h>

#include <vector>

#include "media/video/h264/decoder/bench/h264_bench_support.h"
#include "media/video/h264/decoder/h264_nal.h"
#include "media/video/h264/decoder/h264_parser.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/mhint/mhint.h"
#include "tools/bench_support/paired_ratio.h"

namespace {

using H264Bench::Bytes;

constexpr int kFrames = 20;
constexpr size_t kMaxPayload = 1400;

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

void BM_ParserMapsAgainstLibavcodecDecode(benchmark::State& state) {
    h264_block_allocator_init();
    bool cabac = state.range(0) != 0;
    Bytes s = H264Bench::makeX264Stream("1280x720", kFrames, 1, cabac);
    if (s.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    Parser parser{payloadsOf(s)};
    H264Bench::LibavcodecDecode reference(s, kFrames);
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
