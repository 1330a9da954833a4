// The program's sign-in stack for tests that sign in to a local service:
// the XMPP client, the session layer, the user models and the event cannon,
// made once per process as main makes them, and the end of a sign-in.
// GUI thread; the application object exists before makeSignInStack.
#pragma once

#include <string>

namespace DeskoUiTesting {

// Once per process (later calls do nothing).
void makeSignInStack();
// Disconnects and waits (processing events) until the client is neither
// connecting nor connected and the models have signalled their end, then
// joins the ended connection's threads. False when the wait timed out.
bool endSignIn();
// The management server the signed-in user models learnt; empty before.
std::string managementServer();

}  // namespace DeskoUiTesting
