/*
 * Converts IPv4 and IPv6 addresses between text, a tagged byte array and socket addresses, and
 * compares and classifies them. Parsing picks the family by looking for a colon, then fills the
 * bytes in network order and sets the type tag; the port variant first cuts the text into address
 * and port and hands the address part to the same parser. The tag decides how many bytes count, so
 * the other functions branch on it before they read bytes. Nothing is shared between calls, but
 * rejected text can print a diagnostic to stdout.
 */
#include "platform/ip_address/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes to stderr and aborts, so a failed check ends the process whether or not NDEBUG is
// defined.
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", expression, file, line);
    std::abort();
}

// The message carries the source text of the condition, and the death tests match on that text, so
// renaming a parameter inside a checked condition changes what they see.
#define IP_ASSERT(expression) \
    ((expression) ? (void)0 : assertionFailed(#expression, __FILE__, __LINE__))

// Gives 0 to 15, or -1 for a character that is no hex digit, so the caller can tell a bad digit
// from the digit 0. For example 'b' and 'B' both give 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores each part as its digits arrive and counts a part as complete at its dot or at the end of
// the text. One dot after the fourth part is accepted: "1.2.3.4." counts four parts at the dots
// and none at the end. Bytes 4 to 15 are not written, and out is changed even when the result is
// false.
bool parseV4(IpAddress* out, const char* text, size_t length) {
    out->type = IP_ADDRESS_V4;
    std::memset(out->bytes, 0, 4);
    unsigned part = 0;
    unsigned value = 0;
    bool hadDigit = false;
    unsigned completeParts = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            // Refuses a fifth part before it could be written past the IPv4 bytes; "1.2.3.4.5"
            // stops here at the 5.
            if (part >= 4) return false;
            value = value * 10 + unsigned(c - '0');
            // Checked after each digit, so value never exceeds 2559 before it is refused and
            // cannot wrap however long the digit string is. Leading zeros add nothing and are read
            // as decimal: "010" is 10.
            if (value > 255) return false;
            out->bytes[part] = uint8_t(value);
            hadDigit = true;
        } else if (c == '.') {
            // A dot needs a digit before it, which refuses "1..2.3" and a leading dot.
            if (!hadDigit) return false;
            ++completeParts;
            ++part;
            value = 0;
            hadDigit = false;
        } else {
            return false;
        }
    }
    // The last part has no dot to complete it, so it is counted here.
    if (hadDigit) ++completeParts;
    return completeParts == 4;
}

// The text is counted and may lack a NUL, so the precision limits how much printf reads. The cast
// to uint8_t keeps a negative char from printing as a huge number.
void reportBadDigit(char c, const char* text, size_t length) {
    std::printf("Bad digit %c (%u) (%*.*s/%u)\n", c, unsigned(uint8_t(c)), int(length), int(length),
                text, unsigned(length));
}

// Reads ':'-separated groups of [begin, end) into values; false on an empty
// group, a bad digit or too many groups.
bool readGroups(const char* text, size_t length, size_t begin, size_t end, uint16_t* values,
                unsigned maxGroups, unsigned* count) {
    *count = 0;
    // An empty range is valid and means no groups, which is what stands before the "::" in "::1"
    // or after it in "fe80::".
    if (begin == end) return true;
    size_t i = begin;
    while (true) {
        // Tested before a group is read, so values never receives more than maxGroups entries.
        if (*count == maxGroups) return false;
        uint32_t value = 0;
        size_t digits = 0;
        while (i < end && text[i] != ':') {
            int v = hexValue(text[i]);
            if (v < 0) {
                // The report shows the whole address text, not just the range being read; text and
                // length are passed in for this.
                reportBadDigit(text[i], text, length);
                return false;
            }
            value = value * 16 + uint32_t(v);
            // Limits the value rather than the number of digits: "0001" is 1, while "12345" fails
            // at its fifth digit. Checking at each digit also keeps value from wrapping.
            if (value >= 0x10000) return false;
            ++digits;
            ++i;
        }
        // No digits means two colons in a row or a leading colon. This is how a second "::" is
        // refused: for "1::2::3" the tail range is "2::3", whose second group is empty.
        if (digits == 0) return false;
        values[(*count)++] = uint16_t(value);
        if (i == end) return true;
        ++i;                         // the ':'
        if (i == end) return false;  // trailing single ':'
    }
}

// Splits the text at the first "::", reads the groups on both sides, then places the head from the
// left and the tail from the right. The bytes between stay zero from the memset. Without a "::"
// the head alone is placed, so "1:2:3" gives the same bytes as "1:2:3::".
bool parseV6(IpAddress* out, const char* text, size_t length) {
    out->type = IP_ADDRESS_V6;
    std::memset(out->bytes, 0, 16);
    // The value length means that no "::" was found; a real position is at most length - 2.
    size_t doubleColon = length;
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == ':' && text[i + 1] == ':') {
            doubleColon = i;
            break;
        }
    }
    uint16_t head[8];
    uint16_t tail[8];
    unsigned headCount = 0;
    unsigned tailCount = 0;
    if (doubleColon == length) {
        if (!readGroups(text, length, 0, length, head, 8, &headCount)) return false;
    } else {
        if (!readGroups(text, length, 0, doubleColon, head, 7, &headCount)) return false;
        if (!readGroups(text, length, doubleColon + 2, length, tail, 7, &tailCount)) return false;
        // A "::" has to stand for at least one zero group, so "1:2:3:4::5:6:7:8" with 4 + 4 groups
        // is refused.
        if (headCount + tailCount > 7) return false;
    }
    for (unsigned g = 0; g < headCount; ++g) {
        out->bytes[2 * g] = uint8_t(head[g] >> 8);
        out->bytes[2 * g + 1] = uint8_t(head[g]);
    }
    for (unsigned g = 0; g < tailCount; ++g) {
        // Right-aligns the tail: with two tail groups they go to slots 6 and 7, that is bytes 12
        // to 15.
        unsigned slot = 8 - tailCount + g;
        out->bytes[2 * slot] = uint8_t(tail[g] >> 8);
        out->bytes[2 * slot + 1] = uint8_t(tail[g]);
    }
    return true;
}

bool parsePort(uint16_t* port, const char* text, size_t length) {
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            std::printf("Bad character %c (%u)\n", c, unsigned(uint8_t(c)));
            return false;
        }
        value = value * 10 + uint32_t(c - '0');
        // Testing after each digit keeps value at 655359 or less, so it cannot wrap before it is
        // refused.
        if (value > 65535) {
            std::printf("Overflow\n");
            return false;
        }
    }
    if (port) *port = uint16_t(value);
    return true;
}

// Writes one group in lower case without leading zeros and returns the number of characters, at
// most 4. Digits come out lowest first and are reversed: 0x0db8 fills tmp with "8bd" and writes
// "db8".
size_t appendHex(char* out, uint16_t value) {
    static const char digits[] = "0123456789abcdef";
    char tmp[4];
    size_t n = 0;
    // The body runs at least once, so the value 0 prints as "0" and not as nothing.
    do {
        tmp[n++] = digits[value & 0xF];
        value = uint16_t(value >> 4);
    } while (value);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

}  // namespace

void ip_address_init(IpAddress* address, IpAddressType type) {
    IP_ASSERT(type != IpAddress::IP_ADDRESS_INVALID);
    address->type = type;
    std::memset(address->bytes, 0, sizeof address->bytes);
}

void ip_address_set_invalid(IpAddress* address) {
    address->type = IP_ADDRESS_INVALID;
    std::memset(address->bytes, 0, sizeof address->bytes);
}

bool ip_address_is_valid(const IpAddress* address) {
    return address->type != IP_ADDRESS_INVALID;
}

// Bytes 4 to 15 keep whatever they held, so comparisons must go through significantBytes and not
// look at the whole array.
void ip_address_set_v4(IpAddress* address, const uint8_t bytes[4]) {
    std::memcpy(address->bytes, bytes, 4);
    address->type = IP_ADDRESS_V4;
}

void ip_address_set_v6(IpAddress* address, const uint8_t bytes[16]) {
    std::memcpy(address->bytes, bytes, 16);
    address->type = IP_ADDRESS_V6;
}

void ip_address_get_v4_bytes(uint8_t out[4], const IpAddress* ip_address) {
    IP_ASSERT((ip_address != NULL) && (ip_address->type == IpAddress::IP_ADDRESS_V4));
    std::memcpy(out, ip_address->bytes, 4);
}

void ip_address_get_v6_bytes(uint8_t out[16], const IpAddress* ip_address) {
    IP_ASSERT((ip_address != NULL) && (ip_address->type == IpAddress::IP_ADDRESS_V6));
    std::memcpy(out, ip_address->bytes, 16);
}

// Number of bytes that carry meaning for a type. It is 0 for an invalid address, which makes two
// invalid addresses equal whatever their bytes hold.
static size_t significantBytes(IpAddressType type) {
    return type == IP_ADDRESS_V4 ? 4 : type == IP_ADDRESS_V6 ? 16 : 0;
}

bool ip_address_equal(const IpAddress* a, const IpAddress* b) {
    if (a->type != b->type) return false;
    return std::memcmp(a->bytes, b->bytes, significantBytes(a->type)) == 0;
}

// Unlike ip_address_equal, two invalid addresses do not match here.
bool ip_address_same_type(const IpAddress* a, const IpAddress* b) {
    return a->type != IP_ADDRESS_INVALID && a->type == b->type;
}

// Orders by type first (invalid, then IPv4, then IPv6), then by bytes as unsigned values. Only the
// sign of the result has meaning.
int ip_address_compare(const IpAddress* a, const IpAddress* b) {
    if (a->type != b->type) return int(a->type) - int(b->type);
    return std::memcmp(a->bytes, b->bytes, significantBytes(a->type));
}

bool ip_address_is_loopback(const IpAddress* address) {
    if (address->type == IP_ADDRESS_V4) return address->bytes[0] == 127;
    if (address->type == IP_ADDRESS_V6) {
        static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(address->bytes, loopback, 16) == 0;
    }
    return false;
}

// Tests for fe80::/10: the first byte and the top two bits of the second. 0xBF & 0xC0 is 0x80, so
// febf:: matches; 0xC0 & 0xC0 is 0xC0, so fec0:: does not. IPv4 addresses give false.
bool ip_address_is_link_local(const IpAddress* address) {
    return address->type == IP_ADDRESS_V6 && address->bytes[0] == 0xFE &&
           (address->bytes[1] & 0xC0) == 0x80;
}

// Rewrites the address in place as ::ffff:a.b.c.d; IPv6 and invalid addresses are left alone. The
// four bytes are saved first because the zero fill covers them.
void ip_address_map_v4_to_v6(IpAddress* address) {
    if (address->type != IP_ADDRESS_V4) return;
    uint8_t v4[4];
    std::memcpy(v4, address->bytes, 4);
    std::memset(address->bytes, 0, 10);
    address->bytes[10] = 0xFF;
    address->bytes[11] = 0xFF;
    std::memcpy(address->bytes + 12, v4, 4);
    address->type = IP_ADDRESS_V6;
}

bool ip_address_parse(IpAddress* out, const char* text, size_t length) {
    if (length > 0 && std::memchr(text, ':', length) != nullptr) return parseV6(out, text, length);
    return parseV4(out, text, length);
}

bool ip_address_parse_with_port(IpAddress* out, uint16_t* port, const char* text, size_t length) {
    if (length == 0) return false;
    if (text[0] == '[') {
        // A closing bracket at the end means no port was given, so port becomes 0, even if the
        // address then fails to parse.
        if (text[length - 1] == ']') {
            if (port) *port = 0;
            return ip_address_parse(out, text + 1, length - 2);
        }
        const char* close = static_cast<const char*>(std::memchr(text, ']', length));
        if (close == nullptr) return false;
        // For "[::1]:5222" the bracket is at 4, so the address is the 3 characters from index 1
        // and the port the 4 characters from index 6.
        size_t addressLength = size_t(close - text) - 1;
        size_t portStart = size_t(close - text) + 2;  // skip ']' and the ':' after it
        if (portStart > length) portStart = length;
        if (!ip_address_parse(out, text + 1, addressLength)) return false;
        return parsePort(port, text + portStart, length - portStart);
    }
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (colon == nullptr) {
        if (port) *port = 0;
        return ip_address_parse(out, text, length);
    }
    size_t colonAt = size_t(colon - text);
    // A second colon means a bare IPv6 address. With exactly one, the text before it has no colon
    // and is therefore parsed as IPv4.
    if (std::memchr(colon + 1, ':', length - colonAt - 1) != nullptr)
        return ip_address_parse(out, text, length);
    if (!ip_address_parse(out, text, colonAt)) return false;
    return parsePort(port, colon + 1, length - colonAt - 1);
}

size_t ip_address_to_string(char* out, size_t size, const IpAddress* address) {
    char text[IP_ADDRESS_STRING_SIZE];
    size_t n = 0;
    if (address->type == IP_ADDRESS_V4) {
        for (int i = 0; i < 4; ++i) {
            if (i) text[n++] = '.';
            unsigned v = address->bytes[i];
            if (v >= 100) text[n++] = char('0' + v / 100);
            if (v >= 10) text[n++] = char('0' + v / 10 % 10);
            text[n++] = char('0' + v % 10);
        }
    } else if (address->type == IP_ADDRESS_V6) {
        uint16_t groups[8];
        for (int g = 0; g < 8; ++g)
            groups[g] = uint16_t(address->bytes[2 * g] << 8 | address->bytes[2 * g + 1]);
        // Finds the first run of zero groups, whatever its length, and covers groups runStart up
        // to but not including runEnd. For 1:0:2:0:0:0:0:3 that is group 1 alone, giving
        // "1::2:0:0:0:0:3".
        int runStart = -1;
        int runEnd = -1;
        for (int g = 0; g < 8; ++g) {
            if (groups[g] == 0) {
                runStart = g;
                runEnd = g;
                while (runEnd < 8 && groups[runEnd] == 0) ++runEnd;
                break;
            }
        }
        if (runStart < 0) {
            for (int g = 0; g < 8; ++g) {
                if (g) text[n++] = ':';
                n += appendHex(text + n, groups[g]);
            }
        } else {
            for (int g = 0; g < runStart; ++g) {
                if (g) text[n++] = ':';
                n += appendHex(text + n, groups[g]);
            }
            text[n++] = ':';
            text[n++] = ':';
            for (int g = runEnd; g < 8; ++g) {
                if (g != runEnd) text[n++] = ':';
                n += appendHex(text + n, groups[g]);
            }
        }
    } else {
        text[n++] = '-';
    }
    // The text is built in a local buffer first, so out is untouched when it does not fit. An
    // exact fit is accepted since no NUL is added.
    if (n > size) return 0;
    std::memcpy(out, text, n);
    return n;
}

// The family is read first and decides how many bytes are copied, so sa must point to a full
// structure of that family. Copying into a local avoids relying on the alignment of sa. The IPv6
// flow label and scope id are not kept.
void ip_address_from_sockaddr(IpAddress* address, uint16_t* port, const struct sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        if (address) {
            std::memset(address->bytes, 0, sizeof address->bytes);
            std::memcpy(address->bytes, &in.sin_addr, 4);
            address->type = IP_ADDRESS_V4;
        }
        if (port) *port = ntohs(in.sin_port);
    } else if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        if (address) {
            std::memcpy(address->bytes, &in6.sin6_addr, 16);
            address->type = IP_ADDRESS_V6;
        }
        if (port) *port = ntohs(in6.sin6_port);
    } else {
        if (address) ip_address_set_invalid(address);
        if (port) *port = 0;
    }
}

void ip_address_to_sockaddr(struct sockaddr* out, const IpAddress* address, uint16_t port) {
    if (address->type == IP_ADDRESS_V4) {
        sockaddr_in in;
        // Clearing the structure first makes the padding in sin_zero reach the caller as zero.
        std::memset(&in, 0, sizeof in);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address->bytes, 4);
        std::memcpy(out, &in, sizeof in);
    } else if (address->type == IP_ADDRESS_V6) {
        sockaddr_in6 in6;
        std::memset(&in6, 0, sizeof in6);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address->bytes, 16);
        std::memcpy(out, &in6, sizeof in6);
    }
}

size_t ip_address_sockaddr_length(const IpAddress* address) {
    if (address->type == IP_ADDRESS_V4) return sizeof(sockaddr_in);
    if (address->type == IP_ADDRESS_V6) return sizeof(sockaddr_in6);
    return 0;
}
