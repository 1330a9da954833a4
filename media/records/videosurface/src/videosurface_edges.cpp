// Edge filling to whole macroblocks, margin filling around the planes of
// YUV420 and NV12/NV21 pictures, and macroblock loading for the encoders.
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "media/media_common/cpu_info.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/src/videosurface_internal.h"
#include "media/records/videosurface/videosurface.h"

using namespace VideoSurface;

namespace {

// Rearranges 16 bytes in place, with index values from 0 to 15. The result is built in a separate
// buffer because a later index may refer to a byte that has already been replaced.
void column_fill_plain(uint8_t* row, const uint8_t* index) {
    uint8_t out[16];
    for (int i = 0; i < 16; ++i) {
        out[i] = row[index[i]];
    }
    memcpy(row, out, 16);
}

// Gives the same result as column_fill_plain for indexes 0 to 15. The target attribute permits
// SSSE3 in this function alone, so it may run only after the processor check in
// videosurface_column_fill_shuffle.
__attribute__((target("ssse3"))) void column_fill_shuffle(uint8_t* row, const uint8_t* index) {
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(r, i));
}

bool is_nv(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
}

bool has_margin_format(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || is_nv(fmt);
}

// Repeats the byte (or byte pair, for pair 2) at from - pair .. from - 1 out
// to end (exclusive).
void repeat_right(uint8_t* row, int from, int end, int pair) {
    if (pair == 1 && end > from) {
        memset(row + from, row[from - 1], static_cast<size_t>(end - from));
        return;
    }
    // Must run upwards: each byte is taken from pair positions earlier, which may have been
    // written a moment ago, and so the last pair travels out to end.
    for (int x = from; x < end; ++x) {
        row[x] = row[x - pair];
    }
}

// Fills count bytes in front of row. With pair 2 the loop runs downwards and keeps the byte order
// of the pair: row[-1] comes from row[1], row[-2] from row[0], and row[-3] from the new row[-1].
void repeat_left(uint8_t* row, int count, int pair) {
    if (pair == 1 && count > 0) {
        memset(row - count, row[0], static_cast<size_t>(count));
        return;
    }
    for (int x = -1; x >= -count; --x) {
        row[x] = row[x + pair];
    }
}

void extend_edges_rgb32(videosurface* s) {
    int aw = align16(s->width);
    int ah = align16(s->height);
    for (int r = 0; r < s->height; ++r) {
        // stride_rgb counts 32-bit pixels, not bytes, whereas the memcpy length further down is in
        // bytes and therefore has the factor 4.
        uint32_t* row = s->rgb + r * s->stride_rgb;
        std::fill(row + s->width, row + aw, row[s->width - 1]);
    }
    // The rows below are copied after the right edge is filled, so the bottom right corner is
    // covered without a step of its own.
    for (int r = s->height; r < ah; ++r) {
        memcpy(s->rgb + r * s->stride_rgb, s->rgb + (s->height - 1) * s->stride_rgb, aw * 4u);
    }
}

void extend_edges_yuv(videosurface* s) {
    int aw = align16(s->width);
    int ah = align16(s->height);
    // Chroma sizes round up, so an odd last row or column still has its sample. Of 1080 luma rows
    // 540 are chroma, and rows 540 to 543 are filled to reach half of 1088.
    int ch = (s->height + 1) / 2;
    int cw = (s->width + 1) / 2;
    bool nv = is_nv(s->fmt);
    if (s->width % 16) {
        for (int r = 0; r < s->height; ++r) {
            repeat_right(s->y + r * s->stride_y, s->width, aw, 1);
        }
        for (int r = 0; r < ch; ++r) {
            if (nv) {
                // Here the range is in bytes. A width of 1366 has 683 pairs, so filling runs from
                // byte 1366 to 1376, while the planar branch fills 683 to 688 in U and in V.
                repeat_right(s->uv + r * s->stride_uv, 2 * cw, aw, 2);
            } else {
                repeat_right(s->u + r * s->stride_uv, cw, aw / 2, 1);
                repeat_right(s->v + r * s->stride_uv, cw, aw / 2, 1);
            }
        }
    }
    for (int r = s->height; r < ah; ++r) {
        memcpy(s->y + r * s->stride_y, s->y + (s->height - 1) * s->stride_y, aw);
    }
    for (int r = ch; r < ah / 2; ++r) {
        if (nv) {
            memcpy(s->uv + r * s->stride_uv, s->uv + (ch - 1) * s->stride_uv, aw);
        } else {
            memcpy(s->u + r * s->stride_uv, s->u + (ch - 1) * s->stride_uv, aw / 2);
            memcpy(s->v + r * s->stride_uv, s->v + (ch - 1) * s->stride_uv, aw / 2);
        }
    }
}

// Left and right margins of one chroma row (YUV420: U and V rows; NV: pairs).
void margin_chroma_row(videosurface* s, int r, int half_margin, int aw) {
    if (is_nv(s->fmt)) {
        uint8_t* row = s->uv + r * s->stride_uv;
        repeat_left(row, 2 * half_margin, 2);
        repeat_right(row, aw, aw + 2 * half_margin, 2);
        return;
    }
    for (uint8_t* row : {s->u + r * s->stride_uv, s->v + r * s->stride_uv}) {
        repeat_left(row, half_margin, 1);
        repeat_right(row, aw / 2, aw / 2 + half_margin, 1);
    }
}

// Copies chroma row from (with its margins) to row to.
void copy_chroma_row(videosurface* s, int to, int from, int half_margin, int aw) {
    if (is_nv(s->fmt)) {
        // The length is the aligned row plus half_margin pairs on both sides, at two bytes a pair,
        // which makes four times half_margin.
        memcpy(s->uv + to * s->stride_uv - 2 * half_margin,
               s->uv + from * s->stride_uv - 2 * half_margin, aw + 4 * half_margin);
        return;
    }
    int n = aw / 2 + 2 * half_margin;
    memcpy(s->u + to * s->stride_uv - half_margin, s->u + from * s->stride_uv - half_margin, n);
    memcpy(s->v + to * s->stride_uv - half_margin, s->v + from * s->stride_uv - half_margin, n);
}

// Both values are at least 1, because plan_block demands that the block starts inside the picture.
// The fill steps rely on this when they index the last valid row and column.
struct BlockPlan {
    int rows;        // luma rows the picture still has in the block (1..16)
    int valid_cols;  // luma columns the picture still has in the block (1..16)
};

BlockPlan plan_block(const videosurface* s, int mb_x, int mb_y) {
    VN_MEDIA_CHECK(mb_x >= 0 && mb_y >= 0 && 16 * mb_x < s->width && 16 * mb_y < s->height,
                   "videosurface_load_macroblock: block %d,%d outside %dx%d", mb_x, mb_y, s->width,
                   s->height);
    // In a 1366x1080 picture, block 85,67 starts at 1360,1072 and has 6 columns and 8 rows left.
    return BlockPlan{std::min(16, s->height - 16 * mb_y), std::min(16, s->width - 16 * mb_x)};
}

void copy_luma(const videosurface* s, int mb_x, int mb_y, int rows, uint8_t* luma) {
    const uint8_t* src = s->y + 16 * mb_y * s->stride_y + 16 * mb_x;
    for (int r = 0; r < rows; ++r) {
        // Always reads 16 bytes, even when fewer columns belong to the picture, so the memory of a
        // row must reach the next multiple of 16. fill_luma_block replaces the surplus columns.
        memcpy(luma + 16 * r, src + r * s->stride_y, 16);
    }
}

// Whatever the source layout, each 16-byte output row holds eight U bytes followed by eight V
// bytes. Formats other than YUV420 are read as interleaved pairs, so the caller has to rule out
// the rest beforehand.
void copy_chroma(const videosurface* s, int mb_x, int mb_y, int rows, uint8_t* chroma) {
    int crows = (rows + 1) / 2;
    for (int r = 0; r < crows; ++r) {
        int line = (8 * mb_y + r) * s->stride_uv;
        uint8_t* out = chroma + 16 * r;
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            memcpy(out, s->u + line + 8 * mb_x, 8);
            memcpy(out + 8, s->v + line + 8 * mb_x, 8);
            continue;
        }
        const uint8_t* pairs = s->uv + line + 16 * mb_x;
        // NV12 stores U first in each pair and NV21 stores V first. The offset picks the U byte,
        // and 1 - u_at picks the other one.
        int u_at = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
        for (int i = 0; i < 8; ++i) {
            out[i] = pairs[2 * i + u_at];
            out[8 + i] = pairs[2 * i + 1 - u_at];
        }
    }
}

void fill_luma_block(const BlockPlan& plan, uint8_t* luma) {
    if (plan.valid_cols < 16) {
        uint8_t index[16];
        for (int i = 0; i < 16; ++i) {
            // With 6 valid columns the indexes are 0 1 2 3 4 5 and then 5 ten times, which repeats
            // the last picture column.
            index[i] = static_cast<uint8_t>(std::min(i, plan.valid_cols - 1));
        }
        for (int r = 0; r < plan.rows; ++r) {
            // column_fill starts out null in the module state, so the module has to be set up
            // before blocks are loaded.
            module().column_fill(luma + 16 * r, index);
        }
    }
    // Comes after the column fill, so the repeated row already has its right side filled.
    for (int r = plan.rows; r < 16; ++r) {
        memcpy(luma + 16 * r, luma + 16 * (plan.rows - 1), 16);
    }
}

void fill_chroma_block(const BlockPlan& plan, uint8_t* chroma) {
    int crows = (plan.rows + 1) / 2;
    int ccols = (plan.valid_cols + 1) / 2;
    if (ccols < 8) {
        uint8_t index[16];
        for (int i = 0; i < 8; ++i) {
            index[i] = static_cast<uint8_t>(std::min(i, ccols - 1));
            // One pass handles both halves of the row. With 3 valid chroma columns the U half uses
            // 0 1 2 2 2 2 2 2 and the V half 8 9 10 10 10 10 10 10, so V never picks up U bytes.
            index[8 + i] = static_cast<uint8_t>(8 + std::min(i, ccols - 1));
        }
        for (int r = 0; r < crows; ++r) {
            module().column_fill(chroma + 16 * r, index);
        }
    }
    for (int r = crows; r < 8; ++r) {
        memcpy(chroma + 16 * r, chroma + 16 * (crows - 1), 16);
    }
}

void check_block_format(const videosurface* s) {
    VN_MEDIA_CHECK(has_margin_format(s->fmt), "videosurface_load_macroblock: format %u", s->fmt);
}

}  // namespace

videosurface_column_fill videosurface_column_fill_plain() {
    return column_fill_plain;
}

// Returns null on a processor without SSSE3, so the caller must be ready to use the plain variant.
videosurface_column_fill videosurface_column_fill_shuffle() {
    return (cpu_info_flags() & CPU_FEATURE_SSSE3) ? column_fill_shuffle : nullptr;
}

void videosurface_extend_edges(videosurface* s) {
    if (!s) {
        return;
    }
    // The edge pixels are read as the source of the fill, so an asynchronous surface has to be
    // finished first.
    videosurface_wait_rows(s, 7);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        extend_edges_rgb32(s);
        return;
    }
    // Surfaces with alpha are refused, as extend_edges_yuv does not touch the alpha plane.
    VN_MEDIA_CHECK(has_margin_format(s->fmt) && !s->has_alpha,
                   "videosurface_extend_edges: format %u", s->fmt);
    extend_edges_yuv(s);
}

void videosurface_extend_margins(videosurface* s) {
    VN_MEDIA_CHECK(s != nullptr, "videosurface_extend_margins: no surface");
    videosurface_extend_margins_rows(s, 0, s->height);
}

// Can be called in slices while a picture is being produced: the slice with row 0 also fills the
// top margin, and the one that reaches the aligned height fills the bottom. It does not wait for
// rows, and it expects the picture to be filled out to whole macroblocks.
void videosurface_extend_margins_rows(videosurface* s, int first_row, int rows) {
    VN_MEDIA_CHECK(s != nullptr, "videosurface_extend_margins_rows: no surface");
    if (s->margin == 0) {
        return;
    }
    VN_MEDIA_CHECK(has_margin_format(s->fmt), "videosurface_extend_margins: format %u", s->fmt);
    int m = s->margin;
    int aw = align16(s->width);
    int ah = align16(s->height);
    first_row = std::max(0, first_row);
    // The row count is rounded up to whole macroblock rows and cut at the aligned height. Starting
    // at row 16, 20 rows become 32 and the slice ends at 48.
    int end = std::min(ah, first_row + ((rows + 15) & ~15));
    for (int r = first_row; r < end; ++r) {
        uint8_t* row = s->y + r * s->stride_y;
        repeat_left(row, m, 1);
        repeat_right(row, aw, aw + m, 1);
    }
    int hm = m / 2;
    if (m >= 2) {
        for (int r = first_row / 2; r < end / 2; ++r) {
            margin_chroma_row(s, r, hm, aw);
        }
    }
    if (first_row == 0) {
        // Whole rows are copied including their side margins, which also fills the corners. The
        // side margins of row 0 must therefore be done first.
        for (int r = -m; r < 0; ++r) {
            memcpy(s->y + r * s->stride_y - m, s->y - m, aw + 2 * m);
        }
        for (int r = -hm; r < 0 && m >= 2; ++r) {
            copy_chroma_row(s, r, 0, hm, aw);
        }
    }
    if (end >= ah) {
        for (int r = ah; r < ah + m; ++r) {
            memcpy(s->y + r * s->stride_y - m, s->y + (ah - 1) * s->stride_y - m, aw + 2 * m);
        }
        for (int r = ah / 2; r < ah / 2 + hm && m >= 2; ++r) {
            copy_chroma_row(s, r, ah / 2 - 1, hm, aw);
        }
    }
}

void videosurface_load_macroblock(videosurface* s, int mb_x, int mb_y, uint8_t* luma,
                                  uint8_t* chroma) {
    // Has to come first, because copy_chroma would treat an unsupported format as interleaved
    // pairs.
    check_block_format(s);
    BlockPlan plan = plan_block(s, mb_x, mb_y);
    copy_luma(s, mb_x, mb_y, plan.rows, luma);
    copy_chroma(s, mb_x, mb_y, plan.rows, chroma);
    fill_luma_block(plan, luma);
    fill_chroma_block(plan, chroma);
}

void videosurface_load_macroblock_luma(videosurface* s, int mb_x, int mb_y, uint8_t* luma) {
    BlockPlan plan = plan_block(s, mb_x, mb_y);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        copy_luma(s, mb_x, mb_y, plan.rows, luma);
    }
    fill_luma_block(plan, luma);
}

void videosurface_load_macroblock_chroma(videosurface* s, int mb_x, int mb_y, uint8_t* chroma) {
    BlockPlan plan = plan_block(s, mb_x, mb_y);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        copy_chroma(s, mb_x, mb_y, plan.rows, chroma);
    }
    fill_chroma_block(plan, chroma);
}
