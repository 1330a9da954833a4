#include "clients/pc/ui/contact_search.h"

#include <QMetaObject>
#include <QMetaType>

Q_DECLARE_METATYPE(Desko::Ui::DirectoryRecordList*)

namespace Desko {
namespace Ui {

namespace {
DirectorySearchService* g_service = nullptr;
}

void registerDirectoryRecordListType() {
    qRegisterMetaType<DirectoryRecordList*>(
        "QList<VnManagementClientMessages::DirectoryServiceRecord>*");
}

void setDirectorySearchService(DirectorySearchService* service) {
    g_service = service;
}

DirectorySearchService* directorySearchService() {
    return g_service;
}

void SearchHelper::partialResults(DirectoryRecordList* records) {
    m_owner->partialResultsReceived(records);
}

void SearchHelper::searchComplete() {
    m_owner->searchComplete();
}

LookupResponseHandler::~LookupResponseHandler() = default;

void LookupResponseHandler::recordReceived(
    uintptr_t, const VnManagementClientMessages::DirectoryServiceRecord& r) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_collecting) m_collecting.reset(new DirectoryRecordList);
    m_collecting->append(r);
}

void LookupResponseHandler::finishBatch() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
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
        std::lock_guard<std::mutex> hold(m_mutex);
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
    : m_service(service ? service : g_service), m_helper(new SearchHelper(this)) {}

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
