// docv: every coded frame is one complete baseline JPEG, carried in RTP
// packets of one timestamp (no payload header; the marker bit on the last
// packet). A bit budget decides which frames are sent at all, so the stream
// keeps near the configured bit rate by dropping whole frames.
//
// Both halves plug into the generic stages through the codec-module tables
// of video_codec_module.h. Owner: the stage that created the instance; one
// worker calls an instance at a time (no lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/video/video_codec_module.h"

#define DOCV_DEFAULT_BIT_RATE 384000u
#define DOCV_DEFAULT_QUALITY 75
#define DOCV_JPEG_BUFFER_BYTES 491520
// One frame's packets at most, and the longest packet the decoder takes.
#define DOCV_MAX_FRAME_PACKETS 512
#define DOCV_MAX_PACKET_BYTES 1600

extern const video_encoder_module docv_encoder_module;
extern const video_decoder_module docv_decoder_module;

typedef struct docv_encoder docv_encoder;
typedef struct docv_decoder docv_decoder;

// Encoder: null only when memory runs out.
docv_encoder* docv_encoder_create(const video_encoder_codec_create* record);
void docv_encoder_destroy(docv_encoder* enc);  // null is fine
// The caller keeps its reference to record->surface.
void docv_encoder_encode(docv_encoder* enc, const video_encoder_encode_record* record);
// word0 is the JPEG quality (0: the default 75), bit_rate the budget's rate
// (0: one frame in 32 is sent).
void docv_encoder_control(docv_encoder* enc, const video_encoder_control_record* record);

struct docv_encoder_counters {
    uint32_t frames_offered;
    uint32_t frames_sent;
    uint32_t frames_failed;  // not coded or too large for the JPEG buffer
    int32_t budget;          // bits
    int quality;             // as used for the next frame
    uint32_t bit_rate;
};
docv_encoder_counters docv_encoder_get_counters(const docv_encoder* enc);

// Decoder: reports every frame ending in a marker through record->report.
docv_decoder* docv_decoder_create(const video_decoder_codec_create* record);
void docv_decoder_destroy(docv_decoder* dec);  // null is fine
// The packet is borrowed: its payload is copied into the frame being
// collected. Packets longer than DOCV_MAX_PACKET_BYTES are refused; a frame
// of more than DOCV_MAX_FRAME_PACKETS packets is dropped whole at its marker.
// A frame with a sequence gap, or one whose marker never came (the next
// timestamp began), is reported without a surface.
void docv_decoder_decode(docv_decoder* dec, const video_decoder_decode_record* record);

struct docv_decoder_counters {
    uint32_t frames_decoded;
    uint32_t frames_corrupt;    // ended by a marker but not a JPEG we read
    uint32_t frames_oversized;  // over DOCV_MAX_FRAME_PACKETS packets, dropped
    uint32_t frames_damaged;    // a packet of it was lost
    uint32_t packets_refused;   // too long or not parsed RTP
    uint32_t packets_held;      // of the frame being collected
};
docv_decoder_counters docv_decoder_get_counters(const docv_decoder* dec);
