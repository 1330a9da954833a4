// Glass-to-glass latency through the bridge by frame code: two participants
// (media-peer processes on the machine's own address, their camera legs
// alone, each a 1280x720 fake camera at 30 pictures a second with codes of
// its own) each receive the picture the bridge composes of the other at
// 1280x720. For every camera picture: from the sender handing it to its
// camera leg until the receiver's decoder hands over the pane with that code
// (both on the machine's steady clock), both directions. Each run gives the
// median, 99th percentile and largest; main's "ratio" line is the median of
// each over the runs, against the goal of 100 ms at 720p30. The reference is
// the goal itself: no open peer composes and codes a conference picture by
// frame code for us to time.
//   bridge_sim_media_bench --benchmark_filter=Latency --benchmark_repetitions=5
// Needs media-peer built beside it (VN_BINARY_DIR or the build folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/media/sdp_pipes.h"

extern char** environ;

namespace {

constexpr int kSeconds = 14;           // each participant's call
constexpr int kSkipSeconds = 3;        // the first pictures (key frames, joining) are left out
constexpr uint32_t kCodeBase1 = 5000;  // the second participant's codes start past the first's

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t pictures = 0;
};
std::vector<Figures> g_runs;

std::string binaryDir() {
    const char* dir = std::getenv("VN_BINARY_DIR");
    if (dir) return dir;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t at = path.find("/tools/local-service/");
    return at == std::string::npos ? "." : path.substr(0, at);
}

pid_t start(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool engineReady(IpAddress* host) {
    static IpAddress address{};
    static const bool ready = [] {
        address = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&address)) return false;
        // Another benchmark of this program may have started it all.
        if (BridgeSim::Media::mediaEngineStarted()) return true;
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        return Ssl::initialise(false, false, nullptr) &&
               BridgeSim::Media::startMediaEngine(address);
    }();
    *host = address;
    return ready;
}

// "CODE NS" lines: the first time of each code.
std::map<int, int64_t> readStamps(const std::string& path) {
    std::map<int, int64_t> out;
    std::ifstream file(path);
    int code = 0;
    long long ns = 0;
    while (file >> code >> ns) out.emplace(code, ns);
    return out;
}

// Latencies (ms) of the sender's codes [first, last) that the receiver got.
void collect(const std::map<int, int64_t>& sender, const std::map<int, int64_t>& receiver,
             int first, int last, std::vector<double>* ms) {
    const int skip = first + kSkipSeconds * 30;
    for (auto it = sender.lower_bound(skip); it != sender.end() && it->first < last; ++it) {
        auto got = receiver.find(it->first);
        if (got == receiver.end() || got->second < it->second) continue;
        const double value = static_cast<double>(got->second - it->second) / 1e6;
        if (value < 5000) ms->push_back(value);
    }
}

// One run: its figures, or pictures 0 when it failed.
Figures runOnce(const std::string& peer) {
    Figures figures;
    IpAddress host{};
    if (!engineReady(&host)) return figures;
    BridgeSim::Media::EndpointConfig config;
    config.hostAddress = host;
    config.media = true;
    config.composeWidth = 1280;
    config.composeHeight = 720;
    std::unique_ptr<BridgeSim::Media::Endpoint> endpoint =
        BridgeSim::Media::Endpoint::create(config);
    std::string root = "/tmp/bridge-latency-XXXXXX";
    if (!endpoint || !mkdtemp(&root[0])) return figures;
    std::vector<pid_t> peers;
    std::vector<std::thread> traders;
    for (int i = 0; i < 2; ++i) {
        const std::string folder = root + "/p" + std::to_string(i);
        mkdir(folder.c_str(), 0700);
        if (!BridgeSim::Media::makeSdpPipes(folder)) break;
        peers.push_back(start({peer,
                               "--role",
                               "a",
                               "--sdp-out",
                               folder + "/offer",
                               "--sdp-in",
                               folder + "/answer",
                               "--out",
                               folder,
                               "--video",
                               "1280x720",
                               "--seconds",
                               std::to_string(kSeconds),
                               "--camera-only",
                               "yes",
                               "--audio-halves",
                               "no",
                               "--code-base",
                               std::to_string(i == 0 ? 0 : kCodeBase1),
                               "--panes",
                               "yes",
                               "--stamps",
                               folder + "/stamps.txt",
                               "--mf-debug",
                               "cpu fixed 20000"},
                              folder + "/peer.out"));
        BridgeSim::Media::Endpoint* bridge = endpoint.get();
        traders.emplace_back([bridge, folder, i] {
            BridgeSim::Media::answerOverPipes(*bridge, "p" + std::to_string(i), folder);
        });
    }
    for (std::thread& t : traders) t.join();
    for (pid_t pid : peers) {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
    for (int i = 0; i < 2; ++i) endpoint->close("p" + std::to_string(i));
    endpoint.reset();
    const std::map<int, int64_t> s0 = readStamps(root + "/p0/stamps.txt");
    const std::map<int, int64_t> s1 = readStamps(root + "/p1/stamps.txt");
    std::vector<double> ms;
    // Camera codes run from 1 (peer a's first) plus the code base.
    collect(s0, s1, 1, static_cast<int>(kCodeBase1), &ms);
    collect(s1, s0, static_cast<int>(kCodeBase1) + 1, 60000, &ms);
    if (ms.size() < 60) {
        std::fprintf(stderr, "latency run: %zu pictures matched; kept %s\n", ms.size(),
                     root.c_str());
        return figures;
    }
    std::sort(ms.begin(), ms.end());
    figures.p50 = ms[ms.size() / 2];
    figures.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    figures.max = ms.back();
    figures.pictures = ms.size();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return figures;
}

void BM_GlassToGlassLatencyThroughTheBridge(benchmark::State& state) {
    const std::string peer = binaryDir() + "/tools/media-peer/media-peer";
    struct stat built {};
    if (stat(peer.c_str(), &built) != 0) {
        state.SkipWithError("media-peer is not built");
        return;
    }
    for (auto _ : state) {
        const Figures f = runOnce(peer);
        if (f.pictures == 0) {
            state.SkipWithError("too few pictures matched by frame code");
            return;
        }
        g_runs.push_back(f);
        state.counters["p50_ms"] = f.p50;
        state.counters["p99_ms"] = f.p99;
        state.counters["max_ms"] = f.max;
        state.counters["pictures"] = static_cast<double>(f.pictures);
    }
}
BENCHMARK(BM_GlassToGlassLatencyThroughTheBridge)->Iterations(1)->Unit(benchmark::kSecond);

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Called by the benchmark program's main after the runs.
void printLatencyRatio() {
    if (g_runs.empty()) return;
    std::vector<double> p50, p99, max;
    for (const Figures& f : g_runs) {
        p50.push_back(f.p50);
        p99.push_back(f.p99);
        max.push_back(f.max);
    }
    const double median = medianOf(p50);
    std::printf(
        "ratio glass-to-glass latency client -> bridge -> client by frame code, 720p30 in and out "
        "(medians of %zu runs): p50 %.1f ms p99 %.1f ms max %.1f ms; p50 / goal 100 ms = %.2f\n",
        g_runs.size(), median, medianOf(p99), medianOf(max), median / 100);
}
