// The speech kit's entry points: the codec named, arguments checked, the
// per-codec coder called.
#include "platform/codec_kit/speech_kit.h"

#include <cstring>
#include <new>

#include "platform/codec_kit/src/speech_kit_internal.h"

// The handle callers hold. It is handed out only with coder set, so the functions below check the
// handle and then use coder without a test.
struct speech_kit_encoder {
    std::unique_ptr<CodecKit::SpeechEncoder> coder;
};
struct speech_kit_decoder {
    std::unique_ptr<CodecKit::SpeechDecoder> coder;
};

namespace {

using CodecKit::SpeechCodec;

struct KitName {
    const char* name;
    SpeechCodec codec;
    int sampleRate;
};

// Names map to a codec and the one sample rate it accepts. The rate 0 for G.722.1 is never
// compared, since checkCodec turns that codec away first.
constexpr KitName kKitNames[] = {
    {"IPP_G711A", SpeechCodec::G711A, 8000},  {"IPP_G711U", SpeechCodec::G711U, 8000},
    {"IPP_G722", SpeechCodec::G722, 16000},   {"IPP_G722.1", SpeechCodec::G7221, 0},
    {"IPP_G728", SpeechCodec::G728, 8000},    {"IPP_G729A_FP", SpeechCodec::G729A, 8000},
    {"IPP_G723.1", SpeechCodec::G7231, 8000},
};

// The match is exact and case-sensitive. The result points into the static table, so nobody frees
// it.
const KitName* findKitName(const char* name) {
    if (!name) return nullptr;
    for (const KitName& k : kKitNames)
        if (strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

// 0 when the codec can run at that rate, else the code to answer.
int checkCodec(const KitName* kit, int sampleRate) {
    // Covers both an unknown name and a null one, as findKitName gives null for each.
    if (!kit) return CODEC_KIT_E_NO_CODEC;
    // No Debian library codes G.722.1 or G.728.
    if (kit->codec == SpeechCodec::G7221 || kit->codec == SpeechCodec::G728)
        return CODEC_KIT_E_NO_CODEC;
    // Nothing is resampled: IPP_G711A at 16000 is refused as unsupported.
    return sampleRate == kit->sampleRate ? 0 : CODEC_KIT_E_UNSUPPORTED;
}

}  // namespace

int speech_kit_encoder_create(const char* kit_name, int sample_rate, int bit_rate, int option,
                              speech_kit_encoder** out) {
    // Past this check *out is cleared before anything can fail, so an error leaves the caller with
    // null and not a stale handle.
    if (!out) return CODEC_KIT_E_INVALID;
    *out = nullptr;
    const KitName* kit = findKitName(kit_name);
    // Any nonzero status returns at once; past this line kit is known to be non-null.
    if (int status = checkCodec(kit, sample_rate)) return status;
    std::unique_ptr<CodecKit::SpeechEncoder> coder;
    // bit_rate reaches only the G.722 and G.723.1 coders, and option only G.729, where nonzero
    // turns voice-activity detection on. For the others both are ignored.
    switch (kit->codec) {
        case SpeechCodec::G711A:
            // true selects A-law, false mu-law.
            coder = CodecKit::createG711Encoder(true);
            break;
        case SpeechCodec::G711U:
            coder = CodecKit::createG711Encoder(false);
            break;
        case SpeechCodec::G722:
            coder = CodecKit::createG722Encoder(bit_rate);
            break;
        case SpeechCodec::G729A:
            coder = CodecKit::createG729Encoder(option != 0);
            break;
        case SpeechCodec::G7231:
            coder = CodecKit::createG7231Encoder(bit_rate);
            break;
        default:
            break;
    }
    // Null means the switch found no case or the factory declined. A G.729 channel that fails to
    // open also ends up here.
    if (!coder) return CODEC_KIT_E_UNSUPPORTED;
    // The nothrow form gives null instead of an exception; on that return the local coder pointer
    // still owns the codec and frees it.
    auto* encoder = new (std::nothrow) speech_kit_encoder;
    if (!encoder) return CODEC_KIT_E_NO_MEMORY;
    encoder->coder = std::move(coder);
    *out = encoder;
    return 0;
}

void speech_kit_encoder_destroy(speech_kit_encoder* encoder) {
    // Deleting null does nothing. Otherwise the codec goes too, through the virtual destructor of
    // its base.
    delete encoder;
}

int speech_kit_encoder_frame_samples(const speech_kit_encoder* encoder) {
    // A null handle gives 0, which no caller should take for a frame length.
    return encoder ? encoder->coder->frameSamples() : 0;
}

int speech_kit_encoder_max_bytes(const speech_kit_encoder* encoder) {
    return encoder ? encoder->coder->maxBytes() : 0;
}

int speech_kit_encode(speech_kit_encoder* encoder, const int16_t* samples, int count,
                      uint8_t* payload, int capacity, int* used, int* produced) {
    // used and produced are required: they are zeroed before coding, so a call refused by the
    // coder reports no progress.
    if (!encoder || !samples || count <= 0 || !payload || capacity <= 0 || !used || !produced)
        return CODEC_KIT_E_INVALID;
    *used = 0;
    *produced = 0;
    // Whether count and capacity suffice for a frame is left to the coder, which knows its own
    // sizes.
    return encoder->coder->encode(samples, count, payload, capacity, used, produced);
}

// Follows the encoder's steps and error codes, but has no option: G.729 silence frames are told
// apart by the frame type given to each decode call.
int speech_kit_decoder_create(const char* kit_name, int sample_rate, int bit_rate,
                              speech_kit_decoder** out) {
    if (!out) return CODEC_KIT_E_INVALID;
    *out = nullptr;
    const KitName* kit = findKitName(kit_name);
    if (int status = checkCodec(kit, sample_rate)) return status;
    std::unique_ptr<CodecKit::SpeechDecoder> coder;
    switch (kit->codec) {
        case SpeechCodec::G711A:
            coder = CodecKit::createG711Decoder(true);
            break;
        case SpeechCodec::G711U:
            coder = CodecKit::createG711Decoder(false);
            break;
        case SpeechCodec::G722:
            coder = CodecKit::createG722Decoder(bit_rate);
            break;
        case SpeechCodec::G729A:
            coder = CodecKit::createG729Decoder();
            break;
        case SpeechCodec::G7231:
            coder = CodecKit::createG7231Decoder(bit_rate);
            break;
        default:
            break;
    }
    if (!coder) return CODEC_KIT_E_UNSUPPORTED;
    auto* decoder = new (std::nothrow) speech_kit_decoder;
    if (!decoder) return CODEC_KIT_E_NO_MEMORY;
    decoder->coder = std::move(coder);
    *out = decoder;
    return 0;
}

void speech_kit_decoder_destroy(speech_kit_decoder* decoder) {
    delete decoder;
}

int speech_kit_decoder_frame_samples(const speech_kit_decoder* decoder) {
    return decoder ? decoder->coder->frameSamples() : 0;
}

int speech_kit_decode(speech_kit_decoder* decoder, const uint8_t* payload, int bytes,
                      speech_kit_frame_type type, int16_t* samples, int capacity) {
    // A null payload is allowed when bytes is 0, as for a lost frame, which has no data.
    if (!decoder || !samples || bytes < 0 || (bytes > 0 && !payload)) return CODEC_KIT_E_INVALID;
    // The coder's decode is not told the capacity and may write a whole frame, so the room is
    // checked here, for lost frames too.
    if (capacity < decoder->coder->frameSamples()) return CODEC_KIT_E_CAPACITY;
    return decoder->coder->decode(payload, bytes, type, samples);
}
