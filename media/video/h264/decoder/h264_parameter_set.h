// H.264 sequence and picture parameter sets: parsing into marker-guarded
// records (blocks of the H.264 block allocator), refusal of every feature the
// decoders here do not implement, and two pools of 32 records each with
// least-recently-used replacement.
//
// Ownership: a parsed record belongs to the caller until it is stored; then
// to the pools, which free it when a record with the same id arrives, when it
// is the least recently used one and a new id needs its slot, or on destroy.
// Pointers returned by the find functions stay valid until the next store or
// destroy of that pool. Threads: one pool set belongs to one decoder or parser
// and is used only on its thread; parsing is a pure function.
#pragma once

#include <cstdint>

struct bitstream_reader;

#define H264_PPS_MARKER_ALIVE 0x48295839u
#define H264_PPS_MARKER_FREED 0x35647839u
#define H264_SPS_MARKER_ALIVE 0x28258239u
#define H264_SPS_MARKER_FREED 0x78893582u

#define MAX_PPS 32
#define MAX_SPS 32

struct h264_pps {
    uint32_t pps_id;
    uint32_t sps_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t pic_order_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    int8_t pic_init_qp_minus26;
    int8_t pic_init_qs_minus26;
    int8_t chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    uint8_t scaling_list_present_flag[8];
    int8_t second_chroma_qp_index_offset;
    uint32_t marker;
};

struct h264_sps {
    uint32_t sps_id;
    uint8_t profile_idc;
    uint8_t constraint_flags;  // constraint_set0..3 as one 4-bit value
    // constraint_set4 and 5 (frames only, no B slices) as one 2-bit value:
    // restrictions a stream may announce, nothing more to decode.
    uint8_t constraint_set45_flags;
    uint8_t level_idc;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t scaling_list_present_flag[8];
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int8_t offset_for_non_ref_pic;
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    uint8_t num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint8_t frame_mbs_only_flag;
    uint8_t direct_8x8_inference_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint8_t frame_cropping_flag;
    uint8_t vui_parameters_present_flag;
    uint16_t crop_left;  // luma samples (the coded offsets times 2)
    uint16_t crop_right;
    uint16_t crop_top;
    uint16_t crop_bottom;
    uint8_t aspect_ratio_info_present_flag;
    uint32_t sar_width;
    uint32_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    uint8_t chroma_sample_loc_type_top_field;
    uint8_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_mb_denom;
    uint8_t log2_max_mv_length_horizontal;
    uint8_t log2_max_mv_length_vertical;
    uint8_t num_reorder_frames;
    uint32_t max_dec_frame_buffering;
    uint32_t marker;
};

struct h264_parameter_sets {
    h264_pps* pps[MAX_PPS];
    uint64_t pps_last_use[MAX_PPS];  // media clock, milliseconds
    h264_sps* sps[MAX_SPS];
    uint64_t sps_last_use[MAX_SPS];
};

// The reader stands after the NAL header byte, emulation-prevention bytes
// removed. Null when refused (or when no block could be had).
h264_sps* h264_parse_sps(bitstream_reader* reader);
h264_pps* h264_parse_pps(bitstream_reader* reader);
// The id at the head of a sequence or picture parameter set (the reader as
// for the parse functions; it does not move), or -1 when the bits end before
// it. A refused set still names the id it replaces.
int32_t h264_sps_peek_id(const bitstream_reader* reader);
int32_t h264_pps_peek_id(const bitstream_reader* reader);
void h264_sps_free(h264_sps* sps);  // null is fine
void h264_pps_free(h264_pps* pps);  // null is fine
// False when either is null; else the whole records, marker included.
bool h264_sps_equal(const h264_sps* a, const h264_sps* b);
bool h264_pps_equal(const h264_pps* a, const h264_pps* b);

// The stored record with that id or null; a hit refreshes its last use.
h264_sps* h264_parameter_sets_find_sps(h264_parameter_sets* sets, uint32_t sps_id);
h264_pps* h264_parameter_sets_find_pps(h264_parameter_sets* sets, uint32_t pps_id);
// Take ownership: the slot with the same id, else the first empty one, else
// the least recently used (lowest index on equal ages); a record displaced
// is freed. The _at forms take the time as an argument (for tests).
void h264_parameter_sets_store_sps(h264_parameter_sets* sets, h264_sps* sps);
void h264_parameter_sets_store_pps(h264_parameter_sets* sets, h264_pps* pps);
void h264_parameter_sets_store_sps_at(h264_parameter_sets* sets, h264_sps* sps, uint64_t now_ms);
void h264_parameter_sets_store_pps_at(h264_parameter_sets* sets, h264_pps* pps, uint64_t now_ms);
h264_sps* h264_parameter_sets_find_sps_at(h264_parameter_sets* sets, uint32_t sps_id,
                                          uint64_t now_ms);
h264_pps* h264_parameter_sets_find_pps_at(h264_parameter_sets* sets, uint32_t pps_id,
                                          uint64_t now_ms);
// Frees the stored record with that id, if any, and empties its slot.
void h264_parameter_sets_remove_sps(h264_parameter_sets* sets, uint32_t sps_id);
void h264_parameter_sets_remove_pps(h264_parameter_sets* sets, uint32_t pps_id);
// Frees every stored record and empties the slots.
void h264_parameter_sets_destroy(h264_parameter_sets* sets);

// Print the fields to standard output, one line each ("null SPS" for null).
void h264_sps_dump(const h264_sps* sps);
void h264_pps_dump(const h264_pps* pps);
