// Links the Jingle layer's calls to the client models: every call the
// layer sets up (an incoming one through EventHandler, an outgoing one
// through callPeer) becomes a models Call of the tree, which drives the
// session (accept, hang up) and hears of its accept and end.
//
// Owner: the session layer, one per tree, made before the layer's calls can
// arrive and deleted after JingleCalls has stopped handing calls out; the
// user models outlive it. The Calls own their sessions.
// Threads: newCall and the session reports arrive on the layer's worker;
// callPeer on any thread without the tree lock.
#pragma once

#include "client_core/jingle_calls/jingle_calls.h"
#include "client_core/models/call.h"

namespace ClientCore {
namespace Jingle {

class JingleCallModels : public EventHandler {
public:
    explicit JingleCallModels(Models::UserModels* user) : m_user(user) {}

    // An incoming call: made a models Call (or hung up when none can be made).
    void newCall(CallInterface* call) override;
    // Links a call the layer made (outgoing); null when call is null or no
    // model could be made (the call is then hung up).
    Models::Call* adopt(CallInterface* call);

private:
    Models::UserModels* const m_user;  // outlives this
};

}  // namespace Jingle
}  // namespace ClientCore
