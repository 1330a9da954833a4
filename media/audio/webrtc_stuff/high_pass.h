// The high-pass filter on the captured low band: a second-order IIR in
// 16-bit fixed point whose output history is kept with 13 extra bits (a high
// and a low word each), so that the slow tail of a step decays to zero
// instead of sticking at a rounding residue. It removes DC and rumble below
// roughly 80 Hz before gain control and echo cancellation see the signal.
// Owner: the caller; one thread at a time (the capture thread).
#pragma once

#include <cstdint>

struct webrtc_high_pass {
    int16_t y[4];                 // y1 high, y1 low, y2 high, y2 low
    int16_t x[2];                 // x1, x2
    const int16_t* coefficients;  // b0, b1, b2, a1, a2 (static table)
};

// 8000 or 16000 Hz; 0, or AUDIO_IO_E_INVALID for another rate or a null
// state (the state is then left without coefficients and passes samples
// through unchanged).
[[nodiscard]] int webrtc_high_pass_init(webrtc_high_pass* state, int sample_rate);
// Filters count samples in place; a null state or buffer does nothing.
void webrtc_high_pass_process(webrtc_high_pass* state, int16_t* samples, int count);
