// The sender end of the repair protocol (both ends with RPS): reconstructions
// the repair buffer announces are kept as copies; after a loss the next
// picture is coded from one the far decoder acknowledged instead of as an
// IDR.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"

using namespace h264_encoder_detail;

namespace {

void copyPlane(const uint8_t* from, int stride, int w, int h, std::vector<uint8_t>* to) {
    to->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int r = 0; r < h; ++r)
        std::memcpy(to->data() + static_cast<size_t>(r) * static_cast<size_t>(w), from + r * stride,
                    static_cast<size_t>(w));
}

}  // namespace

namespace h264_encoder_detail {

void* referenceStored(void*, void* handle) {
    ++static_cast<StoredPicture*>(handle)->refs;
    return handle;
}

void releaseStored(void*, void* handle) {
    auto* p = static_cast<StoredPicture*>(handle);
    if (p && --p->refs == 0) delete p;
}

void fillStored(StoredPicture* p, const h264_yuv_planes& r, int w, int h) {
    p->width = w;
    p->height = h;
    copyPlane(r.y, r.stride_y, w, h, &p->y);
    copyPlane(r.u, r.stride_uv, w / 2, h / 2, &p->u);
    copyPlane(r.v, r.stride_uv, w / 2, h / 2, &p->v);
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

}  // namespace h264_encoder_detail
