// H.263 video over the codec kit: the encoder sizes pictures, runs its own
// rate control and sends the bitstream in RTP packets by GOB (RFC 2190 mode
// A/B for payload type 34, RFC 4629 otherwise); the decoder reassembles
// packets into pictures and reports each through the stage's callback. One
// framework worker uses an object at a time; bad input gives a status, never
// a stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/h261_h263/ipp_video_codec.h"

extern const ipp_video_encoder_ops ipp_h263_encoder_ops;
extern const ipp_video_decoder_ops ipp_h263_decoder_ops;

#define IPP_H263_PAYLOAD_TYPE 34
#define IPP_H263_FALLBACK_FRAMES 60

struct ipp_h263_encoder;
struct ipp_h263_decoder;

ipp_h263_encoder* ipp_h263_encoder_create(const ipp_encoder_create_record* record);
void ipp_h263_encoder_destroy(ipp_h263_encoder* encoder);  // null is fine
// Codes one YUV 4:2:0 surface (the caller keeps its reference).
void ipp_h263_encode(ipp_h263_encoder* encoder, videosurface** surface);
// A fixed QP outside 1..31 is clamped, with a log line.
void ipp_h263_set_rate(ipp_h263_encoder* encoder, const ipp_rate_record* rate);
void ipp_h263_control(ipp_h263_encoder* encoder, const ipp_control_record* control);

ipp_h263_decoder* ipp_h263_decoder_create(const ipp_decoder_create_record* record);
void ipp_h263_decoder_destroy(ipp_h263_decoder* decoder);  // null is fine
void ipp_h263_decode_packet(ipp_h263_decoder* decoder, const ipp_decode_input* input);

// The encoder's state that tests and tools look at.
struct ipp_h263_encoder_state {
    int width;  // of the last coded picture
    int height;
    int source_format;  // 2 QCIF, 3 CIF, 4 4CIF (payload type 34), else 0
    int fallback_counter;
    int fallback_level;
    int frames_coded;
    int frames_dropped;
    int last_qp;
    double buffer_level;
    double target_level;
    double max_level;
    uint32_t bit_rate;
    int fixed_qp;
};
void ipp_h263_encoder_get_state(const ipp_h263_encoder* encoder, ipp_h263_encoder_state* out);
// The buffer limit of one coded picture of width x height.
int ipp_h263_output_limit(int width, int height);

// --- picture sizes ------------------------------------------------------------

struct ipp_h263_size {
    int width;
    int height;
    int source_format;  // 0 for sizes outside payload type 34
};
// Payload type 34: 4CIF from 704x756 up, CIF from 352x288, else QCIF.
ipp_h263_size ipp_h263_standard_size(int width, int height);
// Other payload types without fallback: the next multiples of 16.
ipp_h263_size ipp_h263_dynamic_size(int width, int height);
// The size of a fallback level (1 1024x768, 2 704x576, 3 and above 352x288).
ipp_h263_size ipp_h263_fallback_size(int level);

// --- payload headers (RFC 2190 and RFC 4629) -------------------------------

// One RTP payload of a coded picture: bit range, GOB start, marker.
struct ipp_h263_span {
    uint32_t start_bit;
    uint32_t end_bit;
    bool gob_start;
    bool marker;
};
// Groups the GOBs (start bit of each, then the frame's bit length) into
// packets of at most max_payload bytes with their payload header.
std::vector<ipp_h263_span> ipp_h263_plan_spans(const std::vector<uint32_t>& gob_bits,
                                               int max_payload);
// The payload header of a span: its length (4 mode A, 8 mode B, 2 for
// RFC 4629), written to out[8]; *skip = leading bytes of the span left out
// (the two zero bytes of a start code, RFC 4629 P bit).
[[nodiscard]] int ipp_h263_write_payload_header(const ipp_h263_span& span, const uint8_t* frame,
                                                bool rfc2190, int source_format, bool intra,
                                                uint8_t out[8], int* skip);

// The bits a received payload adds to the picture: none (false) when the
// packet is to be ignored. zero_prefix: 16 zero bits go first (RFC 4629 P).
struct ipp_h263_payload_bits {
    uint32_t start_bit;  // counted from payload[0]
    uint32_t end_bit;
    bool zero_prefix;
};
[[nodiscard]] bool ipp_h263_read_payload(const uint8_t* payload, size_t length, bool rfc2190,
                                         ipp_h263_payload_bits* out);

// --- picture headers -----------------------------------------------------------

struct ipp_h263_picture_header {
    int width;
    int height;
    int picture_type;  // 0 I, 1 P, other values for the other kinds
    // An optional mode the kit does not decode: syntax-based arithmetic
    // coding, PB frames, reference picture selection, independent segment
    // decoding, reference picture resampling, reduced-resolution update.
    bool optional_modes;
};
// Reads the picture header at a byte-aligned picture start code. False when
// the bytes do not hold one this reader understands.
[[nodiscard]] bool ipp_h263_read_picture_header(const uint8_t* data, size_t length,
                                                ipp_h263_picture_header* out);
// Offset of the next byte-aligned picture start code at or after from, or -1.
long ipp_h263_find_picture(const uint8_t* data, size_t length, size_t from);
// Start bits of the byte-aligned GOB headers of a coded picture, in order.
std::vector<uint32_t> ipp_h263_find_gobs(const uint8_t* data, size_t length);
