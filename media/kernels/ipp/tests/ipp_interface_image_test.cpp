/*
 * Tests JPEG encoding and decoding of video surfaces, and the quantisation tables beneath them,
 * against libjpeg and ffmpeg. pattern() draws a test picture, encode() turns it into a JPEG, the
 * decoder makes a new surface from the bytes, and lumaPsnr() measures how much brightness detail
 * survived. Surfaces belong to the test that made or decoded them and must be destroyed there. A
 * second fixture adds a temporary folder and ffmpeg, so that each side also reads the other's
 * files.
 */
#include "media/kernels/ipp/ipp_interface_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

extern "C" {
#include <jpeglib.h>
}

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/codec_kit/jpeg_kit.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

class IppJpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
        // Surface support is initialised before pattern() or a decode creates the first surface.
        videosurface_ensure_init();
    }
    // A picture with gradients and an edge, as planes of a new surface.
    static videosurface* pattern(int width, int height) {
        // The caller owns the surface. Rows are addressed through the strides, which may be larger
        // than the width.
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                s->y[y * s->stride_y + x] =
                    static_cast<uint8_t>(x < width / 2 ? 40 + (x + y) % 160 : 200);
        // In 4:2:0, each chroma plane has half the width and half the height.
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < width / 2; x++) {
                s->u[y * s->stride_uv + x] = static_cast<uint8_t>(90 + x % 60);
                s->v[y * s->stride_uv + x] = static_cast<uint8_t>(160 - y % 50);
            }
        return s;
    }
    // Compares brightness only. b must hold as many rows and columns as surface a, with bStride
    // bytes from row to row.
    static double lumaPsnr(const videosurface* a, const uint8_t* b, int bStride) {
        double sum = 0;
        for (int y = 0; y < a->height; y++)
            for (int x = 0; x < a->width; x++) {
                const double d = a->y[y * a->stride_y + x] - b[y * bStride + x];
                sum += d * d;
            }
        const double mse = sum / (a->width * a->height);
        // Identical planes would divide by zero, so they count as 100 dB.
        return mse == 0 ? 100 : 10 * log10(255.0 * 255.0 / mse);
    }
    static std::vector<uint8_t> encode(videosurface* s, int quality) {
        ipp_jpeg_params params{};
        params.quality = quality;
        params.mode = 1;
        std::vector<uint8_t> out;
        EXPECT_EQ(ipp_jpeg_encode_surface(s, &params, &out), 0);
        // params also carries a result: colour starts at 0 and is filled in by the encoder.
        EXPECT_EQ(params.colour, 10);
        return out;
    }
};

TEST_F(IppJpeg, QualityTablesEqualLibjpegs) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // libjpeg needs the error manager before the object is created, and the input colour space
    // before the defaults are set.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    for (int q = 1; q <= 100; q++) {
        // TRUE limits entries to 255 as baseline JPEG requires. At quality 1 the scale is 5000
        // percent, so the first luma entry, 16, would become 800 and is cut to 255; the kit's
        // table must do the same.
        jpeg_set_quality(&info, q, TRUE);
        unsigned luma[64], chroma[64];
        jpeg_kit_quality_table(q, false, luma);
        jpeg_kit_quality_table(q, true, chroma);
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(luma[i], info.quant_tbl_ptrs[0]->quantval[i]) << q << " " << i;
            ASSERT_EQ(chroma[i], info.quant_tbl_ptrs[1]->quantval[i]) << q << " " << i;
        }
    }
    jpeg_destroy_compress(&info);
    unsigned unscaled[64];
    // Quality 0 returns the base table without scaling; 16 and 99 are its first and last luma
    // entries.
    jpeg_kit_quality_table(0, false, unscaled);
    EXPECT_EQ(unscaled[0], 16u);
    EXPECT_EQ(unscaled[63], 99u);
}

TEST_F(IppJpeg, OddSizesDecodeToTheEvenSizeBelow) {
    // 641x481 RGB: the library codes 4:2:0, the surface is 640x480.
    std::vector<uint8_t> rgb(641 * 481 * 3);
    // Fills the picture with uneven values, so that the coder has real content to work on.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 7 % 251);
    const jpeg_kit_encode_params params = {75, 0, false};
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(jpeg_kit_encode_rgb24(rgb.data(), 641 * 3, 641, 481, &params, &jpeg), 0);
    videosurface* s = ipp_jpeg_decode_to_surface(jpeg.data(), jpeg.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fmt, static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_YUV420));
    // The odd last column and row are dropped: 641 becomes 640 and 481 becomes 480.
    EXPECT_EQ(s->width, 640);
    EXPECT_EQ(s->height, 480);
    videosurface_destroy(s);
}

TEST_F(IppJpeg, RoundTripKeepsThePicture) {
    videosurface* s = pattern(320, 240);
    const auto jpeg = encode(s, 90);
    videosurface* back = ipp_jpeg_decode_to_surface(jpeg.data(), jpeg.size());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 320);
    // Compares with the picture before encoding, so the limit covers the losses of both encoding
    // and decoding.
    EXPECT_GT(lumaPsnr(s, back->y, back->stride_y), 35);
    videosurface_destroy(back);
    // A baseline file is all this encoder writes; an over-long comment is refused.
    ipp_jpeg_params params{};
    params.quality = 50;
    params.mode = 2;
    std::vector<uint8_t> out;
    EXPECT_EQ(ipp_jpeg_encode_surface(s, &params, &out), -10);
    // Back to the accepted mode, so that the comment length is the only reason left for refusal.
    params.mode = 1;
    // A JPEG segment's 16-bit length includes its own two bytes, so a comment can hold at most
    // 65533 bytes; 65534 is the first length too long.
    params.comment_length = 65534;
    EXPECT_EQ(ipp_jpeg_encode_surface(s, &params, &out), -10);
    videosurface_destroy(s);
}

TEST_F(IppJpeg, BadFilesGiveNoSurface) {
    videosurface* s = pattern(64, 48);
    auto jpeg = encode(s, 75);
    videosurface_destroy(s);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"header only", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 200)},
        {"truncated", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
    };
    // A frame header claiming 5000x48: refused before the picture is made.
    std::vector<uint8_t> huge = jpeg;
    // FF C0 starts the baseline frame header. After the marker come two bytes of length, one of
    // precision and two of height, so the width lies at offsets 7 and 8, high byte first: 5000 is
    // 0x13 0x88.
    for (size_t i = 0; i + 8 < huge.size(); i++)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 7] = 5000 >> 8;
            huge[i + 8] = 5000 & 0xFF;
            break;
        }
    cases.push_back({"5000 wide", huge});
    for (const Case& c : cases) {
        videosurface* out = ipp_jpeg_decode_to_surface(c.bytes.data(), c.bytes.size());
        // A truncated file still decodes (the library pads it); it must be whole-sized.
        if (out) {
            // Every other case must return null. For the truncated file both outcomes pass, but a
            // surface must have the full width.
            EXPECT_STREQ(c.what, "truncated");
            EXPECT_EQ(out->width, 64);
            videosurface_destroy(out);
        }
    }
}

// Inherits the suite setup and the picture helpers; only the folder and the ffmpeg calls are new.
class IppJpegFfmpeg : public IppJpeg {
protected:
    void SetUp() override {
        // Without ffmpeg the test fails and is not skipped.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("ipp_jpeg");
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }
    static std::vector<uint8_t> readFile(const std::string& path) {
        return TestSupport::readFile(path);
    }
    int ffmpeg(const std::string& args) {
        return TestSupport::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y " + args +
                                       " 2>&1");
    }
    std::string m_dir;
};

TEST_F(IppJpegFfmpeg, FfmpegReadsOursAndWeReadFfmpegs) {
    // Ours -> ffmpeg's mjpeg decoder.
    videosurface* s = pattern(352, 288);
    const auto ours = encode(s, 85);
    {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before ffmpeg opens it.
        std::ofstream(m_dir + "/ours.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(ours.data()),
                   static_cast<std::streamsize>(ours.size()));
    }
    ASSERT_EQ(ffmpeg("-i " + m_dir + "/ours.jpg -f rawvideo -pix_fmt gray " + m_dir + "/ours.y"),
              0);
    const auto theirY = readFile(m_dir + "/ours.y");
    // Gray raw video is one byte per pixel without padding, which is why 352 also serves as the
    // stride below.
    ASSERT_EQ(theirY.size(), 352u * 288u);
    const double toFfmpeg = lumaPsnr(s, theirY.data(), 352);
    printf("our JPEG read by ffmpeg: luma PSNR %.1f dB\n", toFfmpeg);
    EXPECT_GT(toFfmpeg, 35);
    videosurface_destroy(s);

    // ffmpeg's mjpeg encoder -> ours, against ffmpeg's own decoding.
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc=size=352x288:rate=1 -frames:v 1 -pix_fmt yuvj420p -q:v 3 " +
               m_dir + "/theirs.jpg"),
        0);
    ASSERT_EQ(
        ffmpeg("-i " + m_dir + "/theirs.jpg -f rawvideo -pix_fmt gray " + m_dir + "/theirs.y"), 0);
    // The same file is decoded by both sides, and ffmpeg's result is the reference.
    const auto file = readFile(m_dir + "/theirs.jpg");
    const auto reference = readFile(m_dir + "/theirs.y");
    videosurface* decoded = ipp_jpeg_decode_to_surface(file.data(), file.size());
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(reference.size(), 352u * 288u);
    const double fromFfmpeg = lumaPsnr(decoded, reference.data(), 352);
    printf("ffmpeg's JPEG read by us: luma PSNR %.1f dB against ffmpeg's decoding\n", fromFfmpeg);
    // Stricter than the 35 dB above: encoding loss is common to both pictures here, so only
    // differences between the two decoders remain.
    EXPECT_GT(fromFfmpeg, 45);
    videosurface_destroy(decoded);
}

}  // namespace
