/*
 * Builds the byte images that textures are filled from, each in a caller's vector sized to the
 * target, with the area beyond the picture padded. Planar pictures go through padPlane one plane
 * at a time, 4:2:2 ones through packYuv422 and RGB ones through rgbaRows. yuy2ToRgba is a second
 * stage: it takes rows in the order packYuv422 writes when uyvy is false. No state is kept between
 * calls.
 */
#include "client_core/qt_ui/video_display_window/src/video_display_upload.h"

#include <algorithm>
#include <cstring>

#include "media/records/videosurface/videosurface.h"

namespace ClientCore {
namespace QtUi {

void padPlane(const uint8_t* src, int stride, int w, int h, int tw, int th, bool constantFill,
              uint8_t fill, std::vector<uint8_t>* out) {
    out->resize(size_t(tw) * size_t(th));
    uint8_t* d = out->data();
    for (int r = 0; r < th; ++r) {
        uint8_t* row = d + size_t(r) * size_t(tw);
        if (r >= h && constantFill) {
            std::memset(row, fill, size_t(tw));
            continue;
        }
        // Rows past the picture reuse its last one: with h = 5, rows 5 and up read source row 4. h
        // must be at least 1 and tw at least w, otherwise tw - w wraps to a huge size_t in the
        // fill below.
        const uint8_t* s = src + size_t(std::min(r, h - 1)) * size_t(stride);
        std::memcpy(row, s, size_t(w));
        std::memset(row + w, constantFill ? fill : s[w - 1], size_t(tw - w));
    }
}

void packYuv422(const videosurface* s, int tw, int th, bool uyvy, bool halveChroma,
                std::vector<uint8_t>* out) {
    out->assign(size_t(tw) * size_t(th) * 2, 0);
    const int pairs = s->width / 2;
    // Halving keeps neutral chroma neutral: 128 gives 257 / 2 = 128, while 16 becomes 72 and 240
    // becomes 184.
    auto chroma = [halveChroma](uint8_t c) { return halveChroma ? uint8_t((c + 129) / 2) : c; };
    for (int r = 0; r < th; ++r) {
        uint8_t* d = out->data() + size_t(r) * size_t(tw) * 2;
        const bool inside = r < s->height;
        const uint8_t* y = s->y + size_t(r) * size_t(s->stride_y);
        const uint8_t* u = s->u + size_t(r / 2) * size_t(s->stride_uv);
        const uint8_t* v = s->v + size_t(r / 2) * size_t(s->stride_uv);
        for (int p = 0; p < tw / 2; ++p, d += 4) {
            uint8_t y0 = 0x33, y1 = 0x33, cu = 0x80, cv = 0x80;
            if (inside && p < pairs) {
                y0 = y[2 * p];
                y1 = y[2 * p + 1];
                cu = chroma(u[p]);
                cv = chroma(v[p]);
            }
            if (uyvy) {
                d[0] = cu, d[1] = y0, d[2] = cv, d[3] = y1;
            } else {
                d[0] = y0, d[1] = cu, d[2] = y1, d[3] = cv;
            }
        }
    }
}

void rgbaRows(const videosurface* s, int tw, int th, std::vector<uint8_t>* out) {
    out->resize(size_t(tw) * size_t(th) * 4);
    uint8_t* d = out->data();
    for (int r = 0; r < th; ++r) {
        for (int c = 0; c < tw; ++c, d += 4) {
            uint32_t p = 0xFF333333u;
            if (r < s->height && c < s->width)
                p = s->rgb[size_t(r) * size_t(s->stride_rgb) + size_t(c)];
            // Shifting the 32-bit pixel, instead of copying its bytes, gives the same R, G, B, A
            // order on little and big endian machines.
            d[0] = uint8_t(p >> 16);
            d[1] = uint8_t(p >> 8);
            d[2] = uint8_t(p);
            d[3] = uint8_t(p >> 24);
        }
    }
}

namespace {

uint8_t clamp255(float v) {
    // The cast truncates, so 0.5 is added first to round to nearest.
    return uint8_t(std::min(255.0f, std::max(0.0f, v + 0.5f)));
}

void toRgba(int Y, int U, int V, uint8_t* d) {
    const float y = float(Y) - 16.0f, u = float(U) - 128.0f, v = float(V) - 128.0f;
    // With neutral chroma, Y = 16 gives 0 and Y = 235 gives 1.164 * 219 = 254.9, which rounds to
    // 255.
    d[0] = clamp255(1.164f * y + 1.793f * v);
    d[1] = clamp255(1.164f * y - 0.213f * u - 0.533f * v);
    d[2] = clamp255(1.164f * y + 2.112f * u);
    d[3] = 255;
}

}  // namespace

void yuy2ToRgba(const std::vector<uint8_t>& yuy2, int tw, int th, std::vector<uint8_t>* out) {
    out->resize(size_t(tw) * size_t(th) * 4);
    for (int r = 0; r < th; ++r) {
        const uint8_t* s = yuy2.data() + size_t(r) * size_t(tw) * 2;
        uint8_t* d = out->data() + size_t(r) * size_t(tw) * 4;
        for (int p = 0; p < tw / 2; ++p, s += 4, d += 8) {
            toRgba(s[0], s[1], s[3], d);
            toRgba(s[2], s[1], s[3], d + 4);
        }
    }
}

}  // namespace QtUi
}  // namespace ClientCore
