// Records of the ICE session layer: agent, components, pairs, transactions,
// TURN allocations and channels. Everything here is guarded by the owning
// agent's mutex.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/src/stun_transaction.h"
#include "protocols/ice/stun/stun_message.h"

namespace Ice {

class AgentImplementation;
class ComponentImplementation;
struct Allocation;
struct CandidatePair;

enum PairState : uint32_t {
    PAIR_FROZEN = 0,
    PAIR_WAITING = 1,
    PAIR_IN_PROGRESS = 2,
    PAIR_SUCCEEDED = 3,
    PAIR_FAILED = 4,
};

enum AllocationState : uint32_t {
    ALLOCATION_IDLE = 0,
    ALLOCATION_WAITING_FOR_TOKEN = 1,
    ALLOCATION_INITIAL_PENDING = 2,
    ALLOCATION_CREDENTIAL_PENDING = 3,
    ALLOCATION_ALLOCATED = 4,  // "RefreshTurnAllocationPending"
    ALLOCATION_DESTROY_PENDING = 5,
    ALLOCATION_DESTROY_SENT = 6,
    ALLOCATION_DESTROYED = 7,
};

const char* allocationStateName(uint32_t state);

// Appends a vn_printf-formatted line (at most 511 bytes) to a status text.
void appendf(std::string* out, const char* format, ...);
// The same address and port.
inline bool sameEndpoint(const IpAddress& a, uint16_t ap, const IpAddress& b, uint16_t bp) {
    return ap == bp && ip_address_equal(&a, &b);
}
// Milliseconds from then to now; 0 when then is not in the past.
inline uint64_t ago(uint64_t now, uint64_t then) {
    return now >= then ? now - then : 0;
}

struct LocalCandidate {
    Candidate candidate;
    bool tunnel = false;
    bool secondInterface = false;
    IpAddress baseAddress;
    uint16_t basePort = 0;
};

struct Channel {
    uint16_t number = 0;
    IpAddress peer;
    uint16_t peerPort = 0;
    uint64_t lastSuccess = 0;
    uint64_t lastRefreshAttempt = 0;
    uint64_t bindRequestTime = 0;
    uint64_t bindResponseTime = 0;
    bool bindInFlight = false;
    uint8_t bindId[16] = {};
};

constexpr size_t TURN_TEXT_CAPACITY = 512;

enum TcpState : uint32_t {
    TCP_CONNECTING = 0,
    TCP_CONNECTED = 1,
    TCP_FAILED = 2,
    TCP_CLOSED = 3,
};

// One TCP connection of an MS-TURN TCP allocation.
struct AllocationTcpState {
    uint32_t connectionId = 0;
    IpAddress remote{};
    uint16_t remotePort = 0;
    uint32_t state = TCP_CONNECTING;
};

struct Allocation {
    ComponentImplementation* component = nullptr;  // owner
    LocalBase base{};
    uint32_t state = ALLOCATION_IDLE;
    IpAddress turnAddress{};
    uint16_t turnPort = 0;
    uint64_t refreshDeadline = 0;
    uint64_t channelRefreshDeadline = 0;
    uint64_t firstAllocateRequest = 0, lastAllocateResponse = 0, lastAllocateError = 0;
    uint32_t lastAllocateErrorCode = 0;
    uint64_t lastRefreshRequest = 0, lastRefreshResponse = 0, lastRefreshSuccess = 0,
             lastRefreshError = 0;
    bool lifetimeKnown = false;
    uint32_t lifetime = 0;
    uint32_t staleNonceAnswers = 0;  // 438 answers since the last granted Refresh or Allocate
    bool tokenPresent = false;
    uint64_t token = 0;
    uint8_t allocateId[16] = {};
    bool allocateInFlight = false;
    uint8_t refreshId[16] = {};
    bool refreshInFlight = false;
    uint8_t realm[TURN_TEXT_CAPACITY] = {};
    uint32_t realmLength = 0;
    uint8_t nonce[TURN_TEXT_CAPACITY] = {};
    uint32_t nonceLength = 0;
    bool relayedKnown = false;
    IpAddress relayed{};
    uint16_t relayedPort = 0;
    bool mappedKnown = false;
    IpAddress mapped{};
    uint16_t mappedPort = 0;
    bool msConnectionIdKnown = false;
    uint8_t msConnectionId[20] = {};
    uint32_t msSequence = 1;
    uint8_t activeDestinationId[16] = {};
    bool activeDestinationInFlight = false;
    uint64_t activeDestinationRequest = 0, activeDestinationSuccess = 0, activeDestinationError = 0;
    bool msBandwidthKnown = false;
    uint32_t msBandwidth = 0;
    std::vector<std::unique_ptr<Channel>> channels;
    uint16_t nextChannel = 0x4000;
    std::vector<std::unique_ptr<AllocationTcpState>> tcpStates;
    bool msTcp = false;  // MS-TURN over TCP: the agent's TCP relay mode and a TCP base

    bool hasTurn() const { return turnPort != 0 && ip_address_is_valid(&turnAddress); }
    bool ms() const { return base.msTurn != 0; }
    AllocationTcpState* findTcpState(const IpAddress& remote, uint16_t port) const;
    AllocationTcpState* findTcpState(uint32_t connectionId) const;
    Channel* findChannel(const IpAddress& peer, uint16_t port) const;
    Channel* findChannelByNumber(uint16_t number) const;
    Channel* findChannelByBind(const uint8_t id[16]) const;
};

enum class TransactionKind {
    Check,
    BindingResponse,
    BindingIndication,
    ChannelBind,
    InitialAllocate,
    CredentialAllocate,
    Refresh,
    Deallocate,
    SetActiveDestination,
};

// The name of the request a transaction carries, for the log.
const char* transactionKindName(TransactionKind kind);

// A STUN transaction of a component: what it carries and for whom.
struct Transaction : StunTransaction {
    ComponentImplementation* component = nullptr;  // owner
    uint32_t serial = 0;
    TransactionKind kind = TransactionKind::Check;
    IpAddress destination{};
    uint16_t destinationPort = 0;
    IpAddress source{};
    uint16_t sourcePort = 0;
    bool keepaliveCheck = false;
    bool deallocation = false;
    bool overMsTcp = false;         // sent over the allocation's MS-TURN TCP connection
    bool tcpScheduled = false;      // its first send was moved to the timeout thread
    IpAddress activeDestination{};  // Set Active Destination requests
    uint16_t activeDestinationPort = 0;
    CandidatePair* pair = nullptr;     // the pair whose check this is
    Allocation* allocation = nullptr;  // TURN requests

    bool isTurnRequest() const {
        return kind == TransactionKind::ChannelBind || kind == TransactionKind::InitialAllocate ||
               kind == TransactionKind::CredentialAllocate || kind == TransactionKind::Refresh ||
               kind == TransactionKind::Deallocate || kind == TransactionKind::SetActiveDestination;
    }
};

struct CandidatePair {
    LocalCandidate local;
    Candidate remote{};
    uint64_t priority = 0;
    bool nominated = false;
    bool nominationAnswered = false;
    bool useCandidateSent = false;
    uint32_t state = PAIR_FROZEN;
    Transaction* transaction = nullptr;
    bool onCheckList = true;
    bool triggered = false;
    bool onValidList = false;
    bool relayed = false;
    uint16_t channelNumber = 0;
    uint64_t lastKeepaliveSent = 0, keepaliveFailure = 0, firstSucceeded = 0, lastCreateAttempt = 0,
             lastAttempted = 0, lastSent = 0, lastSuccess = 0, lastError = 0;
    uint64_t rtt = 0;
    bool googleIce = false;
    const char* createdFile = "";
    int createdLine = 0;
    bool pruned = false;
    LocalCandidate prunedLocal;
    Candidate prunedRemote{};
};

}  // namespace Ice
