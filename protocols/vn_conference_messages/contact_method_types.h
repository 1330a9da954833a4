// The exact-case reading of contact-method type names that the recent-call
// messages need, beside the shared names and case-blind parser of
// protocols/vn_management_client_messages/contact_method_type.h. Pure, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/vn_management_client_messages/contact_method_type.h"

namespace VnManagementClientMessages {

// Exact names only ("unknown" .. "email"); false (and *out unchanged) for
// anything else, including other cases.
bool parseContactMethodTypeExact(const char* text, size_t length, uint32_t* out);

}  // namespace VnManagementClientMessages
