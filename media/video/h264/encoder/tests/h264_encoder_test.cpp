// The encoder object's per-frame flow: pacing, IDR reasons, bit-budget skips,
// discardable pictures, size changes and odd timestamps, and its control
// operations. The discardable stream is checked against ffmpeg's decoder.
#include "media/video/h264/encoder/h264_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_packetizer.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "tools/test_support/local_service.h"

namespace {

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

// A picture with a square that moves by `shift` samples and some noise.
Surface makeFrame(int w, int h, int shift, uint32_t seed) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The square is 32 samples wide and high. Outside it x + y may pass 255 in larger
            // pictures and wraps in the cast, as 300 becomes 44, which adds hard diagonal edges to
            // the ramp.
            bool square = x >= 8 + shift && x < 40 + shift && y >= 8 && y < 40;
            s->y[y * s->stride_y + x] = static_cast<uint8_t>((square ? 200 : x + y) + rng() % 4);
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(128 + x / 4);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(128 - y / 4);
        }
    }
    return s;
}

// Independent random samples give prediction nothing to work with, so these pictures cost far more
// bits than makeFrame's at the same quantiser.
Surface makeNoise(int w, int h, uint32_t seed) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s->y[y * s->stride_y + x] = static_cast<uint8_t>(rng());
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(rng());
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(rng());
        }
    }
    return s;
}

// Owns one encoder and collects its output. The encoder keeps the address of the harness for its
// output and clock callbacks, so a harness must stay where it was built. Time stands still unless
// a test moves clock, and stream grows over all pictures until a test clears it.
struct Harness {
    uint64_t clock = 1000000;
    std::vector<uint8_t> stream;
    int outputs = 0;
    h264_encoder* enc = nullptr;

    explicit Harness(const char* codec, bool discardable = false, bool skipping = false,
                     bool restricted = false) {
        // Zeroed first, so whatever is not set below stays off; with no packet builder given, the
        // coded bytes come through the output callback.
        h264_encoder_create_params p{};
        p.output = [](void* user, const h264_encoder_output* out) {
            auto* h = static_cast<Harness*>(user);
            h->stream.insert(h->stream.end(), out->data, out->data + out->length);
            ++h->outputs;
        };
        p.output_user = this;
        p.discardable_frames = discardable;
        p.frame_skipping = skipping;
        p.restricted_media = restricted;
        p.codec_name = codec;
        p.clock = [](void* user) { return static_cast<Harness*>(user)->clock; };
        p.clock_user = this;
        enc = h264_encoder_ops.create(&p);
    }
    ~Harness() { h264_encoder_ops.destroy(enc); }

    void setQp(uint32_t qp, uint32_t bitrate = 0) {
        h264_encoder_rc_params rc{qp, bitrate};
        h264_encoder_ops.ratecontrol(enc, &rc);
    }
    // Stamps the surface before coding, which lets a test send the same surface again with another
    // time or source. The report is read straight after the call, so it describes this input even
    // when the input was dropped.
    h264_encoder_frame_report encode(videosurface* s, uint64_t ts, uint32_t ssrc = 7) {
        s->timestamp = ts;
        s->source_id = ssrc;
        h264_encoder_input in{s, 0};
        h264_encoder_ops.encode(enc, &in);
        return h264_encoder_last_frame(enc);
    }
};

TEST(H264Encoder, PacingDropsInputsCloserThanTheMinimumInterval) {
    struct Case {
        const char* codec;
        uint64_t gap;
        h264_encoder_frame_outcome second;
    } cases[] = {
        {"h264", 999, H264_FRAME_PACED},    {"h264", 1000, H264_FRAME_CODED},
        {"h264uc", 2999, H264_FRAME_PACED}, {"h264uc", 3000, H264_FRAME_CODED},
        {"h264", 0, H264_FRAME_PACED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.codec) + " gap " + std::to_string(k.gap));
        Harness h(k.codec);
        h.setQp(30);
        Surface s = makeFrame(64, 48, 0, 1);
        EXPECT_EQ(h.encode(s.get(), 90000).outcome, H264_FRAME_CODED);
        EXPECT_EQ(h.encode(s.get(), 90000 + k.gap).outcome, k.second);
    }
}

TEST(H264Encoder, FirstPictureIsAnIdrForWantOfAReference) {
    Harness h("h264");
    h.setQp(30);
    Surface s = makeFrame(176, 144, 0, 1);
    h264_encoder_frame_report r = h.encode(s.get(), 0);
    EXPECT_EQ(r.outcome, H264_FRAME_CODED);
    EXPECT_TRUE(r.idr);
    EXPECT_EQ(r.idr_reasons, H264_IDR_NO_REFERENCE);
    EXPECT_GT(r.bytes, 0u);
    r = h.encode(s.get(), 3003);
    EXPECT_FALSE(r.idr);
    EXPECT_EQ(r.idr_reasons, 0u);
    // The source id changes from the default 7 to 8, which breaks the prediction chain although
    // size and content stay the same.
    r = h.encode(s.get(), 6006, 8);
    EXPECT_EQ(r.idr_reasons, H264_IDR_SSRC_CHANGE);
}

TEST(H264Encoder, RateLimitedIdrWaitsFortyThousandTicks) {
    Harness h("h264");
    h.setQp(30);
    Surface s = makeFrame(64, 48, 0, 1);
    ASSERT_TRUE(h.encode(s.get(), 0).idr);
    // The wait runs on the clock callback and not on picture timestamps. The first IDR was at
    // 1000000, so 1040000 is still too early and 1040001 is enough. The request outlives the
    // picture coded in between.
    h264_encoder_request_rate_limited_idr(h.enc);
    h.clock += 40000;
    EXPECT_FALSE(h.encode(s.get(), 3003).idr);
    h.clock += 1;
    h264_encoder_frame_report r = h.encode(s.get(), 6006);
    EXPECT_TRUE(r.idr);
    EXPECT_EQ(r.idr_reasons, H264_IDR_RATE_LIMITED);
    // Well past the waiting time, so a request still pending would show here as another IDR.
    h.clock += 90000;
    EXPECT_FALSE(h.encode(s.get(), 9009).idr);  // the request was served
}

TEST(H264Encoder, RequestedIdrNotRepeatedWithinTheSameTick) {
    Harness h("h264");
    h.setQp(30);
    Surface s = makeFrame(64, 48, 0, 1);
    ASSERT_TRUE(h.encode(s.get(), 0).idr);
    h264_encoder_control_params c{};
    c.refresh_request = 1;
    h264_encoder_ops.control(h.enc, &c);
    // The request is put off, not lost: one tick later the same request is answered without being
    // sent again.
    EXPECT_FALSE(h.encode(s.get(), 3003).idr);  // the clock has not moved since the IDR
    h.clock += 1;
    h264_encoder_frame_report r = h.encode(s.get(), 6006);
    EXPECT_TRUE(r.idr);
    EXPECT_EQ(r.idr_reasons, H264_IDR_REQUESTED);
}

TEST(H264Encoder, RefreshFilteredBySequenceAndLayerMask) {
    Harness h("h264");
    h.setQp(30);
    Surface s = makeFrame(64, 48, 0, 1);
    // With two layers set, bit 17 of a mask answers layer 1, while bit 18 lies beyond the last
    // layer and answers -1.
    h264_encoder_control_params layers{};
    layers.layers_present = 1;
    layers.layers = 2;
    h264_encoder_ops.control(h.enc, &layers);
    ASSERT_TRUE(h.encode(s.get(), 0).idr);
    EXPECT_EQ(h264_encoder_first_layer_in_mask(h.enc, 1ull << 17), 1);
    EXPECT_EQ(h264_encoder_first_layer_in_mask(h.enc, 1ull << 18), -1);

    h264_encoder_control_params c{};
    c.refresh_request = 1;
    c.sequence_present = 1;
    c.sequence = 5;
    h264_encoder_ops.control(h.enc, &c);
    h.clock += 1;
    EXPECT_TRUE(h.encode(s.get(), 3003).idr);
    // The clock moves on before the next picture, so it is the repeated sequence number 5, and not
    // the same-tick rule, that holds the IDR back.
    h264_encoder_ops.control(h.enc, &c);  // the same sequence again
    h.clock += 1;
    EXPECT_FALSE(h.encode(s.get(), 6006).idr);

    // This request has no sequence number, so the repeat rule does not apply. Its mask names layer
    // 1 without the base layer, and no IDR follows.
    h264_encoder_control_params masked{};
    masked.refresh_request = 1;
    masked.layer_mask_present = 1;
    masked.layer_mask = 1ull << 17;
    h264_encoder_ops.control(h.enc, &masked);
    h.clock += 1;
    EXPECT_FALSE(h.encode(s.get(), 9009).idr);
}

TEST(H264Encoder, SkippedPictureOnlyAfterTwentyTwoThousandTicks) {
    Harness h("h264", false, true);
    h.setQp(0, 16000);  // far too little for noise: the budget runs dry
    std::vector<Surface> frames;
    // Three different noise pictures are cycled so that neighbouring inputs do not match and
    // cannot be predicted cheaply.
    for (uint32_t i = 0; i < 3; ++i) frames.push_back(makeNoise(176, 144, i));
    uint64_t last_output = 0;
    int budget_skips = 0, skipped_pictures = 0;
    for (int f = 0; f < 40; ++f) {
        uint64_t ts = 3003u * static_cast<uint64_t>(f);
        h264_encoder_frame_report r = h.encode(frames[static_cast<size_t>(f % 3)].get(), ts);
        SCOPED_TRACE("frame " + std::to_string(f));
        // A budget skip sends nothing, and the silence may last up to 22000 ticks since the last
        // output. At 3003 ticks per input, seven steps are 21021 and may still be dropped; the
        // eighth, at 24024, has to produce a skipped picture, which restarts the count.
        if (r.outcome == H264_FRAME_BUDGET_SKIP) {
            ++budget_skips;
            EXPECT_LE(ts - last_output, 22000u);
        } else if (r.outcome == H264_FRAME_SKIPPED_PICTURE) {
            ++skipped_pictures;
            EXPECT_GT(ts - last_output, 22000u);
            last_output = ts;
        } else {
            EXPECT_EQ(r.outcome, H264_FRAME_CODED);
            last_output = ts;
        }
    }
    EXPECT_GT(budget_skips, 0);
    EXPECT_GT(skipped_pictures, 0);
}

TEST(H264Encoder, SizeChangesOnAnyFrameStartWithAnIdr) {
    Harness h("h264");
    h.setQp(28);
    // One encoder codes the whole list. The repeated 64x48 entry is the control: an unchanged size
    // must not cause an IDR. The other changes go both up and down.
    const int sizes[][2] = {{176, 144}, {352, 288}, {64, 48}, {64, 48}, {176, 144}, {1280, 720}};
    uint64_t ts = 0;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        Surface s = makeFrame(sizes[i][0], sizes[i][1], 0, static_cast<uint32_t>(i));
        h264_encoder_frame_report r = h.encode(s.get(), ts += 3003);
        SCOPED_TRACE("size " + std::to_string(i));
        EXPECT_EQ(r.outcome, H264_FRAME_CODED);
        bool same = i > 0 && sizes[i][0] == sizes[i - 1][0] && sizes[i][1] == sizes[i - 1][1];
        EXPECT_EQ(r.idr, !same);
        EXPECT_EQ(r.idr_reasons, i == 0 ? H264_IDR_NO_REFERENCE
                                 : same ? 0u
                                        : H264_IDR_REFERENCE_SIZE);
    }
}

TEST(H264Encoder, RefusesTinyAndOddInputs) {
    Harness h("h264");
    h.setQp(28);
    // The surface is made valid and then claims another size.
    const int sizes[][2] = {{16, 16}, {30, 64}, {64, 30}, {33, 48}, {64, 47}};
    // The claimed sizes stay within the 64x64 allocation, so the planes cover whatever is read. A
    // side of 30 is refused even beside one of 64, and 33 and 47 fail for being odd.
    for (const auto& size : sizes) {
        Surface s = makeFrame(64, 64, 0, 1);
        s->width = size[0];
        s->height = size[1];
        EXPECT_EQ(h.encode(s.get(), 0).outcome, H264_FRAME_REFUSED);
        s->width = s->height = 64;
    }
    // A refused input must leave no trace in the stream, not even parameter sets.
    EXPECT_EQ(h.outputs, 0);
}

TEST(H264Encoder, RepeatedAndBackwardTimestampsStayBounded) {
    Harness h("h264");
    h.setQp(30);
    Surface s = makeFrame(64, 48, 0, 1);
    EXPECT_EQ(h.encode(s.get(), 900000).outcome, H264_FRAME_CODED);
    EXPECT_EQ(h.encode(s.get(), 900000).outcome, H264_FRAME_PACED);
    // Going back 10000 ticks is well under the 2 s, which are 180000 ticks at 90 kHz, so it counts
    // as too early. The step from 900000 to 10 goes back 899990 and restarts the timeline, and
    // 3013 is then measured from 10.
    EXPECT_EQ(h.encode(s.get(), 890000).outcome, H264_FRAME_PACED);
    // A jump of more than 2 s back is a new timeline, not a frozen stream.
    EXPECT_EQ(h.encode(s.get(), 10).outcome, H264_FRAME_CODED);
    EXPECT_EQ(h.encode(s.get(), 3013).outcome, H264_FRAME_CODED);
    std::mt19937_64 rng(3);
    // Arbitrary 64-bit timestamps give huge jumps both ways; whatever the differences wrap to, an
    // input may only be coded or paced. The fixed seed makes a failure repeatable.
    for (int i = 0; i < 200; ++i) {
        h264_encoder_frame_outcome o = h.encode(s.get(), rng()).outcome;
        EXPECT_TRUE(o == H264_FRAME_CODED || o == H264_FRAME_PACED);
    }
}

// Writes the planes without stride padding in the order decode() returns them, so that a whole run
// can be compared byte for byte. A picture without a reconstruction adds nothing and shows as a
// length difference.
void appendReconstruction(const h264_encoder* enc, std::vector<uint8_t>* out) {
    h264_yuv_planes p{};
    int w = 0, h = 0;
    if (!h264_encoder_last_reconstruction(enc, &p, &w, &h)) return;
    for (int y = 0; y < h; ++y)
        out->insert(out->end(), p.y + y * p.stride_y, p.y + y * p.stride_y + w);
    for (const uint8_t* plane : {p.u, p.v}) {
        for (int y = 0; y < h / 2; ++y)
            out->insert(out->end(), plane + y * p.stride_uv, plane + y * p.stride_uv + w / 2);
    }
}

// Gives each test a folder of its own for the stream and the decoded pictures. A test collects
// reconstructions while it codes, then hands the whole stream to decode() and compares.
class H264EncoderFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("h264_encoder_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Decodes the stream; answers ffmpeg's complaints (empty when clean) and
    // the decoded pictures, packed I420.
    std::string decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv) {
        std::string in = m_dir + "/stream.264", out = m_dir + "/out.yuv";
        FILE* f = fopen(in.c_str(), "wb");
        if (!f) return "cannot write";
        fwrite(stream.data(), 1, stream.size(), f);
        fclose(f);
        std::string output;
        // Explode makes the decoder fail on errors it would otherwise conceal, and the warnings
        // are captured too, so an empty answer means that ffmpeg neither failed nor complained.
        int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel warning -y -threads 1 -err_detect explode "
            "-f h264 -i '" +
                in + "' -f rawvideo -pix_fmt yuv420p '" + out + "' 2>&1",
            &output);
        // The pictures are read even after a failure, so a caller can still report how many bytes
        // came out. They are appended, so yuv should come in empty.
        if (FILE* r = fopen(out.c_str(), "rb")) {
            uint8_t buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, r)) > 0)
                yuv->insert(yuv->end(), buffer, buffer + got);
            fclose(r);
        }
        return status != 0 ? "exit " + std::to_string(status) + ": " + output : output;
    }

private:
    std::string m_dir;
};

TEST_F(H264EncoderFfmpeg, DiscardablePicturesAlternateAndDecode) {
    for (bool cabac : {false, true}) {
        SCOPED_TRACE(cabac ? "cabac" : "cavlc");
        Harness h("h264", true);
        h.setQp(30);
        if (cabac) {
            // The peer announces CABAC in its hello.
            uint8_t hello[24] = {18, 1, 0, 16};
            // Sets 0x10 beside 0x02, the HLLO bit. The hello is handed over before the first
            // picture, so the stream uses one entropy coder throughout.
            hello[16] = 0x12;
            h264_encoder_ops.media_control(h.enc, hello, sizeof(hello));
        }
        std::vector<bool> discardable;
        std::vector<uint8_t> recon;
        const int frames = 9;
        for (int f = 0; f < frames; ++f) {
            Surface s = makeFrame(176, 144, f, 9);
            h264_encoder_frame_report r = h.encode(s.get(), 3003u * static_cast<uint64_t>(f));
            ASSERT_EQ(r.outcome, H264_FRAME_CODED);
            EXPECT_EQ(r.idr, f == 0);
            discardable.push_back(r.discardable);
            // Discardable pictures are collected as well: ffmpeg outputs them although no later
            // picture refers to them, so leaving them out would shift the comparison.
            appendReconstruction(h.enc, &recon);
        }
        // The IDR and the picture after it are references; from the third picture on, the even
        // indices are discardable.
        std::vector<bool> expected = {false, false, true, false, true, false, true, false, true};
        EXPECT_EQ(discardable, expected);
        std::vector<uint8_t> decoded;
        EXPECT_EQ(decode(h.stream, &decoded), "");
        EXPECT_EQ(recon.size(), static_cast<size_t>(frames) * 176 * 144 * 3 / 2);
        EXPECT_TRUE(decoded == recon)
            << decoded.size() << " bytes decoded, " << recon.size() << " reconstructed";
    }
}

TEST(H264Encoder, BackchannelStoredWholeAndReturnedOnce) {
    Harness h("h264");
    struct Case {
        size_t payload;
        bool stored;
    } cases[] = {{56, true}, {57, false}, {0, true}};
    // The store holds 64 bytes including the 8-byte header, so a payload of 56 just fits and 57 is
    // refused whole rather than cut. A bare header with no payload is still a message.
    for (const Case& k : cases) {
        SCOPED_TRACE("payload " + std::to_string(k.payload));
        std::vector<uint8_t> m(8 + k.payload, 0x5A);
        m[0] = 18;
        m[1] = 6;
        m[2] = 0;
        m[3] = static_cast<uint8_t>(k.payload);
        h264_encoder_ops.media_control(h.enc, m.data(), m.size());
        // One byte under the full 64 is refused even when the waiting message is 8 bytes long, and
        // the refusal does not use the message up: the next read still gets it. The successful
        // read empties the store.
        uint8_t small[63];
        EXPECT_FALSE(h264_encoder_ops.get_backchannel(h.enc, small, sizeof(small)));
        uint8_t out[64];
        EXPECT_EQ(h264_encoder_ops.get_backchannel(h.enc, out, sizeof(out)), k.stored);
        if (k.stored) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + m.size()), m);
        }
        EXPECT_FALSE(h264_encoder_ops.get_backchannel(h.enc, out, sizeof(out)));
    }
}

TEST(H264Encoder, MalformedMediaControlEndsTheWalk) {
    Harness h("h264");
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> m(rng() % 80);
        for (uint8_t& b : m) b = static_cast<uint8_t>(rng());
        // The first byte is set to the message type that the well-formed messages here use, so the
        // random remainder, lengths included, reaches the parsing of the message body. Sizes run
        // from 0 to 79 bytes and include the empty message.
        if (!m.empty()) m[0] = 18;
        h264_encoder_ops.media_control(h.enc, m.data(), m.size());
    }
    // The object still works: a well-formed message afterwards is taken.
    uint8_t out[64];
    (void)h264_encoder_ops.get_backchannel(h.enc, out, sizeof(out));
    // The read before this one discards whatever a random message may have left in the store, so
    // the next read can only return this message: 8 header bytes and 4 of payload, the last at
    // index 11.
    uint8_t m[12] = {18, 6, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4};
    h264_encoder_ops.media_control(h.enc, m, sizeof(m));
    ASSERT_TRUE(h264_encoder_ops.get_backchannel(h.enc, out, sizeof(out)));
    EXPECT_EQ(out[11], 4);
}

TEST(H264Encoder, AppDataTravelsAsSeiUntilTheQueueIsFull) {
    Harness h("h264");
    h.setQp(30);
    std::vector<uint8_t> payload(200, 0x11);
    for (int i = 0; i < 4; ++i) h264_encoder_ops.app_data(h.enc, payload.data(), payload.size());
    Surface s = makeFrame(64, 48, 0, 1);
    h.encode(s.get(), 0);
    // Three of the four 208-byte messages fit into 768 bytes.
    ASSERT_GE(h.stream.size(), 5u);
    // The byte follows a four-byte start code, and 0x66 & 0x1F is 6, the SEI type, so the app data
    // leads the stream.
    EXPECT_EQ(h.stream[4], 0x66);
    size_t ones = 0;
    for (uint8_t b : h.stream) ones += b == 0x11;
    // Three payloads of 200 give 600 bytes of 0x11, while a fourth message would need 832 bytes in
    // the queue. The room up to 800 allows for the same value turning up by chance in the coded
    // picture.
    EXPECT_GE(ones, 600u);
    EXPECT_LT(ones, 800u);
}

}  // namespace

namespace {

// The units of an Annex B stretch: NAL types, SEI units as "sei<payload type>".
std::string unitList(const std::vector<uint8_t>& stream, size_t from) {
    std::string list;
    // Starting at the given offset lets a caller list just the units of its latest picture.
    size_t pos = from;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    while (h264_next_annexb_unit(stream.data(), stream.size(), &pos, &unit, &bytes)) {
        int type = unit[0] & 31;
        if (!list.empty()) list += ' ';
        // The byte after an SEI unit's header is its payload type, so a recovery point reads
        // "sei6". An IDR picture with its parameter sets in front would read "7 8 5".
        list += type == 6 && bytes > 1 ? "sei" + std::to_string(unit[1]) : std::to_string(type);
    }
    return list;
}

}  // namespace

// A requested gradual refresh starts with the parameter sets and, for a peer
// that announces reference selection, a recovery point; its band of intra
// columns crosses the picture and ends. A period starts the next one. The
// stream decodes to our reconstruction throughout.
TEST_F(H264EncoderFfmpeg, GradualRefreshCarriesParameterSetsAndARecoveryPoint) {
    Harness h("h264");
    h.setQp(30);
    uint8_t hello[24] = {18, 1, 0, 16};
    hello[16] = 0x04;  // RPS
    h264_encoder_ops.media_control(h.enc, hello, sizeof(hello));
    std::vector<uint8_t> recon;
    std::vector<std::string> units;
    auto code = [&](int f) {
        // The stream is not cleared between pictures, because ffmpeg needs all of it at the end;
        // remembering its length separates this picture's units from the earlier ones.
        size_t from = h.stream.size();
        Surface s = makeFrame(176, 144, f, 9);
        h.clock += 3003;
        EXPECT_EQ(h.encode(s.get(), 3003u * static_cast<uint64_t>(f)).outcome, H264_FRAME_CODED);
        appendReconstruction(h.enc, &recon);
        units.push_back(unitList(h.stream, from));
    };
    code(0);
    h264_encoder_control_params request{};
    request.gradual_refresh_request = 1;
    h264_encoder_ops.control(h.enc, &request);
    for (int f = 1; f < 7; ++f) code(f);
    h264_encoder_control_params period{};
    period.gradual_refresh_period_present = 1;
    period.period_ms = 1000;
    h264_encoder_ops.control(h.enc, &period);
    // A period of 1000 ms is 90000 ticks at 90 kHz, so this jump makes the next refresh due at
    // picture 7. Picture 8 follows just 3003 ticks later and must not start another.
    h.clock += 100000;
    for (int f = 7; f < 9; ++f) code(f);
    auto has = [](const std::string& list, const std::string& what) {
        // Spaces around both strings make the search match whole entries, so "6" is not found
        // inside "sei6".
        return (' ' + list + ' ').find(' ' + what + ' ') != std::string::npos;
    };
    for (int f = 0; f < 9; ++f) {
        bool start = f == 1 || f == 7;
        // The IDR at picture 0 brings parameter sets but no recovery point; the refresh starts at
        // 1 and 7 bring both. The pictures between them must carry neither.
        EXPECT_EQ(has(units[f], "7") && has(units[f], "8"), f == 0 || start)
            << f << ": " << units[f];
        EXPECT_EQ(has(units[f], "sei6"), start) << f << ": " << units[f];
    }
    std::vector<uint8_t> decoded;
    EXPECT_EQ(decode(h.stream, &decoded), "");
    EXPECT_TRUE(decoded == recon);
}

// Inputs that carry processing limits (macroblocks per second for moving and
// still macroblocks) are skipped until the picture's share of them has
// passed; both limits must be given.
TEST(H264Encoder, ThroughputLimitsSkipInputsThatComeTooSoon) {
    struct Case {
        uint32_t moving, still;
        std::vector<h264_encoder_frame_outcome> outcomes;
    };
    // 99 macroblocks at 1000 per second need 8910 ticks.
    const Case cases[] = {
        {1000,
         1000,
         {H264_FRAME_CODED, H264_FRAME_THROUGHPUT_SKIP, H264_FRAME_THROUGHPUT_SKIP,
          H264_FRAME_CODED}},
        {1000, 0, {H264_FRAME_CODED, H264_FRAME_CODED, H264_FRAME_CODED, H264_FRAME_CODED}},
    };
    for (const Case& c : cases) {
        // Discardable pictures are switched on, so the third input would normally be one. The
        // check below shows that it is not, even in the row where one limit is zero and nothing is
        // skipped.
        Harness h("h264", true);
        h.setQp(30);
        std::vector<h264_encoder_frame_outcome> outcomes;
        for (int f = 0; f < 4; ++f) {
            Surface s = makeFrame(176, 144, f, 3);
            s->encode_rates[0] = c.moving;
            s->encode_rates[1] = c.still;
            // Inputs arrive at 0, 3003, 6006 and 9009 ticks. With 8910 needed after the first, the
            // two in the middle come too soon and the fourth is coded.
            h264_encoder_frame_report r = h.encode(s.get(), 3003u * static_cast<uint64_t>(f));
            outcomes.push_back(r.outcome);
            EXPECT_FALSE(r.discardable);  // limited inputs are always references
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.moving << " " << c.still;
    }
}

// The option text switches the loop filter: "dbf=0;" codes pictures without
// it (another reconstruction than the default's), and both streams decode to
// their reconstructions.
TEST_F(H264EncoderFfmpeg, OptionTextTurnsTheLoopFilterOff) {
    std::vector<uint8_t> recons[2];
    for (int filter = 0; filter < 2; ++filter) {
        Harness h("h264");
        h.setQp(36);
        h264_encoder_control_params options{};
        // Run 0 turns the loop filter off and run 1 leaves it at its default.
        options.option_text = filter ? "i4=1;partition_search=1;" : "dbf=0;i4=0;";
        h264_encoder_ops.control(h.enc, &options);
        for (int f = 0; f < 4; ++f) {
            Surface s = makeFrame(176, 144, 2 * f, 5);
            ASSERT_EQ(h.encode(s.get(), 3003u * static_cast<uint64_t>(f)).outcome,
                      H264_FRAME_CODED);
            appendReconstruction(h.enc, &recons[filter]);
        }
        std::vector<uint8_t> decoded;
        EXPECT_EQ(decode(h.stream, &decoded), "");
        EXPECT_TRUE(decoded == recons[filter]) << filter;
    }
    // Both streams have already matched their own reconstructions, so a difference here shows that
    // the option text reached the coding and was not ignored.
    EXPECT_FALSE(recons[0] == recons[1]);
}

namespace {

// A textured pattern that pans by two samples a picture.
Surface makePanning(int w, int h, int frame) {
    // Built once and shared by all pictures. The grain is looked up by the panned column u, so it
    // moves with the pattern, and a motion search can follow it as it could not follow fresh
    // noise.
    static std::vector<uint8_t> grain = [] {
        std::vector<uint8_t> g(4096 * 64);
        std::mt19937 rng(11);
        for (uint8_t& v : g) v = static_cast<uint8_t>(rng() % 16);
        return g;
    }();
    Surface s = makeFrame(w, h, 0, 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int u = x + 2 * frame;
            // The largest sum is 64 + 63 + 47 + 15 = 189, so the pattern does not wrap.
            s->y[y * s->stride_y + x] =
                static_cast<uint8_t>(64 + (u % 128) / 2 + (y % 96) / 2 +
                                     grain[static_cast<size_t>(y % 64) * 4096 + u % 4096]);
        }
    }
    return s;
}

double lumaPsnr(const videosurface* source, const h264_encoder* enc) {
    h264_yuv_planes p{};
    int w = 0, h = 0;
    // Zero stands for no reconstruction and lies far below real quality. Identical pictures are
    // capped at 99 further down, which avoids a division by zero; a mean squared error of 1 gives
    // about 48.1 dB.
    if (!h264_encoder_last_reconstruction(enc, &p, &w, &h)) return 0;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double d = static_cast<double>(source->y[y * source->stride_y + x]) -
                       static_cast<double>(p.y[y * p.stride_y + x]);
            sum += d * d;
        }
    }
    double mse = sum / (static_cast<double>(w) * h);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Under the rate control a discardable picture gets a smaller share of the
// bits than a reference (weights 0.7 and 1.3: some five quantiser steps),
// never so small that its quality collapses.
TEST(H264Encoder, RateControlledDiscardablePicturesKeepTheirQuality) {
    Harness h("h264", true);
    h.setQp(0, 300000);
    int reference_qp = 0;
    double reference_psnr = 0;
    for (int f = 0; f < 16; ++f) {
        SCOPED_TRACE(f);
        Surface s = makePanning(176, 144, f);
        h264_encoder_frame_report r = h.encode(s.get(), 3000u * static_cast<uint64_t>(f));
        ASSERT_EQ(r.outcome, H264_FRAME_CODED);
        ASSERT_EQ(r.discardable, f >= 2 && f % 2 == 0);
        EXPECT_GE(r.qp, 15);
        EXPECT_LE(r.qp, 50);
        double psnr = lumaPsnr(s.get(), h.enc);
        // A reference sets the yardstick for the discardable picture that follows it, so each
        // comparison is between neighbours of nearly the same content.
        if (!r.discardable) {
            reference_qp = r.qp;
            reference_psnr = psnr;
            continue;
        }
        if (f < 6) continue;  // the rate control still learns both kinds
        // The weights differ by 1.3 / 0.7 = 1.86 times. As the quantiser's step size doubles every
        // six steps, that is 6 * log2(1.86), about 5.4, and the bound rounds it up to 6.
        EXPECT_LE(r.qp, reference_qp + 6);
        EXPECT_GT(psnr, reference_psnr - 3.0);
    }
}

// A fixed quantiser still depends on the picture's kind: an IDR two below,
// a discardable picture four above, the reference after it one above.
TEST(H264Encoder, FixedQuantiserFollowsThePictureKind) {
    for (bool discardable : {false, true}) {
        SCOPED_TRACE(discardable ? "discardable" : "references only");
        Harness h("h264", discardable);
        h.setQp(30);
        std::vector<int> qps;
        for (int f = 0; f < 6; ++f) {
            Surface s = makePanning(176, 144, f);
            h264_encoder_frame_report r = h.encode(s.get(), 3000u * static_cast<uint64_t>(f));
            ASSERT_EQ(r.outcome, H264_FRAME_CODED);
            qps.push_back(r.qp);
        }
        // With 30 set, the IDR gets 28, discardable pictures 34 and the references after them 31.
        // The second picture follows the IDR and not a discardable one, so it stays at 30.
        const std::vector<int> expected = discardable ? std::vector<int>{28, 30, 34, 31, 34, 31}
                                                      : std::vector<int>{28, 30, 30, 30, 30, 30};
        EXPECT_EQ(qps, expected);
    }
}

namespace {

// Coded slices (NAL unit types 1 and 5) of an Annex B stream.
int sliceUnits(const std::vector<uint8_t>& stream) {
    int slices = 0;
    // Four-byte start codes are found through their last three bytes, and emulation prevention
    // keeps the pattern out of the unit's contents. The bound makes sure that the header byte
    // after a start code exists.
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        int type = stream[i + 3] & 0x1F;
        slices += type == 1 || type == 5;
    }
    return slices;
}

}  // namespace

// A restricted picture is held to the bits of one slice: the block quantiser
// rises with the share each row has spent, so that a detailed picture at a
// fine fixed quantiser still codes one slice per macroblock row and stays
// within a slice's bytes per row; the same picture without the restriction
// takes several times the bits.
TEST(H264Encoder, RestrictedPicturesStayWithinTheLargestFrame) {
    constexpr int kWidth = 352, kHeight = 288, kRows = kHeight / 16;
    size_t unrestricted_bytes = 0;
    // The unrestricted run has to come first: its largest picture is what the restricted ones are
    // measured against.
    for (bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
        Harness h("h264_tip", false, false, restricted);
        h.setQp(12);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            // Cleared for each picture, so that the slice count and the size below are those of
            // one picture.
            h.stream.clear();
            Surface s = makePanning(kWidth, kHeight, f);
            h264_encoder_frame_report r = h.encode(s.get(), 3000u * static_cast<uint64_t>(f));
            ASSERT_EQ(r.outcome, H264_FRAME_CODED);
            if (!restricted) {
                unrestricted_bytes = std::max(unrestricted_bytes, h.stream.size());
                continue;
            }
            EXPECT_EQ(sliceUnits(h.stream), kRows);
            // 288 / 16 gives 18 rows, so the limit is 3200 * 18 = 57600 bytes for the picture,
            // start codes and parameter sets included.
            EXPECT_LE(h.stream.size(), size_t{3200} * kRows);
            EXPECT_LT(h.stream.size() * 2, unrestricted_bytes);
        }
    }
}
