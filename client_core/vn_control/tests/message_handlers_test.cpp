// The management-client request handler, its pending lookups, and the TURN
// and diagnostics requests, on a fake stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/vn_control/message_handlers.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "client_core/vn_control/vn_control.h"

namespace {

using namespace ClientCore::VnControl;
using SessionTest::guidOf;
using SessionTest::ns;

// The handler tests deliver requests as if a bridge had sent them and reduce the one answer to a
// short string, "result" or an error code. A lookup is registered first where a second phase is
// expected, and its recorder shows whether the request got through. The TURN and diagnostics tests
// go the other way: the client sends, and the test answers by index or reads the payload. Pending
// lookups are registered without naming a handler object or stream, so each test has to take its
// own out again.
const char kBridge[] = "bridge.example.test";
const char kSelf[] = "alice@example.test/desk";
const char kSession[] = "11111111-2222-4333-8444-555555555555";

// Notes which callback arrived, so a test can tell the kinds of lookup apart and see from an empty
// list that a refused request did not get through.
class LookupRecorder : public PendingLookup {
public:
    void uriLookupResult(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& r) override {
        results.push_back(std::string("uri ") + r.name);
    }
    void directoryHeader(const VnManagementClientMessages::DirectoryResultsHeader&) override {
        results.push_back("directory header");
    }
    std::vector<std::string> results;
};

class MessageHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        handlers = registerMessageHandlers(&stream);
        ASSERT_NE(nullptr, handlers);
    }
    void TearDown() override {
        // The lookup is a member of the fixture and would dangle if it stayed registered. This
        // also runs when a test has not added it or has already removed it, so removal must accept
        // both.
        removePendingLookup(&lookup);
        unregisterMessageHandlers(handlers);
    }
    // The answer the handler sent to a request: "result", or the condition code.
    std::string answerTo(const std::string& from, const std::string& payload) {
        // One request must lead to exactly one new stanza; none or several give "no answer", which
        // matches no expected value.
        const size_t before = stream.sent().size();
        EXPECT_TRUE(stream.deliverRequest(from, kSelf, "req-1", Xmpp::IQ_SET, payload));
        std::vector<XmppTesting::SentIq> sent = stream.sent();
        if (sent.size() != before + 1) return "no answer";
        const XmppTesting::SentIq& a = sent.back();
        // The answer must go back to the requester under the request's own id, or the requester
        // could not match it.
        EXPECT_EQ(from, a.to);
        EXPECT_EQ("req-1", a.id);
        if (a.type == Xmpp::IQ_RESULT) return a.payload.empty() ? "result" : "result with payload";
        return std::to_string(a.errorCondition);
    }
    std::string uriResult(const char* session) {
        return "<uriLookupResult xmlns=\"" + ns() + "\" sessionId=\"" + session +
               "\" name=\"Weekly\"/>";
    }

    SessionTest::SessionStream stream;
    MessageHandlers* handlers = nullptr;
    LookupRecorder lookup;
};

TEST_F(MessageHandlerTest, RegistersTheManagementNamespaceAndAnnouncesMedia) {
    EXPECT_EQ(VnMessages::managementClientNamespace().text, stream.requestNamespace());
    EXPECT_EQ(std::vector<std::string>{VnMessages::mediaNamespace().text}, stream.services());
}

TEST_F(MessageHandlerTest, ASecondPhaseIsTakenOnlyFromTheBridgeThatWasAsked) {
    // The kind, the session and the bridge are all given here, and a request must fit the session
    // and the bridge to reach the lookup.
    addPendingLookup(LOOKUP_KIND_URI, guidOf(kSession), kBridge, &lookup);
    // Right session, wrong sender. The code is the same as when nobody waits, so the sender does
    // not learn that the session exists.
    EXPECT_EQ("9", answerTo("mallory.example.test", uriResult(kSession)));
    EXPECT_TRUE(lookup.results.empty());
    // Right bridge, wrong session: refused as well, and the lookup stays registered for the real
    // answer.
    EXPECT_EQ("9", answerTo(kBridge, uriResult("99999999-2222-4333-8444-555555555555")));
    EXPECT_TRUE(lookup.results.empty());
    EXPECT_EQ("result", answerTo(kBridge, uriResult(kSession)));
    EXPECT_EQ(std::vector<std::string>{"uri Weekly"}, lookup.results);
    removePendingLookup(&lookup);
    // The request accepted a moment ago is refused once its lookup has been removed.
    EXPECT_EQ("9", answerTo(kBridge, uriResult(kSession)));
}

TEST_F(MessageHandlerTest, RequestsThatCannotBeTakenGetTheirErrors) {
    // No lookup is registered in this test. A missing session gives 3, not the 9 for a session
    // nobody waits for. Directory results differ from the other two kinds: they are acknowledged
    // with a result even when nobody waits.
    const struct {
        const char* name;
        std::string payload;
        std::string answer;
    } cases[] = {
        {"unknown element", "<somethingNew xmlns=\"" + ns() + "\"/>", "5"},
        {"no session", "<uriLookupResult xmlns=\"" + ns() + "\" name=\"x\"/>", "3"},
        {"nobody waits", uriResult(kSession), "9"},
        {"branding nobody waits",
         "<brandingResourceLookupResult xmlns=\"" + ns() + "\" session=\"" + kSession +
             "\"><failure/></brandingResourceLookupResult>",
         "9"},
        {"directory results",
         "<directoryResults xmlns=\"" + ns() + "\" sessionId=\"" + kSession +
             "\" sessionComplete=\"true\"/>",
         "result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, answerTo(kBridge, c.payload));
    }
}

TEST_F(MessageHandlerTest, DirectoryResultsReachTheirLookup) {
    addPendingLookup(LOOKUP_KIND_DIRECTORY, guidOf(kSession), kBridge, &lookup);
    // The message has no entries, yet its header is still passed on to the lookup.
    EXPECT_EQ("result", answerTo(kBridge, "<directoryResults xmlns=\"" + ns() + "\" sessionId=\"" +
                                              kSession + "\" sessionComplete=\"true\"/>"));
    EXPECT_EQ(std::vector<std::string>{"directory header"}, lookup.results);
}

TEST(TurnRequestTest, OutcomesReachTheHandler) {
    const std::string answer =
        "<turnServerResponse xmlns=\"" + ns() +
        "\"><turnServer guid=\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0\" ip=\"192.0.2.7\" "
        "serverAddress=\"turn.example.test\" port=\"3478\" username=\"u\" password=\"p\"/>"
        "</turnServerResponse>";
    SessionTest::SessionStream stream;
    SessionTest::Recorder recorder;
    // Three identical requests are left open together, so each outcome can be given to its own
    // request by index.
    ASSERT_TRUE(requestTurnServer(&recorder, &stream, kBridge));
    ASSERT_TRUE(requestTurnServer(&recorder, &stream, kBridge));
    ASSERT_TRUE(requestTurnServer(&recorder, &stream, kBridge));
    std::vector<XmppTesting::SentIq> sent = stream.sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(kBridge, sent[0].to);
    EXPECT_EQ(Xmpp::IQ_GET, sent[0].type);
    EXPECT_NE(std::string::npos, sent[0].payload.find("<turnServerRequest xmlns=\"" + ns() + "\""));
    stream.deliverTimeout(0);
    stream.deliverError(1, Xmpp::STANZA_ERROR_NOT_AUTHORIZED);
    stream.deliverResult(2, answer);
    ASSERT_EQ(3u, recorder.lines().size());
    // The number tells the failures apart: 1 for the timeout, 13 for the refused authorization.
    EXPECT_EQ("turnFailed 1", recorder.lines()[0]);
    EXPECT_EQ("turnFailed 13", recorder.lines()[1]);
    // Checks the beginning of the line and prints all of it on failure.
    EXPECT_EQ(0u, recorder.lines()[2].find("turn 1")) << recorder.lines()[2];

    stream.setAcceptSends(false);
    // A request that cannot be sent is reported through the return value.
    EXPECT_FALSE(requestTurnServer(&recorder, &stream, kBridge));
    EXPECT_FALSE(requestTurnServer(&recorder, &stream, ""));
}

TEST(DiagnosticsRequestTest, TheReportGoesInsideOneCdataSection) {
    SessionTest::SessionStream stream;
    // Returns a writer that the caller fills through the stream and then ends; 0 means the request
    // could not be started.
    uint32_t writer = beginDiagnosticsRequest(nullptr, &stream, kBridge);
    ASSERT_NE(0u, writer);
    // The length is given explicitly: "state dump" has 10 characters.
    ASSERT_TRUE(stream.writeIqPayload(writer, "state dump", 10));
    ASSERT_TRUE(endDiagnosticsRequest(&stream, writer));
    const XmppTesting::SentIq iq = stream.sent().at(0);
    EXPECT_EQ(kBridge, iq.to);
    EXPECT_TRUE(iq.ended);
    // The caller wrote just the report text, so the section and the element around it come from
    // the begin and end calls.
    EXPECT_NE(std::string::npos, iq.payload.find("<![CDATA[state dump]]></diagnostics>"))
        << iq.payload;
    stream.setAcceptSends(false);
    EXPECT_EQ(0u, beginDiagnosticsRequest(nullptr, &stream, kBridge));
}

}  // namespace
