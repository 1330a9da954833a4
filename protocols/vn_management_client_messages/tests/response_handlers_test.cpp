/*
 * Checks the path of a request and its answer: composing a payload in a fixed buffer, sending it
 * through a stream, and turning the reply into a record or an error code. A response handler is
 * first told how the request ended, then fed the payload if there is one, and afterwards asked for
 * its result, where 0 means success. Completion is counted, because a requester should hear of it
 * once whether the answer is a result, an error, a timeout or an abort. A fake stream stands in
 * for the connection, so sent requests and subscriptions can be inspected.
 */
#include <gtest/gtest.h>

#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"
#include "protocols/xmpp/testing/fake_stream.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

// A requester as the session layer makes it: counts its completions.
template <class Handler>
class Requester : public Handler {
public:
    // A count, not a flag, so a second completion would fail a test just as a missing one would.
    void responseComplete() override { ++completions; }
    int completions = 0;
};

class ResponseHandlers : public MessageTest {};

TEST_F(ResponseHandlers, ResultPayloadReachesTheRecord) {
    Requester<HelloResponseHandler> hello;
    // The handler is told that a result is coming before the payload is read into it. getResult is
    // called only after the document has ended.
    hello.resultReceived(0);
    HelloResponse sent{};
    sent.protocol = 4;
    setText(sent.display, "Ann");
    readInto(hello, written([&](TextWriter& w) { writeClientHelloResponse(w, sent); }));
    HelloResponse got{};
    EXPECT_EQ(0u, hello.getResult(&got));
    EXPECT_EQ(1, hello.completions);
    EXPECT_EQ(4u, got.protocol);
    EXPECT_STREQ("Ann", got.display);

    Requester<ConferenceUriLookupResponseHandler> lookup;
    lookup.resultReceived(0);
    readInto(lookup, written([](TextWriter& w) {
                 writeLookingUp(w, guidOf("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
             }));
    vn_guid session;
    EXPECT_EQ(0u, lookup.getResult(&session));
    EXPECT_EQ("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", guidText(session));
}

TEST_F(ResponseHandlers, ErrorTimeoutAndAbortGiveTheirCodes) {
    Requester<PreHelloResponseHandler> error;
    // An error answer has no payload here: the document ends straight away, and getResult gives
    // back the condition passed to setError.
    error.setError(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "gone");
    error.endDocument();
    PreHelloResponse r{};
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, error.getResult(&r));
    EXPECT_EQ(1, error.completions);

    Requester<KeepaliveResponseHandler> timeout;
    // A timeout completes the request by itself, with no document following it.
    timeout.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, timeout.getError());
    EXPECT_EQ(1, timeout.completions);

    Requester<CallConferenceResponseHandler> aborted;
    aborted.resultReceived(0);
    // The payload is recorded first and then replayed as an aborted document. The handler still
    // completes once, and the abort code takes the place of a record.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(mc("<calling xmlns=\"{ns}\"><x/></calling>")));
    events.replayAborted(aborted, 2);
    vn_guid g;
    EXPECT_EQ(Xmpp::STANZA_ERROR_STREAM_ABORTED, aborted.getResult(&g));
    EXPECT_EQ(1, aborted.completions);
}

// The server in the first answer has no username or password, which gives code 2, yet the list
// still holds one entry. A caller must therefore look at the code and not only at the count.
TEST_F(ResponseHandlers, MalformedTurnServersGiveCodeTwo) {
    Requester<TurnServerResponseHandler> handler;
    handler.resultReceived(0);
    readInto(handler, mc("<turnServerResponse xmlns=\"{ns}\"><turnServer ip=\"1.1.1.1\" "
                         "port=\"1\"/></turnServerResponse>"));
    TurnServerList list{};
    EXPECT_EQ(2u, handler.getResult(&list));
    EXPECT_EQ(1u, list.count);

    // Here the server's details stand on the outer element itself, and they still count as one
    // server. The list is reused and its count is 1, not 2, so getResult replaces the old content.
    Requester<TurnServerResponseHandler> good;
    good.resultReceived(0);
    readInto(good, mc("<turnServerResponse xmlns=\"{ns}\" ip=\"1.1.1.1\" port=\"1\" "
                      "username=\"u\" password=\"p\"/>"));
    EXPECT_EQ(0u, good.getResult(&list));
    EXPECT_EQ(1u, list.count);
}

TEST_F(ResponseHandlers, ComposedRequestsFitTheirBuffers) {
    // The longest base URI still leaves each fixed request within its buffer.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    VnMessages::RequestBuffer<kClientHelloBufferSize> hello;
    // 4294967295 is the largest 32-bit value and, with ten digits, also the longest to write.
    writeClientHello(hello, HelloRequest{4294967295u, 4294967295u});
    EXPECT_EQ(VnMessages::VNMSG_OK, hello.check("clientHello"));
    VnMessages::RequestBuffer<kClientKeepaliveBufferSize> keepalive;
    writeClientKeepalive(keepalive, 4294967295u);
    EXPECT_EQ(VnMessages::VNMSG_OK, keepalive.check("clientKeepalive"));
    VnMessages::RequestBuffer<kClientPreHelloBufferSize> preHello;
    writeClientPreHello(preHello);
    EXPECT_EQ(VnMessages::VNMSG_OK, preHello.check("clientPreHello"));
    VnMessages::RequestBuffer<kTurnServerRequestBufferSize> turn;
    writeTurnServerRequest(turn);
    EXPECT_EQ(VnMessages::VNMSG_OK, turn.check("turnServerRequest"));

    // A call request whose texts overflow its buffer is refused, never cut.
    ASSERT_TRUE(VnMessages::setBaseUri(kBase));
    CallConferenceRequest call{};
    // Each ampersand becomes five characters, so 199 of them take 995 before the rest of the
    // request is counted.
    setText(call.passcode, std::string(199, '&'));  // escapes grow five-fold
    VnMessages::RequestBuffer<kCallConferenceBufferSize> buffer;
    writeCallConference(buffer, call);
    // Capturing has to begin before check, which prints the message about the overlong request.
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, buffer.check("callConference"));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("callConference request of"));
}

using XmppTesting::FakeStream;

class HelloRequester : public HelloResponseHandler {
public:
    void responseComplete() override {}
};

// The same stream is used throughout, so the number of sent requests also shows when nothing went
// out.
TEST_F(ResponseHandlers, SendRequestSendsWholePayloadsOnly) {
    FakeStream stream;
    VnMessages::RequestBuffer<kClientHelloBufferSize> payload;
    writeClientHello(payload, HelloRequest{kClientProtocolVersion, 120});
    HelloRequester requester;
    EXPECT_EQ(VnMessages::VNMSG_OK,
              VnMessages::sendRequest(stream, "cb@example.com", 14, Xmpp::IQ_GET, payload,
                                      "clientHello", &requester));
    std::vector<XmppTesting::SentIq> sent = stream.sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("cb@example.com", sent[0].to);
    EXPECT_EQ(16u, sent[0].id.size());
    EXPECT_EQ(Xmpp::IQ_GET, sent[0].type);
    EXPECT_EQ(payload.data(), sent[0].payload);
    EXPECT_EQ(&requester, sent[0].handler);

    VnMessages::RequestBuffer<kCallConferenceBufferSize> call;
    CallConferenceRequest request{};
    // A double quote grows to six characters when escaped, so 199 of them need 1194 and overflow
    // the buffer.
    setText(request.uri, std::string(199, '"'));
    writeCallConference(call, request);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG,
              VnMessages::sendRequest(stream, nullptr, 0, Xmpp::IQ_GET, call, "callConference",
                                      &requester));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1u, stream.sent().size());  // nothing cut short went out

    // This payload went out earlier, so only the stream's refusal can cause the failure, and it
    // has a code of its own, distinct from the one for an overlong request.
    stream.setAcceptSends(false);
    EXPECT_EQ(VnMessages::VNMSG_E_SEND_FAILED,
              VnMessages::sendRequest(stream, nullptr, 0, Xmpp::IQ_GET, payload, "clientHello",
                                      &requester));
}

// Passing the stream interface, a node and a service to the base class makes it subscribe during
// construction, unlike the default-constructed receiver, which reports that it is not subscribed.
class Monitor : public ServerStatusReceiver {
public:
    Monitor(Xmpp::CommonInterface& xmpp) : ServerStatusReceiver(xmpp, "urn:node", "pubsub.x") {}
    void serverUp() override { ++ups; }
    void serverDown(uint32_t) override {}
    int ups = 0;
};

TEST_F(ResponseHandlers, ServerStatusReceiverSubscribesWithoutHistoryAndUnsubscribes) {
    FakeStream stream;
    {
        // The inner scope destroys the monitor before the last check, because its destruction is
        // what unsubscribes.
        Monitor monitor(stream);
        EXPECT_TRUE(monitor.subscribed());
        ASSERT_EQ(1u, stream.subscriptionCount());
        EXPECT_EQ("urn:node", stream.subscription(0).node);
        // A maximum of zero items asks for no past ones, so an old status cannot be taken for a
        // current one.
        EXPECT_EQ(0, stream.subscription(0).maximumItems);
        monitor.itemStart(nullptr, nullptr, 0, nullptr, 0);
        readInto(monitor, written([](TextWriter& w) { writeServerUp(w); }));
        EXPECT_EQ(1, monitor.ups);
    }
    // Exactly one unsubscribe is expected for the one subscription.
    EXPECT_EQ(1, stream.subscription(0).unsubscribes);
}

}  // namespace
