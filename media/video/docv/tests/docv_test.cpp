/*
 * Checks the encoder, the depacketiser and the JPEG surface functions, mostly by feeding packets
 * from a real encoder into a real decoder. The Encoder wrapper sends into a PacketSink, whose
 * packets a test can drop, reorder into frames or pass on; the Decoder wrapper counts reports and
 * keeps the surfaces they carry. Many expected numbers follow from the pacing rules: a fresh
 * encoder sends its first picture at once, and at rate 0 it sends each 32nd. One test has djpeg
 * and ffmpeg read the same JPEG and needs both programs on the machine.
 */
#include "media/video/docv/docv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "media/video/snr/snr.h"
#include "media/video/testing/video_stage_test_support.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/test_files.h"

using VideoStageTest::PacketSink;

namespace {

// Owns one encoder that writes to the sink's builder, so the sink must outlive it. Copying is
// deleted because two owners would destroy the same encoder.
struct Encoder {
    explicit Encoder(PacketSink& sink) {
        video_encoder_codec_create record{};
        record.packet_builder = sink.builder;
        enc = docv_encoder_create(&record);
    }
    ~Encoder() { docv_encoder_destroy(enc); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    void control(uint32_t quality, uint32_t bitRate) {
        const video_encoder_control_record r{quality, bitRate};
        docv_encoder_control(enc, &r);
    }
    // Encodes one picture; answers the packets it made.
    size_t encode(videosurface* s) {
        // The difference is 1 for a picture that was sent and 0 for one held back or failed,
        // however many packets the picture took.
        const uint32_t before = docv_encoder_get_counters(enc).frames_sent;
        const video_encoder_encode_record r{s, 0};
        docv_encoder_encode(enc, &r);
        return docv_encoder_get_counters(enc).frames_sent - before;
    }
    docv_encoder* enc;
};

// Registers its own address as the callback argument, so it must stay where it was built; a copy
// would leave the reports going to the first object.
struct Decoder {
    Decoder() {
        video_decoder_codec_create record{};
        record.report = report;
        record.report_arg = this;
        dec = docv_decoder_create(&record);
    }
    ~Decoder() {
        docv_decoder_destroy(dec);
        // These references were taken in report and belong to this object, so they outlast the
        // decoder.
        for (videosurface* s : surfaces) videosurface_destroy(s);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    static void report(void* user, const video_decoder_codec_report* r) {
        auto* self = static_cast<Decoder*>(user);
        ++self->reports;
        self->gainedSync += r->gained_sync;
        // The decoder drops its own reference after the callback returns; without this one the
        // stored pointer would dangle. Damaged and corrupt frames arrive with a null surface and
        // only raise the counts.
        if (r->surface) self->surfaces.push_back(videosurface_reference(r->surface));
    }
    void feed(rtp_packet* p) {
        const video_decoder_decode_record r{p};
        docv_decoder_decode(dec, &r);
    }
    docv_decoder* dec;
    int reports = 0;
    int gainedSync = 0;
    std::vector<videosurface*> surfaces;
};

// Packets differ only in number, marker and payload. Their timestamp is the same, so the decoder
// takes them as one frame until a marker arrives.
rtp_packet* makePacket(uint16_t seq, bool marker, const std::vector<uint8_t>& payload) {
    return rtp_packet_create(nullptr, 101, marker, seq, 9000, 0x1234, payload.data(),
                             payload.size());
}

}  // namespace

TEST(DocvEncoder, BudgetHoldsBackFramesUntilOneSecondRestoresIt) {
    // At 384 kbit/s with a picture every 3000 ticks, each frame earns 12,800
    // bits; a JPEG of B bytes keeps the next ones back for 8 x B / 12,800
    // frames (a 48,000-byte JPEG: exactly 30 frames, one second).
    PacketSink sink(1200);
    Encoder e(sink);
    videosurface* first = VideoStageTest::makePicture(640, 480, 0, true, 0);
    // The first picture goes out on the initial budget of 0 and leaves the budget at minus 8 bits
    // per JPEG byte.
    ASSERT_EQ(e.encode(first), 1u);
    videosurface_destroy(first);
    const int32_t spent = -docv_encoder_get_counters(e.enc).budget;
    // With more than one picture's earnings spent, framesHeld is at least 2 and the loop below
    // really checks a held-back picture.
    ASSERT_GT(spent, 12800);
    // Rounds up to the first picture at which the budget is back to 0 or more: 384,000 bits give
    // 396,799 / 12,800 = 30, while 384,008 bits give 31.
    const int framesHeld = (spent + 12799) / 12800;
    for (int i = 1; i < framesHeld; ++i) {
        videosurface* s = VideoStageTest::makePicture(640, 480, i, true, 3000u * i);
        EXPECT_EQ(e.encode(s), 0u) << i;
        videosurface_destroy(s);
    }
    videosurface* due = VideoStageTest::makePicture(640, 480, framesHeld, true, 3000u * framesHeld);
    EXPECT_EQ(e.encode(due), 1u);
    videosurface_destroy(due);
}

TEST(DocvEncoder, RateZeroSendsEveryThirtySecondFrame) {
    PacketSink sink(1200);
    Encoder e(sink);
    e.control(0, 0);
    std::vector<int> sent;
    // Counts from 1 so that i equals the encoder's own picture count, on which the choice depends.
    for (int i = 1; i <= 96; ++i) {
        videosurface* s = VideoStageTest::makePicture(64, 48, i, false, 3000u * i);
        if (e.encode(s)) sent.push_back(i);
        videosurface_destroy(s);
    }
    EXPECT_EQ(sent, (std::vector<int>{32, 64, 96}));
}

TEST(DocvEncoder, QualityZeroAfterConfigureMeansTheDefault) {
    PacketSink sink(1200);
    Encoder e(sink);
    e.control(0, 1000000);
    EXPECT_EQ(docv_encoder_get_counters(e.enc).quality, DOCV_DEFAULT_QUALITY);
    e.control(30, 1000000);
    EXPECT_EQ(docv_encoder_get_counters(e.enc).quality, 30);
}

TEST(DocvEncoder, MarkerOnlyOnTheLastPacketOfAFrame) {
    videosurface* s = VideoStageTest::makePicture(64, 48, 0, false, 77);
    PacketSink big(1500);
    Encoder one(big);
    ASSERT_EQ(one.encode(s), 1u);
    // The whole JPEG must fit one packet here, since its size decides the packet size of the
    // second half.
    ASSERT_EQ(big.packets.size(), 1u);
    EXPECT_TRUE(big.packets[0]->flags & RTP_PACKET_MARKER);
    EXPECT_EQ(big.packets[0]->timestamp, 77u);
    const size_t bytes = VideoStageTest::concatPayloads(big.packets).size();

    // A payload of half the JPEG (rounded up): two packets, the marker on the second.
    PacketSink halves(static_cast<uint32_t>(12 + (bytes + 1) / 2));
    // A fresh encoder has a budget of 0 and sends at once; the first one is in debt and would hold
    // the same picture back.
    Encoder two(halves);
    ASSERT_EQ(two.encode(s), 1u);
    ASSERT_EQ(halves.packets.size(), 2u);
    EXPECT_FALSE(halves.packets[0]->flags & RTP_PACKET_MARKER);
    EXPECT_TRUE(halves.packets[1]->flags & RTP_PACKET_MARKER);
    EXPECT_EQ(halves.packets[0]->timestamp, halves.packets[1]->timestamp);
    EXPECT_EQ(VideoStageTest::concatPayloads(halves.packets),
              VideoStageTest::concatPayloads(big.packets));
    videosurface_destroy(s);
}

TEST(DocvDecoder, MarkerlessPacketsAreCollectedUntilTheMarker) {
    videosurface* s = VideoStageTest::makePicture(320, 240, 3, false, 0);
    PacketSink sink(300);
    Encoder e(sink);
    ASSERT_EQ(e.encode(s), 1u);
    ASSERT_GT(sink.packets.size(), 2u);
    Decoder d;
    // Leaves out the last packet, the one with the marker, so the frame stays open: nothing is
    // reported and the packets count as held.
    for (size_t i = 0; i + 1 < sink.packets.size(); ++i) d.feed(sink.packets[i]);
    EXPECT_EQ(d.reports, 0);
    EXPECT_EQ(docv_decoder_get_counters(d.dec).packets_held, sink.packets.size() - 1);
    d.feed(sink.packets.back());
    ASSERT_EQ(d.surfaces.size(), 1u);
    EXPECT_EQ(d.gainedSync, 1);
    float y = 0;
    // JPEG is lossy, so the luma is compared by its signal-to-noise ratio and not byte for byte.
    videosurface_psnr(s, d.surfaces[0], &y, nullptr, nullptr, 0);
    EXPECT_GT(y, 30.0f);
    EXPECT_EQ(d.surfaces[0]->fmt, static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_YUV420));
    videosurface_destroy(s);
}

TEST(DocvDecoder, AFrameMissingAPacketOrItsMarkerIsNotDecoded) {
    PacketSink sink(300);
    Encoder e(sink);
    // Rate 0 sends pictures 32, 64, 96 and 128 of the loop below, which gives the four frames,
    // each with its own timestamp.
    e.control(75, 0);
    std::vector<std::vector<rtp_packet*>> frames;
    for (int f = 1; f <= 128; ++f) {
        videosurface* s = VideoStageTest::makePicture(320, 240, f, false, 3000u * f);
        if (e.encode(s)) {
            frames.push_back(sink.packets);
            // Clears pointers only: the packets now belong to frames and are released at the end
            // of the test.
            sink.packets.clear();
        }
        videosurface_destroy(s);
    }
    ASSERT_EQ(frames.size(), 4u);
    // With three packets or more, dropping index 1 leaves a gap in the middle and keeps the
    // marker.
    ASSERT_GT(frames[0].size(), 2u);
    Decoder d;
    for (size_t i = 0; i < frames[0].size(); ++i)
        if (i != 1) d.feed(frames[0][i]);  // a packet lost in the middle
    for (rtp_packet* p : frames[1]) d.feed(p);
    for (size_t i = 0; i + 1 < frames[2].size(); ++i) d.feed(frames[2][i]);  // marker lost
    // The gap before the next frame may be its own first packet: not decoded either.
    for (rtp_packet* p : frames[3]) d.feed(p);
    const docv_decoder_counters k = docv_decoder_get_counters(d.dec);
    // The first frame has a gap. The third is closed as damaged when the fourth brings a new
    // timestamp, and the missing marker packet is also a gap that damages the fourth. Only the
    // second is decoded.
    EXPECT_EQ(k.frames_damaged, 3u);
    EXPECT_EQ(k.frames_decoded, 1u);
    EXPECT_EQ(d.surfaces.size(), 1u);
    for (auto& f : frames)
        for (rtp_packet* p : f) rtp_packet_release(p);
}

TEST(DocvDecoder, BadInputIsCountedAndReportedWithoutASurface) {
    struct Case {
        const char* name;
        int packets;
        size_t payloadBytes;
        uint32_t corrupt, oversized, refused;
    };
    // The second case sends one packet more than a frame may hold, and that last one carries the
    // marker. In the third the payload alone is as large as a packet may be, so the header puts it
    // over the limit.
    const Case cases[] = {
        {"corrupt JPEG", 3, 100, 1, 0, 0},
        {"over 512 packets", DOCV_MAX_FRAME_PACKETS + 1, 10, 0, 1, 0},
        {"packet over 1600 bytes", 1, DOCV_MAX_PACKET_BYTES, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        const std::vector<uint8_t> payload(c.payloadBytes, 0xA5);
        for (int i = 0; i < c.packets; ++i) {
            rtp_packet* p = makePacket(static_cast<uint16_t>(i), i + 1 == c.packets, payload);
            d.feed(p);
            rtp_packet_release(p);
        }
        // Number 99 shows no gap, because the refused packet never reached the sequence check and
        // this is the first one accepted. Its four zero bytes are no JPEG, hence the one corrupt
        // frame expected in this case.
        if (c.refused) {
            // The refused packet carried the marker: end the frame with a short one.
            rtp_packet* p = makePacket(99, true, std::vector<uint8_t>(4, 0));
            d.feed(p);
            rtp_packet_release(p);
        }
        const docv_decoder_counters k = docv_decoder_get_counters(d.dec);
        EXPECT_EQ(k.frames_corrupt, c.corrupt);
        EXPECT_EQ(k.frames_oversized, c.oversized);
        EXPECT_EQ(k.packets_refused, c.refused);
        EXPECT_EQ(k.packets_held, 0u);
        EXPECT_TRUE(d.surfaces.empty());
    }
}

TEST(DocvInterop, DjpegAndFfmpegReadEachReassembledFrame) {
    TestSupport::ScratchFolder scratch("docv-interop");
    ASSERT_TRUE(scratch.made());
    const std::string dir = scratch.path();
    PacketSink sink(1200);
    Encoder e(sink);
    e.control(75, 0);
    for (int frame = 32; frame <= 64; frame += 32) {
        SCOPED_TRACE(frame);
        // Leaves only this round's packets in the sink. Of the 32 pictures that follow, just the
        // last is sent, so the sink then holds one frame.
        sink.clear();
        for (int i = frame - 31; i <= frame; ++i) {
            videosurface* s = VideoStageTest::makePicture(352, 288, i, true, 3000u * i);
            e.encode(s);
            videosurface_destroy(s);
        }
        ASSERT_FALSE(sink.packets.empty());
        // A new decoder each round starts without a sequence history and collects exactly one
        // surface.
        Decoder d;
        for (rtp_packet* p : sink.packets) d.feed(p);
        ASSERT_EQ(d.surfaces.size(), 1u);
        const std::string jpg = dir + "/frame.jpg";
        // The payloads carry nothing but JPEG bytes, so joining them in order gives a complete
        // file.
        ASSERT_TRUE(TestSupport::writeFile(jpg, VideoStageTest::concatPayloads(sink.packets)));

        TestSupport::ChildProcess djpeg;
        ASSERT_TRUE(
            djpeg.start({"djpeg", "-outfile", dir + "/frame.ppm", jpg}, {}, dir + "/djpeg.log"));
        ASSERT_TRUE(djpeg.waitExit(std::chrono::seconds(20)));
        EXPECT_EQ(djpeg.exitStatus(), 0);
        std::ifstream ppm(dir + "/frame.ppm");
        std::string magic;
        int w = 0, h = 0;
        // A binary PPM starts with the text P6, width and height, so formatted reads are enough
        // for the check.
        ppm >> magic >> w >> h;
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(w, 352);
        EXPECT_EQ(h, 288);

        TestSupport::ChildProcess ffmpeg;
        const std::string yuv = dir + "/frame.yuv";
        ASSERT_TRUE(
            ffmpeg.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                          "mjpeg", "-i", jpg, "-f", "rawvideo", "-pix_fmt", "yuvj420p", yuv},
                         {}, dir + "/ffmpeg.log"));
        ASSERT_TRUE(ffmpeg.waitExit(std::chrono::seconds(20)));
        EXPECT_EQ(ffmpeg.exitStatus(), 0);
        const std::vector<uint8_t> raw = TestSupport::readFile(yuv);
        // Full-size luma plus two quarter-size chroma planes: 101,376 x 3 / 2 = 152,064 bytes.
        ASSERT_EQ(raw.size(), 352u * 288 * 3 / 2);
        // Two IDCTs of one JPEG (full-range output, as the JPEG is coded):
        // the same picture within rounding.
        const videosurface* ours = d.surfaces[0];
        // The raw file starts with the luma plane in rows of 352 bytes without padding, while the
        // surface's rows are stride_y apart; hence the two different index formulas.
        int worst = 0;
        for (int r = 0; r < 288; ++r)
            for (int c = 0; c < 352; ++c)
                worst = std::max(worst, std::abs(raw[static_cast<size_t>(r) * 352 + c] -
                                                 ours->y[r * ours->stride_y + c]));
        EXPECT_LE(worst, 2);
    }
}

TEST(JpegSurface, DecodedPictureIsYuv420WithSquarePixels) {
    videosurface* s = VideoStageTest::makePicture(64, 32, 1, false, 5);
    std::vector<uint8_t> buffer(DOCV_JPEG_BUFFER_BYTES);
    const size_t bytes = videosurface_encode_jpeg(s, buffer.data(), buffer.size(), 90);
    ASSERT_GT(bytes, 0u);
    // The JPEG is larger than 100 bytes, so this answers 0. Nothing is copied in that case, and
    // the buffer still holds the first JPEG for the decode below.
    EXPECT_EQ(videosurface_encode_jpeg(s, buffer.data(), 100, 90), 0u);
    videosurface* d = videosurface_decode_jpeg(buffer.data(), bytes);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 64);
    EXPECT_EQ(d->height, 32);
    EXPECT_EQ(d->par[0], 1u);
    EXPECT_EQ(d->par[1], 1u);
    // The decoder clears this flag because the 1:1 ratio is stated and no longer derived from the
    // picture size.
    EXPECT_EQ(d->mflags & 0x40u, 0u);
    // A JPEG cut off after 20 bytes must give null, not a partly filled surface.
    EXPECT_EQ(videosurface_decode_jpeg(buffer.data(), 20), nullptr);
    videosurface_destroy(d);
    videosurface_destroy(s);
}
