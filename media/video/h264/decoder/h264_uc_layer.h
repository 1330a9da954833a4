// The scalable mode's type-30 payload units: the 3-byte scalable-coding
// header, the bitstream-information and stream-layout SEIs they contain, the
// layer map (which SSRC carries which priority id and temporal layer), and
// the per-packet summary the RTP receiver asks for.
//
// Threads: a layer map belongs to one decoder and is used on its thread;
// h264_uc_packet_inspect writes only the caller's record (receiver thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_packet;

#define H264_UC_MAX_LAYERS 8

struct h264_uc_layer_entry {
    uint8_t active;     // an SSRC is bound to the entry
    uint8_t described;  // the latest stream layout lists it
    uint8_t present;    // its bit is set in the layout's bitmap
    uint32_t ssrc;
    uint32_t priority_id;
    uint32_t temporal_id;
};

struct h264_uc_layer_map {
    uint8_t layout_known;
    uint8_t base_layer_gap;  // read and cleared by the decoder
    uint32_t layer_count;
    uint32_t last_ssrc;
    uint32_t last_priority_id;
    uint32_t last_temporal_id;
    uint8_t last_discardable;  // the last type-30 unit's discardable flag
    uint32_t base_layer_priority_id;
    uint32_t base_layer_counter;  // of the last picture that is not discardable
    uint64_t last_timestamp;
    uint8_t info_seen;
    uint8_t info_second_byte;
    uint8_t info_third_byte;
    h264_uc_layer_entry layers[H264_UC_MAX_LAYERS];
};

struct h264_uc_packet_info {
    uint8_t valid;
    uint8_t idr;
    uint8_t base_layer;  // dependency, quality and temporal id all 0
    uint8_t layout_seen;
    uint8_t layer_present;
    uint8_t priority_id;
};

// A type-30 unit (payload after its header byte); map and info may be null.
void h264_uc_parse_pacsi(const uint8_t* payload, size_t length, uint32_t ssrc, uint64_t timestamp,
                         h264_uc_layer_map* map, h264_uc_packet_info* info);
void h264_uc_parse_pacsi_into_map(const uint8_t* payload, size_t length, h264_uc_layer_map* map,
                                  uint32_t ssrc, uint64_t timestamp);
// The summary of a packet whose first unit, or first aggregated unit, is of
// type 30.
void h264_uc_packet_inspect(const rtp_packet* packet, h264_uc_packet_info* info);
// Temporal layer 0..3 of the SSRC; -1 when a layout is known and no present
// entry is bound to it (its slices are dropped). 0 without a map.
int h264_decode_uc_ssrc_to_layer(const h264_uc_layer_map* map, uint32_t ssrc);
void h264_uc_layer_map_update(h264_uc_layer_map* map, uint32_t priority_id, uint32_t ssrc,
                              uint32_t temporal_id);
bool h264_uc_layer_map_single_layer(const h264_uc_layer_map* map);
void h264_uc_layer_map_clear(h264_uc_layer_map* map);
