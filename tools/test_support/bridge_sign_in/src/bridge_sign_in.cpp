/*
 * Signs a test client in to the local service and exchanges a hello with a bridge, reporting each
 * failure as text. The hello travels as an XMPP IQ get over the connection that the sign-in
 * opened, so signing in has to come first. The combined function passes the text of the first
 * failing step straight back.
 */
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"

#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_messages_interop/requester.h"

namespace TestSupport {

namespace Mc = VnManagementClientMessages;

std::string signInAs(const BridgeSimulator& service, int user, XmppTest::TestClient& client) {
    client.configure(service.userJid(user), service.password(user), "127.0.0.1",
                     service.clientPort());
    if (!client.signIn()) return "user " + std::to_string(user) + " did not sign in";
    return "";
}

std::string sayHello(XmppTest::TestClient& client, const std::string& bridgeJid) {
    VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> hello;
    Mc::writeClientHello(hello, Mc::HelloRequest{Mc::kClientProtocolVersion, 60});
    auto answer = VnInterop::request<Mc::HelloResponseHandler, Mc::HelloResponse>(
        *client.client, bridgeJid, Xmpp::IQ_GET, hello, "clientHello");
    // An empty answer means there is no request to wait for, so this test must precede the calls
    // through it.
    if (!answer) return "the hello to " + bridgeJid + " was not sent";
    if (!answer->wait()) return "the hello to " + bridgeJid + " got no answer";
    // Zero is the one code taken as success.
    if (answer->code() != 0)
        return "the hello to " + bridgeJid + " failed with " + std::to_string(answer->code());
    return "";
}

std::string signInWithHello(const BridgeSimulator& service, int user,
                            XmppTest::TestClient& client) {
    const std::string signedIn = signInAs(service, user, client);
    return signedIn.empty() ? sayHello(client, service.bridgeJid()) : signedIn;
}

}  // namespace TestSupport
