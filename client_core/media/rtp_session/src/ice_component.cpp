/*
 * Connects one ICE component, media or control, to the session's socket pairs. Setup goes from the
 * session's bound pairs through gatherLocalAddresses, which matches them with the environment's
 * interface records and TURN credentials, into a configuration for the agent's component. After
 * that the object passes packets both ways: received datagrams go to the component, and the
 * component's own packets leave through the session's sendFromPairs. The candidate queries ask the
 * component afresh on each call, so nothing is cached here. The agent must exist before create is
 * called, and destroy frees the object itself.
 */
#include "client_core/media/rtp_session/ice_component.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client_core/media/rtp_session/rtp_session.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Media {

namespace {

// Puts every base into a "no TURN server" state, with an invalid server address and zero lengths.
// gatherLocalAddresses relies on this: a base whose TURN details cannot be filled in is left as it
// is and still describes a host address.
void clearConfiguration(Ice::ComponentConfiguration* configuration) {
    configuration->turnHostName[0] = '\0';
    for (Ice::LocalBase& base : configuration->bases) {
        base.tunnel = 0;
        base.secondInterface = 0;
        ip_address_set_invalid(&base.turnServerAddress);
        base.turnServerPort = 0;
        std::memset(base.turnUser, 0, sizeof base.turnUser);
        base.turnUserLength = 0;
        std::memset(base.turnPassword, 0, sizeof base.turnPassword);
        base.turnPasswordLength = 0;
    }
    configuration->baseCount = 0;
}

const RtpLocalInterface* findInterface(const RtpLocalInterface* list, uint32_t count,
                                       const IpAddress& address) {
    for (uint32_t i = 0; i < count; ++i) {
        if (ip_address_equal(&list[i].address.address, &address)) return &list[i];
    }
    return nullptr;
}

}  // namespace

// Turns socket pairs into local bases, at most Ice::MAX_LOCAL_BASES of them. Loopback addresses,
// types other than IPv4 and IPv6, and addresses without an interface record are passed over.
// Fields outside the bases are not completed here: the callers set componentId afterwards.
void IceComponent::gatherLocalAddresses(const RtpSocketPair* pairs, size_t pairCount,
                                        RtpSessionEnvironment* environment, bool isMedia,
                                        Ice::ComponentConfiguration* configuration) {
    clearConfiguration(configuration);
    RtpLocalInterface interfaces[kRtpMaxSocketPairs];
    const uint32_t interfaceCount = environment->localInterfaces(interfaces, kRtpMaxSocketPairs);
    for (size_t p = 0; p < pairCount; ++p) {
        const RtpSocketPair& pair = pairs[p];
        if (configuration->baseCount >= static_cast<uint32_t>(Ice::MAX_LOCAL_BASES)) break;
        char line[96];
        vn_snprintf(line, sizeof line, "%s local address %I\n",
                    isMedia ? "Media: " : "Control: ", &pair.address);
        std::fputs(line, stdout);
        if (ip_address_is_loopback(&pair.address)) continue;
        if (pair.address.type != IpAddress::IP_ADDRESS_V4 &&
            pair.address.type != IpAddress::IP_ADDRESS_V6)
            continue;
        const RtpLocalInterface* record = findInterface(interfaces, interfaceCount, pair.address);
        if (!record) continue;
        // The count grows only after every rejection test has passed, so the filled bases are
        // contiguous. With three pairs of which the first is loopback, the other two land in bases
        // 0 and 1.
        Ice::LocalBase& base = configuration->bases[configuration->baseCount++];
        base.baseAddress = pair.address;
        base.basePort = isMedia ? pair.mediaPort : pair.controlPort;
        base.tunnel = record->address.isTunnel ? 1 : 0;
        base.secondInterface = 0;
        base.transport = 0;
        base.msTurn = 0;
        // From here on, a continue keeps the base already counted; it just goes without a TURN
        // server.
        if (!record->hasTurnServer) continue;
        TurnCredentials credentials{};
        if (!environment->turnCredentials(record->turnServer, &credentials)) continue;
        base.turnServerAddress = record->turnServerAddress;
        base.turnServerPort = record->turnServerPort;
        static_assert(sizeof base.turnUser == sizeof credentials.user, "user sizes");
        static_assert(sizeof base.turnPassword == sizeof credentials.password, "password sizes");
        std::memcpy(base.turnUser, credentials.user, sizeof base.turnUser);
        // The length never exceeds the array size minus one: a reported length equal to sizeof
        // base.turnUser or above is cut to one less. The password length below follows the same
        // rule.
        base.turnUserLength = credentials.userLength < sizeof base.turnUser
                                  ? credentials.userLength
                                  : static_cast<uint32_t>(sizeof base.turnUser - 1);
        std::memcpy(base.turnPassword, credentials.password, sizeof base.turnPassword);
        base.turnPasswordLength = credentials.passwordLength < sizeof base.turnPassword
                                      ? credentials.passwordLength
                                      : static_cast<uint32_t>(sizeof base.turnPassword - 1);
        std::memset(&credentials, 0, sizeof credentials);
    }
}

// Returns null when there is no session, no agent, no memory or no component. The new object is
// passed to the agent together with the configuration, so it has to exist before createComponent
// runs; if that fails it is deleted here, since no component refers to it.
IceComponent* IceComponent::create(RtpSessionImplementation* session, bool isMedia) {
    Ice::Agent* agent = session ? session->iceAgent() : nullptr;
    if (!agent) return nullptr;
    IceComponent* glue = new (std::nothrow) IceComponent(session, isMedia);
    if (!glue) return nullptr;
    Ice::ComponentConfiguration configuration{};
    const std::vector<RtpSocketPair> pairs = session->socketPairs();
    gatherLocalAddresses(pairs.data(), pairs.size(), session->environment(), isMedia,
                         &configuration);
    // ICE numbers the components of a stream from 1: RTP is 1 and RTCP is 2. reconfigure must use
    // the same numbers.
    configuration.componentId = isMedia ? 1 : 2;
    glue->m_component = agent->createComponent(configuration, glue);
    std::memset(configuration.bases, 0, sizeof configuration.bases);
    if (!glue->m_component) {
        delete glue;
        return nullptr;
    }
    std::fputs("Created ICE component\n", stdout);
    return glue;
}

// The component goes first because it was created with a pointer to this object. The object then
// deletes itself, so the caller must drop its pointer.
void IceComponent::destroy() {
    if (m_component) m_component->destroy();
    m_component = nullptr;
    delete this;
}

// Rebuilds the configuration from the pairs the session holds now. The session calls it after
// rebinding and without m_mutex held, because socketPairs takes that mutex.
void IceComponent::reconfigure() {
    if (!m_component) return;
    Ice::ComponentConfiguration configuration{};
    const std::vector<RtpSocketPair> pairs = m_session->socketPairs();
    gatherLocalAddresses(pairs.data(), pairs.size(), m_session->environment(), m_isMedia,
                         &configuration);
    configuration.componentId = m_isMedia ? 1 : 2;
    m_component->reconfigure(configuration);
    std::memset(configuration.bases, 0, sizeof configuration.bases);
}

// With a null out the candidates go into a local array, so a caller can ask just for the count or
// the host address. The first host candidate supplies hostAddress and hostPort; if there is none,
// both keep the caller's values.
uint32_t IceComponent::localCandidates(Ice::Candidate* out, uint32_t maximum,
                                       IpAddress* hostAddress, uint16_t* hostPort) {
    if (!m_component) return 0;
    Ice::Candidate own[Ice::MAX_CANDIDATES];
    if (!out) {
        out = own;
        maximum = Ice::MAX_CANDIDATES;
    }
    const uint32_t count = m_component->getLocalCandidates(out, maximum);
    if (hostAddress && hostPort) {
        // Both bounds are needed: the returned count is not assumed to fit within the array, so
        // reading stops at maximum.
        for (uint32_t i = 0; i < count && i < maximum; ++i) {
            if (out[i].type != Ice::CANDIDATE_HOST) continue;
            *hostAddress = out[i].address;
            *hostPort = out[i].port;
            break;
        }
    }
    return count;
}

void IceComponent::received(const uint8_t* data, size_t length, const IpAddress& localAddress,
                            uint16_t localPort, const IpAddress& sender, uint16_t senderPort) {
    if (m_component)
        m_component->receivedPacket(data, length, localAddress, localPort, sender, senderPort);
}

bool IceComponent::configureRemoteCandidates(const Ice::Candidate* candidates, uint32_t count) {
    return m_component && m_component->configureRemoteCandidates(candidates, count);
}

// Compares address and port together; the same address on another port does not match. Without a
// component the answer is false.
bool IceComponent::isRemoteCandidate(const IpAddress& address, uint16_t port) {
    if (!m_component) return false;
    Ice::Candidate remote[Ice::MAX_CANDIDATES];
    const uint32_t count = m_component->getRemoteCandidates(remote, Ice::MAX_CANDIDATES);
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
        if (remote[i].port == port && ip_address_equal(&remote[i].address, &address)) return true;
    }
    return false;
}

// Channel 0 means the datagram came directly, so its sender is compared as it is. On any other
// channel the sender is the relay's address, which channelPeer translates into the peer behind
// that channel before the comparison. An unknown channel gives false.
bool IceComponent::isFromRemoteCandidate(uint16_t channel, const IpAddress& sender,
                                         uint16_t senderPort) {
    if (channel == 0) return isRemoteCandidate(sender, senderPort);
    if (!m_component) return false;
    IpAddress peer{};
    uint16_t peerPort = 0;
    return m_component->channelPeer(sender, senderPort, channel, &peer, &peerPort) &&
           isRemoteCandidate(peer, peerPort);
}

bool IceComponent::sendPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                              uint16_t localPort, const IpAddress& destination,
                              uint16_t destinationPort) {
    const int sent = m_session->sendFromPairs(m_isMedia, data, length, localAddress, localPort,
                                              destination, destinationPort);
    // The negative result is handled before the cast below, since -1 as a size_t would become a
    // huge length.
    if (sent < 0) return length == 0;
    return static_cast<size_t>(sent) == length;
}

}  // namespace Media
}  // namespace ClientCore
