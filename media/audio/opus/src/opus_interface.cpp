/*
 * Adapts libopus to the registries' create, destroy, process and control functions, with samples
 * passing through as bytes. The encoder side hands out the libopus encoder itself and keeps no
 * state of its own, while the decoder side wraps the libopus decoder in a context holding its rate
 * and frame counts. Decoder calls reach that context through a marker check. Encoding and decoding
 * both go through a local 16-bit buffer, whose size bounds what one call can handle. Bad arguments
 * are answered before libopus is called, and libopus's own errors are logged and turned into the
 * module's codes.
 */
#include "media/audio/opus/opus_interface.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"

namespace {

// The longest frame libopus handles: 120 ms at 48000 Hz.
constexpr int kMaxFrameSamples = 5760;

// What a decoder handle points to. It is made by vn_opus_decoder_create and freed, with the
// libopus decoder inside, by vn_opus_decoder_destroy.
struct OpusDecoderContext {
    uint32_t marker;
    // Kept to turn 10 ms into samples when a lost packet is concealed.
    int sample_rate;
    // Counts successful calls, concealed ones included.
    uint32_t frames_decoded;
    // Counts only calls that libopus itself failed; invalid arguments or too little capacity leave
    // it alone.
    uint32_t frames_failed;
    OpusDecoder* decoder;  // owned
};

const char kDecoderTag[] = "opus decoder";

// A null type or null name is simply not a match, and the comparison is case-sensitive.
bool isOpus(const audio_codec_type* codec_type) {
    return codec_type && codec_type->name && strcmp(codec_type->name, OPUS_CODEC_NAMES) == 0;
}

// Applies one encoder setting; false (logged) when libopus refuses it.
bool setEncoder(OpusEncoder* encoder, int request, opus_int32 value, const char* what) {
    // opus_encoder_ctl is variadic and reads these settings as opus_int32, so value must keep that
    // type.
    const int result = opus_encoder_ctl(encoder, request, value);
    if (result == OPUS_OK) return true;
    vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING, "opus: %s %d refused (%d)\n", what,
                 value, result);
    return false;
}

// A null context passes through unchecked and comes back null, so each caller tests the result
// before using it.
OpusDecoderContext* checkedDecoder(void* context) {
    auto* d = static_cast<OpusDecoderContext*>(context);
    if (d) media_marker_check(&d->marker, kDecoderTag);
    return d;
}

}  // namespace

const audio_codec_module vn_opus_encoder_module = {vn_opus_encoder_create, vn_opus_encoder_destroy,
                                                   vn_opus_encode, vn_opus_encoder_control,
                                                   OPUS_CODEC_NAMES};
const audio_codec_module vn_opus_decoder_module = {vn_opus_decoder_create, vn_opus_decoder_destroy,
                                                   vn_opus_decode, vn_opus_decoder_control,
                                                   OPUS_CODEC_NAMES};

void vn_opus_install_modules() {
    // A slot of the registry's own list is never refused.
    (void)audio_codec_install_encoder(AUDIO_CODEC_SLOT_OPUS, &vn_opus_encoder_module);
    (void)audio_codec_install_decoder(AUDIO_CODEC_SLOT_OPUS, &vn_opus_decoder_module);
}

void* vn_opus_encoder_create(const audio_codec_type* codec_type) {
    if (!isOpus(codec_type)) return nullptr;
    if (codec_type->sample_rate != OPUS_CODEC_ENCODER_RATE) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "opus: encoder rate %u refused, 48000 only\n", codec_type->sample_rate);
        return nullptr;
    }
    int error = OPUS_OK;
    OpusEncoder* encoder =
        opus_encoder_create(OPUS_CODEC_ENCODER_RATE, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder || error != OPUS_OK) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "opus: opus_encoder_create failed (%d)\n", error);
        if (encoder) opus_encoder_destroy(encoder);
        return nullptr;
    }
    // The cap comes before the cast, so a huge unsigned rate cannot turn negative: 4294967295
    // would become -1, which libopus reads as "maximum bit rate". A rate of 0 passes through and
    // is refused by libopus, so creation fails.
    const int bitRate = static_cast<int>(std::min<uint32_t>(codec_type->bit_rate, 1000000));
    // Constrained variable rate, not constant: at a constant rate below
    // about 32 kbit/s the speech layer must fit each frame into a fixed
    // budget and raises its quantiser step until it does, so a loud tonal
    // signal (a tone, a sustained vowel) comes out as noise: full scale at
    // 8 kbit/s, most of its energy up to 24 kbit/s. Variable, the rate
    // follows the target over time, and such a signal at the lowest targets
    // takes what it needs (up to about twice the target).
    const bool ok =
        setEncoder(encoder, OPUS_SET_BITRATE_REQUEST, bitRate, "bit rate") &&
        setEncoder(encoder, OPUS_SET_INBAND_FEC_REQUEST, 1, "in-band FEC") &&
        setEncoder(encoder, OPUS_SET_BANDWIDTH_REQUEST, OPUS_AUTO, "bandwidth") &&
        setEncoder(encoder, OPUS_SET_VBR_REQUEST, 1, "VBR") &&
        setEncoder(encoder, OPUS_SET_VBR_CONSTRAINT_REQUEST, 1, "VBR constraint") &&
        setEncoder(encoder, OPUS_SET_COMPLEXITY_REQUEST, OPUS_CODEC_COMPLEXITY, "complexity");
    // The chain stops at the first refusal, and the encoder is released here so that a
    // half-configured one is not handed out.
    if (!ok) {
        opus_encoder_destroy(encoder);
        return nullptr;
    }
    return encoder;
}

void vn_opus_encoder_destroy(void* encoder) {
    if (encoder) opus_encoder_destroy(static_cast<OpusEncoder*>(encoder));
}

int vn_opus_encode(void* encoder, const uint8_t* input, int input_bytes, int* input_used,
                   uint8_t* output, int output_capacity, int* output_used) {
    // Cleared before any check, so every failing return reports nothing used and nothing written.
    if (input_used) *input_used = 0;
    if (output_used) *output_used = 0;
    if (!encoder || !input || !output || input_bytes < 2 || output_capacity < 1)
        return vn_opus_error(audio_error_kind::invalid);
    const int samples = input_bytes / 2;
    // Keeps the copy inside pcm: at most 5760 samples, or 11520 bytes. Shorter lengths that are no
    // Opus frame, such as 1000 samples, are left for libopus to refuse.
    if (samples > kMaxFrameSamples) return vn_opus_error(audio_error_kind::invalid);
    // The caller's bytes need not be aligned for 16-bit access.
    opus_int16 pcm[kMaxFrameSamples];
    memcpy(pcm, input, static_cast<size_t>(samples) * 2);
    const opus_int32 written =
        opus_encode(static_cast<OpusEncoder*>(encoder), pcm, samples, output, output_capacity);
    if (written < 0) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "vn_opus_encode: opus_encode returned error %d\n", written);
        return vn_opus_error(audio_error_kind::refused);
    }
    if (input_used) *input_used = input_bytes;
    if (output_used) *output_used = written;
    return AUDIO_OK;
}

void vn_opus_encoder_control(void* encoder, audio_codec_control* control) {
    if (!encoder || !control) return;
    auto* e = static_cast<OpusEncoder*>(encoder);
    // Creation turns in-band FEC on, but libopus adds the redundant data only when the expected
    // loss is above zero, so this hint is what brings it into use. A refused value is only logged
    // and the previous one stays.
    if (control->set_packet_loss) {
        const int percent = audio_codec_loss_percent(control->packet_loss);
        setEncoder(e, OPUS_SET_PACKET_LOSS_PERC_REQUEST, percent, "packet loss");
    }
    if (control->set_throttle) {
        // Worked out from the constant and not from the current setting, so repeated throttling
        // does not add up and 0 restores full complexity. Throttle 2 gives 4 and 6 gives 0; 9
        // would give -3, which libopus refuses, so it is held at 0.
        const int complexity = control->throttle > OPUS_CODEC_COMPLEXITY
                                   ? 0
                                   : OPUS_CODEC_COMPLEXITY - control->throttle;
        setEncoder(e, OPUS_SET_COMPLEXITY_REQUEST, complexity, "complexity");
    }
}

void* vn_opus_decoder_create(const audio_codec_type* codec_type) {
    if (!isOpus(codec_type)) return nullptr;
    const uint32_t rate = codec_type->sample_rate;
    if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "opus: decoder rate %u refused\n", rate);
        return nullptr;
    }
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(rate), 1, &error);
    if (!decoder || error != OPUS_OK) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "opus: opus_decoder_create failed (%d)\n", error);
        if (decoder) opus_decoder_destroy(decoder);
        return nullptr;
    }
    auto* d = static_cast<OpusDecoderContext*>(vn_calloc(sizeof(OpusDecoderContext), kDecoderTag));
    // Set before the handle leaves this function, because every later call checks it.
    media_marker_set(&d->marker);
    d->sample_rate = static_cast<int>(rate);
    d->decoder = decoder;
    return d;
}

void vn_opus_decoder_destroy(void* decoder) {
    OpusDecoderContext* d = checkedDecoder(decoder);
    if (!d) return;
    // The marker goes first, while the context is still allocated; the libopus decoder follows,
    // since its pointer is read from the context that is freed last.
    media_marker_destroy(&d->marker, kDecoderTag);
    opus_decoder_destroy(d->decoder);
    vn_free(d);
}

int vn_opus_decode(void* decoder, const uint8_t* payload, int payload_bytes, int* input_used,
                   uint8_t* output, int output_capacity, int* output_used) {
    OpusDecoderContext* d = checkedDecoder(decoder);
    if (!d || !output || output_capacity < 0 || payload_bytes < 0)
        return vn_opus_error(audio_error_kind::invalid);
    // Whole samples only, and never more than pcm holds: 641 bytes give 320 samples, while 16384
    // bytes give 8192, cut to 5760.
    const int capacitySamples = std::min(output_capacity / 2, kMaxFrameSamples);
    int samples = capacitySamples;
    const bool conceal = !payload || payload_bytes == 0;
    if (conceal) {
        // Concealment needs an exact duration, because libopus fills whatever length it is given.
        // At 48000 Hz 10 ms is 480 samples: 1920 bytes of capacity give 960 samples, 1000 bytes
        // give 480, and 900 bytes are too few.
        const int samples10ms = d->sample_rate / 100;
        if (capacitySamples < samples10ms) return vn_opus_error(audio_error_kind::capacity);
        samples = capacitySamples >= 2 * samples10ms ? 2 * samples10ms : samples10ms;
    }
    opus_int16 pcm[kMaxFrameSamples];
    // With a payload, samples is only an upper limit: a packet that decodes to more is an error,
    // not cut short.
    const int result = conceal ? opus_decode(d->decoder, nullptr, 0, pcm, samples, 1)
                               : opus_decode(d->decoder, payload, payload_bytes, pcm, samples, 0);
    if (result <= 0) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "opus_decode: opus_decode returned error %d\n", result);
        d->frames_failed++;
        if (output_used) *output_used = 0;
        return vn_opus_error(audio_error_kind::refused);
    }
    // Reached only on success, so a failed call leaves the caller's buffer untouched. The result
    // is at most samples, which already fits the capacity, and copying bytes puts no alignment
    // demand on output.
    memcpy(output, pcm, static_cast<size_t>(result) * 2);
    if (input_used) *input_used = conceal ? 0 : payload_bytes;
    if (output_used) *output_used = result * 2;
    d->frames_decoded++;
    return AUDIO_OK;
}

void vn_opus_decoder_control(void* decoder, audio_codec_control* control) {
    OpusDecoderContext* d = checkedDecoder(decoder);
    // Requests without get_stats, or with nowhere to put the answer, are ignored.
    if (!d || !control || !control->get_stats || !control->stats) return;
    control->stats->valid = 1;
    // Totals since the decoder was created; reading them does not reset them.
    control->stats->frames_ok = d->frames_decoded;
    control->stats->frames_error = d->frames_failed;
}
