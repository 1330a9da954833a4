// The speech codecs (G.711 A/mu-law, G.722, G.722.1 and its Annex C, G.728,
// G.729 Annex A, G.723.1) as one encoder module and one decoder module of
// the audio codec registries: frame by frame, the frame type chosen by the
// payload length, G.722.1's payload words exchanged to and from network
// order (its decoder learns the order of a stream), decoder statistics.
// Codecs without a library here (G.722.1, G.728) answer null at creation.
// Contexts come from ipp_malloc (install the allocator first); each is used
// by one thread at a time; the table is constant.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"

struct ipp_audio_codec_row {
    // The first six columns in the shape of audio_codec_type.
    const char* name;
    uint32_t sample_rate;
    uint32_t rtp_clock_rate;
    uint32_t bit_rate;
    uint16_t frame_size_ms;
    uint16_t frames_per_rtp_packet;
    uint16_t count;
    const char* kit_codec;  // the kit's name of the codec
    int decoder_code;       // kept for the table's sake; our kit takes none
    int full_frame_type;
    int sid_type;
    int sid_bytes;
    int empty_type;
    bool byte_swap;
    bool byte_order_detection;
};

#define IPP_AUDIO_CODECS 8
extern const ipp_audio_codec_row ipp_audio_codecs[IPP_AUDIO_CODECS];
#define IPP_AUDIO_CODEC_NAMES "g711a g711u g722 g7221 g7221c g728 g729a g7231"

extern const audio_codec_module ipp_audio_encoder_module;
extern const audio_codec_module ipp_audio_decoder_module;
// Installs both modules into the registries' kit slot (start-up only).
void ipp_audio_install_modules();

// The row of the description's name, or null.
const ipp_audio_codec_row* ipp_audio_codec_find(const audio_codec_type* codec_type);

void* ipp_audio_encoder_create(const audio_codec_type* codec_type);
void ipp_audio_encoder_destroy(void* encoder);  // null is fine
// 16-bit samples in (bytes), payload out. Frames are coded while input
// remains and the payload can take one more whole frame; 0, or a negative
// kit code (no counts then; CODEC_KIT_E_CAPACITY when not even one fits).
[[nodiscard]] int ipp_audio_encode(void* encoder, const uint8_t* input, int input_bytes,
                                   int* input_used, uint8_t* payload, int capacity,
                                   int* payload_bytes);

void* ipp_audio_decoder_create(const audio_codec_type* codec_type);
void ipp_audio_decoder_destroy(void* decoder);  // null is fine
// Payload in, 16-bit samples out (capacity in bytes). No input decodes one
// lost frame. A frame of a length the codec does not take ends the call with
// the counts so far (logged and counted). 0, or CODEC_KIT_E_CAPACITY when
// the output cannot take even one frame.
[[nodiscard]] int ipp_audio_decode(void* decoder, const uint8_t* payload, int payload_bytes,
                                   int* input_used, uint8_t* output, int capacity,
                                   int* output_bytes);
// get_stats fills the statistics; anything else, or null, does nothing.
void ipp_audio_decoder_control(void* decoder, audio_codec_control* control);

// A decoder over a kit the caller gives (tests stand in for codecs the
// system has no library for). The kit is destroyed with the decoder.
struct ipp_audio_kit_decoder {
    void* kit;
    int frame_samples;
    // Samples produced (positive), 0 or negative for a failed frame.
    int (*decode)(void* kit, const uint8_t* payload, int bytes, int frame_type, int16_t* samples,
                  int capacity);
    void (*destroy)(void* kit);
};
void* ipp_audio_decoder_create_over(const audio_codec_type* codec_type,
                                    const ipp_audio_kit_decoder* kit);
