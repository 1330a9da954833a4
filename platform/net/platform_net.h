// Stands in for the platform's adapter list and DNS-server list: adapters from
// getifaddrs() and /sys/class/net, DNS servers from /etc/resolv.conf unless the
// process-wide DNS server setting names others. Tests may install a fake
// adapter source. Callable from any thread: the adapter source and the DNS
// server setting are each guarded by a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ip_address/ip_address.h"

namespace PlatformNet {

// Adapter types and operational statuses keep the values callers compare against.
enum AdapterType : uint32_t {
    ADAPTER_OTHER = 1,
    ADAPTER_ETHERNET = 6,
    ADAPTER_PPP = 23,
    ADAPTER_LOOPBACK = 24,
    ADAPTER_WIFI = 71,
    ADAPTER_TUNNEL = 131,
};
enum OperStatus : uint32_t {
    OPER_UP = 1,
    OPER_DOWN = 2,
    OPER_TESTING = 3,
    OPER_UNKNOWN = 4,
    OPER_DORMANT = 5,
    OPER_NOT_PRESENT = 6,
    OPER_LOWER_LAYER_DOWN = 7,
};

struct Adapter {
    std::string name;          // system name (unique key)
    std::string friendlyName;  // UTF-8
    std::string description;   // UTF-8
    uint32_t type = ADAPTER_OTHER;
    uint32_t operStatus = OPER_UNKNOWN;
    int mtu = 0;
    std::vector<IpAddress> addresses;  // unicast, in the platform's order
};

using AdapterSource = std::function<bool(std::vector<Adapter>* adapters)>;

// Fills the adapter list in the platform's order; false when the platform call fails.
bool getAdapters(std::vector<Adapter>* adapters);
// Replaces the platform as the adapter source (tests); an empty function restores it.
void setAdapterSource(AdapterSource source);

struct DnsServerEntry {
    IpAddress address;
    uint16_t port = 53;
};
// The servers of the DNS server setting ("ADDR:PORT[,ADDR:PORT...]", IPv6 as
// [ADDR]:PORT) when it is not empty, else the nameserver lines of
// /etc/resolv.conf on port 53. Answers the count.
int getDnsServers(DnsServerEntry* servers, int maximum);
// Replaces the process-wide DNS server setting; null or "" = the system list.
// Without a call, the setting is the VN_DNS_SERVER environment variable, read
// once at first use (the environment is not read again: changing it while
// other threads run is a data race).
void setDnsServerSetting(const char* settingOrNull);
// The current DNS server setting, "" when the system list is used.
std::string dnsServerSetting();
// Parses one "ADDR[:PORT]" text; false when it is not an address.
bool parseServer(const char* text, size_t length, DnsServerEntry* server);

}  // namespace PlatformNet
