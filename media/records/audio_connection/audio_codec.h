// The codec-module interface and the two codec registries. Encoders and
// decoders hold no codec themselves: they walk a registry in order and take
// the first module whose create accepts the codec description. Registries
// are fixed tables of slots (encoder 5, decoder 7); each codec module
// installs itself into its slot at start-up, before any encoder or decoder
// is made; empty slots are skipped. Codec contexts are used by one object at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_util/audio_error.h"

// Stream kinds of audio_codec_type.stream_type_index.
#define AUDIO_STREAM_AUDIO 0
#define AUDIO_STREAM_COMFORT_NOISE 1
#define AUDIO_STREAM_RFC2833 2
#define MAX_AUDIO_STREAM_TYPE 3

// Compared and hashed as a whole record: bytes without a meaning stay zero.
struct audio_codec_type {
    const char* name;  // "g711a", "opus", "speex_wb", "cn", "rfc2833", ...
    uint32_t sample_rate;
    uint32_t rtp_clock_rate;
    uint32_t bit_rate;
    uint16_t frame_size_ms;
    uint16_t frames_per_rtp_packet;
    uint16_t unused_count;
    uint8_t stream_type_index;
    uint8_t unused_byte;
};

// Equality and hash of two descriptions field by field, the name by its
// text (a null name equals only a null name): whole-record comparison would
// read padding and compare the name's address.
bool audio_codec_type_equal(const audio_codec_type& a, const audio_codec_type& b);
size_t audio_codec_type_hash(const audio_codec_type& type);

struct audio_codec_stats {
    uint32_t valid;
    uint32_t frames_ok;
    uint32_t frames_error;
    uint32_t frames_bad_length;
    uint32_t frames_swap_corrected;
};

struct audio_codec_control {
    uint8_t set_packet_loss;
    uint8_t set_name;
    uint8_t set_throttle;
    uint8_t zero;
    uint16_t packet_loss;  // 1/256 units, 0..255
    uint16_t throttle;     // 0: none
    const char* name;
    uint8_t get_stats;
    uint8_t zero2[3];
    audio_codec_stats* stats;
};

// The percent an encoder is told for the control's packet_loss hint (0..255
// in 1/256 units): (hint x 100 + 128) / 256, at most 100.
int audio_codec_loss_percent(uint16_t packet_loss);

// The encoder's smoothed loss hint after a report of `loss` (1/256 units;
// more than 255 is cut to 255): a rise goes half-way at once, (current +
// loss + 1) / 2; a fall a sixteenth of the way, (current x 15 + loss + 8) / 16.
int audio_codec_smooth_loss_hint(int current, int loss);

// RTP timestamp units one packet of the codec spans: its samples
// (frame_size_ms x frames_per_rtp_packet x sample_rate / 1000) scaled by
// rtp_clock_rate / sample_rate when the two differ. 0 without a rate.
uint32_t audio_codec_packet_timestamp_step(const audio_codec_type& type);

struct audio_codec_module {
    // Null when the codec is not this module's (recognised by name).
    void* (*create)(const audio_codec_type* codec_type);
    void (*destroy)(void* codec);
    // Byte counts throughout. Encoders: 16-bit mono samples in, payload out.
    // Decoders: payload in, 16-bit mono out; no input (null, 0) conceals.
    // Answers 0 or a failure code of the codec module's own row.
    int (*process)(void* codec, const uint8_t* input, int input_bytes, int* input_used,
                   uint8_t* output, int output_capacity, int* output_used);
    void (*control)(void* codec, audio_codec_control* control);  // may be null
    const char* names;  // accepted names separated by blanks
};

#define AUDIO_ENCODER_MODULES 5
#define AUDIO_DECODER_MODULES 7
// Slots of both registries (encoder slots 0..4, decoder 0..6).
enum audio_codec_slot {
    AUDIO_CODEC_SLOT_KIT = 0,  // speech codecs over the signal-processing kit
    AUDIO_CODEC_SLOT_SPEEX = 1,
    AUDIO_CODEC_SLOT_OPUS = 4,
    AUDIO_CODEC_SLOT_COMFORT_NOISE = 5,  // decoders only
    AUDIO_CODEC_SLOT_RFC2833 = 6,        // decoders only
};

// This module's failure codes (row "audio connection").
constexpr int audio_connection_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::connection, kind);
}

// Start-up only. Answers audio_connection_error(audio_error_kind::invalid)
// for a slot outside the registry.
[[nodiscard]] int audio_codec_install_encoder(int slot, const audio_codec_module* module);
[[nodiscard]] int audio_codec_install_decoder(int slot, const audio_codec_module* module);

// The first module in registry order that accepts codec_type; its context
// (null when none accepts) and *module. A module with control is told the
// name once (set_name, also when empty).
void* audio_codec_create_encoder(const audio_codec_type* codec_type,
                                 const audio_codec_module** module, const char* name);
void* audio_codec_create_decoder(const audio_codec_type* codec_type,
                                 const audio_codec_module** module, const char* name);

// Every installed module's names followed by a blank, in registry order;
// answers the length (truncated to size - 1, always terminated).
int audio_encoder_list_codecs(char* buffer, size_t size);
int audio_decoder_list_codecs(char* buffer, size_t size);
