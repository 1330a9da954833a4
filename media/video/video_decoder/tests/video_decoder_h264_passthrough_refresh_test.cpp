// A forwarded stream and its refresh requests, over the real chain: our
// encoder's pictures are decoded by the stage's H.264 module (which keeps
// the stream's passthrough entry) and each decoded picture is given to a
// second encoder that may forward the stream. The forwarder waits for a key
// frame and asks the entry for one; the module reports that wish as a
// refresh status, which the test hands to the source encoder as the far end
// would. The key picture that answers joins the forwarder and clears its
// wish: while the stream then stays steady no further request follows until
// the entry's periodic refresh (in pairs, more than five seconds apart).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/video/video_codec_module.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/stream/h264_passthrough.h"
#include "media/video/video_decoder/video_decoder.h"

namespace passthrough_refresh {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 96, kHeight = 64;
constexpr uint64_t kPeriod = 3000;  // 30 pictures a second, 90 kHz

uint64_t g_ticks = 0;  // the media clock the test drives
uint64_t testCounter() {
    return g_ticks;
}

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

// One encoder on a packet builder of its own, its packets collected.
struct Coder {
    rtp_packet_builder* pb = nullptr;
    h264_encoder* enc = nullptr;
    std::vector<Bytes> packets;

    Coder(uint32_t ssrc, bool passthrough) {
        pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_ssrc(pb, ssrc);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_max_packet_size(pb, 1500);
        rtp_packet_builder_set_output(pb, this, [](void* user, rtp_packet* p) {
            static_cast<Coder*>(user)->packets.emplace_back(p->data, p->data + p->length);
        });
        h264_encoder_create_params ep{};
        ep.codec_name = "h264";
        ep.packet_builder = pb;
        ep.passthrough = passthrough;
        ep.stream_name = passthrough ? "forwarder" : "source";
        ep.clock = [](void*) { return g_ticks; };
        enc = h264_encoder_ops.create(&ep);
        h264_encoder_rc_params rc{30, 2000000};
        h264_encoder_ops.ratecontrol(enc, &rc);
    }
    ~Coder() {
        h264_encoder_ops.destroy(enc);
        rtp_packet_builder_destroy(pb);
    }
    h264_encoder_frame_report encode(videosurface* s) {
        packets.clear();
        h264_encoder_input in{s, 0};
        h264_encoder_ops.encode(enc, &in);
        return h264_encoder_last_frame(enc);
    }
};

// The stage side: the module's latest picture and its refresh statuses.
struct StageSide {
    Surface picture;
    int refresh_statuses = 0;
};

class PassthroughRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        g_ticks = 900000;
        media_time_set_counter(testCounter, 90000);
        module_ = video_decoder_find_module("h264");
        ASSERT_NE(module_, nullptr);
        video_decoder_codec_create c{};
        c.report = [](void* arg, const video_decoder_codec_report* r) {
            auto* side = static_cast<StageSide*>(arg);
            if (r->error_code == H264_DEC_PASSTHROUGH_OUT_OF_SYNC) ++side->refresh_statuses;
            if (r->surface) side->picture.reset(videosurface_reference(r->surface));
        };
        c.report_arg = &side_;
        c.codec_name = "h264";
        c.stage_name = "pt-refresh";
        dec_ = module_->create(&c);
        ASSERT_NE(dec_, nullptr);
        // The forwarder's receiver already reflects the reduced capabilities.
        vn_media_control_hello h{1, 0, VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO,
                                 VN_MEDIA_CONTROL_CAPS_PASSTHROUGH};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof m, VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(forwarder_.enc, m, n);
        camera_.reset(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0));
        ASSERT_NE(camera_, nullptr);
    }
    void TearDown() override {
        side_.picture.reset();
        if (dec_) module_->destroy(dec_);
        media_time_set_counter(nullptr, 0);
    }

    // Picture i: the source codes it (an IDR when asked), the module decodes
    // its packets, the forwarder is given the decoded picture. A refresh
    // status of the module goes back to the source as a refresh request.
    struct Step {
        bool source_idr;
        int refresh_statuses;
        h264_encoder_frame_report forwarded;
    };
    Step step(int i) {
        Step out{};
        g_ticks += kPeriod;
        videosurface* s = camera_.get();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) s->y[y * s->stride_y + x] = uint8_t(x * 3 + y + 2 * i);
        }
        std::memset(s->u, 128, size_t(s->stride_uv) * kHeight / 2);
        std::memset(s->v, 120, size_t(s->stride_uv) * kHeight / 2);
        s->timestamp = 90000 + kPeriod * uint64_t(i);
        s->source_id = 1;
        out.source_idr = source_.encode(s).idr;
        const int before = side_.refresh_statuses;
        side_.picture.reset();
        for (const Bytes& b : source_.packets) {
            rtp_packet* p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "t", false);
            if (!p) continue;
            p->x_timestamp = p->timestamp;
            p->arrival_time = g_ticks;
            video_decoder_decode_record record{p};
            module_->decode(dec_, &record);
            rtp_packet_release(p);
        }
        out.refresh_statuses = side_.refresh_statuses - before;
        if (side_.picture) {
            side_.picture->timestamp = g_ticks;
            out.forwarded = forwarder_.encode(side_.picture.get());
        }
        if (out.refresh_statuses > 0) {
            h264_encoder_control_params cp{};
            cp.refresh_request = 1;
            h264_encoder_ops.control(source_.enc, &cp);
        }
        return out;
    }
    int state() const { return h264_encoder_get_passthrough(forwarder_.enc).state; }

    const video_decoder_module* module_ = nullptr;
    void* dec_ = nullptr;
    StageSide side_;
    Surface camera_;
    Coder source_{0xA0000060u, false};
    Coder forwarder_{0xB0000060u, true};
};

TEST_F(PassthroughRefresh, OneKeyPictureJoinsAndTheSteadyStreamAsksForNoMore) {
    // Until the entry has measured the stream (about a second) the forwarder
    // may not join and codes the pictures itself.
    int i = 0;
    for (; i < 90 && state() != H264_PT_WAIT_IDR; ++i) step(i);
    ASSERT_EQ(state(), H264_PT_WAIT_IDR) << "the forwarder waits for a key frame";
    // It asks for one; the module's request brings one key picture, at
    // which it joins.
    int joined_at = -1;
    std::vector<int> requests, key_pictures;
    for (const int end = i + 60; i < end && joined_at < 0; ++i) {
        Step st = step(i);
        if (st.source_idr) key_pictures.push_back(i);
        for (int k = 0; k < st.refresh_statuses; ++k) requests.push_back(i);
        if (st.forwarded.outcome == H264_FRAME_FORWARDED) joined_at = i;
    }
    ASSERT_GE(joined_at, 0) << "the forwarder joined the stream";
    EXPECT_EQ(state(), H264_PT_JOINED);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(key_pictures.size(), 1u) << "one key picture answers the request";
    EXPECT_EQ(key_pictures[0], requests[0] + 1) << "the source's next picture";
    EXPECT_EQ(joined_at, key_pictures[0]) << "joined at that key picture";

    // Steady: every picture is forwarded, and for five seconds of media time
    // after the request the module asks for no refresh and the source codes
    // no key picture.
    const uint64_t request_ticks = 900000 + kPeriod * uint64_t(requests[0] + 1);
    int forwarded = 0, later_requests = 0, later_keys = 0;
    while (g_ticks + kPeriod <= request_ticks + 450000) {
        Step st = step(i++);
        later_requests += st.refresh_statuses;
        if (st.source_idr) ++later_keys;
        if (st.forwarded.outcome == H264_FRAME_FORWARDED) ++forwarded;
    }
    EXPECT_EQ(later_requests, 0);
    EXPECT_EQ(later_keys, 0);
    EXPECT_EQ(forwarded, 149);
    EXPECT_EQ(state(), H264_PT_JOINED);

    // Then the entry's periodic refresh of a forwarded stream: one pair of
    // requests (a tenth of a second apart) in the next five seconds, their
    // key pictures forwarded like the others.
    std::vector<uint64_t> periodic;
    forwarded = 0;
    const int steady_end = i + 150;
    for (; i < steady_end; ++i) {
        Step st = step(i);
        for (int k = 0; k < st.refresh_statuses; ++k) periodic.push_back(g_ticks);
        if (st.forwarded.outcome == H264_FRAME_FORWARDED) ++forwarded;
    }
    ASSERT_EQ(periodic.size(), 2u);
    EXPECT_GT(periodic[0] - request_ticks, 450000u);
    EXPECT_GT(periodic[1] - periodic[0], 9000u);
    EXPECT_LE(periodic[1] - periodic[0], 9000u + kPeriod);
    EXPECT_EQ(forwarded, 150);
    EXPECT_EQ(state(), H264_PT_JOINED);
}

}  // namespace passthrough_refresh
