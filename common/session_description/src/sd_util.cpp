/*
 * Compares, parses, copies and filters the counted text that the description readers and writers
 * handle. The number parsers demand plain digits before a radix parser converts them, and copyText
 * truncates to fit fixed fields, with appendText built on it. One loop, forEachSafeRun, cuts
 * received text into good runs and replacements; the XML writer, the SDP writer and isXmlSafe
 * differ in the SDP flag and in what they do with each run. No state is kept between calls.
 */
#include "common/session_description/src/sd_util.h"

#include <cstdio>

#include "common/data_structures/vn_codecs.h"
#include "common/data_structures/vn_number_parse.h"
#include "common/text_utils/text_writer.h"

namespace SdUtil {

// ASCII only and independent of the locale; bytes from 0x80 up pass through unchanged.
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

// The digit check runs first, so signs, spaces and empty text are refused whatever the radix
// parser would accept.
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

// With size 4, "abcdef" becomes "abc" and a NUL. The cut counts bytes, so it can split a UTF-8
// sequence.
void copyText(char* out, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    size_t n = length < size - 1 ? length : size - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

void appendText(char* out, size_t size, const char* text, size_t length) {
    // strnlen yields size for a field without a NUL, and the next test then leaves that field
    // alone.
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
        // The length test comes first because it guards the reads of text[pos] and text[pos + 1].
        // Empty text and a trailing colon both give a part of length 0 and fail.
        if (end - pos != 2 || count >= max || !vn_hex_digit_value(&hi, text[pos]) ||
            !vn_hex_digit_value(&lo, text[pos + 1])) {
            return false;
        }
        digest[count++] = uint8_t(hi << 4 | lo);
        if (end >= length) break;
        pos = end + 1;
    }
    // out is written only after the whole text has parsed, so a failure leaves it untouched.
    std::memset(out, 0, max);
    std::memcpy(out, digest, count);
    return true;
}

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[0..left) holding an XML 1.0
// character (and, for SDP, not CR or LF); 0 when there is none.
size_t allowedSequence(const unsigned char* p, size_t left, bool sdp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        if (b == '\t') return 1;
        if (b == '\n' || b == '\r') return sdp ? 0 : 1;
        return b >= 0x20 ? 1 : 0;
    }
    size_t length;
    uint32_t code;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
        if (b == 0xE0) low = 0xA0;   // no overlong forms
        if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test guards the read of p[1]. E2 82 AC passes and the loop builds 0x2, 0x82 and
    // then 0x20AC.
    if (left < length || p[1] < low || p[1] > high) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

template <typename Run>
size_t forEachSafeRun(const char* text, size_t max, bool sdp, Run run) {
    size_t length = 0;
    while (length < max && text[length]) ++length;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t start = 0, at = 0, replaced = 0;
    while (at < length) {
        const size_t n = allowedSequence(p + at, length - at, sdp);
        if (n) {
            at += n;
            continue;
        }
        if (at > start) run(text + start, at - start, false);
        run(kReplacement, 3, true);
        ++replaced;
        // Only one byte is skipped, so that a good sequence right after a bad byte survives. A
        // cut-off E2 82 therefore gives two replacements.
        start = ++at;
    }
    if (at > start) run(text + start, at - start, false);
    return replaced;
}

}  // namespace

size_t writeXmlText(TextWriter* writer, const char* text, size_t max) {
    return forEachSafeRun(text, max, false, [writer](const char* run, size_t n, bool replacement) {
        if (replacement)
            writer->writeBytes(run, n);
        else
            writer->writeXmlEscapedN(run, long(n));
    });
}

size_t writeSdpText(TextWriter* writer, const char* text, size_t max) {
    return forEachSafeRun(
        text, max, true, [writer](const char* run, size_t n, bool) { writer->writeBytes(run, n); });
}

bool isXmlSafe(const char* text, size_t max) {
    return forEachSafeRun(text, max, false, [](const char*, size_t, bool) {}) == 0;
}

void logLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void logText(const char* format, const char* text, size_t length) {
    std::printf(format, int(length), int(length), text);
    std::fflush(stdout);
}

}  // namespace SdUtil
