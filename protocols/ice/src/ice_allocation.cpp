/*
 * Keeps the TURN allocations of one ICE component and the TCP connections that hang off them. An
 * Allocation is built from a LocalBase and kept in m_allocations; its protocol work runs in the
 * session reached through turn(), which reports back through TurnHost to the component and its
 * agent. Calls that arrive from outside take the agent mutex themselves, while the TurnHost
 * callbacks that change component state assert that it is already held. TCP connections are known
 * by number: the component hands out the number, and the owner uses the same one to report that a
 * connection opened, failed or closed.
 */
#include <algorithm>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"
#include "protocols/ice/src/turn_messages.h"

namespace Ice {

// Builds a one-way STUN binding message, which gets no answer, and returns it unsent. With both a
// channel and an allocation it is addressed to the TURN server and carries the channel number;
// otherwise it goes straight to the given address. On failure the transaction has already been
// destroyed, so a null result leaves the caller nothing to clean up.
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
    // FINGERPRINT has to be the last attribute of a STUN message, so it follows the optional
    // SOFTWARE one. The && chain skips the remaining steps once one has failed.
    ok = ok && m.addFingerprint() && m.finish();
    if (!ok) {
        m_agent->log("$RED$%s failed", "createBindingIndicationKeepalive");
        destroyTransaction(t);
        return nullptr;
    }
    return t;
}

// --- allocations --------------------------------------------------------------

Allocation* ComponentImplementation::createAllocation(const LocalBase& base) {
    // Only sets up the record; no request is sent from here. The list owns the allocation, and the
    // returned pointer survives growth of the vector because only the unique_ptr moves. It ends
    // when the entry is erased.
    auto allocation = std::make_unique<Allocation>();
    allocation->component = this;
    allocation->base = base;
    // A length larger than its buffer becomes 0 instead of being clamped, so a cut-off name or
    // password is not used as if it were whole.
    if (allocation->base.turnUserLength > sizeof base.turnUser) allocation->base.turnUserLength = 0;
    if (allocation->base.turnPasswordLength > sizeof base.turnPassword)
        allocation->base.turnPasswordLength = 0;
    allocation->turnAddress = base.turnServerAddress;
    // The port is 0 whenever the server address is invalid, so the two are either both usable or
    // both unset.
    allocation->turnPort = ip_address_is_valid(&base.turnServerAddress) ? base.turnServerPort : 0;
    // All three conditions are needed: an MS-TURN server, TCP relay mode in the agent and a base
    // whose transport is not 0. setActiveDestination refuses an allocation without this flag.
    allocation->msTcp = base.msTurn && m_agent->configuration().tcpRelayMode && base.transport != 0;
    // Taken before the move, which leaves the unique_ptr empty.
    Allocation* raw = allocation.get();
    m_allocations.push_back(std::move(allocation));
    return raw;
}

void ComponentImplementation::releaseAllocations() {
    for (const auto& allocation : m_allocations) {
        // A failed release is logged and the loop goes on, so one allocation cannot keep the rest
        // from being released.
        if (!turn(allocation.get()).release())
            m_agent->log("$RED$failed to send destroy message for allocation %p",
                         static_cast<void*>(allocation.get()));
    }
}

// --- MS-TURN ---------------------------------------------------------------

bool ComponentImplementation::setActiveDestination(const IpAddress& localAddress,
                                                   uint16_t localPort, const IpAddress& destination,
                                                   uint16_t destinationPort) {
    // The local address and port select the allocation by its base, not by its mapped or relayed
    // address. False means an unknown base, an allocation without msTcp, or a refusal by the
    // session.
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
    return turn(a).setActiveDestination(destination, destinationPort);
}

// Wraps the payload of t in an MS-TURN send request for the peer. For a TCP connection the number
// alone picks the path; the endpoints stored in t are used only when the request leaves as a
// packet.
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

// Reuses the entry for this far end in whatever state it is, closed and failed ones included, so
// callers have to look at its state. A new entry starts as TCP_CONNECTING and becomes usable when
// the owner reports back through tcpConnectionFailed with succeeded set.
AllocationTcpState* ComponentImplementation::findOrOpenTcpState(Allocation* a,
                                                                const IpAddress& remote,
                                                                uint16_t port) {
    if (AllocationTcpState* state = a->findTcpState(remote, port)) return state;
    auto state = std::make_unique<AllocationTcpState>();
    // The number is spent even if the open fails, so two attempts do not share one.
    state->connectionId = m_tcpConnectionCounter++;
    state->remote = remote;
    state->remotePort = port;
    state->state = TCP_CONNECTING;
    // The entry joins the list only after the owner has accepted the open. Otherwise the
    // unique_ptr frees it and the list stays as it was.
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
    // Set before the owner is called, so a second close of the same entry returns at the check
    // above. The entry itself stays in tcpStates.
    state->state = TCP_CLOSED;
    if (m_owner) m_owner->closeTcpConnection(state->connectionId);
}

void ComponentImplementation::closeOtherTcpStates(Allocation* a, const AllocationTcpState* keep) {
    // A null keep matches no entry, so it closes them all.
    for (const auto& state : a->tcpStates) {
        if (state.get() != keep) closeTcpState(state.get());
    }
}

AllocationTcpState* ComponentImplementation::tcpStateById(uint32_t connectionId,
                                                          Allocation** allocation) const {
    // One counter numbers the connections of all allocations in the component, so the number is
    // enough to find both the entry and its allocation. The output is written only on a hit.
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
        // A connection accepted on an unknown local endpoint gets an allocation of its own, so
        // that it can supply a host candidate. With an invalid server address, createAllocation
        // leaves the TURN port at 0.
        LocalBase base{};
        base.baseAddress = localAddress;
        base.basePort = localPort;
        base.transport = 2;
        ip_address_set_invalid(&base.turnServerAddress);
        a = createAllocation(base);
        turn(a).setState(ALLOCATION_DESTROYED);  // host only
    }
    auto state = std::make_unique<AllocationTcpState>();
    state->connectionId = m_tcpConnectionCounter++;
    state->remote = remoteAddress;
    state->remotePort = remotePort;
    state->state = TCP_CONNECTED;
    if (connectionId) *connectionId = state->connectionId;
    // The entry has to be listed before the refresh, because refreshCandidatePairs pairs a base of
    // transport 2 only with remote ends that findTcpState can find.
    a->tcpStates.push_back(std::move(state));
    refreshCandidatePairs();
    return true;
}

// Takes both outcomes of an open: with succeeded set, a connecting entry becomes connected,
// otherwise the entry is marked failed. An unknown number is ignored.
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
            // A deadline of 0 means no timer is armed, so those transactions are left alone;
            // setting them to now would make processTimeouts act on them.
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
    // The owner is not asked to close anything here, since it is the one reporting the close.
    state->state = TCP_CLOSED;
}

void ComponentImplementation::setReservationToken(Allocation* a, uint64_t token) {
    turn(a).setReservationToken(token);
}

// --- the TURN sessions' host -------------------------------------------------

uint64_t ComponentImplementation::TurnHost::now() {
    m_component.agentMutexHeld();
    return m_component.m_agent->now();
}

void ComponentImplementation::TurnHost::vlog(const char* format, va_list args) {
    m_component.agentMutexHeld();
    m_component.m_agent->vlog(format, args);
}

const char* ComponentImplementation::TurnHost::softwareName() {
    return m_component.m_agent->configuration().softwareName;
}

uint32_t ComponentImplementation::TurnHost::componentId() {
    return m_component.componentId();
}

Transaction* ComponentImplementation::TurnHost::newTransaction(TransactionKind kind) {
    m_component.agentMutexHeld();
    return m_component.newTransaction(kind);
}

void ComponentImplementation::TurnHost::dropTransaction(Transaction* transaction) {
    m_component.agentMutexHeld();
    m_component.destroyTransaction(transaction);
}

void ComponentImplementation::TurnHost::send(Transaction* transaction) {
    m_component.agentMutexHeld();
    m_component.sendData(transaction);
}

void ComponentImplementation::TurnHost::deadlineSet(uint64_t due) {
    runtimeDeadlineSet(due);
}

void ComponentImplementation::TurnHost::reportProblem(int code) {
    m_component.agentMutexHeld();
    m_component.m_agent->reportProblem(code);
}

void ComponentImplementation::TurnHost::allocationSettled(Allocation&, bool granted) {
    // Gathering counts as done whether the server granted the allocation or not. The refresh
    // follows because newly learned mapped and relayed addresses can give new pairs.
    m_component.agentMutexHeld();
    m_component.m_agent->componentCandidateInformationGathered();
    m_component.refreshCandidatePairs();
    if (granted) m_component.m_agent->armKeepalive();
}

void ComponentImplementation::TurnHost::allocationReleased(Allocation&) {
    m_component.agentMutexHeld();
    m_component.m_agent->checkShutdownComplete();
}

void ComponentImplementation::TurnHost::reservationTokenGranted(Allocation& allocation,
                                                                uint64_t token) {
    m_component.agentMutexHeld();
    // The token reserves the next port for the other component's base.
    ComponentImplementation* other = m_component.m_agent->otherComponent(&m_component);
    // Matched by address alone, since the two components sit on different ports of the same
    // interface. If several bases share the address, the last one gets the token.
    Allocation* target = nullptr;
    if (other) {
        other->agentMutexHeld();
        for (const auto& candidate : other->allocations()) {
            if (ip_address_equal(&candidate->base.baseAddress, &allocation.base.baseAddress))
                target = candidate.get();
        }
        if (target) other->setReservationToken(target, token);
    }
    if (!target) m_component.m_agent->log("$RED$unable to find allocation for reservation token");
}

void ComponentImplementation::TurnHost::activeDestinationGranted(Allocation& allocation, bool first,
                                                                 const IpAddress& source,
                                                                 uint16_t sourcePort) {
    m_component.agentMutexHeld();
    // The owner hears of it only for the first grant; later changes of destination pass silently.
    if (first && m_component.m_owner) m_component.m_owner->activeDestinationSet();
    if (m_component.m_agent->configuration().tcpRelayMode && allocation.base.transport != 0) {
        // The connection the answer came on carries the media from now on.
        AllocationTcpState* keep = allocation.findTcpState(source, sourcePort);
        // Without a match nothing is closed, as there is no telling which connection to spare.
        if (keep)
            m_component.closeOtherTcpStates(&allocation, keep);
        else
            m_component.m_agent->log(
                "set active destination success response for unknown TCP state");
    }
}

void ComponentImplementation::TurnHost::closeOtherConnections(Allocation& allocation,
                                                              const AllocationTcpState* keep) {
    m_component.agentMutexHeld();
    m_component.closeOtherTcpStates(&allocation, keep);
}

}  // namespace Ice
