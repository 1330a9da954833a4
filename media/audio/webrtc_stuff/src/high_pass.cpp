#include "media/audio/webrtc_stuff/high_pass.h"

#include "media/audio/webrtc_stuff/audio_io_error.h"

namespace {

// b0, b1, b2, a1, a2 in Q13 (b) and Q14 (a).
const int16_t kCoefficients8k[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kCoefficients16k[5] = {4012, -8024, 4012, 8002, -3913};

// Two's-complement wrap to 32 bits, as the fixed-point arithmetic expects,
// without signed overflow.
int32_t wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

int webrtc_high_pass_init(webrtc_high_pass* state, int sample_rate) {
    if (!state) return AUDIO_IO_E_INVALID;
    *state = webrtc_high_pass{};
    if (sample_rate == 8000) {
        state->coefficients = kCoefficients8k;
    } else if (sample_rate == 16000) {
        state->coefficients = kCoefficients16k;
    } else {
        return AUDIO_IO_E_INVALID;
    }
    return AUDIO_IO_OK;
}

void webrtc_high_pass_process(webrtc_high_pass* state, int16_t* samples, int count) {
    if (!state || !samples || !state->coefficients) return;
    // The state lives in locals for the block: kept in the record, every
    // write to a 16-bit sample would make the compiler reload it.
    const int64_t b0 = state->coefficients[0], b1 = state->coefficients[1];
    const int64_t b2 = state->coefficients[2], a1 = state->coefficients[3];
    const int64_t a2 = state->coefficients[4];
    int16_t y1High = state->y[0], y1Low = state->y[1], y2High = state->y[2], y2Low = state->y[3];
    int16_t x1 = state->x[0], x2 = state->x[1];
    for (int i = 0; i < count; i++) {
        // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
        int64_t t = (y1Low * a1 + y2Low * a2) >> 15;
        t += y1High * a1 + y2High * a2;
        int32_t acc = wrap32(t * 2);
        const int16_t x0 = samples[i];
        acc = wrap32(static_cast<int64_t>(acc) + x0 * b0 + x1 * b1 + x2 * b2);
        x2 = x1;
        x1 = x0;
        y2High = y1High;
        y2Low = y1Low;
        const int32_t high = acc >> 13;
        y1High = static_cast<int16_t>(high);
        y1Low = static_cast<int16_t>((acc - high * 8192) * 4);  // the 13 bits below, in Q15
        int64_t rounded = static_cast<int64_t>(acc) + 2048;
        if (rounded > 134217727) rounded = 134217727;
        if (rounded < -134217728) rounded = -134217728;
        samples[i] = static_cast<int16_t>(rounded >> 12);
    }
    state->y[0] = y1High;
    state->y[1] = y1Low;
    state->y[2] = y2High;
    state->y[3] = y2Low;
    state->x[0] = x1;
    state->x[1] = x2;
}
