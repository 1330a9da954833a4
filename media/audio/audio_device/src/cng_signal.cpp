#include "media/audio/audio_device/cng_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kNoiseTableSize = 512;
constexpr int kMaxBlock =
    640;  // samples the filter takes per call  // indexed by the generator's top 9 bits

// The quantiles of the standard normal distribution at (i + 0.5) / 512, in
// Q13: a value drawn at a uniformly random index is Gaussian.
std::array<int16_t, kNoiseTableSize> makeNoiseTable() {
    std::array<int16_t, kNoiseTableSize> table{};
    for (int i = 0; i < kNoiseTableSize; ++i) {
        const double p = (i + 0.5) / kNoiseTableSize;
        // Bisection on the normal distribution function 0.5 erfc(-x / sqrt 2).
        double low = -6, high = 6;
        for (int step = 0; step < 60; ++step) {
            const double mid = (low + high) / 2;
            if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p)
                low = mid;
            else
                high = mid;
        }
        table[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(low * 8192));
    }
    return table;
}

const std::array<int16_t, kNoiseTableSize>& noiseTable() {
    static const std::array<int16_t, kNoiseTableSize> table = makeNoiseTable();
    return table;
}

// Two's-complement wrap to 32 and 16 bits, as fixed-point code expects.
int32_t wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
int16_t wrap16(int64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value)));
}

// Bits needed for n (n > 0).
int sizeInBits(uint32_t n) {
    return n == 0 ? 0 : 32 - __builtin_clz(n);
}

// Left shifts that bring a positive 32-bit value to [2^30, 2^31); 0 for 0.
int normalisingShift(uint32_t value) {
    return value == 0 ? 0 : __builtin_clz(value) - 1;
}

// The per-product shift that keeps a sum of n products of samples no larger
// than max_abs within 31 bits.
int sumShift(int max_abs, int n) {
    if (max_abs == 0) return 0;
    const int bits = sizeInBits(static_cast<uint32_t>(n));
    const int norm =
        normalisingShift(static_cast<uint32_t>(max_abs) * static_cast<uint32_t>(max_abs));
    return norm > bits ? 0 : bits - norm;
}

int maxAbs(const int16_t* samples, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(samples[i])));
    return std::min(m, 32767);  // keeps the square within 31 bits
}

// Sum of (a[i] x b[i]) >> shift over n samples, eight running sums so that
// the compiler can use vector lanes (the shift keeps every sum in range).
int32_t shiftedDot(const int16_t* a, const int16_t* b, int n, int shift) {
    int32_t sums[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) sums[k] += (static_cast<int32_t>(a[i + k]) * b[i + k]) >> shift;
    }
    for (; i < n; ++i) sums[0] += (static_cast<int32_t>(a[i]) * b[i]) >> shift;
    int32_t total = 0;
    for (int32_t s : sums) total += s;
    return total;
}

}  // namespace

int16_t cng_spl_rand_n(uint32_t* seed) {
    *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
    return noiseTable()[*seed >> 22 & (kNoiseTableSize - 1)];
}

int32_t cng_spl_sqrt(int32_t value) {
    if (value <= 0) return 0;
    uint32_t remainder = static_cast<uint32_t>(value);
    uint32_t root = 0;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (remainder >= root + bit) {
            remainder -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return static_cast<int32_t>(root);
}

int32_t cng_spl_div_32_16(int32_t numerator, int16_t denominator) {
    if (denominator == 0) return 0x7FFFFFFF;
    return wrap32(static_cast<int64_t>(numerator) / denominator);
}

void cng_spl_refl_to_poly(const int16_t* k, int order, int16_t* a) {
    int16_t next[CNG_SPL_MAX_ORDER + 1];
    order = std::clamp(order, 0, CNG_SPL_MAX_ORDER);
    a[0] = 4096;
    if (order == 0) return;
    a[1] = static_cast<int16_t>(k[0] >> 3);
    // Step-up recursion: a_m[i] = a_{m-1}[i] + k_m a_{m-1}[m - i].
    for (int m = 1; m < order; ++m) {
        next[0] = a[0];
        for (int i = 1; i <= m; ++i)
            next[i] = wrap16(a[i] + ((static_cast<int32_t>(a[m + 1 - i]) * k[m]) >> 15));
        next[m + 1] = static_cast<int16_t>(k[m] >> 3);
        std::copy(next, next + m + 2, a);
    }
}

int cng_spl_filter_ar(const int16_t* a, int a_length, const int16_t* x, int x_length,
                      int16_t* state, int16_t* state_low, int state_length, int16_t* filtered,
                      int16_t* filtered_low) {
    // The state followed by the outputs so far, high and low parts: the
    // taps read one run of memory without asking where each sample lives.
    constexpr int kMaxState = CNG_SPL_MAX_ORDER;
    int16_t high[kMaxState + kMaxBlock];
    int16_t low[kMaxState + kMaxBlock];
    const int taps = std::min(a_length - 1, state_length);
    if (taps < 0 || taps > kMaxState || x_length < 0 || x_length > kMaxBlock) return 0;
    std::copy(state + state_length - taps, state + state_length, high);
    std::copy(state_low + state_length - taps, state_low + state_length, low);
    for (int i = 0; i < x_length; ++i) {
        const int16_t* h = high + taps + i;
        const int16_t* l = low + taps + i;
        // 32-bit sums that wrap, as the fixed-point form has them.
        uint32_t sumHigh = static_cast<uint32_t>(x[i]) << 12;
        uint32_t sumLow = 0;
        for (int j = 1; j <= taps; ++j) {
            sumHigh -= static_cast<uint32_t>(static_cast<int32_t>(a[j]) * h[-j]);
            sumLow -= static_cast<uint32_t>(static_cast<int32_t>(a[j]) * l[-j]);
        }
        const int32_t sum = wrap32(static_cast<int64_t>(static_cast<int32_t>(sumHigh)) +
                                   (static_cast<int32_t>(sumLow) >> 12));
        const int16_t out = wrap16((static_cast<int64_t>(sum) + 2048) >> 12);
        high[taps + i] = filtered[i] = out;
        low[taps + i] = filtered_low[i] = wrap16(static_cast<int64_t>(sum) - out * 4096);
    }
    // The state keeps the newest state_length outputs, oldest first.
    const int kept = std::max(state_length - x_length, 0);
    std::copy(state + state_length - kept, state + state_length, state);
    std::copy(state_low + state_length - kept, state_low + state_length, state_low);
    const int fresh = state_length - kept;
    std::copy(filtered + x_length - fresh, filtered + x_length, state + kept);
    std::copy(filtered_low + x_length - fresh, filtered_low + x_length, state_low + kept);
    return x_length;
}

int32_t cng_spl_energy(const int16_t* samples, int n, int* scale) {
    const int shift = sumShift(maxAbs(samples, n), n);
    *scale = shift;
    return shiftedDot(samples, samples, n, shift);
}

int cng_spl_autocorrelation(const int16_t* samples, int n, int order, int32_t* r, int* scale) {
    *scale = 0;
    if (order < 0 || n < 1) return 0;
    const int shift = sumShift(maxAbs(samples, n), n);
    for (int lag = 0; lag <= order; ++lag)
        r[lag] = shiftedDot(samples, samples + lag, n - lag, shift);
    *scale = shift;
    return order + 1;
}

bool cng_spl_levinson_durbin(const int32_t* r, int16_t* a, int16_t* k, int order) {
    order = std::clamp(order, 0, CNG_SPL_MAX_ORDER);
    std::fill(k, k + order, 0);
    std::fill(a, a + order + 1, 0);
    if (r[0] <= 0) return false;
    double poly[CNG_SPL_MAX_ORDER + 1] = {1.0};
    double error = r[0];
    for (int m = 1; m <= order; ++m) {
        double acc = r[m];
        for (int i = 1; i < m; ++i) acc += poly[i] * r[m - i];
        const double reflection = -acc / error;
        if (!(std::fabs(reflection) < 1.0)) {
            std::fill(k, k + order, 0);
            return false;
        }
        double updated[CNG_SPL_MAX_ORDER + 1];
        for (int i = 1; i < m; ++i) updated[i] = poly[i] + reflection * poly[m - i];
        updated[m] = reflection;
        std::copy(updated + 1, updated + m + 1, poly + 1);
        error *= 1.0 - reflection * reflection;
        k[m - 1] =
            static_cast<int16_t>(std::clamp(std::lround(reflection * 32768), -32767L, 32767L));
    }
    a[0] = 4096;
    for (int i = 1; i <= order; ++i)
        a[i] = static_cast<int16_t>(std::clamp(std::lround(poly[i] * 4096), -32768L, 32767L));
    return true;
}

void cng_spl_hann_half(int16_t* window, int size) {
    for (int j = 0; j < size; ++j) {
        const double s = std::sin(M_PI / 2 * (j + 1) / size);
        window[j] = static_cast<int16_t>(std::lround(16384 * s * s));
    }
}

void cng_spl_scale_vector(const int16_t* in, int16_t* out, int16_t gain, int n, int right_shift) {
    for (int i = 0; i < n; ++i)
        out[i] = wrap16((static_cast<int32_t>(in[i]) * gain) >> right_shift);
}
