// The Speex codec modules "speex_nb", "speex_wb" and "speex_uwb" of both
// registries, over libspeex: 16-bit mono, one Speex frame (20 ms) per call.
// The mode follows the codec's rate (8000 narrowband, 16000 wideband, 32000
// ultra-wideband); the encoder runs at complexity 3 and quality 8, a bit
// rate from 8000 to 80000 asked for in place of quality 8's, no VAD or DTX;
// the decoder enhances and conceals lost frames. Contexts are used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_util/audio_error.h"

#define SPEEX_CODEC_NAMES "speex_nb speex_wb speex_uwb"
#define SPEEX_CODEC_COMPLEXITY 3
#define SPEEX_CODEC_QUALITY 8

// This module's failure codes (row "speex codec").
constexpr int vn_speex_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::speex, kind);
}

extern const audio_codec_module vn_speex_encoder_module;
extern const audio_codec_module vn_speex_decoder_module;
// Installs both modules into the registries' Speex slot (start-up only).
void vn_speex_install_modules();

// Null unless the name is one of the three and the rate 8000, 16000 or
// 32000 (another rate is logged).
void* vn_speex_encoder_create(const audio_codec_type* codec_type);
void vn_speex_encoder_destroy(void* encoder);  // null is fine
// Encodes the first frame of the input (input_bytes must hold one: else
// the invalid code, nothing used). *input_used = frame bytes; *output_used =
// the payload's bytes, 0 when the frame is not to be sent. A payload larger
// than output_capacity is dropped (the capacity code, the frame used).
[[nodiscard]] int vn_speex_encode(void* encoder, const uint8_t* input, int input_bytes,
                                  int* input_used, uint8_t* output, int output_capacity,
                                  int* output_used);
// set_packet_loss tunes the decoder-side concealment for that loss
// percent; the throttle and the name are ignored.
void vn_speex_encoder_control(void* encoder, audio_codec_control* control);

void* vn_speex_decoder_create(const audio_codec_type* codec_type);
void vn_speex_decoder_destroy(void* decoder);  // null is fine
// Decodes the payload's first frame, or conceals one frame without a
// payload, into output (which must hold one frame: else the capacity code).
// A corrupt payload answers the refused code with no output.
[[nodiscard]] int vn_speex_decode(void* decoder, const uint8_t* payload, int payload_bytes,
                                  int* input_used, uint8_t* output, int output_capacity,
                                  int* output_used);

// Samples per frame of a context (either kind); the libspeex state, so
// that tests can read the library's settings back.
int vn_speex_frame_size(void* context);
void* vn_speex_state(void* context);
