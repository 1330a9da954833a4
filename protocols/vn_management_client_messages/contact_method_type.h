// Protocol names of contact-method types, shared by the contact, recent-call
// and participant messages. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VnManagementClientMessages {

enum ContactMethodType : uint32_t {
    CONTACT_METHOD_UNKNOWN = 0,  // "unknown"
    CONTACT_METHOD_XMPP = 1,     // "xmpp"
    CONTACT_METHOD_SIP = 2,      // "sip"
    CONTACT_METHOD_PHONE = 3,    // "phone"
    CONTACT_METHOD_EMAIL = 4,    // "email"
};

// The type named by the text in any case; 0 for any other text.
uint32_t parseContactMethodType(const char* text, size_t length);
// The name of 0..4; null above 4.
const char* contactMethodTypeName(uint32_t type);
// True for "true" in any case.
bool parseBooleanTrue(const char* text, size_t length);

}  // namespace VnManagementClientMessages
