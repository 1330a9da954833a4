// dns-lookup {a|aaaa|any|srv|txt} NAME [--server ADDR:PORT] [--key KEY]
// Runs one lookup through our DNS client and prints each record, then
// "complete" or "failed". SRV names are "_service._proto.domain"; TXT prints
// the values of KEY=... strings (key "v" unless --key is given). --timeout MS
// (1 to 86400000, default 5000) bounds how long the lookup may take.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/net/platform_net.h"

namespace {

// The string is built from the length the converter returns, so it does not depend on a terminator
// in buffer.
std::string addressText(const IpAddress& address) {
    char buffer[IP_ADDRESS_STRING_SIZE];
    size_t n = ip_address_to_string(buffer, sizeof buffer, &address);
    return std::string(buffer, n);
}

// Prints each record as it is delivered and lets main wait for the end of the lookup. Both end
// callbacks go through end(), which sets the flags that wait() sleeps on, so the callbacks may run
// on another thread than main's.
class PrintingClient : public Dns::DnsClient {
public:
    void addressResult(const IpAddress& address) override {
        std::printf("address %s\n", addressText(address).c_str());
    }
    void srvResult(const Dns::SrvRecord& record) override {
        std::printf("srv priority %u weight %u port %u", record.priority, record.weight,
                    record.port);
        // Two limits apply: count says how many addresses were filled in, and 4 stops the reading
        // there even if count is larger.
        for (uint32_t i = 0; i < record.count && i < 4; ++i)
            std::printf(" %s", addressText(record.addresses[i]).c_str());
        std::printf("\n");
    }
    void txtResult(const char* text, size_t length) override {
        // A server's bytes on a terminal: control characters show as '?'.
        std::string value(text, length);
        // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
        // negative and UTF-8 text would turn into question marks. A NUL inside the value also
        // becomes '?', so the "%s" below does not stop early.
        for (char& c : value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        }
        std::printf("txt %s\n", value.c_str());
    }
    void lookupComplete() override { end("complete"); }
    void lookupFailed() override { end("failed"); }

    // Blocks until end() has run and returns whether the lookup completed. It has no time limit of
    // its own; the limit is the timeout given to the resolver.
    bool wait() {
        VnStdUniqueLock lock(m_mutex);
        // The predicate covers an end that came before this call, whose notification nobody heard,
        // as well as spurious wakeups.
        m_done.wait(lock.native(), [this]() VN_REQUIRES(m_mutex) { return m_ended; });
        return m_ok;
    }

private:
    // The word is printed and flushed before m_ended is set, so it is out before main can return.
    void end(const char* word) {
        std::printf("%s\n", word);
        std::fflush(stdout);
        VnStdLock lock(m_mutex);
        // The result is taken from the word itself, so changing the text "complete" here or in
        // lookupComplete() alone would turn a success into exit status 1.
        m_ok = std::strcmp(word, "complete") == 0;
        m_ended = true;
        // Notifying with the mutex held keeps the waiter inside wait() until the notification is
        // done. The condition variable lives in main's client, which goes away soon after wait()
        // returns.
        m_done.notify_all();
    }
    VnStdMutex m_mutex;
    std::condition_variable m_done;
    bool m_ended VN_GUARDED_BY(m_mutex) = false;
    bool m_ok VN_GUARDED_BY(m_mutex) = false;
};

// A day: longer than any answer is worth waiting for.
constexpr uint64_t kMaxTimeoutMs = 86400000;

// Accepts decimal digits only, with no sign, space or unit, and leaves *out alone on failure.
// Leading zeros are fine: "007" gives 7.
bool parseTimeout(const char* text, uint64_t* out) {
    if (!*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit also rules out overflow, since value is at most 86400000
        // before the next multiplication. "86400001" passes as 8640000 and fails on its last
        // digit.
        if (value > kMaxTimeoutMs) return false;
    }
    if (value == 0) return false;
    *out = value;
    return true;
}

const char kUsage[] =
    "usage: dns-lookup {a|aaaa|any|srv|txt} NAME [--server ADDR:PORT] [--key KEY] "
    "[--timeout MS]\n";
const char kAbout[] =
    "Runs one lookup through our DNS client (the system's servers unless\n"
    "--server) and prints each record, then \"complete\" or \"failed\". SRV names\n"
    "are \"_service._proto.domain\"; TXT prints the values of KEY=... strings\n"
    "(key \"v\" unless --key). --timeout MS (1 to 86400000, default 5000) bounds\n"
    "how long the lookup may take.\n";

// Returns 2, the exit status for bad arguments; 0 stands for a completed lookup and 1 for a failed
// one.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    if (argc < 3) return usage();
    std::string kind = argv[1];
    std::string name = argv[2];
    std::string key = "v";
    uint64_t timeoutMs = 5000;
    Dns::ResolverConfig config;
    for (int i = 3; i < argc; ++i) {
        // An option that comes last, without its value, fails the i + 1 test and ends in usage().
        if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
            PlatformNet::DnsServerEntry entry;
            const char* text = argv[++i];
            if (!PlatformNet::parseServer(text, std::strlen(text), &entry)) {
                std::fprintf(stderr, "dns-lookup: bad server address %s\n", text);
                return 2;
            }
            // Servers are kept in the order given, up to eight; later ones are still parsed, so a
            // malformed one is reported.
            if (config.serverCount < 8) {
                config.servers[config.serverCount].address = entry.address;
                config.servers[config.serverCount].port = entry.port;
                ++config.serverCount;
            }
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            key = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            // The resolver reads 0 as "never give up", which a tool must not do.
            if (!parseTimeout(argv[++i], &timeoutMs)) {
                // The index was already moved on by the parse above, so argv[i] is the rejected
                // value and not the option.
                std::fprintf(stderr,
                             "dns-lookup: --timeout needs a whole number of milliseconds from 1 "
                             "to %llu, not \"%s\"\n",
                             static_cast<unsigned long long>(kMaxTimeoutMs), argv[i]);
                return 2;
            }
        } else {
            return usage();
        }
    }
    network_socket_initialise(nullptr, nullptr);
    auto resolver = Dns::createAsyncDnsResolver(config);
    PrintingClient client;
    Dns::DnsLookup* lookup = nullptr;
    if (kind == "a" || kind == "aaaa" || kind == "any") {
        int type = kind == "a"      ? Dns::ADDRESS_A
                   : kind == "aaaa" ? Dns::ADDRESS_AAAA
                                    : Dns::ADDRESS_ANY;
        lookup = resolver->lookupAddress(&client, name.c_str(), type, timeoutMs);
    } else if (kind == "srv" || kind == "txt") {
        // The first two labels are the service part of an SRV name; TXT asks the whole name.
        std::string first, domain = name;
        if (kind == "srv") {
            // Splits at the second dot. In "_xmpp._tcp.example.com" the dots are at 5 and 10,
            // which gives "_xmpp._tcp" and "example.com". A name with fewer than two dots ends in
            // usage().
            size_t dot = name.find('.');
            dot = dot == std::string::npos ? dot : name.find('.', dot + 1);
            if (dot == std::string::npos) return usage();
            first = name.substr(0, dot);
            domain = name.substr(dot + 1);
            lookup = resolver->lookupSrv(&client, first.c_str(), domain.c_str(), 3, timeoutMs);
        } else {
            lookup = resolver->lookupTxt(&client, "", domain.c_str(), key.c_str(), timeoutMs);
        }
    } else {
        return usage();
    }
    // Without a lookup there is nothing to wait for, so the word is printed here and the output
    // ends as it does for any other failure.
    if (!lookup) {
        std::printf("failed\n");
        return 1;
    }
    return client.wait() ? 0 : 1;
}
