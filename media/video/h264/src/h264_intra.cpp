// Intra predictors, plain forms.
#include "media/video/h264/h264_intra.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/video/h264/h264_sad.h"

namespace {

#if !defined(__SSE2__)
// Compiled just for the scalar loop of plane, because the SSE2 branch gets the same limits from
// its saturating pack.
uint8_t clip255(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}
#endif

// Writes a size x size square row by row, so samples between the block's right edge and the next
// row stay as they were.
void fill(uint8_t* dst, int stride, int size, uint8_t value) {
    for (int r = 0; r < size; ++r) {
        memset(dst + r * stride, value, static_cast<size_t>(size));
    }
}

int sum_top(const uint8_t* top, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) {
        s += top[i];
    }
    return s;
}

// The column summed lies just outside the block at dst, so it has to be decoded already and is not
// changed by writing the block.
int sum_left(const uint8_t* dst, int stride, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) {
        s += dst[i * stride - 1];
    }
    return s;
}

// The same source row is read again for each output row, so it must lie outside the block; callers
// pass the row above. memmove permits overlap between source and target.
void copy_rows(uint8_t* dst, int stride, const uint8_t* row, int size) {
    for (int r = 0; r < size; ++r) {
        memmove(dst + r * stride, row, static_cast<size_t>(size));
    }
}

// Takes each row's value from the sample just left of it without an availability test, which is
// left to the caller.
void repeat_left(uint8_t* dst, int stride, int size) {
    for (int r = 0; r < size; ++r) {
        memset(dst + r * stride, dst[r * stride - 1], static_cast<size_t>(size));
    }
}

// Plane prediction of a size x size block (16 luma, 8 chroma); top[-1] is
// the corner sample, left[i] the sample left of row i and left[-1] the corner.
void plane(uint8_t* dst, int stride, int size, const uint8_t* top, const uint8_t* left) {
    int half = size / 2;
    int h = 0;
    int v = 0;
    // Differences are taken between samples mirrored about index half - 1, weighted by their
    // distance from it. The last step, i = half - 1, reads index -1, so both arrays need a valid
    // corner in front.
    for (int i = 0; i < half; ++i) {
        h += (i + 1) * (top[half + i] - top[half - 2 - i]);
        v += (i + 1) * (left[half + i] - left[half - 2 - i]);
    }
    // The two factors bring either size to a slope in 1/32 sample. For a ramp rising by 1 per
    // sample, h is 408 at size 16 and 60 at size 8; 5 * 408 and 34 * 60 are both 2040, and (2040 +
    // 32) >> 6 gives b = 32, one full step.
    int scale = size == 16 ? 5 : 34;
    int b = (scale * h + 32) >> 6;
    int c = (scale * v + 32) >> 6;
    // The mean of the two far end samples, times 32 to match the units of b and c. With all
    // neighbours at 100, a is 3200, both slopes are 0 and each output is (3200 + 16) >> 5 = 100.
    int a = 16 * (left[size - 1] + top[size - 1]);
    int centre = half - 1;
#if defined(__SSE2__)
    // Eight or sixteen samples of a row at once: every sum stays within 16
    // bits (|a| <= 8160, |b x| and |c y| <= 5736), and the arithmetic shift
    // with the unsigned saturation of the pack is clip255 of the same value.
    const __m128i steps = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i bb = _mm_set1_epi16(static_cast<int16_t>(b));
    // Lanes hold b * (x - centre) for x = 0..7, so at size 16 they run from -7b to 0. The low half
    // of each product is exact because the products fit in 16 bits.
    const __m128i left_half =
        _mm_mullo_epi16(bb, _mm_sub_epi16(steps, _mm_set1_epi16(static_cast<int16_t>(centre))));
    const __m128i right_half = _mm_add_epi16(left_half, _mm_slli_epi16(bb, 3));  // x + 8
    for (int y = 0; y < size; ++y) {
        // The rounding 16 is folded into the part that is constant along a row, which leaves one
        // addition per vector before the shift.
        __m128i base = _mm_set1_epi16(static_cast<int16_t>(a + c * (y - centre) + 16));
        __m128i lo = _mm_srai_epi16(_mm_add_epi16(base, left_half), 5);
        uint8_t* row = dst + y * stride;
        // An 8 wide block stores just the low eight bytes, so the samples to its right in the
        // picture are left alone.
        if (size == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(lo, lo));
        } else {
            __m128i hi = _mm_srai_epi16(_mm_add_epi16(base, right_half), 5);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(lo, hi));
        }
    }
#else
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            dst[y * stride + x] = clip255((a + b * (x - centre) + c * (y - centre) + 16) >> 5);
        }
    }
#endif
}

}  // namespace

// Neighbours are read from the picture around dst, so they must be reconstructed before the call.
// Modes 0 to 2 fall back to 128 when a neighbour they need is flagged missing; mode 3 reads the
// row above and the left column whatever left and top say, so both must be readable. Any other
// mode leaves dst untouched.
void h264_intra_pred_16x16(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left) {
    const uint8_t* above = dst - stride;
    switch (mode) {
        case 0:
            if (top) {
                copy_rows(dst, stride, above, 16);
            } else {
                fill(dst, stride, 16, 128);
            }
            return;
        case 1:
            if (left) {
                repeat_left(dst, stride, 16);
            } else {
                fill(dst, stride, 16, 128);
            }
            return;
        case 2: {
            // Stays at mid grey when neither edge is available.
            int dc = 128;
            if (top && left) {
                // The shift follows the number of samples summed: 32 here, 16 in the one-sided
                // cases, each with half the divisor added. A top row of 100 and a left column of
                // 51 sum to 2416, and (2416 + 16) >> 5 = 76.
                dc = (sum_top(above, 16) + sum_left(dst, stride, 16) + 16) >> 5;
            } else if (left) {
                dc = (sum_left(dst, stride, 16) + 8) >> 4;
            } else if (top) {
                dc = (sum_top(above, 16) + 8) >> 4;
            }
            fill(dst, stride, 16, static_cast<uint8_t>(dc));
            return;
        }
        case 3: {
            uint8_t corner = top_left ? above[-1] : 128;
            // Local copies with one extra slot in front let plane index -1 for the corner. They
            // also turn the left column into a contiguous array and let a missing corner be
            // replaced without writing into the picture.
            uint8_t t[17];
            uint8_t l[17];
            t[0] = l[0] = corner;
            memcpy(t + 1, above, 16);
            for (int i = 0; i < 16; ++i) {
                l[i + 1] = dst[i * stride - 1];
            }
            plane(dst, stride, 16, t + 1, l + 1);
            return;
        }
        default:
            return;
    }
}

namespace {

// The neighbours of a 4x4 block with their substitutes: e[4] is the corner,
// e[5 + x] the sample above column x (x up to 7), e[3 - y] the one left of row y.
struct Edge4 {
    // The samples form one continuous path from the bottom of the left column, e[0], up to the
    // corner and along the top to e[12]. Hence top(-1) and left(-1) both yield the corner, which
    // directional relies on.
    int e[13];
    int top(int x) const { return e[5 + x]; }
    int left(int y) const { return e[3 - y]; }
};

// Takes a snapshot of all neighbours before the block is written, with 128 for a missing left, top
// or corner.
Edge4 gather4(const uint8_t* dst, int stride, bool left, bool top, bool top_left, bool top_right) {
    Edge4 n;
    const uint8_t* above = dst - stride;
    for (int x = 0; x < 4; ++x) {
        n.e[5 + x] = top ? above[x] : 128;
        n.e[3 - x] = left ? dst[x * stride - 1] : 128;
    }
    for (int x = 0; x < 4; ++x) {
        // Has to follow the loop above, since e[8] is the last sample directly over the block. A
        // top row ending in 40 without a top-right neighbour gives 40 four times; without a top
        // row either, the value repeated is 128.
        n.e[9 + x] = top_right ? above[4 + x] : n.e[8];
    }
    n.e[4] = top_left ? above[-1] : 128;
    return n;
}

int avg2(int a, int b) {
    return (a + b + 1) >> 1;
}

// A 1-2-1 filter rounded to nearest: 10, 20, 40 gives (10 + 40 + 40 + 2) >> 2 = 23. The result
// lies between its smallest and largest input, so no clipping is needed.
int avg3(int a, int b, int c) {
    return (a + 2 * b + c + 2) >> 2;
}

// Modes 3 to 8 at (x, y).
int directional(const Edge4& n, int mode, int x, int y) {
    switch (mode) {
        case 3:
            // The general form would need top(8), past the end of e, so the last sample is used
            // again in its place, giving it weight 3.
            if (x == 3 && y == 3) {
                return (n.top(6) + 3 * n.top(7) + 2) >> 2;
            }
            // Samples with equal x + y share a value, so the pattern runs down and to the left.
            return avg3(n.top(x + y), n.top(x + y + 1), n.top(x + y + 2));
        case 4: {
            // Along the diagonal through the corner: e[4 + x - y] and its neighbours.
            int i = 4 + x - y;
            // i runs from 1 to 7, so e[0] to e[8] suffice and the top-right samples play no part.
            return avg3(n.e[i - 1], n.e[i], n.e[i + 1]);
        }
        case 5: {
            // z tells where the steep diagonal through (x, y) meets the edge. Even values from 0
            // up fall between two top samples and take avg2, odd positive ones take avg3, and
            // negative ones reach the corner or the left column. At (2, 2), z = 2 and t = 1,
            // giving avg2 of top(0) and top(1).
            int z = 2 * x - y;
            int t = x - (y >> 1);
            if (z >= 0 && !(z & 1)) {
                return avg2(n.top(t - 1), n.top(t));
            }
            if (z > 0) {
                return avg3(n.top(t - 2), n.top(t - 1), n.top(t));
            }
            if (z == -1) {
                return avg3(n.left(0), n.left(-1), n.top(0));
            }
            // Just x = 0 with y = 2 or 3 arrives here, so the lowest index used is left(-1), the
            // corner.
            return avg3(n.left(y - 1), n.left(y - 2), n.left(y - 3));
        }
        case 6: {
            // Mirrors mode 5 with x and y, and top and left, exchanged. The final return is
            // reached just for y = 0 with x = 2 or 3.
            int z = 2 * y - x;
            int l = y - (x >> 1);
            if (z >= 0 && !(z & 1)) {
                return avg2(n.left(l - 1), n.left(l));
            }
            if (z > 0) {
                return avg3(n.left(l - 2), n.left(l - 1), n.left(l));
            }
            if (z == -1) {
                return avg3(n.left(0), n.left(-1), n.top(0));
            }
            return avg3(n.top(x - 1), n.top(x - 2), n.top(x - 3));
        }
        case 7: {
            // Each pair of rows moves one sample to the right: even rows average two samples, odd
            // rows filter three. t is at most 4, so the furthest read is top(6).
            int t = x + (y >> 1);
            return (y & 1) ? avg3(n.top(t), n.top(t + 1), n.top(t + 2))
                           : avg2(n.top(t), n.top(t + 1));
        }
        default: {
            int z = x + 2 * y;
            int l = y + (x >> 1);
            // Past the end of the left column its last sample is repeated. At z = 5 the filter
            // straddles that end, so left(3) counts three times; for smaller z the highest index
            // read is left(3).
            if (z > 5) {
                return n.left(3);
            }
            if (z == 5) {
                return (n.left(2) + 3 * n.left(3) + 2) >> 2;
            }
            return (z & 1) ? avg3(n.left(l), n.left(l + 1), n.left(l + 2))
                           : avg2(n.left(l), n.left(l + 1));
        }
    }
}

// Tells whether a mode relies on a neighbour flagged missing. The top-right flag is not asked for
// because gather4 substitutes those samples, and mode 2 has a fallback for each combination.
bool needs_unavailable(int mode, bool left, bool top, bool top_left) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return !top;
        case 1:
        case 8:
            return !left;
        case 2:
            return false;
        default:
            return !(left && top && top_left);
    }
}

}  // namespace

// A true result signals a problem: either the mode is outside 0..8 and dst is untouched, or a
// needed neighbour is missing and a prediction has been written all the same. Modes 0 and 1 read
// the picture directly regardless of the flags, so that memory must be readable.
bool h264_intra_pred_4x4(uint8_t* dst, int stride, int mode, bool left, bool top, bool top_left,
                         bool top_right) {
    if (mode < 0 || mode > 8) {
        return true;
    }
    bool result = needs_unavailable(mode, left, top, top_left);
    if (mode == 0) {
        copy_rows(dst, stride, dst - stride, 4);
        return result;
    }
    if (mode == 1) {
        repeat_left(dst, stride, 4);
        return result;
    }
    // Must come before the first write to dst, as the later steps work from this copy alone.
    Edge4 n = gather4(dst, stride, left, top, top_left, top_right);
    if (mode == 2) {
        int dc = 128;
        // The sums may contain the 128 substitutes, but the branches below use a sum just when its
        // edge is available.
        int sum_t = n.top(0) + n.top(1) + n.top(2) + n.top(3);
        int sum_l = n.left(0) + n.left(1) + n.left(2) + n.left(3);
        if (top && left) {
            dc = (sum_t + sum_l + 4) >> 3;
        } else if (left) {
            dc = (sum_l + 2) >> 2;
        } else if (top) {
            dc = (sum_t + 2) >> 2;
        }
        fill(dst, stride, 4, static_cast<uint8_t>(dc));
        return result;
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            dst[y * stride + x] = static_cast<uint8_t>(directional(n, mode, x, y));
        }
    }
    return result;
}

namespace {

// DC of one 4x4 chroma quarter from the sums of its four above and four left.
int dc_both(int above, int left) {
    return (above + left + 4) >> 3;
}

// Four samples with rounding to nearest: a sum of 10 gives (10 + 2) >> 2 = 3.
int dc_one(int sum) {
    return (sum + 2) >> 2;
}

// Splits the block into quarters, each with its own DC. The row above comes through a separate
// pointer, while the left column is read beside dst.
void chroma_dc(uint8_t* dst, int stride, const uint8_t* top, bool left, bool top_available) {
    // The zero stands in for a missing edge and does not reach a result, because each use below
    // tests the same flag.
    int a0 = top_available ? sum_top(top, 4) : 0;
    int a1 = top_available ? sum_top(top + 4, 4) : 0;
    int l0 = left ? sum_left(dst, stride, 4) : 0;
    int l1 = left ? sum_left(dst + 4 * stride, stride, 4) : 0;
    // Order is top-left, top-right, bottom-left, bottom-right. With above sums 400 and 800 and
    // left sums 400 and 0, the quarters become 100, 200, 0 and 100.
    int q[4] = {128, 128, 128, 128};
    if (top_available && left) {
        q[0] = dc_both(a0, l0);
        q[3] = dc_both(a1, l1);
    } else if (top_available) {
        q[0] = dc_one(a0);
        q[3] = dc_one(a1);
    } else if (left) {
        q[0] = dc_one(l0);
        q[3] = dc_one(l1);
    }
    // Top-right prefers the samples above, bottom-left those to the left.
    if (top_available) {
        q[1] = dc_one(a1);
    } else if (left) {
        q[1] = dc_one(l0);
    }
    if (left) {
        q[2] = dc_one(l1);
    } else if (top_available) {
        q[2] = dc_one(a0);
    }
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = dst + 4 * (i >> 1) * stride + 4 * (i & 1);
        fill(p, stride, 4, static_cast<uint8_t>(q[i]));
    }
}

}  // namespace

// Modes 1 and 3 use their neighbours without looking at the flags, so the caller has to establish
// availability first, as h264_intra_chroma_cost does. Modes outside 0..3 write nothing.
void h264_intra_pred_chroma_8x8(uint8_t* dst, int stride, const uint8_t* top, int mode, bool left,
                                bool top_available) {
    switch (mode) {
        case 0:
            chroma_dc(dst, stride, top, left, top_available);
            return;
        case 1:
            repeat_left(dst, stride, 8);
            return;
        case 2:
            if (top_available) {
                copy_rows(dst, stride, top, 8);
            } else {
                fill(dst, stride, 8, 128);
            }
            return;
        case 3: {
            // The corner comes from top[-1], so the row passed in needs a readable sample before
            // its start.
            uint8_t l[9];
            l[0] = top[-1];
            for (int i = 0; i < 8; ++i) {
                l[i + 1] = dst[i * stride - 1];
            }
            plane(dst, stride, 8, top, l + 1);
            return;
        }
        default:
            return;
    }
}

// Scores one mode by predicting into dst and comparing the result with source. dst therefore holds
// this mode's prediction afterwards, and trying several modes in turn overwrites it each time.
int h264_intra_chroma_cost(uint8_t* dst, int stride, const uint8_t* top, int mode, bool left,
                           bool top_available, bool top_left, const uint8_t* source,
                           int source_stride) {
    bool ready = false;
    switch (mode) {
        case 0:
            ready = true;
            break;
        case 1:
            ready = left;
            break;
        case 2:
            ready = top_available;
            break;
        case 3:
            // Plane prediction has no substitutes for missing samples here, so it needs all three
            // neighbours.
            ready = left && top_available && top_left;
            break;
        default:
            break;
    }
    // Leaves before anything is written, so an unavailable or unknown mode keeps the contents of
    // dst.
    if (!ready) {
        return H264_INTRA_COST_UNAVAILABLE;
    }
    h264_intra_pred_chroma_8x8(dst, stride, top, mode, left, top_available);
    return h264_sad_8x8(dst, stride, source, source_stride);
}
