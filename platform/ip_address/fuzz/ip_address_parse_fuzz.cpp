// Address parsing on arbitrary text: anything accepted must print, and the
// printed text must read back as the same address, also with inet_pton.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ip_address/ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    IpAddress a;
    if (ip_address_parse(&a, text.data(), text.size())) {
        char out[IP_ADDRESS_STRING_SIZE];
        size_t n = ip_address_to_string(out, sizeof out, &a);
        if (n == 0 || n >= sizeof out) std::abort();
        IpAddress back;
        if (!ip_address_parse(&back, out, n) || !ip_address_equal(&a, &back)) std::abort();
        std::string s(out, n);
        uint8_t bytes[16];
        int family = a.type == IP_ADDRESS_V4 ? AF_INET : AF_INET6;
        if (inet_pton(family, s.c_str(), bytes) != 1) std::abort();
        if (std::memcmp(bytes, a.bytes, a.type == IP_ADDRESS_V4 ? 4 : 16) != 0) std::abort();
    }
    uint16_t port = 0;
    (void)ip_address_parse_with_port(&a, &port, text.data(), text.size());
    return 0;
}
