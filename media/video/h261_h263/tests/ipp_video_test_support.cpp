/*
 * Generates test pictures and collects what the codecs and the packet builder hand to their
 * callbacks. Each collector registers its own address as the callback's user pointer, so it must
 * stay in place and outlive the codec or builder that uses it. Surfaces and packets are kept by
 * taking a reference, which clear and the destructors give back, while coded frames are copied as
 * bytes.
 */
#include "media/video/h261_h263/tests/ipp_video_test_support.h"

#include <cmath>
#include <random>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"

namespace IppVideoTest {

namespace {

// Calls fill(x, y, plane) for all of luma first, then for U and V in turn at each chroma position.
// Chroma coordinates count chroma samples, so they run to half the size. The caller owns the
// returned surface.
template <typename Fill>
videosurface* make(int width, int height, uint64_t timestamp, Fill fill) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) s->y[y * s->stride_y + x] = fill(x, y, 0);
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            s->u[y * s->stride_uv + x] = fill(x, y, 1);
            s->v[y * s->stride_uv + x] = fill(x, y, 2);
        }
    }
    s->timestamp = timestamp;
    return s;
}

}  // namespace

videosurface* makePicture(int width, int height, uint64_t timestamp) {
    // Two samples of shift per 3003 ticks: timestamp 6006 gives 4. Timestamps less than 3003 apart
    // can give the same picture.
    const int shift = static_cast<int>(timestamp / 3003) * 2;
    return make(width, height, timestamp, [shift](int x, int y, int plane) {
        // The sum wraps at 256: at 352x288 without shift, the last sample is (351 * 3 + 287 * 2) /
        // 4 + 40 = 446, stored as 190.
        if (plane == 0) return static_cast<uint8_t>(((x + shift) * 3 + y * 2) / 4 + 40);
        // Chroma stays within 96 to 159. Only U moves with the shift; V depends on the row alone.
        return static_cast<uint8_t>(128 + (plane == 1 ? (x + shift) % 64 : y % 64) - 32);
    });
}

videosurface* makeNoise(int width, int height, uint64_t timestamp) {
    // Seeded from the timestamp, so the same timestamp and size give the same noise again.
    std::mt19937 random(static_cast<uint32_t>(timestamp) + 7);
    return make(width, height, timestamp,
                [&random](int, int, int) { return static_cast<uint8_t>(random() & 0xFF); });
}

// The loops run over a's size, so b must be at least as large. Each surface is read with its own
// stride.
double planePsnr(videosurface* a, videosurface* b) {
    double sum = 0;
    for (int y = 0; y < a->height; ++y) {
        for (int x = 0; x < a->width; ++x) {
            const double d = a->y[y * a->stride_y + x] - b->y[y * b->stride_y + x];
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(a->width) * a->height);
    return mse == 0 ? 100 : 10 * log10(255.0 * 255.0 / mse);
}

Capture::Capture() {
    record.user = this;
    record.callback = [](void* user, const ipp_encoded_frame* frame) {
        static_cast<Capture*>(user)->frames.emplace_back(frame->data, frame->data + frame->length);
    };
}

DecodedFrames::DecodedFrames() {
    record.user = this;
    record.timestamps_from_rtp = 1;
    record.callback = [](void* user, const ipp_frame_report* report) {
        auto* self = static_cast<DecodedFrames*>(user);
        self->reports.push_back(*report);
        // A report without a surface is still recorded, so reports can be longer than surfaces and
        // their indices need not match. The reference keeps the surface alive after the callback
        // returns.
        if (report->surface) self->surfaces.push_back(videosurface_reference(report->surface));
    };
}

DecodedFrames::~DecodedFrames() {
    clear();
}

void DecodedFrames::clear() {
    for (videosurface* s : surfaces) videosurface_destroy(s);
    surfaces.clear();
    reports.clear();
}

// The builder is created from the context, so context has to stay declared before builder in the
// struct: members are initialised in declaration order.
PacketSink::PacketSink(int payload_type, int max_payload)
    : context(rtp_create_context(nullptr, "ipp video test")),
      builder(rtp_packet_builder_create(context)) {
    rtp_packet_builder_set_payload_type(builder, static_cast<uint8_t>(payload_type));
    // The limit covers the whole packet, so the 12 bytes of the fixed RTP header are added: a
    // payload of 1200 sets 1212.
    rtp_packet_builder_set_max_packet_size(builder, static_cast<uint32_t>(max_payload + 12));
    rtp_packet_builder_set_video(builder, true);
    rtp_packet_builder_set_output(builder, this, [](void* user, rtp_packet* p) {
        static_cast<PacketSink*>(user)->packets.push_back(rtp_packet_reference(p));
    });
}

PacketSink::~PacketSink() {
    // Builder and kept packets go before the context they came from.
    rtp_packet_builder_destroy(builder);
    clear();
    rtp_destroy_context(context);
}

void PacketSink::clear() {
    for (rtp_packet* p : packets) rtp_packet_release(p);
    packets.clear();
}

}  // namespace IppVideoTest
