/*
 * Maps layout values to their names and back through one table, matching the whole text with its
 * case; unknown text gives LAYOUT_NONE, and a value without a name gives null or writes nothing.
 */
#include "protocols/vn_messages_common/vn_layout.h"

#include <cstring>

namespace VnMessages {
namespace {
// Indexed by value, so the order must follow the Layout constants; slot 0 has no name.
const char* const kNames[LAYOUT_LAST + 1] = {
    nullptr, "All equal", "Speaker only", "Overlaid", "Stacked", "Presentation", "Combined",
};
}

Layout parseLayoutName(const char* text, size_t length) {
    if (text == nullptr) return LAYOUT_NONE;
    for (Layout value = 1; value <= LAYOUT_LAST; ++value) {
        if (strlen(kNames[value]) == length && memcmp(kNames[value], text, length) == 0) {
            return value;
        }
    }
    return LAYOUT_NONE;
}

const char* layoutName(Layout value) {
    return value >= 1 && value <= LAYOUT_LAST ? kNames[value] : nullptr;
}

bool writeLayoutName(TextWriter& writer, Layout value) {
    const char* name = layoutName(value);
    if (name == nullptr) return false;
    writer.writeString(name);
    return true;
}

}  // namespace VnMessages
