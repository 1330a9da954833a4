// UTF-8 helpers on arbitrary bytes and output sizes. The decoder's result is
// checked against a strict reference: whatever it accepts without a status
// bit must be well-formed UTF-8.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/data_structures/vn_utf8.h"

namespace {

// Strict well-formedness (no overlong forms, nothing above U+10FFFF).
bool wellFormed(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        size_t len;
        uint32_t cp;
        // The lead byte gives the length and the first payload bits. 0x80 to 0xBF are continuation
        // bytes, 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would
        // pass U+10FFFF, so these are refused.
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // i is below n here, so the subtraction cannot wrap.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone does not show: E0 80 80 yields 0, which is below 0x800,
        // and F4 90 80 80 yields 0x110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks an output size from 0 to 63, so 200 gives 8; the rest is the text.
    size_t room = data[0] % 64;
    std::vector<char> text(data + 1, data + size);
    const char* p = text.data();
    size_t n = text.size();
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    // Without a NUL the decoder sees the whole input.
    bool hasNul = n > 0 && std::memchr(p, 0, n) != nullptr;

    uint32_t status = 0;
    size_t chars = vn_utf8_count_chars(p, n, &status);
    if (chars > n) std::abort();
    // Together these two checks demand a zero status exactly when the reference accepts the text.
    if (status == 0 && !wellFormed(u, n)) std::abort();
    if (wellFormed(u, n) && status != 0) std::abort();

    std::vector<char> out(room);
    // Positions may fall inside a sequence. Stopping at 16 bounds the work for long inputs.
    for (size_t pos = 0; pos < n && pos < 16; ++pos) {
        status = 0;
        int len = vn_utf8_copy_char(out.data(), out.size(), p, n, pos, &status);
        if (len < 0 || len > 4) std::abort();
    }
    status = 0;
    size_t up = vn_utf8_copy_uppercase(out.data(), out.size(), p, n, &status);
    if (up > room || up > n) std::abort();

    size_t leading = 0, trailing = 0;
    if (vn_utf8_trim_partial(&leading, &trailing, p, n) && leading + trailing > n) std::abort();

    std::vector<uint32_t> cps(room);
    status = 0;
    size_t decoded = vn_utf8_decode(cps.data(), cps.size(), p, n, &status);
    if (decoded > room) std::abort();
    // A character takes at least one byte, so room for n values is enough for the whole text. With
    // less room, or with a NUL in the text, the results need not agree.
    if (!hasNul && room >= n) {
        if ((status == 0) != wellFormed(u, n)) std::abort();
        if (status == 0 && decoded != chars) std::abort();
    }
    status = 0;
    if (vn_utf8_ascii_to_ucs4(cps.data(), cps.size(), p, n, &status) > room) std::abort();
    (void)vn_utf8_sequence_length(p, n);
    return 0;
}
