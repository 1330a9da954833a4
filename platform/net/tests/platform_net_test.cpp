/*
 * Checks adapter listing and DNS server selection against the running system and against temporary
 * settings. The DNS setting is process-wide, so the tests change it through scoped helpers that
 * put the previous value back, which keeps them independent of each other. What the system itself
 * supplies is checked only for properties that do not depend on the machine's configuration.
 */
#include "platform/net/platform_net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/test_support/dns_setting.h"
#include "tools/test_support/wait_for.h"

namespace {

std::string text(const IpAddress& address) {
    char buffer[IP_ADDRESS_STRING_SIZE];
    return std::string(buffer, ip_address_to_string(buffer, sizeof buffer, &address));
}

TEST(PlatformNet, RealAdapterListHoldsTheLoopbackAdapter) {
    std::vector<PlatformNet::Adapter> adapters;
    ASSERT_TRUE(PlatformNet::getAdapters(&adapters));
    bool found = false;
    for (const auto& adapter : adapters) {
        if (adapter.type != PlatformNet::ADAPTER_LOOPBACK) continue;
        found = true;
        EXPECT_EQ(adapter.operStatus, PlatformNet::OPER_UP);
        EXPECT_GT(adapter.mtu, 0);
        bool v4 = false;
        for (const auto& address : adapter.addresses) v4 = v4 || text(address) == "127.0.0.1";
        EXPECT_TRUE(v4);
    }
    EXPECT_TRUE(found);
}

TEST(PlatformNet, DnsServerSettingOverridesTheSystemList) {
    PlatformNet::DnsServerEntry servers[8];
    int count = 0;
    {
        TestSupport::ScopedDnsServer setting("127.0.0.1:5353, [::1]:5300,bogus,10.0.0.1");
        count = PlatformNet::getDnsServers(servers, 8);
    }
    ASSERT_EQ(count, 3);
    EXPECT_EQ(text(servers[0].address), "127.0.0.1");
    EXPECT_EQ(servers[0].port, 5353);
    EXPECT_EQ(text(servers[1].address), "::1");
    EXPECT_EQ(servers[1].port, 5300);
    EXPECT_EQ(servers[2].port, 53);
}

TEST(PlatformNet, DnsServerSettingIsReadFromTheEnvironmentOnlyOnceAndRestored) {
    PlatformNet::dnsServerSetting();  // the environment has been read by now
    TestSupport::ScopedEnv later("VN_DNS_SERVER", "127.0.0.9:9");
    TestSupport::ScopedDnsServer outer("127.0.0.2:2");
    {
        TestSupport::ScopedDnsServer inner("[::1]:7");
        EXPECT_EQ(PlatformNet::dnsServerSetting(), "[::1]:7");
    }
    // The end of the inner scope brings back the outer setting, not the environment's value.
    EXPECT_EQ(PlatformNet::dnsServerSetting(), "127.0.0.2:2");
    PlatformNet::DnsServerEntry servers[2];
    ASSERT_EQ(PlatformNet::getDnsServers(servers, 2), 1);
    EXPECT_EQ(text(servers[0].address), "127.0.0.2");
    EXPECT_EQ(servers[0].port, 2);
}

TEST(PlatformNet, DnsServerSettingChangesWhileAnotherThreadReadsIt) {
    // A resolver thread reads the setting while a test points it elsewhere.
    TestSupport::ScopedDnsServer first("127.0.0.1:1");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        PlatformNet::DnsServerEntry servers[4];
        while (!stop) {
            int count = PlatformNet::getDnsServers(servers, 4);
            // Each call has to see one whole setting, old or new: exactly one server, on port 1 or
            // 2.
            if (count != 1 || (servers[0].port != 1 && servers[0].port != 2)) ADD_FAILURE();
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i)
        PlatformNet::setDnsServerSetting(i % 2 ? "127.0.0.1:1" : "127.0.0.1:2");
    // Makes sure the reader really ran before it is told to stop.
    EXPECT_TRUE(TestSupport::waitFor([&] { return reads > 10; }));
    stop = true;
    reader.join();
}

TEST(PlatformNet, SystemListComesFromResolvConf) {
    // A null setting selects the system list even if VN_DNS_SERVER is set.
    TestSupport::ScopedDnsServer noSetting(nullptr);
    PlatformNet::DnsServerEntry servers[8];
    // May be 0 on a machine without usable nameserver lines; the checks below then still hold.
    int count = PlatformNet::getDnsServers(servers, 8);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(ip_address_is_valid(&servers[i].address));
        EXPECT_EQ(servers[i].port, 53);
    }
    EXPECT_LE(count, 8);
}

}  // namespace
