// Our TLS socket against openssl s_server with a CA made by the test.
#include "common/network_socket/tls/network_socket_tls.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

IpAddress loopback() {
    IpAddress address;
    uint8_t bytes[4] = {127, 0, 0, 1};
    ip_address_set_v4(&address, bytes);
    return address;
}

// An s_server run with the given certificate: by default it answers "GET /"
// with its status page; with "-rev" it sends every line back reversed.
class OpenSslServer {
public:
    // Starts the server in the background of a shell and reads its pid from "echo $!". The
    // server's own output goes to a log, so it cannot mix with the pid. The certificate and key
    // are file names relative to the folder, hence the cd. False means that nobody answered on the
    // port in time.
    bool start(const std::string& folder, const std::string& certificate, const std::string& key,
               const std::string& mode = "-www") {
        m_port = TestSupport::freeLoopbackPort();
        std::string pid;
        TestSupport::runCommand(
            "cd '" + folder + "' && openssl s_server -accept 127.0.0.1:" + std::to_string(m_port) +
                " -cert " + certificate + " -key " + key + " " + mode + " > server-" +
                std::to_string(m_port) + ".log 2>&1 & echo $!",
            &pid);
        // atoi gives 0 if no number came back, and the destructor takes 0 as nothing to stop. That
        // matters because kill with pid 0 would signal the test's own process group.
        m_pid = std::atoi(pid.c_str());
        // Each try needs a new socket. It makes a bare TCP connection without a handshake, which
        // is enough to show that the port is open.
        const bool listening = TestSupport::waitFor([&] {
            NetworkSocketTcp* probe = network_socket_create_tcp(0, loopback());
            bool up = probe && probe->connect(loopback(), static_cast<uint16_t>(m_port));
            if (probe) probe->release();
            return up;
        });
        // Recorded once it listens (it is openssl by then, not the shell that
        // started it), so that tools/test.sh stops it should this process die.
        if (listening) TestSupport::recordServerPid(m_pid);
        return listening;
    }
    // Also runs when a failed ASSERT leaves the test early, and after a start that timed out. The
    // pid is forgotten before the kill because the system may give the number to another process
    // once the server is gone.
    ~OpenSslServer() {
        if (m_pid > 0) {
            TestSupport::forgetServerPid(m_pid);
            kill(m_pid, SIGTERM);
        }
    }
    uint16_t port() const { return static_cast<uint16_t>(m_port); }

private:
    int m_port = 0;
    int m_pid = 0;
};

// Making RSA keys is slow, so the certificates are made once for the suite and shared through
// static members. The SSL_CTX is cheap and is made anew for each test.
class NetworkSocketTlsTest : public ::testing::Test {
protected:
    // A failure here is stored in s_ready and s_error instead of asserted, so that SetUp can fail
    // each test with the output of openssl itself.
    static void SetUpTestSuite() {
        network_socket_initialise(nullptr, nullptr);
        network_socket_set_verbose_connect(false);
        s_folder = TestSupport::makeTempFolder("vn-tls-socket-");
        // A CA, a server certificate for localhost signed by it, and a self-signed stranger.
        const std::string script =
            "cd '" + s_folder +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-CA -keyout ca.key "
            "-out ca.crt && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out "
            "server.csr && "
            "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf "
            "-out server.crt && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
            "subjectAltName=DNS:localhost -keyout stranger.key -out stranger.crt";
        std::string output;
        // The parentheses make 2>&1 cover every command of the chain; without them it would apply
        // to the last one alone.
        s_ready = TestSupport::runCommand("(" + script + ") 2>&1", &output) == 0;
        if (!s_ready) s_error = output;
    }
    static void TearDownTestSuite() { TestSupport::runCommand("rm -rf '" + s_folder + "'"); }

    void SetUp() override {
        ASSERT_TRUE(s_ready) << s_error;
        // No verify mode is set, and OpenSSL's default for a client is SSL_VERIFY_NONE. A
        // handshake therefore completes with an untrusted certificate too, and the tests ask for
        // the verdict afterwards.
        m_context = SSL_CTX_new(TLS_client_method());
        ASSERT_TRUE(m_context);
        ASSERT_EQ(SSL_CTX_load_verify_locations(m_context, (s_folder + "/ca.crt").c_str(), nullptr),
                  1);
    }
    // Runs even if SetUp failed before making the context; SSL_CTX_free ignores null.
    void TearDown() override { SSL_CTX_free(m_context); }

    // Asks the status page and answers what came back.
    static std::string fetch(NetworkSocket* socket) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        // The size leaves out the closing NUL, so 18 bytes are sent. EXPECT is used because ASSERT
        // needs a function returning void.
        EXPECT_EQ(socket->send(request, sizeof request - 1), static_cast<int>(sizeof request - 1));
        std::string page;
        char buffer[4096];
        int n;
        // An HTTP/1.0 server closes after its answer, which ends the loop. An error ends it just
        // the same, so callers must look at the page's text to know that it arrived.
        while ((n = socket->receive(buffer, sizeof buffer)) > 0)
            page.append(buffer, static_cast<size_t>(n));
        return page;
    }

    SSL_CTX* m_context = nullptr;
    static std::string s_folder;
    // What the certificate script printed; filled in only when it failed.
    static std::string s_error;
    static bool s_ready;
};
std::string NetworkSocketTlsTest::s_folder;
std::string NetworkSocketTlsTest::s_error;
bool NetworkSocketTlsTest::s_ready = false;

TEST_F(NetworkSocketTlsTest, ConnectsToOpenSslServerTrustedThroughTheTestCa) {
    OpenSslServer server;
    ASSERT_TRUE(server.start(s_folder, "server.crt", "server.key"));
    NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->verifyPeerCertificate(), Ssl::CERT_NO_CERTIFICATE);  // no connection yet
    // Without a connection the answer is an error and not a mismatch, so a caller can tell "could
    // not check" from "wrong host".
    EXPECT_EQ(socket->verifyPeerHostname("localhost", false), Ssl::HOSTNAME_ERROR);
    EXPECT_FALSE(socket->setServerName(nullptr));
    // Has to come before connect, since the name travels in the ClientHello, the first message of
    // the handshake.
    ASSERT_TRUE(socket->setServerName("localhost"));
    ASSERT_TRUE(socket->connect(loopback(), server.port()));
    ASSERT_TRUE(socket->ssl());
    EXPECT_EQ(socket->verifyPeerCertificate(), Ssl::CERT_VALID);
    EXPECT_EQ(socket->verifyPeerHostname("localhost", false), Ssl::HOSTNAME_MATCH);
    // The certificate is still valid at this point: the chain check and the host name check are
    // separate, and a caller needs both.
    EXPECT_EQ(socket->verifyPeerHostname("other.example.test", false), Ssl::HOSTNAME_MISMATCH);
    std::string page = fetch(socket);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page;
    socket->release();
}

TEST_F(NetworkSocketTlsTest, UpgradesAConnectedTcpSocket) {
    OpenSslServer server;
    ASSERT_TRUE(server.start(s_folder, "server.crt", "server.key"));
    NetworkSocketTcp* tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(tcp->connect(loopback(), server.port()));
    // Counted after the TCP socket was made, so that one is missing from the later difference in
    // created sockets. Differences are used because earlier sockets are in the totals already.
    uint32_t created = 0, destroyed = 0;
    network_socket_get_counts(&created, &destroyed);
    // Comes back with the handshake done, so the certificate can be checked without a connect. The
    // TLS socket now owns tcp, which the test must not release itself.
    NetworkSocketTls* socket = network_socket_create_tls_from_tcp(tcp, m_context);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->verifyPeerCertificate(), Ssl::CERT_VALID);
    EXPECT_NE(fetch(socket).find("200 ok"), std::string::npos);
    socket->release();
    uint32_t created2 = 0, destroyed2 = 0;
    network_socket_get_counts(&created2, &destroyed2);
    // If the upgrade created one socket, two must be gone: 2 == 1 + 1.
    EXPECT_EQ(destroyed2 - destroyed, created2 - created + 1);  // the TCP socket went too
}

TEST_F(NetworkSocketTlsTest, StrangersCertificateIsReportedNotAccepted) {
    OpenSslServer server;
    ASSERT_TRUE(server.start(s_folder, "stranger.crt", "stranger.key"));
    NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
    ASSERT_TRUE(socket);
    // Must succeed for the next check to mean something: a socket without a connection would also
    // report something other than CERT_VALID.
    ASSERT_TRUE(socket->connect(loopback(), server.port()));
    // The handshake does not judge; the check afterwards must.
    EXPECT_NE(socket->verifyPeerCertificate(), Ssl::CERT_VALID);
    socket->release();
}

TEST_F(NetworkSocketTlsTest, HandshakeWithAPlainServerFails) {
    NetworkSocketTcp* plain = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->listen(1));
    // The peer needs its own thread because connect below blocks in the handshake until somebody
    // answers.
    std::thread peer([plain] {
        NetworkSocketTcp* accepted = plain->accept(nullptr, nullptr);
        if (accepted) {
            char buffer[512];
            accepted->receive(buffer, sizeof buffer);
            // 16 is the length without the closing NUL. The letters "not" land where a TLS record
            // has its type and version, so the client cannot take this for a record.
            accepted->send("not tls at all\r\n", 16);
            accepted->release();
        }
    });
    NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(socket->connect(loopback(), plain->localPort()));
    // A failed handshake leaves no SSL object behind, and send then refuses with a message on
    // standard output, which is captured to compare its exact text.
    EXPECT_EQ(socket->ssl(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(socket->send("x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket not yet connected for send\n");
    // The thread uses plain, so it has to end before plain is released.
    peer.join();
    socket->release();
    plain->release();
}

TEST_F(NetworkSocketTlsTest, ReceiveEndsWhenItsTimeOutRunsOut) {
    // As in the application: a write to a closed connection fails, not kills.
    signal(SIGPIPE, SIG_IGN);
    OpenSslServer server;  // says nothing until it gets a request
    ASSERT_TRUE(server.start(s_folder, "server.crt", "server.key"));
    NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->connect(loopback(), server.port()));
    ASSERT_TRUE(socket->setReceiveTimeout(100));
    std::promise<int> received;
    std::future<int> result = received.get_future();
    // On a thread of its own, so that a receive which ignores its time-out fails the test instead
    // of hanging it.
    std::thread reader([&] {
        char buffer[64];
        received.set_value(socket->receive(buffer, sizeof buffer));
    });
    bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // The cleanup comes before FAIL because FAIL returns from the test, and destroying a
        // thread that is still joinable would terminate the process.
        socket->shutdown();  // breaks the receive so that the test can end
        reader.join();
        socket->release();
        FAIL() << "receive did not end when its time-out ran out";
    }
    reader.join();
    EXPECT_EQ(result.get(), -1);
    // The connection is still usable afterwards.
    ASSERT_TRUE(socket->setReceiveTimeout(0));
    // fetch stops at the first result that is not positive, so a time-out still in force could cut
    // the page short.
    EXPECT_NE(fetch(socket).find("200 ok"), std::string::npos);
    socket->release();
}

TEST_F(NetworkSocketTlsTest, SendGoesOutWhileAReceiveWaitsOnAnotherThread) {
    signal(SIGPIPE, SIG_IGN);
    OpenSslServer server;  // answers only what it is sent
    ASSERT_TRUE(server.start(s_folder, "server.crt", "server.key", "-rev"));
    NetworkSocketTcp* tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(tcp->connect(loopback(), server.port()));
    NetworkSocketTls* socket = network_socket_create_tls_from_tcp(tcp, m_context, "localhost");
    ASSERT_TRUE(socket);
    std::promise<std::string> received;
    std::future<std::string> result = received.get_future();
    std::thread reader([&] {
        // Blocks until the answer to the line sent below arrives.
        std::string text;
        char buffer[256];
        int n;
        // The text is checked before each receive: the answer may come in pieces, but once it is
        // complete another receive would block, as the server has nothing more to say.
        while (text.find("olleh") == std::string::npos &&
               (n = socket->receive(buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        received.set_value(text);
    });
    // The reader is inside receive with nothing to read; this send must not wait for it.
    const char line[] = "hello\n";
    // The server reverses whole lines, so the newline is what makes it answer: "hello" comes back
    // as "olleh".
    EXPECT_EQ(socket->send(line, sizeof line - 1), static_cast<int>(sizeof line - 1));
    bool answered = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) socket->shutdown();  // lets the test end
    // Joined before the ASSERT, which returns from the test on failure. After the shutdown above,
    // the reader's loop ends with whatever text it has and still sets its promise.
    reader.join();
    ASSERT_TRUE(answered) << "the send did not get through while a receive waited";
    EXPECT_NE(result.get().find("olleh"), std::string::npos);
    socket->release();
}

TEST_F(NetworkSocketTlsTest, ShutdownFromAnotherThreadBreaksABlockedReceive) {
    signal(SIGPIPE, SIG_IGN);
    OpenSslServer server;
    ASSERT_TRUE(server.start(s_folder, "server.crt", "server.key", "-rev"));
    NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->setServerName("localhost"));
    ASSERT_TRUE(socket->connect(loopback(), server.port()));
    std::promise<void> entered;
    std::promise<int> received;
    std::future<int> result = received.get_future();
    std::thread reader([&] {
        char buffer[64];
        // Set just before receive, as nothing can report from inside it. The shutdown may
        // therefore land shortly before the receive blocks; -1 is expected in both cases.
        entered.set_value();
        received.set_value(socket->receive(buffer, sizeof buffer));  // nothing ever comes
    });
    entered.get_future().wait();
    socket->shutdown();
    bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // Nothing else can break it: leave the thread behind rather than hang.
        reader.detach();
        FAIL() << "shutdown did not break the receive";
    }
    reader.join();
    EXPECT_EQ(result.get(), -1);
    // The shutdown ends sending as well. With SIGPIPE ignored, a write to the closed connection
    // comes back as an error.
    EXPECT_EQ(socket->send("x", 1), -1);
    socket->release();
}

TEST_F(NetworkSocketTlsTest, ShutdownFromAnotherThreadBreaksAWaitingHandshake) {
    NetworkSocketTcp* silent = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->listen(1));  // takes the hello, never answers it
    NetworkSocketTcp* tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(tcp);
    // Succeeds although accept has not been called yet: the kernel completes the connection and
    // keeps it in the listen queue.
    ASSERT_TRUE(tcp->connect(loopback(), silent->localPort()));
    // Wraps the connection without starting the handshake, unlike
    // network_socket_create_tls_from_tcp. The test thus holds a socket it can shut down while the
    // worker is still in the handshake.
    NetworkSocketTls* socket = network_socket_tls_adopt_tcp(tcp, m_context, "localhost");
    ASSERT_TRUE(socket);
    std::promise<bool> handshaken;
    std::future<bool> result = handshaken.get_future();
    std::thread worker([&] { handshaken.set_value(network_socket_tls_client_handshake(socket)); });
    // The hello has arrived: the handshake now waits for an answer that never comes.
    NetworkSocketTcp* peer = silent->accept(nullptr, nullptr);
    ASSERT_TRUE(peer);
    char hello[512];
    // Receiving bytes proves that the worker has sent its hello, so the shutdown hits the
    // handshake while it is under way.
    EXPECT_GT(peer->receive(hello, sizeof hello), 0);
    socket->shutdown();
    bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        worker.detach();
        FAIL() << "shutdown did not break the handshake";
    }
    worker.join();
    EXPECT_FALSE(result.get());
    EXPECT_EQ(socket->ssl(), nullptr);
    socket->release();
    // Kept open until now: closing it earlier would end the handshake from the far side and prove
    // nothing about shutdown.
    peer->release();
    silent->release();
}

TEST_F(NetworkSocketTlsTest, ServerNameIsSentUnlessItIsAnAddress) {
    struct Case {
        const char* name;
        const char* expected;  // what the server saw; null = none
    } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", nullptr}, {"::1", nullptr}};
    for (const Case& c : cases) {
        NetworkSocketTcp* plain = network_socket_create_tcp(0, loopback());
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->listen(1));
        // Tells a callback that never ran from a hello without a name, for which the callback
        // clears the string.
        std::string seen = "(no hello)";
        std::thread peer([&] {
            // Reads the ClientHello with a server-side SSL that only records the name.
            NetworkSocketTcp* accepted = plain->accept(nullptr, nullptr);
            if (!accepted) return;
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_set_client_hello_cb(
                context,
                [](SSL* s, int*, void* arg) {
                    // For "localhost" the extension holds 14 bytes: list length 12, type 0, name
                    // length 9, then the 9 letters. Skipping 5 leaves 14 - 5 = 9.
                    const unsigned char* data = nullptr;
                    size_t length = 0;
                    auto* out = static_cast<std::string*>(arg);
                    // server_name: list length (2), type (1), name length (2), name.
                    if (SSL_client_hello_get0_ext(s, TLSEXT_TYPE_server_name, &data, &length) &&
                        length > 5)
                        out->assign(reinterpret_cast<const char*>(data) + 5, length - 5);
                    else
                        out->clear();
                    // Zero is OpenSSL's error result for this callback. It makes SSL_accept fail,
                    // so the server side needs no certificate and the client's connect returns
                    // false.
                    return 0;  // stop the handshake here
                },
                &seen);
            SSL* ssl = SSL_new(context);
            // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and releasing
            // accepted closes it.
            SSL_set_fd(ssl, accepted->descriptor());
            SSL_accept(ssl);
            SSL_free(ssl);
            SSL_CTX_free(context);
            accepted->release();
        });
        NetworkSocketTls* socket = network_socket_create_tls(0, loopback(), m_context);
        ASSERT_TRUE(socket);
        // An address is accepted here without complaint; it is just not sent.
        ASSERT_TRUE(socket->setServerName(c.name));
        EXPECT_FALSE(socket->connect(loopback(), plain->localPort()));
        // The join must come before seen is read, since the thread writes it without a lock.
        peer.join();
        EXPECT_EQ(seen, c.expected ? c.expected : "") << c.name;
        socket->release();
        plain->release();
    }
}

}  // namespace
