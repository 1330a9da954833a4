// The decoder object: stream checks, RTP payload handling (RFC 6184 single
// NAL unit, STAP-A and FU-A packets), NAL unit dispatch and status records.
#include "media/video/h264/decoder/h264_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "media/media_common/bitstream.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_fu.h"
#include "media/video/h264/decoder/h264_nal.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/h264_sei.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/decoder/h264_uc_layer.h"
#include "media/video/h264/decoder/src/h264_cabac_mb.h"
#include "media/video/h264/decoder/src/h264_cavlc_mb.h"
#include "media/video/h264/decoder/src/h264_mb_picture.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/h264/stream/h264_rpb_decoder.h"
#include "media/video/h264/stream/h264_usage_stamp.h"

namespace {

constexpr uint32_t kMarkerAlive = 0xC0FFEE;
constexpr uint32_t kMarkerDead = 0xDEADDEAD;
// Every capability bit but resampling.
constexpr uint32_t kOwnCapabilities = 0x1FF7;
constexpr uint32_t kMaxSequenceGap = 128;
constexpr uint64_t kMaxTimeStep = 270000;  // 3 s of 90 kHz ticks
// More lost packets than this cut some picture, whatever the frame numbers say.
constexpr uint32_t kMaxQuietLoss = 8;
// Packet flags (rtp_packet.h): an extension value carries the time; a
// stream-index packet skips sequence and SSRC checks.
constexpr uint16_t kNoTimeCheck = RTP_PACKET_EXTENSION_VALUE;
constexpr uint16_t kNoStreamCheck = RTP_PACKET_STREAM_INDEX;

}  // namespace

struct h264_decoder {
    uint32_t marker = kMarkerAlive;
    h264_decoder_output_fn output = nullptr;
    void* output_user = nullptr;
    h264_decoder_control_fn control_receive = nullptr;
    void* control_receive_user = nullptr;
    h264_decoder_send_fn control_send = nullptr;
    void* control_send_user = nullptr;
    bool strip_trailing_byte = false;
    std::string codec_name;
    std::string stream_name;
    bool uc = false;
    bool tip = false;
    bool first_packet = true;
    bool decoding = false;
    bool dump_parameter_sets = false;
    bool skip_discardable = false;
    uint32_t freeze_mode = 0;
    uint32_t stream_ssrc = 0;
    uint32_t current_ssrc = 0;
    uint32_t last_sequence = 0;
    uint64_t current_timestamp = 0;
    uint64_t current_time = 0;
    uint32_t status = 0;
    uint32_t frame_bits = 0;
    uint32_t own_capabilities = kOwnCapabilities;
    uint32_t remote_capabilities = 0;
    uint32_t reflected_capabilities = 0;
    bool accept_hello_ack = true;
    h264_decoder_counters counters{};
    h264_parameter_sets sets{};
    h264_nal_buffer nal{};
    h264_fu_state fu{};
    h264_uc_layer_map layer_map{};
    h264_mb_picture picture;
    // Layer 0's sync state: out of sync until a sync point (an intra or
    // recovery picture decoded without error).
    bool in_sync = false;
    // The frame-number check of the picture in progress: its sequence's
    // frame_num width and gap permission, and the last reference picture's
    // frame_num (4 bits and 0 before any sequence).
    uint32_t frame_num_bits = 4;
    bool frame_num_gaps_allowed = false;
    uint32_t last_reference_frame_num = 0;
    // A reference on the last picture shown, shown again while pictures are
    // held; the picture record never writes a surface someone else holds.
    videosurface* shown = nullptr;
    // The far encoder's last layout information; every picture from its
    // arrival on carries it.
    layout_info* layout = nullptr;
    // The repair protocol's decoder end: the stored announced pictures and
    // the repair reference the sender named (surfaces referenced by it).
    h264_rpb_decoder rpb{};
    // Set when a repair message could not be applied: layer 0 leaves sync
    // at the next picture's end.
    uint32_t repair_status = 0;
    // The picture in progress started while a repair reference was held
    // (it is released at that picture's end), and predicts from it.
    bool repair_pending = false;
    bool repair_used = false;
    // The scalable mode: the temporal layer of the picture in progress (from
    // its SSRC), the newest reference picture of layers 1 to 3 (layer 0's
    // are the picture record's list) and the RTP timestamps that tell which
    // is newest ([0]: layer 0's newest reference).
    int frame_layer = 0;
    int reference_layer = 0;  // the layer the picture's reference came from
    // Layers 1 to 3: in sync with layer 0 from its last picture's end on,
    // until a picture of their own goes wrong.
    bool layer_in_sync[4] = {};
    bool picture_cabac = false;  // the last picture's parameter set selects CABAC
    videosurface* layer_references[4] = {};
    uint64_t layer_timestamps[4] = {};
};

namespace {

void finish_picture(h264_decoder* d);

void* reference_surface(void*, void* handle) {
    return videosurface_reference(static_cast<videosurface*>(handle));
}
void release_surface(void*, void* handle) {
    videosurface_destroy(static_cast<videosurface*>(handle));
}

// The repair end's view of the decoder before each of its calls.
h264_rpb_decoder* repair_end(h264_decoder* d) {
    h264_rpb_decoder* r = &d->rpb;
    r->own_caps = d->own_capabilities;
    r->remote_caps = d->remote_capabilities;
    r->ssrc = d->stream_ssrc;
    r->now_us = d->current_time * 100 / 9;  // 90 kHz ticks
    return r;
}

void send_repair_report(void* user, const uint8_t* message, size_t length, uint32_t ssrc) {
    auto* d = static_cast<h264_decoder*>(user);
    if (d->control_send) {
        d->control_send(d->control_send_user, message, length, ssrc);
    }
}

// A changed parameter set ends the picture in progress, whose slices were
// read with the old one.
void end_picture_for_new_set(h264_decoder* d) {
    if (d->picture.in_progress) {
        h264_decoder_status_record(&d->picture.status, H264_DEC_PARAMETER_SET_MID_FRAME);
        finish_picture(d);
    }
}

void deliver(h264_decoder* d, uint32_t status) {
    if (!d->output) {
        return;
    }
    h264_decoder_output out{};
    out.no_picture = 1;
    out.status = status;
    out.own_capabilities = d->own_capabilities;
    out.remote_capabilities = d->remote_capabilities;
    out.reflected_capabilities = d->reflected_capabilities;
    out.uc = d->uc;
    out.base_layer_priority_id = d->uc ? d->layer_map.base_layer_priority_id : 0;
    d->output(d->output_user, &out);
}

// A status-only record for a pending status (no frame is ever in progress
// before the macroblock layer).
void flush_status(h264_decoder* d) {
    if (d->status) {
        d->in_sync = false;
        if (d->rpb.repair_ref) {
            release_surface(nullptr, d->rpb.repair_ref);
        }
        d->rpb.repair_ref = nullptr;
        d->rpb.have_repair = false;
        uint32_t status = d->status;
        d->status = 0;
        deliver(d, status);
    }
}

// The references of layers 1 to 3 go (an IDR, a reset, the end).
void drop_layer_references(h264_decoder* d) {
    for (int l = 1; l < 4; ++l) {
        if (d->layer_references[l]) {
            videosurface_destroy(d->layer_references[l]);
        }
        d->layer_references[l] = nullptr;
        d->layer_timestamps[l] = 0;
    }
}

void reset(h264_decoder* d) {
    drop_layer_references(d);
    h264_rpb_decoder_clear(&d->rpb, "unknown");
    d->repair_pending = false;
    h264_parameter_sets_destroy(&d->sets);
    d->in_sync = false;
    d->remote_capabilities = 0;
    d->counters.usage_width = 0;
    d->counters.usage_height = 0;
    d->counters.usage_bitrate[0] = 0;
    d->counters.resets++;
}

// A refused parameter set still replaces the stored one of its id: the
// pictures that name it are not decoded with the set it replaced (their
// slices find none and report "bad pps").
template <typename Record>
void retire_replaced_set(h264_decoder* d, int32_t id,
                         Record* (*find)(h264_parameter_sets*, uint32_t),
                         void (*remove)(h264_parameter_sets*, uint32_t)) {
    if (id >= 0 && find(&d->sets, uint32_t(id))) {
        end_picture_for_new_set(d);
        remove(&d->sets, uint32_t(id));
    }
}

void handle_sps(h264_decoder* d, bitstream_reader* r) {
    int32_t id = h264_sps_peek_id(r);
    h264_sps* sps = h264_parse_sps(r);
    if (d->dump_parameter_sets) {
        h264_sps_dump(sps);
    }
    if (!sps) {
        retire_replaced_set(d, id, h264_parameter_sets_find_sps, h264_parameter_sets_remove_sps);
        return;
    }
    h264_sps* stored = nullptr;
    for (h264_sps* s : d->sets.sps) {
        stored = s && s->sps_id == sps->sps_id ? s : stored;
    }
    if (h264_sps_equal(stored, sps)) {
        h264_sps_free(sps);
        return;
    }
    end_picture_for_new_set(d);
    h264_parameter_sets_store_sps(&d->sets, sps);
    d->counters.sps_stored++;
}

void handle_pps(h264_decoder* d, bitstream_reader* r) {
    int32_t id = h264_pps_peek_id(r);
    h264_pps* pps = h264_parse_pps(r);
    if (d->dump_parameter_sets) {
        h264_pps_dump(pps);
    }
    if (!pps) {
        retire_replaced_set(d, id, h264_parameter_sets_find_pps, h264_parameter_sets_remove_pps);
        return;
    }
    h264_pps* stored = nullptr;
    for (h264_pps* p : d->sets.pps) {
        stored = p && p->pps_id == pps->pps_id ? p : stored;
    }
    if (h264_pps_equal(stored, pps)) {
        h264_pps_free(pps);
        return;
    }
    end_picture_for_new_set(d);
    h264_parameter_sets_store_pps(&d->sets, pps);
    d->counters.pps_stored++;
}

// An output record with surface (null: no picture), cropped to the
// sequence's window.
void deliver_picture(h264_decoder* d, videosurface* surface, bool sync_point) {
    h264_mb_picture* p = &d->picture;
    h264_decoder_output out{};
    out.surface = surface;
    out.no_picture = surface ? 0 : 1;
    int w = surface ? surface->width - p->crop[0] - p->crop[2] : 0;
    int h = surface ? surface->height - p->crop[1] - p->crop[3] : 0;
    videosurface* cropped = nullptr;
    if (surface && (w != surface->width || h != surface->height) &&
        videosurface_crop_window_valid(surface, p->crop[0], p->crop[1], w, h)) {
        cropped = videosurface_crop(surface, p->crop[0], p->crop[1], w, h);
        out.surface = cropped ? cropped : surface;
    }
    if (out.surface && d->layout && out.surface->layout != d->layout) {
        videosurface_layout_release(&out.surface->layout);
        out.surface->layout = videosurface_layout_reference(d->layout);
    }
    out.status = p->status;
    out.cabac = d->picture_cabac ? 1 : 0;
    out.sync_point = sync_point;
    out.intra = p->intra;
    out.own_capabilities = d->own_capabilities;
    out.remote_capabilities = d->remote_capabilities;
    out.reflected_capabilities = d->reflected_capabilities;
    out.uc = d->uc;
    d->output(d->output_user, &out);
    if (cropped) {
        videosurface_destroy(cropped);
    }
}

// Judges the finished picture, moves the sync state and answers whether
// the picture is held (the last shown one goes out instead).
// A picture of temporal layer 1 to 3 (UC mode): a bad reference picture
// takes its layer out of sync, not layer 0; it is held while its layer or
// layer 0 is out of sync, as the freeze mode says.
bool judge_upper_layer_picture(h264_decoder* d, int layer, bool* sync_point, bool* good_picture) {
    h264_mb_picture* p = &d->picture;
    bool good = p->status == 0 && d->status == 0 && p->in_sync;
    if (!good && (p->reference_picture || d->status)) {
        d->layer_in_sync[layer] = false;
    }
    d->repair_status = 0;
    *good_picture = good;
    *sync_point = false;
    bool in_sync = d->in_sync && d->layer_in_sync[layer];
    bool out_of_sync_hold =
        d->freeze_mode == 2 || (d->freeze_mode == 1 && !p->in_sync) || !p->reference_picture;
    // A picture predicted from a layer out of sync is held too (its own
    // layer may still be in sync).
    bool bad_reference_hold = d->freeze_mode != 0 && !p->in_sync;
    return (!in_sync && out_of_sync_hold) || bad_reference_hold ||
           (!p->reference_picture && p->status != 0);
}

bool judge_picture(h264_decoder* d, bool* sync_point, bool* good_picture) {
    if (d->frame_layer > 0) {
        return judge_upper_layer_picture(d, d->frame_layer, sync_point, good_picture);
    }
    h264_mb_picture* p = &d->picture;
    bool key = p->intra || d->repair_used;
    bool clean = p->status == 0 && d->status == 0;
    bool good = clean && p->in_sync;
    // A recovery point promises correct pictures from its count on, whatever
    // the references before it were: only errors on the way stop it.
    int32_t& countdown = d->counters.recovery_countdown;
    if (countdown > 0) {
        countdown -= p->reference_picture ? 1 : 0;
        if (!clean) {
            countdown = 0;
        } else if (countdown == 0) {
            key = true;
            good = true;
        }
    }
    if (d->in_sync && (d->repair_status || (!good && (p->reference_picture || d->status)))) {
        d->in_sync = false;
    }
    if (d->in_sync && p->reference_picture && p->picture) {
        // The sender's announcement of this picture: another timestamp or
        // history hash means the two ends differ.
        h264_rpb_picture reconstruction{};
        reconstruction.timestamp = uint32_t(d->current_timestamp);
        reconstruction.history_hash = p->picture->history_hash;
        if (h264_vn_rpb_decoder_check(repair_end(d), &reconstruction, true) != 0) {
            d->in_sync = false;
        }
    }
    d->repair_status = 0;
    *good_picture = good;
    *sync_point = key && good;
    if (*sync_point) {
        d->in_sync = true;
    }
    std::fill(std::begin(d->layer_in_sync) + 1, std::end(d->layer_in_sync), d->in_sync);
    bool out_of_sync_hold = d->freeze_mode == 2 || (d->freeze_mode == 1 && !key && !p->in_sync) ||
                            !p->reference_picture;
    return (!d->in_sync && out_of_sync_hold) || (!p->reference_picture && p->status != 0);
}

// A predicted picture whose frame_num skips one after the last reference
// picture lost a reference picture on the way; packets lost since the last
// picture can have cut any picture.
void check_frame_num(h264_decoder* d) {
    h264_mb_picture* p = &d->picture;
    uint32_t& lost = d->counters.lost_packets;
    if (d->frame_num_gaps_allowed) {
        if (!p->intra && !d->repair_used && lost > 0) {
            h264_decoder_status_record(&p->status, H264_DEC_DROPPED_PACKET);
        }
    } else {
        uint32_t expected = (d->last_reference_frame_num + 1) & ((1u << d->frame_num_bits) - 1);
        if (!p->intra && !d->repair_used && p->frame_num != expected) {
            h264_decoder_status_record(&p->status, H264_DEC_FRAME_NUM_GAP);
        }
        if (lost > kMaxQuietLoss) {
            h264_decoder_status_record(&p->status, H264_DEC_DROPPED_PACKET);
        }
    }
    lost = 0;
    if (p->reference_picture) {
        // After an operation 5 the picture's frame_num counts as 0.
        bool reset = false;
        for (int i = 0; i < p->marking.count && !p->idr; ++i) {
            reset = reset || p->marking.ops[i].op == 5;
        }
        d->last_reference_frame_num = reset ? 0 : p->frame_num;
    }
}

// The chained history hash of the reconstruction: an intra picture's from
// its timestamp, a predicted one's from its reference's hash too.
void set_history_hash(h264_decoder* d) {
    h264_mb_picture* p = &d->picture;
    if (!p->picture) {
        return;
    }
    uint32_t timestamp = uint32_t(d->current_timestamp);
    const videosurface* ref = p->reference_table[0];
    if (p->intra) {
        p->picture->history_hash = videosurface_history_hash(0, timestamp, "dec intra frame");
    } else {
        p->picture->history_hash =
            ref ? videosurface_history_hash(ref->history_hash, timestamp, "dec p frame") : 0;
    }
}

// The repair end's frame-end update: an announced picture decoded in sync
// is stored and acknowledged, others answered negatively.
void update_repair_buffer(h264_decoder* d, bool good) {
    h264_mb_picture* p = &d->picture;
    if (!p->picture) {
        return;
    }
    h264_rpb_picture reconstruction{};
    reconstruction.timestamp = uint32_t(d->current_timestamp);
    reconstruction.history_hash = p->picture->history_hash;
    reconstruction.flags = good ? H264_RPB_PIC_IN_SYNC : 0;
    reconstruction.width = uint16_t(p->picture->width);
    reconstruction.height = uint16_t(p->picture->height);
    reconstruction.handle = p->picture;
    h264_decoder_vn_rpb(repair_end(d), &reconstruction, d->in_sync);
}

// A reference picture of layer 0 joins the layer-0 list; one of a higher
// temporal layer becomes that layer's reference.
void keep_reference(h264_decoder* d) {
    h264_mb_picture* p = &d->picture;
    int layer = d->frame_layer;
    if (layer > 0 && p->picture) {
        if (d->layer_references[layer]) {
            videosurface_destroy(d->layer_references[layer]);
        }
        d->layer_references[layer] = p->picture;
        d->layer_timestamps[layer] = d->current_timestamp;
        p->picture = nullptr;
        return;
    }
    h264_mb_picture_keep_reference(p);
    d->layer_timestamps[0] = d->current_timestamp;
}

// The scalable mode at a picture's start: its temporal layer, and for a
// layer above 0 its one reference, the newest of layer 0's newest
// reference and the references of layers 1 to its own (the earlier one on
// equal timestamps; none without a layer-0 reference).
void choose_layer_reference(h264_decoder* d, bool idr) {
    d->frame_layer = 0;
    d->reference_layer = 0;
    if (!d->uc) {
        return;
    }
    if (idr) {
        drop_layer_references(d);
    }
    int layer = h264_decode_uc_ssrc_to_layer(&d->layer_map, d->current_ssrc);
    d->frame_layer = layer < 0 ? 0 : std::min(layer, 3);
    h264_mb_picture* p = &d->picture;
    if (d->frame_layer == 0 || idr) {
        return;
    }
    videosurface* best = h264_mb_picture_newest_reference(p);
    uint64_t newest = d->layer_timestamps[0];
    for (int l = 1; best && l <= d->frame_layer; ++l) {
        videosurface* r = d->layer_references[l];
        if (r && d->layer_timestamps[l] > newest && r->width == best->width &&
            r->height == best->height) {
            best = r;
            newest = d->layer_timestamps[l];
            d->reference_layer = l;
        }
    }
    std::fill(std::begin(p->reference_table), std::end(p->reference_table), nullptr);
    p->reference_table[0] = best;
}

// The picture in progress: loop filter, concealment, the sync judgement
// and an output record with it (or the held picture).
void finish_picture(h264_decoder* d) {
    h264_mb_picture* p = &d->picture;
    if (!p->in_progress) {
        return;
    }
    p->in_progress = false;
    h264_mb_picture_deblock(p);
    if (p->decoded_mbs < p->width_mbs * p->height_mbs) {
        h264_decoder_status_record(&p->status, H264_DEC_MISSING_MACROBLOCKS_AT_END);
        h264_mb_picture_conceal(p);
    }
    check_frame_num(d);
    // Before the picture leaves: a holder never sees it written again.
    h264_mb_picture_extend_margins(p);
    set_history_hash(d);
    bool sync_point = false, good = false;
    bool hold = judge_picture(d, &sync_point, &good);
    update_repair_buffer(d, good);
    if (!hold && p->picture) {
        // The usage the sender announced goes on with the pictures shown
        // (stamped while the picture is still the decoder's alone).
        const h264_decoder_counters& c = d->counters;
        h264_usage_stamp_surface(
            p->picture, h264_usage_stamp{c.usage_width, c.usage_height, c.usage_bitrate[0]});
        if (d->shown) {
            videosurface_destroy(d->shown);
        }
        d->shown = videosurface_reference(p->picture);
    }
    if (d->output) {
        deliver_picture(d, hold ? d->shown : p->picture, sync_point);
    }
    if (p->reference_picture) {
        keep_reference(d);
    }
    if (d->repair_pending) {
        // The repair reference served the picture that started after it.
        release_surface(nullptr, d->rpb.repair_ref);
        d->rpb.repair_ref = nullptr;
        d->rpb.have_repair = false;
        d->rpb.repair_timestamp = 0;
    }
    d->repair_pending = false;
    d->repair_used = false;
}

// A new picture while the sender's repair names a stored picture: the
// picture with the named timestamp predicts from it (reference 0); another
// one is a wrong frame.
void use_repair_reference(h264_decoder* d) {
    h264_mb_picture* p = &d->picture;
    d->repair_used = false;
    d->repair_pending = d->rpb.have_repair && d->rpb.repair_ref;
    if (!d->repair_pending) {
        return;
    }
    auto* ref = static_cast<videosurface*>(d->rpb.repair_ref);
    if (uint32_t(d->current_timestamp) != d->rpb.repair_timestamp ||
        ref->width != p->width_mbs * 16 || ref->height != p->height_mbs * 16) {
        if (d->status == 0) {
            std::printf("h264_decoder: repair request- wrong frame %x %x [errs are %d %d]\n",
                        uint32_t(d->current_timestamp), d->rpb.repair_timestamp, 0, int(p->status));
        }
        h264_decoder_status_record(&p->status, H264_DEC_BAD_REFERENCE_FRAME);
        return;
    }
    p->reference_table[0] = ref;
    d->repair_used = true;
}

void decode_macroblocks(h264_decoder* d, bitstream_reader* r, const h264_slice_header& header) {
    h264_mb_picture* p = &d->picture;
    if (p->in_progress &&
        (p->frame_num != header.frame_num || p->reference_picture != header.reference ||
         p->width_mbs != int(header.sps->pic_width_in_mbs_minus1) + 1 ||
         p->height_mbs != int(header.sps->pic_height_in_map_units_minus1) + 1)) {
        // A slice of another picture: the one in progress lost its end.
        h264_decoder_status_record(&p->status, H264_DEC_WRONG_FRAME);
        finish_picture(d);
    } else if (p->in_progress && header.first_mb_in_slice == 0) {
        finish_picture(d);
    }
    if (!p->in_progress) {
        h264_mb_picture_start(p, &header);
        choose_layer_reference(d, header.idr);
        use_repair_reference(d);
        d->frame_num_bits = header.sps->log2_max_frame_num_minus4 + 4u;
        d->frame_num_gaps_allowed = header.sps->gaps_in_frame_num_value_allowed_flag != 0;
        if (header.first_mb_in_slice != 0) {
            // The picture's first slice is lost: its macroblocks are concealed.
            h264_decoder_status_record(&p->status, H264_DEC_BAD_MBA_START);
        }
    }
    p->intra = p->intra && header.slice_type == 2;
    h264_decoder_status_record(&p->status, h264_mb_picture_slice_list(p, &header));
    d->picture_cabac = header.pps->entropy_coding_mode_flag != 0;
    bool reference_in_sync =
        d->in_sync && (d->reference_layer == 0 || d->layer_in_sync[d->reference_layer]);
    if (header.slice_type != 2 && !d->repair_used &&
        (!p->reference_table[0] || !reference_in_sync)) {
        p->in_sync = false;  // predicted from a picture out of sync
    }
    uint32_t status = header.pps->entropy_coding_mode_flag ? h264_cabac_decode_slice(p, r, &header)
                                                           : h264_cavlc_decode_slice(p, r, &header);
    h264_decoder_status_record(&p->status, status);
    if (p->decoded_mbs >= p->width_mbs * p->height_mbs) {
        finish_picture(d);
    }
}

// Dropped discardable slices of every decoder; only paces a log line.
std::atomic<uint32_t> g_skipped_slices{0};

void handle_slice(h264_decoder* d, bitstream_reader* r, int type, int ref_idc) {
    if (d->skip_discardable && !d->uc && ref_idc == 0) {
        uint32_t count = ++g_skipped_slices;
        if (count % 32 == 0) {
            std::printf("h264 %s: skipped %u discardable slices\n", d->stream_name.c_str(), count);
        }
        return;
    }
    if (d->uc && h264_decode_uc_ssrc_to_layer(&d->layer_map, d->current_ssrc) < 0) {
        return;  // an SSRC the stream layout does not list
    }
    h264_slice_header header;
    uint32_t status = h264_parse_slice_header(r, type, ref_idc, &d->sets, &header);
    if (status == 0 || status == H264_DEC_UNSUPPORTED_PIC_REORDERING ||
        status == H264_DEC_UNSUPPORTED_TR8X8) {
        d->counters.slices++;
    }
    if (status == 0) {
        decode_macroblocks(d, r, header);
        return;
    }
    h264_decoder_status_record(&d->status, status);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Capability bit 2: the repair protocol.
constexpr uint32_t kCapabilityRps = 0x4;

void handle_hello_ack(h264_decoder* d, const uint8_t* m, size_t total) {
    if (total != 24 || !d->accept_hello_ack) {
        return;
    }
    d->remote_capabilities = le32(m + 16);
    d->reflected_capabilities = le32(m + 20);
    d->freeze_mode = (d->own_capabilities & kCapabilityRps) ? 2 : 0;
    if (!(d->remote_capabilities & kCapabilityRps) && d->rpb.rpb) {
        std::printf("%s H264DEC destroy rpb due to caps in hello ack\n", d->stream_name.c_str());
        h264_rpb_decoder_clear(&d->rpb, "hello ack caps");
    }
}

void handle_usage(h264_decoder* d, const uint8_t* m, size_t total) {
    if (total < 20) {
        return;
    }
    h264_decoder_counters& c = d->counters;
    c.usage_width = m[8] ? le16(m + 12) : 0;
    c.usage_height = m[8] ? le16(m + 14) : 0;
    c.usage_bitrate[0] = m[9] ? le32(m + 16) : 0;
    c.usage_bitrate[1] = total >= 24 && m[10] ? le32(m + 20) : 0;
}

// A type-32 message: the packed layout that replaces the one held.
void take_layout(h264_decoder* d, const uint8_t* m, size_t total) {
    const size_t length = static_cast<size_t>(m[2]) << 8 | m[3];
    if (total < 8 || length > total - 8) return;
    layout_info* li = layout_info_deserialize(m + 8, static_cast<int>(length), false);
    if (!li) return;
    layout_info_release(d->layout);
    d->layout = li;
}

// One control message of a user-data SEI; only version byte 0x12 is known.
void handle_control(void* user, const uint8_t* m, size_t total) {
    auto* d = static_cast<h264_decoder*>(user);
    if (m[0] != 0x12) {
        return;
    }
    int type = m[1];
    switch (type) {
        case 2:
            handle_hello_ack(d, m, total);
            break;
        case 3:
            if (total == 24 && !h264_vn_rpb_decoder_message(repair_end(d), m, total)) {
                h264_decoder_status_record(&d->repair_status, H264_DEC_VN_RPB_BAD_OPERATION);
            }
            break;
        case 8:  // no effect
            break;
        case 32:
            take_layout(d, m, total);
            break;
        case 10:
            handle_usage(d, m, total);
            break;
        default:
            if (d->control_receive) {
                d->control_receive(d->control_receive_user, type, m, total);
            } else {
                std::printf("received unknown vn control message\n");
            }
    }
}

void handle_sei(h264_decoder* d) {
    h264_sei_message message;
    if (!h264_sei_first_message(d->nal.data, d->nal.length, &message)) {
        return;
    }
    if (message.type == 6) {
        int count = h264_sei_recovery_frame_cnt(&message);
        if (count >= 0) {
            d->counters.recovery_countdown = count;
        }
        return;
    }
    h264_sei_control_messages(&message, handle_control, d);
}

// One NAL unit, header byte first.
void handle_nal(h264_decoder* d, const uint8_t* unit, size_t length) {
    if (!unit || length == 0) {
        return;
    }
    int type = unit[0] & 0x1F;
    int ref_idc = (unit[0] >> 5) & 3;
    if (type == 30) {
        h264_uc_parse_pacsi_into_map(unit + 1, length - 1, &d->layer_map, d->current_ssrc,
                                     d->current_timestamp);
        return;
    }
    if (!h264_nal_unescape(&d->nal, unit + 1, length - 1)) {
        h264_decoder_status_record(&d->status, H264_DEC_FU_A_BUFFER_OVERFLOW);
        flush_status(d);
        return;
    }
    flush_status(d);
    d->frame_bits += uint32_t(d->nal.length * 8);
    bitstream_reader r;
    bitstream_reader_init(&r, d->nal.data, int64_t(d->nal.length) * 8);
    switch (type) {
        case 1:
        case 5:
            handle_slice(d, &r, type, ref_idc);
            break;
        case 6:
            handle_sei(d);
            break;
        case 7:
            handle_sps(d, &r);
            break;
        case 8:
            handle_pps(d, &r);
            break;
        default:
            return;
    }
}

// Aggregation units: a 16-bit size before each; an FU-A inside ends the
// walk and the rest of the payload is that FU-A packet (answered through
// *rest). Units of 0 or 1 bytes are skipped.
void walk_stap_a(h264_decoder* d, const uint8_t* p, size_t length, const uint8_t** rest,
                 size_t* rest_length) {
    size_t offset = 1;
    while (offset + 2 <= length) {
        if (offset + 2 < length && (p[offset + 2] & 0x1F) == 28) {
            *rest = p + offset + 2;
            *rest_length = length - offset - 2;
            return;
        }
        size_t size = size_t(p[offset]) << 8 | p[offset + 1];
        if (offset + 2 + size > length) {
            h264_decoder_status_record(&d->status, H264_DEC_STAP_A_OVERRUN);
            return;
        }
        if (size > 1) {
            handle_nal(d, p + offset + 2, size);
        }
        offset += 2 + size;
    }
}

void handle_payload(h264_decoder* d, const uint8_t* p, size_t length, uint16_t sequence,
                    bool reference) {
    // An FU-A inside an STAP-A comes back here once.
    for (int pass = 0; pass < 2; ++pass) {
        if (length <= 1) {
            return;
        }
        int type = p[0] & 0x1F;
        h264_fu_reassemble(&d->fu, type == 28, p, length, sequence, reference);
        if (type == 28) {
            h264_decoder_status_record(&d->status, d->fu.status_reference);
            d->fu.status_reference = 0;
            d->fu.status_non_reference = 0;
            if (d->fu.completed_length) {
                handle_nal(d, d->fu.completed, d->fu.completed_length);
                d->fu.completed_length = 0;
            }
            return;
        }
        const uint8_t* rest = nullptr;
        size_t rest_length = 0;
        if (type <= 23 || type == 30) {
            handle_nal(d, p, length);
        } else if (type == 24) {
            walk_stap_a(d, p, length, &rest, &rest_length);
        } else {
            h264_decoder_status_record(&d->status, H264_DEC_UNKNOWN_TYPE);
        }
        if (!rest) {
            flush_status(d);
            deliver(d, 0);
            return;
        }
        p = rest;
        length = rest_length;
    }
}

void decode_packet(h264_decoder* d, const rtp_packet* packet) {
    if (packet->flags & (RTP_PACKET_INVALID | RTP_PACKET_NOT_RTP)) {
        return;  // not an RTP datagram: nothing to check or decode
    }
    uint32_t gap = 0;
    bool checked = !(packet->flags & kNoStreamCheck);
    if (!d->uc && checked) {
        if (d->first_packet) {
            d->first_packet = false;
        } else {
            gap = (uint32_t(packet->sequence_number) - d->last_sequence - 1) & 0x7FFF;
        }
        d->last_sequence = packet->sequence_number;
    }
    uint64_t time = packet->arrival_time;
    bool jump =
        !(packet->flags & kNoTimeCheck) &&
        (time > d->current_time ? time - d->current_time : d->current_time - time) > kMaxTimeStep;
    bool new_ssrc = checked && packet->ssrc != d->stream_ssrc;
    if (gap > kMaxSequenceGap || jump || new_ssrc) {
        reset(d);
        h264_decoder_status_record(&d->status, H264_DEC_OUT_OF_SYNC);
        flush_status(d);
        d->stream_ssrc = packet->ssrc;
        d->first_packet = true;
        gap = 0;
    }
    d->counters.lost_packets += gap;
    if (d->uc && d->layer_map.base_layer_gap) {
        h264_decoder_status_record(&d->status, H264_DEC_FRAME_NUM_GAP);
        d->layer_map.base_layer_gap = 0;
    }
    d->current_timestamp = packet->x_timestamp;
    d->current_time = time;
    d->current_ssrc = packet->ssrc;
    if (!packet->data || packet->length < packet->header_length) {
        return;
    }
    const uint8_t* payload = packet->data + packet->header_length;
    size_t length = size_t(packet->length - packet->header_length);
    if (d->strip_trailing_byte && length > 0) {
        --length;
    }
    bool reference = length > 0 && (payload[0] & 0x60) && checked;
    handle_payload(d, payload, length, packet->sequence_number, reference);
}

bool known_codec(const char* name) {
    static const char* const kNames[] = {"h264", "h264hp", "h264uc", "h264_tip"};
    for (const char* n : kNames) {
        if (name && std::strcmp(name, n) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

h264_decoder* h264_decoder_create(const h264_decoder_params* params) {
    if (!params || !known_codec(params->codec_name)) {
        return nullptr;
    }
    h264_block_allocator_init();
    auto* d = new (std::nothrow) h264_decoder();
    if (!d) {
        return nullptr;
    }
    d->output = params->output;
    d->output_user = params->output_user;
    d->control_receive = params->control_receive;
    d->control_receive_user = params->control_receive_user;
    d->control_send = params->control_send;
    d->control_send_user = params->control_send_user;
    d->rpb.ops = h264_rpb_picture_ops{reference_surface, release_surface, nullptr};
    d->rpb.send = send_repair_report;
    d->rpb.send_user = d;
    d->strip_trailing_byte = params->strip_trailing_byte;
    d->codec_name = params->codec_name;
    d->stream_name = params->stream_name ? params->stream_name : "";
    d->uc = d->codec_name == "h264uc";
    d->tip = d->codec_name == "h264_tip";
    return d;
}

void h264_decoder_destroy(h264_decoder* d) {
    if (!d || d->marker != kMarkerAlive || d->decoding) {
        return;
    }
    d->marker = kMarkerDead;
    drop_layer_references(d);
    h264_rpb_decoder_clear(&d->rpb, "destroy");
    h264_parameter_sets_destroy(&d->sets);
    h264_nal_buffer_free(&d->nal);
    h264_fu_free(&d->fu);
    h264_mb_picture_release(&d->picture);
    if (d->shown) {
        videosurface_destroy(d->shown);
    }
    layout_info_release(d->layout);
    delete d;
}

void h264_decoder_decode(h264_decoder* d, const h264_decoder_input* input) {
    if (!d || !input || d->marker != kMarkerAlive || d->decoding) {
        return;
    }
    d->decoding = true;
    h264_block_allocator_trim();
    if (input->packet) {
        decode_packet(d, input->packet);
        if (input->packet->flags & RTP_PACKET_MARKER) {
            finish_picture(d);  // the last packet of the picture
        }
    } else {
        h264_annexb_split(
            input->data, input->length,
            [](void* user, const uint8_t* unit, size_t length) {
                handle_nal(static_cast<h264_decoder*>(user), unit, length);
            },
            d);
        finish_picture(d);  // a byte-stream buffer holds whole pictures
        flush_status(d);
    }
    d->decoding = false;
}

void h264_decoder_configure(h264_decoder* d, const h264_decoder_settings* settings) {
    if (!d || !settings) {
        return;
    }
    if (settings->has_freeze_mode) {
        d->freeze_mode = settings->freeze_mode;
    }
    if (settings->has_skip_discardable) {
        d->skip_discardable = settings->skip_discardable;
    }
    if (settings->has_own_capabilities) {
        d->own_capabilities = settings->own_capabilities;
    }
    bool dump = false;
    if (settings->has_options &&
        media_param_bool_semicolon(settings->options, "parameter_sets", &dump)) {
        d->dump_parameter_sets = dump;
    }
}

const h264_decoder_codec_table* h264_decoder_codec(const char* codec_name) {
    static const h264_decoder_codec_table kTable = {h264_decoder_create, h264_decoder_destroy,
                                                    h264_decoder_decode, h264_decoder_configure};
    return known_codec(codec_name) ? &kTable : nullptr;
}

h264_decoder_counters h264_decoder_get_counters(const h264_decoder* d) {
    if (!d) {
        return h264_decoder_counters{};
    }
    h264_decoder_counters c = d->counters;
    c.freeze_mode = d->freeze_mode;
    c.remote_capabilities = d->remote_capabilities;
    c.reflected_capabilities = d->reflected_capabilities;
    return c;
}
