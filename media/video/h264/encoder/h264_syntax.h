// Byte-level syntax of the encoder's output: NAL units in Annex B form with
// emulation prevention, the sequence and picture parameter sets, SEI
// messages, the level a picture size and bit rate need, and the wrap of
// mb_qp_delta. Records belong to the caller; no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_common/bitstream.h"

// Largest Annex B form of an RBSP of n bytes: start code, header, and one
// emulation byte per two payload bytes (the worst case), plus the trailer.
inline size_t h264_annexb_capacity(size_t rbsp_bytes) {
    return rbsp_bytes + rbsp_bytes / 2 + 8;
}

// Writes the header byte and the RBSP with emulation prevention (a 0x03
// before any byte below 4 that follows two zero bytes, and after a final
// zero byte) to out (room out_size, at least h264_annexb_capacity(n) - 4);
// answers the bytes written, or 0 when they might not fit.
size_t h264_escape_nal(uint8_t header, const uint8_t* rbsp, size_t rbsp_bytes, uint8_t* out,
                       size_t out_size);

// Appends 00 00 00 01, the header byte and the escaped RBSP to out (room
// out_size); answers the bytes written, or 0 when they do not fit.
size_t h264_write_annexb_nal(uint8_t header, const uint8_t* rbsp, size_t rbsp_bytes, uint8_t* out,
                             size_t out_size);

// Ends the writer's RBSP with the stop bit and zero alignment and flushes;
// answers the RBSP length in bytes.
size_t h264_finish_rbsp(bitstream_writer* w);

// level_idc for a picture of width x height samples at bits_per_second.
int h264_select_level(int width, int height, uint32_t bits_per_second);

// mb_qp_delta for a step from last_qp to qp, wrapped into -26..25.
int h264_qp_delta_wrap(int delta);

struct h264_sps_fields {
    int width;   // before rounding to 16
    int height;  // before rounding to 16
    uint32_t bitrate;
    int sps_id;
    int log2_max_frame_num;  // 4..16
    int poc_type;            // 0 or 2
    int log2_max_poc_lsb_minus4;
    bool high_profile;
    bool cabac;            // Main profile unless high_profile
    bool uc_mode;          // constraint_set1, level 40, frame_num gaps
    bool tip_mode;         // constraint_set0, no VUI
    int aspect_ratio_idc;  // 0: none
    int sar_width;
    int sar_height;
};

// The RBSP of a sequence parameter set, without the header byte 0x67.
void h264_write_sps(bitstream_writer* w, const h264_sps_fields* f);
// The RBSP of a picture parameter set (header 0x68); CAVLC or CABAC.
void h264_write_pps(bitstream_writer* w, int pps_id, bool cabac);
// One SEI message of whole bytes: type byte, size as 0xFF runs and a
// remainder, payload. h264_finish_rbsp ends the unit (header 0x66).
void h264_write_sei(bitstream_writer* w, int payload_type, const uint8_t* payload,
                    size_t payload_bytes);

// The payload of a recovery point SEI message (type 6): recovery_frame_cnt,
// exact_match_flag 0, broken_link_flag 0, changing_slice_group_idc 0 and
// the payload's alignment bits. Answers its bytes (out holds at least 8).
size_t h264_recovery_point_payload(uint32_t recovery_frame_cnt, uint8_t* out, size_t out_size);
