// ffmpeg receives what the video_encoder object sends: our H.264 stream,
// protected by SRTP, goes to a loopback port that ffmpeg reads through an
// SDP with a=crypto, and its decoding must show the picture we fed in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace video_encoder_interop_test {

const int kWidth = 320;
const int kHeight = 240;

uint8_t lumaAt(int x, int y) {
    // The sum x + 2y runs from 0 to 797 and is scaled by 200/800, so luma goes from 16 to 215. The
    // gradient is smooth, which a codec keeps well at a low bit rate.
    return static_cast<uint8_t>(16 + (x + 2 * y) * 200 / (kWidth + 2 * kHeight));
}

void paint(videosurface* s, uint64_t timestamp) {
    s->timestamp = timestamp;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) s->y[y * s->stride_y + x] = lumaAt(x, y);
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            // Chroma has half the size in both directions and its own stride. U rises from 96 to
            // 149 and V falls from 160 to 101, so both stay inside a byte.
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(96 + x / 3);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(160 - y / 2);
        }
    }
}

// PSNR of a decoded luma plane against the painted one.
double lumaPsnr(const uint8_t* plane) {
    double error = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The raw file has no padding between rows, so the row length is the width here and
            // not a surface stride.
            const double d = static_cast<double>(plane[y * kWidth + x]) - lumaAt(x, y);
            error += d * d;
        }
    }
    const double mse = error / (kWidth * kHeight);
    // Equal pictures would divide by zero, so they get a fixed 99 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(VideoEncoderInterop, FfmpegDecodesOurSrtpStream) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    const int port = TestSupport::freeLoopbackPortPair();
    ASSERT_GT(port, 0);
    const std::string dir = TestSupport::makeTempFolder("mf-video-ff");
    // AES-128 in SRTP takes 30 bytes: a 16-byte key and a 14-byte salt. The SDP carries them
    // joined as one base64 text.
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(11 + 13 * i);
    std::string b64(vn_base64_encoded_length(key.size()) + 1, '\0');
    // The string had one character more for the terminating null. Cutting it to the returned
    // length, 40 characters for 30 bytes, keeps a null out of the SDP.
    b64.resize(vn_base64_encode(&b64[0], b64.size(), key.data(), key.size()));
    const std::string sdp = dir + "/in.sdp";
    const std::string text =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
        "t=0 0\r\nm=video " +
        std::to_string(port) +
        " RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
        b64 + "\r\n";
    ASSERT_TRUE(TestSupport::writeFile(sdp, text.data(), text.size()));
    const std::string out = dir + "/out.yuv";
    TestSupport::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                              "-protocol_whitelist", "file,udp,rtp,srtp,crypto", "-i", sdp,
                              "-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
                             {}, dir + "/ffmpeg.log"));

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    {
        VideoEncoderTest::Feed feed("video_encoder");
        const mf_object_handle_t encoder = feed.encoder;
        // The hook gets the data of whatever object sends, so it picks the RTP of this encoder. It
        // uses the socket and address by reference and is taken off again before the socket is
        // closed.
        MfTestClient::setDataHook([&, encoder](const MfTestClient::Data& d) {
            if (d.object == encoder && d.kind.rfind("RTP\n", 0) == 0) {
                sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
            }
        });
        feed.send("rtp_configure\nssrc 5eed1e55");
        // The key goes in before configure, so the first packet that the codec makes is already
        // protected. ffmpeg would drop a plain one.
        feed.send("srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", key.data(),
                  static_cast<uint32_t>(key.size()));
        feed.send("configure h264\npayload_type 96\nbit_rate 1500000");
        ASSERT_TRUE(feed.flush());
        // Frames at 30 per second until ffmpeg has its ten (it may join
        // late: an I-frame every half second lets it start).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        uint64_t timestamp = 90000;
        for (int frame = 0; std::chrono::steady_clock::now() < deadline; ++frame) {
            if (frame % 15 == 14) feed.send("control\niframe");
            feed.deliver(kWidth, kHeight, [&](videosurface* s) { paint(s, timestamp); });
            // 3000 ticks of the 90 kHz clock are one thirtieth of a second.
            timestamp += 3000;
            // Waiting for ffmpeg's exit also sets the pace: 33 ms pass between frames, and the
            // loop ends as soon as ffmpeg has its frames and leaves.
            if (ffmpeg.waitExit(std::chrono::milliseconds(33))) break;
        }
        MfTestClient::setDataHook(nullptr);
        EXPECT_GT(feed.packets().size(), 10u);
    }
    close(fd);
    ASSERT_TRUE(ffmpeg.waitExit(std::chrono::seconds(5))) << "ffmpeg did not finish";
    EXPECT_EQ(ffmpeg.exitStatus(), 0);
    const std::vector<uint8_t> yuv = TestSupport::readFile(out);
    const size_t frame_size = kWidth * kHeight * 3 / 2;
    // The exact size must hold before the last frame is read: ten frames of 320 x 240 x 3/2 =
    // 115200 bytes, the tenth of which starts at 1036800.
    ASSERT_EQ(yuv.size(), 10 * frame_size) << TestSupport::readFile(dir + "/ffmpeg.log").size();
    const double psnr = lumaPsnr(yuv.data() + 9 * frame_size);
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    // 32 dB stands for a mean squared error of about 41, or some 6 steps of 255.
    EXPECT_GE(psnr, 32.0);
}

}  // namespace video_encoder_interop_test
