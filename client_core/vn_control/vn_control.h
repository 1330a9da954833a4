// The control module of the client's session layer: module set-up, the
// program's XMPP client, the hello failure reasons, the handler interfaces
// through which the session objects report, the TURN-server and diagnostics
// requests, and the call-bridge choice settings and log.
//
// Threads: initialise, createXmppClient, setForcedCallBridge and
// setFallbackCallBridge run at start-up on the main thread; requestTurnServer
// and the diagnostics request on any thread; handler reports arrive on the
// XMPP receive thread, the housekeeping thread (time-outs) or the timer
// thread of the choice, as each interface says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_timer/vn_timer.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

class TextWriter;

namespace Xmpp {
class ClientInterface;
class CommonEventHandler;
class CommonInterface;
class IqResponseHandler;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

class MediaSessionModule;

// Why discovery found no management server. NO_RESPONSE also stands for a
// bridge the server could not reach just now (a temporary "wait" error): the
// user models try discovery again for it; the others are final.
enum HELLO_FAILURE_REASON : uint32_t {
    HELLO_FAILURE_NO_CALL_BRIDGE = 0,
    HELLO_FAILURE_CALL_BRIDGE_REFUSED = 1,
    HELLO_FAILURE_NOT_ACCEPTABLE = 2,
    HELLO_FAILURE_NO_RESPONSE = 3,
};

// Size of the IQ request pool of the program's XMPP client.
constexpr uint32_t kXmppRequestPoolSize = 3000;

// ---- Reports of the session objects (implemented by the user models' side) ----

// Pre-hello outcome, on the thread that ran the choice (XMPP receive,
// housekeeping or the choice timer's thread). No lock is held.
class PreHelloResponseEventHandler {
public:
    virtual ~PreHelloResponseEventHandler() = default;
    virtual void preHelloComplete(const char* jid) = 0;  // NUL-terminated
    virtual void preHelloFailed(HELLO_FAILURE_REASON reason) = 0;
};

// Hello outcome, on the XMPP receive or housekeeping thread. helloComplete
// once per accepting bridge; helloFailed once when none accepted.
class HelloResponseEventHandler {
public:
    virtual ~HelloResponseEventHandler() = default;
    virtual void helloComplete(const char* jid, size_t jidLength,
                               const VnManagementClientMessages::HelloResponse& response) = 0;
    virtual void helloFailed(HELLO_FAILURE_REASON reason) = 0;
};

// A keepalive failed after the bridge had answered one (receive or
// housekeeping thread).
class KeepaliveEventHandler {
public:
    virtual ~KeepaliveEventHandler() = default;
    virtual void keepaliveFailed() = 0;
};

// One user-profile item of the own account (receive thread).
class UserProfileEventHandler {
public:
    virtual ~UserProfileEventHandler() = default;
    virtual void userProfileChanged(const VnManagementClientMessages::UserProfile& profile) = 0;
};

// Outcome of requestTurnServer (receive or housekeeping thread).
class TurnServerResponseHandler {
public:
    virtual ~TurnServerResponseHandler() = default;
    virtual void turnServerComplete(const VnManagementClientMessages::TurnServerList& servers) = 0;
    // Result code: 1 no answer in time, 2 stream dropped or answer not
    // understood, else the stanza error condition.
    virtual void turnServerFailed(uint32_t code) = 0;
};

// ---- Module operations ----

// verbose: the --vnControlLogging switch; the list receivers print their
// optional lines only when it is set. Makes the module's locks and the
// process's media-session module (with media information and bitmap
// rendering). Once, before the user models are made.
void initialise(bool verbose);
bool isVerbose();

// The handler of the call bridge's media requests ("sessionAnswer",
// "streamSelection", "sessionMediaFailure") registered for the media
// namespace on client, for the sessions of module (null: the process's).
// Null when there is no module or the stream refuses. Made with the
// stream's other handlers; unregistered (and deleted) before the stream
// goes.
struct MediaHandlerRegistration;
MediaHandlerRegistration* registerMediaMessageHandler(::Xmpp::CommonInterface* client,
                                                      MediaSessionModule* module = nullptr);
// Null is fine.
void unregisterMediaMessageHandler(MediaHandlerRegistration* registration);
// The XMPP connection went down: every media session of the process ends
// (streams withdrawn, a close sent where the stream still takes it). Called
// before the user models are destroyed, so that no call holds a session.
void xmppDisconnected();

// The program's XMPP client with an IQ request pool of kXmppRequestPoolSize
// entries, on an allocator kept for the process. Null on failure.
::Xmpp::ClientInterface* createXmppClient(::Xmpp::CommonEventHandler* handler);
// Called by the shell when the connection comes up; nothing to do.
void xmppClientHook(::Xmpp::ClientInterface* client);

// The time base of the choice's wait and of the session's discovery retries
// (tests move it; null: the common clock).
void setClock(VnTimerClock clock, void* context);
uint64_t now();

// Asks server for its TURN servers (turnServerRequest, an IQ get). True when
// the request went out; the handler (not owned, must outlive the answer) then
// gets exactly one report.
bool requestTurnServer(TurnServerResponseHandler* handler, ::Xmpp::CommonInterface* client,
                       const char* serverJid);

// Opens a diagnostics request to server with handler for the answer: the IQ
// writer handle, or 0. The caller writes its report (writeIqPayload) and
// closes it with endDiagnosticsRequest.
uint32_t beginDiagnosticsRequest(::Xmpp::IqResponseHandler* handler,
                                 ::Xmpp::CommonInterface* client, const char* serverJid);
bool endDiagnosticsRequest(::Xmpp::CommonInterface* client, uint32_t writer);

// ---- Call-bridge choice settings ----

// The bridge to prefer (--callbridge=); the text is not copied and must live
// for the process. Null or empty: none.
void setForcedCallBridge(const char* name);
// Copied; chosen when nothing could be measured and it is a candidate.
void setFallbackCallBridge(const char* name);
// The reasoning of the last choice, exactly as stored (any thread).
void writeCallBridgeChoiceLog(TextWriter* writer);

}  // namespace VnControl
}  // namespace ClientCore
