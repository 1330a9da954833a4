// Two media-peer processes call each other on loopback, once on host
// candidates and once through coturn only, with DTLS-SRTP: each hears the
// other's tone, the pictures come through with their codes at 30 dB or
// better, peer a's digits reach peer b, b steers a's pointer while a grants
// it control and not after, and a capture of the loopback interface shows
// no plain RTP payload and nothing but STUN, DTLS, ChannelData, SRTP, SRTCP
// and the video encoders' FEC over SRTP. On host candidates peer a receives
// audio before the descriptions are traded (as a call's session layer opens
// its receive entries), and b sends it 3 s of a stranger's clear tone before
// answering: a drops it unplayed, and the call goes on as before.
// A share with the machine's sound: peer a shares its window with the sound
// on while a tone plays on its PulseAudio sink (a private daemon); b's
// content sound holds that tone and not a's microphone, which b hears once,
// in the call's audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/desktop.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

using namespace MediaPeer;

std::string program() {
    const char* binary = std::getenv("VN_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/tools/media-peer/media-peer";
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return out;
}

// The first output line that begins with the prefix ("" when none).
std::string lineStarting(const std::vector<std::string>& output, const std::string& prefix) {
    for (const std::string& line : output) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

double figureAfter(const std::string& line, const std::string& word) {
    const size_t at = line.find(" " + word + " ");
    return at == std::string::npos ? -1e9 : std::atof(line.c_str() + at + word.size() + 2);
}

std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

struct CaptureVerdict {
    std::map<std::string, size_t> kinds;
    std::set<int> rtpPorts;
    // The first bytes of a few datagrams of no known kind, with their ports,
    // so that a failure says what they were.
    std::vector<std::string> unknown;
};

// line: destination port, payload in hex, source port (tab-separated).
void noteUnknown(CaptureVerdict* v, const std::string& line) {
    const size_t tab = line.find('\t'), last = line.rfind('\t');
    if (v->unknown.size() >= 8 || tab == last) return;
    v->unknown.push_back(line.substr(last + 1) + " -> " + line.substr(0, tab) + ": " +
                         line.substr(tab + 1, std::min<size_t>(120, last - tab - 1)));
}

// Every UDP datagram of the capture by kind (a ChannelData frame by what it
// carries as well), and the ports raw RTP went to.
// The capture holds every test's loopback traffic, and another test's socket
// may have the same port number on another address: the peers' datagrams are
// those from or to a peer's socket (its address and one of its ports), and,
// through a TURN server, those between two of the server's relay ports.
std::string portSet(const std::vector<std::string>& ports) {
    std::string set;
    for (const std::string& p : ports) set += (set.empty() ? "" : ", ") + p;
    return "{" + set + "}";
}

std::string peerFilter(const std::string& address, const std::vector<std::string>& ports,
                       const std::string& relayRange) {
    const std::string set = portSet(ports);
    std::string filter = "(ip.src == " + address + " && udp.srcport in " + set +
                         ") || (ip.dst == " + address + " && udp.dstport in " + set + ")";
    if (!relayRange.empty()) {
        filter += " || (ip.src == 127.0.0.1 && ip.dst == 127.0.0.1 && udp.srcport in {" +
                  relayRange + "} && udp.dstport in {" + relayRange + "})";
    }
    return "\"" + filter + "\"";
}

CaptureVerdict classifyCapture(const std::string& pcap, const std::string& filter) {
    CaptureVerdict v;
    std::istringstream text(
        run("tshark -r " + TestSupport::shellQuoted(pcap) + " -Y " + filter +
            " -T fields -e udp.dstport -e udp.payload -e udp.srcport 2>/dev/null"));
    for (std::string line; std::getline(text, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const size_t end = line.find('\t', tab + 1);
        std::vector<uint8_t> bytes;
        if (!parseHex(line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1), &bytes))
            continue;
        const DatagramKind kind = classifyDatagram(bytes.data(), bytes.size());
        ++v.kinds[datagramKindName(kind)];
        if (kind == DatagramKind::Rtp) v.rtpPorts.insert(std::atoi(line.c_str()));
        if (kind == DatagramKind::Other) noteUnknown(&v, line);
        if (kind == DatagramKind::ChannelData) {
            const std::vector<uint8_t> inner = channelDataContent(bytes.data(), bytes.size());
            const DatagramKind innerKind = classifyDatagram(inner.data(), inner.size());
            ++v.kinds[std::string("ChannelData/") + datagramKindName(innerKind)];
            if (innerKind == DatagramKind::Other) noteUnknown(&v, line);
        }
    }
    return v;
}

std::vector<RtpFields> dissectedRtp(const std::string& pcap, const std::set<int>& ports,
                                    const std::string& filter) {
    std::string decodeAs;
    for (int port : ports) decodeAs += " -d udp.port==" + std::to_string(port) + ",rtp";
    std::istringstream text(run("tshark -r " + TestSupport::shellQuoted(pcap) + decodeAs + " -Y " +
                                filter +
                                " -T fields -e rtp.ssrc -e rtp.seq -e rtp.payload"
                                " -e srtp.enc_payload -e srtp.auth_tag"
                                " 2>/dev/null"));
    std::vector<RtpFields> out;
    for (std::string line; std::getline(text, line);) {
        RtpFields f;
        if (parseTsharkRtpLine(line, &f)) out.push_back(std::move(f));
    }
    return out;
}

struct Case {
    const char* name;
    bool relayed;
    bool stranger;  // b plays the stranger before answering (host candidates only)
};

class MediaPeerCall : public ::testing::TestWithParam<Case> {};

TEST_P(MediaPeerCall, TonesPicturesDigitsAndSealedMedia) {
    const Case c = GetParam();
    const std::string folder = TestSupport::makeTempFolder("media-peer-call");
    ASSERT_EQ(mkfifo((folder + "/a-to-b").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/b-to-a").c_str(), 0600), 0);
    TestSupport::CoturnService turn;
    std::vector<std::string> turnArguments;
    if (c.relayed) {
        ASSERT_TRUE(turn.start()) << turn.error();
        const std::string passwordFile = folder + "/turn-password";
        std::ofstream(passwordFile) << turn.password() << "\n";
        turnArguments = {"--turn",    std::to_string(turn.port()), "--turn-user",
                         turn.user(), "--turn-password-file",      passwordFile};
    }
    // Full size outside CI runs.
    const bool full = std::getenv("VN_MEDIA_PEER_FULL_SIZE") != nullptr;
    const char* size = full ? "1280x720" : "320x240";
    // Peer a's content: painted on a display of the test's own, grabbed off it.
    TestSupport::Xvfb display;
    ASSERT_TRUE(display.start(full ? "1280x720x24" : "640x480x24"));
    const std::string pcap = folder + "/lo.pcapng";
    TestSupport::ChildProcess capture;
    const bool capturing = capture.start({"dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", pcap}, {},
                                         folder + "/dumpcap.out") &&
                           TestSupport::waitFor([&] {
                               std::ifstream f(pcap);
                               return f.good() || !capture.running();
                           }) &&
                           capture.running();

    TestSupport::ChildProcess a, b;
    std::vector<std::string> argsA = {program(),
                                      "--role",
                                      "a",
                                      "--sdp-out",
                                      folder + "/a-to-b",
                                      "--sdp-in",
                                      folder + "/b-to-a",
                                      "--out",
                                      folder,
                                      "--video",
                                      size,
                                      "--tone",
                                      "1000",
                                      "--dtmf",
                                      "159",
                                      "--content-display",
                                      display.display()};
    std::vector<std::string> argsB = {
        program(),  "--role",           "b",     "--sdp-out", folder + "/b-to-a",
        "--sdp-in", folder + "/a-to-b", "--out", folder,      "--video",
        size,       "--tone",           "1500"};
    for (auto* args : {&argsA, &argsB}) {
        for (const char* option : {"--until-enough", "--remote-control"}) {
            args->push_back(option);
            args->push_back("yes");
        }
    }
    argsA.insert(argsA.end(), turnArguments.begin(), turnArguments.end());
    argsB.insert(argsB.end(), turnArguments.begin(), turnArguments.end());
    constexpr const char* kStrangerTone = "2300";  // apart from both tones and their sums
    if (c.stranger) {
        argsA.insert(argsA.end(), {"--receive-early", "yes", "--stranger-tone", kStrangerTone});
        argsB.insert(argsB.end(), {"--stranger-tone", kStrangerTone});
    }
    ASSERT_TRUE(a.start(argsA, {}, folder + "/a.out"));
    ASSERT_TRUE(b.start(argsB, {}, folder + "/b.out"));
    ASSERT_TRUE(a.waitExit(std::chrono::seconds(120)));
    ASSERT_TRUE(b.waitExit(std::chrono::seconds(30)));
    capture.stop();
    const std::vector<std::string> outA = lines(folder + "/a.out");
    const std::vector<std::string> outB = lines(folder + "/b.out");
    ASSERT_EQ(a.exitStatus(), 0) << folder;
    ASSERT_EQ(b.exitStatus(), 0) << folder;
    for (const auto* output : {&outA, &outB}) {
        EXPECT_EQ(lineStarting(*output, "ready"), "ready yes") << folder;
        for (const char* leg : {"audio", "camera", "content"}) {
            const std::string line = lineStarting(*output, std::string("leg ") + leg);
            EXPECT_NE(line.find(" ice yes "), std::string::npos) << line;
            EXPECT_NE(line.find(" keyed yes "), std::string::npos) << line;
            if (c.relayed) {
                EXPECT_GE(figureAfter(line, "channel"), 0x4000) << line;
            }
        }
    }
    // Each render tap holds the other's tone, 20 dB over the rest, for a
    // second at least. The median over the sounding blocks is printed but
    // not asked: a tap starved by a loaded machine (sanitizer builds, many
    // tests at once) has gaps and glitched blocks between clean ones.
    for (const auto& [output, prefix] :
         {std::make_pair(&outA, "tone heard 1500"), std::make_pair(&outB, "tone heard 1000")}) {
        const std::string line = lineStarting(*output, prefix);
        EXPECT_GE(figureAfter(line, "clean"), 1.0) << folder << ": " << line;
        EXPECT_GE(figureAfter(line, "sounding"), 1.0) << line;
    }
    // b's pointer moved a's pointer while control was granted (to within a
    // pixel of 120,90), and not after it was revoked (200,150 was sent then).
    const std::string granted = lineStarting(outA, "pointer granted-at");
    const std::string revoked = lineStarting(outA, "pointer revoked-at");
    int gx = -1, gy = -1, rx = -1, ry = -1;
    ASSERT_EQ(std::sscanf(granted.c_str(), "pointer granted-at %d %d", &gx, &gy), 2) << folder;
    ASSERT_EQ(std::sscanf(revoked.c_str(), "pointer revoked-at %d %d", &rx, &ry), 2) << folder;
    EXPECT_NEAR(gx, 120, 1);
    EXPECT_NEAR(gy, 90, 1);
    EXPECT_EQ(rx, gx);
    EXPECT_EQ(ry, gy);
    if (c.stranger) {
        // b's stranger packets all reached a's audio port before ICE could
        // complete (b answered only after them), and a dropped them as early
        // and played none.
        int sent = 0;
        ASSERT_EQ(
            std::sscanf(lineStarting(outB, "stranger sent").c_str(), "stranger sent %d", &sent), 1)
            << folder;
        EXPECT_GE(sent, 100);
        const std::string audio = lineStarting(outA, "leg audio");
        EXPECT_GE(figureAfter(audio, "early"), sent) << audio;
        const std::string stranger =
            lineStarting(outA, std::string("stranger tone ") + kStrangerTone);
        EXPECT_EQ(figureAfter(stranger, "clean"), 0.0) << folder << ": " << stranger;
    }
    // Peer a's digits reached peer b as telephone events.
    EXPECT_EQ(lineStarting(outB, "events"), "events 1 5 9") << folder;
    // Pictures by code: b sees a's camera and content, a sees b's camera.
    const std::pair<const std::vector<std::string>*, const char*> pictures[] = {
        {&outB, "pictures camera-a"}, {&outB, "pictures content"}, {&outA, "pictures camera-b"}};
    for (const auto& [output, prefix] : pictures) {
        const std::string line = lineStarting(*output, prefix);
        // Each peer waits for 20 of each before the call ends.
        EXPECT_GE(figureAfter(line, "coded"), 20) << prefix << ": " << line;
        EXPECT_GE(figureAfter(line, "min-psnr"), 30) << line;
    }
    VN_REQUIRE_PEER(capturing, "dumpcap could not capture on lo (see " + folder + "/dumpcap.out)");
    std::vector<std::string> ports;
    for (const auto* output : {&outA, &outB}) {
        std::istringstream list(lineStarting(*output, "ports ").substr(6));
        for (std::string port; list >> port;) ports.push_back(port);
    }
    ASSERT_FALSE(ports.empty());
    const std::string address =
        lineStarting(outA, "address ")
            .substr(std::min<size_t>(8, lineStarting(outA, "address ").size()));
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(lineStarting(outB, "address "), "address " + address);
    const std::string relayRange =
        c.relayed ? std::to_string(turn.minRelayPort()) + ".." + std::to_string(turn.maxRelayPort())
                  : std::string();
    const std::string filter = peerFilter(address, ports, relayRange);
    const CaptureVerdict v = classifyCapture(pcap, filter);
    std::string kinds;
    for (const auto& [kind, count] : v.kinds) kinds += kind + "=" + std::to_string(count) + " ";
    RecordProperty("wire_kinds", kinds);
    std::string unknown;
    for (const std::string& line : v.unknown) unknown += "\n  " + line;
    for (const auto& [kind, count] : v.kinds) {
        // The media layer's wake datagram never leaves the host; the video
        // encoders' FEC packets are made over the sealed packets.
        const bool allowed = kind == "local wake" || kind == "STUN" || kind == "DTLS" ||
                             kind == "RTP" || kind == "SRTCP" || kind == "FEC" ||
                             kind == "ChannelData" || kind == "ChannelData/STUN" ||
                             kind == "ChannelData/DTLS" || kind == "ChannelData/RTP" ||
                             kind == "ChannelData/SRTCP" || kind == "ChannelData/FEC";
        EXPECT_TRUE(allowed) << kind << " x" << count << " in " << kinds
                             << "\nunknown (ports, first bytes):" << unknown;
    }
    EXPECT_GT(v.kinds.count("SRTCP") + v.kinds.count("ChannelData/SRTCP"), 0u) << kinds;
    std::vector<RtpFields> recorded;
    for (const char* name : {"a-audio", "a-camera", "a-content", "b-audio", "b-camera"}) {
        const std::vector<RtpFields> one = readRtpFile(folder + "/" + name + ".rtp");
        EXPECT_FALSE(one.empty()) << name;
        recorded.insert(recorded.end(), one.begin(), one.end());
    }
    const ProtectionCheck check = checkProtection(recorded, dissectedRtp(pcap, v.rtpPorts, filter));
    EXPECT_GT(check.compared, 100u) << kinds;
    EXPECT_EQ(check.plainOnWire, 0u);
    EXPECT_EQ(check.wrongLength, 0u);
}

// a shares its window with the machine's sound while its speaker plays b's
// voice on the same sink (as a desktop's does): b's content sound holds the
// sink's other tone, and neither a's microphone nor b's own voice.
TEST(MediaPeerShareSound, TheSinksToneReachesTheFarEndsContentSoundAndTheMicrophoneDoesNot) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio") && TestSupport::haveProgram("paplay"))
        << "install pulseaudio pulseaudio-utils";
    const std::string folder = TestSupport::makeTempFolder("media-peer-share-sound");
    ASSERT_EQ(mkfifo((folder + "/a-to-b").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/b-to-a").c_str(), 0600), 0);
    TestSupport::PulseAudioService sound("vn-share-sound-");
    ASSERT_TRUE(sound.start()) << sound.error();
    const std::string server = "PULSE_SERVER=" + sound.value("PULSE_SERVER");
    // What the machine plays: a tone apart from both microphones' tones
    // (1000 and 1500 Hz) and their sums, longer than any call.
    constexpr int kSinkTone = 2500;
    const std::vector<int16_t> tone = sineTone(48000, 120, kSinkTone, 8000);
    const std::string raw = folder + "/sink-tone.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()),
               static_cast<std::streamsize>(tone.size() * sizeof(int16_t)));
    TestSupport::ChildProcess player;
    ASSERT_TRUE(
        player.start({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=1", raw},
                     {server}, folder + "/paplay.out"));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::string inputs;
        TestSupport::runCommand(
            "env " + TestSupport::shellQuoted(server) + " pactl list short sink-inputs", &inputs);
        return !inputs.empty() || !player.running();
    }));
    ASSERT_TRUE(player.running()) << folder;
    TestSupport::Xvfb display;
    ASSERT_TRUE(display.start("640x480x24"));

    TestSupport::ChildProcess a, b;
    const std::vector<std::string> common = {"--out",          folder, "--video",       "320x240",
                                             "--until-enough", "yes",  "--share-sound", "yes"};
    std::vector<std::string> argsA = {
        program(),          "--role", "a",    "--sdp-out",         folder + "/a-to-b", "--sdp-in",
        folder + "/b-to-a", "--tone", "1000", "--content-display", display.display()};
    std::vector<std::string> argsB = {program(),
                                      "--role",
                                      "b",
                                      "--sdp-out",
                                      folder + "/b-to-a",
                                      "--sdp-in",
                                      folder + "/a-to-b",
                                      "--tone",
                                      "1500",
                                      "--content-tone",
                                      std::to_string(kSinkTone)};
    argsA.insert(argsA.end(), common.begin(), common.end());
    argsB.insert(argsB.end(), common.begin(), common.end());
    // Only a's grab and a's speaker reach the daemon; both microphones stay
    // in memory.
    ASSERT_TRUE(a.start(argsA, {server}, folder + "/a.out"));
    ASSERT_TRUE(b.start(argsB, {"PULSE_SERVER"}, folder + "/b.out"));
    ASSERT_TRUE(a.waitExit(std::chrono::seconds(120)));
    ASSERT_TRUE(b.waitExit(std::chrono::seconds(30)));
    player.stop();
    const std::vector<std::string> outA = lines(folder + "/a.out");
    const std::vector<std::string> outB = lines(folder + "/b.out");
    ASSERT_EQ(a.exitStatus(), 0) << folder;
    ASSERT_EQ(b.exitStatus(), 0) << folder;
    for (const auto* output : {&outA, &outB}) {
        const std::string line = lineStarting(*output, "leg content-sound");
        EXPECT_NE(line.find(" ice yes "), std::string::npos) << line;
        EXPECT_NE(line.find(" keyed yes "), std::string::npos) << line;
    }
    EXPECT_FALSE(readRtpFile(folder + "/a-content-sound.rtp").empty()) << folder;
    // b's content sound holds the sink's tone, 20 dB over the rest for a
    // second at least ...
    const std::string sink = lineStarting(outB, "content sound " + std::to_string(kSinkTone) + " ");
    EXPECT_GE(figureAfter(sink, "clean"), 1.0) << folder << ": " << sink;
    EXPECT_GE(figureAfter(sink, "sounding"), 1.0) << sink;
    // ... and not a's microphone: that tone stands far under the rest there
    // and is never clean, while b hears it once, in the call's audio.
    const std::string voice = lineStarting(outB, "content sound 1000 ");
    EXPECT_LE(figureAfter(voice, "dominance"), -20.0) << folder << ": " << voice;
    EXPECT_EQ(figureAfter(voice, "clean"), 0.0) << voice;
    const std::string heard = lineStarting(outB, "tone heard 1000");
    EXPECT_GE(figureAfter(heard, "clean"), 1.0) << folder << ": " << heard;
    // b's voice, which a plays on the sink it grabs, stays out of what a
    // shares: 40 dB under the rest at least, never clean.
    const std::string echo = lineStarting(outB, "content sound 1500 ");
    EXPECT_LE(figureAfter(echo, "dominance"), -40.0) << folder << ": " << echo;
    EXPECT_EQ(figureAfter(echo, "clean"), 0.0) << echo;
    RecordProperty("content_sound", sink + " / " + voice + " / " + echo);
}

INSTANTIATE_TEST_SUITE_P(Loopback, MediaPeerCall,
                         ::testing::Values(Case{"host", false, true}, Case{"relay", true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
