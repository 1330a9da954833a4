// The check list of one ICE component (RFC 5245 sections 5.7 and 7 as this
// agent runs it): every candidate pair, highest priority first; the ordinary
// checks they wait for; the triggered-check queue, first in first out; the
// valid list; nomination; the selected pair; and the pacing timer (Ta,
// 20 ms) that lets one check start per tick.
//
// Socket-free and agent-free. A check starts through the host, which makes,
// sends and owns its transaction; time and the controlling role come from
// the host, which arms its timer at the pacing deadline and runs onTimer
// there. The pairs are the list's; their records (ice_types.h) are read by
// the component, the agent and the dump.
//
// Threads: called with the host's lock held (the agent mutex in a
// component); the host's methods are called back with it still held.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "protocols/ice/src/ice_types.h"

namespace Ice {

// What a CheckList needs from around it. Owned by the caller of the list;
// outlives it.
class CheckListHost {
public:
    virtual uint64_t now() = 0;
    virtual void vlog(const char* format, va_list args) = 0;
    // The agent's role, which orders the pair priorities.
    virtual bool controlling() = 0;
    // Makes and sends the check of pair: a Binding request transaction the
    // host owns, recorded in pair->transaction once it is under way.
    virtual void startCheck(CandidatePair* pair) = 0;
    // The pacing deadline was set: the host's timer must run onTimer by due.
    virtual void deadlineSet(uint64_t due) = 0;
    // A nominated pair of the valid list has been answered: the agent may
    // choose the component's pair.
    virtual void nominatedPairAnswered() = 0;

protected:
    ~CheckListHost() = default;
};

class CheckList {
public:
    static constexpr uint64_t kPacingMs = 20;
    using Pairs = std::vector<std::unique_ptr<CandidatePair>>;

    // host outlives the list; component names the list's component in the log.
    CheckList(CheckListHost& host, const void* component) : m_host(host), m_component(component) {}

    // Every pair, highest priority first.
    const Pairs& pairs() const { return m_pairs; }
    bool empty() const { return m_pairs.empty(); }
    size_t size() const { return m_pairs.size(); }

    // The pair priority of local and remote (RFC 5245 5.7.2) plus the local
    // foundation number.
    uint64_t pairPriority(const LocalCandidate& local, const Candidate& remote);
    // A new Frozen pair, placed before the first pair of lower priority. A
    // pair of the same endpoints (a server-reflexive local candidate
    // compared by its base) of at least this priority keeps its place and
    // null is answered; one of lower priority is replaced. file and line
    // name where it was made, for the dump.
    CandidatePair* makePair(const LocalCandidate& local, const Candidate& remote, Channel* channel,
                            const char* file, int line);
    // Ends the pair's check (its transaction ends with it) and forgets the pair.
    void destroyPair(CandidatePair* pair);
    void destroyAllPairs();
    // Forgets every pair without touching their transactions (already gone).
    void clear();

    // The pair a peer's check to the base localAddress:localPort came on:
    // through channel, the relayed pair of that channel; else the direct
    // pair with that remote. Null when none.
    CandidatePair* pairForRequest(const IpAddress& localAddress, uint16_t localPort,
                                  const IpAddress& source, uint16_t sourcePort,
                                  const Channel* channel) const;
    // The last pair of these local and remote candidate endpoints; null when none.
    CandidatePair* findPair(const IpAddress& localAddress, uint16_t localPort,
                            const IpAddress& remoteAddress, uint16_t remotePort) const;
    // True when local and remote (types, addresses and ports) are paired.
    bool paired(const Candidate& local, const Candidate& remote) const;

    void setPairState(CandidatePair* pair, uint32_t state);
    // The pair goes onto the valid list and leaves the triggered queue.
    void addValid(CandidatePair* pair);
    // The valid list, highest priority first.
    std::vector<CandidatePair*> validList() const;
    void triggerCheck(CandidatePair* pair);
    // Starts one check: the first triggered one, else the first Waiting (or
    // Frozen) pair without a check in flight; then paces the next.
    void performNextCheck();
    // Nominates every valid pair not yet nominated (with a triggered check)
    // and tells the host when a nominated one has been answered.
    void refreshNomination();
    // A transaction ended: no pair's check is in it any more.
    void forgetTransaction(const Transaction* transaction);

    void setSelected(CandidatePair* pair) { m_selected = pair; }
    CandidatePair* selected() const { return m_selected; }

    // Runs the pacing tick when due at now.
    void onTimer(uint64_t now);
    // The pacing deadline, 0 when none.
    uint64_t nextDeadline() const { return m_pacingDeadline; }

private:
    void log(const char* format, ...);
    void armPacing();
    void startCheck(CandidatePair* pair);

    CheckListHost& m_host;
    const void* const m_component;
    Pairs m_pairs;  // highest priority first
    std::deque<CandidatePair*> m_triggered;
    CandidatePair* m_selected = nullptr;
    uint64_t m_pacingDeadline = 0;
};

}  // namespace Ice
