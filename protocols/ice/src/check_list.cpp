/*
 * Keeps one component's candidate pairs sorted by priority and decides which connectivity check
 * starts next. Pairs enter through makePair, and performNextCheck takes them from the triggered
 * queue first, then from the sorted list, handing each to the host, which records a transaction in
 * the pair. Every check started here arms the pacing deadline, and onTimer clears it and runs the
 * next step, so the chain continues until a pass finds nothing to start. Once pairs are put on the
 * valid list, refreshNomination sends them through the triggered queue again and reports answered
 * nominations to the host. The queue and the selection hold raw pointers into the owned pairs, so
 * single pairs must be removed through destroyPair.
 */
#include "protocols/ice/src/check_list.h"

#include <algorithm>
#include <cstdlib>

namespace Ice {

void CheckList::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_host.vlog(format, args);
    va_end(args);
}

// --- pairs ------------------------------------------------------------------

uint64_t CheckList::pairPriority(const LocalCandidate& local, const Candidate& remote) {
    // g is the controlling side's candidate priority and d the controlled side's, so the role
    // decides which one is local. With local 5, remote 3 and foundation "1", the controlling agent
    // gets 3 * 2^32 + 10 + 1 + 1; the controlled agent gets 3 * 2^32 + 10 + 0 + 1.
    const bool controlling = m_host.controlling();
    uint64_t g = controlling ? local.candidate.priority : remote.priority;
    uint64_t d = controlling ? remote.priority : local.candidate.priority;
    uint64_t priority = (uint64_t(1) << 32) * std::min(g, d) + 2 * std::max(g, d) + (g > d ? 1 : 0);
    // A foundation that does not start with a number adds 0.
    return priority + std::strtoul(local.candidate.foundation, nullptr, 10);
}

CandidatePair* CheckList::makePair(const LocalCandidate& local, const Candidate& remote,
                                   Channel* channel, const char* file, int line) {
    uint64_t priority = pairPriority(local, remote);
    // A server-reflexive candidate is sent from its base, so it counts as the same local endpoint
    // as the host candidate there and would only repeat that pair's check.
    auto key = [](const LocalCandidate& l, IpAddress* address, uint16_t* port) {
        if (l.candidate.type == CANDIDATE_SERVER_REFLEXIVE) {
            *address = l.baseAddress;
            *port = l.basePort;
        } else {
            *address = l.candidate.address;
            *port = l.candidate.port;
        }
    };
    IpAddress newAddress;
    uint16_t newPort;
    key(local, &newAddress, &newPort);
    CandidatePair* replaced = nullptr;
    for (const auto& existing : m_pairs) {
        IpAddress a;
        uint16_t p;
        key(existing->local, &a, &p);
        if (!sameEndpoint(a, p, newAddress, newPort) ||
            !sameEndpoint(existing->remote.address, existing->remote.port, remote.address,
                          remote.port) ||
            !sameEndpoint(existing->local.baseAddress, existing->local.basePort, local.baseAddress,
                          local.basePort))
            continue;
        // On equal priority the older pair wins, so its state and any running check survive a
        // repeated call.
        if (existing->priority >= priority) return nullptr;
        replaced = existing.get();
        break;
    }
    auto pair = std::make_unique<CandidatePair>();
    pair->local = local;
    pair->remote = remote;
    pair->priority = priority;
    pair->relayed = local.candidate.type == CANDIDATE_RELAYED;
    pair->channelNumber = channel ? channel->number : 0;
    pair->createdFile = file;
    pair->createdLine = line;
    // The replaced pair's candidates are copied before destroyPair frees it.
    if (replaced) {
        pair->pruned = true;
        pair->prunedLocal = replaced->local;
        pair->prunedRemote = replaced->remote;
        destroyPair(replaced);
    }
    // The pointer stays good when the vector grows or shifts, because only the owning unique_ptrs
    // move.
    CandidatePair* raw = pair.get();
    // Stopping at the first strictly lower priority keeps the list descending and puts a new pair
    // after existing ones of equal priority.
    auto position = std::find_if(
        m_pairs.begin(), m_pairs.end(),
        [&](const std::unique_ptr<CandidatePair>& p) { return p->priority < priority; });
    m_pairs.insert(position, std::move(pair));
    return raw;
}

void CheckList::destroyPair(CandidatePair* pair) {
    // The transaction belongs to the host and can outlive the pair, so its back pointer is cleared
    // and it is marked ended before the pair is freed.
    if (pair->transaction) {
        pair->transaction->pair = nullptr;
        pair->transaction->ended = true;
        pair->transaction = nullptr;
    }
    m_triggered.erase(std::remove(m_triggered.begin(), m_triggered.end(), pair), m_triggered.end());
    if (m_selected == pair) m_selected = nullptr;
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
        if (it->get() == pair) {
            m_pairs.erase(it);
            return;
        }
    }
}

void CheckList::destroyAllPairs() {
    while (!m_pairs.empty()) destroyPair(m_pairs.front().get());
}

void CheckList::clear() {
    m_pairs.clear();
    m_triggered.clear();
}

CandidatePair* CheckList::pairForRequest(const IpAddress& localAddress, uint16_t localPort,
                                         const IpAddress& source, uint16_t sourcePort,
                                         const Channel* channel) const {
    for (const auto& p : m_pairs) {
        if (!sameEndpoint(p->local.baseAddress, p->local.basePort, localAddress, localPort))
            continue;
        // With a channel, the source address is not compared; the channel number alone identifies
        // the peer.
        if (channel ? p->relayed && p->channelNumber == channel->number
                    : !p->relayed &&
                          sameEndpoint(p->remote.address, p->remote.port, source, sourcePort))
            return p.get();
    }
    return nullptr;
}

CandidatePair* CheckList::findPair(const IpAddress& localAddress, uint16_t localPort,
                                   const IpAddress& remoteAddress, uint16_t remotePort) const {
    // The search runs on after a match, so among several the lowest-priority pair is returned. The
    // local side is compared by candidate address, not by base.
    CandidatePair* found = nullptr;
    for (const auto& p : m_pairs) {
        if (sameEndpoint(p->local.candidate.address, p->local.candidate.port, localAddress,
                         localPort) &&
            sameEndpoint(p->remote.address, p->remote.port, remoteAddress, remotePort))
            found = p.get();
    }
    return found;
}

bool CheckList::paired(const Candidate& local, const Candidate& remote) const {
    return std::any_of(m_pairs.begin(), m_pairs.end(), [&](const auto& pair) {
        return pair->local.candidate.type == local.type && pair->remote.type == remote.type &&
               sameEndpoint(pair->local.candidate.address, pair->local.candidate.port,
                            local.address, local.port) &&
               sameEndpoint(pair->remote.address, pair->remote.port, remote.address, remote.port);
    });
}

// --- states and lists -------------------------------------------------------

void CheckList::setPairState(CandidatePair* pair, uint32_t state) {
    pair->state = state;
    if (state == PAIR_IN_PROGRESS) pair->onCheckList = false;
    if (state == PAIR_SUCCEEDED) {
        // Keeps the time of the first success across repeated ones; a failure resets it to 0, so a
        // later success is timed afresh.
        if (!pair->firstSucceeded) pair->firstSucceeded = m_host.now();
        pair->keepaliveFailure = 0;
    }
    if (state == PAIR_FAILED) {
        pair->firstSucceeded = 0;
        pair->onCheckList = false;
        // Unlinks the transaction without marking it ended, unlike destroyPair.
        if (pair->transaction) {
            pair->transaction->pair = nullptr;
            pair->transaction = nullptr;
        }
    }
    // Leaving Succeeded also leaves the valid list, but reaching it does not join that list:
    // addValid must do so.
    if (state != PAIR_SUCCEEDED) pair->onValidList = false;
}

void CheckList::addValid(CandidatePair* pair) {
    pair->onValidList = true;
    // Any queued check is dropped, so a check wanted for a valid pair must be triggered after this
    // call.
    m_triggered.erase(std::remove(m_triggered.begin(), m_triggered.end(), pair), m_triggered.end());
    pair->triggered = false;
}

std::vector<CandidatePair*> CheckList::validList() const {
    std::vector<CandidatePair*> list;
    for (const auto& pair : m_pairs) {
        if (pair->onValidList) list.push_back(pair.get());
    }
    return list;
}

void CheckList::forgetTransaction(const Transaction* transaction) {
    for (const auto& pair : m_pairs) {
        // A pair still holding a transaction is passed over for new checks, so this link must go
        // before it can be checked again.
        if (pair->transaction == transaction) pair->transaction = nullptr;
    }
}

// --- checks -----------------------------------------------------------------

void CheckList::triggerCheck(CandidatePair* pair) {
    if (!pair->triggered) {
        pair->triggered = true;
        m_triggered.push_back(pair);
    }
}

void CheckList::armPacing() {
    // An armed deadline is never pushed back, so extra checks started in between do not delay the
    // next tick. A check at 1000 ms sets it to 1020.
    if (m_pacingDeadline) return;
    m_pacingDeadline = m_host.now() + kPacingMs;
    m_host.deadlineSet(m_pacingDeadline);
}

void CheckList::startCheck(CandidatePair* pair) {
    uint64_t now = m_host.now();
    pair->lastCreateAttempt = now;
    pair->lastAttempted = now;
    m_host.startCheck(pair);
}

void CheckList::performNextCheck() {
    if (!m_triggered.empty()) {
        CandidatePair* pair = m_triggered.front();
        m_triggered.pop_front();
        pair->triggered = false;
        log("performing triggered check");
        // A check already in flight serves for the triggered one. The host must not destroy the
        // pair while starting a check, since it is read again right after.
        if (!pair->transaction) startCheck(pair);
        // A succeeded pair keeps its state during its nomination check, because moving it to In
        // Progress would take it off the valid list.
        if (pair->transaction && pair->state != PAIR_SUCCEEDED)
            setPairState(pair, PAIR_IN_PROGRESS);
        armPacing();
        return;
    }
    for (const auto& p : m_pairs) {
        CandidatePair* pair = p.get();
        if (!pair->onCheckList || pair->transaction) continue;
        // Frozen pairs are thawed when their turn comes, without waiting for another pair of the
        // same foundation.
        if (pair->state == PAIR_FROZEN) pair->state = PAIR_WAITING;
        if (pair->state != PAIR_WAITING) continue;
        startCheck(pair);
        setPairState(pair, PAIR_IN_PROGRESS);
        armPacing();
        return;
    }
}

void CheckList::refreshNomination() {
    // Works on a snapshot, as the checks started in the loop can change pair states.
    std::vector<CandidatePair*> valid = validList();
    bool nominatedAndAnswered = false;
    for (CandidatePair* pair : valid) {
        log("refreshNominatedPair component:%p validLength:%u pair:%p nom:%u res:%u", m_component,
            unsigned(valid.size()), static_cast<void*>(pair), unsigned(pair->nominated),
            unsigned(pair->nominationAnswered));
        if (!pair->nominated) {
            pair->nominated = true;
            log("nominated pair %p - sending triggered check", static_cast<void*>(pair));
            triggerCheck(pair);
            // Starts a check at once instead of waiting for the pacing tick. The queue is first in
            // first out, so an earlier entry may go first and this pair follow on a later step.
            performNextCheck();
        } else if (pair->nominationAnswered) {
            nominatedAndAnswered = true;
        }
    }
    // Told once, after the loop, however many pairs were answered; a pair nominated in this pass
    // does not count until a later call.
    if (nominatedAndAnswered) m_host.nominatedPairAnswered();
}

void CheckList::onTimer(uint64_t now) {
    if (m_pacingDeadline && now >= m_pacingDeadline) {
        // Cleared first, since armPacing does nothing while a deadline is set and the chain of
        // checks would stop.
        m_pacingDeadline = 0;
        performNextCheck();
    }
}

}  // namespace Ice
