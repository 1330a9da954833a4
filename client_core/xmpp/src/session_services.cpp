/*
 * Carries a client's discovery of its management server and passes what the service reports on to
 * the attached user models. A pre-hello that finds a server leads to a hello, whose answer fills
 * in the models and queues the discovered event; failures are queued as events too, time-outs
 * after a growing pause. Keepalive, profile and server-status reports take the same way through
 * withUser, which drops them while no user is attached. m_mutex guards the user pointer and the
 * retry state, and is taken before the models' tree lock. Reports reach the models only between
 * attach and detach.
 */
#include "client_core/xmpp/session_services.h"

#include "client_core/contacts_session/server_contact_list.h"
#include "client_core/models/contact.h"
#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/keepalive.h"
#include "client_core/vn_control/message_handlers.h"
#include "client_core/vn_control/user_profile.h"
#include "client_core/xmpp/session_entry.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_timer/vn_timer.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Xmpp {

namespace Mc = VnManagementClientMessages;
using Models::UserModels;

namespace {

// One TURN-server request of the user models; ends itself after its report.
class TurnServerGetter : public VnControl::TurnServerResponseHandler {
public:
    explicit TurnServerGetter(SessionServices* services) : m_services(services) {}
    void turnServerComplete(const Mc::TurnServerList& servers) override {
        // An answer without a server is no better than none.
        m_services->turnServersReceived(servers.count > 0 ? &servers : nullptr);
        // Has to come last, since no member may be touched once the object is gone.
        delete this;
    }
    void turnServerFailed(uint32_t) override {
        m_services->turnServersReceived(nullptr);
        delete this;
    }

private:
    SessionServices* const m_services;  // outlives the request (the models count it)
};

}  // namespace

SessionServices::SessionServices(::Xmpp::CommonInterface* client, VnTimerSystem* timers,
                                 TurnServerConsumer* turnServers)
    : m_client(client), m_turnServers(turnServers), m_timers(timers) {
    // A caller that passes no timer system gets one owned by this object. If that cannot be
    // created either, there is no retry timer and helloFailed reports time-outs without a pause.
    if (!m_timers) {
        memory_allocator_providers_initialise();
        m_timerMemory = memory_allocator_provider_basic_create(16);
        m_timers = m_timerMemory ? vn_timer_system_create(m_timerMemory) : nullptr;
        m_ownTimers = m_timers != nullptr;
    }
    if (m_timers) m_retryTimer = m_timers->createTimer();
}

// The retry timer is destroyed here whoever owns the system, and before the system; a timer system
// passed in by the caller is left running.
SessionServices::~SessionServices() {
    detach(nullptr);
    if (m_retryTimer) m_retryTimer->destroy();
    // The system's thread frees it and its timers; the provider stays with
    // the process (the thread may still be returning blocks to it).
    if (m_ownTimers) m_timers->Destroy();
}

// Holds m_mutex for the whole of work, so detach cannot clear the user halfway. work must not call
// anything here that locks m_mutex again.
template <typename Work>
void SessionServices::withUser(Work work) {
    VnStdLock hold(m_mutex);
    if (!m_user) return;
    ClientCore::Models::TreeLock tree(*m_user);
    work(m_user);
}

uint32_t SessionServices::keepalivePeriod() const {
    return m_lowTraffic ? UserModels::kLowTrafficKeepalivePeriod : UserModels::kKeepalivePeriod;
}

void SessionServices::setContactList(VnControl::ContactListInterface* contactList) {
    VnStdLock hold(m_mutex);
    m_contactList = contactList;
}

// ---- Models::UserModelsServices ----

void SessionServices::attach(UserModels* user) {
    {
        // The user is set before the senders and handlers exist, because a report that finds no
        // user is dropped.
        VnStdLock hold(m_mutex);
        m_user = user;
    }
    m_keepalive = new VnControl::KeepaliveSender(this, m_timers, m_client);
    m_profile = VnControl::createUserProfileReceiver(this, m_client);
    m_handlers = VnControl::registerMessageHandlers(m_client);
}

// The argument is not used. The destructor calls this again after an ordinary detach, so each
// pointer is nulled once its object has been released.
void SessionServices::detach(UserModels*) {
    // Not under m_mutex: the timer's callback takes it.
    if (m_retryTimer) m_retryTimer->cancel();
    {
        VnStdLock hold(m_mutex);
        // Cleared before the senders are ended: a report still arriving from one of them then
        // finds no user and goes no further.
        m_user = nullptr;
        m_retryPending = false;
    }
    stopPreHello();
    m_statusMonitor.reset();
    if (m_keepalive) m_keepalive->destroy();
    m_keepalive = nullptr;
    if (m_profile) {
        m_profile->setLowTraffic(true);
        delete m_profile;
        m_profile = nullptr;
    }
    VnControl::unregisterMessageHandlers(m_handlers);
    m_handlers = nullptr;
}

// Replaces a pre-hello still running. A sender already finished on construction never got going,
// so it is deleted and the caller gets false.
bool SessionServices::startPreHello() {
    stopPreHello();
    m_preHello = new VnControl::PreHelloSender(m_timers, m_client, this);
    if (m_preHello->isFinished()) {
        delete m_preHello;
        m_preHello = nullptr;
        return false;
    }
    return true;
}

void SessionServices::stopPreHello() {
    delete m_preHello;
    m_preHello = nullptr;
}

bool SessionServices::startHello(const char* server, uint32_t keepaliveSeconds) {
    if (!server || !*server) return false;
    VnControl::HelloSender hello(m_client, this, server, keepaliveSeconds);
    return !hello.isFinished();  // a running hello goes on by itself
}

bool SessionServices::requestTurnServers(const char* server) {
    auto* getter = new TurnServerGetter(this);
    // After a true result the getter belongs to the request and may already have deleted itself,
    // so it must not be used again. Only a refused request leaves it to be deleted here.
    if (VnControl::requestTurnServer(getter, m_client, server)) return true;
    delete getter;
    return false;
}

// An empty node just ends the current watch and leaves the remembered server and node alone.
// Otherwise the pair is remembered for helloComplete, which asks for a new watch only when a hello
// names a different one.
void SessionServices::watchServerStatus(const char* server, const char* node) {
    m_statusMonitor.reset();
    if (!node || !*node) return;
    m_statusMonitor = std::make_unique<ServerStatusMonitor>(this, m_client, server, node);
    VnStdLock hold(m_mutex);
    m_statusServer = server ? server : "";
    m_statusNode = node;
}

void SessionServices::stopServerStatusWatch() {
    m_statusMonitor.reset();
    // The next hello's status node is watched whatever it names.
    VnStdLock hold(m_mutex);
    m_statusServer.clear();
    m_statusNode.clear();
}

void SessionServices::setKeepaliveServer(const char* jid) {
    if (m_keepalive) m_keepalive->setServerJid(jid);
}

void SessionServices::setKeepaliveInterval(uint32_t seconds) {
    if (m_keepalive) m_keepalive->setInterval(seconds);
}

// The profile receiver is told at once, while the keepalive period is only read when the next
// hello is sent.
void SessionServices::setLowTraffic(bool lowTraffic) {
    m_lowTraffic = lowTraffic;
    if (m_profile) m_profile->setLowTraffic(lowTraffic);
}

// ---- Reports ----

void SessionServices::preHelloComplete(const char* jid) {
    VnControl::HelloSender hello(m_client, this, jid, keepalivePeriod());
    // Finished straight after construction means the hello could not be started, so no answer will
    // come and the failure is reported from here.
    if (hello.isFinished()) helloFailed(VnControl::HELLO_FAILURE_NO_CALL_BRIDGE);
}

void SessionServices::preHelloFailed(VnControl::HELLO_FAILURE_REASON reason) {
    if (reason == VnControl::HELLO_FAILURE_NO_CALL_BRIDGE) {
        // With no bridge found, a hello is still tried without naming a server. The failure is
        // passed on only if that hello does not start; other reasons go on directly.
        VnControl::HelloSender hello(m_client, this, keepalivePeriod());
        if (!hello.isFinished()) return;
    }
    helloFailed(reason);
}

void SessionServices::helloComplete(const char* jid, size_t jidLength,
                                    const Mc::HelloResponse& response) {
    // The jid comes with a length, and the copy supplies the terminator that the c_str() calls
    // below rely on.
    const std::string server(jid, jidLength);
    VnStdLock hold(m_mutex);
    if (!m_user) return;
    // A completed hello ends the run of failures, so the next time-out is again reported without a
    // pause.
    m_failedDiscoveries = 0;
    bool watch = false;
    if (m_statusServer != response.pubsubServer || m_statusNode != response.pubsubNode) {
        m_statusServer = response.pubsubServer;
        m_statusNode = response.pubsubNode;
        watch = true;
    }
    // The setters take the tree lock themselves.
    m_user->setManagementServer(server.c_str());
    if (watch) m_user->setStatusServer(response.pubsubServer, response.pubsubNode);
    m_user->setGuest(response.guest);
    ClientCore::Models::TreeLock tree(*m_user);
    // The user's own name as the service knows it.
    if (Models::Contact* local = m_user->getLocalContact())
        local->takeOwnNames(response.first, response.last, response.display);
    if (m_contactList) m_contactList->setServerAddress(server.c_str());
    m_user->queueEvent(UserModels::Event::managementServerDiscovered(
        watch, response.lastHelloTime, response.lastHelloJid, response.failedCount));
}

void SessionServices::helloFailed(VnControl::HELLO_FAILURE_REASON reason) {
    if (reason == VnControl::HELLO_FAILURE_NO_RESPONSE) {
        // The models start discovery again on the report: it waits for the
        // pause of this failure first.
        uint64_t pause = 0;
        {
            VnStdLock hold(m_mutex);
            if (!m_user) return;
            // Nothing is retried in the final teardown: no pause either.
            pause = m_retryTimer && !m_user->isDestroying() ? retryPauseMs(m_failedDiscoveries) : 0;
            // Counted after the pause is worked out: the first time-out in a row waits 0 ms, the
            // second 500 and the third 1000.
            ++m_failedDiscoveries;
            // Marks a report as held back. Whoever clears the flag under the lock, the timer's
            // callback or endDiscoveryRetries, delivers it, so it is queued once.
            m_retryPending = pause != 0;
        }
        if (pause != 0) {
            m_retryTimer->startAt(VnControl::now() + pause, &SessionServices::retryDue, this);
            return;
        }
    }
    withUser([reason](UserModels* user) {
        user->queueEvent(reason == VnControl::HELLO_FAILURE_NO_RESPONSE
                             ? UserModels::Event::managementServerTimedOut(reason)
                             : UserModels::Event::noManagementServer(reason));
    });
}

// Doubles from 500 ms with each failure: 1 gives 500, 2 gives 1000, 4 gives 4000, and from 9 on it
// stays at 128000. The loop stops at the limit, so a large count can neither overflow nor spin.
uint64_t SessionServices::retryPauseMs(uint32_t failures) {
    constexpr uint64_t kFirstPauseMs = 500;
    constexpr uint64_t kLongestPauseMs = 128000;
    if (failures == 0) return 0;
    uint64_t pause = kFirstPauseMs;
    for (uint32_t i = 1; i < failures && pause < kLongestPauseMs; ++i) pause *= 2;
    return pause < kLongestPauseMs ? pause : kLongestPauseMs;
}

void SessionServices::retryDue(void* services) {
    static_cast<SessionServices*>(services)->deliverHeldRetry();
}

void SessionServices::deliverHeldRetry() {
    {
        VnStdLock hold(m_mutex);
        if (!m_retryPending) return;
        m_retryPending = false;
    }
    // The flag's lock is released first because withUser takes m_mutex itself.
    withUser([](UserModels* user) {
        user->queueEvent(
            UserModels::Event::managementServerTimedOut(VnControl::HELLO_FAILURE_NO_RESPONSE));
    });
}

void SessionServices::endDiscoveryRetries() {
    // The models end the discovery chain on the report; they retry neither
    // while the stream is down nor in the final teardown. Not under m_mutex:
    // the callback takes it.
    if (m_retryTimer) m_retryTimer->cancel();
    // Delivers a held time-out now instead of at the end of its pause; with none held, nothing is
    // queued.
    deliverHeldRetry();
}

VnControl::SessionEntryInterface* SessionServices::sessionEntry() {
    return &sessionLayerEntry();
}

void SessionServices::keepaliveFailed() {
    withUser([](UserModels* user) {
        user->queueEvent(UserModels::Event::plain(UserModels::EVENT_KEEPALIVE_FAILED));
    });
}

void SessionServices::userProfileChanged(const Mc::UserProfile& profile) {
    withUser([&profile](UserModels* user) {
        user->queueEvent(UserModels::Event::userProfileReceived(profile));
    });
}

void SessionServices::serverUp() {
    withUser([](UserModels* user) { user->queueEvent(UserModels::Event::serverStatus(true)); });
}

void SessionServices::serverDown() {
    withUser([](UserModels* user) { user->queueEvent(UserModels::Event::serverStatus(false)); });
}

// Null stands for a failed request or an answer without servers, and clears the consumer's list.
// The consumer is told even when no user is attached, and outside m_mutex.
void SessionServices::turnServersReceived(const Mc::TurnServerList* servers) {
    if (m_turnServers) {
        if (servers) {
            m_turnServers->setTurnServers(*servers);
        } else {
            m_turnServers->clearTurnServers();
        }
    }
    VnStdLock hold(m_mutex);
    if (m_user) m_user->turnRequestFinished(servers != nullptr, servers);
}

}  // namespace Xmpp
}  // namespace ClientCore
