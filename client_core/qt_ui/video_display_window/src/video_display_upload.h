// Filling texture images from surfaces: the padded planes, packed 4:2:2
// rows, RGBA rows and the CPU conversion of the fallback technique. Pure
// functions over caller buffers; any thread.
#pragma once

#include <cstdint>
#include <vector>

struct videosurface;

namespace ClientCore {
namespace QtUi {

inline int roundUp16(int n) {
    return (n + 15) & ~15;
}

// One plane of w x h samples into a tw x th image: the columns and rows
// beyond are the last column and row repeated, or fill when constantFill.
void padPlane(const uint8_t* src, int stride, int w, int h, int tw, int th, bool constantFill,
              uint8_t fill, std::vector<uint8_t>* out);
// The YUV420 surface as packed 4:2:2 rows of tw x th pixels (two picture
// rows share a chroma row), in YUY2 (Y U Y V) or UYVY (U Y V Y) order;
// beyond the content dark grey (Y 0x33, chroma 0x80); halveChroma takes
// every chroma sample c to (c + 129) / 2.
void packYuv422(const videosurface* s, int tw, int th, bool uyvy, bool halveChroma,
                std::vector<uint8_t>* out);
// RGBA bytes (R, G, B, A) of an RGB32 surface; beyond the content 0xFF333333.
void rgbaRows(const videosurface* s, int tw, int th, std::vector<uint8_t>* out);
// Packed YUY2 rows to RGBA bytes (BT.709, video range), chroma shared by
// each pixel pair.
void yuy2ToRgba(const std::vector<uint8_t>& yuy2, int tw, int th, std::vector<uint8_t>* out);

}  // namespace QtUi
}  // namespace ClientCore
