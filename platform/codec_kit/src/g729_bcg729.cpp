// G.729 Annex A over bcg729: 10 ms frames of 80 samples at 8000 Hz, 10 bytes;
// with voice-activity detection the encoder gives 2-byte silence
// descriptions (Annex B) or nothing.
#include <cstring>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "platform/codec_kit/src/speech_kit_internal.h"

namespace CodecKit {
namespace {

constexpr int kG729FrameSamples = 80;
constexpr int kG729FrameBytes = 10;
constexpr int kG729SidBytes = 2;

// Holds one bcg729 encoder channel for its whole life, so consecutive frames of a stream must go
// through the same object.
class G729Encoder final : public SpeechEncoder {
public:
    explicit G729Encoder(bool vad) { m_state = initBcg729EncoderChannel(vad ? 1 : 0); }
    ~G729Encoder() override {
        if (m_state) closeBcg729EncoderChannel(m_state);
    }
    bool ok() const { return m_state != nullptr; }
    int frameSamples() const override { return kG729FrameSamples; }
    int maxBytes() const override { return kG729FrameBytes; }
    int encode(const int16_t* samples, int count, uint8_t* payload, int capacity, int* used,
               int* produced) override {
        // Just the first 80 samples are coded per call; with count 200, used comes back as 80 and
        // the caller passes the rest again.
        if (count < kG729FrameSamples) return CODEC_KIT_E_SHORT_INPUT;
        // Room for a full 10-byte frame is demanded even if a shorter one results, because the
        // length is known only after coding.
        if (capacity < kG729FrameBytes) return CODEC_KIT_E_CAPACITY;
        uint8_t length = 0;
        // With detection on, length may come back 2 or 0, so a return of 0 with nothing produced
        // is a success and not a failure.
        bcg729Encoder(m_state, samples, payload, &length);
        *used = kG729FrameSamples;
        *produced = length;
        return 0;
    }

private:
    bcg729EncoderChannelContextStruct* m_state = nullptr;  // owned
};

class G729Decoder final : public SpeechDecoder {
public:
    G729Decoder() { m_state = initBcg729DecoderChannel(); }
    ~G729Decoder() override {
        if (m_state) closeBcg729DecoderChannel(m_state);
    }
    bool ok() const { return m_state != nullptr; }
    int frameSamples() const override { return kG729FrameSamples; }
    int decode(const uint8_t* payload, int bytes, speech_kit_frame_type type,
               int16_t* samples) override {
        switch (type) {
            case SPEECH_KIT_FRAME_LOST:
                // The fourth argument flags an erased frame: bcg729 conceals it from the channel's
                // history, and the caller's payload is ignored.
                bcg729Decoder(m_state, nullptr, 0, 1, 0, 0, samples);
                return kG729FrameSamples;
            case SPEECH_KIT_FRAME_SID:
                if (bytes != kG729SidBytes) return CODEC_KIT_E_BAD_FRAME;
                // The fifth argument marks a silence description; the output is still a whole
                // frame of 80 samples.
                bcg729Decoder(m_state, payload, kG729SidBytes, 0, 1, 0, samples);
                return kG729FrameSamples;
            case SPEECH_KIT_FRAME_FULL:
                if (bytes != kG729FrameBytes) return CODEC_KIT_E_BAD_FRAME;
                bcg729Decoder(m_state, payload, kG729FrameBytes, 0, 0, 0, samples);
                return kG729FrameSamples;
        }
        // Reached for a type value outside the three cases; no samples are written.
        return CODEC_KIT_E_INVALID;
    }

private:
    bcg729DecoderChannelContextStruct* m_state = nullptr;  // owned
};

}  // namespace

std::unique_ptr<SpeechEncoder> createG729Encoder(bool vad) {
    auto encoder = std::make_unique<G729Encoder>(vad);
    // A channel that failed to open turns into a null pointer here, so callers need to test only
    // the pointer and never see ok().
    return encoder->ok() ? std::move(encoder) : nullptr;
}
std::unique_ptr<SpeechDecoder> createG729Decoder() {
    auto decoder = std::make_unique<G729Decoder>();
    return decoder->ok() ? std::move(decoder) : nullptr;
}

}  // namespace CodecKit
