// The session's lifecycle: construction, socket pairs, receive threads,
// sending, restart and the self-freeing teardown.
#include "client_core/media/rtp_session/rtp_session.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "client_core/media/rtp_session/ice_component.h"
#include "client_core/media/rtp_session/src/rtp_session_environment.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/session_description.h"
#include "common/vn_media_log/vn_media_log.h"
#include "common/vn_random/vn_random.h"
#include "media/media_framework/mf_helper.h"

namespace ClientCore {
namespace Media {

namespace {

// Set on the media socket of each pair the session binds, for both directions; the control socket
// keeps the system's sizes.
constexpr int kSocketBufferSize = 32000;
// The longest a receive thread waits before it looks at m_stopping and the socket table again.
constexpr int kSelectTimeoutMs = 200;
constexpr uint32_t kMaxReady = 32;
constexpr const char* kCname = "Tavrin";

void sleep100ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// Null hooks are replaced by an empty set, so construct can test each hook without a null check on
// the record. The hooks run in construct, not in the constructor, so they receive a fully
// constructed session. The session is ended with destroy, never with delete, because its detached
// threads still use it.
RtpSessionImplementation* RtpSessionImplementation::create(const RtpSessionCreationRecord& record,
                                                           const RtpSessionHooks* hooks) {
    const RtpSessionHooks none{};
    const RtpSessionHooks& given = hooks ? *hooks : none;
    auto* session = new (std::nothrow) RtpSessionImplementation(record, given);
    if (!session) return nullptr;
    session->construct(given);
    return session;
}

RtpSessionImplementation::RtpSessionImplementation(const RtpSessionCreationRecord& record,
                                                   const RtpSessionHooks& hooks)
    : m_params(record),
      m_environment(hooks.environment ? hooks.environment : defaultRtpSessionEnvironment()),
      m_rtcp(this, this) {
    m_transmitBitrateLimit.store(record.transmitBitrateLimit);
    VnNamedMutexLock hold(m_mutex);
    m_owner = record.owner;
    ip_address_set_invalid(&m_remoteAddress);
}

// The order matters. Sockets come before the agent, because its components gather their addresses
// from the socket pairs. The probe, the keying and the agent come before the threads, because
// received datagrams may be routed to them at once. Registration is last, when the session is
// complete.
void RtpSessionImplementation::construct(const RtpSessionHooks& hooks) {
    if (m_params.estimateBandwidth && hooks.makeBandwidthProbe)
        m_bandwidthProbe = hooks.makeBandwidthProbe(*this);
    if (hooks.makeKeying) m_keying = hooks.makeKeying(*this);
    startTransport();
    if (m_params.useIce) createAgent();
    {
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        m_rtcp.setReducedSize(m_params.rtcpReducedSize != 0);
        m_rtcp.setImmediateReports(m_params.rtcpImmediateReports != 0);
    }
    startThreads();
    m_environment->registerSession(this);
}

// Uses the creation record's two sockets when both are given; otherwise it binds one pair for each
// local interface. The interfaces are read before m_mutex is taken, so the environment is not
// called under it.
void RtpSessionImplementation::startTransport() {
    const InterfaceList interfaces = readInterfaces();
    {
        VnNamedMutexLock hold(m_mutex);
        if (m_params.mediaSocket && m_params.controlSocket) {
            RtpSocketPair& pair = m_socketPairs[0];
            m_params.mediaSocket->localAddress(&pair.address);
            pair.mediaSocket = m_params.mediaSocket->getUdpSocket();
            pair.controlSocket = m_params.controlSocket->getUdpSocket();
            pair.mediaPort = m_params.mediaSocket->localPort();
            pair.controlPort = m_params.controlSocket->localPort();
            m_numSocketPairs = 1;
            m_activeSocketPair = 0;
            // The pair's owned flag is left unset here as well, so the session neither shuts down
            // nor releases the creator's sockets.
            m_ownSockets = false;
        } else {
            m_numSocketPairs = 0;
            m_ownSockets = true;
            bindSocketPairsLocked(interfaces);
        }
        for (uint32_t i = 0; i < interfaces.count; ++i) {
            const RtpLocalInterface& entry = interfaces.entries[i];
            // Each preferred entry replaces the earlier choice, so the last one decides. An entry
            // whose address has no pair sets the active pair to -1.
            if (entry.preferred) chooseActivePairLocked(entry.address.address);
        }
    }
}

// After the agent and its components exist, so that the threads' routing
// finds them made.
void RtpSessionImplementation::startThreads() {
    {
        // The flags are raised before the threads start, not by the threads themselves. Otherwise
        // finalReleaseCheck could run before a thread had begun, see it as finished and free the
        // session under it.
        VnNamedMutexLock hold(m_mutex);
        m_mediaThreadRunning = true;
        m_controlThreadRunning = true;
    }
    // Detached: the last of them out frees the session (finalReleaseCheck).
    std::thread([this] {
        receiveThread({true, "ClientCore::Media::RtpSession::mediaReceiveThreadFn"});
    }).detach();
    std::thread([this] {
        receiveThread({false, "ClientCore::Media::RtpSession::controlReceiveThreadFn"});
    }).detach();
}

// Without an agent the session goes on: m_iceAgentAlive is not set, no components are made, and
// teardown does not wait for ICE.
void RtpSessionImplementation::createAgent() {
    Ice::AgentConfiguration configuration{};
    configuration.controlling = m_params.agentFlag;
    std::snprintf(configuration.softwareName, sizeof configuration.softwareName, "%s", "Vennaris");
    configuration.lyncMode = m_params.lyncCompatibility;
    configuration.gatheringTimeoutMs = 3000;
    m_iceAgent = Ice::Agent::create(configuration, this);
    if (!m_iceAgent) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "RtpSession: no ICE agent\n");
        return;
    }
    {
        // From this point the session may not be freed until shutdownComplete clears the flag.
        VnNamedMutexLock hold(m_mutex);
        m_iceAgentAlive = true;
    }
    m_mediaComponent = IceComponent::create(this, true);
    m_controlComponent = IceComponent::create(this, false);
    // Activation follows the creation of both components, so the agent does not start with one
    // still to be added.
    m_iceAgent->activate();
}

// Reached through finalReleaseCheck, when both receive threads have left and the agent has
// finished shutting down. The components are destroyed before the agent that made them.
RtpSessionImplementation::~RtpSessionImplementation() {
    if (m_mediaComponent) m_mediaComponent->destroy();
    if (m_controlComponent) m_controlComponent->destroy();
    if (m_iceAgent) m_iceAgent->destroy();
    // Destroying the probe joins its thread, so this must happen before the mutexes below are
    // taken; a thread waiting for one of them could never be joined.
    m_bandwidthProbe.reset();
    m_keying.reset();
    // When both mutexes are held, m_rtcpMutex is taken before m_mutex. RTCP work done under the
    // first can reach sendOnActivePair, which takes the second, so the reverse order could
    // deadlock.
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    VnNamedMutexLock hold(m_mutex);
    m_activeSocketPair = -1;
    for (uint32_t i = 0; i < m_numSocketPairs; ++i) {
        if (!m_socketPairs[i].owned) continue;
        m_socketPairs[i].mediaSocket->release();
        m_socketPairs[i].controlSocket->release();
    }
    m_numSocketPairs = 0;
    // Sockets still queued (the threads left before their next pass).
    for (NetworkSocketUdp* socket : m_mediaSocketsToRelease) socket->release();
    for (NetworkSocketUdp* socket : m_controlSocketsToRelease) socket->release();
    m_mediaSocketsToRelease.clear();
    m_controlSocketsToRelease.clear();
    MediaDescription::destroy(m_remoteDescription);
    m_remoteDescription = nullptr;
    m_rtcp.reset();
}

// ---- socket pairs ----

void RtpSessionImplementation::queuePairForReleaseLocked(uint32_t index) {
    // Removes one pair; m_mutex must be held and index must be below m_numSocketPairs. Owned
    // sockets are shut down but not released, because a receive thread may still be selecting on
    // its copy of the pointer. Each thread releases its own half at the start of its next pass.
    RtpSocketPair& pair = m_socketPairs[index];
    if (pair.owned) {
        pair.mediaSocket->shutdown();
        pair.controlSocket->shutdown();
        m_mediaSocketsToRelease.push_back(pair.mediaSocket);
        m_controlSocketsToRelease.push_back(pair.controlSocket);
    }
    const uint32_t last = m_numSocketPairs - 1;
    if (m_activeSocketPair == static_cast<int>(index)) m_activeSocketPair = -1;
    // The last pair fills the gap, and the active index follows it. With three pairs, pair 2
    // active and index 0 removed, pair 2 moves to slot 0, the active index becomes 0 and the count
    // 2. Removing the active pair itself leaves -1, and sendOnActivePair then sends nothing.
    if (index != last) {
        m_socketPairs[index] = m_socketPairs[last];
        if (m_activeSocketPair == static_cast<int>(last))
            m_activeSocketPair = static_cast<int>(index);
    }
    m_socketPairs[last] = RtpSocketPair{};
    --m_numSocketPairs;
}

RtpSessionImplementation::InterfaceList RtpSessionImplementation::readInterfaces() {
    InterfaceList list;
    list.count = m_environment->localInterfaces(list.entries, kRtpMaxSocketPairs);
    return list;
}

// Brings the table in line with the interface list without disturbing pairs that are still valid.
// With pairs A and B and a list of B and C, A is queued for release, B keeps its sockets and
// ports, and C gets a new pair. m_mutex must be held.
void RtpSessionImplementation::bindSocketPairsLocked(const InterfaceList& list) {
    const RtpLocalInterface* interfaces = list.entries;
    const uint32_t count = list.count;
    for (uint32_t i = 0; i < m_numSocketPairs;) {
        bool listed = false;
        for (uint32_t j = 0; j < count && !listed; ++j)
            listed = ip_address_equal(&interfaces[j].address.address, &m_socketPairs[i].address);
        if (listed) {
            ++i;
        } else {
            // i stays where it is because removal moves the last pair into this slot, and that
            // pair has not been checked yet.
            queuePairForReleaseLocked(i);
        }
    }
    for (uint32_t j = 0; j < count; ++j) {
        const IpAddress& address = interfaces[j].address.address;
        bool bound = false;
        for (uint32_t i = 0; i < m_numSocketPairs && !bound; ++i)
            bound = ip_address_equal(&address, &m_socketPairs[i].address);
        // An address listed twice is bound once, since the first pass through it adds a pair that
        // the search above then finds.
        if (bound || m_numSocketPairs >= kRtpMaxSocketPairs) continue;
        NetworkSocketUdp* media = nullptr;
        NetworkSocketUdp* control = nullptr;
        // A failed bind costs only this interface; the loop goes on with the others.
        if (!network_socket_create_udp_pair(&media, &control, address)) {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_WARNING,
                         "unable to bind sockets on interface %I\n", &address);
            continue;
        }
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO,
                     "bound sockets on interface %I\n", &address);
        RtpSocketPair& pair = m_socketPairs[m_numSocketPairs++];
        pair.address = address;
        pair.mediaSocket = media;
        pair.controlSocket = control;
        pair.mediaPort = media->localPort();
        pair.controlPort = control->localPort();
        pair.owned = true;
        media->setSendBufferSize(kSocketBufferSize);
        media->setReceiveBufferSize(kSocketBufferSize);
    }
}

// The session's own sockets are shut down (which wakes the receive threads;
// the destructor releases them); the creation record's pair is only
// forgotten.
void RtpSessionImplementation::dropSocketsLocked() {
    // Runs from the end because queuePairForReleaseLocked moves the last pair into the freed slot:
    // going downwards, the moved pair has already been handled. Owned pairs stay in the table,
    // where the destructor finds them.
    for (uint32_t i = m_numSocketPairs; i-- > 0;) {
        if (m_socketPairs[i].owned) {
            m_socketPairs[i].mediaSocket->shutdown();
            m_socketPairs[i].controlSocket->shutdown();
        } else {
            queuePairForReleaseLocked(i);
        }
    }
}

void RtpSessionImplementation::reconfigureComponents() {
    if (m_mediaComponent) m_mediaComponent->reconfigure();
    if (m_controlComponent) m_controlComponent->reconfigure();
}

// Clears the choice before searching, so an address without a pair leaves no active pair instead
// of the previous one.
void RtpSessionImplementation::chooseActivePairLocked(const IpAddress& address) {
    m_activeSocketPair = -1;
    for (uint32_t i = 0; i < m_numSocketPairs; ++i) {
        if (ip_address_equal(&m_socketPairs[i].address, &address)) {
            m_activeSocketPair = static_cast<int>(i);
            return;
        }
    }
}

void RtpSessionImplementation::interfacesChanged() {
    const InterfaceList interfaces = readInterfaces();
    {
        VnNamedMutexLock hold(m_mutex);
        // Once teardown has begun no new sockets may be bound, since dropSocketsLocked may already
        // have run and would not shut them down.
        if (m_stopping) return;
        bindSocketPairsLocked(interfaces);
    }
    // Called after m_mutex is released, as the components read the new table through socketPairs,
    // which locks it again.
    reconfigureComponents();
}

// Returns a copy taken under m_mutex, so callers can walk it without the lock. It does not follow
// later rebinding.
std::vector<RtpSocketPair> RtpSessionImplementation::socketPairs() {
    VnNamedMutexLock hold(m_mutex);
    return std::vector<RtpSocketPair>(m_socketPairs, m_socketPairs + m_numSocketPairs);
}

// ---- receive threads ----

void RtpSessionImplementation::receiveThread(ThreadHalf half) {
    // The media thread asks for a raised priority; an unprivileged process is
    // refused, and the thread then runs at the default one.
    if (half.isMedia) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
    uint8_t buffer[kRtpDatagramSize];
    for (;;) {
        // The table is copied on every pass, so select and the receive calls run without m_mutex,
        // and pairs bound or removed meanwhile take effect on the next pass.
        NetworkSocketUdp* sockets[kRtpMaxSocketPairs];
        LocalEnd ends[kRtpMaxSocketPairs];
        int count = 0;
        {
            VnNamedMutexLock hold(m_mutex);
            for (uint32_t i = 0; i < m_numSocketPairs; ++i) {
                const RtpSocketPair& pair = m_socketPairs[i];
                sockets[count] = half.isMedia ? pair.mediaSocket : pair.controlSocket;
                ends[count++] = {pair.address, half.isMedia ? pair.mediaPort : pair.controlPort};
            }
            auto& release = half.isMedia ? m_mediaSocketsToRelease : m_controlSocketsToRelease;
            // At this point the thread holds no pointers from its previous pass, and queued
            // sockets are no longer in the table, so the copy just made cannot contain them. This
            // is the one moment when they can be released without select still using them.
            for (NetworkSocketUdp* socket : release) socket->release();
            release.clear();
            // Tested after the release, so a stopping thread first empties its own queue.
            if (m_stopping) break;
        }
        NetworkSocketUdp* ready[kMaxReady];
        // A time-out, so that a stop is seen even on sockets the session
        // does not own (which it never shuts down).
        const int result = count > 0 ? network_socket_udp_select_timeout(
                                           sockets, count, ready, kMaxReady, kSelectTimeoutMs)
                                     : -1;
        if (result == 0) continue;
        // An empty table arrives here too, as -1, because select is not called without sockets.
        // The pause keeps the thread from spinning until a pair is bound.
        if (result < 0) {
            vn_media_log(VN_MEDIA_LOG_GENERAL, 2,
                         "%s select failed selectResult:%d  m_numSocketPairs%u\n", half.name,
                         result, static_cast<unsigned>(count));
            sleep100ms();
            continue;
        }
        for (int i = 0; i < result; ++i) {
            for (int j = 0; j < count; ++j) {
                // select returns only sockets, so the pointer is looked up in the copy to find the
                // local address and port the datagram arrived on.
                if (sockets[j] == ready[i]) receiveReady(half, ready[i], ends[j], buffer);
            }
        }
    }
    // The thread stays until the agent has shut down. shutdownComplete does not call
    // finalReleaseCheck itself, so if both threads left earlier, nobody would be there to free the
    // session afterwards.
    for (;;) {
        {
            VnNamedMutexLock hold(m_mutex);
            if (!m_iceAgentAlive) break;
        }
        sleep100ms();
    }
    // This call may delete the session, so the thread must not touch a member after it.
    finalReleaseCheck(false, half.isMedia ? 1 : 2);
}

// Reads one datagram and routes it under the environment's media lock. An empty or failed read is
// dropped. Control datagrams are dealt with entirely by the routing; a media datagram may give
// back an object to deliver to.
void RtpSessionImplementation::receiveReady(const ThreadHalf& half, NetworkSocketUdp* socket,
                                            const LocalEnd& end, uint8_t* buffer) {
    IpAddress sender{};
    uint16_t senderPort = 0;
    const int length =
        socket->receiveFrom(buffer, static_cast<int>(kRtpDatagramSize), &sender, &senderPort);
    if (length <= 0) return;
    const IpAddress& local = end.address;
    const uint16_t localPort = end.port;
    mf_object_handle_t object = 0;
    // The defaults describe the whole datagram. Routing narrows them when only part of it is the
    // packet.
    size_t offset = 0;
    size_t packetLength = static_cast<size_t>(length);
    m_environment->lockMedia();
    if (half.isMedia) {
        object = routeMediaDatagram(buffer, static_cast<size_t>(length), local, localPort, sender,
                                    senderPort, &offset, &packetLength);
    } else {
        routeControlDatagram(buffer, static_cast<size_t>(length), local, localPort, sender,
                             senderPort);
    }
    // The lock is released before delivery, so the receiving object does not run with it held.
    m_environment->unlockMedia();
    // The receiver gets the packet alone (a relayed datagram's ChannelData
    // header stays behind).
    if (object)
        mf_helper_send_data(object, buffer + offset, static_cast<uint32_t>(packetLength), true);
}

// Called once by destroy and once by each receive thread as it leaves; whoever meets the last
// condition frees the session. Without an agent, if destroy is done and the media thread leaves
// first, the control thread still counts as running, and its own call does the delete. m_freeing
// keeps a second caller from deleting again.
void RtpSessionImplementation::finalReleaseCheck(bool destroyCall, int threadExiting) {
    bool free = false;
    {
        VnNamedMutexLock hold(m_mutex);
        if (destroyCall) m_destroyCallDone = true;
        if (threadExiting == 1) m_mediaThreadRunning = false;
        if (threadExiting == 2) m_controlThreadRunning = false;
        if (m_stopping && m_destroyCallDone && !m_mediaThreadRunning && !m_controlThreadRunning &&
            !m_bandwidthThreadRunning && !m_iceAgentAlive && !m_freeing) {
            m_freeing = true;
            free = true;
        }
    }
    // Deleting happens outside the block because the destructor locks m_mutex, which is itself a
    // member of the session.
    if (free) delete this;
}

// ---- teardown ----

void RtpSessionImplementation::destroy() {
    // Unregistering comes first, before any state is taken apart. After this method returns, the
    // session may be gone and the caller's pointer must not be used.
    m_environment->unregisterSession(this);
    bool agentAlive = false;
    {
        VnNamedMutexLock hold(m_mutex);
        m_owner = nullptr;
        m_stopping = true;
        m_stoppingFlag.store(true);
        agentAlive = m_iceAgentAlive;
        // With a live agent the sockets stay open, so that it can still send while shutting down;
        // shutdownComplete drops them later.
        if (!agentAlive) dropSocketsLocked();
    }
    // Outside m_mutex: the agent calls back into the session with its own
    // mutex held.
    if (agentAlive) m_iceAgent->shutdown();
    // Only this call sets m_destroyCallDone. Until then a thread that leaves early cannot free the
    // session while this method is still using it.
    finalReleaseCheck(true, 0);
}

void RtpSessionImplementation::shutdownComplete(bool timedOut) {
    (void)timedOut;
    // Clearing the flag lets the receive threads leave their waiting loop. A time-out is treated
    // like a normal end.
    VnNamedMutexLock hold(m_mutex);
    m_iceAgentAlive = false;
    dropSocketsLocked();
}

// ---- restart and SSRCs ----

void RtpSessionImplementation::renewSsrc(uint32_t index) {
    // Draws until the value is not zero, because ssrc() returns 0 for an index out of range. The
    // RTCP session is updated first, and its mutex is released before m_mutex is taken. The index
    // must be below kRtpStreams.
    uint32_t ssrc = 0;
    while (ssrc == 0) ssrc = vn_random_u32();
    {
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        m_rtcp.setLocalSsrc(static_cast<uint8_t>(index), ssrc);
        m_rtcp.setCname(static_cast<uint8_t>(index), kCname);
    }
    VnNamedMutexLock hold(m_mutex);
    m_ssrcs[index] = ssrc;
}

// Replaces all of the session's own sockets, even on unchanged interfaces, then renews every SSRC
// and tells the transmit media. A pair from the creation record is not queued by the loop that
// empties the table.
void RtpSessionImplementation::restart() {
    const InterfaceList interfaces = readInterfaces();
    {
        VnNamedMutexLock hold(m_mutex);
        if (m_ownSockets) {
            while (m_numSocketPairs > 0) queuePairForReleaseLocked(m_numSocketPairs - 1);
        }
        bindSocketPairsLocked(interfaces);
    }
    reconfigureComponents();
    for (uint32_t i = 0; i < kRtpStreams; ++i) renewSsrc(i);
    RtpTxStreamMedia* media[kRtpStreams] = {};
    uint32_t ssrcs[kRtpStreams] = {};
    {
        // Media and SSRCs are copied together under one lock, and the control calls below are made
        // without it, so a medium may call back into the session.
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams; ++i) {
            media[i] = m_txStreams[i].media;
            ssrcs[i] = m_ssrcs[i];
        }
    }
    for (uint32_t i = 0; i < kRtpStreams; ++i) {
        if (!media[i]) continue;
        char text[48];
        // The value is written in hexadecimal without a prefix: 0x1A2B gives the line "ssrc 1a2b".
        std::snprintf(text, sizeof text, "rtp_configure\nssrc %x\n", ssrcs[i]);
        media[i]->sendControl(text);
    }
}

uint32_t RtpSessionImplementation::ssrc(uint32_t index) {
    VnNamedMutexLock hold(m_mutex);
    return index < kRtpStreams ? m_ssrcs[index] : 0;
}

void RtpSessionImplementation::setTransmitBitrateLimit(uint32_t bitsPerSecond) {
    // Stored before the encoders are configured, so that a medium reading the limit during that
    // call gets the new value.
    m_transmitBitrateLimit.store(bitsPerSecond);
    RtpTxStreamMedia* media[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams; ++i) media[i] = m_txStreams[i].media;
    }
    for (RtpTxStreamMedia* one : media) {
        if (one && one->isActive()) one->configureEncoders();
    }
}

// ---- sending ----

int RtpSessionImplementation::sendOnActivePair(bool isMedia, const void* data, uint32_t length) {
    VnNamedMutexLock hold(m_mutex);
    const uint16_t port = isMedia ? m_remoteMediaPort : m_remoteControlPort;
    if (m_activeSocketPair < 0 || port == 0) return 0;
    const RtpSocketPair& pair = m_socketPairs[m_activeSocketPair];
    NetworkSocketUdp* socket = isMedia ? pair.mediaSocket : pair.controlSocket;
    const int sent = socket->sendTo(data, static_cast<int>(length), m_remoteAddress, port, 0);
    return sent > 0 ? sent : 0;
}

// Without required security everything may leave. Otherwise media waits for the keys, and control
// also waits until the RTCP session reports that it protects what it sends. With keys in but no
// usable RTCP send key, media flows and RTCP is dropped.
bool RtpSessionImplementation::mayLeave(bool isMedia) {
    if (!m_keying || !m_keying->securityRequired()) return true;
    if (!m_keying->keysIn()) return false;
    return isMedia || m_rtcpSendProtected.load();
}

void RtpSessionImplementation::setRtcpSendKey(const CryptoAttribute& key) {
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    m_rtcp.setSendKey(&key);
    // The flag is taken from the RTCP session after the key is set, not assumed from the call.
    // Being atomic, it lets mayLeave read it without m_rtcpMutex.
    m_rtcpSendProtected.store(m_rtcp.sendProtected());
}

void RtpSessionImplementation::setRtcpReceiveKey(const CryptoAttribute& key) {
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    m_rtcp.setReceiveKey(&key);
    // The suites the RTCP session keys a receive context for; any other
    // leaves it without one.
    m_rtcpReceiveProtected.store(key.suite == CRYPTO_AES_CM_128_HMAC_SHA1_80 ||
                                 key.suite == CRYPTO_AES_CM_128_HMAC_SHA1_32);
}

// RTP of the stream media and every RTCP datagram leave here; with security
// asked for, nothing leaves before the keys are in (DTLS, STUN, remote input
// and probes take sendTransport and sendFromPairs).
int RtpSessionImplementation::sendMedia(const void* data, uint32_t length) {
    if (!mayLeave(true)) {
        m_unprotectedDropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return sendOnActivePair(true, data, length);
}

int RtpSessionImplementation::sendControl(const void* data, uint32_t length) {
    if (!mayLeave(false)) {
        m_unprotectedDropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return sendOnActivePair(false, data, length);
}

// Sends without asking mayLeave, as the handshake that produces the keys has to pass here. On a
// TURN channel the data is wrapped in a ChannelData frame. The result is the caller's length or 0,
// never the framed size.
int RtpSessionImplementation::sendTransport(bool isMedia, const uint8_t* data, size_t length) {
    if (!data || length == 0 || length > kRtpDatagramSize) return 0;
    uint16_t channel = 0;
    {
        VnNamedMutexLock hold(m_mutex);
        channel = isMedia ? m_turnChannel : m_controlTurnChannel;
    }
    if (channel == 0) return sendOnActivePair(isMedia, data, static_cast<uint32_t>(length));
    uint8_t frame[kRtpDatagramSize + 8] = {};
    // Channel number and data length, both in network byte order: channel 0x4001 with 300 bytes
    // (0x012C) gives 40 01 01 2C. The length field leaves out header and padding.
    frame[0] = static_cast<uint8_t>(channel >> 8);
    frame[1] = static_cast<uint8_t>(channel);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    std::memcpy(frame + 4, data, length);
    // Rounds header plus data up to a multiple of 4. For 101 bytes, 4 + 101 + 3 = 108, which is
    // already a multiple, so 108 bytes go out and 101 is returned; for 100 bytes it is 104. The
    // padding bytes are zero from the frame's initialiser.
    const size_t padded = (4 + length + 3) & ~static_cast<size_t>(3);
    const int sent = sendOnActivePair(isMedia, frame, static_cast<uint32_t>(padded));
    return sent == static_cast<int>(padded) ? static_cast<int>(length) : 0;
}

// The keying threads call the stream media without "mediaMutex": each call
// counts itself in flight from the moment it copies the tables, so that an
// owner can wait (waitForStreamCalls) until none still holds a media it took
// out of them.
void RtpSessionImplementation::programStreamKeys() {
    RtpRxStreamMedia* rx[kRtpStreams] = {};
    RtpTxStreamMedia* tx[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        // Counted while m_mutex is still held: an owner that clears its table entry under the same
        // mutex and then waits either sees this call counted or knows it found the entry empty.
        m_streamCallsInFlight.fetch_add(1);
        for (uint32_t i = 0; i < kRtpStreams; ++i) {
            rx[i] = m_rxStreams[i].media;
            tx[i] = m_txStreams[i].media;
        }
    }
    for (RtpRxStreamMedia* one : rx) {
        if (one) one->programKeys();
    }
    for (RtpTxStreamMedia* one : tx) {
        if (one) one->programKeys();
    }
    m_streamCallsInFlight.fetch_sub(1);
    // The probe takes its keys from the session too, so it is refreshed with the streams. This is
    // outside the count, as no stream medium is used any more.
    refreshProbeKeys();
}

// Polls every millisecond and returns false if calls are still running at the deadline; the caller
// must then assume a medium is in use. A limit of zero tests once. The owner should have removed
// its medium from the tables first, or new calls can pick it up again.
bool RtpSessionImplementation::waitForStreamCalls(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_streamCallsInFlight.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RtpSessionImplementation::streamTransportReady() {
    RtpTxStreamMedia* tx[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        m_streamCallsInFlight.fetch_add(1);
        for (uint32_t i = 0; i < kRtpStreams; ++i) tx[i] = m_txStreams[i].media;
    }
    for (RtpTxStreamMedia* one : tx) {
        if (one) one->transportReady();
    }
    m_streamCallsInFlight.fetch_sub(1);
}

// Reports success only when the whole datagram left. A packet held back by mayLeave comes back as
// 0 bytes and therefore as false.
bool RtpSessionImplementation::send(const uint8_t* data, int length) {
    if (length <= 0) return false;
    return sendControl(data, static_cast<uint32_t>(length)) == length;
}

void RtpSessionImplementation::sendMediaPacket(const void* data, uint32_t length) {
    sendMedia(data, length);
}

void RtpSessionImplementation::sendApplicationFeedback(uint32_t ssrc, const void* data,
                                                       uint32_t length) {
    // The length is passed on as an int, and anything above 0x7FFFFFFF would turn negative.
    if (length > 0x7FFFFFFFu) return;
    VnNamedMutexLock rtcpHold(m_rtcpMutex);
    m_rtcp.sendApplicationFeedback(ssrc, 0, static_cast<const uint8_t*>(data),
                                   static_cast<int>(length));
}

// Picks the socket by local address and port instead of using the active pair, because an ICE
// check must leave from the exact base it belongs to. Returns -1 when no pair matches, otherwise
// what sendTo returned.
int RtpSessionImplementation::sendFromPairs(bool isMedia, const uint8_t* data, size_t length,
                                            const IpAddress& localAddress, uint16_t localPort,
                                            const IpAddress& destination,
                                            uint16_t destinationPort) {
    if (length > kRtpDatagramSize * 32) return -1;
    VnNamedMutexLock hold(m_mutex);
    int result = -1;
    for (uint32_t i = 0; i < m_numSocketPairs; ++i) {
        const RtpSocketPair& pair = m_socketPairs[i];
        if (!ip_address_equal(&pair.address, &localAddress)) continue;
        if ((isMedia ? pair.mediaPort : pair.controlPort) != localPort) continue;
        NetworkSocketUdp* socket = isMedia ? pair.mediaSocket : pair.controlSocket;
        result = socket->sendTo(data, static_cast<int>(length), destination, destinationPort, 0);
    }
    return result;
}

// The owner is copied under m_mutex and called without it, so it can call back into the session.
// destroy clears m_owner, and data arriving later is dropped.
void RtpSessionImplementation::lipSyncData(const void* data, uint32_t length) {
    RtpSessionOwner* owner = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        owner = m_owner;
    }
    if (owner) owner->lipSyncData(this, static_cast<const uint8_t*>(data), length);
}

}  // namespace Media
}  // namespace ClientCore
