// H.263 and H.261 against ffmpeg across processes and loopback UDP: ffmpeg
// sends RTP that goes through our receiver (rtp_rx) into our decoders; our
// encoders' packets go to ffmpeg, which reads them through an SDP file.
// Both directions are compared with the source pictures by luma PSNR.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/ipp_h263.h"
#include "media/video/h261_h263/tests/ipp_video_test_support.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::readFile;

using IppVideoTest::DecodedFrames;
using IppVideoTest::PacketSink;

// Source pictures per direction. The receiving test accepts kFrames - 1 = 7 decoded pictures, the
// sending test asks ffmpeg for kFrames - 2 = 6.
constexpr int kFrames = 8;

// One codec setup, run in both directions. payloadType has to agree on both sides: it is
// registered with the receiver in one test and goes into both the packet builder and the SDP in
// the other.
struct Interop {
    const char* name;
    const char* ffmpegArgs;  // encoder options of the sending ffmpeg
    int payloadType;
    const char* rtpmap;  // SDP encoding name
    int width, height;   // sent size
    const ipp_video_encoder_ops* encoder;
    const ipp_video_decoder_ops* decoder;
    // The bound is exclusive and applies to the worst picture, not to an average.
    double minPsnr;  // dB against the source, both directions
};

// Both H.263 rows use the same encoder and decoder ops; they differ in ffmpeg's encoder, the
// payload format and the size. 320x240 is not one of the baseline H.263 picture formats, so it
// belongs to the h263p row. H.261 knows only 176x144 and 352x288.
const Interop kCases[] = {
    {"h263", "-c:v h263 -rtpflags rfc2190 -ps 1 -q:v 3", 34, "H263", 352, 288,
     &ipp_h263_encoder_ops, &ipp_h263_decoder_ops, 28},
    {"h263p", "-c:v h263p -q:v 3", 96, "H263-1998", 320, 240, &ipp_h263_encoder_ops,
     &ipp_h263_decoder_ops, 28},
    {"h261", "-c:v h261 -f_strict experimental -q:v 3", 31, "H261", 176, 144, &ipp_h261_encoder_ops,
     &ipp_h261_decoder_ops, 26},
};

// A UDP socket on 127.0.0.1 at a port the system picks.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Stays 0 when bind fails, which the receiving test checks before it starts ffmpeg.
    int port = 0;
    UdpSocket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Asks for 4 MiB (4 << 20 = 4194304 bytes). The receiving test reads the socket only after
        // the ffmpeg call has returned, so the kernel has to hold the datagrams of all pictures
        // until then.
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // sin_port was left at 0 for bind, so the port that was really assigned has to be read
        // back.
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    // Returns the datagrams queued so far, one vector each and in arrival order. It does not wait:
    // the first recv that finds nothing ends the loop, so call it when the sender is done.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> out;
        // Larger than the biggest UDP payload, so no datagram is cut off.
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    }
    void sendTo(int toPort, const uint8_t* data, int length) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(toPort));
        sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// True when some process holds a UDP socket on the loopback port.
// Luma PSNR of a decoded surface against frame index of a raw 4:2:0 file.
double psnrAgainst(const std::vector<uint8_t>& raw, int width, int height, int index,
                   videosurface* s) {
    // Luma plus two quarter-size chroma planes: 176x144 gives 25344 * 3 / 2 = 38016 bytes per
    // picture.
    const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
    // A file too short for this index or a surface of another size scores 0 dB, which fails every
    // minPsnr in the table instead of reading out of bounds.
    if (raw.size() < frameBytes * (index + 1) || s->width != width || s->height != height) return 0;
    const uint8_t* y = &raw[frameBytes * index];
    double sum = 0;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            // The raw file has rows packed at the picture width, while the surface's rows are
            // stride_y apart.
            const double d = y[row * width + x] - s->y[row * s->stride_y + x];
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(width) * height);
    // Identical pictures would divide by zero, so they count as 100 dB. Otherwise a mean squared
    // error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    return mse == 0 ? 100 : 10 * log10(255.0 * 255.0 / mse);
}

class IppVideoFfmpegInterop : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the allocator is in place before a codec or
    // packet is created.
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without ffmpeg
        // reports a failure and not a skipped test.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("ipp_video_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Error text comes back through 2>&1 and is printed only on a nonzero status. With -y, files
    // left by the preceding case are overwritten, which lets all cases share the same file names
    // in m_dir.
    int ffmpeg(const std::string& arguments) {
        std::string output;
        const int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
        if (status != 0) printf("ffmpeg: %s\n", output.c_str());
        return status;
    }

    std::string m_dir;
};

// For each codec, ffmpeg renders the test pattern twice: once as raw pictures for reference and
// once as RTP. The captured datagrams then pass through rtp_rx into the decoder, and the surfaces
// are compared with the raw pictures by index.
TEST_F(IppVideoFfmpegInterop, FfmpegSendsWeDecode) {
    for (const Interop& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string source = "-f lavfi -i testsrc=size=" + size + ":rate=10 -frames:v " +
                                   std::to_string(kFrames) + " ";
        const std::string rawPath = m_dir + "/source.yuv";
        // testsrc draws the same pictures on every run, so this file matches what the later RTP
        // run encodes.
        ASSERT_EQ(ffmpeg(source + "-f rawvideo -pix_fmt yuv420p " + rawPath), 0);
        const std::vector<uint8_t> raw = readFile(rawPath);
        UdpSocket media, control;
        ASSERT_GT(media.port, 0);
        ASSERT_EQ(
            ffmpeg(source + c.ffmpegArgs + " -f rtp rtp://127.0.0.1:" + std::to_string(media.port) +
                   "?pkt_size=1200&rtcpport=" + std::to_string(control.port)),
            0);
        const auto datagrams = media.drain();
        ASSERT_FALSE(datagrams.empty());

        rtp_rx* rx = rtp_rx_create(nullptr);
        rtp_rx_add_payload_type(rx, static_cast<uint8_t>(c.payloadType), 0xFF, 90000, true, 0);
        DecodedFrames decoded;
        void* decoder = c.decoder->create(&decoded.record);
        for (const auto& d : datagrams) {
            rtp_packet* p =
                rtp_packet_create_from_data(nullptr, d.data(), d.size(), "interop", false);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(rtp_rx_put_packet(rx, p), RTP_RX_ACCEPTED);
            // Drops the test's own reference once the packet has been offered; from here on only
            // packets handed back by the receiver are used.
            rtp_packet_release(p);
            rtp_packet* out[16];
            // One datagram in can give no packet, one or several out, so the receiver is polled
            // after each put.
            const int n = rtp_rx_get_packets(rx, out, 16);
            for (int i = 0; i < n; ++i) {
                // The decoder gets the RTP packet itself; the plain data pointer and length stay
                // empty.
                const ipp_decode_input input{nullptr, 0, {0, 0}, out[i]};
                c.decoder->decode_packet(decoder, &input);
                rtp_packet_release(out[i]);
            }
        }
        c.decoder->destroy(decoder);
        rtp_rx_destroy(rx);
        // H.261 holds back its first picture.
        EXPECT_GE(decoded.surfaces.size(), static_cast<size_t>(kFrames - 1));
        // Missing pictures are taken to be the first ones. With 7 surfaces skipped is 1, so
        // surface 0 is compared with source picture 1.
        const int skipped = kFrames - static_cast<int>(decoded.surfaces.size());
        // Starts at the cap of psnrAgainst. Without any surface it would stay at 100, and the
        // count check above is what fails.
        double worst = 100;
        for (size_t i = 0; i < decoded.surfaces.size(); ++i) {
            worst =
                std::min(worst, psnrAgainst(raw, c.width, c.height, static_cast<int>(i) + skipped,
                                            decoded.surfaces[i]));
        }
        printf("%s: ffmpeg sends, our decoding against the source: worst PSNR %.1f dB\n", c.name,
               worst);
        RecordProperty(std::string(c.name) + "_ffmpeg_to_us_psnr_db", std::to_string(worst));
        EXPECT_GT(worst, c.minPsnr);
    }
}

// ffmpeg is started first as a listener described by an SDP file; then our encoder's packets are
// sent to it picture by picture. The source surfaces are kept until its raw output has been
// compared with them.
TEST_F(IppVideoFfmpegInterop, WeSendFfmpegDecodes) {
    for (const Interop& c : kCases) {
        SCOPED_TRACE(c.name);
        UdpSocket probe;
        const int port = TestSupport::freeLoopbackPortPair();
        const std::string sdp = m_dir + "/in.sdp", out = m_dir + "/out.yuv";
        // The temporary stream closes at the end of the statement, so the SDP is completely on
        // disk before ffmpeg opens it. The first case yields "RTP/AVP 34" and "a=rtpmap:34
        // H263/90000".
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=desko\nc=IN IP4 127.0.0.1\nt=0 0\n"
                           << "m=video " << port << " RTP/AVP " << c.payloadType << "\n"
                           << "a=rtpmap:" << c.payloadType << " " << c.rtpmap << "/90000\n";
        // -frames:v makes ffmpeg exit by itself after 6 pictures; nothing in the stream tells it
        // that sending has ended.
        TestSupport::ChildProcess ffmpegProcess;
        ASSERT_TRUE(ffmpegProcess.start(
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
             "-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-frames:v",
             std::to_string(kFrames - 2), "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
            {}, m_dir + "/ffmpeg.log"));
        // UDP datagrams sent before ffmpeg has bound the port would be lost, and with them the
        // first picture, on which later ones build. The callback lets the wait end early if ffmpeg
        // has died.
        ASSERT_TRUE(
            TestSupport::waitForUdpListener(port, [&] { return ffmpegProcess.running(); }));

        PacketSink sink(c.payloadType, 1200);
        ipp_encoder_create_record record{};
        record.builder = sink.builder;
        void* encoder = c.encoder->create(&record);
        const ipp_rate_record rate{4, 0};
        c.encoder->set_rate(encoder, &rate);
        std::vector<videosurface*> sent;
        // 3003 ticks per picture is the step makePicture turns into motion. The loop stops early
        // once ffmpeg has exited, so sent can hold fewer than kFrames surfaces.
        for (int i = 0; i < kFrames && ffmpegProcess.running(); ++i) {
            videosurface* s = IppVideoTest::makePicture(c.width, c.height, 3003u * i);
            c.encoder->encode(encoder, &s);
            for (rtp_packet* p : sink.packets) probe.sendTo(port, p->data, p->length);
            // Releases this picture's packets; otherwise the next round would send them again.
            sink.clear();
            sent.push_back(s);
        }
        c.encoder->destroy(encoder);
        EXPECT_TRUE(ffmpegProcess.waitExit(std::chrono::seconds(20)));
        const std::vector<uint8_t> raw = readFile(out);
        const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3 / 2;
        // The integer division drops an incomplete last picture.
        const int got = static_cast<int>(raw.size() / frameBytes);
        EXPECT_GE(got, kFrames - 2);
        // With no output at all the result is 0, so the PSNR check fails too.
        double worst = got > 0 ? 100 : 0;
        // ffmpeg's pictures are the first ones sent (an H.261 decoder of ours
        // holds one back; ffmpeg's does not).
        for (int i = 0; i < got && i < static_cast<int>(sent.size()); ++i)
            worst = std::min(worst, psnrAgainst(raw, c.width, c.height, i, sent[i]));
        printf("%s: we send, ffmpeg's decoding against the source: worst PSNR %.1f dB\n", c.name,
               worst);
        RecordProperty(std::string(c.name) + "_us_to_ffmpeg_psnr_db", std::to_string(worst));
        EXPECT_GT(worst, c.minPsnr);
        for (videosurface* s : sent) videosurface_destroy(s);
    }
}

}  // namespace
