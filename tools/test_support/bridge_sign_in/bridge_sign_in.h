// A client of the local service (tools/test_support/bridge_simulator.h)
// signing in and saying hello to a call bridge, as a user's client does
// before it asks the bridge anything. Each returns "" on success, else what
// failed. On the test's thread; the service and the client are the test's.
#pragma once

#include <string>

#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_simulator.h"

namespace TestSupport {

// Signs client in as user n (1-based) of the service, on its client port.
[[nodiscard]] std::string signInAs(const BridgeSimulator& service, int user,
                                   XmppTest::TestClient& client);
// Has the signed-in client say hello to the bridge with that JID and waits
// for the bridge's answer, which must be a success.
[[nodiscard]] std::string sayHello(XmppTest::TestClient& client, const std::string& bridgeJid);
// Both: user n signs in, then says hello to the service's first bridge.
[[nodiscard]] std::string signInWithHello(const BridgeSimulator& service, int user,
                                          XmppTest::TestClient& client);

}  // namespace TestSupport
