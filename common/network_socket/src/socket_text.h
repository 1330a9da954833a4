// "%I"-style text of an address for the layer's fixed messages.
#pragma once

#include "platform/ip_address/ip_address.h"

namespace NetworkSocketInternal {

class AddressText {
public:
    explicit AddressText(const IpAddress& address) {
        size_t n = ip_address_to_string(m_text, sizeof m_text - 1, &address);
        m_text[n] = '\0';
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[IP_ADDRESS_STRING_SIZE + 1];
};

}  // namespace NetworkSocketInternal
