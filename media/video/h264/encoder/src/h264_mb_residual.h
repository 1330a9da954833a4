// Residual coding of one macroblock: forward transform and quantisation of
// luma and chroma, and the reconstruction a decoder makes from the levels.
// Levels are kept in zig-zag scan order. No state; the caller's thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Small functions called per 4x4 block or neighbour: inlined where they are
// called (GCC at -O2 kept them apart).
#define H264_ENC_INLINE __attribute__((always_inline)) inline

namespace H264Enc {

extern const uint8_t kZigzag4x4[16];

// Position of luma block k (coding order) inside the macroblock.
inline int blockX(int k) {
    return 8 * (k >> 2 & 1) + 4 * (k & 1);
}
inline int blockY(int k) {
    return 8 * (k >> 3 & 1) + 4 * (k >> 1 & 1);
}

int chromaQp(int qp);

// Sums of absolute differences below which a residual certainly quantises
// to nothing at qp (the inter dead zone, or the intra one): `block` for the
// sixteen coefficients of a 4x4 block, `chroma_dc` for a chroma plane's DC
// levels (the sum over the plane's four blocks).
struct ZeroSadLimits {
    uint32_t block;
    uint32_t chroma_dc;
};
const ZeroSadLimits& zeroSadLimits(int qp, bool intra);

// Exact forms of the same question for inter residuals (src - pred), from
// the transform itself: true when no luma 4x4 coefficient (16x16 block), or
// no chroma AC or DC level of either 8x8 plane, quantises to a non-zero
// level at qp (chroma: the luma qp, mapped here).
bool lumaInterQuantisesToNothing(const uint8_t* src, int src_stride, const uint8_t* pred,
                                 int pred_stride, int qp);
bool chromaInterQuantisesToNothing(const uint8_t* const src[2], int src_stride,
                                   const uint8_t* const pred[2], int pred_stride, int qp);

// An 8x8 block copied from src to dst, answering the sums of absolute
// differences of its four 4x4 blocks (raster order) against `source` (the
// sums a skip attempt holds against the chroma dead zone).
// (Inline: the skip attempt runs it for every macroblock.)
inline void copy8x8BlockSads(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                             const uint8_t* source, int source_stride, uint32_t sad[4]) {
#if defined(__SSE2__)
    // Two rows of a pair of blocks per step: the left block's halves in the
    // low 8 bytes, the right one's above.
#pragma GCC unroll 2
    for (int y = 0; y < 8; y += 4) {
        __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 2
        for (int r = y; r < y + 4; r += 2) {
            __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * src_stride));
            __m128i a1 =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r + 1) * src_stride));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dst_stride), a0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * dst_stride), a1);
            __m128i b0 =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + r * source_stride));
            __m128i b1 =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + (r + 1) * source_stride));
            sum = _mm_add_epi64(
                sum, _mm_sad_epu8(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(b0, b1)));
        }
        sad[y / 2] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
        sad[y / 2 + 1] = static_cast<uint32_t>(_mm_extract_epi16(sum, 4));
    }
#else
    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, 8);
    for (int b = 0; b < 4; ++b) {
        int x0 = 4 * (b & 1), y0 = 4 * (b >> 1);
        uint32_t sum = 0;
        for (int r = y0; r < y0 + 4; ++r) {
            for (int i = x0; i < x0 + 4; ++i)
                sum += static_cast<uint32_t>(
                    std::abs(src[r * src_stride + i] - source[r * source_stride + i]));
        }
        sad[b] = sum;
    }
#endif
}

struct LumaResidual {
    int16_t levels[16][16];  // by coding order, scan order (Intra 16x16: AC at 1..15)
    int16_t dc[16];          // Intra 16x16 DC levels, scan order
    int cbp;                 // luma bits 0-3
};

struct ChromaResidual {
    int16_t dc[2][4];
    int16_t ac[2][4][16];  // scan order, AC at 1..15
    int cbp;               // 0, 1 (DC only) or 2
};

// Quantises src - pred (16x16) and reconstructs into recon (which may be
// pred): Intra 16x16 when intra16 (DC through the Hadamard stage), else
// 4x4 blocks with the inter dead zone. When drop_cheap, levels too few to
// pay for themselves are dropped (residualCost): an 8x8 quarter
// costing less than 5, and all of them when the kept ones cost 5 or less.
// With give_up_on_large (4x4 blocks only), stops at the first level above 1
// (such a block is never dropped) and answers false: out and recon are then
// unfinished. True when coded.
bool codeLuma(const uint8_t* src, int src_stride, const uint8_t* pred, int pred_stride,
              uint8_t* recon, int recon_stride, int qp, bool intra16, bool drop_cheap,
              LumaResidual* out, bool give_up_on_large = false);

// One Intra 4x4 block whose prediction is in recon: quantises src - recon
// into levels (scan order) and adds the decoded residual to recon. Answers
// the number of non-zero levels.
int codeLuma4x4(const uint8_t* src, int src_stride, uint8_t* recon, int recon_stride, int qp,
                int16_t* levels);

// Both chroma planes (8x8 each) against their predictions. A plane's AC
// costing 4 or less is dropped, and all AC when the kept cost is at most 5
// (7 for a P_Skip candidate, so that it can still be skipped).
void codeChroma(const uint8_t* const src[2], int src_stride, const uint8_t* const pred[2],
                int pred_stride, uint8_t* const recon[2], int recon_stride, int qp, bool intra,
                bool skip_candidate, ChromaResidual* out);

// What the levels of a 4x4 block (scan order, from first on) are worth
// keeping: each non-zero level adds 3, 2, 1 or 0 for a zero run before it
// of 0, 1-2, 3-5 or more; a level above 1 adds 128 once per block.
int residualCost(const int16_t* levels, int first);

// The forward core transform of count consecutive 4x4 blocks (16 values
// each, raster order) in place: the processor's best form, or with `sse2`
// the SSE2 (or plain) form. The forms give the same values; for tests.
void forwardTransformForm(int16_t* blocks, int count, bool sse2);

// The quantiser of one transformed 4x4 block (raster order in, levels in
// scan order out from index `first`; answers the number of non-zero
// levels and whether one exceeds 1): the processor's best form, or with
// `sse2` the SSE2 (or plain) form. The forms give the same levels; for tests.
int quantiseBlockForm(const int16_t* coeff, int qp, bool intra, int first, int16_t* levels,
                      bool* large, bool sse2);

// The same over `count` blocks at one quantiser, as the residual coders run
// it: answers the mask of the blocks with a level (bit k for block k); with
// stop_on_large it stops after the first block with a level above 1
// (*stopped set, later blocks left as they were). For tests.
uint32_t quantiseBlocksForm(const int16_t (*coeff)[16], int count, int qp, bool intra, int first,
                            int16_t (*levels)[16], bool stop_on_large, bool* stopped);

}  // namespace H264Enc
