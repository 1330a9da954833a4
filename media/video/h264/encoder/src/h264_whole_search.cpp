#include "media/video/h264/encoder/src/h264_whole_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>  // SSE2; AVX2 only in functions built for it and chosen at run time
#endif

namespace H264Enc {

namespace {

#if defined(__SSE2__)
// Rows [First, Last) of the 16x16 sum added to sum.
template <int First, int Last>
inline __m128i sadRows(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride,
                       __m128i sum) {
    for (int r = First; r < Last; ++r) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * a_stride));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * b_stride));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return sum;
}

inline uint32_t sadTotal(__m128i sum) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}

// The search only asks whether a candidate is below its best: the sum, or
// any sum of at least limit once the rows so far reach it. Looked at after
// 6 and 11 rows: fewer looks cost less than the rows they save.
struct SadSse2 {
    const uint8_t* src;
    int src_stride;
    uint32_t operator()(const uint8_t* p, int stride, uint32_t limit) const {
        __m128i sum = sadRows<0, 6>(p, stride, src, src_stride, _mm_setzero_si128());
        if (sadTotal(sum) >= limit) return sadTotal(sum);
        sum = sadRows<6, 11>(p, stride, src, src_stride, sum);
        if (sadTotal(sum) >= limit) return sadTotal(sum);
        return sadTotal(sadRows<11, 16>(p, stride, src, src_stride, sum));
    }
};

// The same with two rows per instruction: the block is packed once as row
// pairs (row 2k in the low lane, 2k + 1 in the high one); looked at after 6
// and 12 rows.
struct SadAvx2 {
    alignas(32) uint8_t pairs[256];

    __attribute__((target("avx2"))) SadAvx2(const uint8_t* src, int src_stride) {
        for (int r = 0; r < 16; ++r) {
            _mm_store_si128(
                reinterpret_cast<__m128i*>(pairs + 16 * r),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * src_stride)));
        }
    }

    // Row pairs [First, Last) from *at (row 2 First), which moves on past them.
    template <int First, int Last>
    __attribute__((target("avx2"), always_inline)) inline __m256i rows(const uint8_t** at,
                                                                       ptrdiff_t stride,
                                                                       __m256i sum) const {
#pragma GCC unroll 8
        for (int k = First; k < Last; ++k) {
            const uint8_t* row = *at;
            __m256i two = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)), 1);
            __m256i want = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 32 * k));
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(two, want));
            *at = row + 2 * stride;
        }
        return sum;
    }

    __attribute__((target("avx2"), always_inline)) static inline uint32_t total(__m256i sum) {
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        return static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
    }

    __attribute__((target("avx2"))) uint32_t operator()(const uint8_t* p, int stride,
                                                        uint32_t limit) const {
        const uint8_t* at = p;
        __m256i sum = rows<0, 3>(&at, stride, _mm256_setzero_si256());
        if (total(sum) >= limit) return total(sum);
        sum = rows<3, 6>(&at, stride, sum);
        if (total(sum) >= limit) return total(sum);
        return total(rows<6, 8>(&at, stride, sum));
    }
};
#else
struct SadPlain {
    const uint8_t* src;
    int src_stride;
    uint32_t operator()(const uint8_t* p, int stride, uint32_t) const {
        uint32_t sum = 0;
        for (int r = 0; r < 16; ++r) {
            for (int i = 0; i < 16; ++i)
                sum += static_cast<uint32_t>(std::abs(p[r * stride + i] - src[r * src_stride + i]));
        }
        return sum;
    }
};
#endif

// The search over any of the sums above (inlined into each form's caller,
// so that the AVX2 form's sums are inlined too).
template <class Sad>
__attribute__((always_inline)) inline WholeSearchResult searchWith(const WholeSearch& s,
                                                                   const Sad& sad) {
    // A candidate's cost, or any value at least the best so far when it
    // cannot beat it (only `cost < best` decides below).
    uint32_t best = UINT32_MAX;
    const uint32_t* const costs = s.mv_costs;
    const int cost_count = s.mv_cost_count;
    const int stride = s.ref_stride;
    auto bitsCost = [&](int bits) {
        return bits < cost_count ? costs[bits] : static_cast<uint32_t>(s.lambda * bits);
    };
    // At p (inside the limits), whose vector difference codes in `bits`.
    auto measureAt = [&](const uint8_t* p, int bits) {
        uint32_t mv_cost = bitsCost(bits);
        if (mv_cost >= best) return mv_cost;
        return sad(p, stride, best - mv_cost) + mv_cost;
    };
    auto measure = [&](int ix, int iy, int bits) {
        return measureAt(s.ref + iy * stride + ix, bits);
    };
    auto full = [&](int ix, int iy) {
        ix = std::min(std::max(ix, s.min_x), s.max_x);
        iy = std::min(std::max(iy, s.min_y), s.max_y);
        return measure(ix, iy, seBits(ix * 4 - s.pred_x) + seBits(iy * 4 - s.pred_y));
    };
    int bx = 0, by = 0;
    best = full(0, 0);
    int cx = std::min(std::max(s.pred_x / 4, s.min_x), s.max_x),
        cy = std::min(std::max(s.pred_y / 4, s.min_y), s.max_y);
    // The grid's columns and rows with the bits of their vector components.
    constexpr int kMaxGrid = 2 * 32 / 4 + 1;
    const int grid = std::min(2 * s.range / 4 + 1, kMaxGrid);
    int grid_x[kMaxGrid], grid_y[kMaxGrid], bits_x[kMaxGrid], bits_y[kMaxGrid];
    for (int i = 0; i < grid; ++i) {
        grid_x[i] = std::min(std::max(cx - s.range + 4 * i, s.min_x), s.max_x);
        grid_y[i] = std::min(std::max(cy - s.range + 4 * i, s.min_y), s.max_y);
        bits_x[i] = seBits(grid_x[i] * 4 - s.pred_x);
        bits_y[i] = seBits(grid_y[i] * 4 - s.pred_y);
    }
    for (int j = 0; j < grid; ++j) {
        const uint8_t* row = s.ref + grid_y[j] * stride;
        for (int i = 0; i < grid; ++i) {
            uint32_t cost = measureAt(row + grid_x[i], bits_x[i] + bits_y[j]);
            if (cost < best) best = cost, bx = grid_x[i], by = grid_y[j];
        }
    }
    static const int kDiamond[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int step = 0; step < 32; ++step) {
        bool moved = false;
        for (const auto& d : kDiamond) {
            int x = bx + d[0], y = by + d[1];
            if (x < s.min_x || x > s.max_x || y < s.min_y || y > s.max_y) continue;
            uint32_t cost = full(x, y);
            if (cost < best) best = cost, bx = x, by = y, moved = true;
        }
        if (!moved) break;
    }
    // best is this vector's whole cost: a candidate only becomes the best
    // with its sum complete.
    return WholeSearchResult{bx, by, best};
}

#if defined(__SSE2__)
// Flattened: the sums are inlined where the search calls them.
__attribute__((target("avx2"), flatten)) WholeSearchResult searchAvx2(const WholeSearch& s) {
    const SadAvx2 sad(s.src, s.src_stride);
    return searchWith(s, sad);
}
#endif

}  // namespace

WholeSearchResult wholeSampleSearch(const WholeSearch& s, bool avx2) {
#if defined(__SSE2__)
    if (avx2) return searchAvx2(s);
    return searchWith(s, SadSse2{s.src, s.src_stride});
#else
    (void)avx2;
    return searchWith(s, SadPlain{s.src, s.src_stride});
#endif
}

}  // namespace H264Enc
