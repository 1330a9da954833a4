/*
 * Runs DNS queries over an IPv4 and an IPv6 UDP socket, with one slot for each query awaiting an
 * answer. registerQuery fills a slot, sends the message and wakes retransmitLoop, which repeats
 * queries or times them out; receiveLoop filters datagrams, lets slotFor find the slot and hands
 * the message to its lookup. Several slots can hold one lookup, so destroyLookup clears them all
 * before deleting it. m_mutex guards slots and lookups. m_wakeMutex guards m_queued and may be
 * taken while m_mutex is held, never the other way round.
 */
#include "common/dns_resolver/src/async_dns_resolver.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <new>

#include "common/dns_resolver/src/lookups.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/net/platform_net.h"

namespace Dns {

namespace {

constexpr uint64_t kRetransmitMs = 500;
constexpr int kReceiveSize = 1680;
// Random source ports come from the dynamic range; after this many ports in
// use the system picks one.
constexpr uint16_t kFirstRandomPort = 49152;
constexpr int kPortAttempts = 16;

// Null when even the port picked by the system cannot be had; the resolver then works without that
// address family.
NetworkSocketUdp* socketOnRandomPort(IpAddressType type) {
    IpAddress any;
    ip_address_init(&any, type);
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // The remainder is 0 to 16383, which keeps the port within 49152 to 65535: a random 20000
        // leaves 3616 and gives port 52768.
        uint16_t port =
            static_cast<uint16_t>(kFirstRandomPort + vn_random_u16() % (65536u - kFirstRandomPort));
        if (NetworkSocketUdp* socket = network_socket_create_udp(port, any)) return socket;
    }
    return network_socket_create_udp(0, any);
}

bool sameServer(const DnsServer& a, const IpAddress& address, uint16_t port) {
    IpAddress expected = a.address;
    IpAddress sender = address;
    return a.port == port && ip_address_equal(&expected, &sender);
}

}  // namespace

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// A steady clock, so that setting the system time neither expires queries nor delays them.
uint64_t AsyncDnsResolver::nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

AsyncDnsResolver::AsyncDnsResolver(const ResolverConfig& config)
    : m_config(config),
      m_retransmitMs(config.retransmitMs ? config.retransmitMs : kRetransmitMs) {
    // The order matters: the port choice draws random numbers, and both threads use the socket
    // pointers without a lock, so these must be set before the threads start.
    vn_random_initialise();
    m_socketV4 = socketOnRandomPort(IP_ADDRESS_V4);
    m_socketV6 = socketOnRandomPort(IP_ADDRESS_V6);
    m_receiveThread = std::thread([this] { receiveLoop(); });
    m_retransmitThread = std::thread([this] { retransmitLoop(); });
}

AsyncDnsResolver::~AsyncDnsResolver() {
    m_stop = true;
    {
        // Taking the mutex keeps the notification from falling between the retransmit thread's
        // check of m_stop and its sleep, where it would be lost.
        VnStdLock lock(m_wakeMutex);
        m_wake.notify_all();
    }
    // The receive thread waits for datagrams without a limit: a shut-down
    // socket ends its wait (the descriptor stays open until release).
    for (NetworkSocketUdp* socket : {m_socketV4, m_socketV6}) {
        if (socket && socket->descriptor() >= 0) ::shutdown(socket->descriptor(), SHUT_RDWR);
    }
    if (m_receiveThread.joinable()) m_receiveThread.join();
    if (m_retransmitThread.joinable()) m_retransmitThread.join();
    {
        VnNamedMutexLock lock(m_mutex);
        for (Slot& slot : m_slots) {
            // destroyLookup empties every slot of this lookup, so one that has several queries
            // pending is not deleted twice.
            if (slot.lookup) destroyLookup(slot.lookup);
        }
    }
    // Released only after the joins, since the threads use the sockets until they end.
    if (m_socketV4) m_socketV4->release();
    if (m_socketV6) m_socketV6->release();
}

// Fills out, which must have room for 8 entries, and returns the count. Without a configured list
// the servers are read anew at each call, so a changed setting reaches queries already pending.
int AsyncDnsResolver::servers(DnsServer* out) const {
    if (m_config.serverCount > 0) {
        int count = m_config.serverCount > 8 ? 8 : m_config.serverCount;
        for (int i = 0; i < count; ++i) out[i] = m_config.servers[i];
        return count;
    }
    PlatformNet::DnsServerEntry entries[8];
    int count = PlatformNet::getDnsServers(entries, 8);
    for (int i = 0; i < count; ++i) {
        out[i].address = entries[i].address;
        out[i].port = entries[i].port;
    }
    return count;
}

// Compares with the list as it is now, not as it was when the query was sent; slotFor then narrows
// it to the servers this query was sent to.
bool AsyncDnsResolver::fromServer(const IpAddress& address, uint16_t port) const {
    DnsServer list[8];
    int count = servers(list);
    for (int i = 0; i < count; ++i) {
        if (sameServer(list[i], address, port)) return true;
    }
    return false;
}

bool AsyncDnsResolver::transmit(Slot& slot) {
    DnsServer list[8];
    int count = servers(list);
    if (count == 0) return false;
    // With three servers, attempts 0, 1, 2 and 3 go to servers 0, 1, 2 and 0 again.
    const DnsServer& server = list[slot.attempts % static_cast<uint32_t>(count)];
    NetworkSocketUdp* socket = server.address.type == IP_ADDRESS_V6 ? m_socketV6 : m_socketV4;
    if (!socket) return false;
    bool known = false;
    for (int i = 0; i < slot.askedCount && !known; ++i) {
        known = sameServer(slot.asked[i], server.address, server.port);
    }
    // Earlier servers stay listed, so a late answer from one of them is still accepted after the
    // query has moved on to another.
    if (!known && slot.askedCount < 8) slot.asked[slot.askedCount++] = server;
    int length = static_cast<int>(slot.length);
    return socket->sendTo(slot.message, length, server.address, server.port, 0) == length;
}

uint16_t AsyncDnsResolver::freshId() {
    // All 16 bits unpredictable, and never the id of another pending query.
    for (;;) {
        uint16_t id = vn_random_u16();
        // An entry is a slot index plus one, with 0 for an id not used so far. Entries stay when a
        // query ends, so the slot must still be pending under this very id to block it: an entry
        // for id 700 no longer counts once its slot carries id 900.
        uint16_t entry = m_slotById[id];
        if (entry == 0) return id;
        const Slot& holder = m_slots[entry - 1];
        if (!holder.lookup || holder.id != id) return id;
    }
}

// Finds the pending query that a datagram answers, or null. The id alone is not enough: the sender
// must have been asked, and the question must repeat ours.
AsyncDnsResolver::Slot* AsyncDnsResolver::slotFor(const MessageReader& message,
                                                  const IpAddress& sender, uint16_t port) {
    uint16_t entry = m_slotById[message.id()];
    Slot* slot = entry ? &m_slots[entry - 1] : nullptr;
    if (!slot || slot->id != message.id()) {
        say("Unexpected ID\n");
        return nullptr;
    }
    if (!slot->lookup) {
        say("No lookup object\n");
        return nullptr;
    }
    bool asked = false;
    for (int i = 0; i < slot->askedCount && !asked; ++i) {
        asked = sameServer(slot->asked[i], sender, port);
    }
    if (!asked) return nullptr;  // a listed server that this query never went to
    // The question must be ours: same name (ignoring case), type and class.
    MessageReader query(slot->message, slot->length);
    size_t ourPosition = kHeaderLength, ourName = 0, theirPosition = kHeaderLength, theirName = 0;
    uint16_t ourType = 0, theirType = 0;
    char ours[kMaxNameText + 1];
    // readQuestion moves each position past the question, so the two bytes before it are the
    // class. The tests run left to right, and the class is read only once both questions have been
    // parsed.
    if (!query.readQuestion(&ourPosition, &ourName, &ourType) ||
        !query.readName(ourName, ours, sizeof ours) ||
        !message.readQuestion(&theirPosition, &theirName, &theirType) ||
        !message.nameEquals(theirName, ours) || theirType != ourType ||
        readU16(message.data() + theirPosition - 2) != readU16(slot->message + ourPosition - 2)) {
        say("Question differs\n");
        return nullptr;
    }
    return slot;
}

// Call with m_mutex held. Returns the query id, which may be 0, so callers test for a negative
// result. The deadline counts from this call, also for a follow-up query.
int AsyncDnsResolver::registerQuery(DnsLookup* lookup, const char* first, const char* second,
                                    uint16_t type, uint64_t timeoutMs) {
    Slot* slot = nullptr;
    int index = 0;
    for (int looked = 0; looked < 256; ++looked) {
        // The search goes on from where the last one stopped, which spreads use over the slots
        // instead of refilling the first free one.
        index = m_cursor++;
        if (!m_slots[index].lookup) {
            slot = &m_slots[index];
            break;
        }
    }
    if (!slot) return -1;
    uint16_t id = freshId();
    size_t length = buildQuery(slot->message, sizeof slot->message, id, first, second, type);
    if (length == 0) return -1;
    uint64_t now = nowMs();
    slot->id = id;
    slot->attempts = 0;
    slot->nextTransmission = now + m_retransmitMs;
    slot->deadline = timeoutMs ? now + timeoutMs : 0;
    slot->length = length;
    slot->askedCount = 0;
    // The slot is claimed only after a successful send, so a failure leaves it free with nothing
    // to undo. An answer that arrives at once has to wait for m_mutex and then finds the slot and
    // id recorded.
    if (!transmit(*slot)) return -1;
    slot->lookup = lookup;
    m_slotById[id] = static_cast<uint16_t>(index + 1);
    {
        VnStdLock wake(m_wakeMutex);
        // The flag outlasts the notification: if the retransmit thread is busy scanning, it sees
        // the flag before it sleeps.
        m_queued = true;
        m_wake.notify_all();
    }
    return id;
}

int AsyncDnsResolver::followUp(DnsLookup* lookup, const char* name, uint16_t type,
                               uint64_t timeoutMs) {
    return registerQuery(lookup, name, nullptr, type, timeoutMs);
}

DnsLookup* AsyncDnsResolver::lookupAddress(DnsClient* client, const char* host, int kind,
                                           uint64_t timeoutMs) {
    if (!client || !host) return nullptr;
    uint16_t type = kind == ADDRESS_AAAA ? TYPE_AAAA : kind == ADDRESS_ANY ? TYPE_ANY : TYPE_A;
    // Needed because the choice above turns an unknown kind into TYPE_A.
    if (kind != ADDRESS_A && kind != ADDRESS_AAAA && kind != ADDRESS_ANY) return nullptr;
    VnNamedMutexLock lock(m_mutex);
    auto* lookup = new (std::nothrow) BoringOldLookup(client, this, timeoutMs);
    if (!lookup) return nullptr;
    if (registerQuery(lookup, host, nullptr, type, timeoutMs) < 0) {
        // No slot refers to the lookup after a failed registration, so a plain delete is enough.
        delete lookup;
        return nullptr;
    }
    return lookup;
}

DnsLookup* AsyncDnsResolver::lookupSrv(DnsClient* client, const char* service, const char* domain,
                                       int addressKinds, uint64_t timeoutMs) {
    if (!client || !service || !domain || addressKinds < 1 || addressKinds > 3) return nullptr;
    VnNamedMutexLock lock(m_mutex);
    auto* lookup = new (std::nothrow) SrvLookup(client, this, addressKinds, timeoutMs);
    if (!lookup) return nullptr;
    if (registerQuery(lookup, service, domain, TYPE_SRV, timeoutMs) < 0) {
        delete lookup;
        return nullptr;
    }
    return lookup;
}

DnsLookup* AsyncDnsResolver::lookupTxt(DnsClient* client, const char* name, const char* domain,
                                       const char* key, uint64_t timeoutMs) {
    if (!client || !domain || !key) return nullptr;
    VnNamedMutexLock lock(m_mutex);
    auto* lookup = new (std::nothrow) TxtLookup(client, this, key);
    if (!lookup) return nullptr;
    if (registerQuery(lookup, name, domain, TYPE_TXT, timeoutMs) < 0) {
        delete lookup;
        return nullptr;
    }
    return lookup;
}

void AsyncDnsResolver::destroyLookup(DnsLookup* lookup) {
    for (Slot& slot : m_slots) {
        if (slot.lookup == lookup) slot.lookup = nullptr;
    }
    delete lookup;
}

// Marks the lookup whose handler is running, so that cancel can tell a call from inside its own
// callback. One marker is enough, as m_mutex is held until endHandling.
void AsyncDnsResolver::beginHandling(DnsLookup* lookup) {
    m_handling = lookup;
    m_handlingCancelled = false;
}

void AsyncDnsResolver::endHandling(DnsLookup* lookup, bool ended) {
    m_handling = nullptr;
    if (ended || m_handlingCancelled) destroyLookup(lookup);
}

void AsyncDnsResolver::cancel(DnsLookup* lookup) {
    if (!lookup) return;
    VnNamedMutexLock lock(m_mutex);
    if (lookup == m_handling) {
        // Cancelled from its own callback: the lookup is still running below
        // us, so it goes once its handler returns.
        for (Slot& slot : m_slots) {
            if (slot.lookup == lookup) slot.lookup = nullptr;
        }
        m_handlingCancelled = true;
        return;
    }
    // The handle is only compared with the slots until one is found to hold it; a lookup in no
    // slot is left alone.
    bool held = false;
    for (Slot& slot : m_slots) {
        if (slot.lookup == lookup) held = true;
    }
    if (held) destroyLookup(lookup);
}

void AsyncDnsResolver::retransmitLoop() {
    while (!m_stop) {
        {
            VnStdLock wake(m_wakeMutex);
            // Cleared before the scan: a query registered during or after it sets the flag again
            // and the wait below returns at once. Clearing it after the scan could leave a new
            // query asleep.
            m_queued = false;
        }
        uint64_t now = nowMs();
        bool pending = false;
        {
            VnNamedMutexLock lock(m_mutex);
            for (Slot& slot : m_slots) {
                if (!slot.lookup) continue;
                pending = true;
                // Tested before the retransmission, so an expired query is not sent again. A
                // deadline of 0 means no limit.
                if (slot.deadline && now > slot.deadline) {
                    DnsLookup* lookup = slot.lookup;
                    // Freed before the handler runs, so a follow-up query can take this slot. The
                    // lookup itself lives on until endHandling decides.
                    slot.lookup = nullptr;
                    beginHandling(lookup);
                    // The handler is an argument, so it runs before endHandling is entered,
                    // between the two calls that mark it.
                    endHandling(lookup, lookup->handleTimeout());
                } else if (now > slot.nextTransmission) {
                    slot.attempts++;
                    // A failed send is not an error here: the next turn comes after the usual
                    // interval and, with attempts raised, tries the next server.
                    transmit(slot);
                    slot.nextTransmission = now + m_retransmitMs;
                }
            }
        }
        // Nothing pending: asleep until a query comes (no wake-ups at rest).
        VnStdUniqueLock lock(m_wakeMutex);
        auto woken = [this]() VN_REQUIRES(m_wakeMutex) { return m_stop.load() || m_queued; };
        if (pending) {
            m_wake.wait_for(lock.native(), std::chrono::milliseconds(m_retransmitMs), woken);
        } else {
            m_wake.wait(lock.native(), woken);
        }
    }
}

void AsyncDnsResolver::receiveLoop() {
    NetworkSocketUdp* sockets[2];
    int count = 0;
    if (m_socketV4) sockets[count++] = m_socketV4;
    if (m_socketV6) sockets[count++] = m_socketV6;
    if (count == 0) return;
    uint8_t buffer[kReceiveSize];
    while (!m_stop) {
        NetworkSocketUdp* ready = nullptr;
        // No limit: the destructor shuts the sockets down to end the wait.
        if (network_socket_udp_select_timeout(sockets, count, &ready, 1, -1) <= 0 || !ready)
            continue;
        IpAddress sender;
        uint16_t port = 0;
        int length = ready->receiveFrom(buffer, sizeof buffer, &sender, &port);
        if (length < static_cast<int>(kHeaderLength)) continue;
        if (!fromServer(sender, port)) continue;
        MessageReader message(buffer, static_cast<size_t>(length));
        if (!message.isResponse()) continue;  // a query, not an answer
        if (message.questionCount() == 0) {
            say("No queries\n");
            continue;
        }
        if (message.questionCount() > 1) {
            say("Too many queries\n");
            continue;
        }
        // Held through the handler, which keeps the retransmit thread and callers on other threads
        // away from the lookup while it runs.
        VnNamedMutexLock lock(m_mutex);
        Slot* slot = slotFor(message, sender, port);
        if (!slot) continue;
        DnsLookup* lookup = slot->lookup;
        // This query is answered, so its slot is given up even if the lookup goes on with others.
        // A repeated answer then finds no lookup and is dropped.
        slot->lookup = nullptr;
        beginHandling(lookup);
        endHandling(lookup, lookup->handleResponse(buffer, static_cast<size_t>(length)));
    }
}

}  // namespace Dns

std::unique_ptr<Dns::AsyncDnsResolverInterface> Dns::createAsyncDnsResolver(
    const ResolverConfig& config) {
    return std::make_unique<AsyncDnsResolver>(config);
}

namespace {
std::atomic<Dns::AsyncDnsResolverInterface*> g_global{nullptr};
}

void dns_resolver_async_create_global() {
    if (g_global) return;
    // A default configuration lists no servers, so the global resolver follows the system's
    // settings.
    static Dns::ResolverConfig config;
    // Made once and kept for the life of the process.
    g_global = new Dns::AsyncDnsResolver(config);
}

Dns::AsyncDnsResolverInterface* dns_resolver_async_get_global() {
    return g_global;
}
