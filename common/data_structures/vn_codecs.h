// Bounded codecs over counted text: hexadecimal, base64 (RFC 4648 standard
// alphabet, padded), URL decoding and XML entity decoding. They never write
// beyond the size given nor read beyond the length given; outputs may be
// partly written after a failure. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

bool vn_hex_digit_value(uint8_t* out, char character);
bool vn_base64_char_value(uint8_t* out, char character);

// Characters needed to base64-encode length bytes.
constexpr size_t vn_base64_encoded_length(size_t length) {
    return (length + 2) / 3 * 4;
}

// Writes the encoded text (no NUL, no line breaks); 0 when it does not fit.
size_t vn_base64_encode(char* out, size_t size, const uint8_t* data, size_t length);
// Decodes up to the first '=' or the end; *count gets the bytes written.
bool vn_base64_decode(uint8_t* out, size_t size, size_t* count, const char* text, size_t length);

// Two lower-case digits per byte while they fit; no NUL.
size_t vn_hex_encode(char* out, size_t size, const uint8_t* data, size_t length);
// Fails on odd length, too little room or a non-hex digit.
bool vn_hex_decode(uint8_t* out, size_t size, size_t* count, const char* text, size_t length);

enum {
    VN_URL_DECODE_OK = 0,
    VN_URL_DECODE_BAD_ESCAPE = 1,
    VN_URL_DECODE_NO_ROOM = 2,
};
// '+' -> space, %xx -> byte (%00 dropped); NUL-terminated on success.
int vn_url_decode(char* out, size_t size, const char* text, size_t length);
bool vn_url_decode_allow_truncation(char* out, size_t size, const char* text, size_t length);

// Decodes the five predefined entities (ASCII case ignored); any other
// '&' sequence or a '<' fails. The sink receives the decoded text in pieces.
typedef void (*vn_xml_unescape_sink)(void* context, const char* data, size_t length);
bool vn_xml_unescape(const char* text, size_t length, vn_xml_unescape_sink sink, void* context);
// Pieces that do not fit (with room for the NUL) are left out; NUL-terminated
// when size > 0.
bool vn_xml_unescape_to_buffer(char* out, size_t size, const char* text, size_t length);
