// RFC 2833 (RFC 4733) telephone events, both directions.
// - The decoder module "rfc2833" of the decoder registry turns one received
//   event payload into a fixed 6-byte record (rfc2833_event_record) for the
//   audio decoder, which reports the events. Contexts are used by one thread
//   at a time.
// - The sender sequences the event payloads of a digit string for the audio
//   encoder: one call per packet period, `repeats` periods per digit, the
//   last packet of each digit with the end bit. Owned by its caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_util/audio_error.h"

#define RFC2833_CODEC_NAMES "rfc2833"
#define RFC2833_PAYLOAD_BYTES 4
#define RFC2833_RECORD_BYTES 6
#define RFC2833_VOLUME 9      // the volume of every event we send (-dBm0)
#define RFC2833_END_BIT 0x80  // in payload byte 1

#define RFC2833_MAX_DIGITS 64

// This module's failure codes (row "DTMF").
constexpr int dtmf_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::dtmf, kind);
}

// The decoder's output, host byte order. Every field but valid means
// nothing when valid is 0 (a payload shorter than 4 bytes).
struct rfc2833_event_record {
    uint8_t valid;
    uint8_t event;
    uint8_t volume;  // payload byte 1 without the end and reserved bits
    uint8_t spare;
    uint16_t duration;  // timestamp units
};
static_assert(sizeof(rfc2833_event_record) == RFC2833_RECORD_BYTES, "6-byte record");

extern const audio_codec_module rfc2833_decoder_module;
// Installs the decoder module into its registry slot (start-up only).
void rfc2833_install_module();

// Null unless the codec name is "rfc2833".
void* rfc2833_decoder_create(const audio_codec_type* codec_type);
void rfc2833_decoder_destroy(void* decoder);  // null is fine
// With output_capacity >= 6 writes the record of the payload (valid only
// when payload_bytes >= 4) and sets *output_used to 6; a smaller capacity
// writes nothing and leaves *output_used alone (the capacity code).
// *input_used is never written. 0 on success.
[[nodiscard]] int rfc2833_decoder_process(void* decoder, const uint8_t* payload, int payload_bytes,
                                          int* input_used, uint8_t* output, int output_capacity,
                                          int* output_used);

// --- sender --------------------------------------------------------------------

// Event code of a digit to send: '0'..'9' -> 0..9, '*' -> 10, '#' -> 11;
// -1 for anything else (such a character sends nothing but takes its
// periods).
int rfc2833_event_code(char digit);

struct rfc2833_sender {
    char digits[RFC2833_MAX_DIGITS];
    int digit_count;
    int index;          // the current digit
    int sent;           // periods used for the current digit
    int repeats;        // periods per digit, at least 1
    uint16_t duration;  // RTP clock / 10, the same in every packet
};

// Replaces the queue: count is cut to 64, repeats below 1 count as 1.
void rfc2833_sender_start(rfc2833_sender* sender, const char* digits, int count, int repeats,
                          uint32_t rtp_clock_rate);
bool rfc2833_sender_active(const rfc2833_sender* sender);

// One packet period. Answers RFC2833_PAYLOAD_BYTES with the payload written
// (event, end bit | volume, big-endian duration), or 0 when this period
// sends nothing (an idle sender or a digit without an event code).
// *first_of_digit tells the caller to take the current RTP timestamp as the
// event's timestamp (set for the period that starts a digit, sent or not).
[[nodiscard]] int rfc2833_sender_next(rfc2833_sender* sender,
                                      uint8_t payload[RFC2833_PAYLOAD_BYTES], bool* first_of_digit);
