// Copying text into the models' fixed-size fields: cut to the field, always
// terminated; a null text copies as empty.
#pragma once

#include <cstddef>
#include <string>

#include "common/text_utils/vn_string.h"

namespace ClientCore {
namespace Models {

inline void copyCut(char* out, size_t size, const char* text) {
    if (out) vn_string_copy(out, size, text ? text : "");
}

inline void copyCut(char* out, size_t size, const std::string& text) {
    if (out) vn_string_copy_n(out, size, text.data(), text.size());
}

}  // namespace Models
}  // namespace ClientCore
