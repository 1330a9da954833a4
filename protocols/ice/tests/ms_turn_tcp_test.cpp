// MS-TURN over TCP. No MS-TURN server can run here (coturn speaks standard
// TURN over TCP), so the peer is our own: a TCP server on a free loopback
// port that frames every message with the 4-byte MS-TURN TCP header and
// answers in the MS form with the MS long-term key. The agent runs on an
// injected clock; its owner below opens real TCP connections, frames what the
// agent sends and hands back what it reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/ms_tcp_framing.h"
#include "protocols/ice/stun/stun_message.h"
#include "protocols/ice/tests/ice_test_support.h"
#include "tools/test_support/wait_for.h"

namespace {

using IceTest::FakeClock;
using IceTest::v4;

using namespace Ice;
using Bytes = std::vector<uint8_t>;

// The quotes are part of the value: the server sends them in the NONCE attribute, but strips them
// before it derives its key.
constexpr const char* kNonce = "\"feedface0123\"";
// Goes into the remote credentials at offset 256. The connectivity checks must be signed with it,
// and the test signs the peer's answer with it too.
constexpr const char* kPeerPassword = "peerpasswordpeerpasswd";

// --- framing -----------------------------------------------------------------

TEST(MsTcpFraming, FramesRoundTripAcrossArbitraryCuts) {
    // 300 bytes make the length need both of its bytes: 300 is 1 * 256 + 44, hence the {3, 0, 1,
    // 44} expected below.
    const Bytes a = {1, 2, 3}, b(300, 0xAB);
    uint8_t stream[400];
    size_t n = msTcpFrame(true, a.data(), a.size(), stream, sizeof stream);
    ASSERT_EQ(n, 7u);
    EXPECT_EQ(Bytes(stream, stream + 4), (Bytes{2, 0, 0, 3}));
    size_t m = msTcpFrame(false, b.data(), b.size(), stream + n, sizeof stream - n);
    ASSERT_EQ(m, 304u);
    EXPECT_EQ(Bytes(stream + n, stream + n + 4), (Bytes{3, 0, 1, 44}));
    // The two frames take 7 + 304 = 311 bytes, so cut runs from 0 to 311 inclusive. Cuts 1 to 3
    // split the first header and 8 to 10 the second; the two ends make one of the appends empty,
    // which must also succeed.
    for (size_t cut = 0; cut <= n + m; ++cut) {
        SCOPED_TRACE(cut);
        MsTcpDeframer deframer;
        uint8_t type = 0;
        Bytes message;
        std::vector<std::pair<uint8_t, Bytes>> got;
        ASSERT_TRUE(deframer.append(stream, cut));
        // Draining before the rest arrives makes the deframer keep a partial header or message
        // from one append to the next.
        while (deframer.next(&type, &message) == MsTcpDeframer::Result::Frame)
            got.push_back({type, message});
        ASSERT_TRUE(deframer.append(stream + cut, n + m - cut));
        while (deframer.next(&type, &message) == MsTcpDeframer::Result::Frame)
            got.push_back({type, message});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].first, MS_TCP_CONTROL);
        EXPECT_EQ(got[0].second, a);
        EXPECT_EQ(got[1].first, MS_TCP_DATA);
        EXPECT_EQ(got[1].second, b);
        EXPECT_EQ(deframer.next(&type, &message), MsTcpDeframer::Result::NeedMore);
    }
}

// A refused frame shows as length 0 from msTcpFrame and as Error from next(). A byte stream has no
// other mark to find the next frame by, so a bad header cannot be skipped.
TEST(MsTcpFraming, RefusesWhatCannotBeFramedOrResynchronised) {
    uint8_t out[16];
    const Bytes big(65536, 1);
    // 65536 is one more than the 16-bit length field can express, and also more than out can hold.
    EXPECT_EQ(msTcpFrame(true, big.data(), big.size(), out, sizeof out), 0u);
    EXPECT_EQ(msTcpFrame(true, out, 0, out, sizeof out), 0u);
    EXPECT_EQ(msTcpFrame(true, big.data(), 13, out, sizeof out), 0u);  // 17 bytes > room
    struct Case {
        const char* name;
        Bytes header;
    } cases[] = {{"unknown type", {1, 0, 0, 1, 9}},
                 {"non-zero reserved byte", {2, 1, 0, 1, 9}},
                 {"empty message", {3, 0, 0, 0}}};
    // Each header breaks one rule: the type must be 2 or 3, the second byte 0 and the length at
    // least 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsTcpDeframer deframer;
        ASSERT_TRUE(deframer.append(c.header.data(), c.header.size()));
        uint8_t type;
        Bytes message;
        EXPECT_EQ(deframer.next(&type, &message), MsTcpDeframer::Result::Error);
    }
    MsTcpDeframer flood;
    // next() is not called on this deframer, so nothing is drained: exactly kMaxBuffered bytes are
    // accepted and a single byte more is refused.
    const Bytes chunk(MsTcpDeframer::kMaxBuffered, 2);
    EXPECT_TRUE(flood.append(chunk.data(), chunk.size()));
    EXPECT_FALSE(flood.append(chunk.data(), 1));
}

// --- the in-test MS-TURN TCP server -----------------------------------------

int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting blocks, but over loopback a port without a listener is refused at once. The
    // caller gets -1 and has no descriptor to close.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so it loops until all are written. MSG_NOSIGNAL makes a
// connection closed by the other side an error return instead of a SIGPIPE that would end the test
// process.
bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Serves a single client on its own thread: serve() accepts and deframes, handle() records each
// message and answers it through sendControl(). The test's thread reads the record through
// requests() and count(), and may send control frames of its own, so m_mutex covers the record and
// the writes.
class MsTurnTcpServer {
public:
    // What one message from the client looked like, kept so that the test can judge it later on
    // its own thread.
    struct Request {
        uint8_t frameType;
        uint32_t method;
        bool integrity;
        bool integrityValid;
        bool msForm;
        uint32_t sequence;  // MS-SEQUENCE-NUMBER, 0 when absent
        Bytes data;         // DATA of a Send request
        IpAddress destination;
        uint16_t destinationPort;
    };

    // The key is derived from the same user name and password that the fixture's start() gives the
    // agent; if they differ, signed requests get a 431. When bind or listen fails no thread starts
    // and port() stays 0, which a test can assert on.
    MsTurnTcpServer() {
        const uint8_t* stripped = nullptr;
        size_t length = stunStripQuotes(reinterpret_cast<const uint8_t*>(kNonce),
                                        std::strlen(kNonce), &stripped);
        stunLongTermKey(m_key, reinterpret_cast<const uint8_t*>("alice"), 5, stripped, length,
                        reinterpret_cast<const uint8_t*>("secret-turn-pw"), 14);
        std::memset(m_connection, 0x5A, sizeof m_connection);
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port lets the system pick a free one; getsockname then tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(m_listen, 4) == 0) {
            socklen_t n = sizeof a;
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
            m_port = ntohs(a.sin_port);
            // Started last, because serve() uses the key, the connection id and the listening
            // socket at once.
            m_thread = std::thread([this] { serve(); });
        }
    }
    // The thread is joined before the sockets are closed, so it does not poll or read a descriptor
    // that is gone. Its polls last at most 20 ms, which bounds how long it takes to see m_stop.
    ~MsTurnTcpServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
        if (m_client >= 0) close(m_client);
    }
    uint16_t port() const { return m_port; }
    // Returns a copy, so the caller can walk it while the server's thread goes on appending.
    std::vector<Request> requests() {
        VnStdLock lock(m_mutex);
        return m_requests;
    }
    size_t count(uint32_t method) {
        size_t n = 0;
        for (const Request& r : requests()) n += r.method == method ? 1 : 0;
        return n;
    }
    bool clientClosed() { return m_clientClosed; }
    // Sends one control frame to the client.
    bool sendControl(const Bytes& message) {
        // Both the server's thread and the test's thread write to the client; the lock keeps their
        // frames from mixing in the stream.
        VnStdLock lock(m_mutex);
        // Room for the 4-byte header and a message of up to 4096 bytes. A longer one is framed as
        // 0 bytes, and the call returns false.
        uint8_t frame[4100];
        size_t n = msTcpFrame(true, message.data(), message.size(), frame, sizeof frame);
        return m_client >= 0 && n && writeAll(m_client, frame, n);
    }
    // An MS-TURN data indication from peer carrying inner, preceded by its
    // length as over TCP.
    Bytes dataIndication(const IpAddress& peer, uint16_t port, const Bytes& inner) {
        uint8_t id[16];
        stunNewTransactionId(id);
        // The length goes first, high byte first: an inner message of 300 bytes is preceded by 1,
        // 44.
        Bytes data = {uint8_t(inner.size() >> 8), uint8_t(inner.size())};
        data.insert(data.end(), inner.begin(), inner.end());
        StunMessage m;
        // The message type has the error class bits, 0x0110, plus method 5, though it reports no
        // error. The client has to recognise it by the whole type.
        m.begin(STUN_CLASS_ERROR, STUN_METHOD_MS_DATA_INDICATION, id, 0, 0);  // type 0x0115
        m.useMsTurnForm();
        m.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE);
        m.addAddressAttribute(STUN_ATTR_XOR_PEER_ADDRESS, peer, port);  // plain in this form
        m.addAttribute(STUN_ATTR_DATA, data.data(), data.size());
        m.finish();
        return Bytes(m.frame(), m.frame() + m.frameLength());
    }

private:
    // Polls in 20 ms slices instead of blocking in accept or recv, so that the destructor can end
    // the thread whether or not a client ever came.
    void serve() {
        while (!m_stop && m_client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                // sendControl() reads m_client under the same lock from the test's thread.
                VnStdLock lock(m_mutex);
                m_client = accept(m_listen, nullptr, nullptr);
            }
        }
        MsTcpDeframer deframer;
        while (!m_stop) {
            pollfd p{m_client, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            uint8_t chunk[4096];
            ssize_t n = recv(m_client, chunk, sizeof chunk, 0);
            // The client closed the connection or it broke. The flag is how a test learns of it,
            // and the thread ends here.
            if (n <= 0) {
                m_clientClosed = true;
                return;
            }
            deframer.append(chunk, size_t(n));
            uint8_t type = 0;
            Bytes message;
            MsTcpDeframer::Result r;
            // One read can hold several messages or part of one. The loop handles the whole ones
            // and leaves a remainder for the next read; r then tells a mere shortage of bytes from
            // a framing error.
            while ((r = deframer.next(&type, &message)) == MsTcpDeframer::Result::Frame)
                handle(type, message);
            if (r == MsTcpDeframer::Result::Error) {
                ADD_FAILURE() << "bad framing from the client";
                return;
            }
        }
    }

    // Runs on the server's thread. It notes the message first and answers second, so a request
    // whose response the client has seen is already in requests().
    void handle(uint8_t type, const Bytes& bytes) {
        StunMessage request;
        Request seen{};
        seen.frameType = type;
        if (!request.parse(bytes.data(), bytes.size(), 0)) {
            ADD_FAILURE() << "unparsable message from the client";
            return;
        }
        seen.method = request.method();
        seen.msForm = request.isMsTurnMessage();
        seen.integrity = request.hasAttribute(STUN_ATTR_MESSAGE_INTEGRITY);
        // Stays false for an unsigned request, so integrity has to be looked at as well to tell a
        // missing signature from a wrong one.
        seen.integrityValid = seen.integrity && request.verifyMessageIntegrity(m_key, 16, true);
        if (const StunAttribute* s = request.findAttribute(STUN_ATTR_MS_SEQUENCE_NUMBER)) {
            // The value is the 20-byte connection id followed by a 4-byte number, high byte first:
            // a tail of 0, 0, 0, 2 gives 2. With a foreign id or another length the sequence stays
            // 0, as if absent.
            if (s->length == 24 && std::memcmp(s->value, m_connection, 20) == 0)
                seen.sequence = (uint32_t(s->value[20]) << 24) | (s->value[21] << 16) |
                                (s->value[22] << 8) | s->value[23];
        }
        if (const StunAttribute* d = request.findAttribute(STUN_ATTR_DATA))
            seen.data.assign(d->value, d->value + d->length);
        request.getAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, &seen.destination,
                                    &seen.destinationPort);
        {
            // The lock is confined to this block, because sendControl() below takes the same
            // mutex.
            VnStdLock lock(m_mutex);
            m_requests.push_back(seen);
        }
        // The MS form uses standard TURN's method numbers differently: the Refresh number is its
        // Send request, and the Send number sets the active destination. The tests count requests
        // under those names.
        if (request.messageClass() != STUN_CLASS_REQUEST ||
            request.method() == STUN_METHOD_REFRESH)  // a Send request: relayed, not answered
            return;
        uint8_t id[16];
        request.getTransactionId(id);
        StunMessage response;
        // The first Allocate comes unsigned, since the client has no nonce yet. The 401 hands it
        // realm and nonce, and is unsigned itself.
        if (!seen.integrity) {
            response.begin(STUN_CLASS_ERROR, request.method(), id, 0, 0);
            response.useMsTurnForm();
            response.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE);
            response.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED, "Unauthorized");
            response.addAttribute(STUN_ATTR_REALM, "ms.example", 10);
            response.addAttribute(STUN_ATTR_NONCE, kNonce, std::strlen(kNonce));
            response.finish();
        } else {
            // Any signed request other than Allocate, such as the one that sets the active
            // destination, gets a success without further attributes.
            response.begin(seen.integrityValid ? STUN_CLASS_SUCCESS : STUN_CLASS_ERROR,
                           request.method(), id, 0, 0);
            response.useMsTurnForm();
            response.addU32Attribute(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE);
            if (!seen.integrityValid) {
                response.addErrorCode(431, "Integrity Check Failure");
            } else if (request.method() == STUN_METHOD_ALLOCATE) {
                // In this form MAPPED-ADDRESS carries the relayed address and
                // MS-XOR-MAPPED-ADDRESS the client's reflexive one. Distinct addresses and ports
                // let the test see that the agent does not swap them.
                response.addAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, v4("10.9.9.9"), 50000);
                response.addXorAddressAttribute(STUN_ATTR_MS_XOR_MAPPED_ADDRESS, v4("192.0.2.7"),
                                                40000);
                // Gives the client the connection id it must repeat. The requests that follow
                // count up from here: the refresh carries 1, the first relayed check 2.
                response.addMsSequenceNumber(m_connection, 1);
                response.addU32Attribute(STUN_ATTR_BANDWIDTH, 6000);
                response.addU32Attribute(STUN_ATTR_LIFETIME, 600);
            }
            // Added after the other attributes, so that the signature covers them. The 431
            // response is signed too.
            response.addMsMessageIntegrity(m_key, 16);
            response.finish();
        }
        sendControl(Bytes(response.frame(), response.frame() + response.frameLength()));
    }

    uint8_t m_key[16];
    uint8_t m_connection[20];
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    // Set by the destructor on the test's thread and read by the server's thread, hence atomic;
    // m_clientClosed goes the other way.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_clientClosed{false};
    VnStdMutex m_mutex;  // m_requests, writes on m_client
    // Written once, by serve() under the lock, and -1 until a client is accepted. serve() itself
    // reads it without the lock, being its only writer.
    int m_client = -1;
    std::vector<Request> m_requests VN_GUARDED_BY(m_mutex);
};

// --- the component's owner: real TCP connections, framed -------------------

class TcpOwner final : public ComponentOwner {
public:
    // Closes what is still open. closeTcpConnection() erases the entries it closes, so no
    // descriptor is closed twice.
    ~TcpOwner() {
        for (auto& c : connections) close(c.second.fd);
    }
    // Datagrams are noted but not sent. Returning true lets the agent go on as if they had left.
    bool sendPacket(const uint8_t*, size_t, const IpAddress&, uint16_t localPort,
                    const IpAddress& to, uint16_t port) override {
        ++udpSends;
        datagrams.push_back({localPort, to, port});
        return true;
    }
    bool openTcpConnection(uint32_t id, bool, bool, const IpAddress&, uint16_t,
                           const IpAddress& remote, uint16_t port) override {
        // The connect is done here, but its outcome only goes into results. Returning true means
        // that the attempt was made; a failure reaches the component later, through pump().
        opened.push_back(id);
        // The agent's mutex is held: the result is reported from the test's loop.
        int fd = ip_address_equal(&remote, &server) ? connectTo(port) : -1;
        if (fd >= 0) connections[id] = {fd, MsTcpDeframer{}};
        results.push_back({id, fd >= 0});
        return true;
    }
    void closeTcpConnection(uint32_t id) override {
        // Noted even for an unknown id, so closed lists the agent's requests and not just the
        // connections that existed.
        closed.push_back(id);
        auto it = connections.find(id);
        if (it == connections.end()) return;
        close(it->second.fd);
        connections.erase(it);
    }
    bool sendTcpPacket(uint32_t id, const uint8_t* data, size_t length, bool control) override {
        auto it = connections.find(id);
        uint8_t frame[4100];
        size_t n = msTcpFrame(control, data, length, frame, sizeof frame);
        // Noted before the outcome is known, so the vector has one entry for each attempted write
        // and its size serves as a count.
        controlFlags.push_back(control);
        return it != connections.end() && n && writeAll(it->second.fd, frame, n);
    }
    void activeDestinationSet() override { ++activeDestinations; }

    // Reports connection results and hands every whole message read to the
    // component, waiting at most waitMs for the first bytes.
    void pump(Component* component, const IpAddress& base, uint16_t basePort, uint16_t serverPort,
              int waitMs) {
        // The results are moved out first: a callback may make the component open another
        // connection, which appends to results while the loop would still be walking it.
        std::vector<std::pair<uint32_t, bool>> done;
        done.swap(results);
        // Used for both outcomes, despite its name: the second argument is true when the
        // connection is open.
        for (const auto& r : done) component->tcpConnectionFailed(r.first, r.second);
        for (auto& c : connections) {
            pollfd p{c.second.fd, POLLIN, 0};
            // The wait applies until the first bytes arrive. After that waitMs is 0, so whatever
            // else is ready is read without more waiting, on the remaining connections too.
            while (poll(&p, 1, waitMs) == 1) {
                uint8_t chunk[4096];
                ssize_t n = recv(c.second.fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                c.second.deframer.append(chunk, size_t(n));
                uint8_t type = 0;
                Bytes message;
                while (c.second.deframer.next(&type, &message) == MsTcpDeframer::Result::Frame) {
                    // Data frames are taken off the stream but not passed on; only control
                    // messages go to the component.
                    if (type == MS_TCP_CONTROL)
                        component->receivedTcpPacket(message.data(), message.size(), base, basePort,
                                                     server, serverPort, 0);
                }
                waitMs = 0;
            }
        }
    }

    // Each connection needs its own deframer, because a message can be spread over several reads.
    struct Connection {
        int fd;
        MsTcpDeframer deframer;
    };
    IpAddress server = v4("127.0.0.1");
    // The connections open now, by the agent's id; opened and closed below keep the whole history.
    std::map<uint32_t, Connection> connections;
    std::vector<std::pair<uint32_t, bool>> results;
    std::vector<uint32_t> opened, closed;
    std::vector<bool> controlFlags;
    int udpSends = 0;
    struct Datagram {
        uint16_t localPort;
        IpAddress to;
        uint16_t port;
    };
    std::vector<Datagram> datagrams;
    int activeDestinations = 0;
};

// Keeps what the agent reports, for the tests to look at after each step of the clock.
class MsTurnRecorder final : public AgentOwner {
public:
    void shutdownComplete(bool timedOut) override { shutdowns.push_back(timedOut); }
    // Stays true once a final report has come, whatever is reported later.
    void candidateGatheringComplete(bool final) override { gathered = gathered || final; }
    void log(const char* text) override {
        lines.push_back(text);
        if (std::getenv("ICE_TEST_VERBOSE")) std::printf("%s\n", text);
    }
    void iceComplete(const IceResult& result) override { results.push_back(result); }
    void turnProblem(int code) override { problems.push_back(code); }
    bool logged(const std::string& text) const {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool gathered = false;
    std::vector<bool> shutdowns;
    std::vector<std::string> lines;
    std::vector<IceResult> results;
    std::vector<int> problems;
};

class MsTurnTcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vn_random_initialise(); }
    // The component goes before its agent, and both go while the clock, the recorder and the owner
    // they were given still exist, since those are members of the fixture.
    void TearDown() override {
        if (component) component->destroy();
        if (agent) agent->destroy();
    }
    // The component has to exist before activate(), which comes last. The ASSERTs return from this
    // helper only, not from the test that called it.
    void start(uint16_t turnPort) {
        AgentConfiguration configuration{};
        configuration.controlling = 1;
        std::strcpy(configuration.softwareName, "Vennaris");
        // Counted on the fake clock, like every agent timeout here, so reaching it would take 600
        // steps of runUntil().
        configuration.gatheringTimeoutMs = 3000;
        configuration.tcpRelayMode = 1;
        agent = Agent::create(configuration, &recorder, &clock);
        ASSERT_NE(agent, nullptr);
        ComponentConfiguration c{};
        c.componentId = 1;
        c.baseCount = 1;
        LocalBase& b = c.bases[0];
        b.baseAddress = base;
        b.basePort = basePort;
        b.transport = 1;  // a TCP base that connects out to its TURN server
        b.turnServerAddress = v4("127.0.0.1");
        b.turnServerPort = turnPort;
        std::strcpy(b.turnUser, "alice");
        b.turnUserLength = 5;
        std::strcpy(b.turnPassword, "secret-turn-pw");
        b.turnPasswordLength = 14;
        b.msTurn = 1;
        // Kept for pump(), which must name the far end a message came from.
        serverPort = turnPort;
        component = agent->createComponent(c, &owner);
        ASSERT_NE(component, nullptr);
        agent->activate();
    }
    // Advances the clock in 5 ms steps, letting the server answer each time.
    bool runUntil(const std::function<bool()>& done, uint64_t limitMs) {
        // The limit is fake time: 3000 ms is at most 600 steps, each waiting up to 2 ms of real
        // time per connection for the server's thread. With a condition that stays false it simply
        // lets that much time pass.
        const uint64_t end = clock.now + limitMs;
        while (clock.now < end) {
            owner.pump(component, base, basePort, serverPort, 2);
            if (done()) return true;
            clock.now += 5;
            agent->processTimeouts();
        }
        // One more read, for answers to what the last processTimeouts() sent.
        owner.pump(component, base, basePort, serverPort, 2);
        return done();
    }

    FakeClock clock{100000};
    MsTurnRecorder recorder;
    TcpOwner owner;
    Agent* agent = nullptr;
    Component* component = nullptr;
    IpAddress base = v4("127.0.0.1");
    uint16_t basePort = 5000;
    uint16_t serverPort = 0;
};

// Follows one allocation through its life: connect, allocate, refresh, relay a check, complete,
// set the active destination, fall silent, shut down. The stages build on each other, so their
// order matters.
TEST_F(MsTurnTcpTest, AllocatesRelaysChecksAndSetsTheActiveDestinationOverOneConnection) {
    MsTurnTcpServer server;
    ASSERT_NE(server.port(), 0);
    start(server.port());

    // Nothing goes out before the connection is reported open; then the
    // unauthenticated and the credential Allocate, and the refresh.
    ASSERT_TRUE(runUntil([&] { return recorder.gathered; }, 3000));
    ASSERT_EQ(owner.opened.size(), 1u);
    Candidate candidates[MAX_CANDIDATES];
    const uint32_t n = component->getLocalCandidates(candidates, MAX_CANDIDATES);
    // Host, server reflexive and relayed, in that order.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(candidates[1].type, CANDIDATE_SERVER_REFLEXIVE);
    EXPECT_EQ(candidates[1].port, 40000);  // from MS-XOR-MAPPED-ADDRESS
    EXPECT_EQ(candidates[2].type, CANDIDATE_RELAYED);
    EXPECT_EQ(candidates[2].port, 50000);  // from MAPPED-ADDRESS
    // The refresh may come after gathering has ended, so it is waited for separately.
    ASSERT_TRUE(runUntil([&] { return server.count(STUN_METHOD_ALLOCATE) >= 3; }, 500));
    std::vector<MsTurnTcpServer::Request> requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_FALSE(requests[0].integrity);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, STUN_METHOD_ALLOCATE);
        EXPECT_EQ(requests[i].frameType, MS_TCP_CONTROL);
        EXPECT_TRUE(requests[i].msForm);
        if (i > 0) {
            EXPECT_TRUE(requests[i].integrityValid);
        }
    }
    EXPECT_EQ(requests[1].sequence, 0u);  // the credential Allocate carries none
    EXPECT_EQ(requests[2].sequence, 1u);  // the refresh: the server's connection id, sequence 1

    // A relayed check travels in a Send request whose DATA is preceded by its length.
    char remote[512] = {};
    std::strcpy(remote, "peer");
    // The credentials are one 512-byte block: the user name at offset 0 and the password at offset
    // 256, both zero-terminated.
    std::strcpy(remote + 256, kPeerPassword);
    agent->setRemoteCredentials(remote);
    Candidate peer{};
    std::strcpy(peer.foundation, "1");
    peer.priority = 100;
    peer.address = v4("10.0.0.9");
    peer.port = 7000;
    ASSERT_TRUE(component->configureRemoteCandidates(&peer, 1));
    // Refresh is the MS Send request here; the real refresh was the third Allocate.
    ASSERT_TRUE(runUntil([&] { return server.count(STUN_METHOD_REFRESH) >= 1; }, 1000));
    MsTurnTcpServer::Request send{};
    for (const auto& r : server.requests()) {
        if (r.method == STUN_METHOD_REFRESH) send = r;
    }
    EXPECT_TRUE(send.integrityValid);
    EXPECT_TRUE(ip_address_equal(&send.destination, &peer.address));
    EXPECT_EQ(send.destinationPort, 7000);
    EXPECT_EQ(send.sequence, 2u);
    // Two length bytes and at least the 20-byte STUN header.
    ASSERT_GE(send.data.size(), 22u);
    // The prefix counts the inner message without itself: a check of 100 bytes makes DATA 102
    // long.
    ASSERT_EQ(size_t(send.data[0] << 8 | send.data[1]), send.data.size() - 2);
    Bytes check(send.data.begin() + 2, send.data.end());
    StunMessage inner;
    ASSERT_TRUE(inner.parse(check.data(), check.size(), 0));
    EXPECT_EQ(inner.method(), STUN_METHOD_BINDING);
    EXPECT_EQ(inner.messageClass(), STUN_CLASS_REQUEST);
    EXPECT_TRUE(inner.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(kPeerPassword),
                                             std::strlen(kPeerPassword), false));

    // The peer's answer comes back in a data indication on the same connection.
    uint8_t id[16];
    // The agent matches an answer to its check by the transaction id, so the id has to be the
    // check's own.
    inner.getTransactionId(id);
    StunMessage answer;
    answer.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, id, 0, 0);
    answer.addXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, v4("10.9.9.9"), 50000);
    // Integrity must come before the fingerprint, which is the last attribute of a STUN message.
    answer.addMessageIntegrity(reinterpret_cast<const uint8_t*>(kPeerPassword),
                               std::strlen(kPeerPassword));
    answer.addFingerprint();
    ASSERT_TRUE(server.sendControl(server.dataIndication(
        peer.address, peer.port, Bytes(answer.frame(), answer.frame() + answer.frameLength()))));
    ASSERT_TRUE(runUntil([&] { return !recorder.results.empty(); }, 1000));
    const IceResultEntry& entry = recorder.results.back().entries[0];
    EXPECT_EQ(entry.localCandidate.type, CANDIDATE_RELAYED);
    EXPECT_EQ(entry.peerPort, 7000);
    // The value of the BANDWIDTH attribute in the server's Allocate response.
    EXPECT_EQ(entry.msBandwidth, 6000u);

    // Completion sets the active destination over TCP; its success is told once.
    ASSERT_TRUE(runUntil([&] { return owner.activeDestinations == 1; }, 1000));
    MsTurnTcpServer::Request sad{};
    for (const auto& r : server.requests()) {
        if (r.method == STUN_METHOD_SEND) sad = r;
    }
    EXPECT_TRUE(sad.integrityValid);
    EXPECT_EQ(sad.frameType, MS_TCP_CONTROL);
    EXPECT_EQ(sad.destinationPort, 7000);
    EXPECT_TRUE(owner.closed.empty());  // the one connection is the one that answered
    for (bool control : owner.controlFlags) EXPECT_TRUE(control);

    // Afterwards no STUN goes over the connection any more, keepalives included.
    const size_t before = owner.controlFlags.size();
    // Lets 6000 ms of fake time pass, 1200 steps; one more write in that time would change the
    // count.
    runUntil([] { return false; }, 6000);
    EXPECT_EQ(owner.controlFlags.size(), before);

    // Shutting down closes the connection, which ends the allocation.
    agent->shutdown();
    ASSERT_TRUE(runUntil([&] { return !recorder.shutdowns.empty(); }, 1000));
    // False means that the shutdown finished by itself and did not time out.
    EXPECT_FALSE(recorder.shutdowns[0]);
    EXPECT_EQ(owner.closed.size(), 1u);
    // The server's thread notices the close in real time, which the fake clock does not drive.
    EXPECT_TRUE(TestSupport::waitFor([&] { return server.clientClosed(); }));
}

TEST_F(MsTurnTcpTest, AFailedConnectionGivesTheAllocationUpAndEndsGathering) {
    // A server that is not there: the owner's connect fails, and gathering
    // ends at once instead of at its 3000 ms limit.
    start(1);
    // The limit is well under the 3000 ms gathering timeout, so waiting that timeout out would
    // fail here.
    ASSERT_TRUE(runUntil([&] { return recorder.gathered; }, 1000));
    EXPECT_TRUE(recorder.logged("outgoing connection id 1 failed"));
    EXPECT_EQ(recorder.problems, std::vector<int>{TURN_PROBLEM_TRANSACTION_ABANDONED});
    Candidate candidates[MAX_CANDIDATES];
    // Only the host candidate is left, as the reflexive and relayed ones would have come from the
    // allocation.
    EXPECT_EQ(component->getLocalCandidates(candidates, MAX_CANDIDATES), 1u);
    EXPECT_TRUE(owner.controlFlags.empty());  // nothing was ever written
}

TEST_F(MsTurnTcpTest, SetActiveDestinationIsOnlyForTcpAllocations) {
    MsTurnTcpServer server;
    start(server.port());
    // Called straight after start(), before any allocation has been answered, and for a
    // destination port, 5999, that is not the server's.
    EXPECT_FALSE(component->setActiveDestination(v4("127.0.0.1"), 5999, v4("10.0.0.9"), 7000));
    EXPECT_TRUE(recorder.logged("setActiveDestination function called for unknown allocation"));
    // Messages on a connection the component never opened are dropped.
    const uint8_t junk[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    component->receivedTcpPacket(junk, sizeof junk, base, basePort, v4("127.0.0.2"), 9, 0);
    EXPECT_TRUE(recorder.logged("without its connection"));
}

// Two remote candidates differ in address and port, while the accepted connection leads to the
// first one only. A check from its base to the second would have no way to get there.
TEST_F(MsTurnTcpTest, AnAcceptedConnectionPairsOnlyWithItsFarEnd) {
    MsTurnTcpServer server;
    start(server.port());
    char remote[512] = {};
    std::strcpy(remote, "peer");
    std::strcpy(remote + 256, kPeerPassword);
    agent->setRemoteCredentials(remote);
    Candidate peers[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::strcpy(peers[i].foundation, "1");
        peers[i].priority = 100;
        peers[i].address = v4(i ? "10.0.0.8" : "10.0.0.9");
        peers[i].port = uint16_t(7000 + i);
    }
    ASSERT_TRUE(component->configureRemoteCandidates(peers, 2));
    uint32_t id = 0;
    ASSERT_TRUE(component->tcpConnectionEstablished(v4("127.0.0.1"), 6000, peers[0].address,
                                                    peers[0].port, &id));
    EXPECT_NE(id, 0u);
    Candidate local[MAX_CANDIDATES];
    const uint32_t n = component->getLocalCandidates(local, MAX_CANDIDATES);
    bool accepted = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (local[i].port == 6000) {
            accepted = true;
            EXPECT_EQ(local[i].type, CANDIDATE_HOST);
            // Not the 1 that start() gives a base which connects out.
            EXPECT_EQ(local[i].transport, 2u);
        }
    }
    EXPECT_TRUE(accepted);
    // Checks from the accepted base go to the connection's far end only.
    runUntil([] { return false; }, 500);
    int fromAccepted = 0;
    for (const auto& d : owner.datagrams) {
        if (d.localPort != 6000) continue;
        ++fromAccepted;
        // Port 7000 is the far end; 7001 would be the other candidate.
        EXPECT_EQ(d.port, 7000);
    }
    // Without this the loop above would also pass if no check had been sent at all.
    EXPECT_GT(fromAccepted, 0);
    component->tcpConnectionClosed(id);
    EXPECT_TRUE(recorder.logged("as closed"));
}

}  // namespace
