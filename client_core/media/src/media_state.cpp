/*
 * Keeps the media layer's shared state: local interfaces with their TURN choosers, the server
 * list, devices, RTP sessions and data routes. Changes to interfaces or servers are made under the
 * media mutex and followed by a small datagram that wakes the poll thread. That thread collects
 * the sockets under the mutex, waits on them without it, then passes what arrived to the choosers.
 * Framework data takes another path: onMediaData finds its session in a route index that is
 * replaced as a whole, without taking a mutex for RTP packets. The wake sockets must exist before
 * the poll thread starts.
 */
#include "client_core/media/src/media_state.h"

#include <algorithm>
#include <cstring>

#include "client_core/media/src/media_global.h"
#include "client_core/media/src/route_readers.h"
#include "common/data_structures/vn_number_parse.h"
#include "common/network_socket/network_socket.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_environment.h"

namespace ClientCore {
namespace Media {

namespace Mc = VnManagementClientMessages;

namespace {

constexpr uint32_t kMaxServers = Mc::TurnServerList::kMaxServers;
// One place for each possible interface and one more for the wake receiver.
constexpr int kMaxSocketSet = kMaxLocalInterfaces + 1;
// The content does not matter: dispatchReady reads the datagram only to empty the socket, then
// skips it.
const uint8_t kWakeDatagram[4] = {1, 2, 3, 4};

TurnChooser* defaultChooser(void*) {
    return TurnChooser::create();
}

NetworkSocketUdp* defaultInterfaceSocket(void*, const IpAddress& address) {
    return network_socket_create_udp(0, address);
}

IpAddress loopbackV4() {
    IpAddress address;
    const uint8_t bytes[4] = {0x7F, 0, 0, 1};
    ip_address_set_v4(&address, bytes);
    return address;
}

// Name, address and the flag bytes, as a whole.
bool sameInterface(const vn_local_address& a, const vn_local_address& b) {
    return std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
           ip_address_equal(&a.address, &b.address) && a.isEthernet == b.isEthernet &&
           a.isWifi == b.isWifi && a.isTunnel == b.isTunnel;
}

// Copies at most size - 1 characters of a field that may lack its terminator.
void copyBounded(char* out, size_t size, const char* in, size_t inSize) {
    // With size 4 and the input "abcdef" the loop copies a, b and c, stops as n + 1 reaches 4, and
    // the terminator goes to out[3]. The test against inSize comes before in[n] is read, so a
    // field without terminator is not overrun. size must be at least 1.
    size_t n = 0;
    while (n + 1 < size && n < inSize && in[n]) {
        out[n] = in[n];
        ++n;
    }
    out[n] = '\0';
}

void storeText(char* store, size_t size, const char* text) {
    // A null text empties the store instead of leaving the former text.
    if (!text) text = "";
    copyBounded(store, size, text, size - 1);
}

}  // namespace

void turnServerHostName(const Mc::TurnServer& server, char out[128]) {
    // The address text wins over the server name when both are filled. With neither, out becomes
    // an empty string.
    if (server.ip[0]) {
        copyBounded(out, 128, server.ip, sizeof server.ip);
    } else {
        copyBounded(out, 128, server.server_address, sizeof server.server_address);
    }
}

// ---- provider ----

ClientCoreTurnChooserProvider::~ClientCoreTurnChooserProvider() {
    // The provider owns its socket, so deleting it while the poll thread waits on that socket
    // would pull the socket from under the wait. That is why removed providers go through
    // m_retired.
    if (m_socket) m_socket->release();
}

bool ClientCoreTurnChooserProvider::sendProbe(const IpAddress& address, uint16_t port,
                                              const uint8_t* data, size_t length) {
    // The length limit keeps the cast to int within range. A datagram sent only in part counts as
    // a failure as well.
    if (!m_socket || length > 65535) return false;
    const int sent = m_socket->sendTo(data, static_cast<int>(length), address, port, 0);
    return sent == static_cast<int>(length);
}

void ClientCoreTurnChooserProvider::wake() {
    // Takes only the wake mutex, so a chooser may call it from inside a call made under the media
    // mutex. The woken thread then runs processPending on the choosers.
    m_state->wakePollThread();
}

// ---- state ----

MediaState::MediaState(const MediaStateOptions& options) : m_options(options) {
    VnNamedMutexLock hold(m_mediaMutex);
    m_turnServers = Mc::TurnServerList{};
}

MediaState::~MediaState() {
    delete m_routeIndex.exchange(nullptr);  // no reader is left when the state ends
    // The flag must be set before the wake: the woken thread checks it in buildSocketSet. In the
    // other order it could miss the flag, go back to waiting and leave join hanging.
    m_stop.store(true);
    if (m_pollThread.joinable()) {
        wakePollThread();
        m_pollThread.join();
    }
    {
        VnNamedMutexLock hold(m_mediaMutex);
        for (LocalInterfaceRecord* record : m_interfaces) {
            // The poll thread has ended, so the providers need no detour through m_retired. The
            // chooser goes first because it was given a pointer to the provider.
            if (record->chooser) record->chooser->destroy();
            delete record->provider;
            delete record;
        }
        m_interfaces.clear();
        m_preferred = nullptr;
        for (ClientCoreTurnChooserProvider* provider : m_retired) delete provider;
        m_retired.clear();
    }
    // Released after the join, since the poll thread waits on this socket in each round.
    if (m_wakeReceiver) m_wakeReceiver->release();
    VnStdLock hold(m_wakeMutex);
    if (m_wakeSender) m_wakeSender->release();
    m_wakeSender = nullptr;
}

bool MediaState::createWakeSockets() {
    const IpAddress loopback = loopbackV4();
    // Set without a lock, which holds only because this runs before the poll thread is started.
    m_wakeReceiver = network_socket_create_udp(0, loopback);
    VnStdLock hold(m_wakeMutex);
    m_wakeSender = network_socket_create_udp(0, loopback);
    // Stays 0 when the receiver could not be made, and wakePollThread then sends nothing.
    m_wakePort = m_wakeReceiver ? m_wakeReceiver->localPort() : 0;
    return m_wakeReceiver && m_wakeSender && m_wakePort != 0;
}

void MediaState::wakePollThread() {
    VnStdLock hold(m_wakeMutex);
    if (!m_wakeSender || m_wakePort == 0) return;
    m_wakeSender->sendTo(kWakeDatagram, sizeof kWakeDatagram, loopbackV4(), m_wakePort, 0);
}

void MediaState::createPointerStorages() {
    VnNamedMutexLock hold(m_mediaMutex);
    // Until this runs, handle allocation answers 0 and lookups answer null. A second call would
    // discard the earlier tables together with the handles in them.
    m_videoHandles = std::make_unique<PointerStorage>(m_options.allocator, 10);
    m_audioHandles = std::make_unique<PointerStorage>(m_options.allocator, 10);
}

// ---- local interfaces ----

MediaState::ChooserList MediaState::chooserListLocked() {
    ChooserList list{};
    // Without a kept list the choosers get nothing to probe: count 0, so that
    // no chooser reads past the empty elements.
    if (!m_turnServersPresent) return list;
    list.count = std::min(m_turnServers.count, kMaxServers);
    for (uint32_t i = 0; i < list.count; ++i) {
        const Mc::TurnServer& server = m_turnServers.servers[i];
        TurnServerDescriptor& entry = list.entries[i];
        entry.id = server.guid;
        // These three marks are the same for every server in the list; the entries differ in id,
        // host name and port.
        entry.turn = 1;
        entry.msEdge = 0;
        entry.own = 1;
        turnServerHostName(server, entry.hostName);
        entry.port = server.port;
    }
    return list;
}

LocalInterfaceRecord* MediaState::makeRecord(const vn_local_address& address,
                                             const ChooserList& list) {
    // A record comes back in every case. Where a step below fails, it simply has no chooser, and
    // the poll thread leaves it out.
    auto* record = new LocalInterfaceRecord();
    record->address = address;
    record->address.name[sizeof record->address.name - 1] = '\0';
    if (ip_address_is_loopback(&address.address)) return record;
    // An IPv6 link-local address binds only with its interface's scope,
    // which the address record does not carry, and reaches no TURN server
    // anyway: like loopback, it keeps its record without a chooser.
    if (ip_address_is_link_local(&address.address)) return record;
    auto makeSocket =
        m_options.makeInterfaceSocket ? m_options.makeInterfaceSocket : defaultInterfaceSocket;
    NetworkSocketUdp* socket = makeSocket(m_options.context, address.address);
    // The record is kept without a chooser. As sameInterface does not look at that, a later list
    // with the same interface finds this record and does not try the socket again.
    if (!socket) return record;
    auto* provider = new ClientCoreTurnChooserProvider(socket, this);
    auto makeChooser = m_options.makeChooser ? m_options.makeChooser : defaultChooser;
    TurnChooser* chooser = makeChooser(m_options.context);
    if (!chooser) {
        // Also releases the socket, which the provider has owned since its construction.
        delete provider;
        return record;
    }
    chooser->setProvider(provider);
    chooser->setLocalAddress(address.address);
    chooser->setTurnServers(list.entries, list.count);
    record->provider = provider;
    record->chooser = chooser;
    return record;
}

void MediaState::retireRecord(LocalInterfaceRecord* record) {
    // The poll thread may be waiting on this provider's socket at this moment, without the mutex.
    // The provider therefore stays alive until buildSocketSet, which runs between two waits,
    // deletes it.
    if (record->provider) m_retired.push_back(record->provider);
    // The chooser can go at once: the poll thread touches it only under the media mutex, which the
    // caller holds.
    if (record->chooser) record->chooser->destroy();
    delete record;
}

void MediaState::setLocalInterfaces(const vn_local_address* addresses, uint32_t count,
                                    uint32_t preferredIndex) {
    // A null list counts as an empty one, so every interface is removed and no preferred one
    // remains.
    if (!addresses) count = 0;
    count = std::min(count, kMaxLocalInterfaces);
    {
        VnNamedMutexLock media(m_mediaMutex);
        // The media mutex comes first, then the route mutex. Code that needs both must keep this
        // order, or two threads could block each other.
        VnStdLock routes(m_routeMutex);
        const ChooserList list = chooserListLocked();
        for (uint32_t i = 0; i < count; ++i) {
            LocalInterfaceRecord* found = nullptr;
            for (LocalInterfaceRecord* record : m_interfaces) {
                if (sameInterface(record->address, addresses[i])) {
                    found = record;
                    break;
                }
            }
            if (!found) {
                found = makeRecord(addresses[i], list);
                // Added at once, so that a repeated entry later in the same list finds this record
                // instead of opening a second socket.
                m_interfaces.push_back(found);
            }
            // An index outside the list matches nothing and leaves the earlier choice standing.
            // For example, with two interfaces, index 5 and no earlier choice, the fallback after
            // the removals picks the first record.
            if (i == preferredIndex) m_preferred = found;
        }
        for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
            LocalInterfaceRecord* record = *it;
            bool present = false;
            for (uint32_t i = 0; i < count && !present; ++i) {
                present = ip_address_equal(&record->address.address, &addresses[i].address);
            }
            if (present) {
                ++it;
                continue;
            }
            it = m_interfaces.erase(it);
            // Cleared before the record is deleted, or m_preferred would point to freed memory and
            // the fallback below would not pick a new one.
            if (m_preferred == record) m_preferred = nullptr;
            retireRecord(record);
        }
        if (!m_preferred && !m_interfaces.empty()) m_preferred = m_interfaces.front();
        // Told after the removals, so the sessions meet the finished set. Both mutexes are still
        // held here; localInterfacesLocked is the variant for code that already has the media
        // mutex.
        for (RtpSession* session : m_rtpSessions) session->interfacesChanged();
    }
    // The wait in progress still covers the old sockets. Waking the thread makes it rebuild its
    // set, which takes in the new sockets and frees the retired providers.
    wakePollThread();
}

void MediaState::setPreferredLocalInterface(const IpAddress& address) {
    VnNamedMutexLock hold(m_mediaMutex);
    // The first record with this address becomes the preferred one. An unknown address changes
    // nothing, and the caller is not told.
    for (LocalInterfaceRecord* record : m_interfaces) {
        if (ip_address_equal(&record->address.address, &address)) {
            m_preferred = record;
            return;
        }
    }
}

std::vector<LocalInterfaceView> MediaState::localInterfaces() {
    VnNamedMutexLock hold(m_mediaMutex);
    return localInterfacesLocked();
}

std::vector<LocalInterfaceView> MediaState::localInterfacesLocked() {
    std::vector<LocalInterfaceView> out;
    for (LocalInterfaceRecord* record : m_interfaces) {
        // The address is copied, but the record pointer is not a copy: it dangles once
        // setLocalInterfaces removes that interface.
        out.push_back({record->address, record, record->chooser != nullptr, record == m_preferred});
    }
    return out;
}

size_t MediaState::retiredProviderCount() {
    VnNamedMutexLock hold(m_mediaMutex);
    return m_retired.size();
}

// ---- TURN servers ----

void MediaState::setTurnServers(const Mc::TurnServerList& list) {
    {
        VnNamedMutexLock hold(m_mediaMutex);
        m_turnServersPresent = true;
        m_turnServers = list;
        // The count is cut to the array's size when stored, so later loops cannot run past the
        // entries.
        m_turnServers.count = std::min(list.count, kMaxServers);
        const ChooserList chooserList = chooserListLocked();
        for (LocalInterfaceRecord* record : m_interfaces) {
            if (record->chooser)
                record->chooser->setTurnServers(chooserList.entries, chooserList.count);
        }
    }
    wakePollThread();
}

void MediaState::clearTurnServers() {
    VnNamedMutexLock hold(m_mediaMutex);
    // Only the flag changes. Credential lookups now fail and new choosers start with no servers,
    // while existing choosers are not told and keep the list they were given.
    m_turnServersPresent = false;
}

bool MediaState::findTurnServerCredentials(const vn_guid& server, TurnCredentials* out) {
    if (!out) return false;
    VnNamedMutexLock hold(m_mediaMutex);
    if (!m_turnServersPresent) return false;
    for (uint32_t i = 0; i < m_turnServers.count && i < kMaxServers; ++i) {
        const Mc::TurnServer& entry = m_turnServers.servers[i];
        // The first entry with this id answers. When none matches, out is left untouched.
        if (!vn_guid_equal(&entry.guid, &server)) continue;
        copyBounded(out->user, sizeof out->user, entry.username, sizeof entry.username);
        // Measured after the copy, so the length fits the stored text even when a long name was
        // cut.
        out->userLength = static_cast<uint32_t>(std::strlen(out->user));
        copyBounded(out->password, sizeof out->password, entry.password, sizeof entry.password);
        out->passwordLength = static_cast<uint32_t>(std::strlen(out->password));
        return true;
    }
    return false;
}

// ---- devices ----

int32_t MediaState::registerMediaDevice(MediaDeviceInterface* device) {
    if (!device) return -1;
    VnNamedMutexLock hold(m_devicesMutex);
    // The lowest free slot becomes the id: with 0 and 2 taken, the answer is 1. A full table
    // answers -1, like a null device.
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        if (!m_devices[i]) {
            m_devices[i] = device;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void MediaState::unregisterMediaDevice(uint32_t id) {
    if (id >= MAX_DEVICES) return;
    // Waits until a thread that acquired a device has released it. After this call the device can
    // no longer be acquired under this id, so its owner may destroy it.
    VnNamedMutexLock hold(m_devicesMutex);
    m_devices[id] = nullptr;
}

MediaDeviceInterface* MediaState::acquireMediaDevice(uint32_t id) VN_NO_THREAD_SAFETY_ANALYSIS {
    if (id >= MAX_DEVICES) return nullptr;
    // A found device is returned with the mutex still held, which keeps it registered until
    // releaseMediaDevice. One mutex covers the whole table, so other devices are blocked
    // meanwhile; hold it briefly.
    m_devicesMutex.lock();
    MediaDeviceInterface* device = m_devices[id];
    if (!device) m_devicesMutex.unlock();
    return device;
}

void MediaState::releaseMediaDevice() VN_NO_THREAD_SAFETY_ANALYSIS {
    // Only for a thread whose acquireMediaDevice answered a device; after null the mutex is
    // already free.
    m_devicesMutex.unlock();
}

// ---- routing ----

void MediaState::registerDataRoute(uint64_t objectHandle, RtpSession* session) {
    if (!session) return;
    VnStdLock hold(m_routeMutex);
    m_routes.emplace(objectHandle, session);
    // Published with the route mutex still held, so two changes cannot swap their indexes in the
    // wrong order.
    publishRoutes();
}

void MediaState::unregisterDataRoutes(uint64_t objectHandle) {
    VnStdLock hold(m_routeMutex);
    // Without a removed route the index is still right, and the wait for readers is spared.
    if (m_routes.erase(objectHandle) == 0) return;
    publishRoutes();
}

void MediaState::publishRoutes() {
    std::unique_ptr<RouteIndex> fresh = RouteIndex::build(m_routes);
    const RouteIndex* old = m_routeIndex.exchange(fresh.release(), std::memory_order_seq_cst);
    // A reader may have loaded the old index just before the swap, so it is deleted only after the
    // wait. The read section in onMediaData spans the whole delivery, so once a removal has been
    // published, no delivery found through the old index is still using its session.
    RouteReaders::waitForReaders();
    delete old;
}

// The first session holds the framework's activity for the calls, the
// last one's end lets it go (outside the media lock: the hold sends).
void MediaState::registerRtpSession(RtpSession* session) {
    if (!session) return;
    bool first = false;
    {
        VnNamedMutexLock hold(m_mediaMutex);
        // Taken before the insertion, as the set is never empty after it.
        first = m_rtpSessions.empty();
        m_rtpSessions.insert(session);
    }
    if (first) holdMediaActivity();
}

void MediaState::unregisterRtpSession(RtpSession* session) {
    bool last = false;
    {
        VnNamedMutexLock hold(m_mediaMutex);
        // Both tests are needed: removing an unknown session from an empty set erases nothing, and
        // must not give back an activity hold that this state does not have.
        last = m_rtpSessions.erase(session) == 1 && m_rtpSessions.empty();
    }
    if (last) releaseMediaActivity();
}

void MediaState::onMediaData(uint64_t object, const char* kind, const void* data, uint32_t length) {
    if (!m_initialised.load(std::memory_order_acquire) || !kind) return;
    // Must be entered before the index is loaded. Otherwise publishRoutes could see no reader and
    // delete the index between the load and its use.
    RouteReadSection reading;
    const RouteIndex* index = m_routeIndex.load(std::memory_order_seq_cst);
    RtpSession* session = index ? index->find(object) : nullptr;
    if (!session) return;
    // Every finished packet comes this way: the kind is compared by hand,
    // and the rarer kinds are handled out of this path.
    if (kind[0] == 'R' && kind[1] == 'T' && kind[2] == 'P') {
        // Sent without the media mutex, so packets do not wait for configuration changes; the read
        // section alone covers the session here.
        session->sendMediaPacket(data, length);
        return;
    }
    routeOtherData(session, kind, data, length);
}

void MediaState::routeOtherData(RtpSession* session, const char* kind, const void* data,
                                uint32_t length) {
    if (std::strncmp(kind, "VN_MEDIA_CONTROL", 16) == 0) {
        const char* ssrcText = std::strstr(kind, "Ssrc ");
        if (!ssrcText) return;
        ssrcText += 5;
        const char* end = std::strchr(ssrcText, '\n');
        // For the kind "VN_MEDIA_CONTROL\nSsrc 1a2b\n" the text starts at 1a2b, digits is 4 and
        // the base 16 parse gives 6699. Without a line end the number runs to the end of the
        // string.
        const size_t digits = end ? size_t(end - ssrcText) : std::strlen(ssrcText);
        uint32_t ssrc = 0;
        if (digits == 0 || !vn_parse_u32_radix(&ssrc, ssrcText, digits, 16)) return;
        // Waiting here could deadlock. This runs inside a read section, and publishRoutes waits
        // for readers while holding the route mutex; setLocalInterfaces may meanwhile hold the
        // media mutex and wait for the route mutex. A blocking lock would close that circle.
        if (!m_mediaMutex.tryLock()) return;  // busy: dropped
        session->sendApplicationFeedback(ssrc, data, length);
        m_mediaMutex.unlock();
        return;
    }
    if (std::strncmp(kind, "LipSyncLink", 11) == 0) {
        // Tried and not waited for, for the same reason as above; data arriving while the mutex is
        // busy is dropped.
        if (!m_mediaMutex.tryLock()) return;
        session->lipSyncData(data, length);
        m_mediaMutex.unlock();
    }
}

// ---- texts and events ----

void MediaState::storeMediaDebugText(const char* text) {
    VnStdLock hold(m_textMutex);
    storeText(m_debugText, sizeof m_debugText, text);
}

void MediaState::storeMediaDiagnosticsText(const char* text) {
    VnStdLock hold(m_textMutex);
    storeText(m_diagnosticsText, sizeof m_diagnosticsText, text);
}

void MediaState::setMediaEventHandler(MediaEventHandler* handler) {
    VnNamedMutexLock hold(m_mediaMutex);
    m_eventHandler = handler;
}

void MediaState::onMediaDiagnostics(const MediaDiagnostics* record) {
    if (!record) return;
    // The handler is called under "mediaMutex": its setter must be able to
    // rely on no call coming after it removed the handler.
    {
        VnNamedMutexLock hold(m_mediaMutex);
        if (m_eventHandler) m_eventHandler->diagnostics(*record);
    }
    // The microphone source tells its first listener when the flag changes.
    const AudioSideHooks audio = audioSideHooks();
    // Called after the media mutex has been given back, so the audio side may take its own locks
    // without nesting them inside it.
    if (audio.diagnosticsFlag)
        audio.diagnosticsFlag(record->words[kMicrophoneDiagnosticsLevel] != 0);
}

// ---- TURN socket poll thread ----

bool MediaState::startPollThread() {
    // Without the wake receiver the destructor could not end the thread's wait. A thread that
    // already runs is not started twice.
    if (!m_wakeReceiver || m_pollThread.joinable()) return false;
    try {
        m_pollThread = std::thread([this] { pollThread(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool MediaState::buildSocketSet(std::vector<NetworkSocketUdp*>* set) {
    VnNamedMutexLock hold(m_mediaMutex);
    // This runs on the poll thread between two waits, so no wait is using these sockets any more.
    // It comes before the stop check, so the last round frees them too.
    for (ClientCoreTurnChooserProvider* provider : m_retired) delete provider;
    m_retired.clear();
    if (m_stop.load()) return false;
    set->clear();
    // Put in first, so the limit on the set can never squeeze it out.
    set->push_back(m_wakeReceiver);
    for (LocalInterfaceRecord* record : m_interfaces) {
        if (!record->chooser || set->size() >= size_t(kMaxSocketSet)) continue;
        // Each round gives every listed chooser a turn, even when nothing was received; this is
        // how a wake reaches pending chooser work.
        record->chooser->processPending();
        set->push_back(record->provider->socket());
    }
    return true;
}

void MediaState::dispatchReady(NetworkSocketUdp* const* ready, int count) {
    VnNamedMutexLock hold(m_mediaMutex);
    for (int i = 0; i < count; ++i) {
        const int received = ready[i]->receive(m_receiveBuffer, sizeof m_receiveBuffer);
        // The wake socket is read like the others, since an unread datagram would keep it ready
        // and the loop would never rest. Only then is it skipped.
        if (received <= 0 || ready[i] == m_wakeReceiver) continue;
        for (LocalInterfaceRecord* record : m_interfaces) {
            // The interfaces may have changed during the wait. A socket whose record was retired
            // still exists, thanks to m_retired, but matches nothing here, so its packet is
            // dropped.
            if (record->provider && record->provider->socket() == ready[i] && record->chooser) {
                record->chooser->receivedPacket(m_receiveBuffer, static_cast<size_t>(received));
                break;
            }
        }
    }
}

void MediaState::pollThread() {
    std::vector<NetworkSocketUdp*> set;
    set.reserve(kMaxSocketSet);
    NetworkSocketUdp* ready[kMaxSocketSet];
    while (buildSocketSet(&set)) {
        // The wait holds no mutex, so other threads can change interfaces and servers meanwhile.
        // The sockets in the set stay valid until the next buildSocketSet.
        const int count = network_socket_udp_select(set.data(), static_cast<int>(set.size()), ready,
                                                    kMaxSocketSet);
        m_pollRounds.fetch_add(1);
        if (count < 0) {
            // A failing wait must not spin the processor.
            vn_sleep(10);
            continue;
        }
        dispatchReady(ready, count);
    }
}

}  // namespace Media
}  // namespace ClientCore
