#include "media/video/h264/encoder/src/h264_mb_residual.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>  // SSSE3 and AVX2, in functions built for them and chosen at run time
#endif

#include "media/media_common/cpu_info.h"
#include "media/video/h264/h264_transform.h"

namespace H264Enc {

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

#if defined(__SSE2__)
// Byte shuffles between raster and scan order of a block's sixteen 16-bit
// values: each half of the result takes seven values from one half of the
// input and one from the other.
struct ScanShuffles {
    // [0]: scan 0-7 from raster 0-7, [1]: from raster 8-15; [2], [3]: scan
    // 8-15 likewise. [4..7]: the same from scan to raster.
    alignas(16) uint8_t bytes[8][16];
    ScanShuffles() {
        int to_raster[16];
        for (int s = 0; s < 16; ++s) to_raster[kZigzag4x4[s]] = s;
        for (int way = 0; way < 2; ++way) {
            for (int out = 0; out < 16; ++out) {
                int in = way == 0 ? kZigzag4x4[out] : to_raster[out];
                for (int half = 0; half < 2; ++half) {
                    uint8_t* mask = bytes[4 * way + 2 * (out / 8) + half];
                    bool here = in / 8 == half;
                    mask[2 * (out % 8)] = static_cast<uint8_t>(here ? 2 * (in % 8) : 0x80);
                    mask[2 * (out % 8) + 1] = static_cast<uint8_t>(here ? 2 * (in % 8) + 1 : 0x80);
                }
            }
        }
    }
};
const ScanShuffles kScanShuffles;

// Sixteen values (two halves) reordered by the shuffles at `way` (0: raster
// to scan, 4: scan to raster).
__attribute__((target("ssse3"))) void reorder(__m128i lo, __m128i hi, int way, __m128i* out) {
    const uint8_t(*m)[16] = kScanShuffles.bytes + way;
    auto mask = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m[i])); };
    out[0] = _mm_or_si128(_mm_shuffle_epi8(lo, mask(0)), _mm_shuffle_epi8(hi, mask(1)));
    out[1] = _mm_or_si128(_mm_shuffle_epi8(lo, mask(2)), _mm_shuffle_epi8(hi, mask(3)));
}

bool haveSsse3() {
    static const bool ssse3 = [] {
        cpu_info_get_once(nullptr);
        return (cpu_info_flags() & CPU_FEATURE_SSSE3) != 0;
    }();
    return ssse3;
}

bool haveAvx2() {
    static const bool avx2 = [] {
        cpu_info_get_once(nullptr);
        return (cpu_info_flags() & CPU_FEATURE_AVX2) != 0 &&
               (cpu_info_flags() & CPU_FEATURE_SSSE3) != 0;
    }();
    return avx2;
}
#endif

// Source minus prediction of one 4x4 block, in raster order.
inline void residual4x4(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                        int16_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        int32_t x, y;
        std::memcpy(&x, a + r * a_stride, 4);
        std::memcpy(&y, b + r * b_stride, 4);
        __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(x), zero),
                                  _mm_unpacklo_epi8(_mm_cvtsi32_si128(y), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * r), d);
    }
#else
    h264_residual_4x4(a, a_stride, b, b_stride, out);
#endif
}

// Source minus prediction of a square of `size` (16 or 8) samples into its
// 4x4 blocks: luma in coding order, chroma in raster order. In SSE2 a row
// of the square at a time, its halves stored into the blocks it crosses.
void residualSquare(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int size,
                    int16_t (*blocks)[16]) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto store = [](int16_t* four_a, int16_t* four_b, __m128i eight) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(four_a), eight);
        _mm_storeh_pd(reinterpret_cast<double*>(four_b), _mm_castsi128_pd(eight));
    };
    if (size == 16) {
        // The block (coding order) at each 4x4 position, by row and column.
        static const uint8_t kAt[4][4] = {
            {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * a_stride));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * b_stride));
            const uint8_t* at = kAt[r >> 2];
            int row = 4 * (r & 3);
            store(blocks[at[0]] + row, blocks[at[1]] + row,
                  _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)));
            store(blocks[at[2]] + row, blocks[at[3]] + row,
                  _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)));
        }
        return;
    }
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * a_stride));
        __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * b_stride));
        int first = 2 * (r >> 2), row = 4 * (r & 3);
        store(blocks[first] + row, blocks[first + 1] + row,
              _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)));
    }
#else
    for (int k = 0; k < (size / 4) * (size / 4); ++k) {
        int x = size == 16 ? blockX(k) : 4 * (k & 1), y = size == 16 ? blockY(k) : 4 * (k >> 1);
        residual4x4(a + y * a_stride + x, a_stride, b + y * b_stride + x, b_stride, blocks[k]);
    }
#endif
}

#if defined(__SSE2__)
// Rows (or columns) 0..3 of a 4x4 block in the low halves of four registers.
inline void transpose4x4(__m128i* v) {
    __m128i a = _mm_unpacklo_epi16(v[0], v[1]);  // 00 10 01 11 02 12 03 13
    __m128i b = _mm_unpacklo_epi16(v[2], v[3]);  // 20 30 21 31 22 32 23 33
    __m128i lo = _mm_unpacklo_epi32(a, b);       // 00 10 20 30 01 11 21 31
    __m128i hi = _mm_unpackhi_epi32(a, b);       // 02 12 22 32 03 13 23 33
    v[0] = lo;
    v[1] = _mm_unpackhi_epi64(lo, lo);
    v[2] = hi;
    v[3] = _mm_unpackhi_epi64(hi, hi);
}

// One pass of the forward core transform across the four registers.
inline void forwardPass(__m128i* v) {
    __m128i s03 = _mm_add_epi16(v[0], v[3]), d03 = _mm_sub_epi16(v[0], v[3]);
    __m128i s12 = _mm_add_epi16(v[1], v[2]), d12 = _mm_sub_epi16(v[1], v[2]);
    v[0] = _mm_add_epi16(s03, s12);
    v[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    v[2] = _mm_sub_epi16(s03, s12);
    v[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}
#endif

#if defined(__SSE2__)
// forwardPass and transpose4x4 for four blocks at once: register r holds
// row r of blocks A and B in its low lane and of C and D in its high one.
__attribute__((target("avx2"))) inline void forwardPass4(__m256i* v) {
    __m256i s03 = _mm256_add_epi16(v[0], v[3]), d03 = _mm256_sub_epi16(v[0], v[3]);
    __m256i s12 = _mm256_add_epi16(v[1], v[2]), d12 = _mm256_sub_epi16(v[1], v[2]);
    v[0] = _mm256_add_epi16(s03, s12);
    v[1] = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
    v[2] = _mm256_sub_epi16(s03, s12);
    v[3] = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

// Rows to columns of the two blocks side by side in each lane.
__attribute__((target("avx2"))) inline void transpose4(__m256i* v) {
    __m256i t0 = _mm256_unpacklo_epi16(v[0], v[1]), t1 = _mm256_unpackhi_epi16(v[0], v[1]);
    __m256i t2 = _mm256_unpacklo_epi16(v[2], v[3]), t3 = _mm256_unpackhi_epi16(v[2], v[3]);
    __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);  // left
    __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);  // right
    v[0] = _mm256_unpacklo_epi64(u0, u2);
    v[1] = _mm256_unpackhi_epi64(u0, u2);
    v[2] = _mm256_unpacklo_epi64(u1, u3);
    v[3] = _mm256_unpackhi_epi64(u1, u3);
}

// The forward core transform of four consecutive blocks in place.
__attribute__((target("avx2"))) void forwardTransform4Avx2(int16_t* blocks) {
    auto* at = reinterpret_cast<__m256i*>(blocks);
    __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
    __m256i c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
    // A block's lanes hold its rows 0-1 and 2-3.
    __m256i ab02 = _mm256_unpacklo_epi64(a, b), ab13 = _mm256_unpackhi_epi64(a, b);
    __m256i cd02 = _mm256_unpacklo_epi64(c, d), cd13 = _mm256_unpackhi_epi64(c, d);
    __m256i v[4] = {
        _mm256_permute2x128_si256(ab02, cd02, 0x20), _mm256_permute2x128_si256(ab13, cd13, 0x20),
        _mm256_permute2x128_si256(ab02, cd02, 0x31), _mm256_permute2x128_si256(ab13, cd13, 0x31)};
    forwardPass4(v);  // down the columns
    transpose4(v);
    forwardPass4(v);  // along the rows
    transpose4(v);
    ab02 = _mm256_permute2x128_si256(v[0], v[2], 0x20);
    cd02 = _mm256_permute2x128_si256(v[0], v[2], 0x31);
    ab13 = _mm256_permute2x128_si256(v[1], v[3], 0x20);
    cd13 = _mm256_permute2x128_si256(v[1], v[3], 0x31);
    _mm256_storeu_si256(at, _mm256_unpacklo_epi64(ab02, ab13));
    _mm256_storeu_si256(at + 1, _mm256_unpackhi_epi64(ab02, ab13));
    _mm256_storeu_si256(at + 2, _mm256_unpacklo_epi64(cd02, cd13));
    _mm256_storeu_si256(at + 3, _mm256_unpackhi_epi64(cd02, cd13));
}
#endif

// The forward core transform of count 4x4 blocks in place. Its arithmetic
// wraps at 16 bits like the table's, and the wrapped sums and differences
// do not depend on the order of the passes, so the results are the same.
// With `wide` (AVX2 present) four blocks at a time, the rest as below.
void forwardTransform(int16_t* blocks, int count, bool wide) {
#if defined(__SSE2__)
    if (wide) {
        for (; count >= 4; count -= 4, blocks += 64) forwardTransform4Avx2(blocks);
    }
    for (int b = 0; b < count; ++b, blocks += 16) {
        __m128i v[4];
        for (int r = 0; r < 4; ++r)
            v[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blocks + 4 * r));
        forwardPass(v);  // down the columns
        transpose4x4(v);
        forwardPass(v);  // along the rows
        transpose4x4(v);
        for (int r = 0; r < 4; ++r)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(blocks + 4 * r), v[r]);
    }
#else
    (void)wide;
    h264_forward_transform_4x4(blocks, count);
#endif
}

void forwardTransform(int16_t* blocks, int count) {
#if defined(__SSE2__)
    forwardTransform(blocks, count, count >= 4 && haveAvx2());
#else
    forwardTransform(blocks, count, false);
#endif
}

constexpr int kQuantScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

constexpr int kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                               13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                               26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                               35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Position class of raster index i: 0 both even, 1 both odd, 2 mixed.
int positionClass(int i) {
    int x = i & 3, y = i >> 2;
    if ((x & 1) == 0 && (y & 1) == 0) return 0;
    if ((x & 1) == 1 && (y & 1) == 1) return 1;
    return 2;
}

int16_t quantise(int value, int scale, int rounding, int shift) {
    int level =
        static_cast<int>((static_cast<int64_t>(std::abs(value)) * scale + rounding) >> shift);
    if (level > 2047) level = 2047;  // the largest level a coefficient word holds
    return static_cast<int16_t>(value < 0 ? -level : level);
}

// The quantiser scale of each raster position, per qp % 6 (as 32-bit and
// as 16-bit values: all are below 2^15), and per qp the shift and the
// rounding of inter (0) and intra (1) blocks, made once.
struct ScaleTable {
    int32_t scale[6][16];
    alignas(32) int16_t scale16[6][16];
    int shift[52];
    int32_t rounding[2][52];
    ScaleTable() {
        for (int m = 0; m < 6; ++m) {
            for (int i = 0; i < 16; ++i) {
                scale[m][i] = kQuantScale[m][positionClass(i)];
                scale16[m][i] = static_cast<int16_t>(scale[m][i]);
            }
        }
        for (int qp = 0; qp < 52; ++qp) {
            shift[qp] = 15 + qp / 6;
            rounding[0][qp] = (1 << shift[qp]) / 6;
            rounding[1][qp] = (1 << shift[qp]) / 3;
        }
    }
};
const ScaleTable kScales;

#if defined(__SSE2__)
// quantiseBlock's SSE2 products for all sixteen positions at once (the
// 32-bit halves unpacked and packed again within each 128-bit lane, which
// keeps the order), then its SSSE3 scan.
// What quantiseBlockAvx2 needs of the quantiser, found once for a run of
// blocks.
struct QuantAvx2 {
    __m256i add, scale, keep;  // keep: the positions that are levels
    __m128i count;
};

__attribute__((target("avx2"))) inline QuantAvx2 quantAvx2(int qp, bool intra, int first) {
    QuantAvx2 q;
    q.add = _mm256_set1_epi32(kScales.rounding[intra ? 1 : 0][qp]);
    q.count = _mm_cvtsi32_si128(kScales.shift[qp]);
    q.scale = _mm256_load_si256(reinterpret_cast<const __m256i*>(kScales.scale16[qp % 6]));
    // Position 0 is not a level when first is 1 (Intra 16x16 AC).
    q.keep = first
                 ? _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                 : _mm256_set1_epi16(-1);
    return q;
}

__attribute__((target("avx2"), always_inline)) inline int quantiseOneAvx2(const QuantAvx2& q,
                                                                          const int16_t* coeff,
                                                                          int16_t* levels,
                                                                          bool* large) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff));
    __m256i sign = _mm256_srai_epi16(v, 15);
    __m256i a = _mm256_sub_epi16(_mm256_xor_si256(v, sign), sign);
    __m256i lo = _mm256_mullo_epi16(a, q.scale), hi = _mm256_mulhi_epu16(a, q.scale);
    __m256i p0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), q.add), q.count);
    __m256i p1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), q.add), q.count);
    // The largest level a coefficient word holds.
    __m256i level = _mm256_and_si256(
        _mm256_min_epi16(_mm256_packs_epi32(p0, p1), _mm256_set1_epi16(2047)), q.keep);
    __m256i big = _mm256_cmpgt_epi16(level, _mm256_set1_epi16(1));
    if (large) *large = _mm256_movemask_epi8(big) != 0;
    if (_mm256_testz_si256(level, level)) {
        std::memset(levels, 0, 16 * sizeof *levels);  // the usual case: nothing survives
        return 0;
    }
    __m256i raster = _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
    __m128i scan[2];
    reorder(_mm256_castsi256_si128(raster), _mm256_extracti128_si256(raster, 1), 0, scan);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), scan[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8), scan[1]);
    __m256i zeros = _mm256_cmpeq_epi16(level, _mm256_setzero_si256());
    return 16 - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(zeros))) / 2;
}

__attribute__((target("avx2"))) int quantiseBlockAvx2(const int16_t* coeff, int qp, bool intra,
                                                      int first, int16_t* levels, bool* large) {
    return quantiseOneAvx2(quantAvx2(qp, intra, first), coeff, levels, large);
}

// quantiseBlockAvx2 over `count` blocks at one quantiser: answers the mask
// of the blocks with a level (bit k for block k). With stop_on_large it
// stops after the first block with a level above 1 (*stopped then set; the
// blocks after it are left as they were).
__attribute__((target("avx2"))) uint32_t quantiseBlocksAvx2(const int16_t (*coeff)[16], int count,
                                                            int qp, bool intra, int first,
                                                            int16_t (*levels)[16],
                                                            bool stop_on_large, bool* stopped) {
    const QuantAvx2 q = quantAvx2(qp, intra, first);
    uint32_t coded = 0;
    *stopped = false;
    for (int k = 0; k < count; ++k) {
        bool large = false;
        if (quantiseOneAvx2(q, coeff[k], levels[k], &large) > 0) coded |= 1u << k;
        if (large && stop_on_large) {
            *stopped = true;
            break;
        }
    }
    return coded;
}
#endif

// Quantises the coefficients of one transformed block from scan index
// first on, into scan order; answers the number of non-zero levels. The
// products stay within 32 bits: a transformed coefficient of a 4x4 block of
// sample differences is at most 6 x 6 x 255 in magnitude.
int quantiseBlockSse2(const int16_t* coeff, int qp, bool intra, int first, int16_t* levels,
                      bool* large) {
    int shift = kScales.shift[qp];
    int32_t rounding = kScales.rounding[intra ? 1 : 0][qp];
    const int32_t* scale = kScales.scale[qp % 6];
    alignas(16) int16_t raster[16];
    int nonzero = 0;
#if defined(__SSE2__)
    // The same products, eight at a time: magnitudes and scales are below
    // 2^16, so the unsigned 16-bit halves make the exact 32-bit product.
    const __m128i add = _mm_set1_epi32(rounding), count = _mm_cvtsi32_si128(shift);
    __m128i any = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(2047);  // the largest level a coefficient word holds
    __m128i above_one = _mm_setzero_si128();
    for (int h = 0; h < 16; h += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + h));
        __m128i sign = _mm_srai_epi16(v, 15);
        __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        __m128i m =
            _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + h)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + h + 4)));
        __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
        __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), add), count);
        __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), add), count);
        __m128i level = _mm_min_epi16(_mm_packs_epi32(p0, p1), top);
        __m128i big = _mm_cmpgt_epi16(level, _mm_set1_epi16(1));
        // Position 0 is not a level when first is 1 (Intra 16x16 AC).
        if (h == 0 && first)
            big = _mm_and_si128(big, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
        above_one = _mm_or_si128(above_one, big);
        if (h == 0 && first)
            level = _mm_and_si128(level, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
        any = _mm_or_si128(any, level);
        _mm_store_si128(reinterpret_cast<__m128i*>(raster + h),
                        _mm_sub_epi16(_mm_xor_si128(level, sign), sign));
    }
    if (large) *large = _mm_movemask_epi8(above_one) != 0;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
        std::memset(levels, 0, 16 * sizeof *levels);  // the usual case: nothing survives
        return 0;
    }
    if (haveSsse3()) {
        __m128i scan[2];
        reorder(_mm_load_si128(reinterpret_cast<const __m128i*>(raster)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(raster + 8)), 0, scan);
        // Position 0 is no level when first is 1 (it was cleared above).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), scan[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8), scan[1]);
        __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(scan[0], _mm_setzero_si128()),
                                        _mm_cmpeq_epi16(scan[1], _mm_setzero_si128()));
        return 16 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(zeros)));
    }
#else
    for (int i = 0; i < 16; ++i) {
        int32_t v = coeff[i];
        int32_t a = v < 0 ? -v : v;
        int32_t level = (a * scale[i] + rounding) >> shift;
        level = level > 2047 ? 2047 : level;  // the largest level a coefficient word holds
        raster[i] = static_cast<int16_t>(v < 0 ? -level : level);
    }
    if (large) {
        *large = false;
        for (int i = first; i < 16; ++i) *large = *large || std::abs(raster[kZigzag4x4[i]]) > 1;
    }
#endif
    levels[0] = 0;
    for (int s = first; s < 16; ++s) {
        levels[s] = raster[kZigzag4x4[s]];
        nonzero += levels[s] != 0;
    }
    return nonzero;
}

// quantiseBlock with the form chosen by the caller once for many blocks
// (wide: AVX2 present).
H264_ENC_INLINE int quantiseWith(bool wide, const int16_t* coeff, int qp, bool intra, int first,
                                 int16_t* levels, bool* large = nullptr) {
#if defined(__SSE2__)
    if (wide) return quantiseBlockAvx2(coeff, qp, intra, first, levels, large);
#else
    (void)wide;
#endif
    return quantiseBlockSse2(coeff, qp, intra, first, levels, large);
}

int quantiseBlock(const int16_t* coeff, int qp, bool intra, int first, int16_t* levels,
                  bool* large = nullptr) {
#if defined(__SSE2__)
    if (haveAvx2()) return quantiseBlockAvx2(coeff, qp, intra, first, levels, large);
#endif
    return quantiseBlockSse2(coeff, qp, intra, first, levels, large);
}

}  // namespace

void forwardTransformForm(int16_t* blocks, int count, bool sse2) {
#if defined(__SSE2__)
    forwardTransform(blocks, count, !sse2 && haveAvx2());
#else
    (void)sse2;
    forwardTransform(blocks, count, false);
#endif
}

int quantiseBlockForm(const int16_t* coeff, int qp, bool intra, int first, int16_t* levels,
                      bool* large, bool sse2) {
    bool unused = false;
    if (!large) large = &unused;
    if (sse2) return quantiseBlockSse2(coeff, qp, intra, first, levels, large);
    return quantiseBlock(coeff, qp, intra, first, levels, large);
}

uint32_t quantiseBlocksForm(const int16_t (*coeff)[16], int count, int qp, bool intra, int first,
                            int16_t (*levels)[16], bool stop_on_large, bool* stopped) {
#if defined(__SSE2__)
    if (haveAvx2()) {
        return quantiseBlocksAvx2(coeff, count, qp, intra, first, levels, stop_on_large, stopped);
    }
#endif
    uint32_t coded = 0;
    *stopped = false;
    for (int k = 0; k < count; ++k) {
        bool large = false;
        if (quantiseBlockSse2(coeff[k], qp, intra, first, levels[k], &large) > 0) coded |= 1u << k;
        if (large && stop_on_large) {
            *stopped = true;
            break;
        }
    }
    return coded;
}

namespace {

// Dequantised coefficients (raster) of one block's levels from scan index
// first on; entry 0 is left for the caller when first is 1.
H264_ENC_INLINE void dequantiseBlock(const int16_t* levels, int qp, int first, int16_t* coeff) {
#if defined(__SSE2__)
    if (haveSsse3()) {
        // The same products' low 16 bits, in raster order; position 0 kept
        // when first is 1.
        __m128i raster[2];
        reorder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8)), 4, raster);
        const __m128i shift = _mm_cvtsi32_si128(qp / 6);
        int16_t kept = coeff[0];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const uint8_t* row = h264_dequant_table[qp % 6] + 8 * h;
            __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                          _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coeff + 8 * h),
                             _mm_sll_epi16(_mm_mullo_epi16(raster[h], v), shift));
        }
        if (first) coeff[0] = kept;
        return;
    }
#endif
    for (int s = first; s < 16; ++s) {
        int i = kZigzag4x4[s];
        int v = h264_dequant_table[qp % 6][i];
        coeff[i] = static_cast<int16_t>(levels[s] * v * (1 << (qp / 6)));
    }
}

// The standard's 4x4 Hadamard (rows 1 1 1 1, 1 1 -1 -1, 1 -1 -1 1, 1 -1 1 -1).
void hadamard4x4(const int* in, int* out) {
    int tmp[16];
    for (int r = 0; r < 4; ++r) {
        const int* p = in + 4 * r;
        int a = p[0] + p[1], b = p[0] - p[1], c = p[2] + p[3], d = p[2] - p[3];
        tmp[4 * r + 0] = a + c;
        tmp[4 * r + 1] = a - c;
        tmp[4 * r + 2] = b - d;
        tmp[4 * r + 3] = b + d;
    }
    for (int c = 0; c < 4; ++c) {
        int a = tmp[c] + tmp[4 + c], b = tmp[c] - tmp[4 + c];
        int e = tmp[8 + c] + tmp[12 + c], d = tmp[8 + c] - tmp[12 + c];
        out[c] = a + e;
        out[4 + c] = a - e;
        out[8 + c] = b - d;
        out[12 + c] = b + d;
    }
}

// Drops the 8x8 quarters whose levels cost less than 5, then everything
// when what is kept costs 5 or less; answers the cbp bits kept.
// residualCost, inlined in the residual coders' loops.
H264_ENC_INLINE int levelsCost(const int16_t* levels, int first) {
#if defined(__SSE2__)
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8));
    if (first) lo = _mm_and_si128(lo, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    const __m128i zero = _mm_setzero_si128();
    // One bit per scan position holding a level, and whether any is above 1.
    __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero));
    unsigned nonzero = ~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFFu;
    if (nonzero == 0) return 0;
    __m128i sign_lo = _mm_srai_epi16(lo, 15), sign_hi = _mm_srai_epi16(hi, 15);
    __m128i above = _mm_or_si128(
        _mm_cmpgt_epi16(_mm_sub_epi16(_mm_xor_si128(lo, sign_lo), sign_lo), _mm_set1_epi16(1)),
        _mm_cmpgt_epi16(_mm_sub_epi16(_mm_xor_si128(hi, sign_hi), sign_hi), _mm_set1_epi16(1)));
    int cost = _mm_movemask_epi8(above) != 0 ? 128 : 0;
    // The zero run before each level (the gap to the previous one) by a
    // table rather than comparisons: runs vary from level to level.
    static constexpr uint8_t kRunCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int previous = first - 1;
    while (nonzero != 0) {
        int s = __builtin_ctz(nonzero);
        cost += kRunCost[s - previous - 1];
        previous = s;
        nonzero &= nonzero - 1;
    }
    return cost;
#else
    int cost = 0, run = 0;
    bool large = false;
    for (int s = first; s < 16; ++s) {
        if (levels[s] == 0) {
            ++run;
            continue;
        }
        large = large || std::abs(levels[s]) > 1;
        cost += run == 0 ? 3 : run <= 2 ? 2 : run <= 5 ? 1 : 0;
        run = 0;
    }
    return cost + (large ? 128 : 0);
#endif
}

// `coded`: bit k set for each block k with a level (the others cost 0).
int dropCheapLuma(int16_t (*levels)[16], int first, int cbp, uint32_t coded) {
    int kept = 0;
    for (int q = 0; q < 4; ++q) {
        if (!(cbp >> q & 1)) continue;
        int cost = 0;
        for (int b = 4 * q; b < 4 * q + 4; ++b) {
            if (coded >> b & 1) cost += levelsCost(levels[b], first);
        }
        if (cost < 5) {
            std::memset(levels[4 * q], 0, 4 * sizeof levels[0]);
            cbp &= ~(1 << q);
        } else {
            kept += cost;
        }
    }
    if (cbp != 0 && kept <= 5) {
        std::memset(levels[0], 0, 16 * sizeof levels[0]);
        cbp = 0;
    }
    return cbp;
}

H264_ENC_INLINE void reconstructBlock(int16_t* coeff, uint8_t* recon, int stride) {
#if defined(__SSE2__)
    h264_inverse_transform_4x4(coeff, 1);  // the SSE2 form, the same integers
    // sample + ((value + 32) >> 6), clipped, a row at a time. The rounding
    // add saturates: a sum that would pass 32767 gives 511 instead of 512,
    // and either takes any sample to 255.
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        uint8_t* p = recon + r * stride;
        int32_t word;
        std::memcpy(&word, p, 4);
        __m128i residual = _mm_srai_epi16(
            _mm_adds_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeff + 4 * r)), round),
            6);
        __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), residual);
        word = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(p, &word, 4);
    }
#else
    h264_inverse_transform_4x4_plain(coeff, 1);
    h264_add_residual_4x4(recon, stride, coeff);
#endif
}

void copy16x16(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int size) {
    if (src == dst) return;
    for (int r = 0; r < size; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, size);
}

// The limits of zeroSadLimits. A coefficient of the forward transform is a
// sum of the block's differences weighted by 1 (both frequencies even), 4
// (both odd) or 2 (mixed), so it is at most that weight x the block's sum
// of absolute differences; times the scale of its position it must stay
// below one quantiser step less the rounding. A chroma DC level comes from
// the plane's four block DCs (weight 1 each) and the 2x2 transform: at most
// the plane's sum, with the scale of position 0 and one more bit of shift.
struct ZeroSadTable {
    ZeroSadLimits limits[2][52];
    ZeroSadTable() {
        for (int intra = 0; intra < 2; ++intra) {
            for (int qp = 0; qp < 52; ++qp) {
                const int* scale = kQuantScale[qp % 6];
                int64_t weight =
                    std::max({int64_t{scale[0]}, int64_t{2} * scale[2], int64_t{4} * scale[1]});
                int64_t step = int64_t{1} << (15 + qp / 6);
                int64_t room = step - step / (intra ? 3 : 6);  // products must stay below
                limits[intra][qp].block = static_cast<uint32_t>((room - 1) / weight + 1);
                int64_t dc_step = int64_t{1} << (16 + qp / 6);
                int64_t dc_room = dc_step - dc_step / (intra ? 3 : 6);
                limits[intra][qp].chroma_dc = static_cast<uint32_t>((dc_room - 1) / scale[0] + 1);
            }
        }
    }
};
const ZeroSadTable kZeroSad;

int blockSad(const int16_t* block) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8));
    // |x| of sample differences (within -255..255) as x ^ s - s.
    __m128i sa = _mm_srai_epi16(a, 15), sb = _mm_srai_epi16(b, 15);
    a = _mm_sub_epi16(_mm_xor_si128(a, sa), sa);
    b = _mm_sub_epi16(_mm_xor_si128(b, sb), sb);
    __m128i sum = _mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
#else
    int sad = 0;
    for (int i = 0; i < 16; ++i) sad += std::abs(block[i]);
    return sad;
#endif
}

// True when no coefficient of these residual blocks can quantise to a
// non-zero level.
bool residualQuantisesToZero(const int16_t (*blocks)[16], int count, int qp, bool intra) {
    uint32_t limit = zeroSadLimits(qp, intra).block;
    for (int b = 0; b < count; ++b) {
        if (static_cast<uint32_t>(blockSad(blocks[b])) >= limit) return false;
    }
    return true;
}

// The same for both chroma planes (qpc: the chroma quantiser), DC levels too.
bool chromaQuantisesToZero(const int16_t (*coeff)[4][16], int qpc, bool intra) {
    const ZeroSadLimits& limits = zeroSadLimits(qpc, intra);
    for (int p = 0; p < 2; ++p) {
        uint32_t plane = 0;
        for (int b = 0; b < 4; ++b) {
            uint32_t sad = static_cast<uint32_t>(blockSad(coeff[p][b]));
            if (sad >= limits.block) return false;
            plane += sad;
        }
        if (plane >= limits.chroma_dc) return false;
    }
    return true;
}

// Intra 16x16 DC: Hadamard, quantisation, and the decoder's scaled DC
// values per block (raster of blocks).
void codeLumaDc(const int16_t (*coeff)[16], int qp, int16_t* dc_levels, int* dc_out) {
    int dc[16], transformed[16];
    for (int k = 0; k < 16; ++k) dc[(blockY(k) / 4) * 4 + blockX(k) / 4] = coeff[k][0];
    hadamard4x4(dc, transformed);
    int shift = 16 + qp / 6;
    int rounding = (1 << shift) / 3;
    int c[16];
    for (int s = 0; s < 16; ++s) {
        int i = kZigzag4x4[s];
        dc_levels[s] = quantise(transformed[i] >> 1, kQuantScale[qp % 6][0], rounding, shift);
        c[i] = dc_levels[s];
    }
    hadamard4x4(c, transformed);
    int scale = 16 * h264_dequant_table[qp % 6][0];
    for (int i = 0; i < 16; ++i) {
        dc_out[i] = qp >= 36 ? transformed[i] * scale * (1 << (qp / 6 - 6))
                             : (transformed[i] * scale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    }
}

// The largest coefficient magnitude that an inter block quantises to 0,
// per qp and position class (0 both frequencies even, 1 both odd, 2
// mixed), and for a chroma DC value.
struct InterZeroTable {
    int16_t coefficient[52][3];
    int32_t chroma_dc[52];
    InterZeroTable() {
        for (int qp = 0; qp < 52; ++qp) {
            // A level is 0 while magnitude x scale + rounding stays below
            // 1 << shift.
            int64_t step = int64_t{1} << (15 + qp / 6);
            for (int k = 0; k < 3; ++k) {
                int64_t room = step - step / 6;
                coefficient[qp][k] = static_cast<int16_t>(
                    std::min<int64_t>((room - 1) / kQuantScale[qp % 6][k], 32767));
            }
            int64_t dc_step = int64_t{1} << (16 + qp / 6);
            chroma_dc[qp] =
                static_cast<int32_t>((dc_step - dc_step / 6 - 1) / kQuantScale[qp % 6][0]);
        }
    }
};
const InterZeroTable kInterZero;

#if defined(__SSE2__)
// The forward core transform of two horizontally adjacent 4x4 blocks of
// src - pred (an 8x4 area): out[u] holds horizontal frequency u, lanes 0-3
// the left block's vertical frequencies 0-3 and lanes 4-7 the right one's.
inline void transformPair(const uint8_t* src, int src_stride, const uint8_t* pred, int pred_stride,
                          __m128i out[4]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * src_stride));
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + r * pred_stride));
        v[r] = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    }
    forwardPass(v);  // down the columns of both blocks
    // Columns of each block into the lanes: left block in the low halves.
    __m128i a01 = _mm_unpacklo_epi16(v[0], v[1]), a23 = _mm_unpacklo_epi16(v[2], v[3]);
    __m128i b01 = _mm_unpackhi_epi16(v[0], v[1]), b23 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i alo = _mm_unpacklo_epi32(a01, a23), ahi = _mm_unpackhi_epi32(a01, a23);
    __m128i blo = _mm_unpacklo_epi32(b01, b23), bhi = _mm_unpackhi_epi32(b01, b23);
    out[0] = _mm_unpacklo_epi64(alo, blo);
    out[1] = _mm_unpackhi_epi64(alo, blo);
    out[2] = _mm_unpacklo_epi64(ahi, bhi);
    out[3] = _mm_unpackhi_epi64(ahi, bhi);
    forwardPass(out);  // along the rows
}

// The zero limits of a register of horizontal frequency u by its lanes'
// vertical frequency v: [0] for even u (classes 0 and 2 for even and odd
// v), [1] for odd u (classes 2 and 1).
struct LaneLimits {
    __m128i by_u[2];
    explicit LaneLimits(const int16_t* limits) {
        by_u[0] = _mm_setr_epi16(limits[0], limits[2], limits[0], limits[2], limits[0], limits[2],
                                 limits[0], limits[2]);
        by_u[1] = _mm_setr_epi16(limits[2], limits[1], limits[2], limits[1], limits[2], limits[1],
                                 limits[2], limits[1]);
    }
};

// Lanes whose magnitude exceeds the limit of their position: horizontal
// frequency u (register), vertical frequency v (lane mod 4).
inline __m128i aboveLimits(const __m128i c[4], const LaneLimits& limits) {
    __m128i over = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) {
        __m128i sign = _mm_srai_epi16(c[u], 15);
        __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c[u], sign), sign);
        over = _mm_or_si128(over, _mm_cmpgt_epi16(magnitude, limits.by_u[u & 1]));
    }
    return over;
}
#endif

}  // namespace

bool lumaInterQuantisesToNothing(const uint8_t* src, int src_stride, const uint8_t* pred,
                                 int pred_stride, int qp) {
    qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
#if defined(__SSE2__)
    const LaneLimits limits(kInterZero.coefficient[qp]);
#pragma GCC unroll 4
    for (int y = 0; y < 16; y += 4) {
#pragma GCC unroll 2
        for (int x = 0; x < 16; x += 8) {
            __m128i c[4];
            transformPair(src + y * src_stride + x, src_stride, pred + y * pred_stride + x,
                          pred_stride, c);
            if (_mm_movemask_epi8(aboveLimits(c, limits)) != 0) return false;
        }
    }
    return true;
#else
    alignas(16) int16_t block[16];
    alignas(16) int16_t levels[16];
    for (int k = 0; k < 16; ++k) {
        residual4x4(src + blockY(k) * src_stride + blockX(k), src_stride,
                    pred + blockY(k) * pred_stride + blockX(k), pred_stride, block);
        forwardTransform(block, 1);
        if (quantiseBlock(block, qp, false, 0, levels) != 0) return false;
    }
    return true;
#endif
}

bool chromaInterQuantisesToNothing(const uint8_t* const src[2], int src_stride,
                                   const uint8_t* const pred[2], int pred_stride, int qp) {
    int qpc = chromaQp(qp);
#if defined(__SSE2__)
    const LaneLimits limits(kInterZero.coefficient[qpc]);
#endif
    for (int p = 0; p < 2; ++p) {
        int dc[4];
#if defined(__SSE2__)
        // The DC positions (u 0, v 0 of each block) are quantised apart.
        const __m128i ac = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
        for (int y = 0; y < 8; y += 4) {
            __m128i c[4];
            transformPair(src[p] + y * src_stride, src_stride, pred[p] + y * pred_stride,
                          pred_stride, c);
            // Only register 0 holds DC positions; the mask keeps its AC lanes.
            __m128i dc_free[4] = {_mm_and_si128(c[0], ac), c[1], c[2], c[3]};
            if (_mm_movemask_epi8(aboveLimits(dc_free, limits)) != 0) return false;
            dc[y / 2] = static_cast<int16_t>(_mm_extract_epi16(c[0], 0));
            dc[y / 2 + 1] = static_cast<int16_t>(_mm_extract_epi16(c[0], 4));
        }
#else
        alignas(16) int16_t block[16];
        alignas(16) int16_t levels[16];
        for (int b = 0; b < 4; ++b) {
            int x = 4 * (b & 1), y = 4 * (b >> 1);
            residual4x4(src[p] + y * src_stride + x, src_stride, pred[p] + y * pred_stride + x,
                        pred_stride, block);
            forwardTransform(block, 1);
            if (quantiseBlock(block, qpc, false, 1, levels) != 0) return false;
            dc[b] = block[0];
        }
#endif
        // The plane's 2x2 DC transform, quantised with one more bit of shift.
        int f[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3],
                    dc[0] + dc[1] - dc[2] - dc[3], dc[0] - dc[1] - dc[2] + dc[3]};
        for (int v : f) {
            if (std::abs(v) > kInterZero.chroma_dc[qpc]) return false;
        }
    }
    return true;
}

const ZeroSadLimits& zeroSadLimits(int qp, bool intra) {
    return kZeroSad.limits[intra ? 1 : 0][qp < 0 ? 0 : qp > 51 ? 51 : qp];
}

int chromaQp(int qp) {
    return kChromaQp[qp < 0 ? 0 : qp > 51 ? 51 : qp];
}

bool codeLuma(const uint8_t* src, int src_stride, const uint8_t* pred, int pred_stride,
              uint8_t* recon, int recon_stride, int qp, bool intra16, bool drop_cheap,
              LumaResidual* out, bool give_up_on_large) {
    alignas(16) int16_t coeff[16][16];
    residualSquare(src, src_stride, pred, pred_stride, 16, coeff);
    if (!intra16 && residualQuantisesToZero(coeff, 16, qp, false)) {
        std::memset(out->dc, 0, sizeof out->dc);
        std::memset(out->levels, 0, sizeof out->levels);
        out->cbp = 0;
        copy16x16(pred, pred_stride, recon, recon_stride, 16);
        return true;
    }
    int dc_values[16] = {0};
    std::memset(out->dc, 0, sizeof out->dc);
    forwardTransform(&coeff[0][0], 16);
    if (intra16) codeLumaDc(coeff, qp, out->dc, dc_values);
    out->cbp = 0;
    uint32_t coded = 0;  // bit k: block k has a level
#if defined(__SSE2__)
    if (haveAvx2()) {
        bool stopped = false;
        coded = quantiseBlocksAvx2(coeff, 16, qp, intra16, intra16 ? 1 : 0, out->levels,
                                   give_up_on_large, &stopped);
        if (stopped) return false;
    } else
#endif
    {
        for (int k = 0; k < 16; ++k) {
            bool large = false;
            if (quantiseWith(false, coeff[k], qp, intra16, intra16 ? 1 : 0, out->levels[k],
                             &large) > 0) {
                coded |= 1u << k;
            }
            if (large && give_up_on_large) return false;
        }
    }
    for (int q = 0; q < 4; ++q) {
        if (coded >> (4 * q) & 15) out->cbp |= 1 << q;
    }
    if (drop_cheap) out->cbp = dropCheapLuma(out->levels, intra16 ? 1 : 0, out->cbp, coded);
    if (intra16 && out->cbp != 0) out->cbp = 15;  // all AC blocks or none
    copy16x16(pred, pred_stride, recon, recon_stride, 16);
    for (int k = 0; k < 16; ++k) {
        bool coded = (out->cbp >> (k >> 2) & 1) != 0;
        int dc = intra16 ? dc_values[(blockY(k) / 4) * 4 + blockX(k) / 4] : 0;
        if (!coded) {
            std::memset(out->levels[k], 0, sizeof out->levels[k]);
            if (dc == 0) continue;  // no residual: the prediction stays
        }
        std::memset(coeff[k], 0, sizeof coeff[k]);
        if (coded) dequantiseBlock(out->levels[k], qp, intra16 ? 1 : 0, coeff[k]);
        if (intra16) coeff[k][0] = static_cast<int16_t>(dc);
        reconstructBlock(coeff[k], recon + blockY(k) * recon_stride + blockX(k), recon_stride);
    }
    return true;
}

int codeLuma4x4(const uint8_t* src, int src_stride, uint8_t* recon, int recon_stride, int qp,
                int16_t* levels) {
    alignas(16) int16_t coeff[16];
    residual4x4(src, src_stride, recon, recon_stride, coeff);
    forwardTransform(coeff, 1);
    int nonzero = quantiseBlock(coeff, qp, true, 0, levels);
    if (nonzero == 0) return 0;
    std::memset(coeff, 0, sizeof coeff);
    dequantiseBlock(levels, qp, 0, coeff);
    reconstructBlock(coeff, recon, recon_stride);
    return nonzero;
}

void codeChroma(const uint8_t* const src[2], int src_stride, const uint8_t* const pred[2],
                int pred_stride, uint8_t* const recon[2], int recon_stride, int qp, bool intra,
                bool skip_candidate, ChromaResidual* out) {
    int qpc = chromaQp(qp);
    const bool wide = haveAvx2();
    alignas(16) int16_t coeff[2][4][16];
    int dc_values[2][4];
    uint32_t coded_ac[2] = {0, 0};  // bit b: AC block b of the plane has a level
    bool any_dc = false, any_ac = false;
    for (int p = 0; p < 2; ++p)
        residualSquare(src[p], src_stride, pred[p], pred_stride, 8, coeff[p]);
    if (chromaQuantisesToZero(coeff, qpc, intra)) {
        std::memset(out, 0, sizeof *out);
        for (int p = 0; p < 2; ++p) copy16x16(pred[p], pred_stride, recon[p], recon_stride, 8);
        return;
    }
    for (int p = 0; p < 2; ++p) {
        forwardTransform(&coeff[p][0][0], 4);
        int c0 = coeff[p][0][0], c1 = coeff[p][1][0], c2 = coeff[p][2][0], c3 = coeff[p][3][0];
        int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
        int shift = 16 + qpc / 6;
        int rounding = (1 << shift) / (intra ? 3 : 6);
        for (int i = 0; i < 4; ++i) {
            out->dc[p][i] = quantise(f[i], kQuantScale[qpc % 6][0], rounding, shift);
            any_dc |= out->dc[p][i] != 0;
        }
#if defined(__SSE2__)
        if (wide) {
            bool stopped = false;
            coded_ac[p] =
                quantiseBlocksAvx2(coeff[p], 4, qpc, intra, 1, out->ac[p], false, &stopped);
            continue;
        }
#endif
        for (int b = 0; b < 4; ++b) {
            if (quantiseWith(wide, coeff[p][b], qpc, intra, 1, out->ac[p][b]) > 0) {
                coded_ac[p] |= 1u << b;
            }
        }
    }
    // A plane's AC that costs 4 or less goes, and all of it when the rest
    // is still too cheap to pay for itself.
    int kept = 0;
    for (int p = 0; p < 2; ++p) {
        int cost = 0;
        for (int b = 0; b < 4; ++b) {
            if (coded_ac[p] >> b & 1) cost += levelsCost(out->ac[p][b], 1);
        }
        if (cost > 4) {
            kept += cost;
        } else {
            std::memset(out->ac[p], 0, sizeof out->ac[p]);
        }
    }
    if (kept > 0 && kept <= (skip_candidate ? 7 : 5)) {
        std::memset(out->ac, 0, sizeof out->ac);
        kept = 0;
    }
    any_ac = kept > 0;
    out->cbp = any_ac ? 2 : any_dc ? 1 : 0;
    if (out->cbp == 0) {
        // No level: the reconstruction is the prediction.
        std::memset(out, 0, sizeof *out);
        for (int p = 0; p < 2; ++p) copy16x16(pred[p], pred_stride, recon[p], recon_stride, 8);
        return;
    }
    int scale = 16 * h264_dequant_table[qpc % 6][0];
    for (int p = 0; p < 2; ++p) {
        int l0 = out->cbp ? out->dc[p][0] : 0, l1 = out->cbp ? out->dc[p][1] : 0;
        int l2 = out->cbp ? out->dc[p][2] : 0, l3 = out->cbp ? out->dc[p][3] : 0;
        int f[4] = {l0 + l1 + l2 + l3, l0 - l1 + l2 - l3, l0 + l1 - l2 - l3, l0 - l1 - l2 + l3};
        for (int i = 0; i < 4; ++i) dc_values[p][i] = (f[i] * scale * (1 << (qpc / 6))) >> 5;
        if (out->cbp == 0) std::memset(out->dc[p], 0, sizeof out->dc[p]);
        for (int b = 0; b < 4; ++b) {
            if (out->cbp < 2) std::memset(out->ac[p][b], 0, sizeof out->ac[p][b]);
            std::memset(coeff[p][b], 0, sizeof coeff[p][b]);
            dequantiseBlock(out->ac[p][b], qpc, 1, coeff[p][b]);
            coeff[p][b][0] = static_cast<int16_t>(dc_values[p][b]);
        }
        copy16x16(pred[p], pred_stride, recon[p], recon_stride, 8);
        for (int b = 0; b < 4; ++b) {
            if (out->cbp < 2 && dc_values[p][b] == 0) continue;  // the prediction stays
            int x = 4 * (b & 1), y = 4 * (b >> 1);
            reconstructBlock(coeff[p][b], recon[p] + y * recon_stride + x, recon_stride);
        }
    }
}

int residualCost(const int16_t* levels, int first) {
    return levelsCost(levels, first);
}

}  // namespace H264Enc
