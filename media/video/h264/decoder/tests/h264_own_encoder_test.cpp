// Streams of our own encoder, as a byte stream and as RTP packets: every
// decoded picture equals the encoder's reconstruction of it; the pixel
// aspect of the coded picture reaches the decoded one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

using H264DecoderTest::Bytes;

// One row of kOwnCases, initialised by position. The slice rows go into the coder's configuration,
// the slice bytes are set after its creation, and the QP is passed with every picture.
struct OwnCase {
    const char* name;
    int width;
    int height;
    bool cabac;
    bool high_profile;
    int slice_rows;
    int slice_bytes;
    int qp;
};

// Frames of a scrolling gradient with a block moving across it, so that P
// pictures carry motion, residual and intra macroblocks.
struct Source {
    int width;
    int height;
    Bytes y, u, v;
    // Fills the three planes for the given frame number. The content depends on nothing but that
    // number and the size, so the tests get the same pictures on every run.
    void make(int frame) {
        y.assign(size_t(width) * size_t(height), 0);
        u.assign(size_t(width / 2) * size_t(height / 2), 0);
        v.assign(u.size(), 0);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                // The gradient moves three columns a frame and stays between 40 and 150: 40 + 159
                // / 2 + 95 / 3 is 40 + 79 + 31.
                int value = 40 + ((c + 3 * frame) % 160) / 2 + ((r * 7 + frame) % 96) / 3;
                // The block is 24 columns wide, covers rows 16 to 55 and moves 8 columns a frame,
                // so in frame 7 it covers columns 56 to 79. Its values run from 214 down to 175,
                // above the gradient's maximum of 150, which keeps its edges sharp.
                bool block =
                    c >= 8 * frame % width && c < 8 * frame % width + 24 && r >= 16 && r < 56;
                y[size_t(r) * size_t(width) + size_t(c)] = uint8_t(block ? 230 - r : value);
            }
        }
        for (size_t i = 0; i < u.size(); ++i) {
            // U runs over the plain sample index and so continues across row ends, with values 100
            // to 149. V changes by row, from 140 down to 101. The two planes differ, so swapped
            // chroma would show.
            u[i] = uint8_t(100 + (i + size_t(frame)) % 50);
            v[i] = uint8_t(140 - (i / size_t(width / 2) + size_t(frame)) % 40);
        }
    }
};

// One picture's planes back to back, visible samples only.
Bytes packPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int stride_y, int stride_uv,
                 int width, int height) {
    // Padding beyond the visible width is left out. Reconstruction and decoded surface both pass
    // through here, so they can be compared even where their strides differ.
    Bytes frame;
    for (int row = 0; row < height; ++row) {
        frame.insert(frame.end(), y + row * stride_y, y + row * stride_y + width);
    }
    for (const uint8_t* plane : {u, v}) {
        for (int row = 0; row < height / 2; ++row) {
            frame.insert(frame.end(), plane + row * stride_uv, plane + row * stride_uv + width / 2);
        }
    }
    return frame;
}

// The two vectors run in parallel: entry n of each belongs to source frame n.
struct Coded {
    std::vector<Bytes> pictures;  // Annex B units of each picture
    std::vector<Bytes> reconstructions;
};

// Codes the frames of Source one after another and keeps, for each, the coded bytes and the
// picture the encoder itself arrived at. The decoder has to reproduce that picture, not the
// source, since coding is lossy.
Coded encode(const OwnCase& c, int frames) {
    Coded coded;
    h264_picture_coder_config config{};
    config.width = c.width;
    config.height = c.height;
    config.bitrate = 1000000;
    config.slice_rows = c.slice_rows;
    config.cabac = c.cabac;
    config.high_profile = c.high_profile;
    h264_picture_coder* coder = nullptr;
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here and the null check below leaves with an empty result.
    EXPECT_EQ(h264_picture_coder_create(&config, &coder), 0);
    if (!coder) {
        return coded;
    }
    h264_picture_coder_set_slice_budget(coder, c.slice_bytes);
    Source source{c.width, c.height, {}, {}, {}};
    for (int f = 0; f < frames; ++f) {
        source.make(f);
        // The source planes are packed, so their strides are simply the width and half of it.
        h264_yuv_planes in{source.y.data(), source.u.data(), source.v.data(), c.width, c.width / 2};
        h264_coded_picture out{};
        EXPECT_EQ(h264_picture_coder_encode(coder, &in, f == 0, c.qp, nullptr, &out), 0);
        // Copied before the next encode call, so nothing depends on how long the coder keeps its
        // output buffer.
        coded.pictures.emplace_back(out.data, out.data + out.length);
        // Must be read right after the encode call it belongs to; after the next one it would
        // describe another picture.
        h264_yuv_planes r = h264_picture_coder_reconstruction(coder);
        coded.reconstructions.push_back(
            packPlanes(r.y, r.u, r.v, r.stride_y, r.stride_uv, c.width, c.height));
    }
    h264_picture_coder_destroy(coder);
    return coded;
}

// Filled by collect. Unlike the coded side it needs the size beforehand, because collect copies
// that many samples from the surface.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<Bytes> frames;
    std::vector<uint32_t> statuses;
};

void collect(void* user, const h264_decoder_output* out) {
    auto* d = static_cast<Decoded*>(user);
    // Only non-zero statuses are kept, so an empty vector means that no record reported anything.
    if (out->status != 0) {
        d->statuses.push_back(out->status);
    }
    const videosurface* s = out->surface;
    if (out->no_picture || !s) {
        return;
    }
    d->frames.push_back(
        packPlanes(s->y, s->u, s->v, s->stride_y, s->stride_uv, d->width, d->height));
}

class H264OwnEncoder : public ::testing::TestWithParam<OwnCase> {
protected:
    // Sets up the block allocator before the decoder is created. output_user points into the
    // fixture, which stays alive until after TearDown has destroyed the decoder.
    void SetUp() override {
        h264_block_allocator_init();
        const OwnCase& c = GetParam();
        m_decoded.width = c.width;
        m_decoded.height = c.height;
        h264_decoder_params params{};
        params.output = collect;
        params.output_user = &m_decoded;
        params.codec_name = c.high_profile ? "h264hp" : "h264";
        params.stream_name = "own";
        m_decoder = h264_decoder_create(&params);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use m_decoder
        // without checking it.
        ASSERT_NE(m_decoder, nullptr);
    }
    void TearDown() override { h264_decoder_destroy(m_decoder); }

    // The count comes first and is fatal, as the loop indexes both vectors with the same number. A
    // fatal failure here leaves only this helper, not the test that called it.
    void expectReconstructions(const Coded& coded) {
        ASSERT_EQ(m_decoded.frames.size(), coded.reconstructions.size());
        for (size_t f = 0; f < coded.reconstructions.size(); ++f) {
            EXPECT_TRUE(m_decoded.frames[f] == coded.reconstructions[f]) << "picture " << f;
        }
    }

    h264_decoder* m_decoder = nullptr;
    Decoded m_decoded;
};

// One first picture and seven that can refer back to earlier ones.
constexpr int kFrames = 8;

TEST_P(H264OwnEncoder, TheByteStreamDecodesToTheReconstruction) {
    Coded coded = encode(GetParam(), kFrames);
    Bytes stream;
    // The units carry Annex B start codes, so joining the pictures end to end gives a valid byte
    // stream.
    for (const Bytes& picture : coded.pictures) {
        stream.insert(stream.end(), picture.begin(), picture.end());
    }
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(m_decoder, &input);
    EXPECT_TRUE(m_decoded.statuses.empty());
    expectReconstructions(coded);
}

// The same pictures as in the byte stream test, but split into payloads and handed over packet by
// packet, so the decoder has to put units and pictures together itself.
TEST_P(H264OwnEncoder, RtpPacketsDecodeToTheReconstruction) {
    Coded coded = encode(GetParam(), kFrames);
    // Runs on across pictures without a gap; a gap would look like packet loss to the decoder.
    uint16_t sequence = 100;
    for (size_t f = 0; f < coded.pictures.size(); ++f) {
        std::vector<Bytes> payloads =
            H264DecoderTest::packetise(H264DecoderTest::splitUnits(coded.pictures[f]), 1100);
        for (size_t i = 0; i < payloads.size(); ++i) {
            // The marker bit is set on the last packet of a picture only, and the packets of one
            // picture share a timestamp. At the 90 kHz video clock 3000 ticks are one picture at
            // 30 frames per second.
            rtp_packet* p = rtp_packet_create(nullptr, 96, i + 1 == payloads.size(), sequence++,
                                              uint32_t(3000 * f), 0x5678, payloads[i].data(),
                                              payloads[i].size());
            ASSERT_NE(p, nullptr);
            // Arrival keeps pace with the timestamps: 33 ms a picture against 3000 / 90 = 33.3 ms.
            p->arrival_time = 1000 + 33 * f;
            h264_decoder_input input{};
            input.packet = p;
            h264_decoder_decode(m_decoder, &input);
            // The test gives up its reference after each call and does not touch the packet again.
            rtp_packet_release(p);
        }
    }
    expectReconstructions(coded);
}

// Both entropy coders run without slicing; after that come High profile, slicing by rows, slicing
// by bytes, and a larger picture. The last column falls to 20 in the byte budget case, where a
// lower QP yields more bytes to split.
const OwnCase kOwnCases[] = {
    {"Cavlc", 320, 240, false, false, 0, 0, 28},
    {"Cabac", 320, 240, true, false, 0, 0, 28},
    {"HighProfileCabac", 320, 240, true, true, 0, 0, 24},
    {"CavlcSliceRows", 352, 288, false, false, 3, 0, 30},
    {"CabacSliceBudget", 352, 288, true, false, 0, 900, 20},
    {"Cavlc720p", 1280, 720, false, false, 0, 0, 32},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264OwnEncoder, ::testing::ValuesIn(kOwnCases),
                         [](const ::testing::TestParamInfo<OwnCase>& info) {
                             return std::string(info.param.name);
                         });

// The pixel aspect a picture carries, and the one its source had (0:0 when
// it was made here, as a bridge's composed picture is).
struct AspectCase {
    const char* name;
    int width;
    int height;
    uint32_t par[2];
    uint32_t source_par[2];
};

// Keeps the pixel aspect of the latest picture. Records without one leave the pair alone, so it
// stays 0:0 when nothing was decoded.
void keepPar(void* user, const h264_decoder_output* out) {
    if (!out->no_picture && out->surface)
        *static_cast<std::pair<uint32_t, uint32_t>*>(user) = {out->surface->par[0],
                                                              out->surface->par[1]};
}

class H264OwnEncoderAspect : public ::testing::TestWithParam<AspectCase> {};

// Sends one picture through encoder and decoder and compares only the pixel aspect, which travels
// in the sequence parameter set's VUI.
TEST_P(H264OwnEncoderAspect, TheDecodedPictureHasThePixelAspectOfTheCodedOne) {
    h264_block_allocator_init();
    const AspectCase& c = GetParam();
    Bytes stream;
    h264_encoder_create_params ep{};
    // A lambda without captures converts to the plain function pointer the encoder takes, so the
    // stream has to come in through user. Output is appended, which allows for more than one call
    // per picture.
    ep.output = [](void* user, const h264_encoder_output* out) {
        static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), out->data,
                                          out->data + out->length);
    };
    ep.output_user = &stream;
    ep.codec_name = "h264";
    // A constant clock keeps the result independent of real time.
    ep.clock = [](void*) { return uint64_t(1000000); };
    h264_encoder* enc = h264_encoder_ops.create(&ep);
    ASSERT_NE(enc, nullptr);
    h264_encoder_rc_params rc{28, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, c.width, c.height, 0);
    ASSERT_NE(s, nullptr);
    Source source{c.width, c.height, {}, {}, {}};
    source.make(0);
    // The surface has strides of its own, so the packed source is copied row by row.
    for (int r = 0; r < c.height; ++r)
        std::copy_n(&source.y[size_t(r) * size_t(c.width)], c.width, s->y + r * s->stride_y);
    for (int r = 0; r < c.height / 2; ++r) {
        std::copy_n(&source.u[size_t(r) * size_t(c.width / 2)], c.width / 2,
                    s->u + r * s->stride_uv);
        std::copy_n(&source.v[size_t(r) * size_t(c.width / 2)], c.width / 2,
                    s->v + r * s->stride_uv);
    }
    // Both aspects have to be in place before encode is called. They are set apart so that a case
    // can give them different values.
    s->par[0] = c.par[0];
    s->par[1] = c.par[1];
    s->source_par[0] = c.source_par[0];
    s->source_par[1] = c.source_par[1];
    s->timestamp = 3003;
    h264_encoder_input in{s, 0};
    h264_encoder_ops.encode(enc, &in);
    // Surface and encoder are released before the next assertion, so a failure there leaks
    // neither.
    videosurface_destroy(s);
    h264_encoder_ops.destroy(enc);
    ASSERT_FALSE(stream.empty());

    std::pair<uint32_t, uint32_t> decoded{0, 0};
    h264_decoder_params dp{};
    dp.output = keepPar;
    dp.output_user = &decoded;
    dp.codec_name = "h264";
    dp.stream_name = "aspect";
    h264_decoder* dec = h264_decoder_create(&dp);
    ASSERT_NE(dec, nullptr);
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(dec, &input);
    h264_decoder_destroy(dec);
    // The expected value is the picture's own aspect. ScaledFromSquare tells the two apart: 16:11
    // must arrive, not the source's 1:1. The 5:4 case is not in the standard's table of ratios, so
    // it has to be sent as an explicit width and height.
    EXPECT_EQ(decoded, std::make_pair(c.par[0], c.par[1]));
}

// A composed picture of square pixels whose size suggests 12:11 must still
// say 1:1; a scaled picture says its own aspect, not its source's.
const AspectCase kAspectCases[] = {
    {"ComposedSquareCif", 352, 288, {1, 1}, {0, 0}},
    {"CameraQcif", 176, 144, {12, 11}, {12, 11}},
    {"ScaledFromSquare", 320, 240, {16, 11}, {1, 1}},
    {"ExtendedRatio", 320, 240, {5, 4}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Aspects, H264OwnEncoderAspect, ::testing::ValuesIn(kAspectCases),
                         [](const ::testing::TestParamInfo<AspectCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
