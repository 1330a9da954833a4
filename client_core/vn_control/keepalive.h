// Keepalive sender: after a successful hello, proves to the management
// server every period that the client is still there ("clientKeepalive",
// each announcing the next one within twice the period) and reports a
// keepalive that fails after the bridge has answered one.
//
// A bridge that never answers the first keepalives, or answers them with
// feature-not-implemented, does not do keepalives: the periodic ones stop
// silently until setInterval is called again. Once one was answered, every
// later failure is reported (each one, not only the first).
//
// Ownership: made by the user models' side; ended with destroy(), which
// deletes it at once or, with keepalives in flight, when the last completes.
// Threads: setServerJid, setInterval and destroy on the owner's thread; the
// timer on the timer system's thread; completions on the XMPP receive or
// housekeeping thread. keepaliveFailed is called without any lock held.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/vn_control/vn_control.h"
#include "platform/annotations/annotated_mutex.h"

class VnTimer;
class VnTimerSystem;

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// The module's "keepaliveMutex" (one for every sender, made by the first) as
// the lock analysis sees it: the source's scoped hold takes the mutex and
// tells the analysis it holds keepaliveLock.
struct VN_CAPABILITY("mutex") KeepaliveLockCapability {};
extern KeepaliveLockCapability keepaliveLock;

class KeepaliveSender {
public:
    KeepaliveSender(KeepaliveEventHandler* handler, VnTimerSystem* timers,
                    ::Xmpp::CommonInterface* client);
    KeepaliveSender(const KeepaliveSender&) = delete;
    KeepaliveSender& operator=(const KeepaliveSender&) = delete;

    // The bridge to send to; it has not confirmed keepalives yet.
    void setServerJid(const char* jid);
    // 0: no periodic keepalive (timer stopped, nothing sent). Otherwise one
    // keepalive at once announcing 2 * seconds, then one every period.
    void setInterval(uint32_t seconds);
    // One keepalive now; false when it could not be sent (not counted).
    bool sendKeepalive(uint32_t nextKeepaliveSeconds);
    void destroy();

    uint32_t interval();  // the current period (tests, diagnostics)

    // A keepalive completed with the stream's result code (request objects).
    void keepaliveComplete(uint32_t code, uint32_t generation);

private:
    ~KeepaliveSender();
    static void timerFired(void* argument);

    KeepaliveEventHandler* const m_handler;   // the user models' side; outlives this
    ::Xmpp::CommonInterface* const m_client;  // outlives this
    // Lock order: m_timerMutex, the timer system's lock, "keepaliveMutex"
    // (the timer's callback runs under the system's lock).
    VnStdMutex m_timerMutex VN_ACQUIRED_BEFORE(keepaliveLock);
    VnTimer* m_timer VN_GUARDED_BY(m_timerMutex) = nullptr;  // owned
    // The fields below are guarded by the module's "keepaliveMutex", which
    // is never held while a handler is called or an IQ is sent.
    uint32_t m_period VN_GUARDED_BY(keepaliveLock) = 0;
    std::string m_serverJid VN_GUARDED_BY(keepaliveLock);
    bool m_confirmed VN_GUARDED_BY(keepaliveLock) = false;
    int32_t m_inFlight VN_GUARDED_BY(keepaliveLock) = 0;
    bool m_deletePending VN_GUARDED_BY(keepaliveLock) = false;
    // Bumped by setServerJid: answers from the previous bridge change nothing.
    uint32_t m_generation VN_GUARDED_BY(keepaliveLock) = 0;
    friend class KeepaliveRequest;
};

}  // namespace VnControl
}  // namespace ClientCore
