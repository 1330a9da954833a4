// The loss level: it follows the receiver's reported packet loss, raises the
// quantiser of IDR pictures, and above 9 % with a receiver that scales
// references halves the coded picture's width and height.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_packetizer.h"

namespace {

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

constexpr int kWidth = 160, kHeight = 96;

Surface picture(uint32_t seed) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0));
    std::mt19937 rng(seed);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>(x * 2 + y + rng() % 24);
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(110 + x / 2);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(140 - y / 2);
        }
    }
    return s;
}

// Bits of an SPS (emulation prevention bytes taken out).
struct BitReader {
    std::vector<uint8_t> rbsp;
    size_t bit = 0;
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t byte = bit / 8;
            const uint32_t b = byte < rbsp.size() ? (rbsp[byte] >> (7 - bit % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (u(1) == 0 && zeros < 32) ++zeros;
        return (1u << zeros) - 1 + u(zeros);
    }
};

struct Harness {
    uint64_t clock = 1000000;
    uint64_t ts = 90000;
    std::vector<uint8_t> stream;
    h264_encoder* enc = nullptr;

    Harness() {
        h264_encoder_create_params p{};
        p.output = [](void* user, const h264_encoder_output* out) {
            auto* h = static_cast<Harness*>(user);
            h->stream.insert(h->stream.end(), out->data, out->data + out->length);
        };
        p.output_user = this;
        p.codec_name = "h264";
        p.clock = [](void* user) { return static_cast<Harness*>(user)->clock; };
        p.clock_user = this;
        enc = h264_encoder_ops.create(&p);
    }
    ~Harness() { h264_encoder_ops.destroy(enc); }

    void rate(uint32_t fixed_qp, uint32_t bitrate) {
        h264_encoder_rc_params rc{fixed_qp, bitrate};
        h264_encoder_ops.ratecontrol(enc, &rc);
    }
    void lossReport(uint8_t fraction_lost) {
        h264_encoder_control_params p{};
        p.packet_loss_present = 1;
        p.packet_loss = fraction_lost;
        h264_encoder_ops.control(enc, &p);
    }
    void requestIdr() {
        h264_encoder_control_params p{};
        p.refresh_request = 1;
        h264_encoder_ops.control(enc, &p);
    }
    void peerHello(uint32_t caps) {
        vn_media_control_hello h{1, 0, caps, 0};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof m, VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(enc, m, n);
    }
    h264_encoder_frame_report encode(uint32_t seed, uint32_t ssrc = 7) {
        Surface s = picture(seed);
        clock += 3000;
        ts += 3000;
        s->timestamp = ts;
        s->source_id = ssrc;
        stream.clear();
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc, &in);
        return h264_encoder_last_frame(enc);
    }
    // The coded size the last picture's SPS announces, or {0, 0}.
    std::pair<int, int> spsSize() const {
        size_t pos = 0;
        const uint8_t* unit = nullptr;
        size_t bytes = 0;
        while (h264_next_annexb_unit(stream.data(), stream.size(), &pos, &unit, &bytes)) {
            if (bytes < 4 || (unit[0] & 0x1F) != 7) continue;
            BitReader r;
            int zeros = 0;
            for (size_t i = 1; i < bytes; ++i) {
                if (zeros >= 2 && unit[i] == 3) {
                    zeros = 0;
                    continue;
                }
                zeros = unit[i] == 0 ? zeros + 1 : 0;
                r.rbsp.push_back(unit[i]);
            }
            const uint32_t profile = r.u(8);
            r.u(16);  // constraint flags, level
            r.ue();   // sps id
            if (profile == 100) {
                if (r.ue() == 3) r.u(1);  // chroma format
                r.ue();
                r.ue();
                r.u(2);  // bypass, no scaling matrices
            }
            r.ue();  // log2_max_frame_num - 4
            const uint32_t poc_type = r.ue();
            if (poc_type == 0) r.ue();
            r.ue();  // reference frames
            r.u(1);  // gaps allowed
            const int w = static_cast<int>(r.ue() + 1) * 16;
            const int h = static_cast<int>(r.ue() + 1) * 16;
            return {w, h};
        }
        return {0, 0};
    }
};

TEST(H264EncoderLoss, TheLevelRisesHalfWayAtOnceAndFallsBySixteenths) {
    Harness h;
    h.rate(30, 0);
    struct Step {
        int fraction_lost;  // of the receiver's report; -1: none
        uint32_t ssrc;
        int level;
    };
    // 64/256 = 25 %, 255/256 = 100 %.
    const Step steps[] = {
        {-1, 7, 0}, {64, 7, 13},  {64, 7, 19}, {64, 7, 22},
        {0, 7, 21}, {255, 7, 61}, {0, 7, 57},  {-1, 8, 0},  // a new stream starts over
        {13, 8, 3}, {0, 8, 3},  // 5 %: half way up, then a sixteenth of 3 rounds back to 3
    };
    uint32_t seed = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE("report " + std::to_string(s.fraction_lost) + " ssrc " +
                     std::to_string(s.ssrc));
        if (s.fraction_lost >= 0) h.lossReport(static_cast<uint8_t>(s.fraction_lost));
        h264_encoder_frame_report r = h.encode(seed++, s.ssrc);
        ASSERT_EQ(r.outcome, H264_FRAME_CODED);
        EXPECT_EQ(r.loss_level, s.level);
    }
}

// With a fixed quantiser an IDR is coded 2 steps finer than the fixed one;
// the loss boost (level - 4) / 2 raises it; pictures that are not IDRs (and
// no repair) get none.
TEST(H264EncoderLoss, IdrPicturesGetTheLossBoostOthersDoNot) {
    struct Case {
        int fraction_lost;
        int level;
        int idr_boost;
    };
    const Case cases[] = {{0, 0, 0}, {26, 5, 0}, {128, 25, 10}, {255, 50, 23}};
    size_t plain_bytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("fraction lost " + std::to_string(c.fraction_lost));
        Harness h;
        h.rate(24, 0);
        h.lossReport(static_cast<uint8_t>(c.fraction_lost));
        h264_encoder_frame_report idr = h.encode(1);
        ASSERT_EQ(idr.outcome, H264_FRAME_CODED);
        ASSERT_TRUE(idr.idr);
        EXPECT_EQ(idr.loss_level, c.level);
        EXPECT_EQ(idr.loss_qp_boost, c.idr_boost);
        EXPECT_EQ(idr.qp, 22 + c.idr_boost);
        if (c.idr_boost == 0) {
            plain_bytes = idr.bytes;
        } else {
            EXPECT_LT(idr.bytes, plain_bytes) << "a coarser IDR is smaller";
        }
        h264_encoder_frame_report p = h.encode(2);
        ASSERT_EQ(p.outcome, H264_FRAME_CODED);
        EXPECT_FALSE(p.idr);
        EXPECT_EQ(p.loss_qp_boost, 0);
        EXPECT_EQ(p.qp, 24);
    }
}

// Under the rate control the boost raises the IDR's starting quantiser: the
// same picture comes out coarser and smaller than at no loss.
TEST(H264EncoderLoss, UnderRateControlABoostedIdrIsCoarserAndSmaller) {
    Harness calm, lossy;
    calm.rate(0, 300000);
    lossy.rate(0, 300000);
    lossy.lossReport(255);
    h264_encoder_frame_report a = calm.encode(5);
    h264_encoder_frame_report b = lossy.encode(5);
    ASSERT_TRUE(a.idr);
    ASSERT_TRUE(b.idr);
    EXPECT_EQ(b.loss_qp_boost, 23);
    EXPECT_GT(b.qp, a.qp);
    EXPECT_LT(b.bytes, a.bytes);
}

// Above level 9 the picture is halved only when both ends have RPR. Our
// encoder does not advertise it, so a receiver's RPR alone resizes nothing:
// the high level keeps the full size and forces no IDR.
TEST(H264EncoderLoss, AHighLevelKeepsTheSizeUnlessBothEndsScaleReferences) {
    struct Case {
        const char* name;
        uint32_t peer_caps;
        bool resized;
    };
    const Case cases[] = {
        {"receiver with RPR", VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_RPR, false},
        {"without RPR", VN_MEDIA_CONTROL_CAP_HLLO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.rate(28, 0);
        h.peerHello(c.peer_caps);
        h264_encoder_frame_report r = h.encode(1);
        ASSERT_EQ(r.outcome, H264_FRAME_CODED);
        EXPECT_FALSE(r.enforced_resize);
        EXPECT_EQ(h.spsSize(), std::make_pair(kWidth, kHeight));
        h.lossReport(64);  // 25 %: level 13
        r = h.encode(2);
        ASSERT_EQ(r.outcome, H264_FRAME_CODED);
        EXPECT_EQ(r.enforced_resize, c.resized);
        EXPECT_EQ(r.idr, c.resized);
        if (c.resized) {
            EXPECT_EQ(r.idr_reasons & H264_IDR_REFERENCE_SIZE, H264_IDR_REFERENCE_SIZE);
            EXPECT_EQ(h.spsSize(), std::make_pair(kWidth / 2, kHeight / 2));
        }
        r = h.encode(3);  // still half size, coded from the half-size picture
        EXPECT_EQ(r.enforced_resize, c.resized);
        EXPECT_FALSE(r.idr);
        // Reports of no loss: 13 falls to 9 in a few reports.
        int reports = 0;
        for (; reports < 20 && h.encode(4 + reports).loss_level > 9; ++reports) h.lossReport(0);
        ASSERT_LT(reports, 20);
        r = h264_encoder_last_frame(h.enc);
        EXPECT_FALSE(r.enforced_resize);
        EXPECT_EQ(r.idr, c.resized) << "back to the full size";
    }
}

}  // namespace
