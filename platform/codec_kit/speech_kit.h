// Speech codecs by name, one frame per call: G.711 A-law and mu-law (our
// own), G.722 (spandsp), G.729 Annex A (bcg729) and G.723.1 (libavcodec).
// G.722.1 and G.728 have no library here: their names are known and
// creation answers CODEC_KIT_E_NO_CODEC.
// Owner: the caller of create destroys. One thread at a time per coder.
#pragma once

#include <cstdint>

#include "platform/codec_kit/codec_kit_error.h"

// Kinds of frame handed to a decoder.
enum speech_kit_frame_type {
    SPEECH_KIT_FRAME_FULL = 0,  // a full frame of the codec's frame length
    SPEECH_KIT_FRAME_SID = 1,   // a silence-description frame (G.729 Annex B form)
    SPEECH_KIT_FRAME_LOST = 2,  // no input: conceal one frame
};

typedef struct speech_kit_encoder speech_kit_encoder;
typedef struct speech_kit_decoder speech_kit_decoder;

// kit_name: "IPP_G711A", "IPP_G711U", "IPP_G722", "IPP_G729A_FP",
// "IPP_G723.1" ("IPP_G722.1" and "IPP_G728" answer CODEC_KIT_E_NO_CODEC).
// sample_rate must be the codec's own; bit_rate selects a mode where the
// codec has several (G.723.1: 6300 encodes, 6300 and 5300 decode); option
// switches voice-activity detection on (non-zero) for G.729.
int speech_kit_encoder_create(const char* kit_name, int sample_rate, int bit_rate, int option,
                              speech_kit_encoder** out);
void speech_kit_encoder_destroy(speech_kit_encoder* encoder);  // null is fine
// Samples one call consumes, and the most bytes it can produce.
int speech_kit_encoder_frame_samples(const speech_kit_encoder* encoder);
int speech_kit_encoder_max_bytes(const speech_kit_encoder* encoder);
// Codes one frame from samples (count available). G.711 codes up to a frame
// of whatever is there; the others need a whole frame (else
// CODEC_KIT_E_SHORT_INPUT). *used: samples consumed; *produced: bytes
// written (0 when voice-activity detection sends nothing).
int speech_kit_encode(speech_kit_encoder* encoder, const int16_t* samples, int count,
                      uint8_t* payload, int capacity, int* used, int* produced);

int speech_kit_decoder_create(const char* kit_name, int sample_rate, int bit_rate,
                              speech_kit_decoder** out);
void speech_kit_decoder_destroy(speech_kit_decoder* decoder);  // null is fine
int speech_kit_decoder_frame_samples(const speech_kit_decoder* decoder);
// Decodes one frame of the given type into samples (capacity in samples).
// Answers the samples produced (positive) or a negative code.
int speech_kit_decode(speech_kit_decoder* decoder, const uint8_t* payload, int bytes,
                      speech_kit_frame_type type, int16_t* samples, int capacity);

// G.711 on single samples (tables built once; any thread).
uint8_t speech_kit_linear_to_alaw(int16_t sample);
uint8_t speech_kit_linear_to_ulaw(int16_t sample);
int16_t speech_kit_alaw_to_linear(uint8_t code);
int16_t speech_kit_ulaw_to_linear(uint8_t code);
