#include <algorithm>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_session.h"
#include "protocols/ice/src/turn_messages.h"

namespace Ice {

namespace {

// A realm or nonce attribute of an error response that fits an allocation's
// text fields; null (logged) when it is missing or too long.
const StunAttribute* turnTextAttribute(AgentImplementation* agent, const StunMessage& message,
                                       uint32_t type, const char* name)
    VN_REQUIRES(agent->m_mutex) {
    const StunAttribute* attribute = message.findAttribute(type);
    if (!attribute) {
        agent->log("missing %s attribute in error response", name);
        return nullptr;
    }
    if (attribute->length >= TURN_TEXT_CAPACITY) {
        agent->log("%s attribute too large to process (max size %u)", name,
                   unsigned(TURN_TEXT_CAPACITY));
        return nullptr;
    }
    return attribute;
}

}  // namespace

Transaction* ComponentImplementation::createBindingIndication(const IpAddress& destination,
                                                              uint16_t port, Channel* channel,
                                                              Allocation* allocation) {
    Transaction* t = newTransaction(TransactionKind::BindingIndication);
    if (channel && allocation) {
        t->destination = allocation->turnAddress;
        t->destinationPort = allocation->turnPort;
    } else {
        t->destination = destination;
        t->destinationPort = port;
    }
    uint8_t id[16];
    stunNewTransactionId(id);
    const char* software = m_agent->configuration().softwareName;
    StunMessage& m = t->message;
    bool ok = m.begin(STUN_CLASS_INDICATION, STUN_METHOD_BINDING, id, channel ? channel->number : 0,
                      m_agent->now());
    if (ok && software[0]) ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, software);
    ok = ok && m.addFingerprint() && m.finish();
    if (!ok) {
        m_agent->log("$RED$%s failed", "createBindingIndicationKeepalive");
        destroyTransaction(t);
        return nullptr;
    }
    return t;
}

bool ComponentImplementation::generateTurnRequest(Transaction* t, Allocation* a) {
    switch (turnBuildRequest(&t->message, t->kind, a, m_agent->configuration().softwareName,
                             t->activeDestination, t->activeDestinationPort, m_agent->now())) {
        case TurnBuild::Ok:
            break;
        case TurnBuild::NoCredentials:
            m_agent->log("$RED$%s realm:%u nonce:%u", transactionKindName(t->kind), a->realmLength,
                         a->nonceLength);
            return false;
        case TurnBuild::NoLifetime:
            m_agent->log("$RED$%s lifetime never set", transactionKindName(t->kind));
            return false;
        case TurnBuild::NoKey:
            m_agent->log("$RED$couldn't generate message integrity");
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

// --- allocations --------------------------------------------------------------

Allocation* ComponentImplementation::createAllocation(const LocalBase& base) {
    auto allocation = std::make_unique<Allocation>();
    allocation->component = this;
    allocation->base = base;
    if (allocation->base.turnUserLength > sizeof base.turnUser) allocation->base.turnUserLength = 0;
    if (allocation->base.turnPasswordLength > sizeof base.turnPassword)
        allocation->base.turnPasswordLength = 0;
    allocation->turnAddress = base.turnServerAddress;
    allocation->turnPort = ip_address_is_valid(&base.turnServerAddress) ? base.turnServerPort : 0;
    allocation->msTcp = base.msTurn && m_agent->configuration().tcpRelayMode && base.transport != 0;
    Allocation* raw = allocation.get();
    m_allocations.push_back(std::move(allocation));
    return raw;
}

void ComponentImplementation::setAllocationState(Allocation* a, uint32_t state) {
    if (a->state == state) return;
    m_agent->log("component_id %u allo:%p,  moving from turn state %s to %s", componentId(),
                 static_cast<void*>(a), allocationStateName(a->state), allocationStateName(state));
    a->state = state;
    if (state == ALLOCATION_DESTROYED) {
        a->refreshDeadline = 0;
        a->channelRefreshDeadline = 0;
    }
}

bool ComponentImplementation::sendAllocate(Allocation* a, bool credentials) {
    Transaction* t = newTransaction(credentials ? TransactionKind::CredentialAllocate
                                                : TransactionKind::InitialAllocate);
    if (!generateTurnRequest(t, a)) {
        m_agent->log("$RED$%s failed", transactionKindName(t->kind));
        destroyTransaction(t);
        m_agent->log(credentials ? "$RED$unable to create credential turn allocate transaction"
                                 : "$RED$unable to create initial turn allocate transaction");
        return false;
    }
    setAllocationState(a, credentials ? ALLOCATION_CREDENTIAL_PENDING : ALLOCATION_INITIAL_PENDING);
    t->message.getTransactionId(a->allocateId);
    a->allocateInFlight = true;
    if (!a->firstAllocateRequest) a->firstAllocateRequest = m_agent->now();
    sendData(t);
    return true;
}

void ComponentImplementation::scheduleRefresh(Allocation* a) {
    if (!a->lifetimeKnown || a->state >= ALLOCATION_DESTROY_SENT) return;
    a->refreshDeadline = m_agent->now() + turnRefreshDelayMs(a->lifetime);
}

void ComponentImplementation::retryAfterStaleNonce(Allocation* a) {
    uint32_t answers = ++a->staleNonceAnswers;
    bool deallocating = a->state == ALLOCATION_DESTROY_SENT;
    uint64_t delay = turnStaleNonceBackoffMs(answers);
    if (!delay) {
        if (deallocating) {
            setAllocationState(a, ALLOCATION_ALLOCATED);
            releaseAllocation(a);
        } else {
            sendRefresh(a);
        }
        return;
    }
    if (deallocating) {
        // The server lets the allocation expire on its own.
        m_agent->log("$RED$TURN 438 answered %u times; deallocation given up", answers);
        setAllocationState(a, ALLOCATION_DESTROYED);
        m_agent->checkShutdownComplete();
        return;
    }
    m_agent->log("$RED$TURN 438 answered %u times; next refresh in %u ms", answers,
                 unsigned(delay));
    a->refreshDeadline = m_agent->now() + delay;
}

void ComponentImplementation::sendRefresh(Allocation* a) {
    if (a->state > ALLOCATION_DESTROY_PENDING) return;
    Transaction* t = newTransaction(TransactionKind::Refresh);
    if (!generateTurnRequest(t, a)) {
        destroyTransaction(t);
        m_agent->log("$RED$unable to create refresh turn allocation transaction");
        a->refreshDeadline = m_agent->now() + 50;
        return;
    }
    t->message.getTransactionId(a->refreshId);
    a->refreshInFlight = true;
    a->lastRefreshRequest = m_agent->now();
    sendData(t);
    scheduleRefresh(a);
}

void ComponentImplementation::releaseAllocations() {
    for (const auto& allocation : m_allocations) {
        if (!releaseAllocation(allocation.get()))
            m_agent->log("$RED$failed to send destroy message for allocation %p",
                         static_cast<void*>(allocation.get()));
    }
}

bool ComponentImplementation::releaseAllocation(Allocation* a) {
    m_agent->log("$RED$disconnecting in state \"%s\"", allocationStateName(a->state));
    if (a->msTcp) {
        // The server ends a TCP allocation with its connection, and after an
        // active destination nothing more is sent over it.
        closeOtherTcpStates(a, nullptr);
        setAllocationState(a, ALLOCATION_DESTROYED);
        m_agent->checkShutdownComplete();
        return true;
    }
    if (a->state == ALLOCATION_IDLE || a->state == ALLOCATION_WAITING_FOR_TOKEN ||
        a->state == ALLOCATION_INITIAL_PENDING || a->state == ALLOCATION_DESTROYED) {
        // Nothing granted yet (or any more): nothing to give back.
        if (a->state != ALLOCATION_DESTROYED && a->state != ALLOCATION_IDLE)
            setAllocationState(a, ALLOCATION_DESTROYED);
        m_agent->checkShutdownComplete();
        return true;
    }
    if (a->state >= ALLOCATION_DESTROY_PENDING) return true;
    setAllocationState(a, ALLOCATION_DESTROY_PENDING);
    a->refreshDeadline = 0;
    Transaction* t = newTransaction(TransactionKind::Deallocate);
    if (!generateTurnRequest(t, a)) {
        destroyTransaction(t);
        m_agent->log("$RED$%s failed (state %s)", transactionKindName(TransactionKind::Deallocate),
                     allocationStateName(a->state));
        m_agent->log("$RED$unable to create initial turn allocate transaction");
        return false;
    }
    t->message.getTransactionId(a->refreshId);
    a->refreshInFlight = true;
    setAllocationState(a, ALLOCATION_DESTROY_SENT);
    sendData(t);
    return true;
}

Channel* ComponentImplementation::createChannel(Allocation* a, const IpAddress& peer,
                                                uint16_t port) {
    if (a->nextChannel > 0x7FFE) return nullptr;
    auto channel = std::make_unique<Channel>();
    channel->number = a->nextChannel++;
    channel->peer = peer;
    channel->peerPort = port;
    Channel* raw = channel.get();
    a->channels.push_back(std::move(channel));
    return raw;
}

void ComponentImplementation::bindChannel(Allocation* a, Channel* channel) {
    if (a->ms()) {
        // MS-TURN permissions are opened by the first Send request.
        channel->lastSuccess = m_agent->now();
        return;
    }
    Transaction* t = newTransaction(TransactionKind::ChannelBind);
    StunMessage& m = t->message;
    t->destination = a->turnAddress;
    t->destinationPort = a->turnPort;
    t->source = a->base.baseAddress;
    t->sourcePort = a->base.basePort;
    t->allocation = a;
    bool ok = a->realmLength && a->nonceLength;
    if (!ok)
        m_agent->log("$RED$%s realm:%u nonce:%u", transactionKindName(t->kind), a->realmLength,
                     a->nonceLength);
    if (ok)
        ok = turnBuildChannelBind(&m, *a, *channel, m_agent->configuration().softwareName,
                                  m_agent->now());
    if (!ok) {
        destroyTransaction(t);
        m_agent->log("failed to create channel bind transaction (msEdge:%u)", unsigned(a->ms()));
        return;
    }
    m.getTransactionId(channel->bindId);
    channel->bindInFlight = true;
    channel->bindRequestTime = m_agent->now();
    m_agent->log("$BLUE$created permission to receive from %I:%u", &channel->peer,
                 unsigned(channel->peerPort));
    sendData(t);
}

void ComponentImplementation::planChannelRefresh(Allocation* a) {
    uint64_t earliest = 0;
    for (const auto& c : a->channels) {
        uint64_t last = std::max(c->lastSuccess, c->lastRefreshAttempt);
        if (last && (!earliest || last < earliest)) earliest = last;
    }
    a->channelRefreshDeadline = earliest ? earliest + 100000 : 0;
}

void ComponentImplementation::refreshChannels(Allocation* a, uint64_t now) {
    for (const auto& c : a->channels) {
        if (now - c->lastSuccess > 100000 && now - c->lastRefreshAttempt > 100000) {
            c->lastRefreshAttempt = now;
            bindChannel(a, c.get());
        }
    }
    planChannelRefresh(a);
}

void ComponentImplementation::handleAllocateResponse(Allocation* a, const StunMessage& message) {
    uint64_t now = m_agent->now();
    a->lastAllocateResponse = now;
    if (a->state == ALLOCATION_ALLOCATED) return;
    bool error = message.messageClass() == STUN_CLASS_ERROR;
    uint32_t code = 0;
    bool hasCode = error && message.getErrorCode(&code);
    if (error && a->state != ALLOCATION_INITIAL_PENDING) {
        a->lastAllocateError = now;
        a->lastAllocateErrorCode = code;
    }
    if (error && a->state == ALLOCATION_INITIAL_PENDING) {
        if (!hasCode) {
            m_agent->log("can't find code in error response");
            return;
        }
        if (code != STUN_ERROR_UNAUTHORIZED) return;
        const StunAttribute* realm = turnTextAttribute(m_agent, message, STUN_ATTR_REALM, "realm");
        if (!realm) return;
        const StunAttribute* nonce = turnTextAttribute(m_agent, message, STUN_ATTR_NONCE, "nonce");
        if (!nonce) return;
        std::memcpy(a->realm, realm->value, realm->length);
        a->realmLength = realm->length;
        std::memcpy(a->nonce, nonce->value, nonce->length);
        a->nonceLength = nonce->length;
        sendAllocate(a, true);
        return;
    }
    if (error && a->state == ALLOCATION_CREDENTIAL_PENDING) {
        if (!hasCode) {
            m_agent->log("can't find code in error response");
            return;
        }
        switch (code) {
            case STUN_ERROR_UNAUTHORIZED:
                m_agent->reportProblem(TURN_PROBLEM_ALLOCATE_401);
                setAllocationState(a, ALLOCATION_DESTROYED);
                break;
            case STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED:
                setAllocationState(a, ALLOCATION_DESTROYED);
                break;
            case STUN_ERROR_INTEGRITY_CHECK_FAILURE:
                m_agent->reportProblem(TURN_PROBLEM_ALLOCATE_431);
                break;
            case STUN_ERROR_UNKNOWN_USERNAME:
                m_agent->reportProblem(TURN_PROBLEM_ALLOCATE_436);
                break;
            case STUN_ERROR_INSUFFICIENT_CAPACITY:
                break;
            default:
                m_agent->log("Ice: error response %u creating TURN allocation", code);
                break;
        }
        if (a->state == ALLOCATION_DESTROYED) {
            m_agent->componentCandidateInformationGathered();
            refreshCandidatePairs();
        }
        return;
    }
    if (error ||
        (a->state != ALLOCATION_INITIAL_PENDING && a->state != ALLOCATION_CREDENTIAL_PENDING)) {
        m_agent->log("$CYAN$Allocation create response received for allocation in state %s",
                     allocationStateName(a->state));
        return;
    }
    TurnGrant grant = turnReadAllocateSuccess(message);
    if (grant.ms) {
        if (grant.sequence == TurnGrant::Sequence::Missing) {
            m_agent->log("no MS sequence number received in allocate response success message");
        } else if (grant.sequence == TurnGrant::Sequence::BadSize) {
            m_agent->log("MS sequence number size mismatch - expected size 24, actual %u",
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
    if (!grant.relayKnown) {
        m_agent->log("$RED$no relay address in allocate response");
        return;
    }
    a->relayed = grant.relayed;
    a->relayedPort = grant.relayedPort;
    a->relayedKnown = true;
    m_agent->log("$GREEN$relay address  = %I:%u", &grant.relayed, unsigned(grant.relayedPort));
    if (grant.mappedKnown) {
        a->mapped = grant.mapped;
        a->mappedPort = grant.mappedPort;
        a->mappedKnown = true;
        m_agent->log("$GREEN$mapped address = %I:%u", &grant.mapped, unsigned(grant.mappedPort));
    } else {
        m_agent->log("no server reflexive address in allocate response - continuing");
    }
    if (grant.tokenKnown) {
        uint64_t token = grant.token;
        m_agent->log("$GREEN$reservation_token %L064X", token);
        // The token reserves the next port for the other component's base.
        ComponentImplementation* other = m_agent->otherComponent(this);
        Allocation* target = nullptr;
        if (other) {
            other->agentMutexHeld();
            for (const auto& candidate : other->allocations()) {
                if (ip_address_equal(&candidate->base.baseAddress, &a->base.baseAddress))
                    target = candidate.get();
            }
            if (target) other->setReservationToken(target, token);
        }
        if (!target) m_agent->log("$RED$unable to find allocation for reservation token");
    }
    a->lifetime = grant.lifetime;
    a->lifetimeKnown = true;
    setAllocationState(a, ALLOCATION_ALLOCATED);
    sendRefresh(a);
    m_agent->componentCandidateInformationGathered();
    refreshCandidatePairs();
    m_agent->armKeepalive();
}

void ComponentImplementation::handleRefreshResponse(Allocation* a, const StunMessage& message) {
    uint64_t now = m_agent->now();
    a->lastRefreshResponse = now;
    if (message.messageClass() == STUN_CLASS_ERROR) {
        a->lastRefreshError = now;
        uint32_t code = 0;
        char reason[128] = "";
        if (!message.getErrorCode(&code, reason, sizeof reason)) {
            m_agent->log("$GREEN$no error code attribute (%s)", message.methodName());
            return;
        }
        if (code == STUN_ERROR_STALE_NONCE) {
            const StunAttribute* nonce =
                turnTextAttribute(m_agent, message, STUN_ATTR_NONCE, "nonce");
            if (!nonce) return;
            std::memcpy(a->nonce, nonce->value, nonce->length);
            a->nonceLength = nonce->length;
            if (!a->lifetimeKnown)
                m_agent->log("$RED$ %s m_lifetime not set",
                             "Ice::Allocation::handleRefreshResponse");
            retryAfterStaleNonce(a);
            return;
        }
        if (code == STUN_ERROR_ALLOCATION_MISMATCH) {
            if (a->state < ALLOCATION_DESTROY_PENDING) {
                m_agent->log("TURN 437 allocation mismatch in state %s",
                             allocationStateName(a->state));
            } else if (a->state <= ALLOCATION_DESTROY_SENT) {
                setAllocationState(a, ALLOCATION_DESTROYED);
                m_agent->checkShutdownComplete();
            }
            return;
        }
        m_agent->log("$GREEN$unhandled error code %u (%s)", code, reason);
        return;
    }
    uint32_t lifetime = 0;
    if (!message.getU32Attribute(STUN_ATTR_LIFETIME, &lifetime)) {
        m_agent->log("no lifetime attribute in turn allocation refresh response");
        return;
    }
    a->lastRefreshSuccess = now;
    if (a->state == ALLOCATION_DESTROY_SENT) {
        if (lifetime == 0) {
            m_agent->log("component %u allocation successfully destroyed", componentId());
            setAllocationState(a, ALLOCATION_DESTROYED);
            m_agent->checkShutdownComplete();
        } else {
            m_agent->log("$RED$non-zero lifetime (%u) received when in state\"%s\"", lifetime,
                         allocationStateName(a->state));
        }
        return;
    }
    a->lifetime = lifetime;
    a->lifetimeKnown = true;
    a->staleNonceAnswers = 0;
    scheduleRefresh(a);
}

void ComponentImplementation::handleChannelBindResponse(Allocation* a, const StunMessage& message) {
    uint8_t id[16];
    message.getTransactionId(id);
    Channel* channel = a->findChannelByBind(id);
    if (!channel) {
        m_agent->log("$RED$channel bind response for unknown channel");
        return;
    }
    channel->bindInFlight = false;
    if (message.messageClass() == STUN_CLASS_ERROR) {
        uint32_t code = 0;
        char reason[128] = "";
        if (!message.getErrorCode(&code, reason, sizeof reason))
            m_agent->log("$GREEN$no error code attribute (%s)", message.methodName());
        else if (code != STUN_ERROR_BAD_REQUEST)
            m_agent->log("$GREEN$unhandled error code %d (%s)", int(code), reason);
        return;
    }
    m_agent->log("Channel Bind succeeded for remote transport %I:%u", &channel->peer,
                 unsigned(channel->peerPort));
    uint64_t now = m_agent->now();
    channel->bindResponseTime = now;
    channel->lastSuccess = now;
    planChannelRefresh(a);
}

// --- MS-TURN ---------------------------------------------------------------

bool ComponentImplementation::setActiveDestination(const IpAddress& localAddress,
                                                   uint16_t localPort, const IpAddress& destination,
                                                   uint16_t destinationPort) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    Allocation* a = allocationFor(localAddress, localPort);
    if (!a) {
        m_agent->log("ICE: setActiveDestination function called for unknown allocation %I:%u",
                     &localAddress, unsigned(localPort));
        return false;
    }
    if (!a->msTcp) {
        m_agent->log("ICE: setActiveDestination function should only be called for TCP components");
        return false;
    }
    return setActiveDestination(a, destination, destinationPort);
}

bool ComponentImplementation::setActiveDestination(Allocation* a, const IpAddress& destination,
                                                   uint16_t port) {
    Transaction* t = newTransaction(TransactionKind::SetActiveDestination);
    t->activeDestination = destination;
    t->activeDestinationPort = port;
    if (!generateTurnRequest(t, a)) {
        m_agent->log("$RED$%s failed", transactionKindName(t->kind));
        destroyTransaction(t);
        return false;
    }
    t->message.getTransactionId(a->activeDestinationId);
    a->activeDestinationInFlight = true;
    a->activeDestinationRequest = m_agent->now();
    sendData(t);
    return true;
}

bool ComponentImplementation::sendMessageInSendRequest(Transaction* t, Allocation* a,
                                                       const IpAddress& peer, uint16_t peerPort,
                                                       const AllocationTcpState* tcp) {
    StunMessage send;
    bool ok = turnBuildMsSendRequest(&send, a, t->message.payload(), t->message.payloadLength(),
                                     tcp != nullptr, peer, peerPort, m_agent->now());
    if (!ok || !m_owner) return false;
    if (tcp)
        return m_owner->sendTcpPacket(tcp->connectionId, send.frame(), send.frameLength(), true);
    return m_owner->sendPacket(send.frame(), send.frameLength(), t->source, t->sourcePort,
                               t->destination, t->destinationPort);
}

AllocationTcpState* ComponentImplementation::findOrOpenTcpState(Allocation* a,
                                                                const IpAddress& remote,
                                                                uint16_t port) {
    if (AllocationTcpState* state = a->findTcpState(remote, port)) return state;
    auto state = std::make_unique<AllocationTcpState>();
    state->connectionId = m_tcpConnectionCounter++;
    state->remote = remote;
    state->remotePort = port;
    state->state = TCP_CONNECTING;
    if (!m_owner ||
        !m_owner->openTcpConnection(state->connectionId, true, true, a->base.baseAddress,
                                    a->base.basePort, remote, port))
        return nullptr;
    a->tcpStates.push_back(std::move(state));
    return a->tcpStates.back().get();
}

void ComponentImplementation::closeTcpState(AllocationTcpState* state) {
    if (state->state == TCP_CLOSED) return;
    m_agent->log("marking tcp state %p (id:%u) as closed", static_cast<void*>(state),
                 unsigned(state->connectionId));
    state->state = TCP_CLOSED;
    if (m_owner) m_owner->closeTcpConnection(state->connectionId);
}

void ComponentImplementation::closeOtherTcpStates(Allocation* a, const AllocationTcpState* keep) {
    for (const auto& state : a->tcpStates) {
        if (state.get() != keep) closeTcpState(state.get());
    }
}

AllocationTcpState* ComponentImplementation::tcpStateById(uint32_t connectionId,
                                                          Allocation** allocation) const {
    for (const auto& a : m_allocations) {
        if (AllocationTcpState* state = a->findTcpState(connectionId)) {
            if (allocation) *allocation = a.get();
            return state;
        }
    }
    return nullptr;
}

bool ComponentImplementation::tcpConnectionEstablished(const IpAddress& localAddress,
                                                       uint16_t localPort,
                                                       const IpAddress& remoteAddress,
                                                       uint16_t remotePort,
                                                       uint32_t* connectionId) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    if (!m_owner) return false;
    Allocation* a = allocationFor(localAddress, localPort);
    if (!a) {
        LocalBase base{};
        base.baseAddress = localAddress;
        base.basePort = localPort;
        base.transport = 2;
        ip_address_set_invalid(&base.turnServerAddress);
        a = createAllocation(base);
        setAllocationState(a, ALLOCATION_DESTROYED);  // host only
    }
    auto state = std::make_unique<AllocationTcpState>();
    state->connectionId = m_tcpConnectionCounter++;
    state->remote = remoteAddress;
    state->remotePort = remotePort;
    state->state = TCP_CONNECTED;
    if (connectionId) *connectionId = state->connectionId;
    a->tcpStates.push_back(std::move(state));
    refreshCandidatePairs();
    return true;
}

void ComponentImplementation::tcpConnectionFailed(uint32_t connectionId, bool succeeded) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    Allocation* a = nullptr;
    AllocationTcpState* state = tcpStateById(connectionId, &a);
    if (!state) return;
    if (succeeded && state->state == TCP_CONNECTING) {
        state->state = TCP_CONNECTED;
        // What waited for the connection goes out on the next pass.
        uint64_t now = m_agent->now();
        for (const auto& t : m_transactions) {
            if (t->overMsTcp && t->allocation == a && t->deadline) t->deadline = now;
        }
        return;
    }
    m_agent->log("outgoing connection id %u failed (%I:%u)", unsigned(connectionId), &state->remote,
                 unsigned(state->remotePort));
    state->state = TCP_FAILED;
}

void ComponentImplementation::tcpConnectionClosed(uint32_t connectionId) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    AllocationTcpState* state = tcpStateById(connectionId, nullptr);
    if (!state || state->state == TCP_CLOSED) return;
    m_agent->log("marking tcp state %p (id:%u) as closed", static_cast<void*>(state),
                 unsigned(connectionId));
    state->state = TCP_CLOSED;
}

void ComponentImplementation::handleSetActiveDestinationResponse(Allocation* a,
                                                                 const StunMessage& message,
                                                                 const IpAddress& source,
                                                                 uint16_t sourcePort) {
    uint64_t now = m_agent->now();
    if (message.messageClass() == STUN_CLASS_ERROR) {
        uint32_t code = 0;
        char reason[128] = "";
        if (message.getErrorCode(&code, reason, sizeof reason))
            m_agent->log("$GREEN$unhandled error code %u (%s)", code, reason);
        else
            m_agent->log("$GREEN$no error code attribute (%s)", message.methodName());
        a->activeDestinationError = now;
        return;
    }
    if (!a->activeDestinationSuccess) {
        m_agent->log("set active destination success - address %I:%u", &a->turnAddress,
                     unsigned(a->turnPort));
        if (m_owner) m_owner->activeDestinationSet();
    }
    a->activeDestinationSuccess = now;
    if (m_agent->configuration().tcpRelayMode && a->base.transport != 0) {
        // The connection the answer came on carries the media from now on.
        AllocationTcpState* keep = a->findTcpState(source, sourcePort);
        if (keep)
            closeOtherTcpStates(a, keep);
        else
            m_agent->log("set active destination success response for unknown TCP state");
    }
}

void ComponentImplementation::setReservationToken(Allocation* a, uint64_t token) {
    if (a->state != ALLOCATION_WAITING_FOR_TOKEN) {
        m_agent->log("$RED$configuring allocation with reservation token in state %s",
                     allocationStateName(a->state));
        return;
    }
    a->tokenPresent = true;
    a->token = token;
    sendAllocate(a, true);
}

}  // namespace Ice
