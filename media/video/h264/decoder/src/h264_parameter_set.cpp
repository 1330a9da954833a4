// Parameter-set syntax (H.264 7.3.2.1.1, 7.3.2.2 and Annex E.1) and the
// parameter-set pools.
#include "media/video/h264/decoder/h264_parameter_set.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/videoutils/aspect_ratio.h"

namespace {

// Values past an H.264 range are refused: the reader clamps them to the
// maximum and raises the flag.
struct Reader {
    // The caller's own reader, not a copy, so each read here moves the caller's position too.
    bitstream_reader* bits;
    // A refusal does not stop the reading at once. The parsers go on with clamped values and test
    // this flag between sections and before any loop whose count came from the stream.
    bool refused = false;

    uint32_t u(int n) { return bitstream_read_bits(bits, n); }
    bool flag() { return bitstream_read_bits(bits, 1) != 0; }
    uint32_t ue(uint32_t maximum) { return bitstream_read_ue_checked(bits, maximum, &refused); }
    int32_t se(int32_t low, int32_t high) {
        // Out of range on either side gives low, not the nearer bound: se(-26, 25) on a coded 40
        // returns -26 and refuses. The result therefore fits the narrow field it is cast to.
        int32_t v = bitstream_read_se(bits);
        if (v < low || v > high) {
            refused = true;
            return low;
        }
        return v;
    }
    // Only ever adds a refusal; a later check that passes does not clear an earlier one. The
    // argument is evaluated first, so a read inside it consumes its bits in either case.
    void refuse_unless(bool ok) { refused = refused || !ok; }
};

// Nothing here is kept. The values are read only to bring the reader to the VUI fields that
// follow, so the widths and counts must match the syntax exactly. A count of 0 still means one
// pass of the loop.
void read_hrd_parameters(Reader& r) {
    // cpb_cnt_minus1 is at most 31; a larger count would loop 2^30 times.
    uint32_t cpb_cnt_minus1 = r.ue(31);
    if (r.refused) {
        return;
    }
    r.u(4);  // bit_rate_scale
    r.u(4);  // cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        r.ue(0xFFFFFFFEu);  // bit_rate_value_minus1
        r.ue(0xFFFFFFFEu);  // cpb_size_value_minus1
        r.flag();           // cbr_flag
    }
    r.u(20);  // four delay and offset lengths, 5 bits each
}

// Each optional group is read only when its flag is set, and the fields of an absent group keep
// the zeros of the fresh record. Truncated data is not noticed here; h264_parse_sps checks for an
// overrun at the end.
void read_vui(Reader& r, h264_sps* sps) {
    sps->aspect_ratio_info_present_flag = r.flag();
    if (sps->aspect_ratio_info_present_flag) {
        uint32_t idc = r.u(8);
        // Only the extended code carries an explicit width and height in the stream; the other
        // codes read no further bits and are looked up.
        if (idc == ASPECT_RATIO_IDC_EXTENDED) {
            sps->sar_width = r.u(16);
            sps->sar_height = r.u(16);
        } else {
            par_from_aspect_ratio_idc(int(idc), &sps->sar_width, &sps->sar_height);
        }
    }
    sps->overscan_info_present_flag = r.flag();
    if (sps->overscan_info_present_flag) {
        sps->overscan_appropriate_flag = r.flag();
    }
    sps->video_signal_type_present_flag = r.flag();
    if (sps->video_signal_type_present_flag) {
        sps->video_format = uint8_t(r.u(3));
        sps->video_full_range_flag = r.flag();
        sps->colour_description_present_flag = r.flag();
        if (sps->colour_description_present_flag) {
            sps->colour_primaries = uint8_t(r.u(8));
            sps->transfer_characteristics = uint8_t(r.u(8));
            sps->matrix_coefficients = uint8_t(r.u(8));
        }
    }
    sps->chroma_loc_info_present_flag = r.flag();
    if (sps->chroma_loc_info_present_flag) {
        sps->chroma_sample_loc_type_top_field = uint8_t(r.ue(5));
        sps->chroma_sample_loc_type_bottom_field = uint8_t(r.ue(5));
    }
    sps->timing_info_present_flag = r.flag();
    if (sps->timing_info_present_flag) {
        sps->num_units_in_tick = r.u(32);
        sps->time_scale = r.u(32);
        sps->fixed_frame_rate_flag = r.flag();
    }
    sps->nal_hrd_parameters_present_flag = r.flag();
    if (sps->nal_hrd_parameters_present_flag) {
        read_hrd_parameters(r);
    }
    sps->vcl_hrd_parameters_present_flag = r.flag();
    if (sps->vcl_hrd_parameters_present_flag) {
        read_hrd_parameters(r);
    }
    // This flag is in the stream once when either HRD block is present, not once per block.
    // Reading it at any other time would shift every later field by a bit.
    if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag) {
        r.flag();  // low_delay_hrd_flag
    }
    sps->pic_struct_present_flag = r.flag();
    sps->bitstream_restriction_flag = r.flag();
    if (sps->bitstream_restriction_flag) {
        sps->motion_vectors_over_pic_boundaries_flag = r.flag();
        // The limit of 16 on these values also keeps the uint8_t casts below from losing bits.
        sps->max_bytes_per_pic_denom = r.ue(16);
        sps->max_bits_per_mb_denom = r.ue(16);
        sps->log2_max_mv_length_horizontal = uint8_t(r.ue(16));
        sps->log2_max_mv_length_vertical = uint8_t(r.ue(16));
        sps->num_reorder_frames = uint8_t(r.ue(16));
        sps->max_dec_frame_buffering = r.ue(16);
    }
}

// An unsupported profile is only marked as refused here and reading goes on; the caller tests the
// flag before it starts the next section.
void read_sps_header(Reader& r, h264_sps* sps) {
    sps->profile_idc = uint8_t(r.u(8));
    uint8_t p = sps->profile_idc;
    r.refuse_unless(p == 66 || p == 77 || p == 88 || p == 100);
    sps->constraint_flags = uint8_t(r.u(4));
    sps->constraint_set45_flags = uint8_t(r.u(2));
    r.refuse_unless(r.u(2) == 0);  // reserved_zero_2bits
    sps->level_idc = uint8_t(r.u(8));
    sps->sps_id = r.ue(31);
    // The chroma format, bit depth and scaling fields exist only for profile 100. For the other
    // three profiles the picture order fields come next, so reading on here would misplace them.
    if (p != 100) {
        return;
    }
    r.refuse_unless(r.ue(3) == 1);  // chroma_format_idc: 4:2:0 only
    r.refuse_unless(r.ue(6) == 0);  // bit_depth_luma_minus8
    r.refuse_unless(r.ue(6) == 0);  // bit_depth_chroma_minus8
    r.refuse_unless(!r.flag());     // qpprime_y_zero_transform_bypass_flag
    sps->seq_scaling_matrix_present_flag = r.flag();
    if (sps->seq_scaling_matrix_present_flag) {
        // No scaling list is ever read: any list present refuses the set.
        for (uint8_t& present : sps->scaling_list_present_flag) {
            present = r.flag();
            r.refuse_unless(!present);
        }
    }
}

// The limit of 12 bounds the frame number range that h264_mb_picture_start derives by shifting 1
// by this value plus 4: 0 gives 16 and 12 gives 65536.
void read_pic_order(Reader& r, h264_sps* sps) {
    sps->log2_max_frame_num_minus4 = uint8_t(r.ue(12));
    sps->pic_order_cnt_type = uint8_t(r.ue(2));
    if (sps->pic_order_cnt_type == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = uint8_t(r.ue(12));
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = r.flag();
        // Only values that fit the int8_t field are accepted; anything wider refuses the set.
        sps->offset_for_non_ref_pic = int8_t(r.se(-128, 127));
        r.se(INT32_MIN, INT32_MAX);  // offset_for_top_to_bottom_field
        uint32_t cycle = r.ue(16);
        sps->num_ref_frames_in_pic_order_cnt_cycle = uint8_t(cycle);
        // A cycle above 16 has already been refused by the read, and the flag then keeps the loop
        // from running. The offsets are read only to get past them.
        for (uint32_t i = 0; i < cycle && !r.refused; ++i) {
            r.se(INT32_MIN, INT32_MAX);  // offset_for_ref_frame
        }
    }
}

void read_frame_size(Reader& r, h264_sps* sps) {
    sps->num_ref_frames = uint8_t(r.ue(16));
    sps->gaps_in_frame_num_value_allowed_flag = r.flag();
    // 64 to 4096 luma samples each way.
    sps->pic_width_in_mbs_minus1 = uint16_t(r.ue(255));
    sps->pic_height_in_map_units_minus1 = uint16_t(r.ue(255));
    // The reads bound only the upper end, so the lower one is checked here. The fields hold one
    // less than the count: 3 means 4 macroblocks, or 64 samples.
    r.refuse_unless(sps->pic_width_in_mbs_minus1 >= 3 && sps->pic_height_in_map_units_minus1 >= 3);
    sps->frame_mbs_only_flag = r.flag();
    // With frame macroblocks only, a map unit is one macroblock row, which is why the height can
    // be used directly as a count of rows here and in h264_mb_picture_start.
    r.refuse_unless(sps->frame_mbs_only_flag);
    sps->direct_8x8_inference_flag = r.flag();
    sps->frame_cropping_flag = r.flag();
    if (sps->frame_cropping_flag) {
        uint32_t crop[4];
        for (uint32_t& c : crop) {
            // For 4:2:0 frames the crop is coded in steps of two luma samples. A 1080-line picture
            // is coded as 1088 lines with a bottom value of 4, stored as 8.
            c = r.ue(2048) * 2;
        }
        // The stream's order is left, right, top, bottom, unlike the left, top, right, bottom of
        // the crop array in h264_mb_picture.
        sps->crop_left = uint16_t(crop[0]);
        sps->crop_right = uint16_t(crop[1]);
        sps->crop_top = uint16_t(crop[2]);
        sps->crop_bottom = uint16_t(crop[3]);
        // At least 17 samples must remain each way.
        uint32_t width = 16u * (sps->pic_width_in_mbs_minus1 + 1u);
        uint32_t height = 16u * (sps->pic_height_in_map_units_minus1 + 1u);
        // The sums are compared instead of subtracting from the size, which would wrap in unsigned
        // arithmetic when the crop exceeds it. With 64 samples, a total crop of 46 passes (62 <
        // 64) and 48 is refused (64 < 64 fails).
        r.refuse_unless(crop[0] + crop[1] + 16 < width && crop[2] + crop[3] + 16 < height);
    }
}

// The bits left form exactly a stop bit followed by zeros.
bool only_trailing_bits(const bitstream_reader* bits) {
    int64_t left = bitstream_bits_left(bits);
    // At least the stop bit must be left, and at most 15 zeros may follow it.
    if (left < 1 || left > 16) {
        return false;
    }
    // Works on a copy, so the caller can test and then still read the same bits.
    bitstream_reader peek = *bits;
    // The stop bit is the highest of the bits left: with 3 left the value must be binary 100,
    // which is 1 << 2.
    return bitstream_read_bits(&peek, int(left)) == (1u << (left - 1));
}

}  // namespace

// Reads the id without parsing the set or moving the caller's reader. The answer is -1 for a null
// reader, an id above 31 or data that ends too early, so callers must test the sign before using
// it as an id.
int32_t h264_sps_peek_id(const bitstream_reader* reader) {
    if (!reader) {
        return -1;
    }
    bitstream_reader peek = *reader;
    bitstream_read_bits(&peek, 24);  // profile_idc, constraint flags, level_idc
    bool bad = false;
    uint32_t id = bitstream_read_ue_checked(&peek, 31, &bad);
    return bad || bitstream_reader_overrun(&peek) ? -1 : int32_t(id);
}

int32_t h264_pps_peek_id(const bitstream_reader* reader) {
    if (!reader) {
        return -1;
    }
    // The id is the first field of a picture parameter set, so nothing has to be skipped as for
    // the SPS.
    bitstream_reader peek = *reader;
    bool bad = false;
    uint32_t id = bitstream_read_ue_checked(&peek, 255, &bad);
    return bad || bitstream_reader_overrun(&peek) ? -1 : int32_t(id);
}

// Answers a new record that the caller owns until it is stored or passed to h264_sps_free, or null
// when any value is refused or the data runs out. No partly read record gets out.
h264_sps* h264_parse_sps(bitstream_reader* reader) {
    auto* sps = static_cast<h264_sps*>(h264_block_alloc_zeroed(sizeof(h264_sps)));
    if (!sps || !reader) {
        // The marker is not set yet, so the block is returned directly; h264_sps_free would assert
        // on it.
        h264_block_free(sps);
        return nullptr;
    }
    // Set before parsing because the failure path below releases the record through h264_sps_free,
    // which expects a live marker.
    media_marker_set_to(&sps->marker, H264_SPS_MARKER_ALIVE);
    Reader r{reader};
    read_sps_header(r, sps);
    if (!r.refused) {
        read_pic_order(r, sps);
    }
    if (!r.refused) {
        read_frame_size(r, sps);
    }
    if (!r.refused) {
        sps->vui_parameters_present_flag = r.flag();
        if (sps->vui_parameters_present_flag) {
            read_vui(r, sps);
        }
    }
    // Reads past the end do not stop the parse, so this check must come after the last field. Bits
    // left over after the set are not examined, unlike in h264_parse_pps.
    if (r.refused || bitstream_reader_overrun(reader)) {
        h264_sps_free(sps);
        return nullptr;
    }
    return sps;
}

// Ownership is as for h264_parse_sps. The sps_id is only range-checked: whether such an SPS is
// stored is not looked at here.
h264_pps* h264_parse_pps(bitstream_reader* reader) {
    auto* pps = static_cast<h264_pps*>(h264_block_alloc_zeroed(sizeof(h264_pps)));
    if (!pps || !reader) {
        h264_block_free(pps);
        return nullptr;
    }
    media_marker_set_to(&pps->marker, H264_PPS_MARKER_ALIVE);
    Reader r{reader};
    pps->pps_id = r.ue(255);
    pps->sps_id = r.ue(31);
    pps->entropy_coding_mode_flag = r.flag();
    pps->pic_order_present_flag = r.flag();
    // Slice groups are not decoded; their map syntax would follow here.
    pps->num_slice_groups_minus1 = uint8_t(r.ue(7));
    r.refuse_unless(pps->num_slice_groups_minus1 == 0);
    pps->num_ref_idx_l0_active_minus1 = uint8_t(r.ue(31));
    pps->num_ref_idx_l1_active_minus1 = uint8_t(r.ue(31));
    r.refuse_unless(!r.flag());    // weighted_pred_flag
    r.refuse_unless(r.u(2) == 0);  // weighted_bipred_idc
    pps->pic_init_qp_minus26 = int8_t(r.se(-26, 25));
    pps->pic_init_qs_minus26 = int8_t(r.se(-26, 25));
    pps->chroma_qp_index_offset = int8_t(r.se(-12, 12));
    pps->deblocking_filter_control_present_flag = r.flag();
    pps->constrained_intra_pred_flag = r.flag();
    r.flag();  // redundant_pic_cnt_present_flag
    // Without the optional tail both chroma planes use the same offset; the tail, when there is
    // one, overwrites this.
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    // No flag announces the tail, so it is recognised by what is left. Remaining bits 10000000 are
    // just the stop bit and padding, while 01110000 holds more syntax and is read as the tail.
    if (!r.refused && bitstream_bits_left(reader) > 0 && !only_trailing_bits(reader)) {
        pps->transform_8x8_mode_flag = r.flag();
        pps->pic_scaling_matrix_present_flag = r.flag();
        r.refuse_unless(!pps->pic_scaling_matrix_present_flag);
        pps->second_chroma_qp_index_offset = int8_t(r.se(-12, 12));
    }
    // Everything after the last field must be the stop bit and zeros. This also turns away a set
    // that ended early or carries unread data.
    if (r.refused || !only_trailing_bits(reader)) {
        h264_pps_free(pps);
        return nullptr;
    }
    return pps;
}

void h264_sps_free(h264_sps* sps) {
    if (!sps) {
        return;
    }
    // Catches a second free or a foreign pointer in builds with asserts. The marker is changed
    // before the block is returned, so a stale pointer does not look alive.
    assert(media_marker_is(&sps->marker, H264_SPS_MARKER_ALIVE));
    media_marker_destroy_to(&sps->marker, H264_SPS_MARKER_FREED);
    h264_block_free(sps);
}

void h264_pps_free(h264_pps* pps) {
    if (!pps) {
        return;
    }
    assert(media_marker_is(&pps->marker, H264_PPS_MARKER_ALIVE));
    media_marker_destroy_to(&pps->marker, H264_PPS_MARKER_FREED);
    h264_block_free(pps);
}

// Records come zero-filled from the allocator, so padding compares equal.
bool h264_sps_equal(const h264_sps* a, const h264_sps* b) {
    // The comparison covers the whole record, including the marker and the stored ids. A null on
    // either side gives false, even when both are null.
    return a && b && std::memcmp(a, b, sizeof(*a)) == 0;
}

bool h264_pps_equal(const h264_pps* a, const h264_pps* b) {
    return a && b && std::memcmp(a, b, sizeof(*a)) == 0;
}

namespace {

// These overloads let the pool templates below serve both kinds of record, with the right id field
// and the right free function chosen by type.
uint32_t record_id(const h264_sps* s) {
    return s->sps_id;
}
uint32_t record_id(const h264_pps* p) {
    return p->pps_id;
}
void record_free(h264_sps* s) {
    h264_sps_free(s);
}
void record_free(h264_pps* p) {
    h264_pps_free(p);
}

// One pool: the slot holding the id, else the first empty slot, else the one
// unused longest (lowest index on equal ages).
template <typename Record, int Count>
void store(Record* (&slots)[Count], uint64_t (&last_use)[Count], Record* record, uint64_t now) {
    // Storing null leaves the pool as it is; it does not remove anything.
    if (!record) {
        return;
    }
    int chosen = -1;
    // Looking for the same id before an empty slot keeps each id in one slot at most, so find
    // cannot return an outdated set.
    for (int i = 0; i < Count && chosen < 0; ++i) {
        if (slots[i] && record_id(slots[i]) == record_id(record)) {
            chosen = i;
        }
    }
    for (int i = 0; i < Count && chosen < 0; ++i) {
        if (!slots[i]) {
            chosen = i;
        }
    }
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < Count; ++i) {
            // Compares ages, not times: with now 100 and last uses 40, 10 and 70 the ages are 60,
            // 90 and 30, and slot 1 is replaced.
            if (now - last_use[i] > now - last_use[chosen]) {
                chosen = i;
            }
        }
    }
    // Storing a record that already sits in the slot must not free it. Otherwise the old record is
    // freed here, so pointers to it from an earlier find end their life; an empty slot passes
    // null, which the free functions accept.
    if (slots[chosen] != record) {
        record_free(slots[chosen]);
    }
    slots[chosen] = record;
    last_use[chosen] = now;
}

// A lookup counts as a use and renews the slot's age, which keeps sets in active use from being
// pushed out by new ids. The pool still owns the result, which is valid until its slot is
// replaced, removed or cleared.
template <typename Record, int Count>
Record* find(Record* (&slots)[Count], uint64_t (&last_use)[Count], uint32_t id, uint64_t now) {
    for (int i = 0; i < Count; ++i) {
        if (slots[i] && record_id(slots[i]) == id) {
            last_use[i] = now;
            return slots[i];
        }
    }
    return nullptr;
}

template <typename Record, int Count>
void remove(Record* (&slots)[Count], uint64_t (&last_use)[Count], uint32_t id) {
    for (int i = 0; i < Count; ++i) {
        if (slots[i] && record_id(slots[i]) == id) {
            record_free(slots[i]);
            slots[i] = nullptr;
            // The time of an empty slot is never compared, since store takes empty slots before it
            // looks at ages.
            last_use[i] = 0;
        }
    }
}

// Empty slots need no test because the free functions accept null. Nulling each slot makes a
// second call harmless and leaves the pool ready for use.
template <typename Record, int Count>
void clear(Record* (&slots)[Count], uint64_t (&last_use)[Count]) {
    for (int i = 0; i < Count; ++i) {
        record_free(slots[i]);
        slots[i] = nullptr;
        last_use[i] = 0;
    }
}

}  // namespace

// Takes over the record in every case: with no pools to hold it, it is freed, so the caller must
// not touch or free it after a call that did not store it.
void h264_parameter_sets_store_sps_at(h264_parameter_sets* sets, h264_sps* sps, uint64_t now_ms) {
    if (sets) {
        store(sets->sps, sets->sps_last_use, sps, now_ms);
    } else {
        h264_sps_free(sps);
    }
}

void h264_parameter_sets_store_pps_at(h264_parameter_sets* sets, h264_pps* pps, uint64_t now_ms) {
    if (sets) {
        store(sets->pps, sets->pps_last_use, pps, now_ms);
    } else {
        h264_pps_free(pps);
    }
}

// Uses the media clock. Callers that mix this with the _at form should pass times of the same
// clock, since ages are differences between the two.
void h264_parameter_sets_store_sps(h264_parameter_sets* sets, h264_sps* sps) {
    h264_parameter_sets_store_sps_at(sets, sps, media_time_ms());
}

void h264_parameter_sets_store_pps(h264_parameter_sets* sets, h264_pps* pps) {
    h264_parameter_sets_store_pps_at(sets, pps, media_time_ms());
}

// Despite being a lookup it changes the pool's use times, so the pools cannot be passed as const.
// Null pools and an unknown id both give null.
h264_sps* h264_parameter_sets_find_sps_at(h264_parameter_sets* sets, uint32_t sps_id,
                                          uint64_t now_ms) {
    return sets ? find(sets->sps, sets->sps_last_use, sps_id, now_ms) : nullptr;
}

h264_pps* h264_parameter_sets_find_pps_at(h264_parameter_sets* sets, uint32_t pps_id,
                                          uint64_t now_ms) {
    return sets ? find(sets->pps, sets->pps_last_use, pps_id, now_ms) : nullptr;
}

h264_sps* h264_parameter_sets_find_sps(h264_parameter_sets* sets, uint32_t sps_id) {
    return h264_parameter_sets_find_sps_at(sets, sps_id, media_time_ms());
}

h264_pps* h264_parameter_sets_find_pps(h264_parameter_sets* sets, uint32_t pps_id) {
    return h264_parameter_sets_find_pps_at(sets, pps_id, media_time_ms());
}

// Frees the record at once, so no pointer to it may be in use. An unknown id does nothing, and
// picture parameter sets that name this SPS stay in their own pool.
void h264_parameter_sets_remove_sps(h264_parameter_sets* sets, uint32_t sps_id) {
    if (sets) {
        remove(sets->sps, sets->sps_last_use, sps_id);
    }
}

void h264_parameter_sets_remove_pps(h264_parameter_sets* sets, uint32_t pps_id) {
    if (sets) {
        remove(sets->pps, sets->pps_last_use, pps_id);
    }
}

// Frees the records but not the structure that holds the pools, which stays the caller's.
void h264_parameter_sets_destroy(h264_parameter_sets* sets) {
    if (sets) {
        clear(sets->sps, sets->sps_last_use);
        clear(sets->pps, sets->pps_last_use);
    }
}
