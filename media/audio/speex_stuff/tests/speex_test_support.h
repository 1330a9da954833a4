// Signals and measures the Speex tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SpeexTest {

// Speech-like: a gliding tone with a second partial, amplitude-modulated.
std::vector<int16_t> testSignal(int rate, double seconds);

// The best SNR in dB of got against ref from sample `from` on, over delays
// of got 0..max_delay.
double bestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from);

}  // namespace SpeexTest
