// Hello, pre-hello, keepalive, TURN-server and diagnostics requests between
// two of our clients on the local service: the client's writers and response
// handlers at one end, the request readers and the service-side writers at
// the other. A record that crossed is compared by writing it again: the same
// writer gives the same text only when every field it carries survived.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_messages_interop/request_responder.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::setText;
using InteropTest::written;
using VnInterop::NoData;
using VnInterop::request;
using VnInterop::RequestResponder;

// Carries a client's start-up exchanges and its diagnostics report over the local service, with a
// RequestResponder on the service client answering. The answer functions below build the records,
// a route's writer sends one, and the client's response handler rebuilds it for comparison.
// Requests are checked the other way round, through a reader into a local of the test. One test
// covers error answers, and the diagnostics test sends its report in pieces through the client's
// own calls instead of request().
class HelloInterop : public InteropTest::TwoClients {};

PreHelloResponse preHelloAnswer() {
    PreHelloResponse r{};
    r.clear();
    r.score = 42;
    r.turnServerCount = 2;
    r.turnServers[0].id = makeGuid();
    setText(r.turnServers[0].address, "turn-1.example.test");
    r.turnServers[0].port = 3478;
    r.turnServers[0].hasRoundTripTime = true;
    r.turnServers[0].roundTripTimeMs = 35;
    r.turnServers[1].id = makeGuid();
    setText(r.turnServers[1].address, "2001:db8::7");
    r.turnServers[1].port = 443;
    r.turnServers[1].roundTripTimeMs = 10000;
    r.hostCount = 2;
    // The lengths 9 and 11 count the characters of the two address texts and have to change with
    // them.
    ip_address_parse(&r.hosts[0].address, "192.0.2.1", 9);
    r.hosts[0].port = 5061;
    ip_address_parse(&r.hosts[1].address, "2001:db8::1", 11);
    r.hosts[1].port = 5062;
    return r;
}

HelloResponse helloAnswer() {
    HelloResponse r{};
    r.protocol = 3;
    r.minProtocol = 1;
    r.guest = true;
    r.expectProfile = true;
    setText(r.pubsubServer, "pubsub.example.test");
    setText(r.pubsubNode, std::string("urn:vn:interop/management/") + kTricky);
    setText(r.first, kTricky);
    setText(r.last, "Zoë 'Q' & <Co>");
    setText(r.display, std::string("\"") + kTricky + "\"");
    r.lastHelloTime = 1700000000;
    r.failedCount = 2;
    setText(r.lastHelloJid, "ålice@example.test/desk'1&\"2\"");
    return r;
}

TurnServerList turnAnswer() {
    TurnServerList list{};
    list.count = 2;
    // The entries differ by index: the ports become 3478 and 3479, the usernames end in 0 and 1,
    // and the ip is IPv4 first and IPv6 second. A mix-up of the two servers would therefore show.
    for (uint32_t i = 0; i < list.count; ++i) {
        TurnServer& s = list.servers[i];
        s.guid = makeGuid();
        setText(s.ip, i == 0 ? "192.0.2.20" : "2001:db8::20");
        setText(s.server_address, "turn.example.test");
        s.port = static_cast<uint16_t>(3478 + i);
        setText(s.username, std::string(kTricky) + std::to_string(i));
        setText(s.password, "p&ss'w\"rd<>€");
    }
    return list;
}

// The four requests run one at a time. Each is composed, sent, waited for and checked at the
// client's end; what the service's end read is checked afterwards from its log and the received
// records.
TEST_F(HelloInterop, EveryHelloRequestCrossesAndItsAnswerReadsBackWhole) {
    RequestResponder responder(*service.client, VnMessages::managementClientNamespace());
    // Without the registration the requests would not reach the routes, and the waits below would
    // fail for a less obvious reason.
    ASSERT_TRUE(responder.registered());

    PreHelloRequestReader preHelloReader;
    HelloRequestReader helloReader;
    KeepaliveRequestReader keepaliveReader;
    TurnServerRequestReader turnReader;
    HelloRequest helloReceived{};
    uint32_t keepaliveReceived = 0;
    // Built once and kept: preHelloAnswer() and turnAnswer() make new guids on each call, so a
    // second call could not give the expected value for the comparison.
    const PreHelloResponse preHello = preHelloAnswer();
    const HelloResponse hello = helloAnswer();
    const TurnServerList turn = turnAnswer();
    // The pre-hello and the TURN request have no values to keep, so their routes ask only whether
    // the reader succeeded.
    responder.addRoute({"clientPreHello", isClientPreHello, &preHelloReader,
                        [&] { return preHelloReader.succeeded(); },
                        [&](TextWriter& w) { writeClientPreHelloResponse(w, preHello); }});
    responder.addRoute({"clientHello", isClientHello, &helloReader,
                        [&] { return helloReader.getRequest(&helloReceived); },
                        [&](TextWriter& w) { writeClientHelloResponse(w, hello); }});
    responder.addRoute({"clientKeepalive", isClientKeepalive, &keepaliveReader,
                        [&] { return keepaliveReader.getRequest(&keepaliveReceived); }, nullptr});
    responder.addRoute({"turnServerRequest", isTurnServerRequest, &turnReader,
                        [&] { return turnReader.succeeded(); },
                        [&](TextWriter& w) { writeTurnServerResponse(w, turn); }});
    Xmpp::CommonInterface& xmpp = *client.client;

    VnMessages::RequestBuffer<kClientPreHelloBufferSize> preHelloPayload;
    writeClientPreHello(preHelloPayload);
    auto preHelloOutcome = request<PreHelloResponseHandler, PreHelloResponse>(
        xmpp, serviceJid, Xmpp::IQ_GET, preHelloPayload, "clientPreHello");
    ASSERT_TRUE(preHelloOutcome);
    ASSERT_TRUE(preHelloOutcome->wait());
    EXPECT_EQ(0u, preHelloOutcome->code());
    PreHelloResponse preHelloBack = preHelloOutcome->result();
    EXPECT_EQ(written([&](TextWriter& w) { writeClientPreHelloResponse(w, preHello); }),
              written([&](TextWriter& w) { writeClientPreHelloResponse(w, preHelloBack); }));
    EXPECT_STREQ("2001:db8::7", preHelloBack.turnServers[1].address);

    // 4294967295 is the largest 32-bit unsigned number, so a reader that parsed it as signed, or
    // with a limit set too low, would fail here.
    const HelloRequest helloSent{kClientProtocolVersion, 4294967295u};
    VnMessages::RequestBuffer<kClientHelloBufferSize> helloPayload;
    writeClientHello(helloPayload, helloSent);
    auto helloOutcome = request<HelloResponseHandler, HelloResponse>(xmpp, serviceJid, Xmpp::IQ_GET,
                                                                     helloPayload, "clientHello");
    ASSERT_TRUE(helloOutcome);
    ASSERT_TRUE(helloOutcome->wait());
    EXPECT_EQ(0u, helloOutcome->code());
    HelloResponse helloBack = helloOutcome->result();
    EXPECT_EQ(written([&](TextWriter& w) { writeClientHelloResponse(w, hello); }),
              written([&](TextWriter& w) { writeClientHelloResponse(w, helloBack); }));
    EXPECT_STREQ(kTricky, helloBack.first);
    EXPECT_STREQ(hello.pubsubNode, helloBack.pubsubNode);
    EXPECT_STREQ(hello.lastHelloJid, helloBack.lastHelloJid);

    VnMessages::RequestBuffer<kClientKeepaliveBufferSize> keepalivePayload;
    writeClientKeepalive(keepalivePayload, 90);
    auto keepaliveOutcome = request<KeepaliveResponseHandler, NoData>(
        xmpp, serviceJid, Xmpp::IQ_GET, keepalivePayload, "clientKeepalive");
    ASSERT_TRUE(keepaliveOutcome);
    ASSERT_TRUE(keepaliveOutcome->wait());
    EXPECT_EQ(0u, keepaliveOutcome->code());

    VnMessages::RequestBuffer<kTurnServerRequestBufferSize> turnPayload;
    writeTurnServerRequest(turnPayload);
    auto turnOutcome = request<TurnServerResponseHandler, TurnServerList>(
        xmpp, serviceJid, Xmpp::IQ_GET, turnPayload, "turnServerRequest");
    ASSERT_TRUE(turnOutcome);
    ASSERT_TRUE(turnOutcome->wait());
    EXPECT_EQ(0u, turnOutcome->code());
    TurnServerList turnBack = turnOutcome->result();
    EXPECT_EQ(written([&](TextWriter& w) { writeTurnServerResponse(w, turn); }),
              written([&](TextWriter& w) { writeTurnServerResponse(w, turnBack); }));
    EXPECT_STREQ("p&ss'w\"rd<>€", turnBack.servers[1].password);

    // The service's side read every request as it was sent.
    ASSERT_TRUE(responder.log.waitForCount(4));
    // Sending order can be expected, because each request was answered before the next one left.
    EXPECT_EQ((std::vector<std::string>{"clientPreHello answered", "clientHello answered",
                                        "clientKeepalive answered", "turnServerRequest answered"}),
              responder.log.snapshot());
    EXPECT_EQ(written([&](TextWriter& w) { writeClientHello(w, helloSent); }),
              written([&](TextWriter& w) { writeClientHello(w, helloReceived); }));
    EXPECT_EQ(90u, keepaliveReceived);

    // The server re-serialised the answer (other quoting or escaping), so the
    // readers read a text that none of our writers produced.
    const std::string helloText =
        written([&](TextWriter& w) { writeClientHelloResponse(w, hello); });
    const std::string arrived = client.traffic.receivedText();
    // Shows first that the recorded traffic does contain the answer; with nothing recorded, the
    // search for the exact text below would come up empty and pass for the wrong reason.
    EXPECT_NE(std::string::npos, arrived.find("clientHelloResponse"));
    EXPECT_EQ(std::string::npos, arrived.find(helloText));
}

// Covers two kinds of failure: no route recognises the element, or a route recognises it but its
// reader rejects it. They give different error codes at the client and different entries in the
// log.
TEST_F(HelloInterop, ARequestNoRouteReadsOrThatFailsItsReaderIsAnsweredWithAnError) {
    RequestResponder responder(*service.client, VnMessages::managementClientNamespace());
    HelloRequestReader helloReader;
    HelloRequest helloReceived{};
    responder.addRoute({"clientHello", isClientHello, &helloReader,
                        [&] { return helloReader.getRequest(&helloReceived); },
                        [&](TextWriter& w) { writeClientHelloResponse(w, helloAnswer()); }});
    Xmpp::CommonInterface& xmpp = *client.client;

    // The pre-hello has no route at the service's end.
    VnMessages::RequestBuffer<kClientPreHelloBufferSize> preHello;
    writeClientPreHello(preHello);
    auto unrouted = request<PreHelloResponseHandler, PreHelloResponse>(
        xmpp, serviceJid, Xmpp::IQ_GET, preHello, "clientPreHello");
    ASSERT_TRUE(unrouted && unrouted->wait());
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED), unrouted->code());

    // A number with a sign fails the hello reader: the session layer's answer
    // is an error, and the client's handler reports it.
    VnMessages::RequestBuffer<kClientHelloBufferSize> bad;
    // Written by hand, because writeClientHello takes numbers and would not put a plus sign in
    // front. The element name and namespace are right, so the route still matches and the refusal
    // comes from the reader.
    bad.printf("<clientHello xmlns=\"%s\" protocol=\"+1\" nextKeepalive=\"30\"/>",
               VnMessages::managementClientNamespace().text);
    auto refused = request<HelloResponseHandler, HelloResponse>(xmpp, serviceJid, Xmpp::IQ_GET, bad,
                                                                "clientHello");
    ASSERT_TRUE(refused && refused->wait());
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::STANZA_ERROR_BAD_REQUEST), refused->code());
    ASSERT_TRUE(responder.log.waitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"unmatched clientPreHello", "clientHello refused"}),
              responder.log.snapshot());
}

// The diagnostics report travels in a CDATA section, which the server turns
// into escaped text: the reader must get the same characters either way,
// including a "]]>" that the writer split across two sections.
class DiagnosticsCollector : public VnControlMessages::DiagnosticsRequestReader {
public:
    // Starts from empty, so text left by an earlier or aborted request does not run into the next
    // one.
    void requestStarted(bool*) override { text.clear(); }
    void requestText(const char* data, size_t length) override { text.append(data, length); }
    void requestComplete() override {}
    void requestAborted() override {}
    std::string text;  // receive thread until the request is answered
};

struct DiagnosticsAnswer {
    std::string text;
};

// Collects the answer text and completes the shared Outcome with it. The object deletes itself in
// responseComplete(), so it has to be created with new and must not be touched by its creator once
// the request has started.
class DiagnosticsRequester final : public VnControlMessages::DiagnosticsResponseHandler {
public:
    explicit DiagnosticsRequester(std::shared_ptr<VnInterop::Outcome<DiagnosticsAnswer>> out)
        : m_out(std::move(out)) {}
    void diagnosticsReceived(const char* text, size_t length) override {
        m_text.text.append(text, length);
    }
    void responseComplete() override {
        // The order matters: complete() uses members, and nothing of the object may be used after
        // the delete. The test has its own reference to the outcome, which therefore outlives this
        // handler.
        m_out->complete(m_errorCode, m_text);
        delete this;
    }

private:
    std::shared_ptr<VnInterop::Outcome<DiagnosticsAnswer>> m_out;
    DiagnosticsAnswer m_text;
};

// The report goes out in three pieces between startIqRequest and endIq. The service's end copies
// it to reportReceived, and the answer text comes back through the outcome.
TEST_F(HelloInterop, DiagnosticsReportAndAnswerArriveUnchanged) {
    RequestResponder responder(*service.client, VnMessages::controlNamespace());
    DiagnosticsCollector collector;
    std::string reportReceived;
    const std::string answer = std::string("Thanks, ") + kTricky + " ]]> noted";
    responder.addRoute({"diagnostics", VnControlMessages::isDiagnostics, &collector,
                        [&] {
                            // Copied while the request is being handled, since the collector
                            // clears its text when another request starts.
                            reportReceived = collector.text;
                            return !collector.failed();
                        },
                        [&](TextWriter& w) {
                            // The answer is composed by hand, with its text escaped and not in a
                            // CDATA section. The ]]> in it thus leaves as escaped text, while the
                            // one in the report tests the CDATA path.
                            w.writeString("<diagnosticsResponse xmlns=\"");
                            w.writeString(VnMessages::controlNamespace().text);
                            w.writeString("\"><line>");
                            w.writeXmlEscaped(answer.c_str());
                            w.writeString("</line></diagnosticsResponse>");
                        }});

    // Line breaks and a tab are included because element text has to keep them; in an attribute an
    // XML parser would turn them into spaces.
    const std::string report =
        std::string("Version 1.2 \"beta\"\nUser: ") + kTricky + "\nodd ]]> inside\n\ttab";
    auto outcome = std::make_shared<VnInterop::Outcome<DiagnosticsAnswer>>();
    auto* requester = new DiagnosticsRequester(outcome);
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    uint32_t handle = client->startIqRequest(serviceJid.data(), serviceJid.size(), id, sizeof id,
                                             Xmpp::IQ_GET, requester, 0);
    // If the request could not be started, no answer will come to trigger the handler's own
    // delete, so the test frees it. This has to happen before the ASSERT, which leaves the
    // function.
    if (!handle) delete requester;
    ASSERT_NE(0u, handle);
    VnMessages::RequestBuffer<VnControlMessages::kDiagnosticsPieceBufferSize> start, end;
    VnControlMessages::writeDiagnosticsRequestStart(start);
    VnControlMessages::writeDiagnosticsRequestEnd(end);
    // Has to hold the report together with what the writer adds when it splits the ]]> over two
    // sections.
    FixedTextBuffer<1024> body;
    VnControlMessages::writeDiagnosticsReportText(body, report.data(), report.size());
    ASSERT_EQ(VnMessages::VNMSG_OK, start.check("diagnostics"));
    // The element is complete only when start, body and end have been written in this order. These
    // checks are not fatal, so endIq is still reached if one fails.
    EXPECT_TRUE(client->writeIqPayload(handle, start.data(), start.length()));
    EXPECT_TRUE(client->writeIqPayload(handle, body.text(), body.usedLength()));
    EXPECT_TRUE(client->writeIqPayload(handle, end.data(), end.length()));
    ASSERT_TRUE(client->endIq(handle));

    ASSERT_TRUE(outcome->wait());
    EXPECT_EQ(0u, outcome->code());
    EXPECT_EQ(answer, outcome->result().text);
    // reportReceived is filled at the receiving end, so the log entry is awaited before it is
    // read.
    ASSERT_TRUE(responder.log.waitForEntry("diagnostics answered"));
    EXPECT_EQ(report, reportReceived);
}

}  // namespace
