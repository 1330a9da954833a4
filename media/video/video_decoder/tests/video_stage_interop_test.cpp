// The video stages against ffmpeg over loopback UDP: ffmpeg's libx264 RTP
// into the decoder stage (pictures equal to ffmpeg's own decoding), and the
// encoder stage's H.264 RTP into ffmpeg through an SDP file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/testing/video_stage_test_support.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_encoder/video_encoder.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace {

// Tests the stages in both directions between this process and a real ffmpeg. In the first test
// ffmpeg runs to its end while the kernel queues its datagrams on a bound socket; they are then
// drained, fed to the decoder stage one by one, and the pictures compared byte for byte. In the
// second ffmpeg has to be listening before the first packet leaves, so it runs as a child process
// while encoder output is sent to it. That path is lossy, so its pictures are judged by PSNR
// against the surfaces that were sent.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    UdpSocket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Asks for 8 MiB of receive buffer, because nobody reads the socket while ffmpeg sends:
        // the queue has to hold the whole stream until drain() is called.
        const int size = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // The zeroed address carries port 0, which lets the kernel pick a free port. If the bind
        // fails, port stays 0, and that is what the test asserts on.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    // Takes what is already queued and returns without waiting for more, so the sender must have
    // finished. Each recv yields one datagram, which keeps the packet boundaries, and the buffer
    // is larger than any UDP payload, so nothing is cut off.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> out;
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // An empty queue gives -1 and ends the loop; a datagram of zero length would end it
            // too.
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

// The planes of a 4:2:0 surface, packed as ffmpeg's rawvideo writes them.
std::vector<uint8_t> packedPlanes(const videosurface* s) {
    std::vector<uint8_t> out;
    for (int r = 0; r < s->height; ++r)
        out.insert(out.end(), s->y + r * s->stride_y, s->y + r * s->stride_y + s->width);
    // All of U follows the luma, then all of V, each at half width and half height. A 320x240
    // picture gives 76800 + 19200 + 19200 = 115200 bytes, the frameBytes of the tests.
    for (const uint8_t* plane : {s->u, s->v})
        for (int r = 0; r < s->height / 2; ++r)
            out.insert(out.end(), plane + r * s->stride_uv,
                       plane + r * s->stride_uv + s->width / 2);
    return out;
}

// Compares a packed luma plane with a surface of the same size; only the surface has a stride. A
// mean squared error of about 65 gives 30 dB, as 65025 / 65 is about 1000. Equal planes return
// 100, which avoids the division by zero.
double lumaPsnr(const uint8_t* a, const videosurface* b) {
    double sum = 0;
    for (int r = 0; r < b->height; ++r)
        for (int c = 0; c < b->width; ++c) {
            const double d = a[r * b->width + c] - b->y[r * b->stride_y + c];
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(b->width) * b->height);
    return mse == 0 ? 100 : 10 * log10(255.0 * 255.0 / mse);
}

// Gathers the delivered pictures as packed copies made inside the callback, so they do not depend
// on the surface afterwards. The connection holds a pointer to this object, which therefore must
// stay in place while connected.
struct Collected {
    mf_video_input_connection input{};
    std::vector<std::vector<uint8_t>> frames;
    Collected() {
        mf_video_input_connection_init(&input);
        input.user = this;
        input.frame_entry = [](void* user, void* surface) {
            static_cast<Collected*>(user)->frames.push_back(
                packedPlanes(static_cast<videosurface*>(surface)));
        };
    }
};

class VideoStageFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing ffmpeg fails the test instead of skipping it, and the test body does not run.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        dir = TestSupport::makeTempFolder("video_stage_ffmpeg");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // With VN_LOOP_VERBOSE set, the streams, the SDP file and the log stay on disk for
        // inspection.
        if (!getenv("VN_LOOP_VERBOSE")) TestSupport::runCommand("rm -rf '" + dir + "'");
    }
    // Runs ffmpeg to its end and returns its status. Error output is merged into the captured text
    // and printed only on failure.
    int ffmpeg(const std::string& arguments) {
        std::string output;
        const int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
        if (status != 0) printf("ffmpeg: %s\n", output.c_str());
        return status;
    }
    std::string dir;
};

constexpr int kFrames = 10;

}  // namespace

TEST_F(VideoStageFfmpeg, Libx264RtpDecodesToFfmpegsOwnPictures) {
    const std::string stream = dir + "/source.h264";
    // The baseline profile has no B pictures, so pictures leave the decoder in the order they were
    // coded and can be compared by index.
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc=size=320x240:rate=10 -frames:v " + std::to_string(kFrames) +
               " -pix_fmt yuv420p -c:v libx264 -tune zerolatency -profile:v baseline " + stream),
        0);
    ASSERT_EQ(ffmpeg("-i " + stream + " -f rawvideo -pix_fmt yuv420p " + dir + "/ffmpeg.yuv"), 0);
    UdpSocket media, control;
    ASSERT_GT(media.port, 0);
    // The stream is copied, not coded again, so both decoders get the same coded pictures. RTCP
    // goes to a second socket to keep reports out of the media datagrams. With -re the ten
    // pictures take about a second.
    ASSERT_EQ(ffmpeg("-re -i " + stream +
                     " -c:v copy -f rtp rtp://127.0.0.1:" + std::to_string(media.port) +
                     "?pkt_size=1200&rtcpport=" + std::to_string(control.port)),
              0);
    const auto datagrams = media.drain();
    ASSERT_FALSE(datagrams.empty());

    video_decoder_callbacks callbacks{};
    video_decoder* dec =
        video_decoder_create(get_default_block_allocator(), nullptr, &callbacks, "interop");
    video_decoder_codec_record record{};
    strcpy(record.codec_name, "h264");
    EXPECT_EQ(0, video_decoder_set_payload_type(dec, 96, 0, &record));
    Collected collected;
    mf_video_output_connection* out = video_decoder_get_output(dec, 0);
    video_connection_connect(out, &collected.input);
    for (const auto& d : datagrams) {
        rtp_packet* p = rtp_packet_create_from_data(nullptr, d.data(), d.size(), "interop", false);
        ASSERT_NE(p, nullptr);
        video_decoder_packet_rx(dec, p);
        rtp_packet_release(p);
        // The stage runs after every packet and not again after the loop, so the last picture has
        // to come out of the run that follows its last packet.
        video_decoder_run(dec);
    }
    // The consumer lives on this stack and the output belongs to the decoder, so they are parted
    // before the decoder goes.
    video_connection_disconnect(out);
    video_decoder_destroy(dec);

    const std::vector<uint8_t> reference = TestSupport::readFile(dir + "/ffmpeg.yuv");
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(reference.size(), frameBytes * kFrames);
    ASSERT_EQ(collected.frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> theirs(reference.begin() + frameBytes * i,
                                          reference.begin() + frameBytes * (i + 1));
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print the bytes of two
        // whole pictures.
        EXPECT_TRUE(collected.frames[static_cast<size_t>(i)] == theirs) << "frame " << i;
    }
}

TEST_F(VideoStageFfmpeg, FfmpegDecodesTheEncoderStagesRtp) {
    UdpSocket sender;
    const std::string sdp = dir + "/s.sdp", out = dir + "/out.yuv";
    // A free port can be taken by a test running beside this one before
    // ffmpeg binds it: then ffmpeg ends at once, and another port is tried.
    int port = 0;
    TestSupport::ChildProcess ffmpegProcess;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = TestSupport::freeLoopbackPortPair();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ffmpeg opens it. Payload type 96 and packetization-mode 1 must agree with the encoder's
        // configuration below.
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=desko\nc=IN IP4 127.0.0.1\nt=0 0\n"
                           << "m=video " << port << " RTP/AVP 96\n"
                           << "a=rtpmap:96 H264/90000\n"
                           << "a=fmtp:96 packetization-mode=1\n";
        // ffmpeg exits by itself after 8 pictures, which is what ends the sending loop. The
        // whitelist is needed because the SDP file makes it open rtp and udp inputs.
        ASSERT_TRUE(ffmpegProcess.start(
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
             getenv("VN_LOOP_VERBOSE") ? "verbose" : "error", "-y", "-protocol_whitelist",
             "file,udp,rtp", "-i", sdp, "-frames:v", std::to_string(kFrames - 2), "-f", "rawvideo",
             "-pix_fmt", "yuv420p", out},
            {}, dir + "/ffmpeg.log"));
        TestSupport::waitForUdpListener(port, [&] { return ffmpegProcess.running(); });
        // Leaves an ffmpeg that could not bind the time to exit, so that the check below notices
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (ffmpegProcess.running()) break;
        ffmpegProcess.waitExit(std::chrono::seconds(5));
    }
    if (!ffmpegProcess.running()) {
        const std::vector<uint8_t> log = TestSupport::readFile(dir + "/ffmpeg.log");
        FAIL() << "ffmpeg ended before any packet: " << std::string(log.begin(), log.end());
    }

    VideoStageTest::PacketSink sink(1200);
    video_encoder* enc = video_encoder_create(get_default_block_allocator(), sink.builder, "tx");
    video_encoder_configure_record r{};
    ASSERT_TRUE(video_encoder_default_configuration("h264", &r));
    r.packetization_mode = 1;
    ASSERT_EQ(video_encoder_configure(enc, 96, &r), VIDEO_ENCODER_OK);
    std::vector<videosurface*> sent;
    // ffmpeg probes the stream for some seconds of its time before it
    // decodes: send until it has its frames.
    for (int i = 0; i < 12 * kFrames && ffmpegProcess.running(); ++i) {
        // The last argument grows by 9000 per picture, a tenth of a second on the 90000 Hz clock
        // of the SDP. The loop does not wait that long: up to 120 pictures, 12 seconds of stream
        // time, go out as fast as they are coded.
        videosurface* s = VideoStageTest::makePicture(320, 240, i, false, 9000u * i);
        video_encoder_add_surface(enc, s);
        video_encoder_process(enc, 0);
        for (rtp_packet* p : sink.packets) sender.sendTo(port, p->data, p->length);
        if (getenv("VN_LOOP_VERBOSE")) printf("frame %d: %zu packets\n", i, sink.packets.size());
        sink.clear();
        // The surfaces are kept until the end as the reference for the PSNR, at the index of their
        // picture.
        sent.push_back(s);
    }
    video_encoder_destroy(enc);
    // The output file is read only after ffmpeg has exited and written everything.
    EXPECT_TRUE(ffmpegProcess.waitExit(std::chrono::seconds(20)));
    const std::vector<uint8_t> raw = TestSupport::readFile(out);
    const size_t frameBytes = 320 * 240 * 3 / 2;
    const size_t got = raw.size() / frameBytes;
    EXPECT_GE(got, static_cast<size_t>(kFrames - 2));
    double worst = 100;
    // Pairs decoded picture i with sent picture i, which holds only if ffmpeg's output begins with
    // the first picture sent. With no pictures worst would stay at 100, so the count is checked
    // separately above.
    for (size_t i = 0; i < got && i < sent.size(); ++i)
        worst = std::min(worst, lumaPsnr(&raw[frameBytes * i], sent[i]));
    printf("ffmpeg decoded %zu frames of the encoder stage, worst PSNR %.1f dB\n", got, worst);
    EXPECT_GT(worst, 30.0);
    for (videosurface* s : sent) videosurface_destroy(s);
}
