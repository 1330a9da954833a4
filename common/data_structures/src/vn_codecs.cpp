/*
 * Converts bytes to and from base64 and hex, and decodes URL and XML entity text. Input is
 * counted, so it needs no terminating NUL, and nothing is allocated: results go to the caller's
 * buffer or, for XML, piece by piece to a callback. Decoders check as they go, so a failed call
 * may already have written part of its output.
 */
#include "common/data_structures/vn_codecs.h"

#include <cstring>

namespace {

// The position of a character is its six-bit value; vn_base64_char_value is the inverse and must
// stay in step.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789abcdef";

}  // namespace

// Takes both letter cases and leaves out untouched when the character is no hex digit.
bool vn_hex_digit_value(uint8_t* out, char c) {
    if (c >= '0' && c <= '9')
        *out = uint8_t(c - '0');
    else if (c >= 'a' && c <= 'f')
        *out = uint8_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *out = uint8_t(c - 'A' + 10);
    else
        return false;
    return true;
}

bool vn_base64_char_value(uint8_t* out, char c) {
    if (c >= 'A' && c <= 'Z')
        *out = uint8_t(c - 'A');
    else if (c >= 'a' && c <= 'z')
        *out = uint8_t(c - 'a' + 26);
    else if (c >= '0' && c <= '9')
        *out = uint8_t(c - '0' + 52);
    else if (c == '+')
        *out = 62;
    else if (c == '/')
        *out = 63;
    else
        return false;
    return true;
}

// Returns the number of characters written, without adding a NUL. Zero means that the buffer was
// too small, or that the input was empty.
size_t vn_base64_encode(char* out, size_t size, const uint8_t* data, size_t length) {
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // o never exceeds size, as it only grows after this check, so the subtraction cannot wrap.
        if (size - o < 4) return 0;
        // Three bytes become four six-bit values: 4D 61 6E splits into 19, 22, 5 and 46, which is
        // TWFu.
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[o++] = kBase64[v >> 18];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = kBase64[(v >> 6) & 63];
        out[o++] = kBase64[v & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        if (size - o < 4) return 0;
        // Absent bytes count as zero and padding fills the group: a lone 4D gives 19 and 16, hence
        // TQ==.
        uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        out[o++] = kBase64[v >> 18];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

// Stops at the first '=' without looking at what follows, so unpadded text is accepted too. count
// may be null; if given, it stays 0 on failure.
bool vn_base64_decode(uint8_t* out, size_t size, size_t* count, const char* text, size_t length) {
    size_t o = 0;
    uint32_t pending = 0;
    unsigned pendingCount = 0;
    if (count) *count = 0;
    for (size_t i = 0; i < length && text[i] != '='; ++i) {
        uint8_t v;
        if (!vn_base64_char_value(&v, text[i])) return false;
        pending = pending << 6 | v;
        if (++pendingCount == 4) {
            if (size - o < 3) return false;
            out[o++] = uint8_t(pending >> 16);
            out[o++] = uint8_t(pending >> 8);
            out[o++] = uint8_t(pending);
            pending = 0;
            pendingCount = 0;
        }
    }
    // Three characters carry 18 bits, so two bytes come out and 2 bits are dropped; two carry 12,
    // so one byte comes out and 4 are dropped. TQ gives 19 * 64 + 16 = 1232, and 1232 >> 4 is
    // 0x4D. A single leftover character is less than a byte and adds nothing.
    if (pendingCount == 3) {
        if (size - o < 2) return false;
        out[o++] = uint8_t(pending >> 10);
        out[o++] = uint8_t(pending >> 2);
    } else if (pendingCount == 2) {
        if (size - o < 1) return false;
        out[o++] = uint8_t(pending >> 4);
    }
    if (count) *count = o;
    return true;
}

size_t vn_hex_encode(char* out, size_t size, const uint8_t* data, size_t length) {
    size_t o = 0;
    // Stops when no whole pair fits: a size of 5 takes two bytes as 4 characters. The returned
    // count shows how far it got.
    for (size_t i = 0; i < length && size - o >= 2; ++i) {
        out[o++] = kHex[data[i] >> 4];
        out[o++] = kHex[data[i] & 0xF];
    }
    return o;
}

bool vn_hex_decode(uint8_t* out, size_t size, size_t* count, const char* text, size_t length) {
    if (count) *count = 0;
    // The room is checked here once, so the loop can write without further checks.
    if (length % 2 != 0 || length / 2 > size) return false;
    for (size_t i = 0; i < length; i += 2) {
        uint8_t hi, lo;
        if (!vn_hex_digit_value(&hi, text[i]) || !vn_hex_digit_value(&lo, text[i + 1]))
            return false;
        out[i / 2] = uint8_t(hi << 4 | lo);
    }
    if (count) *count = length / 2;
    return true;
}

int vn_url_decode(char* out, size_t size, const char* text, size_t length) {
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            uint8_t hi, lo;
            // An escape needs three characters counted from the percent sign; testing that first
            // keeps the reads inside the text.
            if (length - i < 3 || !vn_hex_digit_value(&hi, text[i + 1]) ||
                !vn_hex_digit_value(&lo, text[i + 2]))
                return VN_URL_DECODE_BAD_ESCAPE;
            i += 2;
            c = char(hi << 4 | lo);
            if (c == '\0') continue;  // %00 would cut the text short
        }
        // One place is for this character and one for the final NUL, so a size of 4 holds 3
        // characters.
        if (size < 2 || size - o < 2) return VN_URL_DECODE_NO_ROOM;
        out[o++] = c;
    }
    if (size == 0) return VN_URL_DECODE_NO_ROOM;
    out[o] = '\0';
    return VN_URL_DECODE_OK;
}

bool vn_url_decode_allow_truncation(char* out, size_t size, const char* text, size_t length) {
    return vn_url_decode(out, size, text, length) != VN_URL_DECODE_BAD_ESCAPE;
}

// Knows just these five entities, in either letter case. A raw '<', or an '&' that starts none of
// them, numeric references included, ends the call with false, though the sink may already have
// received the text before it.
bool vn_xml_unescape(const char* text, size_t length, vn_xml_unescape_sink sink, void* context) {
    static const struct {
        const char* name;
        size_t length;
        char value;
    } entities[] = {{"&amp;", 5, '&'},
                    {"&quot;", 6, '"'},
                    {"&apos;", 6, '\''},
                    {"&gt;", 4, '>'},
                    {"&lt;", 4, '<'}};
    // Start of the plain text not yet handed on. Runs go to the sink in one call, so a&amp;b makes
    // three calls: a, & and b.
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '<') return false;
        if (text[i] != '&') continue;
        bool matched = false;
        for (const auto& e : entities) {
            if (length - i < e.length) continue;
            size_t k = 0;
            for (; k < e.length; ++k) {
                char a = text[i + k];
                if (a >= 'A' && a <= 'Z') a = char(a + 32);
                if (a != e.name[k]) break;
            }
            if (k != e.length) continue;
            if (i > runStart) sink(context, text + runStart, i - runStart);
            sink(context, &e.value, 1);
            // Leaves i on the semicolon, as the loop adds one more. The decoded character is not
            // scanned again, so &amp;lt; yields &lt; and not '<'.
            i += e.length - 1;
            runStart = i + 1;
            matched = true;
            break;
        }
        if (!matched) return false;
    }
    if (length > runStart) sink(context, text + runStart, length - runStart);
    return true;
}

namespace {

// While size is above zero, used stays below it, which leaves a place for the NUL.
struct UnescapeBuffer {
    char* out;
    size_t size;
    size_t used;
};

void unescapeToBuffer(void* context, const char* data, size_t length) {
    auto* b = static_cast<UnescapeBuffer*>(context);
    // The zero test comes first, because size - 1 would wrap around.
    if (b->size == 0 || length > b->size - 1 - b->used) return;  // keep room for the NUL
    std::memcpy(b->out + b->used, data, length);
    b->used += length;
}

}  // namespace

bool vn_xml_unescape_to_buffer(char* out, size_t size, const char* text, size_t length) {
    UnescapeBuffer b{out, size, 0};
    bool ok = vn_xml_unescape(text, length, unescapeToBuffer, &b);
    // The text is terminated after a failure as well, and then holds what was gathered before the
    // error.
    if (size > 0) out[b.used] = '\0';
    return ok;
}
