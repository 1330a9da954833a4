// Contact-method type names of the management-client namespace, shared by
// the contact, recent-call and participant messages.
//
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VnManagementClientMessages {

enum ContactMethodType : uint32_t {
    CONTACT_METHOD_UNKNOWN = 0,
    CONTACT_METHOD_XMPP = 1,
    CONTACT_METHOD_SIP = 2,
    CONTACT_METHOD_PHONE = 3,
    CONTACT_METHOD_EMAIL = 4,
};

// Case-insensitive; CONTACT_METHOD_UNKNOWN for any other text.
uint32_t parseContactMethodType(const char* text, size_t length);
// The protocol name of 0..4; null for a value above 4.
const char* contactMethodTypeName(uint32_t type);
// True for "true" in any case.
bool parseBooleanTrue(const char* text, size_t length);

}  // namespace VnManagementClientMessages
