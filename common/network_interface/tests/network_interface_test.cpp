/*
 * Checks the address list, the status history and report, and the monitor's UDP and TCP services
 * against adapter lists made up by the tests. FakeAdapters installs itself as the platform's
 * adapter source, so the code under test sees what set() last stored. The monitor tests use real
 * sockets on loopback addresses, poll every 50 ms and wait for the change count or for log lines
 * before they check results. The monitor is given pointers to the logger and the callback objects,
 * so it is destroyed at the end of the test while those still exist.
 */
#include "common/network_interface/network_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/logging_interface.h"
#include "common/network_socket/network_socket.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/net/platform_net.h"
#include "tools/test_support/wait_for.h"

using PlatformNet::Adapter;
using TestSupport::waitFor;

namespace {

IpAddress parse(const char* text) {
    IpAddress address;
    // EXPECT, since ASSERT macros need a function returning void; a bad literal is reported with
    // its text and the test goes on.
    EXPECT_TRUE(ip_address_parse(&address, text, std::strlen(text))) << text;
    return address;
}

std::string text(const IpAddress& address) {
    char buffer[IP_ADDRESS_STRING_SIZE];
    return std::string(buffer, ip_address_to_string(buffer, sizeof buffer, &address));
}

Adapter adapter(const char* name, uint32_t type, uint32_t status,
                std::vector<const char*> addresses, const char* description = "driver") {
    Adapter a;
    // The braces make name differ from friendlyName, so a test can tell which of the two was used:
    // the address list shows eth0, the report shows both.
    a.name = std::string("{") + name + "}";
    a.friendlyName = name;
    a.description = description;
    a.type = type;
    a.operStatus = status;
    a.mtu = 1500;
    for (const char* address : addresses) a.addresses.push_back(parse(address));
    return a;
}

// The adapter list the platform layer hands out while a test runs.
class FakeAdapters {
public:
    FakeAdapters() {
        // The source captures this and may be called from another thread, hence the lock here and
        // the reset in the destructor. It copies the list, so a later set() can't change one
        // already handed out.
        PlatformNet::setAdapterSource([this](std::vector<Adapter>* out) {
            VnStdLock lock(m_mutex);
            *out = m_adapters;
            return true;
        });
    }
    ~FakeAdapters() { PlatformNet::setAdapterSource(nullptr); }
    void set(std::vector<Adapter> adapters) {
        VnStdLock lock(m_mutex);
        m_adapters = std::move(adapters);
    }

private:
    VnStdMutex m_mutex;
    std::vector<Adapter> m_adapters VN_GUARDED_BY(m_mutex);
};

class RecordingLogger : public LoggingInterface {
public:
    void vlog(int, int, const char* format, va_list args) override {
        char line[512];
        // Formatted at once, because args is valid only during the call; a line over 511
        // characters is cut.
        std::vsnprintf(line, sizeof line, format, args);
        VnStdLock lock(m_mutex);
        m_lines.emplace_back(line);
    }
    bool has(const std::string& line) {
        VnStdLock lock(m_mutex);
        for (const auto& l : m_lines) {
            // Matches the whole line, so leading spaces count. Lines are not removed, so one
            // logged before an address change still matches after it.
            if (l == line) return true;
        }
        return false;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

TEST(NetworkInterface, DownAdaptersGiveNoAddressesAndOrderIsKept) {
    FakeAdapters fake;
    fake.set({adapter("down0", 6, PlatformNet::OPER_DOWN, {"192.0.2.9"}),
              adapter("eth0", 6, PlatformNet::OPER_UP, {"192.0.2.1", "2001:db8::1", "192.0.2.2"})});
    vn_local_address entries[30];
    uint32_t preferred = 99;
    ASSERT_EQ(network_interface_get_local_addresses(entries, 30, &preferred, 0, nullptr), 3u);
    EXPECT_EQ(text(entries[0].address), "192.0.2.1");
    EXPECT_EQ(text(entries[1].address), "2001:db8::1");
    EXPECT_EQ(text(entries[2].address), "192.0.2.2");
    EXPECT_STREQ(entries[0].name, "eth0");
    EXPECT_TRUE(entries[0].isEthernet);
    EXPECT_EQ(preferred, 0u);
}

TEST(NetworkInterface, PreferredAddressSkipsTunnelsAndLoopback) {
    FakeAdapters fake;
    fake.set({adapter("lo", 24, PlatformNet::OPER_UP, {"127.0.0.1"}),
              adapter("tap0", 6, PlatformNet::OPER_UP, {"10.8.0.2"}, "TAP virtual adapter"),
              adapter("wg0", 131, PlatformNet::OPER_UP, {"10.9.0.2"}),
              adapter("wlan0", 71, PlatformNet::OPER_UP, {"fe80::1", "192.168.1.20"})});
    vn_local_address entries[30];
    uint32_t preferred = 99;
    ASSERT_EQ(network_interface_get_local_addresses(entries, 30, &preferred, 0, nullptr), 5u);
    // tap0 has the Ethernet type and is a tunnel only by its description; wg0 is one by its type.
    EXPECT_TRUE(entries[1].isTunnel);
    EXPECT_TRUE(entries[2].isTunnel);
    EXPECT_TRUE(entries[4].isWifi);
    EXPECT_EQ(preferred, 4u);

    fake.set({adapter("tap0", 6, PlatformNet::OPER_UP, {"10.8.0.2"}, "TAP virtual adapter")});
    // preferred still holds 4 from the first call, so the 0 below shows that the call resets it.
    EXPECT_EQ(network_interface_get_local_addresses(entries, 30, &preferred, 0, nullptr), 1u);
    EXPECT_EQ(preferred, 0u);  // none qualifies
}

TEST(NetworkInterface, MaximumLimitsTheEntries) {
    FakeAdapters fake;
    fake.set({adapter("eth0", 6, PlatformNet::OPER_UP, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}),
              adapter("eth1", 6, PlatformNet::OPER_UP, {"192.0.2.4", "192.0.2.5"})});
    // Room for two of five addresses: the limit falls inside eth0, and eth1 must add nothing.
    vn_local_address entries[2];
    EXPECT_EQ(network_interface_get_local_addresses(entries, 2, nullptr, 0, nullptr), 2u);
    EXPECT_EQ(text(entries[1].address), "192.0.2.2");
}

TEST(NetworkInterface, DisableNextDropsTenNetAddressesOnce) {
    FakeAdapters fake;
    fake.set({adapter("eth0", 6, PlatformNet::OPER_UP, {"10.1.2.3", "192.0.2.1"})});
    vn_local_address entries[4];
    // The flag is process-wide, so it is set back to false below; otherwise later tests in this
    // process would lose their 10.x addresses.
    network_interface_set_disable_next(true);
    // The notice goes to stdout by printf, not to the logger, so capture must start before the
    // call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(network_interface_get_local_addresses(entries, 4, nullptr, 0, nullptr), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "network_interface_disable_next; ignoring 10.1.2.3...\n");
    network_interface_set_disable_next(false);
    EXPECT_EQ(network_interface_get_local_addresses(entries, 4, nullptr, 0, nullptr), 2u);
}

TEST(NetworkInterface, ReportShowsTheStatusHistoryNewestFirst) {
    FakeAdapters fake;
    // History is process-wide and found by name: keeping hist0 here extends one history, and no
    // other test uses that name.
    auto with = [&](uint32_t status) { fake.set({adapter("hist0", 6, status, {"192.0.2.7"})}); };
    with(PlatformNet::OPER_UP);
    network_interface_record_adapter_status();
    with(PlatformNet::OPER_DOWN);
    network_interface_record_adapter_status();
    with(PlatformNet::OPER_UP);
    network_interface_record_adapter_status();
    network_interface_record_adapter_status();  // no change, no line
    char report[4096];
    network_interface_dump_adapters_to(report, sizeof report);
    std::string r = report;
    EXPECT_NE(r.find("Adapter hist0 ({hist0})\n\tdriver\n\tType: Ethernet\n\tStatus: Up\n"),
              std::string::npos)
        << r;
    // Newest first: Up, Down, Up. The search starts at "seconds ago", so the newest entry's age
    // isn't fixed; the two older ones must show 0, which needs them to be under a second old at
    // the dump.
    EXPECT_NE(r.find("seconds ago: Up\n\t\t0 seconds ago: Down\n\t\t0 seconds ago: "
                     "Up\n\t192.0.2.7\n\tMTU: 1500\n\n"),
              std::string::npos)
        << r;

    // Starts with Down because the last status was Up, so all nine calls record a change. With the
    // three before, 12 entries pass through a ring of 8, and the dump must show 8 lines.
    for (int i = 0; i < 9; ++i) {
        with(i % 2 ? PlatformNet::OPER_UP : PlatformNet::OPER_DOWN);
        network_interface_record_adapter_status();
    }
    network_interface_dump_adapters_to(report, sizeof report);
    r = report;
    size_t lines = 0;
    for (size_t at = r.find("seconds ago"); at != std::string::npos;
         at = r.find("seconds ago", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u);
}

struct UdpSink {
    VnStdMutex mutex;
    std::vector<std::string> received VN_GUARDED_BY(mutex);
    // Static so that it fits a plain function pointer; user carries the sink. The payload needn't
    // end in a zero byte, so length sets the string's size.
    static void receive(void* user, const uint8_t* data, int length, const IpAddress&, uint16_t) {
        auto* sink = static_cast<UdpSink*>(user);
        VnStdLock lock(sink->mutex);
        sink->received.emplace_back(reinterpret_cast<const char*>(data),
                                    static_cast<size_t>(length));
    }
    size_t count() {
        VnStdLock lock(mutex);
        return received.size();
    }
};

TEST(NetworkInterfaceMonitor, FollowsAddressChangesWithItsServices) {
    network_socket_initialise(nullptr, nullptr);
    FakeAdapters fake;
    fake.set({adapter("lo", 24, PlatformNet::OPER_UP, {"127.0.0.1"}),
              adapter("eth0", 6, PlatformNet::OPER_UP, {"127.0.0.2", "fe80::5"})});
    RecordingLogger logger;
    NetworkInterfaceMonitor monitor;
    network_interface_monitor_init(&monitor, nullptr, &logger, false);
    network_interface_monitor_set_poll_interval(&monitor, 50);

    // A free UDP port for the service.
    NetworkSocketUdp* probe = network_socket_create_udp(0, parse("127.0.0.1"));
    ASSERT_TRUE(probe);
    uint16_t port = probe->localPort();
    probe->release();
    UdpSink sink;
    UdpServiceConfig udp;
    udp.port = port;
    udp.receive = &UdpSink::receive;
    udp.receiveUser = &sink;
    network_interface_monitor_set_udp_services(&monitor, &udp, 1);
    network_interface_monitor_start(&monitor);

    ASSERT_TRUE(waitFor([&] { return network_interface_monitor_change_count(&monitor) >= 1; }));
    EXPECT_TRUE(logger.has("3 local IP addresses available:"));
    EXPECT_TRUE(logger.has("  127.0.0.2"));
    EXPECT_TRUE(logger.has("ignoring IPv6 address fe80::5 for UDP services"));
    // Three addresses but two services: the IPv6 one is listed and gets no UDP service.
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, false), 2u);
    IpAddress got[4];
    ASSERT_EQ(network_interface_monitor_get_ip_addresses(&monitor, got, 4), 3u);

    // Both sockets receive once they are up.
    ASSERT_TRUE(waitFor([&] {
        return logger.has("UDP server for 127.0.0.1:" + std::to_string(port) + " now present") &&
               logger.has("UDP server for 127.0.0.2:" + std::to_string(port) + " now present");
    }));
    NetworkSocketUdp* sender = network_socket_create_udp(0, parse("127.0.0.1"));
    ASSERT_TRUE(sender);
    sender->sendTo("one", 3, parse("127.0.0.1"), port, 0);
    sender->sendTo("two", 3, parse("127.0.0.2"), port, 0);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));

    // Sending through the services: only the one on the given local address.
    IpAddress local = parse("127.0.0.2");
    EXPECT_TRUE(network_interface_monitor_send_udp(&monitor, "via", 3, parse("127.0.0.1"),
                                                   sender->localPort(), &local));
    char buffer[8];
    IpAddress from;
    uint16_t fromPort = 0;
    // Blocks until the datagram arrives. 3 is the length of "via", and the source address checked
    // next shows which service sent it.
    EXPECT_EQ(sender->receiveFrom(buffer, sizeof buffer, &from, &fromPort), 3);
    EXPECT_EQ(text(from), "127.0.0.2");

    // An address goes away: its service stops and its port is free again.
    uint32_t before = network_interface_monitor_change_count(&monitor);
    fake.set({adapter("lo", 24, PlatformNet::OPER_UP, {"127.0.0.1"})});
    ASSERT_TRUE(waitFor([&] { return network_interface_monitor_change_count(&monitor) > before; }));
    EXPECT_TRUE(logger.has("local IP address available: 127.0.0.1"));
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, false), 1u);
    NetworkSocketUdp* rebound = network_socket_create_udp(port, parse("127.0.0.2"));
    EXPECT_TRUE(rebound);
    if (rebound) rebound->release();

    // No addresses at all.
    before = network_interface_monitor_change_count(&monitor);
    fake.set({});
    ASSERT_TRUE(waitFor([&] { return network_interface_monitor_change_count(&monitor) > before; }));
    EXPECT_TRUE(logger.has("no local IP addresses available"));
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, false), 0u);

    sender->release();
    network_interface_monitor_destroy(&monitor);
}

struct AcceptCounter {
    // Atomic, as the test polls it while the callback may run on another thread.
    std::atomic<int> accepted{0};
    static bool accept(void* user, NetworkSocketTcp* socket, const IpAddress&, uint16_t) {
        static_cast<AcceptCounter*>(user)->accepted++;
        socket->release();
        return true;  // taken (and released here)
    }
};

TEST(NetworkInterfaceMonitor, LoopbackOnlyTcpServiceListensOnLoopbackAlone) {
    network_socket_initialise(nullptr, nullptr);
    FakeAdapters fake;
    fake.set({adapter("lo", 24, PlatformNet::OPER_UP, {"127.0.0.1"}),
              adapter("eth0", 6, PlatformNet::OPER_UP, {"192.0.2.1"})});
    RecordingLogger logger;
    NetworkInterfaceMonitor monitor;
    network_interface_monitor_init(&monitor, nullptr, &logger, false);
    network_interface_monitor_set_poll_interval(&monitor, 50);
    network_interface_monitor_start(&monitor);
    // The services are set only after the first address list is in, so this also covers adding
    // them to a running monitor.
    ASSERT_TRUE(waitFor([&] { return network_interface_monitor_change_count(&monitor) >= 1; }));

    NetworkSocketTcp* probe = network_socket_create_tcp(0, parse("127.0.0.1"));
    ASSERT_TRUE(probe);
    uint16_t port = probe->localPort();
    probe->release();
    AcceptCounter counter;
    TcpServiceConfig tcp;
    tcp.port = port;
    tcp.accept = &AcceptCounter::accept;
    tcp.acceptUser = &counter;
    tcp.loopbackOnly = true;
    network_interface_monitor_set_tcp_services(&monitor, &tcp, 1);
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, true), 1u);
    ASSERT_TRUE(waitFor([&] {
        return logger.has("TCP server for 127.0.0.1:" + std::to_string(port) + " now present");
    }));

    NetworkSocketTcp* client = network_socket_create_tcp(0, parse("127.0.0.1"));
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->connect(parse("127.0.0.1"), port));
    ASSERT_TRUE(waitFor([&] { return counter.accepted == 1; }));
    client->release();

    // The same configuration again keeps the listener; removing it stops it.
    network_interface_monitor_set_tcp_services(&monitor, &tcp, 1);
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, true), 1u);
    network_interface_monitor_set_tcp_services(&monitor, nullptr, 0);
    EXPECT_EQ(network_interface_monitor_service_count(&monitor, true), 0u);
    NetworkSocketTcp* again = network_socket_create_tcp(port, parse("127.0.0.1"));
    EXPECT_TRUE(again);  // the listener's port is free
    if (again) again->release();
    network_interface_monitor_destroy(&monitor);
}

}  // namespace
