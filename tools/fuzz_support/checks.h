// Checks the fuzz targets make on what a receiver hands its event handler:
// a text field ends within its array, and a text pointer can be read to its
// end (AddressSanitizer reports a read past the buffer).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace FuzzSupport {

template <size_t N>
void terminated(const char (&field)[N]) {
    if (!std::memchr(field, 0, N)) std::abort();
}

// A template as well, so that a const array field takes the overload above
// rather than decaying to a pointer here. Null is allowed.
template <typename Text, std::enable_if_t<std::is_pointer<Text>::value, int> = 0>
void terminated(Text text) {
    const char* chars = text;
    if (!chars) return;
    volatile size_t length = std::strlen(chars);
    (void)length;
}

}  // namespace FuzzSupport
