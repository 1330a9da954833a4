/*
 * Runs one ICE component: it turns local bases into allocations, collects candidates from them,
 * pairs these with the remote candidates and drives the timers. Activation may first wait for a
 * DNS answer, which ComponentDnsHelper stores and processTimeouts picks up later. After a change
 * in allocations, connections or remote candidates, refreshCandidatePairs adds the pairs that are
 * still absent, so it can be called repeatedly. The component's state is guarded by the agent
 * mutex, while the DNS helper has a lock of its own because its answers arrive from the resolver.
 */
#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"

namespace Ice {

Channel* Allocation::findChannel(const IpAddress& peer, uint16_t port) const {
    for (const auto& c : channels) {
        if (sameEndpoint(c->peer, c->peerPort, peer, port)) return c.get();
    }
    return nullptr;
}

Channel* Allocation::findChannelByNumber(uint16_t number) const {
    for (const auto& c : channels) {
        if (c->number == number) return c.get();
    }
    return nullptr;
}

AllocationTcpState* Allocation::findTcpState(const IpAddress& remote, uint16_t port) const {
    for (const auto& t : tcpStates) {
        if (sameEndpoint(t->remote, t->remotePort, remote, port)) return t.get();
    }
    return nullptr;
}

AllocationTcpState* Allocation::findTcpState(uint32_t connectionId) const {
    for (const auto& t : tcpStates) {
        if (t->connectionId == connectionId) return t.get();
    }
    return nullptr;
}

Channel* Allocation::findChannelByBind(const uint8_t id[16]) const {
    for (const auto& c : channels) {
        // An id counts only while its bind is in flight, so a late or repeated answer does not
        // match the old bytes left in bindId.
        if (c->bindInFlight && std::memcmp(c->bindId, id, 16) == 0) return c.get();
    }
    return nullptr;
}

ComponentImplementation::ComponentImplementation(AgentImplementation* agent,
                                                 const ComponentConfiguration& configuration,
                                                 ComponentOwner* owner)
    : m_agent(agent),
      m_componentId(configuration.componentId),
      m_owner(owner),
      m_configuration(configuration) {
    // The configuration is the component's own copy. Forcing the terminator and capping baseCount
    // here lets later code use strlen on the name and loop over bases without checking again.
    m_configuration.turnHostName[sizeof m_configuration.turnHostName - 1] = 0;
    if (m_configuration.baseCount > MAX_LOCAL_BASES) m_configuration.baseCount = MAX_LOCAL_BASES;
}

ComponentImplementation::~ComponentImplementation() {
    m_startCanary = 0xDEADBEEF;
}

// Tears the component down and frees it, so the caller's pointer is dead on return. The runtime
// hold is taken before the agent mutex, and both are released only after the delete.
void ComponentImplementation::destroy() {
    RuntimeIceMutexHold ice(m_agent->managed());
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    // Cleared first, so nothing that runs during the teardown can call back into the owner.
    m_owner = nullptr;
    m_dns.cancel();
    // Transactions and pairs refer to allocations and their channels, so they go before the
    // allocations do.
    m_transactions.clear();
    m_checkList.clear();
    m_allocations.clear();
    m_agent->removeComponent(this);
    delete this;  // the agent and its mutex live on
}

void ComponentImplementation::agentMutexHeld() const {
    // Weaker than proof of ownership: it fires only when the mutex is definitely not locked, and
    // it vanishes in builds that define NDEBUG.
    assert(vn_mutex_get_status(m_agent->m_mutex.handle()) != VnMutexStatus_DefinitelyNotLocked);
}

// --- activation and candidates --------------------------------------------

void ComponentDnsHelper::addressResult(const IpAddress& address) {
    VnStdLock hold(m_mutex);
    // Keeps the first four addresses and drops the rest; takeResult copies up to that many into
    // the caller's array.
    if (m_count < 4) m_addresses[m_count++] = address;
}

void ComponentDnsHelper::lookupComplete() {
    // All under the lock: cancel() takes it, so once the component is gone
    // no callback is still inside the helper.
    VnStdLock hold(m_mutex);
    // The lookup is over, so its handle is dropped and a later cancel() will not pass it to the
    // resolver.
    m_lookup = nullptr;
    m_done = true;
    if (wakeRuntime) runtimeWake();
}

void ComponentDnsHelper::lookupFailed() {
    // Failure ends the lookup in the same way. With no addresses stored, processDnsResult sees a
    // count of 0 and reports the problem.
    lookupComplete();
}

bool ComponentDnsHelper::start(const char* host) {
    // Ends an earlier lookup first, so its addresses cannot mix with those of the new one.
    cancel();
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    if (!resolver) return false;
    {
        VnStdLock hold(m_mutex);
        // Reset before the request is made, because answers may arrive while lookupAddress is
        // still running. The lock is let go for that call, since the callbacks take it themselves.
        m_count = 0;
        m_done = false;
    }
    Dns::DnsLookup* lookup = resolver->lookupAddress(this, host, Dns::ADDRESS_A, 0);
    VnStdLock hold(m_mutex);
    // If the lookup completed before this line, its handle is already spent and must not be
    // stored. The result is still true, as an answer is waiting.
    if (lookup && !m_done) m_lookup = lookup;
    return lookup != nullptr;
}

void ComponentDnsHelper::cancel() {
    Dns::DnsLookup* lookup;
    {
        VnStdLock hold(m_mutex);
        // The handle is taken under the lock but cancelled outside it: a callback in progress
        // needs the same lock, and waiting for it while holding that lock could deadlock. Clearing
        // m_done also throws away an answer nobody has collected.
        lookup = m_lookup;
        m_lookup = nullptr;
        m_done = false;
    }
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    if (lookup && resolver) resolver->cancel(lookup);
}

bool ComponentDnsHelper::pending() {
    VnStdLock hold(m_mutex);
    // True when a finished answer waits to be collected, not while a lookup is running.
    return m_done;
}

bool ComponentDnsHelper::takeResult(IpAddress* addresses, uint32_t* count) {
    VnStdLock hold(m_mutex);
    if (!m_done) return false;
    // Each answer is handed out once. True with a count of 0 means the lookup ended without an
    // address.
    m_done = false;
    *count = m_count;
    std::copy(m_addresses, m_addresses + m_count, addresses);
    return true;
}

// Settles the TURN server address of each base, then activates the bases. A literal address is
// used at once, a name goes through DNS, and with no host name the bases keep the addresses they
// came with.
void ComponentImplementation::activate() {
    if (m_configuration.turnHostName[0]) {
        m_agent->log("$CYAN$activate component - hostname \"%s\"", m_configuration.turnHostName);
        IpAddress literal;
        if (ip_address_parse(&literal, m_configuration.turnHostName,
                             std::strlen(m_configuration.turnHostName))) {
            for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
                LocalBase& base = m_configuration.bases[i];
                // A server can be reached only from a base of its own address family, so with an
                // IPv4 literal the IPv6 bases are left without one.
                if (ip_address_same_type(&base.baseAddress, &literal))
                    base.turnServerAddress = literal;
                else
                    ip_address_set_invalid(&base.turnServerAddress);
            }
        } else {
            m_dns.wakeRuntime = m_agent->managed();
            m_agent->log("resolving \"%s\" for %s", m_configuration.turnHostName,
                         m_agent->configuration().agentName);
            if (m_dns.start(m_configuration.turnHostName)) {
                m_dnsStarted = true;
                return;  // the bases are activated when the answer comes
            }
            m_agent->reportProblem(TURN_PROBLEM_DNS);
            // A lookup that cannot start does not stop activation: the bases lose their server but
            // still supply host candidates.
            for (uint32_t i = 0; i < m_configuration.baseCount; ++i)
                ip_address_set_invalid(&m_configuration.bases[i].turnServerAddress);
        }
    }
    activateBases();
}

// Finishes the activation that activate() put off. It keeps the first address of each family and
// gives each base the one that fits. After a failed lookup both are null, so the bases go on
// without a server.
void ComponentImplementation::processDnsResult() {
    IpAddress addresses[4];
    uint32_t count = 0;
    // Nothing to collect leaves m_dnsStarted set, so the next timer pass looks again.
    if (!m_dns.takeResult(addresses, &count)) return;
    m_dnsStarted = false;
    const char* host = m_configuration.turnHostName;
    const char* agentName = m_agent->configuration().agentName;
    const IpAddress* v4 = nullptr;
    const IpAddress* v6 = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        if (addresses[i].type == IP_ADDRESS_V4 && !v4) v4 = &addresses[i];
        if (addresses[i].type == IP_ADDRESS_V6 && !v6) v6 = &addresses[i];
    }
    if (count) {
        m_agent->log("resolution of \"%s\" for %s succeeded; results: %u", host, agentName, count);
        if (v4)
            m_agent->log("resolution of \"%s\" for %s using IPv4 %I:%u", host, agentName, v4, 0u);
        if (v6)
            m_agent->log("resolution of \"%s\" for %s using IPv6 %#I:%u", host, agentName, v6, 0u);
    } else {
        m_agent->log("resolution of \"%s\" for %s failed", host, agentName);
        m_agent->reportProblem(TURN_PROBLEM_DNS);
        m_agent->log("ICE: DNS failure for hostname \"%s\" - no results", host);
    }
    for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
        LocalBase& base = m_configuration.bases[i];
        const IpAddress* match = base.baseAddress.type == IP_ADDRESS_V6 ? v6 : v4;
        if (match)
            base.turnServerAddress = *match;
        else
            ip_address_set_invalid(&base.turnServerAddress);
    }
    activateBases();
}

void ComponentImplementation::activateBases() {
    m_agent->log("activate component %p", static_cast<void*>(this));
    m_activated = true;
    // Tells whether at least one answer from a server is still to come, which decides who reports
    // the end of gathering.
    bool allocateSent = false;
    for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
        const LocalBase& base = m_configuration.bases[i];
        // Bases that already have an allocation are skipped, so after reconfigure only the new
        // ones are set up and running allocations are not disturbed.
        if (allocationFor(base.baseAddress, base.basePort)) continue;
        Allocation* allocation = createAllocation(base);
        if (!allocation) {
            m_agent->log("failed to create allocation for base %I:%u", &base.baseAddress,
                         unsigned(base.basePort));
            continue;
        }
        // A request needs a server, a user name and a password. Without all three the allocation
        // serves only as a host base: its server address is cleared and its state set to
        // ALLOCATION_DESTROYED.
        if (allocation->hasTurn() && base.turnUserLength && base.turnPasswordLength) {
            if (turn(allocation).allocate(false))
                allocateSent = true;
            else
                m_agent->log("failed to send create message for allocation %p",
                             static_cast<void*>(allocation));
        } else {
            if (allocation->hasTurn())
                m_agent->log("STUN binding requests to STUN server not yet supported");
            ip_address_set_invalid(&allocation->turnAddress);
            allocation->turnPort = 0;
            turn(allocation).setState(ALLOCATION_DESTROYED);
        }
    }
    // With no request sent, TurnHost::allocationSettled will not be reached from here, so
    // gathering is reported complete and the pairs are built at once.
    if (!allocateSent) {
        m_agent->componentCandidateInformationGathered();
        refreshCandidatePairs();
    }
}

uint32_t ComponentImplementation::foundationNumber(const Allocation* allocation,
                                                   uint32_t typeOffset) const {
    // Each allocation owns a block of four numbers, so its candidate types cannot collide with
    // those of its neighbours. The first yields 1, 2 and 3 for offsets 0 to 2; for the second,
    // position 1 with offset 2 gives 1 + 4 + 2 = 7. The numbers depend on list order, so erasing
    // an allocation shifts those behind it.
    uint32_t position = 0;
    for (const auto& a : m_allocations) {
        if (a.get() == allocation) break;
        ++position;
    }
    return 1 + 4 * position + typeOffset;
}

// Fills out with host, server reflexive and relayed candidates, allocation by allocation, and
// returns how many were written. The cap at MAX_CANDIDATES matches the arrays that callers in this
// class pass.
uint32_t ComponentImplementation::localCandidates(LocalCandidate* out, uint32_t maximum) const {
    if (maximum > MAX_CANDIDATES) maximum = MAX_CANDIDATES;
    uint32_t count = 0;
    ComponentImplementation* other = m_agent->otherComponent(this);
    for (const auto& allocation : m_allocations) {
        const LocalBase& base = allocation->base;
        const uint32_t foundation = foundationNumber(allocation.get(), 0);
        auto add = [&](uint32_t type, const IpAddress& address, uint16_t port,
                       const IpAddress& related, uint16_t relatedPort, uint32_t offset) {
            // When the array is full, further candidates are dropped silently.
            if (count >= maximum) return;
            LocalCandidate& c = out[count++];
            c = LocalCandidate{};
            vn_snprintf(c.candidate.foundation, sizeof c.candidate.foundation, "%u",
                        foundation + offset);
            c.candidate.type = type;
            c.candidate.transport = base.transport;
            c.candidate.priority =
                candidatePriority(type, componentId(), base.tunnel, base.secondInterface);
            c.candidate.address = address;
            c.candidate.port = port;
            c.candidate.relatedAddress = related;
            c.candidate.relatedPort = relatedPort;
            c.tunnel = base.tunnel;
            c.secondInterface = base.secondInterface;
            c.baseAddress = base.baseAddress;
            c.basePort = base.basePort;
        };
        IpAddress wildcard;
        ip_address_init(&wildcard, IP_ADDRESS_V4);
        add(CANDIDATE_HOST, base.baseAddress, base.basePort, wildcard, 0, 0);
        bool offer = true;
        if (other) {
            other->agentMutexHeld();
            // With a second component, server-derived candidates are held back until that
            // component has an allocation on the same base address whose mapped and relayed
            // addresses are both known. Host candidates do not wait. The ports differ between
            // components, so only the address is compared.
            offer = false;
            for (const auto& o : other->allocations()) {
                if (ip_address_equal(&o->base.baseAddress, &base.baseAddress) && o->mappedKnown &&
                    o->relayedKnown)
                    offer = true;
            }
        }
        if (!offer) continue;
        // A mapped address equal to the base means no translation lies between, so the candidate
        // would only repeat the host one.
        if (allocation->mappedKnown && !sameEndpoint(allocation->mapped, allocation->mappedPort,
                                                     base.baseAddress, base.basePort))
            add(CANDIDATE_SERVER_REFLEXIVE, allocation->mapped, allocation->mappedPort,
                base.baseAddress, base.basePort, 1);
        // The related address of a relayed candidate is the mapped one, while a reflexive
        // candidate names its base.
        if (allocation->relayedKnown)
            add(CANDIDATE_RELAYED, allocation->relayed, allocation->relayedPort, allocation->mapped,
                allocation->mappedPort, 2);
    }
    return count;
}

uint32_t ComponentImplementation::getLocalCandidates(Candidate* out, uint32_t maximum) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    // The internal form also carries the base and tunnel data; only the plain candidate is copied
    // out. The count is bounded both by maximum and by the size of this array.
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, maximum);
    for (uint32_t i = 0; i < n; ++i) out[i] = local[i].candidate;
    return n;
}

uint32_t ComponentImplementation::getRemoteCandidates(Candidate* out, uint32_t maximum) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    uint32_t n = std::min(maximum, m_remoteCount);
    for (uint32_t i = 0; i < n; ++i) out[i] = m_remote[i];
    return n;
}

uint64_t ComponentImplementation::lastActivityTime() {
    VnNamedMutexLock hold(m_agent->m_mutex);
    // The later of the two times counts, so traffic of either kind is enough to show that the peer
    // is alive.
    return std::max(m_lastKeepaliveReceived, m_lastKeepaliveResponseReceived);
}

bool ComponentImplementation::getTurnServerAddress(IpAddress* address) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    for (const auto& allocation : m_allocations) {
        if (ip_address_is_valid(&allocation->base.turnServerAddress)) {
            *address = allocation->base.turnServerAddress;
            return true;
        }
    }
    return false;
}

bool ComponentImplementation::channelPeer(const IpAddress& server, uint16_t serverPort,
                                          uint16_t number, IpAddress* peer, uint16_t* peerPort) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    for (const auto& allocation : m_allocations) {
        // Channel numbers have meaning only at the server that relays them, so the server endpoint
        // is compared first. The first allocation there that knows the number answers; on false
        // the outputs are untouched.
        if (!sameEndpoint(allocation->base.turnServerAddress, allocation->base.turnServerPort,
                          server, serverPort))
            continue;
        if (const Channel* channel = allocation->findChannelByNumber(number)) {
            *peer = channel->peer;
            *peerPort = channel->peerPort;
            return true;
        }
    }
    return false;
}

Allocation* ComponentImplementation::allocationFor(const IpAddress& address, uint16_t port) const {
    for (const auto& allocation : m_allocations) {
        // The base address and port are the identity of an allocation throughout this class;
        // transport is not compared.
        if (sameEndpoint(allocation->base.baseAddress, allocation->base.basePort, address, port))
            return allocation.get();
    }
    return nullptr;
}

// --- pairs ------------------------------------------------------------------

void ComponentImplementation::refreshCandidatePairs() {
    m_agent->log("$CYAN$refreshCandidatePairs");
    LocalCandidate local[MAX_CANDIDATES];
    // The candidates are rebuilt on each call, so addresses learned since the last one take part
    // without further bookkeeping.
    uint32_t localCount = localCandidates(local, MAX_CANDIDATES);
    for (uint32_t l = 0; l < localCount; ++l) {
        for (uint32_t r = 0; r < m_remoteCount; ++r) {
            const Candidate& remote = m_remote[r];
            if (!ip_address_same_type(&local[l].candidate.address, &remote.address)) continue;
            // Existing pairs are left alone, which keeps the state of their checks across repeated
            // calls.
            if (m_checkList.paired(local[l].candidate, remote)) continue;
            Allocation* allocation = allocationFor(local[l].baseAddress, local[l].basePort);
            if (!allocation) {
                m_agent->log("$RED$allocation == NULL (%s:%u)",
                             "Ice::ComponentImplementation::refreshCandidatePairs",
                             unsigned(__LINE__));
                continue;
            }
            Channel* channel = nullptr;
            // Traffic through the relay needs a channel to the peer. An existing one is reused,
            // otherwise one is opened; if that fails the pair is skipped and tried again at the
            // next refresh.
            if (local[l].candidate.type == CANDIDATE_RELAYED) {
                channel = allocation->findChannel(remote.address, remote.port);
                if (!channel) {
                    channel = turn(allocation).openChannel(remote.address, remote.port);
                }
                if (!channel) continue;
            }
            // An accepted TCP base pairs only with the far ends of its connections.
            if (allocation->base.transport == 2 &&
                !allocation->findTcpState(remote.address, remote.port))
                continue;
            m_agent->log("$GREEN$new candidate pair - %I:%u to %I:%u", &local[l].candidate.address,
                         unsigned(local[l].candidate.port), &remote.address, unsigned(remote.port));
            if (!m_checkList.makePair(local[l], remote, channel, __FILE__, __LINE__))
                m_agent->log("couldn't create candidate pair");
        }
    }
    // Runs even when this call added no pair, so existing pairs also get their next check.
    if (!m_checkList.empty()) {
        m_agent->log("$RED$state candidate checks - %u candidates", unsigned(m_checkList.size()));
        m_checkList.performNextCheck();
    }
}

// Replaces the remote candidates and brings the pairs in line with them. A significant change
// discards all pairs, a lesser one only those whose remote end has gone. Remote credentials must
// be set first, or the call is refused. Entries beyond MAX_CANDIDATES are ignored.
bool ComponentImplementation::configureRemoteCandidates(const Candidate* candidates,
                                                        uint32_t count) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    if (!m_agent->remoteCredentialsSet()) {
        m_agent->log("$RED$configureRemoteCandidates before remote credentials");
        return false;
    }
    uint32_t n = std::min<uint32_t>(count, MAX_CANDIDATES);
    // An empty or shorter list is significant, and so is one that shares no candidate with the old
    // list. Going from 3 to 2 is significant; going from 2 to 3 with one in common is not. The
    // first list has nothing to match, so it is significant too.
    bool significant = n == 0 || n < m_remoteCount;
    if (!significant) {
        bool anyEqual = false;
        for (uint32_t i = 0; i < n && !anyEqual; ++i) {
            for (uint32_t j = 0; j < m_remoteCount; ++j) {
                if (candidates[i].type == m_remote[j].type &&
                    candidates[i].transport == m_remote[j].transport &&
                    sameEndpoint(candidates[i].address, candidates[i].port, m_remote[j].address,
                                 m_remote[j].port))
                    anyEqual = true;
            }
        }
        significant = !anyEqual;
    }
    m_agent->log("$GREEN$configureRemoteCandidates significantChange : %u", unsigned(significant));
    if (significant) {
        // The comparison had to finish before this point, because m_remote is overwritten below.
        m_agent->significantRemoteChange();
        if (n == 0) {
            for (const auto& allocation : m_allocations) allocation->channels.clear();
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        m_remote[i] = candidates[i];
        // The foundation comes from the caller, so its terminator is forced before it is used as a
        // string.
        m_remote[i].foundation[sizeof m_remote[i].foundation - 1] = 0;
        m_agent->log("$GREEN$component %u remote %u.  type:%u  %I:%u", componentId(), i,
                     m_remote[i].type, &m_remote[i].address, unsigned(m_remote[i].port));
    }
    m_remoteCount = n;
    bool validDestroyed = false;
    if (significant) {
        m_checkList.destroyAllPairs();
    } else if (m_configured) {
        // Collected first and destroyed afterwards, so the pair list does not change while it is
        // being walked.
        std::vector<CandidatePair*> gone;
        for (const auto& pair : m_checkList.pairs()) {
            // Peer reflexive remotes are learned from checks and not from signalling, so their
            // absence from the list says nothing about them.
            if (pair->remote.type == CANDIDATE_PEER_REFLEXIVE) continue;
            bool present = false;
            for (uint32_t i = 0; i < n; ++i) {
                if (sameEndpoint(pair->remote.address, pair->remote.port, m_remote[i].address,
                                 m_remote[i].port))
                    present = true;
            }
            if (!present) gone.push_back(pair.get());
        }
        for (CandidatePair* pair : gone) {
            m_agent->log("$RED$destroying pair:%p", static_cast<void*>(pair));
            // Has to be read before destroyPair, after which the pair may no longer be touched.
            validDestroyed = validDestroyed || pair->onValidList;
            m_checkList.destroyPair(pair);
        }
    }
    refreshCandidatePairs();
    m_configured = true;
    // Nomination is looked at again only when a pair it could rest on may be gone, and after the
    // refresh, so that new pairs can be considered.
    if (significant || validDestroyed) m_checkList.refreshNomination();
    return true;
}

void ComponentImplementation::reconfigure(const ComponentConfiguration& configuration) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    // Compares the bases in order, by endpoint, tunnel, interface and transport. The host name and
    // credentials take no part, so a call that changes only those returns without effect.
    bool same = configuration.baseCount == m_configuration.baseCount;
    for (uint32_t i = 0; same && i < configuration.baseCount && i < MAX_LOCAL_BASES; ++i) {
        const LocalBase& a = configuration.bases[i];
        const LocalBase& b = m_configuration.bases[i];
        same = sameEndpoint(a.baseAddress, a.basePort, b.baseAddress, b.basePort) &&
               a.tunnel == b.tunnel && a.secondInterface == b.secondInterface &&
               a.transport == b.transport;
    }
    if (same) return;
    m_agent->log("$GREEN$reconfiguring component %p", static_cast<void*>(this));
    uint32_t keepCount = std::min<uint32_t>(configuration.baseCount, MAX_LOCAL_BASES);
    std::vector<Allocation*> gone;
    for (const auto& allocation : m_allocations) {
        bool present = false;
        for (uint32_t i = 0; i < keepCount; ++i) {
            if (sameEndpoint(configuration.bases[i].baseAddress, configuration.bases[i].basePort,
                             allocation->base.baseAddress, allocation->base.basePort))
                present = true;
        }
        // An allocation whose base endpoint is still listed survives with its server state and
        // channels; only the others are removed.
        if (!present) gone.push_back(allocation.get());
    }
    bool validDestroyed = false;
    for (Allocation* allocation : gone) {
        std::vector<CandidatePair*> pairs;
        // Pairs go before their allocation. They are matched by local base, which also finds the
        // reflexive and relayed pairs of that base.
        for (const auto& pair : m_checkList.pairs()) {
            if (sameEndpoint(pair->local.baseAddress, pair->local.basePort,
                             allocation->base.baseAddress, allocation->base.basePort))
                pairs.push_back(pair.get());
        }
        for (CandidatePair* pair : pairs) {
            validDestroyed = validDestroyed || pair->onValidList;
            m_checkList.destroyPair(pair);
        }
        for (const auto& t : m_transactions) {
            if (t->allocation == allocation) {
                // The transaction outlives its allocation, so the pointer is cleared before the
                // erase below would leave it dangling. With ended set, processTimeouts destroys it
                // at its deadline and does not send it again.
                t->allocation = nullptr;
                t->ended = true;
            }
        }
        m_allocations.erase(std::find_if(
            m_allocations.begin(), m_allocations.end(),
            [&](const std::unique_ptr<Allocation>& a) { return a.get() == allocation; }));
    }
    m_configuration = configuration;
    m_configuration.baseCount = keepCount;
    // May return with a DNS lookup still running. The refresh that follows then works with the
    // allocations that are left, and processDnsResult brings in the new bases later.
    activate();
    refreshCandidatePairs();
    if (validDestroyed) m_checkList.refreshNomination();
}

// --- the check list's host ---------------------------------------------------

uint64_t ComponentImplementation::CheckHost::now() {
    m_component.agentMutexHeld();
    return m_component.m_agent->now();
}

void ComponentImplementation::CheckHost::vlog(const char* format, va_list args) {
    m_component.agentMutexHeld();
    m_component.m_agent->vlog(format, args);
}

bool ComponentImplementation::CheckHost::controlling() {
    m_component.agentMutexHeld();
    return m_component.m_agent->isControlling();
}

void ComponentImplementation::CheckHost::startCheck(CandidatePair* pair) {
    m_component.agentMutexHeld();
    // The check list only decides which pair is due; building and sending the check is left to the
    // component.
    m_component.createConnectivityCheck(pair, false);
}

void ComponentImplementation::CheckHost::deadlineSet(uint64_t due) {
    runtimeDeadlineSet(due);
}

void ComponentImplementation::CheckHost::nominatedPairAnswered() {
    m_component.agentMutexHeld();
    m_component.m_agent->componentNominatedCandidate();
}

// --- timers -----------------------------------------------------------------

void ComponentImplementation::processTimeouts(uint64_t now) {
    if (m_dnsStarted && m_dns.pending()) processDnsResult();
    // Walked by index, so an allocation added from inside onTimer does not invalidate the loop.
    for (size_t i = 0; i < m_allocations.size(); ++i) {
        turn(m_allocations[i].get()).onTimer(now);
    }
    m_checkList.onTimer(now);
    // Handling one transaction can create or destroy others, so the due ones are gathered before
    // any is handled.
    std::vector<Transaction*> due;
    for (const auto& t : m_transactions) {
        if (t->deadline && now >= t->deadline) due.push_back(t.get());
    }
    for (Transaction* t : due) {
        bool alive = false;
        // An earlier step may have destroyed this one. The pointer is only compared here and is
        // not followed until it is found in the list again.
        for (const auto& u : m_transactions) alive = alive || u.get() == t;
        if (!alive) continue;
        // Disarmed before the send, so it comes due again only if a new deadline is set.
        t->deadline = 0;
        if (t->ended)
            destroyTransaction(t);
        else
            sendData(t);
    }
}

// Returns the earliest time at which processTimeouts has work, or UINT64_MAX when nothing is
// scheduled. A deadline of 0 means unset and is passed over: 0, 500 and 300 give 300.
uint64_t ComponentImplementation::nextDeadline() const {
    uint64_t next = UINT64_MAX;
    auto consider = [&](uint64_t d) {
        if (d && d < next) next = d;
    };
    consider(m_checkList.nextDeadline());
    // A waiting DNS answer has no time of its own, so 1 is used as a time already past, which
    // makes the next pass due at once.
    if (m_dnsStarted && const_cast<ComponentDnsHelper&>(m_dns).pending()) next = 1;
    for (const auto& a : m_allocations) {
        // The session is a temporary built around the allocation, so its timers have to be kept
        // outside the session object.
        uint64_t due = TurnSession(*a, m_turnHost).nextDeadline();
        if (due < next) next = due;
    }
    for (const auto& t : m_transactions) consider(t->deadline);
    return next;
}

}  // namespace Ice
