// ffmpeg receives what our sender puts on the wire: a PCMU tone built by the
// packet builder and protected by rtp_tx, read through an SDP with a=crypto.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

// Codes one sample as G.711 mu-law: the magnitude gets a bias of 132, exp gives the segment of its
// highest set bit, the four bits below that bit are the mantissa, and the whole byte is inverted.
// For s = 8000, mag is 8132 with top bit 0x1000, so exp is 5, the mantissa is 15, and ~0x5F gives
// 0xA0.
uint8_t mulaw(int s) {
    int sign = s < 0 ? 0x80 : 0;
    int mag = (s < 0 ? -s : s) + 132;
    // Without the clip, 32767 + 132 would carry past bit 0x4000 and the search below would settle
    // on a wrong segment.
    if (mag > 32767) {
        mag = 32767;
    }
    int exp = 7;
    for (int m = 0x4000; (mag & m) == 0 && exp > 0; m >>= 1) {
        --exp;
    }
    return static_cast<uint8_t>(~(sign | (exp << 4) | ((mag >> (exp + 3)) & 0x0F)));
}

struct UdpOut {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    ~UdpOut() { close(fd); }
    static void send(void* user, rtp_packet* p) {
        UdpOut* u = static_cast<UdpOut*>(user);
        // The datagram starts used_prefix_bytes before data, so the pointer moves back and the
        // length grows by the same amount.
        sendto(u->fd, p->data - p->used_prefix_bytes,
               static_cast<size_t>(p->length + p->used_prefix_bytes), 0,
               reinterpret_cast<sockaddr*>(&u->to), sizeof(u->to));
    }
};

}  // namespace

TEST(RtpInterop, FfmpegDecodesWhatRtpTxSends) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    const int port = TestSupport::freeLoopbackPortPair();
    ASSERT_GT(port, 0);
    std::string dir = TestSupport::makeTempFolder("h9-txff");
    std::vector<uint8_t> key(30);
    for (int i = 0; i < 30; ++i) {
        key[static_cast<size_t>(i)] = static_cast<uint8_t>(200 - i * 3);
    }
    std::string b64(vn_base64_encoded_length(key.size()) + 1, '\0');
    b64.resize(vn_base64_encode(&b64[0], b64.size(), key.data(), key.size()));
    {
        // The inner scope closes the stream, so the SDP is written out before ffmpeg is started.
        std::ofstream sdp(dir + "/in.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << port << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
            << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << b64 << "\r\n";
    }
    std::string pid_text;
    // The shell runs the command in the background and prints its process ID, which is that of
    // timeout; timeout exits when ffmpeg does. ffmpeg's own output is redirected, so pid_text
    // receives just the number.
    ASSERT_EQ(TestSupport::runCommand("timeout 90 ffmpeg -hide_banner -loglevel error -y "
                                      "-protocol_whitelist file,udp,rtp,srtp,crypto -i " +
                                          dir + "/in.sdp -t 1 -f wav " + dir +
                                          "/out.wav </dev/null >/dev/null 2>&1 & echo $!",
                                      &pid_text),
              0);
    int pid = atoi(pid_text.c_str());
    ASSERT_GT(pid, 0);

    UdpOut out;
    out.to.sin_family = AF_INET;
    out.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    out.to.sin_port = htons(static_cast<uint16_t>(port));
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    rtp_tx_set_output(tx, &out, UdpOut::send);
    ASSERT_EQ(rtp_tx_enable_srtp(tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key.data(), 30), 0);
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_payload_type(pb, 0);
    rtp_packet_builder_set_audio(pb, true);
    // The loop's bound of 18000 packets at 5 ms each is 90 s, the same limit timeout gives ffmpeg.
    // kill with signal 0 sends nothing and just tells whether the process exists.
    uint32_t ts = 0;
    // Until ffmpeg has its second and leaves: on a loaded machine its start
    // alone took longer than a fixed 15 s of packets.
    for (int i = 0; i < 18000 && kill(pid, 0) == 0; ++i) {
        rtp_packet_builder_set_timestamp(pb, ts, 0);
        uint8_t* d = rtp_packet_data(pb, 160);
        for (int k = 0; k < 160; ++k) {
            // The phase comes from the running timestamp, so the tone continues unbroken from one
            // packet to the next.
            d[k] = mulaw(static_cast<int>(8000.0 * sin(2 * M_PI * 440.0 * (ts + k) / 8000.0)));
        }
        rtp_packet_bytes_written(pb, 160);
        rtp_packet_end(pb, i == 0, true, nullptr, 0);
        ts += 160;
        usleep(5000);  // the stream's own pace, not a wait for a result
    }
    rtp_tx_destroy(tx);
    EXPECT_TRUE(TestSupport::waitFor([pid] { return kill(pid, 0) != 0; }));
    std::ifstream wav(dir + "/out.wav", std::ios::binary);
    ASSERT_TRUE(wav.good()) << "ffmpeg wrote no output";
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)),
                            std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 16000u);
    // The last 16000 bytes are one second of 16-bit mono samples at 8000 Hz; counting from the end
    // skips the WAV header without parsing it.
    const int16_t* s = reinterpret_cast<const int16_t*>(bytes.data() + bytes.size() - 16000);
    int loud = 0;
    for (int i = 0; i < 8000; ++i) {
        loud += (s[i] > 4000 || s[i] < -4000) ? 1 : 0;
    }
    // A sine of amplitude 8000 is beyond +-4000 for two thirds of its period, about 5333 of 8000
    // samples. The bound of 3000 leaves room for gaps, while silence would score 0.
    EXPECT_GT(loud, 3000);
}
