// What two keyed sessions put on the wire, captured by dumpcap on the
// loopback interface and dissected by tshark: STUN, DTLS, SRTP and SRTCP
// only, nothing malformed, and the keys neither on the wire nor in any log or
// output line of the run. Three paths: ICE on host candidates with DTLS,
// ICE relayed through coturn (ChannelData around everything the sessions
// send to the server), and SDES without ICE.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
#include "common/vn_media_log/vn_media_log.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"

namespace {

using namespace RtpSessionTest;

std::string hex(const uint8_t* data, size_t length, bool upper, const char* separator) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        if (i && separator) out += separator;
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", data[i]);
        out += two;
    }
    return out;
}

std::string base64(const uint8_t* data, size_t length) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t n = static_cast<uint32_t>(data[i]) << 16 |
                           (i + 1 < length ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (i + 2 < length ? data[i + 2] : 0);
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < length ? table[n >> 6 & 63] : '=';
        out += i + 2 < length ? table[n & 63] : '=';
    }
    return out;
}

// Every spelling of a key (and of its first half, as a partial log line
// would show it) that must not appear anywhere.
std::vector<std::string> spellings(const CryptoAttribute& key) {
    std::vector<std::string> out;
    for (size_t length : {size_t{30}, size_t{16}, size_t{8}}) {
        for (bool upper : {false, true}) {
            out.push_back(hex(key.keySalt, length, upper, nullptr));
            out.push_back(hex(key.keySalt, length, upper, " "));
            out.push_back(hex(key.keySalt, length, upper, ":"));
        }
    }
    out.push_back(base64(key.keySalt, 30));
    out.push_back(base64(key.keySalt, 30).substr(0, 20));
    out.push_back(base64(key.keySalt, 16).substr(0, 20));
    return out;
}

// Standard output and error of the process sent to a file while it lives.
class OutputCapture {
public:
    explicit OutputCapture(const std::string& path) : m_path(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = dup(1);
        m_err = dup(2);
        FILE* file = std::fopen(path.c_str(), "w");
        if (file) {
            dup2(fileno(file), 1);
            dup2(fileno(file), 2);
            std::fclose(file);
        }
    }
    // A failing test shows what was printed meanwhile, its failures included.
    ~OutputCapture() {
        const std::string text = restore();
        if (::testing::Test::HasFailure()) std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::string restore() {
        if (m_out >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(m_out, 1);
            dup2(m_err, 2);
            close(m_out);
            close(m_err);
            m_out = m_err = -1;
        }
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_path;
    int m_out = -1;
    int m_err = -1;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) out.push_back(field);
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Installs the key for any SSRC; false when the suite does not protect.
bool keyed(vn_srtp* srtp, const CryptoAttribute& key) {
    const int profile = key.suite == CRYPTO_AES_CM_128_HMAC_SHA1_80   ? VN_SRTP_AES_128_CM_SHA1_80
                        : key.suite == CRYPTO_AES_CM_128_HMAC_SHA1_32 ? VN_SRTP_AES_128_CM_SHA1_32
                                                                      : VN_SRTP_NONE;
    return profile != VN_SRTP_NONE &&
           vn_srtp_set_key(srtp, 0, true, profile, key.keySalt,
                           static_cast<int>(CRYPTO_KEY_SALT_SIZE)) == VN_SRTP_OK;
}

// Whether the session's RTCP leaves keyed. The engine is ready once the
// media component's DTLS is done; the control component's may end later,
// and until then the session drops its reports.
bool rtcpKeyed(RtpSessionImplementation* session) {
    VnNamedMutexLock hold(session->rtcpMutex());
    return session->rtcp().sendProtected();
}

class WireCapture : public ::testing::Test {
protected:
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("dumpcap") && TestSupport::haveProgram("tshark"),
                        "dumpcap and tshark (Debian tshark) are needed");
        ASSERT_TRUE(Ice::initialise(nullptr));
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        m_folder = TestSupport::makeTempFolder("rtp_session_wire");
        ASSERT_FALSE(m_folder.empty());
    }

    // Starts dumpcap on lo for those UDP ports; false (with the reason) when
    // capturing is not permitted here.
    // A relay port range (first, last) joins the filter when given.
    // dumpcap says "Capturing on" before its filter sees every frame: the
    // capture counts as started once a probe datagram sent after that is in
    // its file (the probe's own port is in the filter and out of every read).
    bool startCapture(const std::vector<uint16_t>& ports, std::string* reason, int relayFirst = 0,
                      int relayLast = 0) {
        if (!openProbe()) {
            *reason = "no UDP socket on 127.0.0.1 for the capture's probe";
            return false;
        }
        std::string filter = "udp and (port " + std::to_string(m_probePort);
        for (uint16_t port : ports) filter += " or port " + std::to_string(port);
        if (relayFirst > 0) {
            filter +=
                " or portrange " + std::to_string(relayFirst) + "-" + std::to_string(relayLast);
        }
        filter += ")";
        m_pcap = m_folder + "/wire.pcapng";
        const std::string log = m_folder + "/dumpcap.log";
        std::ofstream(m_folder + "/filter.txt") << filter << "\n";
        if (!m_dumpcap.start({"dumpcap", "-i", "lo", "-f", filter, "-w", m_pcap}, {}, log)) {
            *reason = "dumpcap could not be started";
            return false;
        }
        const bool started = waitFor([&] {
            return readFile(log).find("Capturing on") != std::string::npos || !m_dumpcap.running();
        });
        if (!started || !m_dumpcap.running()) {
            *reason = "capturing on lo is not permitted: " + readFile(log);
            return false;
        }
        const bool live = waitFor(
            [&] {
                sendProbe();
                return probeFrames() > 0;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(live) << "no probe datagram reached the capture file in 30 s";
        return live;
    }

    // Stops dumpcap once a probe sent after everything else is in its file:
    // dumpcap writes the frames in their order, so every earlier one is
    // written by then.
    void stopCapture() {
        const size_t before = probeFrames();
        EXPECT_TRUE(waitFor(
            [&] {
                sendProbe();
                return probeFrames() > before;
            },
            std::chrono::seconds(30)))
            << "the last probe datagram never reached the capture file";
        m_dumpcap.stop();
    }

    // How many probe datagrams the capture file holds so far.
    size_t probeFrames() {
        const std::string command = "timeout 60 tshark -n -r '" + m_pcap +
                                    "' -Y 'udp.port == " + std::to_string(m_probePort) +
                                    "' -T fields -e frame.number 2>/dev/null";
        std::string output;
        TestSupport::runCommand(command, &output);
        size_t lines = 0;
        for (const std::string& line : split(output, '\n')) lines += line.empty() ? 0 : 1;
        return lines;
    }

    // tshark on the capture with RTP on the media ports and RTCP on the
    // control ports (STUN and DTLS found by their own heuristics first),
    // without the probe's frames; a display filter narrows it further.
    std::string tshark(const std::vector<uint16_t>& mediaPorts,
                       const std::vector<uint16_t>& controlPorts, const std::string& options,
                       const std::string& displayFilter = "") {
        std::string command = "timeout 60 tshark -n -r '" + m_pcap + "'";
        for (uint16_t port : mediaPorts)
            command += " -d udp.port==" + std::to_string(port) + ",rtp";
        for (uint16_t port : controlPorts) {
            command += " -d udp.port==" + std::to_string(port) + ",rtcp";
        }
        command += " -Y '!(udp.port == " + std::to_string(m_probePort) + ")";
        if (!m_ownPorts.empty()) {
            std::string set;
            for (uint16_t port : m_ownPorts)
                set += (set.empty() ? "" : ", ") + std::to_string(port);
            command += " && (udp.port in {" + set + "})";
        }
        if (!displayFilter.empty()) command += " && (" + displayFilter + ")";
        command += "' -o udp.try_heuristic_first:TRUE " + options + " 2>/dev/null";
        std::string output;
        TestSupport::runCommand(command, &output);
        return output;
    }

    void TearDown() override {
        if (m_probe >= 0) ::close(m_probe);
    }

    // Whether the capture file (dumpcap writes it as it goes) holds at least
    // that many RTP and RTCP frames; asked again every half second until it
    // does or the deadline passes.
    bool captured(const std::vector<uint16_t>& mediaPorts,
                  const std::vector<uint16_t>& controlPorts, int rtpFrames, int rtcpFrames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            int rtp = 0, rtcp = 0;
            for (const std::vector<std::string>& frame : frames(mediaPorts, controlPorts)) {
                if (frame.size() < 3) continue;
                const std::string& protocols = frame[2];
                if (protocols.find("stun") != std::string::npos ||
                    protocols.find("dtls") != std::string::npos) {
                    continue;
                }
                if (protocols.find("rtcp") != std::string::npos) {
                    ++rtcp;
                } else if (protocols.find("rtp") != std::string::npos) {
                    ++rtp;
                }
            }
            if (rtp >= rtpFrames && rtcp >= rtcpFrames) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // One line per frame: number, protocol column, protocols, UDP payload.
    std::vector<std::vector<std::string>> frames(const std::vector<uint16_t>& mediaPorts,
                                                 const std::vector<uint16_t>& controlPorts) {
        const std::string output = tshark(mediaPorts, controlPorts,
                                          "-T fields -E separator=/t -e frame.number "
                                          "-e _ws.col.Protocol -e frame.protocols -e udp.payload");
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : split(output, '\n')) {
            if (!line.empty()) out.push_back(split(line, '\t'));
        }
        return out;
    }

    bool openProbe() {
        if (m_probe >= 0) return true;
        m_probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_probe < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        m_probeAddress = address;
        m_probePort = ntohs(address.sin_port);
        return true;
    }

    // One datagram to the probe's own port (read back so none pile up).
    void sendProbe() {
        const char text[] = "capture probe";
        ::sendto(m_probe, text, sizeof text, MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&m_probeAddress), sizeof m_probeAddress);
        char drain[64];
        while (::recv(m_probe, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }

    IpAddress m_host{};
    std::string m_folder;
    std::string m_pcap;
    TestSupport::ChildProcess m_dumpcap;
    // When set, every read of the capture keeps only the frames to or from
    // these ports: a port range in the capture's filter (a relay's) is
    // free when chosen, but other programs on the machine may take ports
    // of it later (their datagrams on lo are no frames of this test).
    std::vector<uint16_t> m_ownPorts;
    int m_probe = -1;
    sockaddr_in m_probeAddress{};
    uint16_t m_probePort = 0;
};

struct Session {
    FakeOwner owner;
    std::atomic<int> freed{0};
    RtpSessionImplementation* session = nullptr;
    uint16_t mediaPort = 0;
    uint16_t controlPort = 0;
};

void exchange(RtpSessionImplementation* from, RtpSessionImplementation* to) {
    char credentials[512];
    ASSERT_TRUE(from->localIceCredentials(credentials));
    ASSERT_TRUE(to->setRemoteIceCredentials(credentials));
    for (bool isMedia : {true, false}) {
        Ice::Candidate candidates[Ice::MAX_CANDIDATES];
        const uint32_t count =
            from->localCandidates(isMedia, candidates, Ice::MAX_CANDIDATES, nullptr, nullptr);
        ASSERT_GT(count, 0u);
        ASSERT_TRUE(to->configureRemoteCandidates(isMedia, candidates, count));
    }
}

TEST_F(WireCapture, OnlyStunDtlsSrtpAndSrtcpLeaveAndNoKeyIsWrittenAnywhere) {
    OutputCapture output(m_folder + "/output.log");
    vn_media_log_enable(-1, VN_MEDIA_LOG_LEVEL_ERROR);
    vn_media_log_set_echo(true);

    TestEnvironment environment;
    environment.addInterface(m_host, false);
    Session a, b;
    a.session = makeSecureSession(&environment, &a.owner, 1, &a.freed);
    b.session = makeSecureSession(&environment, &b.owner, 0, &b.freed);
    ASSERT_NE(a.session, nullptr);
    ASSERT_NE(b.session, nullptr);
    FakeRx receiver;
    b.session->setRxUnkeyed(b.session->addRxMedia(&receiver));
    FakeTx transmitter;
    Rtcp::SendSource* source = a.session->addTxMedia(&transmitter);
    ASSERT_NE(source, nullptr);
    RtpSessionKeyingEngine* engineA = a.session->keying()->engine();
    RtpSessionKeyingEngine* engineB = b.session->keying()->engine();
    describeDtls(engineA, engineB);
    ASSERT_TRUE(waitFor([&] { return a.owner.gathered > 0 && b.owner.gathered > 0; }));
    std::vector<uint16_t> mediaPorts, controlPorts;
    for (Session* s : {&a, &b}) {
        Ice::Candidate candidates[Ice::MAX_CANDIDATES];
        IpAddress host{};
        ASSERT_GT(s->session->localCandidates(true, candidates, Ice::MAX_CANDIDATES, &host,
                                              &s->mediaPort),
                  0u);
        ASSERT_GT(s->session->localCandidates(false, candidates, Ice::MAX_CANDIDATES, &host,
                                              &s->controlPort),
                  0u);
        ASSERT_NE(s->mediaPort, 0);
        ASSERT_NE(s->controlPort, 0);
        mediaPorts.push_back(s->mediaPort);
        controlPorts.push_back(s->controlPort);
    }
    std::vector<uint16_t> ports = mediaPorts;
    ports.insert(ports.end(), controlPorts.begin(), controlPorts.end());
    std::string reason;
    if (!startCapture(ports, &reason)) {
        output.restore();
        EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
        EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
        VN_REQUIRE_PEER(false, reason);
    }

    exchange(a.session, b.session);
    exchange(b.session, a.session);
    ASSERT_TRUE(
        waitFor([&] { return engineA->ready() && engineB->ready(); }, std::chrono::seconds(20)));
    CryptoAttribute transmitA, receiveA, transmitB, receiveB;
    ASSERT_TRUE(engineA->selectTransmitCrypto(&transmitA));
    ASSERT_TRUE(engineA->selectReceiveCrypto(&receiveA));
    ASSERT_TRUE(engineB->selectTransmitCrypto(&transmitB));
    ASSERT_TRUE(engineB->selectReceiveCrypto(&receiveB));

    // Media as the encoder sends it: SRTP under a's transmit key.
    vn_srtp* protect = vn_srtp_create(1, nullptr);
    ASSERT_TRUE(keyed(protect, transmitA));
    const uint32_t ssrc = a.session->txSsrc(source);
    std::vector<std::vector<uint8_t>> sent;
    for (uint16_t sequence = 1; sequence <= 20; ++sequence) {
        std::vector<uint8_t> packet = rtpPacket(sequence);
        for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        sent.push_back(packet);
        packet.resize(packet.size() + 16);
        int length = static_cast<int>(sent.back().size());
        ASSERT_EQ(
            vn_srtp_process(protect, packet.data(), &length, static_cast<int>(packet.size()), 0),
            0);
        a.session->sendMedia(packet.data(), static_cast<uint32_t>(length));
    }
    vn_srtp_destroy(protect);
    ASSERT_TRUE(waitFor([&] { return receiver.count() >= 20; }, std::chrono::seconds(20)));
    // The statistics update sends a report at once.
    ASSERT_TRUE(waitFor([&] { return rtcpKeyed(a.session); }, std::chrono::seconds(20)));
    {
        VnNamedMutexLock hold(a.session->rtcpMutex());
        Rtcp::SendStatistics statistics{};
        statistics.ssrc = ssrc;
        statistics.packets = 20;
        statistics.octets = 20 * 8;
        a.session->rtcp().updateSendStatistics(source, statistics);
    }
    // The capture runs until the media and a report are in its file, however
    // long a loaded machine takes.
    EXPECT_TRUE(captured(mediaPorts, controlPorts, 20, 1))
        << "the capture holds fewer than 20 RTP frames or no RTCP frame";
    stopCapture();

    // The wire: each frame is STUN, DTLS, SRTP that b's key opens, or SRTCP.
    const std::vector<std::vector<std::string>> dissected = frames(mediaPorts, controlPorts);
    int stun = 0, dtls = 0, srtp = 0, srtcp = 0;
    vn_srtp* unprotect = vn_srtp_create(0, nullptr);
    ASSERT_TRUE(keyed(unprotect, receiveB));
    std::vector<std::string> secrets;
    for (const CryptoAttribute& key : {transmitA, receiveA, transmitB, receiveB}) {
        for (const std::string& text : spellings(key)) secrets.push_back(text);
    }
    for (const std::vector<std::string>& frame : dissected) {
        ASSERT_GE(frame.size(), 4u);
        const std::string& column = frame[1];  // tshark follows the DTLS-SRTP agreement
        const std::string& protocols = frame[2];
        EXPECT_EQ(protocols.find("malformed"), std::string::npos) << "frame " << frame[0];
        std::vector<uint8_t> payload = unhex(frame[3]);
        ASSERT_FALSE(payload.empty()) << "frame " << frame[0];
        for (const std::string& secret : secrets) {
            EXPECT_EQ(frame[3].find(secret), std::string::npos) << "key in frame " << frame[0];
        }
        if (protocols.find("stun") != std::string::npos) {
            ++stun;
        } else if (protocols.find("dtls") != std::string::npos) {
            ++dtls;
        } else if (protocols.find("rtcp") != std::string::npos) {
            // Encrypted index word with the E flag, then the 80-bit tag.
            ASSERT_GE(payload.size(), 8u + 4u + 10u) << "frame " << frame[0];
            EXPECT_NE(payload[payload.size() - 14] & 0x80, 0) << "clear RTCP, frame " << frame[0];
            EXPECT_EQ(column, "SRTCP") << "frame " << frame[0];
            ++srtcp;
        } else if (protocols.find("rtp") != std::string::npos) {
            int length = static_cast<int>(payload.size());
            EXPECT_EQ(vn_srtp_process(unprotect, payload.data(), &length,
                                      static_cast<int>(payload.size()), 0),
                      0)
                << "frame " << frame[0] << " is not SRTP under the session's key";
            EXPECT_EQ(column, "SRTP") << "frame " << frame[0];
            ++srtp;
        } else {
            ADD_FAILURE() << "frame " << frame[0] << " is neither: " << protocols;
        }
    }
    vn_srtp_destroy(unprotect);
    EXPECT_EQ(tshark(mediaPorts, controlPorts, "", "_ws.malformed"), "");
    EXPECT_GT(stun, 0);
    EXPECT_GT(dtls, 0);
    EXPECT_EQ(srtp, 20);
    EXPECT_GT(srtcp, 0);
    EXPECT_EQ(receiver.count(), 20u);

    StringWriter dump;
    a.session->dump(&dump);
    b.session->dump(&dump);
    EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
    EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
    vn_media_log_set_echo(false);
    const std::string printed = output.restore() + dump.text;
    EXPECT_NE(printed.find("configuring remote address"), std::string::npos)
        << "the run's log lines were not captured";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "a key is printed: " << secret;
    }
}

// ---- the relayed and the SDES paths ----

// What a datagram on the wire is, told by its own bytes (the relay's hops
// and the sessions' sockets alike).
enum class WireKind { Stun, Dtls, Srtp, Srtcp, Other };

WireKind kindOf(const std::vector<uint8_t>& data, const CryptoAttribute& mediaKey,
                bool* channelData) {
    std::vector<uint8_t> inner = data;
    *channelData = false;
    if (inner.size() >= 4 && inner[0] >= 0x40 && inner[0] < 0x50) {
        const size_t length = static_cast<size_t>(inner[2]) << 8 | inner[3];
        if (inner.size() < 4 + length) return WireKind::Other;
        inner.assign(data.begin() + 4, data.begin() + 4 + static_cast<long>(length));
        *channelData = true;
    }
    if (inner.size() >= 20 && inner[0] < 2 && inner[4] == 0x21 && inner[5] == 0x12 &&
        inner[6] == 0xA4 && inner[7] == 0x42) {
        return WireKind::Stun;
    }
    if (!inner.empty() && inner[0] >= 20 && inner[0] <= 63) return WireKind::Dtls;
    if (inner.size() < 12 || (inner[0] & 0xC0) != 0x80) return WireKind::Other;
    if (inner[1] >= 192 && inner[1] <= 223) {
        // The index word with the E flag, then the 80-bit tag.
        if (inner.size() < 8 + 4 + 10) return WireKind::Other;
        return (inner[inner.size() - 14] & 0x80) ? WireKind::Srtcp : WireKind::Other;
    }
    // A context of its own per frame: the relay's hops repeat each packet.
    vn_srtp* unprotect = vn_srtp_create(0, nullptr);
    int length = static_cast<int>(inner.size());
    const bool opens =
        keyed(unprotect, mediaKey) &&
        vn_srtp_process(unprotect, inner.data(), &length, static_cast<int>(inner.size()), 0) == 0;
    vn_srtp_destroy(unprotect);
    return opens ? WireKind::Srtp : WireKind::Other;
}

struct WireCounts {
    int stun = 0, dtls = 0, srtp = 0, srtcp = 0, channelData = 0, clearToServer = 0;
};

class WirePaths : public WireCapture {
protected:
    // Every UDP frame of the capture (any port of the filter): number, source
    // and destination port, payload; each must be one of the four kinds, and
    // what goes to or comes from the TURN server port is STUN or ChannelData.
    WireCounts classify(const CryptoAttribute& mediaKey, const std::vector<std::string>& secrets,
                        int serverPort) {
        const std::string output = tshark({}, {},
                                          "-T fields -E separator=/t -e frame.number "
                                          "-e udp.srcport -e udp.dstport -e udp.payload");
        WireCounts counts;
        for (const std::string& line : split(output, '\n')) {
            if (line.empty()) continue;
            const std::vector<std::string> frame = split(line, '\t');
            if (frame.size() < 4) {
                ADD_FAILURE() << "frame without payload: " << line;
                continue;
            }
            for (const std::string& secret : secrets) {
                EXPECT_EQ(frame[3].find(secret), std::string::npos) << "key in frame " << frame[0];
            }
            bool framed = false;
            const WireKind kind = kindOf(unhex(frame[3]), mediaKey, &framed);
            const bool serverHop =
                std::stoi(frame[1]) == serverPort || std::stoi(frame[2]) == serverPort;
            if (framed) ++counts.channelData;
            if (serverHop && !framed && kind != WireKind::Stun) ++counts.clearToServer;
            switch (kind) {
                case WireKind::Stun:
                    ++counts.stun;
                    break;
                case WireKind::Dtls:
                    ++counts.dtls;
                    break;
                case WireKind::Srtp:
                    ++counts.srtp;
                    break;
                case WireKind::Srtcp:
                    ++counts.srtcp;
                    break;
                case WireKind::Other:
                    ADD_FAILURE() << "frame " << frame[0] << " (port " << frame[1] << " to "
                                  << frame[2] << ") is none of them: " << frame[3].substr(0, 64);
            }
        }
        return counts;
    }

    // Twenty RTP packets of the stream as its encoder sends them: SRTP under
    // the session's transmit key, inside the TURN channel when relayed; then
    // a send report is due.
    static void sendMedia(RtpSessionImplementation* session, Rtcp::SendSource* source,
                          const CryptoAttribute& key, uint16_t channel) {
        vn_srtp* protect = vn_srtp_create(1, nullptr);
        ASSERT_TRUE(keyed(protect, key));
        const uint32_t ssrc = session->txSsrc(source);
        for (uint16_t sequence = 1; sequence <= 20; ++sequence) {
            std::vector<uint8_t> packet = rtpPacket(sequence);
            for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
            int length = static_cast<int>(packet.size());
            packet.resize(packet.size() + 16);
            ASSERT_EQ(vn_srtp_process(protect, packet.data(), &length,
                                      static_cast<int>(packet.size()), 0),
                      0);
            packet.resize(static_cast<size_t>(length));
            const std::vector<uint8_t> wire = channel ? channelData(channel, packet) : packet;
            session->sendMedia(wire.data(), static_cast<uint32_t>(wire.size()));
        }
        vn_srtp_destroy(protect);
        // The statistics update sends a report at once.
        ASSERT_TRUE(waitFor([&] { return rtcpKeyed(session); }, std::chrono::seconds(20)));
        VnNamedMutexLock hold(session->rtcpMutex());
        Rtcp::SendStatistics statistics{};
        statistics.ssrc = ssrc;
        statistics.packets = 20;
        statistics.octets = 20 * 8;
        session->rtcp().updateSendStatistics(source, statistics);
    }

    // Waits until the capture holds that many SRTP and SRTCP frames.
    bool capturedKinds(const CryptoAttribute& key, int srtp, int srtcp) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            int seenSrtp = 0, seenSrtcp = 0;
            const std::string output = tshark({}, {}, "-T fields -e udp.payload");
            for (const std::string& line : split(output, '\n')) {
                bool framed = false;
                const WireKind kind = kindOf(unhex(line), key, &framed);
                if (kind == WireKind::Srtp) ++seenSrtp;
                if (kind == WireKind::Srtcp) ++seenSrtcp;
            }
            if (seenSrtp >= srtp && seenSrtcp >= srtcp) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    static std::vector<std::string> secretsOf(RtpSessionKeyingEngine* a,
                                              RtpSessionKeyingEngine* b) {
        std::vector<std::string> secrets;
        for (RtpSessionKeyingEngine* engine : {a, b}) {
            CryptoAttribute transmit, receive;
            if (engine->selectTransmitCrypto(&transmit)) {
                for (const std::string& text : spellings(transmit)) secrets.push_back(text);
            }
            if (engine->selectReceiveCrypto(&receive)) {
                for (const std::string& text : spellings(receive)) secrets.push_back(text);
            }
        }
        return secrets;
    }
};

uint32_t relayedOnly(RtpSessionImplementation* session, bool isMedia, Ice::Candidate* out) {
    Ice::Candidate all[Ice::MAX_CANDIDATES];
    const uint32_t count =
        session->localCandidates(isMedia, all, Ice::MAX_CANDIDATES, nullptr, nullptr);
    uint32_t relayed = 0;
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
        if (all[i].type == Ice::CANDIDATE_RELAYED) out[relayed++] = all[i];
    }
    return relayed;
}

void offerRelayedOnly(RtpSessionImplementation* from, RtpSessionImplementation* to) {
    char credentials[512];
    ASSERT_TRUE(from->localIceCredentials(credentials));
    ASSERT_TRUE(to->setRemoteIceCredentials(credentials));
    for (bool isMedia : {true, false}) {
        Ice::Candidate relayed[Ice::MAX_CANDIDATES];
        const uint32_t count = relayedOnly(from, isMedia, relayed);
        ASSERT_GT(count, 0u);
        ASSERT_TRUE(to->configureRemoteCandidates(isMedia, relayed, count));
    }
}

TEST_F(WirePaths, RelayedThroughCoturnEverythingToTheServerIsStunOrChannelData) {
    OutputCapture output(m_folder + "/output.log");
    vn_media_log_enable(-1, VN_MEDIA_LOG_LEVEL_ERROR);
    vn_media_log_set_echo(true);
    TestSupport::CoturnService turn;
    ASSERT_TRUE(turn.start()) << turn.error();
    TestEnvironment environment;
    RtpLocalInterface entry{};
    entry.address.address = m_host;
    entry.hasTurnServer = true;
    entry.turnServer.data1 = 0x7E57;
    entry.turnServerAddress = address("127.0.0.1");
    entry.turnServerPort = static_cast<uint16_t>(turn.port());
    environment.setInterfaces({entry});
    TurnCredentials credentials{};
    std::snprintf(credentials.user, sizeof credentials.user, "%s", turn.user().c_str());
    credentials.userLength = static_cast<uint32_t>(std::strlen(credentials.user));
    std::snprintf(credentials.password, sizeof credentials.password, "%s", turn.password().c_str());
    credentials.passwordLength = static_cast<uint32_t>(std::strlen(credentials.password));
    environment.setCredentials(credentials);

    Session a, b;
    a.session = makeSecureSession(&environment, &a.owner, 1, &a.freed);
    b.session = makeSecureSession(&environment, &b.owner, 0, &b.freed);
    ASSERT_NE(a.session, nullptr);
    ASSERT_NE(b.session, nullptr);
    FakeRx receiver;
    b.session->setRxUnkeyed(b.session->addRxMedia(&receiver));
    FakeTx transmitter;
    Rtcp::SendSource* source = a.session->addTxMedia(&transmitter);
    ASSERT_NE(source, nullptr);
    RtpSessionKeyingEngine* engineA = a.session->keying()->engine();
    RtpSessionKeyingEngine* engineB = b.session->keying()->engine();
    describeDtls(engineA, engineB);

    // The capture sees the sessions' sockets, the server and its relay ports
    // from the first allocation on.
    std::vector<uint16_t> ports = {static_cast<uint16_t>(turn.port())};
    for (RtpSessionImplementation* s : {a.session, b.session}) {
        for (const RtpSocketPair& pair : s->socketPairs()) {
            ports.push_back(pair.mediaPort);
            ports.push_back(pair.controlPort);
        }
    }
    std::string reason;
    if (!startCapture(ports, &reason, turn.minRelayPort(), turn.maxRelayPort())) {
        EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
        EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
        output.restore();
        VN_REQUIRE_PEER(false, reason);
    }
    Ice::Candidate scratch[Ice::MAX_CANDIDATES];
    ASSERT_TRUE(waitFor([&] {
        return relayedOnly(a.session, true, scratch) > 0 &&
               relayedOnly(a.session, false, scratch) > 0 &&
               relayedOnly(b.session, true, scratch) > 0 &&
               relayedOnly(b.session, false, scratch) > 0;
    }));
    // The frames read are those of the sessions' sockets, the server's port
    // and the four relay ports these sessions were given; the rest of the
    // relay range may hold another program's sockets by now.
    m_ownPorts = ports;
    for (RtpSessionImplementation* s : {a.session, b.session}) {
        for (bool isMedia : {true, false}) {
            const uint32_t count = relayedOnly(s, isMedia, scratch);
            for (uint32_t i = 0; i < count; ++i) m_ownPorts.push_back(scratch[i].port);
        }
    }
    offerRelayedOnly(a.session, b.session);
    offerRelayedOnly(b.session, a.session);
    ASSERT_TRUE(
        waitFor([&] { return engineA->ready() && engineB->ready(); }, std::chrono::seconds(20)));
    CryptoAttribute transmitA;
    ASSERT_TRUE(engineA->selectTransmitCrypto(&transmitA));
    sendMedia(a.session, source, transmitA, a.session->turnChannel());
    ASSERT_TRUE(waitFor([&] { return receiver.count() >= 20; }, std::chrono::seconds(20)));
    // Each packet crosses three hops: to the server, between the relay
    // ports, from the server.
    EXPECT_TRUE(capturedKinds(transmitA, 60, 1)) << "fewer than 60 SRTP or no SRTCP frames";
    stopCapture();

    const WireCounts counts = classify(transmitA, secretsOf(engineA, engineB), turn.port());
    EXPECT_EQ(tshark({}, {}, "", "_ws.malformed"), "");
    EXPECT_GT(counts.stun, 0);
    EXPECT_GT(counts.dtls, 0);
    EXPECT_EQ(counts.srtp, 60);
    EXPECT_GT(counts.srtcp, 0);
    EXPECT_GT(counts.channelData, 0);
    EXPECT_EQ(counts.clearToServer, 0) << "all but STUN to or from the server is ChannelData";
    EXPECT_EQ(a.session->strangersDropped() + b.session->strangersDropped(), 0u);

    const std::vector<std::string> secrets = secretsOf(engineA, engineB);
    StringWriter dump;
    a.session->dump(&dump);
    b.session->dump(&dump);
    EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
    EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
    vn_media_log_set_echo(false);
    const std::string printed = output.restore() + dump.text;
    EXPECT_NE(printed.find("configuring remote address"), std::string::npos)
        << "the run's log lines were not captured";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "a key is printed: " << secret;
    }
    EXPECT_EQ(printed.find(turn.password()), std::string::npos) << "the TURN password is printed";
}

// A description of the session's own transport with an SDES key of its own
// and neither candidates nor fingerprint.
Description sdesOf(RtpSessionImplementation* session) {
    Description d(MediaDescription::create());
    d->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    session->fillLocalTransport(d.get());
    d->rtpCandidateCount = 0;
    d->rtcpCandidateCount = 0;
    RtpBlock& rtp = d->block.rtp;
    rtp.cryptoCount = 1;
    CryptoAttribute::init(&rtp.crypto[0]);
    rtp.crypto[0].tag = 1;
    rtp.crypto[0].suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    vn_random_fill(rtp.crypto[0].keySalt, sizeof rtp.crypto[0].keySalt);
    return d;
}

TEST_F(WirePaths, SdesWithoutIceOnlySrtpAndSrtcpLeave) {
    OutputCapture output(m_folder + "/output.log");
    vn_media_log_enable(-1, VN_MEDIA_LOG_LEVEL_ERROR);
    vn_media_log_set_echo(true);
    TestEnvironment environment;
    environment.addInterface(m_host, true);
    Session a, b;
    RtpSessionCreationRecord record;
    record.useIce = 0;
    RtpSessionHooks hooks;
    hooks.environment = &environment;
    auto security = makeRtpSessionSecurity({});
    for (Session* s : {&a, &b}) {
        std::atomic<int>* freed = &s->freed;
        hooks.makeKeying = [freed, security](RtpSessionImplementation& session) {
            return std::make_unique<CountedKeying>(security(session), freed);
        };
        s->session = RtpSessionImplementation::create(record, &hooks);
        ASSERT_NE(s->session, nullptr);
    }
    FakeRx receiver;
    b.session->setRxUnkeyed(b.session->addRxMedia(&receiver));
    FakeTx transmitter;
    Rtcp::SendSource* source = a.session->addTxMedia(&transmitter);
    ASSERT_NE(source, nullptr);
    std::vector<uint16_t> ports;
    for (Session* s : {&a, &b}) {
        IpAddress local{};
        ASSERT_TRUE(s->session->activePair(&local, &s->mediaPort, &s->controlPort));
        ports.push_back(s->mediaPort);
        ports.push_back(s->controlPort);
    }
    std::string reason;
    if (!startCapture(ports, &reason)) {
        EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
        EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
        output.restore();
        VN_REQUIRE_PEER(false, reason);
    }
    const Description da = sdesOf(a.session);
    const Description db = sdesOf(b.session);
    a.session->setLocalMediaDescription(da.get());
    b.session->setLocalMediaDescription(db.get());
    a.session->setRemoteMediaDescription(db.get());
    b.session->setRemoteMediaDescription(da.get());
    RtpSessionKeyingEngine* engineA = a.session->keying()->engine();
    RtpSessionKeyingEngine* engineB = b.session->keying()->engine();
    ASSERT_TRUE(engineA->ready() && engineB->ready()) << "SDES keys at once";
    CryptoAttribute transmitA;
    ASSERT_TRUE(engineA->selectTransmitCrypto(&transmitA));
    sendMedia(a.session, source, transmitA, 0);
    ASSERT_TRUE(waitFor([&] { return receiver.count() >= 20; }, std::chrono::seconds(20)));
    EXPECT_TRUE(capturedKinds(transmitA, 20, 1)) << "fewer than 20 SRTP or no SRTCP frames";
    stopCapture();

    const WireCounts counts = classify(transmitA, secretsOf(engineA, engineB), -1);
    // Without a DTLS handshake to follow, tshark reads SRTCP on the control
    // ports as clear RTCP unless told, and the encrypted report blocks then
    // look malformed as often as random bytes do.
    std::string asSrtcp;
    for (Session* s : {&a, &b}) {
        asSrtcp += "-d udp.port==" + std::to_string(s->controlPort) + ",srtcp ";
    }
    EXPECT_EQ(tshark({a.mediaPort, b.mediaPort}, {}, asSrtcp, "_ws.malformed"), "");
    EXPECT_EQ(counts.stun, 0);
    EXPECT_EQ(counts.dtls, 0);
    EXPECT_EQ(counts.srtp, 20);
    EXPECT_GT(counts.srtcp, 0);
    EXPECT_EQ(counts.channelData, 0);

    const std::vector<std::string> secrets = secretsOf(engineA, engineB);
    StringWriter dump;
    a.session->dump(&dump);
    b.session->dump(&dump);
    EXPECT_TRUE(destroyAndWait({a.session}, a.freed));
    EXPECT_TRUE(destroyAndWait({b.session}, b.freed));
    vn_media_log_set_echo(false);
    const std::string printed = output.restore() + dump.text;
    EXPECT_NE(printed.find("configuring remote address"), std::string::npos)
        << "the run's log lines were not captured";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "a key is printed: " << secret;
    }
}

}  // namespace
