// The kernel's processor statistics text, any bytes: the reader sums what it
// can and never reads outside the text (no terminating NUL is given).
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/src/mf_internal.h"

// Input: one byte choosing the processors (bit i: processor i; 0: the
// machine's line), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (int i = 0; i < 8; ++i) {
        if (input[0] & (1u << i)) CPU_SET(i, &allowed);
    }
    // A copy of exactly the text's length, so that a read past it is caught.
    std::vector<char> text(input + 1, input + size);
    mf_system_times times;
    const bool found =
        mf_system_times_parse(text.data(), text.size(), input[0] ? &allowed : nullptr, 100, &times);
    if (!found && (times.user_us || times.busy_us || times.cpus)) __builtin_trap();
    if (times.cpus > 8) __builtin_trap();
    return 0;
}
