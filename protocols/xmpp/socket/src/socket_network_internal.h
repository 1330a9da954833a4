// Xmpp::SocketNetwork, the socket transport of one XMPP stream: the class
// its three files share (socket_network.cpp: configuration, lifecycle and
// DNS answers; socket_network_receive.cpp: the receiving thread, which
// connects, upgrades to TLS and reads; socket_network_send.cpp: the sending
// thread). Only those files include this.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp/socket/src/connector.h"
#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/send_queue.h"

namespace Xmpp {

// The TLS timeouts setTlsTimeouts sets (milliseconds).
extern std::atomic<uint32_t> g_tlsHandshakeMs;
extern std::atomic<uint32_t> g_certificateDecisionMs;

class SocketNetwork : public Network, public Dns::DnsClient {
public:
    SocketNetwork(Common* stream, MemoryAllocator* allocator)
        : m_stream(stream), m_queue(allocator) {
        ip_address_set_invalid(&m_serverAddress);
    }

    // Network
    void release() override;
    void connect(bool tlsFirst) override;
    void startTls() override;
    void certificateDecision(bool accept) override;
    void disconnect() override;
    void dropConnection() override;
    void setServer(const char* host, uint16_t port) override;
    void setServerSrv(const char* domain, uint32_t serviceKind) override;
    void setDscp(uint32_t ipv4, uint32_t ipv6) override;
    void serverAddress(IpAddress* out) override;
    void wakeSender() override;
    bool queueMessage(const char* text, size_t length, uint32_t kind) override {
        return m_queue.queueMessage(text, length, kind) && (wakeSender(), true);
    }
    uint32_t startMessage(const char* text, size_t length) override {
        uint32_t group = m_queue.startMessage(text, length);
        if (group) wakeSender();
        return group;
    }
    bool appendMessage(uint32_t group, const char* text, size_t length) override {
        return m_queue.appendMessage(group, text, length) && (wakeSender(), true);
    }
    bool endMessage(uint32_t group, const char* text, size_t length) override {
        return m_queue.endMessage(group, text, length) && (wakeSender(), true);
    }
    void clearQueue() override { m_queue.clear(); }
    bool enableCompression() override;
    void setValidateOutgoing(bool on) override { m_queue.setValidateOutgoing(on); }
    void getStatistics(NetworkStatistics* out) override {
        if (out) m_queue.statistics(out);
    }
    void setDnsTrace(bool on) override { m_dnsTrace = on; }
    void waitUntilIdle() override;

    // Dns::DnsClient (resolver threads)
    void addressResult(const IpAddress& address) override;
    void srvResult(const Dns::SrvRecord& record) override;
    void lookupComplete() override;
    void lookupFailed() override;

protected:
    ~SocketNetwork() override { wipeBatch(); }

private:
    enum : uint32_t { QUIET = 0xFFFFFFFFu };
    using Clock = std::chrono::steady_clock;
    using Guard = VnStdLock;
    // A held lock that condition waits and blocking calls give up for a while.
    using Hold = std::unique_lock<std::mutex>;

    static constexpr size_t kReceiveArea = 2048;
    // A write takes whatever is queued up to about this much.
    static constexpr size_t kBatchBytes = 64 * 1024;
    static constexpr uint64_t kDnsTimeoutMs = 3000;
    // How long a refused stream waits for its stream error to go out.
    static constexpr std::chrono::seconds kFlushGrace{5};

    void receiveThread();
    void sendThread();
    uint32_t resolveAndConnect(Hold& lock) VN_REQUIRES(m_mutex);  // 0 when connected
    // Asks the resolver and waits for its answer; 0 when the connector has
    // the results.
    uint32_t lookUp(Hold& lock) VN_REQUIRES(m_mutex);
    // Connects to the connector's addresses in turn; 0 when one answered.
    uint32_t connectToNext(Hold& lock) VN_REQUIRES(m_mutex);
    uint32_t readLoop(Hold& lock) VN_REQUIRES(m_mutex);
    uint32_t upgradeToTls(Hold& lock) VN_REQUIRES(m_mutex);  // 0 on success
    uint32_t refuseAfterFlush(Hold& lock) VN_REQUIRES(m_mutex);
    bool deliver(const char* data, size_t length);
    // Sends queued records until the queue is empty or must wait; false when
    // the socket failed. whileFailed: a refused stream's last words.
    bool drain(NetworkSocket* socket, bool whileFailed);
    // The batch may hold credentials (SASL auth): no copy outlives its use.
    void wipeBatch() {
        if (!m_batchWire.empty()) OPENSSL_cleanse(&m_batchWire[0], m_batchWire.size());
        m_batchWire.clear();
    }
    // One record of a batch and the bytes it took on the wire.
    struct Batched {
        PendingRecord* record;
        size_t wire;
    };
    // The last of the two threads of a connection ends it.
    void endOfConnectionLocked() VN_REQUIRES(m_mutex);
    void dropLookupLocked(Dns::DnsLookup** cancel) VN_REQUIRES(m_mutex);
    bool ownThread() const;
    void logLine(const char* format, ...);  // the base library's conversions (%#I)
    // Brackets a call into the stream made without m_mutex; false (no call)
    // once the owner has released the transport.
    bool enterStream(bool receiver);
    void leaveStream(bool receiver);

    Common* m_stream;  // owner
    std::atomic<bool> m_dnsTrace{false};

    // Lock order: m_mutex before the send queue's own lock; neither is held
    // across a blocking connect, receive, send or handshake, nor across a
    // call into the stream (log lines excepted).
    VnStdMutex m_mutex VN_ACQUIRED_BEFORE(m_queue.lockCapability());
    std::condition_variable m_changed;  // any field below changed
    bool m_destroying VN_GUARDED_BY(m_mutex) = false;
    // release() came from one of our threads: the last of them deletes.
    bool m_released VN_GUARDED_BY(m_mutex) = false;
    bool m_failed VN_GUARDED_BY(m_mutex) = false;
    bool m_tlsPending VN_GUARDED_BY(m_mutex) = false;
    bool m_accepted VN_GUARDED_BY(m_mutex) = false;
    bool m_sending VN_GUARDED_BY(m_mutex) = false;
    bool m_receiving VN_GUARDED_BY(m_mutex) = false;
    bool m_wake VN_GUARDED_BY(m_mutex) = false;        // work for the sending thread
    bool m_senderBusy VN_GUARDED_BY(m_mutex) = false;  // it holds the socket pointer
    bool m_flushThenClose VN_GUARDED_BY(m_mutex) = false;
    bool m_flushed VN_GUARDED_BY(m_mutex) = false;
    // A thread of ours is inside a call into the stream; release() waits for
    // it so that the owner can delete the stream right after.
    bool m_receiverInStream VN_GUARDED_BY(m_mutex) = false;
    bool m_senderInStream VN_GUARDED_BY(m_mutex) = false;
    std::thread m_receiver VN_GUARDED_BY(m_mutex);
    std::thread m_sender VN_GUARDED_BY(m_mutex);
    std::thread::id m_receiverId VN_GUARDED_BY(m_mutex);
    std::thread::id m_senderId VN_GUARDED_BY(m_mutex);
    NetworkSocket* m_socket VN_GUARDED_BY(m_mutex) = nullptr;         // owned; TCP, later TLS
    NetworkSocketTcp* m_connecting VN_GUARDED_BY(m_mutex) = nullptr;  // owned by the receiver
    NetworkSocketTcp* m_upgrading VN_GUARDED_BY(m_mutex) = nullptr;   // during the handshake
    Clock::time_point m_handshakeDeadline VN_GUARDED_BY(m_mutex);
    bool m_handshakeTimedOut VN_GUARDED_BY(m_mutex) = false;
    IpAddress m_serverAddress VN_GUARDED_BY(m_mutex);
    uint32_t m_dscp4 VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_dscp6 VN_GUARDED_BY(m_mutex) = 0;
    Connector m_connector VN_GUARDED_BY(m_mutex);
    Dns::DnsLookup* m_lookup VN_GUARDED_BY(m_mutex) = nullptr;
    bool m_lookupActive VN_GUARDED_BY(m_mutex) = false;
    // Dropped by disconnect or release, not ended by the resolver.
    bool m_lookupDropped VN_GUARDED_BY(m_mutex) = false;

    SendQueue m_queue;
    // Inflate on the receiving thread, deflate on the sending thread;
    // stopped by endOfConnectionLocked once both have ended.
    ZlibStreamPair m_zlib;
    char m_receiveArea[kReceiveArea];  // receiving thread
    std::vector<Batched> m_batch;      // sending thread
    std::string m_batchWire;           // sending thread
};

}  // namespace Xmpp
