/*
 * Plays a DNS server on loopback and records what a resolver tells its client, so that tests can
 * script answers and check the callbacks. The server's own thread receives a query, notes its id
 * and source port and passes it to the test's responder, which fills in a reply or leaves it empty
 * to stay silent. On the other side the recording client stores results under its mutex and wakes
 * the test thread waiting in waitEnded. The server must exist before resolverFor is called,
 * because its ports are known only once its sockets are open.
 */
#include "common/dns_resolver/tests/dns_test_support.h"
#include "platform/annotations/annotated_mutex.h"

#include <algorithm>
#include <chrono>

namespace DnsTest {

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress address;
    uint8_t bytes[4] = {a, b, c, d};
    ip_address_set_v4(&address, bytes);
    return address;
}

std::string text(const IpAddress& address) {
    char buffer[IP_ADDRESS_STRING_SIZE];
    size_t n = ip_address_to_string(buffer, sizeof buffer, &address);
    return std::string(buffer, n);
}

void RecordingClient::addressResult(const IpAddress& address) {
    VnStdLock lock(m_mutex);
    // Either kind of ending closes the lookup, so a result that arrives after one is counted here
    // and a test can demand zero.
    if (m_complete + m_failed) ++m_afterEnd;
    m_addresses.push_back(text(address));
}
void RecordingClient::srvResult(const Dns::SrvRecord& record) {
    VnStdLock lock(m_mutex);
    if (m_complete + m_failed) ++m_afterEnd;
    m_srv.push_back(record);
}
void RecordingClient::txtResult(const char* value, size_t length) {
    VnStdLock lock(m_mutex);
    if (m_complete + m_failed) ++m_afterEnd;
    m_txt.emplace_back(value, length);
}
void RecordingClient::lookupComplete() {
    VnStdLock lock(m_mutex);
    // A counter rather than a flag: a lookup that ended twice would show as 2, or as one
    // completion and one failure.
    ++m_complete;
    m_ended.notify_all();
}
void RecordingClient::lookupFailed() {
    VnStdLock lock(m_mutex);
    ++m_failed;
    m_ended.notify_all();
}
bool RecordingClient::waitEnded(int timeoutMs) {
    VnStdUniqueLock lock(m_mutex);
    // The predicate is checked before the first sleep, so an ending that came before this call is
    // not missed. On time-out the result is the predicate's last value, false if nothing ended.
    return m_ended.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                            [this]() VN_REQUIRES(m_mutex) { return m_complete + m_failed > 0; });
}
int RecordingClient::completions() const {
    VnStdLock lock(m_mutex);
    return m_complete;
}
int RecordingClient::failures() const {
    VnStdLock lock(m_mutex);
    return m_failed;
}
std::vector<std::string> RecordingClient::addresses() const {
    VnStdLock lock(m_mutex);
    std::vector<std::string> sorted = m_addresses;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}
std::vector<Dns::SrvRecord> RecordingClient::srvRecords() const {
    VnStdLock lock(m_mutex);
    return m_srv;
}
std::vector<std::string> RecordingClient::txts() const {
    VnStdLock lock(m_mutex);
    return m_txt;
}
int RecordingClient::callsAfterEnd() const {
    VnStdLock lock(m_mutex);
    return m_afterEnd;
}

FakeDnsServer::FakeDnsServer(Responder responder) : m_responder(std::move(responder)) {
    m_socket = network_socket_create_udp(0, v4(127, 0, 0, 1));
    m_other = network_socket_create_udp(0, v4(127, 0, 0, 1));
    // Started last, because run() reads both sockets without a lock and returns at once if either
    // is null.
    m_thread = std::thread([this] { run(); });
}

FakeDnsServer::~FakeDnsServer() {
    {
        // The inner block gives the mutex back before join(); run() needs it to see m_stop, so
        // joining with it held would deadlock. The sockets are released only after the join, as
        // the thread uses them until then.
        VnStdLock lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    if (m_socket) m_socket->release();
    if (m_other) m_other->release();
}

uint16_t FakeDnsServer::port() const {
    return m_socket ? m_socket->localPort() : 0;
}

uint16_t FakeDnsServer::otherPort() const {
    return m_other ? m_other->localPort() : 0;
}

std::vector<uint16_t> FakeDnsServer::sourcePortsSeen() const {
    VnStdLock lock(m_mutex);
    return m_sourcePorts;
}

int FakeDnsServer::queriesSeen() const {
    VnStdLock lock(m_mutex);
    // Counts received datagrams, not distinct queries: a retransmission adds one more.
    return static_cast<int>(m_ids.size());
}

std::vector<uint16_t> FakeDnsServer::idsSeen() const {
    VnStdLock lock(m_mutex);
    return m_ids;
}

void FakeDnsServer::run() {
    if (!m_socket || !m_other) return;
    NetworkSocketUdp* sockets[1] = {m_socket};
    for (;;) {
        {
            VnStdLock lock(m_mutex);
            if (m_stop) return;
        }
        NetworkSocketUdp* ready = nullptr;
        // Waits on m_socket alone; m_other only sends. The 50 ms limit brings the loop back to the
        // m_stop check when no query comes.
        if (network_socket_udp_select_timeout(sockets, 1, &ready, 1, 50) <= 0) continue;
        uint8_t buffer[2048];
        IpAddress from;
        uint16_t fromPort = 0;
        int n = m_socket->receiveFrom(buffer, sizeof buffer, &from, &fromPort);
        // Drops errors and anything shorter than the 12-byte DNS header, so responders may index
        // the header bytes freely.
        if (n < 12) continue;
        std::vector<uint8_t> query(buffer, buffer + n);
        {
            // Recorded before the responder runs, so a query that is never answered still counts.
            // The lock is gone by the time the responder is called; it runs on this thread, so
            // state it shares with the test needs its own protection.
            VnStdLock lock(m_mutex);
            m_ids.push_back(static_cast<uint16_t>(query[0] << 8 | query[1]));
            m_sourcePorts.push_back(fromPort);
        }
        std::vector<uint8_t> reply;
        bool useOther = false;
        m_responder(query, &reply, &useOther);
        if (reply.empty()) continue;
        (useOther ? m_other : m_socket)
            ->sendTo(reply.data(), static_cast<int>(reply.size()), from, fromPort, 0);
    }
}

std::vector<uint8_t> replyHeader(const std::vector<uint8_t>& query, uint16_t answers,
                                 uint16_t additional, uint8_t rcode) {
    // Copying the whole query keeps its id and its question, which a resolver compares with what
    // it asked. The query must hold at least 12 bytes. The counts are written as given, so the
    // caller has to append that many records.
    std::vector<uint8_t> reply(query);
    // 0x81 sets the response bit and recursion desired; 0x80 in the next byte is recursion
    // available, with rcode in the low four bits.
    reply[2] = 0x81;
    reply[3] = static_cast<uint8_t>(0x80 | rcode);
    reply[6] = static_cast<uint8_t>(answers >> 8);
    reply[7] = static_cast<uint8_t>(answers);
    reply[8] = reply[9] = 0;
    reply[10] = static_cast<uint8_t>(additional >> 8);
    reply[11] = static_cast<uint8_t>(additional);
    return reply;
}

void appendRecord(std::vector<uint8_t>* message, const std::vector<uint8_t>& owner, uint16_t type,
                  const std::vector<uint8_t>& rdata) {
    message->insert(message->end(), owner.begin(), owner.end());
    // Type, class 1 (IN), a TTL of 60 seconds and the data length, all big-endian. An A record
    // with 4 bytes of data ends this block with 0, 4. The header's counts are not touched here.
    const uint8_t fixed[] = {static_cast<uint8_t>(type >> 8),
                             static_cast<uint8_t>(type),
                             0,
                             1,
                             0,
                             0,
                             0,
                             60,
                             static_cast<uint8_t>(rdata.size() >> 8),
                             static_cast<uint8_t>(rdata.size())};
    message->insert(message->end(), fixed, fixed + sizeof fixed);
    message->insert(message->end(), rdata.begin(), rdata.end());
}

std::vector<uint8_t> encodeName(const std::string& name) {
    std::vector<uint8_t> out;
    size_t start = 0;
    // "a.bc" becomes 1 'a' 2 'b' 'c' 0. A trailing dot adds nothing, because start then passes the
    // end, and an empty name gives the single root byte. Label lengths are not checked.
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start),
                   name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> pointerTo(uint16_t offset) {
    // The two top bits mark a compression pointer and the other 14 hold the offset, so 12 becomes
    // 0xC0 0x0C.
    return {static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset)};
}

std::unique_ptr<Dns::AsyncDnsResolverInterface> resolverFor(const FakeDnsServer& server,
                                                            bool listOtherPort,
                                                            uint32_t retransmitMs) {
    Dns::ResolverConfig c;
    c.retransmitMs = retransmitMs;
    c.servers[0].address = v4(127, 0, 0, 1);
    c.servers[0].port = server.port();
    c.serverCount = 1;
    if (listOtherPort) {
        // Same address, another port: the resolver lists this server too, but queries sent to it
        // are never read, so it can only be the source of a misplaced answer.
        c.servers[1].address = v4(127, 0, 0, 1);
        c.servers[1].port = server.otherPort();
        c.serverCount = 2;
    }
    return Dns::createAsyncDnsResolver(c);
}

}  // namespace DnsTest
