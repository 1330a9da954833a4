// H.261 video over the codec kit: the encoder sizes pictures to CIF or QCIF,
// keeps the bitstream continuous across frames (a frame may begin inside the
// previous frame's last byte) and sends it by GOB with the RFC 4587 payload
// header; the decoder reassembles packets and reports pictures through the
// stage's callback. One framework worker uses an object at a time; bad input
// gives a status, never a stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/h261_h263/ipp_video_codec.h"

extern const ipp_video_encoder_ops ipp_h261_encoder_ops;
extern const ipp_video_decoder_ops ipp_h261_decoder_ops;

#define H261_ENC_MAX_FRAME_SIZE_BYTES 0x28000

struct ipp_h261_encoder;
struct ipp_h261_decoder;

ipp_h261_encoder* ipp_h261_encoder_create(const ipp_encoder_create_record* record);
void ipp_h261_encoder_destroy(ipp_h261_encoder* encoder);  // null is fine
// Codes one YUV 4:2:0 surface (the caller keeps its reference).
void ipp_h261_encode(ipp_h261_encoder* encoder, videosurface** surface);
void ipp_h261_set_rate(ipp_h261_encoder* encoder, const ipp_rate_record* rate);
void ipp_h261_control(ipp_h261_encoder* encoder, const ipp_control_record* control);

ipp_h261_decoder* ipp_h261_decoder_create(const ipp_decoder_create_record* record);
void ipp_h261_decoder_destroy(ipp_h261_decoder* decoder);  // null is fine
void ipp_h261_decode_packet(ipp_h261_decoder* decoder, const ipp_decode_input* input);

struct ipp_h261_encoder_state {
    int width;
    int height;
    bool rate_control;
    uint32_t bit_rate;
    int qp;
    bool reinit_request;
    uint8_t carried_byte;
    int carried_bits;
    int frames_dropped;
};
void ipp_h261_encoder_get_state(const ipp_h261_encoder* encoder, ipp_h261_encoder_state* out);

// QCIF below 101,376 samples, else CIF.
void ipp_h261_picture_size(int width, int height, int* out_width, int* out_height);

// One RTP payload: the bits start_bit .. end_bit of the output area (whose
// byte 0 is the byte carried over from the previous frame).
struct ipp_h261_span {
    uint32_t start_bit;
    uint32_t end_bit;
    int gob_index;  // of the group's first GOB, 0-based
    bool first_of_group;
    bool marker;
};
// gob_bits: the start of each GOB (the first replaced by the carried bit
// count), then the frame's end bit. max_payload: the packet builder's.
std::vector<ipp_h261_span> ipp_h261_plan_spans(const std::vector<uint32_t>& gob_bits,
                                               int max_payload);
// The 4-byte RFC 4587 header of a span.
void ipp_h261_write_payload_header(const ipp_h261_span& span, uint8_t out[4]);
// The bits a received payload carries; false when the packet is ignored
// (not longer than 2 bytes). An empty range is possible (status 20).
[[nodiscard]] bool ipp_h261_read_payload(const uint8_t* payload, size_t length, uint32_t* start_bit,
                                         uint32_t* end_bit);
// Start bits of the GOB start codes (16-bit GBSC, GN 1..12) of a bitstream.
std::vector<uint32_t> ipp_h261_find_gobs(const uint8_t* data, size_t length, uint32_t from_bit);
// The picture size of the picture header at bit 0 (PSC, TR, PTYPE); false
// when there is none.
[[nodiscard]] bool ipp_h261_read_picture_header(const uint8_t* data, size_t length, int* width,
                                                int* height);
