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

void allPass(const int32_t* in, int32_t* out, int count, const int32_t* c, int32_t* state) {
    int32_t in0 = state[0], out0 = state[1], in1 = state[2], out1 = state[3];
    int32_t in2 = state[4], out2 = state[5];
    for (int i = 0; i < count; i++) {
        const int32_t y0 = section(in[i], c[0], in0, out0);
        const int32_t y1 = section(y0, c[1], in1, out1);
        out[i] = section(y1, c[2], in2, out2);
    }
    state[0] = in0, state[1] = out0, state[2] = in1, state[3] = out1;
    state[4] = in2, state[5] = out2;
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
        allPass(odd, odd, n, kBranchA, state->branch[0]);
        allPass(even, even, n, kBranchB, state->branch[1]);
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
        allPass(sum, sum, n, kBranchB, state->branch[0]);
        allPass(difference, difference, n, kBranchA, state->branch[1]);
        int16_t* out = output + 2 * start;
        for (int i = 0; i < n; i++) {
            out[2 * i] = saturate16((static_cast<int64_t>(difference[i]) + 512) >> 10);
            out[2 * i + 1] = saturate16((static_cast<int64_t>(sum[i]) + 512) >> 10);
        }
    }
}
