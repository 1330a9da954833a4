// Slice headers: what this decoder reads, refuses and drops.
#include "media/video/h264/decoder/h264_slice_header.h"

#include "media/media_common/bitstream.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_parameter_set.h"

namespace {

// The largest value a ue(v) code can hold in H.264 (2^32 - 2), passed where a field gets no
// tighter bound at the read itself.
constexpr uint32_t kUeLimit = 0xFFFFFFFEu;

// Filter offsets index the threshold tables: kept inside H.264's -6..6.
int32_t clamp_offset(int32_t v) {
    return v < -6 ? -6 : (v > 6 ? 6 : v);
}

// ref_pic_list_modification: the commands up to the end command (3).
uint32_t read_list_changes(bitstream_reader* r, uint32_t active, h264_slice_header* h) {
    // A clear flag means no commands follow, and the slice keeps the initial list.
    if (!bitstream_read_bits(r, 1)) {
        return 0;
    }
    // One command per entry of the list as it stands while a command
    // inserts (one more than the active references), then the end.
    for (uint32_t command = 0; command <= active + 1; ++command) {
        uint32_t idc = bitstream_read_ue_max(r, kUeLimit);
        if (idc == 3) {
            return 0;
        }
        // With active = 1, commands 0 and 1 are stored and command 2 may only be the end code, so
        // at most active + 1 entries of list_changes are written.
        if (idc > 3 || command > active || bitstream_reader_overrun(r)) {
            return H264_DEC_UNSUPPORTED_PIC_REORDERING;
        }
        h264_list_change& change = h->list_changes[h->list_change_count++];
        change.idc = uint8_t(idc);
        change.value = bitstream_read_ue_max(r, kUeLimit);
    }
    return H264_DEC_UNSUPPORTED_PIC_REORDERING;
}

// dec_ref_pic_marking: an IDR picture's long-term flag, or the operations
// of an adaptive marking.
uint32_t read_ref_pic_marking(bitstream_reader* r, h264_slice_header* h) {
    h264_ref_marking& marking = h->marking;
    if (h->idr) {
        // The value is dropped, but the bit has to be read to reach the long-term flag behind it.
        bitstream_read_bits(r, 1);  // no_output_of_prior_pics_flag: nothing is held for output
        marking.long_term_reference = bitstream_read_bits(r, 1) != 0;
        return 0;
    }
    marking.adaptive = bitstream_read_bits(r, 1) != 0;
    if (!marking.adaptive) {
        return 0;
    }
    while (!bitstream_reader_overrun(r)) {
        uint32_t op = bitstream_read_ue_max(r, kUeLimit);
        if (op == 0) {
            return 0;
        }
        // The table is checked before the write below, so a stream with too many operations is
        // refused instead of running past ops.
        if (op > 6 || marking.count == H264_MAX_MMCOS) {
            return H264_DEC_UNSUPPORTED_FEATURE;
        }
        h264_mmco& mmco = marking.ops[marking.count++];
        mmco.op = uint8_t(op);
        // Operation 5 has no operand and 3 has two. For 1 and 3 the first is a picture number
        // difference minus 1: with frame_num 10 and first 2, the marking looks for picture 10 - 3
        // = 7.
        if (op != 5) {
            mmco.first = bitstream_read_ue_max(r, kUeLimit);
        }
        if (op == 3) {
            mmco.second = bitstream_read_ue_max(r, kUeLimit);
        }
    }
    return H264_DEC_UNSUPPORTED_FEATURE;  // the operations ran past the slice
}

// Picture order count syntax; 0 or H264_DEC_UNSUPPORTED_POC.
uint32_t read_pic_order(bitstream_reader* r, const h264_sps* sps, const h264_pps* pps,
                        h264_slice_header* h) {
    if (sps->pic_order_cnt_type == 0) {
        h->pic_order_cnt_lsb = bitstream_read_bits(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps->pic_order_present_flag) {
            // The order deltas are not kept; they are read so that the fields after them start at
            // the right bit.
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
        // Type 2 has no syntax in the slice header and falls through to 0; only types above 2 are
        // refused.
        return H264_DEC_UNSUPPORTED_POC;
    }
    return 0;
}

}  // namespace

// Fields are read in stream order, as each one's position depends on those before it. A bad
// parameter set, slice type, start macroblock or picture order type returns at once. A refused
// list command, marking or 8x8 transform is kept in status while the remaining fields are still
// read into h.
uint32_t h264_parse_slice_header(bitstream_reader* r, int nal_unit_type, int nal_ref_idc,
                                 h264_parameter_sets* sets, h264_slice_header* h) {
    *h = h264_slice_header{};
    h->idr = nal_unit_type == 5;
    h->reference = nal_ref_idc != 0;
    h->first_mb_in_slice = bitstream_read_ue_max(r, kUeLimit);
    uint32_t type = bitstream_read_ue_max(r, 9);
    // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture has that type, so 7
    // becomes 2 (I).
    h->slice_type = type >= 5 ? type - 5 : type;
    uint32_t pps_id = bitstream_read_ue_max(r, 255);
    const h264_pps* pps = h264_parameter_sets_find_pps(sets, pps_id);
    const h264_sps* sps = pps ? h264_parameter_sets_find_sps(sets, pps->sps_id) : nullptr;
    // A missing picture set leaves sps null too, so this one test covers both sets.
    if (!sps || bitstream_reader_overrun(r)) {
        return H264_DEC_BAD_PPS;
    }
    h->pps = pps;
    h->sps = sps;
    if (h->slice_type != 0 && h->slice_type != 2) {
        return H264_DEC_UNSUPPORTED_SLICE_TYPE;
    }
    // Widths and heights are stored minus 1: 10 and 8 give 11 * 9 = 99 macroblocks, so a slice may
    // start at 0 to 98.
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
    // The picture set's default count holds unless a P slice overrides it below.
    h->num_ref_idx_active = pps->num_ref_idx_l0_active_minus1 + 1u;
    bool p_slice = h->slice_type == 0;
    if (p_slice) {
        if (bitstream_read_bits(r, 1)) {
            h->num_ref_idx_active = bitstream_read_ue_max(r, 31) + 1;
        }
        status = read_list_changes(r, h->num_ref_idx_active, h);
    }
    if (h->reference) {
        uint32_t marking = read_ref_pic_marking(r, h);
        // The first refusal wins; a marking status does not replace one from the list commands.
        status = status ? status : marking;
    }
    if (pps->entropy_coding_mode_flag && p_slice) {
        h->cabac_init_idc = bitstream_read_ue_max(r, 2);
    }
    h->slice_qp = h264_qp_add(26 + pps->pic_init_qp_minus26, bitstream_read_se(r));
    if (pps->deblocking_filter_control_present_flag) {
        h->disable_deblocking_filter_idc = bitstream_read_ue_max(r, 2);
        // With value 1 the filter is off and the stream carries no offsets, so reading them would
        // shift whatever follows.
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

// Wraps the sum into 0..51 as modulo 52: 50 + 5 gives 3, and 2 - 5 gives 49. Negative sums need
// their own branch because C++ % keeps the sign of the dividend.
int h264_qp_add(int qp, int delta) {
    int value = qp + delta;
    if (value < 0) {
        return 51 - ((-value - 1) % 52);
    }
    return value % 52;
}
