// Local addresses, the adapter status history and the adapter report, over the
// platform stand-in's adapter list.
#include <ifaddrs.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/network_interface/network_interface.h"
#include "common/network_interface/src/monitor_log.h"
#include "common/text_utils/text_writer.h"
#include "platform/net/platform_net.h"

namespace {

// Atomic, so one thread can flip it while another collects addresses. A collection reads it once
// before its loop, so one list can't be half filtered.
std::atomic<bool> g_disableNext{false};

uint64_t msSinceStart() {
    using namespace std::chrono;
    // Set by the first call, so times count from then and that first call gives about 0. The
    // steady clock keeps ages right when the wall clock is changed.
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Status history: process-wide, no lock (written at start-up and by the
// address-change thread only).
struct StatusEntry {
    uint32_t status = 0;
    uint64_t time = 0;
};
struct AdapterHistory {
    char name[256] = {};
    // Circular: the newest entry sits at changes % 8, so the ninth status overwrites the first.
    StatusEntry ring[8];
    uint32_t changes = 0;
};
AdapterHistory g_history[16];
uint32_t g_historyCount = 0;

AdapterHistory* findHistory(const std::string& name) {
    for (uint32_t i = 0; i < g_historyCount; ++i) {
        if (name == g_history[i].name) return &g_history[i];
    }
    return nullptr;
}

const char* typeName(uint32_t type) {
    switch (type) {
        case 1:
            return "Other";
        case 6:
            return "Ethernet";
        case 9:
            return "Token Ring";
        case 23:
            return "PPP";
        case 24:
            return "Software loopback";
        case 37:
            return "ATM";
        case 71:
            return "IEEE 802.11";
        case 131:
            return "Tunnel";
        case 144:
            return "IEEE 1394";
        default:
            return nullptr;
    }
}

const char* statusName(uint32_t status) {
    static const char* const names[] = {"Up",      "Down",        "Testing",         "Unknown",
                                        "Dormant", "Not present", "Lower layer down"};
    // Status codes start at 1, so 1 gives names[0], "Up"; 0 or anything above 7 gives an empty
    // string.
    return status >= 1 && status <= 7 ? names[status - 1] : "";
}

bool adapters(std::vector<PlatformNet::Adapter>* list) {
    if (PlatformNet::getAdapters(list)) return true;
    std::printf("unable to get local addresses (numIterations:%u)\n", 1u);
    std::fflush(stdout);
    return false;
}

class StringWriter {
public:
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // vsnprintf returns the length the full text needed, not what fitted: a result of 600
        // appends 511 bytes, and a negative one appends nothing.
        if (n > 0)
            text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                                   : sizeof line - 1);
    }
    std::string text;
};

std::string report() {
    StringWriter out;
    std::vector<PlatformNet::Adapter> list;
    if (!adapters(&list)) return {};
    uint64_t now = msSinceStart();
    for (const PlatformNet::Adapter& adapter : list) {
        out.printf("Adapter %s (%s)\n", adapter.friendlyName.c_str(), adapter.name.c_str());
        out.printf("\t%s\n", adapter.description.c_str());
        out.printf("\tType: ");
        if (const char* name = typeName(adapter.type)) {
            out.printf("%s", name);
        } else {
            out.printf("Unknown type %u\n", adapter.type);
        }
        out.printf("\n\tStatus: %s\n", statusName(adapter.operStatus));
        if (AdapterHistory* history = findHistory(adapter.name)) {
            for (uint32_t back = 0; back < 8; ++back) {
                // Walks from the newest entry back. Unsigned wrap keeps the index right because
                // 2^32 is a multiple of 8: with changes 1 and back 2 it is 4294967295 % 8 = 7.
                const StatusEntry& entry = history->ring[(history->changes - back) % 8];
                // Slots not yet written still have time 0, so a young history prints fewer than 8
                // lines.
                if (entry.time == 0) continue;
                uint64_t age = now > entry.time ? now - entry.time : 0;
                out.printf("\t\t%u seconds ago: %s\n", static_cast<unsigned>(age / 1000),
                           statusName(entry.status));
            }
        }
        for (const IpAddress& address : adapter.addresses)
            out.printf("\t%s\n", NetworkInterfaceLog::text(address).c_str());
        out.printf("\tMTU: %d\n\n", adapter.mtu);
    }
    return out.text;
}

}  // namespace

// Compares names by text and the rest field by field, so padding bytes and leftovers after a
// name's terminator don't count.
bool vn_local_address_same(const vn_local_address& a, const vn_local_address& b) {
    return std::strcmp(a.name, b.name) == 0 && ip_address_equal(&a.address, &b.address) &&
           a.isEthernet == b.isEthernet && a.isWifi == b.isWifi && a.isTunnel == b.isTunnel;
}

void network_interface_set_disable_next(bool on) {
    g_disableNext = on;
}

uint32_t network_interface_get_local_addresses(vn_local_address* entries, uint32_t maximum,
                                               uint32_t* preferredIndex, int, LoggingInterface*) {
    // Set before the early return, so the caller gets 0 on failure too; 0 therefore doesn't prove
    // that entry 0 qualifies.
    if (preferredIndex) *preferredIndex = 0;
    std::vector<PlatformNet::Adapter> list;
    if (!entries || !adapters(&list)) return 0;
    bool dropTen = g_disableNext;
    uint32_t count = 0;
    for (const PlatformNet::Adapter& adapter : list) {
        // Only OPER_DOWN is left out; adapters in other statuses still add their addresses.
        if (adapter.operStatus == PlatformNet::OPER_DOWN) continue;
        for (const IpAddress& address : adapter.addresses) {
            // Leaves the inner loop only; later adapters then stop here at once, so count can't
            // pass maximum.
            if (count >= maximum) break;
            if (dropTen && address.type == IP_ADDRESS_V4 && address.bytes[0] == 10 &&
                !ip_address_is_loopback(&address)) {
                std::printf("network_interface_disable_next; ignoring %s...\n",
                            NetworkInterfaceLog::text(address).c_str());
                continue;
            }
            vn_local_address& entry = entries[count++];
            std::memset(&entry, 0, sizeof entry);
            std::snprintf(entry.name, sizeof entry.name, "%s", adapter.friendlyName.c_str());
            entry.address = address;
            entry.isEthernet = adapter.type == PlatformNet::ADAPTER_ETHERNET;
            entry.isWifi = adapter.type == PlatformNet::ADAPTER_WIFI;
            // A TAP driver can report the Ethernet type, so the description is searched too. Such
            // an entry has both isEthernet and isTunnel set, which is why the preferred search
            // below tests isTunnel as well.
            entry.isTunnel = adapter.type == PlatformNet::ADAPTER_TUNNEL ||
                             adapter.description.find("TAP") != std::string::npos;
        }
    }
    if (preferredIndex) {
        for (uint32_t i = 0; i < count; ++i) {
            const vn_local_address& e = entries[i];
            if (e.address.type == IP_ADDRESS_V4 && !ip_address_is_loopback(&e.address) &&
                !e.isTunnel && (e.isEthernet || e.isWifi)) {
                *preferredIndex = i;
                break;
            }
        }
    }
    return count;
}

// Keeps the status history that report() prints. A status equal to the newest entry adds nothing,
// so repeated calls don't push old changes out of the ring.
void network_interface_record_adapter_status() {
    std::vector<PlatformNet::Adapter> list;
    if (!adapters(&list)) return;
    uint64_t now = msSinceStart();
    if (now == 0) now = 1;  // a time of 0 marks an unused entry
    for (const PlatformNet::Adapter& adapter : list) {
        AdapterHistory* history = findHistory(adapter.name);
        if (history) {
            if (history->ring[history->changes % 8].status != adapter.operStatus) {
                // Advances first, so that changes names the newest slot: 7 becomes 8, and the
                // entry goes to slot 0.
                ++history->changes;
                history->ring[history->changes % 8] = {adapter.operStatus, now};
            }
        } else if (g_historyCount < 16) {
            // Slots are kept for the life of the process; once all 16 are taken, further new
            // adapters go unrecorded.
            history = &g_history[g_historyCount++];
            std::snprintf(history->name, sizeof history->name, "%s", adapter.name.c_str());
            history->ring[0] = {adapter.operStatus, now};
        }
    }
}

size_t network_interface_dump_adapters_to(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    std::string text = report();
    // One byte is kept for the terminator: with size 10, at most 9 characters are copied and 9 is
    // returned.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

void network_interface_dump_adapters(TextWriter* writer) {
    if (!writer) return;
    std::string text = report();
    writer->writeBytes(text.data(), text.size());
}

// Asks getifaddrs directly, not PlatformNet, and returns an invalid address when nothing fits or
// the call fails.
IpAddress network_interface_first_non_loopback_ipv4() {
    IpAddress out{};
    ip_address_set_invalid(&out);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        IpAddress candidate{};
        uint16_t port = 0;
        ip_address_from_sockaddr(&candidate, &port, entry->ifa_addr);
        if (ip_address_is_valid(&candidate) && !ip_address_is_loopback(&candidate)) {
            out = candidate;
            // Leaves by break, not return, so that the list is still freed below.
            break;
        }
    }
    freeifaddrs(list);
    return out;
}
