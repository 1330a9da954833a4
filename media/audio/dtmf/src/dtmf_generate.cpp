/*
 * Mixes DTMF digits into a running 16-bit stream without keeping state between calls: the caller's
 * position decides which slot, and which sample of its tone, a window starts on. dtmf_generate
 * cuts the window at the borders between tones and gaps and hands each tone piece to
 * dtmf_tone_add, which looks up the two frequencies and adds them to the buffer. Successive calls
 * therefore need a position that advances by the samples already generated.
 */
#include "media/audio/dtmf/dtmf_generate.h"

#include <algorithm>
#include <cmath>

namespace {

// Low and high frequency by digit index: 0..9, A..D, *, #.
const int DIGIT_FREQUENCIES[16][2] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336},
    {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}, {697, 1633}, {770, 1633},
    {852, 1633}, {941, 1633}, {941, 1209}, {941, 1477},
};

int16_t saturate16(float value) {
    // Truncation toward zero first, then the 16-bit limits.
    const float truncated = std::trunc(value);
    // The clamp has to precede the cast, because converting a float outside the int16_t range is
    // undefined behaviour.
    return static_cast<int16_t>(std::clamp(truncated, -32768.0f, 32767.0f));
}

}  // namespace

int dtmf_digit_index(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'D') return 10 + (character - 'A');
    if (character >= 'a' && character <= 'd') return 10 + (character - 'a');
    if (character == '*') return 14;
    if (character == '#') return 15;
    return -1;
}

bool dtmf_digit_frequencies(int index, int* low_hz, int* high_hz) {
    if (index < 0 || index >= 16) return false;
    if (low_hz) *low_hz = DIGIT_FREQUENCIES[index][0];
    if (high_hz) *high_hz = DIGIT_FREQUENCIES[index][1];
    return true;
}

void dtmf_tone_add(char character, int offset, int16_t* out, int n, int sample_rate,
                   int frequency_modifier) {
    int lowHz = 0;
    int highHz = 0;
    if (!out || n <= 0 || sample_rate <= 0 || offset < 0) return;
    if (!dtmf_digit_frequencies(dtmf_digit_index(character), &lowHz, &highHz)) return;
    float low = static_cast<float>(lowHz);
    float high = static_cast<float>(highHz);
    if (frequency_modifier != 1000) {
        const double scale = frequency_modifier * 0.001;
        low = static_cast<float>(low * scale);
        high = static_cast<float>(high * scale);
    }
    const float step = 1.0f / static_cast<float>(sample_rate);
    // Time starts at the offset rather than at 0, so a piece starting 120 samples into a tone at
    // 8000 Hz begins at 0.015 s.
    float t = static_cast<float>(offset) * step;
    for (int k = 0; k < n; k++) {
        const float x = static_cast<float>(t * 3.141592654 * 2);
        // At offset 0 the sine is 0 and the cosine is 1, so a tone starts at 5800 and not at zero.
        const float value = std::sin(x * low) + std::cos(x * high);
        out[k] = saturate16(static_cast<float>(out[k]) + value * DTMF_TONE_AMPLITUDE);
        t += step;
    }
}

bool dtmf_generate(const char* digits, int digit_count, int sample_rate, int tone_samples,
                   int gap_samples, int16_t* samples, int num_samples, int64_t position,
                   int frequency_modifier) {
    if (!digits || digit_count <= 0 || sample_rate <= 0 || tone_samples < 0 || gap_samples < 0 ||
        num_samples < 0 || position < 0 || (!samples && num_samples > 0))
        return true;
    // Added in 64 bits so that two large int lengths cannot overflow.
    const int64_t period = static_cast<int64_t>(tone_samples) + gap_samples;
    if (period <= 0) return true;
    int64_t p = position;
    const int64_t end = position + num_samples;
    int16_t* out = samples;
    // With a tone of 800 and a gap of 400, position 2500 gives i = 2 and offset 100, so up to 700
    // samples of the third digit's tone are due.
    for (int64_t i = p / period; i < digit_count; i = p / period) {
        // Tested after the digit count, so a window that ends exactly with the sequence leaves the
        // loop and returns true. It also keeps remaining, and with it n, at 1 or more, so each
        // pass moves p forward.
        if (p >= end) return false;
        const int64_t offset = p - i * period;
        const int64_t remaining = end - p;
        int64_t n = 0;
        if (offset < tone_samples) {
            n = std::min<int64_t>(tone_samples - offset, remaining);
            dtmf_tone_add(digits[i], static_cast<int>(offset), out, static_cast<int>(n),
                          sample_rate, frequency_modifier);
        } else {
            // The pause is skipped rather than zeroed, which leaves the audio already in the
            // buffer intact.
            n = std::min<int64_t>(period - offset, remaining);
        }
        p += n;
        out += n;
    }
    return true;
}
