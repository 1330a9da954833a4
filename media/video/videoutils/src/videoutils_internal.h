// Shared helpers of the video utilities.
#pragma once

#include <cstdint>

#include "media/records/video/video_rect.h"

struct videosurface;

namespace VideoUtils {

// A copy after clipping: destination and source positions and the size.
struct CopyWindow {
    int dx, dy, sx, sy, w, h;
};
struct FillWindow {
    int x, y, w, h;
};

// Clips a copy of src_rect of src to dst at dst_coords (and the clip); false
// when nothing is left. Positions and sizes off the alignment are fatal.
bool clip_copy(const videosurface* dst, const videosurface* src, video_coords dst_coords,
               video_rect src_rect, const video_rect* clip, CopyWindow* out);
bool clip_fill(const videosurface* s, video_rect rect, const video_rect* clip, FillWindow* out);

// The chroma alpha of count chroma samples from two alpha rows.
void chroma_alpha_row(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count);
// Alpha over alpha: p and the destination alpha b updated from s with alpha.
void alpha_over_alpha_row(uint8_t* p, uint8_t* b, const uint8_t* s, const uint8_t* alpha,
                          int count);

}  // namespace VideoUtils
