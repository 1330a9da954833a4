/*
 * Builds the texts once, one for each pair of module and kind, and finds a code's text through the
 * row that holds the code. Both functions rely on one layout: the text of kind k of module m is at
 * m * m_kinds + k.
 */
#include "common/vn_error_codes/vn_error_kinds.h"

VnErrorKindTexts::VnErrorKindTexts(const char* const* modules, size_t module_count,
                                   const char* const* kinds, size_t kind_count)
    : m_kinds(kind_count) {
    for (size_t m = 0; m < module_count; ++m) {
        // A module without a row stores null here but still gets its texts below, which keeps the
        // index right for the modules after it.
        m_rows.push_back(vn_error_range_named(modules[m]));
        for (size_t k = 0; k < kind_count; ++k) {
            m_texts.push_back(std::string(modules[m]) + ": " + kinds[k]);
        }
    }
}

const char* VnErrorKindTexts::text(int code) const {
    for (size_t m = 0; m < m_rows.size(); ++m) {
        if (!m_rows[m] || !vn_error_range_contains(*m_rows[m], code)) continue;
        // With rows from -100 and -120 and two kinds, -121 is kind -120 - -121 = 1 of row 1, so
        // index 1 * 2 + 1 = 3.
        const size_t kind = static_cast<size_t>(m_rows[m]->first - code);
        return kind < m_kinds ? m_texts[m * m_kinds + kind].c_str() : nullptr;
    }
    return nullptr;
}
