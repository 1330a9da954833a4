// The encoder on a packet builder: its RTP packets go through rtp_tx to
// loopback UDP, where ffmpeg reads them through an SDP; every decoded
// picture must equal the encoder's reconstruction. Cases cover single NAL
// unit packets with slices cut to the packet size (no aggregation), the packet
// buffer with STAP-A and FU-A (packetization mode), and aggregation after a
// peer's hello, in CAVLC and CABAC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

// Textured moving content: a gradient with noise and a square that moves.
Surface makeFrame(int w, int h, int shift, uint32_t seed) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0));
    // The shift goes into the seed, so pictures with different shifts carry different noise and
    // leave the encoder some residual to code.
    std::mt19937 rng(seed + static_cast<uint32_t>(shift));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool square = x >= 20 + 3 * shift && x < 84 + 3 * shift && y >= 16 && y < 80;
            // Halving keeps the sum inside a byte: at most 255 / 2 + 23 = 150, and 110 + 23 = 133
            // within the square.
            s->y[y * s->stride_y + x] =
                static_cast<uint8_t>((square ? 220 : (x * 3 + y * 2) & 0xFF) / 2 + rng() % 24);
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(96 + (x + shift) % 64);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(160 - y % 64);
        }
    }
    return s;
}

// Appends the last picture as packed planes, Y then U then V, leaving out the stride padding,
// which is the layout ffmpeg writes for yuv420p. Without a reconstruction nothing is appended, and
// the size check at the end of the test catches it.
void appendReconstruction(const h264_encoder* enc, std::vector<uint8_t>* out) {
    h264_yuv_planes p{};
    int w = 0, h = 0;
    if (!h264_encoder_last_reconstruction(enc, &p, &w, &h)) return;
    for (int y = 0; y < h; ++y)
        out->insert(out->end(), p.y + y * p.stride_y, p.y + y * p.stride_y + w);
    for (const uint8_t* plane : {p.u, p.v}) {
        for (int y = 0; y < h / 2; ++y)
            out->insert(out->end(), plane + y * p.stride_uv, plane + y * p.stride_uv + w / 2);
    }
}

struct UdpOut {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    int packets = 0;
    uint32_t payload_types = 0;  // bit n: a payload of NAL type n was sent
    ~UdpOut() { close(fd); }
    static void send(void* user, rtp_packet* p) {
        // The bytes to send begin used_prefix_bytes before data, and length does not count them,
        // so both the start and the size are adjusted.
        UdpOut* u = static_cast<UdpOut*>(user);
        sendto(u->fd, p->data - p->used_prefix_bytes,
               static_cast<size_t>(p->length + p->used_prefix_bytes), 0,
               reinterpret_cast<sockaddr*>(&u->to), sizeof(u->to));
        ++u->packets;
        // A packet with nothing after its header has no NAL byte to read. The low five bits are
        // the NAL type, at most 31, so the shift stays within 32 bits.
        if (p->length > p->header_length)
            u->payload_types |= 1u << (p->data[p->header_length] & 31);
    }
};

struct RtpCase {
    const char* name;
    bool cabac;
    uint8_t packetization_mode;
    bool peer_hello;
    int width, height;
    uint32_t qp;
    uint32_t payload_types;  // NAL types some payload must have: 24 STAP-A, 28 FU-A
};

constexpr uint32_t kParameterSets = 1u << 7 | 1u << 8;
constexpr uint32_t kStapA = 1u << 24;
constexpr uint32_t kFuA = 1u << 28;

class H264EncoderRtp : public ::testing::TestWithParam<RtpCase> {};

TEST_P(H264EncoderRtp, FfmpegDecodesOurRtpToTheReconstruction) {
    const RtpCase& c = GetParam();
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    int port = TestSupport::freeLoopbackPortPair();
    ASSERT_GT(port, 0);
    std::string dir = TestSupport::makeTempFolder("h264-enc-rtp");
    ASSERT_FALSE(dir.empty());
    {
        std::ofstream sdp(dir + "/in.sdp");
        // Payload type 96 must match the one given to the packet builder below. The SDP carries no
        // parameter sets, so the decoder depends on those sent in the stream.
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            << "a=fmtp:96 packetization-mode=1\r\n";
    }
    const int frames = 12;
    std::string pid_text;
    // ffmpeg runs in the background and writes to a log, which leaves the echoed process id as the
    // captured text. It leaves by itself after its picture count, and timeout ends it after 60
    // seconds otherwise. Passthrough keeps it from repeating or dropping pictures to even out the
    // timing.
    ASSERT_EQ(TestSupport::runCommand(
                  "timeout 60 ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 "
                  "-protocol_whitelist file,udp,rtp -i " +
                      dir + "/in.sdp -frames:v " + std::to_string(frames) +
                      " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + dir + "/out.yuv >" +
                      dir + "/ffmpeg.log 2>&1 & echo $!",
                  &pid_text),
              0);
    int pid = atoi(pid_text.c_str());
    ASSERT_GT(pid, 0);
    // UDP sent to a port nobody has opened is lost, and with it would go the first IDR and its
    // parameter sets.
    ASSERT_TRUE(TestSupport::waitForUdpListener(port, [pid] { return kill(pid, 0) == 0; }))
        << "ffmpeg did not open the port";

    UdpOut out;
    out.to.sin_family = AF_INET;
    out.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    out.to.sin_port = htons(static_cast<uint16_t>(port));
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    rtp_tx_set_output(tx, &out, UdpOut::send);
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_payload_type(pb, 96);
    rtp_packet_builder_set_video(pb, true);

    h264_encoder_create_params params{};
    params.force_cabac = c.cabac;
    params.packetization_mode = c.packetization_mode;
    params.packet_builder = pb;
    params.codec_name = "h264";
    h264_encoder* enc = h264_encoder_ops.create(&params);
    ASSERT_NE(enc, nullptr);
    if (c.peer_hello) {
        // Byte 3 is the payload length: 8 header bytes and 16 of payload make the 24.
        uint8_t hello[24] = {18, 1, 0, 16};
        hello[16] = 0x02;  // HLLO
        h264_encoder_ops.media_control(enc, hello, sizeof(hello));
    }
    h264_encoder_rc_params rc{c.qp, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);

    // Pictures go on until ffmpeg has its count (its decoder may hold one
    // back); the first `frames` are compared.
    std::vector<uint8_t> recon;
    // Signal 0 only asks whether the process exists, so the loop ends once ffmpeg has left; 200
    // pictures bound it if ffmpeg stalls.
    for (int f = 0; f < 200 && kill(pid, 0) == 0; ++f) {
        Surface s = makeFrame(c.width, c.height, f % 40, 5);
        s->timestamp = 3003u * static_cast<uint64_t>(f);
        s->source_id = 0x1234;
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc, &in);
        ASSERT_EQ(h264_encoder_last_frame(enc).outcome, H264_FRAME_CODED);
        if (f < frames) appendReconstruction(enc, &recon);
        usleep(3000);  // the stream's own pace, not a wait for a result
    }
    // The encoder holds the packet builder obtained from tx, so it goes first.
    h264_encoder_ops.destroy(enc);
    rtp_tx_destroy(tx);
    // The output file is complete only once ffmpeg has exited, so this wait comes before reading
    // it.
    EXPECT_TRUE(TestSupport::waitFor([pid] { return kill(pid, 0) != 0; }));
    EXPECT_GT(out.packets, frames);
    // All the bits of the case's mask must be present; further types are allowed here and ruled
    // out separately below.
    EXPECT_EQ(out.payload_types & c.payload_types, c.payload_types) << out.payload_types;
    // Without the packet buffer every slice fits a packet of its own.
    if (!c.packetization_mode) {
        EXPECT_FALSE(out.payload_types & kFuA);
    }
    if (!c.packetization_mode && !c.peer_hello) {
        EXPECT_FALSE(out.payload_types & kStapA);
    }

    std::ifstream yuv(dir + "/out.yuv", std::ios::binary);
    std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(yuv)),
                                 std::istreambuf_iterator<char>());
    std::string log;
    TestSupport::runCommand("cat " + dir + "/ffmpeg.log", &log);
    ASSERT_EQ(recon.size(), static_cast<size_t>(frames) * c.width * c.height * 3 / 2);
    // Equal sizes are asserted first because the comparison below indexes both buffers by the same
    // offsets. At 352x288 a picture takes 152064 bytes, twelve of them 1824768.
    ASSERT_EQ(decoded.size(), recon.size()) << log;
    for (int f = 0; f < frames; ++f) {
        size_t bytes = recon.size() / frames;
        EXPECT_TRUE(std::equal(recon.begin() + f * bytes, recon.begin() + (f + 1) * bytes,
                               decoded.begin() + f * bytes))
            << "picture " << f << " differs";
    }
    TestSupport::runCommand("rm -rf '" + dir + "'");
}

// The first row also asks for bits 5 and 1, so both IDR and other slices must have travelled as
// plain NAL units; the packet buffer rows must show aggregation as well as fragmentation.
const RtpCase kRtpCases[] = {
    {"SingleUnitsCavlc", false, 0, false, 352, 288, 24, kParameterSets | 1u << 5 | 1u << 1},
    {"PacketBufferCavlc", false, 1, false, 352, 288, 30, kStapA | kFuA},
    {"PacketBufferCabac", true, 1, false, 176, 144, 20, kStapA | kFuA},
    {"HelloAggregationCabac", true, 0, true, 320, 240, 34, kStapA | 1u << 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, H264EncoderRtp, ::testing::ValuesIn(kRtpCases),
                         [](const ::testing::TestParamInfo<RtpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
