/*
 * Runs TCP, UDP and descriptor-holder code against real kernel sockets on loopback. Most tests
 * bind to port 0 and read the chosen number back through localPort(), so they need no fixed port.
 * The socket library keeps process-wide state (allocator, logger, UDP port range, counters), so
 * tests that install something put the default back at their end, and counters are compared as
 * differences. Sockets are given back with release(), and several tests capture stdout because
 * failures are printed there as exact lines.
 */
#include "common/network_socket/network_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/logging_interface.h"
#include "common/network_socket/network_socket_udp_debug.h"
#include "common/network_socket/src/socket_common.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

IpAddress loopback() {
    IpAddress address;
    uint8_t bytes[4] = {127, 0, 0, 1};
    ip_address_set_v4(&address, bytes);
    return address;
}

class NetworkSocketTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, not before each test, so whatever a test installs with
    // network_socket_initialise stays in force until someone replaces it.
    static void SetUpTestSuite() {
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
    }
};

// A listener and a connected client; the accepted end in server.
struct TcpPair {
    NetworkSocketTcp* listener = nullptr;
    NetworkSocketTcp* client = nullptr;
    NetworkSocketTcp* server = nullptr;
    // Each step returns early on failure and leaves the later pointers null. Checking server alone
    // therefore tells a test that listening, connecting and accepting all worked.
    TcpPair() {
        listener = network_socket_create_tcp(0, loopback());
        if (!listener || !listener->listen(4)) return;
        client = network_socket_create_tcp(0, loopback());
        // One thread can connect before it accepts, because the kernel completes the TCP handshake
        // and parks the connection in the listen backlog.
        if (!client || !client->connect(loopback(), listener->localPort())) return;
        IpAddress peer;
        uint16_t peerPort = 0;
        server = listener->accept(&peer, &peerPort);
        if (server) {
            // The peer port reported by accept must be the client's own bound port, which shows
            // that the accepted connection is this client's.
            EXPECT_EQ(peerPort, client->localPort());
        }
    }
    // Null entries are skipped, so this also cleans up a half-built pair and one whose server a
    // test has already released and set to null.
    ~TcpPair() {
        for (NetworkSocket* s :
             {static_cast<NetworkSocket*>(server), static_cast<NetworkSocket*>(client),
              static_cast<NetworkSocket*>(listener)}) {
            if (s) s->release();
        }
    }
};

// TCP keeps no message boundaries, so one receive may return just part of what was sent. The loop
// gathers until want bytes are there, and gives back a short string if the peer closes or an error
// comes first.
std::string receiveAll(NetworkSocket* socket, size_t want) {
    std::string data;
    char buffer[4096];
    while (data.size() < want) {
        int n = socket->receive(buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

TEST_F(NetworkSocketTest, TcpSendGoesOutInPiecesOfAThousandBytes) {
    TcpPair pair;
    ASSERT_TRUE(pair.server);
    std::string message(2500, '\0');
    // The pattern repeats every 256 bytes, so pieces of 1000 bytes start at different values (0,
    // then 7000 mod 256 = 88, then 176). Swapped or repeated pieces would fail the comparison
    // below.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
    uint32_t before = NetworkSocketInternal::globals().plainSends;
    EXPECT_EQ(pair.client->send(message.data(), static_cast<int>(message.size())), 2500);
    // 2500 bytes go out as 1000 + 1000 + 500, hence three sends. The counter is global, so only
    // its growth means anything.
    EXPECT_EQ(NetworkSocketInternal::globals().plainSends - before, 3u);
    EXPECT_EQ(receiveAll(pair.server, message.size()), message);

    const char reply[] = "pong";
    EXPECT_EQ(pair.server->send(reply, 4), 4);
    EXPECT_EQ(receiveAll(pair.client, 4), "pong");
}

TEST_F(NetworkSocketTest, TcpSendToAClosedPeerAnswersTheFailure) {
    TcpPair pair;
    ASSERT_TRUE(pair.server);
    pair.server->release();
    // Cleared so that the destructor of the pair does not release the same socket a second time.
    pair.server = nullptr;
    std::vector<char> big(1 << 20, 'x');
    // Starts positive so that the loop is entered. It ends at the first send that is not positive,
    // or after 50 tries of 1 MiB each.
    int rc = 1;
    // The first sends may still be buffered; a reset peer fails a later one.
    for (int i = 0; i < 50 && rc > 0; ++i)
        rc = pair.client->send(big.data(), static_cast<int>(big.size()));
    EXPECT_LE(rc, 0);
}

TEST_F(NetworkSocketTest, UnconnectedTcpSendAnswersMinusOne) {
    NetworkSocketTcp* socket = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(socket);
    testing::internal::CaptureStdout();
    EXPECT_EQ(socket->send("x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket not yet connected for send\n");
    socket->release();
}

TEST_F(NetworkSocketTest, SecondConnectToAnotherPeerIsRefused) {
    TcpPair pair;
    ASSERT_TRUE(pair.server);
    testing::internal::CaptureStdout();
    // The address is the same and the port differs by one, so a different port alone must count as
    // another peer.
    EXPECT_FALSE(
        pair.client->connect(loopback(), static_cast<uint16_t>(pair.listener->localPort() + 1)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already connected\n");
}

TEST_F(NetworkSocketTest, ConnectToAClosedPortFailsWithALine) {
    uint16_t port;
    {
        NetworkSocketTcp* probe = network_socket_create_tcp(0, loopback());
        ASSERT_TRUE(probe);
        // Borrows a port number that the system considers free and gives it up again, so that the
        // connect below finds no listener there.
        port = probe->localPort();
        probe->release();
    }
    NetworkSocketTcp* socket = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(socket);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(socket->connect(loopback(), port));
    // rfind with position 0 can match only at the start, which makes it a prefix test. The error
    // number that follows differs between platforms and is left open.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Connect failed ", 0), 0u);
    socket->release();
}

TEST_F(NetworkSocketTest, BindFailurePrintsTheKindAndAddress) {
    NetworkSocketUdp* first = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(first);
    // The first socket stays open on this port, so a second bind to the same address and number
    // has to fail.
    uint16_t port = first->localPort();
    testing::internal::CaptureStdout();
    EXPECT_EQ(network_socket_create_udp(port, loopback()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bind() failed for UDP 127.0.0.1:" + std::to_string(port) + "\n");
    first->release();
}

TEST_F(NetworkSocketTest, UdpExchangeReportsTheSender) {
    NetworkSocketUdp* a = network_socket_create_udp(0, loopback());
    NetworkSocketUdp* b = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sendTo("hello", 5, loopback(), b->localPort(), 0), 5);
    char buffer[16];
    IpAddress from;
    uint16_t fromPort = 0;
    EXPECT_EQ(b->receiveFrom(buffer, sizeof buffer, &from, &fromPort), 5);
    // The datagram carries no terminating zero, so the string is built from the received length.
    EXPECT_EQ(std::string(buffer, 5), "hello");
    IpAddress expected = loopback();
    EXPECT_TRUE(ip_address_equal(&from, &expected));
    EXPECT_EQ(fromPort, a->localPort());
    a->release();
    b->release();
}

TEST_F(NetworkSocketTest, FailedReceiveFromClearsTheOutputs) {
    NetworkSocketUdp* a = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(a);
    a->shutdown();  // closes the descriptor at once
    char buffer[4];
    IpAddress from = loopback();
    uint16_t port = 99;
    EXPECT_LE(a->receiveFrom(buffer, sizeof buffer, &from, &port), 0);
    EXPECT_FALSE(ip_address_is_valid(&from));
    EXPECT_EQ(port, 0);
    a->release();
}

TEST_F(NetworkSocketTest, UdpPairIsEvenThenOdd) {
    // A port picked by the system may be even by chance, so a single round would prove little.
    for (int i = 0; i < 20; ++i) {
        NetworkSocketUdp* first = nullptr;
        NetworkSocketUdp* second = nullptr;
        ASSERT_TRUE(network_socket_create_udp_pair(&first, &second, loopback()));
        EXPECT_EQ(first->localPort() % 2, 0);
        EXPECT_EQ(second->localPort(), first->localPort() + 1);
        first->release();
        second->release();
    }
}

TEST_F(NetworkSocketTest, PortRangeHandsOutPairsUntilExhausted) {
    // A free stretch of four ports starting at an even number.
    uint16_t base = 0;
    // Steps of four from 40000 keep every candidate even and the blocks apart: 40000 to 40003,
    // then 40004 to 40007. The loop stops once base is set, and the last step reaches 60000, which
    // still fits in 16 bits.
    for (uint16_t candidate = 40000; candidate < 60000 && !base;
         candidate = static_cast<uint16_t>(candidate + 4)) {
        NetworkSocketUdp* probe[4] = {};
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            // Swallows the bind failure line printed when a probed port is already in use.
            testing::internal::CaptureStdout();
            probe[i] = network_socket_create_udp(static_cast<uint16_t>(candidate + i), loopback());
            testing::internal::GetCapturedStdout();
            all = all && probe[i];
        }
        // The probes must be gone before the range is used, since they occupy the very ports it
        // will hand out.
        for (auto* p : probe) {
            if (p) p->release();
        }
        if (all) base = candidate;
    }
    ASSERT_NE(base, 0);
    // Both ends belong to the range: base to base + 3 is four ports, enough for exactly two pairs.
    network_socket_set_udp_port_range(base, static_cast<uint16_t>(base + 3), false);
    NetworkSocketUdp *a1, *a2, *b1, *b2, *c1 = nullptr, *c2 = nullptr;
    ASSERT_TRUE(network_socket_create_udp_pair_in_range(&a1, &a2, loopback()));
    EXPECT_EQ(a1->localPort(), base);
    EXPECT_EQ(a2->localPort(), base + 1);
    ASSERT_TRUE(network_socket_create_udp_pair_in_range(&b1, &b2, loopback()));
    EXPECT_EQ(b1->localPort(), base + 2);
    EXPECT_EQ(b2->localPort(), base + 3);
    EXPECT_FALSE(network_socket_create_udp_pair_in_range(&c1, &c2, loopback()));

    // Releasing the even socket frees only its own port: the pair stays blocked.
    a1->release();
    EXPECT_FALSE(network_socket_create_udp_pair_in_range(&c1, &c2, loopback()));
    a2->release();
    // With base and base + 1 both free again, the first pair can be handed out once more.
    ASSERT_TRUE(network_socket_create_udp_pair_in_range(&c1, &c2, loopback()));
    EXPECT_EQ(c1->localPort(), base);
    for (auto* s : {b1, b2, c1, c2}) s->release();
    // The range is process-wide, so it is reset for the tests that follow.
    network_socket_set_udp_port_range(0, 0, false);
}

TEST_F(NetworkSocketTest, DscpSetsTheTypeOfServiceByte) {
    NetworkSocketUdp* socket = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(socket);
    // 46 | 0x40 is 110, and its low six bits are 46 again.
    EXPECT_EQ(socket->setDscp(46 | 0x40), 0);  // only six bits count
    int tos = 0;
    socklen_t length = sizeof tos;
    ASSERT_EQ(getsockopt(socket->descriptor(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    // The code point fills the upper six bits of the byte, so the kernel reports 46 * 4 = 184.
    EXPECT_EQ(tos, 46 << 2);
    EXPECT_NE(socket->setDscpV6(46), 0);  // IPv6 class on an IPv4 socket is refused
    socket->release();
}

TEST_F(NetworkSocketTest, OptionsTheInterfaceDoesNotOffer) {
    NetworkSocketUdp* udp = network_socket_create_udp(0, loopback());
    NetworkSocketTcp* tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(udp && tcp);
    // The list needs one element type, so both pointers are cast to the common base.
    for (NetworkSocket* s : {static_cast<NetworkSocket*>(udp), static_cast<NetworkSocket*>(tcp)}) {
        EXPECT_FALSE(s->setNonBlocking());
        EXPECT_FALSE(s->setReceiveBufferSize(65536));
        EXPECT_EQ(s->receiveBufferSize(), -1);
    }
    EXPECT_TRUE(tcp->setSendTimeout(1000));
    EXPECT_FALSE(udp->setSendTimeout(1000));
    udp->release();
    tcp->release();
}

TEST_F(NetworkSocketTest, SelectReportsReadySocketsInOrderWithoutALimit) {
    std::vector<NetworkSocketUdp*> sockets;
    // Seventy sockets place the last one at index 69, where a fixed table of 64 entries would miss
    // it.
    for (int i = 0; i < 70; ++i) {
        sockets.push_back(network_socket_create_udp(0, loopback()));
        ASSERT_TRUE(sockets.back());
    }
    NetworkSocketUdp* sender = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(sender);
    for (int index : {3, 69}) {
        ASSERT_EQ(
            sender->sendTo("x", 1, loopback(), sockets[static_cast<size_t>(index)]->localPort(), 0),
            1);
    }
    // Both datagrams are on loopback already; wait until both are seen.
    NetworkSocketUdp* ready[4] = {};
    int n = 0;
    // Selecting does not consume a datagram, so a socket seen in one round is still ready in the
    // next and n can reach 2.
    for (int tries = 0; tries < 100 && n < 2; ++tries) {
        n = network_socket_udp_select(sockets.data(), static_cast<int>(sockets.size()), ready, 4);
    }
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ready[0], sockets[3]);
    EXPECT_EQ(ready[1], sockets[69]);

    // The same socket twice is waited on once and may be reported twice.
    NetworkSocketUdp* twice[2] = {sockets[3], sockets[3]};
    // Socket 3 still holds its unread datagram, so both of its entries are reported.
    EXPECT_EQ(network_socket_udp_select(twice, 2, ready, 4), 2);
    // An empty list answers -1, which sets it apart from having nothing ready.
    EXPECT_EQ(network_socket_udp_select(sockets.data(), 0, ready, 4), -1);
    for (auto* s : sockets) s->release();
    sender->release();
}

TEST_F(NetworkSocketTest, EveryHolderIsDestroyed) {
    uint32_t created0 = 0, destroyed0 = 0;
    network_socket_get_counts(&created0, &destroyed0);
    {
        // The inner scope makes the pair's destructor run before the counters are read again.
        TcpPair pair;
        ASSERT_TRUE(pair.server);
    }
    uint32_t created = 0, destroyed = 0;
    // Either output may be null, so each counter is also asked for alone. Three sockets are
    // expected: listener, client and accepted end.
    network_socket_get_counts(&created, nullptr);
    network_socket_get_counts(nullptr, &destroyed);
    EXPECT_EQ(created - created0, 3u);
    EXPECT_EQ(destroyed - destroyed0, 3u);
}

TEST_F(NetworkSocketTest, ShutdownBreaksABlockingReceive) {
    NetworkSocketUdp* socket = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(socket);
    int result = 1;
    std::thread receiver([&] {
        char buffer[8];
        result = socket->receive(buffer, sizeof buffer);
    });
    // The receiver may or may not be blocked yet; either way it must return.
    socket->shutdown();
    // The join must precede the reading of result, because it orders the thread's write before it.
    // It must also precede release(), since the receiver uses the socket until it returns.
    receiver.join();
    EXPECT_LE(result, 0);
    socket->release();
}

// A receiver that has fetched the descriptor but not yet entered the platform
// call must not find its number closed and handed to a new descriptor.
TEST_F(NetworkSocketTest, ShutdownKeepsTheNumberUntilAReceiveInsideLeaves) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        // The holder owns the raw descriptor from here on, so the test does not close it itself.
        NetworkSocketInternal::DescriptorHolder holder(fd);
        ASSERT_EQ(holder.beginReceive(), fd);
        holder.closeNow();
        // closeNow() hides the number from new callers at once, while the kernel descriptor stays
        // open until the receive inside has ended. F_GETFD fails only for a closed number, which
        // makes it the probe for both states.
        EXPECT_EQ(holder.fd(), -1);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed while a receive was inside";
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // shut down: the receive ends at once
        holder.endReceive();
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        // A receive that begins after the close gets -1, and is still paired with endReceive().
        EXPECT_EQ(holder.beginReceive(), -1);
        holder.endReceive();
    }
    NetworkSocketInternal::DescriptorHolder idle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Saved first, because fd() answers -1 after closeNow().
    int idleFd = idle.fd();
    ASSERT_GE(idleFd, 0);
    idle.closeNow();
    EXPECT_EQ(::fcntl(idleFd, F_GETFD), -1);  // nobody inside: closed at once
}

// Counts allocations per tag and the blocks still alive. Tag counts only grow, while live falls
// again with each free, so one shows who allocated and the other whether everything came back. The
// mutex lets sockets on several threads share it.
class CountingAllocator : public MemoryAllocator {
public:
    void* alloc(size_t size, const char* tag) override {
        VnStdLock lock(m_mutex);
        ++tags[tag];
        ++live;
        return std::malloc(size);
    }
    void free(void* block) override {
        // Freeing null must leave live unchanged, or the balance would be off.
        if (!block) return;
        VnStdLock lock(m_mutex);
        --live;
        std::free(block);
    }
    void* allocStatic(size_t size, const char* tag) override { return alloc(size, tag); }
    uint32_t alignment() override { return 16; }
    int tagCount(const std::string& tag) {
        VnStdLock lock(m_mutex);
        return tags[tag];
    }
    int liveCount() {
        VnStdLock lock(m_mutex);
        return live;
    }

private:
    VnStdMutex m_mutex;
    std::map<std::string, int> tags VN_GUARDED_BY(m_mutex);
    int live VN_GUARDED_BY(m_mutex) = 0;
};

class RecordingLogger : public LoggingInterface {
public:
    // Puts the level in front of the text so that a test can check both, and cuts lines at 511
    // characters. There is no lock, so it suits logging from one thread.
    void vlog(int level, int, const char* format, va_list args) override {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        lines.push_back(std::to_string(level) + " " + line);
    }
    std::vector<std::string> lines;
};

TEST_F(NetworkSocketTest, SocketsComeFromTheSocketAllocatorUnderTheirTags) {
    CountingAllocator allocator;
    // Must come before the sockets are created so that their memory is counted here.
    network_socket_initialise(&allocator, nullptr);
    NetworkSocketTcp* tcp = network_socket_create_tcp(0, loopback());
    NetworkSocketUdp* udp = network_socket_create_udp(0, loopback());
    NetworkSocketUdpDebug* debug =
        network_socket_create_udp_debug(network_socket_create_udp(0, loopback()));
    ASSERT_TRUE(tcp && udp && debug);
    // The delay keeps the datagram queued, which is what produces the UdpDebugPendingData block.
    debug->setTxDelay(1000);
    EXPECT_EQ(debug->sendTo("late", 4, loopback(), udp->localPort(), 0), 4);
    EXPECT_EQ(allocator.tagCount("NetworkSocketTcp"), 1);
    // Two, because the debug socket wraps a UDP socket of its own.
    EXPECT_EQ(allocator.tagCount("NetworkSocketUDP"), 2);
    EXPECT_EQ(allocator.tagCount("NetworkSocketUdpDebug"), 1);
    EXPECT_EQ(allocator.tagCount("UdpDebugPendingData"), 1);
    tcp->release();
    udp->release();
    debug->release();
    // Reaches zero only if releasing the debug socket also frees its inner socket and the datagram
    // still queued.
    EXPECT_EQ(allocator.liveCount(), 0);
    // The allocator is a local object, so the library must let go of it before this test returns.
    network_socket_initialise(nullptr, nullptr);
}

TEST_F(NetworkSocketTest, FailedUdpSendIsLoggedWithTheSuccessCount) {
    RecordingLogger logger;
    network_socket_initialise(nullptr, &logger);
    NetworkSocketUdp* a = network_socket_create_udp(0, loopback());
    NetworkSocketUdp* b = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sendTo("ok", 2, loopback(), b->localPort(), 0), 2);
    EXPECT_EQ(a->sendTo("ok", 2, loopback(), b->localPort(), 0), 2);
    IpAddress broadcast;
    ip_address_parse(&broadcast, "255.255.255.255", 15);
    EXPECT_LT(a->sendTo("no", 2, broadcast, 9, 0), 0);  // no SO_BROADCAST
    // The two successful sends leave no line; they show up only as the count in the failure's
    // line.
    ASSERT_EQ(logger.lines.size(), 1u);
    std::string expected =
        "3 UDP send to 255.255.255.255:9 (from 127.0.0.1:" + std::to_string(a->localPort()) +
        "), send_rc=-1/2 (error ";
    EXPECT_EQ(logger.lines[0].rfind(expected, 0), 0u) << logger.lines[0];
    EXPECT_NE(logger.lines[0].find(", num_successes=2)"), std::string::npos) << logger.lines[0];
    a->release();
    b->release();
    network_socket_initialise(nullptr, nullptr);
}

}  // namespace
