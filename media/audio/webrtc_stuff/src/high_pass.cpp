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
    const int16_t* ba = state->coefficients;
    int16_t* y = state->y;
    int16_t* x = state->x;
    for (int i = 0; i < count; i++) {
        // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
        int64_t t = (static_cast<int64_t>(y[1]) * ba[3] + static_cast<int64_t>(y[3]) * ba[4]) >> 15;
        t += static_cast<int64_t>(y[0]) * ba[3] + static_cast<int64_t>(y[2]) * ba[4];
        int32_t acc = wrap32(t * 2);
        acc = wrap32(static_cast<int64_t>(acc) + static_cast<int64_t>(samples[i]) * ba[0] +
                     static_cast<int64_t>(x[0]) * ba[1] + static_cast<int64_t>(x[1]) * ba[2]);
        x[1] = x[0];
        x[0] = samples[i];
        y[2] = y[0];
        y[3] = y[1];
        const int32_t high = acc >> 13;
        y[0] = static_cast<int16_t>(high);
        y[1] = static_cast<int16_t>((acc - high * 8192) * 4);  // the 13 bits below, in Q15
        int64_t rounded = static_cast<int64_t>(acc) + 2048;
        if (rounded > 134217727) rounded = 134217727;
        if (rounded < -134217728) rounded = -134217728;
        samples[i] = static_cast<int16_t>(rounded >> 12);
    }
}
