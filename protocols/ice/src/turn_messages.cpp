/*
 * Builds the requests a TURN or MS-TURN client sends for one allocation and reads back what a
 * successful Allocate grants. A build checks what the record must already hold, begins the
 * message, adds the attributes, then the integrity, and finishes; in standard TURN a fingerprint
 * follows the integrity. The functions keep no state of their own: realm, nonce, connection id and
 * sequence counter are read from the allocation record, and the counter is advanced there. Two
 * small functions turn a lifetime and a count of stale nonce answers into delays.
 */
#include "protocols/ice/src/turn_messages.h"

#include <algorithm>
#include <cstring>

namespace Ice {

namespace {

constexpr uint32_t kRequestedTransportUdp = 0x11000000;  // protocol 17 in the top byte
constexpr uint32_t kStaleNonceImmediateRetries = 3;
constexpr uint64_t kStaleNonceFirstBackoffMs = 1000;
constexpr uint64_t kStaleNonceMaxBackoffMs = 60000;
// Half of 2 is still a whole second, so the computed delay can't be zero.
constexpr uint32_t kMinimumLifetimeSeconds = 2;

bool addCredentials(StunMessage& m, const Allocation& a) {
    return m.addAttribute(STUN_ATTR_USERNAME, a.base.turnUser, a.base.turnUserLength) &&
           m.addAttribute(STUN_ATTR_REALM, a.realm, a.realmLength) &&
           m.addAttribute(STUN_ATTR_NONCE, a.nonce, a.nonceLength);
}

// The attributes between the header (and the MS-TURN preamble) and the
// integrity of a request of kind.
bool addRequestAttributes(StunMessage& m, TransactionKind kind, Allocation* a, const char* software,
                          const IpAddress& destination, uint16_t destinationPort) {
    bool ms = a->ms();
    bool ok = true;
    switch (kind) {
        case TransactionKind::InitialAllocate:
            ok = m.addU32Attribute(STUN_ATTR_REQUESTED_TRANSPORT, kRequestedTransportUdp) &&
                 m.addU32Attribute(STUN_ATTR_LIFETIME, TURN_ALLOCATION_LIFETIME_SECONDS);
            // An MS-TURN initial Allocate carries just the transport and the lifetime, and the one
            // with credentials adds neither again.
            if (!ms) {
                if (ok && software[0]) ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, software);
                ok = ok && m.addRequestedAddressFamily(a->base.baseAddress.type != IP_ADDRESS_V6);
            }
            return ok;
        case TransactionKind::CredentialAllocate:
            if (ms) return addCredentials(m, *a);
            if (a->tokenPresent) ok = m.addU64Attribute(STUN_ATTR_RESERVATION_TOKEN, a->token);
            ok = ok && addCredentials(m, *a);
            if (ok && software[0]) ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, software);
            return ok && m.addU32Attribute(STUN_ATTR_REQUESTED_TRANSPORT, kRequestedTransportUdp) &&
                   m.addU32Attribute(STUN_ATTR_LIFETIME, TURN_ALLOCATION_LIFETIME_SECONDS) &&
                   m.addRequestedAddressFamily(a->base.baseAddress.type != IP_ADDRESS_V6);
        case TransactionKind::Refresh:
        case TransactionKind::Deallocate:
            // The counter advances as the argument is evaluated, so a request that fails on a
            // later attribute skips a number rather than leaving it to be used twice.
            if (ms) ok = m.addMsSequenceNumber(a->msConnectionId, a->msSequence++);
            ok = ok && addCredentials(m, *a);
            if (ok && !ms && software[0]) ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, software);
            // Lifetime 0 is how TURN asks the server to delete the allocation.
            return ok &&
                   m.addU32Attribute(STUN_ATTR_LIFETIME, kind == TransactionKind::Deallocate
                                                             ? 0
                                                             : TURN_ALLOCATION_LIFETIME_SECONDS);
        case TransactionKind::SetActiveDestination:
            return m.addMsSequenceNumber(a->msConnectionId, a->msSequence++) &&
                   addCredentials(m, *a) &&
                   m.addAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, destination,
                                         destinationPort);
        default:
            return true;
    }
}

}  // namespace

// Both lengths are required in either form. The standard key depends on the realm and so survives
// a new nonce, while the MS key changes with the nonce.
bool turnLongTermKey(const Allocation& a, uint8_t key[16], bool msForm) {
    if (!a.realmLength || !a.nonceLength) return false;
    const uint8_t* user = reinterpret_cast<const uint8_t*>(a.base.turnUser);
    const uint8_t* password = reinterpret_cast<const uint8_t*>(a.base.turnPassword);
    if (msForm) {
        // MS-TURN: the nonce without its quotes stands in for the realm.
        const uint8_t* nonce = nullptr;
        size_t nonceLength = stunStripQuotes(a.nonce, a.nonceLength, &nonce);
        return stunLongTermKey(key, user, a.base.turnUserLength, nonce, nonceLength, password,
                               a.base.turnPasswordLength);
    }
    return stunLongTermKey(key, user, a.base.turnUserLength, a.realm, a.realmLength, password,
                           a.base.turnPasswordLength);
}

// Realm, nonce, lifetime and connection id are checked before anything is written, so a request
// refused for one of them uses no sequence number. After TooLong or NoKey the message may be half
// built and must not be sent.
TurnBuild turnBuildRequest(StunMessage* message, TransactionKind kind, Allocation* a,
                           const char* software, const IpAddress& destination,
                           uint16_t destinationPort, uint64_t now) {
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage& m = *message;
    bool credentials = kind != TransactionKind::InitialAllocate;
    if (credentials && (!a->realmLength || !a->nonceLength)) return TurnBuild::NoCredentials;
    bool refresh = kind == TransactionKind::Refresh || kind == TransactionKind::Deallocate;
    if (refresh && !a->lifetimeKnown) return TurnBuild::NoLifetime;
    bool ms = a->ms();
    uint32_t method = STUN_METHOD_ALLOCATE;
    if (kind == TransactionKind::ChannelBind) method = STUN_METHOD_CHANNEL_BIND;
    // An MS-TURN refresh or deallocation stays an Allocate request; the lifetime it carries,
    // non-zero or 0, tells the two apart.
    if (refresh && !ms) method = STUN_METHOD_REFRESH;
    if (kind == TransactionKind::SetActiveDestination) {
        if (!ms || !a->msConnectionIdKnown) return TurnBuild::NoConnectionId;
        method = STUN_METHOD_SEND;
    }
    if (refresh && ms && !a->msConnectionIdKnown) return TurnBuild::NoConnectionId;
    bool ok = m.begin(STUN_CLASS_REQUEST, method, id, 0, now);
    if (ms && kind != TransactionKind::ChannelBind) {
        m.useMsTurnForm();
        ok = ok && m.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE) &&
             m.addU32Attribute(STUN_ATTR_MS_VERSION, 1);
    }
    ok = ok && addRequestAttributes(m, kind, a, software, destination, destinationPort);
    if (!ok) return TurnBuild::TooLong;
    // The integrity covers the attributes before it, so it is added after all of them.
    if (credentials) {
        uint8_t key[16];
        // Picks the key form and the integrity form together; a mix of the two would not verify at
        // the server.
        bool msIntegrity = ms && kind != TransactionKind::ChannelBind;
        if (!turnLongTermKey(*a, key, msIntegrity)) return TurnBuild::NoKey;
        ok = msIntegrity ? m.addMsMessageIntegrity(key, 16) : m.addMessageIntegrity(key, 16);
    }
    // A fingerprint has to be the last attribute, after the integrity.
    if (!ms) ok = ok && m.addFingerprint();
    ok = ok && m.finish();
    return ok ? TurnBuild::Ok : TurnBuild::TooLong;
}

bool turnBuildChannelBind(StunMessage* message, const Allocation& a, const Channel& channel,
                          const char* software, uint64_t now) {
    uint8_t id[16];
    stunNewTransactionId(id);
    uint8_t key[16];
    StunMessage& m = *message;
    // The key is made first, which also refuses a missing realm or nonce. The channel number fills
    // the upper 16 bits of its attribute and the lower 16 stay zero: 0x4000 is sent as 0x40000000.
    return turnLongTermKey(a, key) &&
           m.begin(STUN_CLASS_REQUEST, STUN_METHOD_CHANNEL_BIND, id, 0, now) &&
           m.addXorAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, channel.peer, channel.peerPort) &&
           m.addU32Attribute(STUN_ATTR_CHANNEL_NUMBER, uint32_t(channel.number) << 16) &&
           addCredentials(m, a) &&
           (!software[0] || m.addStringAttribute(STUN_ATTR_SOFTWARE, software)) &&
           m.addMessageIntegrity(key, 16) && m.addFingerprint() && m.finish();
}

// Goes out with the REFRESH method constant, which on an MS-TURN allocation stands for a Send
// request; TurnSession::handleResponse reads the answer the same way.
bool turnBuildMsSendRequest(StunMessage* message, Allocation* a, const uint8_t* payload,
                            size_t length, bool overTcp, const IpAddress& peer, uint16_t peerPort,
                            uint64_t now) {
    if (!a->msConnectionIdKnown) return false;
    // Over TCP the relayed message is preceded by its length.
    uint8_t data[4096];
    size_t offset = overTcp ? 2 : 0;
    // Leaves room for 4096 payload bytes, or 4094 over TCP, where the prefix takes two.
    if (length + offset > sizeof data) return false;
    if (overTcp) {
        // High byte first: a payload of 300 bytes is preceded by 0x01 0x2C.
        data[0] = uint8_t(length >> 8);
        data[1] = uint8_t(length);
    }
    std::memcpy(data + offset, payload, length);
    uint8_t id[16];
    stunNewTransactionId(id);
    uint8_t key[16];
    StunMessage& send = *message;
    bool ok = turnLongTermKey(*a, key, true) &&
              send.begin(STUN_CLASS_REQUEST, STUN_METHOD_REFRESH, id, 0, now);
    send.useMsTurnForm();
    return ok && send.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE) &&
           send.addU32Attribute(STUN_ATTR_MS_VERSION, 1) &&
           send.addMsSequenceNumber(a->msConnectionId, a->msSequence++) &&
           send.addAttribute(STUN_ATTR_USERNAME, a->base.turnUser, a->base.turnUserLength) &&
           send.addAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, peer, peerPort) &&
           send.addAttribute(STUN_ATTR_DATA, data, length + offset) &&
           send.addAttribute(STUN_ATTR_REALM, a->realm, a->realmLength) &&
           send.addAttribute(STUN_ATTR_NONCE, a->nonce, a->nonceLength) &&
           send.addMsMessageIntegrity(key, 16) && send.finish();
}

// A lifetime of 600 s gives 540000 ms, 60 s gives 30000, and 0 is raised to 2 s and gives 1000.
// Halving up to 60 s also keeps the subtraction from going below zero.
uint64_t turnRefreshDelayMs(uint32_t lifetimeSeconds) {
    uint64_t lifetime = std::max(lifetimeSeconds, kMinimumLifetimeSeconds);
    uint64_t seconds = lifetime <= 60 ? lifetime / 2 : lifetime - 60;
    return seconds * 1000;
}

// Answers 1 to 3 give 0, the 4th 1000, the 5th 2000 and the 9th 32000; from the 10th on it is
// 60000, as 64000 is cut to the maximum. Limiting the doublings to 6 keeps the shift in range
// however large the count grows.
uint64_t turnStaleNonceBackoffMs(uint32_t answers) {
    if (answers <= kStaleNonceImmediateRetries) return 0;
    uint32_t doublings = std::min<uint32_t>(answers - kStaleNonceImmediateRetries - 1, 6);
    return std::min(kStaleNonceFirstBackoffMs << doublings, kStaleNonceMaxBackoffMs);
}

// An absent attribute leaves its flag false, so the caller must test the flag before using the
// value. The form is taken from the message itself, not from an allocation.
TurnGrant turnReadAllocateSuccess(const StunMessage& message) {
    TurnGrant grant;
    grant.ms = message.isMsTurnMessage();
    // In the MS form the plain mapped address attribute holds the relayed address, and the
    // client's mapped address comes in an attribute of its own.
    if (grant.ms) {
        grant.relayKnown = message.getAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, &grant.relayed,
                                                       &grant.relayedPort);
        const StunAttribute* sequence = message.findAttribute(STUN_ATTR_MS_SEQUENCE_NUMBER);
        if (sequence) {
            grant.sequenceLength = sequence->length;
            grant.sequence =
                sequence->length == 24 ? TurnGrant::Sequence::Known : TurnGrant::Sequence::BadSize;
            // The first 20 of the 24 bytes are the connection id; the last 4 are not read, and
            // requests count with the allocation's own msSequence.
            if (sequence->length == 24) std::memcpy(grant.connectionId, sequence->value, 20);
        }
        grant.bandwidthKnown = message.getU32Attribute(STUN_ATTR_BANDWIDTH, &grant.bandwidth);
        grant.mappedKnown = message.getXorAddressAttribute(STUN_ATTR_MS_XOR_MAPPED_ADDRESS,
                                                           &grant.mapped, &grant.mappedPort);
    } else {
        grant.relayKnown = message.getXorAddressAttribute(STUN_ATTR_XOR_RELAYED_ADDRESS,
                                                          &grant.relayed, &grant.relayedPort);
        grant.mappedKnown = message.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                           &grant.mapped, &grant.mappedPort);
    }
    grant.tokenKnown = message.getU64Attribute(STUN_ATTR_RESERVATION_TOKEN, &grant.token);
    // Has no flag: without the attribute the lifetime stays 0, for which turnRefreshDelayMs gives
    // one second.
    message.getU32Attribute(STUN_ATTR_LIFETIME, &grant.lifetime);
    return grant;
}

}  // namespace Ice
