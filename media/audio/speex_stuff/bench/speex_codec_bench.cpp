// The Speex modules against the raw libspeex calls they wrap, on the same
// second of 20 ms wideband frames (quality 8, complexity 3): encoding, and
// decoding with one concealed frame in ten. main prints the ratios (CPU
// time, ours / reference: above 1 is the modules' own cost).
#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/audio/speex_stuff/speex_interface.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kRate = 16000;
// 20 ms at 16000 Hz, so the second divides into exactly 50 frames with nothing left over.
constexpr int kFrame = 320;

// The two sines peak at 8500 together, well inside 16 bits. Both complete whole cycles in one
// second, so encoding the buffer again continues the wave without a jump.
std::vector<int16_t> second() {
    std::vector<int16_t> out(kRate);
    for (int i = 0; i < kRate; ++i)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * sin(2 * M_PI * 440 * i / kRate) +
                                                           2500 * sin(2 * M_PI * 1250 * i / kRate));
    return out;
}

audio_codec_type wideband() {
    audio_codec_type type{};
    type.name = "speex_wb";
    type.sample_rate = kRate;
    type.frame_size_ms = 20;
    // One frame per packet keeps the packet index in the decode loops equal to the frame index.
    type.frames_per_rtp_packet = 1;
    return type;
}

// Encodes the second into 50 packets. Both decoders build their input with this function, so they
// work on the same kind of stream and neither times the encoding.
std::vector<std::vector<uint8_t>> frames() {
    const audio_codec_type type = wideband();
    void* e = vn_speex_encoder_create(&type);
    const std::vector<int16_t> pcm = second();
    std::vector<std::vector<uint8_t>> out;
    for (int at = 0; at + kFrame <= kRate; at += kFrame) {
        // 512 bytes is room to encode into; the packet is then cut to the bytes really written,
        // since the decoder is given its size as the length.
        std::vector<uint8_t> p(512);
        int used = 0, bytes = 0;
        // Lengths are in bytes: 320 samples are 640. A failure stops the program, because a ratio
        // measured on incomplete input would mean nothing.
        if (vn_speex_encode(e, reinterpret_cast<const uint8_t*>(&pcm[static_cast<size_t>(at)]),
                            kFrame * 2, &used, p.data(), 512, &bytes) != 0)
            __builtin_trap();
        p.resize(static_cast<size_t>(bytes));
        out.push_back(p);
    }
    vn_speex_encoder_destroy(e);
    return out;
}

// type must stay declared before encoder, since members are initialised in that order and the
// encoder is created from it. The encoder lives across runs, so run measures encoding without the
// setup.
struct OursEncode {
    audio_codec_type type = wideband();
    void* encoder = vn_speex_encoder_create(&type);
    std::vector<int16_t> pcm = second();
    ~OursEncode() { vn_speex_encoder_destroy(encoder); }
    bool run() {
        uint8_t out[512];
        for (int at = 0; at + kFrame <= kRate; at += kFrame) {
            int used = 0, bytes = 0;
            if (vn_speex_encode(encoder,
                                reinterpret_cast<const uint8_t*>(&pcm[static_cast<size_t>(at)]),
                                kFrame * 2, &used, out, sizeof out, &bytes) != 0)
                return false;
        }
        return true;
    }
};

struct RawEncode {
    void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    std::vector<int16_t> pcm = second();
    RawEncode() {
        // One variable serves both settings, as speex_encoder_ctl reads the value through the
        // pointer during the call.
        spx_int32_t v = 3;
        speex_encoder_ctl(state, SPEEX_SET_COMPLEXITY, &v);
        v = 8;
        speex_encoder_ctl(state, SPEEX_SET_QUALITY, &v);
        speex_bits_init(&bits);
    }
    ~RawEncode() {
        speex_bits_destroy(&bits);
        speex_encoder_destroy(state);
    }
    bool run() {
        char out[512];
        for (int at = 0; at + kFrame <= kRate; at += kFrame) {
            speex_encode_int(state, &pcm[static_cast<size_t>(at)], &bits);
            // The order matters: the terminator closes the frame before it is written out, and the
            // reset empties the buffer so that the next frame does not follow on from this one.
            speex_bits_insert_terminator(&bits);
            speex_bits_write(&bits, out, sizeof out);
            speex_bits_reset(&bits);
        }
        return true;
    }
};

struct OursDecode {
    audio_codec_type type = wideband();
    void* decoder = vn_speex_decoder_create(&type);
    std::vector<std::vector<uint8_t>> input = frames();
    ~OursDecode() { vn_speex_decoder_destroy(decoder); }
    bool run() {
        uint8_t out[kFrame * 2];
        for (size_t p = 0; p < input.size(); ++p) {
            int used = 0, bytes = 0;
            // Picks packets 9, 19, 29, 39 and 49, five of the 50. A lost packet is passed as null
            // with length 0, and RawDecode must skip the same ones for a fair ratio.
            const bool lost = p % 10 == 9;
            if (vn_speex_decode(decoder, lost ? nullptr : input[p].data(),
                                lost ? 0 : static_cast<int>(input[p].size()), &used, out,
                                sizeof out, &bytes) != 0)
                return false;
        }
        return true;
    }
};

struct RawDecode {
    void* state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    std::vector<std::vector<uint8_t>> input = frames();
    RawDecode() {
        // Turns on the decoder's perceptual enhancement, which is part of the decoding cost being
        // compared.
        spx_int32_t v = 1;
        speex_decoder_ctl(state, SPEEX_SET_ENH, &v);
        speex_bits_init(&bits);
    }
    ~RawDecode() {
        speex_bits_destroy(&bits);
        speex_decoder_destroy(state);
    }
    bool run() {
        spx_int16_t out[kFrame];
        for (size_t p = 0; p < input.size(); ++p) {
            if (p % 10 == 9) {
                // Null bits make Speex conceal the frame from its own history, so output is still
                // produced for the lost packet.
                speex_decode_int(state, nullptr, out);
                continue;
            }
            // Reading replaces what the buffer held, so no reset is needed between packets.
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(input[p].data()),
                                 static_cast<int>(input[p].size()));
            if (speex_decode_int(state, &bits, out) != 0) return false;
        }
        return true;
    }
};

template <typename Side>
void BM_Side(benchmark::State& state) {
    // Built before the loop, so creating codecs and input stays out of the measured time.
    // DoNotOptimize keeps the result in use so the work cannot be removed.
    Side side;
    for (auto _ : state) benchmark::DoNotOptimize(side.run());
}

template <typename Ours, typename Reference>
void BM_Paired(benchmark::State& state) {
    // Both sides exist for the whole measurement, and the lambdas refer to them, so each keeps its
    // codec state from run to run.
    Ours ours;
    Reference reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}

}  // namespace

int main(int argc, char** argv) {
    // The names are looked up again by the ratio loop below, which joins BM_Ours_ or BM_Raw_ with
    // encode or decode; a renamed benchmark must be changed in both places.
    benchmark::RegisterBenchmark("BM_Ours_encode", BM_Side<OursEncode>);
    benchmark::RegisterBenchmark("BM_Raw_encode", BM_Side<RawEncode>);
    benchmark::RegisterBenchmark("BM_Ours_decode", BM_Side<OursDecode>);
    benchmark::RegisterBenchmark("BM_Raw_decode", BM_Side<RawDecode>);
    benchmark::RegisterBenchmark("BM_Paired_encode", BM_Paired<OursEncode, RawEncode>);
    benchmark::RegisterBenchmark("BM_Paired_decode", BM_Paired<OursDecode, RawDecode>);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after the benchmarks, since the reporter has no results to divide before then.
    for (const char* n : {"encode", "decode"})
        reporter.printRatio((std::string("speex ") + n).c_str(),
                            (std::string("BM_Ours_") + n).c_str(),
                            (std::string("BM_Raw_") + n).c_str());
    benchmark::Shutdown();
    return 0;
}
