// The decoder's end of the repair protocol over a libx264 stream sent as
// RTP: announced pictures decoded in sync are acknowledged with their
// history hash, a loss takes layer 0 out of sync and the sender's repair
// (the next picture coded from a stored one) brings it back without an
// intra picture; a repair naming a picture not held is answered 0x010.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

using H264DecoderTest::Bytes;

constexpr uint32_t kAck = 0x001, kNack = 0x002, kAnnounce = 0x004, kRepair = 0x008,
                   kRepairFailed = 0x010;

Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A user-data SEI around control messages, emulation prevention applied.
Bytes controlSei(const std::vector<Bytes>& messages) {
    Bytes rbsp{5, 0};
    const Bytes uuid{0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                     0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
    rbsp.insert(rbsp.end(), uuid.begin(), uuid.end());
    for (const Bytes& m : messages) {
        rbsp.insert(rbsp.end(), m.begin(), m.end());
    }
    rbsp[1] = uint8_t(rbsp.size() - 2);
    rbsp.push_back(0x80);
    Bytes unit{0x06};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

Bytes controlMessage(uint8_t type, const std::vector<uint32_t>& words) {
    Bytes m{0x12, type, 0, uint8_t(4 * words.size()), 0, 0, 0, 0};
    for (uint32_t w : words) {
        Bytes b = le32(w);
        m.insert(m.end(), b.begin(), b.end());
    }
    return m;
}

// Hello ack: remote capabilities with the repair protocol (bit 2).
Bytes helloAck() {
    return controlMessage(2, {0, 0, 0x1007, 0x1234});
}
Bytes repairReport(uint32_t flags, uint32_t timestamp, uint32_t word16, uint32_t word20) {
    return controlMessage(3, {flags, timestamp, word16, word20});
}

struct Report {
    uint32_t flags, timestamp, word16;
};

class H264DecoderRepair : public ::testing::Test {
protected:
    void SetUp() override {
        h264_block_allocator_init();
        h264_decoder_params params{};
        params.output = [](void* user, const h264_decoder_output* out) {
            auto* self = static_cast<H264DecoderRepair*>(user);
            if (!out->no_picture) {
                self->m_pictures.push_back(*out);
            }
        };
        params.output_user = this;
        params.control_send = [](void* user, const uint8_t* m, size_t length, uint32_t ssrc) {
            auto* self = static_cast<H264DecoderRepair*>(user);
            EXPECT_EQ(ssrc, 0x1234u);
            for (size_t at = 0; at + 24 <= length; at += 24) {
                EXPECT_EQ(m[at], 0x12);
                EXPECT_EQ(m[at + 1], 3);
                self->m_reports.push_back(
                    {readLe32(m + at + 8), readLe32(m + at + 12), readLe32(m + at + 16)});
            }
        };
        params.control_send_user = this;
        params.codec_name = "h264";
        params.stream_name = "repair";
        m_decoder = h264_decoder_create(&params);
        ASSERT_NE(m_decoder, nullptr);
        Bytes stream = H264DecoderTest::makeX264Stream(
            "176x144", 8, "-profile:v baseline -x264-params ref=1:keyint=100");
        ASSERT_FALSE(stream.empty());
        m_frames.emplace_back();
        for (Bytes& unit : H264DecoderTest::splitUnits(stream)) {
            int type = unit.empty() ? 0 : unit[0] & 0x1F;
            if (type == 6) {
                continue;  // the encoder's own SEI
            }
            m_frames.back().push_back(unit);
            if (type == 1 || type == 5) {
                m_frames.emplace_back();
            }
        }
        m_frames.pop_back();
        ASSERT_EQ(m_frames.size(), 8u);
    }
    void TearDown() override { h264_decoder_destroy(m_decoder); }

    static uint32_t timestampOf(size_t frame) { return uint32_t(3000 * (frame + 1)); }

    // Frame i with control messages before its units; the last packet
    // carries the marker.
    void sendFrame(size_t i, const std::vector<Bytes>& messages = {}) {
        std::vector<Bytes> units;
        if (!messages.empty()) {
            units.push_back(controlSei(messages));
        }
        units.insert(units.end(), m_frames[i].begin(), m_frames[i].end());
        std::vector<Bytes> payloads = H264DecoderTest::packetise(units, 600);
        for (size_t k = 0; k < payloads.size(); ++k) {
            rtp_packet* p =
                rtp_packet_create(nullptr, 96, k + 1 == payloads.size(), m_sequence++,
                                  timestampOf(i), 0x1234, payloads[k].data(), payloads[k].size());
            ASSERT_NE(p, nullptr);
            p->x_timestamp = timestampOf(i);
            p->arrival_time = 90000 + timestampOf(i);
            h264_decoder_input input{};
            input.packet = p;
            h264_decoder_decode(m_decoder, &input);
            rtp_packet_release(p);
        }
    }
    // The last picture record's sync point, and whether it showed frame i
    // (the picture's timestamp).
    const h264_decoder_output& lastPicture() {
        EXPECT_FALSE(m_pictures.empty());
        return m_pictures.back();
    }

    h264_decoder* m_decoder = nullptr;
    std::vector<std::vector<Bytes>> m_frames;
    std::vector<h264_decoder_output> m_pictures;
    std::vector<Report> m_reports;
    uint16_t m_sequence = 500;
};

TEST_F(H264DecoderRepair, AcknowledgesAnnouncedPicturesAndARepairBringsLayerZeroBack) {
    sendFrame(0, {helloAck(), repairReport(kAnnounce, timestampOf(0), 0, 0)});
    ASSERT_EQ(m_reports.size(), 1u);
    uint32_t hash0 = videosurface_history_hash(0, timestampOf(0), "dec intra frame");
    EXPECT_EQ(m_reports[0].flags, kAck);
    EXPECT_EQ(m_reports[0].timestamp, timestampOf(0));
    EXPECT_EQ(m_reports[0].word16, hash0);
    EXPECT_EQ(lastPicture().sync_point, 1);
    sendFrame(1);
    uint32_t hash1 = videosurface_history_hash(hash0, timestampOf(1), "dec p frame");
    uint32_t hash2 = videosurface_history_hash(hash1, timestampOf(2), "dec p frame");
    // The announcement's hash (0x040) is checked against the picture's.
    sendFrame(2, {repairReport(kAnnounce | 0x040, timestampOf(2), 0, hash2)});
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[1].flags, kAck);
    EXPECT_EQ(m_reports[1].word16, hash2);
    size_t shown = m_pictures.size();
    // Frame 3 is lost: frame 4 predicts from a picture this end never had.
    sendFrame(4, {repairReport(kAnnounce, timestampOf(4), 0, 0)});
    ASSERT_EQ(m_reports.size(), 4u);
    EXPECT_EQ(m_reports[2].flags, kAck);  // the last acknowledgement repeated
    EXPECT_EQ(m_reports[2].timestamp, timestampOf(2));
    EXPECT_EQ(m_reports[3].flags, kNack);
    EXPECT_EQ(m_reports[3].timestamp, timestampOf(4));
    ASSERT_EQ(m_pictures.size(), shown + 1);
    EXPECT_NE(lastPicture().status, 0u);
    EXPECT_EQ(lastPicture().sync_point, 0);
    // The sender codes frame 5 from the stored frame 2 and says so.
    sendFrame(5, {repairReport(kRepair, timestampOf(2), timestampOf(5), 0)});
    ASSERT_EQ(m_pictures.size(), shown + 2);
    EXPECT_EQ(lastPicture().status, 0u);
    EXPECT_EQ(lastPicture().sync_point, 1);
    EXPECT_EQ(lastPicture().intra, 0);
    // In sync again: the next picture is shown as decoded.
    sendFrame(6, {repairReport(kAnnounce, timestampOf(6), 0, 0)});
    EXPECT_EQ(m_reports.back().flags, kAck);
    EXPECT_EQ(
        m_reports.back().word16,
        videosurface_history_hash(videosurface_history_hash(hash2, timestampOf(5), "dec p frame"),
                                  timestampOf(6), "dec p frame"));
    EXPECT_EQ(lastPicture().status, 0u);
}

TEST_F(H264DecoderRepair, ARepairOfAPictureNotHeldIsAnsweredAndLeavesSync) {
    sendFrame(0, {helloAck(), repairReport(kAnnounce, timestampOf(0), 0, 0)});
    sendFrame(1);
    ASSERT_EQ(m_reports.size(), 1u);
    const videosurface* shown = lastPicture().surface;
    sendFrame(2, {repairReport(kRepair, timestampOf(1), timestampOf(2), 0)});
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[1].flags, kRepairFailed);
    EXPECT_EQ(m_reports[1].timestamp, timestampOf(1));
    // Layer 0 left sync: with freeze mode 2 (the hello ack) the last good
    // picture is shown again.
    EXPECT_EQ(lastPicture().surface, shown);
    EXPECT_EQ(lastPicture().sync_point, 0);
}

TEST_F(H264DecoderRepair, WithoutTheRepairProtocolOnBothEndsNothingIsReported) {
    sendFrame(0, {repairReport(kAnnounce, timestampOf(0), 0, 0)});
    sendFrame(1, {repairReport(kRepair, timestampOf(0), timestampOf(1), 0)});
    EXPECT_TRUE(m_reports.empty());
    ASSERT_EQ(m_pictures.size(), 2u);
    // A repair that cannot be applied without a buffer takes layer 0 out of
    // sync; nothing is sent back.
    EXPECT_EQ(m_pictures[0].sync_point, 1);
}

}  // namespace
