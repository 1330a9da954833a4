// Participants, each a media-peer process of its own (the client media
// layer's audio and video halves), call the bridge's media endpoint (hosted
// by the test, on the machine's own address; offers and answers over named
// pipes as SDP). Each sends a tone at its own frequency and its camera's
// coded pictures from a frame code of its own, and receives the bridge's
// mix and one composed picture: its layout lists the others' uids, and
// each pane, cut out by its uid, holds its sender's codes at a PSNR of at
// least 30 dB.
// Three participants: each hears both other tones and not its own, sees
// the other two, and one turning its tone louder is the others' main pane
// in every picture composed after the bridge named it the loudest. Four
// participants, one presenting a window of its screen (the content session
// over the screen-grab source): the others see four panes, the presenter's
// content as the main one. What each sees is the layout its pictures
// showed the longest once all were in them, until any participant was told
// to stop.
// The cameras are 320 x 240 (square pixels) and the composed pictures are
// as many of them wide and high as the panes take: each pane is its
// sender's picture as it was sent, unscaled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/media/sdp_pipes.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

#if defined(__SANITIZE_THREAD__)
#define BRIDGE_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRIDGE_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace {

using BridgeSim::Media::Endpoint;

// Three or four participant processes and the bridge's video for each do
// not fit two processors under ThreadSanitizer beside another test: the
// three-participant call passed alone on two busy processors (20-30
// composed pictures in a minute, reaching the others 2-20 s late), but
// beside one other sanitizer test its pictures came at a third of one a
// second and panes had 13 of their 20 when the wait ended. The
// one-participant call runs there.
#ifdef BRIDGE_TEST_THREAD_SANITIZER
#define SKIP_UNDER_THREAD_SANITIZER() \
    GTEST_SKIP() << "too heavy for two processors under ThreadSanitizer"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

constexpr int kCodeSpan = 5000;       // one participant's camera codes (--code-base steps)
constexpr int kContentCodes = 30000;  // a presenter's painted content from here
constexpr uint32_t kRate = 48000;     // the render tap's

std::string program() {
    const char* binary = std::getenv("VN_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/tools/media-peer/media-peer";
}

// What media-peer printed of the panes: each change of the main pane and
// of the layout, and per pane (by uid, camera or content) the counted
// pictures.
struct PaneLine {
    uint32_t received = 0, coded = 0;
    double minPsnr = 0, medianPsnr = 0;
    int medianCode = -1;
    uint32_t inSpan = 0;
};
// A change of the main pane: when its first picture came (steady ns),
// whose, and the camera frame codes of the picture before it and of the
// one before that.
struct MainChange {
    int64_t ns = 0;
    uint32_t uid = 0;
    std::vector<int> codesBefore, codesTwoBefore;
};
struct LayoutSeen {
    std::set<uint32_t> uids;
    uint32_t main = 0;  // 0: none
};
struct PeerSeen {
    std::vector<MainChange> mainChanges;
    std::vector<std::pair<int64_t, LayoutSeen>> layouts;  // each change, from when
    int64_t until = 0;                                    // the last picture's time
    std::map<std::pair<uint32_t, bool>, PaneLine> panes;  // by uid, content
    std::map<int, int64_t> toneLevels;                    // peak, when it was set
    bool ready = false;

    // The panes its pictures showed the longest before the time (and the
    // main pane they showed the longest with them), counted from the first
    // picture that named the expected panes (from the first picture when
    // none did): what it saw while all were in the call, whatever a few
    // pictures showed while a pane's pictures stalled for seconds (the
    // bridge blanks such a pane) or the panes moved.
    LayoutSeen steadyLayout(const std::set<uint32_t>& expected, int64_t end) const {
        size_t first = 0;
        while (first < layouts.size() && layouts[first].second.uids != expected) ++first;
        if (first == layouts.size()) first = 0;
        // How long each set of panes showed, and each main pane with it.
        std::map<std::set<uint32_t>, std::pair<int64_t, std::map<uint32_t, int64_t>>> shown;
        for (size_t k = first; k < layouts.size() && layouts[k].first < end; ++k) {
            const int64_t next = k + 1 < layouts.size() ? layouts[k + 1].first : end;
            const int64_t ns = std::min(next, end) - layouts[k].first;
            auto& panes = shown[layouts[k].second.uids];
            panes.first += ns;
            panes.second[layouts[k].second.main] += ns;
        }
        LayoutSeen longest;
        int64_t most = -1;
        for (const auto& [uids, panes] : shown) {
            if (panes.first <= most) continue;
            most = panes.first;
            longest.uids = uids;
            int64_t mostMain = -1;
            for (const auto& [main, ns] : panes.second) {
                if (ns <= mostMain) continue;
                mostMain = ns;
                longest.main = main;
            }
        }
        return longest;
    }
};

// "CODE,CODE" (or "-").
std::vector<int> readCodes(const char* text) {
    std::vector<int> codes;
    std::istringstream list(text);
    for (std::string code; std::getline(list, code, ',');) {
        if (code != "-") codes.push_back(std::stoi(code));
    }
    return codes;
}

// "main UID at NS after CODE,CODE CODE,CODE" (a list "-" when empty).
bool readMainChange(const std::string& line, MainChange* change) {
    unsigned uid = 0;
    long long ns = 0;
    char before[256] = {}, twoBefore[256] = {};
    if (std::sscanf(line.c_str(), "main %u at %lld after %255s %255s", &uid, &ns, before,
                    twoBefore) != 4)
        return false;
    change->uid = uid;
    change->ns = ns;
    change->codesBefore = readCodes(before);
    change->codesTwoBefore = readCodes(twoBefore);
    return true;
}

// "layout-since NS UID ... [main UID]".
bool readLayoutChange(const std::string& line, std::pair<int64_t, LayoutSeen>* change) {
    std::istringstream words(line);
    std::string word;
    long long ns = 0;
    if (!(words >> word >> ns) || word != "layout-since") return false;
    change->first = ns;
    for (std::string w; words >> w;) {
        if (w == "main") {
            words >> change->second.main;
            break;
        }
        change->second.uids.insert(static_cast<uint32_t>(std::stoul(w)));
    }
    return true;
}

PeerSeen readPeer(const std::string& path) {
    PeerSeen seen;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        long long ns = 0;
        int level = 0;
        MainChange change;
        std::pair<int64_t, LayoutSeen> layoutChange;
        if (line == "ready yes") {
            seen.ready = true;
        } else if (readMainChange(line, &change)) {
            seen.mainChanges.push_back(change);
        } else if (readLayoutChange(line, &layoutChange)) {
            seen.layouts.push_back(layoutChange);
        } else if (std::sscanf(line.c_str(), "panes until %lld", &ns) == 1) {
            seen.until = ns;
        } else if (std::sscanf(line.c_str(), "tone-level %d at %lld", &level, &ns) == 2) {
            seen.toneLevels[level] = ns;
        } else if (word == "pane") {
            unsigned uid = 0;
            char kind[16] = {};
            int first = 0, last = 0;
            PaneLine p;
            if (std::sscanf(line.c_str(),
                            "pane %u %15s received %u coded %u codes %d-%d min-psnr %lf "
                            "median-psnr %lf median-code %d in-span %u",
                            &uid, kind, &p.received, &p.coded, &first, &last, &p.minPsnr,
                            &p.medianPsnr, &p.medianCode, &p.inSpan) == 10)
                seen.panes[{uid, std::strcmp(kind, "content") == 0}] = p;
        }
    }
    return seen;
}

// What a participant played: its render tap (raw 16-bit samples at 48 kHz),
// after its first second.
std::vector<int16_t> readTap(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    if (out.size() > kRate) out.erase(out.begin(), out.begin() + kRate);
    return out;
}

// When a participant's camera handed each of its frames (media-peer's
// camera-stamps: "CODE NS" a line, steady ns), by code.
std::map<int, int64_t> readCameraStamps(const std::string& path) {
    std::map<int, int64_t> handed;
    std::ifstream file(path);
    int code = 0;
    long long ns = 0;
    while (file >> code >> ns) handed.emplace(code, ns);
    return handed;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The tone's share of the signal's power, in dB (0: all of it), from 0.1 s
// blocks (a tone whose playout phase jumped keeps its share).
double shareDb(const std::vector<int16_t>& samples, double hz) {
    const size_t block = kRate / 10;
    double total = 0, power = 0;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        for (size_t i = at; i < at + block; ++i)
            total += static_cast<double>(samples[i]) * samples[i];
        power += MediaPeer::goertzelPower(samples.data() + at, block, static_cast<int>(kRate), hz) *
                 static_cast<double>(block);
    }
    return total > 0 && power > 0 ? 10 * std::log10(power / total) : -1000;
}

// How long (0.1 s blocks) the tone held at least minimumDb of the block's
// power: heard in a mix of two, whatever a loaded machine's playout did
// around it.
double heardSeconds(const std::vector<int16_t>& samples, double hz, double minimumDb) {
    const size_t block = kRate / 10;
    int blocks = 0;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        double total = 0;
        for (size_t i = at; i < at + block; ++i)
            total += static_cast<double>(samples[i]) * samples[i];
        const double power =
            MediaPeer::goertzelPower(samples.data() + at, block, static_cast<int>(kRate), hz) *
            static_cast<double>(block);
        if (total > 0 && power > 0 && 10 * std::log10(power / total) >= minimumDb) ++blocks;
    }
    return blocks / 10.0;
}

// One participant's process: its tone, camera codes and extra options.
struct PeerPlan {
    int tone = 0;
    int toneLevel = 8000;
    uint32_t codeBase = 0;
    bool presents = false;
};

class BridgeMediaVideoCall : public ::testing::Test {
protected:
    void SetUp() override {
        const IpAddress host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        struct stat built {};
        ASSERT_EQ(stat(program().c_str(), &built), 0) << program() << " is not built";
        static const bool initialised = [] {
            vn_random_initialise();
            network_socket_initialise(nullptr, nullptr);
            return true;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        ASSERT_TRUE(BridgeSim::Media::startMediaEngine(host));
        m_host = host;
        root = TestSupport::makeTempFolder("bridge-media-video-call");
    }
    void TearDown() override {
        peers.clear();
        endpoint.reset();
    }

    // The bridge, composing pictures of width x height (0: its own choice).
    void startBridge(uint16_t width = 0, uint16_t height = 0) {
        BridgeSim::Media::EndpointConfig config;
        config.hostAddress = m_host;
        config.media = true;
        config.composeWidth = width;
        config.composeHeight = height;
        endpoint = Endpoint::create(config);
        ASSERT_NE(endpoint, nullptr);
    }

    std::string folder(size_t i) const { return root + "/p" + std::to_string(i); }
    // When participant i's pictures last made uid's pane the main one
    // (steady ns; 0: never yet).
    int64_t mainSince(size_t i, uint32_t uid) const {
        long long ns = 0;
        std::ifstream(folder(i) + "/main-" + std::to_string(uid)) >> ns;
        return ns;
    }

    // One media-peer per plan ("p0", "p1", ...), calling for the seconds
    // (counted from when its sessions are ready), answered by the bridge in
    // order: their seats (the order of panes when no one is louder) are
    // theirs.
    void call(const std::vector<PeerPlan>& plans, int seconds, const std::string& display = "") {
        peers.resize(plans.size());
        for (size_t i = 0; i < plans.size(); ++i) {
            const std::string dir = folder(i);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            ASSERT_TRUE(BridgeSim::Media::makeSdpPipes(dir));
            std::vector<std::string> args = {program(),
                                             "--role",
                                             "a",
                                             "--sdp-out",
                                             dir + "/offer",
                                             "--sdp-in",
                                             dir + "/answer",
                                             "--out",
                                             dir,
                                             "--video",
                                             "320x240",
                                             "--seconds",
                                             std::to_string(seconds),
                                             "--tone",
                                             std::to_string(plans[i].tone),
                                             "--tone-level",
                                             std::to_string(plans[i].toneLevel),
                                             "--code-base",
                                             std::to_string(plans[i].codeBase),
                                             "--panes",
                                             "yes",
                                             "--control",
                                             dir + "/commands",
                                             "--until-stopped",
                                             "yes",
                                             "--present",
                                             plans[i].presents ? "yes" : "no"};
            if (plans[i].presents) {
                args.push_back("--content-display");
                args.push_back(display);
            }
            peers[i] = std::make_unique<TestSupport::ChildProcess>();
            ASSERT_TRUE(peers[i]->start(args, {}, dir + "/peer.out"));
        }
        for (size_t i = 0; i < plans.size(); ++i) {
            const std::string name = "p" + std::to_string(i);
            ASSERT_TRUE(BridgeSim::Media::answerOverPipes(*endpoint, name, folder(i))) << folder(i);
            uids.push_back(endpoint->uid(name));
        }
    }

    // Whether the bridge sends each participant its mix and picture, and
    // has count audio packets of each.
    bool flowing(uint64_t audioPackets) {
        std::map<std::string, int> legs;
        for (const auto& s : endpoint->status()) {
            if (s.sending && (s.video || s.packetsReceived >= audioPackets)) ++legs[s.participant];
        }
        if (legs.size() != peers.size()) return false;
        for (const auto& entry : legs) {
            if (entry.second < 2) return false;
        }
        return true;
    }

    // Once every peer has its panes' pictures (a slow machine lengthens the
    // call), stops them and waits for them; what each printed.
    std::vector<PeerSeen> finish() {
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                for (size_t i = 0; i < peers.size(); ++i) {
                    if (!std::ifstream(folder(i) + "/panes-enough").good()) return false;
                }
                return true;
            },
            std::chrono::seconds(90)))
            << "every participant has 20 pictures of each pane";
        stopAt = steadyNs();
        for (size_t i = 0; i < peers.size(); ++i)
            std::ofstream(folder(i) + "/commands", std::ios::app) << "stop\n";
        std::vector<PeerSeen> seen;
        for (size_t i = 0; i < peers.size(); ++i) {
            EXPECT_TRUE(peers[i]->waitExit(std::chrono::seconds(120))) << folder(i);
            EXPECT_EQ(peers[i]->exitStatus(), 0) << folder(i);
            seen.push_back(readPeer(folder(i) + "/peer.out"));
            EXPECT_TRUE(seen.back().ready) << folder(i);
        }
        return seen;
    }

    // Receiver i's camera pane of participant j: its sender's codes, most
    // of them (a pane that moves shows another's picture for a moment), at
    // a median PSNR of 30 dB or more.
    void expectCameraPane(const std::vector<PeerSeen>& seen, const std::vector<PeerPlan>& plans,
                          size_t i, size_t j) {
        const auto pane = seen[i].panes.find({uids[j], false});
        ASSERT_NE(pane, seen[i].panes.end()) << "p" << i << " has no pane of p" << j;
        const PaneLine& p = pane->second;
        EXPECT_GE(p.coded, 20u) << "p" << i << " sees p" << j;
        EXPECT_EQ(p.medianCode / kCodeSpan, static_cast<int>(plans[j].codeBase) / kCodeSpan)
            << "p" << i << " sees another in p" << j << "'s pane";
        EXPECT_GE(p.inSpan * 10, p.coded * 9) << "p" << i << " sees p" << j;
        EXPECT_GE(p.medianPsnr, 30.0) << "p" << i << " sees p" << j;
    }

    IpAddress m_host{};
    std::unique_ptr<Endpoint> endpoint;
    std::string root;
    std::vector<std::unique_ptr<TestSupport::ChildProcess>> peers;
    std::vector<uint32_t> uids;
    int64_t stopAt = 0;  // when the participants were told to stop (steady ns)
};

// Three participants with tones and cameras, checked together: each hears
// both other tones and not its own, and sees the other two by uid and frame
// code. p2 starts quieter than the others (never the loudest, and last in
// seat order: no one's main pane) and turns its tone louder than both: the
// bridge names it the loudest, its layouts for the others make it the main
// pane, and every picture composed after that shows it as the main pane.
// Composed pictures are told apart by the camera frames they hold (each
// camera's frames carry codes its participant stamped when it took them):
// a picture holding a frame taken after the switch was composed after it.
// How long the pictures take to reach the others is the machine's (0.3-5 s
// on two processors shared with other work); it is printed, not asked.
TEST_F(BridgeMediaVideoCall, ThreeHearAndSeeTheOtherTwoAndTheLouderBecomesTheMainPane) {
    SKIP_UNDER_THREAD_SANITIZER();
    startBridge(640, 240);
    const std::vector<PeerPlan> plans = {
        {700, 6000, 0, false}, {1100, 6000, 5000, false}, {1700, 3000, 10000, false}};
    call(plans, 20);
    if (HasFatalFailure()) return;
    // The call runs: the bridge sends all three their mix and picture, and
    // the quiet one has been heard (two seconds of its packets) while
    // another was loudest.
    EXPECT_TRUE(TestSupport::waitFor([&] { return flowing(100); }, std::chrono::seconds(60)))
        << root;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            const std::string loudest = endpoint->loudestSpeaker();
            return !loudest.empty() && loudest != "p2";
        },
        std::chrono::seconds(20)));
    // Composed pictures reach p0 and p1 (each has had a main pane, the
    // other one's) before p2 turns louder: what follows is seen in pictures
    // that come.
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return mainSince(0, uids[1]) > 0 && mainSince(1, uids[0]) > 0; },
                             std::chrono::seconds(90)))
        << "p0 and p1 have their pictures";
    const int64_t asked = steadyNs();
    std::ofstream(folder(2) + "/commands", std::ios::app) << "tone-level 12000\n";
    EXPECT_TRUE(TestSupport::waitFor([&] { return endpoint->loudestSpeaker() == "p2"; },
                                     std::chrono::seconds(20)))
        << "the bridge names the louder one loudest: " << endpoint->loudestSpeaker();
    const int64_t named = steadyNs();
    // The bridge's layouts for p0 and p1 make p2 the main pane: once
    // layout() says so, their composers have been given the new panes.
    int64_t switched[2] = {-1, -1};
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (size_t i = 0; i < 2; ++i) {
                const std::vector<BridgeSim::Media::LayoutPane> panes =
                    endpoint->layout("p" + std::to_string(i));
                if (switched[i] < 0 && !panes.empty() && panes[0].main && panes[0].uid == uids[2])
                    switched[i] = steadyNs();
            }
            return switched[0] >= 0 && switched[1] >= 0;
        },
        std::chrono::seconds(20)))
        << "the bridge's layouts follow the loudest speaker";
    // The pictures reaching p0 and p1 make p2 the main pane.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return mainSince(0, uids[2]) > asked && mainSince(1, uids[2]) > asked; },
        std::chrono::seconds(60)))
        << "p0's and p1's main pane turns to p2";

    const std::vector<PeerSeen> seen = finish();
    const auto louder = seen[2].toneLevels.find(12000);
    ASSERT_NE(louder, seen[2].toneLevels.end()) << "p2 turned its tone louder";
    for (size_t i = 0; i < plans.size(); ++i) {
        std::set<uint32_t> others;
        for (size_t j = 0; j < plans.size(); ++j) {
            if (j != i) others.insert(uids[j]);
        }
        EXPECT_EQ(seen[i].steadyLayout(others, stopAt).uids, others) << folder(i);
        for (size_t j = 0; j < plans.size(); ++j) {
            if (j != i) expectCameraPane(seen, plans, i, j);
        }
        // Hears both others in its mix, and not itself.
        const std::vector<int16_t> tap = readTap(folder(i) + "/a-tap.raw");
        ASSERT_GT(tap.size(), static_cast<size_t>(4 * kRate)) << folder(i);
        for (size_t j = 0; j < plans.size(); ++j) {
            if (j == i) {
                EXPECT_LT(shareDb(tap, plans[j].tone), -25) << "p" << i << " hears itself";
            } else {
                EXPECT_GE(heardSeconds(tap, plans[j].tone, -12), 1.5)
                    << "p" << i << " misses p" << j << " (" << plans[j].tone << " Hz)";
            }
        }
    }
    // The others' main pane (as the composed pictures reaching them say):
    // not p2 before it turned louder; then p2, from the first picture
    // composed after the switch on, and for most of the rest of the call (a
    // loaded machine's stall in p2's sound hands it to another for a
    // moment, as does the end of p2's call). A composer run under way when
    // the panes changed may finish one more picture under the old ones: the
    // picture before the last one under the old main pane holds no camera
    // frame taken after the switch.
    const int64_t turned = louder->second;
    std::printf("the bridge named p2 loudest %lld ms after it turned louder\n",
                static_cast<long long>((named - turned) / 1000000));
    std::vector<std::map<int, int64_t>> taken;
    for (size_t j = 0; j < plans.size(); ++j)
        taken.push_back(readCameraStamps(folder(j) + "/camera-stamps"));
    for (size_t i = 0; i < 2; ++i) {
        const PeerSeen& s = seen[i];
        uint32_t before = 0, current = 0;
        int64_t became = -1, since = 0, onP2 = 0;
        const MainChange* turn = nullptr;
        for (const MainChange& change : s.mainChanges) {
            if (change.ns <= turned) before = change.uid;
            if (change.ns > turned && change.uid == uids[2] && became < 0) {
                became = change.ns;
                turn = &change;
            }
            if (became >= 0 && current == uids[2]) onP2 += change.ns - since;
            current = change.uid;
            since = change.ns;
        }
        if (became >= 0 && current == uids[2]) onP2 += s.until - since;
        EXPECT_NE(before, uids[2]) << "p" << i << "'s main pane was p2 before it turned louder";
        ASSERT_GE(became, 0) << "p" << i << "'s main pane never turned to p2";
        ASSERT_GE(switched[i], 0);
        for (int code : turn->codesTwoBefore) {
            const size_t j = static_cast<size_t>(code / kCodeSpan);
            const auto when = j < taken.size() ? taken[j].find(code) : taken[0].end();
            if (j >= taken.size() || when == taken[j].end()) continue;
            EXPECT_LE(when->second, switched[i])
                << "p" << i << " saw two pictures under its old main pane, the first holding p" << j
                << "'s frame " << code << ", taken " << (when->second - switched[i]) / 1000000
                << " ms after the bridge's layout made p2 the main pane";
        }
        EXPECT_GE(onP2 * 10, (s.until - became) * 8)
            << "p" << i << "'s main pane was p2 " << onP2 / 1000000 << " ms of "
            << (s.until - became) / 1000000;
        uint32_t pictures = 0;
        for (const auto& entry : s.panes) pictures = std::max(pictures, entry.second.received);
        std::printf(
            "p%zu: main pane p2 %lld ms after it turned louder (%lld after the bridge's "
            "layout), %lld of %lld ms then; %u composed pictures\n",
            i, static_cast<long long>((became - turned) / 1000000),
            static_cast<long long>((became - switched[i]) / 1000000),
            static_cast<long long>(onP2 / 1000000),
            static_cast<long long>((s.until - became) / 1000000), pictures);
    }
}

// Four participants; p0 presents a window of its screen. The others each
// see four panes: p0's content (the main pane) and the three other cameras,
// each by uid and frame code at 30 dB or more; p0 sees the other three. The
// composed picture is two cameras wide and three high (the main pane the
// left half, the others its right half in rows).
TEST_F(BridgeMediaVideoCall, FourSeeEveryPaneAndThePresentersScreenAsTheMainPane) {
    SKIP_UNDER_THREAD_SANITIZER();
    TestSupport::Xvfb display;
    ASSERT_TRUE(display.start("640x480x24"));
    startBridge(640, 720);
    const std::vector<PeerPlan> plans = {{700, 8000, 0, true},
                                         {1100, 8000, 5000, false},
                                         {1700, 8000, 10000, false},
                                         {2300, 8000, 15000, false}};
    call(plans, 20, display.display());
    if (HasFatalFailure()) return;
    EXPECT_TRUE(TestSupport::waitFor([&] { return flowing(50); }, std::chrono::seconds(60)))
        << root;
    const std::vector<PeerSeen> seen = finish();
    for (size_t i = 0; i < plans.size(); ++i) {
        std::set<uint32_t> others;
        for (size_t j = 0; j < plans.size(); ++j) {
            if (j != i) others.insert(uids[j]);
        }
        const LayoutSeen layout = seen[i].steadyLayout(others, stopAt);
        EXPECT_EQ(layout.uids, others) << folder(i);
        for (size_t j = 0; j < plans.size(); ++j) {
            if (j != i) expectCameraPane(seen, plans, i, j);
        }
        const auto content = seen[i].panes.find({uids[0], true});
        if (i == 0) {
            EXPECT_EQ(content, seen[i].panes.end()) << "the presenter sees its own content";
            continue;
        }
        EXPECT_EQ(seen[i].panes.size(), 4u) << folder(i);
        EXPECT_EQ(layout.main, uids[0]) << "p" << i << "'s main pane is the content";
        ASSERT_NE(content, seen[i].panes.end()) << "p" << i << " has no content pane";
        const PaneLine& p = content->second;
        EXPECT_GE(p.coded, 20u) << "p" << i << " sees the content";
        EXPECT_EQ(p.medianCode / kCodeSpan, kContentCodes / kCodeSpan) << "p" << i;
        EXPECT_GE(p.medianPsnr, 30.0) << "p" << i << " sees the content";
    }
}

// One participant with two bots: it hears both bots' tones and sees both
// bots' cameras by uid; it starts quieter than both and, turning its tone
// louder, becomes the one the bridge names the loudest (its own picture
// never shows to itself). Light enough for every build.
TEST_F(BridgeMediaVideoCall, OneWithTwoBotsTurnsLouderThanBoth) {
    // The bots' cameras (176 x 144) side by side, unscaled.
    startBridge(352, 144);
    ASSERT_TRUE(endpoint->addBot("bot-a", 1100, 3000));
    ASSERT_TRUE(endpoint->addBot("bot-b", 1700, 2000));
    call({{700, 1000, 0, false}}, 20);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(TestSupport::waitFor([&] { return flowing(100); }, std::chrono::seconds(60)))
        << root;
    EXPECT_TRUE(TestSupport::waitFor([&] { return endpoint->loudestSpeaker() == "bot-a"; },
                                     std::chrono::seconds(20)))
        << endpoint->loudestSpeaker();
    std::ofstream(folder(0) + "/commands", std::ios::app) << "tone-level 24000\n";
    EXPECT_TRUE(TestSupport::waitFor([&] { return endpoint->loudestSpeaker() == "p0"; },
                                     std::chrono::seconds(20)))
        << "the bridge names the louder participant loudest: " << endpoint->loudestSpeaker();
    const std::vector<PeerSeen> seen = finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].toneLevels.count(24000), 1u) << "p0 turned its tone louder";
    const std::set<uint32_t> bots = {endpoint->uid("bot-a"), endpoint->uid("bot-b")};
    EXPECT_EQ(seen[0].steadyLayout(bots, stopAt).uids, bots) << folder(0);
    for (uint32_t uid : bots) {
        const auto pane = seen[0].panes.find({uid, false});
        ASSERT_NE(pane, seen[0].panes.end()) << "no pane of the bot " << uid;
        EXPECT_GE(pane->second.coded, 10u) << "the bot " << uid;
    }
    const std::vector<int16_t> tap = readTap(folder(0) + "/a-tap.raw");
    ASSERT_GT(tap.size(), static_cast<size_t>(4 * kRate)) << folder(0);
    EXPECT_GE(heardSeconds(tap, 1100, -12), 1.5) << "p0 misses bot-a";
    EXPECT_GE(heardSeconds(tap, 1700, -12), 1.5) << "p0 misses bot-b";
    EXPECT_LT(shareDb(tap, 700), -25) << "p0 hears itself";
}

}  // namespace
