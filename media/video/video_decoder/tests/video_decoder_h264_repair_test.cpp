// The stage's H.264 module carries the decoder's repair reports to the far
// encoder with the stage's other media-control messages: a stream from our
// encoder whose peer has the repair protocol announces pictures, and each
// announced picture decoded in sync is acknowledged through the module's
// send callback with the encoder's history hash. It also keeps the stream's
// passthrough entry: pictures carry its id, a joined encoder gets the
// stream's packets, and the receiver advertises the reduced capabilities
// while the stream is forwarded.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/video/video_codec_module.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_passthrough/video_passthrough.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ties a picture to videosurface_destroy, so the unique_ptr in both tests gives it back even when
// a failing ASSERT leaves the test early.
struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};

struct Stage {
    std::vector<Bytes> sent;  // media-control messages for the far encoder
    // Counts reports that carried a surface; reports without one leave it alone.
    int pictures = 0;
};

// Encoder and decoder run in lockstep in one thread. Each picture is encoded, its packets are
// captured as bytes and fed to the decoder before the next is made. What the encoder announced is
// noted along the way and compared with the decoder's messages at the end.
TEST(VideoDecoderH264Repair, RepairReportsLeaveThroughTheStagesSendCallback) {
    const video_decoder_module* module = video_decoder_find_module("h264");
    ASSERT_NE(module, nullptr);
    Stage stage;
    video_decoder_codec_create c{};
    c.report = [](void* arg, const video_decoder_codec_report* r) {
        if (r->surface) ++static_cast<Stage*>(arg)->pictures;
    };
    c.report_arg = &stage;
    // Each message is copied into the stage, because it is parsed only after the last picture.
    c.send = [](void* arg, const uint8_t* m, size_t length) {
        static_cast<Stage*>(arg)->sent.emplace_back(m, m + length);
        return 0;
    };
    c.send_arg = &stage;
    c.codec_name = "h264";
    c.stage_name = "repair";
    void* dec = module->create(&c);
    ASSERT_NE(dec, nullptr);

    rtp_packet_builder* pb = rtp_packet_builder_create(nullptr);
    ASSERT_NE(pb, nullptr);
    rtp_packet_builder_set_ssrc(pb, 0x0BAD5EEDu);
    rtp_packet_builder_set_payload_type(pb, 96);
    std::vector<Bytes> packets;
    // Copies the bytes of each packet the encoder emits. The lambda captures nothing, so the
    // vector reaches it through the user pointer.
    rtp_packet_builder_set_output(pb, &packets, [](void* user, rtp_packet* p) {
        static_cast<std::vector<Bytes>*>(user)->emplace_back(p->data, p->data + p->length);
    });
    h264_encoder_create_params ep{};
    ep.codec_name = "h264";
    ep.packet_builder = pb;
    h264_encoder* enc = h264_encoder_ops.create(&ep);
    ASSERT_NE(enc, nullptr);
    h264_encoder_rc_params rc{30, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);
    // Stands in for the far decoder's hello. It goes in before the first encode, so that the
    // encoder knows of the repair protocol from the start.
    vn_media_control_hello hello{
        1, 0, VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_RPS, 0};
    // A hello fills this exactly: 8 bytes of header and 16 of payload.
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof m, VN_MEDIA_CONTROL_HELLO, &hello);
    h264_encoder_ops.media_control(enc, m, n);

    // The keys have 32 bits, as a repair message names its picture by a 32-bit timestamp.
    std::map<uint32_t, uint32_t> announced;  // timestamp -> history hash
    std::unique_ptr<videosurface, SurfaceDeleter> s(
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 96, 64, 0));
    for (int i = 0; i < 12; ++i) {
        for (int y = 0; y < 64; ++y) {
            // The gradient shifts by 3 with each picture, so no two pictures in a row are equal.
            // The cast wraps large sums: x 95, y 63 and i 11 give 286, stored as 30.
            for (int x = 0; x < 96; ++x) s->y[y * s->stride_y + x] = uint8_t(x * 2 + y + 3 * i);
        }
        // In 4:2:0 the chroma planes have half the width and height, 48 x 32 here.
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 48; ++x) {
                s->u[y * s->stride_uv + x] = 128;
                s->v[y * s->stride_uv + x] = 120;
            }
        }
        // 3000 ticks of a 90 kHz clock are one thirtieth of a second, so the twelve timestamps run
        // from 90000 to 123000.
        s->timestamp = 90000 + 3000 * uint64_t(i);
        s->source_id = 1;
        // Without this the packets of earlier pictures would be decoded again.
        packets.clear();
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc, &in);
        h264_encoder_frame_report r = h264_encoder_last_frame(enc);
        ASSERT_EQ(r.outcome, H264_FRAME_CODED);
        // Pictures that were not announced stay out of the map, so its size is the number of
        // acknowledgements to expect.
        if (r.announced) announced[uint32_t(s->timestamp)] = r.history_hash;
        for (const Bytes& b : packets) {
            // Rebuilds a packet from the captured bytes, as a receiver would from the network.
            rtp_packet* p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "t", false);
            ASSERT_NE(p, nullptr);
            // No receiver sits between encoder and decoder here, so the test fills in these two
            // fields itself. Arrival times advance by 3000 per picture, in step with the
            // timestamps.
            p->x_timestamp = p->timestamp;
            p->arrival_time = 900000 + 3000 * uint64_t(i);
            video_decoder_decode_record record{p};
            module->decode(dec, &record);
            // The test drops its own reference once the packet has been decoded.
            rtp_packet_release(p);
        }
    }
    EXPECT_EQ(stage.pictures, 12);
    // With nothing announced, the final comparison would hold as 0 == 0 and prove nothing.
    ASSERT_FALSE(announced.empty());
    int acks = 0;
    for (const Bytes& b : stage.sent) {
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, b.data(), b.size());
        vn_media_control_message msg;
        vn_media_control_repair repair;
        // One buffer handed to the send callback may hold several messages, so the reader steps
        // through until none is left.
        while (vn_media_control_next(&reader, &msg) == VN_MEDIA_CONTROL_MESSAGE) {
            if (!vn_media_control_read_repair(&msg, &repair)) continue;
            // The flags must be the acknowledgement alone; a repair message with another flag set
            // fails the test.
            EXPECT_EQ(repair.flags, VN_RPB_FLAG_ACK);
            auto it = announced.find(repair.timestamp);
            // Fatal, because the iterator is dereferenced on the next line.
            ASSERT_NE(it, announced.end()) << repair.timestamp;
            EXPECT_EQ(repair.word16, it->second);
            ++acks;
        }
    }
    EXPECT_EQ(acks, int(announced.size()));
    // The encoder was created with a pointer to the packet builder, so it is destroyed first.
    h264_encoder_ops.destroy(enc);
    rtp_packet_builder_destroy(pb);
    module->destroy(dec);
}

// Holds the values of the latest picture. Each picture overwrites them, so the test checks them
// right after decoding.
struct PassthroughStage {
    uint64_t id = 0;
    uint64_t source_timestamp = 0;  // the picture's, as the stamp says
    uint32_t local_features = 0;
    uint32_t status = 0;
    int pictures = 0;
};

TEST(VideoDecoderH264Passthrough, PicturesNameTheEntryAndAJoinedEncoderGetsThePackets) {
    const video_decoder_module* module = video_decoder_find_module("h264");
    ASSERT_NE(module, nullptr);
    PassthroughStage stage;
    video_decoder_codec_create c{};
    c.report = [](void* arg, const video_decoder_codec_report* r) {
        auto* st = static_cast<PassthroughStage*>(arg);
        // A report without a surface must not disturb the values of the last picture.
        if (!r->surface) return;
        ++st->pictures;
        uint64_t ts = 0;
        uint8_t flag = 0;
        uint32_t reason = 0;
        st->id = videosurface_get_passthrough_id(r->surface, &ts, &flag, &reason);
        st->source_timestamp = ts;
        st->local_features = r->local_features;
        st->status = r->error_code;
    };
    c.report_arg = &stage;
    c.codec_name = "h264";
    c.stage_name = "passthrough";
    void* dec = module->create(&c);
    ASSERT_NE(dec, nullptr);
    rtp_packet_builder* pb = rtp_packet_builder_create(nullptr);
    ASSERT_NE(pb, nullptr);
    rtp_packet_builder_set_ssrc(pb, 0x0BAD5EEEu);
    rtp_packet_builder_set_payload_type(pb, 96);
    std::vector<Bytes> packets;
    rtp_packet_builder_set_output(pb, &packets, [](void* user, rtp_packet* p) {
        static_cast<std::vector<Bytes>*>(user)->emplace_back(p->data, p->data + p->length);
    });
    h264_encoder_create_params ep{};
    ep.codec_name = "h264";
    ep.packet_builder = pb;
    h264_encoder* enc = h264_encoder_ops.create(&ep);
    ASSERT_NE(enc, nullptr);
    h264_encoder_rc_params rc{30, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);
    std::unique_ptr<videosurface, SurfaceDeleter> s(
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 96, 64, 0));
    // Chroma stays constant and is filled once for its 32 rows; the loop below changes luma alone.
    std::memset(s->u, 128, size_t(s->stride_uv) * 32);
    std::memset(s->v, 128, size_t(s->stride_uv) * 32);
    video_passthrough_sub* sub = nullptr;
    const uint32_t codec_info[2] = {1, 3};
    const video_passthrough_request request{10000000, 1000000, 10000, 0, 1500, codec_info, false};
    int handed = 0;
    for (int i = 0; i < 8; ++i) {
        // Each row has one value and pictures differ by 9. The largest is 40 + 63 + 63 = 166, so
        // nothing wraps.
        for (int y = 0; y < 64; ++y) std::memset(s->y + y * s->stride_y, 40 + 9 * i + y, 96);
        s->timestamp = 90000 + 3000 * uint64_t(i);
        s->source_id = 1;
        packets.clear();
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc, &in);
        for (const Bytes& b : packets) {
            rtp_packet* p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "t", false);
            ASSERT_NE(p, nullptr);
            p->x_timestamp = p->timestamp;
            p->arrival_time = 900000 + 3000 * uint64_t(i);
            video_decoder_decode_record record{p};
            module->decode(dec, &record);
            rtp_packet_release(p);
        }
        // One picture must come out per picture encoded, without delay. Otherwise the checks below
        // would look at the values of an earlier one.
        ASSERT_EQ(stage.pictures, i + 1);
        ASSERT_NE(stage.id, 0u) << "the picture names the stream's entry";
        EXPECT_EQ(stage.source_timestamp, s->timestamp) << "the stamp is this picture's: " << i;
        // The join waits for the second picture, so that the full capabilities are seen first. The
        // later 0x1603 is 0x1FF7 with the bits 0x09F4 taken away.
        if (i == 1) {
            EXPECT_EQ(stage.local_features, 0x1FF7u);
            uint32_t reasons = 0;
            sub = video_passthrough_check_join(stage.id, &stage, true, &request, &reasons, "enc");
            ASSERT_NE(sub, nullptr);
        } else if (i > 1) {
            // Joined: the receiver advertises the reduced capabilities (from
            // the picture after the one that saw the join), and the frame's
            // packets are the entry's.
            if (i > 2) {
                EXPECT_EQ(stage.local_features, 0x1603u) << i;
            }
            // Both ends of the requested range are this picture's timestamp. The limit of 4 is the
            // size of the two arrays.
            videosurface* frames[4] = {};
            uint64_t times[4] = {};
            int n =
                video_passthrough_get_surfaces(sub, s->timestamp, s->timestamp, frames, 4, times);
            for (int k = 0; k < n; ++k) {
                // The surfaces handed out hold packets, and their count must match what the
                // encoder emitted for this picture.
                auto* held = static_cast<rtp_surface*>(frames[k]->memory);
                EXPECT_EQ(held->num_packets, packets.size()) << i;
                // The caller owns the surfaces it was given and has to release each one.
                videosurface_destroy(frames[k]);
            }
            handed += n;
        }
    }
    // Six pictures, 2 to 7, ask for surfaces; one of them may come back empty.
    EXPECT_GE(handed, 5);
    video_passthrough_deactivate(sub);
    uint32_t reasons = 0;
    // After the subscription is deactivated, this call with false as its third argument must yield
    // none.
    EXPECT_EQ(video_passthrough_check_join(stage.id, &stage, false, &request, &reasons, "enc"),
              nullptr);
    h264_encoder_ops.destroy(enc);
    rtp_packet_builder_destroy(pb);
    module->destroy(dec);
}

}  // namespace
