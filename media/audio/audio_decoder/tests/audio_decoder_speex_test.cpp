// A steady two-tone Speex narrowband stream through the decoder keeps its
// level when the consumer asks for concealments and the packets they stood
// in for arrive just after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/audio_decoder/tests/decoder_test_support.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

const uint8_t SPEEX_PT = 97;
const int FRAME = 160;           // 20 ms at 8 kHz
const int SECOND_FRAMES = 50;    // frames in a second
const int STREAM_FRAMES = 1000;  // 20 s
const double TWO_PI = 6.28318530717958647692;

audio_codec_type speexNarrowband() {
    audio_codec_type t = {};
    t.name = "speex_nb";
    t.sample_rate = 8000;
    t.rtp_clock_rate = 8000;
    t.bit_rate = 8000;
    t.frame_size_ms = 20;
    t.frames_per_rtp_packet = 1;
    t.stream_type_index = AUDIO_STREAM_AUDIO;
    return t;
}

// 700 Hz and 1100 Hz at 2500 each, coded by our Speex encoder, one payload
// a frame.
std::vector<std::vector<uint8_t>> twoTonePayloads() {
    audio_codec_type t = speexNarrowband();
    void* encoder = vn_speex_encoder_create(&t);
    std::vector<std::vector<uint8_t>> payloads;
    if (!encoder) return payloads;
    long n = 0;
    for (int f = 0; f < STREAM_FRAMES; ++f) {
        int16_t pcm[FRAME];
        for (int16_t& s : pcm) {
            s = static_cast<int16_t>(std::lrint(2500.0 * (std::sin(TWO_PI * 700 * n / 8000.0) +
                                                          std::sin(TWO_PI * 1100 * n / 8000.0))));
            ++n;
        }
        uint8_t out[200];
        int used = 0;
        int written = 0;
        EXPECT_EQ(0, vn_speex_encode(encoder, reinterpret_cast<const uint8_t*>(pcm), sizeof pcm,
                                     &used, out, sizeof out, &written));
        payloads.emplace_back(out, out + std::max(written, 0));
    }
    vn_speex_encoder_destroy(encoder);
    return payloads;
}

// The RMS of each second of samples.
std::vector<double> levelsPerSecond(const std::vector<int16_t>& pcm) {
    std::vector<double> levels;
    const size_t span = FRAME * SECOND_FRAMES;
    for (size_t at = 0; at + span <= pcm.size(); at += span) {
        double sum = 0;
        for (size_t k = at; k < at + span; ++k) sum += static_cast<double>(pcm[k]) * pcm[k];
        levels.push_back(std::sqrt(sum / span));
    }
    return levels;
}

// The stream decoded by the codec alone, every frame in order.
std::vector<int16_t> referenceDecode(const std::vector<std::vector<uint8_t>>& payloads) {
    audio_codec_type t = speexNarrowband();
    void* decoder = vn_speex_decoder_create(&t);
    std::vector<int16_t> pcm;
    if (!decoder) return pcm;
    for (const std::vector<uint8_t>& p : payloads) {
        int16_t out[FRAME];
        int used = 0;
        int bytes = 0;
        EXPECT_EQ(0, vn_speex_decode(decoder, p.data(), static_cast<int>(p.size()), &used,
                                     reinterpret_cast<uint8_t*>(out), sizeof out, &bytes));
        pcm.insert(pcm.end(), out, out + bytes / 2);
    }
    vn_speex_decoder_destroy(decoder);
    return pcm;
}

struct SampleConsumer {
    audio_input_connection input;
    std::vector<int16_t> samples;
    SampleConsumer() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* ctx, audioframe* f) {
            const int16_t* s = static_cast<const int16_t*>(f->data);
            auto* self = static_cast<SampleConsumer*>(ctx);
            self->samples.insert(self->samples.end(), s, s + f->num_samples);
            return true;
        };
    }
    ~SampleConsumer() { audio_input_connection_destroy(&input); }
};

void putPacket(audio_decoder* decoder, uint16_t seq, uint32_t timestamp,
               const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = {
        0x80, SPEEX_PT, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0,
        0x56, 0x78};
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    rtp_packet* packet =
        rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
    ASSERT_NE(packet, nullptr);
    audio_decoder_put_packet(decoder, packet);
    rtp_packet_release(packet);
}

struct LateCase {
    const char* name;
    int every;      // one packet in this many comes after a requested concealment
    int runStart;   // frame where a run of such packets begins (-1: none)
    int runLength;  // frames in that run
};

}  // namespace

TEST(AudioDecoderSpeex, TwoToneLevelHoldsWhenPacketsComeAfterTheirConcealment) {
    DecoderTestSupport::installCodecModules();
    const std::vector<std::vector<uint8_t>> payloads = twoTonePayloads();
    ASSERT_EQ(payloads.size(), static_cast<size_t>(STREAM_FRAMES));
    const std::vector<double> reference = levelsPerSecond(referenceDecode(payloads));
    ASSERT_EQ(reference.size(), static_cast<size_t>(STREAM_FRAMES / SECOND_FRAMES));

    const LateCase cases[] = {
        {"in time", 0, -1, 0},
        {"one late packet in 25", 25, -1, 0},
        {"one late packet in 7", 7, -1, 0},
        {"a second of late packets", 0, 100, 50},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        audio_decoder* decoder = audio_decoder_create(nullptr, nullptr, nullptr, "speex");
        ASSERT_NE(decoder, nullptr);
        SampleConsumer consumer;
        audio_connect(audio_decoder_get_output(decoder, 0), &consumer.input);
        audio_codec_type t = speexNarrowband();
        ASSERT_EQ(audio_decoder_configure(decoder, SPEEX_PT, &t), 0);
        const uint32_t base = 123456;
        int late = 0;
        int inARow = 0;  // late packets dropped in a row
        for (int f = 0; f < STREAM_FRAMES; ++f) {
            const bool inRun = c.runStart >= 0 && f >= c.runStart && f < c.runStart + c.runLength;
            const bool isLate = f > 0 && (inRun || (c.every > 0 && f % c.every == 0));
            // A late packet: the consumer ran short first and its frame was
            // concealed; the packet then comes and is dropped as late.
            // After three in a row the decoder follows the stream again:
            // the fourth is decoded.
            if (isLate) {
                audio_decoder_run(decoder, AUDIO_REQUEST_SOON | AUDIO_REQUEST_SHORT);
                if (inARow == 3) {
                    inARow = 0;
                } else {
                    ++inARow;
                    ++late;
                }
            } else {
                inARow = 0;
            }
            putPacket(decoder, static_cast<uint16_t>(1000 + f),
                      base + static_cast<uint32_t>(f * FRAME), payloads[static_cast<size_t>(f)]);
            audio_decoder_run(decoder, 0);
        }
        char text[4096];
        audio_decoder_report(decoder, text, sizeof text, false);
        const std::string report = text;
        audio_decoder_destroy(decoder);

        const size_t skippedAt = report.find("PacketsSkippedLate ");
        const int skipped =
            skippedAt == std::string::npos ? 0 : std::stoi(report.substr(skippedAt + 19));
        EXPECT_EQ(skipped, late);
        const std::vector<double> levels = levelsPerSecond(consumer.samples);
        ASSERT_EQ(levels.size(), reference.size());
        // After the first second (the codec's start), each second is within
        // 3 dB of the codec's own decode of the whole stream.
        for (size_t s = 1; s < levels.size(); ++s) {
            const double db = 20.0 * std::log10(std::max(levels[s], 1.0) / reference[s]);
            EXPECT_LT(std::fabs(db), 3.0)
                << "second " << s << ": " << levels[s] << " against " << reference[s];
        }
    }
}
