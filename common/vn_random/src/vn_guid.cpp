#include "common/vn_random/vn_guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

const char kHex[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char* putHex(char* out, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(value >> (4 * i)) & 0xF];
    return out;
}

bool readHex(const char* text, int digits, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexValue(text[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *value = v;
    return true;
}

// Digit by digit, storing each field as soon as it is read: a text that
// fails part-way leaves the fields before the fault written.
bool parse36Stepwise(vn_guid* out, const char* text) {
    uint32_t v;
    if (!readHex(text, 8, &v)) return false;
    out->data1 = v;
    if (!readHex(text + 9, 4, &v)) return false;
    out->data2 = uint16_t(v);
    if (!readHex(text + 14, 4, &v)) return false;
    out->data3 = uint16_t(v);
    static const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text + offsets[i], 2, &v)) return false;
        out->data4[i] = uint8_t(v);
    }
    return true;
}

uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

uint64_t load4And4(const char* first, const char* second) {
    uint32_t a, b;
    std::memcpy(&a, first, sizeof a);
    std::memcpy(&b, second, sizeof b);
    return uint64_t(a) | uint64_t(b) << 32;
}

// Eight hex digits held in a word, the first digit in the lowest byte, to
// their value with the first digit most significant. All eight bytes are
// checked at once; false when one is not a hex digit of either case.
[[gnu::always_inline]] inline bool hex8(uint64_t w, uint32_t* value) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    if (w & kHigh) return false;
    // With every byte below 0x80 no sum below carries into the next byte:
    // bit 7 of a byte ends set when the byte lies in [lo, hi].
    auto inRange = [](uint64_t x, unsigned lo, unsigned hi) {
        return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHigh;
    };
    // Setting bit 5 folds upper-case letters onto lower-case ones; only
    // 'A'-'F' and 'a'-'f' fold into 'a'-'f'.
    if ((inRange(w, '0', '9') | inRange(w | kOnes * 0x20, 'a', 'f')) != kHigh) return false;
    // Bit 6 is set for letters only; a letter's low four bits plus 9 give
    // its value.
    uint64_t n = (w & kOnes * 0x0F) + ((w >> 6) & kOnes) * 9;
    // Pack nibble bytes into pairs, pairs into halves, halves into one.
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFu;
    n = ((n << 8) | (n >> 16)) & 0x0000FFFF0000FFFFu;
    *value = uint32_t((n << 16) | (n >> 32));
    return true;
}

// The 32 digits are read eight at a time and stored only when all are good;
// a text with a bad digit takes the stepwise path, which stores the same
// leading fields as it always did.
bool parse36(vn_guid* out, const char* text) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t first, second, third, fourth;
    if (!hex8(load8(text), &first) || !hex8(load4And4(text + 9, text + 14), &second) ||
        !hex8(load4And4(text + 19, text + 24), &third) || !hex8(load8(text + 28), &fourth)) {
        return parse36Stepwise(out, text);
    }
    // Two stores in the layout: data1, data2 and data3 in host order, then
    // data4's bytes in text order.
    uint64_t head = first | uint64_t(second >> 16) << 32 | uint64_t(second & 0xFFFF) << 48;
    uint64_t tail = __builtin_bswap32(third) | uint64_t(__builtin_bswap32(fourth)) << 32;
    static_assert(offsetof(vn_guid, data4) == sizeof head, "data4 follows the first eight bytes");
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out->data4, &tail, sizeof tail);
    return true;
#else
    return parse36Stepwise(out, text);
#endif
}

}  // namespace

int vn_guid_create(vn_guid* out) {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += size_t(n);
    }
    std::memcpy(out, bytes, sizeof bytes);
    // RFC 4122 version 4 (random) with the variant bits 10.
    out->data3 = uint16_t((out->data3 & 0x0FFF) | 0x4000);
    out->data4[0] = uint8_t((out->data4[0] & 0x3F) | 0x80);
    return 0;
}

void vn_guid_set_null(vn_guid* out) {
    std::memset(out, 0, sizeof *out);
}

bool vn_guid_null(const vn_guid* guid) {
    static const vn_guid nil = {};
    return std::memcmp(guid, &nil, sizeof nil) == 0;
}

bool vn_guid_equal(const vn_guid* a, const vn_guid* b) {
    return std::memcmp(a, b, sizeof *a) == 0;
}

int vn_guid_compare(const vn_guid* a, const vn_guid* b) {
    return std::memcmp(a, b, sizeof *a);
}

void vn_guid_format(char out[36], const vn_guid* guid) {
    char* p = putHex(out, guid->data1, 8);
    *p++ = '-';
    p = putHex(p, guid->data2, 4);
    *p++ = '-';
    p = putHex(p, guid->data3, 4);
    *p++ = '-';
    p = putHex(p, guid->data4[0], 2);
    p = putHex(p, guid->data4[1], 2);
    *p++ = '-';
    for (int i = 2; i < 8; ++i) p = putHex(p, guid->data4[i], 2);
}

void guid_to_string(char* out, size_t size, const vn_guid* guid, const char* buffer_name,
                    const char* file, unsigned line) {
    if (size < VN_GUID_STRING_SIZE) {
        std::printf("guid_to_string, buffer too short \"%s\" length %u, %s:%u\n",
                    buffer_name ? buffer_name : "", unsigned(size), file ? file : "", line);
        return;
    }
    vn_guid_format(out, guid);
    out[VN_GUID_STRING_LENGTH] = '\0';
}

bool vn_guid_from_string(vn_guid* out, const char* text) {
    if (text == nullptr || strnlen(text, VN_GUID_STRING_SIZE) != VN_GUID_STRING_LENGTH)
        return false;
    return parse36(out, text);
}

bool vn_guid_from_string_n(vn_guid* out, const char* data, size_t length) {
    if (length > VN_GUID_STRING_SIZE || length < VN_GUID_STRING_LENGTH) return false;
    return parse36(out, data);
}

uint32_t vn_guid_hash(const vn_guid* guid) {
    char text[VN_GUID_STRING_LENGTH];
    vn_guid_format(text, guid);
    uint32_t hash = 0;
    unsigned k = 0;
    for (char c : text) {
        int v = hexValue(c);
        if (v < 0) continue;
        hash ^= uint32_t(v) << (4 * (k % 8));
        ++k;
    }
    return hash;
}

uint32_t vn_guid_fnv_hash(const vn_guid* guid) {
    uint8_t bytes[16];
    std::memcpy(bytes, guid, sizeof bytes);
    uint32_t h = 0x811c9dc5u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

bool vn_uuid_bytes_to_string(char* out, size_t size, const uint8_t* bytes, size_t count) {
    if (count != 16 || size < VN_GUID_STRING_SIZE) return false;
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        p = putHex(p, bytes[i], 2);
    }
    *p = '\0';
    return true;
}

int vn_uuid_bytes_from_string(uint8_t* out, size_t size, const char* text) {
    if (size < 16 || text == nullptr) return -1;
    const char* p = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (*p != '-') return -1;
            ++p;
        }
        int hi = hexValue(p[0]);
        if (hi < 0) return -1;
        int lo = hexValue(p[1]);
        if (lo < 0) return -1;
        out[i] = uint8_t(hi << 4 | lo);
        p += 2;
    }
    return *p == '\0' ? 16 : -1;
}
