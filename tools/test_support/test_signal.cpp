/*
 * Makes a repeatable test signal and scores how closely a received copy follows it, as the energy
 * of the reference over the energy of the difference, in dB. snrDb scores one alignment; bestDelay
 * runs it over a range of delays and bestSnrDb scores the winner again. toneSnrDb instead aligns
 * window by window, with a cheap coarse pass before snrDb settles the exact delay.
 */
#include "tools/test_support/test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace TestSupport {

std::vector<int16_t> speechLikeSignal(int rate, double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    double phase = 0;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = static_cast<double>(i) / rate;
        // The frequency glides between 100 and 500 Hz, so the phase is summed step by step;
        // computing it from t and the current frequency would make the wave jump.
        phase += 2 * M_PI * (300 + 200 * sin(2 * M_PI * 0.7 * t)) / rate;
        const double envelope = 0.6 + 0.4 * sin(2 * M_PI * 3 * t);
        // The peak is at most 1.0 * (6000 + 2500) = 8500, well inside int16_t.
        out[i] = static_cast<int16_t>(envelope * (6000 * sin(phase) + 2500 * sin(3 * phase)));
    }
    return out;
}

double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay,
             size_t from, size_t to) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < to && i < ref.size() && i + delay < got.size(); i++) {
        const double d = static_cast<double>(got[i + delay]) - ref[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
    }
    return noise == 0 ? 200 : 10 * log10(signal / noise);
}

size_t bestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from, size_t to) {
    size_t best = 0;
    double bestSnr = -1000;
    for (size_t d = 0; d <= max_delay; ++d) {
        const double s = snrDb(ref, got, d, from, to);
        // Strictly greater, so of equally good delays the smallest wins.
        if (s > bestSnr) {
            bestSnr = s;
            best = d;
        }
    }
    return best;
}

double bestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from) {
    return snrDb(ref, got, bestDelay(ref, got, max_delay, from, SIZE_MAX), from, SIZE_MAX);
}

namespace {

// snrDb on every 8th sample: the coarse pass of the window search.
double coarseSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay,
                   size_t from, size_t to) {
    double signal = 0, noise = 0;
    // Unlike snrDb this does not check the size of ref: the caller must keep to within it, as the
    // loop in toneSnrDb does.
    for (size_t i = from; i < to && i + delay < got.size(); i += 8) {
        const double d = static_cast<double>(got[i + delay]) - ref[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
    }
    return noise == 0 ? 200 : 10 * log10(signal / noise);
}

}  // namespace

double toneSnrDb(const std::vector<int16_t>& sent, const std::vector<int16_t>& got, int rate,
                 int threshold) {
    // If nothing reaches the threshold, start ends at the size of got, the first window does not
    // fit and the answer is -100.
    size_t start = 0;
    while (start < got.size() && std::abs(got[start]) < threshold) ++start;
    const size_t window = static_cast<size_t>(rate / 10);
    // The first window searches near the start, later ones a frame and a bit
    // around the delay before.
    size_t delay = start;
    size_t reach = 300;
    std::vector<double> snrs;
    // The first tenth and the tail are left out. One second at 8000 Hz has windows of 800 samples
    // starting at 800 to 6400, eight in all.
    for (size_t from = window; from + 2 * window <= sent.size(); from += window) {
        const size_t to = from + window;
        // Clamped at 0, as an unsigned difference would wrap round to a huge delay.
        const size_t lowest = delay > reach ? delay - reach : 0;
        if (to + lowest > got.size()) break;
        size_t best = lowest;
        double bestSnr = -1000;
        for (size_t d = lowest; d <= delay + reach && to + d <= got.size(); ++d) {
            const double s = coarseSnrDb(sent, got, d, from, to);
            if (s > bestSnr) {
                bestSnr = s;
                best = d;
            }
        }
        double fine = -1000;
        // The coarse winner was judged on an eighth of the samples, so its neighbours are scored
        // again on all of them. The delay found here is where the next window's search is centred.
        for (size_t d = best > 8 ? best - 8 : 0; d <= best + 8 && to + d <= got.size(); ++d) {
            const double s = snrDb(sent, got, d, from, to);
            if (s > fine) {
                fine = s;
                delay = d;
            }
        }
        snrs.push_back(fine);
        reach = window / 4;
    }
    if (snrs.empty()) return -100;
    std::sort(snrs.begin(), snrs.end());
    return snrs[snrs.size() / 2];
}

}  // namespace TestSupport
