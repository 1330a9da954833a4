// G.711 A-law and mu-law (ITU-T G.711): segment (exponent) from the highest
// set bit, four mantissa bits, sign and the law's bit inversion. A-law
// inverts the even bits (0x55); mu-law adds the bias 0x84 and inverts all.
#include <cstring>

#include "platform/codec_kit/src/speech_kit_internal.h"

namespace {

constexpr int kUlawBias = 0x84;
constexpr int kG711FrameSamples = 80;  // 10 ms at 8000 Hz

// The builtin is undefined for 0; both callers OR in 0xFF, which also makes the answer at least 7
// and the segment at least 0.
inline int highestBit(unsigned value) {
    return 31 - __builtin_clz(value);
}

}  // namespace

// For 1000 the highest bit is 9, so the segment is 2 and the shift 5; 1000 >> 5 is 31, whose low
// four bits are 15. That makes 0x2F, and 0xD5 turns it into 0xFA.
uint8_t speech_kit_linear_to_alaw(int16_t sample) {
    int linear = sample;
    int mask = 0xD5;
    if (linear < 0) {
        mask = 0x55;
        // Maps -1 to 0 and -32768 to 32767, so the magnitude fits 15 bits and the segment stays
        // within 0..7.
        linear = -linear - 1;
    }
    const int segment = highestBit(static_cast<unsigned>(linear) | 0xFF) - 7;
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int shift = segment ? segment + 3 : 4;
    return static_cast<uint8_t>(((segment << 4) | ((linear >> shift) & 0x0F)) ^ mask);
}

// Answers the middle of the step the code stands for: 0xFA unpacks to segment 2 and mantissa 15,
// so (240 + 264) << 1 gives 1008 for an original 1000.
int16_t speech_kit_alaw_to_linear(uint8_t code) {
    const int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment)
        value = (value + 0x108) << (segment - 1);
    else
        value += 8;
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// For 1000 the biased value is 1132: highest bit 10, segment 3, 1132 >> 6 is 17 with low bits 1,
// so 0x31 inverted gives 0xCE.
uint8_t speech_kit_linear_to_ulaw(int16_t sample) {
    int linear = sample;
    int mask = 0xFF;
    if (linear < 0) {
        linear = kUlawBias - linear;
        mask = 0x7F;
    } else {
        linear = kUlawBias + linear;
    }
    const int segment = highestBit(static_cast<unsigned>(linear) | 0xFF) - 7;
    // The bias can carry a loud sample past 15 bits: from 32636 up, or -32636 down, the sum
    // reaches 32768, and the code is clamped to the largest of its sign.
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((linear >> (segment + 3)) & 0x0F)) ^ mask);
}

// Undoes the inversion, rebuilds the middle of the step and takes the bias off: 0xCE gives 0x31,
// then 140 << 3 is 1120, and 1120 - 132 is 988.
int16_t speech_kit_ulaw_to_linear(uint8_t code) {
    const int u = static_cast<uint8_t>(~code);
    const int t = (((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? (kUlawBias - t) : (t - kUlawBias));
}

namespace CodecKit {
namespace {

// Whole-range tables of both laws, built once (thread-safe static init):
// a frame then costs one load per sample.
struct G711Tables {
    uint8_t alaw[65536];
    uint8_t ulaw[65536];
    int16_t alawLinear[256];
    int16_t ulawLinear[256];
    G711Tables() {
        // The counter is an int because an int16_t could never pass 32767 to end the loop.
        // Negative samples index the upper half, -1 at 65535, and readers must use the same
        // uint16_t cast.
        for (int v = -32768; v <= 32767; v++) {
            alaw[static_cast<uint16_t>(v)] = speech_kit_linear_to_alaw(static_cast<int16_t>(v));
            ulaw[static_cast<uint16_t>(v)] = speech_kit_linear_to_ulaw(static_cast<int16_t>(v));
        }
        for (int c = 0; c < 256; c++) {
            alawLinear[c] = speech_kit_alaw_to_linear(static_cast<uint8_t>(c));
            ulawLinear[c] = speech_kit_ulaw_to_linear(static_cast<uint8_t>(c));
        }
    }
};

const G711Tables& g711Tables() {
    static const G711Tables tables;
    return tables;
}

class G711Encoder final : public SpeechEncoder {
public:
    explicit G711Encoder(bool alaw) : m_table(alaw ? g711Tables().alaw : g711Tables().ulaw) {}
    int frameSamples() const override { return kG711FrameSamples; }
    int maxBytes() const override { return kG711FrameSamples; }
    int encode(const int16_t* samples, int count, uint8_t* payload, int capacity, int* used,
               int* produced) override {
        // Takes the smallest of the samples offered, one frame and the room in payload, so a short
        // call succeeds and *used tells how far it got.
        int n = count < kG711FrameSamples ? count : kG711FrameSamples;
        if (n > capacity) n = capacity;
        for (int i = 0; i < n; i++) payload[i] = m_table[static_cast<uint16_t>(samples[i])];
        *used = n;
        *produced = n;
        return 0;
    }

private:
    const uint8_t* m_table;  // of g711Tables()
};

class G711Decoder final : public SpeechDecoder {
public:
    explicit G711Decoder(bool alaw)
        : m_table(alaw ? g711Tables().alawLinear : g711Tables().ulawLinear) {}
    int frameSamples() const override { return kG711FrameSamples; }
    // No capacity is passed, so samples must have room for a full frame of 80. A shorter payload
    // gives as many samples as it has bytes.
    int decode(const uint8_t* payload, int bytes, speech_kit_frame_type type,
               int16_t* samples) override {
        if (type == SPEECH_KIT_FRAME_LOST) {
            // No concealment of its own: a lost frame plays as silence.
            memset(samples, 0, kG711FrameSamples * sizeof(int16_t));
            return kG711FrameSamples;
        }
        if (type != SPEECH_KIT_FRAME_FULL || bytes <= 0 || bytes > kG711FrameSamples)
            return CODEC_KIT_E_BAD_FRAME;
        for (int i = 0; i < bytes; i++) samples[i] = m_table[payload[i]];
        return bytes;
    }

private:
    // Points into the static tables, so the coder owns nothing and copies no table.
    const int16_t* m_table;  // of g711Tables()
};

}  // namespace

std::unique_ptr<SpeechEncoder> createG711Encoder(bool alaw) {
    return std::make_unique<G711Encoder>(alaw);
}
std::unique_ptr<SpeechDecoder> createG711Decoder(bool alaw) {
    return std::make_unique<G711Decoder>(alaw);
}

}  // namespace CodecKit
