// RTP payloads of one coded frame after RFC 6184: single NAL unit packets,
// STAP-A aggregation and FU-A fragmentation, with two extensions: an
// aggregation packet may end with the first fragment of a unit that does not
// fit (when both sides allow oversize fragments), and packets carry forward
// error correction tags naming how many of the preceding packets an FEC
// packet protects.
//
// The frame's NAL units are collected in a packet buffer (each a 16-bit
// big-endian length and the escaped unit) and cut into payloads at the end
// of the frame. Bytes to payloads only: no clock, no socket. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct h264_packet_buffer {
    std::vector<uint8_t> bytes;  // reused from frame to frame
};

// Appends one NAL unit (header byte, RBSP) with emulation prevention. False
// (and nothing appended) for a unit of 65536 bytes or more once escaped.
bool h264_packet_buffer_add(h264_packet_buffer* buffer, uint8_t header, const uint8_t* rbsp,
                            size_t rbsp_bytes);

struct h264_fec_state {
    int count = 0;            // packets in the open group
    int largest = 0;          // bytes of its largest packet
    uint32_t bits_spent = 0;  // FEC bits the caller takes from the rate control's buffer
};

struct h264_packetizer_config {
    int max_payload;          // bytes of an RTP payload, at least 64
    bool oversize_fragments;  // FRAG on both sides
    bool fec_enabled;         // the process-wide FEC switch
    int fec_level;            // 0 off, 1 normal, 2 strong
    float delivery_ratio;     // of the repair protocol, 0..1
    bool recent_outcomes_ok;  // the last eight repair outcomes all succeeded
};

struct h264_rtp_payload {
    std::vector<uint8_t> bytes;
    bool marker = false;
    uint16_t fec_tag = 0;  // 0: none
};

// Cuts the buffered frame into payloads (appended to out) and empties the
// buffer. A buffer that does not hold whole units is refused (false), with
// the payloads made before the fault kept.
bool h264_packetize_frame(h264_packet_buffer* buffer, const h264_packetizer_config* config,
                          h264_fec_state* fec, std::vector<h264_rtp_payload>* out);
