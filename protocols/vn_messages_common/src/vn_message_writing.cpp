/*
 * Writes the pieces that outgoing messages share into a TextWriter: escaped text, the root start
 * tag with its namespace, and optional attributes and children. The caller puts them together in
 * document order. Element and attribute names go out unescaped, while namespaces and text values
 * are escaped. Error codes and oversized requests are also turned into readable text here.
 */
#include "protocols/vn_messages_common/vn_message_writing.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace VnMessages {

void writeEscaped(TextWriter& writer, const char* text) {
    if (text) writer.writeXmlEscaped(text);
}

void writeEscapedN(TextWriter& writer, const char* data, size_t length) {
    // Escaping stops at a NUL; counted data is escaped piece by piece so an
    // embedded NUL (never valid XML) is simply dropped.
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && data[end] != '\0') ++end;
        if (end > start) writer.writeXmlEscapedN(data + start, static_cast<long>(end - start));
        // Steps over the NUL: for "ab", NUL, "cd" with length 5, "ab" is written, start becomes 3
        // and "cd" follows.
        start = end + 1;
    }
}

// Leaves the tag open so attributes can follow; the caller must still close it.
void writeRootStart(TextWriter& writer, const char* name, const NamespaceUri& uri) {
    writer.writeChar('<');
    writer.writeString(name);
    writer.writeString(" xmlns=\"");
    writeEscapedN(writer, uri.text, static_cast<size_t>(uri.length));
    writer.writeChar('"');
}

void writeGuidRoot(TextWriter& writer, const char* name, const NamespaceUri& uri,
                   const char* attribute, const vn_guid& guid, const char* close) {
    writeRootStart(writer, name, uri);
    // close is copied unescaped, so it can end the tag with "/>" or ">".
    writer.printf(" %s=\"%G\"%s", attribute, &guid, close);
}

void writeOptionalTextAttribute(TextWriter& writer, const char* name, const char* value) {
    if (value == nullptr || value[0] == '\0') return;
    writer.writeChar(' ');
    writer.writeString(name);
    writer.writeString("=\"");
    writer.writeXmlEscaped(value);
    writer.writeChar('"');
}

void writeOptionalTextChild(TextWriter& writer, const char* name, const char* text) {
    // An empty text writes no element at all, so a receiver cannot tell empty from absent.
    if (text == nullptr || text[0] == '\0') return;
    writer.printf("<%s>", name);
    writer.writeXmlEscaped(text);
    writer.printf("</%s>", name);
}

const char* vnmsg_error_text(int code) {
    switch (code) {
        case VNMSG_OK:
            return "success";
        case VNMSG_E_TOO_LONG:
            return "message too long for its request buffer";
        case VNMSG_E_SEND_FAILED:
            return "the IQ could not be sent";
        case VNMSG_E_INVALID:
            return "invalid argument";
    }
    return "unknown error";
}

void reportRequestTooLong(const char* element, uint64_t wanted, uint32_t capacity) {
    vn_stdout_printf("%s request of %L64u characters does not fit its %u-byte buffer; not sent\n",
                     element ? element : "message", wanted, capacity);
}

}  // namespace VnMessages
