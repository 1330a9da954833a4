// Indexed colours and the colour table, lines, rectangles, crosses, plaques,
// the frame hash and the frame code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/colourspace.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Draws into YUV 4:2:0 surfaces and stamps or reads numeric marks that identify a frame. A colour
// travels as an index: small numbers pick from two fixed tables, while numbers from 256 up refer
// to a process-wide table that grows as new ARGB values are registered. Rectangles and crosses are
// built from the line routine, which resolves the index once and draws the same line on Y at full
// size and on U and V at half size. The frame hash works on a converted copy, and the frame code
// is stored as bright and dark luma blocks in two places that must agree when read back.
const uint32_t FIXED_RGB[8] = {0,          0xFF000000, 0xFFFFFFFF, 0xFFFF0000,
                               0xFF363E46, 0xFF808080, 0xFF00FF00, 0xFF000023};
// The same colours as FIXED_RGB by position, packed with Y in the low byte, then U, V and alpha.
// Red at index 3 is Y 0x4E, U 0x54, V 0xFF. The two tables must be edited together.
const uint32_t FIXED_YUV[8] = {0,          0xFF808000, 0xFF8080FF, 0xFFFF544E,
                               0xFF7C8444, 0xFF808080, 0xFF0000FF, 0xFF7F8F12};
const int FIRST_TABLE_INDEX = 256;
const int FIRST_TABLE_CAPACITY = 32;

struct ColourEntry {
    uint32_t argb;
    uint32_t yuv;
};

// Entries are appended and never removed or reordered, so an index handed out once keeps its
// meaning for the life of the process. The lock covers both the search and the append, so two
// threads asking for the same new colour get one entry.
class ColourTable {
public:
    int index_of(uint32_t argb) {
        VnStdLock hold(m_lock);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].argb == argb) return FIRST_TABLE_INDEX + static_cast<int>(i);
        }
        // Doubles the tracked capacity when it is used up: the 33rd distinct colour moves it from
        // 32 to 64. Repeated colours return earlier and never grow the table.
        if (m_entries.size() == m_capacity) {
            m_capacity *= 2;
            m_entries.reserve(m_capacity);
        }
        uint8_t y, u, v;
        colourspace_rgb_to_yuv(argb >> 16, argb >> 8, argb, &y, &u, &v);
        // Alpha is carried over from the ARGB value unchanged, so both forms of an entry have the
        // same top byte.
        m_entries.push_back(ColourEntry{argb, y | u << 8 | v << 16 | (argb & 0xFF000000u)});
        return FIRST_TABLE_INDEX + static_cast<int>(m_entries.size() - 1);
    }
    // Copies the entry out while the lock is held. A pointer into the vector could dangle as soon
    // as another thread appends and the storage moves.
    bool entry(int i, ColourEntry* out) {
        VnStdLock hold(m_lock);
        if (i < 0 || static_cast<size_t>(i) >= m_entries.size()) return false;
        *out = m_entries[static_cast<size_t>(i)];
        return true;
    }
    int capacity() {
        VnStdLock hold(m_lock);
        return static_cast<int>(m_capacity);
    }

private:
    VnStdMutex m_lock;
    std::vector<ColourEntry> m_entries VN_GUARDED_BY(m_lock);
    size_t m_capacity VN_GUARDED_BY(m_lock) = FIRST_TABLE_CAPACITY;
};

// Created once, never freed (it lives as long as the process).
ColourTable& colour_table() {
    static ColourTable* table = new ColourTable();
    return *table;
}

bool is_rgb(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 || fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24;
}

// Drops pixels outside the plane, which lets diagonal lines start or end off the surface.
void put(uint8_t* plane, int stride, int w, int h, int x, int y, uint8_t value) {
    if (x >= 0 && x < w && y >= 0 && y < h) plane[static_cast<ptrdiff_t>(y) * stride + x] = value;
}

// One line on one plane of size w x h.
void plane_line(uint8_t* plane, int stride, int w, int h, int x, int y, int dx, int dy,
                uint8_t value) {
    if (dx != 0 && dy != 0) {
        // n is at least 2 here because neither delta is zero, so the divisions below cannot divide
        // by zero. Stepping along the longer side leaves no gaps in the line.
        int n = std::max(std::abs(dx), std::abs(dy)) + 1;
        for (int i = 0; i < n; ++i) {
            int px = static_cast<int>(static_cast<float>(i) * dx / n + x + 0.5f);
            int py = static_cast<int>(static_cast<float>(i) * dy / n + y + 0.5f);
            put(plane, stride, w, h, px, py, value);
        }
    } else if (dy == 0) {
        if (y < 0 || y >= h) return;
        // Both ends are included and a negative dx works too: x 3 with dx 4 or x 7 with dx -4 both
        // fill columns 3 to 7. A zero dx and dy also lands here and sets one pixel.
        for (int px = std::max(0, std::min(x, x + dx)); px <= std::min(w - 1, std::max(x, x + dx));
             ++px) {
            plane[static_cast<ptrdiff_t>(y) * stride + px] = value;
        }
    } else {
        if (x < 0 || x >= w) return;
        for (int py = std::max(0, std::min(y, y + dy)); py <= std::min(h - 1, std::max(y, y + dy));
             ++py) {
            plane[static_cast<ptrdiff_t>(py) * stride + x] = value;
        }
    }
}

// Rounds towards minus infinity, so -1 stays -1 and a point left of or above the luma plane stays
// outside the chroma plane. Division would turn it into 0 and draw it.
int halve(int v) {
    return v >> 1;
}  // arithmetic halving

// Cell i of a block carries bit order[i]. Both tables are permutations of 0 to 15, so each bit is
// stored once per block, and writer and reader must use the same table for the same position.
const int CODE_ORDER_FIRST[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
const int CODE_ORDER_SECOND[16] = {0, 15, 1, 14, 2, 13, 3, 12, 4, 11, 5, 10, 6, 9, 7, 8};
const int CODE_MIN_WIDTH = 96;
const int CODE_MIN_HEIGHT = 32;

// A block is 8 by 2 cells of 8 pixels, so 64 by 16. At the minimum of 96 x 32 the second block
// starts at 0,0 and the first ends at row 32, so neither leaves the luma plane.
bool code_fits(const videosurface* s) {
    return s && s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->width >= CODE_MIN_WIDTH &&
           s->height >= CODE_MIN_HEIGHT;
}

void write_code_at(videosurface* s, int x0, int y0, const int* order, uint32_t code) {
    for (int i = 0; i < 16; ++i) {
        // Only the low 16 bits of the code are stored; 0x12345 reads back as 0x2345.
        uint8_t value = (code >> order[i]) & 1 ? 240 : 16;
        for (int r = 0; r < 8; ++r) {
            uint8_t* row = s->y + static_cast<ptrdiff_t>(y0 + 8 * (i / 8) + r) * s->stride_y + x0 +
                           8 * (i % 8);
            std::fill(row, row + 8, value);
        }
    }
}

int read_code_at(const videosurface* s, int x0, int y0, const int* order) {
    int code = 0;
    for (int i = 0; i < 16; ++i) {
        int sum = 0;
        for (int r = 0; r < 8; ++r) {
            const uint8_t* row = s->y + static_cast<ptrdiff_t>(y0 + 8 * (i / 8) + r) * s->stride_y +
                                 x0 + 8 * (i % 8);
            for (int c = 0; c < 8; ++c) sum += row[c];
        }
        // Uses the rounded mean of the 64 pixels, with 128 halfway between the written 16 and 240,
        // so a cell survives moderate changes to its pixels.
        if ((sum + 32) / 64 >= 128) code |= 1 << order[i];
    }
    return code;
}

uint32_t hash_words(uint32_t h, const uint8_t* row, int words) {
    for (int i = 0; i < words; ++i) {
        const uint8_t* p = row + 4 * i;
        // Builds the word from bytes in a fixed order, so the hash does not depend on the byte
        // order of the machine or the alignment of the row.
        uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        k *= 0x5BD1E995u;
        k ^= k >> 24;
        k *= 0x5BD1E995u;
        // Multiplying the running value before mixing in the next word makes the result depend on
        // word order.
        h = (h * 0x5BD1E995u) ^ k;
    }
    return h;
}

}  // namespace

// Index 0 and the range 8 to 255 are not accepted, although the fixed tables have a slot 0. They
// end in the fatal call, as does a table index that was never handed out.
uint32_t videoutils_colour_value(uint32_t fmt, int colour_index) {
    if (colour_index >= 1 && colour_index <= 7) {
        return is_rgb(fmt) ? FIXED_RGB[colour_index] : FIXED_YUV[colour_index];
    }
    ColourEntry e;
    if (colour_index >= FIRST_TABLE_INDEX &&
        colour_table().entry(colour_index - FIRST_TABLE_INDEX, &e)) {
        return is_rgb(fmt) ? e.argb : e.yuv;
    }
    printf("unknown colour %d\n", colour_index);
    vn_media_fatal("unknown colour %d", colour_index);
}

int videoutils_colour_argb(uint32_t argb) {
    return colour_table().index_of(argb);
}

int videoutils_colour_table_capacity() {
    return colour_table().capacity();
}

void videosurface_draw_line(videosurface* s, int x, int y, int dx, int dy, int colour_index) {
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        return;
    }
    uint32_t c = videoutils_colour_value(s->fmt, colour_index);
    videosurface_wait_rows(s, 7);
    plane_line(s->y, s->stride_y, s->width, s->height, x, y, dx, dy, static_cast<uint8_t>(c));
    int cw = s->width / 2, ch = s->height / 2;
    // Chroma gets halved coordinates: a luma line from x 5 with dx 3 covers columns 5 to 8, and
    // chroma columns 2 to 3.
    plane_line(s->u, s->stride_uv, cw, ch, halve(x), halve(y), halve(dx), halve(dy),
               static_cast<uint8_t>(c >> 8));
    plane_line(s->v, s->stride_uv, cw, ch, halve(x), halve(y), halve(dx), halve(dy),
               static_cast<uint8_t>(c >> 16));
}

// The far edges lie at x + w and y + h, so the outline spans w + 1 by h + 1 pixels: x 10 with w 20
// uses columns 10 and 30.
void videosurface_draw_rect(videosurface* s, int x, int y, int w, int h, int colour_index) {
    videosurface_draw_line(s, x, y, w, 0, colour_index);
    videosurface_draw_line(s, x, y, 0, h, colour_index);
    videosurface_draw_line(s, x + w, y, 0, h, colour_index);
    videosurface_draw_line(s, x, y + h, w, 0, colour_index);
}

void videosurface_draw_cross(videosurface* s, int x, int y, int size, int colour_index) {
    videosurface_draw_line(s, x, y, size, size, colour_index);
    videosurface_draw_line(s, x + size, y, -size, size, colour_index);
}

// Returns 0 for a null surface or a failed conversion.
uint32_t videosurface_hash(videosurface* s, bool with_chroma) {
    if (!s) {
        return 0;
    }
    videosurface* y = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!y) {
        return 0;
    }
    videosurface_wait_rows(y, 7);
    uint64_t pixels = static_cast<uint64_t>(y->width) * static_cast<uint64_t>(y->height);
    // The area seeds the hash, so frames of different area start from different values.
    uint32_t h = static_cast<uint32_t>(pixels) ^ 0xDEADBEEFu;
    for (int r = 0; r < y->height; ++r)
        h = hash_words(h, y->y + static_cast<ptrdiff_t>(r) * y->stride_y, y->width / 4);
    // Whole words only: a width of 322 hashes 80 luma words and skips the last two columns, and 40
    // words per chroma row.
    if (with_chroma) {
        for (const uint8_t* plane : {y->u, y->v}) {
            for (int r = 0; r < y->height / 2; ++r) {
                h = hash_words(h, plane + static_cast<ptrdiff_t>(r) * y->stride_uv,
                               (y->width / 2) / 4);
            }
        }
    }
    videosurface_destroy(y);
    return h;
}

void videosurface_write_frame_code(videosurface* s, uint32_t code) {
    if (!code_fits(s)) {
        return;
    }
    videosurface_wait_rows(s, 7);
    write_code_at(s, 16, 16, CODE_ORDER_FIRST, code);
    write_code_at(s, s->width - 96, s->height - 32, CODE_ORDER_SECOND, code);
}

int videosurface_read_frame_code(videosurface* s) {
    if (!code_fits(s)) {
        return -1;
    }
    videosurface_wait_rows(s, 7);
    int a = read_code_at(s, 16, 16, CODE_ORDER_FIRST);
    int b = read_code_at(s, s->width - 96, s->height - 32, CODE_ORDER_SECOND);
    // A result of 0 to 65535 is a code; -1 means the surface is unsuitable or the two blocks
    // disagree.
    return a == b ? a : -1;
}
