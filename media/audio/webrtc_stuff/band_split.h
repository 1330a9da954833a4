// Two-band split of a 32000 Hz block into a low band (0..8 kHz) and a high
// band (8..16 kHz) at 16000 Hz each, and the synthesis that joins them
// again: a polyphase quadrature-mirror filter pair made of two cascades of
// three first-order all-pass sections in fixed point. The low band is where
// the high-pass filter and the level measures work. A split followed by a
// join is an all-pass: each tone comes back at its level, phase-shifted.
// Owner: the caller; each state belongs to one signal path and one thread.
#pragma once

#include <cstdint>

struct band_split_state {
    int32_t branch[2][6];  // per branch: three sections' last input and output
};

void band_split_reset(band_split_state* state);
// input: 2 x half samples; low and high: half samples each. Null does nothing.
void band_split_analysis(band_split_state* state, const int16_t* input, int16_t* low, int16_t* high,
                         int half);
// low and high: half samples each; output: 2 x half samples.
void band_split_synthesis(band_split_state* state, const int16_t* low, const int16_t* high,
                          int16_t* output, int half);
