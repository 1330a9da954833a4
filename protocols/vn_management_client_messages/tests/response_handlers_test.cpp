#include <gtest/gtest.h>

#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_messages_common/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

// A requester as the session layer makes it: counts its completions.
template <class Handler>
class Requester : public Handler {
public:
    void responseComplete() override { ++completions; }
    int completions = 0;
};

class ResponseHandlers : public MessageTest {};

TEST_F(ResponseHandlers, ResultPayloadReachesTheRecord) {
    Requester<HelloResponseHandler> hello;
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
    error.setError(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "gone");
    error.endDocument();
    PreHelloResponse r{};
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, error.getResult(&r));
    EXPECT_EQ(1, error.completions);

    Requester<KeepaliveResponseHandler> timeout;
    timeout.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, timeout.getError());
    EXPECT_EQ(1, timeout.completions);

    Requester<CallConferenceResponseHandler> aborted;
    aborted.resultReceived(0);
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(mc("<calling xmlns=\"{ns}\"><x/></calling>")));
    events.replayAborted(aborted, 2);
    vn_guid g;
    EXPECT_EQ(Xmpp::STANZA_ERROR_STREAM_ABORTED, aborted.getResult(&g));
    EXPECT_EQ(1, aborted.completions);
}

TEST_F(ResponseHandlers, MalformedTurnServersGiveCodeTwo) {
    Requester<TurnServerResponseHandler> handler;
    handler.resultReceived(0);
    readInto(handler, mc("<turnServerResponse xmlns=\"{ns}\"><turnServer ip=\"1.1.1.1\" "
                         "port=\"1\"/></turnServerResponse>"));
    TurnServerList list{};
    EXPECT_EQ(2u, handler.getResult(&list));
    EXPECT_EQ(1u, list.count);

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
    setText(call.passcode, std::string(199, '&'));  // escapes grow five-fold
    VnMessages::RequestBuffer<kCallConferenceBufferSize> buffer;
    writeCallConference(buffer, call);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, buffer.check("callConference"));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("callConference request of"));
}

}  // namespace
