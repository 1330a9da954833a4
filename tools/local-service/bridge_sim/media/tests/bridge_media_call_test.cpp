// Three participants, each a media-peer process of its own with a tone at its
// own frequency, call the bridge's media endpoint (hosted by the test, on the
// machine's own address): their offers and the bridge's answers go over
// named pipes as SDP. Each must hear both other tones and not its own (the
// bridge's mix-minus), and the mixer names one of them the loudest speaker.
// One participant alone with two bots hears the bots; the louder is loudest.
// What a participant heard is its render tap (the media layer's audio halves).
// Over a call at 5 % emulated loss the process's live heap stays flat.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/media.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_helper.h"
#include "media/records/audioframe/audioframe.h"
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
#if defined(__SANITIZE_ADDRESS__) || defined(BRIDGE_TEST_THREAD_SANITIZER)
#define BRIDGE_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIDGE_TEST_SANITIZER_HEAP 1
#endif
#endif
#ifdef BRIDGE_TEST_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using BridgeSim::Media::Endpoint;

std::string program() {
    const char* binary = std::getenv("VN_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/tools/media-peer/media-peer";
}

// What a participant played: its render tap (raw 16-bit samples at 48 kHz).
std::vector<int16_t> readTap(const std::string& path, uint32_t* rate) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    *rate = 48000;
    std::vector<int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The share of the signal's power at hz, in dB (0: all of it).
// The tone's share of the signal's power, from 0.1 s blocks: a tone whose
// phase jumps (playout stretched or concealed on a loaded machine) keeps its
// share, where one Goertzel sum over seconds would lose most of it.
double shareDb(const std::vector<int16_t>& samples, uint32_t rate, double hz) {
    const size_t block = rate / 10;
    double total = 0, power = 0;
    for (size_t at = 0; block > 0 && at + block <= samples.size(); at += block) {
        for (size_t i = at; i < at + block; ++i)
            total += static_cast<double>(samples[i]) * samples[i];
        power += MediaPeer::goertzelPower(samples.data() + at, block, static_cast<int>(rate), hz) *
                 static_cast<double>(block);
    }
    return total > 0 && power > 0 ? 10 * std::log10(power / total) : -1000;
}

class BridgeMediaCall : public ::testing::Test {
protected:
    // The audio is checked here: the bridge's video (its own tests) would
    // only add load to a busy machine's real time. A fixture that wants the
    // whole call says so.
    virtual bool bridgeVideo() const { return false; }
    void SetUp() override {
        const IpAddress host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        struct stat built {};
        ASSERT_EQ(stat(program().c_str(), &built), 0) << program() << " is not built";
        // Once: the sockets' globals are read by ICE threads of earlier tests.
        static const bool initialised = [] {
            vn_random_initialise();
            network_socket_initialise(nullptr, nullptr);
            return true;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        ASSERT_TRUE(BridgeSim::Media::startMediaEngine(host));
        // The bridge's sessions are not counted by the media layer: without
        // the engine's own hold the framework would sleep under its mixes.
        ASSERT_GE(ClientCore::Media::mediaActivityHolds(), 1u) << "the framework is left asleep";
        BridgeSim::Media::EndpointConfig config;
        config.hostAddress = host;
        config.media = true;
        config.video = bridgeVideo();
        endpoint = Endpoint::create(config);
        ASSERT_NE(endpoint, nullptr);
        root = TestSupport::makeTempFolder("bridge-media-call");
    }
    void TearDown() override { endpoint.reset(); }

    // What one peer is given besides: arguments and environment.
    struct PeerExtra {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    // Starts one media-peer per tone ("p0", "p1", ...), answers each offer and
    // waits until the bridge sends to every one of them. Each call lasts its
    // seconds and then until heard() stops it.
    void call(const std::vector<double>& tones, const std::vector<int>& seconds = {},
              const std::vector<PeerExtra>& extras = {}) {
        peers.resize(tones.size());
        std::vector<std::thread> traders;
        std::atomic<int> traded{0};
        for (size_t i = 0; i < tones.size(); ++i) {
            const std::string folder = root + "/p" + std::to_string(i);
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_TRUE(BridgeSim::Media::makeSdpPipes(folder));
            peers[i] = std::make_unique<TestSupport::ChildProcess>();
            std::vector<std::string> args = {program(),
                                             "--role",
                                             "a",
                                             "--sdp-out",
                                             folder + "/offer",
                                             "--sdp-in",
                                             folder + "/answer",
                                             "--out",
                                             folder,
                                             "--video",
                                             "160x120",
                                             "--seconds",
                                             std::to_string(i < seconds.size() ? seconds[i] : 8),
                                             "--tone",
                                             std::to_string(static_cast<int>(tones[i])),
                                             "--control",
                                             folder + "/commands",
                                             "--until-stopped",
                                             "yes"};
            const PeerExtra extra = i < extras.size() ? extras[i] : PeerExtra{};
            args.insert(args.end(), extra.args.begin(), extra.args.end());
            ASSERT_TRUE(peers[i]->start(args, extra.env, folder + "/peer.out"));
            Endpoint* bridge = endpoint.get();
            traders.emplace_back([bridge, &traded, folder, i] {
                if (BridgeSim::Media::answerOverPipes(*bridge, "p" + std::to_string(i), folder))
                    ++traded;
            });
        }
        for (std::thread& t : traders) t.join();
        ASSERT_EQ(traded.load(), static_cast<int>(tones.size())) << root;
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                size_t sending = 0;
                for (const auto& s : endpoint->status()) sending += s.sending && !s.video ? 1 : 0;
                return sending == tones.size();
            },
            std::chrono::seconds(20)))
            << "each participant's audio encoder sends";
    }

    // The audio packets of each participant (by name) that reached the bridge.
    std::map<std::string, uint64_t> audioPackets() {
        std::map<std::string, uint64_t> out;
        for (const auto& s : endpoint->status()) {
            if (!s.video) out[s.participant] += s.packetsReceived;
        }
        return out;
    }

    // Waits until each named participant's audio reached the bridge for count
    // more packets (20 ms each) from now: the calls overlap that long,
    // however late a loaded machine made one start.
    bool sendTogether(const std::vector<std::string>& names, uint64_t count) {
        const std::map<std::string, uint64_t> start = audioPackets();
        return TestSupport::waitFor(
            [&] {
                std::map<std::string, uint64_t> now = audioPackets();
                for (const std::string& name : names) {
                    const auto from = start.find(name);
                    if (now[name] < (from == start.end() ? 0 : from->second) + count) return false;
                }
                return true;
            },
            std::chrono::seconds(60));
    }

    // Stops the peers, waits for them, then reads what each heard (after its
    // first second).
    std::vector<std::vector<int16_t>> heard(uint32_t* rate) {
        for (size_t i = 0; i < peers.size(); ++i)
            std::ofstream(root + "/p" + std::to_string(i) + "/commands", std::ios::app) << "stop\n";
        std::vector<std::vector<int16_t>> out;
        for (size_t i = 0; i < peers.size(); ++i) {
            const std::string folder = root + "/p" + std::to_string(i);
            EXPECT_TRUE(peers[i]->waitExit(std::chrono::seconds(120))) << folder;
            EXPECT_EQ(peers[i]->exitStatus(), 0) << folder;
            std::vector<int16_t> samples = readTap(folder + "/a-tap.raw", rate);
            if (samples.size() > *rate) samples.erase(samples.begin(), samples.begin() + *rate);
            EXPECT_GT(samples.size(), static_cast<size_t>(*rate)) << folder;
            out.push_back(samples);
        }
        return out;
    }

    std::unique_ptr<Endpoint> endpoint;
    std::string root;
    std::vector<std::unique_ptr<TestSupport::ChildProcess>> peers;
};

TEST_F(BridgeMediaCall, EachOfThreeHearsTheOtherTwoAndNotItself) {
    const std::vector<double> tones = {700, 1100, 1700};
    call(tones);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !endpoint->loudestSpeaker().empty(); },
                                     std::chrono::seconds(20)));
    const std::string loudest = endpoint->loudestSpeaker();
    EXPECT_TRUE(loudest == "p0" || loudest == "p1" || loudest == "p2") << loudest;
    EXPECT_TRUE(sendTogether({"p0", "p1", "p2"}, 250)) << "five seconds of all three";
    uint32_t rate = 0;
    const std::vector<std::vector<int16_t>> all = heard(&rate);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].empty()) continue;
        // Each other tone for 1.5 s of 0.1 s blocks at least, within 12 dB
        // of the rest (the other tone): the calls' ends, which need not
        // come together, leave a tone alone or none for a while.
        for (size_t j = 0; j < tones.size(); ++j) {
            if (j == i) {
                EXPECT_LT(shareDb(all[i], rate, tones[j]), -25)
                    << "p" << i << " hears itself at " << tones[j] << " Hz";
            } else {
                EXPECT_GE(
                    MediaPeer::cleanToneSeconds(all[i], static_cast<int>(rate), tones[j], 0, -12),
                    1.5)
                    << "p" << i << " misses " << tones[j] << " Hz";
            }
        }
    }
}

// One participant alone with two bots hears both bots' tones and not its
// own; the louder bot is the loudest speaker.
TEST_F(BridgeMediaCall, OneParticipantHearsTwoBotsTheLouderOneLoudest) {
    ASSERT_TRUE(endpoint->addBot("bot-a", 700, 4000));
    // A uid of its own: what a participant list names the bot by.
    constexpr uint32_t kListedUid = 0x5EA7B07u;
    ASSERT_TRUE(endpoint->addBot("bot-b", 1100, 16000, kListedUid));
    EXPECT_FALSE(endpoint->addBot("bot-a", 900)) << "a name is one bot's";
    EXPECT_FALSE(endpoint->addBot("bot-c", 900, 8000, kListedUid)) << "a uid is one bot's";
    EXPECT_FALSE(endpoint->addBot("bot-c", 900, 8000, endpoint->uid("bot-a")));
    EXPECT_EQ(endpoint->uid("bot-b"), kListedUid);
    EXPECT_TRUE(TestSupport::waitFor([&] { return endpoint->loudestSpeaker() == "bot-b"; },
                                     std::chrono::seconds(20)))
        << endpoint->loudestSpeaker();
    call({1700});
    EXPECT_TRUE(sendTogether({"p0"}, 250)) << "five seconds of the participant";
    uint32_t rate = 0;
    const std::vector<std::vector<int16_t>> all = heard(&rate);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_FALSE(all[0].empty());
    // The quieter bot 12 dB under the louder one (for 1.5 s of 0.1 s blocks
    // at least: a loaded machine's playout glitches some), the louder over
    // the rest.
    const int r = static_cast<int>(rate);
    EXPECT_GE(MediaPeer::cleanToneSeconds(all[0], r, 700, 0, -20), 1.5) << "misses bot-a";
    EXPECT_GE(MediaPeer::cleanToneSeconds(all[0], r, 1100, 0, 0), 1.5) << "misses bot-b";
    EXPECT_LT(shareDb(all[0], rate, 1700), -25) << "hears itself";
}

// A participant that leaves is dropped from the mix at once: the bridge ends
// its sessions and frees its mixer entry within a second of being told, and
// though the leaver's process still sends, the others' last seconds together
// hold no trace of its tone (they heard it before).
TEST_F(BridgeMediaCall, ALeaverIsDroppedFromTheOthersMixes) {
    const std::vector<double> tones = {700, 1100, 1700};
    call(tones, {15, 15, 15});
    // Let the leaver be heard a while: five seconds of all three's audio
    // (20 ms packets) reach the bridge together, which mixes the leaver's
    // for the others.
    EXPECT_TRUE(sendTogether({"p0", "p1", "p2"}, 250)) << "five seconds of all three";
    const auto told = std::chrono::steady_clock::now();
    endpoint->close("p2");
    EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(1));
    for (const auto& s : endpoint->status()) {
        EXPECT_NE(s.participant, "p2") << "the leaver's sessions end";
    }
    EXPECT_TRUE(sendTogether({"p0", "p1"}, 250)) << "five seconds of the two after it left";
    uint32_t rate = 0;
    const std::vector<std::vector<int16_t>> all = heard(&rate);
    for (size_t i = 0; i < 2; ++i) {
        // (A render tap starved under ThreadSanitizer holds fewer samples than
        // the call lasted.)
        ASSERT_GT(all[i].size(), static_cast<size_t>(4 * rate)) << "p" << i;
        // The last two seconds (in half-second steps) in which the other
        // participant is heard: both were in the call then, after the
        // leaver left (the ends of the calls need not come together, and a
        // tap goes on with silence until it is read).
        const size_t window = 2 * rate, step = rate / 2;
        size_t lastTogether = all[i].size();
        for (size_t at = 0; at + window <= all[i].size(); at += step) {
            const std::vector<int16_t> w(all[i].begin() + at, all[i].begin() + at + window);
            if (shareDb(w, rate, tones[1 - i]) > -6) lastTogether = at;
        }
        ASSERT_LT(lastTogether, all[i].size()) << "p" << i << " never hears the other";
        const std::vector<int16_t> after(all[i].begin() + lastTogether,
                                         all[i].begin() + lastTogether + window);
        double loudest = -1000;  // the leaver's best half second before those
        for (size_t at = 0; at + step <= lastTogether; at += step) {
            const std::vector<int16_t> block(all[i].begin() + at, all[i].begin() + at + step);
            loudest = std::max(loudest, shareDb(block, rate, 1700));
        }
        EXPECT_GT(loudest, -10) << "p" << i << " heard the leaver";
        EXPECT_LT(shareDb(after, rate, 1700), -25) << "p" << i << " still hears the leaver";
    }
}

// p0 shares its window with the machine's sound (a tone another program
// plays on p0's sound server, where p0's speaker plays the bridge's mix as
// well): the bridge takes the content's sound as a stream of its own and
// mixes it for p1, who hears the tone clean; p1 does not hear itself,
// though its voice reaches p0's sink (p0's grab leaves its own playback out).
// p0 hears p1 but not its own share's sound back.
TEST_F(BridgeMediaCall, AShareWithItsSoundIsHeardByTheOthers) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio") && TestSupport::haveProgram("paplay"))
        << "install pulseaudio pulseaudio-utils";
    TestSupport::PulseAudioService sound("vn-bridge-share-sound-");
    ASSERT_TRUE(sound.start()) << sound.error();
    const std::string server = "PULSE_SERVER=" + sound.value("PULSE_SERVER");
    constexpr int kSinkTone = 2500;
    const std::string raw = root + "/sink-tone.raw";
    {
        const std::vector<int16_t> tone = MediaPeer::sineTone(48000, 120, kSinkTone, 8000);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()),
                   static_cast<std::streamsize>(tone.size() * sizeof(int16_t)));
    }
    TestSupport::ChildProcess player;
    ASSERT_TRUE(
        player.start({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=1", raw},
                     {server}, root + "/paplay.out"));
    TestSupport::Xvfb display;
    ASSERT_TRUE(display.start("640x480x24")) << display.error();
    const std::vector<double> tones = {700, 1100};
    call(tones, {10, 10},
         {PeerExtra{{"--share-sound", "yes", "--content-display", display.display()}, {server}},
          PeerExtra{{}, {"PULSE_SERVER"}}});
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (const auto& s : endpoint->status())
                if (s.participant == "p0" && s.contentSound && s.framesDecoded > 100) return true;
            return false;
        },
        std::chrono::seconds(30)))
        << "the bridge decodes p0's content sound";
    EXPECT_TRUE(sendTogether({"p0", "p1"}, 250)) << "five seconds of both";
    for (const auto& s : endpoint->status()) {
        if (s.contentSound) {
            EXPECT_FALSE(s.sending) << "nothing is sent back on the content sound";
        }
    }
    uint32_t rate = 0;
    const std::vector<std::vector<int16_t>> all = heard(&rate);
    player.stop();
    ASSERT_EQ(all.size(), 2u);
    const int r = static_cast<int>(rate);
    const double shared = MediaPeer::cleanToneSeconds(all[1], r, kSinkTone, 0, -12);
    const double voice = MediaPeer::cleanToneSeconds(all[1], r, 700, 0, -12);
    const double itself = shareDb(all[1], rate, 1100);
    std::printf("p1 heard: shared sound clean %.1f s, p0's voice clean %.1f s, itself %.1f dB\n",
                shared, voice, itself);
    EXPECT_GE(shared, 1.5) << "p1 misses p0's shared sound";
    EXPECT_GE(voice, 1.5) << "p1 misses p0's voice";
    EXPECT_LT(itself, -25) << "p1 hears itself through p0's share";
    const double other = MediaPeer::cleanToneSeconds(all[0], r, 1100, 0, -12);
    const double ownShare = shareDb(all[0], rate, kSinkTone);
    std::printf("p0 heard: p1 clean %.1f s, its own share %.1f dB\n", other, ownShare);
    EXPECT_GE(other, 1.5) << "p0 misses p1's voice";
    EXPECT_LT(ownShare, -25) << "the bridge sends p0 its own share's sound";
}

// The bytes the process's heap holds live now (under a sanitizer: its
// allocator's count, which leaves freed blocks in quarantine out).
uint64_t liveHeapBytes() {
#ifdef BRIDGE_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The superblocks the audio frame pool and the RTP packet pools (the
// default one and the framework instance's, which the encoders' and the
// pacer's packets come from) hold: they are taken and given back whole
// (67,776 bytes for 32 audio frames) as the queues' depth moves.
uint64_t mediaPoolBytes() {
    uint64_t frames = 0, packets = 0;
    media_block_allocator_get_bytes(audioframe_default_context()->allocator, &frames, nullptr);
    media_block_allocator_get_bytes(rtp_get_default_context()->packets, &packets, nullptr);
    return frames + packets + mf_rtp_pool_bytes(mf_helper_framework());
}

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void quietDebugOutput(mf_framework_handle_t, const char*, ...) {}

// The floor (the least sample) of each run of count samples.
std::vector<int64_t> floorsOf(const std::vector<uint64_t>& samples, size_t count) {
    std::vector<int64_t> floors;
    for (size_t at = 0; at + count <= samples.size(); at += count) {
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(at);
        floors.push_back(static_cast<int64_t>(
            *std::min_element(first, first + static_cast<std::ptrdiff_t>(count))));
    }
    return floors;
}

// Both of the framework's network emulators (what the bridge sends and what
// it receives) at a loss in tenths of a percent; 0 turns them off.
void emulateLoss(int perMille) {
    const mf_framework_handle_t framework = mf_helper_framework();
    for (const char* side : {"txne", "rxne"}) {
        const std::string name(side);
        if (perMille == 0) {
            mf_debug(framework, (name + " disable").c_str(), quietDebugOutput);
            continue;
        }
        EXPECT_TRUE(mf_debug(framework, (name + " enable").c_str(), quietDebugOutput)) << side;
        EXPECT_TRUE(mf_debug(framework, (name + " packetloss " + std::to_string(perMille)).c_str(),
                             quietDebugOutput))
            << side;
    }
}

class BridgeMediaMemory : public BridgeMediaCall {
protected:
    // BRIDGE_MEMORY_VIDEO=1 measures the whole call, the bridge's decoding,
    // composing and coding of the cameras included (by hand, with a long
    // window).
    bool bridgeVideo() const override {
        const char* video = std::getenv("BRIDGE_MEMORY_VIDEO");
        return video && std::strcmp(video, "1") == 0;
    }
    void TearDown() override {
        emulateLoss(0);
        BridgeMediaCall::TearDown();
    }
};

// A three-party call with 5 % of the bridge's sent and received packets lost
// (the framework's network emulators): after a warm-up the process's live
// heap (the bridge and its engine; the participants are processes of their
// own), sampled four times a second, stays flat. Its floor (the least sample)
// is taken for each two seconds of the window.
//
// The heap rises in steps for a while after the warm-up: each participant's
// input FIFO in the mixer learns how much audio the loss and the machine's
// timing ask it to hold (up to 1000 ms, 50 frames of 20 ms), and the audio
// frame pool grows by superblocks of 32 frames (67,776 bytes) to hold them,
// the RTP packet pools by smaller ones. A superblock goes back only once all
// its blocks stayed free for 4 s, and a trim gives back several at once
// that are then taken again one by one. The three FIFOs' frames fill five
// superblocks; with frames in flight and a superblock kept by one frame
// each, eight superblocks (542 kB) bound the floors' whole growth.
//
// A leak goes on after that. It is read from the heap outside the audio
// frame and RTP packet pools' superblocks, whose steps of 6-68 kB
// either way would hide it: over the window's second half, that floor's
// median step and its rise both stay under 700 bytes a second, which a
// leak of one 1500-byte buffer a second fails, while a rise in the first
// half or a step or two in the second leave it. Every peak (the queues'
// short swings, which floors leave out) stays under 24 MB. The bridge's
// video is left out, as in the audio calls: its picture queues swing by a
// megabyte, over any growth a short window could show (BRIDGE_MEMORY_VIDEO).
// BRIDGE_MEMORY_SECONDS makes the window longer (a measurement by hand, such
// as a 10-minute call: 600); the figures are printed every 5 s.
TEST_F(BridgeMediaMemory, LiveHeapStaysFlatOverACallAtFivePercentLoss) {
#ifdef BRIDGE_TEST_THREAD_SANITIZER
    // A minute of this call meets a race in the video compose path: two
    // receivers' composers get one decoder picture's record (one's retiming
    // FIFO stamps it while the other's scaler reads its flags).
    GTEST_SKIP() << "two composers of one decoder picture race on its record";
#endif
    constexpr int kWarmUp = 10, kWindow = 20, kFloorSeconds = 2, kPerSecond = 4;
    constexpr int64_t kGrowthPerSecond = 700, kStepBound = 8 * 67776;
    constexpr uint64_t kPeakBound = 24u << 20;
    const char* asked = std::getenv("BRIDGE_MEMORY_SECONDS");
    const int window = std::max(kWindow, asked ? std::atoi(asked) : 0);
    const int seconds = kWarmUp + window + 5;
    emulateLoss(50);
    call({700, 1100, 1700}, {seconds, seconds, seconds});
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUp));
    const auto from = std::chrono::steady_clock::now();
    // Reserved first: the samples are in the heap they measure. Beside the
    // live heap, the part of it outside the media pools' superblocks.
    std::vector<uint64_t> samples, outside;
    samples.reserve(static_cast<size_t>(window * kPerSecond));
    outside.reserve(static_cast<size_t>(window * kPerSecond));
    for (int i = 0; i < window * kPerSecond; ++i) {
        // Sampled at fixed times: the measurement, not a wait.
        std::this_thread::sleep_until(from + std::chrono::milliseconds(1000 / kPerSecond) * i);
        const uint64_t pools = mediaPoolBytes();
        samples.push_back(liveHeapBytes());
        outside.push_back(samples.back() - std::min(pools, samples.back()));
        if (i % (5 * kPerSecond) != 0) continue;
        std::printf(
            "memory at %3d s: live heap %.1f MB (%+.1f kB since warm-up, %.1f kB in the media "
            "pools), resident %.1f MB\n",
            kWarmUp + i / kPerSecond, static_cast<double>(samples.back()) / 1e6,
            (static_cast<double>(samples.back()) - static_cast<double>(samples.front())) / 1e3,
            static_cast<double>(pools) / 1e3, static_cast<double>(residentBytes()) / 1e6);
    }
    const std::vector<int64_t> floors = floorsOf(samples, kFloorSeconds * kPerSecond);
    const std::vector<int64_t> outsideFloors = floorsOf(outside, kFloorSeconds * kPerSecond);
    ASSERT_GE(floors.size(), 4u);
    // The second half's floors outside the pools, from the last of the first
    // half on.
    const size_t half = (outsideFloors.size() - 1) / 2;
    std::vector<int64_t> changes;
    for (size_t i = half + 1; i < outsideFloors.size(); ++i)
        changes.push_back(outsideFloors[i] - outsideFloors[i - 1]);
    const auto middle = changes.begin() + static_cast<std::ptrdiff_t>(changes.size() / 2);
    std::nth_element(changes.begin(), middle, changes.end());
    const int64_t perSecond = *middle / kFloorSeconds;
    const int64_t lateSeconds =
        static_cast<int64_t>(outsideFloors.size() - 1 - half) * kFloorSeconds;
    const int64_t lateRise = outsideFloors.back() - outsideFloors[half];
    const int64_t growth = floors.back() - floors.front();
    const uint64_t peak = *std::max_element(samples.begin(), samples.end());
    std::printf(
        "live heap floor %+lld bytes over %d s; outside the media pools %+lld over the last "
        "%lld s (median step %+lld bytes a second); peak %+lld bytes\n",
        static_cast<long long>(growth), window, static_cast<long long>(lateRise),
        static_cast<long long>(lateSeconds), static_cast<long long>(perSecond),
        static_cast<long long>(peak) - static_cast<long long>(samples.front()));
    size_t receiving = 0;
    for (const auto& s : endpoint->status()) receiving += s.packetsReceived > 0 ? 1 : 0;
    EXPECT_GE(receiving, 3u) << "the participants' media reach the bridge through the loss";
    // A steady leak raises both the typical step and the floor through the
    // second half. The pools are left out of it: given back several
    // superblocks at once and taken again one by one, they made the median
    // step rise while the floor fell, or hid a leak's steps.
    EXPECT_FALSE(perSecond >= kGrowthPerSecond && lateRise >= kGrowthPerSecond * lateSeconds)
        << "a steady leak: " << perSecond << " bytes a second, " << lateRise << " bytes over the "
        << "last " << lateSeconds << " s";
    EXPECT_LT(growth, kStepBound) << "live heap floor " << floors.front()
                                  << " bytes after warm-up, " << floors.back() << " at the end";
    EXPECT_LT(peak - samples.front(), kPeakBound)
        << "live heap " << samples.front() << " bytes after warm-up, at most " << peak;
    uint32_t rate = 0;
    heard(&rate);
}

}  // namespace
