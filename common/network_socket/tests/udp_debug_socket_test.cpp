/*
 * Sends datagrams through a UDP socket that can drop, limit or delay them, and compares what
 * sendTo answers with what a plain receiver gets over loopback. Time comes from g_now and the
 * random generator is seeded, so the outcomes do not depend on the machine's clock. A dropped
 * datagram answers 0, while a delivered or queued one answers its full length. Each test sets its
 * impairments, sends, and then drains the receiver with arrived().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/network_socket/network_socket_udp_debug.h"
#include "common/vn_random/vn_random.h"

namespace {

// Time in milliseconds; it moves only when a test changes it.
uint64_t g_now = 1000;
uint64_t testClock() {
    return g_now;
}

IpAddress loopbackAddress() {
    IpAddress address;
    uint8_t bytes[4] = {127, 0, 0, 1};
    ip_address_set_v4(&address, bytes);
    return address;
}

// An impairment socket sending to a plain receiver; counts what arrives.
class UdpDebugSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        network_socket_udp_debug_set_clock(testClock);
        network_socket_udp_debug_seed(12345);
        g_now = 1000;
        m_receiver = network_socket_create_udp(0, loopbackAddress());
        ASSERT_TRUE(m_receiver);
        // The debug socket takes over the inner socket, which is why TearDown releases just the
        // outer one.
        m_socket = network_socket_create_udp_debug(network_socket_create_udp(0, loopbackAddress()));
        ASSERT_TRUE(m_socket);
    }
    void TearDown() override {
        // SetUp may stop at a failed assertion and leave either pointer null.
        if (m_socket) m_socket->release();
        if (m_receiver) m_receiver->release();
        network_socket_udp_debug_set_clock(nullptr);
    }

    int send(int length) {
        std::vector<char> data(static_cast<size_t>(length), 'd');
        return m_socket->sendTo(data.data(), length, loopbackAddress(), m_receiver->localPort(), 0);
    }
    // Drains the receiver: lengths of the datagrams that arrived, marker excluded.
    std::vector<int> arrived() {
        // A marker through a plain socket ends the drain without a time-out.
        NetworkSocketUdp* marker = network_socket_create_udp(0, loopbackAddress());
        // Sent after the datagrams under test, so it queues behind them on loopback.
        marker->sendTo("m", 1, loopbackAddress(), m_receiver->localPort(), 0);
        std::vector<int> lengths;
        char buffer[5000];
        for (;;) {
            IpAddress from;
            uint16_t port = 0;
            int n = m_receiver->receiveFrom(buffer, sizeof buffer, &from, &port);
            // The marker is known by its sender's port, not by its length, so a one-byte test
            // datagram would still be counted.
            if (port == marker->localPort()) break;
            lengths.push_back(n);
        }
        marker->release();
        return lengths;
    }

    NetworkSocketUdp* m_receiver = nullptr;
    NetworkSocketUdpDebug* m_socket = nullptr;
};

TEST_F(UdpDebugSocketTest, WithoutSettingsBehavesAsItsInnerSocket) {
    EXPECT_EQ(send(100), 100);
    EXPECT_EQ(send(1500), 1500);
    EXPECT_EQ(arrived(), (std::vector<int>{100, 1500}));
    EXPECT_EQ(m_socket->getUdpSocket()->localPort(), m_socket->localPort());
    // A plain UDP socket accepts this code point, but the debug socket refuses it.
    EXPECT_NE(m_socket->setDscp(46), 0);
}

TEST_F(UdpDebugSocketTest, DropCountDropsExactlyTheNextSends) {
    m_socket->setTxDropCount(3);
    // Each send has its own length, so the arrival list shows which one got through.
    EXPECT_EQ(send(10), 0);
    EXPECT_EQ(send(11), 0);
    EXPECT_EQ(send(12), 0);
    EXPECT_EQ(send(13), 13);
    EXPECT_EQ(arrived(), (std::vector<int>{13}));
}

TEST_F(UdpDebugSocketTest, MaxSizeDropsOnlyLongerDatagrams) {
    m_socket->setTxMaxSize(1200);
    EXPECT_EQ(send(1201), 0);
    EXPECT_EQ(send(1200), 1200);
    EXPECT_EQ(arrived(), (std::vector<int>{1200}));
}

TEST_F(UdpDebugSocketTest, RateLimitDeliversTheBucketAndRefillsWithTime) {
    // 80000 bits per second are 10000 bytes per second, which gives the 10 bytes per ms.
    m_socket->setTxRate(80000);  // 10 bytes per ms, at most 2000 bytes
    g_now += 10000;              // long idle: the bucket is capped
    int delivered = 0;
    for (int i = 0; i < 5; ++i) delivered += send(1000) > 0;
    // The idle time would earn 100000 bytes, but the cap leaves 2000, enough for two sends of
    // 1000.
    EXPECT_EQ(delivered, 2);
    g_now += 100;  // 1000 bytes more
    // The three refused sends took nothing from the bucket, so the 100 ms refill pays for exactly
    // one more.
    EXPECT_EQ(send(1000), 1000);
    EXPECT_EQ(send(1000), 0);
    EXPECT_EQ(arrived().size(), 3u);
}

TEST_F(UdpDebugSocketTest, LossWithAFixedSeedRepeatsAndFollowsThePercentages) {
    // Takes the loss percentage that applies after a delivered datagram and the one after a
    // dropped datagram. Reseeding on each call makes runs with equal settings comparable.
    auto run = [this](uint8_t afterDelivered, uint8_t afterDropped) {
        network_socket_udp_debug_seed(777);
        m_socket->setTxLoss(afterDelivered, afterDropped);
        std::string pattern;
        char buffer[64];
        for (int i = 0; i < 2000; ++i) {
            bool delivered = send(20) > 0;
            pattern += delivered ? '1' : '0';
            // Take each delivered datagram at once so the receive buffer never overflows.
            if (delivered) {
                EXPECT_EQ(m_receiver->receive(buffer, sizeof buffer), 20);
            }
        }
        return pattern;
    };
    std::string first = run(10, 10);
    // With equal percentages the fate of the previous datagram does not matter, so only the seed
    // decides the pattern.
    EXPECT_EQ(first, run(10, 10));
    size_t lost = std::count(first.begin(), first.end(), '0');
    EXPECT_GT(lost, 120u);  // 10 % of 2000 = 200, well inside these bounds
    EXPECT_LT(lost, 280u);

    // Bursts: with (1, 90) a loss is rare but, once there, mostly repeats.
    std::string bursty = run(1, 90);
    size_t losses = 0, repeats = 0;
    // Looks at neighbouring pairs, so each loss that has a successor counts once and is a repeat
    // if the successor is lost too.
    for (size_t i = 1; i < bursty.size(); ++i) {
        if (bursty[i - 1] == '0') {
            ++losses;
            repeats += bursty[i] == '0';
        }
    }
    ASSERT_GT(losses, 20u);
    // Asks for more than 75 % repeats in whole numbers, leaving room below the configured 90 %.
    EXPECT_GT(repeats * 100, losses * 75);
    EXPECT_EQ(run(0, 0), std::string(2000, '1'));
}

TEST_F(UdpDebugSocketTest, ReceiveSideDropsAreNeverSeen) {
    m_socket->setRxDropCount(1);
    m_socket->setRxMaxSize(50);
    NetworkSocketUdp* sender = network_socket_create_udp(0, loopbackAddress());
    // The drop count takes the 10, and the 60 exceeds the limit of 50, so 20 and 30 remain. The
    // first receiveFrom skips the dropped datagram and answers with the next one.
    for (int length : {10, 20, 60, 30}) {
        std::vector<char> data(static_cast<size_t>(length), 'r');
        sender->sendTo(data.data(), length, loopbackAddress(), m_socket->localPort(), 0);
    }
    char buffer[100];
    IpAddress from;
    uint16_t port;
    EXPECT_EQ(m_socket->receiveFrom(buffer, sizeof buffer, &from, &port), 20);
    EXPECT_EQ(m_socket->receiveFrom(buffer, sizeof buffer, &from, &port), 30);
    sender->release();
}

TEST_F(UdpDebugSocketTest, DelayedDatagramsLeaveOnALaterSend) {
    m_socket->setTxDelay(100);
    // Sent at 1000 and due at 1100. The next one leaves at 1099 and is due at 1199, so at 1100
    // only the first goes out, while the third is queued itself.
    EXPECT_EQ(send(40), 40);
    g_now += 99;
    EXPECT_EQ(send(41), 41);
    EXPECT_TRUE(arrived().empty());
    g_now += 1;
    EXPECT_EQ(send(42), 42);  // the first is due now; the second is not
    EXPECT_EQ(arrived(), (std::vector<int>{40}));

    testing::internal::CaptureStdout();
    // Too large to be queued, yet the send still answers its full length; the printed line is what
    // reports it.
    EXPECT_EQ(send(5000), 5000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "debug udp socket: data too big for buffer\n");
    // Released with two datagrams still queued: asan sees them freed.
}

}  // namespace
