// Fills the fixed text fields of the message records from scenario text.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace BridgeSim {

// Copies text into field, cut to fit, always terminated.
template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace BridgeSim
