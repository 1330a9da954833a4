// The comfort-noise decoder module "cn" of the decoder registry: the audio
// decoder gives it each received SID payload (RFC 3389) and asks it, without
// input, for noise whenever a silent stretch needs audio. The noise comes
// from the fixed-point comfort-noise codec of the audio device layer; it is
// continuous from one block to the next, and a new SID is blended in faster
// on the first block after it. Contexts are used by one thread at a time.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_util/audio_error.h"

#define CN_CODEC_NAMES "cn"

// This module's failure codes (row "comfort noise").
constexpr int webrtc_cn_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::comfort_noise, kind);
}

extern const audio_codec_module webrtc_cn_decoder_module;
// Installs the module into the decoder registry's comfort-noise slot
// (start-up only).
void webrtc_cn_install_module();

// Null unless the codec name is "cn".
void* cn_decoder_create(const audio_codec_type* codec_type);
void cn_decoder_destroy(void* decoder);  // null is fine
// A payload (any length; a first byte above 127 is not applied) updates the
// noise description and starts a new period. With output_bytes > 0 the
// output gets output_bytes / 2 samples of noise (at most 640: more is
// logged, the refused code, no output) and *output_used their bytes.
// *input_used is never written.
[[nodiscard]] int cn_decoder_process(void* decoder, const uint8_t* payload, int payload_bytes,
                                     int* input_used, uint8_t* output, int output_bytes,
                                     int* output_used);
