// Passthrough in the encoder's per-frame flow: a picture decoded from a
// received stream (the passthrough table's entry named on the surface) is
// not coded again; the encoder joins the entry and forwards the source's
// own packets. Before that it tells the receiver its reduced capabilities
// (one hello ack per attempt until they are reflected) and waits for a key
// frame of the source; leaving makes its next own picture an IDR.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/stream/h264_passthrough.h"
#include "media/video/video_passthrough/video_passthrough.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 96, kHeight = 64;
const uint8_t kControlUuid[16] = {189, 141, 8,   12, 100, 117, 69,  90,
                                  148, 138, 195, 76, 27,  190, 156, 204};

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

Surface picture(int i) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) s->y[y * s->stride_y + x] = uint8_t(x * 3 + y + 5 * i);
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            s->u[y * s->stride_uv + x] = 128;
            s->v[y * s->stride_uv + x] = uint8_t(100 + x);
        }
    }
    return s;
}

Bytes payloadOf(const Bytes& packet) {
    size_t at = 12 + 4 * size_t(packet[0] & 0x0F);
    if (packet[0] & 0x10) at += 4 + 4 * (size_t(packet[at + 2]) << 8 | packet[at + 3]);
    return Bytes(packet.begin() + long(at), packet.end());
}

// One encoder on a packet builder of its own, its packets collected.
struct Coder {
    rtp_packet_builder* pb = nullptr;
    h264_encoder* enc = nullptr;
    std::vector<Bytes> packets;
    uint64_t clock = 900000;

    Coder(uint32_t ssrc, bool passthrough, const std::atomic<bool>* on = nullptr) {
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
        ep.passthrough_switch = on;
        ep.stream_name = passthrough ? "forwarder" : "source";
        ep.clock = [](void* user) { return static_cast<Coder*>(user)->clock; };
        ep.clock_user = this;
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
        clock += 3000;
        h264_encoder_input in{s, 0};
        h264_encoder_ops.encode(enc, &in);
        return h264_encoder_last_frame(enc);
    }
    void hello(uint32_t own, uint32_t reflected) {
        vn_media_control_hello h{1, 0, own, reflected};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof m, VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(enc, m, n);
    }
    // The hello acks in this frame's control SEIs: their own-capabilities words.
    std::vector<uint32_t> helloAcks() const {
        std::vector<uint32_t> out;
        for (const Bytes& p : packets) {
            Bytes b = payloadOf(p);
            for (size_t at = 0; at + 16 + 24 <= b.size(); ++at) {
                if (std::memcmp(b.data() + at, kControlUuid, 16) != 0) continue;
                Bytes rbsp;
                int zeros = 0;
                for (size_t i = at + 16; i < b.size(); ++i) {
                    if (zeros >= 2 && b[i] == 3) {
                        zeros = 0;
                        continue;
                    }
                    zeros = b[i] == 0 ? zeros + 1 : 0;
                    rbsp.push_back(b[i]);
                }
                vn_media_control_reader reader;
                vn_media_control_reader_init(&reader, rbsp.data(), rbsp.size());
                vn_media_control_message m;
                vn_media_control_hello ack;
                while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) {
                    if (m.type == VN_MEDIA_CONTROL_HELLO_ACK &&
                        vn_media_control_read_hello(&m, &ack))
                        out.push_back(ack.own_caps);
                }
                break;
            }
        }
        return out;
    }
};

class H264EncoderPassthrough : public ::testing::Test {
protected:
    void SetUp() override {
        id_ = video_passthrough_new_id("pt-source");
        ASSERT_NE(id_, 0u);
    }
    void TearDown() override {
        forwarder_.reset();
        video_passthrough_release(id_);
    }

    // The source codes picture i (an IDR when the entry asked for one); its
    // packets and the decoded picture's measures go to the entry; the
    // forwarder is given the decoded picture (named with the entry, or not).
    h264_encoder_frame_report step(int i, bool named = true) {
        // The decoding side answers the forwarder's wait for a key frame
        // (the entry's own refresh request is paced by the media clock).
        if (state() == H264_PT_WAIT_IDR) {
            h264_encoder_control_params cp{};
            cp.refresh_request = 1;
            h264_encoder_ops.control(source_.enc, &cp);
        }
        Surface s = picture(i);
        s->timestamp = 90000 + 3000 * uint64_t(i);
        s->source_id = 1;
        source_key_ = source_.encode(s.get()).idr;
        for (const Bytes& b : source_.packets) {
            rtp_packet* p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "src", false);
            // Refused while no encoder has joined; the cases check what comes out.
            (void)video_passthrough_add_packet(id_, p, true);
            rtp_packet_release(p);
        }
        Surface decoded = picture(i);
        decoded->timestamp = s->timestamp;
        decoded->source_id = 7;
        decoded->bit_rate = 100000;
        if (source_key_) decoded->mflags |= VIDEO_PASSTHROUGH_FRAME_REFRESH;
        const uint32_t codec_info[2] = {0, 3};
        video_passthrough_update_stats(id_, decoded.get(), codec_info, 0);
        decoded->timestamp = 900000 + 3000 * uint64_t(i);
        decoded->source_id = 2;
        if (named) videosurface_set_passthrough_id(decoded.get(), id_, s->timestamp, 1, 0);
        return forwarder_->encode(decoded.get());
    }
    int state() const { return h264_encoder_get_passthrough(forwarder_->enc).state; }

    // Hello with the full capabilities reflected (acks with the reduced ones
    // while the forwarder codes), then reflected: a wait for the source's
    // key frame, which is joined at. The picture joined at, or -1.
    int joinForwarder() {
        const uint32_t kPeer = VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO;
        // The receiver still reflects the full capabilities (with RPS): one
        // passthrough hello ack with the reduced ones per attempt; the
        // forwarder codes its own pictures meanwhile.
        forwarder_->hello(kPeer, VN_MEDIA_CONTROL_CAPS_ENCODER);
        // The entry allows joining once it has measured the source's frame
        // rate (over a second of pictures).
        int acked = 0;
        for (int i = 0; i < 45; ++i) {
            h264_encoder_frame_report r = step(i);
            EXPECT_EQ(r.outcome, H264_FRAME_CODED) << i;
            if (state() != H264_PT_HELLO_ACK_SENT) {
                EXPECT_EQ(state(), H264_PT_NOT_FORWARDABLE) << i;
                continue;
            }
            ++acked;
            // The attempt's own ack, and every third picture (9000 ticks) the
            // per-frame one for the wrong reflection: all with the reduced
            // capabilities.
            std::vector<uint32_t> acks = forwarder_->helloAcks();
            EXPECT_FALSE(acks.empty()) << i;
            for (uint32_t caps : acks) {
                EXPECT_EQ(caps, uint32_t(VN_MEDIA_CONTROL_CAPS_PASSTHROUGH)) << i;
            }
        }
        EXPECT_GE(acked, 3);
        // Reflected: the forwarder waits for a key frame of the source and asks
        // the entry for one; the source answers with an IDR, which is joined at.
        forwarder_->hello(kPeer, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH);
        int joined_at = -1;
        for (int i = 45; i < 60 && joined_at < 0; ++i) {
            h264_encoder_frame_report r = step(i);
            if (r.outcome == H264_FRAME_FORWARDED) {
                joined_at = i;
                EXPECT_TRUE(source_key_) << "joined at a key frame";
            } else {
                EXPECT_EQ(state(), H264_PT_WAIT_IDR) << i;
            }
        }
        return joined_at;
    }

    uint64_t id_ = 0;
    Coder source_{0xA0000001u, false};
    std::unique_ptr<Coder> forwarder_ = std::make_unique<Coder>(0xB0000001u, true);
    bool source_key_ = false;
};

TEST_F(H264EncoderPassthrough, ReflectionThenKeyFrameThenForwardingThenAnIdrOnLeaving) {
    const int joined_at = joinForwarder();
    ASSERT_GE(joined_at, 46);
    EXPECT_EQ(state(), H264_PT_JOINED);
    EXPECT_EQ(h264_encoder_get_passthrough(forwarder_->enc).own_caps,
              uint32_t(VN_MEDIA_CONTROL_CAPS_PASSTHROUGH));
    // Joined: every picture goes out as the source's own packets.
    for (int i = joined_at + 1; i < joined_at + 6; ++i) {
        h264_encoder_frame_report r = step(i);
        EXPECT_EQ(r.outcome, H264_FRAME_FORWARDED) << i;
        std::vector<Bytes> sent, forwarded;
        for (const Bytes& b : source_.packets) sent.push_back(payloadOf(b));
        for (const Bytes& b : forwarder_->packets) forwarded.push_back(payloadOf(b));
        EXPECT_EQ(forwarded, sent) << i;
        ASSERT_FALSE(forwarder_->packets.empty());
        EXPECT_EQ(forwarder_->packets.back()[1] & 0x80, 0x80) << "the marker as received";
    }
    // A picture that is not the source's: back to coding, with an IDR.
    h264_encoder_frame_report r = step(joined_at + 6, false);
    EXPECT_EQ(r.outcome, H264_FRAME_CODED);
    EXPECT_TRUE(r.idr);
    EXPECT_EQ(state(), H264_PT_NONE);
    EXPECT_EQ(h264_encoder_get_passthrough(forwarder_->enc).own_caps,
              uint32_t(VN_MEDIA_CONTROL_CAPS_ENCODER));
}

TEST_F(H264EncoderPassthrough, OffByDefaultTheEncoderCodesThePicture) {
    forwarder_ = std::make_unique<Coder>(0xB0000002u, false);
    forwarder_->hello(VN_MEDIA_CONTROL_CAP_HLLO, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(step(i).outcome, H264_FRAME_CODED) << i;
        EXPECT_EQ(state(), H264_PT_NONE);
        EXPECT_EQ(h264_encoder_get_passthrough(forwarder_->enc).reason, H264_PT_REASON_OFF);
    }
}

// The process-wide switch is read at each picture: turned off while
// forwarding, the next picture is the encoder's own IDR with full
// capabilities; turned on again, the encoder offers passthrough again.
TEST_F(H264EncoderPassthrough, TheSwitchTurnedOffWhileForwardingBringsAnIdr) {
    std::atomic<bool> on{true};
    forwarder_ = std::make_unique<Coder>(0xB0000003u, true, &on);
    const int joined_at = joinForwarder();
    ASSERT_GE(joined_at, 46);
    EXPECT_EQ(step(joined_at + 1).outcome, H264_FRAME_FORWARDED);
    on = false;
    h264_encoder_frame_report r = step(joined_at + 2);
    EXPECT_EQ(r.outcome, H264_FRAME_CODED);
    EXPECT_TRUE(r.idr);
    EXPECT_EQ(state(), H264_PT_NONE);
    EXPECT_EQ(h264_encoder_get_passthrough(forwarder_->enc).reason, H264_PT_REASON_OFF);
    EXPECT_EQ(h264_encoder_get_passthrough(forwarder_->enc).own_caps,
              uint32_t(VN_MEDIA_CONTROL_CAPS_ENCODER));
    r = step(joined_at + 3);
    EXPECT_EQ(r.outcome, H264_FRAME_CODED);
    EXPECT_FALSE(r.idr);
    // On again: the receiver reflects the full capabilities, so the encoder
    // tells it the reduced ones before anything is forwarded.
    on = true;
    r = step(joined_at + 4);
    EXPECT_EQ(r.outcome, H264_FRAME_CODED);
    EXPECT_NE(state(), H264_PT_NONE);
    EXPECT_NE(state(), H264_PT_JOINED);
}

}  // namespace
