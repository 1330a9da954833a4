/*
 * Turns text of a given length into integers, with range checks in place of wrapping. The integer
 * forms and the whole part of the fixed-point forms go through vn_parse_u64_radix, after which the
 * templates narrow the result to the width of the out parameter. Out is written only on success.
 * Text without digits counts as zero, which lets ".5" and "-" parse.
 */
#include "common/data_structures/vn_number_parse.h"

#include <limits>

namespace {

bool digitValue(char c, unsigned radix, unsigned* value) {
    unsigned char u = static_cast<unsigned char>(c);
    // Folds a-z onto A-Z, so 'f' and 'F' both give 15.
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    unsigned v;
    if (u >= '0' && u <= '9')
        v = unsigned(u - '0');
    else if (u >= 'A' && u <= 'Z')
        v = unsigned(u - 'A') + 10;
    else
        return false;
    if (v >= radix) return false;
    *value = v;
    return true;
}

template <typename T>
bool parseUnsigned(T* out, const char* data, size_t length, unsigned radix) {
    uint64_t v;
    if (!vn_parse_u64_radix(&v, data, length, radix)) return false;
    if (v > std::numeric_limits<T>::max()) return false;
    *out = T(v);
    return true;
}

template <typename T>
bool parseSigned(T* out, const char* data, size_t length) {
    // Only one leading minus is taken off; a plus or a second minus fails later as a non-digit.
    bool negative = length > 0 && data[0] == '-';
    if (negative) {
        ++data;
        --length;
    }
    uint64_t magnitude;
    if (!vn_parse_u64_radix(&magnitude, data, length, 10)) return false;
    const uint64_t maxPositive = uint64_t(std::numeric_limits<T>::max());
    if (negative) {
        // The negative side reaches one further: for int8_t, 128 is allowed and gives -128. That
        // case is set from min() because 2^63 has no positive int64_t form to negate.
        if (magnitude > maxPositive + 1) return false;
        *out =
            magnitude == maxPositive + 1 ? std::numeric_limits<T>::min() : T(-int64_t(magnitude));
    } else {
        if (magnitude > maxPositive) return false;
        *out = T(magnitude);
    }
    return true;
}

template <typename T>
bool parseFixed(T* out, const char* data, size_t length, unsigned decimals) {
    // Without a point this stops at length, so next starts beyond the text and the fraction is
    // filled with zeros.
    size_t point = 0;
    while (point < length && data[point] != '.') ++point;
    uint64_t value;
    if (!vn_parse_u64_radix(&value, data, point, 10)) return false;
    const uint64_t maximum = std::numeric_limits<T>::max();
    if (value > maximum) return false;
    size_t next = point + 1;  // first fraction digit
    // "12.5" with 3 decimals goes 12, 125, 1250, 12500. Digits after the last wanted decimal are
    // neither rounded nor checked.
    for (unsigned d = 0; d < decimals; ++d) {
        unsigned digit = 0;
        if (next < length) {
            if (!digitValue(data[next], 10, &digit)) return false;
            ++next;
        }
        // Tests before multiplying: for uint8_t, 25 with digit 5 passes as (255 - 5) / 10 is 25,
        // while 26 with digit 0 fails.
        if (value > (maximum - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = T(value);
    return true;
}

}  // namespace

bool vn_parse_u64_radix(uint64_t* out, const char* data, size_t length, unsigned radix) {
    // Digits and letters give values up to 35, hence the upper limit; the lower one also keeps
    // zero out of the division below.
    if (radix < 2 || radix > 36) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned digit;
        if (!digitValue(data[i], radix, &digit)) return false;
        if (value > (UINT64_MAX - digit) / radix) return false;
        value = value * radix + digit;
    }
    *out = value;
    return true;
}

// T comes from the type of out, which sets the range limit.
bool vn_parse_u32_radix(uint32_t* out, const char* data, size_t length, unsigned radix) {
    return parseUnsigned(out, data, length, radix);
}
bool vn_parse_u16_radix(uint16_t* out, const char* data, size_t length, unsigned radix) {
    return parseUnsigned(out, data, length, radix);
}
bool vn_parse_u8_radix(uint8_t* out, const char* data, size_t length, unsigned radix) {
    return parseUnsigned(out, data, length, radix);
}

bool vn_parse_s64(int64_t* out, const char* data, size_t length) {
    return parseSigned(out, data, length);
}
bool vn_parse_s32(int32_t* out, const char* data, size_t length) {
    return parseSigned(out, data, length);
}
bool vn_parse_s16(int16_t* out, const char* data, size_t length) {
    return parseSigned(out, data, length);
}
bool vn_parse_s8(int8_t* out, const char* data, size_t length) {
    return parseSigned(out, data, length);
}

bool vn_parse_fixed_u8(uint8_t* out, const char* data, size_t length, unsigned decimals) {
    return parseFixed(out, data, length, decimals);
}
bool vn_parse_fixed_u16(uint16_t* out, const char* data, size_t length, unsigned decimals) {
    return parseFixed(out, data, length, decimals);
}
bool vn_parse_fixed_u32(uint32_t* out, const char* data, size_t length, unsigned decimals) {
    return parseFixed(out, data, length, decimals);
}
bool vn_parse_fixed_u64(uint64_t* out, const char* data, size_t length, unsigned decimals) {
    return parseFixed(out, data, length, decimals);
}
