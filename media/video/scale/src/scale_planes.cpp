#include "media/video/scale/scale_planes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include <immintrin.h>

#include "media/media_common/cpu_info.h"
#include "media/media_common/media_debug.h"

namespace {

inline uint8_t avg(int p, int q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}

inline uint8_t clampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline const uint8_t* rowOf(const scale_plane& p, int r) {
    return p.data + static_cast<ptrdiff_t>(r) * p.stride;
}
inline uint8_t* rowOf(const scale_plane_out& p, int r) {
    return p.data + static_cast<ptrdiff_t>(r) * p.stride;
}

// One output pixel of the two-thirds kernel from an outer and the middle row.
inline uint8_t twoThirds(const uint8_t* outer, const uint8_t* middle, int k, int c1) {
    const int v = 57 * outer[k] + 28 * outer[c1] + 28 * middle[k] + 14 * middle[c1];
    return static_cast<uint8_t>(std::min(v >> 7, 255));
}

// Cubic weights of Keys (a = -0.5) at the 64 phases.
using CubicTable = std::array<std::array<float, 4>, 64>;

const CubicTable& cubicWeights() {
    static const CubicTable table = [] {
        CubicTable t{};
        for (int p = 0; p < 64; ++p) {
            const float x = static_cast<float>(p) / 64.0f;
            t[p][0] = (-x * x * x + 2 * x * x - x) / 2;
            t[p][1] = (3 * x * x * x - 5 * x * x + 2) / 2;
            t[p][2] = (-3 * x * x * x + 4 * x * x + x) / 2;
            t[p][3] = (x * x * x - x * x) / 2;
        }
        return t;
    }();
    return table;
}

std::atomic<const scale_fast_table*> g_fastTables[256];
std::atomic<uint32_t> g_cpuOverride{~0u};

// Weights of one output pixel at one vertical level: the cubic weights times
// level / 63 in 1/64 units, the rounding error put back on an inner tap.
void levelWeights(const std::array<float, 4>& cubic, int level, int8_t* out) {
    int sum = 0;
    int w[4];
    for (int m = 0; m < 4; ++m) {
        const float v = cubic[m] * (static_cast<float>(level) / 63.0f) * 64.0f;
        w[m] = std::clamp(static_cast<int>(std::floor(v + 0.5f)), -128, 127);
        sum += w[m];
    }
    const int target = static_cast<int>(std::floor(64.0f * level / 63.0f + 0.5f));
    if (sum != target) {
        const int step = target > sum ? 1 : -1;
        const int limit = step > 0 ? 127 : -128;
        const int tap = w[1] != limit ? 1 : 2;
        w[tap] += step;
    }
    for (int m = 0; m < 4; ++m) out[m] = static_cast<int8_t>(w[m]);
}

// Output pixel k of a group starting at source position x (16.16) reading
// the row through clamped columns, at the given table phase p.
inline int fastTaps(const uint8_t* row, int width, int x0, const uint8_t* shuffle,
                    const int8_t* weights, int k) {
    int s = 0;
    for (int m = 0; m < 4; ++m) {
        const int col = std::clamp(x0 - 1 + shuffle[4 * k + m], 0, width - 1);
        s += weights[4 * k + m] * row[col];
    }
    return s;
}

// The two-tap form of the first and last four output pixels of every row:
// the columns and their fractions are the same on each row, so they are
// worked out once per plane, and the horizontal values once per pair of
// source rows (consecutive output rows often share them).
struct FastEdges {
    int count = 0;
    int column[8];  // output column
    int left[8];
    int right[8];
    int fraction[8];  // weight of right, of 65536
    int rows[2] = {-1, -1};
    int upper[8];  // the rows' horizontal values
    int lower[8];
};

FastEdges fastEdgesOf(int srcWidth, int width, uint32_t fx) {
    FastEdges e;
    auto add = [&](int j) {
        const int x = j * static_cast<int>(fx) - static_cast<int>(fx >> 1);
        e.column[e.count] = j;
        e.left[e.count] = std::clamp(x >> 16, 0, srcWidth - 1);
        e.right[e.count] = std::clamp((x >> 16) + 1, 0, srcWidth - 1);
        e.fraction[e.count] = x & 0xFFFF;
        ++e.count;
    };
    for (int j = 0; j < std::min(4, width); ++j) add(j);
    for (int j = std::max(4, width - 4); j < width; ++j) add(j);
    return e;
}

// Row i's edge pixels; every value stays within 32 bits (fraction x 255).
void fastEdgePixels(const scale_plane& src, uint8_t* out, FastEdges& e, int i, uint32_t fy) {
    const int y = i * static_cast<int>(fy) - static_cast<int>(fy >> 1);
    const int r0 = std::clamp(y >> 16, 0, src.height - 1);
    const int r1 = std::clamp((y >> 16) + 1, 0, src.height - 1);
    if (r0 != e.rows[0] || r1 != e.rows[1]) {
        const uint8_t* upper = rowOf(src, r0);
        const uint8_t* lower = rowOf(src, r1);
        for (int n = 0; n < e.count; ++n) {
            const int f = e.fraction[n];
            e.upper[n] = (f * upper[e.right[n]] + (65536 - f) * upper[e.left[n]] + 0x8000) >> 16;
            e.lower[n] = (f * lower[e.right[n]] + (65536 - f) * lower[e.left[n]] + 0x8000) >> 16;
        }
        e.rows[0] = r0;
        e.rows[1] = r1;
    }
    const int g = (y >> 10) & 63;
    for (int n = 0; n < e.count; ++n) {
        out[e.column[n]] = clampByte((e.upper[n] * (64 - g) + e.lower[n] * g + 32) >> 6);
    }
}

// The weighed taps of four output pixels from the 16 bytes of each row
// starting at x0 - 1: the shuffle gathers each pixel's four taps, the
// multiply-adds weigh pairs of them (8 sums of 16 bits).
__attribute__((target("ssse3"))) inline __m128i fastPairsSsse3(const uint8_t* upper,
                                                               const uint8_t* lower,
                                                               const uint8_t* shuffle,
                                                               const int8_t* wUp,
                                                               const int8_t* wDown) {
    const __m128i sh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle));
    const __m128i u =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)), sh);
    const __m128i l =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)), sh);
    const __m128i su = _mm_maddubs_epi16(u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wUp)));
    const __m128i sl =
        _mm_maddubs_epi16(l, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wDown)));
    return _mm_add_epi16(su, sl);
}

// Eight output pixels from two groups of pair sums.
__attribute__((target("ssse3"))) inline void fastStoreSsse3(__m128i a, __m128i b, uint8_t* out) {
    __m128i sum = _mm_hadd_epi16(a, b);
    sum = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
}

// One group of four output pixels starting at j0 with the plain arithmetic
// (columns clamped into the row).
void fastGroupPlain(const scale_plane& src, uint8_t* out, int width, const uint8_t* upper,
                    const uint8_t* lower, int fv, uint32_t fx, const scale_fast_table* table,
                    int j0) {
    const int x = (static_cast<int>(fx) >> 1) - 0x8000 + j0 * static_cast<int>(fx);
    const int x0 = x >> 16;
    const int p = (x >> 10) & 63;
    const uint8_t* shuffle = table->shuffle[p];
    const int8_t* wUp = table->weights[p][63 - fv];
    const int8_t* wDown = table->weights[p][fv];
    const int n = std::min(4, width - j0);
    for (int k = 0; k < n; ++k) {
        const int s = fastTaps(upper, src.width, x0, shuffle, wUp, k) +
                      fastTaps(lower, src.width, x0, shuffle, wDown, k);
        out[j0 + k] = clampByte((s + 32) >> 6);
    }
}

template <bool kSsse3>
inline void fastRowT(const scale_plane& src, uint8_t* out, int width, const uint8_t* upper,
                     const uint8_t* lower, int fv, uint32_t fx, const scale_fast_table* table) {
    const int start = (static_cast<int>(fx) >> 1) - 0x8000;
    int j0 = 0;
    if constexpr (kSsse3) {
        // Eight pixels a step while both groups read 16 bytes inside the row.
        for (; j0 + 8 <= width; j0 += 8) {
            const int xa = start + j0 * static_cast<int>(fx);
            const int xb = xa + 4 * static_cast<int>(fx);
            const int a0 = xa >> 16, b0 = xb >> 16;
            if (a0 < 1 || b0 + 15 > src.width) {
                fastGroupPlain(src, out, width, upper, lower, fv, fx, table, j0);
                fastGroupPlain(src, out, width, upper, lower, fv, fx, table, j0 + 4);
                continue;
            }
            const int pa = (xa >> 10) & 63, pb = (xb >> 10) & 63;
            const __m128i a = fastPairsSsse3(upper + a0 - 1, lower + a0 - 1, table->shuffle[pa],
                                             table->weights[pa][63 - fv], table->weights[pa][fv]);
            const __m128i b = fastPairsSsse3(upper + b0 - 1, lower + b0 - 1, table->shuffle[pb],
                                             table->weights[pb][63 - fv], table->weights[pb][fv]);
            fastStoreSsse3(a, b, out + j0);
        }
    }
    for (; j0 < width; j0 += 4) fastGroupPlain(src, out, width, upper, lower, fv, fx, table, j0);
}

// The row with the group kernel inlined (it needs the same target).
__attribute__((target("ssse3"), flatten)) void fastRowSsse3(const scale_plane& src, uint8_t* out,
                                                            int width, const uint8_t* upper,
                                                            const uint8_t* lower, int fv,
                                                            uint32_t fx,
                                                            const scale_fast_table* table) {
    fastRowT<true>(src, out, width, upper, lower, fv, fx, table);
}

void fastRow(const scale_plane& src, uint8_t* out, int width, const uint8_t* upper,
             const uint8_t* lower, int fv, uint32_t fx, const scale_fast_table* table, bool ssse3) {
    if (ssse3) {
        fastRowSsse3(src, out, width, upper, lower, fv, fx, table);
    } else {
        fastRowT<false>(src, out, width, upper, lower, fv, fx, table);
    }
}

}  // namespace

namespace {

// 32 output bytes of a half row from 64 bytes of each source row: rows
// averaged, then the even and odd columns; the packing works per 128-bit
// lane, so the quarters are put back in order.
__attribute__((target("avx2"))) int halfRowAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out,
                                                int width) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto* a = reinterpret_cast<const __m256i*>(r0 + 2 * x);
        const auto* c = reinterpret_cast<const __m256i*>(r1 + 2 * x);
        const __m256i v0 = _mm256_avg_epu8(_mm256_loadu_si256(a), _mm256_loadu_si256(c));
        const __m256i v1 = _mm256_avg_epu8(_mm256_loadu_si256(a + 1), _mm256_loadu_si256(c + 1));
        const __m256i h0 = _mm256_avg_epu16(_mm256_and_si256(v0, low), _mm256_srli_epi16(v0, 8));
        const __m256i h1 = _mm256_avg_epu16(_mm256_and_si256(v1, low), _mm256_srli_epi16(v1, 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(h0, h1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
    }
    return x;
}

// The same 16 output bytes at a time.
int halfRowSse2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int width) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* a = reinterpret_cast<const __m128i*>(r0 + 2 * x);
        const auto* c = reinterpret_cast<const __m128i*>(r1 + 2 * x);
        const __m128i v0 = _mm_avg_epu8(_mm_loadu_si128(a), _mm_loadu_si128(c));
        const __m128i v1 = _mm_avg_epu8(_mm_loadu_si128(a + 1), _mm_loadu_si128(c + 1));
        const __m128i h0 = _mm_avg_epu16(_mm_and_si128(v0, low), _mm_srli_epi16(v0, 8));
        const __m128i h1 = _mm_avg_epu16(_mm_and_si128(v1, low), _mm_srli_epi16(v1, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(h0, h1));
    }
    return x;
}

}  // namespace

void scale_plane_half(const scale_plane& src, const scale_plane_out& dst) {
    // Without SSSE3 (tests' plain setting) the plain form does every byte.
    const uint32_t cpu = scale_cpu_flags();
    const bool vector = (cpu & CPU_FEATURE_SSSE3) != 0;
    const bool avx2 = (cpu & CPU_FEATURE_AVX2) != 0;
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* r0 = rowOf(src, 2 * y);
        const uint8_t* r1 = rowOf(src, 2 * y + 1);
        uint8_t* out = rowOf(dst, y);
        int x = 0;
        if (avx2) x = halfRowAvx2(r0, r1, out, dst.width);
        if (vector) x += halfRowSse2(r0 + 2 * x, r1 + 2 * x, out + x, dst.width - x);
        for (; x < dst.width; ++x) {
            out[x] = avg(avg(r0[2 * x], r1[2 * x]), avg(r0[2 * x + 1], r1[2 * x + 1]));
        }
    }
}

namespace {

// Eight output bytes of a two-thirds row from 12 source bytes of the outer
// and the middle row (16 readable): the shuffles widen the outer columns and
// the centre column of every 3-byte group to 16 bits.
__attribute__((target("ssse3"))) void twoThirdsStepSsse3(const uint8_t* outer,
                                                         const uint8_t* middle, uint8_t* out) {
    const __m128i outerCols =
        _mm_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1);
    const __m128i centreCols =
        _mm_setr_epi8(1, -1, 1, -1, 4, -1, 4, -1, 7, -1, 7, -1, 10, -1, 10, -1);
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(outer));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(middle));
    __m128i v = _mm_mullo_epi16(_mm_shuffle_epi8(o, outerCols), _mm_set1_epi16(57));
    v = _mm_add_epi16(v, _mm_mullo_epi16(_mm_shuffle_epi8(o, centreCols), _mm_set1_epi16(28)));
    v = _mm_add_epi16(v, _mm_mullo_epi16(_mm_shuffle_epi8(m, outerCols), _mm_set1_epi16(28)));
    v = _mm_add_epi16(v, _mm_mullo_epi16(_mm_shuffle_epi8(m, centreCols), _mm_set1_epi16(14)));
    v = _mm_srli_epi16(v, 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

}  // namespace

void scale_plane_two_thirds(const scale_plane& src, const scale_plane_out& dst) {
    const bool ssse3 = (scale_cpu_flags() & CPU_FEATURE_SSSE3) != 0;
    for (int y = 0; y < dst.height; ++y) {
        const int block = (y / 2) * 3;
        const uint8_t* outer = rowOf(src, (y & 1) ? block + 2 : block);
        const uint8_t* middle = rowOf(src, block + 1);
        uint8_t* out = rowOf(dst, y);
        int x = 0;
        for (; ssse3 && x + 8 <= dst.width && (x / 2) * 3 + 16 <= src.width; x += 8) {
            twoThirdsStepSsse3(outer + (x / 2) * 3, middle + (x / 2) * 3, out + x);
        }
        for (; x < dst.width; ++x) {
            const int c0 = (x / 2) * 3;
            out[x] = twoThirds(outer, middle, (x & 1) ? c0 + 2 : c0, c0 + 1);
        }
    }
}

namespace {

// Doubling (fx = 0x8000) has two phases only: output 2k samples source
// column k - 1 at phase 48 (taps k - 2 .. k + 1) and output 2k + 1 column k
// at phase 16 (taps k - 1 .. k + 2). With the upper and lower rows
// interleaved as byte pairs, one multiply-add per tap weighs both rows of a
// column at once, and whole rows go through without gathers or per-group
// table reads. The sums stay well inside 16 bits (every weight pair totals at
// most about 64), so the vector forms give the plain kernel's bytes.
constexpr uint32_t kDoubleFactor = 0x8000;
constexpr int kEvenPhase = 48;
constexpr int kOddPhase = 16;
constexpr int kPairPad = 2;  // pairs before column 0

// Per row: the (upper, lower) weight pair of each tap of both phases.
struct DoubleWeights {
    int8_t even[4][2];
    int8_t odd[4][2];
};

DoubleWeights doubleWeightsOf(const scale_fast_table* table, int fv) {
    DoubleWeights w{};
    for (int m = 0; m < 4; ++m) {
        w.even[m][0] = table->weights[kEvenPhase][63 - fv][m];
        w.even[m][1] = table->weights[kEvenPhase][fv][m];
        w.odd[m][0] = table->weights[kOddPhase][63 - fv][m];
        w.odd[m][1] = table->weights[kOddPhase][fv][m];
    }
    return w;
}

// Columns c .. of both rows as pairs at out, 32 columns a step while
// inside both the row and the pairs; returns the first column left.
__attribute__((target("avx2"))) int interleaveAvx2(const uint8_t* upper, const uint8_t* lower,
                                                   int width, uint8_t* out, int count) {
    int c = 0;
    for (; c + 32 <= width && c + 32 <= count; c += 32) {
        const __m256i u = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + c)), 0xD8);
        const __m256i l = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + c)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * c), _mm256_unpacklo_epi8(u, l));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * c + 32),
                            _mm256_unpackhi_epi8(u, l));
    }
    return c;
}

// Columns -2 .. count - 3 of both rows as (upper, lower) pairs, clamped into
// the row, so pair c + 2 holds column c.
void interleaveRows(const uint8_t* upper, const uint8_t* lower, int width, uint8_t* pairs,
                    int count, bool avx2) {
    uint8_t* inside = pairs + 2 * kPairPad;
    int c = avx2 ? interleaveAvx2(upper, lower, width, inside, count - kPairPad) : 0;
    for (; c + 16 <= width && c + 16 + kPairPad <= count; c += 16) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + c));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(inside + 2 * c), _mm_unpacklo_epi8(u, l));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(inside + 2 * c + 16), _mm_unpackhi_epi8(u, l));
    }
    for (int i = 0; i < kPairPad; ++i) {
        pairs[2 * i] = upper[0];
        pairs[2 * i + 1] = lower[0];
    }
    for (c += kPairPad; c < count; ++c) {
        const int col = std::min(c - kPairPad, width - 1);
        pairs[2 * c] = upper[col];
        pairs[2 * c + 1] = lower[col];
    }
}

inline int doubleTaps(const uint8_t* pairs, const int8_t (*w)[2]) {
    int s = 0;
    for (int m = 0; m < 4; ++m) s += w[m][0] * pairs[2 * m] + w[m][1] * pairs[2 * m + 1];
    return s;
}

inline uint16_t weightPair(const int8_t* w) {
    return static_cast<uint16_t>(static_cast<uint8_t>(w[0]) | (static_cast<uint8_t>(w[1]) << 8));
}

// 32 output bytes per step; returns the first output column it left. Pair
// k + m feeds tap m of even output 2k and tap m - 1 of odd output 2k + 1.
__attribute__((target("avx2"))) int doubleRowAvx2(const uint8_t* pairs, uint8_t* out, int width,
                                                  const DoubleWeights& w) {
    const __m256i e0 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.even[0])));
    const __m256i e1 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.even[1])));
    const __m256i e2 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.even[2])));
    const __m256i e3 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.even[3])));
    const __m256i o0 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.odd[0])));
    const __m256i o1 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.odd[1])));
    const __m256i o2 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.odd[2])));
    const __m256i o3 = _mm256_set1_epi16(static_cast<int16_t>(weightPair(w.odd[3])));
    const __m256i round = _mm256_set1_epi16(32);
    int j = 0;
    for (; j + 32 <= width; j += 32) {
        const auto* p = reinterpret_cast<const __m256i*>(pairs + j);  // pair j / 2
        const __m256i v0 = _mm256_loadu_si256(p);
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + j + 2));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + j + 4));
        const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + j + 6));
        const __m256i v4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + j + 8));
        __m256i e = _mm256_add_epi16(_mm256_maddubs_epi16(v0, e0), _mm256_maddubs_epi16(v1, e1));
        e = _mm256_add_epi16(
            e, _mm256_add_epi16(_mm256_maddubs_epi16(v2, e2), _mm256_maddubs_epi16(v3, e3)));
        __m256i o = _mm256_add_epi16(_mm256_maddubs_epi16(v1, o0), _mm256_maddubs_epi16(v2, o1));
        o = _mm256_add_epi16(
            o, _mm256_add_epi16(_mm256_maddubs_epi16(v3, o2), _mm256_maddubs_epi16(v4, o3)));
        e = _mm256_srai_epi16(_mm256_add_epi16(e, round), 6);
        o = _mm256_srai_epi16(_mm256_add_epi16(o, round), 6);
        // Per 128-bit lane: eight even and eight odd bytes, interleaved.
        const __m256i both =
            _mm256_unpacklo_epi8(_mm256_packus_epi16(e, e), _mm256_packus_epi16(o, o));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), both);
    }
    return j;
}

// The same 16 output bytes per step.
__attribute__((target("ssse3"))) int doubleRowSsse3(const uint8_t* pairs, uint8_t* out, int width,
                                                    const DoubleWeights& w) {
    const __m128i e0 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.even[0])));
    const __m128i e1 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.even[1])));
    const __m128i e2 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.even[2])));
    const __m128i e3 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.even[3])));
    const __m128i o0 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.odd[0])));
    const __m128i o1 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.odd[1])));
    const __m128i o2 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.odd[2])));
    const __m128i o3 = _mm_set1_epi16(static_cast<int16_t>(weightPair(w.odd[3])));
    const __m128i round = _mm_set1_epi16(32);
    int j = 0;
    for (; j + 16 <= width; j += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 2));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 4));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 6));
        const __m128i v4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 8));
        __m128i e = _mm_add_epi16(_mm_maddubs_epi16(v0, e0), _mm_maddubs_epi16(v1, e1));
        e = _mm_add_epi16(e, _mm_add_epi16(_mm_maddubs_epi16(v2, e2), _mm_maddubs_epi16(v3, e3)));
        __m128i o = _mm_add_epi16(_mm_maddubs_epi16(v1, o0), _mm_maddubs_epi16(v2, o1));
        o = _mm_add_epi16(o, _mm_add_epi16(_mm_maddubs_epi16(v3, o2), _mm_maddubs_epi16(v4, o3)));
        e = _mm_srai_epi16(_mm_add_epi16(e, round), 6);
        o = _mm_srai_epi16(_mm_add_epi16(o, round), 6);
        // Clamped to bytes, then even and odd interleaved.
        const __m128i both = _mm_unpacklo_epi8(_mm_packus_epi16(e, e), _mm_packus_epi16(o, o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), both);
    }
    return j;
}

// One row of a doubling from its interleaved rows: the vector forms for
// whole steps, the plain sums for the rest.
void doubleRow(const uint8_t* pairs, uint8_t* out, int width, const DoubleWeights& w, bool avx2) {
    int j = avx2 ? doubleRowAvx2(pairs, out, width, w) : 0;
    j += doubleRowSsse3(pairs + j, out + j, width - j, w);
    for (; j < width; ++j) {
        const int k = j >> 1;
        const int s =
            (j & 1) ? doubleTaps(pairs + 2 * (k + 1), w.odd) : doubleTaps(pairs + 2 * k, w.even);
        out[j] = clampByte((s + 32) >> 6);
    }
}

}  // namespace

scale_fast_table* scale_fast_table_build(uint32_t fx) {
    auto* t = new (std::nothrow) scale_fast_table;
    if (!t) return nullptr;
    t->fx = fx;
    const CubicTable& cubic = cubicWeights();
    for (int p = 0; p < 64; ++p) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t pos = (static_cast<uint32_t>(p) << 10) + static_cast<uint32_t>(k) * fx;
            const uint32_t offset = pos >> 16;
            const int phase = static_cast<int>((pos >> 10) & 63);
            for (int m = 0; m < 4; ++m) {
                VN_MEDIA_CHECK(m + offset <= 15, "scale fast shuffle %u", m + offset);
                t->shuffle[p][4 * k + m] = static_cast<uint8_t>(m + offset);
            }
            for (int level = 0; level < 64; ++level) {
                levelWeights(cubic[phase], level, &t->weights[p][level][4 * k]);
            }
        }
    }
    return t;
}

const scale_fast_table* scale_fast_table_get(uint32_t fx) {
    std::atomic<const scale_fast_table*>& slot = g_fastTables[(fx >> 10) & 0xFF];
    const scale_fast_table* cached = slot.load(std::memory_order_acquire);
    if (cached) return cached->fx == fx ? cached : nullptr;
    scale_fast_table* made = scale_fast_table_build(fx);
    if (!made) return nullptr;
    const scale_fast_table* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    // Another thread published first: keep its table.
    delete made;
    return expected->fx == fx ? expected : nullptr;
}

void scale_plane_fast(const scale_plane& src, const scale_plane_out& dst, uint32_t fx, uint32_t fy,
                      const scale_fast_table* table) {
    VN_MEDIA_CHECK(table && table->fx == fx, "scale fast table");
    const uint32_t cpu = scale_cpu_flags();
    const bool ssse3 = (cpu & CPU_FEATURE_SSSE3) != 0;
    const bool avx2 = (cpu & CPU_FEATURE_AVX2) != 0;
    // Doublings take whole interleaved rows (none when memory ran out: then
    // the group kernel does them).
    const int pairCount = dst.width / 2 + 8;
    std::unique_ptr<uint8_t[]> pairs(
        ssse3 && fx == kDoubleFactor ? new (std::nothrow) uint8_t[2 * pairCount] : nullptr);
    int pairedRows[2] = {-1, -1};
    FastEdges edges = fastEdgesOf(src.width, dst.width, fx);
    const int start = (static_cast<int>(fy) >> 1) - 0x8000;
    for (int i = 0; i < dst.height; ++i) {
        const int y = start + i * static_cast<int>(fy);
        const int r0 = std::clamp(y >> 16, 0, src.height - 1);
        const int r1 = std::clamp((y >> 16) + 1, 0, src.height - 1);
        const int fv = (y >> 10) & 63;
        uint8_t* out = rowOf(dst, i);
        if (pairs) {
            // Rows 2k + 1 and 2k + 2 of a doubling read the same two rows.
            if (r0 != pairedRows[0] || r1 != pairedRows[1]) {
                interleaveRows(rowOf(src, r0), rowOf(src, r1), src.width, pairs.get(), pairCount,
                               avx2);
                pairedRows[0] = r0;
                pairedRows[1] = r1;
            }
            doubleRow(pairs.get(), out, dst.width, doubleWeightsOf(table, fv), avx2);
        } else {
            fastRow(src, out, dst.width, rowOf(src, r0), rowOf(src, r1), fv, fx, table, ssse3);
        }
        fastEdgePixels(src, out, edges, i, fy);
    }
}

void scale_plane_bilinear(const scale_plane& src, const scale_plane_out& dst, uint32_t fx,
                          uint32_t fy) {
    for (int i = 0; i < dst.height; ++i) {
        const uint32_t y = static_cast<uint32_t>(i) * fy;
        const int y0 = std::min(static_cast<int>(y >> 16), src.height - 1);
        const int y1 = std::min(y0 + 1, src.height - 1);
        const uint32_t fyw = y & 0xFFFF;
        const uint8_t* row0 = rowOf(src, y0);
        const uint8_t* row1 = rowOf(src, y1);
        auto column = [&](int c) {
            return static_cast<uint32_t>((fyw * row1[c] + (0xFFFF - fyw) * row0[c] + 0x8000) >>
                                         16) &
                   0xFF;
        };
        uint8_t* out = rowOf(dst, i);
        for (int j = 0; j < dst.width; ++j) {
            const uint32_t x = static_cast<uint32_t>(j) * fx;
            const int x0 = std::min(static_cast<int>(x >> 16), src.width - 1);
            const int x1 = std::min(x0 + 1, src.width - 1);
            const uint32_t fxw = x & 0xFFFF;
            out[j] = static_cast<uint8_t>(
                (fxw * column(x1) + (0xFFFF - fxw) * column(x0) + 0x8000) >> 16);
        }
    }
}

uint32_t scale_cpu_flags() {
    const uint32_t forced = g_cpuOverride.load(std::memory_order_relaxed);
    if (forced != ~0u) return forced;
    cpu_info_get_once(nullptr);
    return cpu_info_flags();
}

void scale_override_cpu_flags(uint32_t flags) {
    g_cpuOverride.store(flags, std::memory_order_relaxed);
}
