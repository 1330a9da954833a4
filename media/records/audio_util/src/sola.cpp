/*
 * Shortens or lengthens 16-bit audio by fading between two stretches of the waveform at the point
 * where they resemble each other most. Both resizers slide over the input, keep the offset with
 * the highest weighted correlation, then copy what lies before it, crossfade, and copy the rest.
 * Nothing is kept between calls. The copies use memcpy, so src and dst must not overlap.
 */
#include "media/records/audio_util/sola.h"

#include <cstring>

namespace {

float windowWeight(int k, double reciprocal) {
    return static_cast<float>(k * reciprocal);
}

void copySamples(int16_t* dst, const int16_t* src, int count) {
    if (count > 0) memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(count));
}

}  // namespace

float sola_window_correlation(const int16_t* x, const int16_t* y, int count) {
    if (count <= 0) return 0.0f;
    double reciprocal = 1.0 / count;
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) {
        float w = windowWeight(k, reciprocal);
        float product = static_cast<float>(static_cast<int32_t>(x[k]) * y[k]);
        // w * (1 - w) is 0 at k = 0 and peaks at 0.25 halfway, so the middle of the stretch
        // decides the score.
        sum += product * w * (1.0f - w);
    }
    return sum;
}

void sola_crossfade(int16_t* out, const int16_t* fade_out, const int16_t* fade_in, int count) {
    if (count <= 0) return;
    double reciprocal = 1.0 / count;
    for (int k = 0; k < count; ++k) {
        float w = windowWeight(k, reciprocal);
        // For count 4 the fade-in weights are 0, 0.25, 0.5 and 0.75: the first output equals
        // fade_out[0], and full weight falls on the sample after the fade.
        out[k] = static_cast<int16_t>(fade_out[k] * (1.0f - w) + fade_in[k] * w);
    }
}

int sola_remove_samples(const int16_t* src, int16_t* dst, int n, int r) {
    if (n < 2 * r) {
        copySamples(dst, src, n - r);
        return n - r;
    }
    // Two halves are removed, so an odd r loses one less: r = 5 gives c = 2 and drops 4 samples.
    int c = r / 2;
    if (c == 0) {
        copySamples(dst, src, n);
        return n;
    }
    // Starting at 0 means only a positive match moves d; silence leaves it at 0, and ties keep the
    // earliest offset.
    float best = 0.0f;
    int d = 0;
    for (int i = 0; i < n - 3 * c; ++i) {
        float correlation = sola_window_correlation(src + i, src + i + 2 * c, c);
        if (correlation > best) {
            best = correlation;
            d = i;
        }
    }
    copySamples(dst, src, d);
    sola_crossfade(dst + d, src + d, src + d + 2 * c, c);
    copySamples(dst + d + c, src + d + 3 * c, n - d - 3 * c);
    return n - 2 * c;
}

int sola_insert_samples(const int16_t* src, int16_t* dst, int n, int a) {
    if (n < 2 * a) {
        copySamples(dst, src, n);
        copySamples(dst + n, src, a);
        return n + a;
    }
    int b = a / 2;
    int m = (n - a) / 2;
    float best = 0.0f;
    int f = 0;
    for (int i = 0; i < n - 2 * b; ++i) {
        float correlation = sola_window_correlation(src + i, src + m - b, b) +
                            sola_window_correlation(src + b + i, src + m + a, b);
        if (correlation > best) {
            best = correlation;
            f = i;
        }
    }
    // The pieces add up to f + b + a + b + (n - f - 2b) = n + a, also for odd a.
    int16_t* out = dst;
    copySamples(out, src, f);
    out += f;
    sola_crossfade(out, src + f, src + m - b, b);
    out += b;
    copySamples(out, src + m, a);
    out += a;
    sola_crossfade(out, src + m + a, src + f + b, b);
    out += b;
    copySamples(out, src + f + 2 * b, n - f - 2 * b);
    return n + a;
}

int sola_samples_for_ms(int ms, int rate) {
    uint32_t product = static_cast<uint32_t>(ms) * static_cast<uint32_t>(rate);
    // The fraction is dropped: 11 ms at 11025 Hz is 121.275, giving 121.
    return static_cast<int>(static_cast<float>(product) * 0.001f);
}
