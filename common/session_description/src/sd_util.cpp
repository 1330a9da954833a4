#include "common/session_description/src/sd_util.h"

#include "common/data_structures/vn_codecs.h"
#include "common/data_structures/vn_number_parse.h"

namespace SdUtil {

static char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalNoCase(const char* a, size_t aLength, const char* b) {
    size_t n = std::strlen(b);
    if (aLength != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

static bool allDigits(const char* text, size_t length) {
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

bool parseU32(uint32_t* out, const char* text, size_t length) {
    return allDigits(text, length) && vn_parse_u32_radix(out, text, length, 10);
}
bool parseU64(uint64_t* out, const char* text, size_t length) {
    return allDigits(text, length) && vn_parse_u64_radix(out, text, length, 10);
}
bool parseU16(uint16_t* out, const char* text, size_t length) {
    return allDigits(text, length) && vn_parse_u16_radix(out, text, length, 10);
}
bool parseU8(uint8_t* out, const char* text, size_t length) {
    return allDigits(text, length) && vn_parse_u8_radix(out, text, length, 10);
}

void copyText(char* out, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    size_t n = length < size - 1 ? length : size - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

void appendText(char* out, size_t size, const char* text, size_t length) {
    size_t used = strnlen(out, size);
    if (used + 1 >= size) return;
    copyText(out + used, size - used, text, length);
}

bool parseFingerprint(uint8_t* out, size_t max, const char* text, size_t length) {
    size_t count = 0;
    size_t pos = 0;
    uint8_t digest[64] = {};
    if (max > sizeof(digest)) max = sizeof(digest);
    while (true) {
        size_t end = pos;
        while (end < length && text[end] != ':') ++end;
        uint8_t hi, lo;
        if (end - pos != 2 || count >= max || !vn_hex_digit_value(&hi, text[pos]) ||
            !vn_hex_digit_value(&lo, text[pos + 1])) {
            return false;
        }
        digest[count++] = uint8_t(hi << 4 | lo);
        if (end >= length) break;
        pos = end + 1;
    }
    std::memset(out, 0, max);
    std::memcpy(out, digest, count);
    return true;
}

}  // namespace SdUtil
