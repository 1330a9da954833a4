#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"
#include "protocols/ice/src/turn_messages.h"
#include "protocols/ice/stun/byte_order.h"

namespace Ice {

namespace {

bool sameEndpoint(const IpAddress& a, uint16_t ap, const IpAddress& b, uint16_t bp) {
    return ap == bp && ip_address_equal(&a, &b);
}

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

// Case-insensitive search for "Unauthorized".
bool mentionsUnauthorized(const char* text) {
    const char* word = "unauthorized";
    size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && (p[i] | 0x20) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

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
    m_configuration.turnHostName[sizeof m_configuration.turnHostName - 1] = 0;
    if (m_configuration.baseCount > MAX_LOCAL_BASES) m_configuration.baseCount = MAX_LOCAL_BASES;
}

ComponentImplementation::~ComponentImplementation() {
    m_startCanary = 0xDEADBEEF;
}

void ComponentImplementation::destroy() {
    RuntimeIceMutexHold ice(m_agent->managed());
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    m_owner = nullptr;
    m_dns.cancel();
    m_transactions.clear();
    m_pairs.clear();
    m_triggered.clear();
    m_allocations.clear();
    m_agent->removeComponent(this);
    delete this;  // the agent and its mutex live on
}

void ComponentImplementation::agentMutexHeld() const {
    assert(vn_mutex_get_status(m_agent->m_mutex.handle()) != VnMutexStatus_DefinitelyNotLocked);
}

// --- activation and candidates --------------------------------------------

void ComponentDnsHelper::addressResult(const IpAddress& address) {
    VnStdLock hold(m_mutex);
    if (m_count < 4) m_addresses[m_count++] = address;
}

void ComponentDnsHelper::lookupComplete() {
    // All under the lock: cancel() takes it, so once the component is gone
    // no callback is still inside the helper.
    VnStdLock hold(m_mutex);
    m_lookup = nullptr;
    m_done = true;
    if (wakeRuntime) runtimeWake();
}

void ComponentDnsHelper::lookupFailed() {
    lookupComplete();
}

bool ComponentDnsHelper::start(const char* host) {
    cancel();
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    if (!resolver) return false;
    {
        VnStdLock hold(m_mutex);
        m_count = 0;
        m_done = false;
    }
    Dns::DnsLookup* lookup = resolver->lookupAddress(this, host, Dns::ADDRESS_A, 0);
    VnStdLock hold(m_mutex);
    if (lookup && !m_done) m_lookup = lookup;
    return lookup != nullptr;
}

void ComponentDnsHelper::cancel() {
    Dns::DnsLookup* lookup;
    {
        VnStdLock hold(m_mutex);
        lookup = m_lookup;
        m_lookup = nullptr;
        m_done = false;
    }
    Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
    if (lookup && resolver) resolver->cancel(lookup);
}

bool ComponentDnsHelper::pending() {
    VnStdLock hold(m_mutex);
    return m_done;
}

bool ComponentDnsHelper::takeResult(IpAddress* addresses, uint32_t* count) {
    VnStdLock hold(m_mutex);
    if (!m_done) return false;
    m_done = false;
    *count = m_count;
    std::copy(m_addresses, m_addresses + m_count, addresses);
    return true;
}

void ComponentImplementation::activate() {
    if (m_configuration.turnHostName[0]) {
        m_agent->log("$CYAN$activate component - hostname \"%s\"", m_configuration.turnHostName);
        IpAddress literal;
        if (ip_address_parse(&literal, m_configuration.turnHostName,
                             std::strlen(m_configuration.turnHostName))) {
            for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
                LocalBase& base = m_configuration.bases[i];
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
            for (uint32_t i = 0; i < m_configuration.baseCount; ++i)
                ip_address_set_invalid(&m_configuration.bases[i].turnServerAddress);
        }
    }
    activateBases();
}

void ComponentImplementation::processDnsResult() {
    IpAddress addresses[4];
    uint32_t count = 0;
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
    bool allocateSent = false;
    for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
        const LocalBase& base = m_configuration.bases[i];
        if (allocationFor(base.baseAddress, base.basePort)) continue;
        Allocation* allocation = createAllocation(base);
        if (!allocation) {
            m_agent->log("failed to create allocation for base %I:%u", &base.baseAddress,
                         unsigned(base.basePort));
            continue;
        }
        if (allocation->hasTurn() && base.turnUserLength && base.turnPasswordLength) {
            if (sendAllocate(allocation, false))
                allocateSent = true;
            else
                m_agent->log("failed to send create message for allocation %p",
                             static_cast<void*>(allocation));
        } else {
            if (allocation->hasTurn())
                m_agent->log("STUN binding requests to STUN server not yet supported");
            ip_address_set_invalid(&allocation->turnAddress);
            allocation->turnPort = 0;
            setAllocationState(allocation, ALLOCATION_DESTROYED);
        }
    }
    if (!allocateSent) {
        m_agent->componentCandidateInformationGathered();
        refreshCandidatePairs();
    }
}

uint32_t ComponentImplementation::foundationNumber(const Allocation* allocation,
                                                   uint32_t typeOffset) const {
    uint32_t position = 0;
    for (const auto& a : m_allocations) {
        if (a.get() == allocation) break;
        ++position;
    }
    return 1 + 4 * position + typeOffset;
}

uint32_t ComponentImplementation::localCandidates(LocalCandidate* out, uint32_t maximum) const {
    if (maximum > MAX_CANDIDATES) maximum = MAX_CANDIDATES;
    uint32_t count = 0;
    ComponentImplementation* other = m_agent->otherComponent(this);
    for (const auto& allocation : m_allocations) {
        const LocalBase& base = allocation->base;
        const uint32_t foundation = foundationNumber(allocation.get(), 0);
        auto add = [&](uint32_t type, const IpAddress& address, uint16_t port,
                       const IpAddress& related, uint16_t relatedPort, uint32_t offset) {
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
            offer = false;
            for (const auto& o : other->allocations()) {
                if (ip_address_equal(&o->base.baseAddress, &base.baseAddress) && o->mappedKnown &&
                    o->relayedKnown)
                    offer = true;
            }
        }
        if (!offer) continue;
        if (allocation->mappedKnown && !sameEndpoint(allocation->mapped, allocation->mappedPort,
                                                     base.baseAddress, base.basePort))
            add(CANDIDATE_SERVER_REFLEXIVE, allocation->mapped, allocation->mappedPort,
                base.baseAddress, base.basePort, 1);
        if (allocation->relayedKnown)
            add(CANDIDATE_RELAYED, allocation->relayed, allocation->relayedPort, allocation->mapped,
                allocation->mappedPort, 2);
    }
    return count;
}

uint32_t ComponentImplementation::getLocalCandidates(Candidate* out, uint32_t maximum) {
    VnNamedMutexLock hold(m_agent->m_mutex);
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

Allocation* ComponentImplementation::allocationFor(const IpAddress& address, uint16_t port) const {
    for (const auto& allocation : m_allocations) {
        if (sameEndpoint(allocation->base.baseAddress, allocation->base.basePort, address, port))
            return allocation.get();
    }
    return nullptr;
}

// --- pairs ------------------------------------------------------------------

uint64_t ComponentImplementation::pairPriority(const LocalCandidate& local,
                                               const Candidate& remote) const {
    uint64_t g = m_agent->isControlling() ? local.candidate.priority : remote.priority;
    uint64_t d = m_agent->isControlling() ? remote.priority : local.candidate.priority;
    uint64_t priority = (uint64_t(1) << 32) * std::min(g, d) + 2 * std::max(g, d) + (g > d ? 1 : 0);
    return priority + std::strtoul(local.candidate.foundation, nullptr, 10);
}

CandidatePair* ComponentImplementation::makePair(const LocalCandidate& local,
                                                 const Candidate& remote, Channel* channel,
                                                 const char* file, int line) {
    uint64_t priority = pairPriority(local, remote);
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
    if (replaced) {
        pair->pruned = true;
        pair->prunedLocal = replaced->local;
        pair->prunedRemote = replaced->remote;
        destroyPair(replaced);
    }
    CandidatePair* raw = pair.get();
    auto position = std::find_if(
        m_pairs.begin(), m_pairs.end(),
        [&](const std::unique_ptr<CandidatePair>& p) { return p->priority < priority; });
    m_pairs.insert(position, std::move(pair));
    return raw;
}

void ComponentImplementation::destroyPair(CandidatePair* pair) {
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

void ComponentImplementation::setPairState(CandidatePair* pair, uint32_t state) {
    pair->state = state;
    if (state == PAIR_IN_PROGRESS) pair->onCheckList = false;
    if (state == PAIR_SUCCEEDED) {
        if (!pair->firstSucceeded) pair->firstSucceeded = m_agent->now();
        pair->keepaliveFailure = 0;
    }
    if (state == PAIR_FAILED) {
        pair->firstSucceeded = 0;
        pair->onCheckList = false;
        if (pair->transaction) {
            pair->transaction->pair = nullptr;
            pair->transaction = nullptr;
        }
    }
    if (state != PAIR_SUCCEEDED) pair->onValidList = false;
}

void ComponentImplementation::addValid(CandidatePair* pair) {
    pair->onValidList = true;
    m_triggered.erase(std::remove(m_triggered.begin(), m_triggered.end(), pair), m_triggered.end());
    pair->triggered = false;
}

std::vector<CandidatePair*> ComponentImplementation::validList() const {
    std::vector<CandidatePair*> list;
    for (const auto& pair : m_pairs) {
        if (pair->onValidList) list.push_back(pair.get());
    }
    return list;
}

void ComponentImplementation::triggerCheck(CandidatePair* pair) {
    if (!pair->triggered) {
        pair->triggered = true;
        m_triggered.push_back(pair);
    }
}

void ComponentImplementation::refreshCandidatePairs() {
    m_agent->log("$CYAN$refreshCandidatePairs");
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t localCount = localCandidates(local, MAX_CANDIDATES);
    for (uint32_t l = 0; l < localCount; ++l) {
        for (uint32_t r = 0; r < m_remoteCount; ++r) {
            const Candidate& remote = m_remote[r];
            if (!ip_address_same_type(&local[l].candidate.address, &remote.address)) continue;
            bool paired = false;
            for (const auto& pair : m_pairs) {
                if (pair->local.candidate.type == local[l].candidate.type &&
                    pair->remote.type == remote.type &&
                    sameEndpoint(pair->local.candidate.address, pair->local.candidate.port,
                                 local[l].candidate.address, local[l].candidate.port) &&
                    sameEndpoint(pair->remote.address, pair->remote.port, remote.address,
                                 remote.port))
                    paired = true;
            }
            if (paired) continue;
            Allocation* allocation = allocationFor(local[l].baseAddress, local[l].basePort);
            if (!allocation) {
                m_agent->log("$RED$allocation == NULL (%s:%u)",
                             "Ice::ComponentImplementation::refreshCandidatePairs",
                             unsigned(__LINE__));
                continue;
            }
            Channel* channel = nullptr;
            if (local[l].candidate.type == CANDIDATE_RELAYED) {
                channel = allocation->findChannel(remote.address, remote.port);
                if (!channel) {
                    channel = createChannel(allocation, remote.address, remote.port);
                    if (channel) bindChannel(allocation, channel);
                }
                if (!channel) continue;
            }
            // An accepted TCP base pairs only with the far ends of its connections.
            if (allocation->base.transport == 2 &&
                !allocation->findTcpState(remote.address, remote.port))
                continue;
            m_agent->log("$GREEN$new candidate pair - %I:%u to %I:%u", &local[l].candidate.address,
                         unsigned(local[l].candidate.port), &remote.address, unsigned(remote.port));
            if (!makePair(local[l], remote, channel, __FILE__, __LINE__))
                m_agent->log("couldn't create candidate pair");
        }
    }
    if (!m_pairs.empty()) {
        m_agent->log("$RED$state candidate checks - %u candidates", unsigned(m_pairs.size()));
        performNextCheck();
    }
}

void ComponentImplementation::armPacing() {
    if (m_pacingDeadline) return;
    m_pacingDeadline = m_agent->now() + 20;
    runtimeDeadlineSet(m_pacingDeadline);
}

void ComponentImplementation::startCheck(CandidatePair* pair) {
    uint64_t now = m_agent->now();
    pair->lastCreateAttempt = now;
    pair->lastAttempted = now;
    createConnectivityCheck(pair, false);
}

void ComponentImplementation::performNextCheck() {
    while (!m_triggered.empty()) {
        CandidatePair* pair = m_triggered.front();
        m_triggered.pop_front();
        pair->triggered = false;
        m_agent->log("performing triggered check");
        if (!pair->transaction) startCheck(pair);
        if (pair->transaction && pair->state != PAIR_SUCCEEDED)
            setPairState(pair, PAIR_IN_PROGRESS);
        armPacing();
        return;
    }
    for (const auto& p : m_pairs) {
        CandidatePair* pair = p.get();
        if (!pair->onCheckList || pair->transaction) continue;
        if (pair->state == PAIR_FROZEN) pair->state = PAIR_WAITING;
        if (pair->state != PAIR_WAITING) continue;
        startCheck(pair);
        setPairState(pair, PAIR_IN_PROGRESS);
        armPacing();
        return;
    }
}

void ComponentImplementation::refreshNominatedPair() {
    std::vector<CandidatePair*> valid = validList();
    bool nominatedAndAnswered = false;
    for (CandidatePair* pair : valid) {
        m_agent->log("refreshNominatedPair component:%p validLength:%u pair:%p nom:%u res:%u",
                     static_cast<void*>(this), unsigned(valid.size()), static_cast<void*>(pair),
                     unsigned(pair->nominated), unsigned(pair->nominationAnswered));
        if (!pair->nominated) {
            pair->nominated = true;
            m_agent->log("nominated pair %p - sending triggered check", static_cast<void*>(pair));
            triggerCheck(pair);
            performNextCheck();
        } else if (pair->nominationAnswered) {
            nominatedAndAnswered = true;
        }
    }
    if (nominatedAndAnswered) m_agent->componentNominatedCandidate();
}

bool ComponentImplementation::configureRemoteCandidates(const Candidate* candidates,
                                                        uint32_t count) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    if (!m_agent->remoteCredentialsSet()) {
        m_agent->log("$RED$configureRemoteCandidates before remote credentials");
        return false;
    }
    uint32_t n = std::min<uint32_t>(count, MAX_CANDIDATES);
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
        m_agent->significantRemoteChange();
        if (n == 0) {
            for (const auto& allocation : m_allocations) allocation->channels.clear();
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        m_remote[i] = candidates[i];
        m_remote[i].foundation[sizeof m_remote[i].foundation - 1] = 0;
        m_agent->log("$GREEN$component %u remote %u.  type:%u  %I:%u", componentId(), i,
                     m_remote[i].type, &m_remote[i].address, unsigned(m_remote[i].port));
    }
    m_remoteCount = n;
    bool validDestroyed = false;
    if (significant) {
        while (!m_pairs.empty()) destroyPair(m_pairs.front().get());
    } else if (m_configured) {
        std::vector<CandidatePair*> gone;
        for (const auto& pair : m_pairs) {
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
            validDestroyed = validDestroyed || pair->onValidList;
            destroyPair(pair);
        }
    }
    refreshCandidatePairs();
    m_configured = true;
    if (significant || validDestroyed) refreshNominatedPair();
    return true;
}

void ComponentImplementation::reconfigure(const ComponentConfiguration& configuration) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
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
        if (!present) gone.push_back(allocation.get());
    }
    bool validDestroyed = false;
    for (Allocation* allocation : gone) {
        std::vector<CandidatePair*> pairs;
        for (const auto& pair : m_pairs) {
            if (sameEndpoint(pair->local.baseAddress, pair->local.basePort,
                             allocation->base.baseAddress, allocation->base.basePort))
                pairs.push_back(pair.get());
        }
        for (CandidatePair* pair : pairs) {
            validDestroyed = validDestroyed || pair->onValidList;
            destroyPair(pair);
        }
        for (const auto& t : m_transactions) {
            if (t->allocation == allocation) {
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
    activate();
    refreshCandidatePairs();
    if (validDestroyed) refreshNominatedPair();
}

// --- receiving --------------------------------------------------------------

void ComponentImplementation::receivedPacket(const uint8_t* data, size_t length,
                                             const IpAddress& localAddress, uint16_t localPort,
                                             const IpAddress& remoteAddress, uint16_t remotePort) {
    VnNamedMutexLock hold(m_agent->m_mutex);
    m_agent->checkCanaries();
    if (!m_owner) return;
    uint64_t now = m_agent->now();
    if (stunLooksLikeChannelData(data, length)) {
        uint16_t number = readU16(data);
        uint16_t inner = readU16(data + 2);
        if (size_t(inner) + 4 > length) {
            m_agent->log("$RED$channel data length %u beyond datagram %u", unsigned(inner),
                         unsigned(length));
            return;
        }
        Allocation* allocation = allocationFor(localAddress, localPort);
        if (!allocation ||
            !sameEndpoint(allocation->turnAddress, allocation->turnPort, remoteAddress, remotePort))
            return;
        Channel* channel = allocation->findChannelByNumber(number);
        if (!channel) return;
        StunMessage message;
        if (!message.parse(data + 4, inner, now)) return;
        dispatch(message, localAddress, localPort, channel->peer, channel->peerPort, channel,
                 allocation);
        return;
    }
    receiveStun(data, length, localAddress, localPort, remoteAddress, remotePort);
}

void ComponentImplementation::receiveStun(const uint8_t* data, size_t length,
                                          const IpAddress& localAddress, uint16_t localPort,
                                          const IpAddress& remoteAddress, uint16_t remotePort) {
    StunMessage message;
    if (!message.parse(data, length, m_agent->now())) {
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

void ComponentImplementation::handleDataIndication(const StunMessage& message,
                                                   const IpAddress& localAddress,
                                                   uint16_t localPort,
                                                   const IpAddress& remoteAddress,
                                                   uint16_t remotePort) {
    Allocation* allocation = allocationFor(localAddress, localPort);
    if (!allocation ||
        !sameEndpoint(allocation->turnAddress, allocation->turnPort, remoteAddress, remotePort))
        return;
    IpAddress peer;
    uint16_t peerPort = 0;
    bool ok = allocation->ms()
                  ? message.getAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort)
                  : message.getXorAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort);
    const StunAttribute* payload = message.findAttribute(STUN_ATTR_DATA);
    if (!ok || !payload) return;
    Channel* channel = allocation->findChannel(peer, peerPort);
    if (!channel) return;
    const uint8_t* bytes = payload->value;
    size_t length = payload->length;
    // Over TCP the relayed message may be preceded by its length.
    if (allocation->msTcp && length >= 2 && readU16(bytes) == length - 2) {
        bytes += 2;
        length -= 2;
    }
    StunMessage inner;
    if (!inner.parse(bytes, length, message.parsedAt())) return;
    m_agent->log(
        "$GREEN$data indication message received [relay %I:%u] [remote %I:%u] channel:0x%0X",
        &allocation->relayed, unsigned(allocation->relayedPort), &peer, unsigned(peerPort),
        unsigned(channel->number));
    dispatch(inner, localAddress, localPort, peer, peerPort, channel, allocation);
}

Transaction* ComponentImplementation::findTransaction(const StunMessage& message) const {
    uint8_t id[16];
    message.getTransactionId(id);
    for (const auto& t : m_transactions) {
        if (!t->ended && t->message.matchesTransactionId(id + 4)) return t.get();
    }
    return nullptr;
}

void ComponentImplementation::dispatch(const StunMessage& message, const IpAddress& localAddress,
                                       uint16_t localPort, const IpAddress& remoteAddress,
                                       uint16_t remotePort, Channel* channel,
                                       Allocation* channelAllocation) {
    if (message.method() == STUN_METHOD_MS_DATA_INDICATION) {
        Allocation* allocation = allocationFor(localAddress, localPort);
        if (message.isMsTurnMessage() && allocation && allocation->ms())
            handleDataIndication(message, localAddress, localPort, remoteAddress, remotePort);
        return;
    }
    switch (message.messageClass()) {
        case STUN_CLASS_REQUEST:
            if (message.method() == STUN_METHOD_BINDING)
                handleBindingRequest(message, localAddress, localPort, remoteAddress, remotePort,
                                     channel, channelAllocation);
            return;
        case STUN_CLASS_INDICATION:
            if (message.method() == STUN_METHOD_BINDING) {
                if (m_owner) m_owner->remoteActivity();
                m_lastKeepaliveReceived = m_agent->now();
            } else if (message.method() == STUN_METHOD_DATA) {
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
        for (uint32_t i = 0; i < 10 && i < m_endedCount; ++i) {
            if (std::memcmp(m_endedIds[i], id, 16) == 0) return;
        }
        char hex[33];
        for (int i = 0; i < 16; ++i) vn_snprintf(hex + 2 * i, 3, "%02x", unsigned(id[i]));
        m_agent->log("unknown transaction id received for \"%s\"", hex);
        return;
    }
    if (message.method() == STUN_METHOD_BINDING) {
        if (handleBindingResponse(message, transaction, remoteAddress, remotePort))
            destroyTransaction(transaction);
        return;
    }
    // TURN answers come only from the server the request went to.
    Allocation* allocation = transaction->allocation;
    if (!allocation || channel ||
        !sameEndpoint(transaction->destination, transaction->destinationPort, remoteAddress,
                      remotePort) ||
        !sameEndpoint(allocation->base.baseAddress, allocation->base.basePort, localAddress,
                      localPort)) {
        m_agent->log("$RED$%s %s from %I:%u does not match its request", message.methodName(),
                     stunClassName(message.messageClass()), &remoteAddress, unsigned(remotePort));
        return;
    }
    if (!turnResponseAuthentic(allocation, message)) {
        m_agent->log("$RED$%s %s failed message integrity", message.methodName(),
                     stunClassName(message.messageClass()));
        return;
    }
    switch (message.method()) {
        case STUN_METHOD_ALLOCATE:
            if (allocation->allocateInFlight &&
                message.matchesTransactionId(allocation->allocateId + 4)) {
                allocation->allocateInFlight = false;
                handleAllocateResponse(allocation, message);
            }
            break;
        case STUN_METHOD_REFRESH:
            if (allocation->ms()) {
                m_agent->log("$RED$TODO: handleSendRequestResponse");
            } else if (allocation->refreshInFlight &&
                       message.matchesTransactionId(allocation->refreshId + 4)) {
                allocation->refreshInFlight = false;
                handleRefreshResponse(allocation, message);
            }
            break;
        case STUN_METHOD_CHANNEL_BIND:
            handleChannelBindResponse(allocation, message);
            break;
        case STUN_METHOD_SEND:
            if (allocation->activeDestinationInFlight &&
                message.matchesTransactionId(allocation->activeDestinationId + 4)) {
                allocation->activeDestinationInFlight = false;
                handleSetActiveDestinationResponse(allocation, message, remoteAddress, remotePort);
            }
            break;
        default:
            break;
    }
    destroyTransaction(transaction);
}

bool ComponentImplementation::turnResponseAuthentic(Allocation* allocation,
                                                    const StunMessage& message) {
    bool hasIntegrity = message.hasAttribute(STUN_ATTR_MESSAGE_INTEGRITY);
    // Errors before the credentials are known cannot carry integrity; the
    // transaction id and the server's address are all they can be checked by.
    if (message.messageClass() == STUN_CLASS_ERROR && !hasIntegrity) return true;
    uint8_t key[16];
    bool msForm = allocation->ms() && message.method() != STUN_METHOD_BINDING;
    if (!turnLongTermKey(*allocation, key, msForm)) return false;
    return message.verifyMessageIntegrity(key, 16, msForm);
}

void ComponentImplementation::handleBindingRequest(const StunMessage& message,
                                                   const IpAddress& localAddress,
                                                   uint16_t localPort, const IpAddress& source,
                                                   uint16_t sourcePort, Channel* channel,
                                                   Allocation* channelAllocation) {
    bool lync = message.hasAttribute(STUN_ATTR_IMPLEMENTATION_VERSION);
    if (!bindingRequestAuthentic(message, lync)) {
        m_agent->log("$RED$binding request from %I:%u failed authentication", &source,
                     unsigned(sourcePort));
        createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                              channelAllocation, STUN_ERROR_UNAUTHORIZED);
        return;
    }
    if (!lync && keepsRoleAgainst(message)) {
        createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                              channelAllocation, STUN_ERROR_ROLE_CONFLICT);
        return;
    }
    bool useCandidate = message.hasAttribute(STUN_ATTR_USE_CANDIDATE);
    CandidatePair* pair = nullptr;
    for (const auto& p : m_pairs) {
        if (channel) {
            if (p->relayed && p->channelNumber == channel->number &&
                sameEndpoint(p->local.baseAddress, p->local.basePort, localAddress, localPort))
                pair = p.get();
        } else if (!p->relayed &&
                   sameEndpoint(p->remote.address, p->remote.port, source, sourcePort) &&
                   sameEndpoint(p->local.baseAddress, p->local.basePort, localAddress, localPort)) {
            pair = p.get();
        }
        if (pair) break;
    }
    if (pair) {
        handleCheckOnPair(pair, useCandidate, source, sourcePort, channel);
    } else if (!learnPeerReflexivePair(message, useCandidate, localAddress, localPort, source,
                                       sourcePort, channel)) {
        return;  // not on one of our bases: left unanswered
    }
    createBindingResponse(message, localAddress, localPort, source, sourcePort, channel,
                          channelAllocation, 0);
}

bool ComponentImplementation::bindingRequestAuthentic(const StunMessage& message, bool lync) {
    const char* password = m_agent->localPassword();
    char username[516];
    message.getStringAttribute(STUN_ATTR_USERNAME, username, sizeof username);
    size_t ufragLength = std::strlen(m_agent->localUfrag());
    return message.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(password),
                                          std::strlen(password), lync) &&
           std::strncmp(username, m_agent->localUfrag(), ufragLength) == 0;
}

bool ComponentImplementation::keepsRoleAgainst(const StunMessage& message) {
    // Role conflict (RFC 5245 7.2.1.1): the larger tie-breaker keeps controlling.
    uint64_t theirs = 0;
    if (m_agent->isControlling() && message.getU64Attribute(STUN_ATTR_ICE_CONTROLLING, &theirs)) {
        if (m_agent->tieBreaker() >= theirs) {
            return true;
        }
        m_agent->log("$MAGENTA$agent changing to controlled role");
        m_agent->setControlling(false);
    } else if (!m_agent->isControlling() &&
               message.getU64Attribute(STUN_ATTR_ICE_CONTROLLED, &theirs)) {
        if (m_agent->tieBreaker() < theirs) {
            return true;
        }
        m_agent->log("$MAGENTA$agent changing to controlling role");
        m_agent->setControlling(true);
    }
    return false;
}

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
    if (useCandidate) {
        if (m_owner) m_owner->remoteActivity();
        m_lastKeepaliveReceived = m_agent->now();
        bool honour = m_agent->configuration().lyncMode ? true : !m_agent->isControlling();
        if (m_agent->configuration().lyncMode) setPairState(pair, PAIR_SUCCEEDED);
        if (honour) {
            if (pair->state == PAIR_IN_PROGRESS) {
                pair->nominated = true;
            } else if (pair->state == PAIR_SUCCEEDED) {
                addValid(pair);
                pair->nominated = true;
                pair->nominationAnswered = true;
                refreshNominatedPair();
            }
        }
    }
    // A check from the peer on a pair we have not tried yet is answered
    // with our own check at once.
    if (pair->state == PAIR_FROZEN || pair->state == PAIR_WAITING || pair->state == PAIR_FAILED) {
        pair->state = PAIR_WAITING;
        triggerCheck(pair);
        performNextCheck();
    }
}

bool ComponentImplementation::learnPeerReflexivePair(const StunMessage& message, bool useCandidate,
                                                     const IpAddress& localAddress,
                                                     uint16_t localPort, const IpAddress& source,
                                                     uint16_t sourcePort, Channel* channel) {
    CandidatePair* pair = nullptr;  // none matched: logged as such
    Allocation* allocation = allocationFor(localAddress, localPort);
    if (!allocation) return false;
    Candidate remote{};
    uint32_t priority = 0;
    message.getU32Attribute(STUN_ATTR_PRIORITY, &priority);
    remote.priority = priority;
    remote.type = CANDIDATE_PEER_REFLEXIVE;
    remote.transport = allocation->base.transport;
    remote.address = source;
    remote.port = sourcePort;
    vn_snprintf(remote.foundation, sizeof remote.foundation, "%u", foundationNumber(allocation, 3));
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    const LocalCandidate* chosen = nullptr;
    for (uint32_t i = 0; i < n && !chosen; ++i) {
        if (!sameEndpoint(local[i].baseAddress, local[i].basePort, localAddress, localPort))
            continue;
        if (channel ? local[i].candidate.type == CANDIDATE_RELAYED
                    : local[i].candidate.type == CANDIDATE_HOST)
            chosen = &local[i];
    }
    if (chosen) {
        CandidatePair* made = makePair(*chosen, remote, channel, __FILE__, __LINE__);
        if (made) {
            made->state = PAIR_WAITING;
            if (useCandidate && !m_agent->isControlling()) made->nominated = true;
            triggerCheck(made);
            performNextCheck();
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

bool ComponentImplementation::handleBindingResponse(const StunMessage& message,
                                                    Transaction* transaction,
                                                    const IpAddress& source, uint16_t sourcePort) {
    if (transaction->kind != TransactionKind::Check) return true;
    if (!bindingResponseAuthentic(message, source, sourcePort)) return false;
    CandidatePair* pair = transaction->pair;
    if (!pair) {
        m_agent->log("stun binding response for unknown candidate pair");
        return true;
    }
    uint64_t now = m_agent->now();
    if (transaction->keepaliveCheck) {
        m_lastKeepaliveResponseReceived = now;
        pair->lastSuccess = now;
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
    measureCheckRtt(message, transaction, pair);
    pair->lastSuccess = now;
    pair->transaction = nullptr;
    transaction->pair = nullptr;
    IpAddress mapped;
    uint16_t mappedPort = 0;
    if (!message.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort) &&
        !message.getAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, &mapped, &mappedPort)) {
        m_agent->log("$RED$processStunBindingMessage STUN_RESPONSE failure");
        return true;
    }
    bool valid = sameEndpoint(mapped, mappedPort, pair->local.candidate.address,
                              pair->local.candidate.port) &&
                 sameEndpoint(source, sourcePort, pair->remote.address, pair->remote.port);
    m_agent->log(
        "$GREEN$Bind success [map %I:%u] priority_in_request:%u  valid:%u was_nom:%u remote %I:%u",
        &mapped, unsigned(mappedPort), transaction->message.sentPriority, unsigned(valid),
        unsigned(pair->nominated), &source, unsigned(sourcePort));
    CandidatePair* validPair =
        valid ? pair : discoveredValidPair(pair, transaction, allocation, mapped, mappedPort, now);
    setPairState(validPair, PAIR_SUCCEEDED);
    addValid(validPair);
    validPair->nominated = true;
    validPair->nominationAnswered = true;
    setPairState(pair, PAIR_SUCCEEDED);
    refreshNominatedPair();
    return true;
}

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

bool ComponentImplementation::handleCheckError(const StunMessage& message, Transaction* transaction,
                                               CandidatePair* pair, const IpAddress& source,
                                               uint16_t sourcePort) {
    pair->lastError = m_agent->now();
    uint32_t code = 0;
    char reason[128] = "";
    if (!message.getErrorCode(&code, reason, sizeof reason))
        m_agent->log("$GREEN$no error code attribute (%s)", message.methodName());
    if (mentionsUnauthorized(reason) || code == 0 || code == STUN_ERROR_UNAUTHORIZED ||
        code == STUN_ERROR_STALE_CREDENTIALS)
        return false;
    if (code == STUN_ERROR_ROLE_CONFLICT) {
        bool nowControlling = !transaction->message.sentControlling;
        m_agent->log(nowControlling ? "$MAGENTA$agent changing to controlling role"
                                    : "$MAGENTA$agent changing to controlled role");
        m_agent->setControlling(nowControlling);
        pair->transaction = nullptr;
        transaction->pair = nullptr;
        pair->state = PAIR_WAITING;
        triggerCheck(pair);
        performNextCheck();
        return true;
    }
    m_agent->log("$GREEN$unhandled error code %u (%s) from %I:%u (transaction:%u)", code, reason,
                 &source, unsigned(sourcePort), transaction->serial);
    return true;
}

void ComponentImplementation::measureCheckRtt(const StunMessage& message,
                                              const Transaction* transaction, CandidatePair* pair) {
    // The SOFTWARE echo carries the number of the transmission it answers.
    const char* software = m_agent->configuration().softwareName;
    size_t softwareLength = std::strlen(software);
    char echoed[160];
    size_t echoedLength = message.getStringAttribute(STUN_ATTR_SOFTWARE, echoed, sizeof echoed);
    if (!softwareLength || echoedLength <= softwareLength ||
        std::strncmp(echoed, software, softwareLength) != 0)
        return;
    uint32_t n = static_cast<uint32_t>(std::strtoul(echoed + softwareLength, nullptr, 10));
    if (n >= 1 && n <= 16 && !pair->rtt) pair->rtt = transaction->roundTrip(n, message.parsedAt());
}

LocalCandidate ComponentImplementation::mappedLocalCandidate(const CandidatePair* pair,
                                                             const Transaction* transaction,
                                                             const IpAddress& mapped,
                                                             uint16_t mappedPort) const {
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    for (uint32_t i = 0; i < n; ++i) {
        if (sameEndpoint(local[i].candidate.address, local[i].candidate.port, mapped, mappedPort)) {
            m_agent->log("Adding non-peer type:%u candidate  %I:%u  [%I:%u]",
                         local[i].candidate.type, &mapped, unsigned(mappedPort),
                         &local[i].baseAddress, unsigned(local[i].basePort));
            return local[i];
        }
    }
    // A peer-reflexive candidate: the priority the check announced.
    LocalCandidate chosen = pair->local;
    chosen.candidate.type = CANDIDATE_PEER_REFLEXIVE;
    chosen.candidate.address = mapped;
    chosen.candidate.port = mappedPort;
    chosen.candidate.priority =
        transaction->message.sentPriority
            ? transaction->message.sentPriority
            : candidatePriority(CANDIDATE_PEER_REFLEXIVE, componentId(), pair->local.tunnel,
                                pair->local.secondInterface);
    vn_snprintf(chosen.candidate.foundation, sizeof chosen.candidate.foundation, "%u",
                unsigned(std::strtoul(pair->local.candidate.foundation, nullptr, 10) + 3));
    m_agent->log("New peer candidate type:%u  %I:%u  [%I:%u]", chosen.candidate.type, &mapped,
                 unsigned(mappedPort), &chosen.baseAddress, unsigned(chosen.basePort));
    return chosen;
}

CandidatePair* ComponentImplementation::discoveredValidPair(CandidatePair* pair,
                                                            const Transaction* transaction,
                                                            Allocation* allocation,
                                                            const IpAddress& mapped,
                                                            uint16_t mappedPort, uint64_t now) {
    LocalCandidate chosen = mappedLocalCandidate(pair, transaction, mapped, mappedPort);
    CandidatePair* existing = nullptr;
    for (const auto& p : m_pairs) {
        if (sameEndpoint(p->local.candidate.address, p->local.candidate.port,
                         chosen.candidate.address, chosen.candidate.port) &&
            sameEndpoint(p->remote.address, p->remote.port, pair->remote.address,
                         pair->remote.port))
            existing = p.get();
    }
    if (!existing) {
        Channel* channel =
            pair->relayed ? allocation->findChannelByNumber(pair->channelNumber) : nullptr;
        existing = makePair(chosen, pair->remote, channel, __FILE__, __LINE__);
        performNextCheck();
    }
    m_agent->log("Adding candidate: %u/%u/%u", chosen.candidate.type, unsigned(m_pairs.size()),
                 unsigned(validList().size()));
    if (!existing) return pair;
    existing->relayed = pair->relayed;
    existing->channelNumber = pair->channelNumber;
    existing->lastSuccess = now;
    existing->rtt = existing->rtt ? existing->rtt : pair->rtt;
    return existing;
}

// --- timers -----------------------------------------------------------------

void ComponentImplementation::processTimeouts(uint64_t now) {
    if (m_dnsStarted && m_dns.pending()) processDnsResult();
    for (size_t i = 0; i < m_allocations.size(); ++i) {
        Allocation* allocation = m_allocations[i].get();
        if (allocation->refreshDeadline && now >= allocation->refreshDeadline) {
            allocation->refreshDeadline = 0;
            sendRefresh(allocation);
        }
        if (allocation->channelRefreshDeadline && now >= allocation->channelRefreshDeadline) {
            allocation->channelRefreshDeadline = 0;
            refreshChannels(allocation, now);
        }
    }
    if (m_pacingDeadline && now >= m_pacingDeadline) {
        m_pacingDeadline = 0;
        performNextCheck();
    }
    std::vector<Transaction*> due;
    for (const auto& t : m_transactions) {
        if (t->deadline && now >= t->deadline) due.push_back(t.get());
    }
    for (Transaction* t : due) {
        bool alive = false;
        for (const auto& u : m_transactions) alive = alive || u.get() == t;
        if (!alive) continue;
        t->deadline = 0;
        if (t->ended)
            destroyTransaction(t);
        else
            sendData(t);
    }
}

uint64_t ComponentImplementation::nextDeadline() const {
    uint64_t next = UINT64_MAX;
    auto consider = [&](uint64_t d) {
        if (d && d < next) next = d;
    };
    consider(m_pacingDeadline);
    if (m_dnsStarted && const_cast<ComponentDnsHelper&>(m_dns).pending()) next = 1;
    for (const auto& a : m_allocations) {
        consider(a->refreshDeadline);
        consider(a->channelRefreshDeadline);
    }
    for (const auto& t : m_transactions) consider(t->deadline);
    return next;
}

// --- dump -------------------------------------------------------------------

void ComponentImplementation::dump(std::string* out, uint64_t now) {
    appendf(out, "  ComponentId %u\n", componentId());
    if (m_configuration.turnHostName[0]) {
        appendf(out, " TURN: configuration hostname \"%s\" - ", m_configuration.turnHostName);
        IpAddress turn;
        bool known = false;
        for (const auto& a : m_allocations) {
            if (a->hasTurn()) {
                turn = a->turnAddress;
                known = true;
            }
        }
        if (!known)
            out->append("unresolved address");
        else if (turn.type == IP_ADDRESS_V4)
            appendf(out, "IPv4 address: %I   ", &turn);
        else
            appendf(out, "IPv6 address: %#I   ", &turn);
        out->append("\n");
    }
    appendf(out, "    Trans %u, Candidates %u, Allocations %u\n", unsigned(m_transactions.size()),
            unsigned(m_pairs.size()), unsigned(m_allocations.size()));
    unsigned index = 0;
    for (const auto& a : m_allocations) dumpAllocation(out, *a, index++, now);
    out->append("    Keepalives\n");
    if (m_lastKeepaliveReceived)
        appendf(out, "  Last keepalive received %L64ums ago\n", ago(now, m_lastKeepaliveReceived));
    else
        out->append("  No keepalive ever received\n");
    if (m_lastKeepaliveResponseReceived)
        appendf(out, "  Last keepalive response received %L64ums ago\n",
                ago(now, m_lastKeepaliveResponseReceived));
    else
        out->append("  No keepalive reponse ever received\n");
    std::vector<CandidatePair*> valid = validList();
    if (!valid.empty() && valid[0]->lastKeepaliveSent)
        appendf(out, "  Last keepalive sent %L64ums ago\n", ago(now, valid[0]->lastKeepaliveSent));
    else
        out->append(valid.empty() ? "  Keepalive never sent; no valid pair\n"
                                  : "  Keepalive never sent; valid pair\n");
    LocalCandidate local[MAX_CANDIDATES];
    uint32_t n = localCandidates(local, MAX_CANDIDATES);
    appendf(out, "    Local candidates %u  \n", n);
    for (uint32_t i = 0; i < n; ++i)
        appendf(out, "     %02u. type:%c foundation:\"%s\"  %s \n", i,
                typeLetter(local[i].candidate.type), local[i].candidate.foundation,
                local[i].tunnel ? "VPN" : "");
    dumpPairs(out, now);
}

void ComponentImplementation::dumpAllocation(std::string* out, const Allocation& a, unsigned index,
                                             uint64_t now) {
    appendf(out, "   %2u. allocation %p  state:%s  base %#I:%u\n", index,
            static_cast<const void*>(&a), allocationStateName(a.state), &a.base.baseAddress,
            unsigned(a.base.basePort));
    if (a.lastRefreshRequest)
        appendf(out, "      refresh request sent %L64ums ago\n", ago(now, a.lastRefreshRequest));
    else
        out->append("      not yet refreshed\n");
    if (a.lastRefreshResponse && a.lastRefreshResponse >= a.lastRefreshRequest) {
        appendf(out, "      refresh response received %L64ums ago\n",
                ago(now, a.lastRefreshResponse));
        if (a.lastRefreshSuccess)
            appendf(out, "        success response %L64ums ago\n", ago(now, a.lastRefreshSuccess));
        if (a.lastRefreshError)
            appendf(out, "        error response %L64ums\n", ago(now, a.lastRefreshError));
    } else {
        out->append("      not yet received refresh response\n");
    }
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
    if (a.relayedKnown) appendf(out, "         relay %I:%u\n", &a.relayed, unsigned(a.relayedPort));
    if (a.mappedKnown) appendf(out, "         mapped %I:%u\n", &a.mapped, unsigned(a.mappedPort));
    for (const auto& c : a.channels) {
        appendf(out, "           channel 0x%X %I:%u\n", unsigned(c->number), &c->peer,
                unsigned(c->peerPort));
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

void ComponentImplementation::dumpPairs(std::string* out, uint64_t now) {
    out->append("    Candidate Pairs:\n");
    unsigned index = 0;
    for (const auto& p : m_pairs) {
        const char* mark = (m_selected == p.get() && m_agent->iceCompleteSignalled()) ? "******"
                           : p->onValidList                                           ? "val   "
                                                                                      : "      ";
        appendf(out, "  %s  %02u  l:%u %I:%u   r:%u %I:%u  %s  state:%u (p:%L64u) nom:%u res:%u",
                mark, index++, p->local.candidate.type, &p->local.candidate.address,
                unsigned(p->local.candidate.port), p->remote.type, &p->remote.address,
                unsigned(p->remote.port), p->relayed ? "relay" : "", p->state, p->priority,
                unsigned(p->nominated), unsigned(p->nominationAnswered));
        if (p->firstSucceeded)
            appendf(out, "\n    first succeeded %L64ums ago", ago(now, p->firstSucceeded));
        if (p->keepaliveFailure)
            appendf(out, "\n    keepalive failure %L64ums ago", ago(now, p->keepaliveFailure));
        const char* file = std::strrchr(p->createdFile, '/');
        appendf(out, "\n    created %s:%u", file ? file + 1 : p->createdFile,
                unsigned(p->createdLine));
        if (p->pruned)
            appendf(out, "\n    pruned and replaced:\n        l:%u %I:%u   r:%u %I:%u",
                    p->prunedLocal.candidate.type, &p->prunedLocal.candidate.address,
                    unsigned(p->prunedLocal.candidate.port), p->prunedRemote.type,
                    &p->prunedRemote.address, unsigned(p->prunedRemote.port));
        out->append("\n");
        appendf(out, "   RTT estimate: %L64ums\n", p->rtt);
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
        if (p->lastError)
            appendf(out, "   check last error response %L64ums ago\n", ago(now, p->lastError));
    }
}

}  // namespace Ice
