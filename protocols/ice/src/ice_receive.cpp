// The component's receive side: datagrams and TCP messages in, STUN
// dispatched to the checks (peers' requests, our checks' answers) and to the
// TURN state of the allocations. Agent mutex held throughout.
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"
#include "protocols/ice/src/turn_messages.h"
#include "protocols/ice/stun/byte_order.h"

namespace Ice {

namespace {

// Case-insensitive search for "Unauthorized".
bool mentionsUnauthorized(const char* text) {
    // The word has to stay in lower case, because only the text's characters are folded before the
    // comparison.
    const char* word = "unauthorized";
    size_t n = std::strlen(word);
    // Each position in the text is tried as a start. An empty text never enters the loop and gives
    // false.
    for (const char* p = text; *p; ++p) {
        // Setting bit 0x20 folds ASCII letters to lower case: 'U' is 0x55 and becomes 0x75, 'u'.
        // The p[i] test stops the comparison at the terminator, so nothing is read beyond the
        // text.
        size_t i = 0;
        while (i < n && p[i] && (p[i] | 0x20) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

// --- receiving --------------------------------------------------------------

void ComponentImplementation::receivedPacket(const uint8_t* data, size_t length,
                                             const IpAddress& localAddress, uint16_t localPort,
                                             const IpAddress& remoteAddress, uint16_t remotePort) {
    // The lock lasts until return, so the parsing, dispatch and check list work reached from here
    // all run under the agent mutex.
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    // Without an owner the packet is dropped before any state changes.
    if (!m_owner) return;
    uint64_t now = m_agent->now();
    // Channel data has its own four-byte header, a channel number and then a payload length, so it
    // is separated out before the STUN parser sees the datagram.
    if (stunLooksLikeChannelData(data, length)) {
        uint16_t number = readU16(data);
        uint16_t inner = readU16(data + 2);
        // The payload and its header must fit in the datagram. In 104 bytes an inner length of 100
        // fits, while 101 needs 105 and is refused. Bytes beyond the stated length are ignored.
        if (size_t(inner) + 4 > length) {
            m_agent->log("$RED$channel data length %u beyond datagram %u", unsigned(inner),
                         unsigned(length));
            return;
        }
        // A channel number has meaning only between us and the allocation's TURN server, so a
        // frame from another endpoint is dropped.
        Allocation* allocation = allocationFor(localAddress, localPort);
        if (!allocation ||
            !sameEndpoint(allocation->turnAddress, allocation->turnPort, remoteAddress, remotePort))
            return;
        // The frame does not carry the peer's address; the channel found by its number supplies
        // it.
        Channel* channel = allocation->findChannelByNumber(number);
        if (!channel) return;
        // Only STUN is taken from a channel here. A payload that does not parse is dropped without
        // a log line.
        StunMessage message;
        if (!message.parse(data + 4, inner, now)) return;
        // The source handed on is the peer, not the TURN server. The non-null channel tells the
        // handlers that the message was relayed, and therefore how it has to be answered.
        dispatch(message, localAddress, localPort, channel->peer, channel->peerPort, channel,
                 allocation);
        return;
    }
    receiveStun(data, length, localAddress, localPort, remoteAddress, remotePort);
}

// Common path for plain datagrams and TCP messages, called with the agent mutex already held. It
// passes no channel, which marks the message as received directly from the remote endpoint.
void ComponentImplementation::receiveStun(const uint8_t* data, size_t length,
                                          const IpAddress& localAddress, uint16_t localPort,
                                          const IpAddress& remoteAddress, uint16_t remotePort) {
    StunMessage message;
    if (!message.parse(data, length, m_agent->now())) {
        // Data that is not STUN at all is dropped silently; only STUN that fails to parse is
        // logged.
        if (message.error() != StunParseError::NotStun)
            m_agent->log("%s from %I:%u", stunParseErrorText(message.error()), &remoteAddress,
                         unsigned(remotePort));
        return;
    }
    dispatch(message, localAddress, localPort, remoteAddress, remotePort, nullptr, nullptr);
}

void ComponentImplementation::receivedTcpPacket(const uint8_t* data, size_t length,
                                                const IpAddress& localAddress, uint16_t localPort,
                                                const IpAddress& remoteAddress, uint16_t remotePort,
                                                uint16_t /*channelNumber*/) {
    // Takes the same entry steps as receivedPacket but has no channel data branch, so the whole
    // message goes to the STUN parser and the channel number argument is ignored.
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    if (!m_owner) return;
    // Only the far end of one of the base's connections speaks on them.
    Allocation* allocation = allocationFor(localAddress, localPort);
    if (!allocation || !allocation->findTcpState(remoteAddress, remotePort)) {
        m_agent->log("$RED$tcp message from %I:%u without its connection", &remoteAddress,
                     unsigned(remotePort));
        return;
    }
    receiveStun(data, length, localAddress, localPort, remoteAddress, remotePort);
}

// Unwraps a peer's message that the TURN server forwarded inside an indication, then sends it
// through dispatch again as if the peer had sent it.
void ComponentImplementation::handleDataIndication(const StunMessage& message,
                                                   const IpAddress& localAddress,
                                                   uint16_t localPort,
                                                   const IpAddress& remoteAddress,
                                                   uint16_t remotePort) {
    Allocation* allocation = allocationFor(localAddress, localPort);
    // The indication must come from the TURN server of the allocation that owns this local
    // endpoint.
    if (!allocation ||
        !sameEndpoint(allocation->turnAddress, allocation->turnPort, remoteAddress, remotePort))
        return;
    IpAddress peer;
    uint16_t peerPort = 0;
    // An MS allocation carries the peer address in this attribute in plain form; otherwise it is
    // XOR-encoded. Using the wrong reader would give a wrong address, and the channel lookup below
    // would look for the wrong peer.
    bool ok = allocation->ms()
                  ? message.getAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort)
                  : message.getXorAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort);
    const StunAttribute* payload = message.findAttribute(STUN_ATTR_DATA);
    if (!ok || !payload) return;
    // A peer for which the allocation has no channel is not listened to.
    Channel* channel = allocation->findChannel(peer, peerPort);
    if (!channel) return;
    const uint8_t* bytes = payload->value;
    size_t length = payload->length;
    // Over TCP the relayed message may be preceded by its length.
    if (allocation->msTcp && length >= 2 && readU16(bytes) == length - 2) {
        // With 102 bytes whose first two read as 100, the prefix is skipped and 100 bytes remain.
        // A bare binding request starts with 0x0001, which would match only a 3-byte message,
        // shorter than a STUN header, so it is not mistaken for a prefix.
        bytes += 2;
        length -= 2;
    }
    // The inner message takes over the arrival time of the outer one, so a round trip measured
    // from it starts from when the indication was parsed.
    StunMessage inner;
    if (!inner.parse(bytes, length, message.parsedAt())) return;
    m_agent->log(
        "$GREEN$data indication message received [relay %I:%u] [remote %I:%u] channel:0x%0X",
        &allocation->relayed, unsigned(allocation->relayedPort), &peer, unsigned(peerPort),
        unsigned(channel->number));
    // This re-enters dispatch with a channel set, which makes a standard data indication nested
    // inside this one be ignored there.
    dispatch(inner, localAddress, localPort, peer, peerPort, channel, allocation);
}

// Finds the running transaction that a response answers, or null. The pointer still belongs to
// m_transactions and must not be used after destroyTransaction.
Transaction* ComponentImplementation::findTransaction(const StunMessage& message) const {
    uint8_t id[16];
    message.getTransactionId(id);
    for (const auto& t : m_transactions) {
        // The 16-byte id starts with the four bytes of the magic cookie field, and the comparison
        // uses the 12 bytes after it. Ended transactions are skipped, so they cannot be completed
        // a second time.
        if (!t->ended && t->message.matchesTransactionId(id + 4)) return t.get();
    }
    return nullptr;
}

// Routes a parsed message by method and class. A non-null channel means it came through a relay
// and the remote endpoint is the peer. Requests and indications are finished inside the switch;
// responses fall through to be matched with a transaction.
void ComponentImplementation::dispatch(const StunMessage& message, const IpAddress& localAddress,
                                       uint16_t localPort, const IpAddress& remoteAddress,
                                       uint16_t remotePort, Channel* channel,
                                       Allocation* channelAllocation) {
    // Tested before the class, so this method ends here whatever class the message has. It is
    // unwrapped only if it is an MS TURN message and the local endpoint belongs to an MS
    // allocation.
    if (message.method() == STUN_METHOD_MS_DATA_INDICATION) {
        Allocation* allocation = allocationFor(localAddress, localPort);
        if (message.isMsTurnMessage() && allocation && allocation->ms())
            handleDataIndication(message, localAddress, localPort, remoteAddress, remotePort);
        return;
    }
    switch (message.messageClass()) {
        case STUN_CLASS_REQUEST:
            // Requests with another method are ignored without an answer.
            if (message.method() == STUN_METHOD_BINDING)
                handleBindingRequest(message, localAddress, localPort, remoteAddress, remotePort,
                                     channel, channelAllocation);
            return;
        case STUN_CLASS_INDICATION:
            // A binding indication acts as a keepalive: it records activity and gets no reply.
            if (message.method() == STUN_METHOD_BINDING) {
                if (m_owner) m_owner->remoteActivity();
                m_lastKeepaliveReceived = m_agent->now();
            } else if (message.method() == STUN_METHOD_DATA) {
                // Data indications are accepted only outside a channel, which prevents one relayed
                // message from being unwrapped inside another.
                if (!channel)
                    handleDataIndication(message, localAddress, localPort, remoteAddress,
                                         remotePort);
            } else {
                m_agent->log("$RED$unknown indication received (method %u %s)", message.method(),
                             message.methodName());
            }
            return;
        default:
            break;
    }
    Transaction* transaction = findTransaction(message);
    if (!transaction) {
        uint8_t id[16];
        message.getTransactionId(id);
        // A retransmitted request can be answered more than once, so late answers to recently
        // ended transactions are normal and are dropped without a log line.
        if (recentlyEnded(id)) return;
        // 32 digits and a terminator. Each call writes two digits and a terminator that the next
        // call overwrites; the last starts at offset 30 and fills the array exactly.
        char hex[33];
        for (int i = 0; i < 16; ++i) vn_snprintf(hex + 2 * i, 3, "%02x", unsigned(id[i]));
        m_agent->log("unknown transaction id received for \"%s\"", hex);
        return;
    }
    if (message.method() == STUN_METHOD_BINDING) {
        // The handler's result says whether the transaction is finished. On false it stays in the
        // list, either to wait for another answer or because it has been sent again.
        if (handleBindingResponse(message, transaction, remoteAddress, remotePort))
            destroyTransaction(transaction);
        return;
    }
    // TURN answers come only from the server the request went to.
    Allocation* allocation = transaction->allocation;
    // A message that came through a channel is from a peer, so it cannot be the server's answer.
    // Both ends must match the request, and a mismatch leaves the transaction running for the real
    // answer.
    if (!allocation || channel ||
        !sameEndpoint(transaction->destination, transaction->destinationPort, remoteAddress,
                      remotePort) ||
        !sameEndpoint(allocation->base.baseAddress, allocation->base.basePort, localAddress,
                      localPort)) {
        m_agent->log("$RED$%s %s from %I:%u does not match its request", message.methodName(),
                     stunClassName(message.messageClass()), &remoteAddress, unsigned(remotePort));
        return;
    }
    // One matching TURN answer ends the transaction, whether it reports success or an error.
    turn(allocation).handleResponse(message, remoteAddress, remotePort);
    destroyTransaction(transaction);
}

// Answers a peer's check in a fixed order: authentication, role conflict, check list, response.
// The two error replies return early, so a refused request leaves the check list untouched.
void ComponentImplementation::handleBindingRequest(const StunMessage& message,
                                                   const IpAddress& localAddress,
                                                   uint16_t localPort, const IpAddress& source,
                                                   uint16_t sourcePort, Channel* channel,
                                                   Allocation* channelAllocation) {
    // Decided by an attribute of this request, not by our configuration. It selects the integrity
    // variant and skips the role conflict test.
    bool lync = message.hasAttribute(STUN_ATTR_IMPLEMENTATION_VERSION);
    if (!bindingRequestAuthentic(message, lync)) {
        m_agent->log("$RED$binding request from %I:%u failed authentication", &source,
                     unsigned(sourcePort));
        createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                              channelAllocation, STUN_ERROR_UNAUTHORIZED);
        return;
    }
    // This may switch our role and still return false. The request is then handled under the new
    // role, which matters when its nomination is judged.
    if (!lync && keepsRoleAgainst(message)) {
        createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                              channelAllocation, STUN_ERROR_ROLE_CONFLICT);
        return;
    }
    bool useCandidate = message.hasAttribute(STUN_ATTR_USE_CANDIDATE);
    CandidatePair* pair =
        m_checkList.pairForRequest(localAddress, localPort, source, sourcePort, channel);
    // A request on a known pair updates that pair; otherwise its source becomes a new
    // peer-reflexive candidate.
    if (pair) {
        handleCheckOnPair(pair, useCandidate, source, sourcePort, channel);
    } else if (!learnPeerReflexivePair(message, useCandidate, localAddress, localPort, source,
                                       sourcePort, channel)) {
        return;  // not on one of our bases: left unanswered
    }
    // Error code 0 asks for a success response. The pair is null here when the source has only
    // just been learnt.
    createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                          channelAllocation, 0, pair);
}

// A request is signed with the password of the side receiving it, so ours is used here, while
// bindingResponseAuthentic uses the remote one. The user name is compared only over the length of
// our fragment: with "abcd" as ours, "abcd:wxyz" passes and the peer's part is not looked at.
bool ComponentImplementation::bindingRequestAuthentic(const StunMessage& message, bool lync) {
    const char* password = m_agent->localPassword();
    char username[516];
    message.getStringAttribute(STUN_ATTR_USERNAME, username, sizeof username);
    size_t ufragLength = std::strlen(m_agent->localUfrag());
    return message.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(password),
                                          std::strlen(password), lync) &&
           std::strncmp(username, m_agent->localUfrag(), ufragLength) == 0;
}

// Returns true when we keep our role and the caller must answer with a role conflict. It returns
// false when there is no conflict, or when we have just given way and changed role.
bool ComponentImplementation::keepsRoleAgainst(const StunMessage& message) {
    // Role conflict (RFC 5245 7.2.1.1): the larger tie-breaker keeps controlling.
    uint64_t theirs = 0;
    if (m_agent->isControlling() && message.getU64Attribute(STUN_ATTR_ICE_CONTROLLING, &theirs)) {
        // Both sides claim to be controlling. With 9 against their 5 we keep the role, with 5
        // against 9 we give it up, and a tie keeps it.
        if (m_agent->tieBreaker() >= theirs) {
            return true;
        }
        m_agent->log("$MAGENTA$agent changing to controlled role");
        m_agent->setControlling(false);
    } else if (!m_agent->isControlling() &&
               message.getU64Attribute(STUN_ATTR_ICE_CONTROLLED, &theirs)) {
        // Both sides claim to be controlled. With 5 against their 9 we stay controlled and the
        // conflict answer makes the peer switch; with 9 against 5, or on a tie, we take control.
        if (m_agent->tieBreaker() < theirs) {
            return true;
        }
        m_agent->log("$MAGENTA$agent changing to controlling role");
        m_agent->setControlling(true);
    }
    return false;
}

// Applies a peer's check to a pair already in the check list: first the nomination, if the request
// carries one, then a check of our own if the pair still needs it.
void ComponentImplementation::handleCheckOnPair(CandidatePair* pair, bool useCandidate,
                                                const IpAddress& source, uint16_t sourcePort,
                                                Channel* channel) {
    m_agent->log(
        "$RED$STUN BINDING REQUEST use_candidate:%u candidate:%p  %I:%u  channel:%p  "
        "(component:%p) "
        "controlling:%u candidate->m_state:%u",
        unsigned(useCandidate), static_cast<void*>(pair), &source, unsigned(sourcePort),
        static_cast<void*>(channel), static_cast<void*>(this), unsigned(m_agent->isControlling()),
        pair->state);
    // A nominating request also counts as a sign of life, like a keepalive indication.
    if (useCandidate) {
        if (m_owner) m_owner->remoteActivity();
        m_lastKeepaliveReceived = m_agent->now();
        // Normally only the controlled side obeys a nomination. In lyncMode it is honoured in
        // either role.
        bool honour = m_agent->configuration().lyncMode ? true : !m_agent->isControlling();
        // This comes before the state tests below, so that in lyncMode the nomination takes the
        // succeeded branch without waiting for our own check.
        if (m_agent->configuration().lyncMode) m_checkList.setPairState(pair, PAIR_SUCCEEDED);
        if (honour) {
            if (pair->state == PAIR_IN_PROGRESS) {
                // Our check is still unanswered, so only the wish is recorded. The pair joins the
                // valid list when handleBindingResponse sees the check succeed.
                pair->nominated = true;
            } else if (pair->state == PAIR_SUCCEEDED) {
                // The pair is listed as valid and both flags are set before refreshNomination
                // runs, so it works from the updated state.
                m_checkList.addValid(pair);
                pair->nominated = true;
                pair->nominationAnswered = true;
                m_checkList.refreshNomination();
            }
        }
    }
    // A check from the peer on a pair we have not tried yet is answered
    // with our own check at once.
    if (pair->state == PAIR_FROZEN || pair->state == PAIR_WAITING || pair->state == PAIR_FAILED) {
        // This also revives a failed pair, since the peer's request shows the path may work after
        // all. Pairs in progress or succeeded are left alone.
        pair->state = PAIR_WAITING;
        m_checkList.triggerCheck(pair);
        m_checkList.performNextCheck();
    }
}

// Returns false only when no allocation owns the local endpoint. If no pair can be made it still
// returns true, so the peer gets its answer.
bool ComponentImplementation::learnPeerReflexivePair(const StunMessage& message, bool useCandidate,
                                                     const IpAddress& localAddress,
                                                     uint16_t localPort, const IpAddress& source,
                                                     uint16_t sourcePort, Channel* channel) {
    CandidatePair* pair = nullptr;  // none matched: logged as such
    Allocation* allocation = allocationFor(localAddress, localPort);
    if (!allocation) return false;
    Candidate remote{};
    uint32_t priority = 0;
    // The new remote candidate takes the priority the peer announced in its request instead of one
    // calculated here.
    message.getU32Attribute(STUN_ATTR_PRIORITY, &priority);
    remote.priority = priority;
    remote.type = CANDIDATE_PEER_REFLEXIVE;
    remote.transport = allocation->base.transport;
    // For a relayed request this is the peer's own address as found through the channel, not that
    // of the TURN server.
    remote.address = source;
    remote.port = sourcePort;
    vn_snprintf(remote.foundation, sizeof remote.foundation, "%u", foundationNumber(allocation, 3));
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    const LocalCandidate* chosen = nullptr;
    for (uint32_t i = 0; i < n && !chosen; ++i) {
        // Several local candidates can share one base, so the base only narrows the choice and the
        // type test below settles it.
        if (!sameEndpoint(local[i].baseAddress, local[i].basePort, localAddress, localPort))
            continue;
        // A request through a channel pairs with the relayed candidate, a direct one with the host
        // candidate. Server-reflexive candidates are passed over, because their traffic is sent
        // from the host base.
        if (channel ? local[i].candidate.type == CANDIDATE_RELAYED
                    : local[i].candidate.type == CANDIDATE_HOST)
            chosen = &local[i];
    }
    if (chosen) {
        CandidatePair* made = m_checkList.makePair(*chosen, remote, channel, __FILE__, __LINE__);
        // makePair can return null, in which case no check is started.
        if (made) {
            made->state = PAIR_WAITING;
            // The nomination is kept on the new pair until its own check is answered, and only if
            // we are the controlled side.
            if (useCandidate && !m_agent->isControlling()) made->nominated = true;
            m_checkList.triggerCheck(made);
            m_checkList.performNextCheck();
        }
    }
    m_agent->log(
        "$RED$STUN BINDING REQUEST use_candidate:%u candidate:%p  %I:%u  channel:%p  "
        "(component:%p) "
        "controlling:%u",
        unsigned(useCandidate), static_cast<void*>(pair), &source, unsigned(sourcePort),
        static_cast<void*>(channel), static_cast<void*>(this), unsigned(m_agent->isControlling()));
    return true;
}

// Processes the answer to one of our binding requests. The result tells dispatch whether to
// destroy the transaction, so each path returning false must leave it usable.
bool ComponentImplementation::handleBindingResponse(const StunMessage& message,
                                                    Transaction* transaction,
                                                    const IpAddress& source, uint16_t sourcePort) {
    if (transaction->kind != TransactionKind::Check) return true;
    // An answer that fails the integrity check does not end the transaction, so a genuine one can
    // still complete it.
    if (!bindingResponseAuthentic(message, source, sourcePort)) return false;
    CandidatePair* pair = transaction->pair;
    if (!pair) {
        m_agent->log("stun binding response for unknown candidate pair");
        return true;
    }
    uint64_t now = m_agent->now();
    // A keepalive answer refreshes times only and leaves the pair's state alone. The message class
    // has not been tested yet, so an error answer also counts as a sign of life.
    if (transaction->keepaliveCheck) {
        m_lastKeepaliveResponseReceived = now;
        pair->lastSuccess = now;
        // Both links are cut because the caller destroys the transaction next; the pair would
        // otherwise keep a dangling pointer.
        pair->transaction = nullptr;
        transaction->pair = nullptr;
        return true;
    }
    Allocation* allocation = allocationFor(pair->local.baseAddress, pair->local.basePort);
    if (!allocation) {
        m_agent->log("$RED$handleStunBindingResponse, allocation==NULL");
        return true;
    }
    if (message.messageClass() == STUN_CLASS_ERROR)
        return handleCheckError(message, transaction, pair, source, sourcePort);
    // Measured before a pair may be discovered below, because discoveredValidPair copies the round
    // trip time to the other pair.
    measureCheckRtt(message, transaction, pair);
    pair->lastSuccess = now;
    pair->transaction = nullptr;
    transaction->pair = nullptr;
    IpAddress mapped;
    uint16_t mappedPort = 0;
    // The XOR form is tried first and the plain attribute is the fallback. With neither there is
    // no mapping to judge, and the transaction ends without the pair being marked as succeeded.
    if (!message.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort) &&
        !message.getAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, &mapped, &mappedPort)) {
        m_agent->log("$RED$processStunBindingMessage STUN_RESPONSE failure");
        return true;
    }
    // The checked pair is itself valid only if the peer saw our candidate's address and the answer
    // came from the remote we asked. If we sent from port 5000 and the peer reports 6000, a NAT
    // lies between and another pair is the valid one.
    bool valid = sameEndpoint(mapped, mappedPort, pair->local.candidate.address,
                              pair->local.candidate.port) &&
                 sameEndpoint(source, sourcePort, pair->remote.address, pair->remote.port);
    m_agent->log(
        "$GREEN$Bind success [map %I:%u] priority_in_request:%u  valid:%u was_nom:%u remote %I:%u",
        &mapped, unsigned(mappedPort), transaction->message.sentPriority, unsigned(valid),
        unsigned(pair->nominated), &source, unsigned(sourcePort));
    CandidatePair* validPair =
        valid ? pair : discoveredValidPair(pair, transaction, allocation, mapped, mappedPort, now);
    // The pair proven valid may differ from the one checked, and only the proven pair goes on the
    // valid list.
    m_checkList.setPairState(validPair, PAIR_SUCCEEDED);
    m_checkList.addValid(validPair);
    validPair->nominated = true;
    validPair->nominationAnswered = true;
    // The pair that carried the check has succeeded too, even when its answer validated another.
    // When both are the same pair this repeats the state set above.
    m_checkList.setPairState(pair, PAIR_SUCCEEDED);
    m_checkList.refreshNomination();
    return true;
}

// Verifies a response with the peer's password. The integrity variant comes from our configuration
// here, whereas for requests it follows from an attribute in the message.
bool ComponentImplementation::bindingResponseAuthentic(const StunMessage& message,
                                                       const IpAddress& source,
                                                       uint16_t sourcePort) {
    const char* password = m_agent->remotePassword();
    if (message.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(password),
                                       std::strlen(password),
                                       m_agent->configuration().lyncMode != 0))
        return true;
    m_agent->log("$RED$binding %s from %I:%u failed message integrity",
                 stunClassName(message.messageClass()), &source, unsigned(sourcePort));
    return false;
}

// Returns true when the transaction is finished and false when it must stay alive, as
// handleBindingResponse passes the result straight to dispatch.
bool ComponentImplementation::handleCheckError(const StunMessage& message, Transaction* transaction,
                                               CandidatePair* pair, const IpAddress& source,
                                               uint16_t sourcePort) {
    pair->lastError = m_agent->now();
    uint32_t code = 0;
    char reason[128] = "";
    // Without an error code attribute the answer is only logged here, and code 0 is then treated
    // like a credential error below.
    if (!message.getErrorCode(&code, reason, sizeof reason))
        m_agent->log("$GREEN$no error code attribute (%s)", message.methodName());
    // Credential errors leave the transaction and its link to the pair in place, so a later answer
    // to the same check can still succeed.
    if (mentionsUnauthorized(reason) || code == 0 || code == STUN_ERROR_UNAUTHORIZED ||
        code == STUN_ERROR_STALE_CREDENTIALS)
        return false;
    if (code == STUN_ERROR_ROLE_CONFLICT) {
        // The new role is the opposite of the one this check was sent with, not of the current
        // one. If two checks sent as controlling both return a conflict, each gives controlled;
        // flipping the current role would undo the first change.
        bool nowControlling = !transaction->message.sentControlling;
        m_agent->log(nowControlling ? "$MAGENTA$agent changing to controlling role"
                                    : "$MAGENTA$agent changing to controlled role");
        m_agent->setControlling(nowControlling);
        // The links are cut before a new check is triggered, because the old transaction is
        // destroyed once this returns true.
        pair->transaction = nullptr;
        transaction->pair = nullptr;
        pair->state = PAIR_WAITING;
        m_checkList.triggerCheck(pair);
        m_checkList.performNextCheck();
        return true;
    }
    if (code == STUN_ERROR_USE_OLDER_CHECK_FORMAT && !pair->googleIce) {
        // Once per pair: the check goes again in the older form under a new
        // id; answers to the old id are dropped as those of an ended one.
        pair->googleIce = true;
        // The id has to be saved before generateCheck gives the message a new one; afterwards the
        // old id could no longer be recognised in late answers.
        uint8_t oldId[16];
        transaction->message.getTransactionId(oldId);
        rememberEndedId(oldId);
        // If the older form cannot be built there is nothing to send, so the transaction is given
        // up.
        if (!generateCheck(transaction, pair, true)) return true;
        m_agent->log("google-ice response - regenerating STUN packet in google-ice format");
        sendData(transaction);
        // The same transaction now carries the new request, so the caller must not destroy it.
        return false;
    }
    m_agent->log("$GREEN$unhandled error code %u (%s) from %I:%u (transaction:%u)", code, reason,
                 &source, unsigned(sourcePort), transaction->serial);
    return true;
}

// All transmissions of a check share one transaction id, so the id cannot show which of them was
// answered. With the name "abc", an echoed "abc3" means the third, and the time is taken from that
// transmission to the arrival of the answer.
void ComponentImplementation::measureCheckRtt(const StunMessage& message,
                                              const Transaction* transaction, CandidatePair* pair) {
    // The SOFTWARE echo carries the number of the transmission it answers.
    const char* software = m_agent->configuration().softwareName;
    size_t softwareLength = std::strlen(software);
    char echoed[160];
    size_t echoedLength = message.getStringAttribute(STUN_ATTR_SOFTWARE, echoed, sizeof echoed);
    // An empty name, an echo with nothing after the name, or a different name gives no number, and
    // the round trip stays unmeasured.
    if (!softwareLength || echoedLength <= softwareLength ||
        std::strncmp(echoed, software, softwareLength) != 0)
        return;
    uint32_t n = static_cast<uint32_t>(std::strtoul(echoed + softwareLength, nullptr, 10));
    // Text that is not a number gives 0 and is left out by the range. An rtt of 0 means not yet
    // measured, so the first measurement is kept.
    if (n >= 1 && n <= 16 && !pair->rtt) pair->rtt = transaction->roundTrip(n, message.parsedAt());
}

// Finds the local candidate that matches the address the peer saw. One of our own is preferred,
// and a peer-reflexive one is built only if none matches. The result is a copy, so changing it
// does not affect the pair.
LocalCandidate ComponentImplementation::mappedLocalCandidate(const CandidatePair* pair,
                                                             const Transaction* transaction,
                                                             const IpAddress& mapped,
                                                             uint16_t mappedPort) const {
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    for (uint32_t i = 0; i < n; ++i) {
        // Compares the candidate's public endpoint, not its base, so a server-reflexive candidate
        // with the same mapping is recognised.
        if (sameEndpoint(local[i].candidate.address, local[i].candidate.port, mapped, mappedPort)) {
            m_agent->log("Adding non-peer type:%u candidate  %I:%u  [%I:%u]",
                         local[i].candidate.type, &mapped, unsigned(mappedPort),
                         &local[i].baseAddress, unsigned(local[i].basePort));
            return local[i];
        }
    }
    // A peer-reflexive candidate: the priority the check announced.
    LocalCandidate chosen = pair->local;
    // The copy keeps the base of the checked pair, since packets still leave from there; only the
    // candidate's own details are replaced.
    chosen.candidate.type = CANDIDATE_PEER_REFLEXIVE;
    chosen.candidate.address = mapped;
    chosen.candidate.port = mappedPort;
    // A recorded priority of zero means there is none to reuse, so one is calculated from the type
    // and the interface.
    chosen.candidate.priority =
        transaction->message.sentPriority
            ? transaction->message.sentPriority
            : candidatePriority(CANDIDATE_PEER_REFLEXIVE, componentId(), pair->local.tunnel,
                                pair->local.secondInterface);
    // The foundation is derived from that of the local candidate: "12" becomes "15". Text that is
    // not a number counts as 0 and gives "3".
    vn_snprintf(chosen.candidate.foundation, sizeof chosen.candidate.foundation, "%u",
                unsigned(std::strtoul(pair->local.candidate.foundation, nullptr, 10) + 3));
    m_agent->log("New peer candidate type:%u  %I:%u  [%I:%u]", chosen.candidate.type, &mapped,
                 unsigned(mappedPort), &chosen.baseAddress, unsigned(chosen.basePort));
    return chosen;
}

// Returns the pair that a successful check proved valid when it is not the pair that was checked.
// The result is never null, which handleBindingResponse relies on.
CandidatePair* ComponentImplementation::discoveredValidPair(CandidatePair* pair,
                                                            const Transaction* transaction,
                                                            Allocation* allocation,
                                                            const IpAddress& mapped,
                                                            uint16_t mappedPort, uint64_t now) {
    LocalCandidate chosen = mappedLocalCandidate(pair, transaction, mapped, mappedPort);
    // Searching first means that several checks revealing the same mapping share one pair instead
    // of adding duplicates.
    CandidatePair* existing = m_checkList.findPair(chosen.candidate.address, chosen.candidate.port,
                                                   pair->remote.address, pair->remote.port);
    if (!existing) {
        // A relayed pair stores only its channel number, so the channel is looked up again in the
        // allocation. A direct pair passes null.
        Channel* channel =
            pair->relayed ? allocation->findChannelByNumber(pair->channelNumber) : nullptr;
        existing = m_checkList.makePair(chosen, pair->remote, channel, __FILE__, __LINE__);
        m_checkList.performNextCheck();
    }
    m_agent->log("Adding candidate: %u/%u/%u", chosen.candidate.type, unsigned(m_checkList.size()),
                 unsigned(m_checkList.validList().size()));
    // If no pair could be made, the checked pair takes its place and the success is not lost.
    if (!existing) return pair;
    // The new pair must use the same route as the check that proved it, so the relay flag and
    // channel number are copied.
    existing->relayed = pair->relayed;
    existing->channelNumber = pair->channelNumber;
    existing->lastSuccess = now;
    // A time the pair has measured itself is kept; otherwise it takes over the one from the
    // checked pair.
    existing->rtt = existing->rtt ? existing->rtt : pair->rtt;
    return existing;
}

}  // namespace Ice
