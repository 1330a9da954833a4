// The encoder object's operations: create and destroy, the outline of the
// per-frame flow (encode; its steps are in the files h264_encoder_internal.h
// lists), the rate and control operations, and what the stage reads back.
#include "media/video/h264/encoder/h264_encoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/src/h264_encoder_internal.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"

using namespace h264_encoder_detail;

namespace {

// Reads the known option names straight into the encoder's own Tuning. With a coder already
// running, h264_encoder_control must follow with applyTuning.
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

// Stands in when the caller gives no clock. It counts 90 kHz ticks, the unit the microsecond
// conversion in h264_encoder_create relies on.
uint64_t defaultClock(void*) {
    return media_time_90khz();
}

}  // namespace

// Returns null for null params or a failed allocation. Otherwise the caller owns the encoder and
// ends it with h264_encoder_destroy.
h264_encoder* h264_encoder_create(const h264_encoder_create_params* params) {
    if (!params) return nullptr;
    std::unique_ptr<h264_encoder> e(new (std::nothrow) h264_encoder);
    if (!e) return nullptr;
    e->params = *params;
    e->codec_name = params->codec_name ? params->codec_name : "h264";
    e->stream_name = params->stream_name ? params->stream_name : "";
    // The struct copy above took the caller's pointers; these now point at the encoder's own
    // strings, so the caller's names need not outlive this call.
    e->params.codec_name = e->codec_name.c_str();
    e->params.stream_name = e->stream_name.c_str();
    if (!e->params.clock) e->params.clock = defaultClock;
    h264_ratecontrol_init(&e->rc);
    // Only an exact name selects a mode; any other name leaves all three flags false.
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
    // 90 ticks are 1000 microseconds. Multiplying first keeps the fraction: 45 ticks give 500,
    // where dividing first would give 0.
    e->gradual_last_start_us = e->now() * 1000 / 90;
    e->rpb.ops = h264_rpb_picture_ops{referenceStored, releaseStored, nullptr};
    e->rpb.enqueue = enqueueRpb;
    e->rpb.enqueue_user = e.get();
    e->rpb.stream_name = e->stream_name;
    return e.release();
}

// The encoder is deleted last because the steps before it still use its members, and the rpb holds
// a pointer back to it.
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
    // Cleared for each accepted call, so no outcome of the previous frame shows through. A call
    // with a null surface returns earlier and keeps the old report.
    e->report = h264_encoder_frame_report{};
    if (!validInput(e, s)) return;
    if (!paceInput(e, s)) {
        e->report.outcome = H264_FRAME_PACED;
        return;
    }
    startFramePacking(e, s);
    if (!e->tip && tryPassthrough(e, input->surface)) return;
    if (throughputSkip(e, s) || budgetSkip(e, s)) return;
    // Set only past the pacing, passthrough and skip returns, so a frame dropped by a skip does
    // not move it.
    e->last_encoded_ts = s->timestamp;
    uint32_t reasons = idrReasons(e, input->surface);
    SurfacePtr half = enforcedResize(e, input->surface);
    // half owns the replacement surface until the function returns, and s only borrows it. The
    // layout and usage messages below still read the input surface.
    if (half) s = half.get();
    e->report.enforced_resize = half != nullptr;
    // Takes reasons by address, as prepareRepair does, so the tests further down must read it
    // after both calls.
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
    // Must come after the messages are queued and before codePicture, so that they precede this
    // picture in the stream.
    flushControl(e, s);
    if (uc.on) startUcUnit(e, s, reasons != 0, uc);
    bool coded = codePicture(e, s, reasons, rs, uc);
    // Runs whether or not the picture was coded; the flag tells it which.
    finishRepair(e, &rs, coded);
    if (uc.on) finishUcPicture(e, uc, coded);
}

void h264_encoder_ratecontrol(h264_encoder* e, const h264_encoder_rc_params* p) {
    if (!e || !p) return;
    // The limit is applied while the value is unsigned, so a huge input becomes 51 and not a
    // negative int.
    e->rc.fixed_qp = static_cast<int>(std::min<uint32_t>(p->fixed_qp, 51));
    if (p->target_bitrate != 0) {
        e->rc.target_bitrate = static_cast<float>(p->target_bitrate);
        // A tenth of a second of bits: a target of 1000000 gives 100000. A zero target leaves both
        // values as they were.
        e->rc.buffer_target = e->rc.target_bitrate / 10;
    }
}

// Layer n is bit 16 + n. With three layers, mask 0x60000 has bits 17 and 18 and gives 1. A null
// encoder or no matching layer gives -1.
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
            // A request repeating the last sequence number is the same request again and asks for
            // no second IDR.
            counts = p->sequence != e->last_sequence;
            e->last_sequence = p->sequence;
        }
        // A mask whose lowest layer is above 0 asks for no IDR; layer 0, or no match (-1), still
        // does.
        if (p->layer_mask_present && h264_encoder_first_layer_in_mask(e, p->layer_mask) > 0)
            counts = false;
        if (counts) e->idr_requested = true;
    }
    // A refresh already under way is not restarted.
    if (p->gradual_refresh_request && e->gradual_step == 0) e->gradual_step = 4;
    if (p->gradual_refresh_period_present) e->gradual_period_ms = p->period_ms;
    if (p->layers_present) {
        // Held to 1 to 3, so 0 becomes 1. An IDR follows even if the count is unchanged.
        e->layers = std::min(std::max<int>(p->layers, 1), 3);
        e->idr_requested = true;
    }
    if (p->periodic_idr_present) e->periodic_idr_ms = p->interval_ms;
    // The newest outcome enters at the lowest bit, 1 for outcome 0: history 5 (binary 101) becomes
    // 11 (1011).
    if (p->repair_outcome_present) e->repair_history = e->repair_history * 2 + (p->outcome == 0);
    if (p->packet_loss_present) followLoss(e, p->packet_loss);
}

void h264_encoder_request_rate_limited_idr(h264_encoder* e) {
    if (e) e->rate_limited_idr_requested = true;
}

h264_encoder_frame_report h264_encoder_last_frame(const h264_encoder* e) {
    return e ? e->report : h264_encoder_frame_report{};
}

// On false the outputs are untouched. The size is the coder's, which can differ from the input's
// after an enforced resize.
bool h264_encoder_last_reconstruction(const h264_encoder* e, h264_yuv_planes* planes, int* width,
                                      int* height) {
    if (!e || !e->coder || !planes || !width || !height) return false;
    *planes = h264_picture_coder_reconstruction(e->coder);
    *width = e->coder_width;
    *height = e->coder_height;
    return true;
}

// Filled by position, so the order must match the fields of h264_encoder_ops_table.
const h264_encoder_ops_table h264_encoder_ops = {
    h264_encoder_create,      h264_encoder_destroy,         h264_encoder_encode,
    h264_encoder_ratecontrol, h264_encoder_control,         h264_encoder_media_control,
    h264_encoder_app_data,    h264_encoder_get_backchannel,
};
