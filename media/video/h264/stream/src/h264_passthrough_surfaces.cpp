/*
 * Flattens RTP-format surfaces into frame records whose payload pointers reach directly into the
 * packets' data, without copying it. One pass counts packets to size the shared packets vector; a
 * second fills it and gives each frame a range of it. Both vectors are cleared on each call, which
 * ends the validity of earlier records.
 */
#include "media/video/h264/stream/h264_passthrough_surfaces.h"

#include <algorithm>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"

namespace {

// A frame that answers a refresh and arrived whole.
constexpr uint32_t kKeyFrameFlags = 0x4 | 0x8;

const rtp_surface* holderOf(const videosurface* s) {
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP || !s->memory) return nullptr;
    return static_cast<const rtp_surface*>(s->memory);
}

}  // namespace

void h264_passthrough_describe(videosurface* const* surfaces, const uint64_t* times, int count,
                               h264_passthrough_frames* out) {
    if (!out) return;
    out->frames.clear();
    out->packets.clear();
    if (!surfaces || !times || count <= 0) return;
    count = std::min(count, H264_PASSTHROUGH_MAX_FRAMES);
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const rtp_surface* h = holderOf(surfaces[i]);
        // An upper bound, as null or empty packets are counted too. The clamp has to match the one
        // below: growth past the reserve would move the vector and leave the packets pointers of
        // earlier frames dangling.
        if (h) total += std::min<uint32_t>(h->num_packets, MAX_RTP_SURFACE_PACKETS);
    }
    out->packets.reserve(total);  // the frames point into it
    for (int i = 0; i < count; ++i) {
        const videosurface* s = surfaces[i];
        h264_passthrough_frame f{};
        f.timestamp = times[i];
        const rtp_surface* h = holderOf(s);
        f.rtp_format = h != nullptr;
        if (s) f.key = (s->mflags & kKeyFrameFlags) == kKeyFrameFlags;
        if (s && s->mh) {
            f.has_hint = true;
            f.hint_reference = s->mh->is_reference != 0;
            f.hint_timestamp = static_cast<uint64_t>(s->mh->surface_sample_time);
            f.hint_reference_timestamp =
                static_cast<uint64_t>(s->mh->reference_surface_sample_time);
        }
        size_t first = out->packets.size();
        uint32_t n = h ? std::min<uint32_t>(h->num_packets, MAX_RTP_SURFACE_PACKETS) : 0;
        for (uint32_t k = 0; k < n; ++k) {
            const rtp_packet* p = h->packets[k];
            if (!p || !p->data) continue;
            // For length 1200, header 12 and trailer 4 the payload is 1184 bytes; packets left
            // with zero or less are skipped.
            int32_t payload = p->length - p->header_length - p->trailer_bytes;
            if (p->header_length < 0 || payload <= 0) continue;
            out->packets.push_back(h264_passthrough_packet{p->data + p->header_length,
                                                           static_cast<size_t>(payload),
                                                           (p->flags & RTP_PACKET_MARKER) != 0});
        }
        // This may be a non-null pointer with a zero count, so readers have to go by packet_count.
        f.packets = out->packets.data() + first;
        f.packet_count = out->packets.size() - first;
        out->frames.push_back(f);
    }
}
