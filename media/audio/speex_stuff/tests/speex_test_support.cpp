/*
 * Makes a repeatable test signal and scores a decoded copy of it, trying a range of delays because
 * a codec's output lags its input.
 */
#include "media/audio/speex_stuff/tests/speex_test_support.h"

#include <algorithm>
#include <cmath>

namespace SpeexTest {

std::vector<int16_t> testSignal(int rate, double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    double phase = 0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = static_cast<double>(i) / rate;
        // Adding up the phase keeps the tone free of jumps while its frequency glides between 100
        // and 500 Hz.
        phase += 2 * M_PI * (300 + 200 * sin(2 * M_PI * 0.7 * t)) / rate;
        const double envelope = 0.6 + 0.4 * sin(2 * M_PI * 3 * t);
        // The peak stays within 6000 + 2500 = 8500, well inside 16 bits.
        out[i] = static_cast<int16_t>(envelope * (6000 * sin(phase) + 2500 * sin(3 * phase)));
    }
    return out;
}

double bestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from) {
    double best = -1000;
    for (size_t delay = 0; delay <= max_delay; ++delay) {
        double signal = 0, noise = 0;
        for (size_t i = from; i + delay < got.size() && i < ref.size(); ++i) {
            const double d = static_cast<double>(got[i + delay]) - ref[i];
            signal += static_cast<double>(ref[i]) * ref[i];
            noise += d * d;
        }
        // An exact match would divide by zero, so it scores 200.
        best = std::max(best, noise == 0 ? 200 : 10 * log10(signal / noise));
    }
    return best;
}

}  // namespace SpeexTest
