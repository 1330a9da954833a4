// Slice headers: what this decoder reads, refuses and drops.
#include "media/video/h264/decoder/h264_slice_header.h"

#include "media/media_common/bitstream.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_parameter_set.h"

namespace {

constexpr uint32_t kUeLimit = 0xFFFFFFFEu;

// Filter offsets index the threshold tables: kept inside H.264's -6..6.
int32_t clamp_offset(int32_t v) {
    return v < -6 ? -6 : (v > 6 ? 6 : v);
}

// Reordering commands: none, or one "previous picture" (idc 0 with
// abs_diff_pic_num_minus1 0), which names the default order's first entry.
uint32_t read_reordering(bitstream_reader* r) {
    if (!bitstream_read_bits(r, 1)) {
        return 0;
    }
    uint32_t status = 0;
    for (int command = 0; command < 100; ++command) {
        uint32_t idc = bitstream_read_ue_max(r, kUeLimit);
        if (idc == 3) {
            return status;
        }
        if (idc > 3 || bitstream_reader_overrun(r)) {
            return H264_DEC_UNSUPPORTED_PIC_REORDERING;
        }
        uint32_t value = bitstream_read_ue_max(r, kUeLimit);
        if (command > 0 || idc != 0 || value != 0) {
            status = H264_DEC_UNSUPPORTED_PIC_REORDERING;
        }
    }
    return H264_DEC_UNSUPPORTED_PIC_REORDERING;
}

// Read and dropped: references are kept in sliding slots.
void read_ref_pic_marking(bitstream_reader* r, bool idr) {
    if (idr) {
        bitstream_read_bits(r, 2);
        return;
    }
    if (!bitstream_read_bits(r, 1)) {
        return;
    }
    for (int op = 0; op < 100 && !bitstream_reader_overrun(r); ++op) {
        uint32_t mmco = bitstream_read_ue_max(r, kUeLimit);
        if (mmco == 0) {
            return;
        }
        if (mmco == 1 || mmco == 2 || mmco == 3 || mmco == 6) {
            bitstream_read_ue_max(r, kUeLimit);
        }
        if (mmco == 3 || mmco == 4) {
            bitstream_read_ue_max(r, kUeLimit);
        }
    }
}

// Picture order count syntax; 0 or H264_DEC_UNSUPPORTED_POC.
uint32_t read_pic_order(bitstream_reader* r, const h264_sps* sps, const h264_pps* pps,
                        h264_slice_header* h) {
    if (sps->pic_order_cnt_type == 0) {
        h->pic_order_cnt_lsb = bitstream_read_bits(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps->pic_order_present_flag) {
            bitstream_read_se(r);
        }
    } else if (sps->pic_order_cnt_type == 1) {
        if (!sps->delta_pic_order_always_zero_flag) {
            bitstream_read_se(r);
            if (pps->pic_order_present_flag) {
                bitstream_read_se(r);
            }
        }
    } else if (sps->pic_order_cnt_type != 2) {
        return H264_DEC_UNSUPPORTED_POC;
    }
    return 0;
}

}  // namespace

uint32_t h264_parse_slice_header(bitstream_reader* r, int nal_unit_type, int nal_ref_idc,
                                 h264_parameter_sets* sets, h264_slice_header* h) {
    *h = h264_slice_header{};
    h->idr = nal_unit_type == 5;
    h->reference = nal_ref_idc != 0;
    h->first_mb_in_slice = bitstream_read_ue_max(r, kUeLimit);
    uint32_t type = bitstream_read_ue_max(r, 9);
    h->slice_type = type >= 5 ? type - 5 : type;
    uint32_t pps_id = bitstream_read_ue_max(r, 255);
    const h264_pps* pps = h264_parameter_sets_find_pps(sets, pps_id);
    const h264_sps* sps = pps ? h264_parameter_sets_find_sps(sets, pps->sps_id) : nullptr;
    if (!sps || bitstream_reader_overrun(r)) {
        return H264_DEC_BAD_PPS;
    }
    h->pps = pps;
    h->sps = sps;
    if (h->slice_type != 0 && h->slice_type != 2) {
        return H264_DEC_UNSUPPORTED_SLICE_TYPE;
    }
    uint32_t mbs = uint32_t(sps->pic_width_in_mbs_minus1 + 1) *
                   uint32_t(sps->pic_height_in_map_units_minus1 + 1);
    if (h->first_mb_in_slice >= mbs) {
        return H264_DEC_BAD_MBA_START;
    }
    h->frame_num = bitstream_read_bits(r, sps->log2_max_frame_num_minus4 + 4);
    if (h->idr) {
        h->idr_pic_id = bitstream_read_ue_max(r, 65535);
    }
    if (uint32_t status = read_pic_order(r, sps, pps, h)) {
        return status;
    }
    uint32_t status = 0;
    h->num_ref_idx_active = pps->num_ref_idx_l0_active_minus1 + 1u;
    bool p_slice = h->slice_type == 0;
    if (p_slice) {
        if (bitstream_read_bits(r, 1)) {
            h->num_ref_idx_active = bitstream_read_ue_max(r, 31) + 1;
        }
        status = read_reordering(r);
    }
    if (h->reference) {
        read_ref_pic_marking(r, h->idr);
    }
    if (pps->entropy_coding_mode_flag && p_slice) {
        h->cabac_init_idc = bitstream_read_ue_max(r, 2);
    }
    h->slice_qp = h264_qp_add(26 + pps->pic_init_qp_minus26, bitstream_read_se(r));
    if (pps->deblocking_filter_control_present_flag) {
        h->disable_deblocking_filter_idc = bitstream_read_ue_max(r, 2);
        if (h->disable_deblocking_filter_idc != 1) {
            h->slice_alpha_c0_offset_div2 = clamp_offset(bitstream_read_se(r));
            h->slice_beta_offset_div2 = clamp_offset(bitstream_read_se(r));
        }
    }
    if (!status && pps->transform_8x8_mode_flag) {
        status = H264_DEC_UNSUPPORTED_TR8X8;
    }
    return status;
}

int h264_qp_add(int qp, int delta) {
    int value = qp + delta;
    if (value < 0) {
        return 51 - ((-value - 1) % 52);
    }
    return value % 52;
}
