#include "clients/pc/ui/contact_search.h"

#include <QMetaObject>
#include <QMetaType>
#include <map>
#include <string>

#include "client_core/branding/branding.h"
#include "client_core/lookups/conference_lookups.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/client.h"

Q_DECLARE_METATYPE(Desko::Ui::DirectoryRecordList*)

namespace Desko {
namespace Ui {

namespace {

DirectorySearchService* g_service = nullptr;

// The directory search of the lookups module behind DirectorySearchService.
// A running search's record lives until its last report or its cancel,
// whichever comes first; the two may race (report on the XMPP thread,
// cancel on the GUI thread), so the set of live records decides who ends it.
class ProgramDirectorySearch : public DirectorySearchService {
public:
    struct Running : ClientCore::VnControl::CorporateDirectoryLookupResponseHandler {
        Running(ProgramDirectorySearch* owner, DirectoryLookupResponseHandler* target)
            : owner(owner), target(target) {}
        void entryReceived(uint32_t value,
                           const VnManagementClientMessages::DirectoryServiceRecord& r) override {
            target->recordReceived(value, r);
        }
        void partialResults(uint32_t value) override { target->batchComplete(value); }
        void searchComplete(uint32_t value, bool more) override {
            {
                VnStdLock hold(owner->m_mutex);
                if (cancelled) return;  // the canceller ends it
                owner->m_live.erase(token);
            }
            target->lookupComplete(value, more);
            delete this;
        }
        ProgramDirectorySearch* owner;
        DirectoryLookupResponseHandler* target;
        ClientCore::VnControl::CorporateDirectoryLookup* lookup = nullptr;
        uintptr_t token = 0;
        bool cancelled = false;  // guarded by owner->m_mutex
    };

    void* searchDirectory(const QByteArray& text,
                          DirectoryLookupResponseHandler* handler) override {
        ClientCore::Models::UserModels* models = Desko::Models::getUserModels();
        if (!models || !Desko::Xmpp::isConnected()) return nullptr;
        char server[256] = {};
        models->getManagementServer(server, sizeof server);
        if (!server[0]) return nullptr;
        // Only the rules marked partial: a rule that makes a whole address
        // of a bare word (name -> name@domain) would turn a name searched
        // for into an address nobody has.
        const std::string term = ClientCore::Branding::mangleForward(
            std::string(text.constData(), static_cast<size_t>(text.size())), brandingOptions(),
            true);
        auto* running = new Running(this, handler);
        uintptr_t token;
        {
            // Registered first: a report may come before start returns.
            VnStdLock hold(m_mutex);
            token = running->token = ++m_lastToken;
            m_live[token] = running;
        }
        ClientCore::VnControl::CorporateDirectoryLookup* lookup =
            ClientCore::VnControl::startDirectorySearch(term.c_str(), 0, running,
                                                        Desko::Xmpp::getClient(), server);
        VnStdLock hold(m_mutex);
        if (!lookup) {
            m_live.erase(token);
            delete running;
            return nullptr;
        }
        auto live = m_live.find(token);
        if (live != m_live.end()) live->second->lookup = lookup;
        // A token, not the record: it may already have ended.
        return reinterpret_cast<void*>(token);
    }

    void cancelDirectorySearch(void* search) override {
        const uintptr_t token = reinterpret_cast<uintptr_t>(search);
        ClientCore::VnControl::CorporateDirectoryLookup* lookup;
        {
            VnStdLock hold(m_mutex);
            auto live = m_live.find(token);
            if (live == m_live.end()) return;  // already ended
            live->second->cancelled = true;
            lookup = live->second->lookup;
        }
        // After the cancel returns no report follows.
        if (lookup) ClientCore::VnControl::cancelDirectorySearch(lookup);
        VnStdLock hold(m_mutex);
        auto live = m_live.find(token);
        delete live->second;
        m_live.erase(live);
    }

private:
    VnStdMutex m_mutex;
    std::map<uintptr_t, Running*> m_live VN_GUARDED_BY(m_mutex);
    uintptr_t m_lastToken VN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace

DirectorySearchService* programDirectorySearchService() {
    static ProgramDirectorySearch service;
    return &service;
}

void registerDirectoryRecordListType() {
    qRegisterMetaType<DirectoryRecordList*>(
        "QList<VnManagementClientMessages::DirectoryServiceRecord>*");
}

void setDirectorySearchService(DirectorySearchService* service) {
    g_service = service;
}

DirectorySearchService* directorySearchService() {
    return g_service ? g_service : programDirectorySearchService();
}

void SearchHelper::partialResults(DirectoryRecordList* records) {
    m_owner->partialResultsReceived(records);
}

void SearchHelper::searchComplete() {
    m_owner->searchComplete();
}

LookupResponseHandler::~LookupResponseHandler() {
    // The receiving thread queued its last batch under the lock: taking it
    // orders those writes before the batches are freed here.
    VnStdLock hold(m_mutex);
    m_ready.clear();
    m_collecting.reset();
}

void LookupResponseHandler::recordReceived(
    uintptr_t, const VnManagementClientMessages::DirectoryServiceRecord& r) {
    VnStdLock hold(m_mutex);
    if (!m_collecting) m_collecting.reset(new DirectoryRecordList);
    m_collecting->append(r);
}

void LookupResponseHandler::finishBatch() {
    {
        VnStdLock hold(m_mutex);
        if (!m_collecting) return;
        m_ready.push_back(std::move(m_collecting));
    }
    QMetaObject::invokeMethod(this, "processResults", Qt::QueuedConnection);
}

void LookupResponseHandler::batchComplete(uintptr_t) {
    finishBatch();
}

void LookupResponseHandler::lookupComplete(uintptr_t, bool moreResults) {
    finishBatch();
    QMetaObject::invokeMethod(this, "completeSession", Qt::QueuedConnection,
                              Q_ARG(bool, moreResults));
}

void LookupResponseHandler::processResults() {
    std::unique_ptr<DirectoryRecordList> batch;
    {
        VnStdLock hold(m_mutex);
        if (m_ready.empty()) return;
        batch = std::move(m_ready.front());
        m_ready.pop_front();
    }
    emit partialResults(batch.get());
}

void LookupResponseHandler::completeSession(bool) {
    emit searchComplete();
    deleteLater();
}

ContactSearch::ContactSearch(DirectorySearchService* service)
    : m_service(service ? service : directorySearchService()), m_helper(new SearchHelper(this)) {}

ContactSearch::~ContactSearch() {
    if (m_lookup && m_service) {
        m_service->cancelDirectorySearch(m_lookup);
        // A cancelled lookup never completes, so its handler is ours to end;
        // queued calls to it are dropped with it.
        delete m_handler;
    }
}

void ContactSearch::beginLookup() {
    m_pending = 0;
    if (!m_service) return;
    auto* handler = new LookupResponseHandler;
    // First: a finished lookup is no longer ours to cancel, before the list
    // (through the helper) may start the next one.
    QObject::connect(handler, &LookupResponseHandler::searchComplete, m_helper.get(),
                     [this, handler] {
                         if (m_handler != handler) return;
                         m_lookup = nullptr;
                         m_handler = nullptr;
                     });
    QObject::connect(handler, &LookupResponseHandler::searchComplete, m_helper.get(),
                     &SearchHelper::searchComplete);
    QObject::connect(handler, &LookupResponseHandler::partialResults, m_helper.get(),
                     &SearchHelper::partialResults, Qt::DirectConnection);
    void* lookup = m_service->searchDirectory(m_searchText.toUtf8(), handler);
    if (!lookup) {
        delete handler;
        return;
    }
    m_lookup = lookup;
    m_handler = handler;
    m_searching = true;
}

void ContactSearch::startSearch() {
    // A cleared text also drops a search that was waiting, so the list's
    // busy mark goes when the running lookup ends.
    if (m_searchText.isEmpty()) {
        m_pending = 0;
        return;
    }
    if (m_searching) {
        m_pending = 1;
        return;
    }
    beginLookup();
}

void ContactSearch::searchFinished() {
    m_lookup = nullptr;
    m_handler = nullptr;
    if (m_pending != 1) m_searching = false;
    if (m_pending == 1 && !m_searchText.isEmpty()) {
        m_searching = false;
        beginLookup();
    }
    m_pending = 0;
}

}  // namespace Ui
}  // namespace Desko
