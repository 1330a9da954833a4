// Number parsers on arbitrary counted text; the input sits in an exactly
// sized heap block so that any read past the length is caught.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/data_structures/vn_number_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned radix = 2 + data[0] % 35;
    std::vector<char> text(data + 1, data + size);
    const char* p = text.data();
    size_t n = text.size();

    uint64_t u64;
    bool ok = vn_parse_u64_radix(&u64, p, n, radix);
    // Cross-check plain digit strings against the C library.
    bool plain = n > 0 && n < 80;
    for (size_t i = 0; i < n && plain; ++i) {
        char c = p[i];
        plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // strtoull also takes a "0x" prefix in radix 16; leave those out.
    if (plain && radix == 16 && n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        plain = false;
    if (plain) {
        std::string s(p, n);
        errno = 0;
        char* end = nullptr;
        unsigned long long ref = std::strtoull(s.c_str(), &end, int(radix));
        bool refOk = errno == 0 && end == s.c_str() + s.size();
        if (refOk != ok || (ok && ref != u64)) std::abort();
    }
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    if (vn_parse_u32_radix(&u32, p, n, radix) && (!ok || u32 != u64)) std::abort();
    if (vn_parse_u16_radix(&u16, p, n, radix) && (!ok || u16 != u64)) std::abort();
    if (vn_parse_u8_radix(&u8, p, n, radix) && (!ok || u8 != u64)) std::abort();

    int64_t s64;
    int32_t s32;
    int16_t s16;
    int8_t s8;
    bool ok64 = vn_parse_s64(&s64, p, n);
    if (vn_parse_s32(&s32, p, n) && (!ok64 || s32 != s64)) std::abort();
    if (vn_parse_s16(&s16, p, n) && (!ok64 || s16 != s64)) std::abort();
    if (vn_parse_s8(&s8, p, n) && (!ok64 || s8 != s64)) std::abort();

    unsigned decimals = data[0] % 25;
    uint64_t f64;
    uint32_t f32;
    uint16_t f16;
    uint8_t f8;
    bool okf = vn_parse_fixed_u64(&f64, p, n, decimals);
    if (vn_parse_fixed_u32(&f32, p, n, decimals) && (!okf || f32 != f64)) std::abort();
    if (vn_parse_fixed_u16(&f16, p, n, decimals) && (!okf || f16 != f64)) std::abort();
    if (vn_parse_fixed_u8(&f8, p, n, decimals) && (!okf || f8 != f64)) std::abort();
    return 0;
}
