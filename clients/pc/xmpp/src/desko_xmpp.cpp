/*
 * Wraps a single XMPP client in free functions and turns its stream callbacks into UI events.
 * initialise creates the handler and the client; until it has succeeded, the operations do nothing
 * and the queries report an empty or disconnected state. connect claims the connecting flag and
 * starts the stream, whose threads then report back through the handler. The two atomic flags
 * carry the connection state between those threads and the callers.
 */
#include "clients/pc/xmpp/desko_xmpp.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "client_core/vn_control/vn_control.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"

namespace Desko {
namespace Xmpp {

namespace {

// Presence show value "none": plainly available.
constexpr uint32_t kShowAvailable = 4;
// Client type of this program: pc.
constexpr uint32_t kClientTypePc = 4;

std::atomic<bool> g_connected{false};
// Set by connect and cleared only by connectionDown, so it stays true while the stream is up and a
// further connect is refused then too.
std::atomic<bool> g_connecting{false};
::Xmpp::ClientInterface* g_client = nullptr;

class XmppEventHandler : public ::Xmpp::CommonEventHandler {
public:
    // Stream thread.
    void connectionUp() override {
        // Set before the event is posted, so whoever handles the event already finds isConnected
        // true.
        g_connected = true;
        Ui::UiEventCannon::postXmppConnected();
        setPresence(kShowAvailable, "Online with Tavrin");
    }
    void connectionDown(uint32_t reason) override {
        // Both flags drop before the event goes out, so a handler that reconnects at once is not
        // refused by connect.
        g_connected = false;
        g_connecting = false;
        Ui::UiEventCannon::postXmppDisconnected(static_cast<::Xmpp::DISCONNECT_REASON>(reason));
    }
    void certificateFailure(uint32_t validation, uint32_t status) override {
        Ui::UiEventCannon::postXmppCertificateFailure(
            static_cast<Ssl::hostnameValidationResult>(validation),
            static_cast<Ssl::certificateStatus>(status));
    }
};

XmppEventHandler* g_handler = nullptr;
::Xmpp::FileNetworkLogger* g_logger = nullptr;

}  // namespace

void initialise(FILE** logFile) {
    if (g_client) return;
    g_handler = new XmppEventHandler;
    g_client = ClientCore::VnControl::createXmppClient(g_handler);
    // With no client g_client stays null, which the null checks of the other operations rely on.
    if (!g_client) return;
    if (logFile) {
        g_logger = new ::Xmpp::FileNetworkLogger(logFile);
        g_client->setNetworkLogger(g_logger);
    }
    g_client->setClientType(kClientTypePc);
}

::Xmpp::ClientInterface* getClient() {
    return g_client;
}

void connect(bool useStartTls) {
    if (!g_client) return;
    bool expected = false;
    // Test and set in one atomic step: of two simultaneous callers, one changes false to true and
    // goes on, the other returns.
    if (!g_connecting.compare_exchange_strong(expected, true)) return;
    g_client->connect(useStartTls);
}

void disconnect() {
    if (g_client) g_client->disconnect();
}

void waitUntilIdle() {
    if (g_client) g_client->waitUntilIdle();
}

bool isConnected() {
    return g_connected;
}
bool isConnecting() {
    return g_connecting;
}

void setJid(const char* jid) {
    if (!g_client || !jid) return;
    char escaped[3072];
    ::Xmpp::escapeJid(escaped, sizeof escaped, jid, strlen(jid));
    g_client->setJid(escaped);
}

void setPassword(const char* password) {
    if (g_client) g_client->setPassword(password);
}

void setServerAddress(const char* host, uint16_t port) {
    if (g_client) g_client->setServerAddress(host, port);
}

void setPresence(uint32_t show, const char* status) {
    if (!g_client) return;
    g_client->setPresenceStatus(show, status);
    g_client->sendPresenceStatus();
}

size_t getBareJid(char* buffer, size_t size) {
    if (!g_client) {
        // Leaves a valid empty string, but a buffer of size 0 is not touched.
        if (size) buffer[0] = 0;
        return 0;
    }
    return g_client->getBareJid(buffer, size);
}

size_t ownJid(char* buffer, size_t size) {
    if (!g_client) {
        if (size) buffer[0] = 0;
        return 0;
    }
    return g_client->getFullJid(buffer, size);
}

void certificateDecision(bool accept) {
    if (g_client) g_client->certificateDecision(accept);
}

void dropNetwork() {
    if (g_client) g_client->dropNetwork();
}

void networkChanged() {
    if (g_client && g_connected) g_client->networkChanged();
}

void dumpConnectionState(TextWriter* writer) {
    if (!writer) return;
    if (g_client && g_connected) {
        IpAddress address;
        // Without a server address this line is left out, yet the choice log below is still
        // written.
        if (g_client->getServerAddress(&address)) writer->printf("Connected to %I\n", &address);
        ClientCore::VnControl::writeCallBridgeChoiceLog(writer);
    } else {
        writer->printf("Connection down\n");
    }
}

}  // namespace Xmpp
}  // namespace Desko
