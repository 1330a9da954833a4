// The session layer as the user models see it: implements the models'
// UserModelsServices (pre-hello, hello, TURN request, status watch,
// keepalives, low-traffic mode) with the control module's objects, and
// turns their reports into user-level events of the models (the hello,
// keepalive, profile, status and TURN handlers of the user models).
//
// The hello answer's names go to the local contact (the display name as a
// display-name update), and the accepting bridge becomes the server-kept
// contact list's server. The TURN servers go to the TurnServerConsumer given
// (the media layer), if any, and their record to the user models.
//
// Ownership: the shell makes one per user models before UserModels::create
// (as UserModelsParameters::services) and deletes it after the user models
// have gone. Threads: the UserModelsServices operations on the GUI thread
// (as the models call them); reports on the XMPP receive and housekeeping
// threads and the choice's timer thread. Lock order: the services' own
// lock, then the tree lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/models/user_models.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/server_status_monitor.h"
#include "platform/annotations/annotated_mutex.h"

class MemoryAllocatorProvider;
class VnTimer;
class VnTimerSystem;

namespace ClientCore {
namespace VnControl {
class ContactListInterface;
class KeepaliveSender;
class PreHelloSender;
class UserProfileInterface;
struct MessageHandlers;
}  // namespace VnControl

namespace Xmpp {

// Where the TURN servers of the management server go (the media layer).
class TurnServerConsumer {
public:
    virtual ~TurnServerConsumer() = default;
    virtual void setTurnServers(const VnManagementClientMessages::TurnServerList& servers) = 0;
    virtual void clearTurnServers() = 0;
};

class SessionServices : public Models::UserModelsServices,
                        public VnControl::PreHelloResponseEventHandler,
                        public VnControl::HelloResponseEventHandler,
                        public VnControl::KeepaliveEventHandler,
                        public VnControl::UserProfileEventHandler,
                        public ServerStatusEventHandler {
public:
    // client outlives this. timers: the timer system of the choice's wait
    // and the keepalives (null: one of its own). turnServers may be null.
    SessionServices(::Xmpp::CommonInterface* client, VnTimerSystem* timers,
                    TurnServerConsumer* turnServers);
    ~SessionServices() override;
    SessionServices(const SessionServices&) = delete;
    // The server-kept contact list, which sends its requests to the
    // management server each hello names (null: none). Set before the first
    // hello; it outlives this.
    void setContactList(VnControl::ContactListInterface* contactList);
    SessionServices& operator=(const SessionServices&) = delete;

    // Models::UserModelsServices (GUI thread)
    void attach(Models::UserModels* user) override;
    void detach(Models::UserModels* user) override;
    bool startPreHello() override;
    void stopPreHello() override;
    bool startHello(const char* server, uint32_t keepaliveSeconds) override;
    bool requestTurnServers(const char* server) override;
    void watchServerStatus(const char* server, const char* node) override;
    void stopServerStatusWatch() override;
    void setKeepaliveServer(const char* jid) override;
    void setKeepaliveInterval(uint32_t seconds) override;
    void setLowTraffic(bool lowTraffic) override;
    void endDiscoveryRetries() override;
    // The session layer's entry (sessionLayerEntry).
    VnControl::SessionEntryInterface* sessionEntry() override;

    // Reports (see the header comment for threads)
    void preHelloComplete(const char* jid) override;
    void preHelloFailed(VnControl::HELLO_FAILURE_REASON reason) override;
    void helloComplete(const char* jid, size_t jidLength,
                       const VnManagementClientMessages::HelloResponse& response) override;
    void helloFailed(VnControl::HELLO_FAILURE_REASON reason) override;
    void keepaliveFailed() override;
    void userProfileChanged(const VnManagementClientMessages::UserProfile& profile) override;
    void serverUp() override;
    void serverDown() override;

    // The pause before the report of the n-th failed discovery in a row
    // (counting from 0), in milliseconds.
    static uint64_t retryPauseMs(uint32_t failures);

    // A TURN request ended (its getter).
    void turnServersReceived(const VnManagementClientMessages::TurnServerList* servers);

private:
    // Runs work(user) under the tree lock unless detached.
    template <typename Work>
    void withUser(Work work);
    uint32_t keepalivePeriod() const;

    ::Xmpp::CommonInterface* const m_client;           // outlives this
    TurnServerConsumer* const m_turnServers;           // may be null; outlives this
    MemoryAllocatorProvider* m_timerMemory = nullptr;  // for a timer system of our own
    VnTimerSystem* m_timers = nullptr;
    bool m_ownTimers = false;
    std::atomic<bool> m_lowTraffic{false};

    // GUI thread only.
    VnControl::PreHelloSender* m_preHello = nullptr;
    VnControl::KeepaliveSender* m_keepalive = nullptr;
    VnControl::UserProfileInterface* m_profile = nullptr;
    VnControl::MessageHandlers* m_handlers = nullptr;
    std::unique_ptr<ServerStatusMonitor> m_statusMonitor;

    // Taken before the model tree's lock (withUser).
    VnStdMutex m_mutex VN_ACQUIRED_BEFORE(Models::modelTree);
    Models::UserModels* m_user VN_GUARDED_BY(m_mutex) = nullptr;  // between attach and detach
    VnControl::ContactListInterface* m_contactList VN_GUARDED_BY(m_mutex) = nullptr;  // the shell's
    // As the last hello answer named them.
    std::string m_statusServer VN_GUARDED_BY(m_mutex);
    std::string m_statusNode VN_GUARDED_BY(m_mutex);
    // Discovery that found no bridge answering is tried again (the models
    // start a new pre-hello on the timed-out report) after a growing pause:
    // none after the first failure, then 500 ms doubling up to 128 s, so a
    // server that answers for a missing bridge at once is not asked without
    // pause. A hello answer starts the series again.
    uint32_t m_failedDiscoveries VN_GUARDED_BY(m_mutex) = 0;
    bool m_retryPending VN_GUARDED_BY(m_mutex) =
        false;                        // a timed-out report waits for m_retryTimer
    VnTimer* m_retryTimer = nullptr;  // made with the services; its callback takes m_mutex
    static void retryDue(void* services);
    // Queues the held-back report, if any (no lock held).
    void deliverHeldRetry();
};

}  // namespace Xmpp
}  // namespace ClientCore
