// ffmpeg sends libx264 over RTP to a loopback port; the packets go through
// the project's RTP receiver into the decoder, and every picture equals
// ffmpeg's decoding of the same coded stream (written beside the RTP output
// by ffmpeg's tee muxer).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A UDP socket on 127.0.0.1 at a free port, read on its own thread.
struct UdpSink {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Stays 0 if binding fails, which the test checks before starting ffmpeg.
    int port = 0;
    // Written by the test's thread and read by the reader, hence atomic.
    std::atomic<bool> stop{false};
    std::vector<Bytes> datagrams;  // read by the test after join()
    std::thread reader;

    UdpSink() {
        // Asks for 4 MiB of socket buffer, so that a burst from the sender can wait while the
        // reader is busy.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        // The zeroed port lets the system choose a free one, which getsockname then reports in
        // network byte order.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(at);
        if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
            port = ntohs(at.sin_port);
        }
        // Started last, once the socket is bound and every member is initialised, because run()
        // uses them at once.
        reader = std::thread([this] { run(); });
    }
    ~UdpSink() {
        // The reader has to finish before the descriptor it polls is closed.
        join();
        close(fd);
    }
    // Reads until asked to stop and nothing more is waiting.
    void run() {
        // Larger than the biggest UDP payload, so recv does not cut a datagram short.
        uint8_t buffer[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                // The flag is looked at just when poll reports nothing for 100 ms, so datagrams
                // still queued when join() is called are read first.
                if (stop) {
                    return;
                }
                continue;
            }
            ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got > 0) {
                datagrams.emplace_back(buffer, buffer + got);
            }
        }
    }
    // Can be called twice: the test calls it before reading the datagrams and the destructor calls
    // it again, when the thread is no longer joinable.
    void join() {
        stop = true;
        if (reader.joinable()) {
            reader.join();
        }
    }
};

// The caller sets the size before decoding starts, as collect() copies by it. There is a status
// for each output but a frame just for those with a picture, so the two vectors can differ in
// length.
struct Pictures {
    int width;
    int height;
    std::vector<Bytes> frames;
    std::vector<uint32_t> statuses;
};

void collect(void* user, const h264_decoder_output* out) {
    auto* p = static_cast<Pictures*>(user);
    // Recorded before the early return, so outputs without a picture still show up in the failure
    // message.
    p->statuses.push_back(out->status);
    const videosurface* s = out->surface;
    if (out->no_picture || !s) {
        return;
    }
    Bytes frame;
    // Copies row by row to leave out the stride padding. Y, then U, then V at half size gives the
    // packed yuv420p layout that ffmpeg writes.
    for (int row = 0; row < p->height; ++row) {
        frame.insert(frame.end(), s->y + row * s->stride_y, s->y + row * s->stride_y + p->width);
    }
    for (const uint8_t* plane : {s->u, s->v}) {
        for (int row = 0; row < p->height / 2; ++row) {
            const uint8_t* at = plane + row * s->stride_uv;
            frame.insert(frame.end(), at, at + p->width / 2);
        }
    }
    p->frames.push_back(frame);
}

struct InteropCase {
    const char* name;
    const char* arguments;  // libx264 profile and parameters
};

class H264RtpInterop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(H264RtpInterop, FfmpegRtpThroughRtpRxDecodesAsFfmpegDoes) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    const int width = 320, height = 240, frames = 15;
    UdpSink sink;
    ASSERT_GT(sink.port, 0);
    std::string dir = TestSupport::makeTempFolder("h264_rtp_interop");
    std::string output;
    // One encode feeds both outputs through tee, so the packets and the file carry the same coded
    // pictures. dump_extra repeats the parameter sets in the stream at keyframes, which matters
    // because no session description reaches the decoder. The second ffmpeg runs only if the first
    // succeeds.
    int status = TestSupport::runCommand(
        "timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=" +
            std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -frames:v " +
            std::to_string(frames) +
            " -pix_fmt yuv420p -c:v libx264 -tune zerolatency -bf 0 "
            "-bsf:v dump_extra=freq=keyframe " +
            GetParam().arguments + " -map 0:v -f tee '[f=rtp]rtp://127.0.0.1:" +
            std::to_string(sink.port) + "?pkt_size=1200|[f=h264]" + dir +
            "/s.264' && ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i '" + dir +
            "/s.264' -f rawvideo -pix_fmt yuv420p '" + dir + "/s.yuv' 2>&1",
        &output);
    // The sender has exited by now, so this drains what is left and makes the datagrams readable
    // from this thread.
    sink.join();
    Bytes reference = TestSupport::readFile(dir + "/s.yuv");
    // Removed before the assertions, so a failed run leaves no folder behind.
    TestSupport::runCommand("rm -rf '" + dir + "'");
    ASSERT_EQ(status, 0) << output;
    ASSERT_FALSE(sink.datagrams.empty());

    h264_block_allocator_init();
    Pictures pictures{width, height, {}, {}};
    h264_decoder_params params{};
    params.output = collect;
    params.output_user = &pictures;
    params.codec_name = "h264";
    params.stream_name = "interop";
    h264_decoder* decoder = h264_decoder_create(&params);
    ASSERT_NE(decoder, nullptr);
    rtp_rx* rx = rtp_rx_create(nullptr);
    ASSERT_NE(rx, nullptr);
    rtp_rx_add_payload_type(rx, 96, 0xFF, 90000, true, 0);
    uint64_t arrival = 0;
    size_t decoded = 0;
    // Takes packets in batches of up to 16 until the receiver has none ready, releasing each after
    // decoding. The count is of packets, not pictures.
    auto drain = [&] {
        rtp_packet* out[16];
        int got;
        while ((got = rtp_rx_get_packets(rx, out, 16)) > 0) {
            for (int i = 0; i < got; ++i) {
                ++decoded;
                h264_decoder_input input{nullptr, 0, out[i]};
                h264_decoder_decode(decoder, &input);
                rtp_packet_release(out[i]);
            }
        }
    };
    for (const Bytes& datagram : sink.datagrams) {
        rtp_packet* packet =
            rtp_packet_create_from_data(nullptr, datagram.data(), datagram.size(), "t", false);
        ASSERT_NE(packet, nullptr);
        // A made-up clock (300, 600, 900 and so on) keeps the result independent of when the
        // datagrams really arrived.
        packet->arrival_time = arrival += 300;
        EXPECT_EQ(rtp_rx_put_packet(rx, packet), RTP_RX_ACCEPTED);
        rtp_packet_release(packet);
        drain();
    }
    rtp_rx_counters counters{};
    // Read before the receiver is destroyed.
    rtp_rx_get_counters(rx, &counters);
    rtp_rx_destroy(rx);
    h264_decoder_destroy(decoder);

    EXPECT_EQ(counters.received, sink.datagrams.size());
    EXPECT_EQ(counters.dropped, 0);
    // 320 * 240 * 3 / 2 = 115200 bytes a frame, so 15 frames need 1728000 bytes of reference.
    size_t frame_bytes = size_t(width * height * 3 / 2);
    ASSERT_EQ(reference.size(), frame_bytes * frames);
    std::string statuses;
    for (uint32_t value : pictures.statuses) {
        statuses += std::to_string(value) + " ";
    }
    // Has to stop the test on a mismatch, since together with the reference size it keeps the
    // offsets below in range: frame 14 starts at 1612800 and ends exactly at 1728000.
    ASSERT_EQ(pictures.frames.size(), size_t(frames))
        << "statuses " << statuses << "decoded " << decoded;
    for (size_t f = 0; f < pictures.frames.size(); ++f) {
        EXPECT_TRUE(std::equal(pictures.frames[f].begin(), pictures.frames[f].end(),
                               reference.begin() + long(f * frame_bytes)))
            << "frame " << f;
    }
}

// The cases vary the entropy coding, the number of references and the slicing. Slices limited to
// 1000 bytes stay under the 1200-byte packet size set in the command.
const InteropCase kInteropCases[] = {
    {"Cavlc", "-profile:v baseline -x264-params ref=1"},
    {"CabacThreeReferences", "-profile:v main -x264-params ref=3:weightp=0"},
    {"CabacSlicesPerPacket", "-profile:v main -x264-params ref=1:weightp=0:slice-max-size=1000"},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264RtpInterop, ::testing::ValuesIn(kInteropCases),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // case names must have no spaces and must be unique.
                             return std::string(info.param.name);
                         });

}  // namespace
