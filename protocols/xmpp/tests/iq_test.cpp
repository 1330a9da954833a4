/*
 * Checks how a stream sends IQ requests, pairs answers with them and passes incoming requests to
 * registered handlers. The tests drive a fake stream: they feed it raw XML or close its transport,
 * then look at what the recording handlers collected, what text was last written and how many
 * requests are still pending. A request holds a pool record from its sending until an answer with
 * the right id and sender, a timeout or the stream's end releases it, and its requester must then
 * be completed exactly once. Time comes from a fake clock handed to timeoutScan(), so deadlines
 * are reached without waiting. Later tests add a second thread to check locking between receiving,
 * scanning and unregistering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// Records what reaches a requester; never deletes itself.
struct Requester : Xmpp::IqResponseHandler {
    void resultReceived(uintptr_t value) override {
        // The base class still does its own handling of the result; the override just adds a
        // record of the value.
        IqResponseHandler::resultReceived(value);
        results.push_back(value);
    }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        // The name comes with a length, so the copy does not depend on a terminating zero.
        elements.emplace_back(name, static_cast<size_t>(nameLength));
    }
    void characters(const char* text, int length) override {
        // Appending keeps the text whole even when it is delivered in several calls.
        text_.append(text, static_cast<size_t>(length));
    }
    // Counted rather than flagged, so that a request completed twice fails a test that expects 1.
    void responseComplete() override { ++completions; }
    std::vector<uintptr_t> results;
    std::vector<std::string> elements;
    std::string text_;
    int completions = 0;
};

// Counts what the stream tells a registered handler about incoming requests and about the stream
// itself. A payload ends in endDocument() or in parseAborted(), and the separate counters let a
// test tell which one came.
struct RequestHandler : Xmpp::IqRequestHandler {
    void requestStarted() override { ++started; }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        elements.emplace_back(name, static_cast<size_t>(nameLength));
        // Runs inside the callback, while the stanza is still being parsed, and again for each
        // further element of the payload.
        if (onStart) onStart();
    }
    void endDocument() override { ++completed; }
    void parseAborted() override { ++aborted; }
    void streamUp() override { ++ups; }
    void streamDown(uint32_t reason) override { downs.push_back(reason); }
    int started = 0, completed = 0, aborted = 0, ups = 0;
    std::vector<uint32_t> downs;
    std::vector<std::string> elements;
    std::function<void()> onStart;
};

// An array and not a pointer, so that sizeof kPayload - 1 gives the text's length without its
// terminating zero.
const char kPayload[] = "<query xmlns='test:ns'/>";

// Sends a get request with the fixed payload. A null "to" is passed on with length 0, but id must
// not be null because its length is measured here. The value comes back through resultReceived(),
// which lets a test see that the answer reached the right request. The requester stays owned by
// the caller and must live until the request has ended.
bool sendGet(TestStream* s, const char* to, const char* id, Requester* r, uintptr_t value = 7) {
    return s->sendIq(to, to ? strlen(to) : 0, id, strlen(id), Xmpp::IQ_GET, kPayload,
                     sizeof kPayload - 1, r, value);
}

}  // namespace

TEST(IqRequests, WritesEscapedHeadAndPayload) {
    Requester r;
    // Locals are destroyed in reverse order, so the fixture goes before the requester. This
    // request is never answered, and its requester must still be alive when the stream goes away.
    StreamFixture f;
    // The lengths 9 and 5 count the characters before escaping. In the output the quote in "to"
    // becomes &quot; and the id's three special characters become &lt;, &amp; and &gt;, while the
    // payload is copied as it stands because it is already XML.
    ASSERT_TRUE(f.stream->sendIq("a\"b@x.org", 9, "id<&>", 5, Xmpp::IQ_SET, kPayload,
                                 sizeof kPayload - 1, &r, 0));
    EXPECT_EQ(f.stream->net()->last(),
              "<iq to=\"a&quot;b@x.org\" id=\"id&lt;&amp;&gt;\" type=\"set\">"
              "<query xmlns='test:ns'/></iq>");
    // Without a payload the element closes itself, and without an address there is no "to"
    // attribute. No requester is given, since a result expects no answer.
    ASSERT_TRUE(f.stream->sendIqToServer("i2", 2, Xmpp::IQ_RESULT, nullptr, 0, nullptr, 0));
    EXPECT_EQ(f.stream->net()->last(), "<iq id=\"i2\" type=\"result\"/>");
}

TEST(IqRequests, FailBeforeEstablishmentWithoutTakingARecord) {
    Requester r;
    // The second argument keeps the fixture from establishing the stream.
    StreamFixture f(3000, false);
    EXPECT_FALSE(sendGet(f.stream, "a@b", "id1", &r));
    // Nothing written and no record held belong together: a record left behind would later
    // complete a requester whose caller had already been told that the send failed.
    EXPECT_EQ(f.stream->net()->count(), 0u);
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
}

TEST(IqRequests, ResultReachesRequesterWithPayload) {
    Requester r;
    StreamFixture f;
    ASSERT_TRUE(sendGet(f.stream, "svc@example.com", "abc", &r, 42));
    // The sender differs from the request's "to" in letter case alone and must still match.
    f.stream->feed(
        "<iq type='result' id='abc' from='SVC@example.com'><query xmlns='test:ns'>"
        "<v>hi</v></query></iq>");
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0], 42u);
    // The iq element itself is not passed on; the requester sees the payload from its outermost
    // element inwards.
    EXPECT_EQ(r.elements, (std::vector<std::string>{"query", "v"}));
    EXPECT_EQ(r.text_, "hi");
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.errorCode(), 0u);
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
}

TEST(IqRequests, ResultFromWrongSenderStaysPendingAndTimesOut) {
    RecordingLogger logger;
    Requester r;
    StreamFixture f;
    f.stream->setNetworkLogger(&logger);
    ASSERT_TRUE(sendGet(f.stream, "a@b", "abc", &r));
    // The id is right, so the sender comparison alone keeps this answer from completing the
    // request.
    f.stream->feed("<iq type='result' id='abc' from='c@d'><query xmlns='test:ns'/></iq>");
    EXPECT_EQ(r.completions, 0);
    EXPECT_TRUE(r.elements.empty());
    EXPECT_TRUE(logger.contains("Unexpected response to abc from wrong JID c@d instead of a@b"));
    // A refused answer must not use up the record, or anyone who guessed the id could make the
    // real answer go unheard.
    EXPECT_EQ(f.stream->pendingRequestCount(), 1u);
    // One millisecond past the 15000 ms timeout; a scan at exactly 15000 would still leave the
    // request pending.
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_NO_RESPONSE);
    f.stream->setNetworkLogger(nullptr);
}

// A one-record pool hands the answered record straight back: the next
// request's shorter "to" and id must be all that the next answer is
// checked against, and the log names the id that was answered.
TEST(IqRequests, ReusedRecordMatchesOnlyItsNewRequest) {
    RecordingLogger logger;
    Requester first, second;
    // The argument is the number of records in the pool, so both requests have to use the same
    // one.
    StreamFixture f(1);
    f.stream->setNetworkLogger(&logger);
    ASSERT_TRUE(sendGet(f.stream, "long-service-name@example.com", "first-request-id", &first));
    f.stream->feed(
        "<iq type='result' id='first-request-id' from='long-service-name@example.com'/>");
    EXPECT_EQ(first.completions, 1);
    EXPECT_TRUE(logger.contains("Got response to first-request-id after "));
    ASSERT_TRUE(sendGet(f.stream, "s@x", "id2", &second, 9));
    EXPECT_EQ(f.stream->pendingRequestCount(), 1u);
    // The earlier request's id and sender no longer match anything.
    f.stream->feed(
        "<iq type='result' id='first-request-id' from='long-service-name@example.com'/>");
    // No pending record has this id, so the log speaks of an unexpected response without naming an
    // expected address.
    EXPECT_TRUE(
        logger.contains("Unexpected response first-request-id from "
                        "long-service-name@example.com"));
    f.stream->feed("<iq type='result' id='id2' from='long-service-name@example.com'/>");
    // Here the id does find the record and the sender check refuses the answer, which gives the
    // other log text with both addresses.
    EXPECT_TRUE(logger.contains(
        "Unexpected response to id2 from wrong JID long-service-name@example.com instead of s@x"));
    EXPECT_EQ(second.completions, 0);
    f.stream->feed("<iq type='result' id='id2' from='s@x'/>");
    EXPECT_EQ(second.results, (std::vector<uintptr_t>{9}));
    EXPECT_EQ(second.completions, 1);
    EXPECT_TRUE(logger.contains("Got response to id2 after "));
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    f.stream->setNetworkLogger(nullptr);
}

// A request without "to" goes to the user's own server, so there is no stored address to compare
// an answer with. The answer may then carry no sender, the server's domain, or the account's own
// address with or without a resource, with letter case ignored. Another user of the same domain is
// refused just as a foreign server is.
TEST(IqRequests, RequestWithoutToAcceptsOnlyServerOrOwnAccount) {
    struct Case {
        const char* from;
        bool matches;
    } cases[] = {{"", true},
                 {"example.com", true},
                 {"USER@example.com", true},
                 {"user@example.com/desk", true},
                 {"evil.example.org", false},
                 {"other@example.com", false}};
    for (const Case& c : cases) {
        // Each case gets its own stream, because a refused answer leaves its request pending and
        // would disturb the next case.
        Requester r;
        StreamFixture f;
        ASSERT_TRUE(
            f.stream->sendIqToServer("q1", 2, Xmpp::IQ_GET, kPayload, sizeof kPayload - 1, &r, 0));
        // An empty entry leaves the attribute out altogether instead of sending from=''.
        std::string from = *c.from ? std::string(" from='") + c.from + "'" : "";
        f.stream->feed("<iq type='result' id='q1'" + from + "/>");
        EXPECT_EQ(r.completions, c.matches ? 1 : 0) << c.from;
        EXPECT_EQ(f.stream->pendingRequestCount(), c.matches ? 0u : 1u) << c.from;
    }
}

TEST(IqRequests, UnknownIdIsLoggedAndSkipped) {
    StreamFixture f;
    RecordingLogger logger;
    f.stream->setNetworkLogger(&logger);
    f.stream->feed("<iq type='result' id='nope' from='a@b'><x xmlns='y'/></iq>");
    EXPECT_TRUE(logger.contains("Unexpected response nope from a@b"));
    // An answer that nobody asked for is no stream error: its payload is skipped and the
    // connection carries on.
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
    // The logger is declared after the fixture and so is destroyed before it; the stream must let
    // go of the pointer first.
    f.stream->setNetworkLogger(nullptr);
}

TEST(IqRequests, ErrorReplyGivesTypeConditionAndText) {
    Requester r;
    StreamFixture f;
    ASSERT_TRUE(sendGet(f.stream, "a@b", "e1", &r));
    // Longer than the error text that is kept: of these 600 characters the first 511 are stored
    // and the other 89 dropped.
    std::string longText(600, 'x');
    f.stream->feed(
        "<iq type='error' id='e1' from='a@b'><error type='cancel'>"
        "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>" +
        longText + "</text></error></iq>");
    EXPECT_EQ(r.completions, 1);
    // The detail holds the error's type attribute, the code its condition element.
    EXPECT_EQ(r.errorDetail(), Xmpp::STANZA_ERROR_TYPE_CANCEL);
    EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(r.errorText(), std::string(511, 'x'));
}

// A requester tells failure from success by its error code. Whatever is missing or unknown in the
// error must therefore give the undefined condition, and never the code that means no error.
TEST(IqRequests, ErrorWithUnknownConditionIsStillAnError) {
    const char* bodies[] = {
        ("<error type='wait'><undefined-condition xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "</error>"),
        "<error type='wait'><made-up xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
        "<error type='wait'/>",
        // No error element at all: still an error, never a result.
        ""};
    for (const char* body : bodies) {
        Requester r;
        StreamFixture f;
        ASSERT_TRUE(sendGet(f.stream, "a@b", "e1", &r));
        f.stream->feed(std::string("<iq type='error' id='e1' from='a@b'>") + body + "</iq>");
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_UNDEFINED) << body;
        // Looks redundant after the line above, but also fails if the two constants were ever
        // given the same value.
        EXPECT_NE(r.errorCode(), Xmpp::STANZA_ERROR_NONE);
    }
}

// An error reply cut off by the transport, before or inside its error
// element, still ends the request once and as an error.
TEST(IqRequests, ErrorReplyCutOffEndsTheRequesterOnceAsAnError) {
    // The three cuts fall before the error element, just inside it and after its condition.
    const char* starts[] = {"", "<error type='cancel'>",
                            ("<error type='cancel'><item-not-found "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>")};
    for (const char* start : starts) {
        Requester r;
        StreamFixture f;
        ASSERT_TRUE(sendGet(f.stream, "a@b", "e1", &r));
        f.stream->feed(std::string("<iq type='error' id='e1' from='a@b'>") + start);
        f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        EXPECT_EQ(r.completions, 1) << start;
        // Which error is reported is left open here; what counts is that a half-received error
        // reply is not taken for success.
        EXPECT_NE(r.errorCode(), Xmpp::STANZA_ERROR_NONE) << start;
        // An error reply must not also be announced as a result, however early it is cut off.
        EXPECT_TRUE(r.results.empty());
    }
}

TEST(IqRequests, PoolExhaustionFailsUntilARecordIsFreed) {
    Requester r1, r2;
    StreamFixture f(1);
    ASSERT_TRUE(sendGet(f.stream, "a@b", "one", &r1));
    // The list of pending requests goes to standard output and not to the network logger, so it is
    // caught there.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sendGet(f.stream, "a@b", "two", &r2));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No free IQ requests to store response pointer for message to a@b"),
              std::string::npos);
    // The list names what occupies the pool: the record's index 0, the id, the address and the
    // timeout.
    EXPECT_NE(out.find("0 IQ one to a@b timeout in 15000ms"), std::string::npos);
    EXPECT_NE(out.find("1 requests in use, 0 free, 1 total"), std::string::npos);
    f.stream->feed("<iq type='result' id='one' from='a@b'/>");
    EXPECT_EQ(r1.completions, 1);
    // The same send that failed above now succeeds, because the answer to "one" gave the single
    // record back. This request stays pending until the fixture is destroyed.
    EXPECT_TRUE(sendGet(f.stream, "a@b", "two", &r2));
}

TEST(IqRequests, TimeOutFollowsTheInjectedClockAndTheTimeoutInForce) {
    Requester r1, r2;
    StreamFixture f;
    ASSERT_TRUE(sendGet(f.stream, "a@b", "t1", &r1));
    // Changing the timeout affects later sends alone: "t1" keeps the 15000 ms in force when it was
    // sent, and "t2" gets 30000.
    f.stream->setRequestTimeout(30000);
    ASSERT_TRUE(sendGet(f.stream, "a@b", "t2", &r2));
    // A request is late when more than its timeout has passed, so at exactly 15000 ms it is still
    // waiting and at 15001 it ends.
    f.stream->timeoutScan(f.stream->fakeNow + 15000);
    EXPECT_EQ(r1.completions, 0);
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    EXPECT_EQ(r1.completions, 1);
    EXPECT_EQ(r1.errorCode(), Xmpp::STANZA_ERROR_NO_RESPONSE);
    EXPECT_EQ(r1.errorDetail(), 2u);
    EXPECT_EQ(r1.errorText(), "No response to request");
    // The scan that ended "t1" must leave "t2" alone, which shows that each record is judged by
    // its own deadline.
    EXPECT_EQ(r2.completions, 0);
    f.stream->timeoutScan(f.stream->fakeNow + 30001);
    EXPECT_EQ(r2.completions, 1);
}

TEST(IqRequests, StreamDownTimesOutStartedRequestsAtTheNextScan) {
    Requester r;
    StreamFixture f;
    ASSERT_TRUE(sendGet(f.stream, "a@b", "t1", &r));
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    // The scan's time equals the time of sending, so no deadline has passed. The request ends
    // because the stream went down, and the requester hears the same error as for a timeout.
    f.stream->timeoutScan(f.stream->fakeNow);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_NO_RESPONSE);
}

TEST(IqRequests, TransportClosingMidPayloadAbortsTheRequester) {
    Requester r;
    StreamFixture f;
    ASSERT_TRUE(sendGet(f.stream, "a@b", "t1", &r));
    // The start tag has already matched the request, so the requester is receiving its payload
    // when the transport closes.
    f.stream->feed("<iq type='result' id='t1' from='a@b'><query xmlns='x'>");
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_EQ(r.completions, 1);
    // An answer had begun, so the error is an aborted stream and not a missing response.
    EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_STREAM_ABORTED);
    EXPECT_EQ(r.errorText(), "Receive stream aborted");
}

TEST(IqRequests, PayloadWriteFailureLeavesNoPendingRecord) {
    Requester r;
    StreamFixture f;
    // Makes the fake connection refuse what is written to it, so the send fails after the stream
    // is established.
    f.stream->net()->failAppends = true;
    EXPECT_FALSE(sendGet(f.stream, "a@b", "t1", &r));
    // The record must be given back on this path too; otherwise a later scan would complete a
    // requester whose send returned false.
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
}

TEST(IqRequests, DestroyTimesOutPendingRequests) {
    EventLog events;
    // Created by hand instead of through the fixture, so that the test decides when the stream
    // ends while the requester is still alive to be checked. The event log is declared first and
    // outlives the stream.
    TestStream* s = new TestStream(&events, 10);
    s->establish();
    Requester r;
    ASSERT_TRUE(sendGet(s, "a@b", "t1", &r));
    // Ends the pending request with the error used for a timeout. The stream pointer must not be
    // used after this.
    s->destroy();
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_NO_RESPONSE);
}

TEST(IqHandlers, UnknownNamespaceIsAnsweredWithServiceUnavailable) {
    StreamFixture f;
    RequestHandler h;
    // The registered namespace begins with the one that is asked for, "urn:test". Comparing just
    // the shorter length would wrongly call this handler.
    auto* reg = f.stream->registerIqRequestHandler(&h, "urn:test:longer");
    f.stream->feed(
        "<iq type='get' id='r&amp;1' from='peer@example.com/x' to='user@example.com/desk'>"
        "<query xmlns='urn:test'/></iq>");
    EXPECT_EQ(h.started, 0);
    // The reply swaps the request's two addresses. The id is read as r&1 and has to be escaped
    // again on the way out, or the reply would not be well-formed XML.
    EXPECT_EQ(f.stream->net()->last(),
              "<iq from=\"user@example.com/desk\" to=\"peer@example.com/x\" id=\"r&amp;1\" "
              "type=\"error\"><error type=\"cancel\"><service-unavailable "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
    // The handler is a local declared after the fixture, so it has to be taken out before it is
    // destroyed.
    f.stream->unregisterIqRequestHandler(reg);
}

TEST(IqHandlers, RegisteredNamespaceGetsPayloadAndAddressing) {
    StreamFixture f;
    RequestHandler h;
    auto* reg = f.stream->registerIqRequestHandler(&h, "urn:test");
    std::string seenId, seenFrom;
    uint32_t seenType = 9;
    h.onStart = [&] {
        const char *from, *id;
        size_t fromLength, idLength;
        // The two nulls skip the "to" address, which this test does not need. Sender and id are
        // copied inside the callback, so nothing depends on how long the returned pointers stay
        // valid.
        f.stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, &seenType, &id, &idLength);
        seenId.assign(id, idLength);
        seenFrom.assign(from, fromLength);
    };
    // The debug mutex (on for every test here) sees the stream's two locks
    // let go in the order taken.
    testing::internal::CaptureStdout();
    f.stream->feed(
        "<iq type='set' id='r1' from='peer@example.com/x'><query xmlns='urn:test'>"
        "<a/></query></iq>");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, printed.find("not most recent lock")) << printed;
    EXPECT_EQ(h.started, 1);
    EXPECT_EQ(h.elements, (std::vector<std::string>{"query", "a"}));
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(seenId, "r1");
    EXPECT_EQ(seenFrom, "peer@example.com/x");
    EXPECT_EQ(seenType, Xmpp::IQ_SET);
    f.stream->unregisterIqRequestHandler(reg);
}

TEST(IqHandlers, UnregisteringMidPayloadAbortsAndDropsTheRest) {
    StreamFixture f;
    RequestHandler h;
    Xmpp::IqHandlerRegistration* reg = f.stream->registerIqRequestHandler(&h, "urn:test");
    f.stream->feed("<iq type='set' id='r1' from='peer@example.com'><query xmlns='urn:test'><a/>");
    // Removing the handler in the middle of its payload must tell it so, once, because no
    // endDocument() will follow.
    f.stream->unregisterIqRequestHandler(reg);
    EXPECT_EQ(h.aborted, 1);
    f.stream->feed("<b/></query></iq>");
    // The <b/> that arrives after unregistering is missing from the list, although it belongs to
    // the same request.
    EXPECT_EQ(h.elements, (std::vector<std::string>{"query", "a"}));
    EXPECT_EQ(h.completed, 0);
    // The rest of the request is still parsed to its end, so the stream stays in step with the XML
    // and remains established.
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
}

TEST(IqHandlers, StreamUpAndDownReachRegisteredHandlers) {
    // The stream starts unestablished so that the handler is already registered when it comes up.
    StreamFixture f(10, false);
    RequestHandler h;
    auto* reg = f.stream->registerIqRequestHandler(&h, "urn:test");
    f.stream->establish();
    EXPECT_EQ(h.ups, 1);
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_EQ(h.downs, (std::vector<uint32_t>{Xmpp::DISCONNECT_CONNECTION_REFUSED}));
    f.stream->unregisterIqRequestHandler(reg);
}

TEST(IqErrors, FixedElementsForEveryCondition) {
    StreamFixture f;
    struct Row {
        uint32_t code;
        const char* name;
        const char* type;
    } rows[] = {{3, "bad-request", "modify"},
                {4, "conflict", "cancel"},
                {5, "feature-not-implemented", "cancel"},
                {6, "forbidden", "auth"},
                {7, "gone", "modify"},
                {8, "internal-server-error", "wait"},
                {9, "item-not-found", "cancel"},
                {10, "jid-malformed", "modify"},
                {11, "not-acceptable", "modify"},
                {12, "not-allowed", "cancel"},
                {13, "not-authorized", "auth"},
                {14, "policy-violation", "auth"},
                {15, "recipient-unavailable", "wait"},
                {16, "redirect", "modify"},
                {17, "registration-required", "auth"},
                {18, "remote-server-not-found", "cancel"},
                {19, "remote-server-timeout", "wait"},
                {20, "resource-constraint", "wait"},
                {21, "service-unavailable", "cancel"},
                {22, "subscription-required", "auth"},
                {24, "unexpected-request", "wait"}};
    for (const Row& row : rows) {
        // A null sender leaves the "from" attribute out of the reply.
        ASSERT_TRUE(f.stream->sendIqError(nullptr, 0, "a@b", 3, "x", 1, row.code));
        EXPECT_EQ(f.stream->net()->last(),
                  std::string("<iq to=\"a@b\" id=\"x\" type=\"error\"><error type=\"") + row.type +
                      "\"><" + row.name +
                      " xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
    }
    testing::internal::CaptureStdout();
    // Taken before the refused call, to show that an unsupported code writes nothing at all.
    size_t before = f.stream->net()->count();
    // Code 23 has no row above. It must be refused with a message instead of sending an error
    // element without a proper condition.
    EXPECT_FALSE(f.stream->sendIqError(nullptr, 0, "a@b", 3, "x", 1, 23));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unimplemented error 23\n");
    EXPECT_EQ(f.stream->net()->count(), before);
}

TEST(IqIds, AreSixteenBase64Characters) {
    // One character longer than the id and filled with zeros, so the text is terminated whether or
    // not the generator writes an end.
    char a[Xmpp::kIqIdLength + 1] = {}, b[Xmpp::kIqIdLength + 1] = {};
    Xmpp::generateIqId(a, Xmpp::kIqIdLength);
    Xmpp::generateIqId(b, Xmpp::kIqIdLength);
    for (char c : std::string(a))
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/');
    // The loop above stops at the first zero, so an id that is too short would pass it and is
    // caught here. Sixteen characters of 6 bits make 12 whole bytes, so no '=' padding is needed.
    EXPECT_EQ(strlen(a), 16u);
    EXPECT_STRNE(a, b);
}

TEST(IqRequests, IdOrToOverTheRecordFieldIsRefusedNotCut) {
    // The record keeps 63 id and 321 "to" characters; a cut one would let
    // the answer of a different id or sender complete the request.
    std::string longTo = std::string(330, 'a') + "@example.com";
    // What a record would hold if it cut the address: longTo has 342 characters, and its first 321
    // are all 'a'.
    std::string cutTo = longTo.substr(0, 321);
    // One id fills the field exactly and the other is one character too long.
    std::string id63(63, 'i'), id64(64, 'i');
    // The answer's id and sender are the ones a cut record would be compared with. In the two
    // refused cases an implementation that cut the text would accept this answer and complete the
    // request.
    struct Case {
        std::string to, id, answerFrom, answerId;
        bool sent;
    } cases[] = {
        {"a@b", id63, "a@b", id63, true},
        {"a@b", id64, "a@b", id64.substr(0, 63), false},
        {longTo, "q1", cutTo, "q1", false},
    };
    for (const Case& c : cases) {
        Requester r;
        StreamFixture f;
        EXPECT_EQ(sendGet(f.stream, c.to.c_str(), c.id.c_str(), &r), c.sent) << c.id;
        // A refused request must fail before anything is written, or the peer would answer a
        // request that no record knows.
        EXPECT_EQ(f.stream->net()->count(), c.sent ? 1u : 0u);
        f.stream->feed("<iq type='result' id='" + c.answerId + "' from='" + c.answerFrom + "'/>");
        EXPECT_EQ(r.completions, c.sent ? 1 : 0) << c.id;
        // Holds in either case: the request that was sent has been answered, and a refused one
        // took no record.
        EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    }
}

TEST(IqRequests, SendingWhileTheHousekeepingScanRunsSharesNoUnlockedRecordField) {
    // The scan reads each record's deadline under the pool lock; a send must
    // write it under that lock too (checked by the thread-sanitizer build).
    StreamFixture f;
    // Atomic because one thread sets it while the other reads it; a plain bool would itself be a
    // data race.
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        while (!done.load()) f.stream->timeoutScan(f.stream->fakeNow);
    });
    // Given its full size at once, so the elements never move: the stream keeps a pointer to each
    // requester.
    std::vector<Requester> requesters(500);
    for (size_t i = 0; i < requesters.size(); ++i) {
        std::string id = "s" + std::to_string(i);
        // Not an ASSERT: that would return from the test while the scanner is still joinable, and
        // destroying a joinable std::thread ends the program.
        EXPECT_TRUE(sendGet(f.stream, "a@b", id.c_str(), &requesters[i]));
    }
    done = true;
    scanner.join();
    // The scans ran with the clock standing still, so they must not have ended a single request.
    EXPECT_EQ(f.stream->pendingRequestCount(), 500u);
    // Ends the requests while their requesters exist; the vector is declared after the fixture and
    // would be destroyed before it.
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    for (const Requester& r : requesters) EXPECT_EQ(r.completions, 1);
}

TEST(IqHandlers, UnregisteringFromAnotherThreadBetweenChunksDropsTheRest) {
    // The receive thread keeps the payload lock only while it parses; a
    // handler unregistered elsewhere between chunks is not called again.
    StreamFixture f;
    RequestHandler h;
    Xmpp::IqHandlerRegistration* reg = f.stream->registerIqRequestHandler(&h, "urn:test");
    f.stream->feed("<iq type='set' id='r1' from='peer@example.com'><query xmlns='urn:test'><a/>");
    std::thread other([&] { f.stream->unregisterIqRequestHandler(reg); });
    // Also shows that feed() let go of the payload lock when it returned: unregistering needs that
    // lock and would otherwise wait here forever.
    other.join();
    EXPECT_EQ(h.aborted, 1);
    f.stream->feed("<b/></query></iq>");
    EXPECT_EQ(h.elements, (std::vector<std::string>{"query", "a"}));
    EXPECT_EQ(h.completed, 0);
    // The next request for the namespace is answered as unknown.
    f.stream->feed("<iq type='get' id='r2' from='peer@example.com'><query xmlns='urn:test'/></iq>");
    EXPECT_NE(f.stream->net()->last().find("service-unavailable"), std::string::npos);
}

namespace {

// Registers and unregisters an IQ handler from inside the presence callback,
// which takes the handler list's lock and then the payload lock.
struct RegisteringPresences : Xmpp::PresenceEventHandler {
    void subscriptionRequest(const char*, size_t, const char*, size_t) override {}
    void presenceReceived(const char*, size_t, const char*, size_t, const Xmpp::PresenceDetails*,
                          const Xmpp::CapsInfo*) override {
        ++seen;
        // Lives for this call alone, so it is registered and removed in one statement and the
        // stream is left without a pointer to it.
        RequestHandler h;
        stream->unregisterIqRequestHandler(stream->registerIqRequestHandler(&h, "urn:late"));
    }
    // Must be set before the first presence arrives, since the callback uses it unchecked.
    TestStream* stream = nullptr;
    int seen = 0;
};

}  // namespace

TEST(IqRequests, StanzasAfterAResultInOneChunkRunWithoutThePayloadLock) {
    // Results in a row keep the payload lock from one to the next; a presence
    // or message between them must find it free (its handlers may take the
    // handler list's lock, which comes first).
    StreamFixture f;
    Requester first, second;
    ASSERT_TRUE(sendGet(f.stream, "svc@example.com", "a1", &first, 1));
    ASSERT_TRUE(sendGet(f.stream, "svc@example.com", "a2", &second, 2));
    RegisteringPresences p;
    p.stream = f.stream;
    f.stream->setPresenceEventHandler(&p);
    // Complaints about misused locks are printed to standard error; they are searched for below.
    testing::internal::CaptureStderr();
    // A lock taken twice would hang the feed: it runs on its own thread and
    // is waited for with a deadline.
    std::promise<void> fed;
    // Fetched before the thread starts, so the promise is already tied to its future when the
    // receiver fulfils it.
    std::future<void> done = fed.get_future();
    std::thread receiver([&] {
        f.stream->feed(
            "<iq type='result' id='a1' from='svc@example.com'/>"
            "<presence from='peer@example.com/x'/>"
            "<iq type='result' id='a2' from='svc@example.com'><query xmlns='test:ns'/></iq>"
            "<message from='peer@example.com/x' type='chat'><body>hi</body></message>");
        // Reached only when feed() has returned, so the future becomes ready once no lock has
        // stopped the receiver.
        fed.set_value();
    });
    bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Ends the capture before the result is looked at, so the messages can still be printed if the
    // receiver is stuck.
    const std::string printed = testing::internal::GetCapturedStderr();
    if (!finished) {
        std::printf("the receive thread did not finish: a lock is still held\n%s", printed.c_str());
        std::fflush(stdout);
        std::_Exit(1);  // a thread stuck on a lock cannot be joined
    }
    receiver.join();
    // A lock taken in the wrong order need not hang every time, so the printed complaints are
    // checked even after a normal finish.
    EXPECT_EQ(std::string::npos, printed.find("mutex")) << printed;
    EXPECT_EQ(p.seen, 1);
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(second.completions, 1);
    EXPECT_EQ(second.elements, (std::vector<std::string>{"query"}));
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    // The presence handler is destroyed before the fixture, so the stream must forget it here.
    f.stream->setPresenceEventHandler(nullptr);
}

// An answer split anywhere between two input chunks reaches its requester
// as it does whole, and its request leaves the pool within the input that
// brings the answer's complete start tag (results, an answer without
// payload, errors, an id nobody asked with).
TEST(IqRequests, AnswerSplitAnywhereIsTakenWithinTheInputOfItsStartTag) {
    const struct {
        const char* stanza;
        bool matches;
        size_t results;
        uint32_t error;
        std::vector<std::string> elements;
    } cases[] = {
        {"<iq type='result' id='s1' from='a@b'><query xmlns='x'><v>t</v></query></iq>",
         true,
         1,
         Xmpp::STANZA_ERROR_NONE,
         {"query", "v"}},
        {"<iq type='result' id='s1' from='a@b'/>", true, 1, Xmpp::STANZA_ERROR_NONE, {}},
        {"<iq type='result' id='s1' from='a@b'></iq>", true, 1, Xmpp::STANZA_ERROR_NONE, {}},
        {"<iq type='error' id='s1' from='a@b'><error type='cancel'><item-not-found "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         true,
         0,
         Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
         {}},
        {"<iq type='error' id='s1' from='a@b'/>", true, 0, Xmpp::STANZA_ERROR_UNDEFINED, {}},
        {"<iq type='result' id='other' from='a@b'><query xmlns='x'/></iq>",
         false,
         0,
         Xmpp::STANZA_ERROR_NONE,
         {}},
    };
    for (const auto& c : cases) {
        std::string stanza = c.stanza;
        // The first '>' ends the start tag, because no attribute value in the table contains one.
        // For "<iq type='result' id='s1' from='a@b'/>" this is 38, the whole stanza, so there the
        // request may leave the pool only once everything has arrived.
        size_t startTagEnd = stanza.find('>') + 1;
        // Both ends are included: a cut at 0 or at the full size feeds one empty piece, which must
        // be accepted and change nothing.
        for (size_t cut = 0; cut <= stanza.size(); ++cut) {
            SCOPED_TRACE(stanza.substr(0, cut) + "|");
            // A new stream for each cut, since parser and pool carry state from one input to the
            // next.
            Requester r;
            StreamFixture f;
            ASSERT_TRUE(sendGet(f.stream, "a@b", "s1", &r, 9));
            ASSERT_TRUE(f.stream->feed(stanza.substr(0, cut)));
            if (cut >= startTagEnd) {
                EXPECT_EQ(f.stream->pendingRequestCount(), c.matches ? 0u : 1u);
                EXPECT_EQ(r.results.size(), c.results);
            } else {
                // Before the start tag is complete its id and sender cannot be relied on, so the
                // request must still be pending.
                EXPECT_EQ(f.stream->pendingRequestCount(), 1u);
                EXPECT_TRUE(r.results.empty());
            }
            ASSERT_TRUE(f.stream->feed(stanza.substr(cut)));
            EXPECT_EQ(f.stream->pendingRequestCount(), c.matches ? 0u : 1u);
            // A vector of c.results copies of 9, the value given when sending: one entry for a
            // result, none for an error or a foreign id.
            EXPECT_EQ(r.results, std::vector<uintptr_t>(c.results, 9));
            EXPECT_EQ(r.elements, c.elements);
            EXPECT_EQ(r.completions, c.matches ? 1 : 0);
            EXPECT_EQ(r.errorCode(), c.error);
        }
    }
}

// The transport closing right after an answer's start tag, in the same
// input or the next, ends its requester once, as aborted.
TEST(IqRequests, TransportClosingRightAfterAnAnswersStartEndsTheRequesterOnce) {
    for (const char* start :
         {"<iq type='result' id='t1' from='a@b'>", "<iq type='error' id='t1' from='a@b'>"}) {
        SCOPED_TRACE(start);
        Requester r;
        StreamFixture f;
        ASSERT_TRUE(sendGet(f.stream, "a@b", "t1", &r));
        f.stream->feed(start);
        f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        EXPECT_EQ(r.completions, 1);
        // The error reply also counts as aborted here, because its iq element was never closed. A
        // closed one without an error element gives the undefined condition instead.
        EXPECT_EQ(r.errorCode(), Xmpp::STANZA_ERROR_STREAM_ABORTED);
        // The start tag already took the request out of the pool, so no later scan can complete
        // the requester a second time.
        EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    }
}
