// 1000 A lookups against a local dnsmasq: our resolver against c-ares, both
// with at most 100 lookups in flight. The figure is wall time (our resolver
// works on its own thread); main prints the ratio and stops dnsmasq.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/ratio_reporter.h"
#include "tools/test_support/dnsmasq_service.h"

#ifdef VN_HAVE_CARES
#include <ares.h>
#include <sys/select.h>
#endif

namespace {

constexpr int kLookups = 1000;
constexpr int kInFlight = 100;

TestSupport::DnsmasqService* g_dns = nullptr;

// One dnsmasq for the whole run; main stops it.
TestSupport::DnsmasqService& dns() {
    static TestSupport::DnsmasqService* service = [] {
        auto* s = new TestSupport::DnsmasqService;
        // Stored before the start, so that main deletes the service even when starting it fails.
        g_dns = s;
        std::vector<std::string> records;
        for (int i = 0; i < 50; ++i) {
            records.push_back("host-record=h" + std::to_string(i) + ".example.test,127.0.1." +
                              std::to_string(i + 1));
        }
        if (!s->start(records)) std::fprintf(stderr, "%s\n", s->error().c_str());
        return s;
    }();
    return *service;
}

// Counts the endings of one iteration. Callbacks arrive on the resolver's threads while the
// benchmark thread waits on the condition variable for room or for the end.
class CountingClient : public Dns::DnsClient {
public:
    void addressResult(const IpAddress&) override { addresses++; }
    void lookupComplete() override { end(); }
    void lookupFailed() override {
        // Counted before end(), because the benchmark thread reads the total as soon as the last
        // lookup has ended.
        failures++;
        end();
    }
    void end() {
        VnStdLock lock(mutex);
        --inFlight;
        ++ended;
        // Notified with the mutex still held: the waiting thread destroys this client after the
        // last ending and must not get that far before the call is done.
        changed.notify_all();
    }
    VnStdMutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int ended = 0;
    std::atomic<int> addresses{0};
    std::atomic<int> failures{0};
};

void BM_OurResolver(benchmark::State& state) {
    if (dns().port() == 0) {
        state.SkipWithError("dnsmasq did not start");
        return;
    }
    network_socket_initialise(nullptr, nullptr);
    Dns::ResolverConfig config;
    ip_address_parse(&config.servers[0].address, "127.0.0.1", 9);
    config.servers[0].port = static_cast<uint16_t>(dns().port());
    config.serverCount = 1;
    // Made outside the timed loop, so starting its threads and sockets is not measured.
    auto resolver = Dns::createAsyncDnsResolver(config);
    int failures = 0;
    for (auto _ : state) {
        CountingClient client;
        for (int i = 0; i < kLookups; ++i) {
            std::string name = "h" + std::to_string(i % 50) + ".example.test";
            {
                VnStdUniqueLock lock(client.mutex);
                client.changed.wait(lock.native(), [&] { return client.inFlight < kInFlight; });
                // Counted before the lookup starts, since its callback can run before
                // lookupAddress returns.
                ++client.inFlight;
            }
            // A null handle means no callback will come; without this call the wait for 1000
            // endings would never finish.
            if (!resolver->lookupAddress(&client, name.c_str(), Dns::ADDRESS_A, 5000)) client.end();
        }
        VnStdUniqueLock lock(client.mutex);
        client.changed.wait(lock.native(), [&] { return client.ended == kLookups; });
        failures += client.failures;
    }
    state.counters["failures"] = failures;
    // A rate is divided by the elapsed time: 5 iterations in 0.25 s give 5000 / 0.25 = 20000
    // lookups per second.
    state.counters["lookups/s"] =
        benchmark::Counter(double(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurResolver)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VN_HAVE_CARES
// Plain integers are enough here, as aresDone runs on the benchmark thread, inside the c-ares
// calls that thread makes.
struct AresState {
    int inFlight = 0;
    int ended = 0;
    int failures = 0;
};

void aresDone(void* arg, int status, int, struct hostent*) {
    auto* s = static_cast<AresState*>(arg);
    --s->inFlight;
    ++s->ended;
    if (status != ARES_SUCCESS) ++s->failures;
}

void BM_CAres(benchmark::State& state) {
    if (dns().port() == 0) {
        state.SkipWithError("dnsmasq did not start");
        return;
    }
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel;
    ares_options options{};
    char lookups[] = "b";  // DNS only, no hosts file
    options.lookups = lookups;
    options.flags = ARES_FLAG_NOSEARCH;
    if (ares_init_options(&channel, &options, ARES_OPT_LOOKUPS | ARES_OPT_FLAGS) != ARES_SUCCESS) {
        state.SkipWithError("ares_init_options failed");
        return;
    }
    std::string server = "127.0.0.1:" + std::to_string(dns().port());
    ares_set_servers_ports_csv(channel, server.c_str());
    int failures = 0;
    // One round of the c-ares event loop. With wait it sleeps until a socket is ready, a query's
    // time-out is due or one second has passed; without it, it only polls.
    auto pump = [&](bool wait) {
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        int nfds = ares_fds(channel, &readers, &writers);
        if (nfds == 0) return;
        timeval tv{}, max{};
        max.tv_sec = wait ? 1 : 0;
        timeval* timeout = ares_timeout(channel, &max, &tv);
        select(nfds, &readers, &writers, nullptr, timeout);
        // Called even when select timed out, because c-ares also handles its expired queries here.
        ares_process(channel, &readers, &writers);
    };
    for (auto _ : state) {
        AresState s;
        for (int i = 0; i < kLookups; ++i) {
            while (s.inFlight >= kInFlight) pump(true);
            std::string name = "h" + std::to_string(i % 50) + ".example.test";
            // Raised first, because c-ares may call aresDone before ares_gethostbyname returns.
            ++s.inFlight;
            ares_gethostbyname(channel, name.c_str(), AF_INET, aresDone, &s);
            // Takes in answers that have already arrived without holding up the next lookup.
            pump(false);
        }
        while (s.ended < kLookups) pump(true);
        failures += s.failures;
    }
    state.counters["failures"] = failures;
    state.counters["lookups/s"] =
        benchmark::Counter(double(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
    ares_destroy(channel);
    ares_library_cleanup();
}
BENCHMARK(BM_CAres)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the finished runs of both benchmarks, so it follows RunSpecifiedBenchmarks.
    reporter.printRatio("1000 lookups", "BM_OurResolver", "BM_CAres");
    benchmark::Shutdown();
    delete g_dns;  // stops dnsmasq
    return 0;
}
