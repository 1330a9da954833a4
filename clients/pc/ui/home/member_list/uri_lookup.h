// The meeting-address lookup behind Return in a member list's entry line.
//
// A lookup is one UriLookupHandler: the session layer reports to it once,
// on a network thread, and it posts an EventUriLookupReturned to its
// receiver, but only while the receiver is attached. The receiver (the
// entry line) holds the handler and, when it no longer wants the answer
// (a newer Return, its own end), calls detachAndCancel: once that returns
// no event is posted any more and the lookup is cancelled. The handler
// lives as long as the receiver holds it or the lookup may still report
// (shared ownership: the two ends are on different threads).
//
// Threads: start and detachAndCancel on the GUI thread; the reports on the
// thread the session layer reports on.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <cstdint>
#include <memory>

#include "client_core/lookups/conference_lookups.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

class QObject;

namespace Desko {
namespace Ui {

// Where meeting lookups go (GUI thread): the program's session layer, or a
// stand-in of a test.
class ConferenceLookupService {
public:
    virtual ~ConferenceLookupService() = default;
    // type: VnManagementClientMessages::UriLookupType. The running lookup,
    // or null when nothing was sent (no report follows then).
    virtual ClientCore::VnControl::ConferenceUriLookup* lookupConferenceUri(
        const QByteArray& term, uint32_t type,
        ClientCore::VnControl::ConferenceUriLookupResponseHandler* handler) = 0;
    // After it returns the lookup's handler gets no report.
    virtual void cancelConferenceUriLookup(ClientCore::VnControl::ConferenceUriLookup* lookup) = 0;
};

// The service used by default: the one set (null restores the program's,
// which asks the management server over the program's XMPP client).
void setConferenceLookupService(ConferenceLookupService* service);
ConferenceLookupService* conferenceLookupService();

// Posted to the entry line with a lookup's answer. The type number is taken
// once from Qt's pool of user event types.
class EventUriLookupReturned : public QEvent {
public:
    // The number, taken from Qt's pool on first use, on the GUI thread: the
    // home screen's registerEventTypes asks first (after the address-hint
    // event's), and a lookup's start asks before any answer can come.
    static QEvent::Type eventType();

    EventUriLookupReturned(
        uint64_t serial, bool found,
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& details)
        : QEvent(eventType()), serial(serial), found(found), details(details) {}

    uint64_t serial;  // which lookup of the receiver answered
    bool found;
    // Cleared when nothing was found.
    VnManagementClientMessages::ConferenceUriLookupResultRequest details;
};

class UriLookupHandler final : public ClientCore::VnControl::ConferenceUriLookupResponseHandler {
    struct Private {};

public:
    // GUI thread: asks the service about term ("uri" lookup); the answer is
    // posted to receiver tagged with serial. Null when nothing was sent.
    static std::shared_ptr<UriLookupHandler> start(ConferenceLookupService* service,
                                                   QObject* receiver, const QByteArray& term,
                                                   uint64_t serial);

    UriLookupHandler(Private, ConferenceLookupService* service, QObject* receiver, uint64_t serial);

    // GUI thread: no event is posted once this returns; a lookup that has
    // not reported is cancelled. Idempotent.
    void detachAndCancel();

    // Network thread.
    void uriLookupSucceeded(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& result) override;
    void uriLookupFailed() override;

private:
    void report(bool found,
                const VnManagementClientMessages::ConferenceUriLookupResultRequest& details);

    ConferenceLookupService* const m_service;  // lives for the program
    const uint64_t m_serial;
    ClientCore::VnControl::ConferenceUriLookup* m_lookup = nullptr;  // GUI thread only
    VnStdMutex m_mutex;
    QObject* m_receiver VN_GUARDED_BY(m_mutex);  // null once detached
    // The running lookup's hold on this handler, dropped by its report or
    // by the cancel.
    std::shared_ptr<UriLookupHandler> m_self VN_GUARDED_BY(m_mutex);
};

}  // namespace Ui
}  // namespace Desko
