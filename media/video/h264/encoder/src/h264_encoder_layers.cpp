// Temporal layers of the scalable mode ("h264uc"): each picture's layer
// from the pattern, one reference picture kept per layer, and the type-30
// unit that opens each access unit with the count of its NAL units.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <cstdint>
#include <new>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/stream/h264_uc_writer.h"

using namespace h264_encoder_detail;

namespace h264_encoder_detail {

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

}  // namespace h264_encoder_detail
