// IPv4/IPv6 address value type. Copied by value; the port always travels
// beside it in host order. All functions are pure and thread-safe; the
// caller owns every buffer passed in.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

enum IpAddressType : int32_t {
    IP_ADDRESS_INVALID = 0,
    IP_ADDRESS_V4 = 4,
    IP_ADDRESS_V6 = 6,
};

struct IpAddress {
    static constexpr IpAddressType IP_ADDRESS_INVALID = ::IP_ADDRESS_INVALID;
    static constexpr IpAddressType IP_ADDRESS_V4 = ::IP_ADDRESS_V4;
    static constexpr IpAddressType IP_ADDRESS_V6 = ::IP_ADDRESS_V6;

    uint8_t bytes[16];  // network order; IPv4 uses bytes 0-3 only
    IpAddressType type;
};

// Address family number of IPv6 where it is written to a wire or a file.
// Socket addresses use the platform's AF_INET6.
constexpr uint16_t IP_ADDRESS_WIRE_FAMILY_V6 = 23;
constexpr uint16_t IP_ADDRESS_WIRE_FAMILY_V4 = 2;

// Longest text ip_address_to_string writes (39 for IPv6) plus a NUL.
constexpr size_t IP_ADDRESS_STRING_SIZE = 40;

void ip_address_init(IpAddress* address, IpAddressType type);  // wildcard; type must be valid
void ip_address_set_invalid(IpAddress* address);
bool ip_address_is_valid(const IpAddress* address);
void ip_address_set_v4(IpAddress* address, const uint8_t bytes[4]);
void ip_address_set_v6(IpAddress* address, const uint8_t bytes[16]);
void ip_address_get_v4_bytes(uint8_t out[4], const IpAddress* address);   // asserts V4
void ip_address_get_v6_bytes(uint8_t out[16], const IpAddress* address);  // asserts V6

bool ip_address_equal(const IpAddress* a, const IpAddress* b);
bool ip_address_same_type(const IpAddress* a, const IpAddress* b);
int ip_address_compare(const IpAddress* a, const IpAddress* b);
bool ip_address_is_loopback(const IpAddress* address);
bool ip_address_is_link_local(const IpAddress* address);
void ip_address_map_v4_to_v6(IpAddress* address);

// Parse counted text (no NUL needed). On false the output must not be used.
bool ip_address_parse(IpAddress* out, const char* text, size_t length);
// "a.b.c.d", "a.b.c.d:port", "[v6]", "[v6]:port" or a bare IPv6 address
// (port left unchanged then).
bool ip_address_parse_with_port(IpAddress* out, uint16_t* port, const char* text, size_t length);

// Writes the text without a NUL; returns its length, or 0 when it does not fit.
size_t ip_address_to_string(char* out, size_t size, const IpAddress* address);

// Socket addresses use AF_INET (sockaddr_in) / AF_INET6 (sockaddr_in6).
// Any other family gives an invalid address. port and (for known families)
// address may be null.
void ip_address_from_sockaddr(IpAddress* address, uint16_t* port, const struct sockaddr* sa);
// Fills sockaddr_in or sockaddr_in6 (other bytes zero); an invalid address
// leaves out untouched. out must hold ip_address_sockaddr_length(type) bytes.
void ip_address_to_sockaddr(struct sockaddr* out, const IpAddress* address, uint16_t port);
// sizeof(sockaddr_in), sizeof(sockaddr_in6), or 0 for an invalid address.
size_t ip_address_sockaddr_length(const IpAddress* address);
