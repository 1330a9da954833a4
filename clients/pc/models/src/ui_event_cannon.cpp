/*
 * Posts what is learned about the XMPP connection as Qt events to a single object, whose event()
 * acts on the models and then emits the matching signal. The event types and the object are
 * globals filled by create(), so create() has to come before the first post; until then instance()
 * answers null. The post functions just queue: the models change when the event is delivered.
 */
#include "clients/pc/models/ui_event_cannon.h"

#include <QCoreApplication>
#include <QEvent>

#include "client_core/qt_ui/post_event.h"
#include "client_core/vn_control/vn_control.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"

namespace Desko {
namespace Ui {
namespace {

QEvent::Type g_connected = QEvent::None;
QEvent::Type g_disconnected = QEvent::None;
QEvent::Type g_certificateFailure = QEvent::None;
UiEventCannon* g_cannon = nullptr;

class EventXmppDisconnected : public QEvent {
public:
    // Takes its type number from g_disconnected at construction; event() goes by that number when
    // it casts back.
    explicit EventXmppDisconnected(::Xmpp::DISCONNECT_REASON reason)
        : QEvent(g_disconnected), reason(reason) {}
    const ::Xmpp::DISCONNECT_REASON reason;
};

class EventXmppCertificateFailure : public QEvent {
public:
    EventXmppCertificateFailure(Ssl::hostnameValidationResult validation,
                                Ssl::certificateStatus status)
        : QEvent(g_certificateFailure), validationResult(validation), certificateStatus(status) {}
    const Ssl::hostnameValidationResult validationResult;
    const Ssl::certificateStatus certificateStatus;
};

}  // namespace

UiEventCannon* UiEventCannon::create() {
    // A later call answers the same object and registers nothing, so the type numbers stay good
    // for events already queued.
    if (g_cannon) return g_cannon;
    g_connected = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_disconnected = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_certificateFailure = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_cannon = new UiEventCannon();
    return g_cannon;
}

UiEventCannon* UiEventCannon::instance() {
    return g_cannon;
}

void UiEventCannon::postXmppConnected() {
    ClientCore::QtUi::postEvent(g_cannon, new QEvent(g_connected));
}

void UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_REASON reason) {
    ClientCore::QtUi::postEvent(g_cannon, new EventXmppDisconnected(reason));
}

void UiEventCannon::postXmppCertificateFailure(Ssl::hostnameValidationResult validationResult,
                                               Ssl::certificateStatus certificateStatus) {
    ClientCore::QtUi::postEvent(g_cannon,
                       new EventXmppCertificateFailure(validationResult, certificateStatus));
}

bool UiEventCannon::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    const QEvent::Type type = event->type();
    if (type == g_connected) {
        // Events queued before the connection came up are delivered first.
        Models::getModelEventHandler()->processAllEvents();
        Models::restartDiscovery();
        emit xmppConnected();
        return true;
    }
    if (type == g_disconnected) {
        // The cast rests on the type number alone: EventXmppDisconnected is the class built with
        // g_disconnected.
        const ::Xmpp::DISCONNECT_REASON reason = static_cast<EventXmppDisconnected*>(event)->reason;
        // Media sessions answer to calls: they end before the models do.
        ClientCore::VnControl::xmppDisconnected();
        Models::destroyAllModels(reason);
        // Emitted after the teardown, so a directly connected slot runs when destroyAllModels has
        // already been called.
        emit xmppDisconnected(reason);
        return true;
    }
    if (type == g_certificateFailure) {
        auto* failure = static_cast<EventXmppCertificateFailure*>(event);
        emit xmppCertificateFailure(failure->validationResult, failure->certificateStatus);
        return true;
    }
    // Qt's own events, such as the deferred delete behind deleteLater(), still need the base
    // class.
    return QObject::event(event);
}

}  // namespace Ui
}  // namespace Desko
