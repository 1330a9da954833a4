// Kinds of contact method or address as the service names them, shared by
// the contact, recent-call and participant messages. Pure, any thread.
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
    CONTACT_METHOD_LAST = 4,
};

// Compares without regard to case; 0 for any other text.
uint32_t parseContactMethodType(const char* text, size_t length);
// "unknown", "xmpp", "sip", "phone", "email"; null above 4.
const char* contactMethodTypeName(uint32_t type);
// Exact names only; false (and *out unchanged) for anything else.
bool parseContactMethodTypeExact(const char* text, size_t length, uint32_t* out);
// True for "true" in any case.
bool parseBooleanTrue(const char* text, size_t length);

}  // namespace VnManagementClientMessages
