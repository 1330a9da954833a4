// Shared pieces of every writer of the service's messages, and the request
// buffer that refuses to send a cut message.
//
// Writers write exactly one element into a TextWriter: no XML declaration,
// no white space between elements, attributes in a fixed order. Every value
// that goes into an attribute or element text is XML-escaped (writeEscaped),
// also those the peer is known to send plain, so that no stored text can
// change the structure of a message. Writers keep no state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_namespaces.h"

namespace VnMessages {

inline const char* boolText(bool value) {
    return value ? "true" : "false";
}

// The text, XML-escaped; a null text writes nothing.
void writeEscaped(TextWriter& writer, const char* text);
// Counted data, XML-escaped.
void writeEscapedN(TextWriter& writer, const char* data, size_t length);

// "<name xmlns=\"URI\"" with the URI escaped; the caller closes the tag.
void writeRootStart(TextWriter& writer, const char* name, const NamespaceUri& uri);

// A root start with one GUID attribute, then `close` written as given
// (e.g. " />", "/>" or ">").
void writeGuidRoot(TextWriter& writer, const char* name, const NamespaceUri& uri,
                   const char* attribute, const vn_guid& guid, const char* close);

// " name=\"value\"" with the value escaped, only when the value is not empty.
void writeOptionalTextAttribute(TextWriter& writer, const char* name, const char* value);

// "<name>text</name>" with the text escaped, only when the text is not empty.
void writeOptionalTextChild(TextWriter& writer, const char* name, const char* text);

// Error codes of this family of modules (0 success, negative failure), in
// -400..-499 (common/vn_error_codes/vn_error_ranges.h).
enum : int {
    VNMSG_OK = 0,
    VNMSG_E_TOO_LONG = -401,     // the message did not fit its request buffer
    VNMSG_E_SEND_FAILED = -402,  // the XMPP stream refused the IQ
    VNMSG_E_INVALID = -403,      // a null or out-of-range argument
};
// A fixed text for each code above ("unknown error" for any other).
const char* vnmsg_error_text(int code);

// A request payload composed in a fixed buffer of N bytes (the sizes are
// given per element: 256, 512, 1024, 8192 or 16384). A payload that did not
// fit is never sent cut short: check() fails with VNMSG_E_TOO_LONG and
// prints one line naming the element.
void reportRequestTooLong(const char* element, uint64_t wanted, uint32_t capacity);

template <uint32_t N>
class RequestBuffer : public FixedTextBuffer<N> {
public:
    // VNMSG_OK when the whole payload is in the buffer.
    int check(const char* element) const {
        if (!this->truncated()) return VNMSG_OK;
        reportRequestTooLong(element, this->totalLength(), N);
        return VNMSG_E_TOO_LONG;
    }
    const char* data() const { return this->text(); }
    size_t length() const { return this->usedLength(); }
};

}  // namespace VnMessages
