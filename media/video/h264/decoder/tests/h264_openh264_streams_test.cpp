// Pictures of streams made by libopenh264's encoder (in this process:
// Baseline with CAVLC or Main with CABAC, fixed QP, one or four slices,
// long-term references, temporal layers) against ffmpeg's decoding of the
// same streams, frame by frame. libopenh264 is a peer package of
// tools/deps.sh; where it is not installed the cases are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if VN_TEST_OPENH264
#include <wels/codec_api.h>
#endif

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of kOpenCases. The rows are initialised by position, so the order of the fields is part
// of the table: a field added in the middle would shift the values of the rows below. Rows that
// stop early take the defaults given here.
struct OpenCase {
    const char* name;
    int width;
    int height;
    int frames;
    int slices;
    int qp;
    bool cabac = false;  // Main profile (whose sequence sets constraint_set4 and 5)
    // Long-term references: the IDR picture marked long-term, memory
    // management operations 1, 4 and 6 and list modifications naming
    // long-term pictures.
    bool long_term = false;
    int temporal_layers = 1;  // above 1: list modifications over several references
    int references = 1;
    const char* source = "testsrc";
};

#if VN_TEST_OPENH264
// The I420 frames back to back coded by libopenh264 (no frame skipping, one
// IDR at the start); empty when it fails.
Bytes encodeOpenh264(const OpenCase& c, const Bytes& yuv) {
    ISVCEncoder* encoder = nullptr;
    // Nothing has been created at this point, so this is the one exit that does not go through
    // Uninitialize and WelsDestroySVCEncoder.
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) {
        return {};
    }
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt param;
    // The defaults fill the whole structure, so they must come before the assignments below, which
    // override single fields.
    encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = c.width;
    param.iPicHeight = c.height;
    // With rate control off the layer's iDLayerQp is the QP of the pictures. Otherwise the encoder
    // would choose its own QP and the qp column of the table would lose its meaning.
    param.iRCMode = RC_OFF_MODE;
    param.fMaxFrameRate = 25;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    param.iTemporalLayerNum = c.temporal_layers;
    param.iEntropyCodingModeFlag = c.cabac ? 1 : 0;
    param.bEnableFrameSkip = false;
    // Zero means no periodic intra pictures, so everything after the first picture is predicted
    // and the reference handling is exercised up to the last frame.
    param.uiIntraPeriod = 0;
    param.iNumRefFrame = c.references;
    param.bEnableLongTermReference = c.long_term;
    if (c.long_term) {
        param.iLTRRefNum = 1;
        // The long-term cases run for 30 frames, which spans six periods of 5.
        param.iLtrMarkPeriod = 5;
    }
    // The only spatial layer repeats the size and rate of the whole picture; the profile, QP and
    // slicing are set per layer.
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = c.width;
    layer.iVideoHeight = c.height;
    layer.fFrameRate = 25;
    layer.uiProfileIdc = c.cabac ? PRO_MAIN : PRO_BASELINE;
    layer.iDLayerQp = c.qp;
    layer.sSliceArgument.uiSliceMode = c.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(c.slices);
    // From here on failures are gathered in ok and not returned. Later steps are short-circuited
    // once it is false, and control still reaches the clean-up at the end.
    bool ok = encoder->InitializeExt(&param) == 0;
    int format = videoFormatI420;
    ok = ok && encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) == 0;
    size_t luma = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    // I420 has two chroma planes of a quarter of the luma size. For 176x144 the luma is 25344
    // bytes and the frame 38016.
    size_t frame = luma * 3 / 2;
    // The loop below computes its pointers without further checks, so a source file that is too
    // short has to be caught here.
    ok = ok && yuv.size() >= frame * static_cast<size_t>(c.frames);
    Bytes out;
    for (int n = 0; ok && n < c.frames; ++n) {
        // pData takes pointers to non-const bytes, hence the cast; nothing here writes through
        // them.
        uint8_t* y = const_cast<uint8_t*>(yuv.data()) + frame * static_cast<size_t>(n);
        SSourcePicture picture{};
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = c.width;
        picture.iPicHeight = c.height;
        picture.iStride[0] = c.width;
        picture.iStride[1] = picture.iStride[2] = c.width / 2;
        picture.pData[0] = y;
        picture.pData[1] = y + luma;
        // U follows the luma and V follows U. For 176x144 they begin at 25344 and 31680 within the
        // frame.
        picture.pData[2] = y + luma + luma / 4;
        // Milliseconds: 40 per picture is the 25 frames per second set above.
        picture.uiTimeStamp = static_cast<long long>(n) * 40;
        SFrameBSInfo info{};
        // A skipped frame counts as a failure, because the test pairs source frames and decoded
        // pictures one to one.
        ok = encoder->EncodeFrame(&picture, &info) == cmResultSuccess &&
             info.eFrameType != videoFrameTypeSkip;
        // One picture may come as several layers, for instance parameter sets apart from slices.
        // The units of a layer lie back to back in pBsBuf with their start codes, so the sum of
        // their lengths is the size to copy.
        for (int l = 0; ok && l < info.iLayerNum; ++l) {
            const SLayerBSInfo& bs = info.sLayerInfo[l];
            size_t bytes = 0;
            for (int k = 0; k < bs.iNalCount; ++k) {
                bytes += static_cast<size_t>(bs.pNalLengthInByte[k]);
            }
            out.insert(out.end(), bs.pBsBuf, bs.pBsBuf + bytes);
        }
    }
    // The stream was copied into out, so it outlives the encoder's own buffers.
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    // A stream cut short by a failure is dropped whole, so the caller needs to test only for
    // empty.
    return ok ? out : Bytes{};
}
#endif

// Our pictures, the width x height samples of each as I420.
struct Frames {
    int width;
    int height;
    std::vector<Bytes> frames;
    std::vector<uint32_t> statuses;  // of every record
};

// The decoder's output callback; user is the Frames passed as output_user. Its width and height
// must be set before decoding starts, as they decide how much of the surface is copied.
void collect(void* user, const h264_decoder_output* out) {
    auto* d = static_cast<Frames*>(user);
    // Recorded before the early return, so that a record without a picture still has its status
    // checked.
    d->statuses.push_back(out->status);
    const videosurface* s = out->surface;
    if (out->no_picture || !s) {
        return;
    }
    Bytes frame;
    // Rows are copied one at a time because the stride may be larger than the visible width. The
    // result has the packed layout of ffmpeg's rawvideo output.
    for (int row = 0; row < d->height; ++row) {
        frame.insert(frame.end(), s->y + row * s->stride_y, s->y + row * s->stride_y + d->width);
    }
    for (const uint8_t* plane : {s->u, s->v}) {
        for (int row = 0; row < d->height / 2; ++row) {
            frame.insert(frame.end(), plane + row * s->stride_uv,
                         plane + row * s->stride_uv + d->width / 2);
        }
    }
    d->frames.push_back(frame);
}

class H264Openh264Streams : public ::testing::TestWithParam<OpenCase> {};

// ffmpeg makes the source, libopenh264 codes it, and ffmpeg and our decoder each decode the same
// bytes. Since both decode one stream, the coding loss cancels out and the pictures must match
// exactly.
TEST_P(H264Openh264Streams, EveryFrameEqualsFfmpegs) {
#if !VN_TEST_OPENH264
    VN_REQUIRE_PEER(false, "libopenh264 (Debian libopenh264-dev) was not found by the build");
#else
    const OpenCase& c = GetParam();
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg"));
    std::string dir = TestSupport::makeTempFolder("h264_openh264");
    std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string output;
    // Standard error is folded into the captured output, so a failing command shows its message in
    // the assertion.
    ASSERT_EQ(TestSupport::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi "
                                      "-i " +
                                          std::string(c.source) + "=size=" + size +
                                          ":rate=25 -frames:v " + std::to_string(c.frames) +
                                          " -pix_fmt yuv420p -f rawvideo '" + dir + "/s.yuv' 2>&1",
                                      &output),
              0)
        << output;
    Bytes stream = encodeOpenh264(c, TestSupport::readFile(dir + "/s.yuv"));
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(TestSupport::writeFile(dir + "/s.264", stream));
    ASSERT_EQ(TestSupport::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -threads 1 "
                                      "-i '" +
                                          dir + "/s.264' -f rawvideo -pix_fmt yuv420p '" + dir +
                                          "/ref.yuv' 2>&1",
                                      &output),
              0)
        << output;
    Bytes reference = TestSupport::readFile(dir + "/ref.yuv");
    // Stream and reference are both in memory by now, so the folder can go before the decoder
    // runs.
    TestSupport::runCommand("rm -rf '" + dir + "'");

    h264_block_allocator_init();
    Frames decoded{c.width, c.height, {}, {}};
    h264_decoder_params params{};
    params.output = collect;
    params.output_user = &decoded;
    params.codec_name = "h264";
    params.stream_name = "test";
    h264_decoder* decoder = h264_decoder_create(&params);
    ASSERT_NE(decoder, nullptr);
    // The whole stream is handed over in a single call; collect gathers the pictures.
    h264_decoder_input input{stream.data(), stream.size(), nullptr};
    h264_decoder_decode(decoder, &input);
    h264_decoder_destroy(decoder);

    size_t frame_bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3 / 2;
    const std::vector<Bytes>& frames = decoded.frames;
    // Both sizes are fatal checks, since the loop below cuts its ranges out of reference by frame
    // number.
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(reference.size(), frame_bytes * static_cast<size_t>(c.frames));
    for (size_t f = 0; f < frames.size(); ++f) {
        Bytes expected(reference.begin() + static_cast<long>(f * frame_bytes),
                       reference.begin() + static_cast<long>((f + 1) * frame_bytes));
        // Compared as a bool so that a mismatch prints the frame number and not the bytes of two
        // whole pictures.
        EXPECT_TRUE(frames[f] == expected) << "frame " << f;
    }
    // The expected vector is as many zeros as there are records, so one non-zero status fails and
    // shows its position.
    EXPECT_EQ(decoded.statuses, std::vector<uint32_t>(decoded.statuses.size(), 0));
#endif
}

const OpenCase kOpenCases[] = {
    {"Qcif", 176, 144, 8, 1, 26},
    {"CifFourSlices", 352, 288, 6, 4, 30},
    {"HdLowQp", 1280, 720, 3, 1, 18},
    {"MainCabac", 352, 288, 8, 1, 26, true},
    {"MainCabacFourSlices", 352, 288, 6, 4, 30, true},
    {"LongTermReferences", 352, 288, 30, 1, 26, false, true, 1, 1, "testsrc2"},
    {"LongTermReferencesCabacFourSlices", 352, 288, 30, 4, 26, true, true, 1, 2, "testsrc2"},
    {"TemporalLayersFourReferences", 352, 288, 30, 1, 26, false, false, 3, 4, "testsrc2"},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264Openh264Streams, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             // The name becomes the suffix of the test name, so it must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
