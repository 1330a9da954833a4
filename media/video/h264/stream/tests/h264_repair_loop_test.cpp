// Our encoder -> the network emulator -> our decoder, with the message
// paths the two stages carry played by the test: the receiver's hellos go
// to the encoder until the hello ack reflects them, the decoder's repair
// reports go back to the encoder, and while the receiver is out of sync it
// asks for a refresh (a type-3 report with 0x100) at most every 250 ms.
// Pictures lost on the way are repaired from a picture the decoder stored
// and acknowledged, without an IDR: every picture the decoder shows is
// checked against the encoder's reconstruction of the same frame.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

constexpr int kWidth = 176, kHeight = 144;
constexpr uint64_t kFrameTicks = 3000;
constexpr uint32_t kSsrc = 0x5EED0001u;
constexpr uint64_t kRefreshGap = 22500;  // 250 ms
constexpr uint32_t kReceiverCaps =
    VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_RPS;

using Bytes = std::vector<uint8_t>;

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

// A textured picture with a square moving across it.
Surface movingPicture(int i) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool square = x >= 10 + 2 * i % 120 && x < 50 + 2 * i % 120 && y >= 40 && y < 80;
            s->y[y * s->stride_y + x] =
                static_cast<uint8_t>(square ? 230 : ((x * 7 + y * 5 + i) & 0x7F) + 40);
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(100 + (x + i) % 50);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(150 - y % 40);
        }
    }
    return s;
}

Bytes lumaOf(const uint8_t* y, int stride, int w, int h) {
    Bytes out;
    for (int r = 0; r < h; ++r) out.insert(out.end(), y + r * stride, y + r * stride + w);
    return out;
}

// One picture the decoder handed out.
struct Shown {
    uint32_t timestamp;  // of the frame being fed when it came out
    bool known;          // its history hash is one of the encoder's pictures
    bool exact;          // and its samples are that picture's reconstruction
    uint32_t status;
    bool sync_point;
    uint32_t picture_timestamp;  // of the encoder's picture it is (when known)
};

class RepairLoop {
public:
    // layers: 0 for "h264", 1..3 for "h264uc" with that many temporal layers.
    explicit RepairLoop(int loss_permille, uint32_t seed, int layers = 0) {
        const char* codec = layers ? "h264uc" : "h264";
        h264_block_allocator_init();
        pb_ = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_ssrc(pb_, kSsrc);
        rtp_packet_builder_set_payload_type(pb_, 96);
        rtp_packet_builder_set_max_packet_size(pb_, 1200);
        rtp_packet_builder_set_output(pb_, this, [](void* user, rtp_packet* p) {
            static_cast<RepairLoop*>(user)->packets_.emplace_back(p->data, p->data + p->length);
        });
        h264_encoder_create_params ep{};
        ep.codec_name = codec;
        ep.packet_builder = pb_;
        ep.clock = [](void* user) { return static_cast<RepairLoop*>(user)->now_; };
        ep.clock_user = this;
        enc_ = h264_encoder_ops.create(&ep);
        h264_encoder_rc_params rc{30, 0};
        h264_encoder_ops.ratecontrol(enc_, &rc);
        if (layers) {
            h264_encoder_control_params cp{};
            cp.layers_present = 1;
            cp.layers = static_cast<uint8_t>(layers);
            h264_encoder_ops.control(enc_, &cp);
        }
        h264_decoder_params dp{};
        dp.codec_name = codec;
        dp.stream_name = "loop";
        dp.output = [](void* user, const h264_decoder_output* out) {
            static_cast<RepairLoop*>(user)->onPicture(out);
        };
        dp.output_user = this;
        dp.control_send = [](void* user, const uint8_t* m, size_t length, uint32_t) {
            static_cast<RepairLoop*>(user)->to_encoder_.emplace_back(m, m + length);
        };
        dp.control_send_user = this;
        dec_ = h264_decoder_create(&dp);
        network_emulator_manual manual{
            [](void* user) { return static_cast<RepairLoop*>(user)->now_ / 90; }, this, seed};
        net_ = network_emulator_create_manual(this, onDelivery, manual);
        network_emulator_set_enabled(net_, true);
        setLoss(loss_permille);
    }
    ~RepairLoop() {
        network_emulator_destroy(net_);
        h264_decoder_destroy(dec_);
        h264_encoder_ops.destroy(enc_);
        rtp_packet_builder_destroy(pb_);
    }
    bool ready() const { return pb_ && enc_ && dec_ && net_; }
    // A receiver report's fraction lost (0..255), which the loss level follows.
    void reportLoss(uint8_t fraction_lost) {
        h264_encoder_control_params cp{};
        cp.packet_loss_present = 1;
        cp.packet_loss = fraction_lost;
        h264_encoder_ops.control(enc_, &cp);
    }

    void setLoss(int permille) {
        std::string value = std::to_string(permille);
        const char* words[] = {"packetloss", value.c_str()};
        EXPECT_TRUE(network_emulator_configure(net_, 2, words));
    }

    // Codes frame i and carries it over; lost: all its packets vanish;
    // cut: its last packet vanishes.
    h264_encoder_frame_report frame(int i, bool lost = false, bool cut = false) {
        now_ += kFrameTicks;
        h264_decoder_counters c = h264_decoder_get_counters(dec_);
        if (c.reflected_capabilities != kReceiverCaps) sendHello(c.remote_capabilities);
        Surface s = movingPicture(i);
        s->timestamp = 90000 + kFrameTicks * static_cast<uint64_t>(i);
        s->source_id = 1;
        current_ = static_cast<uint32_t>(s->timestamp);
        packets_.clear();
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc_, &in);
        h264_encoder_frame_report r = h264_encoder_last_frame(enc_);
        if (r.outcome == H264_FRAME_CODED) keepReconstruction(r);
        for (const Bytes& p : packets_) {
            if (!lost && !(cut && &p == &packets_.back())) {
                network_emulator_send(net_, p.data(), static_cast<uint32_t>(p.size()), nullptr, 0,
                                      NETWORK_EMULATOR_CLASS_VIDEO);
            }
        }
        now_ += 90;
        network_emulator_deliver_due(net_);
        for (const Bytes& m : to_encoder_) h264_encoder_ops.media_control(enc_, m.data(), m.size());
        to_encoder_.clear();
        if (!receiver_in_sync_ && now_ - last_refresh_ >= kRefreshGap) {
            vn_media_control_repair refresh{VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0};
            uint8_t m[24];
            size_t n = vn_media_control_build_repair(m, sizeof(m), &refresh);
            h264_encoder_ops.media_control(enc_, m, n);
            last_refresh_ = now_;
        }
        return r;
    }

    // A report as if the decoder had sent it.
    void report(uint32_t flags, uint32_t timestamp, uint32_t word16, uint32_t word20) {
        vn_media_control_repair r{flags, timestamp, word16, word20};
        uint8_t m[24];
        size_t n = vn_media_control_build_repair(m, sizeof(m), &r);
        h264_encoder_ops.media_control(enc_, m, n);
    }

    const std::vector<Shown>& shown() const { return shown_; }
    size_t packetCount() const { return packets_.size(); }
    void freeze(uint32_t mode) {
        h264_decoder_settings s{};
        s.has_freeze_mode = true;
        s.freeze_mode = mode;
        h264_decoder_configure(dec_, &s);
    }
    const std::vector<Bytes>& lastPackets() const { return packets_; }
    uint32_t reflected() const { return h264_decoder_get_counters(dec_).reflected_capabilities; }

private:
    void sendHello(uint32_t reflected) {
        vn_media_control_hello h{static_cast<uint32_t>(now_), static_cast<uint32_t>(now_ >> 32),
                                 kReceiverCaps, reflected};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(enc_, m, n);
    }
    void keepReconstruction(const h264_encoder_frame_report& r) {
        h264_yuv_planes p{};
        int w = 0, h = 0;
        if (!h264_encoder_last_reconstruction(enc_, &p, &w, &h)) return;
        luma_[r.history_hash] = {current_, lumaOf(p.y, p.stride_y, w, h)};
    }
    static void onDelivery(void* owner, const void* bytes, uint32_t length, const void*, uint32_t) {
        auto* self = static_cast<RepairLoop*>(owner);
        rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes, length, "loop", false);
        if (!p) return;
        p->x_timestamp = p->timestamp;
        p->arrival_time = self->now_;
        // The receiver knows the SSRCs of the sender's further streams (a
        // layer each in UC mode) and marks their packets as it does.
        if (p->ssrc != kSsrc) p->flags |= RTP_PACKET_STREAM_INDEX;
        h264_decoder_input in{};
        in.packet = p;
        h264_decoder_decode(self->dec_, &in);
        rtp_packet_release(p);
    }
    void onPicture(const h264_decoder_output* out) {
        if (out->no_picture || !out->surface) return;
        const videosurface* s = out->surface;
        auto it = luma_.find(s->history_hash);
        Shown shown{current_, it != luma_.end(), false, out->status, out->sync_point != 0, 0};
        if (shown.known) {
            shown.exact = lumaOf(s->y, s->stride_y, s->width, s->height) == it->second.second;
            shown.picture_timestamp = it->second.first;
        }
        shown_.push_back(shown);
        if (out->status != 0) receiver_in_sync_ = false;
        if (out->sync_point && out->status == 0) receiver_in_sync_ = true;
    }

    uint64_t now_ = 900000;
    uint32_t current_ = 0;
    rtp_packet_builder* pb_ = nullptr;
    h264_encoder* enc_ = nullptr;
    h264_decoder* dec_ = nullptr;
    network_emulator* net_ = nullptr;
    std::vector<Bytes> packets_;
    std::vector<Bytes> to_encoder_;
    std::map<uint32_t, std::pair<uint32_t, Bytes>> luma_;  // by history hash: timestamp, luma
    std::vector<Shown> shown_;
    bool receiver_in_sync_ = false;
    uint64_t last_refresh_ = 0;
};

TEST(H264RepairLoop, ALostPictureIsRepairedFromAStoredOneWithoutAnIdr) {
    RepairLoop loop(0, 1);
    ASSERT_TRUE(loop.ready());
    std::vector<h264_encoder_frame_report> reports;
    for (int i = 0; i < 60; ++i) reports.push_back(loop.frame(i, i == 30));
    EXPECT_EQ(loop.reflected(), kReceiverCaps);
    int idrs = 0, repairs = 0, first_repair = -1;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(reports[i].outcome, H264_FRAME_CODED) << "frame " << i;
        idrs += reports[i].idr ? 1 : 0;
        if (i > 30 && reports[i].repair) {
            ++repairs;
            if (first_repair < 0) first_repair = i;
        }
    }
    EXPECT_EQ(idrs, 1) << "only the first picture is an IDR";
    ASSERT_GE(first_repair, 31);
    EXPECT_LE(first_repair, 40) << "the repair follows the loss within a few pictures";
    EXPECT_LT(reports[first_repair].repair_from, 90000 + kFrameTicks * 30)
        << "coded from a picture before the lost one";
    // Every picture shown is one the encoder made, sample for sample; the
    // last ones are the newest frames again.
    for (const Shown& s : loop.shown()) {
        EXPECT_TRUE(s.known) << "picture shown at " << s.timestamp;
        if (s.known) {
            EXPECT_TRUE(s.exact) << "picture shown at " << s.timestamp;
        }
    }
    ASSERT_FALSE(loop.shown().empty());
    const Shown& last = loop.shown().back();
    EXPECT_EQ(last.timestamp, 90000 + kFrameTicks * 59);
    EXPECT_EQ(last.status, 0u);
}

// A repair picture at a high loss level is coded coarser (level / 4 - 4
// steps from level 16; the fixed quantiser here is 30) and still decodes
// exactly; the pictures around it get no boost.
TEST(H264RepairLoop, ARepairAtAHighLossLevelIsCodedCoarser) {
    struct Case {
        int fraction_lost;
        int level;
        int boost;
    };
    const Case cases[] = {{64, 13, 0}, {166, 33, 4}, {255, 50, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("fraction lost " + std::to_string(c.fraction_lost));
        RepairLoop loop(0, 1);
        ASSERT_TRUE(loop.ready());
        std::vector<h264_encoder_frame_report> reports;
        for (int i = 0; i < 50; ++i) {
            if (i == 20) loop.reportLoss(static_cast<uint8_t>(c.fraction_lost));
            reports.push_back(loop.frame(i, i == 30));
        }
        int repairs = 0;
        for (int i = 21; i < 50; ++i) {
            const h264_encoder_frame_report& r = reports[i];
            ASSERT_EQ(r.outcome, H264_FRAME_CODED) << i;
            EXPECT_FALSE(r.idr) << i;
            EXPECT_EQ(r.loss_level, c.level) << i;
            EXPECT_EQ(r.loss_qp_boost, r.repair ? c.boost : 0) << i;
            EXPECT_EQ(r.qp, 30 + r.loss_qp_boost) << i;
            repairs += r.repair ? 1 : 0;
        }
        EXPECT_GE(repairs, 1);
        for (const Shown& s : loop.shown()) {
            EXPECT_TRUE(s.known && s.exact) << "picture shown at " << s.timestamp;
        }
    }
}

// Reports that make the encoder give up on repairs: a history-hash mismatch
// (0x080) resets its repair buffer, and a decoder out of sync for more than
// 5 s gets an IDR once 40000 ticks have passed since the last one.
struct GiveUpCase {
    const char* name;
    uint32_t flags;
    uint32_t ms;
    uint32_t reasons;
    int idr_frame;
};

class H264RepairLoopGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(H264RepairLoopGiveUp, TheNextPictureIsAnIdrAndTheDecoderFollows) {
    const GiveUpCase& c = GetParam();
    RepairLoop loop(0, 1);
    ASSERT_TRUE(loop.ready());
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(loop.frame(i).idr && i > 0) << "frame " << i;
    }
    loop.report(c.flags, 90000 + kFrameTicks * 19, 0, c.ms);
    // A reset takes effect as the next picture is prepared, after its IDR
    // decision: the IDR it asks for is the picture after that.
    std::vector<int> idrs;
    for (int i = 20; i < 30; ++i) {
        h264_encoder_frame_report r = loop.frame(i);
        EXPECT_FALSE(r.repair) << "frame " << i;
        if (r.idr) {
            idrs.push_back(i);
            EXPECT_EQ(r.idr_reasons, c.reasons) << "frame " << i;
        }
    }
    EXPECT_EQ(idrs, std::vector<int>{c.idr_frame});
    const Shown& last = loop.shown().back();
    EXPECT_TRUE(last.known && last.exact);
    EXPECT_EQ(last.timestamp, 90000 + kFrameTicks * 29);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264RepairLoopGiveUp,
    ::testing::Values(
        GiveUpCase{"hash_mismatch", VN_RPB_FLAG_HASH_MISMATCH, 0, H264_IDR_REQUESTED, 21},
        GiveUpCase{"out_of_sync_6000ms", VN_RPB_FLAG_NACK, 6000, H264_IDR_RATE_LIMITED, 20},
        // The reset's request is met by the rate-limited IDR already coded.
        GiveUpCase{"out_of_sync_11000ms", VN_RPB_FLAG_NACK, 11000, H264_IDR_RATE_LIMITED, 20}),
    [](const ::testing::TestParamInfo<GiveUpCase>& i) { return std::string(i.param.name); });

const uint8_t kInfoUuid[16] = {5,   251, 198, 185, 90, 128, 64,  229,
                               162, 42,  171, 64,  32, 38,  126, 38};

// What a UC access unit's packets hold: the NAL units after the type-30
// unit, the count its bitstream-information SEI announces (-1: none) and
// the SSRC of its first packet.
struct AccessUnit {
    int units_after_pacsi = 0;
    int slices = 0;
    int announced = -1;
    uint32_t ssrc = 0;
};

AccessUnit inspect(const std::vector<Bytes>& packets) {
    AccessUnit au;
    for (const Bytes& b : packets) {
        size_t at = 12 + 4 * size_t(b[0] & 0x0F);
        if (b[0] & 0x10) at += 4 + 4 * (size_t(b[at + 2]) << 8 | b[at + 3]);
        if (&b == &packets.front()) {
            au.ssrc = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
            for (size_t i = at; i + 18 <= b.size(); ++i) {
                if (std::memcmp(b.data() + i, kInfoUuid, 16) == 0) {
                    au.announced = b[i + 17];
                    break;
                }
            }
        }
        int type = b[at] & 0x1F;
        if (type == 24) {
            for (size_t u = at + 1; u + 2 < b.size();) {
                size_t n = size_t(b[u]) << 8 | b[u + 1];
                int t = b[u + 2] & 0x1F;
                au.units_after_pacsi += t != 30 ? 1 : 0;
                au.slices += t == 1 || t == 5 ? 1 : 0;
                u += 2 + n;
            }
        } else if (type == 28) {
            bool start = (b[at + 1] & 0x80) != 0;
            int t = b[at + 1] & 0x1F;
            au.units_after_pacsi += start ? 1 : 0;
            au.slices += start && (t == 1 || t == 5) ? 1 : 0;
        } else if (type != 30) {
            ++au.units_after_pacsi;
            au.slices += type == 1 || type == 5 ? 1 : 0;
        }
    }
    return au;
}

// The scalable mode: temporal layers in the pattern, the top layer
// discardable, each layer on its own SSRC, and a layer-0 picture predicting
// from the previous layer-0 one although a layer-1 picture came between:
// the decoder shows every picture exactly as the encoder made it.
class H264UcLoop : public ::testing::TestWithParam<int> {};

TEST_P(H264UcLoop, LayersFollowThePatternAndDecodeExactly) {
    const int layers = GetParam();
    RepairLoop loop(0, 1, layers);
    ASSERT_TRUE(loop.ready());
    static const int kPattern[3][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 2, 1, 2, 0, 2, 1, 2}};
    for (int i = 0; i < 40; ++i) {
        h264_encoder_frame_report r = loop.frame(i);
        ASSERT_EQ(r.outcome, H264_FRAME_CODED) << "frame " << i;
        EXPECT_EQ(r.idr, i == 0) << "frame " << i;
        EXPECT_EQ(r.temporal_layer, kPattern[layers - 1][i % 8]) << "frame " << i;
        EXPECT_EQ(r.discardable, layers > 1 && r.temporal_layer == layers - 1) << "frame " << i;
        // The held first packet carries the access unit's real NAL count (an
        // IDR's parameter sets and the slices), and each layer has its own
        // SSRC.
        AccessUnit au = inspect(loop.lastPackets());
        EXPECT_EQ(au.announced, au.units_after_pacsi) << "frame " << i;
        EXPECT_EQ(au.units_after_pacsi, au.slices + (i == 0 ? 2 : 0)) << "frame " << i;
        EXPECT_EQ(au.ssrc, kSsrc + uint32_t(r.temporal_layer)) << "frame " << i;
    }
    ASSERT_EQ(loop.shown().size(), 40u);
    for (const Shown& s : loop.shown()) {
        EXPECT_TRUE(s.known && s.exact) << "picture shown at " << s.timestamp;
        EXPECT_EQ(s.status, 0u) << "picture shown at " << s.timestamp;
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, H264UcLoop, ::testing::Values(1, 2, 3));

// A layer-1 picture cut short takes its layer out of sync, not layer 0: with
// the last good picture held while out of sync, the layer-2 picture that
// predicts from it is held, the next layer-0 picture is shown as coded, and
// its end brings the upper layers back.
TEST(H264UcLayerSync, ABadUpperLayerPictureLeavesLayerZeroInSync) {
    RepairLoop loop(0, 1, 3);
    ASSERT_TRUE(loop.ready());
    loop.freeze(2);
    loop.frame(0);
    loop.frame(1);
    h264_encoder_frame_report r = loop.frame(2, false, true);
    ASSERT_EQ(r.temporal_layer, 1);
    ASSERT_GE(loop.packetCount(), 2u) << "the picture must keep a slice";
    loop.frame(3);
    for (int i = 4; i < 12; ++i) loop.frame(i);
    std::map<uint32_t, Shown> by_frame;
    for (const Shown& s : loop.shown()) by_frame[s.timestamp] = s;
    auto ts = [](int i) { return uint32_t(90000 + kFrameTicks * uint64_t(i)); };
    ASSERT_TRUE(by_frame.count(ts(3)));
    EXPECT_NE(by_frame[ts(3)].picture_timestamp, ts(3)) << "held: its reference is bad";
    for (int i = 4; i < 12; ++i) {
        ASSERT_TRUE(by_frame.count(ts(i))) << i;
        const Shown& s = by_frame[ts(i)];
        EXPECT_TRUE(s.known && s.exact) << i;
        EXPECT_EQ(s.picture_timestamp, ts(i)) << "shown as coded: " << i;
    }
}

struct LossCase {
    const char* name;
    int loss_permille;
    uint32_t seed;
};

class H264RepairLoopLoss : public ::testing::TestWithParam<LossCase> {};

// Seeded packet loss for 150 pictures, then 30 without loss: the stream is
// kept alive by repairs, IDRs stay rare and the decoder ends in sync.
TEST_P(H264RepairLoopLoss, RepairsKeepTheStreamAliveAndItEndsInSync) {
    const LossCase& c = GetParam();
    RepairLoop loop(c.loss_permille, c.seed);
    ASSERT_TRUE(loop.ready());
    int idrs = 0, repairs = 0;
    for (int i = 0; i < 180; ++i) {
        if (i == 150) loop.setLoss(0);
        h264_encoder_frame_report r = loop.frame(i);
        idrs += r.idr ? 1 : 0;
        repairs += r.repair ? 1 : 0;
    }
    if (c.loss_permille == 0) {
        EXPECT_EQ(repairs, 0);
        EXPECT_EQ(idrs, 1);
    } else {
        EXPECT_GT(repairs, 0);
        EXPECT_LT(idrs, repairs + 2);
    }
    for (const Shown& s : loop.shown()) {
        if (s.known) {
            EXPECT_TRUE(s.exact) << "picture shown at " << s.timestamp;
        }
    }
    ASSERT_FALSE(loop.shown().empty());
    const Shown& last = loop.shown().back();
    EXPECT_TRUE(last.known && last.exact);
    EXPECT_EQ(last.timestamp, 90000 + kFrameTicks * 179);
    EXPECT_EQ(last.status, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, H264RepairLoopLoss,
                         ::testing::Values(LossCase{"none", 0, 1}, LossCase{"two", 20, 7},
                                           LossCase{"five", 50, 11}, LossCase{"ten", 100, 3}),
                         [](const ::testing::TestParamInfo<LossCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
