// SAD primitives: SSE2 forms (unsigned byte SAD of eight-sample halves,
// rounding-up byte averages) and the plain forms they are checked against.
#include "media/video/h264/h264_sad.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

// Measures how far a block of samples lies from a prediction by summing absolute differences. For
// 16x16 blocks the result is split into 8x8 quarters, written bottom-left, bottom-right, top-left,
// top-right by the SSE2 and plain forms alike. The interpolating path picks one of sixteen
// template instances, one per fractional position, which builds its prediction row by row from
// averages that round up. Another path compares four whole-sample candidates with one source block
// in a single pass. No state is kept between calls, and the SSE2 16x16 forms need src aligned to
// 16 bytes.
uint8_t avg(int u, int v) {
    return static_cast<uint8_t>((u + v + 1) >> 1);
}

// The phase step of the averaged interpolation between near (phase 0) and far.
uint8_t phase_mix(int near, int far, int phase) {
    // Phases 1 and 3 average twice and round up each time, so they can differ from a single
    // weighted sum: near 0, far 1 at phase 1 gives 1, where (3 * 0 + 1 + 2) >> 2 gives 0. Near 10
    // and far 13 give 11, 12 and 13 for phases 1, 2 and 3.
    switch (phase & 3) {
        case 0:
            return static_cast<uint8_t>(near);
        case 1:
            return avg(near, avg(near, far));
        case 2:
            return avg(near, far);
        default:
            return avg(far, avg(far, near));
    }
}

// The SSE2 counterparts.
inline __m128i mix_sse2(__m128i near, __m128i far, int phase) {
    // Unlike phase_mix this does not mask the phase: a value outside 0 to 2 is taken as 3. The
    // template arguments that reach it stay within 0 to 3.
    switch (phase) {
        case 0:
            return near;
        case 1:
            return _mm_avg_epu8(near, _mm_avg_epu8(near, far));
        case 2:
            return _mm_avg_epu8(near, far);
        default:
            return _mm_avg_epu8(far, _mm_avg_epu8(far, near));
    }
}

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i horizontal_sse2(const uint8_t* row, int fx) {
    __m128i a = load(row);
    // A non-zero fx also reads bytes 1 to 16, so the row needs 17 readable samples; fx 0 touches
    // only 16.
    return fx ? mix_sse2(a, load(row + 1), fx) : a;
}

// Adds the row's two half SADs to sums[half] (low lanes: columns 0-7).
inline void accumulate(__m128i* sums, int row, __m128i pred, const uint8_t* src) {
    // The aligned load faults unless src, and so its stride too, is a multiple of 16.
    __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
    // row >> 3 is 0 for rows 0-7 and 1 for rows 8-15. Each half sums at most 64 * 255 = 16320, so
    // the 32-bit lanes cannot overflow.
    sums[row >> 3] = _mm_add_epi32(sums[row >> 3], _mm_sad_epu8(pred, s));
}

// sums[1], the lower eight rows, goes out first. The shift by 8 bytes brings down the high lane,
// which holds columns 8-15.
inline void store_quad(const __m128i* sums, uint32_t out[4]) {
    out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums[1]));
    out[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums[1], 8)));
    out[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums[0]));
    out[3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums[0], 8)));
}

// FX and FY are compile-time constants, so each instance keeps only the branches its own phase
// needs.
template <int FX, int FY>
void sad_phase(const uint8_t* ref, int ref_stride, const uint8_t* src, int src_stride,
               uint32_t out[4]) {
    // Only the low 16 bits of the source stride count, taken as signed: 0xFFF0 steps back 16 bytes
    // a row. ref_stride is used in full.
    ptrdiff_t sstride = static_cast<int16_t>(src_stride);
    __m128i sums[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i upper = horizontal_sse2(ref, FX);
    for (int r = 0; r < 16; ++r) {
        __m128i pred = upper;
        if (FY) {
            __m128i lower = horizontal_sse2(ref + (r + 1) * ref_stride, FX);
            pred = mix_sse2(upper, lower, FY);
            // The lower row of this step is the upper row of the next, so each reference row is
            // interpolated horizontally just once.
            upper = lower;
        } else if (r < 15) {
            // Without a vertical phase, row 16 of the reference is not read; with one, the block
            // needs 17 rows.
            upper = horizontal_sse2(ref + (r + 1) * ref_stride, FX);
        }
        accumulate(sums, r, pred, src + r * sstride);
    }
    store_quad(sums, out);
}

int sad_rows(const uint8_t* a, int a_stride, const uint8_t* b, ptrdiff_t b_stride, int size) {
    int sum = 0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            sum += abs(a[r * a_stride + c] - b[r * b_stride + c]);
        }
    }
    return sum;
}

}  // namespace

// Indexed by fx + 4 * fy, so fx 3 and fy 2 give entry 11, sad_phase<3, 2>. Reordering the entries
// would silently change the phase that is measured.
const h264_sad_phase_fn h264_sad_subpel_phase[16] = {
    sad_phase<0, 0>, sad_phase<1, 0>, sad_phase<2, 0>, sad_phase<3, 0>,
    sad_phase<0, 1>, sad_phase<1, 1>, sad_phase<2, 1>, sad_phase<3, 1>,
    sad_phase<0, 2>, sad_phase<1, 2>, sad_phase<2, 2>, sad_phase<3, 2>,
    sad_phase<0, 3>, sad_phase<1, 3>, sad_phase<2, 3>, sad_phase<3, 3>,
};

void h264_sad_subpel_16x16(const uint8_t* ref, int ref_stride, const uint8_t* src, int src_stride,
                           int fx, int fy, uint32_t out[4]) {
    // The masks keep the index within 0 to 15 whatever the caller passes; only the low two bits of
    // fx and fy count.
    h264_sad_subpel_phase[(fx & 3) + 4 * (fy & 3)](ref, ref_stride, src, src_stride, out);
}

// Gives each candidate's four quarter sums at out + 4 * candidate. The references may be
// unaligned, but src and src_stride must both be multiples of 16.
void h264_sad_16x16_x4_sse2(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                            int src_stride, uint32_t out[16]) {
    const uint8_t* r0 = refs[0];
    const uint8_t* r1 = refs[1];
    const uint8_t* r2 = refs[2];
    const uint8_t* r3 = refs[3];
    ptrdiff_t rs = ref_stride;
    ptrdiff_t ss = src_stride;
    // Rows 0-7 first, then rows 8-15; four candidates' sums side by side.
    __m128i halves[2][4];
    // The row pointers are not reset between the passes, so the second one carries on at row 8.
    for (auto& half : halves) {
        __m128i a0 = _mm_setzero_si128();
        __m128i a1 = _mm_setzero_si128();
        __m128i a2 = _mm_setzero_si128();
        __m128i a3 = _mm_setzero_si128();
        // Two rows a step: each candidate's sums form a chain of their own.
        for (int r = 0; r < 8; r += 2) {
            __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
            __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(src + ss));
            a0 = _mm_add_epi32(
                a0, _mm_add_epi32(_mm_sad_epu8(load(r0), s), _mm_sad_epu8(load(r0 + rs), t)));
            a1 = _mm_add_epi32(
                a1, _mm_add_epi32(_mm_sad_epu8(load(r1), s), _mm_sad_epu8(load(r1 + rs), t)));
            a2 = _mm_add_epi32(
                a2, _mm_add_epi32(_mm_sad_epu8(load(r2), s), _mm_sad_epu8(load(r2 + rs), t)));
            a3 = _mm_add_epi32(
                a3, _mm_add_epi32(_mm_sad_epu8(load(r3), s), _mm_sad_epu8(load(r3 + rs), t)));
            src += 2 * ss;
            r0 += 2 * rs;
            r1 += 2 * rs;
            r2 += 2 * rs;
            r3 += 2 * rs;
        }
        half[0] = a0;
        half[1] = a1;
        half[2] = a2;
        half[3] = a3;
    }
    for (int c = 0; c < 4; ++c) {
        // Pairs one candidate's upper and lower halves in the order store_quad expects.
        __m128i sums[2] = {halves[0][c], halves[1][c]};
        store_quad(sums, out + 4 * c);
    }
}

void h264_sad_16x16_x4(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                       int src_stride, uint32_t out[16]) {
    h264_sad_16x16_x4_sse2(refs, ref_stride, src, src_stride, out);
}

int h264_sad_4x4(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
    int32_t wa[4];
    int32_t wb[4];
    // Copying four bytes at a time reads nothing beyond the block and needs no alignment.
    for (int r = 0; r < 4; ++r) {
        memcpy(&wa[r], a + r * a_stride, 4);
        memcpy(&wb[r], b + r * b_stride, 4);
    }
    __m128i sad = _mm_sad_epu8(_mm_set_epi32(wa[3], wa[2], wa[1], wa[0]),
                               _mm_set_epi32(wb[3], wb[2], wb[1], wb[0]));
    // The low lane holds the sum of rows 0-1 and the high lane that of rows 2-3.
    return _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
}

int h264_sad_8x8(const uint8_t* pred, int pred_stride, const uint8_t* src, int src_stride) {
    ptrdiff_t sstride = static_cast<int16_t>(src_stride);
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        // Two 8-sample rows fill one register, so the low lane gathers the even rows and the high
        // lane the odd ones until the final addition.
        __m128i p = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + r * pred_stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + (r + 1) * pred_stride)));
        __m128i s = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * sstride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r + 1) * sstride)));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(p, s));
    }
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

void h264_sad_subpel_16x16_plain(const uint8_t* ref, int ref_stride, const uint8_t* src,
                                 int src_stride, int fx, int fy, uint32_t out[4]) {
    ptrdiff_t sstride = static_cast<int16_t>(src_stride);
    uint32_t quarters[2][2] = {{0, 0}, {0, 0}};  // [row half][column half]
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const uint8_t* p = ref + r * ref_stride + c;
            // Horizontal mixing comes before vertical, as in sad_phase; the roundings make the
            // order matter. The neighbour at column 16 is read only for a non-zero fx, and row 16
            // only for a non-zero fy.
            int upper = fx & 3 ? phase_mix(p[0], p[1], fx) : p[0];
            int pred = upper;
            if (fy & 3) {
                const uint8_t* q = p + ref_stride;
                int lower = fx & 3 ? phase_mix(q[0], q[1], fx) : q[0];
                pred = phase_mix(upper, lower, fy);
            }
            quarters[r >> 3][c >> 3] += static_cast<uint32_t>(abs(pred - src[r * sstride + c]));
        }
    }
    out[0] = quarters[1][0];
    out[1] = quarters[1][1];
    out[2] = quarters[0][0];
    out[3] = quarters[0][1];
}

void h264_sad_16x16_x4_plain(const uint8_t* const refs[4], int ref_stride, const uint8_t* src,
                             int src_stride, uint32_t out[16]) {
    for (int c = 0; c < 4; ++c) {
        uint32_t* q = out + 4 * c;
        const uint8_t* ref = refs[c];
        // The lower quarters start 8 rows down and come first, matching store_quad.
        q[0] = static_cast<uint32_t>(
            sad_rows(ref + 8 * ref_stride, ref_stride, src + 8 * src_stride, src_stride, 8));
        q[1] = static_cast<uint32_t>(sad_rows(ref + 8 * ref_stride + 8, ref_stride,
                                              src + 8 * src_stride + 8, src_stride, 8));
        q[2] = static_cast<uint32_t>(sad_rows(ref, ref_stride, src, src_stride, 8));
        q[3] = static_cast<uint32_t>(sad_rows(ref + 8, ref_stride, src + 8, src_stride, 8));
    }
}
