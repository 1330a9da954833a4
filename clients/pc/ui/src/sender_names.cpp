#include "clients/pc/ui/sender_names.h"

#include <QTimer>
#include <cstring>
#include <utility>

#include "clients/pc/ui/contact_search.h"

namespace Desko {
namespace Ui {

SenderNames::SenderNames(DirectorySearchService* service, Apply apply, int waitMs, QObject* parent)
    : QObject(parent),
      m_service(service ? service : directorySearchService()),
      m_apply(std::move(apply)),
      m_waitMs(waitMs) {}

SenderNames::~SenderNames() {
    for (auto& [key, lookup] : m_running) {
        if (!lookup.search) continue;
        m_service->cancelDirectorySearch(lookup.search);
        // A cancelled search never completes: its handler is ours to end.
        delete lookup.handler;
    }
}

bool SenderNames::isLookingUp(const QString& address) const {
    return m_running.count(address.toLower()) != 0;
}

void SenderNames::whenLookedUp(const QString& address, std::function<void()> then) {
    const QString key = address.toLower();
    auto running = m_running.find(key);
    if (running != m_running.end()) {
        running->second.waiting.push_back(std::move(then));
        return;
    }
    if (key.isEmpty() || m_done.count(key) || !m_service) {
        then();
        return;
    }
    Lookup& lookup = m_running[key];
    lookup.address = address;
    lookup.waiting.push_back(std::move(then));
    lookup.deadline = new QTimer(this);
    lookup.deadline->setSingleShot(true);
    connect(lookup.deadline, &QTimer::timeout, this, [this, key] { finish(key, true); });
    lookup.deadline->start(m_waitMs);
    lookup.retry = new QTimer(this);
    connect(lookup.retry, &QTimer::timeout, this, [this, key] { start(key); });
    start(key);
}

void SenderNames::start(const QString& key) {
    auto running = m_running.find(key);
    if (running == m_running.end() || running->second.search) return;
    Lookup& lookup = running->second;
    auto* handler = new LookupResponseHandler;
    void* search = m_service->searchDirectory(lookup.address.toUtf8(), handler);
    if (!search) {
        // Not signed in to the bridge yet (messages kept while offline come
        // with the sign-in): asked again until the wait runs out.
        delete handler;
        if (!lookup.retry->isActive()) lookup.retry->start(kRetryMs);
        return;
    }
    lookup.retry->stop();
    lookup.search = search;
    lookup.handler = handler;
    connect(handler, &LookupResponseHandler::partialResults, this,
            [this, key](QList<VnManagementClientMessages::DirectoryServiceRecord>* found) {
                records(key, *found);
            });
    connect(handler, &LookupResponseHandler::searchComplete, this,
            [this, key] { finish(key, false); });
}

void SenderNames::records(const QString& key,
                          const QList<VnManagementClientMessages::DirectoryServiceRecord>& found) {
    for (const VnManagementClientMessages::DirectoryServiceRecord& record : found) {
        const QString jid =
            QString::fromUtf8(record.jid, static_cast<int>(strnlen(record.jid, sizeof record.jid)));
        // The search matches parts of names too: only the sender's own record names it.
        if (jid.toLower() == key && m_apply) m_apply(record);
    }
}

void SenderNames::finish(const QString& key, bool cancel) {
    auto running = m_running.find(key);
    if (running == m_running.end()) return;
    Lookup lookup = std::move(running->second);
    m_running.erase(running);
    // A search that ran out of time is asked again by the next message.
    if (!cancel) m_done.insert(key);
    // This may run in a timer's own signal.
    for (QTimer* timer : {lookup.deadline, lookup.retry}) {
        timer->stop();
        timer->deleteLater();
    }
    if (cancel && lookup.search) {
        m_service->cancelDirectorySearch(lookup.search);
        delete lookup.handler;
    }
    for (const std::function<void()>& then : lookup.waiting) then();
}

}  // namespace Ui
}  // namespace Desko
