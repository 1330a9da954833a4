// The glue between one Ice::Component of an RTP session's agent and the
// session's sockets: it tells the component the session's local addresses
// (at most 8 usable ones, loopback left out) with the TURN server the media
// layer chose for each and its credentials, sends the component's STUN and
// TURN datagrams from the session's sockets, and hands it received STUN and
// the remote candidates. The media component (id 1) uses the media sockets,
// the control component (id 2) the control sockets.
//
// Owner: the RTP session (create/destroy). Threads: sendPacket on the ICE
// threads with the agent's mutex held; create and reconfigure on the thread
// that creates the session or changes its interfaces, never with the
// session's m_mutex held; received on the receive threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "protocols/ice/ice_agent.h"

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;
struct RtpSocketPair;

class IceComponent final : public Ice::ComponentOwner {
public:
    // None when the session has no agent or the agent refuses the component.
    static IceComponent* create(RtpSessionImplementation* session, bool isMedia);
    void destroy();

    void reconfigure();
    // Count of local candidates (at most maximum written to out when given);
    // the first host candidate's address and port when asked.
    uint32_t localCandidates(Ice::Candidate* out, uint32_t maximum, IpAddress* hostAddress,
                             uint16_t* hostPort);
    // A STUN datagram, or a ChannelData frame carrying STUN.
    void received(const uint8_t* data, size_t length, const IpAddress& localAddress,
                  uint16_t localPort, const IpAddress& sender, uint16_t senderPort);
    bool configureRemoteCandidates(const Ice::Candidate* candidates, uint32_t count);
    // Whether address:port is among the component's remote candidates.
    bool isRemoteCandidate(const IpAddress& address, uint16_t port);
    // Whether a datagram from sender:senderPort, inside ChannelData of
    // channel when not 0, comes from one of the remote candidates: directly,
    // or relayed by our TURN server on a channel we bound to one.
    bool isFromRemoteCandidate(uint16_t channel, const IpAddress& sender, uint16_t senderPort);
    bool isMedia() const { return m_isMedia; }

    // Ice::ComponentOwner
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                    uint16_t localPort, const IpAddress& destination,
                    uint16_t destinationPort) override;

    // Fills a configuration's bases from socket pairs: at most
    // Ice::MAX_LOCAL_BASES usable addresses, loopback and addresses the
    // environment no longer lists left out.
    static void gatherLocalAddresses(const RtpSocketPair* pairs, size_t pairCount,
                                     RtpSessionEnvironment* environment, bool isMedia,
                                     Ice::ComponentConfiguration* configuration);

private:
    IceComponent(RtpSessionImplementation* session, bool isMedia)
        : m_session(session), m_isMedia(isMedia) {}
    ~IceComponent() = default;

    RtpSessionImplementation* const m_session;  // owns this glue
    const bool m_isMedia;
    Ice::Component* m_component = nullptr;  // the agent's; destroyed by destroy()
};

}  // namespace Media
}  // namespace ClientCore
