// YUV420 <-> RGB32 against libswscale and libyuv (BT.709, limited range).
// The results are close but not equal by design: our YUV to RGB takes 15 and
// 127 as the black and grey offsets (not 16 and 128) and truncates in place
// of rounding, and our RGB to YUV chroma weights do not sum to zero (white
// gives U 132, V 130), as the pictures of the far end expect. Above 40 dB
// PSNR says the conversions are the same colour space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/records/videosurface/videosurface.h"

namespace {

const int W = 640;
const int H = 360;

// A smooth picture with edges: gradients, a disc and bars, as a camera sees.
videosurface* referencePicture() {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, W, H, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int r = 40 + 170 * x / W;
            int g = 30 + 180 * y / H;
            int b = 200 - 150 * (x + y) / (W + H);
            int dx = x - 400, dy = y - 180;
            if (dx * dx + dy * dy < 90 * 90) {
                r = 220, g = 180, b = 60;
            }
            if (x / 80 == 1 && y > 200) {
                r = g = b = 235 - (y - 200);
            }
            s->rgb[y * s->stride_rgb + x] = static_cast<uint32_t>(r << 16 | g << 8 | b);
        }
    }
    return s;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// R, G, B bytes of an RGB32 picture (top bytes ignored).
std::vector<uint8_t> rgbBytes(const uint32_t* rows, int stride) {
    std::vector<uint8_t> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int shift : {16, 8, 0})
                out.push_back(static_cast<uint8_t>(rows[y * stride + x] >> shift));
    return out;
}

std::vector<uint8_t> yuvBytes(const uint8_t* y, int ys, const uint8_t* u, const uint8_t* v,
                              int cs) {
    std::vector<uint8_t> out;
    for (int r = 0; r < H; ++r) out.insert(out.end(), y + r * ys, y + r * ys + W);
    for (const uint8_t* plane : {u, v})
        for (int r = 0; r < H / 2; ++r)
            out.insert(out.end(), plane + r * cs, plane + r * cs + W / 2);
    return out;
}

SwsContext* swsContext(AVPixelFormat from, AVPixelFormat to, bool fromYuv) {
    SwsContext* c =
        sws_getContext(W, H, from, W, H, to, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                       nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(c, bt709, fromYuv ? 0 : 1, bt709, fromYuv ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    return c;
}

// The planes the references decode: ours shifted by one, so that their black
// (16) and grey (128) offsets meet ours (15, 127); null shift: unchanged.
struct Planes {
    std::vector<uint8_t> y, u, v;
};

Planes shiftedPlanes(const videosurface* s, int shift) {
    Planes p;
    for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x)
            p.y.push_back(static_cast<uint8_t>(std::min(255, s->y[r * s->stride_y + x] + shift)));
    for (int r = 0; r < H / 2; ++r)
        for (int x = 0; x < W / 2; ++x) {
            p.u.push_back(static_cast<uint8_t>(std::min(255, s->u[r * s->stride_uv + x] + shift)));
            p.v.push_back(static_cast<uint8_t>(std::min(255, s->v[r * s->stride_uv + x] + shift)));
        }
    return p;
}

// PSNR of ours against libswscale and libyuv decoding the planes shifted.
void decodeAgainstReferences(const videosurface* yuv, const videosurface* ours, int shift,
                             double* vsSws, double* vsYuv) {
    Planes p = shiftedPlanes(yuv, shift);
    std::vector<uint32_t> sws(W * H), yuvlib(W * H);
    SwsContext* c = swsContext(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, true);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    int srcStride[3] = {W, W / 2, W / 2};
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(sws.data())};
    int dstStride[1] = {4 * W};
    sws_scale(c, src, srcStride, 0, H, dst, dstStride);
    sws_freeContext(c);
    libyuv::H420ToARGB(p.y.data(), W, p.u.data(), W / 2, p.v.data(), W / 2,
                       reinterpret_cast<uint8_t*>(yuvlib.data()), 4 * W, W, H);
    std::vector<uint8_t> mine = rgbBytes(ours->rgb, ours->stride_rgb);
    *vsSws = psnr(mine, rgbBytes(sws.data(), W));
    *vsYuv = psnr(mine, rgbBytes(yuvlib.data(), W));
}

TEST(ColourReference, Yuv420ToRgb32AgainstSwscaleAndLibyuv) {
    videosurface* rgb = referencePicture();
    videosurface* yuv = convert_rgb32_to_yuv420(rgb);
    videosurface* ours = convert_yuv420_to_rgb32(yuv);
    ASSERT_NE(ours, nullptr);
    double rawSws, rawYuv, sws, yuvlib;
    decodeAgainstReferences(yuv, ours, 0, &rawSws, &rawYuv);
    decodeAgainstReferences(yuv, ours, 1, &sws, &yuvlib);
    printf(
        "YUV420->RGB32 PSNR: %.2f dB against libswscale, %.2f dB against libyuv "
        "(offsets 15/127 met: %.2f dB, %.2f dB)\n",
        rawSws, rawYuv, sws, yuvlib);
    RecordProperty("psnr_swscale", std::to_string(sws));
    RecordProperty("psnr_libyuv", std::to_string(yuvlib));
    EXPECT_GT(sws, 40.0);
    EXPECT_GT(yuvlib, 40.0);
    EXPECT_GT(rawSws, 36.0);  // the offsets alone cost a few dB
    EXPECT_GT(rawYuv, 36.0);
    for (videosurface* s : {rgb, yuv, ours}) videosurface_destroy(s);
}

TEST(ColourReference, Rgb32ToYuv420AgainstSwscaleAndLibyuv) {
    videosurface* rgb = referencePicture();
    videosurface* ours = convert_rgb32_to_yuv420(rgb);
    ASSERT_NE(ours, nullptr);

    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
    SwsContext* c = swsContext(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, false);
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(rgb->rgb)};
    int srcStride[1] = {4 * rgb->stride_rgb};
    uint8_t* dst[3] = {y.data(), u.data(), v.data()};
    int dstStride[3] = {W, W / 2, W / 2};
    sws_scale(c, src, srcStride, 0, H, dst, dstStride);
    sws_freeContext(c);
    double vsSws = psnr(yuvBytes(ours->y, ours->stride_y, ours->u, ours->v, ours->stride_uv),
                        yuvBytes(y.data(), W, u.data(), v.data(), W / 2));

    // libyuv's RGB to YUV is BT.601 only: our planes go back through its
    // BT.709 decoder and are compared with the picture they came from. That
    // round trip shows the kept chroma weights (greys gain up to 4 in U and 2
    // in V, a tint of a few levels in a standard decoder), so its floor is
    // lower than the direct comparisons'.
    std::vector<uint32_t> back(W * H);
    libyuv::H420ToARGB(ours->y, ours->stride_y, ours->u, ours->stride_uv, ours->v, ours->stride_uv,
                       reinterpret_cast<uint8_t*>(back.data()), 4 * W, W, H);
    double vsYuv = psnr(rgbBytes(rgb->rgb, rgb->stride_rgb), rgbBytes(back.data(), W));
    printf("RGB32->YUV420 PSNR: %.2f dB against libswscale, %.2f dB through libyuv's decoder\n",
           vsSws, vsYuv);
    RecordProperty("psnr_swscale", std::to_string(vsSws));
    RecordProperty("psnr_libyuv", std::to_string(vsYuv));
    EXPECT_GT(vsSws, 40.0);
    EXPECT_GT(vsYuv, 35.0);
    for (videosurface* s : {rgb, ours}) videosurface_destroy(s);
}

}  // namespace
