// The Opus codec modules "opus" of both registries, over libopus: 16-bit
// mono in and out. The encoder works at 48000 Hz (VoIP application, in-band
// FEC, constrained variable bit rate, complexity 6 lowered by the throttle,
// the loss hint as the expected loss); the decoder at any rate libopus takes (8000, 12000,
// 16000, 24000, 48000), concealing lost packets and counting frames for the
// statistics. Contexts are used by one thread at a time.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_util/audio_error.h"

#define OPUS_CODEC_NAMES "opus"
#define OPUS_CODEC_COMPLEXITY 6  // before throttling
#define OPUS_CODEC_ENCODER_RATE 48000

// This module's failure codes (row "opus codec").
constexpr int vn_opus_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::opus, kind);
}

extern const audio_codec_module vn_opus_encoder_module;
extern const audio_codec_module vn_opus_decoder_module;
// Installs both modules into the registries' Opus slot (start-up only).
void vn_opus_install_modules();

// Null unless the name is "opus" and the rate 48000; also null (logged)
// when libopus refuses the settings (a bit rate it cannot take). The
// context is libopus's encoder itself.
void* vn_opus_encoder_create(const audio_codec_type* codec_type);
void vn_opus_encoder_destroy(void* encoder);  // null is fine
// Encodes input_bytes / 2 samples (one whole Opus frame: 2.5 to 60 ms) into
// at most output_capacity bytes. 0 with every input byte used; a refused
// frame is logged and answers the refused code with nothing used or written.
[[nodiscard]] int vn_opus_encode(void* encoder, const uint8_t* input, int input_bytes,
                                 int* input_used, uint8_t* output, int output_capacity,
                                 int* output_used);
// set_packet_loss: the expected loss percent; set_throttle: complexity
// 6 - throttle (0 from 6 on). Other fields are ignored.
void vn_opus_encoder_control(void* encoder, audio_codec_control* control);

// Null unless the name is "opus" and libopus takes the rate.
void* vn_opus_decoder_create(const audio_codec_type* codec_type);
void vn_opus_decoder_destroy(void* decoder);  // null is fine
// A payload decodes into at most output_capacity / 2 samples; no payload
// conceals 20 ms when the capacity holds it, else 10 ms (less than 10 ms:
// the capacity code). Failures are logged and counted (the refused code, nothing
// written); successes count decoded frames.
[[nodiscard]] int vn_opus_decode(void* decoder, const uint8_t* payload, int payload_bytes,
                                 int* input_used, uint8_t* output, int output_capacity,
                                 int* output_used);
// get_stats fills valid, frames decoded and frames that failed.
void vn_opus_decoder_control(void* decoder, audio_codec_control* control);
