// Our DTLS-SRTP keying against `openssl s_server` on loopback: the keys we
// read equal the material the server exports, and a server whose certificate
// is not the one the description names yields no keys.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/rtp_session_keying/keying.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Media;

// The media path over a connected UDP socket; control datagrams are dropped
// (the server speaks to one path only).
class UdpTransport : public RtpKeyingTransport {
public:
    // Only borrows the socket. The fixture opens it in run() and closes it in TearDown, after the
    // reader thread has ended.
    explicit UdpTransport(int fd) : m_fd(fd) {}
    void sendDtls(bool isMedia, const uint8_t* data, size_t length) override {
        // The result is ignored because DTLS is built for datagram loss: a flight that does not
        // arrive is sent again after a timeout.
        if (isMedia) (void)send(m_fd, data, length, 0);
    }
    void setRtcpSendKey(const CryptoAttribute&) override {}
    void setRtcpReceiveKey(const CryptoAttribute&) override {}
    void programMedia() override {}
    void transportReady() override {}
    // Runs on whichever thread drives the keying, often the fixture's reader thread, while the
    // test thread polls log() and conditions(); hence the lock. Condition 0 means plain text, and
    // any other value is also kept in order of arrival.
    void logLine(const char* text, int condition) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_log += text;
        if (condition) m_conditions.push_back(condition);
    }
    // Returns a copy made under the lock, so the caller can search it while new lines are being
    // added.
    std::string log() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }
    std::vector<int> conditions() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_conditions;
    }

private:
    int m_fd;
    std::mutex m_lock;
    std::string m_log;
    std::vector<int> m_conditions;
};

// A file that cannot be opened gives an empty string, so callers can poll a log before the server
// has created it.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decodes pairs of hex digits beginning at from and stops at the first pair that is not hex, so
// the rest of a log after the digits does no harm. "0A1F" followed by a newline gives the bytes
// 0x0A and 0x1F; a single digit left at the end is dropped.
std::vector<uint8_t> hexBytes(const std::string& text, size_t from) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = from; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        // Shift binds tighter than |, so 'A' and '5' give 10 << 4 | 5 = 0xA5.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Each test gets its own folder, certificates, server process and socket. run() starts the
// exchange and returns without waiting for the handshake, so the tests poll for the outcome they
// expect.
class KeyingInteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vn_random_initialise();
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    }
    // Makes two self-signed P-256 certificates. The server presents only server.pem; other.pem is
    // equally well formed and serves as the wrong expectation. A machine without the openssl
    // program fails the test here instead of skipping it.
    void SetUp() override {
        ASSERT_TRUE(TestSupport::haveProgram("openssl"));
        folder = TestSupport::makeTempFolder("keying-interop-");
        for (const char* name : {"server", "other"}) {
            const std::string base = folder + "/" + name;
            ASSERT_EQ(TestSupport::runCommand("openssl req -x509 -newkey ec -pkeyopt "
                                              "ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
                                              std::string(name) + " -days 1 -keyout " + base +
                                              ".key -out " + base + ".pem 2>/dev/null"),
                      0);
        }
    }
    // The order matters: the reader thread uses both keying and fd, so it is stopped and joined
    // before either goes away. The checks on joinable() and on the descriptors cover a run() that
    // gave up halfway.
    void TearDown() override {
        running = false;
        if (reader.joinable()) reader.join();
        keying.reset();
        server.stop();
        if (fd >= 0) close(fd);
        if (holdStdin >= 0) close(holdStdin);
    }

    // The SHA-256 fingerprint of a certificate file, as openssl prints it.
    std::vector<uint8_t> fingerprint(const std::string& pem) {
        std::string out;
        EXPECT_EQ(TestSupport::runCommand(
                      "openssl x509 -in " + pem + " -noout -fingerprint -sha256", &out),
                  0);
        std::string hex;
        // The digits follow the '=' and are separated by colons. Keeping only hex digits turns
        // "AB:CD" into "ABCD", which hexBytes reads as 0xAB, 0xCD.
        for (char c : out.substr(out.find('=') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        }
        return hexBytes(hex, 0);
    }

    // Starts the server, connects a keying as DTLS client that expects the
    // certificate in expectedPem.
    void run(const std::string& expectedPem,
             const std::string& profile = "SRTP_AES128_CM_SHA1_80") {
        const int port = TestSupport::freeLoopbackPort(true);
        const std::string fifo = folder + "/stdin";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // On Linux, opening a FIFO for reading and writing does not wait for another end. The
        // shell's "< fifo" then finds a writer already there and does not block either.
        holdStdin = open(fifo.c_str(), O_RDWR);  // the server never sees the end of its input
        ASSERT_GE(holdStdin, 0);
        serverLog = folder + "/server.log";
        // exec lets openssl take over the shell's process, so stopping the child stops the server
        // itself. The 60 exported bytes are two 16-byte keys and two 14-byte salts.
        ASSERT_TRUE(server.start(
            {"sh", "-c",
             "exec openssl s_server -dtls1_2 -accept 127.0.0.1:" + std::to_string(port) +
                 " -cert " + folder + "/server.pem -key " + folder + "/server.key -use_srtp " +
                 profile +
                 " -keymatexport EXTRACTOR-dtls_srtp "
                 "-keymatexportlen 60 < " +
                 fifo},
            {}, serverLog));
        // The server prints ACCEPT once it is listening. A hello sent earlier could reach a port
        // that nobody has opened yet.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return fileText(serverLog).find("ACCEPT") != std::string::npos; },
            std::chrono::seconds(20)));

        fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting a UDP socket sends nothing. It fixes the peer, so send() and recv() need no
        // address and datagrams from other senders are not delivered.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        transport = std::make_unique<UdpTransport>(fd);
        keying = createRtpSessionKeying({}, *transport);
        ASSERT_TRUE(keying);
        // The 50 ms poll limit lets the loop notice that running was cleared even when the server
        // is silent. Errors and empty reads are skipped, and whatever arrives is handed on as
        // media-path DTLS.
        reader = std::thread([this] {
            uint8_t buffer[2048];
            while (running) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) keying->dtlsReceived(true, buffer, static_cast<size_t>(n));
            }
        });

        MediaDescription* local = MediaDescription::create();
        MediaDescription* remote = MediaDescription::create();
        MediaDescription::setMediaKind(local, MEDIA_KIND_RTP);
        MediaDescription::setMediaKind(remote, MEDIA_KIND_RTP);
        // We offer either role and the remote end is passive, which leaves the active role, the
        // DTLS client, to us.
        local->block.rtp.setupRole = SETUP_ACTPASS;
        remote->block.rtp.setupRole = SETUP_PASSIVE;  // the server stays the server
        remote->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
        // This fingerprint is what separates the matching case from the mismatch: the server
        // always presents server.pem, whatever the description names.
        const std::vector<uint8_t> expected = fingerprint(expectedPem);
        EXPECT_EQ(expected.size(), 32u);
        std::memcpy(remote->block.rtp.fingerprint, expected.data(), 32);
        keying->setLocalDescription(local);
        keying->setRemoteDescription(remote);
        // Both descriptions are destroyed as soon as the setters return, so the test relies on the
        // keying not using these pointers afterwards.
        MediaDescription::destroy(local);
        MediaDescription::destroy(remote);
    }

    std::string folder, serverLog;
    TestSupport::ChildProcess server;
    // -1 marks a descriptor that was never opened, which TearDown must not close.
    int fd = -1, holdStdin = -1;
    std::atomic<bool> running{true};
    std::thread reader;
    // Declared before keying, which holds a reference to it: members are destroyed in reverse
    // order, so the transport outlives the engine.
    std::unique_ptr<UdpTransport> transport;
    std::unique_ptr<RtpSessionKeyingEngine> keying;
};

TEST_F(KeyingInteropTest, OurKeysEqualTheMaterialTheServerExports) {
    run(folder + "/server.pem");
    ASSERT_TRUE(TestSupport::waitFor([&] { return keying->ready(); }, std::chrono::seconds(20)));
    // The server is a separate process and may write its exported material a little after our end
    // is ready.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return fileText(serverLog).find("Keying material: ") != std::string::npos; },
        std::chrono::seconds(20)));
    const std::string log = fileText(serverLog);
    // "Keying material: " is 17 characters long, so decoding starts at the first digit and ends
    // with the line.
    const std::vector<uint8_t> material = hexBytes(log, log.find("Keying material: ") + 17);
    ASSERT_EQ(material.size(), 60u);
    // Client key, server key, client salt, server salt; we are the client.
    std::vector<uint8_t> client(material.begin(), material.begin() + 16);
    // Appends salt bytes 32 to 45 to key bytes 0 to 15, giving the 30 bytes in the layout of
    // keySalt: key first, then salt.
    client.insert(client.end(), material.begin() + 32, material.begin() + 46);
    std::vector<uint8_t> serverSide(material.begin() + 16, material.begin() + 32);
    // Likewise for the server: key bytes 16 to 31, then salt bytes 46 to 59. This is what we must
    // use to receive.
    serverSide.insert(serverSide.end(), material.begin() + 46, material.end());
    CryptoAttribute tx, rx;
    ASSERT_TRUE(keying->selectTransmitCrypto(&tx));
    ASSERT_TRUE(keying->selectReceiveCrypto(&rx));
    EXPECT_EQ(std::vector<uint8_t>(tx.keySalt, tx.keySalt + 30), client);
    EXPECT_EQ(std::vector<uint8_t>(rx.keySalt, rx.keySalt + 30), serverSide);
    EXPECT_TRUE(transport->conditions().empty());
}

TEST_F(KeyingInteropTest, AnotherCertificateGivesNoKeys) {
    run(folder + "/other.pem");
    // Waiting for the condition first gives the checks below their meaning: before the handshake
    // ends, missing keys would prove nothing.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !transport->conditions().empty(); },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(transport->conditions().front(), 52);
    CryptoAttribute out;
    EXPECT_FALSE(keying->ready());
    EXPECT_FALSE(keying->selectTransmitCrypto(&out));
    EXPECT_FALSE(keying->selectReceiveCrypto(&out));
}

TEST_F(KeyingInteropTest, AServerOfferingOnlyTheShortTagProfileGivesNoKeys) {
    run(folder + "/server.pem", "SRTP_AES128_CM_SHA1_32");
    // This refusal is awaited through its log text because it raises no condition, as the last
    // check confirms.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return transport->log().find("not usable") != std::string::npos; },
        std::chrono::seconds(20)))
        << transport->log();
    CryptoAttribute out;
    EXPECT_FALSE(keying->ready());
    EXPECT_FALSE(keying->selectTransmitCrypto(&out));
    EXPECT_FALSE(keying->selectReceiveCrypto(&out));
    EXPECT_TRUE(transport->conditions().empty()) << "the certificate was the right one";
}

}  // namespace
