// What two keyed sessions put on the wire, captured by dumpcap on the
// loopback interface and dissected by tshark: STUN, DTLS, SRTP and SRTCP
// only, nothing malformed, and the keys neither on the wire nor in any log or
// output line of the run.
#include <gtest/gtest.h>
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
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/vn_media_log/vn_media_log.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"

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

class WireCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::haveProgram("dumpcap") || !TestSupport::haveProgram("tshark")) {
            GTEST_SKIP() << "dumpcap and tshark (Debian tshark) are needed";
        }
        ASSERT_TRUE(Ice::initialise(nullptr));
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_host = firstNonLoopbackV4();
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        m_folder = TestSupport::makeTempFolder("rtp_session_wire");
        ASSERT_FALSE(m_folder.empty());
    }

    // Starts dumpcap on lo for those UDP ports; false (with the reason) when
    // capturing is not permitted here.
    bool startCapture(const std::vector<uint16_t>& ports, std::string* reason) {
        std::string filter = "udp and (";
        for (size_t i = 0; i < ports.size(); ++i) {
            filter += (i ? " or port " : "port ") + std::to_string(ports[i]);
        }
        filter += ")";
        m_pcap = m_folder + "/wire.pcapng";
        const std::string log = m_folder + "/dumpcap.log";
        std::ofstream(m_folder + "/filter.txt") << filter << "\n";
        if (!m_dumpcap.start({"dumpcap", "-i", "lo", "-f", filter, "-w", m_pcap}, {}, log)) {
            *reason = "dumpcap could not be started";
            return false;
        }
        const bool started = waitUntil([&] {
            return readFile(log).find("Capturing on") != std::string::npos || !m_dumpcap.running();
        });
        if (!started || !m_dumpcap.running()) {
            *reason = "capturing on lo is not permitted: " + readFile(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // filter attached
        return true;
    }

    void stopCapture() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // last frames written
        m_dumpcap.stop();
    }

    // tshark on the capture with RTP on the media ports and RTCP on the
    // control ports (STUN and DTLS found by their own heuristics first).
    std::string tshark(const std::vector<uint16_t>& mediaPorts,
                       const std::vector<uint16_t>& controlPorts, const std::string& options) {
        std::string command = "timeout 60 tshark -n -r '" + m_pcap + "'";
        for (uint16_t port : mediaPorts)
            command += " -d udp.port==" + std::to_string(port) + ",rtp";
        for (uint16_t port : controlPorts) {
            command += " -d udp.port==" + std::to_string(port) + ",rtcp";
        }
        command += " -o udp.try_heuristic_first:TRUE " + options + " 2>/dev/null";
        std::string output;
        TestSupport::runCommand(command, &output);
        return output;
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

    IpAddress m_host{};
    std::string m_folder;
    std::string m_pcap;
    TestSupport::ChildProcess m_dumpcap;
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
    ASSERT_TRUE(waitUntil([&] { return a.owner.gathered > 0 && b.owner.gathered > 0; }));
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
        a.session->destroy();
        b.session->destroy();
        waitUntil([&] { return a.freed > 0 && b.freed > 0; }, std::chrono::seconds(20));
        GTEST_SKIP() << reason;
    }

    exchange(a.session, b.session);
    exchange(b.session, a.session);
    ASSERT_TRUE(
        waitUntil([&] { return engineA->ready() && engineB->ready(); }, std::chrono::seconds(20)));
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
    ASSERT_TRUE(waitUntil([&] { return receiver.count() >= 20; }, std::chrono::seconds(20)));
    {
        VnNamedMutexLock hold(a.session->rtcpMutex());
        Rtcp::SendStatistics statistics{};
        statistics.ssrc = ssrc;
        statistics.packets = 20;
        statistics.octets = 20 * 8;
        a.session->rtcp().updateSendStatistics(source, statistics);
    }
    // Reports leave on the sessions' own schedule (every 2.5 to 5 s): the
    // capture runs until the media and a report are in its file, however
    // long a loaded machine takes over the handshake and the first pass.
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
    EXPECT_EQ(tshark(mediaPorts, controlPorts, "-Y _ws.malformed"), "");
    EXPECT_GT(stun, 0);
    EXPECT_GT(dtls, 0);
    EXPECT_EQ(srtp, 20);
    EXPECT_GT(srtcp, 0);
    EXPECT_EQ(receiver.count(), 20u);

    StringWriter dump;
    a.session->dump(&dump);
    b.session->dump(&dump);
    a.session->destroy();
    b.session->destroy();
    EXPECT_TRUE(waitUntil([&] { return a.freed > 0 && b.freed > 0; }, std::chrono::seconds(20)));
    vn_media_log_set_echo(false);
    const std::string printed = output.restore() + dump.text;
    EXPECT_NE(printed.find("configuring remote address"), std::string::npos)
        << "the run's log lines were not captured";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "a key is printed: " << secret;
    }
}

}  // namespace
