#include "media/audio/webrtc_stuff/band_split.h"

#include <algorithm>

namespace {

// All-pass coefficients in Q16 of the two polyphase branches.
const int32_t kBranchA[3] = {6418, 36982, 57261};
const int32_t kBranchB[3] = {21333, 49062, 63010};

int16_t saturate16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// y[n] = x[n-1] + c (x[n] - y[n-1]) per section, three sections in a row;
// samples in Q10. state: last input and output of each section.
int32_t allPass(int32_t x, const int32_t* c, int32_t* state) {
    for (int s = 0; s < 3; s++) {
        int32_t* lastIn = &state[2 * s];
        int32_t* lastOut = &state[2 * s + 1];
        int64_t y = *lastIn + ((static_cast<int64_t>(x) - *lastOut) * c[s] >> 16);
        y = std::clamp<int64_t>(y, INT32_MIN, INT32_MAX);
        *lastIn = x;
        *lastOut = static_cast<int32_t>(y);
        x = static_cast<int32_t>(y);
    }
    return x;
}

}  // namespace

void band_split_reset(band_split_state* state) {
    if (state) *state = band_split_state{};
}

void band_split_analysis(band_split_state* state, const int16_t* input, int16_t* low, int16_t* high,
                         int half) {
    if (!state || !input || !low || !high) return;
    for (int i = 0; i < half; i++) {
        int32_t a =
            allPass(static_cast<int32_t>(input[2 * i + 1]) * 1024, kBranchA, state->branch[0]);
        int32_t b = allPass(static_cast<int32_t>(input[2 * i]) * 1024, kBranchB, state->branch[1]);
        low[i] = saturate16((static_cast<int64_t>(a) + b + 1024) >> 11);
        high[i] = saturate16((static_cast<int64_t>(a) - b + 1024) >> 11);
    }
}

void band_split_synthesis(band_split_state* state, const int16_t* low, const int16_t* high,
                          int16_t* output, int half) {
    if (!state || !low || !high || !output) return;
    for (int i = 0; i < half; i++) {
        int32_t sum = (static_cast<int32_t>(low[i]) + high[i]) * 1024;
        int32_t difference = (static_cast<int32_t>(low[i]) - high[i]) * 1024;
        int32_t a = allPass(sum, kBranchB, state->branch[0]);
        int32_t b = allPass(difference, kBranchA, state->branch[1]);
        output[2 * i + 1] = saturate16((static_cast<int64_t>(a) + 512) >> 10);
        output[2 * i] = saturate16((static_cast<int64_t>(b) + 512) >> 10);
    }
}
