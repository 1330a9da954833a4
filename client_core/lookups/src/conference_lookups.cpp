#include "client_core/lookups/conference_lookups.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

void cutTerm(char* out, size_t size, const char* text) {
    size_t n = text ? strnlen(text, kLookupTermMax) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}

// Lock order: a kind's lock may be held while the pending-lookup registry of
// vn_control is used, never while waiting in removePendingLookup.
VnStdMutex g_uriMutex;  // "uriLookupMutex"
std::set<ConferenceUriLookup*> g_uriAwaitingAnswer VN_GUARDED_BY(g_uriMutex);
std::set<ConferenceUriLookup*> g_uriAwaitingResult VN_GUARDED_BY(g_uriMutex);

VnStdMutex g_directoryMutex;  // "directoryLookupMutex"
std::set<CorporateDirectoryLookup*> g_directoryAwaitingAnswer VN_GUARDED_BY(g_directoryMutex);
std::set<CorporateDirectoryLookup*> g_directoryAwaitingResult VN_GUARDED_BY(g_directoryMutex);

}  // namespace

// A bridge that answers a lookup with not-authorized has lost the client's
// session (it restarted since the last hello): the client says hello to it
// again and asks once more. Only the retried request's answer is final.
class ConferenceUriLookup : public Mc::ConferenceUriLookupResponseHandler,
                            public PendingLookup,
                            public HelloResponseEventHandler {
public:
    ConferenceUriLookup(VnControl::ConferenceUriLookupResponseHandler* handler, const char* server,
                        ::Xmpp::CommonInterface* xmpp, const char* term, uint32_t type)
        : m_handler(handler), m_server(server), m_xmpp(xmpp), m_term(term), m_type(type) {}

    // Sends the request; false when it could not be sent (nothing follows).
    bool send() {
        Mc::ConferenceUriLookupRequest request{};
        cutTerm(request.term, sizeof request.term, m_term.c_str());
        request.type = m_type;
        VnMessages::RequestBuffer<Mc::kUriLookupBufferSize> payload;
        Mc::writeUriLookup(payload, request);
        return VnMessages::sendRequest(*m_xmpp, m_server.c_str(), m_server.size(), ::Xmpp::IQ_GET,
                                       payload, "uriLookup", this) == VnMessages::VNMSG_OK;
    }

    // The first answer (receive thread; time-outs on the housekeeping thread).
    void responseComplete() override {
        bool helloNow = false;
        {
            VnStdLock hold(g_uriMutex);
            if (!m_cancelled && !m_helloSent &&
                m_errorCode == ::Xmpp::STANZA_ERROR_NOT_AUTHORIZED) {
                // Stays awaiting its answer (a cancel marks it) while the
                // hello runs.
                m_helloSent = true;
                helloNow = true;
            } else if (!m_cancelled && firstAnswerLocked()) {
                return;
            }
        }
        if (!helloNow) {
            delete this;  // cancelled, or the lookup failed
            return;
        }
        vn_stdout_printf("Uri lookup refused by %s: saying hello again\n", m_server.c_str());
        HelloSender hello(m_xmpp, this, m_server.c_str(), kHelloKeepaliveSeconds);
        if (hello.isFinished()) retryEnded(false);
    }

    // The hello that renews the bridge's session (receive or housekeeping thread).
    void helloComplete(const char*, size_t, const Mc::HelloResponse&) override {
        retryEnded(true);
    }
    void helloFailed(HELLO_FAILURE_REASON) override { retryEnded(false); }

    // The second phase, from vn_control's management handler.
    void uriLookupResult(const Mc::ConferenceUriLookupResultRequest& result) override {
        {
            VnStdLock hold(g_uriMutex);
            if (!g_uriAwaitingResult.erase(this)) return;  // cancelled meanwhile
            if (result.failed || vn_guid_null(&result.configuredGuid)) {
                m_handler->uriLookupFailed();
            } else {
                m_handler->uriLookupSucceeded(result);
            }
        }
        removePendingLookup(this);
        delete this;
    }

    // The result cannot come any more (stream down, or none in time).
    void secondPhaseEnded() override {
        {
            VnStdLock hold(g_uriMutex);
            if (!g_uriAwaitingResult.erase(this)) return;  // cancelled: the canceller deletes it
            vn_stdout_printf("Uri lookup failed: no result\n");
            m_handler->uriLookupFailed();
        }
        delete this;
    }

    bool m_cancelled VN_GUARDED_BY(g_uriMutex) = false;

private:
    // The period the hello announces: the user models' usual keepalive.
    static constexpr uint32_t kHelloKeepaliveSeconds = 30;

    // True when the second phase is awaited; false when the lookup ended
    // (reported) and is to be deleted.
    bool firstAnswerLocked() VN_REQUIRES(g_uriMutex) {
        g_uriAwaitingAnswer.erase(this);
        vn_guid session{};
        uint32_t code = getResult(&session);
        if (code == 0 && !vn_guid_null(&session)) {
            vn_stdout_printf("Uri lookup request succeeded\n");
            g_uriAwaitingResult.insert(this);
            addPendingLookup(LOOKUP_KIND_URI, session, m_server.c_str(), this, m_xmpp);
            return true;
        }
        vn_stdout_printf("Uri lookup request failed\n");
        m_handler->uriLookupFailed();
        return false;
    }

    // The hello ended: the request goes again once (its answer then ends
    // the lookup), or the lookup fails; a cancelled lookup just ends.
    void retryEnded(bool helloAccepted) {
        {
            VnStdLock hold(g_uriMutex);
            if (!m_cancelled && helloAccepted) {
                m_errorCode = ::Xmpp::STANZA_ERROR_NONE;
                m_errorDetail = 0;
                m_errorText.clear();
                m_reader = decltype(m_reader){};
            } else if (!m_cancelled) {
                failLocked();
            }
            if (m_cancelled || !helloAccepted) {
                delete this;
                return;
            }
        }
        if (send()) return;
        {
            VnStdLock hold(g_uriMutex);
            if (!m_cancelled) failLocked();
        }
        delete this;
    }
    void failLocked() VN_REQUIRES(g_uriMutex) {
        g_uriAwaitingAnswer.erase(this);
        vn_stdout_printf("Uri lookup request failed\n");
        m_handler->uriLookupFailed();
    }

    VnControl::ConferenceUriLookupResponseHandler* const m_handler;  // the caller's
    const std::string m_server;
    ::Xmpp::CommonInterface* const m_xmpp;  // the stream the lookup was asked on
    const std::string m_term;
    const uint32_t m_type;
    bool m_helloSent VN_GUARDED_BY(g_uriMutex) = false;  // the one hello was started
};

class CorporateDirectoryLookup : public Mc::DirectoryServiceSearchResponseHandler,
                                 public PendingLookup {
public:
    CorporateDirectoryLookup(uint32_t value, CorporateDirectoryLookupResponseHandler* handler,
                             const char* server, ::Xmpp::CommonInterface* xmpp)
        : m_value(value), m_handler(handler), m_server(server), m_xmpp(xmpp) {}

    void responseComplete() override {
        {
            VnStdLock hold(g_directoryMutex);
            if (!m_cancelled && firstAnswerLocked()) return;
        }
        delete this;  // cancelled, or the search failed
    }

    void directoryHeader(const Mc::DirectoryResultsHeader& header) override {
        {
            VnStdLock hold(g_directoryMutex);
            if (!g_directoryAwaitingResult.count(this)) return;
            if (!header.failure) {
                m_complete = header.sessionComplete;
                m_moreRecords = header.moreRecords;
                m_inBatch = true;
                return;
            }
            reportEndLocked(false);
        }
        release();
    }
    void directoryRecord(const Mc::DirectoryServiceRecord& record) override {
        VnStdLock hold(g_directoryMutex);
        if (!m_inBatch || !g_directoryAwaitingResult.count(this)) return;
        if (m_entries >= kMaxDirectoryEntries) {
            if (!m_capped)
                vn_stdout_printf("Directory search: more than %u entries, the rest dropped\n",
                                 static_cast<unsigned>(kMaxDirectoryEntries));
            m_capped = true;
            return;
        }
        ++m_entries;
        m_handler->entryReceived(m_value, record);
    }
    void directoryResultsEnded(bool aborted) override {
        {
            VnStdLock hold(g_directoryMutex);
            if (!m_inBatch || !g_directoryAwaitingResult.count(this)) return;
            m_inBatch = false;
            if (aborted) {
                reportEndLocked(false);
            } else if (m_capped) {
                reportEndLocked(true);  // no more are taken: the directory holds more
            } else if (m_complete) {
                reportEndLocked(m_moreRecords);
            } else {
                m_handler->partialResults(m_value);
                return;
            }
        }
        release();
    }

    // No further batch can come (stream down, or none in time).
    void secondPhaseEnded() override {
        {
            VnStdLock hold(g_directoryMutex);
            // Cancelled: the canceller deletes it.
            if (!g_directoryAwaitingResult.count(this)) return;
            m_inBatch = false;
            vn_stdout_printf("Directory search failed: no results\n");
            reportEndLocked(false);
        }
        release();
    }

    bool m_cancelled VN_GUARDED_BY(g_directoryMutex) = false;

private:
    // True when the results are awaited; false when the search ended
    // (reported) and is to be deleted.
    bool firstAnswerLocked() VN_REQUIRES(g_directoryMutex) {
        g_directoryAwaitingAnswer.erase(this);
        vn_guid session{};
        uint32_t code = getResult(&session);
        if (code == 0 && !vn_guid_null(&session)) {
            vn_stdout_printf("Directory search request succeeded\n");
            g_directoryAwaitingResult.insert(this);
            addPendingLookup(LOOKUP_KIND_DIRECTORY, session, m_server.c_str(), this, m_xmpp);
            return true;
        }
        vn_stdout_printf("Directory search request failed\n");
        m_handler->searchComplete(m_value, false);
        return false;
    }
    // Reports the end with the lock held; release() follows once it is let go.
    void reportEndLocked(bool moreRecords) VN_REQUIRES(g_directoryMutex) {
        g_directoryAwaitingResult.erase(this);
        m_handler->searchComplete(m_value, moreRecords);
    }
    // Lets go of the registry and deletes the search (called from inside its
    // own delivery).
    void release() VN_EXCLUDES(g_directoryMutex) {
        removePendingLookup(this);
        delete this;
    }

    const uint32_t m_value;
    CorporateDirectoryLookupResponseHandler* const m_handler;  // the caller's
    const std::string m_server;
    ::Xmpp::CommonInterface* const m_xmpp;                    // the stream the search was asked on
    bool m_complete VN_GUARDED_BY(g_directoryMutex) = false;  // of the batch being read
    bool m_moreRecords VN_GUARDED_BY(g_directoryMutex) = false;
    bool m_inBatch VN_GUARDED_BY(g_directoryMutex) = false;
    size_t m_entries VN_GUARDED_BY(g_directoryMutex) = 0;   // reported so far
    bool m_capped VN_GUARDED_BY(g_directoryMutex) = false;  // one was dropped
};

ConferenceUriLookup* startConferenceUriLookup(const char* term, uint32_t type,
                                              ConferenceUriLookupResponseHandler* handler,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* managementServer) {
    if (!handler || !xmpp || !managementServer || !managementServer[0]) return nullptr;
    char cut[kLookupTermMax + 1];
    cutTerm(cut, sizeof cut, term);
    auto* lookup = new ConferenceUriLookup(
        handler, managementServer, xmpp, cut,
        type <= Mc::URI_LOOKUP_MEETING_ID ? type : Mc::URI_LOOKUP_ALL);
    {
        // Entered before the send: the answer may come before it returns.
        VnStdLock hold(g_uriMutex);
        g_uriAwaitingAnswer.insert(lookup);
    }
    if (lookup->send()) return lookup;
    {
        VnStdLock hold(g_uriMutex);
        g_uriAwaitingAnswer.erase(lookup);
    }
    delete lookup;
    return nullptr;
}

void cancelConferenceUriLookup(ConferenceUriLookup* lookup) {
    if (!lookup) return;
    {
        VnStdLock hold(g_uriMutex);
        if (g_uriAwaitingAnswer.erase(lookup)) {
            lookup->m_cancelled = true;  // its first answer deletes it
            return;
        }
        if (!g_uriAwaitingResult.erase(lookup)) return;  // already ended
    }
    // Waits for a delivery in progress, which finds it gone and does nothing.
    removePendingLookup(lookup);
    delete lookup;
}

CorporateDirectoryLookup* startDirectorySearch(const char* text, uint32_t callerValue,
                                               CorporateDirectoryLookupResponseHandler* handler,
                                               ::Xmpp::CommonInterface* xmpp,
                                               const char* managementServer) {
    if (!handler || !xmpp || !managementServer || !managementServer[0]) return nullptr;
    char term[kLookupTermMax + 1];
    cutTerm(term, sizeof term, text);
    VnMessages::RequestBuffer<Mc::kDirectorySearchBufferSize> payload;
    Mc::writeDirectorySearch(payload, term);
    auto* search = new CorporateDirectoryLookup(callerValue, handler, managementServer, xmpp);
    {
        VnStdLock hold(g_directoryMutex);
        g_directoryAwaitingAnswer.insert(search);
    }
    if (VnMessages::sendRequest(*xmpp, managementServer, strlen(managementServer), ::Xmpp::IQ_GET,
                                payload, "directorySearch", search) == VnMessages::VNMSG_OK) {
        return search;
    }
    {
        VnStdLock hold(g_directoryMutex);
        g_directoryAwaitingAnswer.erase(search);
    }
    delete search;
    return nullptr;
}

void cancelDirectorySearch(CorporateDirectoryLookup* search) {
    if (!search) return;
    {
        VnStdLock hold(g_directoryMutex);
        if (g_directoryAwaitingAnswer.erase(search)) {
            search->m_cancelled = true;
            return;
        }
        if (!g_directoryAwaitingResult.erase(search)) return;
    }
    removePendingLookup(search);
    delete search;
}

size_t pendingConferenceUriLookups() {
    VnStdLock hold(g_uriMutex);
    return g_uriAwaitingAnswer.size() + g_uriAwaitingResult.size();
}

size_t pendingDirectorySearches() {
    VnStdLock hold(g_directoryMutex);
    return g_directoryAwaitingAnswer.size() + g_directoryAwaitingResult.size();
}

}  // namespace VnControl
}  // namespace ClientCore
