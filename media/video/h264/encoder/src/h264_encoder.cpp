#include "media/video/h264/encoder/h264_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "media/media_common/bitstream.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/video/h264/encoder/h264_packetizer.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/h264/stream/h264_passthrough.h"
#include "media/video/h264/stream/h264_passthrough_surfaces.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"
#include "media/video/h264/stream/h264_uc_writer.h"
#include "media/video/h264/stream/h264_usage_stamp.h"
#include "media/video/layout/layout.h"
#include "media/video/video_passthrough/video_passthrough.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/aspect_ratio.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

constexpr int64_t kFirstFrameElapsed = 3003;
constexpr int64_t kMaxElapsed = 180000;         // 2 s
constexpr uint64_t kRateLimitedIdrGap = 40000;  // ticks between rate-limited IDRs
constexpr uint64_t kSkippedPictureGap = 22000;  // ticks without a picture before a skipped one
constexpr uint32_t kOwnCaps = 0x1FF7;
constexpr uint32_t kCapHello = 1u << 1;
constexpr uint32_t kCapRps = 1u << 2;
constexpr uint32_t kCapCabac = 1u << 4;
constexpr uint32_t kCapFec = 1u << 6;
constexpr uint32_t kCapFrag = 1u << 7;
constexpr uint32_t kCapLayout = 1u << 9;
constexpr uint32_t kCapDiscardable = 1u << 5;
constexpr size_t kControlQueueBytes = 768;
constexpr int kEnforcedResizeLevel = 9;  // loss level above which pictures are halved
constexpr size_t kLayoutBytes = 376;     // the packed layout of a type-32 message
constexpr int kSliceBound = 61440;       // bytes of a slice
constexpr int kTipSliceBound = 3200;     // in the restricted mode
constexpr size_t kBackchannelBytes = 64;
constexpr size_t kMaxAppData = 1000;
// Share of intra macroblocks (per mille) above which a picture counts as
// high motion; the next picture is then kept as a reference.
constexpr uint16_t kHighMotionPerMille = 500;

// The tuning options of the option text, with their defaults.
struct Tuning {
    bool dbf = true;
    bool chroma_i_pred_search = true;
    bool partition_search = true;
    bool i4 = true;
    uint16_t superblock_size = 24;
    uint16_t high_motion_non_discardable = kHighMotionPerMille;
    uint16_t high_motion_discardable = kHighMotionPerMille;
    uint16_t skip_bias = 69;
    uint16_t quality = 0;
};

void readTuning(const char* text, Tuning* t) {
    media_param_bool_semicolon(text, "dbf", &t->dbf);
    media_param_bool_semicolon(text, "chroma_i_pred_search", &t->chroma_i_pred_search);
    media_param_bool_semicolon(text, "partition_search", &t->partition_search);
    media_param_bool_semicolon(text, "i4", &t->i4);
    media_param_u16_semicolon(text, "superblock_size", &t->superblock_size);
    media_param_u16_semicolon(text, "high_motion_non_discardable", &t->high_motion_non_discardable);
    media_param_u16_semicolon(text, "high_motion_discardable", &t->high_motion_discardable);
    media_param_u16_semicolon(text, "skip_bias", &t->skip_bias);
    media_param_u16_semicolon(text, "quality", &t->quality);
}

uint64_t defaultClock(void*) {
    return media_time_90khz();
}

// A reconstruction the repair buffer keeps: a copy of its planes, counted
// by the buffer's references and the encoder's own.
struct StoredPicture {
    int refs = 1;
    int width = 0, height = 0;
    uint32_t hash = 0;
    std::vector<uint8_t> y, u, v;
    h264_yuv_planes planes() const { return {y.data(), u.data(), v.data(), width, width / 2}; }
};

void* referenceStored(void*, void* handle) {
    ++static_cast<StoredPicture*>(handle)->refs;
    return handle;
}

void releaseStored(void*, void* handle) {
    auto* p = static_cast<StoredPicture*>(handle);
    if (p && --p->refs == 0) delete p;
}

void copyPlane(const uint8_t* from, int stride, int w, int h, std::vector<uint8_t>* to) {
    to->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int r = 0; r < h; ++r)
        std::memcpy(to->data() + static_cast<size_t>(r) * static_cast<size_t>(w), from + r * stride,
                    static_cast<size_t>(w));
}

void fillStored(StoredPicture* p, const h264_yuv_planes& r, int w, int h) {
    p->width = w;
    p->height = h;
    copyPlane(r.y, r.stride_y, w, h, &p->y);
    copyPlane(r.u, r.stride_uv, w / 2, h / 2, &p->u);
    copyPlane(r.v, r.stride_uv, w / 2, h / 2, &p->v);
}

// What the repair buffer decided about the picture being coded.
struct RepairStep {
    h264_rpb_frame frame{};
    StoredPicture* stored = nullptr;  // announced: filled once the picture is coded
    uint32_t hash = 0;                // the picture's history hash
};

// The scalable mode's choices for one picture.
struct UcStep {
    bool on = false;
    h264_uc_frame frame{};
};

// The newest reference picture of one temporal layer (UC mode).
struct LayerRef {
    StoredPicture* picture = nullptr;  // owned reference
    uint64_t timestamp = 0;
};

}  // namespace

struct h264_encoder {
    h264_encoder_create_params params{};
    std::string codec_name;
    std::string stream_name;
    bool uc = false, high_profile = false, tip = false;

    h264_picture_coder* coder = nullptr;  // owned; made for coder_width x coder_height
    int coder_width = 0, coder_height = 0;
    bool coder_cabac = false;
    h264_ratecontrol rc;

    uint32_t ssrc = 0;
    bool have_ssrc = false;
    int64_t min_frame_interval = 1000;
    uint64_t last_input_ts = 0;
    bool have_input = false;
    uint64_t last_encoded_ts = 0;
    uint64_t last_idr_time = 0;
    uint32_t periodic_idr_ms = 0;

    bool idr_requested = false;
    bool rate_limited_idr_requested = false;
    bool cabac = false;
    bool discardable_mode = false;
    bool high_motion = false;
    bool last_inter = false;
    bool prev_inter = false;  // the picture before the last one was an inter picture
    bool last_discardable = false;
    bool coder_lost_ref = false;  // a failed picture left the coder without a reference
    int layers = 1;
    uint32_t last_sequence = 0xFFFFFFFFu;
    uint32_t repair_history = 0xFFFF;
    uint32_t gradual_period_ms = 0;
    int gradual_step = 0;      // columns of the refresh band; 0: no gradual refresh runs
    int gradual_pos = 0;       // first column of the band
    float still_fraction = 0;  // of the last picture's macroblocks, for the throughput skip
    Tuning tuning;
    uint64_t gradual_last_start_us = 0;
    float rc_weight = 100.0f;

    uint32_t own_caps = kOwnCaps;  // reduced while a received stream is forwarded
    // The far receiver's usage hint (type 9): the size it shows and the
    // largest bit rate it wants.
    vn_media_control_usage usage{};
    uint32_t peer_caps = 0, peer_reflected_caps = 0;
    // Passthrough: the attempts' state and the entry joined for this input.
    h264_passthrough pt{};
    video_passthrough_sub* pt_sub = nullptr;
    const videosurface* pt_input = nullptr;
    uint32_t last_layout_hash = 0;  // of the layout information last queued
    uint32_t hello_values[2] = {};
    int hellos = 0;
    uint64_t last_hello_ack_time = 0;
    bool hello_ack_sent = false;
    // The repair protocol's sender end: announced reconstructions are kept
    // as StoredPicture copies; a repair codes the picture from one of them.
    h264_rpb_encoder rpb;
    uint32_t ref_hash = 0;  // history hash of the coder's reference

    // UC mode: the layer pattern's counters and one reference per temporal
    // layer; the coder holds the one the last picture predicted from.
    h264_uc_state uc_state{};
    LayerRef layer_refs[H264_UC_MAX_TEMPORAL_LAYERS];
    uint64_t coder_ref_timestamp = 0;
    int last_units = 0;  // NAL units of the last coded picture
    uint8_t control_queue[kControlQueueBytes] = {};
    size_t control_fill = 0;

    VnStdMutex lock;
    uint8_t backchannel[kBackchannelBytes] VN_GUARDED_BY(lock) = {};
    bool backchannel_present VN_GUARDED_BY(lock) = false;

    // RTP output of the frame being coded (with a packet builder).
    bool aggregation = false;   // STAP-A allowed
    bool pbuf_mode = false;     // units collected and cut at the frame's end
    bool oversize = false;      // FRAG on both sides
    int fec_level = 0;          // 0 off, 1 normal, 2 strong
    int loss_level = 0;         // smoothed percent of packets the receiver lost
    uint8_t refresh_value = 0;  // trailer byte of the next packet
    uint32_t rtp_timestamp = 0;
    uint64_t capture_time = 0;
    h264_packet_buffer pbuf;
    h264_direct_packer direct;
    h264_fec_state fec;
    std::vector<h264_rtp_payload> payloads;  // reused from frame to frame
    bool packet_message_logged = false;

    h264_encoder_frame_report report{};
    bool size_message_logged = false;
    bool control_message_logged = false;  // a peer's bad messages are told once

    uint64_t now() const { return params.clock(params.clock_user); }
};

namespace {

bool bothHave(const h264_encoder* e, uint32_t cap) {
    return (e->own_caps & cap) && (e->peer_caps & cap);
}

void emitAnnexB(h264_encoder* e, const uint8_t* data, size_t length, const videosurface* s) {
    if (!e->params.output || length == 0) return;
    h264_encoder_output out{data, length, s, e->own_caps, e->peer_caps, e->peer_reflected_caps};
    e->params.output(e->params.output_user, &out);
}

// The packing rules of this frame, from the options and the peer's hello.
void startFramePacking(h264_encoder* e, const videosurface* s) {
    e->aggregation = e->params.packetization_mode || (e->peer_caps & kCapHello) || e->uc;
    e->pbuf_mode = e->params.packetization_mode || bothHave(e, kCapFrag);
    e->oversize = bothHave(e, kCapFrag);
    e->fec_level = 0;
    e->rtp_timestamp = static_cast<uint32_t>(s->timestamp);
    e->capture_time = s->ntp_time;
}

// Hands the cut payloads to the packet builder, one RTP packet each.
void sendPayloads(h264_encoder* e) {
    rtp_packet_builder* pb = e->params.packet_builder;
    for (const h264_rtp_payload& p : e->payloads) {
        rtp_packet_builder_set_timestamp(pb, e->rtp_timestamp, e->capture_time);
        int size = static_cast<int>(p.bytes.size());
        uint8_t* data = rtp_packet_data(pb, size);
        if (rtp_packet_bytes_left(pb) < size) {
            // Only a packet size changed under a running frame gets here.
            if (!std::exchange(e->packet_message_logged, true))
                std::fprintf(stderr, "h264_encoder: payload of %d bytes dropped\n", size);
            continue;
        }
        std::memcpy(data, p.bytes.data(), p.bytes.size());
        rtp_packet_bytes_written(pb, size);
        if (p.fec_tag) rtp_packet_set_tag(pb, p.fec_tag);
        uint8_t trailer = e->refresh_value;
        e->refresh_value = 0;
        rtp_packet_end(pb, p.marker, true, &trailer, e->params.refresh_byte ? 1 : 0);
    }
    e->payloads.clear();
    float fec_bits = static_cast<float>(std::exchange(e->fec.bits_spent, 0));
    if (fec_bits > 0) h264_ratecontrol_spend(&e->rc, fec_bits);
}

// Sends the NAL units of an Annex B buffer: through the packet builder when
// the stage gave one, else as they are to the output callback. ends_frame:
// the buffer's last unit is the frame's last.
void emit(h264_encoder* e, const uint8_t* data, size_t length, const videosurface* s,
          bool ends_frame) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (!pb) {
        emitAnnexB(e, data, length, s);
        return;
    }
    int max_payload = std::max(rtp_packet_builder_max_payload(pb), 64);
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    bool have = h264_next_annexb_unit(data, length, &pos, &unit, &bytes);
    while (have) {
        const uint8_t* next = nullptr;
        size_t next_bytes = 0;
        bool more = h264_next_annexb_unit(data, length, &pos, &next, &next_bytes);
        bool last = ends_frame && !more;
        if (e->pbuf_mode) {
            if (!h264_packet_buffer_add_escaped(&e->pbuf, unit, bytes) &&
                !std::exchange(e->packet_message_logged, true))
                std::fprintf(stderr, "h264_encoder: unit of %zu bytes dropped\n", bytes);
        } else {
            h264_direct_config k{max_payload, e->aggregation, e->fec_level, e->loss_level};
            h264_packetize_direct(&e->direct, &k, unit, bytes, last, &e->fec, &e->payloads);
        }
        unit = next;
        bytes = next_bytes;
        have = more;
    }
    if (e->pbuf_mode && ends_frame && !e->pbuf.bytes.empty()) {
        h264_packetizer_config k{max_payload,  e->oversize, e->fec_level > 0,
                                 e->fec_level, 1.0f,        (e->repair_history & 0xFF) == 0xFF};
        h264_packetize_frame(&e->pbuf, &k, &e->fec, &e->payloads);
    }
    if (ends_frame) h264_direct_close(&e->direct, &e->payloads);
    sendPayloads(e);
}

// Pacing and the rate control's frame tick. False when the input comes too
// soon after the last accepted one. A timestamp more than 2 s behind the
// last one starts a new timeline instead of stalling the stream.
bool paceInput(h264_encoder* e, const videosurface* s) {
    int64_t elapsed =
        e->have_input ? static_cast<int64_t>(s->timestamp - e->last_input_ts) : kFirstFrameElapsed;
    if (elapsed < -kMaxElapsed) {
        elapsed = kFirstFrameElapsed;
        e->last_encoded_ts = s->timestamp;
    }
    if (elapsed < e->min_frame_interval) return false;
    elapsed = std::min(elapsed, kMaxElapsed);
    e->have_input = true;
    e->last_input_ts = s->timestamp;
    // The receiver's usage hint caps the rate (a cap of 64 kb/s or less is
    // not taken).
    const bool capped = e->usage.max_bitrate_present && e->usage.max_bitrate > 64000;
    h264_ratecontrol_update_rate(&e->rc, static_cast<float>(elapsed) / 90000.0f, 0, capped,
                                 capped ? static_cast<float>(e->usage.max_bitrate) : 0);
    return true;
}

// Codes a skipped picture when the budget has kept the stream silent too
// long; true when the frame was taken by a bit-budget skip at all.
bool budgetSkip(h264_encoder* e, const videosurface* s) {
    bool skipping = e->rc.fixed_qp == 0 && e->params.frame_skipping;
    if (!skipping || e->rc.bit_buffer >= 0) return false;
    e->high_motion = true;
    e->last_inter = false;
    e->report.outcome = H264_FRAME_BUDGET_SKIP;
    if (s->timestamp - e->last_encoded_ts > kSkippedPictureGap && !e->uc && e->coder &&
        s->width == e->coder_width && s->height == e->coder_height) {
        h264_coded_picture pic{};
        if (h264_picture_coder_encode_skipped(e->coder, &pic) == 0) {
            e->last_encoded_ts = s->timestamp;
            h264_ratecontrol_spend(&e->rc, 8.0f * static_cast<float>(pic.length));
            e->report.outcome = H264_FRAME_SKIPPED_PICTURE;
            e->report.bytes = pic.length;
            emit(e, pic.data, pic.length, s, true);
        }
    }
    return true;
}

void applyTuning(h264_encoder* e) {
    h264_picture_coder_tuning t{e->tuning.dbf, e->tuning.partition_search, e->tuning.i4};
    h264_picture_coder_set_tuning(e->coder, &t);
}

// Skips the frame when the processing limits the input carries (macroblocks
// per second for moving and for still macroblocks) leave too little time
// since the last coded picture.
bool throughputSkip(h264_encoder* e, const videosurface* s) {
    if (s->encode_rates[0] == 0 || s->encode_rates[1] == 0) return false;
    double c = e->still_fraction;
    double mbs = static_cast<double>(s->width) * s->height / 256;
    double needed = mbs * 90000 * ((1 - c) / s->encode_rates[0] + c / s->encode_rates[1]);
    if (static_cast<double>(s->timestamp - e->last_encoded_ts) >= needed) return false;
    e->last_inter = false;
    e->report.outcome = H264_FRAME_THROUGHPUT_SKIP;
    return true;
}

// Makes the picture coder for the input's size and entropy coder when they
// changed; the old reference goes with the old coder.
bool ensureCoder(h264_encoder* e, const videosurface* s, uint32_t* reasons) {
    bool cabac = bothHave(e, kCapCabac) || e->params.force_cabac;
    if (e->coder && cabac != e->cabac) *reasons |= H264_IDR_ENTROPY_CHANGE;
    e->cabac = cabac;
    if (!e->coder) {
        *reasons |= H264_IDR_NO_REFERENCE;
    } else if (s->width != e->coder_width || s->height != e->coder_height) {
        *reasons |= H264_IDR_REFERENCE_SIZE;
    } else if (cabac == e->coder_cabac) {
        return true;
    }
    h264_picture_coder_destroy(e->coder);
    e->coder = nullptr;
    h264_picture_coder_config config{};
    config.width = s->width;
    config.height = s->height;
    // A rate at the top of 32 bits rounds up to 2^32 as a float.
    config.bitrate = static_cast<uint32_t>(std::min<double>(e->rc.effective_bitrate, 4294967295.0));
    config.cabac = cabac;
    config.high_profile = e->high_profile;
    config.uc_mode = e->uc;
    config.tip_mode = e->tip;
    // The sample aspect ratio of the input as the SPS announces it (from the
    // picture that made the coder).
    uint32_t sar_w = 0, sar_h = 0;
    ratio_reduce(s->source_par[0], s->source_par[1], &sar_w, &sar_h);
    config.aspect_ratio_idc = aspect_ratio_idc_from_par(sar_w, sar_h);
    if (config.aspect_ratio_idc == ASPECT_RATIO_IDC_EXTENDED && (sar_w > 0xFFFF || sar_h > 0xFFFF))
        config.aspect_ratio_idc = 0;
    config.sar_width = static_cast<int>(sar_w);
    config.sar_height = static_cast<int>(sar_h);
    // The restricted mode codes one macroblock row per slice.
    config.slice_rows = e->tip && e->params.restricted_media ? 1 : 0;
    if (h264_picture_coder_create(&config, &e->coder) != 0) return false;
    applyTuning(e);
    e->coder_width = s->width;
    e->coder_height = s->height;
    e->coder_cabac = cabac;
    return true;
}

uint32_t idrReasons(h264_encoder* e, const videosurface* s) {
    uint32_t reasons = 0;
    if (e->have_ssrc && s->source_id != e->ssrc) {
        reasons |= H264_IDR_SSRC_CHANGE;
        e->loss_level = 0;  // a new stream: its receiver's figures are to come
    }
    if (e->coder_lost_ref) reasons |= H264_IDR_NO_REFERENCE;
    e->have_ssrc = true;
    e->ssrc = s->source_id;
    uint64_t now = e->now();
    if (e->idr_requested && static_cast<uint32_t>(e->last_idr_time) != static_cast<uint32_t>(now))
        reasons |= H264_IDR_REQUESTED;
    if (e->periodic_idr_ms && now - e->last_idr_time > uint64_t{e->periodic_idr_ms} * 90)
        reasons |= H264_IDR_REQUESTED;
    if (e->rate_limited_idr_requested && now - e->last_idr_time > kRateLimitedIdrGap)
        reasons |= H264_IDR_RATE_LIMITED;
    bool discardable = !e->tip && (e->params.discardable_frames || bothHave(e, kCapDiscardable));
    if (discardable != e->discardable_mode && e->coder) reasons |= H264_IDR_DISCARDABLE_CHANGE;
    e->discardable_mode = discardable;
    return reasons;
}

// One SEI message as its own unit ahead of the picture.
void emitSei(h264_encoder* e, const videosurface* s, int type, const uint8_t* payload,
             size_t bytes) {
    uint8_t rbsp[1024];
    bitstream_writer w;
    bitstream_writer_init(&w, rbsp, sizeof(rbsp));
    h264_write_sei(&w, type, payload, bytes);
    size_t rbsp_bytes = h264_finish_rbsp(&w);
    uint8_t out[h264_annexb_capacity(sizeof(rbsp))];
    size_t n = w.overflow ? 0 : h264_write_annexb_nal(0x66, rbsp, rbsp_bytes, out, sizeof(out));
    emit(e, out, n, s, false);
}

// Bytes one slice may take: its unit must fit the packet buffer, or a
// packet when units go out one per packet.
int sliceBound(const h264_encoder* e) {
    int bound = e->tip ? kTipSliceBound : kSliceBound;
    if (e->params.packet_builder && !e->pbuf_mode)
        bound = std::min(bound, rtp_packet_builder_max_payload(e->params.packet_builder));
    return std::max(bound, 64);
}

// Starts a periodic gradual refresh when its period has passed; a wider
// picture refreshes more columns per picture.
void startPeriodicRefresh(h264_encoder* e, const videosurface* s) {
    uint64_t now_us = e->now() * 1000 / 90;
    if (e->gradual_period_ms == 0 || e->gradual_step != 0) return;
    if (now_us - e->gradual_last_start_us <= uint64_t{e->gradual_period_ms} * 1000) return;
    e->gradual_step = s->width > 1279 ? 4 : s->width > 639 ? 3 : 2;
    e->gradual_pos = 0;
    e->gradual_last_start_us = now_us;
}

// The band of the running gradual refresh for this picture; its first
// picture carries the parameter sets and, for a peer that repairs by
// reference selection, a recovery point.
void prepareRefresh(h264_encoder* e, const videosurface* s, bool idr) {
    startPeriodicRefresh(e, s);
    if (idr || e->gradual_step == 0) return;
    bool start = e->gradual_pos == 0;
    h264_picture_coder_set_refresh(e->coder, e->gradual_pos, e->gradual_step, start);
    if (start && bothHave(e, kCapRps)) {
        int mb_w = (s->width + 15) / 16;
        uint8_t payload[8];
        size_t n = h264_recovery_point_payload(
            static_cast<uint32_t>((mb_w + e->gradual_step - 1) / e->gradual_step), payload,
            sizeof payload);
        emitSei(e, s, 6, payload, n);
    }
}

void advanceRefresh(h264_encoder* e, const videosurface* s, bool idr, bool discardable) {
    if (idr) {
        e->gradual_step = 0;
        e->gradual_pos = 0;
    }
    if (discardable || e->gradual_step == 0) return;
    e->gradual_pos += e->gradual_step - 1;
    if (e->gradual_pos >= (s->width + 15) / 16) {
        e->gradual_step = 0;
        e->gradual_pos = 0;
    }
}

int countUnits(const uint8_t* data, size_t length) {
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    int n = 0;
    while (h264_next_annexb_unit(data, length, &pos, &unit, &bytes)) ++n;
    return n;
}

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<videosurface, SurfaceDeleter>;

// A copy of the picture at half width and height (even, each sample the mean
// of a 2x2 block); null when that would be below the smallest size coded.
SurfacePtr halfSizeCopy(const videosurface* s) {
    const int w = (s->width / 2) & ~1, h = (s->height / 2) & ~1;
    if (w < 32 || h < 32) return nullptr;
    SurfacePtr d(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0));
    if (!d || !d->y || !d->u || !d->v) return nullptr;
    videosurface_copy_metadata(s, d.get());
    auto halve = [](const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dw,
                    int dh) {
        for (int y = 0; y < dh; ++y) {
            const uint8_t* a = src + 2 * y * src_stride;
            const uint8_t* b = a + src_stride;
            uint8_t* out = dst + y * dst_stride;
            for (int x = 0; x < dw; ++x)
                out[x] = static_cast<uint8_t>(
                    (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        }
    };
    halve(s->y, s->stride_y, d->y, d->stride_y, w, h);
    halve(s->u, s->stride_uv, d->u, d->stride_uv, w / 2, h / 2);
    halve(s->v, s->stride_uv, d->v, d->stride_uv, w / 2, h / 2);
    return d;
}

// The loss level follows the receiver's reported loss in percent: it rises
// half way to a higher report at once and falls a sixteenth of the way to a
// lower one.
void followLoss(h264_encoder* e, uint8_t fraction_lost) {
    const int percent = std::min(100, (fraction_lost * 100 + 128) / 256);
    e->loss_level = percent > e->loss_level ? (e->loss_level + percent + 1) / 2
                                            : (e->loss_level * 15 + percent + 8) / 16;
}

// Quantiser steps added at a high loss level: an IDR, and a repair picture
// at a still higher one, come out smaller (fewer packets to lose).
int lossQpBoost(int loss_level, bool idr, bool repair) {
    if (idr) return std::max(0, (loss_level - 4) / 2);
    if (repair) return loss_level < 16 ? 0 : loss_level / 4 - 4;
    return 0;
}

// The boost raises the picture's starting quantiser (the rate control's
// choice, or the fixed one) and the floor of its slices' range.
void applyLossBoost(h264_encoder* e, bool idr, bool repair) {
    const int boost = lossQpBoost(e->loss_level, idr, repair);
    e->report.loss_level = e->loss_level;
    e->report.loss_qp_boost = boost;
    if (boost == 0) return;
    const float add = static_cast<float>(boost);
    h264_ratecontrol& rc = e->rc;
    if (rc.fixed_qp != 0) {
        rc.frame_qp = std::min(rc.frame_qp + add, 50.0f);
    } else {
        rc.block_qp = std::min(rc.block_qp + add, 50.0f);
    }
    h264_ratecontrol_set_qp_range(&rc, std::min(rc.picture_qp_floor + add, rc.picture_qp_ceiling),
                                  rc.picture_qp_ceiling);
}

// Codes the picture; false when the coder failed (the next picture is then
// an IDR). A picture the repair buffer keeps or repairs is never discardable.
bool codePicture(h264_encoder* e, const videosurface* s, uint32_t reasons, const RepairStep& rs,
                 const UcStep& uc) {
    bool idr = reasons != 0;
    bool limited = s->encode_rates[0] != 0 || s->encode_rates[1] != 0;
    bool discardable = e->discardable_mode && !idr && e->last_inter && !e->last_discardable &&
                       !e->uc && !e->high_motion && !limited && !rs.frame.announce &&
                       !rs.frame.repair;
    if (uc.on) discardable = uc.frame.discardable && !idr && !rs.frame.repair;
    e->report.idr = idr;
    e->report.idr_reasons = reasons;
    e->report.discardable = discardable;
    if (bothHave(e, kCapFec)) e->fec_level = idr || rs.frame.repair ? 2 : 1;
    bool rc_on = e->rc.fixed_qp == 0;
    // The rate control's blocks are the coder's batches. One temporal layer
    // here: a reference picture is layer 0 and a discardable one counts one
    // layer above it. With a fixed quantiser the rate control only chooses
    // the picture's quantiser by its kind.
    int batch = h264_picture_coder_batch_for_width(e->tuning.superblock_size, s->width);
    h264_picture_coder_set_batch(e->coder, batch);
    h264_ratecontrol_set_layer_pattern(&e->rc, uc.on ? e->layers : e->discardable_mode ? 2 : 1);
    // A restricted picture is held to what one slice may take: the block
    // quantiser rises with the share of it each row has spent.
    bool restricted = e->tip && e->params.restricted_media;
    h264_ratecontrol_set_max_frame_bits(&e->rc,
                                        restricted ? 8.0f * static_cast<float>(sliceBound(e)) : 0);
    // The slices' quantiser range, by picture size and kind: while frames
    // may be skipped, a picture is not coded coarser than its ceiling.
    float qp_floor = 0, qp_ceiling = 0;
    h264_ratecontrol_qp_range(((s->width + 15) / 16) * ((s->height + 15) / 16), idr,
                              (s->mflags & 0x80) != 0, rc_on && e->params.frame_skipping, 0, 0,
                              &qp_floor, &qp_ceiling);
    h264_ratecontrol_set_qp_range(&e->rc, qp_floor, qp_ceiling);
    h264_ratecontrol_start_frame(&e->rc, s->width, s->height, idr, (s->mflags & 0x80) != 0,
                                 uc.on         ? uc.frame.temporal_layer
                                 : discardable ? 1
                                               : 0,
                                 e->last_discardable, batch);
    const float floor_before = e->rc.picture_qp_floor;  // the boost is for this picture
    applyLossBoost(e, idr, rs.frame.repair);
    h264_yuv_planes planes{s->y, s->u, s->v, s->stride_y, s->stride_uv};
    h264_picture_coder_set_discardable(e->coder, discardable);
    h264_picture_coder_set_slice_budget(e->coder, sliceBound(e));
    prepareRefresh(e, s, idr);
    h264_coded_picture pic{};
    int qp = rc_on ? 26 : static_cast<int>(h264_ratecontrol_current_qp(&e->rc));
    // With a fixed quantiser the rate control still raises it where a
    // restricted picture outgrows its largest size.
    int rc = h264_picture_coder_encode(e->coder, &planes, idr, qp, &e->rc, &pic);
    if (rc_on) h264_ratecontrol_end_frame(&e->rc);
    h264_ratecontrol_set_qp_range(&e->rc, floor_before, e->rc.picture_qp_ceiling);
    if (rc != 0) {
        emit(e, nullptr, 0, s, true);  // ends the frame's open packet
        // The coder starts afresh: the next picture is an IDR.
        e->report.outcome = H264_FRAME_FAILED;
        e->prev_inter = e->last_inter;
        e->last_inter = false;
        e->coder_lost_ref = true;
        return false;
    }
    h264_ratecontrol_spend(&e->rc, 8.0f * static_cast<float>(pic.length));
    e->last_units = countUnits(pic.data, pic.length);
    int mbs = ((s->width + 15) / 16) * ((s->height + 15) / 16);
    int threshold =
        discardable ? e->tuning.high_motion_discardable : e->tuning.high_motion_non_discardable;
    e->high_motion = pic.intra_mbs * 1000 > threshold * mbs && !idr;
    e->still_fraction = static_cast<float>(pic.static_mbs) / static_cast<float>(mbs);
    e->prev_inter = e->last_inter;
    e->last_inter = !idr && !discardable;
    e->last_discardable = discardable;
    if (idr) e->coder_lost_ref = false;
    advanceRefresh(e, s, idr, discardable);
    if (idr) {
        e->idr_requested = false;
        e->rate_limited_idr_requested = false;
        e->last_idr_time = e->now();
    }
    e->rc_weight *= e->cabac ? 0.95f : 0.9f;
    e->report.outcome = H264_FRAME_CODED;
    e->report.qp = pic.qp;
    e->report.bytes = pic.length;
    if (idr) e->refresh_value = 1;
    emit(e, pic.data, pic.length, s, true);
    return true;
}

bool validInput(h264_encoder* e, const videosurface* s) {
    bool format_ok = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->y && s->u && s->v;
    if (s->width >= 32 && s->height >= 32 && format_ok && !(s->width & 1) && !(s->height & 1))
        return true;
    if (!e->size_message_logged) {
        std::fprintf(stderr, "h264_encoder: bad input frame size %dx%d\n", s->width, s->height);
        e->size_message_logged = true;
    }
    e->report.outcome = H264_FRAME_REFUSED;
    return false;
}

bool enqueueControl(h264_encoder* e, const uint8_t* message, size_t length, const char* label) {
    if (e->control_fill + length > kControlQueueBytes) {
        std::fprintf(stderr, "h264_encoder_enqueue_media_control: overflow, dropped [%s]\n", label);
        return false;
    }
    std::memcpy(e->control_queue + e->control_fill, message, length);
    e->control_fill += length;
    return true;
}

// The composed picture's layout for the far decoder, when both ends know
// layout messages: with an IDR, and whenever it differs from the last sent.
void sendLayout(h264_encoder* e, layout_info* li, bool force) {
    if (!li || !bothHave(e, kCapLayout)) return;
    if (li->hash == 0) layout_info_hash(li, false);
    if (!force && li->hash == e->last_layout_hash) return;
    uint8_t packed[kLayoutBytes];
    const int n = layout_info_serialize(li, packed, static_cast<int>(sizeof packed), nullptr, 0);
    if (n <= 0 || n >= 1000) return;
    uint8_t m[8 + kLayoutBytes];
    const size_t length = vn_media_control_build(m, sizeof m, 32, packed, static_cast<size_t>(n));
    if (length && enqueueControl(e, m, length, "layout info")) e->last_layout_hash = li->hash;
}

void sendLayoutInfo(h264_encoder* e, const videosurface* s, bool idr) {
    sendLayout(e, s->layout, idr);
}

// With reliable retransmission on both sides: whether the packet builder
// offers it (and its extension value), after each hello ack. Retransmission
// is active exactly while it is offered.
void sendRetransmissionStatus(h264_encoder* e) {
    rtp_packet_builder* pb = e->params.packet_builder;
    int value = 0;
    bool offered = bothHave(e, VN_MEDIA_CONTROL_CAP_RETR) && pb &&
                   rtp_packet_builder_get_extension_value(pb, &value);
    e->rpb.retransmission_active = offered;
    if (!bothHave(e, VN_MEDIA_CONTROL_CAP_RETR)) return;
    vn_media_control_retransmission_status status{pb ? rtp_packet_builder_get_ssrc(pb) : e->ssrc,
                                                  uint8_t(offered ? 1 : 0),
                                                  uint8_t(offered ? value : 0)};
    uint8_t m[16];
    size_t n = vn_media_control_build_retransmission_status(m, sizeof(m), &status);
    enqueueControl(e, m, n, "reliable retransmission");
}

// Answers the peer's hello with our capabilities. Unforced (once per frame)
// only while the peer's reflection of them is wrong, at most every 9000
// ticks.
void sendHelloAck(h264_encoder* e, bool forced) {
    uint64_t now = e->now();
    if (!forced) {
        bool wrong =
            (e->peer_caps & VN_MEDIA_CONTROL_CAP_HLLO) && e->peer_reflected_caps != e->own_caps;
        if (!wrong || (e->hello_ack_sent && now - e->last_hello_ack_time < 9000)) return;
    }
    vn_media_control_hello ack{e->hello_values[0], e->hello_values[1], e->own_caps, e->peer_caps};
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO_ACK, &ack);
    enqueueControl(e, m, n, "hello ack");
    e->last_hello_ack_time = now;
    e->hello_ack_sent = true;
    sendRetransmissionStatus(e);
}

// A usage message (type 9) at its listed length or shorter: the fields its
// payload holds, the rest zero.
void readUsage(h264_encoder* e, const vn_media_control_message& m) {
    if (m.total < 8 + 16) return;
    const uint8_t* b = m.bytes;
    vn_media_control_usage u{};
    u.size_present = b[8];
    if (u.size_present) {
        u.width = vn_media_control_le16(b + 12);
        u.height = vn_media_control_le16(b + 14);
    }
    u.max_bitrate_present = b[9];
    if (u.max_bitrate_present) u.max_bitrate = vn_media_control_le32(b + 16);
    if (m.total >= 8 + 20) {
        u.c_present = b[11];
        u.c_value = vn_media_control_le16(b + 24);
    }
    if (m.total >= 8 + 28) u.refresh_kind = b[26];
    e->usage = u;
}

// Usage information (type 10) with a picture the receiver may restart from:
// the usage the input picture was decoded with (the stamp its decoder left,
// h264_usage_stamp.h; none on a picture of our own) and the encoder's
// current target bit rate.
void sendUsageInfo(h264_encoder* e, const videosurface* s) {
    vn_media_control_usage_info info{};
    const h264_usage_stamp usage = h264_usage_stamp_of(s);
    info.size_present = usage.width != 0 ? 1 : 0;
    info.width = usage.width;
    info.height = usage.width != 0 ? usage.height : 0;
    info.bitrate_present = usage.bit_rate != 0 ? 1 : 0;
    info.usage_bitrate = usage.bit_rate;
    info.current_bitrate =
        static_cast<uint32_t>(std::min<double>(std::max(e->rc.target_bitrate, 0.0f), 4294967295.0));
    uint8_t m[24];
    size_t n = vn_media_control_build_usage_info(m, sizeof m, &info);
    if (n) enqueueControl(e, m, n, "usage info");
}

void enqueueRpb(void* user, const uint8_t* message, size_t length, const char* label) {
    enqueueControl(static_cast<h264_encoder*>(user), message, length, label);
}

// The repair end sees the encoder's capabilities, the frame and its IDR
// requests before each call, and hands its requests back after it.
void syncRpb(h264_encoder* e) {
    e->rpb.own_caps = e->own_caps;
    e->rpb.peer_caps = e->peer_caps;
    e->rpb.rtp_timestamp = e->rtp_timestamp;
    e->rpb.idr_requested = e->idr_requested;
    e->rpb.rate_limited_idr_requested = e->rate_limited_idr_requested;
}

void takeRpbRequests(h264_encoder* e) {
    e->idr_requested = e->rpb.idr_requested;
    e->rate_limited_idr_requested = e->rpb.rate_limited_idr_requested;
}

// Before the picture is coded: the repair buffer may choose a stored
// picture the far decoder holds to code it from (the coder's reference is
// replaced by it), and decides whether the picture is announced; an
// announced picture is stored with its history hash now and its planes once
// it is coded.
void prepareRepair(h264_encoder* e, const videosurface* s, uint32_t* reasons, RepairStep* rs) {
    const uint32_t ts = e->rtp_timestamp;
    h264_rpb_picture pic{ts,
                         0,
                         H264_RPB_PIC_IN_SYNC,
                         static_cast<uint16_t>(s->width),
                         static_cast<uint16_t>(s->height),
                         nullptr};
    bool idr = *reasons != 0;
    syncRpb(e);
    h264_vn_rpb_encoder_prepare(&e->rpb, &rs->frame, &pic, idr, e->idr_requested,
                                idr || e->prev_inter);
    takeRpbRequests(e);
    if (rs->frame.repair) {
        auto* ref = static_cast<const StoredPicture*>(e->rpb.repair_ref);
        h264_yuv_planes planes = ref ? ref->planes() : h264_yuv_planes{};
        if (ref && ref->width == s->width && ref->height == s->height && !ref->y.empty() &&
            h264_picture_coder_set_reference(e->coder, &planes)) {
            e->ref_hash = ref->hash;
            e->coder_ref_timestamp = 0;  // no layer's reference now
            e->idr_requested = false;
        } else {
            std::fprintf(stderr, "H264 encoder: Bad repair ref size %dx%d / %dx%d\n",
                         ref ? ref->width : 0, ref ? ref->height : 0, s->width, s->height);
            *reasons |= H264_IDR_REPAIR_SIZE;
            rs->frame.repair = false;
            idr = true;
        }
    }
    rs->hash = videosurface_history_hash(idr ? 0 : e->ref_hash, ts, "enc dest");
    if (!rs->frame.announce) return;
    rs->stored = new (std::nothrow) StoredPicture;
    if (!rs->stored) {
        rs->frame.announce = false;
        return;
    }
    rs->stored->hash = rs->hash;
    pic.history_hash = rs->hash;
    pic.handle = rs->stored;
    h264_vn_rpb_encoder_store(&e->rpb, &rs->frame, &pic);
}

// After the picture: an announced one gets its planes (or leaves the buffer
// when it could not be coded); a reference picture's hash chains on.
void finishRepair(h264_encoder* e, RepairStep* rs, bool coded) {
    if (rs->stored) {
        int slot =
            h264_vn_rpb_alive(e->rpb.rpb) ? h264_vn_rpb_find(e->rpb.rpb, e->rtp_timestamp) : -1;
        if (coded) {
            fillStored(rs->stored, h264_picture_coder_reconstruction(e->coder), e->coder_width,
                       e->coder_height);
        } else if (slot >= 0 && e->rpb.rpb->slots[slot].picture.handle == rs->stored) {
            h264_vn_rpb_remove(e->rpb.rpb, slot);
        }
        releaseStored(nullptr, rs->stored);
        rs->stored = nullptr;
    }
    if (!coded) return;
    e->report.repair = rs->frame.repair;
    e->report.repair_from = rs->frame.repair ? e->rpb.repair_ref_timestamp : 0;
    e->report.announced = rs->frame.announce;
    e->report.history_hash = rs->hash;
    if (!e->report.discardable) e->ref_hash = rs->hash;
    if (e->report.idr) h264_vn_rpb_encoder_key_frame(&e->rpb, nullptr);
}

void releaseLayerRefs(h264_encoder* e) {
    for (LayerRef& r : e->layer_refs) {
        releaseStored(nullptr, r.picture);
        r = LayerRef{};
    }
}

// UC mode, before the picture: its temporal layer from the pattern (an IDR
// starts the pattern over at layer 0) and its reference, the newest of the
// references of layers 0 to its own, which the coder is given when it does
// not hold that one already.
void chooseUcReference(h264_encoder* e, bool idr, UcStep* uc) {
    uc->on = true;
    e->uc_state.layers = e->layers;
    uc->frame = h264_uc_next_frame(&e->uc_state, idr);
    if (idr) {
        releaseLayerRefs(e);
        return;
    }
    const LayerRef* best = nullptr;
    for (int l = 0; l <= uc->frame.temporal_layer && l < H264_UC_MAX_TEMPORAL_LAYERS; ++l) {
        const LayerRef& r = e->layer_refs[l];
        if (r.picture && (!best || r.timestamp > best->timestamp)) best = &r;
    }
    if (!best || best->timestamp == e->coder_ref_timestamp) return;
    h264_yuv_planes planes = best->picture->planes();
    if (h264_picture_coder_set_reference(e->coder, &planes)) {
        e->coder_ref_timestamp = best->timestamp;
        e->ref_hash = best->picture->hash;
    }
}

// One NAL unit exactly as given (the type-30 unit keeps its zero runs):
// into the frame's packets, or escaped into the Annex B output.
void emitRawUnit(h264_encoder* e, const uint8_t* unit, size_t bytes, const videosurface* s) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (bytes == 0) return;
    if (!pb) {
        std::vector<uint8_t> out(h264_annexb_capacity(bytes));
        size_t n = h264_write_annexb_nal(unit[0], unit + 1, bytes - 1, out.data(), out.size());
        emitAnnexB(e, out.data(), n, s);
        return;
    }
    if (e->pbuf_mode) {
        h264_packet_buffer_add_escaped(&e->pbuf, unit, bytes);
        return;
    }
    h264_direct_config k{std::max(rtp_packet_builder_max_payload(pb), 64), e->aggregation,
                         e->fec_level, e->loss_level};
    h264_packetize_direct(&e->direct, &k, unit, bytes, false, &e->fec, &e->payloads);
    sendPayloads(e);
}

// UC mode: the layer's stream index, packets held back until the NAL count
// is known, and the type-30 unit that opens the access unit.
void startUcUnit(h264_encoder* e, const videosurface* s, bool idr, const UcStep& uc) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (pb) {
        rtp_packet_builder_set_stream_index(pb, uc.frame.temporal_layer);
        rtp_packet_builder_defer(pb);
    }
    h264_uc_pacsi_params pp{s->width,
                            s->height,
                            e->rc.target_bitrate,
                            idr,
                            static_cast<uint16_t>(e->uc_state.nal_counter),
                            idr,
                            uc.frame.temporal_layer,
                            e->layers,
                            uc.frame.discardable && !idr,
                            uc.frame.uc_frame_number};
    uint8_t unit[256];
    emitRawUnit(e, unit, h264_uc_write_pacsi(&pp, unit, sizeof unit), s);
}

// UC mode, after the picture: the NAL count into the held first packet,
// the held packets out, and a reference picture kept for its layer.
void finishUcPicture(h264_encoder* e, const UcStep& uc, bool coded) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (pb) {
        rtp_packet* first = rtp_packet_builder_deferred_count(pb) > 0
                                ? rtp_packet_builder_deferred_packet(pb, 0)
                                : nullptr;
        if (coded && first && first->length > first->header_length) {
            h264_uc_patch_nal_count(first->data + first->header_length,
                                    static_cast<size_t>(first->length - first->header_length),
                                    static_cast<uint8_t>(e->last_units));
        }
        rtp_packet_builder_send_deferred(pb);
    }
    if (!coded) return;
    e->report.temporal_layer = e->report.idr ? 0 : uc.frame.temporal_layer;
    e->uc_state.nal_counter += static_cast<uint32_t>(e->last_units);
    if (e->report.discardable) return;
    int layer = e->report.idr ? 0 : uc.frame.temporal_layer;
    auto* p = new (std::nothrow) StoredPicture;
    if (!p) return;
    fillStored(p, h264_picture_coder_reconstruction(e->coder), e->coder_width, e->coder_height);
    p->hash = e->report.history_hash;
    releaseStored(nullptr, e->layer_refs[layer].picture);
    e->layer_refs[layer] = LayerRef{p, e->last_encoded_ts};
    e->coder_ref_timestamp = e->last_encoded_ts;
}

// Sends the queued control messages as one user-data SEI ahead of a picture.
void flushControl(h264_encoder* e, const videosurface* s) {
    if (e->control_fill == 0) return;
    if (!e->uc) {
        static const uint8_t kId[16] = {189, 141, 8,   12, 100, 117, 69,  90,
                                        148, 138, 195, 76, 27,  190, 156, 204};
        uint8_t payload[16 + kControlQueueBytes];
        std::memcpy(payload, kId, 16);
        std::memcpy(payload + 16, e->control_queue, e->control_fill);
        emitSei(e, s, 5, payload, 16 + e->control_fill);
    }
    e->control_fill = 0;
}

// --- passthrough: forwarding a received stream instead of coding -----------

// The control queue goes out at once in packets of its own.
void flushControlNow(h264_encoder* e, const videosurface* s) {
    if (e->control_fill == 0) return;
    flushControl(e, s);
    emit(e, nullptr, 0, s, true);
}

void ptLeave(void* user, uint64_t id) {
    auto* e = static_cast<h264_encoder*>(user);
    uint32_t reasons = 0;
    video_passthrough_check_join(id, e, false, nullptr, &reasons, e->stream_name.c_str());
}

void ptHelloAck(void* user, uint32_t own_caps) {
    auto* e = static_cast<h264_encoder*>(user);
    vn_media_control_hello ack{e->hello_values[0], e->hello_values[1], own_caps, e->peer_caps};
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO_ACK, &ack);
    enqueueControl(e, m, n, "passthrough hello ack");
}

void ptRequestKeyFrame(void* user) {
    auto* e = static_cast<h264_encoder*>(user);
    if (e->pt_sub) video_passthrough_want_refresh(e->pt_sub);
}

void ptStaleKeyFrame(void* user) {
    auto* e = static_cast<h264_encoder*>(user);
    if (e->pt_sub) video_passthrough_mark_stale_key_frame(e->pt_sub);
}

bool passthroughOn(const h264_encoder* e) {
    const std::atomic<bool>* on = e->params.passthrough_switch;
    return e->params.passthrough && (!on || on->load(std::memory_order_relaxed));
}

// The input's layout for the forwarded frame; one that cannot be converted
// is not forwarded with this frame.
void ptLayout(void* user, uint64_t, bool force) {
    auto* e = static_cast<h264_encoder*>(user);
    const videosurface* s = e->pt_input;
    if (!s || !s->layout) return;
    layout_info* li = layout_info_passthrough_convert(s->layout, s->width, s->height, true);
    if (!li) return;
    sendLayout(e, li, force);
    layout_info_release(li);
    flushControlNow(e, s);
}

// One forwarded unit as an RTP packet of its own, marker as received.
void ptSend(void* user, const uint8_t* payload, size_t length, bool marker, uint64_t timestamp) {
    auto* e = static_cast<h264_encoder*>(user);
    rtp_packet_builder* pb = e->params.packet_builder;
    if (!pb) return;
    e->rtp_timestamp = static_cast<uint32_t>(timestamp);
    rtp_packet_builder_set_timestamp(pb, e->rtp_timestamp, e->capture_time);
    const int size = static_cast<int>(length);
    uint8_t* data = rtp_packet_data(pb, size);
    if (rtp_packet_bytes_left(pb) < size) {
        rtp_packet_end(pb, false, false, nullptr, 0);  // nothing written: dropped
        return;
    }
    std::memcpy(data, payload, length);
    rtp_packet_bytes_written(pb, size);
    rtp_packet_end(pb, marker, true, nullptr, 0);
    h264_ratecontrol_spend(&e->rc, 8.0f * static_cast<float>(length));
}

// One attempt to forward the stream the input was decoded from (the
// passthrough table's entry named on the surface). True when the frame was
// forwarded: nothing is coded. Own capabilities follow the attempt's state;
// leaving the joined state asks for an IDR.
bool tryPassthrough(h264_encoder* e, videosurface* s) {
    rtp_packet_builder* pb = e->params.packet_builder;
    h264_passthrough_input in{};
    in.allowed_reason = !passthroughOn(e) ? H264_PT_REASON_OFF
                        : !pb             ? H264_PT_REASON_NO_BUILDER
                        : e->layers != 1  ? H264_PT_REASON_LAYERS
                        : e->uc           ? H264_PT_REASON_UC
                                          : 0;
    in.allowed = in.allowed_reason == 0;
    in.id = videosurface_get_passthrough_id(s, &in.source_timestamp, &in.frame_flags,
                                            &in.surface_reason);
    in.has_id = in.id != 0;
    in.peer_caps = e->peer_caps;
    in.peer_reflected_caps = e->peer_reflected_caps;
    in.idr_requested = e->idr_requested;
    in.has_layout = s->layout != nullptr;
    in.max_payload = pb ? static_cast<size_t>(std::max(rtp_packet_builder_max_payload(pb), 64)) : 0;
    videosurface* surfaces[H264_PASSTHROUGH_MAX_FRAMES] = {};
    uint64_t times[H264_PASSTHROUGH_MAX_FRAMES] = {};
    int count = 0;
    h264_passthrough_frames described;
    if (in.allowed && in.has_id) {
        if (e->pt.have_id && e->pt.id != in.id) {
            ptLeave(e, e->pt.id);  // the old entry first
            e->pt.have_id = false;
        }
        const uint32_t codec_info[2] = {bothHave(e, kCapCabac) || e->params.force_cabac ? 1u : 0u,
                                        e->repair_history};
        video_passthrough_request request{
            static_cast<uint32_t>(std::min<double>(e->rc.effective_bitrate * 1.1, 4294967295.0)),
            s->encode_rates[0] ? s->encode_rates[0] / 10 * 11 : 0xFFFFFFFFu,
            0xFFFFFFFFu,
            static_cast<uint32_t>(e->min_frame_interval),
            static_cast<uint32_t>(in.max_payload),
            codec_info,
            false};
        uint32_t reasons = 0;
        e->pt_sub = video_passthrough_check_join(in.id, e, true, &request, &reasons,
                                                 e->stream_name.c_str());
        in.surface_reason |= reasons;
        if (e->pt_sub) {
            in.joined = true;
            in.entry_forwardable = video_passthrough_can_join(e->pt_sub);
            count = video_passthrough_get_surfaces(e->pt_sub, in.source_timestamp, s->timestamp,
                                                   surfaces, H264_PASSTHROUGH_MAX_FRAMES, times);
            h264_passthrough_describe(surfaces, times, count, &described);
            in.frames = described.frames.data();
            in.frame_count = described.frames.size();
        }
    }
    e->pt_input = s;
    const h264_passthrough_ops ops{
        e, ptLeave, ptHelloAck, ptRequestKeyFrame, ptStaleKeyFrame, ptLayout, ptSend};
    h264_passthrough_result r = h264_passthrough_try(&e->pt, &in, &ops);
    for (int i = 0; i < count; ++i) videosurface_destroy(surfaces[i]);
    if (e->pt_sub) video_passthrough_deactivate(e->pt_sub);
    e->pt_sub = nullptr;
    e->pt_input = nullptr;
    e->own_caps = r.own_caps;
    if (r.request_idr) e->idr_requested = true;
    if (r.clear_idr) e->idr_requested = false;
    if (!r.handled) return false;
    flushControlNow(e, s);
    e->report.outcome = H264_FRAME_FORWARDED;
    if (e->params.output) {
        h264_encoder_output out{nullptr, 0, s, e->own_caps, e->peer_caps, e->peer_reflected_caps};
        e->params.output(e->params.output_user, &out);
    }
    return true;
}

}  // namespace

h264_encoder* h264_encoder_create(const h264_encoder_create_params* params) {
    if (!params) return nullptr;
    std::unique_ptr<h264_encoder> e(new (std::nothrow) h264_encoder);
    if (!e) return nullptr;
    e->params = *params;
    e->codec_name = params->codec_name ? params->codec_name : "h264";
    e->stream_name = params->stream_name ? params->stream_name : "";
    e->params.codec_name = e->codec_name.c_str();
    e->params.stream_name = e->stream_name.c_str();
    if (!e->params.clock) e->params.clock = defaultClock;
    h264_ratecontrol_init(&e->rc);
    e->uc = e->codec_name == "h264uc";
    e->high_profile = e->codec_name == "h264hp";
    e->tip = e->codec_name == "h264_tip";
    if (e->tip) {
        e->params.discardable_frames = 0;
        e->params.frame_skipping = 0;
        e->params.packetization_mode = 0;
    }
    e->min_frame_interval = e->uc ? 3000 : 1000;
    if (e->tip && e->params.restricted_media) e->tuning.superblock_size = 8;
    if (e->params.packet_builder && e->params.refresh_byte)
        rtp_packet_builder_set_trailer_bytes(e->params.packet_builder, 1);
    e->last_encoded_ts = e->now();
    e->gradual_last_start_us = e->now() * 1000 / 90;
    e->rpb.ops = h264_rpb_picture_ops{referenceStored, releaseStored, nullptr};
    e->rpb.enqueue = enqueueRpb;
    e->rpb.enqueue_user = e.get();
    e->rpb.stream_name = e->stream_name;
    return e.release();
}

void h264_encoder_destroy(h264_encoder* e) {
    if (!e) return;
    if (e->pt.have_id) ptLeave(e, e->pt.id);
    h264_rpb_encoder_clear(&e->rpb, "destroy");
    releaseLayerRefs(e);
    h264_picture_coder_destroy(e->coder);
    h264_ratecontrol_destroy(&e->rc);
    delete e;
}

void h264_encoder_encode(h264_encoder* e, const h264_encoder_input* input) {
    if (!e || !input || !input->surface) return;
    const videosurface* s = input->surface;
    e->report = h264_encoder_frame_report{};
    if (!validInput(e, s)) return;
    if (!paceInput(e, s)) {
        e->report.outcome = H264_FRAME_PACED;
        return;
    }
    startFramePacking(e, s);
    if (!e->tip && tryPassthrough(e, input->surface)) return;
    if (throughputSkip(e, s) || budgetSkip(e, s)) return;
    e->last_encoded_ts = s->timestamp;
    uint32_t reasons = idrReasons(e, input->surface);
    // At a high loss level, when both ends scale references (RPR), the
    // picture is coded at half width and height; the layout and control
    // messages still describe the input. Our own capabilities leave RPR out,
    // so this waits for a build that advertises it; a receiver's bit alone
    // never halves the picture.
    SurfacePtr half;
    if (e->loss_level > kEnforcedResizeLevel && bothHave(e, VN_MEDIA_CONTROL_CAP_RPR))
        half = halfSizeCopy(input->surface);
    if (half) s = half.get();
    e->report.enforced_resize = half != nullptr;
    if (!ensureCoder(e, s, &reasons)) {
        e->report.outcome = H264_FRAME_FAILED;
        return;
    }
    UcStep uc;
    if (e->uc) chooseUcReference(e, reasons != 0, &uc);
    RepairStep rs;
    prepareRepair(e, s, &reasons, &rs);
    if (!e->uc) sendHelloAck(e, false);
    sendLayoutInfo(e, input->surface, reasons != 0 || rs.frame.repair);
    if (bothHave(e, VN_MEDIA_CONTROL_CAP_USGE) &&
        (reasons != 0 || rs.frame.repair || rs.frame.announce))
        sendUsageInfo(e, input->surface);
    flushControl(e, s);
    if (uc.on) startUcUnit(e, s, reasons != 0, uc);
    bool coded = codePicture(e, s, reasons, rs, uc);
    finishRepair(e, &rs, coded);
    if (uc.on) finishUcPicture(e, uc, coded);
}

void h264_encoder_ratecontrol(h264_encoder* e, const h264_encoder_rc_params* p) {
    if (!e || !p) return;
    e->rc.fixed_qp = static_cast<int>(std::min<uint32_t>(p->fixed_qp, 51));
    if (p->target_bitrate != 0) {
        e->rc.target_bitrate = static_cast<float>(p->target_bitrate);
        e->rc.buffer_target = e->rc.target_bitrate / 10;
    }
}

int h264_encoder_first_layer_in_mask(const h264_encoder* e, uint64_t mask) {
    for (int n = 0; e && n < e->layers; ++n) {
        if (mask & (uint64_t{1} << (16 + n))) return n;
    }
    return -1;
}

void h264_encoder_control(h264_encoder* e, const h264_encoder_control_params* p) {
    if (!e || !p) return;
    if (p->option_text) {
        readTuning(p->option_text, &e->tuning);
        if (e->coder) applyTuning(e);
    }
    if (p->refresh_request) {
        bool counts = true;
        if (p->sequence_present) {
            counts = p->sequence != e->last_sequence;
            e->last_sequence = p->sequence;
        }
        if (p->layer_mask_present && h264_encoder_first_layer_in_mask(e, p->layer_mask) > 0)
            counts = false;
        if (counts) e->idr_requested = true;
    }
    if (p->gradual_refresh_request && e->gradual_step == 0) e->gradual_step = 4;
    if (p->gradual_refresh_period_present) e->gradual_period_ms = p->period_ms;
    if (p->layers_present) {
        e->layers = std::min(std::max<int>(p->layers, 1), 3);
        e->idr_requested = true;
    }
    if (p->periodic_idr_present) e->periodic_idr_ms = p->interval_ms;
    if (p->repair_outcome_present) e->repair_history = e->repair_history * 2 + (p->outcome == 0);
    if (p->packet_loss_present) followLoss(e, p->packet_loss);
}

void h264_encoder_request_rate_limited_idr(h264_encoder* e) {
    if (e) e->rate_limited_idr_requested = true;
}

void h264_encoder_media_control(h264_encoder* e, const uint8_t* bytes, size_t length) {
    if (!e || !bytes) return;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, bytes, length);
    vn_media_control_message m;
    for (;;) {
        vn_media_control_status status = vn_media_control_next(&reader, &m);
        if (status == VN_MEDIA_CONTROL_END || status == VN_MEDIA_CONTROL_TRUNCATED) return;
        if (status != VN_MEDIA_CONTROL_MESSAGE) {
            if (std::exchange(e->control_message_logged, true)) return;
            if (status == VN_MEDIA_CONTROL_SHORT) {
                std::fprintf(stderr, "H264 encoder: Bad media control message received [%d]\n",
                             static_cast<int>(length - reader.at));
            } else {
                std::fprintf(stderr,
                             "H264 encoder: incorrect vn_media_control version received %x %x "
                             "type=%d\n",
                             m.version, VN_MEDIA_CONTROL_VERSION, m.type);
            }
            return;
        }
        vn_media_control_hello hello;
        if (m.type == VN_MEDIA_CONTROL_HELLO && vn_media_control_read_hello(&m, &hello)) {
            e->hello_values[0] = hello.time_low;
            e->hello_values[1] = hello.time_high;
            e->peer_caps = hello.own_caps;
            e->peer_reflected_caps = hello.reflected_caps;
            ++e->hellos;
            sendHelloAck(e, true);
        } else if (m.type == VN_MEDIA_CONTROL_USAGE) {
            readUsage(e, m);
        } else if (m.type == VN_MEDIA_CONTROL_REPAIR) {
            syncRpb(e);
            h264_vn_rpb_encoder_message(&e->rpb, m.bytes, m.total);
            takeRpbRequests(e);
        } else if (m.type == VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST && m.length_ok) {
            // The whole message, at its listed length, to the retransmission object.
            if (e->params.packet_builder)
                rtp_packet_builder_enable_retransmission(e->params.packet_builder, m.bytes);
        } else if (m.type == VN_MEDIA_CONTROL_BACKCHANNEL && m.length_ok) {
            VnStdLock hold(e->lock);
            std::memset(e->backchannel, 0, sizeof(e->backchannel));
            std::memcpy(e->backchannel, m.bytes, m.total);
            e->backchannel_present = true;
        } else if (m.type != VN_MEDIA_CONTROL_HELLO && m.type != VN_MEDIA_CONTROL_BACKCHANNEL &&
                   m.type != VN_MEDIA_CONTROL_RETRANSMISSION_REQUEST &&
                   m.type != VN_MEDIA_CONTROL_USAGE && m.type != VN_MEDIA_CONTROL_PANE_ENTRIES) {
            if (std::exchange(e->control_message_logged, true)) return;
            std::fprintf(stderr, "received unknown media control message %d\n", m.type);
            return;
        }
    }
}

void h264_encoder_app_data(h264_encoder* e, const uint8_t* bytes, size_t length) {
    if (!e || (!bytes && length) || length >= kMaxAppData) return;
    uint8_t message[8 + kMaxAppData];
    size_t total =
        vn_media_control_build(message, sizeof(message), VN_MEDIA_CONTROL_APP_DATA, bytes, length);
    if (total) enqueueControl(e, message, total, "app data");
}

bool h264_encoder_get_backchannel(h264_encoder* e, uint8_t* buffer, size_t size) {
    if (!e || !buffer) return false;
    VnStdLock hold(e->lock);
    if (!e->backchannel_present || size < kBackchannelBytes) return false;
    std::memcpy(buffer, e->backchannel, kBackchannelBytes);
    e->backchannel_present = false;
    return true;
}

h264_encoder_frame_report h264_encoder_last_frame(const h264_encoder* e) {
    return e ? e->report : h264_encoder_frame_report{};
}

bool h264_encoder_last_reconstruction(const h264_encoder* e, h264_yuv_planes* planes, int* width,
                                      int* height) {
    if (!e || !e->coder || !planes || !width || !height) return false;
    *planes = h264_picture_coder_reconstruction(e->coder);
    *width = e->coder_width;
    *height = e->coder_height;
    return true;
}

const h264_encoder_ops_table h264_encoder_ops = {
    h264_encoder_create,      h264_encoder_destroy,         h264_encoder_encode,
    h264_encoder_ratecontrol, h264_encoder_control,         h264_encoder_media_control,
    h264_encoder_app_data,    h264_encoder_get_backchannel,
};

h264_encoder_passthrough_info h264_encoder_get_passthrough(const h264_encoder* e) {
    if (!e) return h264_encoder_passthrough_info{};
    return h264_encoder_passthrough_info{e->pt.state, e->pt.reason, e->pt.joins, e->own_caps};
}
