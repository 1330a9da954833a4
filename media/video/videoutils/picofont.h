// A bitmap font of 8 x 8 glyphs (1 to 5 pixels wide, 7 or 8 rows, line
// height 10) for debug text on YUV420 pictures: graph labels and overlays.
// Codes 32..127 that have no glyph, and all others, are drawn as '?'.
// Reentrant; the caller owns the surface it draws on.
#pragma once

#include <cstdint>

struct videosurface;

#define PICOFONT_FLAG_OUTLINE 1u  // not supported here (asserted clear)

// Draws white luma (and opaque alpha, when the surface has it) glyph by
// glyph; a glyph not wholly inside the picture is skipped but still moves the
// pen. Returns x. Nothing for other formats.
int picofont_draw(videosurface* s, const char* text, int x, int y, uint32_t flags);
// The size picofont_draw covers: a one-line text exactly its columns; each
// earlier line one column more and 10 rows.
void picofont_measure(const char* text, int* width, int* height);
// The code itself when it has a glyph, else '?'.
int picofont_glyph_char(int code);
