// Watches the status node a call bridge names in its hello answer and
// reports the bridge going up or down. Owner: the session services, which
// make one per watched node and delete it to stop watching (the destructor
// unsubscribes). Reports run on the XMPP receive thread.
#pragma once

#include <cstdint>

#include "protocols/vn_management_client_messages/profile_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Xmpp {

class ServerStatusEventHandler {
public:
    virtual ~ServerStatusEventHandler() = default;
    virtual void serverUp() = 0;
    virtual void serverDown() = 0;
};

class ServerStatusMonitor : public VnManagementClientMessages::ServerStatusReceiver {
public:
    // Subscribes to node on server (no item history). handler and client
    // outlive the monitor.
    ServerStatusMonitor(ServerStatusEventHandler* handler, ::Xmpp::CommonInterface* client,
                        const char* server, const char* node);

    void serverUp() override;
    void serverDown(uint32_t reason) override;

private:
    ServerStatusEventHandler* const m_handler;  // the session services; outlive this
};

}  // namespace Xmpp
}  // namespace ClientCore
