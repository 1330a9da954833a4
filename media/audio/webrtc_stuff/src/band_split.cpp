#include "media/audio/webrtc_stuff/band_split.h"

#include <algorithm>

namespace {

// All-pass coefficients in Q16 of the two polyphase branches.
const int32_t kBranchA[3] = {6418, 36982, 57261};
const int32_t kBranchB[3] = {21333, 49062, 63010};

int16_t saturate16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// y[n] = x[n-1] + c (x[n] - y[n-1]) per section, three sections in a row,
// over a whole half block with the state kept in locals; samples in Q10.
// state: last input and output of each section. An all-pass keeps the
// 16-bit input's Q10 range well inside 32 bits.
int32_t section(int32_t x, int32_t c, int32_t& lastIn, int32_t& lastOut) {
    const int32_t y =
        static_cast<int32_t>(lastIn + ((static_cast<int64_t>(x) - lastOut) * c >> 16));
    lastIn = x;
    lastOut = y;
    return y;
}

// Both branches in one loop: each is a serial chain of three sections, so
// running them side by side lets the two chains overlap.
void allPassPair(int32_t* a, const int32_t* ca, int32_t* sa, int32_t* b, const int32_t* cb,
                 int32_t* sb, int count) {
    int32_t ai0 = sa[0], ao0 = sa[1], ai1 = sa[2], ao1 = sa[3], ai2 = sa[4], ao2 = sa[5];
    int32_t bi0 = sb[0], bo0 = sb[1], bi1 = sb[2], bo1 = sb[3], bi2 = sb[4], bo2 = sb[5];
    for (int i = 0; i < count; i++) {
        const int32_t ya = section(a[i], ca[0], ai0, ao0);
        const int32_t yb = section(b[i], cb[0], bi0, bo0);
        const int32_t za = section(ya, ca[1], ai1, ao1);
        const int32_t zb = section(yb, cb[1], bi1, bo1);
        a[i] = section(za, ca[2], ai2, ao2);
        b[i] = section(zb, cb[2], bi2, bo2);
    }
    sa[0] = ai0, sa[1] = ao0, sa[2] = ai1, sa[3] = ao1, sa[4] = ai2, sa[5] = ao2;
    sb[0] = bi0, sb[1] = bo0, sb[2] = bi1, sb[3] = bo1, sb[4] = bi2, sb[5] = bo2;
}

constexpr int kMaxHalf = 480;  // 20 ms at 48 kHz per band

}  // namespace

void band_split_reset(band_split_state* state) {
    if (state) *state = band_split_state{};
}

void band_split_analysis(band_split_state* state, const int16_t* input, int16_t* low, int16_t* high,
                         int half) {
    if (!state || !input || !low || !high) return;
    int32_t odd[kMaxHalf], even[kMaxHalf];
    for (int start = 0; start < half; start += kMaxHalf) {
        const int n = std::min(kMaxHalf, half - start);
        const int16_t* in = input + 2 * start;
        for (int i = 0; i < n; i++) {
            odd[i] = static_cast<int32_t>(in[2 * i + 1]) * 1024;
            even[i] = static_cast<int32_t>(in[2 * i]) * 1024;
        }
        allPassPair(odd, kBranchA, state->branch[0], even, kBranchB, state->branch[1], n);
        for (int i = 0; i < n; i++) {
            low[start + i] = saturate16((static_cast<int64_t>(odd[i]) + even[i] + 1024) >> 11);
            high[start + i] = saturate16((static_cast<int64_t>(odd[i]) - even[i] + 1024) >> 11);
        }
    }
}

void band_split_synthesis(band_split_state* state, const int16_t* low, const int16_t* high,
                          int16_t* output, int half) {
    if (!state || !low || !high || !output) return;
    int32_t sum[kMaxHalf], difference[kMaxHalf];
    for (int start = 0; start < half; start += kMaxHalf) {
        const int n = std::min(kMaxHalf, half - start);
        for (int i = 0; i < n; i++) {
            sum[i] = (static_cast<int32_t>(low[start + i]) + high[start + i]) * 1024;
            difference[i] = (static_cast<int32_t>(low[start + i]) - high[start + i]) * 1024;
        }
        allPassPair(sum, kBranchB, state->branch[0], difference, kBranchA, state->branch[1], n);
        int16_t* out = output + 2 * start;
        for (int i = 0; i < n; i++) {
            out[2 * i] = saturate16((static_cast<int64_t>(difference[i]) + 512) >> 10);
            out[2 * i + 1] = saturate16((static_cast<int64_t>(sum[i]) + 512) >> 10);
        }
    }
}
