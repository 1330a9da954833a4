// The per-codec coders behind speech_kit.h. Not for other modules.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/codec_kit/speech_kit.h"

namespace CodecKit {

class SpeechEncoder {
public:
    virtual ~SpeechEncoder() = default;
    virtual int frameSamples() const = 0;
    virtual int maxBytes() const = 0;
    // As speech_kit_encode; arguments are checked by the caller.
    virtual int encode(const int16_t* samples, int count, uint8_t* payload, int capacity, int* used,
                       int* produced) = 0;
};

class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    virtual int frameSamples() const = 0;
    // As speech_kit_decode; capacity >= frameSamples() is checked by the caller.
    virtual int decode(const uint8_t* payload, int bytes, speech_kit_frame_type type,
                       int16_t* samples) = 0;
};

enum class SpeechCodec { G711A, G711U, G722, G7221, G728, G729A, G7231 };

std::unique_ptr<SpeechEncoder> createG711Encoder(bool alaw);
std::unique_ptr<SpeechDecoder> createG711Decoder(bool alaw);
std::unique_ptr<SpeechEncoder> createG722Encoder(int bitRate);
std::unique_ptr<SpeechDecoder> createG722Decoder(int bitRate);
std::unique_ptr<SpeechEncoder> createG729Encoder(bool vad);
std::unique_ptr<SpeechDecoder> createG729Decoder();
std::unique_ptr<SpeechEncoder> createG7231Encoder(int bitRate);
std::unique_ptr<SpeechDecoder> createG7231Decoder(int bitRate);

}  // namespace CodecKit
