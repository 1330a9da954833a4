// The speech glue against the raw library calls it wraps (G.711 against
// spandsp's inline G.711, G.722 against spandsp, G.729A against bcg729), and
// the DTMF detector against spandsp's dtmf_rx, on the same input, and the
// 1080p to 360p resize against libyuv. main
// prints the ratios (CPU time, ours / reference: below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <libyuv/scale.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <spandsp.h>
}

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_dtmf_detect.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_interface_video.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/audioframe/audioframe.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// Each sine has amplitude 8000, so their sum stays within 16000 and fits int16_t without clipping.
// The frequency is a double, which keeps the division by rate from being an integer one.
std::vector<int16_t> tones(int rate, int count, double f1, double f2) {
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; i++)
        out[i] = static_cast<int16_t>(8000 * sin(2 * M_PI * f1 * i / rate) +
                                      8000 * sin(2 * M_PI * f2 * i / rate));
    return out;
}

// One second of a codec, 20 ms packets, encoded and decoded through the glue.
struct Glue {
    // The name must be one that ipp_audio_codec_find knows. The rates and frame size of its row
    // are copied into type first, because encoder and decoder are both created from it.
    explicit Glue(const char* name) {
        type.name = name;
        const ipp_audio_codec_row* row = ipp_audio_codec_find(&type);
        type.sample_rate = row->sample_rate;
        type.bit_rate = row->bit_rate;
        type.frame_size_ms = row->frame_size_ms;
        enc = ipp_audio_encoder_create(&type);
        dec = ipp_audio_decoder_create(&type);
        input = tones(static_cast<int>(type.sample_rate), static_cast<int>(type.sample_rate), 440,
                      1250);
        // Samples in 20 ms: 160 at 8000 Hz, 320 at 16000 Hz.
        packet = static_cast<int>(type.sample_rate) / 50;
    }
    ~Glue() {
        ipp_audio_encoder_destroy(enc);
        ipp_audio_decoder_destroy(dec);
    }
    // Sends the whole second through encoder and decoder packet by packet and stops at the first
    // call that fails. Codec state carries on from one run to the next, so creating the codecs is
    // not part of the measured work.
    bool run() {
        uint8_t payload[512];
        uint8_t out[2048];
        for (size_t at = 0; at + packet <= input.size(); at += packet) {
            int used = 0, bytes = 0, outBytes = 0;
            // The glue counts bytes where packet counts samples, hence packet * 2.
            if (ipp_audio_encode(enc, reinterpret_cast<const uint8_t*>(&input[at]), packet * 2,
                                 &used, payload, sizeof payload, &bytes) != 0)
                return false;
            if (ipp_audio_decode(dec, payload, bytes, &used, out, sizeof out, &outBytes) != 0)
                return false;
            // Keeps the compiler from dropping the decoded output as unused.
            benchmark::DoNotOptimize(out[0]);
        }
        return true;
    }
    audio_codec_type type{};
    void* enc = nullptr;
    void* dec = nullptr;
    std::vector<int16_t> input;
    int packet = 0;
};

// A-law turns each sample into one byte and needs no state, so 160 samples fill 160 bytes. A whole
// packet is encoded before it is decoded, the same order as in the glue.
struct RawG711 {
    std::vector<int16_t> input = tones(8000, 8000, 440, 1250);
    bool run() {
        uint8_t payload[160];
        int16_t out[160];
        for (size_t at = 0; at + 160 <= input.size(); at += 160) {
            for (int i = 0; i < 160; i++) payload[i] = linear_to_alaw(input[at + i]);
            for (int i = 0; i < 160; i++) out[i] = alaw_to_linear(payload[i]);
            benchmark::DoNotOptimize(out[0]);
        }
        return true;
    }
};

struct RawG722 {
    RawG722() {
        // Given a null state the library allocates one, which the destructor hands back. At 64000
        // bit/s a packet of 20 ms is 160 bytes, made from 320 samples at 16 kHz.
        enc = g722_encode_init(nullptr, 64000, 0);
        dec = g722_decode_init(nullptr, 64000, 0);
    }
    ~RawG722() {
        g722_encode_free(enc);
        g722_decode_free(dec);
    }
    bool run() {
        uint8_t payload[160];
        int16_t out[320];
        for (size_t at = 0; at + 320 <= input.size(); at += 320) {
            const int bytes = g722_encode(enc, payload, &input[at], 320);
            g722_decode(dec, out, payload, bytes);
            benchmark::DoNotOptimize(out[0]);
        }
        return true;
    }
    g722_encode_state_t* enc;
    g722_decode_state_t* dec;
    std::vector<int16_t> input = tones(16000, 16000, 440, 1250);
};

// Works in the codec's own frames of 80 samples, 10 ms at 8 kHz, each coded in up to 10 bytes. A
// run takes 100 of them and so covers the same second of sound as the glue does in 20 ms packets.
struct RawG729 {
    RawG729() {
        // Zero leaves voice activity detection off, so pauses would be coded like speech.
        enc = initBcg729EncoderChannel(0);
        dec = initBcg729DecoderChannel();
    }
    ~RawG729() {
        closeBcg729EncoderChannel(enc);
        closeBcg729DecoderChannel(dec);
    }
    bool run() {
        uint8_t payload[10];
        int16_t out[80];
        for (size_t at = 0; at + 80 <= input.size(); at += 80) {
            uint8_t length = 0;
            bcg729Encoder(enc, &input[at], payload, &length);
            // The encoder's length goes straight to the decoder; the three zeros say that the
            // frame is neither lost, nor a silence description, nor comfort noise from RTP.
            bcg729Decoder(dec, payload, length, 0, 0, 0, out);
            benchmark::DoNotOptimize(out[0]);
        }
        return true;
    }
    bcg729EncoderChannelContextStruct* enc;
    bcg729DecoderChannelContextStruct* dec;
    std::vector<int16_t> input = tones(8000, 8000, 440, 1250);
};

// One second of digit 6 at 8 kHz in 20 ms frames.
struct OurDtmf {
    // The frames are made here so that run measures detection alone. The constructor body can
    // already read input, since members with initializers are set up before it.
    OurDtmf() {
        detector = dtmf_detector_create();
        for (size_t at = 0; at + 160 <= input.size(); at += 160) {
            audioframe* f =
                audioframe_new_from_s16(audioframe_default_context(), &input[at], 160, 1);
            f->metadata.sample_rate = 8000;
            frames.push_back(f);
        }
    }
    ~OurDtmf() {
        for (audioframe* f : frames) audioframe_release(f);
        dtmf_detector_destroy(detector);
    }
    bool run() {
        int tone = 0;
        // The detector is kept between runs, so each run after the first continues from the state
        // the last one left.
        for (audioframe* f : frames) benchmark::DoNotOptimize(dtmf_detect(detector, f, &tone));
        return true;
    }
    // 770 Hz is the row tone and 1477 Hz the column tone of the key.
    std::vector<int16_t> input = tones(8000, 8000, 770, 1477);
    std::vector<audioframe*> frames;
    dtmf_detector* detector;
};

struct RawDtmf {
    // With no callback given, the receiver collects the digits itself until they are fetched.
    RawDtmf() { rx = dtmf_rx_init(nullptr, nullptr, nullptr); }
    ~RawDtmf() { dtmf_rx_free(rx); }
    bool run() {
        for (size_t at = 0; at + 160 <= input.size(); at += 160) dtmf_rx(rx, &input[at], 160);
        char digits[64];
        // Fetching the digits empties the receiver's store, so they do not pile up over many runs.
        benchmark::DoNotOptimize(dtmf_rx_get(rx, digits, sizeof digits));
        return true;
    }
    dtmf_rx_state_t* rx;
    std::vector<int16_t> input = tones(8000, 8000, 770, 1477);
};

// 1080p to 360p, YUV 4:2:0 planes: our plane resize (area averaging) three
// times against libyuv's I420Scale with its box filter.
struct Planes {
    // Y, U and V lie one after another in a single buffer: 1920 * 1080 luma bytes and two chroma
    // planes of 960 * 540, together 3/2 of the luma size.
    std::vector<uint8_t> src = std::vector<uint8_t>(1920 * 1080 * 3 / 2);
    std::vector<uint8_t> dst = std::vector<uint8_t>(640 * 360 * 3 / 2);
    Planes() {
        // The pattern repeats every 251 bytes, which does not divide the row length of 1920, so
        // neighbouring rows differ and averaging has real work to do.
        for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 13 % 251);
    }
    const uint8_t* su() const { return src.data() + 1920 * 1080; }
    const uint8_t* sv() const { return su() + 960 * 540; }
    uint8_t* du() { return dst.data() + 640 * 360; }
    uint8_t* dv() { return du() + 320 * 180; }
};

// Both directions shrink by exactly 3, in luma (1920 to 640, 1080 to 360) and in chroma (960 to
// 320, 540 to 180), so an output pixel stands for a block of 3 x 3.
struct OurResize : Planes {
    bool run() {
        ipp_resize_plane(src.data(), 1920, 1920, 1080, dst.data(), 640, 640, 360);
        ipp_resize_plane(su(), 960, 960, 540, du(), 320, 320, 180);
        ipp_resize_plane(sv(), 960, 960, 540, dv(), 320, 320, 180);
        return true;
    }
};

struct LibyuvResize : Planes {
    bool run() {
        // I420Scale answers 0 on success, which becomes the true that the other run methods give.
        return libyuv::I420Scale(src.data(), 1920, su(), 960, sv(), 960, 1920, 1080, dst.data(),
                                 640, du(), 320, dv(), 320, 640, 360, libyuv::kFilterBox) == 0;
    }
};

template <typename Side, typename... Args>
void BM_Side(benchmark::State& state, Args... args) {
    // Built before the timed loop and destroyed after it, so tables, codecs and frames cost
    // nothing in the result.
    Side side(args...);
    for (auto _ : state) benchmark::DoNotOptimize(side.run());
}

// Hands the name to our side only, as the raw references are built without arguments. The resize
// and DTMF sides take no name either and therefore have pair functions of their own.
template <typename Ours, typename Reference>
void BM_Paired(benchmark::State& state, const char* name) {
    Ours ours(name);
    Reference reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}

void BM_PairedResize(benchmark::State& state) {
    OurResize ours;
    LibyuvResize reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}

void BM_PairedDtmf(benchmark::State& state) {
    OurDtmf ours;
    RawDtmf reference;
    BenchSupport::measurePaired(
        state, [&] { return ours.run(); }, [&] { return reference.run(); });
}

}  // namespace

// Registering only stores the functions; the sides are built when the benchmarks run, by which
// time the allocator is installed.
int main(int argc, char** argv) {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    benchmark::RegisterBenchmark("BM_Ours_g711a", BM_Side<Glue, const char*>, "g711a");
    benchmark::RegisterBenchmark("BM_Raw_g711a", BM_Side<RawG711>);
    benchmark::RegisterBenchmark("BM_Ours_g722", BM_Side<Glue, const char*>, "g722");
    benchmark::RegisterBenchmark("BM_Raw_g722", BM_Side<RawG722>);
    benchmark::RegisterBenchmark("BM_Ours_g729a", BM_Side<Glue, const char*>, "g729a");
    benchmark::RegisterBenchmark("BM_Raw_g729a", BM_Side<RawG729>);
    benchmark::RegisterBenchmark("BM_Ours_dtmf", BM_Side<OurDtmf>);
    benchmark::RegisterBenchmark("BM_Raw_dtmf", BM_Side<RawDtmf>);
    benchmark::RegisterBenchmark("BM_Ours_resize", BM_Side<OurResize>);
    benchmark::RegisterBenchmark("BM_Raw_resize", BM_Side<LibyuvResize>);
    benchmark::RegisterBenchmark("BM_Paired_resize", BM_PairedResize);
    benchmark::RegisterBenchmark("BM_Paired_g711a", BM_Paired<Glue, RawG711>, "g711a");
    benchmark::RegisterBenchmark("BM_Paired_g722", BM_Paired<Glue, RawG722>, "g722");
    benchmark::RegisterBenchmark("BM_Paired_g729a", BM_Paired<Glue, RawG729>, "g729a");
    benchmark::RegisterBenchmark("BM_Paired_dtmf", BM_PairedDtmf);
    benchmark::Initialize(&argc, argv);
    // The reporter sees the results as they come in, so it has to be the one passed to the run and
    // the ratios can be printed only afterwards.
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names put together here must match the registered ones, so a new codec needs its
    // BM_Ours_ and BM_Raw_ entries above as well as its place in this list.
    for (const char* n : {"g711a", "g722", "g729a", "dtmf", "resize"})
        reporter.printRatio(n, (std::string("BM_Ours_") + n).c_str(),
                            (std::string("BM_Raw_") + n).c_str());
    benchmark::Shutdown();
    return 0;
}
