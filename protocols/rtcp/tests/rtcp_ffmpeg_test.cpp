// RTCP against ffmpeg on loopback, in both directions.
//
// ffmpeg receiving: its plain RTP and SDP inputs open their socket read-only
// and cannot send reports, so the test serves one RTSP session itself; ffmpeg
// as the RTSP client receives our RTP and sender reports and sends its
// receiver reports to the server_port the SETUP answer names. The loss, the
// highest sequence (across the 16-bit wrap), the jitter of a known send
// pattern and the LSR/DLSR echo of our sender report (the round trip our
// session computes) are checked in what our session decodes, and tshark
// must read ffmpeg's report blocks as our session did.
//
// ffmpeg sending: its RTP output sends a sender report with its first packet
// and the next one after 5 s (it sends no BYE at the end); our session must
// decode both, the second with exactly the packets and payload octets that
// arrived before it. Our receiver reports back are filled from an RTP
// receiver's report statistics; tshark reads the last one as the stream
// that arrived, nothing lost, with the LSR of ffmpeg's report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/rtcp/rtcp.h"
#include "protocols/rtcp/tests/rtcp_test_pcap.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

bool haveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

struct Socket {
    int fd = -1;
    uint16_t port = 0;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool bindUdp(Socket* s, uint16_t port) {
    s->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (s->fd < 0) return false;
    sockaddr_in a = loopback(port);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s->fd);
        s->fd = -1;
        return false;
    }
    socklen_t n = sizeof a;
    getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &n);
    s->port = ntohs(a.sin_port);
    return true;
}

// An even RTP port with RTCP on the next one, as RTP peers derive it.
bool bindRtpPair(Socket* rtp, Socket* rtcp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Socket probe;
        if (!bindUdp(&probe, 0)) return false;
        const uint16_t even = uint16_t(probe.port & ~1u);
        if (even < 1024 || even > 65532) continue;
        close(probe.fd);
        probe.fd = -1;
        Socket a, b;
        if (!bindUdp(&a, even) || !bindUdp(&b, uint16_t(even + 1))) continue;
        std::swap(rtp->fd, a.fd);
        rtp->port = even;
        std::swap(rtcp->fd, b.fd);
        rtcp->port = uint16_t(even + 1);
        return true;
    }
    return false;
}

// ffmpeg with its output in a log file; stopped (SIGTERM, then SIGKILL) and
// reaped when the object ends.
class Ffmpeg {
public:
    explicit Ffmpeg(const std::vector<std::string>& arguments) {
        if (m_scratch.made()) m_log = m_scratch.file("ffmpeg.log");
        std::vector<char*> argv;
        std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
                                        "verbose"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            execvp("ffmpeg", argv.data());
            _exit(127);
        }
    }
    ~Ffmpeg() { stop(); }
    bool started() const { return m_pid > 0; }
    // Exit status once it has ended by itself before the deadline, else -1.
    int waitExit(std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        while (m_pid > 0) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (Clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (waitExit(std::chrono::seconds(3)) == -1 && m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
    }

private:
    TestSupport::ScratchFolder m_scratch{"rtcp_ffmpeg"};
    pid_t m_pid = -1;
    std::string m_log;
};

// One RTSP session on a free loopback port: OPTIONS, DESCRIBE (one L16
// stereo track), SETUP (answers with our RTP/RTCP ports), PLAY, and 200 to
// anything else. Runs on its own thread until the client leaves or stop().
class RtspServer {
public:
    RtspServer(uint16_t serverRtpPort, std::string sdpMedia)
        : m_serverRtp(serverRtpPort), m_media(std::move(sdpMedia)) {
        m_listen.fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(0);
        if (bind(m_listen.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(m_listen.fd, 1) == 0) {
            socklen_t n = sizeof a;
            getsockname(m_listen.fd, reinterpret_cast<sockaddr*>(&a), &n);
            m_listen.port = ntohs(a.sin_port);
            m_thread = std::thread([this] { serve(); });
        }
    }
    ~RtspServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t port() const { return m_listen.port; }
    // The client's RTP port once PLAY was answered (0 on timeout).
    uint16_t waitForPlay(std::chrono::milliseconds deadline) {
        VnStdUniqueLock lock(m_mutex);
        m_changed.wait_for(lock.native(), deadline,
                           [this]() VN_REQUIRES(m_mutex) { return m_playing; });
        return m_playing ? m_clientRtp : 0;
    }

private:
    static std::string header(const std::string& request, const char* name) {
        std::istringstream in(request);
        std::string line;
        const size_t n = std::strlen(name);
        while (std::getline(in, line)) {
            if (line.size() > n + 1 && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':') {
                std::string v = line.substr(n + 1);
                while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
                while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
                return v;
            }
        }
        return "";
    }

    std::string answer(const std::string& request) {
        const std::string cseq = header(request, "CSeq");
        const std::string method = request.substr(0, request.find(' '));
        std::string extra, body;
        if (method == "OPTIONS") {
            extra = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n";
        } else if (method == "DESCRIBE") {
            body =
                "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=rtcp interop\r\nc=IN IP4 127.0.0.1\r\n"
                "t=0 0\r\n" +
                m_media + "a=control:track0\r\n";
            extra = "Content-Type: application/sdp\r\n";
        } else if (method == "SETUP") {
            const std::string transport = header(request, "Transport");
            const size_t at = transport.find("client_port=");
            uint16_t client = 0;
            if (at != std::string::npos)
                client = uint16_t(std::atoi(transport.c_str() + at + std::strlen("client_port=")));
            {
                VnStdLock lock(m_mutex);
                m_clientRtp = client;
            }
            extra = "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(client) + "-" +
                    std::to_string(client + 1) + ";server_port=" + std::to_string(m_serverRtp) +
                    "-" + std::to_string(m_serverRtp + 1) + "\r\nSession: 4711\r\n";
        } else if (method == "PLAY") {
            extra = "Session: 4711\r\n";
        }
        std::string out = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n" + extra;
        if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        out += "\r\n" + body;
        if (method == "PLAY") m_playAnswered = true;
        return out;
    }

    void serve() {
        const auto end = Clock::now() + std::chrono::seconds(60);
        int client = -1;
        while (!m_stop && client < 0 && Clock::now() < end) {
            pollfd p{m_listen.fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) client = accept(m_listen.fd, nullptr, nullptr);
        }
        if (client < 0) return;
        std::string buffer;
        while (!m_stop && Clock::now() < end) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            char chunk[2048];
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            size_t endOfHead;
            while ((endOfHead = buffer.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = buffer.substr(0, endOfHead + 4);
                const size_t bodyLength =
                    size_t(std::atoi(header(request, "Content-Length").c_str()));
                if (buffer.size() < endOfHead + 4 + bodyLength) break;
                buffer.erase(0, endOfHead + 4 + bodyLength);
                const std::string reply = answer(request);
                if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
                if (m_playAnswered) {
                    VnStdLock lock(m_mutex);
                    m_playing = true;
                    m_changed.notify_all();
                }
            }
        }
        close(client);
    }

    Socket m_listen;
    uint16_t m_serverRtp;
    std::string m_media;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_playAnswered = false;  // server thread only
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    bool m_playing VN_GUARDED_BY(m_mutex) = false;
    uint16_t m_clientRtp VN_GUARDED_BY(m_mutex) = 0;
};

class UdpSender final : public Rtcp::NetworkSender {
public:
    UdpSender(int fd, sockaddr_in to) : m_fd(fd), m_to(to) {}
    bool send(const uint8_t* data, int length) override {
        ++sent;
        datagrams.emplace_back(data, data + length);
        return sendto(m_fd, data, size_t(length), 0, reinterpret_cast<const sockaddr*>(&m_to),
                      sizeof m_to) == length;
    }
    void retarget(sockaddr_in to) { m_to = to; }
    int sent = 0;
    std::vector<RtcpTest::Bytes> datagrams;

private:
    int m_fd;
    sockaddr_in m_to;
};

class FfmpegPeerEvents final : public Rtcp::EventHandler {
public:
    void reportBlockReceived(Rtcp::SourceToken token, const rtcp_report_block& block) override {
        blocks.push_back({token, block});
    }
    void senderReportReceived(Rtcp::SourceToken token, const rtcp_sender_info& info) override {
        reports.push_back({token, info});
    }
    std::vector<std::pair<Rtcp::SourceToken, rtcp_report_block>> blocks;
    std::vector<std::pair<Rtcp::SourceToken, rtcp_sender_info>> reports;
};

// Hands every datagram waiting on fd to the session, keeping a copy; waits
// at most until `until` for the first one.
void pumpRtcp(int fd, Rtcp::Session* session, Clock::time_point until,
              std::vector<RtcpTest::Bytes>* received) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left > 0 ? left : 0)) != 1) return;
        uint8_t buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received->emplace_back(buffer, buffer + n);
            session->receive(buffer, int(n), 0);
        }
        until = Clock::now();  // drain what is queued, then return
    }
}

constexpr uint32_t kOurSsrc = 0x5EED0001;
constexpr uint16_t kFirstSequence = 65500;   // the 16-bit sequence wraps after 36 packets
constexpr uint32_t kSamplesPerPacket = 441;  // 10 ms of L16/44100
constexpr int kPayload = int(kSamplesPerPacket) * 4;
constexpr int kLateMs = 6;  // every odd packet leaves this much late

}  // namespace

TEST(RtcpFfmpeg, ReceiverReportsOfFfmpegCarryOurStreamAndEchoOurSenderReport) {
    VN_REQUIRE_PEER(haveFfmpeg(), "ffmpeg is not installed");
    Socket rtp, rtcp;
    ASSERT_TRUE(bindRtpPair(&rtp, &rtcp));
    RtspServer server(rtp.port, "m=audio 0 RTP/AVP 10\r\na=rtpmap:10 L16/44100/2\r\n");
    ASSERT_NE(server.port(), 0);
    Ffmpeg ffmpeg({"-rtsp_transport", "udp", "-reorder_queue_size", "0", "-i",
                   "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/stream", "-f", "null",
                   "-"});
    ASSERT_TRUE(ffmpeg.started());
    const uint16_t clientRtp = server.waitForPlay(std::chrono::seconds(20));
    ASSERT_NE(clientRtp, 0) << ffmpeg.log();

    UdpSender wire(rtcp.fd, loopback(uint16_t(clientRtp + 1)));
    FfmpegPeerEvents events;
    Rtcp::Clock clock;
    Rtcp::Session session(&wire, &events, &clock);
    session.setLocalSsrc(0, kOurSsrc);
    session.setCname(0, "rtcp-interop@127.0.0.1");
    Rtcp::SendSource* source = session.addSendSource(1, 0);

    const sockaddr_in to = loopback(clientRtp);
    std::set<uint32_t> sentExtended, droppedExtended;
    std::vector<uint8_t> packet(12 + kPayload, 0);
    uint32_t packets = 0, octets = 0;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(25);
    auto nextReport = start;
    const rtcp_report_block* echoed = nullptr;
    std::vector<RtcpTest::Bytes> received;
    // The jitter the stream really had as it left: RFC 3550's estimate over
    // the instants the packets were sent, in timestamp units. A loaded
    // machine wakes the sender late, and ffmpeg measures that too.
    double sentJitter = 0;
    bool haveTransit = false;
    double lastTransit = 0;
    for (uint32_t k = 0; Clock::now() < deadline; ++k) {
        const auto due = start + std::chrono::milliseconds(10 * k + (k % 2 ? kLateMs : 0));
        pumpRtcp(rtcp.fd, &session, due, &received);
        for (const auto& b : events.blocks) {
            if (b.second.lsr != 0 && b.second.roundTrip != 0) echoed = &b.second;
        }
        if (echoed) break;
        const uint32_t extended = kFirstSequence + k;
        if (k % 10 == 5) {  // 10 % loss
            droppedExtended.insert(extended);
            continue;
        }
        const uint16_t seq = uint16_t(extended);
        const uint32_t timestamp = 1000 + k * kSamplesPerPacket;
        packet[0] = 0x80;
        packet[1] = 10;
        packet[2] = uint8_t(seq >> 8);
        packet[3] = uint8_t(seq);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
            packet[8 + i] = uint8_t(kOurSsrc >> (24 - 8 * i));
        }
        const double sentAt = std::chrono::duration<double>(Clock::now() - start).count() * 44100.0;
        ASSERT_EQ(sendto(rtp.fd, packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(packet.size()));
        const double transit = sentAt - double(timestamp);
        if (haveTransit) sentJitter += (std::fabs(transit - lastTransit) - sentJitter) / 16.0;
        lastTransit = transit;
        haveTransit = true;
        sentExtended.insert(extended);
        ++packets;
        octets += kPayload;
        if (Clock::now() >= nextReport) {
            // A sender report every half second; ffmpeg echoes the latest.
            Rtcp::SendStatistics stats{};
            stats.ssrc = kOurSsrc;
            clock.toNtp(clock.nowMs(), &stats.ntpSeconds, &stats.ntpFraction);
            stats.rtpTimestamp = timestamp;
            stats.packets = packets;
            stats.octets = octets;
            packets = octets = 0;
            session.updateSendStatistics(source, stats);
            nextReport += std::chrono::milliseconds(500);
        }
    }
    ASSERT_NE(echoed, nullptr) << "no receiver report echoing our sender report; ffmpeg log:\n"
                               << ffmpeg.log();
    ASSERT_GT(wire.sent, 0);

    // Every block ffmpeg sent is about our stream and consistent with it.
    for (const auto& entry : events.blocks) {
        const rtcp_report_block& b = entry.second;
        EXPECT_EQ(entry.first, 1u);
        EXPECT_EQ(b.ssrc, kOurSsrc);
        EXPECT_EQ(sentExtended.count(b.extendedHighestSequence), 1u)
            << "highest sequence " << b.extendedHighestSequence << " was never sent";
        uint32_t lost = 0;
        for (uint32_t d : droppedExtended) lost += d < b.extendedHighestSequence ? 1 : 0;
        EXPECT_NEAR(double(b.cumulativeLost), double(lost), 1.0);
    }
    const rtcp_report_block& b = *echoed;
    std::printf(
        "ffmpeg's report: highest %u lost %u fraction %u jitter %u (sent with %.0f) dlsr %u rtt "
        "%u ms\n",
        b.extendedHighestSequence, b.cumulativeLost, unsigned(b.fractionLost), b.jitter, sentJitter,
        b.dlsr, b.roundTrip);
    EXPECT_GT(b.extendedHighestSequence, 65535u) << "the sequence wrap was not counted";
    // 10 % loss in the report's interval is 25/256; its edges shift it a little.
    EXPECT_GE(b.fractionLost, 18);
    EXPECT_LE(b.fractionLost, 32);
    // Odd packets leave 6 ms late: 8 of 9 consecutive received pairs differ by
    // 6 ms, so the jitter settles near 6 * 44.1 * 8 / 9 = 235 timestamp units,
    // more where the sender woke late (measured as it sent); ffmpeg's own
    // reading adds its scheduling: a factor of two either way.
    EXPECT_GE(b.jitter, 117u);
    EXPECT_LE(double(b.jitter), 2.0 * std::max(235.0, sentJitter));
    // The LSR matched one of our sender reports: the round trip is the
    // loopback's plus ffmpeg's reaction time.
    EXPECT_GE(b.roundTrip, 1u);
    EXPECT_LE(b.roundTrip, 1000u);
    EXPECT_GT(b.dlsr, 0u);

    // tshark reads ffmpeg's report blocks as our session decoded them.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) return;
    std::vector<RtcpTest::Bytes> reports;
    for (const RtcpTest::Bytes& d : received) {
        if (d.size() >= 8 && d[1] == 201 && (d[0] & 0x1F) >= 1) reports.push_back(d);
    }
    ASSERT_EQ(reports.size(), events.blocks.size());
    TestSupport::ScratchFolder scratch("rtcp_ffmpeg_pcap");
    ASSERT_TRUE(scratch.made());
    const std::string pcap = scratch.file("ffmpeg_rr.pcap");
    ASSERT_TRUE(RtcpTest::writePcap(pcap, reports));
    const std::vector<std::string> rows = RtcpTest::lines(RtcpTest::run(
        "tshark -n -r " + pcap +
        " -d udp.port==5005,rtcp -T fields -E separator='|' -e rtcp.ssrc.identifier "
        "-e rtcp.ssrc.cum_nr -e rtcp.ssrc.ext_high -e rtcp.ssrc.jitter -e rtcp.ssrc.lsr "
        "-e rtcp.ssrc.dlsr 2>/dev/null"));
    ASSERT_EQ(rows.size(), events.blocks.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const rtcp_report_block& d = events.blocks[i].second;
        // The identifiers are the block's, then the SDES chunk's (ffmpeg's own).
        std::string row = rows[i];
        const size_t comma = row.find(',');
        if (comma != std::string::npos && comma < row.find('|'))
            row.erase(comma, row.find('|') - comma);
        char want[200];
        std::snprintf(want, sizeof want, "0x%08x|%u|%u|%u|%u|%u", d.ssrc, d.cumulativeLost,
                      d.extendedHighestSequence, d.jitter, d.lsr, d.dlsr);
        EXPECT_EQ(row, want) << "report " << i + 1;
    }
}

namespace {

// recv with the kernel's arrival time (SO_TIMESTAMPNS must be on).
ssize_t recvStamped(int fd, uint8_t* buffer, size_t size, sockaddr_in* from, int64_t* arrivalNs) {
    iovec io{buffer, size};
    alignas(cmsghdr) char control[256];
    msghdr m{};
    m.msg_name = from;
    m.msg_namelen = from ? sizeof *from : 0;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, 0);
    *arrivalNs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            *arrivalNs = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
    }
    return n;
}

uint32_t read32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

TEST(RtcpFfmpeg, SenderReportsOfFfmpegDecodeWithTheCountsSentBeforeThem) {
    VN_REQUIRE_PEER(haveFfmpeg(), "ffmpeg is not installed");
    Socket rtp, rtcp;
    ASSERT_TRUE(bindRtpPair(&rtp, &rtcp));
    const int on = 1;
    ASSERT_EQ(setsockopt(rtp.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(rtcp.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    constexpr uint32_t kTheirSsrc = 0x0BADCAFE;
    // ffmpeg's second report needs 5 s and 5600 octets: 6.5 s of 8 kHz mu-law.
    Ffmpeg ffmpeg({"-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "6.5",
                   "-c:a", "pcm_mulaw", "-f", "rtp", "-ssrc", std::to_string(kTheirSsrc),
                   "-payload_type", "0", "rtp://127.0.0.1:" + std::to_string(rtp.port)});
    ASSERT_TRUE(ffmpeg.started());

    UdpSender wire(rtcp.fd, loopback(1));  // aimed at ffmpeg once its first report came
    FfmpegPeerEvents events;
    Rtcp::Clock clock;
    Rtcp::Session session(&wire, &events, &clock);
    session.setLocalSsrc(0, 0x5EED0002);
    Rtcp::ReceiveSource* source = session.addReceiveSource(9, 0);
    session.updateReceiveStatistics(source, {kTheirSsrc, 0, 0, 0, 0});
    // Our receiver reports are filled from an RTP receiver's report statistics.
    rtp_rx* receiver = rtp_rx_create(nullptr);
    ASSERT_NE(receiver, nullptr);
    rtp_rx_add_payload_type(receiver, 0, 0xFF, 8000, false, 0);
    struct ReceiverEnd {
        rtp_rx* rx;
        ~ReceiverEnd() { rtp_rx_destroy(rx); }
    } receiverEnd{receiver};

    struct Arrival {
        int64_t at;
        uint32_t timestamp;
        uint32_t payload;
    };
    std::vector<Arrival> media;
    std::vector<int64_t> reportArrivals;
    uint16_t firstSequence = 0;
    struct OurReport {
        RtcpTest::Bytes datagram;
        uint32_t packetsInHand;
        uint32_t lsr;
    };
    std::vector<OurReport> ours;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (events.reports.size() < 2 && Clock::now() < deadline) {
        pollfd p[2] = {{rtp.fd, POLLIN, 0}, {rtcp.fd, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        uint8_t buffer[2048];
        int64_t at = 0;
        if (p[0].revents & POLLIN) {
            const ssize_t n = recvStamped(rtp.fd, buffer, sizeof buffer, nullptr, &at);
            ASSERT_GE(n, 12);
            EXPECT_EQ(read32(buffer + 8), kTheirSsrc);
            media.push_back({at, read32(buffer + 4), uint32_t(n - 12)});
            if (media.size() == 1) firstSequence = uint16_t((buffer[2] << 8) | buffer[3]);
            rtp_packet* packet =
                rtp_packet_create_from_data(nullptr, buffer, size_t(n), "ffmpeg", false);
            ASSERT_NE(packet, nullptr);
            EXPECT_EQ(rtp_rx_put_packet(receiver, packet), RTP_RX_ACCEPTED);
            rtp_packet_release(packet);
            rtp_packet* out[8];
            for (int got; (got = rtp_rx_get_packets(receiver, out, 8)) > 0;) {
                for (int i = 0; i < got; ++i) rtp_packet_release(out[i]);
            }
        }
        if (p[1].revents & POLLIN) {
            sockaddr_in from{};
            const ssize_t n = recvStamped(rtcp.fd, buffer, sizeof buffer, &from, &at);
            ASSERT_GT(n, 0);
            wire.retarget(from);
            const size_t before = events.reports.size();
            session.receive(buffer, int(n), 0);
            if (events.reports.size() > before) reportArrivals.push_back(at);
            // Our receiver report answers with what arrived so far.
            rtp_rx_report_statistics statistics{};
            if (rtp_rx_get_report_statistics(receiver, &statistics)) {
                session.updateReceiveStatistics(
                    source, {statistics.ssrc, statistics.lost, statistics.received,
                             statistics.extended_highest_sequence, statistics.jitter});
            }
            const size_t sentBefore = wire.datagrams.size();
            session.sendReportsNow(true);
            // Keep each of our reports that carries a block, with what it must say.
            // (An elapsed interval adds an RR without blocks.)
            for (size_t i = sentBefore; i < wire.datagrams.size() && !events.reports.empty(); ++i) {
                if ((wire.datagrams[i][0] & 0x1F) == 0) continue;
                const rtcp_sender_info& latest = events.reports.back().second;
                ours.push_back({wire.datagrams[i], uint32_t(media.size()),
                                (latest.ntpSeconds << 16) | (latest.ntpFraction >> 16)});
            }
        }
    }
    ASSERT_EQ(events.reports.size(), 2u) << ffmpeg.log();
    ASSERT_EQ(reportArrivals.size(), 2u);
    EXPECT_GT(wire.sent, 0);
    for (const auto& r : events.reports) {
        EXPECT_EQ(r.first, 9u);
        EXPECT_EQ(r.second.ssrc, kTheirSsrc);
    }
    // Let the first RTP packet arrive too if the first report came alone.
    const auto more = Clock::now() + std::chrono::seconds(5);
    while (media.empty() && Clock::now() < more) {
        pollfd p{rtp.fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        uint8_t buffer[2048];
        int64_t at = 0;
        const ssize_t n = recvStamped(rtp.fd, buffer, sizeof buffer, nullptr, &at);
        if (n >= 12) media.push_back({at, read32(buffer + 4), uint32_t(n - 12)});
    }
    ASSERT_FALSE(media.empty());

    const rtcp_sender_info& first = events.reports[0].second;
    const rtcp_sender_info& second = events.reports[1].second;
    // The first report goes out with the first packet, before it.
    EXPECT_EQ(first.packetCount, 0u);
    EXPECT_EQ(first.octetCount, 0u);
    // Its RTP time is the media time of its NTP time, which ffmpeg may take
    // a moment after the stream's start: within 100 ms of the first packet.
    EXPECT_NEAR(double(int32_t(first.rtpTimestamp - media.front().timestamp)), 0.0, 800.0);
    // The second counts exactly what was sent before it.
    uint32_t packets = 0, octets = 0, lastTimestamp = 0;
    for (const Arrival& a : media) {
        if (a.at >= reportArrivals[1]) break;
        ++packets;
        octets += a.payload;
        lastTimestamp = a.timestamp;
    }
    EXPECT_GT(packets, 20u);
    EXPECT_EQ(second.packetCount, packets);
    EXPECT_EQ(second.octetCount, octets);
    // NTP is the wall clock, 5 s or more after the first report; the RTP time
    // is the media time of that instant, within a second of the last packet.
    const uint32_t ntpNow = uint32_t(std::time(nullptr) + 2208988800u);
    EXPECT_NEAR(double(second.ntpSeconds), double(ntpNow), 30.0);
    EXPECT_GE(second.ntpSeconds - first.ntpSeconds, 4u);
    EXPECT_LE(second.ntpSeconds - first.ntpSeconds, 10u);
    EXPECT_NEAR(double(int32_t(second.rtpTimestamp - lastTimestamp)), 0.0, 8000.0);

    // Our last receiver report, as tshark reads it: ffmpeg's stream with
    // nothing lost up to what had arrived, and the LSR of its last report.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) return;
    ASSERT_FALSE(ours.empty());
    TestSupport::ScratchFolder scratch("rtcp_ffmpeg_pcap");
    ASSERT_TRUE(scratch.made());
    const std::string pcap = scratch.file("our_rr.pcap");
    ASSERT_TRUE(RtcpTest::writePcap(pcap, {ours.back().datagram}));
    const std::string base = "tshark -n -r " + pcap + " -d udp.port==5005,rtcp ";
    EXPECT_EQ(RtcpTest::run(base + "-Y '_ws.malformed || rtcp.length_check.bad' -T fields "
                                   "-e frame.number 2>/dev/null"),
              "");
    const std::string row = RtcpTest::run(
        base +
        "-T fields -E separator='|' -E occurrence=f -e rtcp.pt -e rtcp.ssrc.identifier "
        "-e rtcp.ssrc.cum_nr -e rtcp.ssrc.ext_high -e rtcp.ssrc.lsr 2>/dev/null");
    // Loopback loses nothing and keeps the order: the highest is the first
    // sequence number plus the packets in hand, less one.
    const uint32_t expectedHighest = uint32_t(firstSequence) + ours.back().packetsInHand - 1;
    char want[160];
    std::snprintf(want, sizeof want, "201|0x%08x|0|%u|%u\n", kTheirSsrc, expectedHighest,
                  ours.back().lsr);
    EXPECT_EQ(row, want);
}
