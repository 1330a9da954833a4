// Desko::Ui::UiEventCannon: the one object to which the XMPP event handler
// posts connection events from network threads; on the GUI thread it does the
// model work that must come first and emits the matching signal. Made once on
// the GUI thread with create; lives until the process ends.
#pragma once

#include <QObject>
#include <cstdint>

#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/xmpp_network.h"

namespace Desko {
namespace Ui {

class UiEventCannon : public QObject {
    Q_OBJECT

public:
    // GUI thread: registers the three event types (connected, disconnected,
    // certificate failure) and makes the cannon (again the same one).
    static UiEventCannon* create();
    static UiEventCannon* instance();

    // Any thread: each posts one event to the cannon.
    static void postXmppConnected();
    static void postXmppDisconnected(::Xmpp::DISCONNECT_REASON reason);
    static void postXmppCertificateFailure(Ssl::hostnameValidationResult validationResult,
                                           Ssl::certificateStatus certificateStatus);

signals:
    void xmppConnected();
    void xmppDisconnected(::Xmpp::DISCONNECT_REASON reason);
    void xmppCertificateFailure(Ssl::hostnameValidationResult validationResult,
                                Ssl::certificateStatus certificateStatus);

protected:
    bool event(QEvent* event) override;

private:
    UiEventCannon() = default;
};

}  // namespace Ui
}  // namespace Desko
