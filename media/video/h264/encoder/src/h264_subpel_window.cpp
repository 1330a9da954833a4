#include "media/video/h264/encoder/src/h264_subpel_window.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>  // SSE2; AVX2 only in functions built for it and chosen at run time
#endif

#include "media/video/h264/h264_sixtap_sse2.h"

namespace H264Enc {

namespace {

constexpr int kCols = 24;  // half samples made per row (the predictions read 20)
// Rows of horizontal intermediates the centre samples are filtered from.
constexpr int kMidRows = SubpelWindow::kRows + 5;

#if defined(__SSE2__)
// Eight samples zero-extended to 16-bit lanes.
inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// The unrounded six-tap sums between p[i] and p[i + step] for eight i:
// within -2550..10710, so 16 bits hold them.
inline __m128i halfRaw(const uint8_t* p, ptrdiff_t step) {
    __m128i a = load8(p - 2 * step), b = load8(p - step), c = load8(p);
    __m128i d = load8(p + step), e = load8(p + 2 * step), f = load8(p + 3 * step);
    __m128i twenty = _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20));
    __m128i five = _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(5));
    return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(a, f), five), twenty);
}

// (raw + 16) >> 5 clipped to a byte, eight of them stored.
inline void storeHalf(uint8_t* p, __m128i raw) {
    __m128i v = _mm_srai_epi16(_mm_add_epi16(raw, _mm_set1_epi16(16)), 5);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// The centre samples of eight positions, stored.
inline void storeCentre(uint8_t* p, const __m128i* m) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), h264_sixtap_centre_sse2(m));
}

// The same three for sixteen positions.
__attribute__((target("avx2"))) inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i halfRaw16(const uint8_t* p, ptrdiff_t step) {
    __m256i a = load16(p - 2 * step), b = load16(p - step), c = load16(p);
    __m256i d = load16(p + step), e = load16(p + 2 * step), f = load16(p + 3 * step);
    __m256i twenty = _mm256_mullo_epi16(_mm256_add_epi16(c, d), _mm256_set1_epi16(20));
    __m256i five = _mm256_mullo_epi16(_mm256_add_epi16(b, e), _mm256_set1_epi16(5));
    return _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, f), five), twenty);
}

// Sixteen words (within 0..255 or clipped) as bytes in order.
__attribute__((target("avx2"))) inline void storeBytes16(uint8_t* p, __m256i words) {
    __m256i bytes = _mm256_packus_epi16(words, words);  // per lane: 8 bytes twice
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}

__attribute__((target("avx2"))) inline void storeHalf16(uint8_t* p, __m256i raw) {
    storeBytes16(p, _mm256_srai_epi16(_mm256_add_epi16(raw, _mm256_set1_epi16(16)), 5));
}

// The centre samples of the six rows of intermediates m as words, each
// 128-bit lane from its own lanes of m.
__attribute__((target("avx2"))) inline __m256i centreWords16(const __m256i* m) {
    const __m256i one = _mm256_set1_epi16(1), minus5 = _mm256_set1_epi16(-5);
    const __m256i twenty = _mm256_set1_epi16(20), round = _mm256_set1_epi32(512);
    __m256i lo = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(m[0], m[5]), one),
                         _mm256_madd_epi16(_mm256_unpacklo_epi16(m[1], m[4]), minus5)),
        _mm256_madd_epi16(_mm256_unpacklo_epi16(m[2], m[3]), twenty));
    __m256i hi = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(m[0], m[5]), one),
                         _mm256_madd_epi16(_mm256_unpackhi_epi16(m[1], m[4]), minus5)),
        _mm256_madd_epi16(_mm256_unpackhi_epi16(m[2], m[3]), twenty));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
    return _mm256_packs_epi32(lo, hi);  // per lane in order again
}

__attribute__((target("avx2"))) inline void storeCentre16(uint8_t* p, const __m256i* m) {
    storeBytes16(p, centreWords16(m));
}

// Eight centre samples of two rows at once: m holds the intermediates of
// the upper row in the low lanes and of the lower row in the high ones.
__attribute__((target("avx2"))) inline void storeCentrePair(uint8_t* upper, uint8_t* lower,
                                                            const __m256i* m) {
    __m256i words = centreWords16(m);
    __m256i bytes = _mm256_packus_epi16(words, words);  // per lane: 8 bytes twice
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(bytes, 1));
}
#else
int clip255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int halfRaw(const uint8_t* p, ptrdiff_t step) {
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}
#endif

// Where the prediction's rows come from: one plane, or the average of two.
struct Sources {
    const uint8_t* a;
    int a_stride;
    const uint8_t* b;  // null: a alone
    int b_stride;
};

// The planes of the standard's quarter-sample positions: G (whole), b, h,
// j (half), and the averages of the two nearest of them for the rest.
__attribute__((always_inline)) inline bool sources(const SubpelWindow& w, int x, int y, int mvx,
                                                   int mvy, Sources* s) {
    int wx = x + (mvx >> 2) - w.origin_x, wy = y + (mvy >> 2) - w.origin_y;
    constexpr int kLast = SubpelWindow::kBefore + SubpelWindow::kAfter;
    if (!w.full || wx < 0 || wy < 0 || wx > kLast || wy > kLast) return false;
    int fx = mvx & 3, fy = mvy & 3;
    const int ws = SubpelWindow::kStride, fs = w.full_stride;
    auto full = [&](int dx, int dy) { return w.full + (wy + dy) * fs + wx + dx; };
    const uint8_t* h = &w.h[wy][wx];
    const uint8_t* v = &w.v[wy][wx];
    const uint8_t* c = &w.c[wy][wx];
    if (fx == 0 && fy == 0) {
        *s = Sources{full(0, 0), fs, nullptr, 0};
    } else if (fy == 0) {
        *s = fx == 2 ? Sources{h, ws, nullptr, 0} : Sources{h, ws, full(fx == 3, 0), fs};
    } else if (fx == 0) {
        *s = fy == 2 ? Sources{v, ws, nullptr, 0} : Sources{v, ws, full(0, fy == 3), fs};
    } else if (fx == 2 && fy == 2) {
        *s = Sources{c, ws, nullptr, 0};
    } else if (fx == 2) {
        *s = Sources{c, ws, h + (fy == 3) * ws, ws};
    } else if (fy == 2) {
        *s = Sources{c, ws, v + (fx == 3), ws};
    } else {
        *s = Sources{h + (fy == 3) * ws, ws, v + (fx == 3), ws};
    }
    return true;
}

#if defined(__SSE2__)
// Two rows of 16 samples: row r in the low lane, r + 1 in the high one.
__attribute__((target("avx2"))) inline __m256i twoRows(const uint8_t* p, int stride) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// Rows [First, First + 8) of the prediction (a, or the average of a and b)
// against the packed block, two rows per step; answers the sums of the
// left and right 8 columns.
template <bool Avg>
__attribute__((target("avx2"))) inline void sadHalfAvx2(const uint8_t* a, int a_stride,
                                                        const uint8_t* b, int b_stride,
                                                        const uint8_t* block, uint32_t* sad) {
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        __m256i p = twoRows(a + 2 * k * a_stride, a_stride);
        if (Avg) p = _mm256_avg_epu8(p, twoRows(b + 2 * k * b_stride, b_stride));
        __m256i want = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(p, want));
    }
    // Lanes: left and right 8 of the even rows, then of the odd rows.
    __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    sad[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(both));
    sad[1] = static_cast<uint32_t>(_mm_extract_epi16(both, 4));
}

// The sums of subpelWindowSad from the packed block.
__attribute__((target("avx2"))) void sadAvx2(const Sources& s, const uint8_t* block,
                                             uint32_t sad[4]) {
    const int as = s.a_stride, bs = s.b_stride;
    if (s.b) {
        sadHalfAvx2<true>(s.a, as, s.b, bs, block, sad);
        sadHalfAvx2<true>(s.a + 8 * as, as, s.b + 8 * bs, bs, block + 128, sad + 2);
    } else {
        sadHalfAvx2<false>(s.a, as, nullptr, 0, block, sad);
        sadHalfAvx2<false>(s.a + 8 * as, as, nullptr, 0, block + 128, sad + 2);
    }
}

// The window's planes from o (its first sample): columns 0-15 sixteen at a
// time, 16-23 as the SSE2 form makes them, but for the centre samples,
// which are filtered for two rows at once.
__attribute__((target("avx2"))) void buildAvx2(SubpelWindow* w, const uint8_t* o, int stride) {
    static_assert(SubpelWindow::kRows % 2 == 0, "centre rows go in pairs");
    __m256i wide[kMidRows];  // rows -2.. of horizontal intermediates, columns 0-15
    __m128i rest[kMidRows];  // and 16-23
    for (int r = 0; r < kMidRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r - 2) * stride;
        wide[r] = halfRaw16(row, 1);
        rest[r] = halfRaw(row + 16, 1);
    }
    // Columns 16-23 of intermediate rows j (low lanes) and j + 1 (high).
    __m256i pairs[kMidRows - 1];
    for (int j = 0; j + 1 < kMidRows; ++j)
        pairs[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(rest[j]), rest[j + 1], 1);
    for (int r = 0; r < SubpelWindow::kRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r) * stride;
        storeHalf16(&w->h[r][0], wide[r + 2]);
        storeHalf16(&w->v[r][0], halfRaw16(row, stride));
        storeCentre16(&w->c[r][0], &wide[r]);
        storeHalf(&w->h[r][16], rest[r + 2]);
        storeHalf(&w->v[r][16], halfRaw(row + 16, stride));
        if (r % 2 == 0) storeCentrePair(&w->c[r][16], &w->c[r + 1][16], &pairs[r]);
    }
}
#endif

}  // namespace

void subpelWindowBuild(SubpelWindow* w, const uint8_t* ref, int stride, int x, int y, bool avx2) {
    w->origin_x = x - SubpelWindow::kBefore;
    w->origin_y = y - SubpelWindow::kBefore;
    w->full_stride = stride;
    w->full = ref + static_cast<ptrdiff_t>(w->origin_y) * stride + w->origin_x;
    const uint8_t* o = w->full;
    w->avx2 = avx2;
    w->block_of = nullptr;
#if defined(__SSE2__)
    if (avx2) {
        buildAvx2(w, o, stride);
        return;
    }
    __m128i mid[kMidRows][kCols / 8];  // rows -2.. of horizontal intermediates
    for (int r = 0; r < kMidRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r - 2) * stride;
        for (int k = 0; k < kCols / 8; ++k) mid[r][k] = halfRaw(row + 8 * k, 1);
    }
    for (int r = 0; r < SubpelWindow::kRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r) * stride;
        for (int k = 0; k < kCols / 8; ++k) {
            storeHalf(&w->h[r][8 * k], mid[r + 2][k]);
            storeHalf(&w->v[r][8 * k], halfRaw(row + 8 * k, stride));
            const __m128i m[6] = {mid[r][k],     mid[r + 1][k], mid[r + 2][k],
                                  mid[r + 3][k], mid[r + 4][k], mid[r + 5][k]};
            storeCentre(&w->c[r][8 * k], m);
        }
    }
#else
    (void)avx2;
    int mid[kMidRows][kCols];
    for (int r = 0; r < kMidRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r - 2) * stride;
        for (int i = 0; i < kCols; ++i) mid[r][i] = halfRaw(row + i, 1);
    }
    for (int r = 0; r < SubpelWindow::kRows; ++r) {
        const uint8_t* row = o + static_cast<ptrdiff_t>(r) * stride;
        for (int i = 0; i < kCols; ++i) {
            w->h[r][i] = static_cast<uint8_t>(clip255((mid[r + 2][i] + 16) >> 5));
            w->v[r][i] = static_cast<uint8_t>(clip255((halfRaw(row + i, stride) + 16) >> 5));
            int j = mid[r][i] - 5 * mid[r + 1][i] + 20 * mid[r + 2][i] + 20 * mid[r + 3][i] -
                    5 * mid[r + 4][i] + mid[r + 5][i];
            w->c[r][i] = static_cast<uint8_t>(clip255((j + 512) >> 10));
        }
    }
#endif
}

void subpelWindowPackBlock(SubpelWindow* w, const uint8_t* src, int src_stride) {
    for (int r = 0; r < 16; ++r) std::memcpy(w->block + 16 * r, src + r * src_stride, 16);
    w->block_of = src;
    w->block_stride = src_stride;
}

bool subpelWindowSad(const SubpelWindow& w, int x, int y, int mvx, int mvy, const uint8_t* src,
                     int src_stride, uint32_t sad[4]) {
    Sources s;
    if (!sources(w, x, y, mvx, mvy, &s)) return false;
#if defined(__SSE2__)
    if (w.avx2 && src == w.block_of && src_stride == w.block_stride) {
        sadAvx2(s, w.block, sad);
        return true;
    }
    for (int half = 0; half < 2; ++half) {
        __m128i sum = _mm_setzero_si128();
        for (int r = 8 * half; r < 8 * half + 8; ++r) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.a + r * s.a_stride));
            if (s.b) {
                p = _mm_avg_epu8(
                    p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b + r * s.b_stride)));
            }
            __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * src_stride));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(p, q));
        }
        sad[2 * half] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
        sad[2 * half + 1] = static_cast<uint32_t>(_mm_extract_epi16(sum, 4));
    }
#else
    alignas(16) uint8_t block[256];
    subpelWindowPredict(w, x, y, mvx, mvy, block, 16);
    for (int q = 0; q < 4; ++q) {
        uint32_t sum = 0;
        for (int r = 8 * (q >> 1); r < 8 * (q >> 1) + 8; ++r) {
            for (int i = 8 * (q & 1); i < 8 * (q & 1) + 8; ++i)
                sum += static_cast<uint32_t>(std::abs(block[16 * r + i] - src[r * src_stride + i]));
        }
        sad[q] = sum;
    }
#endif
    return true;
}

bool subpelWindowPredict(const SubpelWindow& w, int x, int y, int mvx, int mvy, uint8_t* dst,
                         int dst_stride) {
    Sources s;
    if (!sources(w, x, y, mvx, mvy, &s)) return false;
    for (int r = 0; r < 16; ++r) {
        const uint8_t* a = s.a + r * s.a_stride;
        const uint8_t* b = s.b ? s.b + r * s.b_stride : nullptr;
#if defined(__SSE2__)
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        if (b) p = _mm_avg_epu8(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dst_stride), p);
#else
        for (int i = 0; i < 16; ++i)
            dst[r * dst_stride + i] = static_cast<uint8_t>(b ? (a[i] + b[i] + 1) >> 1 : a[i]);
#endif
    }
    return true;
}

bool subpelWindowPredict8x8(const SubpelWindow& w, int x, int y, int mvx, int mvy, int qx, int qy,
                            uint8_t* dst, int dst_stride) {
    Sources s;
    if (!sources(w, x, y, mvx, mvy, &s)) return false;
    const uint8_t* a = s.a + qy * s.a_stride + qx;
    const uint8_t* b = s.b ? s.b + qy * s.b_stride + qx : nullptr;
    for (int r = 0; r < 8; ++r) {
#if defined(__SSE2__)
        __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * s.a_stride));
        if (b) {
            p = _mm_avg_epu8(p,
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * s.b_stride)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dst_stride), p);
#else
        for (int i = 0; i < 8; ++i) {
            int v = a[r * s.a_stride + i];
            dst[r * dst_stride + i] =
                static_cast<uint8_t>(b ? (v + b[r * s.b_stride + i] + 1) >> 1 : v);
        }
#endif
    }
    return true;
}

}  // namespace H264Enc
