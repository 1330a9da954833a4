// The Opus modules against the raw libopus calls they wrap, on the same
// second of 20 ms packets at 48000 Hz (32 kbit/s): encoding, and decoding
// with one concealed packet in ten. main prints the ratios (CPU time, ours /
// reference: above 1 is the modules' own cost).
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/audio/opus/opus_interface.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// Both sides of each comparison use this rate, and it is also the only one the module's encoder
// accepts.
constexpr int kRate = 48000;
// 20 ms at kRate is 48000 * 20 / 1000 = 960 samples, so one second makes exactly 50 packets.
constexpr int kFrame = 960;

// Two tones that peak at no more than 6000 + 2500 = 8500, well inside 16 bits, so the cast cannot
// overflow. Both frequencies complete whole cycles in one second, so running the buffer again
// straight after itself leaves no jump at the seam.
std::vector<int16_t> second() {
    std::vector<int16_t> out(kRate);
    for (int i = 0; i < kRate; ++i)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * sin(2 * M_PI * 440 * i / kRate) +
                                                           2500 * sin(2 * M_PI * 1250 * i / kRate));
    return out;
}

audio_codec_type opusType() {
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = kRate;
    type.bit_rate = 32000;
    type.frame_size_ms = 20;
    type.frames_per_rtp_packet = 1;
    return type;
}

// Both decode sides take their input from here, so the two decoders work on packets made by the
// same encoder, settings and signal. A failed encode traps, because a short packet list would skew
// the timing.
std::vector<std::vector<uint8_t>> packets() {
    const audio_codec_type type = opusType();
    void* e = vn_opus_encoder_create(&type);
    const std::vector<int16_t> pcm = second();
    std::vector<std::vector<uint8_t>> out;
    for (int at = 0; at + kFrame <= kRate; at += kFrame) {
        std::vector<uint8_t> p(512);
        int used = 0, bytes = 0;
        // The module counts its input in bytes, so 960 samples are passed as 1920.
        if (vn_opus_encode(e, reinterpret_cast<const uint8_t*>(&pcm[static_cast<size_t>(at)]),
                           kFrame * 2, &used, p.data(), 512, &bytes) != 0)
            __builtin_trap();
        // The decoders take the vector's size as the packet length, so the unused tail of the 512
        // bytes has to go.
        p.resize(static_cast<size_t>(bytes));
        out.push_back(p);
    }
    vn_opus_encoder_destroy(e);
    return out;
}

struct OursEncode {
    audio_codec_type type = opusType();
    // Members initialise in declaration order, so type must stay above encoder, which reads it.
    void* encoder = vn_opus_encoder_create(&type);
    std::vector<int16_t> pcm = second();
    ~OursEncode() { vn_opus_encoder_destroy(encoder); }
    // The codec state carries over from one run to the next, so creating the encoder is not part
    // of the measured work.
    bool run() {
        uint8_t out[512];
        for (int at = 0; at + kFrame <= kRate; at += kFrame) {
            int used = 0, bytes = 0;
            if (vn_opus_encode(encoder,
                               reinterpret_cast<const uint8_t*>(&pcm[static_cast<size_t>(at)]),
                               kFrame * 2, &used, out, sizeof out, &bytes) != 0)
                return false;
        }
        return true;
    }
};

struct RawEncode {
    OpusEncoder* encoder = nullptr;
    std::vector<int16_t> pcm = second();
    RawEncode() {
        int error = 0;
        encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        // These repeat what the module sets at creation, so that the ratio shows the cost of
        // wrapping and not a different encoding effort. Change them together with the module's
        // settings.
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
        opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
        opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(6));
    }
    ~RawEncode() { opus_encoder_destroy(encoder); }
    bool run() {
        uint8_t out[512];
        for (int at = 0; at + kFrame <= kRate; at += kFrame) {
            // libopus counts samples per channel here, hence 960 and not 1920.
            if (opus_encode(encoder, &pcm[static_cast<size_t>(at)], kFrame, out, sizeof out) < 0)
                return false;
        }
        return true;
    }
};

struct OursDecode {
    audio_codec_type type = opusType();
    void* decoder = vn_opus_decoder_create(&type);
    std::vector<std::vector<uint8_t>> input = packets();
    ~OursDecode() { vn_opus_decoder_destroy(decoder); }
    bool run() {
        uint8_t out[16384];
        for (size_t p = 0; p < input.size(); ++p) {
            int used = 0, bytes = 0;
            // Packets 9, 19, 29, 39 and 49 count as lost: 5 of the 50. RawDecode must use the same
            // pattern.
            const bool lost = p % 10 == 9;
            if (vn_opus_decode(decoder, lost ? nullptr : input[p].data(),
                               lost ? 0 : static_cast<int>(input[p].size()), &used, out, sizeof out,
                               &bytes) != 0)
                return false;
        }
        return true;
    }
};

struct RawDecode {
    OpusDecoder* decoder = nullptr;
    std::vector<std::vector<uint8_t>> input = packets();
    RawDecode() {
        int error = 0;
        decoder = opus_decoder_create(kRate, 1, &error);
    }
    ~RawDecode() { opus_decoder_destroy(decoder); }
    bool run() {
        opus_int16 out[8192];
        for (size_t p = 0; p < input.size(); ++p) {
            const bool lost = p % 10 == 9;
            // For a lost packet libopus fills the length it is asked for, so kFrame requests the
            // same 20 ms the module picks when its buffer has room.
            const int n = lost
                              ? opus_decode(decoder, nullptr, 0, out, kFrame, 1)
                              : opus_decode(decoder, input[p].data(),
                                            static_cast<opus_int32>(input[p].size()), out, 8192, 0);
            if (n <= 0) return false;
        }
        return true;
    }
};

template <typename Side>
void BM_Side(benchmark::State& state) {
    // Built outside the timed loop, so preparing the signal and the packets is not measured.
    Side side;
    for (auto _ : state) benchmark::DoNotOptimize(side.run());
}

template <typename Ours, typename Reference>
void BM_Paired(benchmark::State& state) {
    // Each side owns its codec state, so neither disturbs the other's.
    Ours ours;
    Reference reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}

}  // namespace

int main(int argc, char** argv) {
    // The names must keep the BM_Ours_ and BM_Raw_ prefixes with the same ending, since the loop
    // below rebuilds them to ask for each ratio.
    benchmark::RegisterBenchmark("BM_Ours_encode", BM_Side<OursEncode>);
    benchmark::RegisterBenchmark("BM_Raw_encode", BM_Side<RawEncode>);
    benchmark::RegisterBenchmark("BM_Ours_decode", BM_Side<OursDecode>);
    benchmark::RegisterBenchmark("BM_Raw_decode", BM_Side<RawDecode>);
    benchmark::RegisterBenchmark("BM_Paired_encode", BM_Paired<OursEncode, RawEncode>);
    benchmark::RegisterBenchmark("BM_Paired_decode", BM_Paired<OursDecode, RawDecode>);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"encode", "decode"})
        reporter.printRatio((std::string("opus ") + n).c_str(),
                            (std::string("BM_Ours_") + n).c_str(),
                            (std::string("BM_Raw_") + n).c_str());
    benchmark::Shutdown();
    return 0;
}
