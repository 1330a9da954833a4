// The process-wide media state behind media.h. The program has one, made by
// initialise and never destroyed; tests make their own (the destructor, for
// them only, stops the poll thread and frees the records).
//
// Lock order: m_mediaMutex ("mediaMutex") before m_routeMutex (the
// data-routing lock). The data path does not take m_routeMutex: it reads
// the route index published under it inside a RouteReadSection and only
// tries m_mediaMutex; a route change waits for those readers before it
// returns, so a removed route is never used after its removal.
// m_devicesMutex ("devicesMutex"), m_wakeMutex and m_textMutex are leaves,
// never held with another of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/pointer_storage.h"
#include "client_core/media/src/route_index.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/turn_chooser.h"
#include "protocols/vn_management_client_messages/hello_messages.h"

class NetworkSocketUdp;

namespace ClientCore {
namespace Media {

class MediaState;

// What the state makes per local address; tests replace both.
struct MediaStateOptions {
    MemoryAllocator* allocator = nullptr;  // null: the heap
    // A TURN chooser for a new record (null: none). Default TurnChooser::create().
    TurnChooser* (*makeChooser)(void* context) = nullptr;
    // The socket of a record's provider on the address (null: not bound).
    // Default: UDP on the address, a port the system chooses.
    NetworkSocketUdp* (*makeInterfaceSocket)(void* context, const IpAddress& address) = nullptr;
    void* context = nullptr;
};

// Owns the UDP socket of one local address and sends the chooser's probes
// from it.
class ClientCoreTurnChooserProvider : public TurnChooserProvider {
public:
    ClientCoreTurnChooserProvider(NetworkSocketUdp* socket, MediaState* state)
        : m_socket(socket), m_state(state) {}
    ~ClientCoreTurnChooserProvider() override;
    ClientCoreTurnChooserProvider(const ClientCoreTurnChooserProvider&) = delete;
    ClientCoreTurnChooserProvider& operator=(const ClientCoreTurnChooserProvider&) = delete;

    bool sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                   size_t length) override;
    void wake() override;
    void reachabilityChanged() override {}
    NetworkSocketUdp* socket() const { return m_socket; }

private:
    NetworkSocketUdp* const m_socket;  // owned: released by the destructor
    MediaState* const m_state;         // outlives every provider
};

struct LocalInterfaceRecord {
    vn_local_address address;
    TurnChooser* chooser = nullptr;                     // owned (destroy)
    ClientCoreTurnChooserProvider* provider = nullptr;  // owned, or on the retired list
};

// A snapshot of one record for tests and the diagnostics.
struct LocalInterfaceView {
    vn_local_address address;
    const LocalInterfaceRecord* record;  // identity only
    bool hasChooser;
    bool preferred;
};

class MediaState {
public:
    // Start-up step 1: the three locks; the device table is clear.
    explicit MediaState(const MediaStateOptions& options);
    ~MediaState();
    MediaState(const MediaState&) = delete;
    MediaState& operator=(const MediaState&) = delete;

    // Start-up steps, in their order.
    bool createWakeSockets();
    void setLocalInterfaces(const vn_local_address* addresses, uint32_t count,
                            uint32_t preferredIndex);
    void createPointerStorages();
    bool startPollThread();
    void markInitialised() { m_initialised.store(true, std::memory_order_release); }
    bool initialised() const { return m_initialised.load(std::memory_order_acquire); }

    void setPreferredLocalInterface(const IpAddress& address);
    std::vector<LocalInterfaceView> localInterfaces();
    // The same, for a caller that holds "mediaMutex" (a view's chooser lives
    // while the caller holds it).
    std::vector<LocalInterfaceView> localInterfacesLocked() VN_REQUIRES(m_mediaMutex);
    size_t retiredProviderCount();
    uint64_t pollRounds() const { return m_pollRounds.load(); }
    uint16_t wakePort() const { return m_wakePort; }
    // Sends the 4-byte wake datagram to the wake receiver.
    void wakePollThread();

    // TURN servers.
    void setTurnServers(const VnManagementClientMessages::TurnServerList& list);
    void clearTurnServers();
    bool findTurnServerCredentials(const vn_guid& server, TurnCredentials* out);

    // Devices.
    int32_t registerMediaDevice(MediaDeviceInterface* device);
    void unregisterMediaDevice(uint32_t id);
    MediaDeviceInterface* acquireMediaDevice(uint32_t id);
    void releaseMediaDevice();

    // Routing.
    void registerDataRoute(uint64_t objectHandle, RtpSession* session);
    void unregisterDataRoutes(uint64_t objectHandle);
    void registerRtpSession(RtpSession* session);
    void unregisterRtpSession(RtpSession* session);
    void onMediaData(uint64_t object, const char* kind, const void* data, uint32_t length);

    // "mediaMutex".
    void lockMedia() VN_ACQUIRE(m_mediaMutex) { m_mediaMutex.lock(); }
    void unlockMedia() VN_RELEASE(m_mediaMutex) { m_mediaMutex.unlock(); }
    VnNamedMutex& mediaMutex() VN_RETURN_CAPABILITY(m_mediaMutex) { return m_mediaMutex; }

    // Session handles (the caller holds "mediaMutex").
    PointerStorage* videoHandles() VN_REQUIRES(m_mediaMutex) { return m_videoHandles.get(); }
    PointerStorage* audioHandles() VN_REQUIRES(m_mediaMutex) { return m_audioHandles.get(); }

    // Report texts and the event handler.
    void storeMediaDebugText(const char* text);
    void storeMediaDiagnosticsText(const char* text);
    void setMediaEventHandler(MediaEventHandler* handler);
    void onMediaDiagnostics(const MediaDiagnostics* record);

    void writeDiagnostics(TextWriter* writer);

private:
    struct ChooserList {
        TurnServerDescriptor entries[VnManagementClientMessages::TurnServerList::kMaxServers];
        uint32_t count;
    };
    ChooserList chooserListLocked() VN_REQUIRES(m_mediaMutex);
    LocalInterfaceRecord* makeRecord(const vn_local_address& address, const ChooserList& list)
        VN_REQUIRES(m_mediaMutex);
    void retireRecord(LocalInterfaceRecord* record) VN_REQUIRES(m_mediaMutex);
    void pollThread();
    // One round's socket set (the wake receiver first); false when stopping.
    bool buildSocketSet(std::vector<NetworkSocketUdp*>* set);
    void dispatchReady(NetworkSocketUdp* const* ready, int count);
    void writeTurnSection(TextWriter* writer);
    // Media-control and lip-sync data (inside the route read section).
    __attribute__((noinline)) void routeOtherData(RtpSession* session, const char* kind,
                                                  const void* data, uint32_t length);
    // Publishes a new index of m_routes and frees the old one once no
    // reader can see it.
    void publishRoutes() VN_REQUIRES(m_routeMutex);

    const MediaStateOptions m_options;
    VnNamedMutex m_mediaMutex{"mediaMutex"};
    VnStdMutex m_routeMutex VN_ACQUIRED_AFTER(m_mediaMutex);
    VnNamedMutex m_devicesMutex{"devicesMutex"};
    VnStdMutex m_wakeMutex;
    VnStdMutex m_textMutex;

    std::atomic<bool> m_initialised{false};

    MediaDeviceInterface* m_devices[MAX_DEVICES] VN_GUARDED_BY(m_devicesMutex) = {};

    VnManagementClientMessages::TurnServerList m_turnServers VN_GUARDED_BY(m_mediaMutex);
    bool m_turnServersPresent VN_GUARDED_BY(m_mediaMutex) = false;

    std::vector<LocalInterfaceRecord*> m_interfaces VN_GUARDED_BY(m_mediaMutex);
    LocalInterfaceRecord* m_preferred VN_GUARDED_BY(m_mediaMutex) = nullptr;
    std::vector<ClientCoreTurnChooserProvider*> m_retired VN_GUARDED_BY(m_mediaMutex);
    std::set<RtpSession*> m_rtpSessions VN_GUARDED_BY(m_mediaMutex);
    MediaEventHandler* m_eventHandler VN_GUARDED_BY(m_mediaMutex) = nullptr;
    std::unique_ptr<PointerStorage> m_videoHandles VN_GUARDED_BY(m_mediaMutex);
    std::unique_ptr<PointerStorage> m_audioHandles VN_GUARDED_BY(m_mediaMutex);

    // Ordered by the handle's high word, then its low word: plain 64-bit order.
    std::multimap<uint64_t, RtpSession*> m_routes VN_GUARDED_BY(m_routeMutex);
    // The first route of each handle, read by onMediaData without a lock;
    // replaced (and the old one freed) under m_routeMutex.
    std::atomic<const RouteIndex*> m_routeIndex{nullptr};

    NetworkSocketUdp* m_wakeReceiver = nullptr;  // set before the thread
    NetworkSocketUdp* m_wakeSender VN_GUARDED_BY(m_wakeMutex) = nullptr;
    uint16_t m_wakePort = 0;
    uint8_t m_receiveBuffer[1400];  // poll thread only
    std::thread m_pollThread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_pollRounds{0};

    char m_debugText[16384] VN_GUARDED_BY(m_textMutex) = {};
    char m_diagnosticsText[16384] VN_GUARDED_BY(m_textMutex) = {};
};

// The host name a chooser and the diagnostics use for a server of the list:
// its address text, or its server name when the address is empty; at most
// 127 characters.
void turnServerHostName(const VnManagementClientMessages::TurnServer& server, char out[128]);

}  // namespace Media
}  // namespace ClientCore
