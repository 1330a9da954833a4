/*
 * Finds the type whose contactMethodTypeName equals the text byte for byte, case and length
 * included; when none does, it returns false and leaves *out as it was.
 */
#include "protocols/vn_conference_messages/contact_method_types.h"

#include <cstring>

namespace VnManagementClientMessages {

bool parseContactMethodTypeExact(const char* text, size_t length, uint32_t* out) {
    for (uint32_t type = CONTACT_METHOD_UNKNOWN; type <= CONTACT_METHOD_EMAIL; ++type) {
        const char* name = contactMethodTypeName(type);
        size_t l = strlen(name);
        if (length == l && memcmp(text, name, l) == 0) {
            *out = type;
            return true;
        }
    }
    return false;
}

}  // namespace VnManagementClientMessages
