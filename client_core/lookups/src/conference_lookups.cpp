#include "client_core/lookups/conference_lookups.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/vn_printf.h"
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
std::mutex g_uriMutex;  // "uriLookupMutex"
std::set<ConferenceUriLookup*> g_uriAwaitingAnswer;
std::set<ConferenceUriLookup*> g_uriAwaitingResult;

std::mutex g_directoryMutex;  // "directoryLookupMutex"
std::set<CorporateDirectoryLookup*> g_directoryAwaitingAnswer;
std::set<CorporateDirectoryLookup*> g_directoryAwaitingResult;

}  // namespace

class ConferenceUriLookup : public Mc::ConferenceUriLookupResponseHandler, public PendingLookup {
public:
    ConferenceUriLookup(VnControl::ConferenceUriLookupResponseHandler* handler, const char* server,
                        ::Xmpp::CommonInterface* xmpp)
        : m_handler(handler), m_server(server), m_xmpp(xmpp) {}

    // The first answer (receive thread; time-outs on the housekeeping thread).
    void responseComplete() override {
        std::unique_lock<std::mutex> hold(g_uriMutex);
        if (m_cancelled) {
            hold.unlock();
            delete this;
            return;
        }
        g_uriAwaitingAnswer.erase(this);
        vn_guid session{};
        uint32_t code = getResult(&session);
        if (code == 0 && !vn_guid_null(&session)) {
            vn_stdout_printf("Uri lookup request succeeded\n");
            g_uriAwaitingResult.insert(this);
            addPendingLookup(LOOKUP_KIND_URI, session, m_server.c_str(), this, m_xmpp);
            return;
        }
        vn_stdout_printf("Uri lookup request failed\n");
        m_handler->uriLookupFailed();
        hold.unlock();
        delete this;
    }

    // The second phase, from vn_control's management handler.
    void uriLookupResult(const Mc::ConferenceUriLookupResultRequest& result) override {
        {
            std::lock_guard<std::mutex> hold(g_uriMutex);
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
            std::lock_guard<std::mutex> hold(g_uriMutex);
            if (!g_uriAwaitingResult.erase(this)) return;  // cancelled: the canceller deletes it
            vn_stdout_printf("Uri lookup failed: no result\n");
            m_handler->uriLookupFailed();
        }
        delete this;
    }

    bool m_cancelled = false;  // g_uriMutex

private:
    VnControl::ConferenceUriLookupResponseHandler* const m_handler;  // the caller's
    const std::string m_server;
    ::Xmpp::CommonInterface* const m_xmpp;  // the stream the lookup was asked on
};

class CorporateDirectoryLookup : public Mc::DirectoryServiceSearchResponseHandler,
                                 public PendingLookup {
public:
    CorporateDirectoryLookup(uint32_t value, CorporateDirectoryLookupResponseHandler* handler,
                             const char* server, ::Xmpp::CommonInterface* xmpp)
        : m_value(value), m_handler(handler), m_server(server), m_xmpp(xmpp) {}

    void responseComplete() override {
        std::unique_lock<std::mutex> hold(g_directoryMutex);
        if (m_cancelled) {
            hold.unlock();
            delete this;
            return;
        }
        g_directoryAwaitingAnswer.erase(this);
        vn_guid session{};
        uint32_t code = getResult(&session);
        if (code == 0 && !vn_guid_null(&session)) {
            vn_stdout_printf("Directory search request succeeded\n");
            g_directoryAwaitingResult.insert(this);
            addPendingLookup(LOOKUP_KIND_DIRECTORY, session, m_server.c_str(), this, m_xmpp);
            return;
        }
        vn_stdout_printf("Directory search request failed\n");
        m_handler->searchComplete(m_value, false);
        hold.unlock();
        delete this;
    }

    void directoryHeader(const Mc::DirectoryResultsHeader& header) override {
        std::unique_lock<std::mutex> hold(g_directoryMutex);
        if (!g_directoryAwaitingResult.count(this)) return;
        if (header.failure) {
            finish(hold, false);
            return;
        }
        m_complete = header.sessionComplete;
        m_moreRecords = header.moreRecords;
        m_inBatch = true;
    }
    void directoryRecord(const Mc::DirectoryServiceRecord& record) override {
        std::lock_guard<std::mutex> hold(g_directoryMutex);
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
        std::unique_lock<std::mutex> hold(g_directoryMutex);
        if (!m_inBatch || !g_directoryAwaitingResult.count(this)) return;
        m_inBatch = false;
        if (aborted) {
            finish(hold, false);
        } else if (m_capped) {
            finish(hold, true);  // no more are taken: the directory holds more
        } else if (m_complete) {
            finish(hold, m_moreRecords);
        } else {
            m_handler->partialResults(m_value);
        }
    }

    // No further batch can come (stream down, or none in time).
    void secondPhaseEnded() override {
        std::unique_lock<std::mutex> hold(g_directoryMutex);
        if (!g_directoryAwaitingResult.count(this)) return;  // cancelled: the canceller deletes it
        m_inBatch = false;
        vn_stdout_printf("Directory search failed: no results\n");
        finish(hold, false);
    }

    bool m_cancelled = false;  // g_directoryMutex

private:
    // Reports the end with the lock held, then lets go of the registry and
    // deletes the search (called from inside its own delivery).
    void finish(std::unique_lock<std::mutex>& hold, bool moreRecords) {
        g_directoryAwaitingResult.erase(this);
        m_handler->searchComplete(m_value, moreRecords);
        hold.unlock();
        removePendingLookup(this);
        delete this;
    }

    const uint32_t m_value;
    CorporateDirectoryLookupResponseHandler* const m_handler;  // the caller's
    const std::string m_server;
    ::Xmpp::CommonInterface* const m_xmpp;  // the stream the search was asked on
    bool m_complete = false;                // g_directoryMutex; of the batch being read
    bool m_moreRecords = false;             // g_directoryMutex
    bool m_inBatch = false;                 // g_directoryMutex
    size_t m_entries = 0;                   // g_directoryMutex; reported so far
    bool m_capped = false;                  // g_directoryMutex; one was dropped
};

ConferenceUriLookup* startConferenceUriLookup(const char* term, uint32_t type,
                                              ConferenceUriLookupResponseHandler* handler,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* managementServer) {
    if (!handler || !xmpp || !managementServer || !managementServer[0]) return nullptr;
    Mc::ConferenceUriLookupRequest request{};
    cutTerm(request.term, sizeof request.term, term);
    request.type = type <= Mc::URI_LOOKUP_MEETING_ID ? type : Mc::URI_LOOKUP_ALL;
    VnMessages::RequestBuffer<Mc::kUriLookupBufferSize> payload;
    Mc::writeUriLookup(payload, request);
    auto* lookup = new ConferenceUriLookup(handler, managementServer, xmpp);
    {
        // Entered before the send: the answer may come before it returns.
        std::lock_guard<std::mutex> hold(g_uriMutex);
        g_uriAwaitingAnswer.insert(lookup);
    }
    if (VnMessages::sendRequest(*xmpp, managementServer, strlen(managementServer), ::Xmpp::IQ_GET,
                                payload, "uriLookup", lookup) == VnMessages::VNMSG_OK) {
        return lookup;
    }
    {
        std::lock_guard<std::mutex> hold(g_uriMutex);
        g_uriAwaitingAnswer.erase(lookup);
    }
    delete lookup;
    return nullptr;
}

void cancelConferenceUriLookup(ConferenceUriLookup* lookup) {
    if (!lookup) return;
    {
        std::lock_guard<std::mutex> hold(g_uriMutex);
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
        std::lock_guard<std::mutex> hold(g_directoryMutex);
        g_directoryAwaitingAnswer.insert(search);
    }
    if (VnMessages::sendRequest(*xmpp, managementServer, strlen(managementServer), ::Xmpp::IQ_GET,
                                payload, "directorySearch", search) == VnMessages::VNMSG_OK) {
        return search;
    }
    {
        std::lock_guard<std::mutex> hold(g_directoryMutex);
        g_directoryAwaitingAnswer.erase(search);
    }
    delete search;
    return nullptr;
}

void cancelDirectorySearch(CorporateDirectoryLookup* search) {
    if (!search) return;
    {
        std::lock_guard<std::mutex> hold(g_directoryMutex);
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
    std::lock_guard<std::mutex> hold(g_uriMutex);
    return g_uriAwaitingAnswer.size() + g_uriAwaitingResult.size();
}

size_t pendingDirectorySearches() {
    std::lock_guard<std::mutex> hold(g_directoryMutex);
    return g_directoryAwaitingAnswer.size() + g_directoryAwaitingResult.size();
}

}  // namespace VnControl
}  // namespace ClientCore
