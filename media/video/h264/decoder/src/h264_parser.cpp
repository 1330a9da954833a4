// The motion-hint parser: the decoder's packet walk, parameter-set pools,
// slice headers and macroblock layer (parsing only: no reconstruction, no
// loop filter), with a map per finished frame in place of an output picture.
#include "media/video/h264/decoder/h264_parser.h"

#include <cstring>
#include <new>

#include "media/media_common/bitstream.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_fu.h"
#include "media/video/h264/decoder/h264_nal.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/decoder/src/h264_cabac_mb.h"
#include "media/video/h264/decoder/src/h264_cavlc_mb.h"
#include "media/video/h264/decoder/src/h264_mb_picture.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/mhint/mhint.h"

namespace {

// A new parser starts with kAlive, and destroy writes kDead just before the memory is freed.
// check_alive compares against kAlive at the entry points, to stop on a handle that is not a live
// parser.
constexpr uint32_t kAlive = 0xC0FFEEu;
constexpr uint32_t kDead = 0xDEADDEADu;
// A timestamp step beyond 3 s (90 kHz) either way restarts the stream.
constexpr uint64_t kMaxTimestampStep = 270000;

}  // namespace

// Everything that must last between packets. Errors are kept in two places, here and in
// picture.status, and a frame gets a map only if both are zero when it ends.
struct h264_parser {
    uint32_t marker = kAlive;
    // True only while a packet is being parsed; the asserts on it catch a nested parse, or a
    // destroy in the middle of one.
    bool decoding = false;
    // Set by the first packet and not cleared by a restart. Until then ssrc and timestamp have
    // nothing to be compared with.
    bool have_stream = false;
    uint32_t ssrc = 0;
    uint64_t timestamp = 0;   // of the current packet
    uint64_t frame_time = 0;  // of the open frame's first packet
    uint64_t last_reference_time = 0;
    // First error outside a frame; cleared per surface, at a frame's end and
    // when an IDR frame starts.
    uint32_t status = 0;
    bool error = false;  // a slice named a missing parameter set
    h264_parameter_sets sets{};
    h264_fu_state fu{};
    h264_nal_buffer nal{};
    h264_mb_picture picture;
    // Owned here until h264_parser_take_map hands it over. There is at most one, since each frame
    // that ends replaces or drops it.
    mhint* held = nullptr;  // the last good frame's map
    h264_parser_counters counters{};
};

namespace {

// The kind of a macroblock from its record's flags and its motion words
// (the first of its four rows at motion, stride words a row).
uint8_t entry_kind(uint16_t flags, const uint32_t* motion, size_t stride, int8_t first_mode) {
    // The first intra mode tells the two intra kinds apart: zero or more means 4x4 prediction,
    // negative means 16x16.
    if (flags & H264_MB_INTRA) {
        return first_mode >= 0 ? H264_MHINT_INTRA_4X4 : H264_MHINT_INTRA_16X16;
    }
    // Tested before the one-motion flag, so a skipped macroblock keeps its own kind even if both
    // are set. The mask leaves the top four bits of the motion word out of the test for zero.
    if (flags & H264_MB_SKIPPED) {
        return (motion[0] & 0x0FFFFFFFu) == 0 ? H264_MHINT_SKIP : H264_MHINT_SKIP_MOTION;
    }
    if (flags & H264_MB_ONE_MOTION) {
        return H264_MHINT_16X16;
    }
    // The partition shape from the motion of the four 8x8 quarters.
    uint32_t q[4] = {motion[0], motion[2], motion[2 * stride], motion[2 * stride + 2]};
    // The quarters run top left, top right, bottom left, bottom right. Motion A, A, B, B gives
    // 16x8, and four equal words give 16x16 however the macroblock was coded.
    if (q[0] == q[1] && q[2] == q[3]) {
        return q[0] == q[2] ? H264_MHINT_16X16 : H264_MHINT_16X8;
    }
    // Motion A, B, A, B gives 8x16. Any other mix, such as A, A, A, B, falls through to 8x8;
    // splits inside a quarter are not looked at.
    if (q[0] == q[2] && q[1] == q[3]) {
        return H264_MHINT_8X16;
    }
    return H264_MHINT_8X8;
}

// One entry per macroblock from the picture's deblocking records and motion.
void fill_map(const h264_mb_picture* p, mhint* map) {
    // Motion and modes hold four entries a macroblock across and four rows down. At 120
    // macroblocks wide the stride is 480, and one macroblock row takes 1920 entries.
    size_t stride = size_t(p->width_mbs) * 4;
    const uint8_t* record = p->records.data();
    for (int y = 0; y < p->height_mbs; ++y) {
        const uint32_t* motion = p->motion.data() + size_t(y) * 4 * stride;
        const int8_t* modes = p->intra_modes.data() + size_t(y) * 4 * stride;
        mhint_entry* e = &map->mb[y * map->stride];
        // The cursors advance together: four record bytes, four motion words and four modes for
        // each map entry. Motion and modes are set afresh for each row, because this walk crosses
        // only the first of its four lines.
        for (int x = 0; x < p->width_mbs; ++x, record += 4, motion += 4, modes += 4, ++e) {
            uint16_t flags = 0;
            // The flags sit in bytes 2 and 3 of the record; copying them avoids an unaligned
            // 16-bit read through a byte pointer.
            std::memcpy(&flags, record + 2, 2);
            e->mode = entry_kind(flags, motion, stride, modes[0]);
            e->reserved[0] = uint8_t(flags >> H264_MB_QP_SHIFT);  // QP
            if (flags & H264_MB_INTRA) {
                e->mv_x = 0;
                e->mv_y = 0;
            } else {
                // The vector of the top left 4x4 block stands for the whole macroblock, so in a
                // split one the other vectors do not reach the map.
                h264_motion m = h264_motion_unpack(motion[0]);
                e->mv_x = int16_t(m.mvx);
                e->mv_y = int16_t(m.mvy);
            }
        }
    }
}

// Ends the open frame: a map for a good one, the reference bookkeeping.
void end_frame(h264_parser* ps) {
    h264_mb_picture* p = &ps->picture;
    // Lets restart call this without checking whether a frame is open.
    if (!p->in_progress) {
        return;
    }
    p->in_progress = false;
    int mbs = p->width_mbs * p->height_mbs;
    if (p->decoded_mbs < mbs) {
        h264_decoder_status_record(&p->status, H264_DEC_MISSING_MACROBLOCKS_AT_END);
    }
    if (!p->parse_only) {
        // The pictures are built: later P slices predict from them.
        h264_mb_picture_conceal(p);
        h264_mb_picture_deblock(p);
        h264_mb_picture_extend_margins(p);
    }
    // An error noted outside the frame, such as a lost fragment, spoils it as much as one noted in
    // its slices.
    bool good = p->status == 0 && ps->status == 0;
    ps->counters.frames++;
    ps->counters.status = p->status ? p->status : ps->status;
    ps->status = 0;  // accounted to this frame
    // The old map goes even when this frame is bad, so a caller cannot take an earlier frame's map
    // for this one.
    mhint_safe_destroy(&ps->held);
    if (good) {
        mhint* map = mhint_create(p->width_mbs * 16, p->height_mbs * 16, true);
        if (map) {
            fill_map(p, map);
            map->surface_sample_time = int64_t(ps->frame_time);
            // Must be read before last_reference_time is updated below, or a reference frame would
            // name itself as its own reference.
            map->reference_surface_sample_time = p->intra ? 0 : int64_t(ps->last_reference_time);
            map->intra_frame = p->intra ? 1 : 0;
            map->is_reference = p->reference_picture ? 1 : 0;
            ps->held = map;
            ps->counters.good++;
        }
    }
    // Done for bad frames too: the following frames still count from this one.
    if (p->reference_picture) {
        ps->last_reference_time = ps->frame_time;
        h264_mb_picture_keep_reference(p);
    }
}

// The open frame is closed first, while the sets it was parsed with still exist. Afterwards slices
// are refused until new parameter sets arrive. A map held by then stays available.
void restart(h264_parser* ps) {
    end_frame(ps);
    h264_parameter_sets_destroy(&ps->sets);
    h264_fu_free(&ps->fu);
    h264_fu_init(&ps->fu);
    ps->counters.restarts++;
}

// A refused parameter set retires the stored one of its id (the decoder's
// rule: its pictures are not parsed with the set it replaced).
template <typename Record>
void retire_replaced_set(h264_parser* ps, int32_t id,
                         Record* (*find)(h264_parameter_sets*, uint32_t),
                         void (*remove)(h264_parameter_sets*, uint32_t)) {
    // A negative id matches no stored set, so nothing is retired.
    if (id >= 0 && find(&ps->sets, uint32_t(id))) {
        if (ps->picture.in_progress) {
            h264_decoder_status_record(&ps->picture.status, H264_DEC_PARAMETER_SET_MID_FRAME);
            end_frame(ps);
        }
        remove(&ps->sets, uint32_t(id));
    }
}

void handle_sps(h264_parser* ps, bitstream_reader* r) {
    // Read ahead of the parse, because a failed parse returns no record to take the id from.
    int32_t id = h264_sps_peek_id(r);
    h264_sps* sps = h264_parse_sps(r);
    if (!sps) {
        retire_replaced_set(ps, id, h264_parameter_sets_find_sps, h264_parameter_sets_remove_sps);
        return;
    }
    h264_sps* old = h264_parameter_sets_find_sps(&ps->sets, sps->sps_id);
    // A repeat of the stored set is freed and the open frame goes on. Without this test a set
    // resent mid-frame would spoil that frame.
    if (old && h264_sps_equal(old, sps)) {
        h264_sps_free(sps);
        return;
    }
    // A set that differs marks the open frame as bad and ends it before the pool changes, so no
    // frame is parsed with two versions of a set.
    if (ps->picture.in_progress) {
        h264_decoder_status_record(&ps->picture.status, H264_DEC_PARAMETER_SET_MID_FRAME);
        end_frame(ps);
    }
    h264_parameter_sets_store_sps(&ps->sets, sps);
}

// Follows the same steps as handle_sps, with the PPS calls.
void handle_pps(h264_parser* ps, bitstream_reader* r) {
    int32_t id = h264_pps_peek_id(r);
    h264_pps* pps = h264_parse_pps(r);
    if (!pps) {
        retire_replaced_set(ps, id, h264_parameter_sets_find_pps, h264_parameter_sets_remove_pps);
        return;
    }
    h264_pps* old = h264_parameter_sets_find_pps(&ps->sets, pps->pps_id);
    if (old && h264_pps_equal(old, pps)) {
        h264_pps_free(pps);
        return;
    }
    if (ps->picture.in_progress) {
        h264_decoder_status_record(&ps->picture.status, H264_DEC_PARAMETER_SET_MID_FRAME);
        end_frame(ps);
    }
    h264_parameter_sets_store_pps(&ps->sets, pps);
}

// Takes a slice from its header to its macroblocks, and decides on the way whether it continues
// the open frame, ends it, or starts a new one.
void handle_slice(h264_parser* ps, bitstream_reader* r, int type, int ref_idc) {
    h264_slice_header header{};
    uint32_t status = h264_parse_slice_header(r, type, ref_idc, &ps->sets, &header);
    h264_mb_picture* p = &ps->picture;
    if (status == H264_DEC_BAD_PPS) {
        ps->error = true;
    }
    // These four refuse the slice outright. The error goes to the open frame, or else to the
    // parser, where it counts against the next frame unless that is an IDR. Other header errors
    // are recorded further down and parsing goes on.
    if (status == H264_DEC_BAD_PPS || status == H264_DEC_UNSUPPORTED_POC ||
        status == H264_DEC_BAD_MBA_START || status == H264_DEC_UNSUPPORTED_SLICE_TYPE) {
        h264_decoder_status_record(p->in_progress ? &p->status : &ps->status, status);
        return;
    }
    int width = header.sps->pic_width_in_mbs_minus1 + 1;
    int height = header.sps->pic_height_in_map_units_minus1 + 1;
    // A slice belongs to another frame if its frame_num, reference use or size differs, or if it
    // starts at macroblock 0 again.
    if (p->in_progress &&
        (p->frame_num != header.frame_num || p->reference_picture != header.reference ||
         p->width_mbs != width || p->height_mbs != height || header.first_mb_in_slice == 0)) {
        // With 8000 of 8160 macroblocks parsed, a slice starting at 0 marks the old frame as
        // wrong, and end_frame then closes it without a map.
        if (header.first_mb_in_slice != 0 || p->decoded_mbs < width * height) {
            h264_decoder_status_record(&p->status, H264_DEC_WRONG_FRAME);
        }
        end_frame(ps);
    }
    if (!p->in_progress) {
        h264_mb_picture_start(p, &header);
        ps->frame_time = ps->timestamp;
        if (header.idr) {
            ps->status = 0;  // what was lost before an IDR frame is of no concern to it
        }
        // The start of this frame was lost. It is still parsed, so that the reference bookkeeping
        // at its end takes place.
        if (header.first_mb_in_slice != 0) {
            h264_decoder_status_record(&p->status, H264_DEC_BAD_MBA_START);
        }
    }
    h264_decoder_status_record(&p->status, status);
    // Slice type 2 is I; one slice of another type clears the flag for the rest of the frame.
    p->intra = p->intra && header.slice_type == 2;
    h264_decoder_status_record(&p->status, h264_mb_picture_slice_list(p, &header));
    status = header.pps->entropy_coding_mode_flag ? h264_cabac_decode_slice(p, r, &header)
                                                  : h264_cavlc_decode_slice(p, r, &header);
    h264_decoder_status_record(&p->status, status);
    // A full frame ends here at once, so its map does not wait for the next frame's first packet.
    if (p->decoded_mbs >= width * height) {
        end_frame(ps);
    }
}

void handle_nal(h264_parser* ps, const uint8_t* unit, size_t length) {
    if (!unit || length < 2) {
        return;
    }
    // A first byte of 0x65 gives type 5, an IDR slice, and ref_idc 3.
    int type = unit[0] & 0x1F;
    int ref_idc = (unit[0] >> 5) & 3;
    // Only slices (1 and 5), SPS (7) and PPS (8) matter here; others, such as SEI, are dropped
    // without an error.
    if (type != 1 && type != 5 && type != 7 && type != 8) {
        return;
    }
    // The header byte is left out. The result lives in ps->nal, which each unit reuses, so a
    // reader on it is good only until the next call.
    if (!h264_nal_unescape(&ps->nal, unit + 1, length - 1)) {
        h264_decoder_status_record(&ps->status, H264_DEC_FU_A_BUFFER_OVERFLOW);
        return;
    }
    bitstream_reader r;
    bitstream_reader_init(&r, ps->nal.data, int64_t(ps->nal.length) * 8);
    if (type == 7) {
        handle_sps(ps, &r);
    } else if (type == 8) {
        handle_pps(ps, &r);
    } else {
        handle_slice(ps, &r, type, ref_idc);
    }
}

// Aggregation units: a 16-bit size before each; an FU-A inside ends the
// walk and the rest of the payload is that FU-A packet.
const uint8_t* walk_stap_a(h264_parser* ps, const uint8_t* p, size_t length, size_t* rest) {
    // Starts past the aggregation header byte.
    size_t offset = 1;
    while (offset + 2 <= length) {
        // Checked before the size is used: the size field ahead of an FU-A is ignored, and
        // everything after it is returned to handle_payload.
        if (offset + 2 < length && (p[offset + 2] & 0x1F) == 28) {
            *rest = length - offset - 2;
            return p + offset + 2;
        }
        // High byte first: 0x01 0x2C is 300.
        size_t size = size_t(p[offset]) << 8 | p[offset + 1];
        // Units ahead of the bad size have been handled already; only the remainder is given up.
        if (offset + 2 + size > length) {
            h264_decoder_status_record(&ps->status, H264_DEC_STAP_A_OVERRUN);
            return nullptr;
        }
        if (size > 1) {
            handle_nal(ps, p + offset + 2, size);
        }
        // Moves on by at least 2 even for a size of 0, so the walk always ends.
        offset += 2 + size;
    }
    return nullptr;
}

void handle_payload(h264_parser* ps, const uint8_t* p, size_t length, uint16_t sequence,
                    bool reference) {
    // The second pass is for an FU-A found inside an aggregation packet; a null pointer from
    // walk_stap_a ends the loop.
    for (int pass = 0; pass < 2 && p && length > 1; ++pass) {
        int type = p[0] & 0x1F;
        // Called for other packet types too, with the flag telling which are fragments, so it must
        // stay ahead of the type tests.
        h264_fu_reassemble(&ps->fu, type == 28, p, length, sequence, reference);
        if (type == 28) {
            // Only the reference status counts against a frame; the non-reference one is cleared
            // without being recorded.
            h264_decoder_status_record(&ps->status, ps->fu.status_reference);
            ps->fu.status_reference = 0;
            ps->fu.status_non_reference = 0;
            if (ps->fu.completed_length) {
                size_t n = ps->fu.completed_length;
                // Cleared before the unit is handled, so that it is handled once.
                ps->fu.completed_length = 0;
                handle_nal(ps, ps->fu.completed, n);
            }
            return;
        }
        if (type <= 23) {
            handle_nal(ps, p, length);
            return;
        }
        if (type != 24) {
            h264_decoder_status_record(&ps->status, H264_DEC_UNKNOWN_TYPE);
            return;
        }
        size_t rest = 0;
        p = walk_stap_a(ps, p, length, &rest);
        length = rest;
    }
}

void check_alive(const h264_parser* ps) {
    vn_media_assert(ps && ps->marker == kAlive, "h264 parser marker");
}

}  // namespace

h264_parser* h264_parser_create() {
    h264_parser* ps = new (std::nothrow) h264_parser();
    vn_media_assert(ps != nullptr, "h!=0");
    ps->picture.parse_only = true;  // the maps need the syntax and motion, not the samples
    h264_fu_init(&ps->fu);
    return ps;
}

void h264_parser_destroy(h264_parser* ps) {
    if (!ps) {
        return;
    }
    check_alive(ps);
    vn_media_assert(!ps->decoding, "dec->decoding==false");
    // Skips end_frame, so the dropped frame is neither counted nor given a map.
    ps->picture.in_progress = false;  // an open frame is dropped, not ended
    mhint_safe_destroy(&ps->held);
    h264_mb_picture_release(&ps->picture);
    h264_fu_free(&ps->fu);
    h264_nal_buffer_free(&ps->nal);
    h264_parameter_sets_destroy(&ps->sets);
    ps->marker = kDead;
    delete ps;
}

void h264_parser_parse_packet(h264_parser* ps, const h264_parser_packet* packet) {
    check_alive(ps);
    vn_media_assert(!ps->decoding, "dec->decoding==false");
    if (!packet) {
        return;
    }
    ps->decoding = true;
    uint64_t t = packet->x_timestamp;
    // The larger is taken from the smaller's side as a positive difference, since unsigned
    // subtraction would wrap on a step back. A step of exactly 270000 is still accepted.
    bool jump = ps->have_stream &&
                (t > ps->timestamp ? t - ps->timestamp : ps->timestamp - t) > kMaxTimestampStep;
    if (ps->have_stream && (packet->ssrc != ps->ssrc || jump)) {
        restart(ps);
    }
    ps->have_stream = true;
    ps->ssrc = packet->ssrc;
    ps->timestamp = t;
    if (packet->payload) {
        // 0x60 covers the two ref_idc bits of the first byte; the length test comes first so that
        // an empty payload is not read.
        bool reference = packet->length > 0 && (packet->payload[0] & 0x60) && !packet->no_reference;
        handle_payload(ps, packet->payload, packet->length, packet->sequence, reference);
    }
    check_alive(ps);
    ps->decoding = false;
}

void h264_parser_parse_surface(h264_parser* ps, videosurface* s, int* error) {
    check_alive(ps);
    // Errors left by an earlier surface are dropped, but a frame still open keeps those in its own
    // status.
    ps->status = 0;
    if (s && s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RTP && s->memory) {
        const rtp_surface* h = static_cast<const rtp_surface*>(s->memory);
        // The count is capped at the size of the packet array before it is used as an index limit.
        uint32_t n =
            h->num_packets < MAX_RTP_SURFACE_PACKETS ? h->num_packets : MAX_RTP_SURFACE_PACKETS;
        for (uint32_t k = 0; k < n; ++k) {
            const rtp_packet* p = h->packets[k];
            if (!p || !p->data || p->header_length < 0 || p->length <= p->header_length) {
                continue;
            }
            h264_parser_packet in{};
            in.payload = p->data + p->header_length;
            in.length = size_t(p->length - p->header_length);
            in.ssrc = p->ssrc;
            in.x_timestamp = p->x_timestamp;
            in.sequence = p->sequence_number;
            h264_parser_parse_packet(ps, &in);
        }
    }
    // If several frames ended in this surface, only the last one can still have a map here.
    mhint* map = h264_parser_take_map(ps);
    if (map && s && !s->mh) {
        mhint_check(map);
        // The surface gets its own reference, and the local one is released below. A surface that
        // already has a hint keeps it.
        s->mh = videosurface_mhint_reference(map);
    }
    mhint_safe_destroy(&map);
    // Taken even when the caller passes no error pointer, so the flag does not carry over to the
    // next surface.
    bool e = h264_parser_take_error(ps);
    if (error) {
        *error = e ? 1 : 0;
    }
}

void h264_parser_set_parse_only(h264_parser* ps, bool parse_only) {
    check_alive(ps);
    // The mode decides what is done at each frame's end, so it must be fixed before the first
    // packet; a restart does not reopen the choice.
    vn_media_assert(!ps->decoding && !ps->have_stream, "set before the first packet");
    ps->picture.parse_only = parse_only;
}

// The caller becomes the owner. A second call returns null until another good frame has ended.
mhint* h264_parser_take_map(h264_parser* ps) {
    check_alive(ps);
    mhint* map = ps->held;
    ps->held = nullptr;
    return map;
}

bool h264_parser_take_error(h264_parser* ps) {
    check_alive(ps);
    bool e = ps->error;
    ps->error = false;
    return e;
}

h264_parser_counters h264_parser_get_counters(const h264_parser* ps) {
    // Returns a copy, and accepts null, unlike the calls that check the marker.
    return ps ? ps->counters : h264_parser_counters{};
}
