// 1200-byte RTP datagrams per second through an RTP session's media receive
// thread (select, receive, "mediaMutex", routing to the stream's receiver,
// mf_helper_send_data to the object it names) against a bare thread that
// loops on recvfrom on a socket of the same buffer size and counts.
// Both sides get the same bursts from this thread on loopback: 16 datagrams,
// then a wait until all have arrived (the 32,000-byte receive buffer holds
// about 26), so neither side loses any. The media framework is not started:
// mf_helper_send_data answers at once for the unknown object.
// Run: build/<preset>/client_core/media/rtp_session/client_core_media_rtp_session_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "client_core/media/rtp_session/rtp_session.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

using namespace ClientCore::Media;

constexpr int kBurst = 16;
constexpr int kBursts = 8;

class Environment final : public RtpSessionEnvironment {
public:
    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override {
        if (maximum == 0) return 0;
        out[0] = RtpLocalInterface{};
        ip_address_parse(&out[0].address.address, "127.0.0.1", 9);
        out[0].preferred = true;
        return 1;
    }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    std::recursive_mutex m_media;
};

class CountingRx final : public RtpRxStreamMedia {
public:
    mf_object_handle_t packetArrived(const uint8_t*, size_t) override {
        count.fetch_add(1, std::memory_order_release);
        return 0x1234;  // a framework object that does not exist
    }
    std::atomic<uint64_t> count{0};
};

// A bare receiver: one thread, one socket, recvfrom in a loop.
class BareReceiver {
public:
    BareReceiver() {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        const int size = 32000;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            uint8_t buffer[2048];
            sockaddr_in from{};
            for (;;) {
                socklen_t fromLength = sizeof from;
                const ssize_t got = recvfrom(m_socket, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (got <= 0) break;
                count.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~BareReceiver() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        close(m_socket);
    }
    std::atomic<uint64_t> count{0};
    uint16_t port = 0;

private:
    int m_socket = -1;
    std::thread m_thread;
};

struct Bench {
    Bench() {
        vn_random_initialise();
        RtpSessionCreationRecord record;
        record.useIce = 0;
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        session = RtpSessionImplementation::create(record, &hooks);
        session->setRxUnkeyed(session->addRxMedia(&rx));
        session->activePair(&sessionAddress, &sessionPort, nullptr);
        sender = network_socket_create_udp(0, sessionAddress);
        // The session takes media only from the remote address it selected.
        const uint16_t senderPort = sender->localPort();
        session->configureRemoteAddress(&sessionAddress, senderPort, senderPort);
        datagram[0] = 0x80;
        datagram[1] = 96;
    }
    ~Bench() {
        sender->release();
        session->destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Bursts to port; waits for the counter after each.
    bool bursts(uint16_t port, std::atomic<uint64_t>& counter) {
        for (int b = 0; b < kBursts; ++b) {
            const uint64_t target = counter.load(std::memory_order_acquire) + kBurst;
            for (int i = 0; i < kBurst; ++i)
                sender->sendTo(datagram, sizeof datagram, sessionAddress, port, 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (counter.load(std::memory_order_acquire) < target) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }
    Environment environment;
    CountingRx rx;
    RtpSessionImplementation* session = nullptr;
    IpAddress sessionAddress{};
    uint16_t sessionPort = 0;
    NetworkSocketUdp* sender = nullptr;
    BareReceiver bare;
    uint8_t datagram[1200] = {};
};

Bench& bench() {
    static Bench* instance = new Bench;  // lives for the run
    return *instance;
}

void BM_SessionReceive(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        if (!b.bursts(b.sessionPort, b.rx.count)) state.SkipWithError("datagram lost");
    }
    state.SetItemsProcessed(state.iterations() * kBurst * kBursts);
}
BENCHMARK(BM_SessionReceive)->UseRealTime();

void BM_BareRecvfrom(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        if (!b.bursts(b.bare.port, b.bare.count)) state.SkipWithError("datagram lost");
    }
    state.SetItemsProcessed(state.iterations() * kBurst * kBursts);
}
BENCHMARK(BM_BareRecvfrom)->UseRealTime();

void BM_PairedSessionAndRecvfrom(benchmark::State& state) {
    Bench& b = bench();
    BenchSupport::measurePaired(
        state, [&b] { return b.bursts(b.sessionPort, b.rx.count); },
        [&b] { return b.bursts(b.bare.port, b.bare.count); }, {}, BenchSupport::PairedClock::Wall);
}
BENCHMARK(BM_PairedSessionAndRecvfrom)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Items per second: the session's over the bare loop's (higher is better
    // for ours when above 1).
    reporter.printRatio("1200-byte datagrams received, session / bare recvfrom (time)",
                        "BM_SessionReceive", "BM_BareRecvfrom");
    benchmark::Shutdown();
    return 0;
}
