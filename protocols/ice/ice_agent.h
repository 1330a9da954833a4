// ICE agent (RFC 5245) with TURN allocations (RFC 5766, and MS-TURN over
// UDP or TCP) for one RTP session: components, candidates, pairs, connectivity
// checks, nomination, keep-alives.
//
// Session layer: an agent is fed datagrams (Component::receivedPacket) and
// time (Agent::processTimeouts) and sends through its ComponentOwner. It never
// opens a socket nor starts a thread. Agents made without a clock read the
// process clock and are driven by the ICE timeout thread (ice_runtime.h);
// agents made with a clock are driven by their creator (tests).
//
// Threads: every operation takes the agent's mutex "agent->m_mutex"; owner
// callbacks run with it held and must neither call back into the agent or
// its components nor destroy them. Components are destroyed by their owner
// before the agent. The local ICE password and TURN credentials are never
// logged or dumped.
//
// MS-TURN over TCP (AgentConfiguration::tcpRelayMode, a base with a non-zero
// transport and msTurn set): the agent asks its owner to open a TCP
// connection to the TURN server (openTcpConnection, answered later through
// Component::tcpConnectionFailed), hands it whole STUN messages
// (sendTcpPacket; the owner frames them on the stream, ms_tcp_framing.h) and
// is given the messages the owner reads (receivedTcpPacket, with the base as
// the local address and the TURN server as the remote one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ip_address/ip_address.h"

namespace Ice {

constexpr int MAX_COMPONENTS_PER_AGENT = 2;
constexpr int MAX_LOCAL_BASES = 8;
constexpr int MAX_CANDIDATES = 16;
constexpr uint32_t TURN_ALLOCATION_LIFETIME_SECONDS = 600;

// Milliseconds on one monotonic time base.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowMs() = 0;
};

enum CandidateType : uint32_t {
    CANDIDATE_HOST = 0,
    CANDIDATE_SERVER_REFLEXIVE = 1,
    CANDIDATE_PEER_REFLEXIVE = 2,
    CANDIDATE_RELAYED = 3,
};

struct Candidate {
    char foundation[33];
    uint32_t priority;
    uint32_t type;       // CandidateType
    uint32_t transport;  // 0 UDP
    IpAddress address;
    uint16_t port;
    IpAddress relatedAddress;
    uint16_t relatedPort;
    uint32_t reserved[3];
};

struct LocalBase {
    IpAddress baseAddress;
    uint16_t basePort;
    uint8_t tunnel;               // on a VPN interface
    uint8_t secondInterface;      // lowers the local preference
    uint32_t transport;           // 0 UDP; 1 TCP to its TURN server; 2 an accepted TCP connection
    IpAddress turnServerAddress;  // invalid when none
    uint16_t turnServerPort;
    char turnUser[128];
    uint32_t turnUserLength;
    char turnPassword[128];
    uint32_t turnPasswordLength;
    uint8_t msTurn;
};

struct ComponentConfiguration {
    char turnHostName[128];  // empty when the bases carry the TURN address
    uint32_t componentId;    // 1 media, 2 control
    uint32_t baseCount;      // at most MAX_LOCAL_BASES
    LocalBase bases[MAX_LOCAL_BASES];
};

struct AgentConfiguration {
    uint8_t controlling;
    char softwareName[128];
    uint8_t lyncMode;
    uint8_t tcpRelayMode;  // MS-TURN allocations of non-UDP bases run over TCP
    uint32_t gatheringTimeoutMs;
    uint32_t nominationSettleDelayMs;
    char agentName[64];
};

struct IceResultEntry {
    uint32_t componentId;
    IpAddress localBaseAddress;
    uint16_t localBasePort;
    IpAddress destinationAddress;  // the TURN server when relayed, else the remote candidate
    uint16_t destinationPort;
    uint8_t throughChannel;
    uint16_t channelNumber;
    IpAddress peerAddress;  // the remote candidate when relayed
    uint16_t peerPort;
    uint32_t rttEstimate;
    uint32_t msBandwidth;
    Candidate localCandidate;
    Candidate remoteCandidate;
};

struct IceResult {
    uint8_t controlling;
    uint8_t zero;
    uint16_t count;
    IceResultEntry entries[MAX_COMPONENTS_PER_AGENT];  // in the order the components were made
};

// Problems reported through AgentOwner::turnProblem.
enum TurnProblem : int {
    TURN_PROBLEM_PENDING_AT_GATHERING_END = 0,
    TURN_PROBLEM_TRANSACTION_ABANDONED = 1,
    TURN_PROBLEM_ALLOCATE_436 = 2,
    TURN_PROBLEM_ALLOCATE_431 = 3,
    TURN_PROBLEM_ALLOCATE_401 = 4,
    TURN_PROBLEM_DNS = 5,
};

// What gathering found per local base (Agent::getComponentInformation).
constexpr int MAX_ALLOCATION_INFORMATION = 24;
struct AllocationInformation {
    IpAddress baseAddress;
    uint16_t basePort;
    uint8_t hasMapped;
    IpAddress mappedAddress;
    uint16_t mappedPort;
    uint8_t hasRelay;
    IpAddress relayAddress;
    uint16_t relayPort;
};
struct ComponentInformation {
    uint32_t componentId;
    uint32_t count;
    AllocationInformation allocations[MAX_ALLOCATION_INFORMATION];
};
struct AgentComponentInformation {
    uint32_t componentCount;
    ComponentInformation components[MAX_COMPONENTS_PER_AGENT];
};

class AgentOwner {
public:
    virtual void shutdownComplete(bool timedOut) = 0;
    virtual void candidateGatheringComplete(bool final) = 0;
    virtual void log(const char* text) = 0;
    virtual void iceComplete(const IceResult& result) = 0;
    virtual void turnProblem(int) {}

protected:
    ~AgentOwner() = default;
};

class ComponentOwner {
public:
    virtual bool sendPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                            uint16_t localPort, const IpAddress& destination,
                            uint16_t destinationPort) = 0;
    virtual void remoteActivity() {}
    // MS-TURN over TCP. openTcpConnection (connection id, two flags both
    // true, local base, remote) starts a connection and returns at once; its
    // result comes through Component::tcpConnectionFailed. sendTcpPacket
    // writes one whole message on that connection: control is true for TURN
    // requests (framed as TURN control), false for end-to-end data.
    virtual bool openTcpConnection(uint32_t /*id*/, bool, bool, const IpAddress& /*local*/,
                                   uint16_t /*localPort*/, const IpAddress& /*remote*/,
                                   uint16_t /*remotePort*/) {
        return false;
    }
    virtual void closeTcpConnection(uint32_t /*id*/) {}
    virtual bool sendTcpPacket(uint32_t /*id*/, const uint8_t* /*data*/, size_t /*length*/,
                               bool /*control*/) {
        return false;
    }
    // A Set Active Destination succeeded for the first time.
    virtual void activeDestinationSet() {}

protected:
    ~ComponentOwner() = default;
};

class Component {
public:
    // Frees the component; the owner is not called again.
    virtual void destroy() = 0;
    virtual void reconfigure(const ComponentConfiguration& configuration) = 0;
    // A datagram from remote:remotePort to local:localPort that is STUN or a
    // TURN ChannelData frame. Anything else is ignored.
    virtual void receivedPacket(const uint8_t* data, size_t length, const IpAddress& localAddress,
                                uint16_t localPort, const IpAddress& remoteAddress,
                                uint16_t remotePort) = 0;
    // One STUN message read from an MS-TURN TCP connection; local is the
    // base, remote the TURN server. channelNumber is 0 (kept for the owner
    // interface).
    virtual void receivedTcpPacket(const uint8_t* data, size_t length,
                                   const IpAddress& localAddress, uint16_t localPort,
                                   const IpAddress& remoteAddress, uint16_t remotePort,
                                   uint16_t channelNumber) = 0;
    // An accepted TCP connection: the id of its new TCP state (false when
    // nothing could be made).
    virtual bool tcpConnectionEstablished(const IpAddress& localAddress, uint16_t localPort,
                                          const IpAddress& remoteAddress, uint16_t remotePort,
                                          uint32_t* connectionId) = 0;
    // The result of openTcpConnection.
    virtual void tcpConnectionFailed(uint32_t connectionId, bool succeeded) = 0;
    virtual void tcpConnectionClosed(uint32_t connectionId) = 0;
    // MS-TURN over TCP only: asks the server to relay to destination.
    virtual bool setActiveDestination(const IpAddress& localAddress, uint16_t localPort,
                                      const IpAddress& destination, uint16_t destinationPort) = 0;
    // False when the remote credentials were not set first.
    virtual bool configureRemoteCandidates(const Candidate* candidates, uint32_t count) = 0;
    virtual bool getTurnServerAddress(IpAddress* address) = 0;
    // The peer this component bound a TURN channel to: number is the channel
    // of a ChannelData frame that came from server:serverPort. False when no
    // allocation on that server has the channel.
    virtual bool channelPeer(const IpAddress& server, uint16_t serverPort, uint16_t number,
                             IpAddress* peer, uint16_t* peerPort) = 0;
    virtual uint32_t getLocalCandidates(Candidate* out, uint32_t maximum) = 0;
    virtual uint32_t getRemoteCandidates(Candidate* out, uint32_t maximum) = 0;
    virtual uint64_t lastActivityTime() = 0;
    virtual uint32_t componentId() const = 0;

protected:
    ~Component() = default;
};

class Agent {
public:
    // Null on failure. clock null: the process clock, driven by the ICE
    // timeout thread (Ice::initialise must have run). Owner outlives the agent.
    static Agent* create(const AgentConfiguration& configuration, AgentOwner* owner,
                         Clock* clock = nullptr);

    virtual Component* createComponent(const ComponentConfiguration& configuration,
                                       ComponentOwner* owner) = 0;
    // User fragment in out[0..255], password in out[256..511], NUL-terminated.
    virtual void getLocalCredentials(char out[512]) = 0;
    virtual void setRemoteCredentials(const char credentials[512]) = 0;
    virtual void activate() = 0;
    virtual void shutdown() = 0;
    // Components are destroyed by their owner before.
    virtual void destroy() = 0;
    virtual void dump(std::string* out) = 0;
    virtual bool controlling() = 0;
    // False until gathering has been reported.
    virtual bool getComponentInformation(AgentComponentInformation* out) = 0;

    // Runs the work due at the clock's present time.
    virtual void processTimeouts() = 0;
    // Earliest time work is due (UINT64_MAX when none).
    virtual uint64_t nextDeadline() = 0;

protected:
    ~Agent() = default;
};

// Candidate priority of RFC 5245 with this system's preferences.
uint32_t candidatePriority(uint32_t type, uint32_t componentId, bool tunnel, bool secondInterface);

}  // namespace Ice
