// Helpers for the DNS tests: a client that records every callback, and a small
// fake DNS server on loopback whose answers a test writes byte by byte.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "platform/annotations/annotated_mutex.h"

namespace DnsTest {

// How long a test waits for a lookup to end.
constexpr int kWaitMs = 10000;

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
std::string text(const IpAddress& address);

class RecordingClient : public Dns::DnsClient {
public:
    void addressResult(const IpAddress& address) override;
    void srvResult(const Dns::SrvRecord& record) override;
    void txtResult(const char* text, size_t length) override;
    void lookupComplete() override;
    void lookupFailed() override;

    // Waits up to timeoutMs for the end; true when it came.
    bool waitEnded(int timeoutMs);
    int completions() const;
    int failures() const;
    std::vector<std::string> addresses() const;  // sorted texts
    std::vector<Dns::SrvRecord> srvRecords() const;
    std::vector<std::string> txts() const;
    int callsAfterEnd() const;

private:
    mutable VnStdMutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::string> m_addresses VN_GUARDED_BY(m_mutex);
    std::vector<Dns::SrvRecord> m_srv VN_GUARDED_BY(m_mutex);
    std::vector<std::string> m_txt VN_GUARDED_BY(m_mutex);
    int m_complete VN_GUARDED_BY(m_mutex) = 0;
    int m_failed VN_GUARDED_BY(m_mutex) = 0;
    int m_afterEnd VN_GUARDED_BY(m_mutex) = 0;
};

// A DNS server on 127.0.0.1 that hands each query to the test's responder.
// The responder fills reply (empty = no answer) and may pick another socket to
// answer from (useOther: a second socket on another port).
class FakeDnsServer {
public:
    using Responder = std::function<void(const std::vector<uint8_t>& query,
                                         std::vector<uint8_t>* reply, bool* useOther)>;
    explicit FakeDnsServer(Responder responder);
    ~FakeDnsServer();
    uint16_t port() const;
    uint16_t otherPort() const;  // the second socket, which never reads
    int queriesSeen() const;
    std::vector<uint16_t> idsSeen() const;
    std::vector<uint16_t> sourcePortsSeen() const;

private:
    void run();
    Responder m_responder;
    NetworkSocketUdp* m_socket = nullptr;
    NetworkSocketUdp* m_other = nullptr;
    mutable VnStdMutex m_mutex;
    std::vector<uint16_t> m_ids VN_GUARDED_BY(m_mutex);
    std::vector<uint16_t> m_sourcePorts VN_GUARDED_BY(m_mutex);
    bool m_stop VN_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

// Builds the start of a reply to query: the query's header and question with
// the response flag, the given answer count and rcode.
std::vector<uint8_t> replyHeader(const std::vector<uint8_t>& query, uint16_t answers,
                                 uint16_t additional = 0, uint8_t rcode = 0);
// Appends a record: owner as raw name bytes, type, class IN, TTL 60, rdata.
void appendRecord(std::vector<uint8_t>* message, const std::vector<uint8_t>& owner, uint16_t type,
                  const std::vector<uint8_t>& rdata);
std::vector<uint8_t> encodeName(const std::string& name);
std::vector<uint8_t> pointerTo(uint16_t offset);
// A compressed name pointing at the question's name (offset 12).
inline const std::vector<uint8_t> kQuestionPointer = pointerTo(12);

// A resolver that asks only server (listOtherPort: then the server's second
// socket as well, which never answers); retransmitMs as in ResolverConfig.
std::unique_ptr<Dns::AsyncDnsResolverInterface> resolverFor(const FakeDnsServer& server,
                                                            bool listOtherPort = false,
                                                            uint32_t retransmitMs = 0);

}  // namespace DnsTest
