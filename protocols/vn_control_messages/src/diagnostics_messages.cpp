/*
 * Writes a diagnostics request as one element whose text sits in CDATA, and turns the parser
 * events of such an element into callbacks. A request can be written in one call or in pieces:
 * start first, then text as often as needed, then end, since the start opens the CDATA section
 * that the end closes. On the reading side nothing is stored; text goes straight to the subclass.
 */
#include "protocols/vn_control_messages/diagnostics_messages.h"

#include <cstring>

#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnControlMessages {

bool isDiagnostics(const char* ns, int nsLength, const char* name, int nameLength) {
    return VnMessages::elementIs(ns, nsLength, name, nameLength, VnMessages::controlNamespace(),
                                 "diagnostics");
}

void writeDiagnosticsRequestStart(TextWriter& writer) {
    VnMessages::writeRootStart(writer, "diagnostics", VnMessages::controlNamespace());
    writer.writeString("><![CDATA[");
}

void writeDiagnosticsReportText(TextWriter& writer, const char* text, size_t length) {
    if (text == nullptr) return;
    static const char kEnd[] = "]]>";
    size_t start = 0;
    // Each pass writes up to and including the "]]" of the next terminator. For "a]]>b", found is
    // 1 and cut is 3, so "a]]" goes out, the section is reopened, and the next pass writes ">b".
    while (start < length) {
        long found = -1;
        // Written as i + 3 <= length because length - 3 would wrap around for texts under three
        // bytes.
        for (size_t i = start; i + 3 <= length; ++i) {
            if (memcmp(text + i, kEnd, 3) == 0) {
                found = static_cast<long>(i);
                break;
            }
        }
        if (found < 0) {
            writer.write(text + start, length - start);
            return;
        }
        // "]]" closes this section, "]]><![CDATA[" reopens it before ">".
        size_t cut = static_cast<size_t>(found) + 2;
        writer.write(text + start, cut - start);
        writer.writeString("]]><![CDATA[");
        start = cut;
    }
}

void writeDiagnosticsRequestEnd(TextWriter& writer) {
    writer.writeString("]]></diagnostics>");
}

void writeDiagnosticsRequest(TextWriter& writer, const char* text, size_t length) {
    writeDiagnosticsRequestStart(writer);
    writeDiagnosticsReportText(writer, text, length);
    writeDiagnosticsRequestEnd(writer);
}

void DiagnosticsRequestReader::startElement(const char* ns, int nsLength, const char* name,
                                            int nameLength, const Xml::XmlAttribute*, int) {
    if (!isDiagnostics(ns, nsLength, name, nameLength)) return;
    m_error = false;
    // The flag is cleared before the callback gets its address, so a failure set there is kept.
    requestStarted(&m_error);
}

void DiagnosticsRequestReader::characters(const char* text, int length) {
    // The check also keeps a negative length from becoming a huge size_t.
    if (length > 0) requestText(text, static_cast<size_t>(length));
}

}  // namespace VnControlMessages
