// The bridge's CPU per participant for video: four participants, each
// sending a 720p30 camera (media-peer processes on the machine's own
// address, their camera leg alone) and each receiving a picture the bridge
// composes of the other three (decoding, composing, our H.264 encoder,
// SRTP), against an ffmpeg graph doing the same work: four 720p30 H.264
// inputs decoded, four three-pane 1280x720 pictures stacked (-filter_complex
// xstack of the scaled decoded inputs) and encoded (libx264 -preset veryfast
// -tune zerolatency at the bridge's 1500 kbit/s), its pictures the size the
// bridge's composer chose in the run before (the first run is ours). Ours: the process's CPU
// time (the bridge is all of this process; the participants are processes of
// their own) over a steady window, per second and participant. ffmpeg's: its
// CPU time per second of stream and participant. Runs alternate; main's
// "ratio" lines are the medians. Goal: at most 1.0.
//   bridge_sim_media_bench --benchmark_filter=Video --benchmark_repetitions=3
// Needs media-peer built beside it (VN_BINARY_DIR or the build folder) and
// ffmpeg on the PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

constexpr int kParticipants = 4;
constexpr int kWarmUpSeconds = 4;
constexpr int kMeasuredSeconds = 8;

std::vector<double> g_ours, g_ffmpeg;  // CPU seconds per second and participant, per run
// The size of the pictures the bridge composed in its last run, as a
// participant decoded them (the reference stacks its panes to this size).
int g_composedWidth = 1280, g_composedHeight = 720;
std::string g_inputFolder;  // the reference's input, once made

double cpuOf(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuOf(r);
}

std::string buildDir() {
    const char* dir = std::getenv("VN_BINARY_DIR");
    if (dir) return dir;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t at = path.find("/tools/local-service/");
    return at == std::string::npos ? "." : path.substr(0, at);
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's CPU time once it ended (-1 when it failed).
double waitCpu(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpuOf(usage) : -1;
}

std::string tempFolder(const char* what) {
    std::string name = std::string("/tmp/bridge-bench-") + what + "-XXXXXX";
    const char* made = mkdtemp(&name[0]);
    return made ? made : "";
}

bool engineReady(IpAddress* host) {
    static bool ready = [host] {
        *host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(host)) return false;
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        return Ssl::initialise(false, false, nullptr) && BridgeSim::Media::startMediaEngine(*host);
    }();
    return ready;
}

// The decoded size the participant's reports name most often (its camera
// leg's decoder: the bridge's composed picture).
void readComposedSize(const std::string& peerOutput) {
    std::map<std::pair<int, int>, int> seen;
    std::ifstream file(peerOutput);
    int width = 0;
    for (std::string line; std::getline(file, line);) {
        int value = 0;
        if (std::sscanf(line.c_str(), "DecodedWidth %d", &value) == 1) width = value;
        if (std::sscanf(line.c_str(), "DecodedHeight %d", &value) == 1 && width > 0 && value > 0)
            ++seen[{width, value}];
    }
    int most = 0;
    for (const auto& [size, count] : seen) {
        if (count <= most) continue;
        most = count;
        g_composedWidth = size.first & ~7;
        g_composedHeight = size.second & ~3;
    }
}

// One run of ours: CPU seconds per second and participant, or -1.
double runOurs(const std::string& peer) {
    static IpAddress host{};
    if (!engineReady(&host)) return -1;
    BridgeSim::Media::EndpointConfig config;
    config.hostAddress = host;
    config.media = true;
    config.composeWidth = 1280;  // the three-pane 720p30 each participant receives
    config.composeHeight = 720;
    std::unique_ptr<BridgeSim::Media::Endpoint> endpoint =
        BridgeSim::Media::Endpoint::create(config);
    const std::string root = tempFolder("ours");
    if (!endpoint || root.empty()) return -1;
    std::vector<pid_t> peers;
    std::vector<std::thread> traders;
    const std::string seconds = std::to_string(kWarmUpSeconds + kMeasuredSeconds + 20);
    for (int i = 0; i < kParticipants; ++i) {
        const std::string folder = root + "/p" + std::to_string(i);
        mkdir(folder.c_str(), 0700);
        if (!BridgeSim::Media::makeSdpPipes(folder)) return -1;
        peers.push_back(
            spawn({peer, "--role", "a", "--sdp-out", folder + "/offer", "--sdp-in",
                   folder + "/answer", "--out", folder, "--video", "1280x720", "--seconds", seconds,
                   "--camera-only", "yes", "--audio-halves", "no"},
                  folder + "/peer.out"));
        BridgeSim::Media::Endpoint* bridge = endpoint.get();
        traders.emplace_back([bridge, folder, i] {
            BridgeSim::Media::answerOverPipes(*bridge, "p" + std::to_string(i), folder);
        });
    }
    for (std::thread& t : traders) t.join();
    const auto sendingToAll = [&] {
        int sending = 0;
        for (const auto& s : endpoint->status()) sending += s.video && s.sending ? 1 : 0;
        return sending >= kParticipants;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sendingToAll() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double perParticipant = -1;
    if (sendingToAll()) {
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        const double before = processCpu();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasuredSeconds));
        perParticipant = (processCpu() - before) / kMeasuredSeconds / kParticipants;
    }
    for (int i = 0; i < kParticipants; ++i) endpoint->close("p" + std::to_string(i));
    for (pid_t pid : peers) {
        if (pid > 0) kill(pid, SIGTERM);
    }
    for (pid_t pid : peers) waitCpu(pid);
    endpoint.reset();
    readComposedSize(root + "/p0/peer.out");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);  // the participants' recordings
    return perParticipant;
}

// The participants' streams for the reference: kMeasuredSeconds of 720p30
// H.264 (ffmpeg's moving test pattern, the bridge's bit rate), made once.
std::string referenceInput() {
    static const std::string path = [] {
        const std::string folder = tempFolder("input");
        g_inputFolder = folder;
        const std::string file = folder + "/camera.mp4";
        const pid_t pid =
            spawn({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=1280x720:rate=30", "-t", std::to_string(kMeasuredSeconds), "-c:v",
                   "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "1500k", file},
                  folder + "/ffmpeg.out");
        return waitCpu(pid) >= 0 ? file : std::string();
    }();
    return path;
}

// Output k: the three other inputs stacked to the bridge's composed size,
// the first of them as the main pane (three quarters of the width) and two
// side panes (a quarter of the width, half the height each).
std::string xstackGraph() {
    std::string graph;
    for (int i = 0; i < kParticipants; ++i) {
        graph += "[" + std::to_string(i) + ":v]split=" + std::to_string(kParticipants - 1);
        for (int k = 0; k < kParticipants; ++k) {
            if (k != i) graph += "[s" + std::to_string(i) + "to" + std::to_string(k) + "]";
        }
        graph += ";";
    }
    for (int k = 0; k < kParticipants; ++k) {
        std::vector<int> others;
        for (int i = 0; i < kParticipants; ++i) {
            if (i != k) others.push_back(i);
        }
        const std::string o = std::to_string(k);
        const std::string main =
            std::to_string(g_composedWidth * 3 / 4) + ":" + std::to_string(g_composedHeight);
        const std::string side =
            std::to_string(g_composedWidth / 4) + ":" + std::to_string(g_composedHeight / 2);
        for (size_t p = 0; p < others.size(); ++p) {
            graph += "[s" + std::to_string(others[p]) + "to" + o +
                     "]scale=" + (p == 0 ? main : side) + "[p" + o + "_" + std::to_string(p) + "];";
        }
        graph += "[p" + o + "_0][p" + o + "_1][p" + o +
                 "_2]xstack=inputs=3:layout=0_0|w0_0|w0_h1[out" + o + "]";
        if (k + 1 < kParticipants) graph += ";";
    }
    return graph;
}

// One run of the reference: CPU seconds per second of stream and
// participant, or -1.
double runFfmpeg() {
    const std::string input = referenceInput();
    const std::string folder = tempFolder("ffmpeg");
    if (input.empty() || folder.empty()) return -1;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-y"};
    for (int i = 0; i < kParticipants; ++i) {
        argv.insert(argv.end(), {"-i", input});
    }
    argv.insert(argv.end(), {"-filter_complex", xstackGraph()});
    for (int k = 0; k < kParticipants; ++k) {
        argv.insert(argv.end(),
                    {"-map", "[out" + std::to_string(k) + "]", "-c:v", "libx264", "-preset",
                     "veryfast", "-tune", "zerolatency", "-b:v", "1500k", "-f", "null", "-"});
    }
    const double cpu = waitCpu(spawn(argv, folder + "/ffmpeg.out"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return cpu < 0 ? -1 : cpu / kMeasuredSeconds / kParticipants;
}

// Each iteration: one run of each side, the order alternating.
void BM_VideoCpuPerParticipantBridgeVsFfmpegXstack(benchmark::State& state) {
    const std::string peer = buildDir() + "/tools/media-peer/media-peer";
    struct stat built {};
    if (stat(peer.c_str(), &built) != 0) {
        state.SkipWithError("media-peer is not built");
        return;
    }
    static int run = 0;
    for (auto _ : state) {
        double ours = -1, reference = -1;
        if (run++ % 2 == 0) {
            ours = runOurs(peer);
            reference = runFfmpeg();
        } else {
            reference = runFfmpeg();
            ours = runOurs(peer);
        }
        if (ours <= 0 || reference <= 0) {
            state.SkipWithError("a run failed");
            return;
        }
        g_ours.push_back(ours);
        g_ffmpeg.push_back(reference);
        state.counters["ours_cpu"] = ours;
        state.counters["ffmpeg_cpu"] = reference;
        state.counters["ratio"] = ours / reference;
    }
}
BENCHMARK(BM_VideoCpuPerParticipantBridgeVsFfmpegXstack)->Iterations(1)->Unit(benchmark::kSecond);

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Called by the benchmark program's main after the runs; removes the
// reference's input.
void printVideoCpuRatio() {
    std::error_code ignored;
    if (!g_inputFolder.empty()) std::filesystem::remove_all(g_inputFolder, ignored);
    if (g_ours.empty() || g_ffmpeg.empty()) return;
    const double ours = medianOf(g_ours), reference = medianOf(g_ffmpeg);
    std::printf(
        "ratio bridge CPU per participant, 720p30 in and a three-pane %dx%d out (median of %zu "
        "runs, CPU seconds per second): %.3f / ffmpeg xstack + libx264 veryfast %.3f = %.2f\n",
        g_composedWidth, g_composedHeight, g_ours.size(), ours, reference, ours / reference);
}
