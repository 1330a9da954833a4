// DTLS-SRTP handshake time: our endpoints against a raw OpenSSL pair on the
// same DTLS context (same certificate, ciphers, SRTP profile and MTU, and,
// as ours, each side asking for the other's certificate and taking the SRTP
// keys), both in memory and over loopback UDP. On a clean link the
// retransmission tick must add nothing: the ratio stays near 1. main prints
// the ratios (wall time) and the handshakes' p50, p99 and max.
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/latency.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// The static's initialiser runs on the first call only, so every benchmark can call this,
// whichever of them runs first.
void initialiseOnce() {
    static const bool done = Ssl::initialise(false, false, nullptr);
    (void)done;
}

// --- in memory ------------------------------------------------------------

struct MemorySide : Ssl::DtlsSrtpEventHandler {
    std::unique_ptr<Ssl::DtlsSrtpInterface> endpoint;
    VnStdMutex mutex;
    std::deque<std::vector<uint8_t>> queue VN_GUARDED_BY(mutex);
    std::atomic<bool> complete{false};
    // May run on the retransmission thread while the benchmark thread empties the queue, hence the
    // mutex. A read never joins two datagrams, so each queue entry holds data of one datagram
    // only.
    void outgoingDataReady() override {
        uint8_t buffer[2048];
        int n;
        while ((n = endpoint->readOutgoing(buffer, sizeof buffer)) > 0) {
            VnStdLock lock(mutex);
            queue.emplace_back(buffer, buffer + n);
        }
    }
    void handshakeComplete() override { complete = true; }
    bool deliverTo(MemorySide& to) {
        std::deque<std::vector<uint8_t>> batch;
        {
            // The lock ends before receive() is called. outgoingDataReady can arrive with the
            // process-wide endpoint lock held and then takes this mutex; calling receive(), which
            // needs that endpoint lock, with the mutex still held would reverse the order and
            // could deadlock with the retransmission thread.
            VnStdLock lock(mutex);
            batch.swap(queue);
        }
        for (auto& d : batch) to.endpoint->receive(d.data(), d.size());
        return !batch.empty();
    }
};

void BM_OurEndpointsInMemory(benchmark::State& state) {
    initialiseOnce();
    for (auto _ : state) {
        MemorySide client, server;
        client.endpoint = Ssl::createDtlsSrtp(client);
        server.endpoint = Ssl::createDtlsSrtp(server);
        server.endpoint->startServer();
        client.endpoint->startClient();
        // Both flags are needed: one end can finish while its last flight still waits in the queue
        // for the other.
        while (!client.complete || !server.complete) {
            client.deliverTo(server);
            server.deliverTo(client);
        }
    }
}
BENCHMARK(BM_OurEndpointsInMemory)->Unit(benchmark::kMicrosecond);

// Any certificate will do: our endpoints check the peer's fingerprint
// after the handshake, not a chain.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Sets the connection up without starting it; the first SSL_do_handshake does that. The connection
// takes over the BIOs, so SSL_free releases them too. The MTU is fixed at 1000, and the option
// stops OpenSSL from asking the BIO for one.
SSL* rawConnection(bool server, BIO* read, BIO* write) {
    SSL* s = SSL_new(Ssl::dtlsContext());
    SSL_set_tlsext_use_srtp(s, "SRTP_AES128_CM_SHA1_80");
    SSL_set_verify(s, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
    SSL_set_bio(s, read, write);
    SSL_set_options(s, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(s, 1000);
    server ? SSL_set_accept_state(s) : SSL_set_connect_state(s);
    return s;
}

// What our endpoints do at the end of a handshake: take the SRTP keys.
void exportSrtpKeys(SSL* connection) {
    // Room for both directions: 2 x (16-byte key + 14-byte salt) = 60. Below, 19 is the label's
    // length without its NUL. The handshake must be complete before keys can be exported.
    unsigned char keys[60];
    SSL_export_keying_material(connection, keys, sizeof keys, "EXTRACTOR-dtls_srtp", 19, nullptr, 0,
                               0);
    benchmark::DoNotOptimize(keys);
}

// A memory BIO is a byte stream, so one read may carry several datagrams. This works because every
// DTLS record states its own length.
void pumpMemory(BIO* from, BIO* to) {
    char buffer[4096];
    int n;
    while ((n = BIO_read(from, buffer, sizeof buffer)) > 0) BIO_write(to, buffer, n);
}

void BM_RawOpensslPairInMemory(benchmark::State& state) {
    initialiseOnce();
    for (auto _ : state) {
        BIO *clientIn = BIO_new(BIO_s_mem()), *clientOut = BIO_new(BIO_s_mem());
        BIO *serverIn = BIO_new(BIO_s_mem()), *serverOut = BIO_new(BIO_s_mem());
        // An empty BIO must read as "try again" (-1), not as end of file (0), since a handshake
        // step can run before the peer's answer has been pumped across.
        for (BIO* b : {clientIn, clientOut, serverIn, serverOut}) BIO_set_mem_eof_return(b, -1);
        SSL* client = rawConnection(false, clientIn, clientOut);
        SSL* server = rawConnection(true, serverIn, serverOut);
        int rc = 0, rs = 0;
        while (rc != 1 || rs != 1) {
            // A finished side takes no more steps, but its output is still pumped, as the other
            // may need that last flight.
            if (rc != 1) rc = SSL_do_handshake(client);
            pumpMemory(clientOut, serverIn);
            if (rs != 1) rs = SSL_do_handshake(server);
            pumpMemory(serverOut, clientIn);
        }
        exportSrtpKeys(client);
        exportSrtpKeys(server);
        SSL_free(client);
        SSL_free(server);
    }
}
BENCHMARK(BM_RawOpensslPairInMemory)->Unit(benchmark::kMicrosecond);

// --- loopback UDP -----------------------------------------------------------

int boundSocket() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return s;
}

// Both sockets must be bound already, because each one's address is read back to connect the
// other. Once connected, send() needs no address and datagrams from other senders are not
// delivered. length is set again since getsockname overwrites it.
void connectPair(int a, int b) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(b, reinterpret_cast<sockaddr*>(&address), &length);
    connect(a, reinterpret_cast<sockaddr*>(&address), length);
    length = sizeof address;
    getsockname(a, reinterpret_cast<sockaddr*>(&address), &length);
    connect(b, reinterpret_cast<sockaddr*>(&address), length);
}

struct UdpSide : Ssl::DtlsSrtpEventHandler {
    std::unique_ptr<Ssl::DtlsSrtpInterface> endpoint;
    // Must be connected before the endpoint starts, as outgoingDataReady sends on it straight
    // away. The benchmark closes it, not this struct.
    int socket = -1;
    std::atomic<bool> complete{false};
    void outgoingDataReady() override {
        uint8_t buffer[2048];
        int n;
        while ((n = endpoint->readOutgoing(buffer, sizeof buffer)) > 0)
            send(socket, buffer, static_cast<size_t>(n), 0);
    }
    void handshakeComplete() override { complete = true; }
};

void BM_OurEndpointsLoopbackUdp(benchmark::State& state) {
    initialiseOnce();
    BenchSupport::LatencySamples samples("BM_OurEndpointsLoopbackUdp");
    for (auto _ : state) {
        auto start = samples.now();
        UdpSide client, server;
        client.socket = boundSocket();
        server.socket = boundSocket();
        connectPair(client.socket, server.socket);
        client.endpoint = Ssl::createDtlsSrtp(client);
        server.endpoint = Ssl::createDtlsSrtp(server);
        server.endpoint->startServer();
        client.endpoint->startClient();
        pollfd fds[2] = {{client.socket, POLLIN, 0}, {server.socket, POLLIN, 0}};
        UdpSide* sides[2] = {&client, &server};
        while (!client.complete || !server.complete) {
            // One second spans two ticks of the 500 ms retransmission thread, so a lost flight can
            // be sent again before this counts as a stall. The break leaves only the inner loop,
            // so the clean-up below still runs.
            if (poll(fds, 2, 1000) <= 0) {
                state.SkipWithError("our endpoints stalled");
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t buffer[4096];
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) sides[i]->endpoint->receive(buffer, static_cast<size_t>(n));
            }
        }
        // The sample ends before teardown, whereas the benchmark's own iteration time includes it.
        samples.add(start);
        // Endpoints go before their sockets: until then the retransmission thread may still send
        // through the descriptor, whose number can be reused once closed.
        client.endpoint.reset();
        server.endpoint.reset();
        close(client.socket);
        close(server.socket);
    }
    samples.report(state);
}
// Real time, because the thread sleeps in poll and CPU time would leave that waiting out.
BENCHMARK(BM_OurEndpointsLoopbackUdp)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A datagram BIO on socket, marked connected to the socket's peer.
BIO* connectedDgramBio(int socket) {
    // BIO_NOCLOSE leaves the socket open when the BIO is freed, so the caller closes it.
    BIO* bio = BIO_new_dgram(socket, BIO_NOCLOSE);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
    BIO_ADDR* address = BIO_ADDR_new();
    BIO_ADDR_rawmake(address, AF_INET, &peer.sin_addr, sizeof peer.sin_addr, peer.sin_port);
    BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, address);
    BIO_ADDR_free(address);
    return bio;
}

void BM_RawOpensslPairLoopbackUdp(benchmark::State& state) {
    initialiseOnce();
    BenchSupport::LatencySamples samples("BM_RawOpensslPairLoopbackUdp");
    for (auto _ : state) {
        auto start = samples.now();
        int a = boundSocket(), b = boundSocket();
        connectPair(a, b);
        // Non-blocking: a handshake step must never wait for the other end.
        fcntl(a, F_SETFL, O_NONBLOCK);
        fcntl(b, F_SETFL, O_NONBLOCK);
        BIO* clientBio = connectedDgramBio(a);
        BIO* serverBio = connectedDgramBio(b);
        // One BIO for both directions: SSL_set_bio takes one reference.
        SSL* client = rawConnection(false, clientBio, clientBio);
        SSL* server = rawConnection(true, serverBio, serverBio);
        // The client steps once before the loop to send its first flight; otherwise neither socket
        // would become readable and poll would time out.
        int rc = SSL_do_handshake(client), rs = 0;
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (rc != 1 || rs != 1) {
            if (poll(fds, 2, 1000) <= 0) {
                state.SkipWithError("raw pair stalled");
                break;
            }
            if ((fds[0].revents & POLLIN) && rc != 1) rc = SSL_do_handshake(client);
            if ((fds[1].revents & POLLIN) && rs != 1) rs = SSL_do_handshake(server);
        }
        exportSrtpKeys(client);
        exportSrtpKeys(server);
        samples.add(start);
        SSL_free(client);
        SSL_free(server);
        close(a);
        close(b);
    }
    samples.report(state);
}
BENCHMARK(BM_RawOpensslPairLoopbackUdp)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each pair names our benchmark first and the raw one second. The names are plain strings, so
    // renaming a benchmark means changing them here and in its LatencySamples.
    reporter.printRatio("DTLS-SRTP handshake in memory", "BM_OurEndpointsInMemory",
                        "BM_RawOpensslPairInMemory");
    reporter.printRatio("DTLS-SRTP handshake over loopback UDP", "BM_OurEndpointsLoopbackUdp",
                        "BM_RawOpensslPairLoopbackUdp");
    BenchSupport::printLatencies("DTLS-SRTP handshake over loopback UDP",
                                 "BM_OurEndpointsLoopbackUdp", "BM_RawOpensslPairLoopbackUdp");
    benchmark::Shutdown();
    return 0;
}
