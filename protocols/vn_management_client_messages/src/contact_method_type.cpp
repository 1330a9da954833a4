/*
 * Maps contact method types to their names and back through one table, comparing text without
 * regard to case, and recognises the word "true" the same way.
 */
#include "protocols/vn_management_client_messages/contact_method_type.h"

#include <cstring>

#include "common/text_utils/vn_string.h"

namespace VnManagementClientMessages {
namespace {
// The index is the type value, so "SIP" with length 3 parses to 2; inserting a name renumbers
// those after it.
const char* const kNames[] = {"unknown", "xmpp", "sip", "phone", "email"};
constexpr uint32_t kCount = sizeof kNames / sizeof kNames[0];

bool equalsNocase(const char* text, size_t length, const char* name) {
    size_t nameLength = strlen(name);
    return text != nullptr && length == nameLength &&
           vn_string_compare_nocase_lengths(text, length, name, nameLength) == 0;
}
}  // namespace

uint32_t parseContactMethodType(const char* text, size_t length) {
    for (uint32_t type = 0; type < kCount; ++type) {
        if (equalsNocase(text, length, kNames[type])) return type;
    }
    return CONTACT_METHOD_UNKNOWN;
}

const char* contactMethodTypeName(uint32_t type) {
    // Types of 5 and above give null, which callers must handle.
    return type < kCount ? kNames[type] : nullptr;
}

bool parseBooleanTrue(const char* text, size_t length) {
    return equalsNocase(text, length, "true");
}

}  // namespace VnManagementClientMessages
