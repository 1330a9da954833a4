/*
 * Wraps the speech kit's encoders and decoders as audio codec modules for the registry. Creation
 * finds a table row by codec name, builds the kit object and places a wrapper around it in an
 * ipp_malloc block, so the allocator must be installed first. Encoding and decoding then step
 * through the caller's buffers frame by frame and report how much input was used and how much
 * output was written. Rows with byte-order detection also let the decoder learn from failed frames
 * whether the 16-bit words of the payload need exchanging.
 */
#include "media/kernels/ipp/ipp_interface_audio.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/media_debug.h"
#include "platform/codec_kit/speech_kit.h"

// name, sample rate, RTP clock, bit rate, frame ms, frames per packet, count,
// kit codec, decoder code, full/SID frame type, SID bytes, empty type, byte
// swap, byte-order detection.
const ipp_audio_codec_row ipp_audio_codecs[IPP_AUDIO_CODECS] = {
    {"g711a", 8000, 8000, 64000, 10, 1, 4, "IPP_G711A", 29344, 3, 0, 0, 0, false, false},
    {"g711u", 8000, 8000, 64000, 10, 1, 4, "IPP_G711U", 29346, 3, 0, 0, 0, false, false},
    {"g722", 16000, 8000, 64000, 20, 1, 2, "IPP_G722", 29342, 0, 0, 0, 0, false, false},
    {"g7221", 16000, 16000, 24000, 20, 1, 1, "IPP_G722.1", 29217, 0, 0, 0, 0, true, true},
    {"g7221c", 32000, 32000, 32000, 20, 1, 1, "IPP_G722.1", 29217, 0, 0, 0, 0, true, true},
    {"g728", 8000, 16000, 16000, 10, 1, 4, "IPP_G728", 29312, 0, 0, 0, 0, false, false},
    {"g729a", 8000, 8000, 8000, 10, 1, 4, "IPP_G729A_FP", 29341, 3, 1, 2, 0, false, false},
    {"g7231", 8000, 8000, 6300, 30, 1, 1, "IPP_G723.1", 29233, 0, 0, 0, 0, false, false},
};

namespace {

// The byte-order detection's limits: failures before a change, good frames
// kept silent after creation or a change, changes at most.
constexpr int kSwapFailureScore = 30;
// The comparison is <= and runs before the count rises, so good frames 1 to 31 are muted and the
// 32nd is the first one heard.
constexpr int kSilentGoodFrames = 30;
// Four flips end on the order the row started with, and after that the order stays fixed however
// many frames fail.
constexpr int kMaxSwapChanges = 4;
constexpr int kMaxFrameSamples = 960;  // 30 ms at 32000 Hz

struct IppAudioEncoder {
    speech_kit_encoder* kit = nullptr;  // owned
    bool byteSwap = false;
    int frameSamples = 0;
    // The kit's upper bound for one coded frame, compared with the free payload space before each
    // kit call.
    int maxFrameBytes = 0;
};

// Lives in a raw ipp_malloc block through placement new. Because it holds a vector, the destructor
// has to be called by hand before ipp_free.
struct IppAudioDecoder {
    ipp_audio_kit_decoder kit{};  // owned through kit.destroy
    int bitRate = 0;
    // Size of one full coded frame, used to cut a payload into frames.
    int frameBytes = 0;
    int sidBytes = 0;
    bool byteSwap = false;
    bool detect = false;
    uint32_t framesOk = 0;
    uint32_t framesError = 0;
    uint32_t framesBadLength = 0;
    uint32_t swapChanges = 0;
    // Good frames since creation or the last byte-order change; it moves only when detection is
    // on.
    int goodFrames = 0;
    // Rises by one for a failed frame and falls by two for a good one, so isolated errors do not
    // add up to a change.
    int failureScore = 0;
    std::vector<uint8_t> swapped;  // the payload's copy in the kit's byte order
};

// Exchanges the bytes of each pair, so {1, 2, 3} becomes {2, 1, 3}: an odd last byte stays put.
// Applying it twice restores the input, which is why encoder and decoder can share it.
void swapWords(uint8_t* bytes, int count) {
    for (int i = 0; i + 1 < count; i += 2) {
        const uint8_t b = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = b;
    }
}

// Gives the typed kit call the signature that ipp_audio_kit_decoder expects, with the handle as
// void* and the frame type as int.
int kitDecode(void* kit, const uint8_t* payload, int bytes, int frame_type, int16_t* samples,
              int capacity) {
    return speech_kit_decode(static_cast<speech_kit_decoder*>(kit), payload, bytes,
                             static_cast<speech_kit_frame_type>(frame_type), samples, capacity);
}

void kitDestroy(void* kit) {
    speech_kit_decoder_destroy(static_cast<speech_kit_decoder*>(kit));
}

// Takes over the kit handle: ipp_audio_decoder_destroy later releases it through kit.destroy.
IppAudioDecoder* newDecoder(const ipp_audio_codec_row& row, const audio_codec_type& type,
                            const ipp_audio_kit_decoder& kit) {
    void* block = ipp_malloc(sizeof(IppAudioDecoder), "ipp audio decoder");
    VN_MEDIA_CHECK(block != nullptr, "dec!=0");
    auto* dec = new (block) IppAudioDecoder;
    dec->kit = kit;
    dec->bitRate = static_cast<int>(type.bit_rate);
    // Milliseconds times bit/s divided by 8000 gives bytes, and the 4000 rounds to the nearest
    // one. At 30 ms and 6300 bit/s this is 193000 / 8000 = 24, where plain truncation would give
    // 23. The rate is the caller's, not the one in the row.
    dec->frameBytes = (type.frame_size_ms * dec->bitRate + 4000) / 8000;
    dec->sidBytes = row.sid_bytes;
    dec->byteSwap = row.byte_swap;
    dec->detect = row.byte_order_detection;
    return dec;
}

// Byte-order learning of one decoded frame (rows with detection on).
void learnByteOrder(IppAudioDecoder* dec, int result, int16_t* frame, int frameSamples) {
    // Mutes the output while the byte order is still unproven. Only the samples are cleared; the
    // kit's result still counts below.
    if (dec->goodFrames <= kSilentGoodFrames) memset(frame, 0, frameSamples * sizeof(int16_t));
    if (result <= 0) {
        // From a score of 0, thirty failures in a row cause a change. After 29 failures and one
        // good frame the score is 27, so three more are needed.
        if (++dec->failureScore >= kSwapFailureScore &&
            dec->swapChanges < static_cast<uint32_t>(kMaxSwapChanges)) {
            dec->byteSwap = !dec->byteSwap;
            dec->failureScore = 0;
            // Starts the muted period again, since the new order has yet to prove itself.
            dec->goodFrames = 0;
            dec->swapChanges++;
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_WARNING,
                         "audio_decode: g.722.1 byte swap fix %d", dec->byteSwap ? 1 : 0);
        }
    } else {
        dec->goodFrames++;
        // The guard keeps the score from going negative; a score of 1 stays at 1.
        if (dec->failureScore > 1) dec->failureScore -= 2;
    }
}

}  // namespace

// Matches on the exact, case-sensitive name alone; rates in codec_type are not compared. The
// result points into the constant table and must not be freed. A null type, null name or unknown
// name gives null.
const ipp_audio_codec_row* ipp_audio_codec_find(const audio_codec_type* codec_type) {
    if (!codec_type || !codec_type->name) return nullptr;
    for (const ipp_audio_codec_row& row : ipp_audio_codecs)
        if (strcmp(row.name, codec_type->name) == 0) return &row;
    return nullptr;
}

// The sample rate comes from the row but the bit rate from the caller. The kit encoder is made
// first, so a refusal by the kit returns null before any block is allocated.
void* ipp_audio_encoder_create(const audio_codec_type* codec_type) {
    const ipp_audio_codec_row* row = ipp_audio_codec_find(codec_type);
    if (!row) return nullptr;
    speech_kit_encoder* kit = nullptr;
    if (speech_kit_encoder_create(row->kit_codec, static_cast<int>(row->sample_rate),
                                  static_cast<int>(codec_type->bit_rate), codec_type->unused_byte,
                                  &kit) != 0)
        return nullptr;
    void* block = ipp_malloc(sizeof(IppAudioEncoder), "ipp audio encoder");
    VN_MEDIA_CHECK(block != nullptr, "enc!=0");
    auto* enc = new (block) IppAudioEncoder;
    enc->kit = kit;
    enc->byteSwap = row->byte_swap;
    enc->frameSamples = speech_kit_encoder_frame_samples(kit);
    enc->maxFrameBytes = speech_kit_encoder_max_bytes(kit);
    return enc;
}

// Accepts null. The kit object goes first, while the wrapper that points to it is still alive,
// then the wrapper's members, then the block.
void ipp_audio_encoder_destroy(void* encoder) {
    if (!encoder) return;
    auto* enc = static_cast<IppAudioEncoder*>(encoder);
    speech_kit_encoder_destroy(enc->kit);
    enc->~IppAudioEncoder();
    ipp_free(enc);
}

// Codes as many frames as the input and the payload space allow. A return of 0 does not mean all
// input was taken: the caller has to offer the bytes beyond *input_used again.
int ipp_audio_encode(void* encoder, const uint8_t* input, int input_bytes, int* input_used,
                     uint8_t* payload, int capacity, int* payload_bytes) {
    if (!encoder || !input || input_bytes < 0 || !input_used || !payload || capacity < 0 ||
        !payload_bytes)
        return CODEC_KIT_E_INVALID;
    auto* enc = static_cast<IppAudioEncoder*>(encoder);
    *input_used = 0;
    *payload_bytes = 0;
    // Counts whole 16-bit samples, so an odd last byte is never reported as used: 5 input bytes
    // give 2 samples.
    const int total = input_bytes / 2;
    int consumed = 0;
    int produced = 0;
    int16_t frame[kMaxFrameSamples];
    do {
        // A frame that might not fit the payload is not coded.
        if (capacity - produced < enc->maxFrameBytes) {
            // Too little room is an error only before the first frame; later it just ends the loop
            // with what is already coded. The test comes before the input count, so empty input
            // with a small buffer also returns the capacity error.
            if (produced == 0 && consumed == 0) return CODEC_KIT_E_CAPACITY;
            break;
        }
        int count = total - consumed;
        if (count > kMaxFrameSamples) count = kMaxFrameSamples;
        if (count <= 0) break;
        memcpy(frame, input + consumed * 2, count * sizeof(int16_t));  // any alignment
        int used = 0, bytes = 0;
        const int status = speech_kit_encode(enc->kit, frame, count, payload + produced,
                                             capacity - produced, &used, &bytes);
        // Both output counts are still 0 here, so frames coded earlier in this call are not
        // reported.
        if (status < 0) return status;
        // Without this exit a kit that takes no samples would keep the loop running forever.
        if (used <= 0) break;
        consumed += used;
        produced += bytes;
    } while (consumed < total);
    // Runs once over the whole output, so pairs are counted from the start of the payload rather
    // than from each frame. The decoder swaps its payload the same way.
    if (enc->byteSwap && produced > 0) swapWords(payload, produced);
    *input_used = consumed * 2;
    *payload_bytes = produced;
    return 0;
}

// Builds a decoder over kit functions supplied by the caller. A frame must have 1 to 960 samples
// because ipp_audio_decode uses a fixed stack buffer. On a null return the caller still owns the
// kit.
void* ipp_audio_decoder_create_over(const audio_codec_type* codec_type,
                                    const ipp_audio_kit_decoder* kit) {
    const ipp_audio_codec_row* row = ipp_audio_codec_find(codec_type);
    if (!row || !kit || !kit->decode || kit->frame_samples <= 0 ||
        kit->frame_samples > kMaxFrameSamples)
        return nullptr;
    return newDecoder(*row, *codec_type, *kit);
}

void* ipp_audio_decoder_create(const audio_codec_type* codec_type) {
    const ipp_audio_codec_row* row = ipp_audio_codec_find(codec_type);
    if (!row) return nullptr;
    speech_kit_decoder* kit = nullptr;
    if (speech_kit_decoder_create(row->kit_codec, static_cast<int>(row->sample_rate),
                                  static_cast<int>(codec_type->bit_rate), &kit) != 0)
        return nullptr;
    const ipp_audio_kit_decoder ops = {kit, speech_kit_decoder_frame_samples(kit), kitDecode,
                                       kitDestroy};
    return newDecoder(*row, *codec_type, ops);
}

void ipp_audio_decoder_destroy(void* decoder) {
    if (!decoder) return;
    auto* dec = static_cast<IppAudioDecoder*>(decoder);
    // The destroy function is optional; without one the kit handle is left alone.
    if (dec->kit.destroy) dec->kit.destroy(dec->kit.kit);
    dec->~IppAudioDecoder();
    ipp_free(dec);
}

// An empty payload is valid and stands for a lost frame: the loop body runs once and yields one
// frame. Otherwise decoding goes on until the payload ends, the output has no room for a full
// frame, or a piece has a bad length.
int ipp_audio_decode(void* decoder, const uint8_t* payload, int payload_bytes, int* input_used,
                     uint8_t* output, int capacity, int* output_bytes) {
    if (!decoder || payload_bytes < 0 || (payload_bytes > 0 && !payload) || !input_used ||
        !output || capacity < 0 || !output_bytes)
        return CODEC_KIT_E_INVALID;
    auto* dec = static_cast<IppAudioDecoder*>(decoder);
    *input_used = 0;
    *output_bytes = 0;
    const int frameSamples = dec->kit.frame_samples;
    const int frameOutBytes = frameSamples * static_cast<int>(sizeof(int16_t));
    if (capacity < frameOutBytes) return CODEC_KIT_E_CAPACITY;
    const uint8_t* input = payload;
    // The order is settled once per call. If learnByteOrder changes it midway, the rest of this
    // payload keeps the old order and the next call uses the new one.
    if (dec->byteSwap && payload_bytes > 0) {
        // The received payload is never written: the exchange works on a copy.
        dec->swapped.assign(payload, payload + payload_bytes);
        swapWords(dec->swapped.data(), payload_bytes);
        input = dec->swapped.data();
    }
    int consumed = 0;
    int produced = 0;  // bytes
    int16_t frame[kMaxFrameSamples];
    do {
        const int remaining = payload_bytes - consumed;
        const int length = remaining < dec->frameBytes ? remaining : dec->frameBytes;
        int type = SPEECH_KIT_FRAME_FULL;
        // With 10-byte frames and 2-byte SID frames, 22 bytes split into two full frames and one
        // SID frame. For rows with sid_bytes 0 the SID case is never reached, since length 0 is
        // already taken as lost.
        if (length == dec->frameBytes) {
            type = SPEECH_KIT_FRAME_FULL;
        } else if (length == 0) {
            type = SPEECH_KIT_FRAME_LOST;
        } else if (length == dec->sidBytes) {
            type = SPEECH_KIT_FRAME_SID;
        } else {
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                         "ipp_audio_decode: bad frame length (%d %d)\n", length, dec->frameBytes);
            // Frames decoded before the bad piece are kept and the call still returns 0. With
            // 10-byte frames, 15 bytes give one frame and *input_used = 10.
            dec->framesBadLength++;
            break;
        }
        const int result = dec->kit.decode(dec->kit.kit, length ? input + consumed : nullptr,
                                           length, type, frame, frameSamples);
        int samples = frameSamples;
        if (result > 0) {
            dec->framesOk++;
            // The kit's count is limited to one frame so the copy below stays inside the stack
            // buffer. A failed frame keeps the full frame length, which preserves the timing.
            samples = result < frameSamples ? result : frameSamples;
        } else {
            // A failed frame plays as silence rather than as stale memory.
            dec->framesError++;
            memset(frame, 0, frameOutBytes);
        }
        // Has to come before the copy, as it may mute the frame.
        if (dec->detect) learnByteOrder(dec, result, frame, samples);
        memcpy(output + produced, frame, samples * sizeof(int16_t));  // any alignment
        produced += samples * static_cast<int>(sizeof(int16_t));
        consumed += length;
    } while (consumed < payload_bytes && capacity - produced >= frameOutBytes);
    vn_debugout_write("ipp dec", static_cast<uint32_t>(consumed), static_cast<uint32_t>(produced),
                      0, 0);
    VN_MEDIA_CHECK(consumed <= payload_bytes, "SrcUsed<=input_size");
    VN_MEDIA_CHECK(produced <= capacity, "DstUsed<=output_size");
    *input_used = consumed;
    *output_bytes = produced;
    return 0;
}

// Fills the statistics only when get_stats is set. frames_swap_corrected receives the number of
// byte-order changes, not of frames.
void ipp_audio_decoder_control(void* decoder, audio_codec_control* control) {
    if (!decoder || !control || !control->get_stats || !control->stats) return;
    const auto* dec = static_cast<const IppAudioDecoder*>(decoder);
    control->stats->valid = 1;
    control->stats->frames_ok = dec->framesOk;
    control->stats->frames_error = dec->framesError;
    control->stats->frames_bad_length = dec->framesBadLength;
    control->stats->frames_swap_corrected = dec->swapChanges;
}

namespace {

int encodeEntry(void* codec, const uint8_t* input, int input_bytes, int* input_used,
                uint8_t* output, int output_capacity, int* output_used) {
    return ipp_audio_encode(codec, input, input_bytes, input_used, output, output_capacity,
                            output_used);
}

int decodeEntry(void* codec, const uint8_t* input, int input_bytes, int* input_used,
                uint8_t* output, int output_capacity, int* output_used) {
    return ipp_audio_decode(codec, input, input_bytes, input_used, output, output_capacity,
                            output_used);
}

}  // namespace

// The null entry is the control function, which only the decoder module provides.
const audio_codec_module ipp_audio_encoder_module = {ipp_audio_encoder_create,
                                                     ipp_audio_encoder_destroy, encodeEntry,
                                                     nullptr, IPP_AUDIO_CODEC_NAMES};
const audio_codec_module ipp_audio_decoder_module = {
    ipp_audio_decoder_create, ipp_audio_decoder_destroy, decodeEntry, ipp_audio_decoder_control,
    IPP_AUDIO_CODEC_NAMES};

void ipp_audio_install_modules() {
    // A slot of the registry's own list is never refused.
    (void)audio_codec_install_encoder(AUDIO_CODEC_SLOT_KIT, &ipp_audio_encoder_module);
    (void)audio_codec_install_decoder(AUDIO_CODEC_SLOT_KIT, &ipp_audio_decoder_module);
}
