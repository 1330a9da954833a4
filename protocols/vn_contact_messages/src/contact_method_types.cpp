/*
 * Converts contact method names to numeric types and back through one table indexed by type, so
 * kNames must keep the order of the CONTACT_METHOD values. Parsing ignores case, and null or
 * unlisted text gives CONTACT_METHOD_UNKNOWN.
 */
#include "protocols/vn_contact_messages/contact_method_types.h"

#include <cstring>

#include "common/text_utils/vn_string.h"

namespace VnManagementClientMessages {

namespace {
const char* const kNames[] = {"unknown", "xmpp", "sip", "phone", "email"};

// Lengths must be equal, so "sipx" or "si" does not match "sip".
bool equalsNocase(const char* text, size_t length, const char* literal) {
    size_t n = strlen(literal);
    return text != nullptr && length == n &&
           vn_string_compare_nocase_lengths(text, length, literal, n) == 0;
}
}  // namespace

uint32_t parseContactMethodType(const char* text, size_t length) {
    for (uint32_t i = 1; i < 5; ++i) {
        if (equalsNocase(text, length, kNames[i])) return i;
    }
    return CONTACT_METHOD_UNKNOWN;
}

const char* contactMethodTypeName(uint32_t type) {
    return type <= CONTACT_METHOD_EMAIL ? kNames[type] : nullptr;
}

bool parseBooleanTrue(const char* text, size_t length) {
    return equalsNocase(text, length, "true");
}

}  // namespace VnManagementClientMessages
