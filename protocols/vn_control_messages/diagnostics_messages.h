// The diagnostics report of the control namespace: the client sends one
// diagnostics element whose CDATA section holds a free text; the service
// answers with text of its own.
//
// Sending (client session layer): start an IQ get, write
// writeDiagnosticsRequestStart, the report through writeDiagnosticsReportText,
// then writeDiagnosticsRequestEnd, and end the IQ. The report text is written
// unchanged except that every "]]>" in it is split across two CDATA sections,
// so no report can end the section early or inject markup.
//
// Threads: writers on any thread; the response handler's payload callbacks on
// the XMPP receive thread, timedOut on the housekeeping thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnControlMessages {

constexpr uint32_t kDiagnosticsPieceBufferSize = 256;

bool isDiagnostics(const char* ns, int nsLength, const char* name, int nameLength);

// "<diagnostics xmlns=\"URI\"><![CDATA["
void writeDiagnosticsRequestStart(TextWriter& writer);
// The report text inside the open CDATA section ("]]>" split as
// "]]]]><![CDATA[>").
void writeDiagnosticsReportText(TextWriter& writer, const char* text, size_t length);
// "]]></diagnostics>"
void writeDiagnosticsRequestEnd(TextWriter& writer);
// The three above.
void writeDiagnosticsRequest(TextWriter& writer, const char* text, size_t length);

// The client's handler of the service's answer: every piece of character data
// of the answer goes to diagnosticsReceived; element names are ignored.
class DiagnosticsResponseHandler : public Xmpp::IqResponseHandler {
public:
    // Text of the answer as it arrives (not NUL-terminated).
    virtual void diagnosticsReceived(const char* text, size_t length) = 0;

    void setError(uintptr_t requestValue, uint32_t errorType, uint32_t condition,
                  const char* text) override {
        passLine("  Error response!\n");
        Xmpp::IqResponseHandler::setError(requestValue, errorType, condition, text);
    }
    void timedOut(uintptr_t requestValue) override {
        passLine("  No response!\n");
        Xmpp::IqResponseHandler::timedOut(requestValue);
    }
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void characters(const char* text, int length) override {
        if (length > 0) diagnosticsReceived(text, static_cast<size_t>(length));
    }

private:
    template <size_t N>
    void passLine(const char (&line)[N]) {
        diagnosticsReceived(line, N - 1);
    }
};

// The service's side: reads a diagnostics request and hands its text on.
class DiagnosticsRequestReader : public Xml::XmlParserClient {
public:
    // diagnostics started; the derived reader may set *error to refuse it.
    virtual void requestStarted(bool* error) = 0;
    virtual void requestText(const char* text, size_t length) = 0;
    virtual void requestComplete() = 0;
    virtual void requestAborted() = 0;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endDocument() override { requestComplete(); }
    void parseAborted() override { requestAborted(); }
    bool failed() const { return m_error; }

private:
    bool m_error = false;
};

}  // namespace VnControlMessages
