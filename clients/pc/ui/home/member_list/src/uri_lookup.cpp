#include "clients/pc/ui/home/member_list/uri_lookup.h"

#include <QObject>
#include <atomic>

#include "client_core/qt_ui/post_event.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp/client.h"

namespace Desko {
namespace Ui {

namespace VnControl = ClientCore::VnControl;
namespace Mc = VnManagementClientMessages;

namespace {

// The management server's lookup over the program's XMPP client.
class ProgramConferenceLookups : public ConferenceLookupService {
public:
    VnControl::ConferenceUriLookup* lookupConferenceUri(
        const QByteArray& term, uint32_t type,
        VnControl::ConferenceUriLookupResponseHandler* handler) override {
        ClientCore::Models::UserModels* models = Desko::Models::getUserModels();
        ::Xmpp::ClientInterface* client = Desko::Xmpp::getClient();
        if (!models || !client) return nullptr;
        char server[256] = {};
        models->getManagementServer(server, sizeof server);
        if (!server[0]) return nullptr;
        return VnControl::startConferenceUriLookup(term.constData(), type, handler, client, server);
    }
    void cancelConferenceUriLookup(VnControl::ConferenceUriLookup* lookup) override {
        VnControl::cancelConferenceUriLookup(lookup);
    }
};

ConferenceLookupService* g_service = nullptr;  // GUI thread

}  // namespace

void setConferenceLookupService(ConferenceLookupService* service) {
    g_service = service;
}

ConferenceLookupService* conferenceLookupService() {
    static ProgramConferenceLookups program;
    return g_service ? g_service : &program;
}

QEvent::Type EventUriLookupReturned::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

UriLookupHandler::UriLookupHandler(Private, ConferenceLookupService* service, QObject* receiver,
                                   uint64_t serial)
    : m_service(service), m_serial(serial), m_receiver(receiver) {}

std::shared_ptr<UriLookupHandler> UriLookupHandler::start(ConferenceLookupService* service,
                                                          QObject* receiver, const QByteArray& term,
                                                          uint64_t serial) {
    if (!service || !receiver) return nullptr;
    // The type number is taken here, on the GUI thread, before any report.
    EventUriLookupReturned::eventType();
    auto handler = std::make_shared<UriLookupHandler>(Private{}, service, receiver, serial);
    {
        // Set before the request goes: the report may come at once.
        VnStdLock hold(handler->m_mutex);
        handler->m_self = handler;
    }
    handler->m_lookup = service->lookupConferenceUri(term, Mc::URI_LOOKUP_URI, handler.get());
    if (!handler->m_lookup) {
        VnStdLock hold(handler->m_mutex);
        handler->m_receiver = nullptr;
        handler->m_self.reset();
        return nullptr;
    }
    return handler;
}

void UriLookupHandler::detachAndCancel() {
    bool reported;
    {
        VnStdLock hold(m_mutex);
        m_receiver = nullptr;
        reported = !m_self;
    }
    // Outside the lock: the session layer reports with its own lock held.
    if (m_lookup && !reported) m_service->cancelConferenceUriLookup(m_lookup);
    m_lookup = nullptr;
    std::shared_ptr<UriLookupHandler> hold;  // goes after the lock is given back
    {
        VnStdLock lock(m_mutex);
        hold = std::move(m_self);
    }
}

void UriLookupHandler::uriLookupSucceeded(const Mc::ConferenceUriLookupResultRequest& result) {
    report(true, result);
}

void UriLookupHandler::uriLookupFailed() {
    report(false, Mc::ConferenceUriLookupResultRequest{});
}

void UriLookupHandler::report(bool found, const Mc::ConferenceUriLookupResultRequest& details) {
    // May be the last hold: this handler goes when it does, after the lock.
    std::shared_ptr<UriLookupHandler> hold;
    VnStdLock lock(m_mutex);
    hold = std::move(m_self);
    if (!m_receiver) return;
    // Under the lock, so that a detach waits for a post in progress.
    ClientCore::QtUi::postEvent(m_receiver, new EventUriLookupReturned(m_serial, found, details));
}

}  // namespace Ui
}  // namespace Desko
