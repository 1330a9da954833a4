/*
 * Wraps libspeex behind the registry's codec tables: the void pointer a create call hands out is a
 * SpeexContext, which the later calls cast back. Creation maps the codec description to a libspeex
 * mode, applies the settings and stores the frame size that encode and decode check their buffers
 * against. Each of those calls passes one frame through an aligned stack array. The bit buffer
 * lives as long as the context, so encode must empty it before returning.
 */
#include "media/audio/speex_stuff/speex_interface.h"

#include <speex/speex.h>

#include <cstring>
#include <string>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_memory.h"

namespace {

// 20 ms at 32000 Hz, the largest Speex frame.
constexpr int kMaxFrameSamples = 640;

// Encoder and decoder alike: the state, its bit buffer, the frame size.
struct SpeexContext {
    // Made by speex_encoder_init or speex_decoder_init; the void pointer does not tell which, so a
    // context must go back to the destroy function of its own kind.
    void* state;
    SpeexBits bits;
    int frame_size;
};

// The mode of a codec description, or -1 when it is not ours.
int modeOf(const audio_codec_type* codec_type) {
    if (!codec_type || !codec_type->name) return -1;
    // Spaces at both ends let one search match whole names: " speex " is not found, " speex_wb "
    // is.
    const std::string names = " " SPEEX_CODEC_NAMES " ";
    // A name holding a space, such as "speex_nb speex_wb", would match a stretch of the list, so
    // it is turned away first.
    if (!*codec_type->name || strchr(codec_type->name, ' ') ||
        names.find(std::string(" ") + codec_type->name + " ") == std::string::npos)
        return -1;
    // The rate alone picks the mode: speex_nb at 16000 runs wideband.
    switch (codec_type->sample_rate) {
        case 8000:
            return SPEEX_MODEID_NB;
        case 16000:
            return SPEEX_MODEID_WB;
        case 32000:
            return SPEEX_MODEID_UWB;
        default:
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING, "speex: rate %u refused\n",
                         codec_type->sample_rate);
            return -1;
    }
}

SpeexContext* newContext(const char* tag) {
    return static_cast<SpeexContext*>(vn_calloc(sizeof(SpeexContext), tag));
}

}  // namespace

const audio_codec_module vn_speex_encoder_module = {vn_speex_encoder_create,
                                                    vn_speex_encoder_destroy, vn_speex_encode,
                                                    vn_speex_encoder_control, SPEEX_CODEC_NAMES};
const audio_codec_module vn_speex_decoder_module = {
    vn_speex_decoder_create, vn_speex_decoder_destroy, vn_speex_decode, nullptr, SPEEX_CODEC_NAMES};

void vn_speex_install_modules() {
    // A slot of the registry's own list is never refused.
    (void)audio_codec_install_encoder(AUDIO_CODEC_SLOT_SPEEX, &vn_speex_encoder_module);
    (void)audio_codec_install_decoder(AUDIO_CODEC_SLOT_SPEEX, &vn_speex_decoder_module);
}

void* vn_speex_encoder_create(const audio_codec_type* codec_type) {
    const int mode = modeOf(codec_type);
    if (mode < 0) return nullptr;
    void* state = speex_encoder_init(speex_lib_get_mode(mode));
    if (!state) return nullptr;
    SpeexContext* c = newContext("speex encoder");
    c->state = state;
    spx_int32_t value = SPEEX_CODEC_COMPLEXITY;
    speex_encoder_ctl(state, SPEEX_SET_COMPLEXITY, &value);
    // The library works out bit rates from the sampling rate, so this precedes the bit rate
    // request.
    value = static_cast<spx_int32_t>(codec_type->sample_rate);
    speex_encoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &value);
    value = SPEEX_CODEC_QUALITY;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &value);
    // SPEEX_SET_BITRATE makes the library choose the quality that fits the rate, overriding the
    // one just set, so it must come after SPEEX_SET_QUALITY. 24000 is asked for; 0 or 6000 leaves
    // quality 8 in place.
    if (codec_type->bit_rate >= 8000 && codec_type->bit_rate <= 80000) {
        value = static_cast<spx_int32_t>(codec_type->bit_rate);
        speex_encoder_ctl(state, SPEEX_SET_BITRATE, &value);
    }
    value = 0;
    speex_encoder_ctl(state, SPEEX_SET_VAD, &value);
    speex_encoder_ctl(state, SPEEX_SET_DTX, &value);
    speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &c->frame_size);
    speex_bits_init(&c->bits);
    return c;
}

void vn_speex_encoder_destroy(void* encoder) {
    auto* c = static_cast<SpeexContext*>(encoder);
    if (!c) return;
    // The bit buffer and the library state are reached through the context, so both are released
    // before it.
    speex_bits_destroy(&c->bits);
    speex_encoder_destroy(c->state);
    vn_free(c);
}

int vn_speex_encode(void* encoder, const uint8_t* input, int input_bytes, int* input_used,
                    uint8_t* output, int output_capacity, int* output_used) {
    auto* c = static_cast<SpeexContext*>(encoder);
    if (input_used) *input_used = 0;
    if (output_used) *output_used = 0;
    if (!c || !input || !output || output_capacity < 0)
        return vn_speex_error(audio_error_kind::invalid);
    // Two bytes a sample: a wideband frame of 320 samples takes 640 bytes, and input beyond that
    // is left for the next call.
    const int frameBytes = c->frame_size * 2;
    if (input_bytes < frameBytes || c->frame_size > kMaxFrameSamples)
        return vn_speex_error(audio_error_kind::invalid);
    spx_int16_t pcm[kMaxFrameSamples];  // the caller's bytes need not be aligned
    memcpy(pcm, input, static_cast<size_t>(frameBytes));
    // Set before encoding, since the encoder's state moves on with this frame even if its payload
    // is then dropped.
    if (input_used) *input_used = frameBytes;
    if (!speex_encode_int(c->state, pcm, &c->bits)) {
        speex_bits_reset(&c->bits);
        return AUDIO_OK;
    }
    speex_bits_insert_terminator(&c->bits);
    // speex_bits_write stops at the capacity it is given, so a payload that is too large is caught
    // here instead of going out cut short.
    if (speex_bits_nbytes(&c->bits) > output_capacity) {
        // Without the reset the next frame would be appended to this one.
        speex_bits_reset(&c->bits);
        return vn_speex_error(audio_error_kind::capacity);
    }
    const int written =
        speex_bits_write(&c->bits, reinterpret_cast<char*>(output), output_capacity);
    speex_bits_reset(&c->bits);
    if (output_used) *output_used = written;
    return AUDIO_OK;
}

void vn_speex_encoder_control(void* encoder, audio_codec_control* control) {
    auto* c = static_cast<SpeexContext*>(encoder);
    if (!c || !control || !control->set_packet_loss) return;
    spx_int32_t percent = audio_codec_loss_percent(control->packet_loss);
    speex_encoder_ctl(c->state, SPEEX_SET_PLC_TUNING, &percent);
}

void* vn_speex_decoder_create(const audio_codec_type* codec_type) {
    const int mode = modeOf(codec_type);
    if (mode < 0) return nullptr;
    void* state = speex_decoder_init(speex_lib_get_mode(mode));
    if (!state) return nullptr;
    SpeexContext* c = newContext("speex decoder");
    c->state = state;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &c->frame_size);
    spx_int32_t value = static_cast<spx_int32_t>(codec_type->sample_rate);
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &value);
    value = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &value);
    speex_bits_init(&c->bits);
    return c;
}

void vn_speex_decoder_destroy(void* decoder) {
    auto* c = static_cast<SpeexContext*>(decoder);
    if (!c) return;
    speex_bits_destroy(&c->bits);
    speex_decoder_destroy(c->state);
    vn_free(c);
}

int vn_speex_decode(void* decoder, const uint8_t* payload, int payload_bytes, int* input_used,
                    uint8_t* output, int output_capacity, int* output_used) {
    auto* c = static_cast<SpeexContext*>(decoder);
    if (!c || !output || payload_bytes < 0) return vn_speex_error(audio_error_kind::invalid);
    if (output_used) *output_used = 0;
    // Checked before the library is called, so a refused call does not advance the decoder. The
    // second test keeps the frame within pcm.
    if (output_capacity < c->frame_size * 2 || c->frame_size > kMaxFrameSamples)
        return vn_speex_error(audio_error_kind::capacity);
    spx_int16_t pcm[kMaxFrameSamples];
    int result = 0;
    if (payload && payload_bytes > 0) {
        // Replaces what the buffer held, so bits left from an earlier payload do not reach this
        // decode.
        speex_bits_read_from(&c->bits, reinterpret_cast<const char*>(payload), payload_bytes);
        result = speex_decode_int(c->state, &c->bits, pcm);
        // A frame that reads past the payload is corrupt too.
        if (result == 0 && speex_bits_remaining(&c->bits) < 0) result = -2;
    } else {
        // A null bit buffer tells the library that the packet was lost, and it makes up a frame
        // from its state.
        result = speex_decode_int(c->state, nullptr, pcm);
    }
    if (result != 0) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "speex: speex_decode_int returned %d\n", result);
        return vn_speex_error(audio_error_kind::refused);
    }
    memcpy(output, pcm, static_cast<size_t>(c->frame_size) * 2);
    // The whole payload counts as used, although just its first frame is decoded; concealment
    // without a payload uses nothing.
    if (input_used) *input_used = payload ? payload_bytes : 0;
    if (output_used) *output_used = c->frame_size * 2;
    return AUDIO_OK;
}

int vn_speex_frame_size(void* context) {
    return context ? static_cast<SpeexContext*>(context)->frame_size : 0;
}

void* vn_speex_state(void* context) {
    return context ? static_cast<SpeexContext*>(context)->state : nullptr;
}
