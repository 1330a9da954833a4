// FU-A reassembly (RFC 6184 5.8): rebuilds a fragmented NAL unit from the
// payloads of consecutive RTP packets.
//
// Ownership: the state is embedded in its owner; h264_fu_free releases the
// buffer. Threads: the owner's decoding thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#define H264_FU_INITIAL_CAPACITY 65536u
#define H264_FU_MAX_CAPACITY 1048576u

struct h264_fu_state {
    uint32_t capacity;  // bytes
    uint32_t fill;      // bytes of the unit being rebuilt; 0 = no run open
    uint32_t last_sequence;
    uint8_t* buffer;
    const uint8_t* completed;       // valid until the next call
    uint32_t completed_length;      // 0 = none
    bool reference;                 // the open run carries a reference unit
    uint32_t status_non_reference;  // first error on non-reference fragments
    uint32_t status_reference;      // first error on reference fragments
};

void h264_fu_init(h264_fu_state* state);  // zero-fills
void h264_fu_free(h264_fu_state* state);  // frees the buffer, zero-fills

// Feeds one RTP payload: is_fu_a tells whether it is an FU-A packet. When a
// run ends, completed/completed_length name the rebuilt unit, header byte
// first (forbidden bit and nal_ref_idc of the indicator, type of the FU
// header). Errors go to the status words (first error wins).
void h264_fu_reassemble(h264_fu_state* state, bool is_fu_a, const uint8_t* payload, size_t length,
                        uint16_t sequence, bool reference);
