// Residual extraction, transforms, (de)quantisation and residual addition:
// plain forms.
#include "media/video/h264/h264_transform.h"

#include <algorithm>
#include <cstdlib>

#include "media/video/h264/h264_sad.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

// Takes 4x4 blocks from samples to quantised levels and back. Residual extraction skips blocks
// that differ little, packs the others one after another and returns a mask whose highest bit
// stands for block 0. The forward transform and quantisation work in place on that packed run, and
// quantisation may close it up further as blocks become zero. Reconstruction walks a mask in the
// same bit order, dequantises, inverts and adds each packed block to the picture, so mask and
// packing must stay in step. Separate Hadamard and fill helpers serve 4x4 and 2x2 groups of
// values.
constexpr int kMaxQp = 51;

int16_t wrap16(int v) {
    // Keeps the low 16 bits, as 16-bit SIMD lanes do: 40000 becomes -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v)));
}

uint8_t clip255(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}

// Block k's offset in a 16x16 area.
int block_x(int k) {
    // The bits of k alternate between x and y, so blocks run in Z order within each 8x8 quarter: k
    // = 6 lies at x 8, y 4.
    return 8 * (k >> 2 & 1) + 4 * (k & 1);
}

int block_y(int k) {
    return 8 * (k >> 3 & 1) + 4 * (k >> 1 & 1);
}

// One inverse butterfly over four values at step apart, wrapped to 16 bits.
void inverse_1d(int16_t* d, int step) {
    // All four inputs are read before any is written, since the result replaces them.
    int d0 = d[0];
    int d1 = d[step];
    int d2 = d[2 * step];
    int d3 = d[3 * step];
    int e0 = d0 + d2;
    int e1 = d0 - d2;
    int e2 = (d1 >> 1) - d3;
    int e3 = d1 + (d3 >> 1);
    d[0] = wrap16(e0 + e3);
    d[step] = wrap16(e1 + e2);
    d[2 * step] = wrap16(e1 - e2);
    d[3 * step] = wrap16(e0 - e3);
}

void forward_1d(int16_t* d, int step) {
    // Four equal values v give 4v, 0, 0, 0, so a flat 4x4 residual of 1 ends as a single 16 after
    // both passes.
    int s03 = d[0] + d[3 * step];
    int d03 = d[0] - d[3 * step];
    int s12 = d[step] + d[2 * step];
    int d12 = d[step] - d[2 * step];
    d[0] = wrap16(s03 + s12);
    d[step] = wrap16(2 * d03 + d12);
    d[2 * step] = wrap16(s03 - s12);
    d[3 * step] = wrap16(d03 - 2 * d12);
}

void hadamard_1d(int16_t* d, int step) {
    // Outputs are ordered by rising number of sign changes: 1, 2, 3, 4 gives 10, -4, 0, -2.
    int s01 = d[0] + d[step];
    int d01 = d[0] - d[step];
    int s23 = d[2 * step] + d[3 * step];
    int d23 = d[2 * step] - d[3 * step];
    d[0] = wrap16(s01 + s23);
    d[step] = wrap16(s01 - s23);
    d[2 * step] = wrap16(d01 - d23);
    d[3 * step] = wrap16(d01 + d23);
}

}  // namespace

// Rows are indexed by qp % 6, columns by raster position in the block. Each further 6 steps of qp
// double the factor, which callers supply as a shift.
const uint8_t h264_dequant_table[6][16] = {
    {10, 13, 10, 13, 13, 16, 13, 16, 10, 13, 10, 13, 13, 16, 13, 16},
    {11, 14, 11, 14, 14, 18, 14, 18, 11, 14, 11, 14, 14, 18, 14, 18},
    {13, 16, 13, 16, 16, 20, 16, 20, 13, 16, 13, 16, 16, 20, 16, 20},
    {14, 18, 14, 18, 18, 23, 18, 23, 14, 18, 14, 18, 18, 23, 18, 23},
    {16, 20, 16, 20, 20, 25, 20, 25, 16, 20, 16, 20, 20, 25, 20, 25},
    {18, 23, 18, 23, 23, 29, 23, 29, 18, 23, 18, 23, 23, 29, 23, 29},
};

void h264_residual_4x4(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                       int16_t* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * r + c] = static_cast<int16_t>(a[r * a_stride + c] - b[r * b_stride + c]);
        }
    }
}

// Returns the mask in bits 0-15 and, above it, one more than the index of the last kept block. If
// only blocks 0 and 5 are kept, the mask is 0x8400 and the result 0x68400.
uint64_t h264_residual_16x16_masked(const uint8_t* src, int src_stride, const uint8_t* pred,
                                    int pred_stride, int16_t* out, int threshold) {
    int limit = static_cast<int16_t>(threshold);
    uint32_t mask = 0;
    uint32_t last = 0;
    for (int k = 0; k < 16; ++k) {
        const uint8_t* s = src + block_y(k) * src_stride + block_x(k);
        const uint8_t* p = pred + block_y(k) * pred_stride + block_x(k);
        // SADs are never negative, so a threshold of zero or less keeps every block.
        if (h264_sad_4x4(s, src_stride, p, pred_stride) < limit) {
            continue;
        }
        h264_residual_4x4(s, src_stride, p, pred_stride, out);
        // Moves on only for kept blocks, so the output has no gaps; it needs room for 256 values
        // in the worst case.
        out += 16;
        mask |= 0x8000u >> k;
        last = static_cast<uint32_t>(k + 1);
    }
    return mask | (static_cast<uint64_t>(last) << 16);
}

int h264_residual_8x8_masked(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                             int16_t* out, int threshold) {
    int limit = static_cast<int16_t>(threshold);
    int mask = 0;
    for (int q = 0; q < 4; ++q) {
        int x = 4 * (q & 1);
        int y = 4 * (q >> 1);
        const uint8_t* pa = a + y * a_stride + x;
        const uint8_t* pb = b + y * b_stride + x;
        if (h264_sad_4x4(pa, a_stride, pb, b_stride) < limit) {
            continue;
        }
        h264_residual_4x4(pa, a_stride, pb, b_stride, out);
        out += 16;
        // Quarter 0 is bit 3: keeping quarters 1 and 2 gives mask 6.
        mask |= 8 >> q;
    }
    return mask;
}

void h264_forward_transform_4x4(int16_t* blocks, int count) {
    for (int b = 0; b < count; ++b, blocks += 16) {
        for (int i = 0; i < 4; ++i) {
            forward_1d(blocks + 4 * i, 1);
        }
        for (int i = 0; i < 4; ++i) {
            forward_1d(blocks + i, 4);
        }
    }
}

void h264_inverse_transform_4x4_plain(int16_t* blocks, int count) {
    for (int b = 0; b < count; ++b, blocks += 16) {
        // Rows must come before columns: the halvings in inverse_1d drop bits, so the other order
        // could give different samples.
        for (int i = 0; i < 4; ++i) {
            inverse_1d(blocks + 4 * i, 1);
        }
        for (int i = 0; i < 4; ++i) {
            inverse_1d(blocks + i, 4);
        }
    }
}

void h264_inverse_transform_4x4(int16_t* blocks, int count) {
    h264_inverse_transform_4x4_sse2(blocks, count);
}

void h264_hadamard_4x4(int16_t* block) {
    for (int i = 0; i < 4; ++i) {
        hadamard_1d(block + 4 * i, 1);
    }
    for (int i = 0; i < 4; ++i) {
        hadamard_1d(block + i, 4);
    }
}

void h264_hadamard_4x4_half(int16_t* block) {
    h264_hadamard_4x4(block);
    for (int i = 0; i < 16; ++i) {
        // The shift rounds towards minus infinity, so -3 becomes -2.
        block[i] = static_cast<int16_t>(block[i] >> 1);
    }
}

// Handles two independent groups of four. Sums are halved as int before wrapping, whereas
// h264_hadamard_4x4_half wraps first. The group 5, 1, 2, 1 gives 4, 2, 1, 1.
void h264_hadamard_2x2_pair_half(int16_t values[8]) {
    for (int g = 0; g < 8; g += 4) {
        int c0 = values[g];
        int c1 = values[g + 1];
        int c2 = values[g + 2];
        int c3 = values[g + 3];
        values[g] = wrap16((c0 + c1 + c2 + c3) >> 1);
        values[g + 1] = wrap16((c0 - c1 + c2 - c3) >> 1);
        values[g + 2] = wrap16((c0 + c1 - c2 - c3) >> 1);
        values[g + 3] = wrap16((c0 - c1 - c2 + c3) >> 1);
    }
}

void h264_dc_fill_4x4(int16_t* blocks, int count) {
    for (int b = 0; b < count; ++b, blocks += 16) {
        // Equals the inverse transform of a block whose only non-zero value is the first. The fill
        // starts at 1, so the value it refers to is not overwritten.
        std::fill(blocks + 1, blocks + 16, blocks[0]);
    }
}

void h264_dequant_4x4(int16_t* blocks, int count, const uint8_t row[16], int shift) {
    unsigned s = static_cast<unsigned>(std::min(15, std::max(0, shift)));
    for (int b = 0; b < count; ++b, blocks += 16) {
        for (int i = 0; i < 16; ++i) {
            // Unsigned arithmetic makes the left shift of negative values well defined; the low 16
            // bits are the same: -3 * 13 << 2 gives -156.
            uint32_t product = static_cast<uint32_t>(blocks[i]) * row[i];
            blocks[i] = static_cast<int16_t>(static_cast<uint16_t>(product << s));
        }
    }
}

void h264_reconstruct_luma_4x4(uint8_t* dst, int stride, int16_t* blocks, uint32_t mask, int qp) {
    // Stray high bits would make n exceed the number of blocks the loop below consumes.
    mask &= 0xFFFFu;
    int n = __builtin_popcount(mask);
    if (n == 0) {
        return;
    }
    qp = std::min(kMaxQp, std::max(0, qp));
    // At qp 28 this is row 4 and shift 4, so a lone first level of 1 becomes 16 << 4 = 256 and
    // finally adds 4 to every sample. The caller's blocks are overwritten.
    h264_dequant_4x4(blocks, n, h264_dequant_table[qp % 6], qp / 6);
    h264_inverse_transform_4x4(blocks, n);
    for (int k = 0; k < 16; ++k) {
        if (mask & (0x8000u >> k)) {
            h264_add_residual_4x4(dst + block_y(k) * stride + block_x(k), stride, blocks);
            blocks += 16;
        }
    }
}

namespace {

// One block's levels; true when any is non-zero.
bool quantise_block(const int16_t* in, int16_t* out, const uint16_t scale[16], uint32_t rounding,
                    unsigned shift) {
    bool any = false;
    for (int j = 0; j < 16; ++j) {
        int w = in[j];
        // Working on the magnitude rounds both signs alike: w = -100, scale 8192, rounding 21845
        // and shift 16 give 841045 >> 16 = 12, stored as -12.
        uint32_t magnitude = static_cast<uint32_t>(std::abs(w));
        uint32_t level = (rounding + scale[j] * magnitude) >> shift;
        int saturated = static_cast<int>(std::min<uint32_t>(level, 32767));
        out[j] = static_cast<int16_t>(w < 0 ? -saturated : saturated);
        any |= saturated != 0;
    }
    return any;
}

}  // namespace

uint32_t h264_quantise_4x4(int16_t* blocks, int mask_bits, const uint16_t scale[16],
                           uint32_t rounding, int shift, uint32_t mask, bool compact) {
    // With n at least 1, the shift by 32 - n stays below 32, where it is defined.
    int n = std::min(32, std::max(1, mask_bits));
    unsigned s = static_cast<unsigned>(std::min(31, std::max(0, shift)));
    uint32_t aligned = mask << (32 - n);
    uint32_t kept = 0;
    const int16_t* in = blocks;
    int16_t* out = blocks;
    int16_t levels[16];
    for (int bit = 31; bit >= 32 - n; --bit) {
        if (!(aligned & (1u << bit))) {
            continue;
        }
        bool any = quantise_block(in, levels, scale, rounding, s);
        in += 16;
        std::copy(levels, levels + 16, out);
        if (any) {
            // Undoes the alignment, so kept uses the caller's bit positions: with n = 4 and mask
            // 6, a surviving first block sets bit 2.
            kept |= 1u << (bit - (32 - n));
        }
        // When compacting, an all-zero block's slot is reused by the next one and the packing
        // follows kept. Otherwise zero blocks stay and the packing follows mask. out never
        // overtakes in.
        if (any || !compact) {
            out += 16;
        }
    }
    return kept;
}

// Adding 32 before the shift rounds to nearest: 95 adds 1, 96 adds 2, -32 adds 0.
void h264_add_residual_4x4(uint8_t* dst, int stride, const int16_t* block) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            uint8_t* p = dst + r * stride + c;
            *p = clip255(*p + ((block[4 * r + c] + 32) >> 6));
        }
    }
}

// Expects all four blocks in raster order, including zero ones, as there is no mask.
void h264_add_residual_8x8(uint8_t* dst, int stride, const int16_t* blocks) {
    for (int q = 0; q < 4; ++q) {
        h264_add_residual_4x4(dst + 4 * (q >> 1) * stride + 4 * (q & 1), stride, blocks + 16 * q);
    }
}
