// Adapters from getifaddrs() plus /sys/class/net facts; DNS servers from the
// process-wide setting (VN_DNS_SERVER at first use) or /etc/resolv.conf.
#include "platform/net/platform_net.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/annotations/annotated_mutex.h"

namespace PlatformNet {

namespace {

// Guards only the function object; getAdapters copies it and calls the copy with the lock
// released.
VnStdMutex g_sourceMutex;
AdapterSource g_source VN_GUARDED_BY(g_sourceMutex);

VnStdMutex g_dnsSettingMutex;
std::string g_dnsSetting VN_GUARDED_BY(g_dnsSettingMutex);
// Set once read from the environment or set.
bool g_dnsSettingKnown VN_GUARDED_BY(g_dnsSettingMutex) = false;

// A missing or unreadable item gives an empty string, which the callers' atoi turns into 0.
std::string readSysfs(const std::string& name, const char* item) {
    std::ifstream in("/sys/class/net/" + name + "/" + item);
    std::string value;
    std::getline(in, value);
    return value;
}

bool sysfsExists(const std::string& name, const char* item) {
    return access(("/sys/class/net/" + name + "/" + item).c_str(), F_OK) == 0;
}

// The kernel's text decides when it names a known state; the interface flags serve for "unknown",
// for an empty text and for anything else. "unknown" with IFF_UP but without IFF_RUNNING stays
// OPER_UNKNOWN.
uint32_t operStatusFromText(const std::string& text, unsigned flags) {
    if (text == "up") return OPER_UP;
    if (text == "down") return OPER_DOWN;
    if (text == "testing") return OPER_TESTING;
    if (text == "dormant") return OPER_DORMANT;
    if (text == "notpresent") return OPER_NOT_PRESENT;
    if (text == "lowerlayerdown") return OPER_LOWER_LAYER_DOWN;
    // Loopback and many virtual links report "unknown" while they carry traffic.
    if ((flags & IFF_UP) && (flags & IFF_RUNNING)) return OPER_UP;
    if (!(flags & IFF_UP)) return OPER_DOWN;
    return OPER_UNKNOWN;
}

uint32_t adapterType(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return ADAPTER_LOOPBACK;
    // Wi-Fi and TAP devices usually report the Ethernet hardware type as well, so these checks
    // must come before the switch or they would be listed as ADAPTER_ETHERNET.
    if (sysfsExists(name, "wireless") || sysfsExists(name, "phy80211")) return ADAPTER_WIFI;
    if (sysfsExists(name, "tun_flags")) return ADAPTER_TUNNEL;
    int arp = std::atoi(readSysfs(name, "type").c_str());
    switch (arp) {
        case ARPHRD_ETHER:
            return ADAPTER_ETHERNET;
        case ARPHRD_PPP:
            return ADAPTER_PPP;
        case ARPHRD_LOOPBACK:
            return ADAPTER_LOOPBACK;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_NONE:
            return ADAPTER_TUNNEL;
        default:
            return ADAPTER_OTHER;
    }
}

std::string description(const std::string& name) {
    // The driver name is the closest thing to the adapter's description here.
    char link[512];
    std::string path = "/sys/class/net/" + name + "/device/driver";
    // readlink adds no terminator, hence the byte kept free for it. Of a target such as
    // ../../drivers/e1000e only e1000e is returned.
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        const char* slash = std::strrchr(link, '/');
        return slash ? slash + 1 : link;
    }
    if (sysfsExists(name, "tun_flags")) return "TAP/TUN virtual adapter";
    return name;
}

// getifaddrs gives one entry per address, so an interface with an IPv4 and an IPv6 address comes
// up several times. Entries are merged by name: the first one creates the adapter and reads its
// facts, later ones only add addresses. The list must be empty on entry.
bool platformAdapters(std::vector<Adapter>* adapters) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        // Looked up anew for each entry, because emplace_back may move the vector's elements and
        // leave an older pointer dangling.
        Adapter* adapter = nullptr;
        for (Adapter& a : *adapters) {
            if (a.name == entry->ifa_name) adapter = &a;
        }
        if (!adapter) {
            adapters->emplace_back();
            adapter = &adapters->back();
            adapter->name = entry->ifa_name;
            adapter->friendlyName = entry->ifa_name;
            adapter->description = description(adapter->name);
            adapter->type = adapterType(adapter->name, entry->ifa_flags);
            adapter->operStatus =
                operStatusFromText(readSysfs(adapter->name, "operstate"), entry->ifa_flags);
            adapter->mtu = std::atoi(readSysfs(adapter->name, "mtu").c_str());
        }
        // Checked after the adapter was created, so an interface without any IP address is still
        // listed, with an empty address list.
        if (!entry->ifa_addr) continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        IpAddress address;
        ip_address_from_sockaddr(&address, nullptr, entry->ifa_addr);
        if (ip_address_is_valid(&address)) adapter->addresses.push_back(address);
    }
    freeifaddrs(list);
    return true;
}

}  // namespace

bool getAdapters(std::vector<Adapter>* adapters) {
    if (!adapters) return false;
    adapters->clear();
    AdapterSource source;
    {
        // Copied so that the source runs without the lock: it may take its time or call
        // setAdapterSource itself, and a replacement made meanwhile does not destroy the function
        // being run.
        VnStdLock lock(g_sourceMutex);
        source = g_source;
    }
    return source ? source(adapters) : platformAdapters(adapters);
}

void setAdapterSource(AdapterSource source) {
    VnStdLock lock(g_sourceMutex);
    g_source = std::move(source);
}

bool parseServer(const char* text, size_t length, DnsServerEntry* server) {
    while (length > 0 && (*text == ' ' || *text == '\t')) ++text, --length;
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' ||
                          text[length - 1] == '\r' || text[length - 1] == '\n')) {
        --length;
    }
    // Blank pieces, such as the one between two commas, end here. On every false return *server is
    // left as it was.
    if (length == 0 || length > 64) return false;
    IpAddress address;
    uint16_t port = 53;
    if (!ip_address_parse_with_port(&address, &port, text, length)) return false;
    // An explicit port 0 counts as no port.
    if (port == 0) port = 53;
    server->address = address;
    server->port = port;
    return true;
}

void setDnsServerSetting(const char* settingOrNull) {
    VnStdLock lock(g_dnsSettingMutex);
    g_dnsSetting = settingOrNull ? settingOrNull : "";
    // Also set for an empty setting, so a call made before the first read keeps the environment
    // variable from being consulted at all.
    g_dnsSettingKnown = true;
}

std::string dnsServerSetting() {
    VnStdLock lock(g_dnsSettingMutex);
    // Both the check and the getenv call happen under the lock, so threads that arrive together
    // read the environment once.
    if (!g_dnsSettingKnown) {
        const char* value = std::getenv("VN_DNS_SERVER");
        g_dnsSetting = value ? value : "";
        g_dnsSettingKnown = true;
    }
    return g_dnsSetting;
}

int getDnsServers(DnsServerEntry* servers, int maximum) {
    int count = 0;
    // Works on a copy, so a setting changed meanwhile cannot mix two lists. A setting with no
    // valid entry answers 0; it does not fall back to /etc/resolv.conf.
    if (std::string setting = dnsServerSetting(); !setting.empty()) {
        const char* p = setting.c_str();
        while (*p && count < maximum) {
            const char* end = std::strchr(p, ',');
            size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
            if (parseServer(p, length, &servers[count])) ++count;
            if (!end) break;
            p = end + 1;
        }
        return count;
    }
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    // The count is tested first, so a full array, or a maximum of 0, is not written past. A
    // missing file simply ends the loop with 0.
    while (count < maximum && std::getline(in, line)) {
        const char* keyword = "nameserver";
        if (line.compare(0, std::strlen(keyword), keyword) != 0) continue;
        std::string value = line.substr(std::strlen(keyword));
        size_t start = value.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        value = value.substr(start);
        // "fe80::1%eth0 # lan" is cut to "fe80::1", which the address parser then gets without
        // zone or comment.
        size_t stop = value.find_first_of(" \t#;%");  // drops an IPv6 zone too
        if (stop != std::string::npos) value.resize(stop);
        IpAddress address;
        if (!ip_address_parse(&address, value.data(), value.size())) continue;
        // Site-local IPv6 resolvers (fec0::/16) are left out as on the original platform.
        if (address.type == IP_ADDRESS_V6 && address.bytes[0] == 0xFE && address.bytes[1] == 0xC0)
            continue;
        servers[count].address = address;
        servers[count].port = 53;
        ++count;
    }
    return count;
}

}  // namespace PlatformNet
