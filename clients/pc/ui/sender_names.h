// The name a chat message's sender is shown by. A sender known only by its
// address (no name of its own, none from the directory) is looked up in the
// directory, once per address while the program runs (again after a search
// that ran out of time): a record with that
// XMPP address is handed to the apply function (the program's gives the
// contact the record's names). A caller that needs the name waits for the
// answer, or for the wait bound at most, so that a message's balloon names
// its sender as the directory does; senders that have a name never wait.
//
// GUI thread only. The directory search goes through DirectorySearchService
// (contact_search.h); a search that has not ended when the names object goes
// is cancelled.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "protocols/vn_management_client_messages/lookup_messages.h"

class QTimer;

namespace Desko {
namespace Ui {

class DirectorySearchService;
class LookupResponseHandler;

class SenderNames : public QObject {
    Q_OBJECT

public:
    // How long a message waits for its sender's lookup at most.
    static constexpr int kWaitMs = 3000;
    // How often a search the session layer cannot send yet is tried again.
    static constexpr int kRetryMs = 250;

    using Apply = std::function<void(const VnManagementClientMessages::DirectoryServiceRecord&)>;
    // service: null takes directorySearchService(); apply: a record that
    // names the address looked up.
    SenderNames(DirectorySearchService* service, Apply apply, int waitMs = kWaitMs,
                QObject* parent = nullptr);
    ~SenderNames() override;

    // Runs then once the address (a bare XMPP address) has been looked up:
    // at once when it was already (or address is empty), otherwise when its
    // search ends or the wait bound passes. A search that cannot be sent
    // (not signed in to the bridge yet) is tried again meanwhile. Callers
    // waiting on one address run in the order they came.
    void whenLookedUp(const QString& address, std::function<void()> then);
    // Whether a search for the address runs.
    bool isLookingUp(const QString& address) const;

private:
    struct Lookup {
        QString address;
        void* search = nullptr;                    // null until it could be sent
        LookupResponseHandler* handler = nullptr;  // ends itself after its last report
        QTimer* deadline = nullptr;                // the two timers are children of this
        QTimer* retry = nullptr;
        std::vector<std::function<void()>> waiting;
    };
    // Sends key's search unless it runs; when it cannot be sent, the retry
    // timer runs.
    void start(const QString& key);
    void records(const QString& key,
                 const QList<VnManagementClientMessages::DirectoryServiceRecord>& found);
    // The search for key ended; cancel: it ran out of time and is cancelled.
    void finish(const QString& key, bool cancel);

    DirectorySearchService* m_service;  // lives for the program
    Apply m_apply;
    int m_waitMs;
    std::map<QString, Lookup> m_running;  // by lower-cased address
    std::set<QString> m_done;
};

}  // namespace Ui
}  // namespace Desko
