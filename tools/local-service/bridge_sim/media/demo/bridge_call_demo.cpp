// bridge-call-demo: the bridge's media endpoint with two bots (a tone and a
// camera of coded moving pictures each) and one client, a media-peer
// process with a tone and a camera of its own, on the machine's own address
// (session descriptions over two named pipes). Once a second it prints one
// line per stream of the client: the bit rate each way, the loss each way
// (what the bridge saw of the client's packets; what the client's reports
// say of the bridge's) and the RTCP round trip. Each second
// also has one latency line per bot: from the bot's camera painting a
// picture (its frame code) in the bridge to the client's decoder handing the
// pane with that code over, on the machine's steady clock (the client reads
// its composed picture pane by pane: media-peer --panes yes --live-stamps),
// the median and the largest of that second's pictures. The call ends
// with a summary in sentences: the average bit rates and loss each way per
// stream, the round trip, each bot's picture latency over the whole call and
// how many pictures the client showed.
//
//   bridge-call-demo --media-peer PATH [--out DIR] [--seconds S] [--video WxH]
//                    [--compose WxH] [--loss PERCENT]
//
// --compose sets the size of the picture the bridge composes for the client
// (default: the composer's choice for the bit rate).
// --loss drops that share of the bridge's sent and received packets (the
// media framework's network emulators, both ways).
// DIR (default: a new folder under /tmp) keeps the pipes, the client's
// output and its recordings. Exit status: 0 when the call ran, 1 when it
// could not be set up, 2 on bad usage.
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
#include <cstring>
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
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_helper.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/local-service/bridge_sim/media/bot_camera.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/media/sdp_pipes.h"

extern char** environ;

namespace {

using BridgeSim::Media::Endpoint;
using BridgeSim::Media::SessionStatus;

constexpr const char* kClient = "client";
constexpr const char* kLiveStamps = "client-pane-stamps.txt";

struct Options {
    std::string peer;
    std::string out;
    int seconds = 30;
    int lossPercent = 0;
    std::string video = "640x360";
    std::string compose;  // the bridge's composed size, "WxH" (empty: its own choice)
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "bridge-call-demo: %s\nusage: bridge-call-demo --media-peer PATH [--out DIR] "
                 "[--seconds S] [--video WxH] [--compose WxH] [--loss PERCENT]\n",
                 why);
    return 2;
}

bool parseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--media-peer") {
            o->peer = value;
        } else if (name == "--out") {
            o->out = value;
        } else if (name == "--seconds") {
            o->seconds = std::atoi(value.c_str());
        } else if (name == "--loss") {
            o->lossPercent = std::atoi(value.c_str());
        } else if (name == "--video") {
            o->video = value;
        } else if (name == "--compose") {
            o->compose = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !o->peer.empty() && o->seconds > 0 && o->seconds <= 3600 &&
           o->lossPercent >= 0 && o->lossPercent <= 100;
}

// --- the client ---------------------------------------------------------------------------------

pid_t startClient(const Options& o, const std::string& folder) {
    const std::vector<std::string> argv = {o.peer,
                                           "--role",
                                           "a",
                                           "--sdp-out",
                                           folder + "/offer",
                                           "--sdp-in",
                                           folder + "/answer",
                                           "--out",
                                           folder,
                                           "--video",
                                           o.video,
                                           "--seconds",
                                           std::to_string(o.seconds),
                                           "--tone",
                                           "1700",
                                           "--panes",
                                           "yes",
                                           "--live-stamps",
                                           folder + "/" + kLiveStamps};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/client.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// --- glass-to-glass latency --------------------------------------------------------------------

// When each bot code was last painted (codes repeat after 1000 pictures).
struct Paints {
    VnStdMutex lock;
    std::map<uint32_t, int64_t> at VN_GUARDED_BY(lock);
};

Paints& paints() {
    static Paints* p = new Paints;  // the framework's threads may outlive main's statics
    return *p;
}

void botPainted(uint32_t code, int64_t steadyNs) {
    Paints& p = paints();
    VnStdLock hold(p.lock);
    p.at[code] = steadyNs;
}

// Reads the client's live stamps ("CODE NS" lines) as they grow.
class LatencyLines {
public:
    explicit LatencyLines(std::string path) : m_path(std::move(path)) {}

    // One line per bot seen this second: median and largest latency.
    void print(int second) {
        std::map<int, std::vector<double>> bySeat;
        for (const auto& [code, arrived] : newStamps()) {
            if (code < static_cast<int>(BridgeSim::Media::botCodeBase(0))) continue;
            int64_t painted = 0;
            {
                Paints& p = paints();
                VnStdLock hold(p.lock);
                auto found = p.at.find(static_cast<uint32_t>(code));
                if (found == p.at.end()) continue;
                painted = found->second;
            }
            const double ms = static_cast<double>(arrived - painted) / 1e6;
            const int seat = (code - static_cast<int>(BridgeSim::Media::botCodeBase(0))) / 1000;
            if (ms >= 0 && ms < 5000) bySeat[seat].push_back(ms);
        }
        for (auto& [seat, ms] : bySeat) {
            std::sort(ms.begin(), ms.end());
            std::vector<double>& whole = m_wholeCall[seat];
            whole.insert(whole.end(), ms.begin(), ms.end());
            // The bots took the first seats, in the order they were added.
            std::printf(
                "%4d s  bot-%d  -> %-7s latency p50 %6.1f ms  max %6.1f ms  (%zu pictures)\n",
                second, seat + 1, kClient, ms[ms.size() / 2], ms.back(), ms.size());
        }
    }

    // Each bot seat's latencies over the whole call (ms).
    const std::map<int, std::vector<double>>& wholeCall() const { return m_wholeCall; }

private:
    std::vector<std::pair<int, int64_t>> newStamps() {
        std::vector<std::pair<int, int64_t>> out;
        std::ifstream file(m_path);
        if (!file) return out;
        file.seekg(m_offset);
        std::string line;
        while (std::getline(file, line)) {
            if (file.eof()) break;  // a line still being written
            m_offset += static_cast<std::streamoff>(line.size() + 1);
            int code = 0;
            long long ns = 0;
            if (std::sscanf(line.c_str(), "%d %lld", &code, &ns) == 2) out.push_back({code, ns});
        }
        return out;
    }

    std::string m_path;
    std::streamoff m_offset = 0;
    std::map<int, std::vector<double>> m_wholeCall;
};

// --- the lines ----------------------------------------------------------------------------------

const char* streamName(const SessionStatus& s) {
    return s.video ? (s.section == 1 ? "camera" : "content") : "audio";
}

// A stream's figures added up over the seconds it carried anything.
struct StreamTotals {
    int seconds = 0;
    double sentKbps = 0, receivedKbps = 0;        // the client's view
    double sentLossPct = 0, receivedLossPct = 0;  // of its packets; of the bridge's
    double roundTripMs = 0;
    uint32_t roundTripMaxMs = 0;
};
using CallTotals = std::map<std::string, StreamTotals>;

void printSecond(int second, Endpoint& endpoint, CallTotals* totals) {
    for (const SessionStatus& s : endpoint.status()) {
        if (s.participant != kClient) continue;
        std::printf(
            "%4d s  %-6s %-7s in %7.1f kbit/s loss %5.1f %%   out %7.1f kbit/s loss %5.1f %%   "
            "rtt %4u ms\n",
            second, kClient, streamName(s), s.receiveBitrate / 1000.0, s.receiveLossPerMille / 10.0,
            s.sendBitrate / 1000.0, s.sendLossPerMille / 10.0, s.roundTripMs);
        if (s.receiveBitrate == 0 && s.sendBitrate == 0) continue;
        StreamTotals& t = (*totals)[streamName(s)];
        ++t.seconds;
        // "in" is what reached the bridge: what the client sent.
        t.sentKbps += s.receiveBitrate / 1000.0;
        t.receivedKbps += s.sendBitrate / 1000.0;
        t.sentLossPct += s.receiveLossPerMille / 10.0;
        t.receivedLossPct += s.sendLossPerMille / 10.0;
        t.roundTripMs += s.roundTripMs;
        t.roundTripMaxMs = std::max(t.roundTripMaxMs, s.roundTripMs);
    }
    std::fflush(stdout);
}

// The pictures the client showed, from its "pane UID KIND received N ..."
// lines: the count and the number of panes.
std::pair<unsigned long, int> clientPictures(const std::string& clientOutput) {
    std::ifstream file(clientOutput);
    unsigned long pictures = 0;
    int panes = 0;
    for (std::string line; std::getline(file, line);) {
        unsigned uid = 0, received = 0;
        char kind[16] = {};
        if (std::sscanf(line.c_str(), "pane %u %15s received %u", &uid, kind, &received) == 3) {
            pictures += received;
            ++panes;
        }
    }
    return {pictures, panes};
}

// One stream's sentence of the summary (the client's view).
void printStream(const char* title, const StreamTotals& t) {
    const double n = t.seconds;
    if (t.receivedKbps == 0) {
        std::printf(
            "  - %s: the client sent %.1f kbit/s on average (the bridge sends nothing back on "
            "it); %.1f %% of its packets were lost.\n",
            title, t.sentKbps / n, t.sentLossPct / n);
        return;
    }
    std::printf(
        "  - %s: the client sent %.1f kbit/s and received %.1f kbit/s on average; "
        "%.1f %% of the packets it sent and %.1f %% of those the bridge sent it were lost.\n",
        title, t.sentKbps / n, t.receivedKbps / n, t.sentLossPct / n, t.receivedLossPct / n);
}

// The closing summary: sentences a person reads at the end of the demo.
void printSummary(int seconds, int lossPercent, const CallTotals& totals,
                  const LatencyLines& latency, const std::string& folder) {
    std::printf("Summary of the call (%d s, %d %% of the bridge's packets dropped on purpose):\n",
                seconds, lossPercent);
    static const std::pair<const char*, const char*> kStreams[] = {
        {"audio", "Sound"}, {"camera", "Camera"}, {"content", "Shared screen"}};
    double roundTrip = 0;
    int roundTripSeconds = 0;
    uint32_t roundTripMax = 0;
    for (const auto& [key, title] : kStreams) {
        auto found = totals.find(key);
        if (found == totals.end()) continue;
        const StreamTotals& t = found->second;
        printStream(title, t);
        roundTrip += t.roundTripMs;
        roundTripSeconds += t.seconds;
        roundTripMax = std::max(roundTripMax, t.roundTripMaxMs);
    }
    if (totals.empty())
        std::printf("  - No sound or picture passed between the client and the bridge.\n");
    if (roundTripSeconds > 0) {
        std::printf(
            "  - A packet's round trip between the client and the bridge took %.0f ms on average, "
            "%u ms at most.\n",
            roundTrip / roundTripSeconds, roundTripMax);
    }
    for (int seat = 0; seat < 2; ++seat) {
        auto found = latency.wholeCall().find(seat);
        if (found == latency.wholeCall().end() || found->second.empty()) {
            std::printf("  - No picture of bot-%d's camera reached the client's screen.\n",
                        seat + 1);
            continue;
        }
        std::vector<double> ms = found->second;
        std::sort(ms.begin(), ms.end());
        std::printf(
            "  - bot-%d's camera pictures reached the client's screen %.0f ms after they were "
            "painted (half of them sooner), %.0f ms at most, over %zu pictures.\n",
            seat + 1, ms[ms.size() / 2], ms.back(), ms.size());
    }
    const auto [pictures, panes] = clientPictures(folder + "/client.out");
    std::printf("  - The client showed %lu pictures of the bridge's view in %d pane%s.\n", pictures,
                panes, panes == 1 ? "" : "s");
    std::printf("  - The client's recordings and its whole report are in %s.\n", folder.c_str());
}

void quietDebugOutput(mf_framework_handle_t, const char*, ...) {}

// The framework's network emulators both ways at the loss (in tenths of a
// percent there); false when the framework refused.
bool emulateLoss(int percent) {
    const mf_framework_handle_t framework = mf_helper_framework();
    for (const std::string side : {"txne", "rxne"}) {
        if (!mf_debug(framework, (side + " enable").c_str(), quietDebugOutput) ||
            !mf_debug(framework, (side + " packetloss " + std::to_string(percent * 10)).c_str(),
                      quietDebugOutput))
            return false;
    }
    return true;
}

std::string makeFolder(const Options& o) {
    if (!o.out.empty()) {
        mkdir(o.out.c_str(), 0700);
        return o.out;
    }
    char name[] = "/tmp/bridge-call-demo-XXXXXX";
    const char* made = mkdtemp(name);
    return made ? made : "";
}

int run(const Options& o) {
    const IpAddress host = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&host)) return usage("no non-loopback IPv4 address");
    vn_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    if (!Ssl::initialise(false, false, nullptr)) return 1;
    if (!BridgeSim::Media::startMediaEngine(host)) return 1;
    BridgeSim::Media::EndpointConfig config;
    config.hostAddress = host;
    config.media = true;
    if (!o.compose.empty() && !BridgeSim::Media::parseComposeSize(o.compose, &config))
        return usage("--compose is WIDTHxHEIGHT, each even, 16 to 4096");
    std::unique_ptr<Endpoint> endpoint = Endpoint::create(config);
    if (!endpoint) return 1;
    BridgeSim::Media::setBotPaintedHook(botPainted);
    if (!endpoint->addBot("bot-1", 700) || !endpoint->addBot("bot-2", 1100)) return 1;
    if (o.lossPercent > 0 && !emulateLoss(o.lossPercent)) return 1;
    const std::string folder = makeFolder(o);
    if (folder.empty() || !BridgeSim::Media::makeSdpPipes(folder)) {
        std::fprintf(stderr, "bridge-call-demo: no pipes in %s\n", folder.c_str());
        return 1;
    }
    std::printf(
        "bridge-call-demo: %s with bot-1 (700 Hz) and bot-2 (1100 Hz), %d %% emulated loss; files "
        "in %s\n",
        kClient, o.lossPercent, folder.c_str());
    const pid_t client = startClient(o, folder);
    if (client <= 0 || !BridgeSim::Media::answerOverPipes(*endpoint, kClient, folder)) {
        std::fprintf(stderr, "bridge-call-demo: the client did not start or trade (%s)\n",
                     folder.c_str());
        if (client > 0) kill(client, SIGTERM);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    LatencyLines latency(folder + "/" + kLiveStamps);
    CallTotals totals;
    for (int second = 1; second <= o.seconds + 30; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        if (waitpid(client, &status, WNOHANG) == client) break;
        printSecond(second, *endpoint, &totals);
        latency.print(second);
    }
    if (waitpid(client, &status, WNOHANG) == 0) {
        kill(client, SIGTERM);
        waitpid(client, &status, 0);
    }
    endpoint->close(kClient);
    printSummary(o.seconds, o.lossPercent, totals, latency, folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, &o)) return usage("bad arguments");
    signal(SIGPIPE, SIG_IGN);
    return run(o);
}
