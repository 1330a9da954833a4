#include "client_core/vn_control/message_handlers.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

struct Pending {
    LOOKUP_KIND kind;
    vn_guid session;
    std::string bridge;
    PendingLookup* lookup;          // its module's
    Xmpp::CommonInterface* client;  // the stream it was asked on; null: any
    uint64_t deadline;              // ended when no result has come by then
};

// A lookup being called, and the thread that calls it.
struct Call {
    PendingLookup* lookup;
    std::thread::id thread;
};

// Guards the pending lookups; never held while a lookup is called, so a
// lookup may remove itself from its own callback. removePendingLookup waits
// for a call to the lookup in progress on another thread. A lookup in
// g_registry.pending is called only by whoever finds it there: a delivery leaves it
// listed (it removes itself), an ending takes it out first, so a lookup
// being called is never ended and an ended one is never delivered to.
struct Registry {
    VnStdMutex mutex;
    std::condition_variable idle;
    std::vector<Pending> pending VN_GUARDED_BY(mutex);
    std::vector<Call> calls VN_GUARDED_BY(mutex);
    std::vector<SecondPhaseSweep> sweeps VN_GUARDED_BY(mutex);
};
// Never destroyed: the sweeper thread runs for the whole process, also while
// the statics are torn down at exit.
Registry& g_registry = *new Registry();

SecondPhaseClock g_secondPhaseClock VN_GUARDED_BY(g_registry.mutex) = nullptr;
void* g_secondPhaseClockContext VN_GUARDED_BY(g_registry.mutex) = nullptr;
std::once_flag g_sweeperOnce;

bool calledElsewhere(PendingLookup* lookup) VN_REQUIRES(g_registry.mutex) {
    const std::thread::id self = std::this_thread::get_id();
    for (const Call& c : g_registry.calls) {
        if (c.lookup == lookup && c.thread != self) return true;
    }
    return false;
}

void endCall(PendingLookup* lookup) {
    {
        VnStdLock hold(g_registry.mutex);
        const std::thread::id self = std::this_thread::get_id();
        for (size_t i = 0; i < g_registry.calls.size(); ++i) {
            if (g_registry.calls[i].lookup == lookup && g_registry.calls[i].thread == self) {
                g_registry.calls.erase(g_registry.calls.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    g_registry.idle.notify_all();
}

// Takes out every pending lookup that `ends` picks and is not being called,
// then tells each, no lock held.
template <typename Pick>
void endPending(Pick ends) {
    std::vector<PendingLookup*> ended;
    {
        VnStdLock hold(g_registry.mutex);
        for (size_t i = 0; i < g_registry.pending.size();) {
            PendingLookup* lookup = g_registry.pending[i].lookup;
            bool busy = false;
            for (const Call& c : g_registry.calls) busy = busy || c.lookup == lookup;
            if (!busy && ends(g_registry.pending[i])) {
                ended.push_back(lookup);
                g_registry.calls.push_back(Call{lookup, std::this_thread::get_id()});
                g_registry.pending.erase(g_registry.pending.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
    for (PendingLookup* lookup : ended) {
        lookup->secondPhaseEnded();  // may delete the lookup
        endCall(lookup);
    }
}

// About once a second: second phases that waited too long end.
void sweepLoop() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSecondPhaseSweepMs));
        std::vector<SecondPhaseSweep> sweeps;
        {
            VnStdLock hold(g_registry.mutex);
            sweeps = g_registry.sweeps;
        }
        const uint64_t now = secondPhaseNow();
        endPending([now](const Pending& p) { return p.deadline <= now; });
        for (SecondPhaseSweep sweep : sweeps) sweep(now);
    }
}

void startSweeper() {
    // Like the stream's housekeeping, kept for the process.
    std::call_once(g_sweeperOnce, [] { std::thread(sweepLoop).detach(); });
}

// Calls work on the lookup of kind that waits for session from `from`;
// false when there is none.
template <typename Work>
bool deliver(LOOKUP_KIND kind, const vn_guid& session, const char* from, size_t fromLength,
             Work work) {
    PendingLookup* lookup = nullptr;
    const uint64_t now = secondPhaseNow();
    {
        VnStdUniqueLock hold(g_registry.mutex);
        for (Pending& p : g_registry.pending) {
            if (p.kind == kind && vn_guid_equal(&p.session, &session) &&
                ::Xmpp::isExpectedSender(from, fromLength, p.bridge.data(), p.bridge.size())) {
                lookup = p.lookup;
                p.deadline = now + kSecondPhaseTimeoutMs;  // a batch came: wait for the next
                break;
            }
        }
        if (!lookup) return false;
        g_registry.calls.push_back(Call{lookup, std::this_thread::get_id()});
    }
    work(lookup);
    endCall(lookup);
    return true;
}

// Hands the directory reader's findings to the lookup that waits for them.
class DirectoryResultReader : public Mc::DirectoryServiceSetResultsRequestReader {
public:
    void begin(const char* from, size_t fromLength) { m_from.assign(from, fromLength); }
    void resultsHeader(const Mc::DirectoryResultsHeader& header) override {
        m_session = header.sessionId;
        m_headerSeen = true;
        deliver(LOOKUP_KIND_DIRECTORY, m_session, m_from.data(), m_from.size(),
                [&](PendingLookup* l) { l->directoryHeader(header); });
    }
    void recordReceived(const Mc::DirectoryServiceRecord& record) override {
        deliver(LOOKUP_KIND_DIRECTORY, m_session, m_from.data(), m_from.size(),
                [&](PendingLookup* l) { l->directoryRecord(record); });
    }
    void endDocument() override { endBatch(false); }
    void parseAborted() override { endBatch(true); }

private:
    void endBatch(bool aborted) {
        bool begun = m_headerSeen;
        resetState();
        m_headerSeen = false;
        if (!begun) return;
        deliver(LOOKUP_KIND_DIRECTORY, m_session, m_from.data(), m_from.size(),
                [&](PendingLookup* l) { l->directoryResultsEnded(aborted); });
    }

    bool m_headerSeen = false;
    std::string m_from;
    vn_guid m_session{};
};

// Server-initiated IQs of the management-client namespace (receive thread,
// one at a time).
class ManagementMessageHandler : public Xmpp::IqRequestHandler {
public:
    explicit ManagementMessageHandler(Xmpp::CommonInterface* client) : m_client(client) {}

    // No second phase asked on this stream can come any more.
    // A request cut off by the stream's end may not have been aborted (the
    // stream tells parsers only while established): end it here first.
    void streamDown(uint32_t reason) override {
        (void)reason;
        parseAborted();
        endPendingLookups(m_client);
    }

    void requestStarted() override {
        m_current = nullptr;
        m_depth = 0;
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (m_depth++ == 0 && !m_current) {
            if (Mc::isUriLookupResult(ns, nsLength, name, nameLength)) {
                m_current = &m_uriReader;
            } else if (Mc::isBrandingResourceLookupResult(ns, nsLength, name, nameLength)) {
                m_current = &m_brandingReader;
            } else if (Mc::isDirectoryResults(ns, nsLength, name, nameLength)) {
                const char* from;
                size_t fromLength;
                currentFrom(&from, &fromLength);
                m_directoryReader.begin(from, fromLength);
                m_current = &m_directoryReader;
            } else {
                vn_stdout_printf("No parser available to handle message\n");
            }
        }
        if (m_current) {
            m_current->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
        }
    }
    void characters(const char* text, int length) override {
        if (m_current) m_current->characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_depth > 0) --m_depth;
        if (m_current) m_current->endElement(ns, nsLength, name, nameLength);
    }
    void endDocument() override {
        const char *from, *to, *id;
        size_t fromLength, toLength, idLength;
        uint32_t type;
        m_client->getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        Xml::XmlParserClient* reader = m_current;
        m_current = nullptr;
        m_depth = 0;
        if (!reader) {
            m_client->sendIqError(to, toLength, from, fromLength, id, idLength,
                                  Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
            return;
        }
        reader->endDocument();
        uint32_t error = Xmpp::STANZA_ERROR_NONE;
        if (reader == &m_uriReader) {
            Mc::ConferenceUriLookupResultRequest result{};
            if (!m_uriReader.getResult(&result)) {
                error = Xmpp::STANZA_ERROR_BAD_REQUEST;
            } else if (!conferenceUriLookupResultReceived(result, from, fromLength)) {
                error = Xmpp::STANZA_ERROR_ITEM_NOT_FOUND;
            }
        } else if (reader == &m_brandingReader) {
            Mc::BrandingResourceLocationLookupResult result{};
            if (!m_brandingReader.getResult(&result)) {
                error = Xmpp::STANZA_ERROR_BAD_REQUEST;
            } else if (!brandingUriLookupResultReceived(result, from, fromLength)) {
                error = Xmpp::STANZA_ERROR_ITEM_NOT_FOUND;
            }
        }
        if (error != Xmpp::STANZA_ERROR_NONE) {
            m_client->sendIqError(to, toLength, from, fromLength, id, idLength, error);
        } else {
            m_client->sendIq(from, fromLength, id, idLength, Xmpp::IQ_RESULT, nullptr, 0, nullptr,
                             0);
        }
    }
    void parseAborted() override {
        if (m_current) m_current->parseAborted();
        m_current = nullptr;
        m_depth = 0;
    }

private:
    void currentFrom(const char** from, size_t* fromLength) {
        const char *to, *id;
        size_t toLength, idLength;
        uint32_t type;
        m_client->getCurrentStanza(from, fromLength, &to, &toLength, &type, &id, &idLength);
    }

    Mc::ConferenceUriLookupResultRequestReader m_uriReader;
    Mc::BrandingResourceLocationLookupResultRequestReader m_brandingReader;
    DirectoryResultReader m_directoryReader;
    Xml::XmlParserClient* m_current = nullptr;  // the reader of the IQ being parsed
    int m_depth = 0;
    Xmpp::CommonInterface* const m_client;  // outlives the handler
};

}  // namespace

struct MessageHandlers {
    Xmpp::CommonInterface* client = nullptr;  // not owned
    ManagementMessageHandler* management = nullptr;
    Xmpp::IqHandlerRegistration* managementRegistration = nullptr;
};

void addPendingLookup(LOOKUP_KIND kind, const vn_guid& session, const char* bridgeJid,
                      PendingLookup* lookup, Xmpp::CommonInterface* client) {
    if (!lookup || !bridgeJid) return;
    const uint64_t deadline = secondPhaseNow() + kSecondPhaseTimeoutMs;
    {
        VnStdLock hold(g_registry.mutex);
        g_registry.pending.push_back(Pending{kind, session, bridgeJid, lookup, client, deadline});
    }
    startSweeper();
}

void removePendingLookup(PendingLookup* lookup) {
    VnStdUniqueLock hold(g_registry.mutex);
    for (size_t i = 0; i < g_registry.pending.size();) {
        if (g_registry.pending[i].lookup == lookup) {
            g_registry.pending.erase(g_registry.pending.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    // Wait for a call in progress, unless the lookup removes itself from
    // inside that very call.
    g_registry.idle.wait(hold.native(),
                         [&]() VN_REQUIRES(g_registry.mutex) { return !calledElsewhere(lookup); });
}

void endPendingLookups(Xmpp::CommonInterface* client) {
    endPending([client](const Pending& p) { return !p.client || p.client == client; });
}

void addSecondPhaseSweep(SecondPhaseSweep sweep) {
    if (!sweep) return;
    {
        VnStdLock hold(g_registry.mutex);
        for (SecondPhaseSweep s : g_registry.sweeps) {
            if (s == sweep) return;
        }
        g_registry.sweeps.push_back(sweep);
    }
    startSweeper();
}

void setSecondPhaseClock(SecondPhaseClock clock, void* context) {
    VnStdLock hold(g_registry.mutex);
    g_secondPhaseClock = clock;
    g_secondPhaseClockContext = context;
}

uint64_t secondPhaseNow() {
    SecondPhaseClock clock;
    void* context;
    {
        VnStdLock hold(g_registry.mutex);
        clock = g_secondPhaseClock;
        context = g_secondPhaseClockContext;
    }
    return clock ? clock(context) : vn_clock_ms_since_start();
}

bool conferenceUriLookupResultReceived(const Mc::ConferenceUriLookupResultRequest& result,
                                       const char* from, size_t fromLength) {
    return deliver(LOOKUP_KIND_URI, result.sessionId, from, fromLength,
                   [&](PendingLookup* l) { l->uriLookupResult(result); });
}

bool brandingUriLookupResultReceived(const Mc::BrandingResourceLocationLookupResult& result,
                                     const char* from, size_t fromLength) {
    return deliver(LOOKUP_KIND_BRANDING, result.session, from, fromLength,
                   [&](PendingLookup* l) { l->brandingLookupResult(result); });
}

MessageHandlers* registerMessageHandlers(Xmpp::CommonInterface* client) {
    if (!client) return nullptr;
    auto* handlers = new MessageHandlers();
    handlers->client = client;
    client->addService(VnMessages::mediaNamespace().text, true);
    handlers->management = new ManagementMessageHandler(client);
    handlers->managementRegistration = client->registerIqRequestHandler(
        handlers->management, VnMessages::managementClientNamespace().text);
    return handlers;
}

void unregisterMessageHandlers(MessageHandlers* handlers) {
    if (!handlers) return;
    if (handlers->managementRegistration) {
        handlers->client->unregisterIqRequestHandler(handlers->managementRegistration);
    }
    delete handlers->management;
    delete handlers;
}

}  // namespace VnControl
}  // namespace ClientCore
