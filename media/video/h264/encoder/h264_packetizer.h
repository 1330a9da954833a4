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
[[nodiscard]] bool h264_packet_buffer_add(h264_packet_buffer* buffer, uint8_t header,
                                          const uint8_t* rbsp, size_t rbsp_bytes);

// Appends one NAL unit already in escaped form (header byte first). False
// (and nothing appended) for an empty unit or one of 65536 bytes or more.
[[nodiscard]] bool h264_packet_buffer_add_escaped(h264_packet_buffer* buffer, const uint8_t* unit,
                                                  size_t bytes);

// Finds the next NAL unit of an Annex B stream from *pos on: its escaped
// bytes (header first) without the start code or the zero bytes in front of
// the next one. False when no unit is left; *pos moves past the unit.
[[nodiscard]] bool h264_next_annexb_unit(const uint8_t* data, size_t length, size_t* pos,
                                         const uint8_t** unit, size_t* unit_bytes);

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
[[nodiscard]] bool h264_packetize_frame(h264_packet_buffer* buffer,
                                        const h264_packetizer_config* config, h264_fec_state* fec,
                                        std::vector<h264_rtp_payload>* out);

// Direct packetisation, unit by unit as the encoder makes them: a unit goes
// alone, or into an aggregation packet (STAP-A) that stays open for the next
// units while it has room and aggregation is allowed; the frame's last unit
// ends the open packet with the marker. At the strong FEC level every packet
// joins a group tagged when full or at the frame's end. A unit larger than
// a packet (a slice over its budget) leaves as FU-A fragments.
struct h264_direct_packer {
    h264_rtp_payload open_packet;
    bool open = false;
};

struct h264_direct_config {
    int max_payload;   // bytes of an RTP payload, at least 64
    bool aggregation;  // packetization mode, peer hello or UC mode
    int fec_level;     // 0 off, 1 normal, 2 strong
    int loss_level;    // of the repair protocol; sets the FEC group size
};

void h264_packetize_direct(h264_direct_packer* packer, const h264_direct_config* config,
                           const uint8_t* unit, size_t unit_bytes, bool last_unit,
                           h264_fec_state* fec, std::vector<h264_rtp_payload>* out);
// Ends an open aggregation packet without the marker (nothing when none is open).
void h264_direct_close(h264_direct_packer* packer, std::vector<h264_rtp_payload>* out);
