// Signals and measures the Opus tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OpusTest {

// Speech-like: a gliding tone with a second partial, amplitude-modulated.
std::vector<int16_t> testSignal(int rate, double seconds);

// SNR in dB of got against ref over [from, to), got delayed by delay samples.
double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay,
             size_t from, size_t to);

// The delay in 0..max_delay at which got matches ref best over [from, to).
size_t bestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from, size_t to);

}  // namespace OpusTest
