/*
 * Tests both directions of the diagnostics exchange: writing a request and reading it back, then
 * collecting the text of an answer. Samples pass through control(), which fills in the {ns}
 * placeholder, and readInto() drives a handler with the parsed result. The two collecting classes
 * record callbacks in plain counters and strings, so one object can be fed several stanzas and its
 * totals compared afterwards. Because those totals are not reset between reads, the order of steps
 * inside a test matters.
 */
#include "protocols/vn_control_messages/diagnostics_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnControlMessages;
using namespace TestHelpers;

namespace {

class DiagnosticsMessages : public MessageTest {};

class CollectingRequest : public DiagnosticsRequestReader {
public:
    // Reserving up front means appends do not allocate during a read while the text stays within
    // 4096 bytes.
    CollectingRequest() { text.reserve(4096); }
    void requestStarted(bool* error) override {
        ++started;
        // The start is counted before the refusal, so a refused request still shows up in started.
        if (refuse) *error = true;
    }
    void requestText(const char* data, size_t length) override { text.append(data, length); }
    void requestComplete() override { ++completed; }
    void requestAborted() override { ++aborted; }
    std::string text;
    int started = 0, completed = 0, aborted = 0;
    bool refuse = false;
};

TEST_F(DiagnosticsMessages, EmptyReportIsAnEmptyCdataSection) {
    EXPECT_EQ(control("<diagnostics xmlns=\"{ns}\"><![CDATA[]]></diagnostics>"),
              written([](TextWriter& w) { writeDiagnosticsRequest(w, "", 0); }));
}

TEST_F(DiagnosticsMessages, ReportTextSurvivesAndCannotEndTheSection) {
    // CDATA ends at the first "]]>", so the writer splits that sequence across two sections:
    // "a]]>b" closes after "a]]", reopens, and continues with ">b". A lone "]]" or markup such as
    // "<evil/>" needs no change. The reader must join the pieces back into the original report.
    struct Row {
        std::string report;
        std::string cdata;
    } rows[] = {
        {"Version 1.0\n<ok> & \"fine\"", "Version 1.0\n<ok> & \"fine\""},
        {"a]]>b", "a]]]]><![CDATA[>b"},
        {"]]>]]>", "]]]]><![CDATA[>]]]]><![CDATA[>"},
        {"x]]</diagnostics><evil/>", "x]]</diagnostics><evil/>"},
        {"]]]>", "]]]]]><![CDATA[>"},
    };
    for (const Row& row : rows) {
        std::string text = written([&](TextWriter& w) {
            writeDiagnosticsRequest(w, row.report.data(), row.report.size());
        });
        EXPECT_EQ(
            control("<diagnostics xmlns=\"{ns}\"><![CDATA[" + row.cdata + "]]></diagnostics>"),
            text);
        CollectingRequest reader;
        readInto(reader, text);
        EXPECT_EQ(row.report, reader.text) << text;
        EXPECT_EQ(1, reader.started);
        EXPECT_EQ(1, reader.completed);
        EXPECT_FALSE(reader.failed());
    }
}

TEST_F(DiagnosticsMessages, RequestReaderLifecycle) {
    CollectingRequest reader;
    reader.refuse = true;
    readInto(reader, control("<diagnostics xmlns=\"{ns}\">text</diagnostics>"));
    EXPECT_TRUE(reader.failed());
    // Refusal is switched off here, so the unchanged start count below comes from the foreign
    // namespace and not from another refusal.
    reader.refuse = false;
    readInto(reader, "<diagnostics xmlns=\"urn:x\">t</diagnostics>");
    EXPECT_EQ(1, reader.started);  // other namespace: ignored
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(control("<diagnostics xmlns=\"{ns}\">abc</diagnostics>")));
    // Stops the recorded request part way. The counter spans the reader's whole life, so exactly
    // one abort is expected over the refused, ignored and interrupted requests together.
    events.replayAborted(reader, 2);
    EXPECT_EQ(1, reader.aborted);
    EXPECT_TRUE(isDiagnostics(kControl, strlen(kControl), "diagnostics", 11));
    EXPECT_FALSE(isDiagnostics(kMc, strlen(kMc), "diagnostics", 11));
}

}  // namespace

namespace {

class CollectingAnswer : public VnControlMessages::DiagnosticsResponseHandler {
public:
    void diagnosticsReceived(const char* text, size_t length) override {
        received.append(text, length);
    }
    void responseComplete() override { ++completions; }
    std::string received;
    int completions = 0;
};

TEST_F(DiagnosticsMessages, AnswerTextIsPassedOnInOrder) {
    CollectingAnswer answer;
    answer.received.reserve(256);
    answer.resultReceived(0);
    // Element boundaries are dropped and nested text is kept in document order: "first ", "mid"
    // and "last" become "first midlast".
    readInto(answer, "<r xmlns=\"urn:x\"><a>first </a>mid<b><c>last</c></b></r>");
    EXPECT_EQ("first midlast", answer.received);
    EXPECT_EQ(1, answer.completions);
    EXPECT_EQ(0u, answer.errorCode());

    // An error answer delivers a fixed line through the same text callback, so a consumer sees
    // output even without a payload.
    CollectingAnswer error;
    error.setError(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, Xmpp::STANZA_ERROR_FORBIDDEN, "");
    error.endDocument();
    EXPECT_EQ("  Error response!\n", error.received);
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN, error.errorCode());

    CollectingAnswer timeout;
    // A timeout needs no endDocument call: it delivers its line, completes once and sets the
    // no-response code by itself.
    timeout.timedOut(0);
    EXPECT_EQ("  No response!\n", timeout.received);
    EXPECT_EQ(1, timeout.completions);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, timeout.errorCode());
}

}  // namespace
