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

// One ref_pic_list_modification command: modification_of_pic_nums_idc 0
// or 1 with abs_diff_pic_num_minus1, or 2 with long_term_pic_num.
struct h264_list_change {
    uint8_t idc;
    uint32_t value;
};

// One memory_management_control_operation (1..6) and its operands in
// syntax order: 1 difference_of_pic_nums_minus1; 2 long_term_pic_num; 3
// difference_of_pic_nums_minus1 and long_term_frame_idx; 4
// max_long_term_frame_idx_plus1; 6 long_term_frame_idx.
struct h264_mmco {
    uint8_t op;
    uint32_t first;
    uint32_t second;
};

// At most one change per active reference and its end command.
constexpr int H264_MAX_LIST_CHANGES = 33;
// More operations than a picture could use (every reference of a full list
// released and marked long-term, and the rest).
constexpr int H264_MAX_MMCOS = 66;

// dec_ref_pic_marking of a reference picture.
struct h264_ref_marking {
    bool long_term_reference;  // IDR: the picture becomes long-term frame 0
    bool adaptive;             // the operations below, else the sliding window
    uint8_t count;
    h264_mmco ops[H264_MAX_MMCOS];
};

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
    uint8_t list_change_count;
    h264_list_change list_changes[H264_MAX_LIST_CHANGES];
    h264_ref_marking marking;
};

// Reads the header of a slice NAL unit (reader after the header byte).
// Answers 0, or a status of h264_decoder_status.h: 1 for an unknown PPS or
// SPS (the slice is dropped), 3 for an unknown picture order type, 40 for a
// reference list modification that is not H.264's (an unknown command,
// more commands than the list has entries), 4 for such a reference marking
// (an unknown operation, more than H264_MAX_MMCOS), 41 for an 8x8-transform
// PPS, 48 for B, SP and SI slices, 9 for a first macroblock outside the
// picture. Statuses other than 1, 3, 4, 9, 40 and 48 leave a header fit to
// decode.
uint32_t h264_parse_slice_header(bitstream_reader* reader, int nal_unit_type, int nal_ref_idc,
                                 h264_parameter_sets* sets, h264_slice_header* out);

// QP + delta wrapped into 0..51 (50 + 3 gives 1, 1 - 3 gives 50).
int h264_qp_add(int qp, int delta);
