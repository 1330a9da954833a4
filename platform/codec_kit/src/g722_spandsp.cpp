// G.722 over spandsp: 20 ms frames of 320 samples at 16000 Hz; 64000 bit/s
// gives 160 bytes (56000 and 48000 are the other modes).
#include <cstring>

extern "C" {
#include <spandsp.h>
}

#include "platform/codec_kit/src/speech_kit_internal.h"

namespace CodecKit {
namespace {

constexpr int kG722FrameSamples = 320;

// Multiplies before dividing so that nothing is rounded away early: 320 * 64000 is 20480000, which
// fits an int, then 1280 bits, then 160 bytes.
int g722Bytes(int bitRate) {
    return kG722FrameSamples * bitRate / 16000 / 8;
}

class G722Encoder final : public SpeechEncoder {
public:
    explicit G722Encoder(int bitRate) : m_bitRate(bitRate) {
        m_state = g722_encode_init(nullptr, bitRate, 0);
    }
    ~G722Encoder() override {
        if (m_state) g722_encode_free(m_state);
    }
    // A constructor cannot return a failure, so the create functions ask this before handing the
    // coder out; the other methods rely on a non-null state.
    bool ok() const { return m_state != nullptr; }
    int frameSamples() const override { return kG722FrameSamples; }
    int maxBytes() const override { return g722Bytes(m_bitRate); }
    int encode(const int16_t* samples, int count, uint8_t* payload, int capacity, int* used,
               int* produced) override {
        // Both checks come before the codec runs, so a refused call leaves its adaptive state,
        // *used and *produced as they were.
        if (count < kG722FrameSamples) return CODEC_KIT_E_SHORT_INPUT;
        if (capacity < maxBytes()) return CODEC_KIT_E_CAPACITY;
        *produced = g722_encode(m_state, payload, samples, kG722FrameSamples);
        *used = kG722FrameSamples;
        return 0;
    }

private:
    int m_bitRate;
    g722_encode_state_t* m_state = nullptr;  // owned
};

class G722Decoder final : public SpeechDecoder {
public:
    explicit G722Decoder(int bitRate) : m_bitRate(bitRate) {
        m_state = g722_decode_init(nullptr, bitRate, 0);
    }
    ~G722Decoder() override {
        if (m_state) g722_decode_free(m_state);
    }
    bool ok() const { return m_state != nullptr; }
    int frameSamples() const override { return kG722FrameSamples; }
    int decode(const uint8_t* payload, int bytes, speech_kit_frame_type type,
               int16_t* samples) override {
        // The codec state is not touched, so the next real frame continues from the last one
        // decoded. Samples needs room for all 320 values.
        if (type == SPEECH_KIT_FRAME_LOST) {
            memset(samples, 0, kG722FrameSamples * sizeof(int16_t));
            return kG722FrameSamples;
        }
        // Silence-description frames are refused here too, along with empty payloads and those
        // longer than one frame at this rate.
        if (type != SPEECH_KIT_FRAME_FULL || bytes <= 0 || bytes > g722Bytes(m_bitRate))
            return CODEC_KIT_E_BAD_FRAME;
        const int n = g722_decode(m_state, samples, payload, bytes);
        // Zero samples from a non-empty payload counts as a failure, so success is a positive
        // count.
        return n > 0 ? n : CODEC_KIT_E_LIBRARY;
    }

private:
    int m_bitRate;
    g722_decode_state_t* m_state = nullptr;  // owned
};

bool validRate(int bitRate) {
    return bitRate == 64000 || bitRate == 56000 || bitRate == 48000;
}

}  // namespace

std::unique_ptr<SpeechEncoder> createG722Encoder(int bitRate) {
    // A rate outside the three modes never reaches spandsp. The caller sees the same null for a
    // bad rate and for a failed initialisation.
    if (!validRate(bitRate)) return nullptr;
    auto encoder = std::make_unique<G722Encoder>(bitRate);
    return encoder->ok() ? std::move(encoder) : nullptr;
}
std::unique_ptr<SpeechDecoder> createG722Decoder(int bitRate) {
    if (!validRate(bitRate)) return nullptr;
    auto decoder = std::make_unique<G722Decoder>(bitRate);
    // On failure the half-made decoder is destroyed on return, and its destructor skips the null
    // state.
    return decoder->ok() ? std::move(decoder) : nullptr;
}

}  // namespace CodecKit
