/*
 * Builds the parameter sets, SEI messages and NAL framing of an H.264 stream, picks its level and
 * wraps QP differences. The SPS, PPS and SEI writers append fields to the caller's bit writer and
 * leave it open; h264_finish_rbsp has to close it before the bytes go to h264_write_annexb_nal,
 * which adds the start code and has h264_escape_nal copy the data. Fields follow the syntax order
 * of the standard, so moving one changes how a decoder reads those after it.
 */
#include "media/video/h264/encoder/h264_syntax.h"

namespace {

// Limits in macroblocks per frame and in units of 1000 bits per second. The first row that fits is
// taken, so rows must stay in ascending order.
struct LevelLimit {
    int level_idc;
    uint32_t max_frame_mbs;
    uint32_t max_kbits;
};

// MaxFS and MaxBR of the levels in the standard's order; the last row takes
// everything larger.
constexpr LevelLimit kLevels[] = {
    {10, 99, 64},      {11, 396, 192},      {12, 396, 384},      {13, 396, 768},
    {20, 396, 2000},   {21, 792, 4000},     {22, 1620, 4000},    {30, 1620, 10000},
    {31, 3600, 14000}, {32, 5120, 20000},   {40, 8192, 20000},   {41, 8192, 50000},
    {42, 8704, 50000}, {50, 22080, 135000}, {51, 99999, 999999},
};

}  // namespace

size_t h264_escape_nal(uint8_t header, const uint8_t* rbsp, size_t rbsp_bytes, uint8_t* out,
                       size_t out_size) {
    // The capacity includes the 4-byte start code, which is not written here, so four bytes less
    // are enough.
    if (out_size + 4 < h264_annexb_capacity(rbsp_bytes)) {
        return 0;
    }
    size_t n = 0;
    out[n++] = header;
    int zeros = 0;
    for (size_t i = 0; i < rbsp_bytes; ++i) {
        // Two zeros and then a byte of 0 to 3 would read as a start code or an escape, so a 3 goes
        // between: 00 00 01 becomes 00 00 03 01. The count restarts there: 00 00 00 00 becomes 00
        // 00 03 00 00, plus the closing 03 below.
        if (zeros >= 2 && rbsp[i] <= 3) {
            out[n++] = 3;
            zeros = 0;
        }
        out[n++] = rbsp[i];
        zeros = rbsp[i] == 0 ? zeros + 1 : 0;
    }
    if (zeros > 0) {
        out[n++] = 3;  // an RBSP may not end in a zero byte inside the unit
    }
    return n;
}

size_t h264_write_annexb_nal(uint8_t header, const uint8_t* rbsp, size_t rbsp_bytes, uint8_t* out,
                             size_t out_size) {
    // Tested before the start code is stored, so a short buffer stays untouched. The inner call
    // compares the same numbers and cannot fail after this.
    if (out_size < h264_annexb_capacity(rbsp_bytes)) {
        return 0;
    }
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = 1;
    return 4 + h264_escape_nal(header, rbsp, rbsp_bytes, out + 4, out_size - 4);
}

size_t h264_finish_rbsp(bitstream_writer* w) {
    bitstream_write_bits(w, 1, 1);
    bitstream_writer_align(w, 0);
    bitstream_writer_flush(w);
    return static_cast<size_t>(bitstream_bits_written(w) / 8);
}

// Both limits must hold in the same row: 640x480 is 1200 macroblocks, so at 1.5 Mbit/s the first
// match is 22, while 1280x720 (3600) at 20 Mbit/s passes over 31 for its rate and gets 32.
int h264_select_level(int width, int height, uint32_t bits_per_second) {
    uint32_t area = (static_cast<uint32_t>(width) * static_cast<uint32_t>(height) + 255) / 256;
    for (const LevelLimit& row : kLevels) {
        if (row.max_frame_mbs >= area && uint64_t{row.max_kbits} * 1000 >= bits_per_second) {
            return row.level_idc;
        }
    }
    return 51;
}

// The QP is coded modulo 52, so a difference outside -26..25 goes the short way round: 30 becomes
// -22 and -51 becomes 1. One correction covers any two QPs in 0..51.
int h264_qp_delta_wrap(int delta) {
    if (delta < -26) {
        return delta + 52;
    }
    if (delta > 25) {
        return delta - 52;
    }
    return delta;
}

void h264_write_sps(bitstream_writer* w, const h264_sps_fields* f) {
    bitstream_write_bits(w, f->high_profile ? 100 : f->cabac ? 77 : 66, 8);
    bitstream_write_bits(w, f->uc_mode ? 0x40 : f->tip_mode ? 0x80 : 0, 8);
    bitstream_write_bits(w, f->uc_mode ? 40 : h264_select_level(f->width, f->height, f->bitrate),
                         8);
    bitstream_write_ue(w, static_cast<uint32_t>(f->sps_id));
    if (f->high_profile) {
        bitstream_write_ue(w, 1);       // chroma_format_idc 4:2:0
        bitstream_write_ue(w, 0);       // bit_depth_luma_minus8
        bitstream_write_ue(w, 0);       // bit_depth_chroma_minus8
        bitstream_write_bits(w, 0, 2);  // no transform bypass, no scaling matrices
    }
    // Coded less 4, so the field must be at least 4 or the cast turns it into a huge value.
    bitstream_write_ue(w, static_cast<uint32_t>(f->log2_max_frame_num - 4));
    bitstream_write_ue(w, static_cast<uint32_t>(f->poc_type));
    // Type 2 needs no further fields; type 1 would, so only 0 and 2 fit this writer.
    if (f->poc_type == 0) {
        bitstream_write_ue(w, static_cast<uint32_t>(f->log2_max_poc_lsb_minus4));
    }
    bitstream_write_ue(w, 1);  // max_num_ref_frames
    bitstream_write_bits(w, f->uc_mode ? 1 : 0, 1);
    int mb_w = (f->width + 15) / 16, mb_h = (f->height + 15) / 16;
    bitstream_write_ue(w, static_cast<uint32_t>(mb_w - 1));
    bitstream_write_ue(w, static_cast<uint32_t>(mb_h - 1));
    bitstream_write_bits(w, 3, 2);  // frame_mbs_only, direct_8x8_inference
    // Crop offsets count pairs of luma samples (4:2:0, frames only), in the order left, right,
    // top, bottom. Height 1080 is coded as 68 rows, 1088 lines, with a bottom offset of (16 - 8) /
    // 2 = 4. Sizes should be even, as an odd one cannot be expressed.
    bool crop = f->width % 16 != 0 || f->height % 16 != 0;
    bitstream_write_bits(w, crop ? 1 : 0, 1);
    if (crop) {
        bitstream_write_ue(w, 0);
        bitstream_write_ue(w, static_cast<uint32_t>(f->width % 16 ? (16 - f->width % 16) / 2 : 0));
        bitstream_write_ue(w, 0);
        bitstream_write_ue(w,
                           static_cast<uint32_t>(f->height % 16 ? (16 - f->height % 16) / 2 : 0));
    }
    bitstream_write_bits(w, f->tip_mode ? 0 : 1, 1);  // vui_parameters_present_flag
    if (!f->tip_mode) {
        bitstream_write_bits(w, f->aspect_ratio_idc ? 1 : 0, 1);
        if (f->aspect_ratio_idc) {
            bitstream_write_bits(w, static_cast<uint32_t>(f->aspect_ratio_idc), 8);
            if (f->aspect_ratio_idc == 255) {
                bitstream_write_bits(w, static_cast<uint32_t>(f->sar_width), 16);
                bitstream_write_bits(w, static_cast<uint32_t>(f->sar_height), 16);
            }
        }
        // overscan, video signal type, chroma location, timing, NAL HRD,
        // VCL HRD, pic_struct, bitstream restriction: all absent.
        bitstream_write_bits(w, 0, 8);
    }
}

void h264_write_pps(bitstream_writer* w, int pps_id, bool cabac) {
    bitstream_write_ue(w, static_cast<uint32_t>(pps_id));
    // The second id names the SPS, so a PPS refers to the SPS with its own number.
    bitstream_write_ue(w, static_cast<uint32_t>(pps_id));
    bitstream_write_bits(w, cabac ? 1 : 0, 1);
    bitstream_write_bits(w, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
    bitstream_write_ue(w, 0);       // num_slice_groups_minus1
    bitstream_write_ue(w, 0);       // num_ref_idx_l0_default_active_minus1
    bitstream_write_ue(w, 0);       // num_ref_idx_l1_default_active_minus1
    bitstream_write_bits(w, 0, 3);  // weighted_pred_flag, weighted_bipred_idc
    bitstream_write_se(w, 0);       // pic_init_qp_minus26
    bitstream_write_se(w, 0);       // pic_init_qs_minus26
    bitstream_write_se(w, 0);       // chroma_qp_index_offset
    bitstream_write_bits(w, 1, 1);  // deblocking_filter_control_present_flag
    // The PPS ends here, without the optional High profile fields, so a decoder infers no 8x8
    // transform.
    bitstream_write_bits(w, 0, 2);  // constrained_intra_pred, redundant_pic_cnt_present
}

void h264_write_sei(bitstream_writer* w, int payload_type, const uint8_t* payload,
                    size_t payload_bytes) {
    bitstream_write_bits(w, static_cast<uint32_t>(payload_type), 8);
    size_t size = payload_bytes;
    // The size is a run of 255s and a final byte below 255, which is needed even when zero: 300 is
    // FF 2D and 255 is FF 00.
    while (size >= 255) {
        bitstream_write_bits(w, 0xFF, 8);
        size -= 255;
    }
    bitstream_write_bits(w, static_cast<uint32_t>(size), 8);
    for (size_t i = 0; i < payload_bytes; ++i) {
        bitstream_write_bits(w, payload[i], 8);
    }
}

// The payload needs its own stop bit and padding, separate from those of the SEI unit around it. A
// count of 0 gives the bits 1 0000 1 00, one byte 0x84.
size_t h264_recovery_point_payload(uint32_t recovery_frame_cnt, uint8_t* out, size_t out_size) {
    bitstream_writer w;
    bitstream_writer_init(&w, out, out_size);
    bitstream_write_ue(&w, recovery_frame_cnt);
    bitstream_write_bits(&w, 0, 4);  // exact_match, broken_link, changing_slice_group_idc
    return w.overflow ? 0 : h264_finish_rbsp(&w);
}
