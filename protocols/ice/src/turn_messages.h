// The TURN (RFC 5766) and MS-TURN requests of one allocation and what an
// Allocate success grants. Socket-free and agent-free: the session fills a
// message from the allocation record, sends it its own way and hands the
// answer back. No clock: callers pass the time a message is begun.
//
// Called with the owning agent's mutex held (the allocation record is
// guarded by it); tests call it on their own records.
#pragma once

#include <cstdint>

#include "protocols/ice/src/ice_types.h"
#include "protocols/ice/stun/stun_message.h"

namespace Ice {

// The MD5 long-term key of an allocation's credentials; in the MS form the
// nonce without its quotes stands in for the realm. False without a realm
// or a nonce.
bool turnLongTermKey(const Allocation& allocation, uint8_t key[16], bool msForm = false);

enum class TurnBuild {
    Ok,
    NoCredentials,   // realm or nonce not yet known
    NoLifetime,      // a Refresh or deallocation before any lifetime was granted
    NoConnectionId,  // an MS-TURN request before the connection id was granted
    NoKey,           // the long-term key could not be made
    TooLong,         // an attribute did not fit
};

// Builds an Allocate (initial or with credentials), a Refresh, a
// deallocation or an MS-TURN Set Active Destination (to destination) into
// message, with a new transaction id. MS-TURN requests take the next
// sequence number of the allocation.
TurnBuild turnBuildRequest(StunMessage* message, TransactionKind kind, Allocation* allocation,
                           const char* software, const IpAddress& destination,
                           uint16_t destinationPort, uint64_t now);
// A ChannelBind of channel to its peer.
bool turnBuildChannelBind(StunMessage* message, const Allocation& allocation,
                          const Channel& channel, const char* software, uint64_t now);
// An MS-TURN Send request carrying data to peer (over TCP preceded by its
// 16-bit length).
bool turnBuildMsSendRequest(StunMessage* message, Allocation* allocation, const uint8_t* data,
                            size_t length, bool overTcp, const IpAddress& peer, uint16_t peerPort,
                            uint64_t now);

// When the next Refresh is due after a lifetime was granted: half a short
// lifetime, a minute before the end of a long one; a server granting 1 s (or
// 0) still gets a Refresh a second later instead of none at all.
uint64_t turnRefreshDelayMs(uint32_t lifetimeSeconds);
// A 438 (stale nonce) answer needs no integrity, so anyone who learns a
// Refresh's transaction id can send it. The first three answers in a row are
// retried at once with the new nonce (0); later ones back off from 1 s,
// doubling up to 60 s. A deallocation is given up instead of backing off.
uint64_t turnStaleNonceBackoffMs(uint32_t answersInARow);

// What an Allocate success response carries.
struct TurnGrant {
    enum class Sequence { Missing, BadSize, Known };
    bool ms = false;  // the answer is in the MS-TURN form
    bool relayKnown = false;
    IpAddress relayed{};
    uint16_t relayedPort = 0;
    bool mappedKnown = false;
    IpAddress mapped{};
    uint16_t mappedPort = 0;
    bool tokenKnown = false;
    uint64_t token = 0;
    uint32_t lifetime = 0;  // 0 when absent
    // MS-TURN.
    Sequence sequence = Sequence::Missing;
    uint16_t sequenceLength = 0;
    uint8_t connectionId[20] = {};
    bool bandwidthKnown = false;
    uint32_t bandwidth = 0;
};
TurnGrant turnReadAllocateSuccess(const StunMessage& message);

}  // namespace Ice
