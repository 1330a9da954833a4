#include "clients/pc/ui/call_quality_bar/connection_lost_object.h"

#include <QTimerEvent>
#include <cstdio>

#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

namespace {

class ProgramConnection : public ConnectionServices {
public:
    bool isConnecting() override { return Xmpp::isConnecting(); }
    void connect() override { Xmpp::connect(true); }
};

ConnectionServices* programConnection() {
    static ProgramConnection connection;
    return &connection;
}

}  // namespace

ConnectionLostObject::ConnectionLostObject(ConnectionServices* services, QObject* parent)
    : ReconnectInterface(parent), m_services(services ? services : programConnection()) {
    startRetryTimer(kFirstRetryMs);
    if (UiEventCannon* cannon = UiEventCannon::instance())
        QObject::connect(cannon, &UiEventCannon::xmppDisconnected, this,
                         &ConnectionLostObject::connectionFailed);
}

ConnectionLostObject::~ConnectionLostObject() = default;

void ConnectionLostObject::startRetryTimer(int delayMs) {
    stopRetryTimer();
    m_delayMs = delayMs;
    m_timer = startTimer(delayMs, Qt::CoarseTimer);
}

void ConnectionLostObject::stopRetryTimer() {
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void ConnectionLostObject::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer || m_timer == 0) return;
    // An attempt under way is waited for: the timer ticks on.
    if (m_services->isConnecting()) return;
    stopRetryTimer();
    printf("Reconnecting to the XMPP server\n");
    m_services->connect();
}

// Every failed attempt: the next one after twice the delay, up to 128 s. A
// retry timer still running (a drop while it waited) is replaced, so that
// only one runs.
void ConnectionLostObject::connectionFailed(::Xmpp::DISCONNECT_REASON reason) {
    if (reason == ::Xmpp::DISCONNECT_ORDERLY) return;  // the window ends this object
    startRetryTimer(kFirstRetryMs << m_doublings);
    if (m_doublings < kMaxDoublings) ++m_doublings;
}

void ConnectionLostObject::interfacesChanged() {
    if (m_services->isConnecting()) return;
    stopRetryTimer();
    printf("Network interfaces changed: reconnecting to the XMPP server\n");
    m_services->connect();
}

}  // namespace Ui
}  // namespace Desko
