/*
 * Runs one TURN allocation from the first Allocate through its refreshes and channel binds to its
 * release. A request is built into a transaction from m_host, its id is noted with an in-flight
 * flag, and it is sent; handleResponse later checks an answer and passes it to the handler for its
 * method. The state in the record decides what an answer means, and it is compared with < and >,
 * so the order of the state values matters. Timing rests on two deadlines in the record, 0 meaning
 * none, which onTimer acts on and nextDeadline reports.
 */
#include "protocols/ice/src/turn_session.h"

#include <algorithm>
#include <cstring>

#include "protocols/ice/src/turn_messages.h"

namespace Ice {

namespace {

// A channel is bound again when neither a success nor an attempt came within
// this time (bindings last 10 minutes, permissions 5).
constexpr uint64_t kChannelRefreshMs = 100000;

}  // namespace

void TurnSession::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_host.vlog(format, args);
    va_end(args);
}

// Returns null, after logging why, for an attribute that is missing or has TURN_TEXT_CAPACITY
// bytes or more. The callers copy the value into realm or nonce without a length check of their
// own, so this limit is what bounds those copies.
const StunAttribute* TurnSession::textAttribute(const StunMessage& message, uint32_t type,
                                                const char* name) {
    const StunAttribute* attribute = message.findAttribute(type);
    if (!attribute) {
        log("missing %s attribute in error response", name);
        return nullptr;
    }
    if (attribute->length >= TURN_TEXT_CAPACITY) {
        log("%s attribute too large to process (max size %u)", name, unsigned(TURN_TEXT_CAPACITY));
        return nullptr;
    }
    return attribute;
}

// Builds the message and, when that succeeds, fills in the route from the allocation's base to the
// TURN server. On false the caller must still hand the transaction to dropTransaction.
bool TurnSession::buildRequest(Transaction* t) {
    Allocation* a = &m_allocation;
    switch (turnBuildRequest(&t->message, t->kind, a, m_host.softwareName(), t->activeDestination,
                             t->activeDestinationPort, m_host.now())) {
        case TurnBuild::Ok:
            break;
        case TurnBuild::NoCredentials:
            log("$RED$%s realm:%u nonce:%u", transactionKindName(t->kind), a->realmLength,
                a->nonceLength);
            return false;
        case TurnBuild::NoLifetime:
            log("$RED$%s lifetime never set", transactionKindName(t->kind));
            return false;
        case TurnBuild::NoKey:
            log("$RED$couldn't generate message integrity");
            return false;
        case TurnBuild::NoConnectionId:
        case TurnBuild::TooLong:
            return false;
    }
    t->destination = a->turnAddress;
    t->destinationPort = a->turnPort;
    t->source = a->base.baseAddress;
    t->sourcePort = a->base.basePort;
    t->allocation = a;
    t->deallocation = t->kind == TransactionKind::Deallocate;
    t->overMsTcp = a->msTcp;
    return true;
}

void TurnSession::setState(uint32_t state) {
    Allocation* a = &m_allocation;
    if (a->state == state) return;
    log("component_id %u allo:%p,  moving from turn state %s to %s", m_host.componentId(),
        static_cast<void*>(a), allocationStateName(a->state), allocationStateName(state));
    a->state = state;
    if (state == ALLOCATION_DESTROYED) {
        a->refreshDeadline = 0;
        a->channelRefreshDeadline = 0;
    }
}

// The request without credentials is expected to be refused with a 401 that brings realm and
// nonce; handleAllocateError then calls this again with true. On false the state is unchanged and
// nothing was sent.
bool TurnSession::allocate(bool credentials) {
    Allocation* a = &m_allocation;
    Transaction* t = m_host.newTransaction(credentials ? TransactionKind::CredentialAllocate
                                                       : TransactionKind::InitialAllocate);
    if (!buildRequest(t)) {
        log("$RED$%s failed", transactionKindName(t->kind));
        m_host.dropTransaction(t);
        log(credentials ? "$RED$unable to create credential turn allocate transaction"
                        : "$RED$unable to create initial turn allocate transaction");
        return false;
    }
    setState(credentials ? ALLOCATION_CREDENTIAL_PENDING : ALLOCATION_INITIAL_PENDING);
    // State, id and flag are in place before the send, so that the answer finds them. The new id
    // replaces that of an earlier Allocate, whose late answer no longer matches.
    t->message.getTransactionId(a->allocateId);
    a->allocateInFlight = true;
    if (!a->firstAllocateRequest) a->firstAllocateRequest = m_host.now();
    m_host.send(t);
    return true;
}

void TurnSession::setRefreshDeadline(uint64_t due) {
    m_allocation.refreshDeadline = due;
    // Set on a receive or owner thread too: the timer may sleep past it.
    if (due) m_host.deadlineSet(due);
}

// Does nothing before a lifetime is granted or once a deallocation is sent; a deadline already set
// then stays as it is.
void TurnSession::scheduleRefresh() {
    Allocation* a = &m_allocation;
    if (!a->lifetimeKnown || a->state >= ALLOCATION_DESTROY_SENT) return;
    setRefreshDeadline(m_host.now() + turnRefreshDelayMs(a->lifetime));
}

// Expects the new nonce in the record already. The count grows with each 438 and goes back to 0
// when a Refresh succeeds, so answers 1 to 3 are retried at once and the 4th waits 1000 ms.
void TurnSession::retryAfterStaleNonce() {
    Allocation* a = &m_allocation;
    uint32_t answers = ++a->staleNonceAnswers;
    bool deallocating = a->state == ALLOCATION_DESTROY_SENT;
    uint64_t delay = turnStaleNonceBackoffMs(answers);
    if (!delay) {
        if (deallocating) {
            // release() returns early in DESTROY_SENT, so the state goes back to ALLOCATED for it
            // to send another deallocation.
            setState(ALLOCATION_ALLOCATED);
            release();
        } else {
            refresh();
        }
        return;
    }
    if (deallocating) {
        // The server lets the allocation expire on its own.
        log("$RED$TURN 438 answered %u times; deallocation given up", answers);
        setState(ALLOCATION_DESTROYED);
        m_host.allocationReleased(*a);
        return;
    }
    log("$RED$TURN 438 answered %u times; next refresh in %u ms", answers, unsigned(delay));
    // Replaces the deadline that refresh() set when it sent the refused request.
    setRefreshDeadline(m_host.now() + delay);
}

void TurnSession::refresh() {
    Allocation* a = &m_allocation;
    if (a->state > ALLOCATION_DESTROY_PENDING) return;
    Transaction* t = m_host.newTransaction(TransactionKind::Refresh);
    if (!buildRequest(t)) {
        m_host.dropTransaction(t);
        log("$RED$unable to create refresh turn allocation transaction");
        // onTimer clears the deadline before calling refresh(), so without a new one the timer
        // would not try again.
        setRefreshDeadline(m_host.now() + 50);
        return;
    }
    t->message.getTransactionId(a->refreshId);
    a->refreshInFlight = true;
    a->lastRefreshRequest = m_host.now();
    m_host.send(t);
    // The next Refresh is planned from the last known lifetime before any answer is in, so a lost
    // answer does not end the refreshing. A success plans it again from the new lifetime.
    scheduleRefresh();
}

// True does not mean that the allocation is gone: once a deallocation is sent, allocationReleased
// follows with the answer or when repeated stale nonces make the session give up. False means the
// deallocation could not be built, and the state stays DESTROY_PENDING.
bool TurnSession::release() {
    Allocation* a = &m_allocation;
    log("$RED$disconnecting in state \"%s\"", allocationStateName(a->state));
    if (a->msTcp) {
        // The server ends a TCP allocation with its connection, and after an
        // active destination nothing more is sent over it.
        m_host.closeOtherConnections(*a, nullptr);
        setState(ALLOCATION_DESTROYED);
        m_host.allocationReleased(*a);
        return true;
    }
    if (a->state == ALLOCATION_IDLE || a->state == ALLOCATION_WAITING_FOR_TOKEN ||
        a->state == ALLOCATION_INITIAL_PENDING || a->state == ALLOCATION_DESTROYED) {
        // Nothing granted yet (or any more): nothing to give back.
        if (a->state != ALLOCATION_DESTROYED && a->state != ALLOCATION_IDLE)
            setState(ALLOCATION_DESTROYED);
        m_host.allocationReleased(*a);
        return true;
    }
    if (a->state >= ALLOCATION_DESTROY_PENDING) return true;
    setState(ALLOCATION_DESTROY_PENDING);
    // refresh() still works in DESTROY_PENDING, so the timer could otherwise renew what is being
    // given back.
    a->refreshDeadline = 0;
    Transaction* t = m_host.newTransaction(TransactionKind::Deallocate);
    if (!buildRequest(t)) {
        m_host.dropTransaction(t);
        log("$RED$%s failed (state %s)", transactionKindName(TransactionKind::Deallocate),
            allocationStateName(a->state));
        log("$RED$unable to create initial turn allocate transaction");
        return false;
    }
    // The deallocation shares id and flag with Refresh; handleRefreshResponse tells the two apart
    // by the state. The answer to a Refresh still in flight stops matching here.
    t->message.getTransactionId(a->refreshId);
    a->refreshInFlight = true;
    setState(ALLOCATION_DESTROY_SENT);
    m_host.send(t);
    return true;
}

void TurnSession::requestAbandoned() {
    m_host.reportProblem(TURN_PROBLEM_TRANSACTION_ABANDONED);
    setState(ALLOCATION_DESTROYED);
}

// The last number given out is 0x7FFE, after which this returns null; numbers are not reused. The
// channel is returned without waiting for the bind to be answered, and even when the bind could
// not be built.
Channel* TurnSession::openChannel(const IpAddress& peer, uint16_t port) {
    Allocation* a = &m_allocation;
    if (a->nextChannel > 0x7FFE) return nullptr;
    auto channel = std::make_unique<Channel>();
    channel->number = a->nextChannel++;
    channel->peer = peer;
    channel->peerPort = port;
    // Stays valid when the list grows, since moving a unique_ptr does not move the Channel. The
    // allocation owns it.
    Channel* raw = channel.get();
    a->channels.push_back(std::move(channel));
    bindChannel(raw);
    return raw;
}

// Serves the first bind and the later refreshes alike. It does without buildRequest because the
// message needs the channel, and therefore sets the route itself.
void TurnSession::bindChannel(Channel* channel) {
    Allocation* a = &m_allocation;
    if (a->ms()) {
        // MS-TURN permissions are opened by the first Send request.
        channel->lastSuccess = m_host.now();
        return;
    }
    Transaction* t = m_host.newTransaction(TransactionKind::ChannelBind);
    StunMessage& m = t->message;
    t->destination = a->turnAddress;
    t->destinationPort = a->turnPort;
    t->source = a->base.baseAddress;
    t->sourcePort = a->base.basePort;
    t->allocation = a;
    bool ok = a->realmLength && a->nonceLength;
    if (!ok)
        log("$RED$%s realm:%u nonce:%u", transactionKindName(t->kind), a->realmLength,
            a->nonceLength);
    if (ok) ok = turnBuildChannelBind(&m, *a, *channel, m_host.softwareName(), m_host.now());
    if (!ok) {
        m_host.dropTransaction(t);
        log("failed to create channel bind transaction (msEdge:%u)", unsigned(a->ms()));
        return;
    }
    m.getTransactionId(channel->bindId);
    channel->bindInFlight = true;
    channel->bindRequestTime = m_host.now();
    log("$BLUE$created permission to receive from %I:%u", &channel->peer,
        unsigned(channel->peerPort));
    m_host.send(t);
}

// Takes the later of success and attempt for each channel, and the earliest of these sets the
// deadline: with one channel at 20000 and another at 50000 it is 120000. Channels with neither
// time are left out, and if none remains the deadline is 0.
void TurnSession::planChannelRefresh() {
    Allocation* a = &m_allocation;
    uint64_t earliest = 0;
    for (const auto& c : a->channels) {
        uint64_t last = std::max(c->lastSuccess, c->lastRefreshAttempt);
        if (last && (!earliest || last < earliest)) earliest = last;
    }
    a->channelRefreshDeadline = earliest ? earliest + kChannelRefreshMs : 0;
    if (a->channelRefreshDeadline) m_host.deadlineSet(a->channelRefreshDeadline);
}

void TurnSession::refreshChannels(uint64_t now) {
    for (const auto& c : m_allocation.channels) {
        if (now - c->lastSuccess > kChannelRefreshMs &&
            now - c->lastRefreshAttempt > kChannelRefreshMs) {
            // Noted before the bind, so a channel whose bind fails or stays unanswered waits
            // another 100 s instead of being bound on each timer run.
            c->lastRefreshAttempt = now;
            bindChannel(c.get());
        }
    }
    planChannelRefresh();
}

void TurnSession::onTimer(uint64_t now) {
    Allocation* a = &m_allocation;
    if (a->refreshDeadline && now >= a->refreshDeadline) {
        // Cleared first, because refresh() sets the next deadline and a later clear would wipe it
        // out.
        a->refreshDeadline = 0;
        refresh();
    }
    if (a->channelRefreshDeadline && now >= a->channelRefreshDeadline) {
        a->channelRefreshDeadline = 0;
        refreshChannels(now);
    }
}

// Gives UINT64_MAX when neither deadline is set; a 0 must be skipped or it would win as the
// smallest.
uint64_t TurnSession::nextDeadline() const {
    uint64_t next = UINT64_MAX;
    for (uint64_t d : {m_allocation.refreshDeadline, m_allocation.channelRefreshDeadline}) {
        if (d && d < next) next = d;
    }
    return next;
}

// A success needs a valid integrity, and without realm and nonce no key can be made, so it is
// refused. An error that does carry integrity is checked like a success.
bool TurnSession::authentic(const StunMessage& message) const {
    bool hasIntegrity = message.hasAttribute(STUN_ATTR_MESSAGE_INTEGRITY);
    // Errors before the credentials are known cannot carry integrity; the
    // transaction id and the server's address are all they can be checked by.
    if (message.messageClass() == STUN_CLASS_ERROR && !hasIntegrity) return true;
    uint8_t key[16];
    bool msForm = m_allocation.ms() && message.method() != STUN_METHOD_BINDING;
    if (!turnLongTermKey(m_allocation, key, msForm)) return false;
    return message.verifyMessageIntegrity(key, 16, msForm);
}

void TurnSession::handleResponse(const StunMessage& message, const IpAddress& source,
                                 uint16_t sourcePort) {
    Allocation* a = &m_allocation;
    if (!authentic(message)) {
        log("$RED$%s %s failed message integrity", message.methodName(),
            stunClassName(message.messageClass()));
        return;
    }
    switch (message.method()) {
        case STUN_METHOD_ALLOCATE:
            // The stored id has 16 bytes, of which the first 4 are the STUN magic cookie; the
            // comparison starts at the 12-byte transaction id behind it.
            if (a->allocateInFlight && message.matchesTransactionId(a->allocateId + 4)) {
                // Cleared before the handler runs, since a 401 can make it send a new Allocate
                // that sets the flag again. A repeat of this answer no longer matches.
                a->allocateInFlight = false;
                handleAllocateResponse(message);
            }
            break;
        case STUN_METHOD_REFRESH:
            if (a->ms()) {
                log("$RED$TODO: handleSendRequestResponse");
            } else if (a->refreshInFlight && message.matchesTransactionId(a->refreshId + 4)) {
                a->refreshInFlight = false;
                handleRefreshResponse(message);
            }
            break;
        case STUN_METHOD_CHANNEL_BIND:
            handleChannelBindResponse(message);
            break;
        case STUN_METHOD_SEND:
            if (a->activeDestinationInFlight &&
                message.matchesTransactionId(a->activeDestinationId + 4)) {
                a->activeDestinationInFlight = false;
                handleSetActiveDestinationResponse(message, source, sourcePort);
            }
            break;
        default:
            break;
    }
}

void TurnSession::handleAllocateResponse(const StunMessage& message) {
    Allocation* a = &m_allocation;
    uint64_t now = m_host.now();
    a->lastAllocateResponse = now;
    if (a->state == ALLOCATION_ALLOCATED) return;
    bool error = message.messageClass() == STUN_CLASS_ERROR;
    // An error to the initial request is the expected challenge and is not recorded as a failure.
    if (error && a->state != ALLOCATION_INITIAL_PENDING) {
        uint32_t code = 0;
        message.getErrorCode(&code);
        a->lastAllocateError = now;
        a->lastAllocateErrorCode = code;
    }
    if (error &&
        (a->state == ALLOCATION_INITIAL_PENDING || a->state == ALLOCATION_CREDENTIAL_PENDING)) {
        handleAllocateError(message);
        return;
    }
    if (error ||
        (a->state != ALLOCATION_INITIAL_PENDING && a->state != ALLOCATION_CREDENTIAL_PENDING)) {
        log("$CYAN$Allocation create response received for allocation in state %s",
            allocationStateName(a->state));
        return;
    }
    handleAllocateSuccess(message);
}

// INITIAL_PENDING is the first round, where a 401 leads to the request with credentials and other
// codes change nothing. Once credentials were sent, a 401 means they were refused, so it ends the
// allocation rather than starting another round.
void TurnSession::handleAllocateError(const StunMessage& message) {
    Allocation* a = &m_allocation;
    uint32_t code = 0;
    if (!message.getErrorCode(&code)) {
        log("can't find code in error response");
        return;
    }
    if (a->state == ALLOCATION_INITIAL_PENDING) {
        // The challenge: realm and nonce for the request with credentials.
        if (code != STUN_ERROR_UNAUTHORIZED) return;
        const StunAttribute* realm = textAttribute(message, STUN_ATTR_REALM, "realm");
        if (!realm) return;
        const StunAttribute* nonce = textAttribute(message, STUN_ATTR_NONCE, "nonce");
        if (!nonce) return;
        // Both attributes were checked before the first copy, so a missing or oversized nonce
        // leaves the old realm in place too. Both must be stored before allocate(true), which
        // reads them.
        std::memcpy(a->realm, realm->value, realm->length);
        a->realmLength = realm->length;
        std::memcpy(a->nonce, nonce->value, nonce->length);
        a->nonceLength = nonce->length;
        allocate(true);
        return;
    }
    switch (code) {
        case STUN_ERROR_UNAUTHORIZED:
            m_host.reportProblem(TURN_PROBLEM_ALLOCATE_401);
            setState(ALLOCATION_DESTROYED);
            break;
        case STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED:
            setState(ALLOCATION_DESTROYED);
            break;
        case STUN_ERROR_INTEGRITY_CHECK_FAILURE:
            m_host.reportProblem(TURN_PROBLEM_ALLOCATE_431);
            break;
        case STUN_ERROR_UNKNOWN_USERNAME:
            m_host.reportProblem(TURN_PROBLEM_ALLOCATE_436);
            break;
        case STUN_ERROR_INSUFFICIENT_CAPACITY:
            break;
        default:
            log("Ice: error response %u creating TURN allocation", code);
            break;
    }
    // The host hears of a failure when a case above set DESTROYED; the other codes leave the
    // allocation in CREDENTIAL_PENDING.
    if (a->state == ALLOCATION_DESTROYED) m_host.allocationSettled(*a, false);
}

void TurnSession::handleAllocateSuccess(const StunMessage& message) {
    Allocation* a = &m_allocation;
    TurnGrant grant = turnReadAllocateSuccess(message);
    if (grant.ms) {
        if (grant.sequence == TurnGrant::Sequence::Missing) {
            log("no MS sequence number received in allocate response success message");
        } else if (grant.sequence == TurnGrant::Sequence::BadSize) {
            log("MS sequence number size mismatch - expected size 24, actual %u",
                unsigned(grant.sequenceLength));
        } else {
            std::memcpy(a->msConnectionId, grant.connectionId, 20);
            a->msConnectionIdKnown = true;
        }
        if (grant.bandwidthKnown) {
            a->msBandwidth = grant.bandwidth;
            a->msBandwidthKnown = true;
        }
    }
    // The relayed address is required, and without it the state stays pending; mapped address and
    // token are optional.
    if (!grant.relayKnown) {
        log("$RED$no relay address in allocate response");
        return;
    }
    a->relayed = grant.relayed;
    a->relayedPort = grant.relayedPort;
    a->relayedKnown = true;
    log("$GREEN$relay address  = %I:%u", &grant.relayed, unsigned(grant.relayedPort));
    if (grant.mappedKnown) {
        a->mapped = grant.mapped;
        a->mappedPort = grant.mappedPort;
        a->mappedKnown = true;
        log("$GREEN$mapped address = %I:%u", &grant.mapped, unsigned(grant.mappedPort));
    } else {
        log("no server reflexive address in allocate response - continuing");
    }
    if (grant.tokenKnown) {
        log("$GREEN$reservation_token %L064X", grant.token);
        m_host.reservationTokenGranted(*a, grant.token);
    }
    // Set before refresh(), which would otherwise fail with NoLifetime; the MS form also needs the
    // connection id stored above. That first Refresh goes out at once and plans the next: for a
    // lifetime of 600 s, 540 s later.
    a->lifetime = grant.lifetime;
    a->lifetimeKnown = true;
    setState(ALLOCATION_ALLOCATED);
    refresh();
    m_host.allocationSettled(*a, true);
}

void TurnSession::handleRefreshResponse(const StunMessage& message) {
    Allocation* a = &m_allocation;
    uint64_t now = m_host.now();
    a->lastRefreshResponse = now;
    if (message.messageClass() == STUN_CLASS_ERROR) {
        a->lastRefreshError = now;
        uint32_t code = 0;
        char reason[128] = "";
        if (!message.getErrorCode(&code, reason, sizeof reason)) {
            log("$GREEN$no error code attribute (%s)", message.methodName());
            return;
        }
        if (code == STUN_ERROR_STALE_NONCE) {
            const StunAttribute* nonce = textAttribute(message, STUN_ATTR_NONCE, "nonce");
            if (!nonce) return;
            // The retry is built with this nonce, so it is stored first; the realm is kept.
            std::memcpy(a->nonce, nonce->value, nonce->length);
            a->nonceLength = nonce->length;
            if (!a->lifetimeKnown)
                log("$RED$ %s m_lifetime not set", "Ice::Allocation::handleRefreshResponse");
            retryAfterStaleNonce();
            return;
        }
        if (code == STUN_ERROR_ALLOCATION_MISMATCH) {
            // A 437 says the server has no such allocation. Before a release it is just logged;
            // while the allocation is being given back it counts as done.
            if (a->state < ALLOCATION_DESTROY_PENDING) {
                log("TURN 437 allocation mismatch in state %s", allocationStateName(a->state));
            } else if (a->state <= ALLOCATION_DESTROY_SENT) {
                setState(ALLOCATION_DESTROYED);
                m_host.allocationReleased(*a);
            }
            return;
        }
        // State and deadline stay, so after a failed Refresh the one planned by refresh() still
        // goes out.
        log("$GREEN$unhandled error code %u (%s)", code, reason);
        return;
    }
    uint32_t lifetime = 0;
    if (!message.getU32Attribute(STUN_ATTR_LIFETIME, &lifetime)) {
        log("no lifetime attribute in turn allocation refresh response");
        return;
    }
    a->lastRefreshSuccess = now;
    // Lifetime 0 confirms the deletion. Another value is logged but not stored, and the state
    // stays DESTROY_SENT.
    if (a->state == ALLOCATION_DESTROY_SENT) {
        if (lifetime == 0) {
            log("component %u allocation successfully destroyed", m_host.componentId());
            setState(ALLOCATION_DESTROYED);
            m_host.allocationReleased(*a);
        } else {
            log("$RED$non-zero lifetime (%u) received when in state\"%s\"", lifetime,
                allocationStateName(a->state));
        }
        return;
    }
    // The deadline set at sending is replaced by one from the lifetime just granted, and the next
    // three 438 answers are retried at once again.
    a->lifetime = lifetime;
    a->lifetimeKnown = true;
    a->staleNonceAnswers = 0;
    scheduleRefresh();
}

// On an error lastSuccess stays as it was, so refreshChannels binds again once the channel's times
// are old enough. A 400 is dropped without a log line.
void TurnSession::handleChannelBindResponse(const StunMessage& message) {
    uint8_t id[16];
    message.getTransactionId(id);
    Channel* channel = m_allocation.findChannelByBind(id);
    if (!channel) {
        log("$RED$channel bind response for unknown channel");
        return;
    }
    channel->bindInFlight = false;
    if (message.messageClass() == STUN_CLASS_ERROR) {
        uint32_t code = 0;
        char reason[128] = "";
        if (!message.getErrorCode(&code, reason, sizeof reason))
            log("$GREEN$no error code attribute (%s)", message.methodName());
        else if (code != STUN_ERROR_BAD_REQUEST)
            log("$GREEN$unhandled error code %d (%s)", int(code), reason);
        return;
    }
    log("Channel Bind succeeded for remote transport %I:%u", &channel->peer,
        unsigned(channel->peerPort));
    uint64_t now = m_host.now();
    channel->bindResponseTime = now;
    channel->lastSuccess = now;
    // A first success is what starts the channel timer, since openChannel sets no deadline.
    planChannelRefresh();
}

// Works for MS-TURN once the connection id is granted; otherwise buildRequest fails and this
// returns false.
bool TurnSession::setActiveDestination(const IpAddress& destination, uint16_t port) {
    Allocation* a = &m_allocation;
    Transaction* t = m_host.newTransaction(TransactionKind::SetActiveDestination);
    t->activeDestination = destination;
    t->activeDestinationPort = port;
    if (!buildRequest(t)) {
        log("$RED$%s failed", transactionKindName(t->kind));
        m_host.dropTransaction(t);
        return false;
    }
    t->message.getTransactionId(a->activeDestinationId);
    a->activeDestinationInFlight = true;
    a->activeDestinationRequest = m_host.now();
    m_host.send(t);
    return true;
}

void TurnSession::handleSetActiveDestinationResponse(const StunMessage& message,
                                                     const IpAddress& source, uint16_t sourcePort) {
    Allocation* a = &m_allocation;
    uint64_t now = m_host.now();
    if (message.messageClass() == STUN_CLASS_ERROR) {
        uint32_t code = 0;
        char reason[128] = "";
        if (message.getErrorCode(&code, reason, sizeof reason))
            log("$GREEN$unhandled error code %u (%s)", code, reason);
        else
            log("$GREEN$no error code attribute (%s)", message.methodName());
        a->activeDestinationError = now;
        return;
    }
    // Has to be read before the time is stored below. The host is told of each success and whether
    // it was the first; an error just leaves its time in the record.
    bool first = !a->activeDestinationSuccess;
    if (first)
        log("set active destination success - address %I:%u", &a->turnAddress,
            unsigned(a->turnPort));
    a->activeDestinationSuccess = now;
    m_host.activeDestinationGranted(*a, first, source, sourcePort);
}

// Skips the request without credentials, so realm and nonce must be in the record beforehand;
// without them the build fails and the state stays WAITING_FOR_TOKEN.
void TurnSession::setReservationToken(uint64_t token) {
    Allocation* a = &m_allocation;
    if (a->state != ALLOCATION_WAITING_FOR_TOKEN) {
        log("$RED$configuring allocation with reservation token in state %s",
            allocationStateName(a->state));
        return;
    }
    a->tokenPresent = true;
    a->token = token;
    allocate(true);
}

}  // namespace Ice
