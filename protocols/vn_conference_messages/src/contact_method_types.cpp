#include "protocols/vn_conference_messages/contact_method_types.h"

#include <cstring>

#include "common/text_utils/vn_string.h"

namespace VnManagementClientMessages {

namespace {
const char* const kNames[] = {"unknown", "xmpp", "sip", "phone", "email"};
}

uint32_t parseContactMethodType(const char* text, size_t length) {
    for (uint32_t i = 0; i <= CONTACT_METHOD_LAST; ++i) {
        size_t l = strlen(kNames[i]);
        if (length == l && vn_string_compare_nocase_lengths(text, length, kNames[i], l) == 0) {
            return i;
        }
    }
    return CONTACT_METHOD_UNKNOWN;
}

const char* contactMethodTypeName(uint32_t type) {
    return type <= CONTACT_METHOD_LAST ? kNames[type] : nullptr;
}

bool parseContactMethodTypeExact(const char* text, size_t length, uint32_t* out) {
    for (uint32_t i = 0; i <= CONTACT_METHOD_LAST; ++i) {
        size_t l = strlen(kNames[i]);
        if (length == l && memcmp(text, kNames[i], l) == 0) {
            *out = i;
            return true;
        }
    }
    return false;
}

bool parseBooleanTrue(const char* text, size_t length) {
    return length == 4 && vn_string_compare_nocase_lengths(text, length, "true", 4) == 0;
}

}  // namespace VnManagementClientMessages
