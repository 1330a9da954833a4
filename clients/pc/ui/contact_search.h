// The directory search a list widget shares: one running lookup per list and
// at most one further search waiting for it, with the results handed to the
// list on the GUI thread.
//
// The lookup itself goes through DirectorySearchService (the models' search
// in the program, a fake in tests). Results arrive on the directory-result
// thread at the LookupResponseHandler, which collects them per batch and
// hands each batch over by a queued call. ContactSearch and SearchHelper are
// GUI-thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace Desko {
namespace Ui {

typedef QList<VnManagementClientMessages::DirectoryServiceRecord> DirectoryRecordList;

// Registers "QList<VnManagementClientMessages::DirectoryServiceRecord>*"
// for queued calls (application start).
void registerDirectoryRecordListType();

// What a directory lookup reports, on the directory-result thread.
class DirectoryLookupResponseHandler {
public:
    virtual ~DirectoryLookupResponseHandler() = default;
    virtual void recordReceived(uintptr_t context,
                                const VnManagementClientMessages::DirectoryServiceRecord& r) = 0;
    virtual void batchComplete(uintptr_t context) { (void)context; }
    // The last report of a lookup (errors and time-outs end here too).
    virtual void lookupComplete(uintptr_t context, bool moreResults) = 0;
};

// The directory search of the session layer (GUI thread).
class DirectorySearchService {
public:
    virtual ~DirectorySearchService() = default;
    // Starts a search for text (UTF-8); the running lookup, or null when the
    // request was not sent (no report follows then).
    virtual void* searchDirectory(const QByteArray& text,
                                  DirectoryLookupResponseHandler* handler) = 0;
    // After it returns the lookup's handler gets no further report.
    virtual void cancelDirectorySearch(void* lookup) = 0;
};

// The service ContactSearch uses by default: the one set, else the
// program's (the management server's directory search over the program's
// XMPP client, the text forward-mangled by the branding).
void setDirectorySearchService(DirectorySearchService* service);
DirectorySearchService* directorySearchService();
DirectorySearchService* programDirectorySearchService();

class ContactSearch;

class SearchHelper : public QObject {
    Q_OBJECT

public:
    explicit SearchHelper(ContactSearch* owner) : m_owner(owner) {}

public slots:
    void partialResults(QList<VnManagementClientMessages::DirectoryServiceRecord>* records);
    void searchComplete();

private:
    ContactSearch* m_owner;  // owns this
};

class LookupResponseHandler : public QObject, public DirectoryLookupResponseHandler {
    Q_OBJECT

public:
    LookupResponseHandler() = default;
    ~LookupResponseHandler() override;

    // Directory-result thread.
    void recordReceived(uintptr_t context,
                        const VnManagementClientMessages::DirectoryServiceRecord& r) override;
    void batchComplete(uintptr_t context) override;
    void lookupComplete(uintptr_t context, bool moreResults) override;

signals:
    void partialResults(QList<VnManagementClientMessages::DirectoryServiceRecord>* records);
    void searchComplete();

public slots:
    // GUI thread: hands the oldest finished batch on.
    void processResults();
    void completeSession(bool moreResults);

private:
    void finishBatch();

    VnStdMutex m_mutex;
    std::unique_ptr<DirectoryRecordList> m_collecting VN_GUARDED_BY(m_mutex);  // result thread
    // Finished batches waiting for the GUI thread; freed with the handler
    // when a cancelled lookup leaves some behind.
    std::deque<std::unique_ptr<DirectoryRecordList>> m_ready VN_GUARDED_BY(m_mutex);
};

class ContactSearch {
public:
    // service: null takes directorySearchService().
    explicit ContactSearch(DirectorySearchService* service = nullptr);
    virtual ~ContactSearch();

    void setSearchText(const QString& text) { m_searchText = text; }
    const QString& searchText() const { return m_searchText; }
    void startSearch();
    void searchFinished();
    void clearSearching() { m_searching = false; }
    bool isSearchPending() const { return m_pending == 1; }
    bool isSearching() const { return m_searching; }

    // The list's side: each record of a batch, the batch (valid during the
    // call only), the end of a lookup.
    virtual void processRecord(VnManagementClientMessages::DirectoryServiceRecord* record) = 0;
    virtual void partialResultsReceived(
        QList<VnManagementClientMessages::DirectoryServiceRecord>* records) = 0;
    virtual void searchComplete() = 0;

private:
    void beginLookup();

    DirectorySearchService* m_service;  // lives for the program
    void* m_lookup = nullptr;
    LookupResponseHandler* m_handler = nullptr;  // of the running lookup
    std::unique_ptr<SearchHelper> m_helper;
    bool m_searching = false;
    QString m_searchText;
    int m_pending = 0;
};

}  // namespace Ui
}  // namespace Desko
