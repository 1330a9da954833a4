// Test signals and their measures for audio codec tests: a speech-like
// signal and SNR against a reference, with the delay a codec adds found by
// search. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

// Speech-like: a gliding tone with a second partial, amplitude-modulated.
std::vector<int16_t> speechLikeSignal(int rate, double seconds);

// SNR in dB of got against ref over [from, to), got delayed by delay samples
// (200 when they are equal).
double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay,
             size_t from, size_t to);

// The delay in 0..max_delay at which got matches ref best over [from, to).
size_t bestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from, size_t to);

// The best SNR from sample `from` to the end over delays of got 0..max_delay.
double bestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t max_delay,
                 size_t from);

// The SNR of a received tone: from where it starts (the first sample of
// magnitude `threshold` or more) the sent tone is cut into windows of a tenth
// of a second, each aligned on its own near the delay of the one before (a
// receiver under load may stretch, drop or conceal a frame), and the median
// over the windows is answered: one slip does not hide a tone that came
// back, while a faulty codec shows in every window.
double toneSnrDb(const std::vector<int16_t>& sent, const std::vector<int16_t>& got, int rate,
                 int threshold = 2000);

}  // namespace TestSupport
