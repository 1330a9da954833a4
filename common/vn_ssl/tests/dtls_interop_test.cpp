// Our DTLS-SRTP endpoint against `openssl s_server` / `s_client` over
// loopback UDP: the keying material openssl prints must equal ours.
#include "common/vn_ssl/dtls_srtp.h"

#include "common/vn_ssl/tests/openssl_peer.h"
#include "common/vn_ssl/tests/test_environment.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/local_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

using namespace std::chrono_literals;
// The waits below end at their event; a loaded machine starts openssl and
// finishes a handshake late, so their deadlines are generous.

namespace {

// Both sides must export with the same label and length to get equal bytes. The 60 bytes are two
// 16-byte keys and two 14-byte salts: 2 * 16 + 2 * 14 = 60.
const std::vector<std::string> kSrtpArguments = {"-dtls1_2",
                                                 "-use_srtp",
                                                 "SRTP_AES128_CM_SHA1_80",
                                                 "-keymatexport",
                                                 "EXTRACTOR-dtls_srtp",
                                                 "-keymatexportlen",
                                                 "60"};

// A loopback UDP socket that feeds one endpoint and sends what it produces.
class UdpPump : public Ssl::DtlsSrtpEventHandler {
public:
    // The port stays 0, so the system picks a free one when binding; port() asks the socket which
    // one it was.
    UdpPump() {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    // The endpoint goes first because it may still call outgoingDataReady, which needs the socket
    // and the mutex. Left to the member order it would be destroyed after both, since it is
    // declared before them.
    ~UdpPump() override {
        endpoint.reset();
        close(m_socket);
    }
    int port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    // Must be called before startClient, as datagrams produced while no peer is known are thrown
    // away. The lock is needed because outgoingDataReady may run on the endpoint's own thread.
    void setPeerPort(int port) {
        VnStdLock lock(m_peerMutex);
        m_peer.sin_family = AF_INET;
        m_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_peer.sin_port = htons(static_cast<uint16_t>(port));
        m_havePeer = true;
    }

    // Empties the endpoint, sending each datagram read as one UDP datagram so that record
    // boundaries survive. The mutex is taken after readOutgoing returns, so it is not held while
    // calling into the endpoint.
    void outgoingDataReady() override {
        uint8_t buffer[2048];
        int n;
        while ((n = endpoint->readOutgoing(buffer, sizeof buffer)) > 0) {
            VnStdLock lock(m_peerMutex);
            if (m_havePeer)
                sendto(m_socket, buffer, static_cast<size_t>(n), 0,
                       reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer);
        }
    }
    void handshakeComplete() override { ++completions; }

    // Receives until the handshake completes or the deadline passes. The
    // first sender becomes the peer when none is set.
    bool runUntilComplete(std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (completions == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{m_socket, POLLIN, 0};
            // Waits at most 50 ms, so that a completion reported from another thread, or the
            // deadline, is noticed even when no datagram arrives. A timeout and a poll error both
            // just go round again.
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t buffer[4096];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            {
                // The lock ends with this block, before receive is called: receive can call
                // outgoingDataReady on this same thread, which takes the mutex again.
                VnStdLock lock(m_peerMutex);
                if (!m_havePeer) {
                    m_peer = from;
                    m_havePeer = true;
                }
            }
            endpoint->receive(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // The 60 exported bytes in RFC 5764 order, rebuilt from getSrtpKeys.
    std::vector<unsigned char> exportedBytes(bool client) {
        // local is what our endpoint writes with, so it is the client's material when we are the
        // client and the server's otherwise. The result is laid out as client key 0-15, server key
        // 16-31, client salt 32-45 and server salt 46-59. Any other profile gives an empty vector,
        // which cannot equal openssl's 60 bytes.
        Ssl::SrtpKeyMaterial local{}, remote{};
        if (endpoint->getSrtpKeys(&local, &remote) != Ssl::SRTP_PROFILE_AES128_CM_SHA1_80)
            return {};
        const Ssl::SrtpKeyMaterial& c = client ? local : remote;
        const Ssl::SrtpKeyMaterial& s = client ? remote : local;
        std::vector<unsigned char> bytes;
        bytes.insert(bytes.end(), c.key, c.key + 16);
        bytes.insert(bytes.end(), s.key, s.key + 16);
        bytes.insert(bytes.end(), c.salt, c.salt + 14);
        bytes.insert(bytes.end(), s.salt, s.salt + 14);
        return bytes;
    }

    std::unique_ptr<Ssl::DtlsSrtpInterface> endpoint;
    // Atomic because the endpoint may report from its own thread while runUntilComplete polls it.
    // A count rather than a flag, so that the tests can also notice a second completion.
    std::atomic<int> completions{0};

private:
    int m_socket = -1;
    VnStdMutex m_peerMutex;
    sockaddr_in m_peer VN_GUARDED_BY(m_peerMutex){};
    bool m_havePeer VN_GUARDED_BY(m_peerMutex) = false;
};

class DtlsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSupport::haveProgram("openssl")) << "openssl is needed for this test";
        ASSERT_TRUE(TestSupport::haveProgram("stdbuf"))
            << "stdbuf (coreutils) is needed for this test";
        m_folder = TestEnv::ensureInitialised().folder;
        pump.endpoint = Ssl::createDtlsSrtp(pump);
        ASSERT_TRUE(pump.endpoint);
    }

    std::string m_folder;
    UdpPump pump;
    OpensslPeer::Process peer;
};

TEST_F(DtlsInterop, OurClientAgainstOpensslServerExportsTheSameKeys) {
    TestCerts::Key key = TestCerts::makeKey();
    TestCerts::CertSpec spec;
    spec.commonName = "dtls-server";
    TestCerts::Cert certificate = TestCerts::makeCertificate(spec, key.get());
    const std::string certFile = m_folder + "/server-cert.pem",
                      keyFile = m_folder + "/server-key.pem";
    std::remove(certFile.c_str());
    ASSERT_TRUE(TestCerts::writePem(certFile, certificate.get()));
    ASSERT_TRUE(TestCerts::writeKeyPem(keyFile, key.get()));

    const int port = TestSupport::freeLoopbackPort(true);
    std::vector<std::string> arguments = {
        "s_server", "-accept",  "127.0.0.1:" + std::to_string(port),
        "-cert",    certFile,   "-key",
        keyFile,    "-naccept", "1"};
    arguments.insert(arguments.end(), kSrtpArguments.begin(), kSrtpArguments.end());
    ASSERT_TRUE(peer.start(arguments, m_folder + "/s_server.out"));
    // The server must be listening before our first flight goes out; otherwise that flight is lost
    // and the handshake has to wait for a resend.
    ASSERT_TRUE(peer.waitForOutput("ACCEPT", 60s)) << peer.output();

    // The order matters: startClient produces its first flight at once, and the pump would drop it
    // without a peer.
    pump.setPeerPort(port);
    pump.endpoint->startClient();
    ASSERT_TRUE(pump.runUntilComplete(60s)) << peer.output();
    // Our side can complete before openssl has printed its keys, so the output needs a wait of its
    // own.
    ASSERT_TRUE(peer.waitForOutput("Keying material: ", 60s)) << peer.output();
    EXPECT_NE(peer.output().find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"),
              std::string::npos);
    const std::vector<unsigned char> theirs = OpensslPeer::keyingMaterial(peer.output());
    ASSERT_EQ(theirs.size(), 60u) << peer.output();
    EXPECT_EQ(pump.exportedBytes(true), theirs);

    uint8_t fingerprint[32], expected[32];
    unsigned length = 0;
    // The fingerprint is the SHA-256 digest of the whole encoded certificate, so a match proves
    // that the endpoint saw exactly the one written to the file.
    X509_digest(certificate.get(), EVP_sha256(), expected, &length);
    ASSERT_TRUE(pump.endpoint->peerFingerprintSha256(fingerprint));
    EXPECT_EQ(0, std::memcmp(fingerprint, expected, 32));
    EXPECT_EQ(pump.completions, 1);
}

TEST_F(DtlsInterop, OpensslClientAgainstOurServerExportsTheSameKeys) {
    // Our server demands a client certificate.
    TestCerts::Key key = TestCerts::makeKey();
    TestCerts::CertSpec spec;
    spec.commonName = "dtls-client";
    TestCerts::Cert certificate = TestCerts::makeCertificate(spec, key.get());
    const std::string certFile = m_folder + "/client-cert.pem",
                      keyFile = m_folder + "/client-key.pem";
    std::remove(certFile.c_str());
    ASSERT_TRUE(TestCerts::writePem(certFile, certificate.get()));
    ASSERT_TRUE(TestCerts::writeKeyPem(keyFile, key.get()));
    // No peer port is set here, because openssl's client picks its own; the pump learns it from
    // the first datagram. That datagram may arrive before runUntilComplete starts and then waits
    // in the socket, which has been bound since the pump was built.
    pump.endpoint->startServer();
    std::vector<std::string> arguments = {
        "s_client", "-connect", "127.0.0.1:" + std::to_string(pump.port()), "-cert", certFile,
        "-key",     keyFile};
    arguments.insert(arguments.end(), kSrtpArguments.begin(), kSrtpArguments.end());
    ASSERT_TRUE(peer.start(arguments, m_folder + "/s_client.out"));
    ASSERT_TRUE(pump.runUntilComplete(60s)) << peer.output();
    ASSERT_TRUE(peer.waitForOutput("Keying material: ", 60s)) << peer.output();
    EXPECT_NE(peer.output().find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"),
              std::string::npos);
    const std::vector<unsigned char> theirs = OpensslPeer::keyingMaterial(peer.output());
    ASSERT_EQ(theirs.size(), 60u) << peer.output();
    // We are the server this time, so our local material has to land in the server's places.
    EXPECT_EQ(pump.exportedBytes(false), theirs);
    uint8_t fingerprint[32], expected[32];
    unsigned length = 0;
    X509_digest(certificate.get(), EVP_sha256(), expected, &length);
    ASSERT_TRUE(pump.endpoint->peerFingerprintSha256(fingerprint));
    EXPECT_EQ(0, std::memcmp(fingerprint, expected, 32));
    EXPECT_EQ(pump.completions, 1);
}

}  // namespace
