// Families of modules that share their kinds of failure (the audio modules,
// the video modules) but not their codes: each module has its own row in
// vn_error_ranges.h, and its code for a kind (0, 1, ...) is its row's first
// code minus the kind, so that a code seen in a log still names its module.
// The family's header names its kinds and modules; these helpers give the
// codes and the texts. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"

// The module's code for a kind: a constant expression, which does not
// compile when the module has no row.
constexpr int vn_error_kind_code(const char* module, int kind) {
    return vn_error_range_named(module)->first - kind;
}

// Every module named has a row with room for kind_count codes (for a
// family's static_assert).
constexpr bool vn_error_rows_hold(const char* const* modules, size_t count, int kind_count) {
    // Rows are compared by value: GCC cannot test a pointer into the table
    // against null in a constant expression.
    for (size_t i = 0; i < count; ++i) {
        bool found = false;
        for (const vn_error_range& range : vn_error_ranges) {
            if (std::string_view(range.module) != modules[i]) continue;
            if (range.first - (kind_count - 1) < range.last) return false;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

// A family's texts, "<module>: <kind text>" for every module and kind, made
// when constructed (a family keeps one for the program's life).
class VnErrorKindTexts {
public:
    VnErrorKindTexts(const char* const* modules, size_t module_count, const char* const* kinds,
                     size_t kind_count);
    // The text of a code of the family, else null.
    const char* text(int code) const;

private:
    std::vector<const vn_error_range*> m_rows;
    std::vector<std::string> m_texts;  // by row, then by kind
    size_t m_kinds;
};
