/*
 * Passes a status node's up and down reports from the receiver base class to the handler, dropping
 * the reason for a going-down.
 */
#include "client_core/xmpp/server_status_monitor.h"

namespace ClientCore {
namespace Xmpp {

// The base takes node before server, the reverse of this constructor.
ServerStatusMonitor::ServerStatusMonitor(ServerStatusEventHandler* handler,
                                         ::Xmpp::CommonInterface* client, const char* server,
                                         const char* node)
    : ServerStatusReceiver(*client, node, server), m_handler(handler) {}

void ServerStatusMonitor::serverUp() {
    m_handler->serverUp();
}

void ServerStatusMonitor::serverDown(uint32_t) {
    m_handler->serverDown();
}

}  // namespace Xmpp
}  // namespace ClientCore
