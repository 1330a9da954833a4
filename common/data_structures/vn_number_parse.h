// Bounded number parsers over counted text (no NUL needed, nothing read past
// length). Each returns true and sets *out on success; on failure *out is
// unspecified. No sign or white space unless stated. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Radix 2-36, digits and letters of either case. Empty text gives 0.
bool vn_parse_u64_radix(uint64_t* out, const char* data, size_t length, unsigned radix);
bool vn_parse_u32_radix(uint32_t* out, const char* data, size_t length, unsigned radix);
bool vn_parse_u16_radix(uint16_t* out, const char* data, size_t length, unsigned radix);
bool vn_parse_u8_radix(uint8_t* out, const char* data, size_t length, unsigned radix);

// Decimal with an optional leading '-'; "-" alone gives 0.
bool vn_parse_s64(int64_t* out, const char* data, size_t length);
bool vn_parse_s32(int32_t* out, const char* data, size_t length);
bool vn_parse_s16(int16_t* out, const char* data, size_t length);
bool vn_parse_s8(int8_t* out, const char* data, size_t length);

// Decimal with an optional fraction, scaled by 10^decimals ("12.5", 3 -> 12500).
// Fraction digits beyond decimals are ignored.
bool vn_parse_fixed_u8(uint8_t* out, const char* data, size_t length, unsigned decimals);
bool vn_parse_fixed_u16(uint16_t* out, const char* data, size_t length, unsigned decimals);
bool vn_parse_fixed_u32(uint32_t* out, const char* data, size_t length, unsigned decimals);
bool vn_parse_fixed_u64(uint64_t* out, const char* data, size_t length, unsigned decimals);
