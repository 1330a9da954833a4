/*
 * Provides the module-wide services around the client's server connection: start-up, the clock,
 * media message registration, creation of the XMPP client, the TURN and diagnostics requests, and
 * the settings and log of the call bridge choice. The settings live in process-wide variables,
 * either atomics or strings under g_choiceMutex, so they can be set on one thread and read on
 * another. Requests go out through the client passed in, and their answers come back later through
 * a handler. A diagnostics request is written in pieces between beginDiagnosticsRequest and
 * endDiagnosticsRequest.
 */
#include "client_core/vn_control/vn_control.h"

#include <atomic>
#include <cstring>
#include <string>

#include "client_core/media_sessions/media_message_handler.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/vn_control/src/control_internal.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/socket/socket_network.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

std::atomic<bool> g_verbose{false};
std::atomic<VnTimerClock> g_clock{nullptr};
std::atomic<void*> g_clockContext{nullptr};
// Holds the caller's pointer, not a copy, so the text must stay valid for as long as it is set.
std::atomic<const char*> g_forced{nullptr};

// Guards the fallback name and the last choice log (the choosing thread
// replaces the log, the diagnostics read it on the GUI thread).
VnStdMutex g_choiceMutex;
std::string g_fallback VN_GUARDED_BY(g_choiceMutex);
std::string g_choiceLog VN_GUARDED_BY(g_choiceMutex);

// The TURN-server request: reports the parsed list or the failure code, then
// ends itself.
class TurnRequest : public Mc::TurnServerResponseHandler {
public:
    explicit TurnRequest(VnControl::TurnServerResponseHandler* handler) : m_handler(handler) {}
    void responseComplete() override {
        Mc::TurnServerList list{};
        // Zero means that the list was filled in; another value is the failure code passed on to
        // the caller's handler.
        const uint32_t code = getResult(&list);
        if (code != 0) {
            vn_stdout_printf("Turn server request failed\n");
            m_handler->turnServerFailed(code);
        } else {
            m_handler->turnServerComplete(list);
        }
        // Must stay the last step, as no member may be touched after it.
        delete this;
    }

private:
    VnControl::TurnServerResponseHandler* const m_handler;  // the caller's; outlives the answer
};

}  // namespace

// The verbose flag is stored first, so isVerbose() already gives the right answer while the media
// sessions start.
void initialise(bool verbose) {
    g_verbose = verbose;
    initialiseMediaSessions(true, true);
}

// Keeps together what unregistering needs: the client to unregister from, the handler to delete
// and the client's own registration.
struct MediaHandlerRegistration {
    Xmpp::CommonInterface* client = nullptr;
    MediaMessageHandler* handler = nullptr;
    Xmpp::IqHandlerRegistration* registration = nullptr;
};

MediaHandlerRegistration* registerMediaMessageHandler(Xmpp::CommonInterface* client,
                                                      MediaSessionModule* module) {
    // A null module means the process-wide one; if that does not exist either, nothing is
    // registered.
    if (!module) module = mediaSessionModule();
    if (!client || !module) return nullptr;
    auto* made = new MediaHandlerRegistration();
    made->client = client;
    made->handler = new MediaMessageHandler(client, module);
    made->registration =
        client->registerIqRequestHandler(made->handler, VnMessages::mediaNamespace().text);
    // A refused registration leaves nothing behind: the handler and the record are both freed and
    // the caller gets null.
    if (!made->registration) {
        delete made->handler;
        delete made;
        return nullptr;
    }
    return made;
}

void unregisterMediaMessageHandler(MediaHandlerRegistration* registration) {
    if (!registration) return;
    // Unregistered before the handler is deleted, so the client does not keep a registration that
    // points to a freed object.
    registration->client->unregisterIqRequestHandler(registration->registration);
    delete registration->handler;
    delete registration;
}

void xmppDisconnected() {
    // Without a media module there are no sessions to destroy, so a disconnect before start-up or
    // after shutdown does nothing.
    if (mediaSessionModule()) destroyAllMediaSessions();
}

bool isVerbose() {
    return g_verbose;
}

Xmpp::ClientInterface* createXmppClient(Xmpp::CommonEventHandler* handler) {
    // Kept for the process: the client draws its IQ request pool from it.
    static MemoryAllocatorProvider* allocator = [] {
        memory_allocator_providers_initialise();
        return memory_allocator_provider_basic_create(16);
    }();
    // The allocator is made once, on the first call. If that failed, the null is kept too and
    // later calls also return null.
    if (!allocator) return nullptr;
    return Xmpp::createClient(handler, allocator, kXmppRequestPoolSize);
}

void xmppClientHook(Xmpp::ClientInterface*) {}

void setClock(VnTimerClock clock, void* context) {
    // The context is stored before the function, so a thread that finds the first clock set also
    // finds the context that goes with it.
    g_clockContext = context;
    g_clock = clock;
}

uint64_t now() {
    // Read once into a local, so the pointer that is tested is also the one that is called, even
    // if setClock runs in between. Without a clock the time is the milliseconds since start.
    VnTimerClock clock = g_clock;
    return clock ? clock(g_clockContext) : vn_clock_ms_since_start();
}

bool requestTurnServer(VnControl::TurnServerResponseHandler* handler, Xmpp::CommonInterface* client,
                       const char* serverJid) {
    if (!handler || !client || !serverJid || !*serverJid) return false;
    VnMessages::RequestBuffer<Mc::kTurnServerRequestBufferSize> payload;
    Mc::writeTurnServerRequest(payload);
    auto* request = new TurnRequest(handler);
    if (VnMessages::sendRequest(*client, serverJid, strlen(serverJid), Xmpp::IQ_GET, payload,
                                "turnServerRequest", request) != VnMessages::VNMSG_OK) {
        // A request that was not sent gets no answer to end it, so it is deleted here; once sent,
        // it deletes itself in responseComplete.
        delete request;
        return false;
    }
    return true;
}

// Opens the request and writes only its start. The caller adds the contents under the returned
// writer number and then calls endDiagnosticsRequest. Zero means that no request was started.
uint32_t beginDiagnosticsRequest(Xmpp::IqResponseHandler* handler, Xmpp::CommonInterface* client,
                                 const char* serverJid) {
    if (!client || !serverJid || !*serverJid) return 0;
    FixedTextBuffer<256> start;
    VnControlMessages::writeDiagnosticsRequestStart(start);
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    const uint32_t writer = client->startIqRequest(serverJid, strlen(serverJid), id, sizeof id,
                                                   Xmpp::IQ_GET, handler, 0);
    if (writer == 0) return 0;
    client->writeIqPayload(writer, start.text(), start.usedLength());
    return writer;
}

bool endDiagnosticsRequest(Xmpp::CommonInterface* client, uint32_t writer) {
    if (!client || writer == 0) return false;
    FixedTextBuffer<256> end;
    VnControlMessages::writeDiagnosticsRequestEnd(end);
    client->writeIqPayload(writer, end.text(), end.usedLength());
    return client->endIq(writer);
}

void setForcedCallBridge(const char* name) {
    g_forced = name;
}

void setFallbackCallBridge(const char* name) {
    VnStdLock hold(g_choiceMutex);
    // Unlike the forced name this one is copied, so the caller's text may go away after the call.
    // Null clears it.
    g_fallback = name ? name : "";
}

void writeCallBridgeChoiceLog(TextWriter* writer) {
    if (!writer) return;
    std::string copy;
    {
        VnStdLock hold(g_choiceMutex);
        // Copied under the lock and written after it is released, so a slow writer does not hold
        // up the thread that stores the next log.
        copy = g_choiceLog;
    }
    writer->write(copy.data(), copy.size());
}

std::string forcedCallBridge() {
    const char* forced = g_forced;
    return forced ? forced : "";
}

std::string fallbackCallBridge() {
    VnStdLock hold(g_choiceMutex);
    return g_fallback;
}

void storeCallBridgeChoiceLog(const std::string& text) {
    VnStdLock hold(g_choiceMutex);
    g_choiceLog = text;
}

}  // namespace VnControl
}  // namespace ClientCore
