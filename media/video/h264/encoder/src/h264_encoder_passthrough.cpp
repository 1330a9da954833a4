// Passthrough: forwarding the received stream an input picture was decoded
// from instead of coding the picture, through the process's passthrough
// table; the attempt's state machine is h264_passthrough.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/stream/h264_passthrough.h"
#include "media/video/h264/stream/h264_passthrough_surfaces.h"
#include "media/video/video_passthrough/video_passthrough.h"

using namespace h264_encoder_detail;

namespace {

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

// What the attempt is told about the input before any entry is joined.
h264_passthrough_input passthroughInput(const h264_encoder* e, videosurface* s) {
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
    return in;
}

// Joins the entry the input names (leaving another one held first) with
// this stream's limits, and describes the frames it holds up to the input
// in *described; answers how many surfaces it gave (the caller destroys
// them).
int joinEntry(h264_encoder* e, const videosurface* s, h264_passthrough_input* in,
              videosurface** surfaces, uint64_t* times, h264_passthrough_frames* described) {
    if (e->pt.have_id && e->pt.id != in->id) {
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
        static_cast<uint32_t>(in->max_payload),
        codec_info,
        false};
    uint32_t reasons = 0;
    e->pt_sub =
        video_passthrough_check_join(in->id, e, true, &request, &reasons, e->stream_name.c_str());
    in->surface_reason |= reasons;
    if (!e->pt_sub) return 0;
    in->joined = true;
    in->entry_forwardable = video_passthrough_can_join(e->pt_sub);
    int count = video_passthrough_get_surfaces(e->pt_sub, in->source_timestamp, s->timestamp,
                                               surfaces, H264_PASSTHROUGH_MAX_FRAMES, times);
    h264_passthrough_describe(surfaces, times, count, described);
    in->frames = described->frames.data();
    in->frame_count = described->frames.size();
    return count;
}

}  // namespace

namespace h264_encoder_detail {

void ptLeave(void* user, uint64_t id) {
    auto* e = static_cast<h264_encoder*>(user);
    uint32_t reasons = 0;
    video_passthrough_check_join(id, e, false, nullptr, &reasons, e->stream_name.c_str());
}

// One attempt to forward the stream the input was decoded from (the
// passthrough table's entry named on the surface). True when the frame was
// forwarded: nothing is coded. Own capabilities follow the attempt's state;
// leaving the joined state asks for an IDR.
bool tryPassthrough(h264_encoder* e, videosurface* s) {
    h264_passthrough_input in = passthroughInput(e, s);
    videosurface* surfaces[H264_PASSTHROUGH_MAX_FRAMES] = {};
    uint64_t times[H264_PASSTHROUGH_MAX_FRAMES] = {};
    h264_passthrough_frames described;
    int count = in.allowed && in.has_id ? joinEntry(e, s, &in, surfaces, times, &described) : 0;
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

}  // namespace h264_encoder_detail

h264_encoder_passthrough_info h264_encoder_get_passthrough(const h264_encoder* e) {
    if (!e) return h264_encoder_passthrough_info{};
    return h264_encoder_passthrough_info{e->pt.state, e->pt.reason, e->pt.joins, e->own_caps};
}
