/*
 * Runs one ICE agent from creation to destruction: it makes the local credentials, keeps the list
 * of components, decides when candidate gathering can be reported and turns nominated pairs into a
 * result for the owner. Progress is recomputed from the components' allocations and valid lists on
 * every call, not tracked step by step. Timed work hangs on four deadline fields in which 0 means
 * unarmed; nextDeadline gives the earliest and processTimeouts runs those that are due. Entry
 * points such as activate, shutdown and processTimeouts take m_mutex, while helpers such as
 * checkShutdownComplete take no lock, so owner callbacks made from processTimeouts run with the
 * mutex held.
 */
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_random/vn_random.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/src/ice_session.h"

namespace Ice {

namespace {

// Stands in when create is given no clock; the agent then owns this instance through m_ownClock.
class ProcessClock final : public Clock {
public:
    uint64_t nowMs() override { return vn_clock_ms_since_start(); }
};

// Exactly 64 characters (26 + 26 + 10 + 2), so masking a random value with 63 gives a valid index
// with no modulo step. Adding or removing a character would break that match.
const char CREDENTIAL_ALPHABET[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

// Fills the buffer with random characters and then cuts the string by writing a terminator at
// index keep, which must be below 256. Each kept character carries 6 bits, so the 4-character user
// fragment has 24 bits and the 22-character password has 132.
void makeCredential(char out[256], size_t keep) {
    for (int i = 0; i < 255; ++i) out[i] = CREDENTIAL_ALPHABET[vn_random_value() & 63];
    out[keep] = 0;
}

// Decides whether a new result would tell the owner anything new. Round-trip time, bandwidth and
// the candidate descriptions are left out on purpose of the comparison: a change in those alone
// does not make componentNominatedCandidate signal again.
bool sameEntry(const IceResultEntry& a, const IceResultEntry& b) {
    if (a.componentId != b.componentId ||
        !ip_address_equal(&a.localBaseAddress, &b.localBaseAddress) ||
        a.localBasePort != b.localBasePort ||
        !ip_address_equal(&a.destinationAddress, &b.destinationAddress) ||
        a.destinationPort != b.destinationPort || a.throughChannel != b.throughChannel)
        return false;
    // Channel number and peer are compared just for entries that go through a channel; for a
    // direct entry the destination already is the remote side.
    if (a.throughChannel &&
        (a.channelNumber != b.channelNumber || !ip_address_equal(&a.peerAddress, &b.peerAddress) ||
         a.peerPort != b.peerPort))
        return false;
    return true;
}

}  // namespace

// Packs three preferences into one number so that a plain integer comparison ranks by type first,
// then by interface, then by component. A host candidate of component 1 on the main interface
// gives (126 << 24) + (65535 << 8) + 255 = 2130706431. The component id has to lie between 1 and
// 256 for the last term to stay within its 8 bits.
uint32_t candidatePriority(uint32_t type, uint32_t componentId, bool tunnel, bool secondInterface) {
    uint32_t typePreference = 0;
    switch (type) {
        case CANDIDATE_HOST:
            // A tunnel host gets type preference 0 and so ranks below every other type: for
            // component 1 the total is (10000 << 8) + 255 = 2560255, while the default type starts
            // at 20 << 24 = 335544320.
            typePreference = tunnel ? 0 : 126;
            break;
        case CANDIDATE_SERVER_REFLEXIVE:
            typePreference = 100;
            break;
        case CANDIDATE_PEER_REFLEXIVE:
            typePreference = 110;
            break;
        default:
            typePreference = 20;
            break;
    }
    // Tunnel wins over secondInterface when both are set. All three values fit in 16 bits, so the
    // shifted value cannot spill into the type preference.
    uint32_t localPreference = tunnel ? 10000 : (secondInterface ? 20000 : 65535);
    return (typePreference << 24) + (localPreference << 8) + (256 - componentId);
}

void appendf(std::string* out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out->append(line);
}

// Gives log text for an allocation state. The literals 0 to 7 are written out instead of using the
// ALLOCATION_ constants, so a change to that numbering has to be repeated here. The strings are
// literals and need no freeing.
const char* allocationStateName(uint32_t state) {
    switch (state) {
        case 0:
            return "Idle";
        case 1:
            return "WaitingForReservationToken";
        case 2:
            return "InitialTurnAllocationPending";
        case 3:
            return "CredentialTurnAllocationPending";
        case 4:
            return "RefreshTurnAllocationPending";
        case 5:
            return "DestroyAllocationPending";
        case 6:
            return "DestroyAllocationSent";
        case 7:
            return "Destroyed";
        default:
            return "unknown";
    }
}

// Without a caller's clock the agent depends on the shared runtime, which must be initialised
// first; with a clock that check is skipped. Null comes back for an uninitialised runtime, for
// failed memory and for an agent that reports itself invalid. A successful agent is released
// through destroy, which also unregisters it.
Agent* Agent::create(const AgentConfiguration& configuration, AgentOwner* owner, Clock* clock) {
    if (!clock && !runtimeInitialised()) return nullptr;
    auto* agent = new (std::nothrow) AgentImplementation(configuration, owner, clock);
    if (!agent) return nullptr;
    if (!agent->valid()) {
        delete agent;
        return nullptr;
    }
    return agent;
}

// Initialisers run in the order the members are declared, so m_ownClock has to be declared before
// m_clock, which reads its pointer. m_managed is true just when no clock was passed in; it decides
// whether the agent registers with the runtime and wakes it.
AgentImplementation::AgentImplementation(const AgentConfiguration& configuration, AgentOwner* owner,
                                         Clock* clock)
    : m_mutex("agent->m_mutex", __FILE__, __LINE__),
      m_ownClock(clock ? nullptr : new ProcessClock),
      m_clock(clock ? clock : m_ownClock.get()),
      m_managed(clock == nullptr),
      m_configuration(configuration),
      m_tieBreaker(vn_random_u64()),
      m_owner(owner),
      m_controlling(configuration.controlling != 0) {
    // The names come from the caller in fixed arrays that may be completely filled. Ending them
    // here lets later code print them with %s without running past the array.
    m_configuration.softwareName[sizeof m_configuration.softwareName - 1] = 0;
    m_configuration.agentName[sizeof m_configuration.agentName - 1] = 0;
    makeCredential(m_localUfrag, 4);
    makeCredential(m_localPassword, 22);
    // With no mutex handle the constructor stops before locking or registering, and create then
    // relies on valid() to judge the object.
    if (!m_mutex.handle()) return;
    VnNamedMutexLock hold(m_mutex);
    log("local user fragment %s", m_localUfrag);
    if (m_configuration.lyncMode) log("ICE agent running in Lync compatibility mode");
    // Registration comes last so that credentials and names are in place before the runtime can
    // reach the agent. The outcome is kept because destroy unregisters just those agents that were
    // registered.
    if (m_managed) m_registered = runtimeRegister(this);
}

// Both marks are changed away from 0x1234ABCD, the value checkCanaries demands, to label the
// object as dead.
AgentImplementation::~AgentImplementation() {
    m_startCanary = 0xDEADBEEF;
    m_endCanary = 0xDEADDEAD;
}

// Stops the process when either mark has changed, since going on with a damaged agent could spread
// the damage. It prints to stderr because log() would go through m_owner, a member that may be
// damaged too.
void AgentImplementation::checkCanaries() const {
    if (m_startCanary != 0x1234ABCD || m_endCanary != 0x1234ABCD) {
        std::fprintf(stderr, "ICE agent %p damaged\n", static_cast<const void*>(this));
        std::abort();
    }
}

// Sends one formatted line to the owner and drops it when there is none, which is the case once
// destroy has cleared m_owner. The constructor logs as well, so an owner can receive lines before
// create has returned.
void AgentImplementation::vlog(const char* format, va_list args) {
    if (!m_owner) return;
    char text[256];
    int used = m_configuration.agentName[0]
                   ? vn_snprintf(text, sizeof text, "agent '%s': ", m_configuration.agentName)
                   : vn_snprintf(text, sizeof text, "agent %p: ", static_cast<void*>(this));
    // Prefix and message share the 256 bytes: for an agent named x the prefix takes 11 characters
    // and leaves 245 bytes. If the prefix failed or did not fit, used goes back to 0 and the
    // message overwrites it, which also keeps the size subtraction below from wrapping.
    if (used < 0 || size_t(used) >= sizeof text) used = 0;
    vn_vsnprintf(text + used, sizeof text - used, format, args);
    m_owner->log(text);
}

void AgentImplementation::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

// Creation order matters: the first component becomes entry 0 of results and the "componentA" of
// the gathering logic, the second becomes entry 1. Null means either that the limit is reached or
// that memory ran out.
Component* AgentImplementation::createComponent(const ComponentConfiguration& configuration,
                                                ComponentOwner* owner) {
    VnNamedMutexLock hold(m_mutex);
    checkCanaries();
    // The limit also protects the chosen and owners arrays in componentNominatedCandidate, which
    // have MAX_COMPONENTS_PER_AGENT slots.
    if (m_components.size() >= MAX_COMPONENTS_PER_AGENT) {
        log("trying to register more than %u components to agent", MAX_COMPONENTS_PER_AGENT);
        return nullptr;
    }
    auto* component = new (std::nothrow) ComponentImplementation(this, configuration, owner);
    if (!component) return nullptr;
    m_components.push_back(component);
    return component;
}

// Takes the component off the list without deleting it, and does nothing if it is not there. No
// lock is taken here. Later components move down one place, so the second one becomes the first.
void AgentImplementation::removeComponent(ComponentImplementation* component) {
    for (auto it = m_components.begin(); it != m_components.end(); ++it) {
        if (*it == component) {
            m_components.erase(it);
            return;
        }
    }
}

// Finds the partner in a two-component agent; a sole component gets null.
ComponentImplementation* AgentImplementation::otherComponent(
    const ComponentImplementation* component) const {
    for (ComponentImplementation* c : m_components) {
        if (c != component) return c;
    }
    return nullptr;
}

// The 512 bytes are two fixed halves, user fragment at 0 and password at 256, each a terminated
// string. setRemoteCredentials reads the same layout.
void AgentImplementation::getLocalCredentials(char out[512]) {
    VnNamedMutexLock hold(m_mutex);
    std::memcpy(out, m_localUfrag, 256);
    std::memcpy(out + 256, m_localPassword, 256);
}

// Each half is terminated after the copy because the input may use all 256 bytes; character 255 is
// lost in that case. m_remoteSet is raised last, under the same lock, so it cannot be seen before
// both strings are stored.
void AgentImplementation::setRemoteCredentials(const char credentials[512]) {
    VnNamedMutexLock hold(m_mutex);
    std::memcpy(m_remoteUfrag, credentials, 256);
    std::memcpy(m_remotePassword, credentials + 256, 256);
    m_remoteUfrag[255] = 0;
    m_remotePassword[255] = 0;
    m_remoteSet = true;
}

bool AgentImplementation::controlling() {
    VnNamedMutexLock hold(m_mutex);
    return m_controlling;
}

// Takes a snapshot of bases, mapped addresses and relays for the application. It fails until
// componentCandidateInformationGathered has reported gathering; out is cleared even then, so a
// caller that ignores the result sees zero components.
bool AgentImplementation::getComponentInformation(AgentComponentInformation* out) {
    VnNamedMutexLock hold(m_mutex);
    *out = AgentComponentInformation{};
    if (!m_gatheringReported) {
        log("$RED$calling getComponentInformation before ice stack has signalled to application");
        return false;
    }
    out->componentCount = uint32_t(m_components.size());
    for (size_t c = 0; c < m_components.size(); ++c) {
        ComponentInformation& info = out->components[c];
        ComponentImplementation* component = m_components[c];
        component->agentMutexHeld();
        info.componentId = component->componentId();
        for (const auto& allocation : component->allocations()) {
            // The output has a fixed number of slots. Hitting the limit ends the list for this
            // component alone; the next one is still copied.
            if (info.count >= MAX_ALLOCATION_INFORMATION) {
                log("%s too many allocation candidates",
                    "Ice::ComponentImplementation::getCandidateInformation");
                break;
            }
            AllocationInformation& entry = info.allocations[info.count++];
            entry.baseAddress = allocation->base.baseAddress;
            entry.basePort = allocation->base.basePort;
            entry.hasMapped = allocation->mappedKnown;
            entry.mappedAddress = allocation->mapped;
            entry.mappedPort = allocation->mappedPort;
            entry.hasRelay = allocation->relayedKnown;
            entry.relayAddress = allocation->relayed;
            entry.relayPort = allocation->relayedPort;
        }
    }
    if (out->componentCount == 2) {
        // A base counts as reflexive or relayed only when both components agree.
        ComponentInformation& first = out->components[0];
        ComponentInformation& second = out->components[1];
        // Bases are matched by address and by both flags, while ports are ignored. Suppose both
        // components have base X, the first with mapped and relay, the second with mapped alone:
        // nothing matches, so the loop below clears both flags on X in the second component and
        // then in the first.
        for (uint32_t i = 0; i < first.count; ++i) {
            AllocationInformation& a = first.allocations[i];
            AllocationInformation* match = nullptr;
            for (uint32_t j = 0; j < second.count; ++j) {
                AllocationInformation& b = second.allocations[j];
                if (ip_address_equal(&a.baseAddress, &b.baseAddress) &&
                    a.hasMapped == b.hasMapped && a.hasRelay == b.hasRelay)
                    match = &b;
            }
            if (match) continue;
            for (uint32_t j = 0; j < second.count; ++j) {
                AllocationInformation& b = second.allocations[j];
                if (ip_address_equal(&a.baseAddress, &b.baseAddress)) b.hasMapped = b.hasRelay = 0;
            }
            // Just the flags are cleared; the copied addresses and ports remain, so readers must
            // look at hasMapped and hasRelay before using them.
            a.hasMapped = a.hasRelay = 0;
        }
    }
    return true;
}

// Starts gathering in the components and arms the gathering timeout, which makes processTimeouts
// report whatever has been found by then.
void AgentImplementation::activate() {
    {
        VnNamedMutexLock hold(m_mutex);
        checkCanaries();
        m_activationTime = now();
        // The loop runs over a copy so that a change to m_components during the calls cannot
        // invalidate the iterators.
        std::vector<ComponentImplementation*> components = m_components;
        for (ComponentImplementation* component : components) {
            component->agentMutexHeld();
            component->activate();
        }
        // Measured after the components have started, so the time spent in their activate calls
        // does not shorten the wait.
        m_gatheringDeadline = now() + m_configuration.gatheringTimeoutMs;
        // A deadline of 0 means unarmed. With a clock at 0 and a timeout of 0 the sum would switch
        // the timer off; 1 keeps it armed.
        if (m_gatheringDeadline == 0) m_gatheringDeadline = 1;
    }
    // The wake is sent after the block has released m_mutex, because nextDeadline and
    // processTimeouts both need that lock.
    if (m_managed) runtimeWake();
}

// Asks the components to release their allocations and lets that run for up to 5000 ms. The owner
// hears shutdownComplete(false) once every allocation is idle or destroyed, or
// shutdownComplete(true) from processTimeouts if the deadline passes first.
void AgentImplementation::shutdown() {
    {
        VnNamedMutexLock hold(m_mutex);
        checkCanaries();
        // Has to be set before checkShutdownComplete runs, which treats 0 as "no shutdown in
        // progress" and returns.
        m_shutdownDeadline = now() + 5000;
        std::vector<ComponentImplementation*> components = m_components;
        for (ComponentImplementation* component : components) {
            component->agentMutexHeld();
            component->releaseAllocations();
        }
        checkShutdownComplete();
    }
    if (m_managed) runtimeWake();
}

// Deletes the agent, so the pointer is dead afterwards. Components still on the list are logged
// but not freed here. The runtime's hold is taken before m_mutex, and other code that needs both
// should keep this order.
void AgentImplementation::destroy() {
    {
        RuntimeIceMutexHold ice(m_managed);
        {
            VnNamedMutexLock hold(m_mutex);
            checkCanaries();
            if (!m_components.empty())
                log("$RED$%u components remaining on agent destroy", unsigned(m_components.size()));
            // Cleared after the log call above, which needs the owner, and under the lock, so that
            // later code finds no owner to call.
            m_owner = nullptr;
        }
        if (m_registered) runtimeUnregister(this);
    }
    // Both locks are released by now. m_mutex is a member, so deleting inside the block would
    // destroy it while it was held.
    delete this;
}

// Codes 1 to 5 reach the owner once in the agent's life; other codes are passed on each time they
// occur. The range check also guards the array index.
void AgentImplementation::reportProblem(int code) {
    if (code >= 1 && code <= 5) {
        if (m_problemReported[code]) return;
        m_problemReported[code] = true;
    }
    if (m_owner) m_owner->turnProblem(code);
}

// Restarts the 5-second interval from now, so calling it while a deadline is pending pushes that
// deadline back.
void AgentImplementation::armKeepalive() {
    m_keepaliveDeadline = now() + 5000;
}

// Forgets the signalled result so that the next nomination counts as new, even if it picks the
// same pair. The settle delay is not started again: if m_nominationElapsed is already set, that
// next result goes to the owner at once.
void AgentImplementation::significantRemoteChange() {
    m_lastRemoteChange = now();
    m_resultValid = false;
    m_iceCompleteSignalled = false;
}

// Signals the end of shutdown at most once. A single allocation that is neither idle nor destroyed
// holds it back; with no components or allocations it completes on the first call.
void AgentImplementation::checkShutdownComplete() {
    if (m_shutdownSignalled || m_shutdownDeadline == 0) return;
    for (ComponentImplementation* component : m_components) {
        component->agentMutexHeld();
        for (const auto& allocation : component->allocations()) {
            if (allocation->state != ALLOCATION_IDLE && allocation->state != ALLOCATION_DESTROYED)
                return;
        }
    }
    m_shutdownSignalled = true;
    m_shutdownDeadline = 0;
    if (m_owner) m_owner->shutdownComplete(false);
}

// Works out whether gathering can be reported. "final" stays true if every TURN allocation
// examined has reached ALLOCATION_ALLOCATED or a later state, "both" means the two components have
// each got that far on the same TURN server, and "noTurn" means the first component has no TURN
// allocation. The empty check protects the access to m_components[0].
void AgentImplementation::componentCandidateInformationGathered() {
    if (m_components.empty()) return;
    bool final = true;
    bool both = false;
    bool noTurn = true;
    ComponentImplementation* a = m_components[0];
    a->agentMutexHeld();
    unsigned n = 0;
    for (const auto& allocation : a->allocations()) n += allocation->hasTurn() ? 1 : 0;
    log("agent:%p componentA allocation num states %u", static_cast<void*>(this), n);
    unsigned index = 0;
    for (const auto& allocation : a->allocations()) {
        if (!allocation->hasTurn()) continue;
        noTurn = false;
        log("agent:%p componentA allocation:%u state:%u %s", static_cast<void*>(this), index++,
            allocation->state, allocationStateName(allocation->state));
        if (allocation->state < ALLOCATION_ALLOCATED) {
            final = false;
            // One unsettled allocation is enough to rule out a final report, so the rest of this
            // component need not be looked at.
            break;
        }
    }
    if (m_components.size() > 1) {
        ComponentImplementation* b = m_components[1];
        b->agentMutexHeld();
        log("agent:%p componentB %p", static_cast<void*>(this), static_cast<void*>(b));
        index = 0;
        for (const auto& allocation : b->allocations()) {
            if (!allocation->hasTurn()) continue;
            log("agent:%p componentB allocation:%u state:%u %s", static_cast<void*>(this), index++,
                allocation->state, allocationStateName(allocation->state));
            if (allocation->state >= ALLOCATION_ALLOCATED) {
                // A relay is useful to a two-component session when both can use the same server,
                // so the server address is compared and not the allocation's position in the list.
                for (const auto& other : a->allocations()) {
                    if (other->hasTurn() && other->state >= ALLOCATION_ALLOCATED &&
                        ip_address_equal(&other->turnAddress, &allocation->turnAddress))
                        both = true;
                }
            } else {
                final = false;
            }
        }
    }
    log("agent:%p end of componentCandidateInformationGathered final:%u", static_cast<void*>(this),
        unsigned(final));
    // With every allocation settled there is nothing left to wait for.
    if (m_gatheringReported || m_gatheringFired || both || noTurn || final) {
        m_gatheringReported = true;
        m_gatheringDeadline = 0;
        if (m_owner) m_owner->candidateGatheringComplete(final);
    }
}

// Picks one pair per component and returns how many were chosen, or 0 if no usable set exists yet.
// The caller must make sure there is at least one component. The pairs still belong to their
// components.
unsigned AgentImplementation::chooseNominatedPairs(CandidatePair* chosen[],
                                                   ComponentImplementation* owners[]) {
    unsigned count = 0;
    ComponentImplementation* first = m_components[0];
    first->agentMutexHeld();
    if (m_components.size() == 1) {
        std::vector<CandidatePair*> valid = first->validList();
        // With a single component just the head of the valid list counts; a nominated pair further
        // down is not taken while the head lacks nomination or its answer.
        if (valid.empty() || !valid[0]->nominated || !valid[0]->nominationAnswered) return 0;
        chosen[0] = valid[0];
        owners[0] = m_components[0];
        count = 1;
    } else {
        ComponentImplementation* second = m_components[1];
        second->agentMutexHeld();
        std::vector<CandidatePair*> listA = first->validList();
        std::vector<CandidatePair*> listB = second->validList();
        // The component whose first valid pair has the higher priority leads the search, and a tie
        // goes to the first component. With head priorities of 100 and 200 the second component
        // leads, so its best pair gets the first chance to find a partner.
        bool aOuter = listB.empty() || (!listA.empty() && listA[0]->priority >= listB[0]->priority);
        ComponentImplementation* outerComponent = aOuter ? m_components[0] : m_components[1];
        outerComponent->agentMutexHeld();
        ComponentImplementation* innerComponent = aOuter ? m_components[1] : m_components[0];
        innerComponent->agentMutexHeld();
        const std::vector<CandidatePair*>& outer = aOuter ? listA : listB;
        const std::vector<CandidatePair*>& inner = aOuter ? listB : listA;
        for (CandidatePair* o : outer) {
            if (!o->lastSuccess) {
                log("componentNominatedCandidate outerPair m_lastCheckSuccessResponseTimestamp==0");
                continue;
            }
            // Nomination is demanded of the leading pair; the partner below needs a successful
            // check and matching properties.
            if (!o->nominated || !o->nominationAnswered) {
                log("componentNominatedCandidate outerPair nom:%u nom_res:%u",
                    unsigned(o->nominated), unsigned(o->nominationAnswered));
                continue;
            }
            Allocation* outerAllocation =
                outerComponent->allocationFor(o->local.baseAddress, o->local.basePort);
            if (!outerAllocation) {
                log("componentNominatedCandidate outerPair no outerAllocation for %#I:%u",
                    &o->local.baseAddress, unsigned(o->local.basePort));
                continue;
            }
            for (CandidatePair* i : inner) {
                if (!i->lastSuccess) {
                    log("componentNominatedCandidate innerPair "
                        "m_lastCheckSuccessResponseTimestamp==0");
                    continue;
                }
                // An equal foundation ties the two pairs to the same kind of local candidate, so
                // that both components take the same sort of path.
                if (std::strcmp(i->local.candidate.foundation, o->local.candidate.foundation) !=
                    0) {
                    log("componentNominatedCandidate foundation mismatch \"%s\" \"%s\"",
                        i->local.candidate.foundation, o->local.candidate.foundation);
                    continue;
                }
                Allocation* innerAllocation =
                    innerComponent->allocationFor(i->local.baseAddress, i->local.basePort);
                if (!innerAllocation) {
                    log("componentNominatedCandidate innerPair no innerAllocation for %#I:%u",
                        &i->local.baseAddress, unsigned(i->local.basePort));
                    continue;
                }
                // Both pairs must be relayed or both direct, go to the same remote address and, if
                // relayed, use the same TURN server. Remote ports are not compared, as two
                // components normally use different ones.
                if (i->relayed != o->relayed) continue;
                if (!ip_address_equal(&i->remote.address, &o->remote.address)) continue;
                if (i->relayed &&
                    !ip_address_equal(&innerAllocation->turnAddress, &outerAllocation->turnAddress))
                    continue;
                // In the components' order whichever list led: a result
                // that only swapped its entries would read as a new one.
                chosen[0] = aOuter ? o : i;
                owners[0] = m_components[0];
                chosen[1] = aOuter ? i : o;
                owners[1] = m_components[1];
                count = 2;
                break;
            }
            // The inner break leaves just the partner loop; this one keeps the first full match
            // from being overwritten by a later one.
            if (count == 2) break;
        }
        if (count < m_components.size()) {
            log("componentNominatedCandidate numPairs %u less than number of components %u", count,
                unsigned(m_components.size()));
            return 0;
        }
        log("componentNominatedCandidate numPairs:%u", count);
    }
    return count;
}

// Translates the chosen pairs into the owner's format and returns false if a pair's allocation is
// gone. It can also act on the network side: for MS allocations it sets the active destination,
// and it does so even if the result later proves unchanged.
bool AgentImplementation::buildNominatedResult(CandidatePair* const chosen[],
                                               ComponentImplementation* const owners[],
                                               unsigned count, IceResult* result) {
    *result = IceResult{};
    result->controlling = m_controlling;
    result->count = static_cast<uint16_t>(count);
    for (unsigned n = 0; n < count; ++n) {
        CandidatePair* pair = chosen[n];
        ComponentImplementation* component = owners[n];
        component->agentMutexHeld();
        Allocation* allocation =
            component->allocationFor(pair->local.baseAddress, pair->local.basePort);
        if (!allocation) {
            log("componentNominatedCandidate pair ptr %p no allocation for %#I:%u",
                static_cast<void*>(pair), &pair->local.baseAddress, unsigned(pair->local.basePort));
            return false;
        }
        IceResultEntry& entry = result->entries[n];
        entry.componentId = component->componentId();
        entry.localBaseAddress = pair->local.baseAddress;
        entry.localBasePort = pair->local.basePort;
        if (pair->relayed) {
            // For a relayed pair, packets go to the TURN server and the remote side becomes the
            // peer. For a direct pair the destination is the remote side itself and the peer is
            // marked invalid.
            entry.destinationAddress = allocation->turnAddress;
            entry.destinationPort = allocation->turnPort;
            entry.peerAddress = pair->remote.address;
            entry.peerPort = pair->remote.port;
            if (allocation->ms()) {
                // MS-TURN over UDP: the server relays to its active destination.
                if (!component->setActiveDestination(allocation, pair->remote.address,
                                                     pair->remote.port))
                    log("component %p failed to set active destination for channel 0x%04X",
                        static_cast<void*>(component), unsigned(pair->channelNumber));
                entry.msBandwidth = allocation->msBandwidth;
            } else {
                // Media on this path is marked with the pair's channel number; sameEntry compares
                // channel and peer just when this flag is set.
                entry.throughChannel = 1;
                entry.channelNumber = pair->channelNumber;
            }
            log("%#I:%u to %#I:%u (peer %#I:%u)", &entry.localBaseAddress,
                unsigned(entry.localBasePort), &entry.destinationAddress,
                unsigned(entry.destinationPort), &entry.peerAddress, unsigned(entry.peerPort));
            log("$RED$ remote channel 0x%X %#I:%u", unsigned(entry.channelNumber),
                &entry.peerAddress, unsigned(entry.peerPort));
        } else {
            entry.destinationAddress = pair->remote.address;
            entry.destinationPort = pair->remote.port;
            ip_address_set_invalid(&entry.peerAddress);
            log("%#I:%u to %#I:%u", &entry.localBaseAddress, unsigned(entry.localBasePort),
                &entry.destinationAddress, unsigned(entry.destinationPort));
        }
        entry.rttEstimate = static_cast<uint32_t>(pair->rtt);
        entry.localCandidate = pair->local.candidate;
        // Recomputed from the candidate's type, interface and component id, replacing whatever
        // priority was copied with the candidate on the line above.
        entry.localCandidate.priority =
            candidatePriority(pair->local.candidate.type, component->componentId(),
                              pair->local.tunnel, pair->local.secondInterface);
        entry.remoteCandidate = pair->remote;
    }
    return true;
}

// Sends traffic on the chosen pairs right away instead of waiting for the next keepalive round,
// and tells each component which pair is selected.
void AgentImplementation::keepNominatedPairsAlive(CandidatePair* const chosen[],
                                                  ComponentImplementation* const owners[],
                                                  unsigned count) {
    bool keepaliveSent = false;
    for (unsigned n = 0; n < count; ++n) {
        CandidatePair* pair = chosen[n];
        ComponentImplementation* component = owners[n];
        component->agentMutexHeld();
        Allocation* allocation =
            component->allocationFor(pair->local.baseAddress, pair->local.basePort);
        // Null for a direct pair, and also when the relay's allocation cannot be found.
        Channel* channel = pair->relayed && allocation
                               ? allocation->findChannelByNumber(pair->channelNumber)
                               : nullptr;
        Transaction* keepalive = component->createBindingIndication(
            pair->remote.address, pair->remote.port, channel, allocation);
        if (keepalive) {
            keepalive->source = pair->local.baseAddress;
            keepalive->sourcePort = pair->local.basePort;
            component->sendData(keepalive);
            pair->lastKeepaliveSent = now();
            keepaliveSent = true;
        } else {
            log("$RED$failed to create keeepalive transaction");
        }
        // Starts a check for a pair whose use-candidate has not been sent, unless the pair already
        // has a transaction, which would otherwise be doubled.
        if (!pair->useCandidateSent && !pair->transaction)
            component->createConnectivityCheck(pair, false);
        component->setSelectedPair(pair);
    }
    // The periodic timer restarts just if something went out; if every attempt failed, the earlier
    // deadline stays as it was.
    if (keepaliveSent) armKeepalive();
}

// Recomputes the nominated result and decides whether to signal it now, later or not at all. It
// can be called repeatedly: an incomplete choice returns early and leaves the stored result
// untouched.
void AgentImplementation::componentNominatedCandidate() {
    log("componentNominatedCandidate start");
    m_lastNominatedCall = now();
    if (m_components.empty()) return;
    CandidatePair* chosen[MAX_COMPONENTS_PER_AGENT] = {};
    ComponentImplementation* owners[MAX_COMPONENTS_PER_AGENT] = {};
    unsigned count = chooseNominatedPairs(chosen, owners);
    if (!count) return;
    IceResult result;
    if (!buildNominatedResult(chosen, owners, count, &result)) return;

    // The comparison applies just after a result has been signalled. During the settle delay an
    // equal result passes through again, which sends keepalives but does not move the deadline.
    if (m_iceCompleteSignalled && m_resultValid && m_result.count == result.count) {
        bool same = true;
        for (unsigned n = 0; n < count; ++n)
            same = same && sameEntry(m_result.entries[n], result.entries[n]);
        if (same) {
            log("componentNominatedCandidate no change in signalled ICE candidates");
            return;
        }
    }
    m_result = result;
    m_resultValid = true;

    log("componentNominatedCandidate numPairs : %u", count);
    keepNominatedPairsAlive(chosen, owners, count);

    log("componentNominatedCandidate already signalled ice complete:%u",
        unsigned(m_iceCompleteSignalled));
    // Example with a delay of 200 ms: a first result at 1000 arms the deadline for 1200, a better
    // one at 1100 just replaces m_result, and at 1200 processTimeouts sets m_nominationElapsed and
    // calls again, which signals the current choice. After that, a changed result is signalled at
    // once.
    if (m_iceCompleteSignalled || m_configuration.nominationSettleDelayMs == 0 ||
        m_nominationElapsed) {
        log("componentNominatedCandidate signalling ice complete");
        m_iceCompleteSignalled = true;
        if (m_owner) m_owner->iceComplete(m_result);
    } else if (!m_nominationArmed) {
        // Stays set, so later results inside the delay cannot extend it and hold back completion
        // without end.
        m_nominationArmed = true;
        m_nominationDeadline = now() + m_configuration.nominationSettleDelayMs;
        runtimeDeadlineSet(m_nominationDeadline);
    }
}

// Refreshes two kinds of path for each component: the one to its TURN servers and the ones used by
// its nominated pairs.
void AgentImplementation::sendKeepalives() {
    for (ComponentImplementation* component : m_components) {
        component->agentMutexHeld();
        for (const auto& allocation : component->allocations()) {
            // The test relies on the numeric order of the states: everything from waiting for a
            // token up to a pending destroy is kept alive, and idle or finished allocations are
            // skipped.
            if (allocation->state < ALLOCATION_WAITING_FOR_TOKEN ||
                allocation->state > ALLOCATION_DESTROY_PENDING || !allocation->hasTurn())
                continue;
            Transaction* t = component->createBindingIndication(
                allocation->turnAddress, allocation->turnPort, nullptr, allocation.get());
            if (!t) {
                log("$RED$failed to create NAT binding keeepalive transaction");
                continue;
            }
            t->source = allocation->base.baseAddress;
            t->sourcePort = allocation->base.basePort;
            component->sendData(t);
        }
        for (CandidatePair* pair : component->validList()) {
            if (!pair->nominated || !pair->nominationAnswered) continue;
            Allocation* allocation =
                component->allocationFor(pair->local.baseAddress, pair->local.basePort);
            if (!allocation) {
                log("allocation == NULL when keeping pair %p alive", static_cast<void*>(pair));
                continue;
            }
            // A relayed pair is useless once its allocation is being torn down. A direct pair
            // needs just the local base, so it is kept alive whatever the allocation's state.
            if (pair->relayed && (allocation->state == ALLOCATION_DESTROY_SENT ||
                                  allocation->state == ALLOCATION_DESTROYED))
                continue;
            Transaction* t = nullptr;
            // The kind of keepalive depends on the remote side: Google ICE pairs and ordinary
            // pairs get a connectivity check, Lync mode gets a binding indication, through the
            // channel if relayed. The checks are skipped while the pair already has a transaction.
            if (pair->googleIce) {
                if (!pair->transaction) t = component->createConnectivityCheck(pair, false);
            } else if (m_configuration.lyncMode) {
                Channel* channel =
                    pair->relayed ? allocation->findChannelByNumber(pair->channelNumber) : nullptr;
                t = component->createBindingIndication(pair->remote.address, pair->remote.port,
                                                       channel, allocation);
                if (t) {
                    t->source = pair->local.baseAddress;
                    t->sourcePort = pair->local.basePort;
                    component->sendData(t);
                }
            } else if (!pair->transaction) {
                t = component->createConnectivityCheck(pair, true);
            }
            if (t) {
                // The log below is meant for real failures, so a pair passed over because of its
                // existing transaction stays quiet.
                pair->lastKeepaliveSent = now();
            } else if (!pair->transaction) {
                log("failed to create ICE keeepalive transaction");
            }
        }
    }
}

// Runs whatever is due, using one reading of the clock for all the tests. Each deadline is set to
// 0 before its handler runs, so a handler can arm it anew and nextDeadline does not keep returning
// a time in the past.
void AgentImplementation::processTimeouts() {
    VnNamedMutexLock hold(m_mutex);
    checkCanaries();
    uint64_t t = now();
    if (m_shutdownDeadline && t >= m_shutdownDeadline) {
        m_shutdownDeadline = 0;
        // The flag keeps shutdownComplete from being called twice when the allocations finished
        // before the deadline.
        if (!m_shutdownSignalled) {
            m_shutdownSignalled = true;
            if (m_owner) m_owner->shutdownComplete(true);
        }
    }
    if (m_gatheringDeadline && t >= m_gatheringDeadline) {
        m_gatheringDeadline = 0;
        // Set before componentCandidateInformationGathered is called below, as this flag makes it
        // report even though allocations are still pending.
        m_gatheringFired = true;
        if (!m_gatheringEndTime) m_gatheringEndTime = t;
        bool problem = false;
        for (ComponentImplementation* component : m_components) {
            component->agentMutexHeld();
            bool pending = false;
            for (const auto& allocation : component->allocations()) {
                if (allocation->state >= ALLOCATION_WAITING_FOR_TOKEN &&
                    allocation->state <= ALLOCATION_CREDENTIAL_PENDING)
                    pending = true;
            }
            if (pending) {
                // The owner hears of pending TURN servers once per pass, however many components
                // are affected.
                if (!problem && m_owner)
                    m_owner->turnProblem(TURN_PROBLEM_PENDING_AT_GATHERING_END);
                problem = true;
                componentCandidateInformationGathered();
                component->refreshCandidatePairs();
            }
        }
        // Covers the case in which no component was pending. When some were, the owner gets
        // another report: two pending components lead to three in this pass.
        componentCandidateInformationGathered();
    }
    if (m_keepaliveDeadline && t >= m_keepaliveDeadline) {
        m_keepaliveDeadline = 0;
        sendKeepalives();
        // Counted from the end of sending, not from the missed deadline, so a late call is not
        // followed by a burst of rounds to catch up.
        m_keepaliveDeadline = now() + 5000;
    }
    if (m_nominationDeadline && t >= m_nominationDeadline) {
        m_nominationDeadline = 0;
        // Must be set before the call, which would otherwise find the timer already armed and
        // signal nothing.
        m_nominationElapsed = true;
        componentNominatedCandidate();
    }
    // A copy, for the same reason as in activate: processing a component may alter the list.
    std::vector<ComponentImplementation*> components = m_components;
    for (ComponentImplementation* component : components) {
        component->agentMutexHeld();
        component->processTimeouts(t);
    }
}

// Returns the earliest time at which processTimeouts has work, or UINT64_MAX if nothing is armed.
// With agent deadlines 0, 4000, 0 and 1200 and a component at 2500 the answer is 1200.
uint64_t AgentImplementation::nextDeadline() {
    VnNamedMutexLock hold(m_mutex);
    uint64_t next = UINT64_MAX;
    for (uint64_t d :
         {m_shutdownDeadline, m_gatheringDeadline, m_keepaliveDeadline, m_nominationDeadline}) {
        if (d && d < next) next = d;
    }
    for (ComponentImplementation* component : m_components) {
        component->agentMutexHeld();
        // Zero is not filtered out here as it is above, so a component must return a large value
        // such as UINT64_MAX when it has nothing to do; 0 would win the comparison.
        uint64_t d = component->nextDeadline();
        if (d < next) next = d;
    }
    return next;
}

// Appends a readable snapshot under the lock. One clock reading serves all the ages, so they can
// be compared with each other, and a stored time of 0 is printed as "never" or "not yet".
void AgentImplementation::dump(std::string* out) {
    VnNamedMutexLock hold(m_mutex);
    uint64_t t = now();
    appendf(out, "ICE Agent %p", static_cast<void*>(this));
    if (m_configuration.agentName[0]) appendf(out, " '%s'", m_configuration.agentName);
    appendf(out, " (%u components)\n", unsigned(m_components.size()));
    if (m_activationTime)
        appendf(out, " activated %L64ums ago\n", ago(t, m_activationTime));
    else
        out->append(" not yet activated\n");
    out->append(m_iceCompleteSignalled ? " signalled ice complete\n"
                                       : " not signalled ice complete\n");
    if (m_lastNominatedCall)
        appendf(out, " componentNominatedCandidate last called %L64ums ago\n",
                ago(t, m_lastNominatedCall));
    else
        out->append(" componentNominatedCandidate never called\n");
    if (m_lastRemoteChange)
        appendf(out, " last significant change on remote candidate reprogram %L64ums ago\n",
                ago(t, m_lastRemoteChange));
    else
        out->append(" last significant change on remote candidate reprogram - never\n");
    if (m_gatheringFired)
        appendf(out, " candidate setup timer fired %L64ums ago\n", ago(t, m_gatheringEndTime));
    for (ComponentImplementation* component : m_components) {
        component->agentMutexHeld();
        component->dump(out, t);
    }
    if (m_resultValid) {
        for (unsigned n = 0; n < m_result.count; ++n) {
            const IceResultEntry& e = m_result.entries[n];
            // The peer is printed just for channel entries; the others, including MS relays, show
            // the destination alone.
            if (e.throughChannel)
                appendf(out, "    ICE remote %I:%u channel 0x%0X (%I:%u) \n", &e.destinationAddress,
                        unsigned(e.destinationPort), unsigned(e.channelNumber), &e.peerAddress,
                        unsigned(e.peerPort));
            else
                appendf(out, "    ICE remote %I:%u  \n", &e.destinationAddress,
                        unsigned(e.destinationPort));
        }
    } else {
        out->append("    ICE not yet completed\n");
    }
    out->append("\n");
}

}  // namespace Ice
