// Small text helpers shared by the readers and writers of this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/session_description/media_codec.h"

class TextWriter;

namespace SdUtil {

// Canaries of the records this module creates and destroys.
constexpr uint32_t kCanaryAlive = 0xBEEF;
constexpr uint32_t kCanaryDead = 0xDEAD;

// The order in which both writers list a codec's RTCP feedback.
constexpr uint32_t kFeedbackOrder[] = {RTCP_FB_NACK, RTCP_FB_NACK_PLI, RTCP_FB_CCM_FIR,
                                       RTCP_FB_CCM_TMMBR, RTCP_FB_GOOG_REMB};

// The readers' diagnostic lines, on standard output at once. logText's format
// takes the text as "%.*s" with its length given twice (width and precision).
void logLine(const char* text);
void logText(const char* format, const char* text, size_t length);

// Exact length and content, ignoring ASCII letter case.
bool equalNoCase(const char* a, size_t aLength, const char* b);
// Exact length and content.
inline bool equal(const char* a, size_t aLength, const char* b) {
    size_t n = std::strlen(b);
    return aLength == n && std::memcmp(a, b, n) == 0;
}
inline bool startsWith(const char* a, size_t aLength, const char* prefix) {
    size_t n = std::strlen(prefix);
    return aLength >= n && std::memcmp(a, prefix, n) == 0;
}
// Non-empty decimal digits that fit.
bool parseU32(uint32_t* out, const char* text, size_t length);
bool parseU64(uint64_t* out, const char* text, size_t length);
bool parseU16(uint16_t* out, const char* text, size_t length);
bool parseU8(uint8_t* out, const char* text, size_t length);
// Copies at most size-1 characters and a NUL.
void copyText(char* out, size_t size, const char* text, size_t length);
// Appends to a NUL-terminated text in a fixed field, truncating.
void appendText(char* out, size_t size, const char* text, size_t length);
// "AA:BB:..." two-digit hexadecimal parts; at most max parts; false otherwise.
bool parseFingerprint(uint8_t* out, size_t max, const char* text, size_t length);

// Text from a received description on its way into XML or SDP. Both take the
// text up to a NUL or max bytes and write only valid UTF-8 of characters that
// XML 1.0 allows; every other byte sequence becomes U+FFFD, so that a peer's
// control character or broken UTF-8 can neither make our XML ill-formed nor
// start a new SDP line. Answer the number of replacements.
// XML: escaped for an element or a quoted attribute.
size_t writeXmlText(TextWriter* writer, const char* text, size_t max);
// SDP: as is, except that CR and LF are replaced too.
size_t writeSdpText(TextWriter* writer, const char* text, size_t max);
// True when writeXmlText would write text (up to a NUL or max) unchanged.
bool isXmlSafe(const char* text, size_t max);

}  // namespace SdUtil
