#include "media/video/screen_grab/screen_grab_inproc.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_block.h"

namespace {

constexpr int kBlock = 16;
constexpr int kRefreshCycle = 32;  // one block row in this many is converted on every frame
constexpr uint8_t kHintChanged = 0;
constexpr uint8_t kHintUnchanged = 3;
constexpr uint8_t kExact = 1;
constexpr uint8_t kExactWithCursor = 2;
constexpr uint8_t kUnderCursor = 3;  // drawn with the cursor over it, not known exact
constexpr uint8_t kMixedRow = 0xFF;  // a row_fill value: the row's hints differ

inline int avg(int p, int q) {
    return (p + q + 1) >> 1;
}
inline uint8_t clamp255(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

// One 16 x 16 block of B, G, R, X pixels, edges past the capture left zero.
struct Block {
    uint8_t px[kBlock][kBlock][4];
};

// Where a block's pixels are read: straight from the capture for a block
// that lies inside it and has no cursor over it, else from a Block copy.
struct BlockView {
    const uint8_t* base;  // B, G, R, X of the block's top-left pixel
    size_t stride;        // bytes from one row of the block to the next
    const uint8_t* pixel(int row, int col) const {
        return base + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * 4;
    }
};

void loadBlock(const uint8_t* bgrx, size_t stride, int width, int height, int bx, int by,
               Block* block) {
    std::memset(block, 0, sizeof *block);
    const int rows = std::min(kBlock, height - by);
    const int cols = std::min(kBlock, width - bx);
    for (int r = 0; r < rows; ++r)
        std::memcpy(block->px[r],
                    bgrx + static_cast<size_t>(by + r) * stride + static_cast<size_t>(bx) * 4,
                    static_cast<size_t>(cols) * 4);
}

void blendCursor(const screen_grab_inproc_cursor& cursor, int bx, int by, Block* block) {
    for (int r = 0; r < kBlock; ++r) {
        const int cy = by + r - cursor.y;
        if (cy < 0 || cy >= cursor.height) continue;
        for (int c = 0; c < kBlock; ++c) {
            const int cx = bx + c - cursor.x;
            if (cx < 0 || cx >= cursor.width) continue;
            const uint32_t p =
                cursor.argb[static_cast<size_t>(cy) * static_cast<size_t>(cursor.width) +
                            static_cast<size_t>(cx)];
            const int a = static_cast<int>(p >> 24);
            for (int ch = 0; ch < 3; ++ch) {
                const int src = static_cast<int>((p >> (8 * ch)) & 0xff);
                block->px[r][c][ch] =
                    static_cast<uint8_t>((block->px[r][c][ch] * (255 - a) + src * a + 128) >> 8);
            }
        }
    }
}

// True when all n bytes equal `value` (sixteen at a time: a still screen
// checks every block row of its dirty map on every frame).
bool allBytes(const uint8_t* p, size_t n, uint8_t value) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(got, wanted)) != 0xffff) return false;
    }
    const uint64_t pattern = 0x0101010101010101ull * value;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word != pattern) return false;
    }
    for (; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

// The block column or row of a pixel coordinate, rounding down below 0 too.
int floorBlock(int v) {
    return v >= 0 ? v / kBlock : -((-v + kBlock - 1) / kBlock);
}

bool cursorOverlaps(const screen_grab_inproc_cursor* cursor, int bx, int by) {
    return cursor && cursor->argb && cursor->width > 0 && cursor->height > 0 &&
           cursor->x < bx + kBlock && cursor->x + cursor->width > bx && cursor->y < by + kBlock &&
           cursor->y + cursor->height > by;
}

// The block's 16 x 4 reduced form (each 4 rows averaged pairwise) replaces
// the stored one; true when they differ.
bool reduceScalar(const BlockView& block, uint8_t* stored) {
    bool changed = false;
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < kBlock; ++c)
            for (int ch = 0; ch < 4; ++ch) {
                const int r0 = block.pixel(g * 4, c)[ch], r1 = block.pixel(g * 4 + 1, c)[ch];
                const int r2 = block.pixel(g * 4 + 2, c)[ch], r3 = block.pixel(g * 4 + 3, c)[ch];
                const uint8_t value = static_cast<uint8_t>(avg(avg(r0, r1), avg(r2, r3)));
                uint8_t& at = stored[(g * kBlock + c) * 4 + ch];
                changed |= at != value;
                at = value;
            }
    return changed;
}

// Y = (23 R + 78 G + 8 B + 2112) >> 7 per pixel; U and V from each 2 x 2
// group: rows averaged first, then the two columns' terms summed.
void convertScalar(const BlockView& block, videosurface* s, int bx, int by) {
    for (int r = 0; r < kBlock; ++r) {
        uint8_t* y = s->y + static_cast<ptrdiff_t>(by + r) * s->stride_y + bx;
        for (int c = 0; c < kBlock; ++c) {
            const uint8_t* p = block.pixel(r, c);
            y[c] = clamp255((23 * p[2] + 78 * p[1] + 8 * p[0] + 2112) >> 7);
        }
    }
    for (int r = 0; r < kBlock / 2; ++r) {
        uint8_t* u = s->u + static_cast<ptrdiff_t>(by / 2 + r) * s->stride_uv + bx / 2;
        uint8_t* v = s->v + static_cast<ptrdiff_t>(by / 2 + r) * s->stride_uv + bx / 2;
        for (int c = 0; c < kBlock / 2; ++c) {
            int su = 0, sv = 0;
            for (int k = 0; k < 2; ++k) {
                const uint8_t* p0 = block.pixel(2 * r, 2 * c + k);
                const uint8_t* p1 = block.pixel(2 * r + 1, 2 * c + k);
                const int b = avg(p0[0], p1[0]), g = avg(p0[1], p1[1]), rr = avg(p0[2], p1[2]);
                su += 112 * b - 83 * g - 25 * rr;
                sv += 112 * rr - 101 * g - 9 * b;
            }
            u[c] = clamp255((su + 65792) >> 9);
            v[c] = clamp255((sv + 65792) >> 9);
        }
    }
}

// The same two steps with SSSE3, bit for bit: _mm_avg_epu8 is avg(), and
// every sum fits its lanes (Y at most 27795 before the offset, each pixel's
// chroma term within +-28560 as a pair of 16-bit products), so no result
// needs the clamp.
#define VN_SSSE3 __attribute__((target("ssse3")))

VN_SSSE3 bool reduceSsse3(const BlockView& block, uint8_t* stored) {
    __m128i differ = _mm_setzero_si128();
    for (int g = 0; g < 4; ++g)
        for (int q = 0; q < 4; ++q) {
            auto row = [&](int r) {
                return _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(block.pixel(g * 4 + r, q * 4)));
            };
            const __m128i out =
                _mm_avg_epu8(_mm_avg_epu8(row(0), row(1)), _mm_avg_epu8(row(2), row(3)));
            __m128i* at = reinterpret_cast<__m128i*>(stored + (g * kBlock + q * 4) * 4);
            differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(at), out));
            _mm_storeu_si128(at, out);
        }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xffff;
}

// Eight chroma samples of one row pair from its 16 averaged pixels in four
// registers: each pixel's B, G, R terms, then neighbouring pixels summed.
VN_SSSE3 inline __m128i chromaRow(const __m128i pixels[4], __m128i weights) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i offset = _mm_set1_epi32(65792);
    __m128i sums[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i a = _mm_madd_epi16(_mm_maddubs_epi16(pixels[2 * h], weights), ones);
        const __m128i b = _mm_madd_epi16(_mm_maddubs_epi16(pixels[2 * h + 1], weights), ones);
        sums[h] = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(a, b), offset), 9);
    }
    const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
    return _mm_packus_epi16(words, words);
}

VN_SSSE3 void convertSsse3(const BlockView& block, videosurface* s, int bx, int by) {
    const __m128i luma = _mm_setr_epi8(8, 78, 23, 0, 8, 78, 23, 0, 8, 78, 23, 0, 8, 78, 23, 0);
    const __m128i lumaOffset = _mm_set1_epi16(2112);
    for (int r = 0; r < kBlock; ++r) {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i a = _mm_maddubs_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.pixel(r, h * 8))), luma);
            const __m128i b = _mm_maddubs_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.pixel(r, h * 8 + 4))), luma);
            half[h] = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(a, b), lumaOffset), 7);
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(s->y + static_cast<ptrdiff_t>(by + r) * s->stride_y + bx),
            _mm_packus_epi16(half[0], half[1]));
    }
    const __m128i uWeights =
        _mm_setr_epi8(112, -83, -25, 0, 112, -83, -25, 0, 112, -83, -25, 0, 112, -83, -25, 0);
    const __m128i vWeights =
        _mm_setr_epi8(-9, -101, 112, 0, -9, -101, 112, 0, -9, -101, 112, 0, -9, -101, 112, 0);
    for (int r = 0; r < kBlock / 2; ++r) {
        __m128i pixels[4];
        for (int q = 0; q < 4; ++q)
            pixels[q] = _mm_avg_epu8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.pixel(2 * r, q * 4))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.pixel(2 * r + 1, q * 4))));
        const ptrdiff_t at = static_cast<ptrdiff_t>(by / 2 + r) * s->stride_uv + bx / 2;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s->u + at), chromaRow(pixels, uWeights));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s->v + at), chromaRow(pixels, vWeights));
    }
}

// The vector code in use: the best the processor has, or what a test chose.
std::atomic<int> g_vector_level{-1};

int vectorLevel() {
    int level = g_vector_level.load(std::memory_order_relaxed);
    if (level < 0) {
        level = __builtin_cpu_supports("ssse3") ? 1 : 0;
        g_vector_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

bool reduce(const BlockView& block, uint8_t* stored) {
    return vectorLevel() ? reduceSsse3(block, stored) : reduceScalar(block, stored);
}

void convertBlock(const BlockView& block, videosurface* s, int bx, int by) {
    if (vectorLevel()) {
        convertSsse3(block, s, bx, by);
    } else {
        convertScalar(block, s, bx, by);
    }
}

void copyBlock(const videosurface* from, videosurface* to, int bx, int by) {
    for (int r = 0; r < kBlock; ++r)
        std::memcpy(to->y + static_cast<ptrdiff_t>(by + r) * to->stride_y + bx,
                    from->y + static_cast<ptrdiff_t>(by + r) * from->stride_y + bx, kBlock);
    for (int r = 0; r < kBlock / 2; ++r) {
        std::memcpy(to->u + static_cast<ptrdiff_t>(by / 2 + r) * to->stride_uv + bx / 2,
                    from->u + static_cast<ptrdiff_t>(by / 2 + r) * from->stride_uv + bx / 2,
                    kBlock / 2);
        std::memcpy(to->v + static_cast<ptrdiff_t>(by / 2 + r) * to->stride_uv + bx / 2,
                    from->v + static_cast<ptrdiff_t>(by / 2 + r) * from->stride_uv + bx / 2,
                    kBlock / 2);
    }
}

bool paint(videosurface* s, int left, int top, int right, int bottom, uint8_t luma_a,
           uint8_t luma_b) {
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return false;
    left = std::max(0, left & ~1);
    top = std::max(0, top & ~1);
    right = std::min(s->width, right + (right & 1));
    bottom = std::min(s->height, bottom + (bottom & 1));
    if (right <= left || bottom <= top) return false;
    for (int row = top; row < bottom; ++row)
        for (int col = left; col < right; ++col)
            s->y[static_cast<ptrdiff_t>(row) * s->stride_y + col] =
                (((row / 8) ^ (col / 8)) & 1) ? luma_a : luma_b;
    for (int row = top / 2; row < bottom / 2; ++row) {
        std::memset(s->u + static_cast<ptrdiff_t>(row) * s->stride_uv + left / 2, 128,
                    static_cast<size_t>(right - left) / 2);
        std::memset(s->v + static_cast<ptrdiff_t>(row) * s->stride_uv + left / 2, 128,
                    static_cast<size_t>(right - left) / 2);
    }
    return true;
}

}  // namespace

struct screen_grab_inproc {
    int width = 0;  // size of the last copy
    int height = 0;
    videosurface* previous = nullptr;  // one reference; the last frame, padded size
    std::vector<uint8_t> reference;    // each block's reduced form (16 x 4 pixels x 4 bytes)
    // Per block: kExact while the last frame holds the conversion of the
    // very pixels the copy holds there (converted from them, without a
    // cursor, and marked clean in every dirty map since); kExactWithCursor
    // the same with the last frame's cursor drawn over them. Converting such
    // a block again (with that same cursor) gives the same samples and the
    // same reduced form, so it is taken as done without reading it. A block
    // the cursor covered (kExactWithCursor, kUnderCursor) is read again once
    // the cursor is not the same.
    std::vector<uint8_t> exact;
    // The cursor drawn into the last frame (argb empty: none).
    screen_grab_inproc_cursor last_cursor{};
    std::vector<uint32_t> last_cursor_argb;
    // One reference: the frame view_of cropped to its delivered size, given
    // out again while nobody else holds it (screen_grab_inproc_view). It
    // holds view_of (itself when the crop is the whole frame).
    videosurface* view = nullptr;
    videosurface* view_of = nullptr;

    ~screen_grab_inproc() {
        if (view) videosurface_destroy(view);
        if (previous) videosurface_destroy(previous);
    }
};

namespace {

// True when `cursor` is drawn as the last frame's was: same place, size and
// pixels. Keeps it as the last one either way.
bool sameCursor(screen_grab_inproc* grab, const screen_grab_inproc_cursor* cursor) {
    const bool drawn = cursor && cursor->argb && cursor->width > 0 && cursor->height > 0;
    const size_t count =
        drawn ? static_cast<size_t>(cursor->width) * static_cast<size_t>(cursor->height) : 0;
    const screen_grab_inproc_cursor& last = grab->last_cursor;
    // An image the caller names as the last one is not read (a still
    // cursor's pixels would be compared on every frame).
    const bool same =
        drawn && !grab->last_cursor_argb.empty() && cursor->x == last.x && cursor->y == last.y &&
        cursor->width == last.width && cursor->height == last.height &&
        ((cursor->image_serial != 0 && cursor->image_serial == last.image_serial) ||
         std::equal(cursor->argb, cursor->argb + count, grab->last_cursor_argb.begin()));
    if (!same) {
        grab->last_cursor_argb.assign(drawn ? cursor->argb : nullptr,
                                      drawn ? cursor->argb + count : nullptr);
        if (drawn)
            grab->last_cursor = {cursor->x,      cursor->y, cursor->width,
                                 cursor->height, nullptr,   cursor->image_serial};
    }
    return same;
}

// True when the engine's view is held by nobody else, weakly either.
bool viewAlone(videosurface* view) {
    return videosurface_strong_count(view) == 1 && videosurface_weak_count(view) == 0;
}

// True when nobody but this engine holds the last frame: its own reference,
// and the view of it it keeps when nobody else holds that either.
bool lastFrameOurs(screen_grab_inproc* grab) {
    if (!grab->view || grab->view_of != grab->previous)
        return videosurface_is_sole_owner(grab->previous);
    if (grab->view == grab->previous)
        return videosurface_strong_count(grab->previous) == 2 &&
               videosurface_weak_count(grab->previous) == 0;
    return viewAlone(grab->view) && videosurface_strong_count(grab->previous) == 2;
}

}  // namespace

uint32_t screen_grab_inproc_period_us(float avg_us, int option) {
    uint32_t period;
    if (avg_us < 10000)
        period = 33333;
    else if (avg_us < 33333)
        period = 66666;
    else if (avg_us < 66666)
        period = 100000;
    else
        period = static_cast<uint32_t>(std::min(2.0 * avg_us, 4.0e9));
    if (option < 0)
        period = period > 2000000000u ? 4000000000u : period * 2;
    else if (option > 0)
        period = std::max<uint32_t>(period / 2, 30000);
    return period;
}

float screen_grab_inproc_average(float avg_us, uint32_t took_us) {
    return static_cast<float>(0.05 * took_us + 0.95 * static_cast<double>(avg_us));
}

screen_grab_inproc* screen_grab_inproc_create() {
    return new (std::nothrow) screen_grab_inproc;
}

void screen_grab_inproc_destroy(screen_grab_inproc* grab) {
    delete grab;
}

int screen_grab_inproc_convert(screen_grab_inproc* grab, const uint8_t* bgrx, size_t stride,
                               int width, int height, uint32_t frame_count,
                               const screen_grab_inproc_cursor* cursor,
                               screen_grab_inproc_frame* out) {
    return screen_grab_inproc_convert_dirty(grab, bgrx, stride, width, height, frame_count, cursor,
                                            nullptr, out);
}

namespace {

// What the rows of one conversion share: its inputs, the frame written and
// where this frame's cursor and the last frame's lie. dirty null with
// all_clear: every block is marked clean (the map is not read); dirty null
// without it: every block is compared.
struct FramePass {
    FramePass(screen_grab_inproc* grab_in, const uint8_t* bgrx_in, size_t stride_in, int width_in,
              int height_in, const screen_grab_inproc_cursor* cursor_in, const uint8_t* dirty_in,
              bool all_clear_in, screen_grab_inproc_frame* out_in)
        : grab(grab_in),
          bgrx(bgrx_in),
          stride(stride_in),
          width(width_in),
          height(height_in),
          cursor(cursor_in),
          dirty(dirty_in),
          all_clear(all_clear_in),
          marks(dirty_in || all_clear_in),
          out(out_in) {}

    screen_grab_inproc* const grab;
    const uint8_t* const bgrx;
    const size_t stride;
    const int width, height;
    const screen_grab_inproc_cursor* const cursor;
    const uint8_t* const dirty;
    const bool all_clear;
    const bool marks;  // the blocks come marked: dirty or all_clear
    screen_grab_inproc_frame* const out;
    bool size_changed = false;
    bool in_place = false;
    videosurface* frame = nullptr;
    int blocks_x = 0, blocks_y = 0;
    bool had_cursor = false, same_cursor = false;
    screen_grab_inproc_cursor old_cursor{};
    // The block rows [by, by + 16) meets a cursor in when by lies in
    // [first, end): this frame's, and the last frame's when it differs.
    int cursor_rows[2] = {0, 0}, old_cursor_rows[2] = {0, 0};
    uint32_t refreshed = 0;  // the block rows converted on every frame: row % kRefreshCycle
    Block block;             // scratch for edge blocks and blocks under a cursor
};

// The frame the pass writes: the last frame rewritten in place when nobody
// else holds it (its unchanged blocks need no copy), else a new one.
int startFrame(FramePass* pass, int padded_w, int padded_h) {
    screen_grab_inproc* grab = pass->grab;
    pass->size_changed =
        pass->width != grab->width || pass->height != grab->height || !grab->previous;
    pass->in_place = !pass->size_changed && lastFrameOurs(grab);
    // A view of a frame that is not rewritten shows that frame still.
    if (!pass->in_place && grab->view) {
        videosurface_destroy(grab->view);
        grab->view = grab->view_of = nullptr;
    }
    if (pass->in_place) {
        pass->frame = videosurface_reference(grab->previous);  // its derivations were disabled
    } else if (int rc = videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, padded_w,
                                                    padded_h, 0, &pass->frame)) {
        return rc;
    } else {
        videosurface_disable_derivations(pass->frame);
    }
    return 0;
}

// The block records of the engine and of the frame record for this size,
// and where the cursors lie.
void prepareRecords(FramePass* pass) {
    screen_grab_inproc* grab = pass->grab;
    screen_grab_inproc_frame* out = pass->out;
    const size_t blocks = static_cast<size_t>(pass->blocks_x) * static_cast<size_t>(pass->blocks_y);
    const size_t rows = static_cast<size_t>(pass->blocks_y);
    if (pass->size_changed) {
        grab->reference.assign(blocks * 256, 0);
        grab->exact.assign(blocks, 0);
    }
    // Every row below writes all its values. A frame record whose hints
    // had another layout is known nowhere uniform.
    if (out->hints.size() != blocks || out->row_fill.size() != rows) {
        out->hints.resize(blocks);
        out->row_fill.assign(rows, kMixedRow);
        out->rows_changed.assign(rows, 1);
    } else {
        out->rows_changed.assign(rows, 0);
    }
    out->changed_blocks = 0;
    // Rows the last frame's cursor covered are read block by block when the
    // cursor is not the same: those blocks show it.
    pass->had_cursor = !grab->last_cursor_argb.empty();
    pass->old_cursor = grab->last_cursor;
    pass->same_cursor = sameCursor(grab, pass->cursor);
    const screen_grab_inproc_cursor* cursor = pass->cursor;
    if (cursorOverlaps(cursor, cursor ? cursor->x : 0, cursor ? cursor->y : 0)) {
        pass->cursor_rows[0] = cursor->y - kBlock + 1;
        pass->cursor_rows[1] = cursor->y + cursor->height;
    }
    if (pass->had_cursor && !pass->same_cursor) {
        pass->old_cursor_rows[0] = pass->old_cursor.y - kBlock + 1;
        pass->old_cursor_rows[1] = pass->old_cursor.y + pass->old_cursor.height;
    }
}

// One block row of a pass. Its hints are written only where they differ, so
// that the rows a still screen leaves as they were are seen unchanged.
class RowPass {
public:
    RowPass(FramePass& pass, size_t row_index, bool force)
        : m_pass(pass),
          m_out(*pass.out),
          m_row_index(row_index),
          m_row(row_index * static_cast<size_t>(pass.blocks_x)),
          m_by(static_cast<int>(row_index) * kBlock),
          m_force(force) {}

    void run() {
        const int blocks_x = m_pass.blocks_x;
        int lo = blocks_x, hi = -1;
        coveredColumns(&lo, &hi);
        const int cursor_first = lo <= hi ? lo : blocks_x;
        const int cursor_end = lo <= hi ? hi + 1 : blocks_x;
        if (!cleanRun(0, cursor_first)) perBlock(0, cursor_first);
        perBlock(cursor_first, cursor_end);
        if (!cleanRun(cursor_end, blocks_x)) perBlock(cursor_end, blocks_x);
        m_out.row_fill[m_row_index] = m_whole_row;
        if (m_row_changed) m_out.rows_changed[m_row_index] = 1;
    }

private:
    void setRun(size_t at, size_t n, uint8_t value) {
        if (allBytes(&m_out.hints[at], n, value)) return;
        std::memset(&m_out.hints[at], value, n);
        m_row_changed = true;
    }
    void setHint(size_t index, uint8_t value) {
        if (m_out.hints[index] == value) return;
        m_out.hints[index] = value;
        m_row_changed = true;
    }

    // The block columns [lo, hi] a cursor covers in this row: this frame's,
    // and the last frame's when it is not the same (its blocks show it).
    // Only blocks under the last frame's cursor can hold a cursor state, so
    // the blocks outside these columns are as in a row without one.
    void coveredColumns(int* lo, int* hi) const {
        auto cover = [&](const screen_grab_inproc_cursor& c) {
            const int first = std::max(0, floorBlock(c.x));
            const int last = std::min(m_pass.blocks_x - 1, floorBlock(c.x + c.width - 1));
            if (first > last) return;
            *lo = std::min(*lo, first);
            *hi = std::max(*hi, last);
        };
        const screen_grab_inproc_cursor* cursor = m_pass.cursor;
        const screen_grab_inproc_cursor& old = m_pass.old_cursor;
        if (cursorOverlaps(cursor, cursor ? cursor->x : 0, m_by)) cover(*cursor);
        if (m_pass.had_cursor && !m_pass.same_cursor && old.y < m_by + kBlock &&
            old.y + old.height > m_by)
            cover(old);
    }

    // Columns [c0, c1) clean as a whole (a still screen's usual case):
    // unchanged, or refreshed when the frame already holds their exact
    // conversion. False when they are not.
    bool cleanRun(int c0, int c1) {
        if (c0 >= c1) return true;
        const size_t n = static_cast<size_t>(c1 - c0);
        const uint8_t* dirty = m_pass.dirty;
        if (!m_pass.marks || (dirty && !allBytes(dirty + m_row + c0, n, 0)) ||
            (m_force && !allBytes(&m_pass.grab->exact[m_row + c0], n, kExact)))
            return false;
        if (!m_pass.in_place)
            for (int c = c0; c < c1; ++c)
                copyBlock(m_pass.grab->previous, m_pass.frame, c * kBlock, m_by);
        const uint8_t value = m_force ? kHintChanged : kHintUnchanged;
        if (c0 == 0 && c1 == m_pass.blocks_x) {
            // A row uniform before and after is not read either.
            if (m_out.row_fill[m_row_index] != value) setRun(m_row, n, value);
            m_whole_row = value;
        } else {
            setRun(m_row + static_cast<size_t>(c0), n, value);
        }
        if (m_force) m_out.changed_blocks += static_cast<uint32_t>(n);
        return true;
    }

    void perBlock(int c0, int c1) {
        for (int bx = c0 * kBlock; bx < c1 * kBlock; bx += kBlock) {
            const size_t index = m_row + static_cast<size_t>(bx / kBlock);
            const bool under_cursor = cursorOverlaps(m_pass.cursor, bx, m_by);
            if (!takeKnownClean(bx, index, under_cursor)) readBlock(bx, index, under_cursor);
        }
    }

    // A block known clean is taken as an unchanged block without reading
    // it, or when refreshed, as converted again (the frame holds that).
    // Under an unchanged cursor too: blended again it would reduce to the
    // same form. False when the block must be read.
    bool takeKnownClean(int bx, size_t index, bool under_cursor) {
        const uint8_t state = m_pass.grab->exact[index];
        const bool known = under_cursor ? m_pass.same_cursor && state == kExactWithCursor
                                        : state != kExactWithCursor && state != kUnderCursor &&
                                              (!m_force || state == kExact);
        const uint8_t* dirty = m_pass.dirty;
        if (!m_pass.marks || (dirty && dirty[index]) || !known) return false;
        if (!m_pass.in_place) copyBlock(m_pass.grab->previous, m_pass.frame, bx, m_by);
        setHint(index, m_force ? kHintChanged : kHintUnchanged);
        if (m_force) ++m_out.changed_blocks;
        return true;
    }

    void readBlock(int bx, size_t index, bool under_cursor) {
        FramePass& p = m_pass;
        BlockView view{p.bgrx + static_cast<size_t>(m_by) * p.stride + static_cast<size_t>(bx) * 4,
                       p.stride};
        if (under_cursor || bx + kBlock > p.width || m_by + kBlock > p.height) {
            loadBlock(p.bgrx, p.stride, p.width, p.height, bx, m_by, &p.block);
            if (under_cursor) blendCursor(*p.cursor, bx, m_by, &p.block);
            view = {p.block.px[0][0], sizeof p.block.px[0]};
        }
        const bool changed = reduce(view, &p.grab->reference[index * 256]) || m_force;
        // A block taken as unchanged may differ below what the reduced form
        // shows.
        p.grab->exact[index] =
            under_cursor ? (changed ? kExactWithCursor : kUnderCursor) : (changed ? kExact : 0);
        if (changed) {
            convertBlock(view, p.frame, bx, m_by);
            setHint(index, kHintChanged);
            ++m_out.changed_blocks;
        } else {
            if (!p.in_place) copyBlock(p.grab->previous, p.frame, bx, m_by);
            setHint(index, kHintUnchanged);
        }
    }

    FramePass& m_pass;
    screen_grab_inproc_frame& m_out;
    const size_t m_row_index;
    const size_t m_row;  // the row's first block
    const int m_by;
    const bool m_force;  // converted again whatever its marks (size change or refresh)
    bool m_row_changed = false;
    uint8_t m_whole_row = kMixedRow;  // the value a clean run gave the whole row
};

// A still screen's usual row: nothing marked, not refreshed, no cursor
// (this frame's or a different last one) over it, and its hints all
// "unchanged" already. Taken as it is, as a row pass would leave it.
bool rowStill(const FramePass& pass, size_t row_index, bool force) {
    const int by = static_cast<int>(row_index) * kBlock;
    return pass.all_clear && pass.in_place && !force &&
           pass.out->row_fill[row_index] == kHintUnchanged &&
           (by < pass.cursor_rows[0] || by >= pass.cursor_rows[1]) &&
           (by < pass.old_cursor_rows[0] || by >= pass.old_cursor_rows[1]);
}

int convertFrame(screen_grab_inproc* grab, const uint8_t* bgrx, size_t stride, int width,
                 int height, uint32_t frame_count, const screen_grab_inproc_cursor* cursor,
                 const uint8_t* dirty, bool all_clear, screen_grab_inproc_frame* out) {
    if (!grab || !bgrx || !out) return SCREEN_GRAB_E_NO_INPUT;
    if (width < 1 || height < 1 || stride < static_cast<size_t>(width) * 4)
        return SCREEN_GRAB_E_PICTURE;
    FramePass pass(grab, bgrx, stride, width, height, cursor, dirty, all_clear, out);
    const int padded_w = (width + 15) & ~15, padded_h = (height + 15) & ~15;
    if (int rc = startFrame(&pass, padded_w, padded_h)) return rc;
    pass.blocks_x = padded_w / kBlock;
    pass.blocks_y = padded_h / kBlock;
    prepareRecords(&pass);
    pass.refreshed = frame_count % kRefreshCycle;
    for (size_t row_index = 0; row_index < static_cast<size_t>(pass.blocks_y); ++row_index) {
        const bool force = pass.size_changed || row_index % kRefreshCycle == pass.refreshed;
        if (rowStill(pass, row_index, force)) continue;
        RowPass(pass, row_index, force).run();
    }
    if (!pass.in_place) {
        if (grab->previous) videosurface_destroy(grab->previous);
        grab->previous = videosurface_reference(pass.frame);
    }
    grab->width = width;
    grab->height = height;
    out->surface = pass.frame;
    out->width = width & ~1;
    out->height = height & ~1;
    out->blocks_x = pass.blocks_x;
    out->blocks_y = pass.blocks_y;
    return 0;
}

}  // namespace

int screen_grab_inproc_convert_dirty(screen_grab_inproc* grab, const uint8_t* bgrx, size_t stride,
                                     int width, int height, uint32_t frame_count,
                                     const screen_grab_inproc_cursor* cursor, const uint8_t* dirty,
                                     screen_grab_inproc_frame* out) {
    return convertFrame(grab, bgrx, stride, width, height, frame_count, cursor, dirty, false, out);
}

int screen_grab_inproc_convert_unchanged(screen_grab_inproc* grab, const uint8_t* bgrx,
                                         size_t stride, int width, int height, uint32_t frame_count,
                                         const screen_grab_inproc_cursor* cursor,
                                         screen_grab_inproc_frame* out) {
    return convertFrame(grab, bgrx, stride, width, height, frame_count, cursor, nullptr, true, out);
}

videosurface* screen_grab_inproc_view(screen_grab_inproc* grab,
                                      const screen_grab_inproc_frame* frame) {
    if (!grab || !frame || !frame->surface || frame->width <= 0 || frame->height <= 0)
        return nullptr;
    videosurface* view = grab->view;
    const bool kept =
        view && grab->view_of == frame->surface && view->width == frame->width &&
        view->height == frame->height &&
        (view == frame->surface ? videosurface_weak_count(view) == 0 : viewAlone(view));
    if (view && !kept) {
        videosurface_destroy(view);
        view = nullptr;
    }
    if (!view) view = videosurface_crop_clipped(frame->surface, 0, 0, frame->width, frame->height);
    grab->view = view;
    grab->view_of = view ? frame->surface : nullptr;
    return view ? videosurface_reference(view) : nullptr;
}

int screen_grab_inproc_set_vector_level(int level) {
    const int best = __builtin_cpu_supports("ssse3") ? 1 : 0;
    const int chosen = level < 0 || level > best ? best : level;
    g_vector_level.store(chosen);
    return chosen;
}

bool screen_grab_inproc_checkerboard(videosurface* surface, int left, int top, int right,
                                     int bottom) {
    return paint(surface, left, top, right, bottom, 144, 112);
}

bool screen_grab_inproc_black(videosurface* surface, int left, int top, int right, int bottom) {
    return paint(surface, left, top, right, bottom, 0, 0);
}
