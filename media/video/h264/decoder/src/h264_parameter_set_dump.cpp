// Text dumps of parameter-set records (the "parameter_sets" option).
#include <cstdio>

#include "media/video/h264/decoder/h264_parameter_set.h"

// Writes to standard output, one field a line in a fixed order, and changes nothing in the record.
// A null pointer is reported and ends the dump before any field is read. The labels are fixed
// text, not always the field's exact name: scaling_matrix_present_flag, for instance, shows
// pic_scaling_matrix_present_flag.
void h264_pps_dump(const h264_pps* pps) {
    if (!pps) {
        std::printf("null PPS\n");
        return;
    }
    // The cast gives %d the int it needs whatever integer type the field has; a variadic call does
    // not convert a wider type by itself.
    std::printf("pps->pps_id=%d\n", int(pps->pps_id));
    std::printf("pps->sps_id=%d\n", int(pps->sps_id));
    std::printf("pps->entropy_coding_mode_flag=%d\n", pps->entropy_coding_mode_flag);
    std::printf("pps->pic_order_present_flag=%d\n", pps->pic_order_present_flag);
    // Values named minus1 are printed as stored, so 0 here means one slice group.
    std::printf("pps->num_slice_groups_minus_1=%d\n", pps->num_slice_groups_minus1);
    std::printf("pps->num_ref_idx_l0_active_minus1=%d\n", pps->num_ref_idx_l0_active_minus1);
    std::printf("pps->num_ref_idx_l1_active_minus=%d\n", pps->num_ref_idx_l1_active_minus1);
    // This is an offset from 26, and may be negative: -6 stands for a starting QP of 20.
    std::printf("pps->pic_init_qp_minus26=%d\n", pps->pic_init_qp_minus26);
    std::printf("pps->pic_init_qs_minus26=%d\n", pps->pic_init_qs_minus26);
    std::printf("pps->chroma_qp_index_offset=%d\n", pps->chroma_qp_index_offset);
    std::printf("pps->deblocking_filter_control_present_flag=%d\n",
                pps->deblocking_filter_control_present_flag);
    std::printf("pps->constrained_intra_pred_flag=%d\n", pps->constrained_intra_pred_flag);
    std::printf("pps->transform_8x8_mode_flag=%d\n", pps->transform_8x8_mode_flag);
    std::printf("pps->scaling_matrix_present_flag=%d\n", pps->pic_scaling_matrix_present_flag);
    if (pps->pic_scaling_matrix_present_flag) {
        // There are six lists for 4x4 blocks, and two more for 8x8 blocks when that transform is
        // on, so the index ends at 5 or at 7.
        int lists = pps->transform_8x8_mode_flag ? 8 : 6;
        for (int i = 0; i < lists; ++i) {
            std::printf("pps->scaling_list_present_flag[%d]=%d\n", i,
                        pps->scaling_list_present_flag[i]);
        }
    }
    std::printf("pps->second_chroma_qp_index_offset=%d\n", pps->second_chroma_qp_index_offset);
}

namespace {

// Relies on h264_sps_dump for a non-null record with its VUI flag set, and checks neither itself.
// The fields are printed whether or not their own presence flag is set, so read a value together
// with the flag printed ahead of it.
void dump_vui(const h264_sps* sps) {
    std::printf("sps->sar_present %d\n", sps->aspect_ratio_info_present_flag);
    std::printf("sps->sar.num %d sps->sar.denom %d\n", int(sps->sar_width), int(sps->sar_height));
    std::printf("sps->overscan_info_present %u\n", sps->overscan_info_present_flag);
    std::printf("sps->overscan_appropriate_flag %u\n", sps->overscan_appropriate_flag);
    std::printf("sps->video_signal_type_present %u\n", sps->video_signal_type_present_flag);
    std::printf("sps->video_format %u\n", sps->video_format);
    std::printf("sps->video_full_range_flag %u\n", sps->video_full_range_flag);
    std::printf("sps->colour_description_present %u\n", sps->colour_description_present_flag);
    std::printf("sps->colour_primaries %u\n", sps->colour_primaries);
    std::printf("sps->transfer_characteristics %u\n", sps->transfer_characteristics);
    std::printf("sps->matrix_coefficients %u\n", sps->matrix_coefficients);
    std::printf("sps->chroma_loc_info_present_flag %u\n", sps->chroma_loc_info_present_flag);
    std::printf("sps->chroma_loc_sample_loc_type_top_field %u\n",
                sps->chroma_sample_loc_type_top_field);
    std::printf("sps->chroma_loc_sample_loc_type_bottom_field %u\n",
                sps->chroma_sample_loc_type_bottom_field);
    std::printf("sps->timing_info_present_flag %u\n", sps->timing_info_present_flag);
    // The tick length is num_units_in_tick / time_scale seconds, and a frame spans two ticks: 1
    // and 50 mean 25 frames a second.
    std::printf("sps->num_units_in_tick %u\n", sps->num_units_in_tick);
    std::printf("sps->time_scale %u\n", sps->time_scale);
    std::printf("sps->fixed_frame_rate_flag %u\n", sps->fixed_frame_rate_flag);
    std::printf("sps->nal_hrd_present %u\n", sps->nal_hrd_parameters_present_flag);
    std::printf("sps->vcl_hrd_present %u\n", sps->vcl_hrd_parameters_present_flag);
    std::printf("sps->pic_struct_present_flag %u\n", sps->pic_struct_present_flag);
    std::printf("sps->bitstream_restriction_flag %u\n", sps->bitstream_restriction_flag);
    std::printf("sps->motion_vectors_over_pic_boundaries_flag %u\n",
                sps->motion_vectors_over_pic_boundaries_flag);
    std::printf("sps->max_bytes_per_pix_denom %u\n", sps->max_bytes_per_pic_denom);
    std::printf("sps->max_bits_per_mb_denom %u\n", sps->max_bits_per_mb_denom);
    std::printf("sps->log2_max_mv_length_horizontal %u\n", sps->log2_max_mv_length_horizontal);
    std::printf("sps->log2_max_mv_length_vertical %u\n", sps->log2_max_mv_length_vertical);
    std::printf("sps->num_reorder_frames %u\n", sps->num_reorder_frames);
    std::printf("sps->max_dec_frame_buffering %u\n", sps->max_dec_frame_buffering);
}

}  // namespace

// Same form as the PPS dump, null case included, with the VUI part left to dump_vui.
void h264_sps_dump(const h264_sps* sps) {
    if (!sps) {
        std::printf("null SPS\n");
        return;
    }
    std::printf("sps->sps_id=%d\n", int(sps->sps_id));
    std::printf("sps->profile=%d\n", sps->profile_idc);
    std::printf("sps->level=%d\n", sps->level_idc);
    std::printf("sps->constraint flags %d\n", sps->constraint_flags);
    std::printf("sps->scaling_matrix_present_flag=%d\n", sps->seq_scaling_matrix_present_flag);
    if (sps->seq_scaling_matrix_present_flag) {
        // All eight flags are shown, because the 8x8 transform flag that shortens the list in the
        // PPS dump belongs to the PPS.
        for (int i = 0; i < 8; ++i) {
            std::printf("sps->scaling_list_present_flag[%d]=%d\n", i,
                        sps->scaling_list_present_flag[i]);
        }
    }
    // Stored less 4: a value of 0 means frame_num has 4 bits and wraps at 16.
    std::printf("sps->log2_max_frame_num_minus_4 %d\n", sps->log2_max_frame_num_minus4);
    std::printf("sps->picture_order_cnt_type %d\n", sps->pic_order_cnt_type);
    std::printf("sps->num_ref_frames %d\n", sps->num_ref_frames);
    std::printf("sps->gaps_in_frame_num_value_allowed_flag %d\n",
                sps->gaps_in_frame_num_value_allowed_flag);
    // The coded size in whole macroblocks of 16, before cropping: stored values 119 and 67 print
    // as 1920 x 1088.
    std::printf("sps: size %d x %d\n", 16 * (sps->pic_width_in_mbs_minus1 + 1),
                16 * (sps->pic_height_in_map_units_minus1 + 1));
    std::printf("sps->frame_cropping_flag %d\n", sps->frame_cropping_flag);
    if (sps->frame_cropping_flag) {
        // The order is left, right, top, bottom. The values are shown as stored and are not taken
        // off the size printed above.
        std::printf("sps: crop %d %d %d %d\n", sps->crop_left, sps->crop_right, sps->crop_top,
                    sps->crop_bottom);
    }
    std::printf("sps->vui_present_flag %d\n", sps->vui_parameters_present_flag);
    // Without this flag the VUI fields are left out altogether, so a dump that ends at the flag
    // line is complete.
    if (sps->vui_parameters_present_flag) {
        dump_vui(sps);
    }
}
