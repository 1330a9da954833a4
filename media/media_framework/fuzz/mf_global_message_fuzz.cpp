// The global message parser over arbitrary text: it must never read or write
// outside the text and its terminator, whatever the lines and words hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_framework/mf_global_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    mf_global_parameters parameters;
    int kind =
        mf_global_message_parse(nullptr, &parameters, text.data(), static_cast<uint32_t>(size));
    if (kind < 0 || kind > MF_GLOBAL_KEY_VALUE_RESTORE) __builtin_trap();
    if (parameters.handle_count > MF_MAX_HANDLES) __builtin_trap();
    return 0;
}
