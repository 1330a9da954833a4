// The hello exchange through the encoder object: hellos are answered with
// hello acks carried in the stream's control SEI, and the reflection is
// repeated until the peer has it right.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/stream/h264_usage_stamp.h"

namespace {

// controlMessages looks for these 16 bytes in the escaped stream, before any unescaping. That
// works because none of them is zero, so no emulation prevention byte can fall inside the pattern.
const uint8_t kControlUuid[16] = {189, 141, 8,   12, 100, 117, 69,  90,
                                  148, 138, 195, 76, 27,  190, 156, 204};

// Ties a frame's release to scope exit, so a test that returns early from a failed ASSERT still
// frees its surface.
struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

// Luma is a diagonal ramp, x + y cut to 8 bits. At 64x48 it peaks at 63 + 47 = 110 and at 128x96
// at 222, so neither size used here wraps. Rows are addressed through the strides, which may be
// wider than the picture.
Surface grey(int w, int h) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s->y[y * s->stride_y + x] = static_cast<uint8_t>(x + y);
    // The 4:2:0 chroma planes are half as wide and half as high; 128 is the neutral value, so the
    // picture has no colour.
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            s->u[y * s->stride_uv + x] = 128;
            s->v[y * s->stride_uv + x] = 128;
        }
    }
    return s;
}

// The control messages of the Annex B stream's control SEIs.
std::vector<std::vector<uint8_t>> controlMessages(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> out;
    // The UUID is tried at every byte offset instead of parsing NAL units, so the same search
    // works on Annex B output and on bare RTP payloads. Writing the bound as at + 16 avoids
    // unsigned wraparound when the stream is shorter than 16 bytes.
    for (size_t at = 0; at + 16 <= stream.size(); ++at) {
        if (std::memcmp(stream.data() + at, kControlUuid, 16) != 0) continue;
        std::vector<uint8_t> rbsp;
        int zeros = 0;
        // Undoes the emulation prevention from the end of the UUID on: 0 0 3 1 in the stream
        // becomes 0 0 1 in rbsp. The zeros of a following start code and the SEI's trailing bits
        // are copied too, so the reader below has to stop by itself at what is no message.
        for (size_t i = at + 16; i < stream.size(); ++i) {
            uint8_t b = stream[i];
            if (zeros >= 2 && b == 1) break;  // next start code
            if (zeros >= 2 && b == 3) {
                // The count restarts after a dropped 3, so that 0 0 3 0 0 3 gives four zeros and
                // loses both inserted bytes.
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp.push_back(b);
        }
        // Messages are copied out whole, header included, because rbsp is gone at the end of this
        // pass. The callers run a new reader over each copy.
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, rbsp.data(), rbsp.size());
        vn_media_control_message m;
        while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE)
            out.emplace_back(m.bytes, m.bytes + m.total);
    }
    return out;
}

// Drives one encoder and gathers what it emits. The encoder holds this object's address for both
// callbacks, so the object must stay where it is; the unique_ptr member and the declared
// destructor rule out copies and moves.
struct Encoder {
    uint64_t clock = 900000;
    std::vector<uint8_t> stream;
    h264_encoder* enc = nullptr;
    Surface frame = grey(64, 48);
    uint64_t ts = 90000;

    Encoder() {
        h264_encoder_create_params p{};
        // Output is appended, not assigned, so a frame delivered in several calls still ends up
        // whole in stream.
        p.output = [](void* user, const h264_encoder_output* out) {
            auto* e = static_cast<Encoder*>(user);
            e->stream.insert(e->stream.end(), out->data, out->data + out->length);
        };
        p.output_user = this;
        p.codec_name = "h264";
        // The encoder reads time from the clock member, which moves just when frameAcks moves it.
        // That makes the tests of repeated acks independent of real time.
        p.clock = [](void* user) { return static_cast<Encoder*>(user)->clock; };
        p.clock_user = this;
        enc = h264_encoder_ops.create(&p);
        h264_encoder_rc_params rc{30, 0};
        h264_encoder_ops.ratecontrol(enc, &rc);
    }
    // The members are destroyed after this body, so frame, stream and clock are still alive while
    // the encoder shuts down.
    ~Encoder() { h264_encoder_ops.destroy(enc); }

    // Encodes one frame 3000 ticks on and answers the acks it carried.
    std::vector<vn_media_control_hello> frameAcks() {
        // After the call, stream holds this one frame's output. Tests that pass e.stream to
        // usageInfos must do so before the next frameAcks.
        stream.clear();
        // Picture time and clock advance together before encoding, so the first frame has
        // timestamp 93000 at clock 903000.
        ts += 3000;
        clock += 3000;
        frame->timestamp = ts;
        frame->source_id = 1;
        h264_encoder_input in{frame.get(), 0};
        h264_encoder_ops.encode(enc, &in);
        std::vector<vn_media_control_hello> acks;
        // Each element is one message, so a single read is enough. The type is tested before the
        // hello is parsed, and messages of other types, such as usage information, are passed
        // over.
        for (const std::vector<uint8_t>& bytes : controlMessages(stream)) {
            vn_media_control_reader reader;
            vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
            vn_media_control_message m;
            vn_media_control_hello ack;
            if (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE &&
                m.type == VN_MEDIA_CONTROL_HELLO_ACK && vn_media_control_read_hello(&m, &ack))
                acks.push_back(ack);
        }
        return acks;
    }
};

// Builds a 24-byte hello with fixed time fields, which the ack is expected to echo. own is what
// the peer offers; reflected is what it claims to have understood of the encoder's capabilities, 0
// meaning nothing yet.
std::vector<uint8_t> hello(uint32_t own, uint32_t reflected, int version = 18) {
    vn_media_control_hello h{0x1234, 0x5678, own, reflected};
    std::vector<uint8_t> m(24);
    vn_media_control_build_hello(m.data(), m.size(), VN_MEDIA_CONTROL_HELLO, &h);
    // The version byte is changed after building, so a hello of version 17 differs from a good one
    // in this byte alone.
    m[0] = static_cast<uint8_t>(version);
    return m;
}

// Both hellos arrive in one 48-byte buffer and are equal, yet neither is merged away: the next
// frame carries two acks. An ack returns the hello's times, the encoder's own capabilities and, as
// the reflection, the 0x3 the peer sent.
TEST(H264Hello, TwoHellosAreAnsweredTwice) {
    Encoder e;
    std::vector<uint8_t> two = hello(0x3, 0);
    std::vector<uint8_t> second = hello(0x3, 0);
    two.insert(two.end(), second.begin(), second.end());
    h264_encoder_ops.media_control(e.enc, two.data(), two.size());
    std::vector<vn_media_control_hello> acks = e.frameAcks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].time_low, 0x1234u);
    EXPECT_EQ(acks[0].time_high, 0x5678u);
    EXPECT_EQ(acks[0].own_caps, VN_MEDIA_CONTROL_CAPS_ENCODER);
    EXPECT_EQ(acks[0].reflected_caps, 0x3u);
}

// The third hello is valid, so skipping just the old one would give two acks. One ack shows that
// the rest of the buffer is dropped from the bad version on.
TEST(H264Hello, AMessageOfVersion17EndsTheWalk) {
    Encoder e;
    std::vector<uint8_t> buffer = hello(0x3, 0);
    std::vector<uint8_t> old = hello(0x3, 0, 17);
    std::vector<uint8_t> third = hello(0x3, 0);
    buffer.insert(buffer.end(), old.begin(), old.end());
    buffer.insert(buffer.end(), third.begin(), third.end());
    h264_encoder_ops.media_control(e.enc, buffer.data(), buffer.size());
    EXPECT_EQ(e.frameAcks().size(), 1u);
}

// A reflected value of 0 tells the encoder that the peer has not seen its capabilities, so it goes
// on sending acks without a new hello until a hello reflects them correctly.
TEST(H264Hello, ReflectionIsRepeatedUntilThePeerHasIt) {
    Encoder e;
    std::vector<uint8_t> m = hello(0x3, 0);
    h264_encoder_ops.media_control(e.enc, m.data(), m.size());
    EXPECT_FALSE(e.frameAcks().empty());
    int acks = 0;
    // Nine frames of 3000 ticks cover 27000 ticks, which at one repeat per 9000 ticks makes three
    // acks.
    for (int i = 0; i < 9; ++i) acks += static_cast<int>(e.frameAcks().size());
    EXPECT_EQ(acks, 3) << "at most one unforced ack per 9000 ticks";
    m = hello(0x3, VN_MEDIA_CONTROL_CAPS_ENCODER);
    h264_encoder_ops.media_control(e.enc, m.data(), m.size());
    EXPECT_EQ(e.frameAcks().size(), 1u);  // the forced answer
    // These six frames span 18000 ticks, long enough for two more repeats if the encoder still
    // took the reflection as missing.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(e.frameAcks().empty());
}

// A single buffer of 24000 bytes asks for 1000 acks. The queue takes 768 bytes, so 768 / 24 = 32
// acks go out and the others are dropped, not kept for a later frame.
TEST(H264Hello, AHelloStormFillsTheControlQueueAndNoMore) {
    Encoder e;
    std::vector<uint8_t> storm;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> m = hello(0x3, 0);
        storm.insert(storm.end(), m.begin(), m.end());
    }
    h264_encoder_ops.media_control(e.enc, storm.data(), storm.size());
    EXPECT_EQ(e.frameAcks().size(), 768u / 24);
    EXPECT_TRUE(e.frameAcks().empty()) << "the queue went out with the frame before";
}

// No frame is encoded here: the request passes straight from media_control to the builder's
// retransmission owner, so the encoder needs neither an output nor a clock.
TEST(H264Hello, RetransmissionRequestsReachThePacketBuilderWhole) {
    rtp_packet_builder* pb = rtp_packet_builder_create(nullptr);
    ASSERT_NE(pb, nullptr);
    std::vector<std::vector<uint8_t>> requests;
    // The callback gets a bare pointer without a length, so it relies on the encoder to hand over
    // a full 28-byte request, and copies it for the comparison below.
    rtp_packet_builder_set_retransmission_owner(pb, &requests, [](void* owner, const void* r) {
        auto* p = static_cast<const uint8_t*>(r);
        static_cast<std::vector<std::vector<uint8_t>>*>(owner)->emplace_back(p, p + 28);
        return 0;
    });
    h264_encoder_create_params p{};
    p.codec_name = "h264";
    p.packet_builder = pb;
    h264_encoder* enc = h264_encoder_ops.create(&p);
    ASSERT_NE(enc, nullptr);
    vn_media_control_retransmission_request request{3, 100, 0x77, 0xF, 0x10};
    uint8_t m[28 + 24];
    size_t n = vn_media_control_build_retransmission_request(m, sizeof(m), &request);
    std::memcpy(m + n, m, 24);  // a second one cut to 16 payload bytes
    // Byte 3 holds the payload length. With the 8 header bytes, 16 make up the 24 bytes copied, so
    // the second message is well formed but shorter than the 20 payload bytes of a whole request.
    m[n + 3] = 16;
    h264_encoder_ops.media_control(enc, m, n + 24);
    ASSERT_EQ(requests.size(), 1u) << "only the one at its listed length";
    EXPECT_EQ(requests[0], std::vector<uint8_t>(m, m + 28));
    // The encoder goes first because it was given a pointer to the builder.
    h264_encoder_ops.destroy(enc);
    rtp_packet_builder_destroy(pb);
}

// After each hello ack, with reliable retransmission on both sides, a
// type-33 status says whether the packet builder offers it and its value.
struct RetransmissionCase {
    const char* name;
    // 0x103 is 0x3 with the additional bit 0x100; a peer without that bit gets no status, even
    // when the builder offers retransmission.
    uint32_t peer_caps;
    bool builder_offers;
    bool status_sent;
};

class H264HelloRetransmission : public ::testing::TestWithParam<RetransmissionCase> {};

TEST_P(H264HelloRetransmission, AStatusFollowsTheHelloAck) {
    const RetransmissionCase& c = GetParam();
    rtp_packet_builder* pb = rtp_packet_builder_create(nullptr);
    ASSERT_NE(pb, nullptr);
    rtp_packet_builder_set_ssrc(pb, 0xABCD0123u);
    if (c.builder_offers) rtp_packet_builder_set_extension_value(pb, true, 5);
    std::vector<uint8_t> payloads;
    // With a packet builder and no output callback, the coded frame is collected from the RTP
    // packets. Their payloads are joined without headers or start codes, which is enough for the
    // UUID search in controlMessages.
    rtp_packet_builder_set_output(pb, &payloads, [](void* user, rtp_packet* packet) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->insert(out->end(), packet->data + packet->header_length,
                    packet->data + packet->length);
    });
    uint64_t clock = 900000;
    h264_encoder_create_params p{};
    p.codec_name = "h264";
    p.packet_builder = pb;
    p.clock = [](void* user) { return *static_cast<uint64_t*>(user); };
    p.clock_user = &clock;
    h264_encoder* enc = h264_encoder_ops.create(&p);
    ASSERT_NE(enc, nullptr);
    h264_encoder_rc_params rc{30, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);
    std::vector<uint8_t> m = hello(c.peer_caps, 0);
    // The hello has to come before the encode call, since its ack and the status travel with the
    // next coded frame.
    h264_encoder_ops.media_control(enc, m.data(), m.size());
    Surface frame = grey(64, 48);
    frame->timestamp = 93000;
    frame->source_id = 1;
    h264_encoder_input in{frame.get(), 0};
    h264_encoder_ops.encode(enc, &in);
    int acks = 0;
    std::vector<vn_media_control_retransmission_status> statuses;
    for (const std::vector<uint8_t>& bytes : controlMessages(payloads)) {
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
        vn_media_control_message message;
        ASSERT_EQ(vn_media_control_next(&reader, &message), VN_MEDIA_CONTROL_MESSAGE);
        acks += message.type == VN_MEDIA_CONTROL_HELLO_ACK ? 1 : 0;
        vn_media_control_retransmission_status status;
        if (message.type == VN_MEDIA_CONTROL_RETRANSMISSION_STATUS) {
            ASSERT_TRUE(vn_media_control_read_retransmission_status(&message, &status));
            statuses.push_back(status);
        }
    }
    EXPECT_EQ(acks, 1);
    ASSERT_EQ(statuses.size(), c.status_sent ? 1u : 0u);
    if (c.status_sent) {
        EXPECT_EQ(statuses[0].ssrc, 0xABCD0123u);
        // A builder that offers nothing is still reported, with offered and value both 0, as long
        // as the peer has the capability.
        EXPECT_EQ(statuses[0].offered, c.builder_offers ? 1 : 0);
        EXPECT_EQ(statuses[0].value, c.builder_offers ? 5 : 0);
    }
    h264_encoder_ops.destroy(enc);
    rtp_packet_builder_destroy(pb);
}

INSTANTIATE_TEST_SUITE_P(Cases, H264HelloRetransmission,
                         ::testing::Values(RetransmissionCase{"offered", 0x103, true, true},
                                           RetransmissionCase{"not_offered", 0x103, false, true},
                                           RetransmissionCase{"peer_without_retr", 0x3, true,
                                                              false}),
                         [](const ::testing::TestParamInfo<RetransmissionCase>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The usage information messages (type 10) of the encoder's last frame.
std::vector<vn_media_control_usage_info> usageInfos(const std::vector<uint8_t>& stream) {
    std::vector<vn_media_control_usage_info> out;
    for (const std::vector<uint8_t>& bytes : controlMessages(stream)) {
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
        vn_media_control_message m;
        vn_media_control_usage_info info;
        // Unlike in frameAcks the type is not tested here; the reader function's result is what
        // turns down other messages, such as the hello ack in the same frame.
        if (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE &&
            vn_media_control_read_usage_info(&m, &info))
            out.push_back(info);
    }
    return out;
}

}  // namespace

// With usage messages on both ends, a picture the receiver may restart from
// (here the IDR) carries usage information with the encoder's current target
// bit rate; an ordinary inter picture carries none. A usage message from the
// receiver, whole or cut to its first 16 payload bytes, is taken quietly.
TEST(H264Hello, UsageInformationComesWithTheIdr) {
    Encoder e;
    // Replaces the bit rate of 0 set by the constructor, so the 700000 read back below can be
    // traced to this call.
    h264_encoder_rc_params rc{30, 700000};
    h264_encoder_ops.ratecontrol(e.enc, &rc);
    std::vector<uint8_t> m = hello(VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_USGE, 0);
    h264_encoder_ops.media_control(e.enc, m.data(), m.size());
    vn_media_control_usage usage{1, 1, 0, 320, 240, 300000, 0, 0};
    uint8_t u[36];
    size_t n = vn_media_control_build_usage(u, sizeof u, &usage);
    ASSERT_EQ(n, 36u);
    h264_encoder_ops.media_control(e.enc, u, n);
    // Byte 3 is the payload length again: 8 header bytes plus 16 are the 24 bytes passed on,
    // against 8 + 28 = 36 for the whole message.
    u[3] = 16;  // the same message cut to 16 payload bytes
    h264_encoder_ops.media_control(e.enc, u, 24);
    e.frameAcks();
    std::vector<vn_media_control_usage_info> infos = usageInfos(e.stream);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].current_bitrate, 700000u);
    // The receiver's own usage message is not echoed. Size and bit rate are announced from a stamp
    // on the input picture, and this frame has none.
    EXPECT_EQ(infos[0].size_present, 0);
    EXPECT_EQ(infos[0].bitrate_present, 0);
    e.frameAcks();
    EXPECT_TRUE(usageInfos(e.stream).empty());
    // Rules out that the second frame lacked usage information merely because it was not coded.
    EXPECT_EQ(h264_encoder_last_frame(e.enc).outcome, H264_FRAME_CODED);
}

// The usage a stream's sender announced travels on with the pictures
// decoded from that stream: an encoder coding a picture stamped with a usage
// announces it with its IDR (size, bit rate and its own target rate); the
// decoder of that stream stamps every picture it shows with it from then on,
// and a picture decoded before any usage information carries none.
TEST(H264Hello, AnnouncedUsageTravelsOnWithTheDecodedPictures) {
    Encoder e;
    e.frame = grey(128, 96);  // a size the decoder takes
    h264_encoder_rc_params rc{30, 600000};
    h264_encoder_ops.ratecontrol(e.enc, &rc);
    std::vector<uint8_t> m = hello(VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_USGE, 0);
    h264_encoder_ops.media_control(e.enc, m.data(), m.size());

    struct Shown {
        std::vector<h264_usage_stamp> stamps;
    } shown;
    h264_decoder_params dp{};
    dp.output = [](void* user, const h264_decoder_output* out) {
        // Stamps are taken inside the callback, since nothing here keeps the surface afterwards.
        if (out->surface) {
            static_cast<Shown*>(user)->stamps.push_back(h264_usage_stamp_of(out->surface));
        }
    };
    dp.output_user = &shown;
    dp.codec_name = "h264";
    dp.stream_name = "usage test";
    h264_decoder* decoder = h264_decoder_create(&dp);
    ASSERT_NE(decoder, nullptr);
    auto decode = [&](const std::vector<uint8_t>& bytes) {
        h264_decoder_input in{bytes.data(), bytes.size(), nullptr};
        h264_decoder_decode(decoder, &in);
    };

    // Without a stamp on its input the encoder announces no usage.
    e.frameAcks();
    std::vector<vn_media_control_usage_info> infos = usageInfos(e.stream);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].size_present, 0);
    EXPECT_EQ(infos[0].bitrate_present, 0);
    decode(e.stream);

    // A stamped input: the next IDR announces the stamp.
    h264_usage_stamp_surface(e.frame.get(), h264_usage_stamp{640, 360, 450000});
    // Usage information comes with an IDR, so without this request the next picture would be an
    // inter picture and the new stamp would go unannounced.
    h264_encoder_control_params refresh{};
    refresh.refresh_request = 1;
    h264_encoder_ops.control(e.enc, &refresh);
    e.frameAcks();
    infos = usageInfos(e.stream);
    ASSERT_EQ(infos.size(), 1u);
    // The announced size is the stamp's 640x360, not the 128x96 of the coded picture. Likewise
    // 450000 comes from the stamp, while 600000 is this encoder's own target.
    EXPECT_EQ(infos[0].size_present, 1);
    EXPECT_EQ(infos[0].width, 640);
    EXPECT_EQ(infos[0].height, 360);
    EXPECT_EQ(infos[0].bitrate_present, 1);
    EXPECT_EQ(infos[0].usage_bitrate, 450000u);
    EXPECT_EQ(infos[0].current_bitrate, 600000u);
    decode(e.stream);
    e.frameAcks();  // an inter picture: no usage information, the decoder keeps the last
    EXPECT_TRUE(usageInfos(e.stream).empty());
    decode(e.stream);
    e.frameAcks();
    decode(e.stream);  // Annex B: a picture ends when the next one starts
    h264_decoder_destroy(decoder);

    // Four pictures were fed in, but the last has no successor to end it, so three is the number
    // that can be relied on.
    ASSERT_GE(shown.stamps.size(), 3u);
    EXPECT_EQ(shown.stamps[0].width, 0);
    EXPECT_EQ(shown.stamps[0].bit_rate, 0u);
    // Index 1 is the stamped IDR; the later ones are inter pictures without usage information, so
    // their stamps show that the decoder keeps the last announcement.
    for (size_t i = 1; i < shown.stamps.size(); ++i) {
        EXPECT_EQ(shown.stamps[i].width, 640) << i;
        EXPECT_EQ(shown.stamps[i].height, 360) << i;
        EXPECT_EQ(shown.stamps[i].bit_rate, 450000u) << i;
    }
}
