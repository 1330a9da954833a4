// The per-picture policy of the encoder object: pacing and the rate
// control's tick, frame skips for the bit budget and for throughput, the
// IDR decision and its reasons, the picture coder for the input's size and
// entropy coder, gradual refresh, the loss level's quantiser boost, and the
// coding of the picture with its rate-control frame.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "media/media_common/include/vn_media_control.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/videoutils/aspect_ratio.h"

using namespace h264_encoder_detail;

namespace {

constexpr int64_t kFirstFrameElapsed = 3003;
constexpr int64_t kMaxElapsed = 180000;         // 2 s
constexpr uint64_t kRateLimitedIdrGap = 40000;  // ticks between rate-limited IDRs
constexpr uint64_t kSkippedPictureGap = 22000;  // ticks without a picture before a skipped one
constexpr int kEnforcedResizeLevel = 9;         // loss level above which pictures are halved

// Frames may be skipped to keep the rate: the rate control is on and the
// stream allows skips.
bool framesMaySkip(const h264_encoder* e) {
    return e->rc.fixed_qp == 0 && e->params.frame_skipping;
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

// Whether the picture is coded as a non-reference one. A picture the repair
// buffer keeps or repairs is never discardable.
bool chooseDiscardable(const h264_encoder* e, const videosurface* s, bool idr, const RepairStep& rs,
                       const UcStep& uc) {
    if (uc.on) return uc.frame.discardable && !idr && !rs.frame.repair;
    bool limited = s->encode_rates[0] != 0 || s->encode_rates[1] != 0;
    return e->discardable_mode && !idr && e->last_inter && !e->last_discardable && !e->uc &&
           !e->high_motion && !limited && !rs.frame.announce && !rs.frame.repair;
}

// The rate control's frame for the picture; answers the batch, which is the
// rate control's block length. One temporal layer here: a reference picture
// is layer 0 and a discardable one counts one layer above it. With a fixed
// quantiser the rate control only chooses the picture's quantiser by its
// kind.
int startRateControl(h264_encoder* e, const videosurface* s, bool idr, bool discardable,
                     const UcStep& uc) {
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
                              (s->mflags & 0x80) != 0, framesMaySkip(e), 0, 0, &qp_floor,
                              &qp_ceiling);
    h264_ratecontrol_set_qp_range(&e->rc, qp_floor, qp_ceiling);
    h264_ratecontrol_start_frame(&e->rc, s->width, s->height, idr, (s->mflags & 0x80) != 0,
                                 uc.on         ? uc.frame.temporal_layer
                                 : discardable ? 1
                                               : 0,
                                 e->last_discardable, batch);
    // The ceiling has skips pay for fine pictures. A picture that at the
    // ceiling would overdraw the buffer past its floor cannot be paid for
    // that way (the stream would stop for seconds, or run over its rate), so
    // its ceiling rises to the quantiser expected to fit it.
    if (framesMaySkip(e)) {
        float fitting = std::min(std::max(h264_ratecontrol_fitting_qp(&e->rc), qp_ceiling), 50.0f);
        h264_ratecontrol_set_qp_range(&e->rc, qp_floor, fitting);
    }
    return batch;
}

// The state the next pictures depend on, after a coded picture.
void afterPicture(h264_encoder* e, const videosurface* s, const h264_coded_picture& pic, bool idr,
                  bool discardable) {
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
}

}  // namespace

namespace h264_encoder_detail {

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
    h264_ratecontrol_set_frame_skipping(&e->rc, framesMaySkip(e));
    h264_ratecontrol_update_rate(&e->rc, static_cast<float>(elapsed) / 90000.0f, 0, capped,
                                 capped ? static_cast<float>(e->usage.max_bitrate) : 0);
    return true;
}

// Codes a skipped picture when the budget has kept the stream silent too
// long; true when the frame was taken by a bit-budget skip at all.
bool budgetSkip(h264_encoder* e, const videosurface* s) {
    if (!framesMaySkip(e) || e->rc.bit_buffer >= 0) return false;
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
    // The SPS announces the pixel aspect of the picture that made the coder:
    // its own, which a scaled or composed picture need not share with its
    // source.
    uint32_t sar_w = 0, sar_h = 0;
    ratio_reduce(s->par[0], s->par[1], &sar_w, &sar_h);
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

// At a high loss level, when both ends scale references (RPR), the picture
// is coded at half width and height; the layout and control messages still
// describe the input. Our own capabilities leave RPR out, so this waits for
// a build that advertises it; a receiver's bit alone never halves the
// picture.
SurfacePtr enforcedResize(const h264_encoder* e, const videosurface* s) {
    if (e->loss_level > kEnforcedResizeLevel && bothHave(e, VN_MEDIA_CONTROL_CAP_RPR))
        return halfSizeCopy(s);
    return nullptr;
}

// The loss level follows the receiver's reported loss in percent: it rises
// half way to a higher report at once and falls a sixteenth of the way to a
// lower one.
void followLoss(h264_encoder* e, uint8_t fraction_lost) {
    const int percent = std::min(100, (fraction_lost * 100 + 128) / 256);
    e->loss_level = percent > e->loss_level ? (e->loss_level + percent + 1) / 2
                                            : (e->loss_level * 15 + percent + 8) / 16;
}

bool codePicture(h264_encoder* e, const videosurface* s, uint32_t reasons, const RepairStep& rs,
                 const UcStep& uc) {
    bool idr = reasons != 0;
    bool discardable = chooseDiscardable(e, s, idr, rs, uc);
    e->report.idr = idr;
    e->report.idr_reasons = reasons;
    e->report.discardable = discardable;
    if (bothHave(e, kCapFec)) e->fec_level = idr || rs.frame.repair ? 2 : 1;
    bool rc_on = e->rc.fixed_qp == 0;
    startRateControl(e, s, idr, discardable, uc);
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
    afterPicture(e, s, pic, idr, discardable);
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

}  // namespace h264_encoder_detail
