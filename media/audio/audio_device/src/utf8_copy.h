// Copies a UTF-8 text into a fixed buffer for the device-name queries.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace webrtc {
inline namespace vn {

// Copies text into a buffer of size bytes, cut at a UTF-8 character
// boundary, always terminated.
inline void copyUtf8(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) {
        return;
    }
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) {
        --n;
    }
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace vn
}  // namespace webrtc
