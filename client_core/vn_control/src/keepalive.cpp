#include "client_core/vn_control/keepalive.h"

#include <cstring>

#include "common/vn_environment/vn_mutex.h"
#include "common/vn_timer/vn_timer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

KeepaliveLockCapability keepaliveLock;

namespace {

// One lock for every keepalive sender, made by the first; it lives until
// the process ends (a response may complete while statics are destroyed).
VnNamedMutex& keepaliveMutex() {
    static VnNamedMutex* mutex = new VnNamedMutex("keepaliveMutex");
    return *mutex;
}

// Holds "keepaliveMutex" for a scope; the lock reports the line that
// declares the hold.
class VN_SCOPED_CAPABILITY KeepaliveHold {
public:
    explicit KeepaliveHold(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE)
        VN_ACQUIRE(keepaliveLock)
        : m_file(file), m_line(line) {
        keepaliveMutex().lock(m_file, m_line);
    }
    ~KeepaliveHold() VN_RELEASE() { keepaliveMutex().unlock(m_file, m_line); }
    KeepaliveHold(const KeepaliveHold&) = delete;
    KeepaliveHold& operator=(const KeepaliveHold&) = delete;

private:
    const char* m_file;
    unsigned m_line;
};

}  // namespace

// One clientKeepalive in flight; tells its sender the outcome.
class KeepaliveRequest : public Mc::KeepaliveResponseHandler {
public:
    KeepaliveRequest(KeepaliveSender* sender, uint32_t generation)
        : m_sender(sender), m_generation(generation) {}
    void responseComplete() override {
        m_sender->keepaliveComplete(getError(), m_generation);
        delete this;
    }

private:
    KeepaliveSender* const m_sender;  // stays while this is in flight (delete pending)
    const uint32_t m_generation;
};

KeepaliveSender::KeepaliveSender(KeepaliveEventHandler* handler, VnTimerSystem* timers,
                                 Xmpp::CommonInterface* client)
    : m_handler(handler), m_client(client) {
    keepaliveMutex();
    m_timer = timers ? timers->createTimer() : nullptr;
}

KeepaliveSender::~KeepaliveSender() = default;

void KeepaliveSender::setServerJid(const char* jid) {
    KeepaliveHold held;
    m_serverJid = jid ? jid : "";
    m_confirmed = false;
    ++m_generation;
}

void KeepaliveSender::setInterval(uint32_t seconds) {
    {
        KeepaliveHold held;
        m_period = seconds;
    }
    {
        VnStdLock hold(m_timerMutex);
        if (m_timer) {
            if (seconds == 0) {
                m_timer->cancel();
            } else {
                m_timer->startPeriodic(uint64_t(seconds) * 1000, &KeepaliveSender::timerFired,
                                       this);
            }
        }
    }
    if (seconds != 0) sendKeepalive(2 * seconds);
}

uint32_t KeepaliveSender::interval() {
    KeepaliveHold held;
    return m_period;
}

void KeepaliveSender::timerFired(void* argument) {
    auto* self = static_cast<KeepaliveSender*>(argument);
    uint32_t period;
    {
        KeepaliveHold held;
        period = self->m_period;
    }
    if (period != 0) self->sendKeepalive(2 * period);
}

bool KeepaliveSender::sendKeepalive(uint32_t nextKeepaliveSeconds) {
    std::string server;
    uint32_t generation;
    {
        KeepaliveHold held;
        if (m_deletePending || m_serverJid.empty()) return false;
        server = m_serverJid;
        generation = m_generation;
        ++m_inFlight;
    }
    VnMessages::RequestBuffer<Mc::kClientKeepaliveBufferSize> payload;
    Mc::writeClientKeepalive(payload, nextKeepaliveSeconds);
    auto* request = new KeepaliveRequest(this, generation);
    if (VnMessages::sendRequest(*m_client, server.data(), server.size(), Xmpp::IQ_GET, payload,
                                "clientKeepalive", request) == VnMessages::VNMSG_OK) {
        return true;
    }
    delete request;
    bool deleteNow;
    {
        KeepaliveHold held;
        --m_inFlight;
        deleteNow = m_deletePending && m_inFlight == 0;
    }
    if (deleteNow) delete this;
    return false;
}

void KeepaliveSender::keepaliveComplete(uint32_t code, uint32_t generation) {
    bool report = false;
    bool stopTimer = false;
    {
        KeepaliveHold held;
        // An answer from a bridge we have since left says nothing about the new one.
        if (generation == m_generation) {
            const bool notSupported = code == Xmpp::STANZA_ERROR_NO_RESPONSE ||
                                      code == Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED;
            if (notSupported && !m_confirmed) {
                // The bridge does not do keepalives: stop asking, say nothing.
                m_period = 0;
                stopTimer = true;
            } else if (code == Xmpp::STANZA_ERROR_NONE) {
                m_confirmed = true;
            } else {
                report = !m_deletePending;
            }
        }
    }
    if (stopTimer) {
        VnStdLock hold(m_timerMutex);
        bool stillIdle;
        {
            KeepaliveHold held;
            stillIdle = m_period == 0;  // no setInterval came in between
        }
        if (m_timer && stillIdle) m_timer->cancel();
    }
    if (report) m_handler->keepaliveFailed();
    // Last: once this request is counted out, destroy may free the sender.
    bool deleteNow;
    {
        KeepaliveHold held;
        --m_inFlight;
        deleteNow = m_deletePending && m_inFlight == 0;
    }
    if (deleteNow) delete this;
}

void KeepaliveSender::destroy() {
    {
        VnStdLock hold(m_timerMutex);
        if (m_timer) {
            m_timer->destroy();  // waits for a firing in progress
            m_timer = nullptr;
        }
    }
    bool deleteNow;
    {
        KeepaliveHold held;
        m_deletePending = true;
        deleteNow = m_inFlight == 0;
    }
    if (deleteNow) delete this;
}

}  // namespace VnControl
}  // namespace ClientCore
