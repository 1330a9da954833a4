// Layout values shared by the protocol, the models and the interface, and
// their protocol names. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"

namespace VnMessages {

// 0 means no layout; 1..6 are named.
typedef uint32_t Layout;
enum : Layout {
    LAYOUT_NONE = 0,
    LAYOUT_ALL_EQUAL = 1,     // "All equal"
    LAYOUT_SPEAKER_ONLY = 2,  // "Speaker only"
    LAYOUT_OVERLAID = 3,      // "Overlaid"
    LAYOUT_STACKED = 4,       // "Stacked"
    LAYOUT_PRESENTATION = 5,  // "Presentation"
    LAYOUT_COMBINED = 6,      // "Combined"
    LAYOUT_LAST = 6,
};

// The layout whose name has exactly this length and these bytes (case
// matters); 0 when none does.
Layout parseLayoutName(const char* text, size_t length);
// Writes the name of 1..6 and returns true; writes nothing for others.
bool writeLayoutName(TextWriter& writer, Layout value);
// The name of 1..6, null for others.
const char* layoutName(Layout value);

// A set of layouts: layout n is bit (1 << n), n = 1..6.
constexpr uint32_t layoutBit(Layout value) {
    return 1u << value;
}

}  // namespace VnMessages
