// The motion-hint parser of a passthrough entry: reads a received H.264
// stream (RTP packets: single NAL units, STAP-A and FU-A) down to the
// macroblock layer and hands out, for each complete frame without errors, a
// motion-hint map: per macroblock its kind, QP and first motion vector, plus
// the frame's time, the time of the last reference frame before it, its
// intra flag and its reference flag.
//
// It shares the decoder's syntax readers (parameter sets, slice headers,
// macroblock layer), so it walks the same streams the decoder accepts; it
// keeps no output, no repair buffer, no scalable layers, no SEI and no
// control messages.
//
// Ownership: h264_parser_create hands the record to the caller (the
// passthrough entry), who ends it with h264_parser_destroy. A map taken with
// h264_parser_take_map belongs to the caller (release with mhint_release).
// Threads: one thread drives a parser at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct h264_parser;
struct mhint;
struct rtp_packet;
struct videosurface;

// Kinds stored in an entry's mode byte.
enum {
    H264_MHINT_SKIP = 1,         // P_Skip without motion
    H264_MHINT_SKIP_MOTION = 2,  // P_Skip with a predicted motion
    H264_MHINT_16X16 = 3,
    H264_MHINT_INTRA_4X4 = 4,
    H264_MHINT_INTRA_16X16 = 5,
    H264_MHINT_8X16 = 6,
    H264_MHINT_16X8 = 7,
    H264_MHINT_8X8 = 8,
};

// One RTP payload with what the parser reads of its packet.
struct h264_parser_packet {
    const uint8_t* payload;  // after the RTP header
    size_t length;
    uint32_t ssrc;
    uint64_t x_timestamp;  // extended RTP timestamp, 90 kHz
    uint16_t sequence;
    bool no_reference;  // the packet was flagged as not carrying a reference
};

h264_parser* h264_parser_create();
void h264_parser_destroy(h264_parser* parser);  // null is fine
// A new parser reads the slices' syntax and motion only: no prediction,
// residual, concealment or loop filter, no picture surfaces. With false,
// before the first packet, it also builds the pictures as the decoder does
// (the same maps, at the decoder's cost: for comparisons).
void h264_parser_set_parse_only(h264_parser* parser, bool parse_only);

// Parses one packet; a finished good frame's map is held until taken.
void h264_parser_parse_packet(h264_parser* parser, const h264_parser_packet* packet);
// Parses every packet of an RTP-format surface, then attaches the map of the
// last finished good frame to it (when the surface carries none yet).
// *error (may be null) becomes 1 when a slice named a missing parameter set.
void h264_parser_parse_surface(h264_parser* parser, videosurface* surface, int* error);
// The map of the last finished good frame (one reference, the caller's) or null.
mhint* h264_parser_take_map(h264_parser* parser);
// True once since the last call when a slice named a missing parameter set.
bool h264_parser_take_error(h264_parser* parser);

struct h264_parser_counters {
    uint32_t frames;    // frames ended
    uint32_t good;      // of them without errors (a map each)
    uint32_t restarts;  // SSRC changes and timestamp jumps
    uint32_t status;    // the first status of the last ended frame
};
h264_parser_counters h264_parser_get_counters(const h264_parser* parser);
