/*
 * Finds the row of a code by a linear scan of the table, and checks a module's list of codes
 * against its row, stopping at the first code that fails.
 */
#include "common/vn_error_codes/vn_error_ranges.h"

#include <climits>
#include <cstring>

const vn_error_range* vn_error_range_of(int code) {
    for (const vn_error_range& range : vn_error_ranges) {
        if (vn_error_range_contains(range, code)) return &range;
    }
    return nullptr;
}

int vn_error_codes_check(const char* module, const int* codes, size_t count,
                         const char* (*text)(int code)) {
    const vn_error_range* range = vn_error_range_named(module);
    if (!range || !text) return INT_MIN;
    // No row holds INT_MIN, so the answer to it is taken as the module's text for unknown codes.
    // When it is null, that comparison is skipped.
    const char* unknown = text(INT_MIN);
    for (size_t i = 0; i < count; ++i) {
        const char* own = text(codes[i]);
        if (!vn_error_range_contains(*range, codes[i]) || !own || !own[0]) return codes[i];
        if (unknown && std::strcmp(own, unknown) == 0) return codes[i];
        for (size_t j = 0; j < i; ++j) {
            // text(codes[j]) cannot be null here as long as text answers the same each time: every
            // earlier code has passed the checks above.
            if (std::strcmp(own, text(codes[j])) == 0) return codes[i];
        }
    }
    return 0;
}
