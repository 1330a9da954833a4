// Slice header syntax (H.264 7.3.3, frames only) against the parameter-set
// pools, and the QP arithmetic of slices and macroblocks.
//
// Pure functions over caller-owned records; the decoding thread only (the
// pools are the decoder's).
#pragma once

#include <cstdint>

struct bitstream_reader;
struct h264_parameter_sets;
struct h264_pps;
struct h264_sps;

struct h264_slice_header {
    uint32_t first_mb_in_slice;
    uint32_t slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI (5-9 folded)
    const h264_pps* pps;  // owned by the pools
    const h264_sps* sps;
    uint32_t frame_num;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    uint32_t num_ref_idx_active;
    uint32_t cabac_init_idc;
    int32_t slice_qp;  // 26 + pic_init_qp_minus26 + slice_qp_delta, wrapped
    uint32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2;
    int32_t slice_beta_offset_div2;
    bool idr;
    bool reference;  // nal_ref_idc != 0
};

// Reads the header of a slice NAL unit (reader after the header byte).
// Answers 0, or a status of h264_decoder_status.h: 1 for an unknown PPS or
// SPS (the slice is dropped), 3 for an unknown picture order type, 40 for
// reordering other than none or a single "previous picture", 41 for an
// 8x8-transform PPS, 48 for B, SP and SI slices, 9 for a first macroblock
// outside the picture. Statuses other than 1, 3, 9 and 48 leave a header fit
// to decode.
uint32_t h264_parse_slice_header(bitstream_reader* reader, int nal_unit_type, int nal_ref_idc,
                                 h264_parameter_sets* sets, h264_slice_header* out);

// QP + delta wrapped into 0..51 (50 + 3 gives 1, 1 - 3 gives 50).
[[nodiscard]] int h264_qp_add(int qp, int delta);
