/*
 * Draws and measures short texts from a constant glyph table. Drawing and measuring both look
 * characters up through glyph_of, so a code without a glyph takes the width of '?' in both.
 * picofont_draw waits for the surface's rows, then walks the text with a pen position and hands
 * each glyph that fits to draw_glyph, which does no bounds checks of its own. The two walks treat
 * newlines and the gap between glyphs separately, so a change to the spacing in one has to be made
 * in the other.
 */
#include "media/video/videoutils/picofont.h"

#include <cstddef>

#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// One table entry. Eight rows of eight bits fill the 64-bit mask exactly, so a glyph cannot grow
// beyond 8 x 8 without changing this layout and the shift in draw_glyph.
struct Glyph {
    uint8_t width;   // 1..5
    uint8_t height;  // 7 or 8; 0: no glyph
    uint64_t bits;   // pixel (c, r) is bit c + 8 r
};

// Codes 32..127.
const Glyph kGlyphs[96] = {
    {3, 7, 0x0000000000000000ULL},  // ' '
    {0, 0, 0},                      // 33
    {0, 0, 0},                      // 34
    {0, 0, 0},                      // 35
    {0, 0, 0},                      // 36
    {0, 0, 0},                      // 37
    {0, 0, 0},                      // 38
    {0, 0, 0},                      // 39
    {0, 0, 0},                      // 40
    {0, 0, 0},                      // 41
    {0, 0, 0},                      // 42
    {5, 7, 0x000004041F040400ULL},  // '+'
    {2, 8, 0x0102020000000000ULL},  // ','
    {4, 7, 0x000000000F000000ULL},  // '-'
    {1, 7, 0x0001000000000000ULL},  // '.'
    {0, 0, 0},                      // 47
    {4, 7, 0x0006090909090906ULL},  // '0'
    {3, 7, 0x0007020202020302ULL},  // '1'
    {4, 7, 0x000F010204080906ULL},  // '2'
    {4, 7, 0x0007080806080807ULL},  // '3'
    {4, 7, 0x000808080F090909ULL},  // '4'
    {4, 7, 0x000708080701010FULL},  // '5'
    {4, 7, 0x0006090907010106ULL},  // '6'
    {4, 7, 0x000202020404080FULL},  // '7'
    {4, 7, 0x0006090906090906ULL},  // '8'
    {4, 7, 0x000608080E090906ULL},  // '9'
    {1, 7, 0x0000010000010000ULL},  // ':'
    {0, 0, 0},                      // 59
    {0, 0, 0},                      // 60
    {4, 7, 0x0000000F000F0000ULL},  // '='
    {3, 7, 0x0000010204020100ULL},  // '>'
    {4, 7, 0x0002000204080906ULL},  // '?'
    {0, 0, 0},                      // 64
    {4, 7, 0x000909090F090906ULL},  // 'A'
    {4, 7, 0x0007090907090907ULL},  // 'B'
    {4, 7, 0x0006090101010906ULL},  // 'C'
    {4, 7, 0x0007090909090907ULL},  // 'D'
    {4, 7, 0x000F01010701010FULL},  // 'E'
    {4, 7, 0x000101010701010FULL},  // 'F'
    {4, 7, 0x000E09090D010906ULL},  // 'G'
    {4, 7, 0x000909090F090909ULL},  // 'H'
    {3, 7, 0x0007020202020207ULL},  // 'I'
    {4, 7, 0x0006090908080808ULL},  // 'J'
    {4, 7, 0x0009090503050909ULL},  // 'K'
    {4, 7, 0x000F010101010101ULL},  // 'L'
    {5, 7, 0x0011111115151B11ULL},  // 'M'
    {4, 7, 0x0009090D0D0B0B09ULL},  // 'N'
    {4, 7, 0x0006090909090906ULL},  // 'O'
    {4, 7, 0x0001010107090907ULL},  // 'P'
    {4, 7, 0x000A050909090906ULL},  // 'Q'
    {4, 7, 0x0009090507090907ULL},  // 'R'
    {4, 7, 0x000708080601010EULL},  // 'S'
    {3, 7, 0x0002020202020207ULL},  // 'T'
    {4, 7, 0x0006090909090909ULL},  // 'U'
    {5, 7, 0x00040A0A11111111ULL},  // 'V'
    {5, 7, 0x00111B1515111111ULL},  // 'W'
    {5, 7, 0x0011110A040A1111ULL},  // 'X'
    {5, 7, 0x00040404040A1111ULL},  // 'Y'
    {4, 7, 0x000F01010204080FULL},  // 'Z'
    {0, 0, 0},                      // 91
    {0, 0, 0},                      // 92
    {0, 0, 0},                      // 93
    {0, 0, 0},                      // 94
    {4, 8, 0x0F00000000000000ULL},  // '_'
    {0, 0, 0},                      // 96
    {4, 7, 0x000E090E08060000ULL},  // 'a'
    {4, 7, 0x0007090909070101ULL},  // 'b'
    {4, 7, 0x000E0101010E0000ULL},  // 'c'
    {4, 7, 0x000E0909090E0808ULL},  // 'd'
    {4, 7, 0x000E010F09060000ULL},  // 'e'
    {4, 7, 0x00020202020F020CULL},  // 'f'
    {4, 8, 0x06080E09090E0000ULL},  // 'g'
    {4, 7, 0x0009090909070101ULL},  // 'h'
    {3, 7, 0x0007020202030002ULL},  // 'i'
    {3, 8, 0x0304040404060004ULL},  // 'j'
    {4, 7, 0x0009050305090101ULL},  // 'k'
    {3, 7, 0x0007020202020203ULL},  // 'l'
    {5, 7, 0x00151515150B0000ULL},  // 'm'
    {4, 7, 0x0009090909070000ULL},  // 'n'
    {4, 7, 0x0006090909060000ULL},  // 'o'
    {4, 8, 0x0101070909070000ULL},  // 'p'
    {4, 8, 0x08080E09090E0000ULL},  // 'q'
    {4, 7, 0x00010101030D0000ULL},  // 'r'
    {4, 7, 0x00070806010E0000ULL},  // 's'
    {4, 7, 0x000C0202020F0202ULL},  // 't'
    {4, 7, 0x000E090909090000ULL},  // 'u'
    {5, 7, 0x00040A0A11110000ULL},  // 'v'
    {5, 7, 0x000A151511110000ULL},  // 'w'
    {5, 7, 0x00110A040A110000ULL},  // 'x'
    {4, 8, 0x06080E0909090000ULL},  // 'y'
    {4, 7, 0x000F0102040F0000ULL},  // 'z'
    {0, 0, 0},                      // 123
    {0, 0, 0},                      // 124
    {0, 0, 0},                      // 125
    {0, 0, 0},                      // 126
    {0, 0, 0},                      // 127
};

// Two rows more than the tallest glyph, so neighbouring lines do not touch.
constexpr int kLineHeight = 10;

// The index stays within 0..95 because picofont_glyph_char returns either a code in 32..127 or
// '?', which has an entry of its own.
const Glyph& glyph_of(uint8_t code) {
    return kGlyphs[picofont_glyph_char(code) - 32];
}

// Precondition: the whole glyph box lies inside the picture. picofont_draw tests this before the
// call; nothing is clipped here.
void draw_glyph(videosurface* s, const Glyph& g, int x, int y) {
    for (int r = 0; r < g.height; ++r) {
        // The cast widens the row offset before the multiplication, so it is not computed in int.
        uint8_t* luma = s->y + static_cast<ptrdiff_t>(y + r) * s->stride_y + x;
        uint8_t* alpha =
            s->alpha ? s->alpha + static_cast<ptrdiff_t>(y + r) * s->stride_alpha + x : nullptr;
        for (int c = 0; c < g.width; ++c) {
            // Clear bits leave the picture as it was, so text has no background box.
            if (!((g.bits >> (c + 8 * r)) & 1)) continue;
            // Only luma is written; the chroma below the text stays and may tint it.
            luma[c] = 255;
            if (alpha) alpha[c] = 255;
        }
    }
}

}  // namespace

int picofont_glyph_char(int code) {
    // The range tests must come first, as they guard the table index. Code 33 is in range but has
    // height 0, so it becomes '?'.
    if (code < 32 || code > 127 || kGlyphs[code - 32].height == 0) return '?';
    return code;
}

int picofont_draw(videosurface* s, const char* text, int x, int y, uint32_t flags) {
    if (!s || !text || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return x;
    vn_media_assert(!(flags & PICOFONT_FLAG_OUTLINE), "picofont outline");
    // Must come before the first pixel is written, as draw_glyph accesses the planes directly.
    videosurface_wait_rows(
        s, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA | VIDEOSURFACE_PLANE_ALPHA);
    int pen = x;
    for (const char* p = text; *p; ++p) {
        // Plain char may be signed, so the cast turns bytes above 127 into 128..255 instead of
        // negative codes. Each such byte draws its own '?', so a two-byte UTF-8 character shows as
        // two.
        const uint8_t code = static_cast<uint8_t>(*p);
        if (code == '\n') {
            pen = x;
            y += kLineHeight;
            continue;
        }
        const Glyph& g = glyph_of(code);
        // In a picture 100 wide, a 4-wide glyph at pen 97 would end at 101 and is skipped, while
        // the pen still moves on to 102.
        if (pen >= 0 && y >= 0 && pen + g.width <= s->width && y + g.height <= s->height) {
            draw_glyph(s, g, pen, y);
        }
        // One empty column separates glyphs.
        pen += g.width + 1;
    }
    return x;
}

void picofont_measure(const char* text, int* width, int* height) {
    // w is the widest finished line and h the rows of all finished lines; line and tallest
    // describe the line being read.
    int w = 0, h = 0, line = 0, tallest = 0;
    // Null text measures as empty, 0 x 0.
    for (const char* p = text ? text : ""; *p; ++p) {
        const uint8_t code = static_cast<uint8_t>(*p);
        if (code == '\n') {
            w = line > w ? line : w;
            h += kLineHeight;
            line = tallest = 0;
            continue;
        }
        const Glyph& g = glyph_of(code);
        // The gap column is added whenever another character follows, a newline included. "AB" is
        // 4 + 1 + 4 = 9 wide; "A\nB" is 5 wide, from its first line, and 10 + 7 = 17 high.
        line += g.width + (p[1] ? 1 : 0);
        tallest = g.height > tallest ? g.height : tallest;
    }
    *width = line > w ? line : w;
    *height = h + tallest;
}
