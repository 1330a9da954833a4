/*
 * Builds the STUN messages of an ICE component, sends them and decides when to give up on them. A
 * transaction starts in newTransaction, is filled by generateCheck or createBindingResponse and
 * goes to sendData, which picks the route (plain UDP, an MS-TURN Send request or a TCP
 * connection), applies the retransmit limit and sets the next deadline. sendData only marks a
 * transaction as ended, and destroyTransaction frees it and keeps its id among the recently ended
 * ones. A check that its pair still points to is rebuilt for a resend under the same id, while
 * other messages go out again as first built.
 */
#include <algorithm>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"

namespace Ice {

const char* transactionKindName(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::Check:
            return "createConnectivityCheck";
        case TransactionKind::BindingResponse:
            return "createBindingResponse";
        case TransactionKind::BindingIndication:
            return "createBindingIndicationKeepalive";
        case TransactionKind::ChannelBind:
            return "createChannelBind";
        case TransactionKind::InitialAllocate:
            return "createInitialTurnAllocation";
        case TransactionKind::CredentialAllocate:
            return "createCredentialTurnAllocation";
        case TransactionKind::Refresh:
            return "createRefreshTurnAllocation";
        case TransactionKind::Deallocate:
            return "createDestroyTurnAllocation";
        case TransactionKind::SetActiveDestination:
            return "createSetActiveDestination";
    }
    // Reached only by a value outside the enum. The switch has no default case, so a compiler can
    // warn when a new kind is added without a name.
    return "transaction";
}

// --- transactions -----------------------------------------------------------

namespace {

// Sets when the transaction is due next; the timeout thread may be asleep
// until later (a send on an owner's or the network's thread).
void setDeadline(Transaction* t, uint64_t due) {
    t->deadline = due;
    runtimeDeadlineSet(due);
}

}  // namespace

// The component owns the transaction through m_transactions and the caller gets a borrowed
// pointer. The pointer survives growth of the vector, because the vector holds unique_ptrs, and
// dies in destroyTransaction.
Transaction* ComponentImplementation::newTransaction(TransactionKind kind) {
    auto transaction = std::make_unique<Transaction>();
    transaction->component = this;
    transaction->serial = m_transactionCounter++;
    transaction->kind = kind;
    Transaction* raw = transaction.get();
    m_transactions.push_back(std::move(transaction));
    return raw;
}

// Ring buffer: the count keeps rising and its remainder picks the slot, so once kEndedIds ids are
// stored each new one overwrites the oldest.
void ComponentImplementation::rememberEndedId(const uint8_t id[16]) {
    std::memcpy(m_endedIds[m_endedCount % kEndedIds], id, 16);
    ++m_endedCount;
}

bool ComponentImplementation::recentlyEnded(const uint8_t id[16]) const {
    // The second bound keeps the scan to slots that have been written. Before the ring is full, an
    // id of zeros must not match an unused slot.
    for (uint32_t i = 0; i < kEndedIds && i < m_endedCount; ++i) {
        if (std::memcmp(m_endedIds[i], id, 16) == 0) return true;
    }
    return false;
}

// The transaction must belong to this component, since erasing the end iterator is undefined. The
// id is copied out and the check list told to forget the pointer while the object still exists.
// After the erase the caller's pointer dangles.
void ComponentImplementation::destroyTransaction(Transaction* transaction) {
    uint8_t id[16];
    transaction->message.getTransactionId(id);
    rememberEndedId(id);
    m_checkList.forgetTransaction(transaction);
    m_transactions.erase(std::find_if(
        m_transactions.begin(), m_transactions.end(),
        [&](const std::unique_ptr<Transaction>& t) { return t.get() == transaction; }));
}

// Makes one send attempt, the first or a repeat, and plans the next. The caller must have set
// source, destination and message. The transaction is never destroyed directly here, which lets
// createConnectivityCheck return the pointer after the call.
void ComponentImplementation::sendData(Transaction* t) {
    if (!ip_address_is_valid(&t->source)) {
        m_agent->log("$RED$invalid address for transaction (%s %s)", t->message.methodName(),
                     stunClassName(t->message.messageClass()));
        return;
    }
    uint64_t now = m_agent->now();
    // Looked up by the local endpoint the message leaves from, so this finds the allocation whose
    // base is the source, not the one that t->allocation names for TURN requests.
    Allocation* sourceAllocation = allocationFor(t->source, t->sourcePort);
    // Everything for the TURN server of a TCP allocation goes over its connection.
    if (sourceAllocation && sourceAllocation->msTcp &&
        t->destinationPort == sourceAllocation->turnPort &&
        ip_address_equal(&t->destination, &sourceAllocation->turnAddress))
        t->overMsTcp = true;
    // The first call for a TCP transaction only sets the flag and a deadline of now. The next call
    // finds the flag set and goes on to send.
    if (t->overMsTcp && !t->tcpScheduled) {
        // TCP sends happen on the timeout pass, never inside an owner call.
        t->tcpScheduled = true;
        // A clock reading of 0 is turned into 1 so that the deadline is never zero.
        setDeadline(t, now ? now : 1);
        return;
    }
    // Counted before the attempt is made, so a failed send uses up one of the allowed tries as
    // well.
    t->recordSend(now);
    // Rebuilds the check so that a repeat carries the present role, nomination and send count. If
    // the pair has moved on to a newer transaction, this one resends its old frame unchanged.
    if (t->kind == TransactionKind::Check && t->pair && t->pair->transaction == t) {
        if (!generateCheck(t, t->pair, false)) {
            // The check can no longer be built, for example because its channel cannot be opened.
            // It is marked ended with a deadline one interval ahead, so the timeout thread has a
            // time to wake for it.
            t->ended = true;
            setDeadline(t, now + t->interval);
            return;
        }
    }
    Allocation* allocation = allocationFor(t->source, t->sourcePort);
    // Direct sends need a record here too: an Allocation describes a local base, and its TURN
    // server is optional.
    if (!allocation) {
        m_agent->log("$BLUE$Transaction::sendData, allocation == NULL");
        return;
    }
    uint16_t channelNumber = t->message.channelNumber();
    // A nonzero number means that the message travels inside a TURN channel, which must still
    // exist on this allocation.
    if (channelNumber) {
        Channel* channel = allocation->findChannelByNumber(channelNumber);
        if (!channel) {
            t->ended = true;
            setDeadline(t, now + t->interval);
            return;
        }
        if (!channel->lastSuccess) {
            // Not bound yet: the check waits for the ChannelBind answer.
            --t->sendCount;
            // The count was taken back just above, so waiting for the channel does not eat into
            // the retransmit limit. Otherwise a slow bind could fail the pair before a single
            // check had left.
            setDeadline(t, now + t->interval);
            return;
        }
    }
    uint32_t limit = t->kind == TransactionKind::Refresh || t->kind == TransactionKind::Deallocate
                         ? StunTransaction::kRefreshSendLimit
                         : StunTransaction::kRequestSendLimit;
    // Reaching the limit does not skip this attempt: the message still goes out below, and the
    // consequences follow after it.
    bool limitReached = t->sendLimitReached(limit);
    if (limitReached) t->ended = true;
    bool sent;
    // Set only for a channel message on an MS-TURN allocation. It supplies the peer address that
    // the Send request must name.
    Channel* msChannel = channelNumber && allocation->ms()
                             ? allocation->findChannelByNumber(channelNumber)
                             : nullptr;
    if (t->overMsTcp) {
        sendOverTcp(t, allocation, msChannel, &sent);
    } else if (msChannel) {
        // MS-TURN relays through Send requests, not channels.
        sent = sendMessageInSendRequest(t, allocation, msChannel->peer, msChannel->peerPort);
    } else {
        // Without an owner nothing is sent, and the attempt counts as failed and is retried at the
        // next deadline.
        sent =
            m_owner && m_owner->sendPacket(t->message.frame(), t->message.frameLength(), t->source,
                                           t->sourcePort, t->destination, t->destinationPort);
    }
    if (sent) {
        // Responses and indications get no answer, so one successful send completes them. A failed
        // one stays alive and is tried again.
        if (t->message.messageClass() != STUN_CLASS_REQUEST) t->ended = true;
        if (t->kind == TransactionKind::Check && t->pair) t->pair->lastSent = now;
        // sendOverTcp also reads this time, to tell whether the message has already been written
        // to the connection.
        t->lastSuccessfulSend = now;
    }
    if (limitReached) {
        if (t->kind == TransactionKind::Check) {
            CandidatePair* pair = t->pair;
            if (pair) {
                // The pair is marked failed, and a keepalive failure is stamped, before the
                // nomination is refreshed, so that step works from the new state.
                m_checkList.setPairState(pair, PAIR_FAILED);
                if (t->keepaliveCheck) {
                    m_agent->forgetSignalledResult();
                    pair->keepaliveFailure = now;
                    m_checkList.refreshNomination();
                }
            }
        } else {
            m_agent->log("destroying %s %s transaction after 10 retransmits",
                         t->message.methodName(), stunClassName(t->message.messageClass()));
        }
        // Giving up on a TURN request can be what gathering was waiting for, so the agent is told
        // to look again once the allocation has recorded the loss.
        if (t->isTurnRequest() && t->allocation) {
            turn(t->allocation).requestAbandoned();
            // An unanswered deallocation is left to the shutdown timer: the
            // owner learns that it timed out.
            m_agent->componentCandidateInformationGathered();
        }
    }
    // Picks how long the retry interval may keep growing: TURN requests and keepalive checks have
    // their own bounds, and ordinary checks and responses pass 0.
    uint32_t growthStopsAfter = t->isTurnRequest()  ? StunTransaction::kTurnGrowthStopsAfter
                                : t->keepaliveCheck ? StunTransaction::kKeepaliveGrowthStopsAfter
                                                    : 0;
    // Runs for ended transactions as well, so the timeout thread is given a wake-up time for them
    // too.
    runtimeDeadlineSet(t->scheduleNext(now, growthStopsAfter));
}

// Reports through *sent whether sendData may treat the message as delivered, which is also true in
// two cases where nothing is written. It starts as false, so each early return without an
// assignment means not sent.
void ComponentImplementation::sendOverTcp(Transaction* t, Allocation* allocation,
                                          Channel* msChannel, bool* sent) {
    *sent = false;
    if (allocation->activeDestinationSuccess) {
        // Once the server relays to the active destination, no more STUN
        // goes over the connection.
        t->ended = true;
        *sent = true;
        return;
    }
    // Nothing is written a second time, yet sendData goes on counting attempts, so a request that
    // gets no answer still runs into its limit.
    if (t->lastSuccessfulSend) {
        *sent = true;  // TCP delivers what was written once
        return;
    }
    // A connection opened here is normally still connecting, so the message usually leaves on a
    // later pass.
    AllocationTcpState* tcp = findOrOpenTcpState(allocation, t->destination, t->destinationPort);
    if (!tcp) {
        m_agent->log("$RED$failed to find or create tcp state for remote address %I:%u",
                     &t->destination, unsigned(t->destinationPort));
        return;
    }
    if (tcp->state == TCP_FAILED || tcp->state == TCP_CLOSED) {
        t->ended = true;
        // An allocation already destroyed is not abandoned a second time; the transaction just
        // ends.
        if (t->isTurnRequest() && t->allocation && t->allocation->state != ALLOCATION_DESTROYED) {
            // Without its connection the allocation cannot be made or kept:
            // given up as an unanswered server would be, so gathering ends.
            turn(t->allocation).requestAbandoned();
            m_agent->componentCandidateInformationGathered();
            // The abandoned request may have been the last thing a shutdown was waiting for.
            m_agent->checkShutdownComplete();
        }
        return;
    }
    if (tcp->state != TCP_CONNECTED) return;  // connecting: the next pass tries again
    if (msChannel) {
        *sent = sendMessageInSendRequest(t, allocation, msChannel->peer, msChannel->peerPort, tcp);
        return;
    }
    *sent = m_owner && m_owner->sendTcpPacket(tcp->connectionId, t->message.payload(),
                                              t->message.payloadLength(), t->isTurnRequest());
}

// Writes the Binding request for a pair into the transaction and sets its route. Returns false
// when remote credentials are missing, a relayed pair has no allocation or channel, or an
// attribute does not fit; the caller must then not send.
bool ComponentImplementation::generateCheck(Transaction* t, CandidatePair* pair, bool newId) {
    const AgentConfiguration& configuration = m_agent->configuration();
    if (!m_agent->remoteCredentialsSet()) return false;
    Allocation* allocation = allocationFor(pair->local.baseAddress, pair->local.basePort);
    Channel* channel = nullptr;
    if (pair->relayed) {
        if (!allocation) {
            m_agent->log("$RED$dodgy allocation  %I:%u", &pair->local.baseAddress,
                         unsigned(pair->local.basePort));
            return false;
        }
        // Reuses the channel already bound or being bound to this peer and opens one only when
        // there is none, so repeated checks share a single channel.
        channel = allocation->findChannel(pair->remote.address, pair->remote.port);
        if (!channel) {
            channel = turn(allocation).openChannel(pair->remote.address, pair->remote.port);
        }
        if (!channel) {
            m_agent->log("$RED$dodgy channel  %I:%u", &pair->remote.address,
                         unsigned(pair->remote.port));
            return false;
        }
        pair->channelNumber = channel->number;
    }
    char username[516];
    // The receiver's fragment comes first. With remote "abcd" and local "wxyz" the name is
    // "abcd:wxyz", or "abcdwxyz" in the older format.
    vn_snprintf(username, sizeof username, pair->googleIce ? "%s%s" : "%s:%s",
                m_agent->remoteUfrag(), m_agent->localUfrag());
    // ICE asks for the priority that a peer-reflexive candidate would have, because the peer gives
    // it to a candidate it first learns of from this check.
    uint32_t priority = candidatePriority(CANDIDATE_PEER_REFLEXIVE, componentId(),
                                          pair->local.tunnel, pair->local.secondInterface);
    // A relayed check is addressed to the TURN server, and the channel number in the message tells
    // the server which peer to forward it to.
    if (channel) {
        t->destination = allocation->turnAddress;
        t->destinationPort = allocation->turnPort;
    } else {
        t->destination = pair->remote.address;
        t->destinationPort = pair->remote.port;
    }
    uint8_t id[16];
    // A resend keeps its id so that an answer to any earlier copy still matches. The id has to be
    // read before begin() starts the message anew.
    if (newId || (t->sendCount == 0 && !t->message.frameLength()))
        stunNewTransactionId(id);
    else
        t->message.getTransactionId(id);
    uint32_t sendCount = t->sendCount;
    StunMessage& m = t->message;
    bool ok = m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, channel ? channel->number : 0,
                      m_agent->now());
    if (ok && pair->nominated) {
        ok = m.addEmptyAttribute(STUN_ATTR_USE_CANDIDATE);
        pair->useCandidateSent = true;
    }
    bool controlling = m_agent->isControlling();
    ok = ok && m.addU32Attribute(STUN_ATTR_PRIORITY, priority) &&
         m.addU64Attribute(controlling ? STUN_ATTR_ICE_CONTROLLING : STUN_ATTR_ICE_CONTROLLED,
                           m_agent->tieBreaker());
    // Notes what this copy claims, since the agent's role can differ by the time an answer
    // arrives. The role was read once, so the note agrees with the attribute.
    m.sentPriority = priority;
    m.sentControlling = controlling;
    const char* password = m_agent->remotePassword();
    if (configuration.lyncMode) {
        ok =
            ok &&
            m.addPaddedLengthStringAttribute(STUN_ATTR_USERNAME, username, std::strlen(username)) &&
            m.addPaddedLengthStringAttribute(STUN_ATTR_CANDIDATE_IDENTIFIER,
                                             pair->local.candidate.foundation,
                                             std::strlen(pair->local.candidate.foundation)) &&
            m.addU32Attribute(STUN_ATTR_IMPLEMENTATION_VERSION, 2) &&
            m.addMsMessageIntegrity(reinterpret_cast<const uint8_t*>(password),
                                    std::strlen(password));
    } else {
        ok = ok && m.addStringAttribute(STUN_ATTR_USERNAME, username);
        if (ok && configuration.softwareName[0]) {
            char software[160];
            // The send count is appended to the name: "Agent" on a count of 3 becomes "Agent3".
            // createBindingResponse echoes such a value, which shows which copy was answered.
            vn_snprintf(software, sizeof software, "%s%u", configuration.softwareName, sendCount);
            ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, software);
        }
        ok = ok && m.addMessageIntegrity(reinterpret_cast<const uint8_t*>(password),
                                         std::strlen(password));
    }
    // The fingerprint must be the last attribute, after the integrity, because its checksum covers
    // everything before it.
    ok = ok && m.addFingerprint() && m.finish();
    t->source = pair->local.baseAddress;
    t->sourcePort = pair->local.basePort;
    return ok;
}

// Returns null when the check cannot be built. The pair is linked only after that, so a failed
// attempt leaves the pair's current transaction in place.
Transaction* ComponentImplementation::createConnectivityCheck(CandidatePair* pair, bool keepalive) {
    Transaction* t = newTransaction(TransactionKind::Check);
    t->keepaliveCheck = keepalive;
    if (!generateCheck(t, pair, true)) {
        m_agent->log("$RED$%s failed", transactionKindName(t->kind));
        destroyTransaction(t);
        return nullptr;
    }
    t->pair = pair;
    // Must be set before sendData, which rebuilds the check only if the pair points back to it.
    pair->transaction = t;
    uint64_t now = m_agent->now();
    pair->lastCreateAttempt = now;
    pair->lastAttempted = now;
    sendData(t);
    return t;
}

// Answers a Binding request under the request's own id, which is how the peer matches it. An
// errorCode of 0 means success.
void ComponentImplementation::createBindingResponse(const StunMessage& request,
                                                    const IpAddress& localAddress,
                                                    uint16_t localPort, const IpAddress& source,
                                                    uint16_t port, Channel* channel,
                                                    Allocation* channelAllocation,
                                                    uint32_t errorCode, CandidatePair* pair) {
    Transaction* t = newTransaction(TransactionKind::BindingResponse);
    uint8_t id[16];
    request.getTransactionId(id);
    // A request that came through a channel is answered through it: the reply goes from the
    // allocation's base to the TURN server, not straight to the peer.
    if (channel && channelAllocation) {
        t->destination = channelAllocation->turnAddress;
        t->destinationPort = channelAllocation->turnPort;
        t->source = channelAllocation->base.baseAddress;
        t->sourcePort = channelAllocation->base.basePort;
    } else {
        t->destination = source;
        t->destinationPort = port;
        t->source = localAddress;
        t->sourcePort = localPort;
    }
    StunMessage& m = t->message;
    const char* password = m_agent->localPassword();
    const uint8_t* key = reinterpret_cast<const uint8_t*>(password);
    // The request itself decides the format of the answer, not the agent's own configuration.
    bool lync = request.hasAttribute(STUN_ATTR_IMPLEMENTATION_VERSION);
    bool ok;
    if (errorCode) {
        ok = m.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, id, channel ? channel->number : 0,
                     m_agent->now()) &&
             m.addErrorCode(errorCode, errorCode == STUN_ERROR_ROLE_CONFLICT ? "Role Conflict"
                                                                             : "Unauthorized");
        // A role conflict is signed so that it cannot be forged; an
        // authentication failure cannot be, the peer's key being unproven.
        if (ok && errorCode == STUN_ERROR_ROLE_CONFLICT)
            ok = m.addMessageIntegrity(key, std::strlen(password));
        ok = ok && m.addFingerprint() && m.finish();
    } else {
        // A pair in the older check format gets the older answer: the plain
        // mapped address and the request's user name echoed as it came. Its
        // checks are the peer's keepalives.
        const bool older = !lync && pair && pair->googleIce;
        if (older) {
            if (m_owner) m_owner->remoteActivity();
            m_lastKeepaliveReceived = m_agent->now();
        }
        ok = m.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, id, channel ? channel->number : 0,
                     m_agent->now()) &&
             (older ? m.addAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, source, port)
                    : m.addXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, source, port));
        if (ok && older) {
            char username[516];
            const size_t length =
                request.getStringAttribute(STUN_ATTR_USERNAME, username, sizeof username);
            // A name that does not fit the buffer fails the whole answer, because a shortened echo
            // would not be the name the peer sent.
            ok = length < sizeof username && m.addAttribute(STUN_ATTR_USERNAME, username, length) &&
                 m_agent->remoteCredentialsSet() &&
                 m.addMessageIntegrity(key, std::strlen(password));
        } else if (ok && lync) {
            char username[256];
            size_t length =
                request.getStringAttribute(STUN_ATTR_USERNAME, username, sizeof username);
            uint32_t version = 0;
            request.getU32Attribute(STUN_ATTR_IMPLEMENTATION_VERSION, &version);
            if (length >= 256) {
                m_agent->log("ice username attribute too long");
                ok = false;
            }
            ok = ok &&
                 m.addPaddedLengthStringAttribute(STUN_ATTR_USERNAME, username,
                                                  std::strlen(username)) &&
                 m.addU32Attribute(STUN_ATTR_IMPLEMENTATION_VERSION, version) &&
                 m.addMsMessageIntegrity(key, std::strlen(password));
        } else if (ok) {
            const char* software = m_agent->configuration().softwareName;
            size_t softwareLength = std::strlen(software);
            char echoed[160];
            size_t echoedLength =
                request.getStringAttribute(STUN_ATTR_SOFTWARE, echoed, sizeof echoed);
            // Echoes only a value that starts with our own software name and has something after
            // it, as generateCheck writes it. With the name "Agent", "Agent3" is echoed, while
            // "Agent" and "Other3" are not.
            if (softwareLength && echoedLength > softwareLength && echoedLength < sizeof echoed &&
                std::strncmp(echoed, software, softwareLength) == 0)
                ok = m.addStringAttribute(STUN_ATTR_SOFTWARE, echoed);
            ok = ok && m_agent->remoteCredentialsSet() &&
                 m.addMessageIntegrity(key, std::strlen(password));
        }
        ok = ok && m.addFingerprint() && m.finish();
    }
    if (!ok) {
        m_agent->log("$RED$%s failed", transactionKindName(t->kind));
        destroyTransaction(t);
        return;
    }
    // Neither kind of answer is a request, so the first successful send ends the transaction.
    sendData(t);
}

}  // namespace Ice
