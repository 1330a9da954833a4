// The component's part of the agent's status text.
#include <cstring>

#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"

namespace Ice {

namespace {

// Gives the one-letter type shown in the local candidate list. A value outside the four cases
// prints as X, so an unexpected type still shows up in the text.
char typeLetter(uint32_t type) {
    switch (type) {
        case CANDIDATE_HOST:
            return 'h';
        case CANDIDATE_SERVER_REFLEXIVE:
            return 's';
        case CANDIDATE_PEER_REFLEXIVE:
            return 'p';
        case CANDIDATE_RELAYED:
            return 'r';
        default:
            return 'X';
    }
}

}  // namespace

// --- dump -------------------------------------------------------------------

void ComponentImplementation::dump(std::string* out, uint64_t now) {
    appendf(out, "  ComponentId %u\n", componentId());
    // An empty host name drops the whole TURN line.
    if (m_configuration.turnHostName[0]) {
        appendf(out, " TURN: configuration hostname \"%s\" - ", m_configuration.turnHostName);
        IpAddress turn;
        bool known = false;
        // The loop has no early exit, so when several allocations have a TURN address, the last
        // one in the list is shown.
        for (const auto& a : m_allocations) {
            if (a->hasTurn()) {
                turn = a->turnAddress;
                known = true;
            }
        }
        // Until an allocation supplies an address, turn holds nothing worth printing, so known has
        // to be tested before its type is read.
        if (!known)
            out->append("unresolved address");
        else if (turn.type == IP_ADDRESS_V4)
            appendf(out, "IPv4 address: %I   ", &turn);
        else
            appendf(out, "IPv6 address: %#I   ", &turn);
        out->append("\n");
    }
    // The sizes are cast because %u in a variable argument list must be given an unsigned, not a
    // size_t.
    appendf(out, "    Trans %u, Candidates %u, Allocations %u\n", unsigned(m_transactions.size()),
            unsigned(m_checkList.size()), unsigned(m_allocations.size()));
    unsigned index = 0;
    // The index is only the position in m_allocations, so it can change between two dumps. The
    // pointer printed beside it identifies the object.
    for (const auto& a : m_allocations) dumpAllocation(out, *a, index++, now);
    out->append("    Keepalives\n");
    // As with the other times in this text, zero means the event has not happened. The test keeps
    // ago() from being given a time that was never set.
    if (m_lastKeepaliveReceived)
        appendf(out, "  Last keepalive received %L64ums ago\n", ago(now, m_lastKeepaliveReceived));
    else
        out->append("  No keepalive ever received\n");
    if (m_lastKeepaliveResponseReceived)
        appendf(out, "  Last keepalive response received %L64ums ago\n",
                ago(now, m_lastKeepaliveResponseReceived));
    else
        out->append("  No keepalive reponse ever received\n");
    // Only the first valid pair is consulted, and emptiness is tested before valid[0] is read. The
    // outcomes are an age, "no valid pair" for an empty list, and "valid pair" when the first one
    // has sent no keepalive.
    std::vector<CandidatePair*> valid = validList();
    if (!valid.empty() && valid[0]->lastKeepaliveSent)
        appendf(out, "  Last keepalive sent %L64ums ago\n", ago(now, valid[0]->lastKeepaliveSent));
    else
        out->append(valid.empty() ? "  Keepalive never sent; no valid pair\n"
                                  : "  Keepalive never sent; valid pair\n");
    // The list is gathered afresh into a local array, and the returned count limits the loop
    // below.
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    appendf(out, "    Local candidates %u  \n", n);
    for (uint32_t i = 0; i < n; ++i)
        appendf(out, "     %02u. type:%c foundation:\"%s\"  %s \n", i,
                typeLetter(local[i].candidate.type), local[i].candidate.foundation,
                local[i].tunnel ? "VPN" : "");
    dumpPairs(out, now);
}

// Prints one allocation for dump: refresh state, allocate state, known addresses, then its
// channels. It changes nothing in the allocation.
void ComponentImplementation::dumpAllocation(std::string* out, const Allocation& a, unsigned index,
                                             uint64_t now) {
    appendf(out, "   %2u. allocation %p  state:%s  base %#I:%u\n", index,
            static_cast<const void*>(&a), allocationStateName(a.state), &a.base.baseAddress,
            unsigned(a.base.basePort));
    if (a.lastRefreshRequest)
        appendf(out, "      refresh request sent %L64ums ago\n", ago(now, a.lastRefreshRequest));
    else
        out->append("      not yet refreshed\n");
    // A response older than the latest request belongs to an earlier refresh and does not count.
    // With a request at 5000, a response at 5040 is reported, while one at 4000 gives "not yet
    // received".
    if (a.lastRefreshResponse && a.lastRefreshResponse >= a.lastRefreshRequest) {
        appendf(out, "      refresh response received %L64ums ago\n",
                ago(now, a.lastRefreshResponse));
        // Success and error times are tested separately, so both lines can appear, one of them
        // left from an earlier refresh.
        if (a.lastRefreshSuccess)
            appendf(out, "        success response %L64ums ago\n", ago(now, a.lastRefreshSuccess));
        if (a.lastRefreshError)
            appendf(out, "        error response %L64ums\n", ago(now, a.lastRefreshError));
    } else {
        out->append("      not yet received refresh response\n");
    }
    // The response and error times are looked at only once a first allocate request is recorded.
    if (a.firstAllocateRequest) {
        appendf(out, "        sent first allocate request %L64ums ago\n",
                ago(now, a.firstAllocateRequest));
        if (a.lastAllocateResponse)
            appendf(out, "        received last allocate response %L64ums ago\n",
                    ago(now, a.lastAllocateResponse));
        if (a.lastAllocateError)
            appendf(out, "        received last allocate error response (code:%u) %L64ums ago\n",
                    a.lastAllocateErrorCode, ago(now, a.lastAllocateError));
    } else {
        out->append("      never sent allocate request\n");
    }
    if (a.ms()) {
        out->append("        never sent set active destination request\n");
        appendf(out, "         MS bandwidth %u\n", a.msBandwidth);
    }
    // The flags decide whether the relayed and mapped addresses are shown, so an address without
    // its flag is left out.
    if (a.relayedKnown) appendf(out, "         relay %I:%u\n", &a.relayed, unsigned(a.relayedPort));
    if (a.mappedKnown) appendf(out, "         mapped %I:%u\n", &a.mapped, unsigned(a.mappedPort));
    for (const auto& c : a.channels) {
        appendf(out, "           channel 0x%X %I:%u\n", unsigned(c->number), &c->peer,
                unsigned(c->peerPort));
        // Unlike the refresh times above, the two bind times are not compared. After a repeated
        // bind request, the response line may therefore refer to an earlier one.
        if (c->bindRequestTime)
            appendf(out, "             bind request sent %L64ums ago\n",
                    ago(now, c->bindRequestTime));
        else
            out->append("             bind request not yet sent\n");
        if (c->bindResponseTime)
            appendf(out, "             bind response received %L64ums ago\n",
                    ago(now, c->bindResponseTime));
        else
            out->append("             not yet received bind response\n");
    }
}

// Prints the check list in its stored order. The index is the position in that list, not a lasting
// number for the pair.
void ComponentImplementation::dumpPairs(std::string* out, uint64_t now) {
    out->append("    Candidate Pairs:\n");
    unsigned index = 0;
    for (const auto& p : m_checkList.pairs()) {
        // Stars need both the selected pair and a signalled completion. Until completion is
        // signalled, a selected pair shows as "val" if it is on the valid list. All three marks
        // are six characters wide, which keeps the columns aligned.
        const char* mark = (m_checkList.selected() == p.get() && m_agent->iceCompleteSignalled())
                               ? "******"
                           : p->onValidList ? "val   "
                                            : "      ";
        // This line is left open: the optional parts below each begin with their own newline, and
        // a single newline after them ends the entry.
        appendf(out, "  %s  %02u  l:%u %I:%u   r:%u %I:%u  %s  state:%u (p:%L64u) nom:%u res:%u",
                mark, index++, p->local.candidate.type, &p->local.candidate.address,
                unsigned(p->local.candidate.port), p->remote.type, &p->remote.address,
                unsigned(p->remote.port), p->relayed ? "relay" : "", p->state, p->priority,
                unsigned(p->nominated), unsigned(p->nominationAnswered));
        if (p->firstSucceeded)
            appendf(out, "\n    first succeeded %L64ums ago", ago(now, p->firstSucceeded));
        if (p->keepaliveFailure)
            appendf(out, "\n    keepalive failure %L64ums ago", ago(now, p->keepaliveFailure));
        // Shortens the recorded source path to its file name, so "src/ice_receive.cpp" prints as
        // "ice_receive.cpp". Without a slash strrchr returns null and the whole string is used.
        const char* file = std::strrchr(p->createdFile, '/');
        appendf(out, "\n    created %s:%u", file ? file + 1 : p->createdFile,
                unsigned(p->createdLine));
        // The replaced endpoints are printed only when the pair is marked as pruned.
        if (p->pruned)
            appendf(out, "\n    pruned and replaced:\n        l:%u %I:%u   r:%u %I:%u",
                    p->prunedLocal.candidate.type, &p->prunedLocal.candidate.address,
                    unsigned(p->prunedLocal.candidate.port), p->prunedRemote.type,
                    &p->prunedRemote.address, unsigned(p->prunedRemote.port));
        out->append("\n");
        // Printed without a test, so a pair whose round trip has not been measured shows 0ms.
        appendf(out, "   RTT estimate: %L64ums\n", p->rtt);
        // Attempted and sent are separate times. A missing attempt prints nothing, while a check
        // that was not sent is stated outright.
        if (p->lastAttempted)
            appendf(out, "   check last attempted %L64ums ago\n", ago(now, p->lastAttempted));
        if (p->lastSent)
            appendf(out, "   check last sent %L64ums ago\n", ago(now, p->lastSent));
        else
            out->append("   check never sent\n");
        if (p->lastSuccess)
            appendf(out, "   check last response %L64ums ago\n", ago(now, p->lastSuccess));
        else
            out->append("   check response never received\n");
        // An error does not hide the last success above, so both can appear for one pair.
        if (p->lastError)
            appendf(out, "   check last error response %L64ums ago\n", ago(now, p->lastError));
    }
}

}  // namespace Ice
