/*
 * Finds out which TURN servers answer and picks the best of them. Each descriptor is resolved to
 * addresses, each address of the local family becomes a server, and each server is probed
 * periodically with bursts of STUN requests whose answers set its reachability and smoothed round
 * trip. Timer and DNS callbacks take only m_pendingMutex: they set flags, queue the object and
 * wake the provider. The provider then has to call processPending, which does the real work under
 * m_mutex, and must pass incoming packets to receivedPacket.
 */
#include "protocols/ice/turn_chooser.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/logging/logging_interface.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/ice/src/ice_internal.h"
#include "protocols/ice/stun/stun_message.h"

namespace {

using Ice::StunMessage;

// A live server carries the first value and its destructor writes the second. runTimers and
// processServer abort on any value but the first, so a stale Server pointer stops the process
// early.
constexpr uint32_t SERVER_CANARY = 0xAAAABBBB;
constexpr uint32_t SERVER_DEAD = 0xDEADDEAD;
// Ten requests 50 ms apart leave within roughly 450 ms, and the rest of the 6000 ms is time for
// answers. The period is longer than the probe, so with prompt processing one probe ends before
// the next starts.
constexpr uint32_t PROBE_REQUESTS = 10;
constexpr uint64_t PROBE_PERIOD_MS = 10000;
constexpr uint64_t PROBE_LENGTH_MS = 6000;
constexpr uint64_t RETRANSMIT_MS = 50;

// Indexed by the enum below in NEW/GONE pairs; the difference within a pair is the number of live
// objects. turnChooserCounters returns them by position, so the order of the enum must not change
// alone.
std::atomic<uint32_t> g_counters[8];
enum {
    CHOOSER_NEW,
    CHOOSER_GONE,
    DNS_NEW,
    DNS_GONE,
    SERVER_NEW,
    SERVER_GONE,
    PROBE_NEW,
    PROBE_GONE
};

class ProcessClock final : public Ice::Clock {
public:
    uint64_t nowMs() override { return vn_clock_ms_since_start(); }
};

// Every field counts: a descriptor with the same id but another port is a different one and is
// resolved and probed afresh. strcmp needs terminated names, which setTurnServers ensures before
// it compares or stores them.
bool sameDescriptor(const TurnServerDescriptor& a, const TurnServerDescriptor& b) {
    return vn_guid_equal(&a.id, &b.id) && a.turn == b.turn && a.msEdge == b.msEdge &&
           a.own == b.own && a.port == b.port && std::strcmp(a.hostName, b.hostName) == 0;
}

class TurnChooserImplementation;
struct Server;

// One burst of requests to a server. The messages stay here after sending because receivedPacket
// finds the request an answer belongs to by its transaction id, even when later requests have left
// since.
struct Probe {
    Server* server = nullptr;  // owner
    // The three flags and the two times below are shared with the timer thread and change under
    // m_pendingMutex. runTimers raises the first two and processServer takes and clears them; a
    // time of 0 means the timer is not armed.
    bool retransmitDue = false;
    bool timedOut = false;
    bool queued = false;
    // Message slots filled so far. It can exceed `sent`, which counts only the requests the
    // provider accepted.
    uint32_t built = 0;
    uint64_t retransmitAt = 0;
    uint64_t overallAt = 0;
    StunMessage messages[PROBE_REQUESTS];
    uint32_t sent = 0;
    uint32_t responses = 0;
    Probe() { g_counters[PROBE_NEW]++; }
    ~Probe() { g_counters[PROBE_GONE]++; }
};

// One address of one descriptor, so a name with two usable addresses gives two servers with the
// same id. pendingProbes points into probes and owns nothing.
struct Server {
    TurnServerDescriptor descriptor{};
    bool probeNeeded = true;
    uint64_t probeAt = 0;
    bool queued = false;
    IpAddress address{};
    uint16_t port = 0;
    std::vector<std::unique_ptr<Probe>> probes;
    std::deque<Probe*> pendingProbes;
    IpAddress mapped{};
    uint16_t mappedPort = 0;
    bool rttKnown = false;
    uint32_t rtt = 0;
    // -1 means the server has not told its value; turnServerStateCompare uses numAllocations only
    // when both sides have one.
    int32_t currentLoad = -1, averageLoad = -1, numAllocations = -1;
    uint64_t lastResponse = 0;
    // False until the first verdict, so that a server found unreachable at first is still logged
    // although `reachable` already starts out false.
    bool reported = false;
    bool reachable = false;  // member of the reachable list
    uint64_t reachableOrder = 0;
    uint32_t canary = SERVER_CANARY;
    Server() { g_counters[SERVER_NEW]++; }
    ~Server() {
        canary = SERVER_DEAD;
        g_counters[SERVER_GONE]++;
    }
};

// One configured descriptor and its lookup. The object itself is the client handed to the
// resolver, so a running lookup must be cancelled before the state is destroyed.
struct DnsState final : public Dns::DnsClient {
    TurnChooserImplementation* chooser = nullptr;  // owner
    Dns::DnsLookup* lookup = nullptr;
    TurnServerDescriptor descriptor{};
    bool resolveNeeded = true;
    IpAddress addresses[4] = {};
    uint32_t count = 0;
    bool complete = false;
    bool serversCreated = false;
    // Addresses that matched the local family and those that did not. getServerState needs both to
    // tell a name of the wrong family from a usable one.
    uint32_t taken = 0, passedOver = 0;
    bool queued = false;
    DnsState() { g_counters[DNS_NEW]++; }
    ~DnsState() override { g_counters[DNS_GONE]++; }
    void addressResult(const IpAddress& address) override;
    void lookupComplete() override;
    void lookupFailed() override;
};

class TurnChooserImplementation final : public TurnChooser, public Ice::RuntimeClient {
public:
    // Without a clock the chooser makes its own and has the ICE runtime drive its timers; with
    // one, the caller runs runTimers and nextTimer itself. m_ownClock is declared before m_clock,
    // so it is already set when m_clock reads it.
    explicit TurnChooserImplementation(Ice::Clock* clock)
        : m_mutex("impl->m_mutex", __FILE__, __LINE__),
          m_pendingMutex("impl->m_pendingMutex", __FILE__, __LINE__),
          m_ownClock(clock ? nullptr : new ProcessClock),
          m_clock(clock ? clock : m_ownClock.get()),
          m_managed(clock == nullptr) {
        ip_address_set_invalid(&m_localAddress);
        g_counters[CHOOSER_NEW]++;
    }
    ~TurnChooserImplementation() { g_counters[CHOOSER_GONE]++; }
    bool valid() const { return m_mutex.handle() && m_pendingMutex.handle(); }
    // Kept out of the constructor so that create can check the mutexes first: once registered, the
    // runtime may call runDue, which locks m_pendingMutex.
    void registerTimers() {
        if (m_managed) m_registered = Ice::runtimeRegister(this);
    }

    void destroy() override {
        // Unregistering comes first, under the runtime's own mutex, so that the runtime no longer
        // has this object among its clients when its contents are torn down.
        if (m_registered) {
            Ice::RuntimeIceMutexHold hold(true);
            Ice::runtimeUnregister(this);
        }
        {
            VnNamedMutexLock hold(m_mutex);
            // cancelLookup locks m_pendingMutex itself, so it has to run before that mutex is
            // taken here. The queues are then emptied ahead of the vectors because they hold plain
            // pointers to what the vectors own.
            for (auto& state : m_dnsStates) cancelLookup(state.get());
            VnNamedMutexLock pendingHold(m_pendingMutex);
            m_pendingServers.clear();
            m_pendingDns.clear();
            m_servers.clear();
            m_dnsStates.clear();
        }
        // The block above has ended, so both locks are released before the mutexes, which are
        // members, go away.
        delete this;
    }

    void setOption(bool logging) override {
        VnNamedMutexLock hold(m_mutex);
        m_logging = logging;
    }

    // Takes both mutexes because readers hold just one of them: runTimers reads the provider under
    // m_pendingMutex, setReachable under m_mutex.
    void setProvider(TurnChooserProvider* provider) override {
        VnNamedMutexLock hold(m_mutex);
        VnNamedMutexLock pendingHold(m_pendingMutex);
        m_provider = provider;
    }

    // Takes effect for names whose servers are not created yet; processDns does not sort the
    // addresses of a finished name again.
    void setLocalAddress(const IpAddress& address) override {
        VnNamedMutexLock hold(m_mutex);
        m_localAddress = address;
    }

    // Replaces the list but lets unchanged descriptors keep their DNS state, and with it their
    // servers, round trips and running probes. Whatever is left in `old` afterwards was dropped or
    // altered and is torn down.
    void setTurnServers(const TurnServerDescriptor* descriptors, uint32_t count) override {
        VnNamedMutexLock hold(m_mutex);
        std::vector<std::unique_ptr<DnsState>> old;
        old.swap(m_dnsStates);
        for (uint32_t i = 0; i < count; ++i) {
            TurnServerDescriptor d = descriptors[i];
            d.hostName[sizeof d.hostName - 1] = 0;
            bool kept = false;
            // Does not stop at the first match: every equal old state moves over, so none of them
            // is left behind to have the shared servers removed below.
            for (auto it = old.begin(); it != old.end();) {
                if (sameDescriptor((*it)->descriptor, d)) {
                    m_dnsStates.push_back(std::move(*it));
                    it = old.erase(it);
                    kept = true;
                } else {
                    ++it;
                }
            }
            if (kept) continue;
            auto state = std::make_unique<DnsState>();
            state->chooser = this;
            state->descriptor = d;
            DnsState* raw = state.get();
            VnNamedMutexLock pendingHold(m_pendingMutex);
            m_dnsStates.push_back(std::move(state));
            queueDns(raw);
        }
        for (auto& state : old) {
            // Cancelled before m_pendingMutex is locked, since cancelLookup locks it too. The
            // state is freed when `old` goes out of scope, by which time neither the resolver nor
            // m_pendingDns should refer to it.
            cancelLookup(state.get());
            VnNamedMutexLock pendingHold(m_pendingMutex);
            m_pendingDns.erase(std::remove(m_pendingDns.begin(), m_pendingDns.end(), state.get()),
                               m_pendingDns.end());
            // Servers go by id, not by the whole descriptor. When only the port of an entry
            // changed, its replacement has no servers yet, because processPending cannot run while
            // m_mutex is held here, so just the old ones are removed.
            for (auto it = m_servers.begin(); it != m_servers.end();) {
                if (vn_guid_equal(&(*it)->descriptor.id, &state->descriptor.id)) {
                    m_pendingServers.erase(
                        std::remove(m_pendingServers.begin(), m_pendingServers.end(), it->get()),
                        m_pendingServers.end());
                    it = m_servers.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // DNS work goes first because it can queue servers, which the second loop then picks up: a
    // literal address gets its first request within the same call. m_pendingMutex is released
    // around each item since the processing functions lock it again.
    void processPending() override {
        VnNamedMutexLock hold(m_mutex);
        for (;;) {
            DnsState* state = nullptr;
            {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                if (m_pendingDns.empty()) break;
                state = m_pendingDns.front();
                m_pendingDns.pop_front();
                // Cleared before the work, not after, so that an event arriving meanwhile queues
                // the state again instead of being lost.
                state->queued = false;
            }
            processDns(state);
        }
        for (;;) {
            Server* server = nullptr;
            {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                if (m_pendingServers.empty()) break;
                server = m_pendingServers.front();
                m_pendingServers.pop_front();
                server->queued = false;
            }
            processServer(server);
        }
    }

    // Returns false for data that is not STUN or answers none of the stored requests, which tells
    // the caller that the packet is not the chooser's. Parsing needs no shared state and is done
    // before the lock.
    bool receivedPacket(const uint8_t* data, size_t length) override {
        StunMessage message;
        if (!message.parse(data, length, m_clock->nowMs())) return false;
        uint8_t id[16];
        message.getTransactionId(id);
        VnNamedMutexLock hold(m_mutex);
        for (auto& server : m_servers) {
            for (auto& probe : server->probes) {
                for (uint32_t i = 0; i < probe->built; ++i) {
                    // The id buffer has 16 bytes; the first four are where RFC 5389 puts the magic
                    // cookie, so the comparison starts at the 12-byte transaction id proper.
                    if (!probe->messages[i].matchesTransactionId(id + 4)) continue;
                    handleResponse(server.get(), probe.get(), probe->messages[i], message);
                    return true;
                }
            }
        }
        return false;
    }

    // The result describes the name and `states` its servers, at most `capacity` of them in
    // creation order. *count is 0 on every return other than TURN_STATE_KNOWN.
    int getServerState(const vn_guid& id, uint32_t* count, TurnServerState* states,
                       uint32_t capacity) override {
        VnNamedMutexLock hold(m_mutex);
        *count = 0;
        DnsState* state = nullptr;
        for (auto& s : m_dnsStates)
            if (vn_guid_equal(&s->descriptor.id, &id)) state = s.get();
        if (!state) return TURN_STATE_UNKNOWN_ID;
        bool complete;
        {
            VnNamedMutexLock pendingHold(m_pendingMutex);
            complete = state->complete;
        }
        // An answer counts once processPending has made its servers: until
        // then a known name would read as known with no server.
        if (!complete || !state->serversCreated) return TURN_STATE_RESOLVING;
        // Tested before the family: no address at all is a different answer from addresses that
        // cannot be used. With an IPv4 local address and two IPv6 results, taken is 0 and
        // passedOver 2, giving TURN_STATE_WRONG_FAMILY.
        if (state->count == 0) return TURN_STATE_NO_ADDRESS;
        if (state->serversCreated && state->taken == 0 && state->passedOver > 0)
            return TURN_STATE_WRONG_FAMILY;
        for (auto& server : m_servers) {
            if (*count >= capacity) break;
            if (vn_guid_equal(&server->descriptor.id, &id)) states[(*count)++] = stateOf(*server);
        }
        return TURN_STATE_KNOWN;
    }

    // Kind 0 leaves out servers with msEdge set, a positive kind takes only those, and a negative
    // one, as chooseServer passes, takes both.
    bool chooseServerOfKind(vn_guid* id, TurnServerState* state, int kind) override {
        VnNamedMutexLock hold(m_mutex);
        return choose(id, state, kind);
    }

    bool chooseServer(vn_guid* id, TurnServerState* state) override {
        VnNamedMutexLock hold(m_mutex);
        return choose(id, state, -1);
    }

    void dump(std::string* out) override {
        VnNamedMutexLock hold(m_mutex);
        char line[256];
        out->append("Turn chooser debug\n");
        vn_snprintf(line, sizeof line, "Num DNS states:%u\n", unsigned(m_dnsStates.size()));
        out->append(line);
        unsigned index = 0;
        for (auto& s : m_dnsStates) {
            vn_snprintf(line, sizeof line,
                        "%02u. %G\n    turn     : %u\n    ms-edge  : %u\n    tavrin    : %u\n    "
                        "hostname : %s\n"
                        "    port     : %u\n",
                        index++, &s->descriptor.id, unsigned(s->descriptor.turn),
                        unsigned(s->descriptor.msEdge), unsigned(s->descriptor.own),
                        s->descriptor.hostName, unsigned(s->descriptor.port));
            out->append(line);
        }
        vn_snprintf(line, sizeof line, "Num TURN servers monitored:%u\n",
                    unsigned(m_servers.size()));
        out->append(line);
        index = 0;
        uint64_t now = m_clock->nowMs();
        for (auto& server : m_servers) {
            vn_snprintf(line, sizeof line, "%02u. %#I:%u \n    reachable: %u \n", index++,
                        &server->address, unsigned(server->port), unsigned(server->reachable));
            out->append(line);
            // 0 stands for no answer yet, so it must not be used as a time to subtract.
            if (server->lastResponse)
                vn_snprintf(line, sizeof line, "    STUN response : %L64ums ago\n",
                            now - server->lastResponse);
            else
                vn_snprintf(line, sizeof line, "    STUN response : never received\n");
            out->append(line);
            if (server->rttKnown) {
                vn_snprintf(line, sizeof line, "    RTT estimate: %ums\n", server->rtt);
                out->append(line);
            }
        }
    }

    // Turns expired times into flags and queue entries and sends nothing. Because it needs only
    // m_pendingMutex, it does not have to wait for a processPending call that holds m_mutex.
    void runTimers() override {
        VnNamedMutexLock pendingHold(m_pendingMutex);
        uint64_t now = m_clock->nowMs();
        bool woken = false;
        for (auto& server : m_servers) {
            if (server->canary != SERVER_CANARY) std::abort();
            if (server->probeAt && now >= server->probeAt) {
                // Zeroing the time makes the timer fire once. processServer arms it again when it
                // starts the probe: one started at 1000 sets probeAt to 11000.
                server->probeAt = 0;
                server->probeNeeded = true;
                // queueServer stands on the left so that it is called even when `woken` is already
                // true; the other way round, later servers would be skipped.
                woken = queueServer(server.get()) || woken;
            }
            for (auto& probe : server->probes) {
                bool due = false;
                if (probe->retransmitAt && now >= probe->retransmitAt) {
                    probe->retransmitAt = 0;
                    probe->retransmitDue = true;
                    due = true;
                }
                if (probe->overallAt && now >= probe->overallAt) {
                    probe->overallAt = 0;
                    probe->timedOut = true;
                    due = true;
                }
                if (due) {
                    // Both timers of a probe can expire in one pass or before it is processed. The
                    // flag keeps it to one queue entry, and processServer reads both reasons from
                    // it.
                    if (!probe->queued) {
                        probe->queued = true;
                        server->pendingProbes.push_back(probe.get());
                    }
                    woken = queueServer(server.get()) || woken;
                }
            }
        }
        // One wake covers all servers. It is made with m_pendingMutex held, so wake must not call
        // processPending directly: that would take the two mutexes in the reverse order.
        if (woken && m_provider) m_provider->wake();
    }

    // UINT64_MAX when no timer is armed. Probes count as well as servers, since a running probe
    // usually has the nearest time.
    uint64_t nextTimer() override {
        VnNamedMutexLock pendingHold(m_pendingMutex);
        uint64_t next = UINT64_MAX;
        for (auto& server : m_servers) {
            if (server->probeAt) next = std::min(next, server->probeAt);
            for (auto& probe : server->probes) {
                if (probe->retransmitAt) next = std::min(next, probe->retransmitAt);
                if (probe->overallAt) next = std::min(next, probe->overallAt);
            }
        }
        return next;
    }

    void runDue() override { runTimers(); }
    uint64_t nextDue() override { return nextTimer(); }

    // DNS callbacks (resolver threads).
    void dnsAddress(DnsState* state, const IpAddress& address) {
        VnNamedMutexLock pendingHold(m_pendingMutex);
        // Addresses after the fourth are dropped, which keeps the count within the array.
        if (state->count < 4) state->addresses[state->count++] = address;
    }
    // Success and failure both end here and differ only in how many addresses came before. The
    // handle is cleared because the lookup is over and must not be cancelled later; queueing the
    // state makes processPending create its servers.
    void dnsDone(DnsState* state) {
        VnNamedMutexLock pendingHold(m_pendingMutex);
        state->complete = true;
        state->lookup = nullptr;
        queueDns(state);
    }

private:
    void log(const char* format, ...) VN_REQUIRES(m_mutex) {
        if (!m_logging || !Ice::logger()) return;
        char text[256];
        int used = vn_snprintf(text, sizeof text, "TURN Chooser: ");
        va_list args;
        va_start(args, format);
        vn_vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        Ice::logger()->info("%s", text);
    }

    // Wakes the provider even when the state was already queued, whereas queueServer leaves the
    // wake to its caller so that a timer pass can combine several.
    void queueDns(DnsState* state) VN_REQUIRES(m_pendingMutex) {
        if (!state->queued) {
            state->queued = true;
            m_pendingDns.push_back(state);
        }
        if (m_provider) m_provider->wake();
    }
    // True when the provider should be woken.
    bool queueServer(Server* server) VN_REQUIRES(m_pendingMutex) {
        if (!server->queued) {
            server->queued = true;
            m_pendingServers.push_back(server);
        }
        return true;
    }

    // The handle is taken and cleared under the lock, so it is cancelled at most once. The call to
    // the resolver is made after the lock is released, as the DNS callbacks need the same mutex.
    void cancelLookup(DnsState* state) {
        Dns::DnsLookup* lookup;
        {
            VnNamedMutexLock pendingHold(m_pendingMutex);
            lookup = state->lookup;
            state->lookup = nullptr;
        }
        Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
        if (lookup && resolver) resolver->cancel(lookup);
    }

    // A host name passes through here twice: the first time starts the lookup and returns at the
    // `complete` test, the second, queued by dnsDone, creates the servers. A literal address does
    // both in one pass.
    void processDns(DnsState* state) VN_REQUIRES(m_mutex) {
        if (state->resolveNeeded) {
            cancelLookup(state);
            {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                state->count = 0;
                state->complete = false;
            }
            IpAddress literal;
            const char* host = state->descriptor.hostName;
            if (ip_address_parse(&literal, host, std::strlen(host))) {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                state->addresses[0] = literal;
                state->count = 1;
                state->complete = true;
                state->resolveNeeded = false;
            } else {
                log("DNS trace: resolving \"%s\" for %s", host, "TURN chooser");
                Dns::AsyncDnsResolverInterface* resolver = dns_resolver_async_get_global();
                Dns::DnsLookup* lookup =
                    resolver ? resolver->lookupAddress(state, host, Dns::ADDRESS_ANY, 0) : nullptr;
                VnNamedMutexLock pendingHold(m_pendingMutex);
                // The callbacks may run before lookupAddress returns, which is also why no
                // m_pendingMutex is held during that call. If the lookup is complete by now, its
                // handle is already spent and is not kept.
                if (lookup && !state->complete) state->lookup = lookup;
                if (lookup) state->resolveNeeded = false;
            }
        }
        uint32_t count;
        IpAddress addresses[4];
        {
            VnNamedMutexLock pendingHold(m_pendingMutex);
            // The serversCreated test keeps a state that is queued again from counting its
            // addresses a second time.
            if (!state->complete || state->serversCreated) return;
            count = state->count;
            std::copy(state->addresses, state->addresses + 4, addresses);
        }
        bool localV6 = m_localAddress.type == IP_ADDRESS_V6;
        for (uint32_t i = 0; i < count; ++i) {
            // A local address whose type is not IPv6 counts as IPv4 here. With such an address,
            // one IPv4 and one IPv6 result give taken 1 and passedOver 1.
            if ((addresses[i].type == IP_ADDRESS_V6) != localV6) {
                ++state->passedOver;
                continue;
            }
            ++state->taken;
            if (!findOrMakeServer(state->descriptor, addresses[i]))
                log("unable to create turn chooser state for %#I (%s)", &addresses[i],
                    state->descriptor.hostName);
        }
        // In these cases no server exists whose probes could report a change later, so the
        // provider is told here that the name has been settled.
        if (count == 0 || (state->taken == 0 && state->passedOver > 0)) {
            if (m_provider) m_provider->reachabilityChanged();
        }
        state->serversCreated = true;
    }

    // Returns the existing server when a name lists the same address twice, so that it is not
    // probed double. A new one starts with probeNeeded set, and queueing it is enough to get its
    // first request sent.
    Server* findOrMakeServer(const TurnServerDescriptor& descriptor, const IpAddress& address)
        VN_REQUIRES(m_mutex) {
        for (auto& server : m_servers) {
            if (ip_address_equal(&server->address, &address) &&
                sameDescriptor(server->descriptor, descriptor))
                return server.get();
        }
        auto server = std::make_unique<Server>();
        server->descriptor = descriptor;
        server->address = address;
        server->port = descriptor.port;
        Server* raw = server.get();
        VnNamedMutexLock pendingHold(m_pendingMutex);
        // runTimers walks m_servers with only m_pendingMutex held, so the vector may grow only
        // under that mutex too. The servers are allocated separately, so queued pointers stay
        // valid when it does.
        m_servers.push_back(std::move(server));
        queueServer(raw);
        if (m_provider) m_provider->wake();
        return raw;
    }

    // Starts a probe if one is due, then serves the probes whose timers have expired. The same
    // server comes back here for each retransmission and for the final verdict.
    void processServer(Server* server) VN_REQUIRES(m_mutex) {
        if (server->canary != SERVER_CANARY) std::abort();
        bool probeNeeded;
        {
            VnNamedMutexLock pendingHold(m_pendingMutex);
            probeNeeded = server->probeNeeded;
            server->probeNeeded = false;
        }
        if (probeNeeded) {
            auto probe = std::make_unique<Probe>();
            probe->server = server;
            Probe* raw = probe.get();
            {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                server->probes.push_back(std::move(probe));
                // Counted from the start of this probe, not its end, so that probes begin about 10
                // seconds apart however long the answers take.
                server->probeAt = m_clock->nowMs() + PROBE_PERIOD_MS;
            }
            sendRequest(server, raw);
        }
        for (;;) {
            Probe* probe = nullptr;
            bool retransmit = false, timedOut = false;
            {
                VnNamedMutexLock pendingHold(m_pendingMutex);
                if (server->pendingProbes.empty()) break;
                probe = server->pendingProbes.front();
                server->pendingProbes.pop_front();
                // The flags are copied and cleared in one locked step. A timer that expires after
                // it raises them anew and queues the probe again.
                probe->queued = false;
                retransmit = probe->retransmitDue;
                timedOut = probe->timedOut;
                probe->retransmitDue = false;
                probe->timedOut = false;
            }
            // A probe that has timed out gets no further request, as it is erased just below. The
            // timer armed after the tenth request also ends here without sending.
            if (retransmit && probe->built < PROBE_REQUESTS && !timedOut)
                sendRequest(server, probe);
            if (timedOut) {
                // One answer marks a server reachable at once, but to stay so it needs two within
                // the probe. With a single answer to ten requests it becomes reachable on arrival
                // and unreachable when the 6000 ms are over.
                if (probe->responses < 2 || probe->sent == 0) setReachable(server, false);
                if (server->reachable)
                    log("RTT:%ums to %#I (%s)", server->rtt, &server->address,
                        server->descriptor.hostName);
                VnNamedMutexLock pendingHold(m_pendingMutex);
                auto& probes = server->probes;
                // Erasing the probe also discards its requests, so an answer that comes later
                // matches nothing and receivedPacket returns false. `probe` must not be used after
                // this.
                probes.erase(std::find_if(
                    probes.begin(), probes.end(),
                    [&](const std::unique_ptr<Probe>& p) { return p.get() == probe; }));
            }
        }
    }

    // Sends the next request of a probe and arms the timer for the one after. Each request has a
    // transaction id of its own, so an answer is timed against exactly the request it belongs to.
    bool sendRequest(Server* server, Probe* probe) VN_REQUIRES(m_mutex) {
        uint64_t now = m_clock->nowMs();
        {
            VnNamedMutexLock pendingHold(m_pendingMutex);
            // Armed before the message is built, so that a probe whose first message cannot be
            // built still times out and is removed.
            if (probe->built == 0) probe->overallAt = now + PROBE_LENGTH_MS;
        }
        if (probe->built >= PROBE_REQUESTS) return false;
        StunMessage& m = probe->messages[probe->built];
        uint8_t id[16];
        Ice::stunNewTransactionId(id);
        bool ok;
        if (server->descriptor.msEdge) {
            ok = m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_ALLOCATE, id, 0, now);
            m.useMsTurnForm();
            ok = ok && m.addU32Attribute(Ice::STUN_ATTR_MAGIC_COOKIE, Ice::STUN_MS_MAGIC_COOKIE) &&
                 m.addU32Attribute(Ice::STUN_ATTR_MS_VERSION, 1) &&
                 m.addU32Attribute(Ice::STUN_ATTR_REQUESTED_TRANSPORT, 0x11000000) &&
                 m.addU32Attribute(Ice::STUN_ATTR_LIFETIME, 200);
        } else {
            ok = m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id, 0, now);
            // Only these servers are asked for statistics, and handleResponse looks for load
            // values only in their answers.
            if (ok && server->descriptor.own)
                ok = m.addEmptyAttribute(Ice::STUN_ATTR_TAVRIN_STATS) &&
                     m.addStringAttribute(Ice::STUN_ATTR_SOFTWARE, "Tavrin");
        }
        ok = ok && m.finish();
        if (!ok) return false;
        // Counted once the message is complete; after a failed build the same slot is used again.
        // receivedPacket searches only the slots below this count.
        ++probe->built;
        if (!m_provider) return false;
        if (m_provider->sendProbe(server->address, server->port, m.frame(), m.frameLength()))
            ++probe->sent;
        VnNamedMutexLock pendingHold(m_pendingMutex);
        // Armed even if the provider refused the packet, so one failed send does not end the
        // burst.
        probe->retransmitAt = now + RETRANSMIT_MS;
        return true;
    }

    void handleResponse(Server* server, Probe* probe, const StunMessage& request,
                        const StunMessage& response) VN_REQUIRES(m_mutex) {
        setReachable(server, true);
        ++probe->responses;
        // An answer stamped before its request would make the unsigned difference wrap to a huge
        // value, so it gives no sample.
        if (response.parsedAt() >= request.createdAt()) {
            uint32_t sample = uint32_t(response.parsedAt() - request.createdAt());
            // The first sample is taken as it is; later ones weigh a tenth. With rtt 40 and a
            // sample of 100 the result is (100 + 360) * 10 / 100 = 46. The division rounds down.
            server->rtt = server->rttKnown ? (sample + 9 * server->rtt) * 10 / 100 : sample;
            server->rttKnown = true;
        }
        server->lastResponse = response.parsedAt();
        IpAddress mapped;
        uint16_t port = 0;
        // The XOR form is preferred and the plain one is the fallback. If neither is present, the
        // address learned earlier stays.
        if (response.getXorAddressAttribute(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &port) ||
            response.getAddressAttribute(Ice::STUN_ATTR_MAPPED_ADDRESS, &mapped, &port)) {
            server->mapped = mapped;
            server->mappedPort = port;
        }
        if (server->descriptor.own) {
            uint32_t value = 0;
            // The value is in tenths of a percent: 375 is logged as 37.5%.
            if (response.findPercentage("cur", &value)) {
                server->currentLoad = int32_t(value);
                log("\"%s\" current load %u.%u%%", server->descriptor.hostName, value / 10,
                    value % 10);
            }
            if (response.findPercentage("avg", &value)) {
                server->averageLoad = int32_t(value);
                log("\"%s\" average load %u.%u%%", server->descriptor.hostName, value / 10,
                    value % 10);
            }
            if (response.getU32Attribute(Ice::STUN_ATTR_TAVRIN_NUM_ALLOCATIONS, &value)) {
                server->numAllocations = int32_t(value);
                log("\"%s\" numAllocations : %u", server->descriptor.hostName, value);
            }
        }
    }

    // Acts only on news. A first verdict of unreachable is logged but not passed to the provider,
    // since `reachable` was false before as well.
    void setReachable(Server* server, bool reachable) VN_REQUIRES(m_mutex) {
        if (server->reported && server->reachable == reachable) return;
        log("%sTURN server \"%s\" %#I %sreachable", reachable ? "$GREEN$" : "$RED$",
            server->descriptor.hostName, &server->address, reachable ? "" : "un");
        bool changed = server->reachable != reachable;
        server->reachable = reachable;
        // A server that drops out and returns gets a new number, so it goes behind those that
        // stayed reachable.
        if (reachable && changed) server->reachableOrder = ++m_reachableCounter;
        server->reported = true;
        if (changed && m_provider) m_provider->reachabilityChanged();
    }

    TurnServerState stateOf(const Server& s) const {
        TurnServerState state{};
        state.address = s.address;
        state.port = s.port;
        state.reachable = s.reachable;
        state.mappedKnown = s.mappedPort != 0;
        state.mapped = s.mapped;
        state.mappedPort = s.mappedPort;
        state.rttKnown = s.rttKnown;
        state.rtt = s.rtt;
        state.currentLoad = s.currentLoad;
        state.averageLoad = s.averageLoad;
        state.numAllocations = s.numAllocations;
        return state;
    }

    // Walks the reachable servers from the longest reachable to the newest and replaces the
    // candidate only for a strictly better one, so a tie stays with the earlier. If none fits, it
    // returns false and leaves both outputs untouched.
    bool choose(vn_guid* id, TurnServerState* out, int kind) VN_REQUIRES(m_mutex) {
        std::vector<Server*> reachable;
        for (auto& s : m_servers)
            if (s->reachable) reachable.push_back(s.get());
        std::sort(reachable.begin(), reachable.end(), [](const Server* a, const Server* b) {
            return a->reachableOrder < b->reachableOrder;
        });
        Server* best = nullptr;
        for (Server* s : reachable) {
            if (kind == 0 && s->descriptor.msEdge) continue;
            if (kind > 0 && !s->descriptor.msEdge) continue;
            if (!best) {
                best = s;
                continue;
            }
            TurnServerState a = stateOf(*s), b = stateOf(*best);
            if (turnServerStateCompare(a, b) < 0) best = s;
        }
        if (!best) return false;
        *id = best->descriptor.id;
        *out = stateOf(*best);
        return true;
    }

    // Lock order: "impl->m_mutex" before "impl->m_pendingMutex" (the one
    // timer and DNS callbacks take).
    VnNamedMutex m_mutex VN_ACQUIRED_BEFORE(m_pendingMutex);
    VnNamedMutex m_pendingMutex;
    std::unique_ptr<Ice::Clock> m_ownClock;
    Ice::Clock* m_clock;
    bool m_managed;
    bool m_registered = false;
    // Both written with both mutexes held and read with either.
    TurnChooserProvider* m_provider = nullptr;  // outlives the chooser
    std::vector<std::unique_ptr<Server>> m_servers;
    IpAddress m_localAddress VN_GUARDED_BY(m_mutex);
    bool m_logging VN_GUARDED_BY(m_mutex) = false;
    uint64_t m_reachableCounter VN_GUARDED_BY(m_mutex) = 0;
    std::vector<std::unique_ptr<DnsState>> m_dnsStates VN_GUARDED_BY(m_mutex);
    // Both queues hold plain pointers, so an entry must be removed before the vector that owns its
    // object lets it go.
    std::deque<Server*> m_pendingServers VN_GUARDED_BY(m_pendingMutex);
    std::deque<DnsState*> m_pendingDns VN_GUARDED_BY(m_pendingMutex);
};

void DnsState::addressResult(const IpAddress& address) {
    chooser->dnsAddress(this, address);
}
void DnsState::lookupComplete() {
    chooser->dnsDone(this);
}
void DnsState::lookupFailed() {
    chooser->dnsDone(this);
}

}  // namespace

// The runtime is needed only when it is to drive the timers, so a caller with its own clock can
// create a chooser without it. Returns null if memory or a mutex is not available.
TurnChooser* TurnChooser::create(Ice::Clock* clock) {
    if (!clock && !Ice::runtimeInitialised()) return nullptr;
    auto* chooser = new (std::nothrow) TurnChooserImplementation(clock);
    if (!chooser) return nullptr;
    if (!chooser->valid()) {
        delete chooser;
        return nullptr;
    }
    chooser->registerTimers();
    return chooser;
}

// A known round trip beats an unknown one, and two known ones are compared by size. The allocation
// count decides only when both round trips are unknown and both counts are known. The result is
// never 0: two equal states give 1 in either order, so this suits a scan for the best but not
// std::sort.
int turnServerStateCompare(const TurnServerState& a, const TurnServerState& b) {
    // a replaces b as the candidate when it is strictly better.
    if (b.rttKnown) return a.rttKnown && a.rtt < b.rtt ? -1 : 1;
    if (a.rttKnown) return -1;
    if (a.numAllocations >= 0 && b.numAllocations >= 0 && a.numAllocations < b.numAllocations)
        return -1;
    return 1;
}

bool turnServerStateResultIsFinal(int result) {
    return result != TURN_STATE_RESOLVING;
}

// Returns string literals, so the caller frees nothing; an unlisted code gives an empty string,
// not null.
const char* turnProbeFailureName(int code) {
    switch (code) {
        case 0:
        case 1:
            return "timeout";
        case 2:
            return "unknown username";
        case 3:
            return "HMAC verification failed";
        case 4:
            return "unauthorized - check credentials";
        case 5:
            return "dns failure";
        case 6:
            return "unknown";
        default:
            return "";
    }
}

// The counters are loaded one after another, so objects created or destroyed meanwhile can make
// the values differ slightly from any single moment.
TurnChooserCounters turnChooserCounters() {
    return {g_counters[0].load(), g_counters[1].load(), g_counters[2].load(), g_counters[3].load(),
            g_counters[4].load(), g_counters[5].load(), g_counters[6].load(), g_counters[7].load()};
}
