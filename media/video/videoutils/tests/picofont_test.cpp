/*
 * Checks the tiny font by measuring strings and by drawing into small surfaces whose luma rows are
 * then compared as text. The surfaces are barely larger than the glyphs, so positions, gaps and
 * edge handling show up column by column.
 */
#include "media/video/videoutils/picofont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/records/videosurface/videosurface.h"

namespace {

TEST(Picofont, MeasuresLinesAsDrawn) {
    struct Case {
        const char* text;
        int w, h;
    } cases[] = {{"", 0, 0},   {"  ", 7, 7}, {" \n ", 4, 17}, {" \n", 4, 10},
                 {"ag", 9, 8}, {"#", 4, 7},  {"Wi", 9, 7},    {"..", 3, 7}};
    for (const Case& c : cases) {
        int w = -1, h = -1;
        picofont_measure(c.text, &w, &h);
        EXPECT_EQ(w, c.w) << "'" << c.text << "'";
        EXPECT_EQ(h, c.h) << "'" << c.text << "'";
    }
    int glyphs = 0;
    // A code without a glyph comes back as '?', so just the codes that have one map to themselves
    // and are counted.
    for (int code = 0; code < 256; ++code) glyphs += picofont_glyph_char(code) == code;
    EXPECT_EQ(glyphs, 72);
    EXPECT_EQ(picofont_glyph_char('#'), '?');
    EXPECT_EQ(picofont_glyph_char(200), '?');
}

// Luma columns 0..w-1 of row r as '#' (255) and '.' (anything else).
std::string row(videosurface* s, int r, int w) {
    std::string out;
    for (int c = 0; c < w; ++c) out += s->y[r * s->stride_y + c] == 255 ? '#' : '.';
    return out;
}

TEST(Picofont, DrawsUnknownCodesAsQuestionMarksAndSkipsGlyphsAtTheEdge) {
    videosurface_ensure_init();
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 8, 0);
    // Luma starts at 0 so that row() shows '#' only where the drawing wrote 255.
    for (int r = 0; r < 8; ++r) memset(s->y + r * s->stride_y, 0, 16);
    EXPECT_EQ(picofont_draw(s, "a#b", 1, 0, 0), 1);
    // a at 1..4, '?' at 6..9, b at 11..14.
    EXPECT_EQ(row(s, 0, 16), ".......##..#....");
    EXPECT_EQ(row(s, 6, 16), "..###..#...###..");
    videosurface* t = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 8, 8, 0);
    for (int r = 0; r < 8; ++r) memset(t->y + r * t->stride_y, 0, 8);
    picofont_draw(t, "HHH", -2, 0, 0);  // the first crosses the edge: skipped
    // A skipped glyph still moves the position on by 5: the first H starts at -2, the second at 3
    // and fills columns 3..6, and the third would start at 8, past the last column.
    EXPECT_EQ(row(t, 3, 8), "...####.");
    videosurface_destroy(s);
    videosurface_destroy(t);
}

}  // namespace
