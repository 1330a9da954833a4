// Pre-hello and hello: the two one-shot senders that find the call bridge
// serving this client and introduce the client to it.
//
// PreHelloSender walks the server's entities (component lookup), sends each
// "clientPreHello", keeps each usable answer as a CallBridgeCandidate, feeds
// the call-bridge probes and, once the lookup is complete and no answer is
// outstanding, runs the call-bridge choice (call_bridge_choice.h), which
// reports to the PreHelloResponseEventHandler.
//
// HelloSender sends "clientHello" (protocol 1, nextKeepalive twice the
// period) to one named bridge or to every entity the lookup finds, and
// reports each accepting bridge and, when none accepted, one failure.
//
// Ownership: the user models' side makes and deletes both. Deleting a
// PreHelloSender ends it: IQs and the lookup still running end quietly when
// the stream completes them, and no report follows. Deleting a HelloSender
// only lets go of it: its clientHello IQs go on and still report (so its
// handler must outlive them), which is how a hello ends by itself.
//
// Threads: constructors and destructors on the maker's thread; lookup and IQ
// completions on the XMPP receive thread (time-outs on the housekeeping
// thread), serialised by the sender's own lock; reports are made without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/vn_control/vn_control.h"
#include "protocols/vn_management_client_messages/hello_messages.h"

class VnTimerSystem;

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// One answered pre-hello.
struct CallBridgeCandidate {
    std::string name;  // the bridge's JID
    VnManagementClientMessages::PreHelloResponse response;
};

class PreHelloSender {
public:
    PreHelloSender(VnTimerSystem* timers, ::Xmpp::CommonInterface* client,
                   PreHelloResponseEventHandler* handler);
    ~PreHelloSender();
    PreHelloSender(const PreHelloSender&) = delete;
    PreHelloSender& operator=(const PreHelloSender&) = delete;

    // True when the lookup could not start: nothing will be reported.
    bool isFinished() const;

    class Core;  // src/

private:
    std::shared_ptr<Core> m_core;
};

class HelloSender {
public:
    // clientHello to every entity the component lookup finds.
    HelloSender(::Xmpp::CommonInterface* client, HelloResponseEventHandler* handler,
                uint32_t keepaliveSeconds);
    // clientHello to bridgeJid only, at once.
    HelloSender(::Xmpp::CommonInterface* client, HelloResponseEventHandler* handler,
                const char* bridgeJid, uint32_t keepaliveSeconds);
    ~HelloSender();
    HelloSender(const HelloSender&) = delete;
    HelloSender& operator=(const HelloSender&) = delete;

    // True when nothing was pending right after construction (the lookup did
    // not start, or the single clientHello could not be sent).
    bool isFinished() const { return m_finished; }

    class Core;  // src/

private:
    std::shared_ptr<Core> m_core;
    bool m_finished = false;
};

}  // namespace VnControl
}  // namespace ClientCore
