// ffmpeg sends an H.264 stream (libx264) over SRTP to a loopback port; the
// datagrams go into our video_decoder object, a sink object records each
// decoded picture, and ffmpeg's own decoding of the same stream must give
// the same frame MD5s.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/media_framework/video_objects/src/mf_video_decoder.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace VideoDecoderInteropTest {

namespace T = VideoObjectsTest;

// A consumer object that keeps each delivered picture as packed YUV 4:2:0.
struct Sink {
    mf_video_input_connection input{};
    // Guards frames, width and height, which frame() writes while the test's thread may be reading
    // them.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
    // Size of the latest recorded picture, 0 until one has come.
    int width = 0;
    int height = 0;
    static void frame(void* consumer, void* picture);
};
using SinkType = MfTestClient::VideoConsumerType<Sink>;

void appendPlane(std::vector<uint8_t>* out, const uint8_t* plane, int stride, int width,
                 int height) {
    // Copies row by row because the stride may be larger than the width; padding bytes in the
    // output would change the MD5.
    for (int row = 0; row < height; ++row)
        out->insert(out->end(), plane + static_cast<ptrdiff_t>(row) * stride,
                    plane + static_cast<ptrdiff_t>(row) * stride + width);
}

void Sink::frame(void* consumer, void* picture) {
    auto* sink = static_cast<Sink*>(consumer);
    // The converted surface belongs to this function and is destroyed at its end; the delivered
    // picture is left alone.
    videosurface* yuv =
        videosurface_convert(static_cast<videosurface*>(picture), VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // A picture that can't be converted is not recorded, so it shows up as a frame count that
    // never reaches the expected number.
    if (!yuv) return;
    std::vector<uint8_t> packed;
    appendPlane(&packed, yuv->y, yuv->stride_y, yuv->width, yuv->height);
    // Each chroma plane has half the width and height. A 320x240 picture packs to 76800 + 19200 +
    // 19200 = 115200 bytes, in the Y, U, V order that ffmpeg's yuv420p rawvideo input expects.
    appendPlane(&packed, yuv->u, yuv->stride_uv, yuv->width / 2, yuv->height / 2);
    appendPlane(&packed, yuv->v, yuv->stride_uv, yuv->width / 2, yuv->height / 2);
    {
        // Converting and packing are done before the lock is taken, so readers wait only for the
        // move into the list.
        std::lock_guard<std::mutex> hold(sink->lock);
        sink->width = yuv->width;
        sink->height = yuv->height;
        sink->frames.push_back(std::move(packed));
    }
    videosurface_destroy(yuv);
}

mf_framework_handle_t framework() {
    static std::once_flag once;
    // The sink type has to be registered before a sink is created by name, and only once per
    // program, so Graph::make calls this function ahead of its creates.
    std::call_once(once, [] {
        SinkType::registerAs("decoder_interop_sink");
        videosurface_ensure_init();
    });
    return T::framework();
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes give four characters; the 30-byte SRTP key therefore becomes 40 characters
    // without padding.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group count as zero. The single byte 0x4D gives v = 0x4D0000,
        // indexes 19 and 16, and so "TQ==".
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// The MD5 column of ffmpeg's framemd5 lines, in order.
std::vector<std::string> frameMd5s(const std::string& path) {
    const std::vector<uint8_t> bytes = TestSupport::readFile(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Lines starting with # are the header of the framemd5 output and describe no frame.
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last column: "0, 0, 0, 1, 115200, abc" gives "abc" once the blanks after
        // the comma are skipped.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        size_t start = comma + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        out.push_back(line.substr(start));
    }
    return out;
}

bool runFfmpeg(const std::vector<std::string>& arguments, const std::string& log) {
    // The -y makes ffmpeg overwrite an existing output file instead of asking, which would stall a
    // test with nobody to answer.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TestSupport::ChildProcess ffmpeg;
    if (!ffmpeg.start(argv, {}, log)) return false;
    // True only if ffmpeg ended within 60 s with status 0; a timeout and an error exit look the
    // same to the caller.
    return ffmpeg.waitExit(std::chrono::seconds(60)) && ffmpeg.exitStatus() == 0;
}

// A UDP socket on a free loopback port.
struct Receiver {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    Receiver() {
        // Asks for 8 MB of receive buffer so that bursts wait in the kernel instead of being
        // dropped; the system may grant less.
        int size = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // Port 0, left by the zeroed address, lets the kernel choose a free one; getsockname then
        // reads back which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        // 200 ms. Without a timeout recv would block for good after the last datagram, and drain
        // could not notice that the sender has ended.
        timeval timeout{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Receiver() { close(fd); }
    // Every datagram until none came for the timeout after the sender ended.
    std::vector<std::vector<uint8_t>> drain(TestSupport::ChildProcess& sender) {
        std::vector<std::vector<uint8_t>> out;
        // Larger than any UDP payload, so no datagram is cut.
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                out.emplace_back(buffer.begin(), buffer.begin() + n);
            } else if (!sender.running()) {
                // A timeout while ffmpeg still runs is only a gap in its paced sending, and the
                // loop goes on.
                break;
            }
        }
        return out;
    }
};

// The stream every test of this file decodes: 30 frames of libx264 at
// 320x240, ffmpeg's frame MD5s of it, and the SRTP datagrams ffmpeg sent
// for it; made once per test program.
struct Stream {
    std::string dir;
    std::string log;
    std::vector<uint8_t> key;
    std::vector<std::string> md5s;
    std::vector<std::vector<uint8_t>> datagrams;
    // Stays false when any step of makeStream fails, so tests check it before using the other
    // fields.
    bool ready = false;
};

const int kFrames = 30;

void makeStream(Stream* s) {
    s->dir = TestSupport::makeTempFolder("mf-vdec-ff");
    s->log = s->dir + "/ffmpeg.log";
    const std::string file = s->dir + "/stream.h264";
    // The stream is encoded to a file once, and that file serves both the reference decoding and
    // the sending. With no B-frames the decoding order is also the display order, so the frames
    // can be compared by position.
    if (!runFfmpeg({"-f",         "lavfi",
                    "-i",         "testsrc=size=320x240:rate=15",
                    "-frames:v",  std::to_string(kFrames),
                    "-pix_fmt",   "yuv420p",
                    "-c:v",       "libx264",
                    "-profile:v", "baseline",
                    "-bf",        "0",
                    "-g",         "10",
                    "-threads",   "1",
                    "-f",         "h264",
                    file},
                   s->log))
        return;
    if (!runFfmpeg({"-i", file, "-f", "framemd5", s->dir + "/theirs.md5"}, s->log)) return;
    s->md5s = frameMd5s(s->dir + "/theirs.md5");
    s->key.resize(30);
    // A fixed pattern cut to one byte: 0x07, 0x38, 0x69 and so on. The suite used here takes a
    // 16-byte key followed by a 14-byte salt, hence 30 bytes.
    for (size_t i = 0; i < s->key.size(); ++i) s->key[i] = static_cast<uint8_t>(0x31 * i + 7);
    // Bound before ffmpeg starts, since the port goes into its arguments and early datagrams must
    // find a socket to wait in.
    Receiver receiver;
    TestSupport::ChildProcess sender;
    // The -re option sends at the stream's own rate, about 2 s for 30 frames at 15 a second, and
    // -c copy leaves the encoded pictures untouched. Payload type, suite and key must match what
    // Graph::make gives the decoder.
    if (!sender.start({"ffmpeg",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-re",
                       "-i",
                       file,
                       "-c",
                       "copy",
                       "-payload_type",
                       "96",
                       "-ssrc",
                       "305419896",
                       "-f",
                       "rtp",
                       "-srtp_out_suite",
                       "AES_CM_128_HMAC_SHA1_80",
                       "-srtp_out_params",
                       base64(s->key),
                       "srtp://127.0.0.1:" + std::to_string(receiver.port)},
                      {}, s->log))
        return;
    s->datagrams = receiver.drain(sender);
    // Requires one MD5 per frame and more datagrams than frames, so an empty or badly short
    // capture leaves the stream unready.
    s->ready = s->md5s.size() == static_cast<size_t>(kFrames) &&
               s->datagrams.size() > static_cast<size_t>(kFrames);
}

const Stream& stream() {
    static Stream s;
    static std::once_flag once;
    // A failed attempt is not repeated: later tests get the same unready stream and its log path.
    std::call_once(once, [] { makeStream(&s); });
    return s;
}

// A decoder for the stream (SRTP with its key) connected to a new sink.
struct Graph {
    mf_object_handle_t decoder = T::newHandle();
    mf_object_handle_t sink = T::newHandle();
    // Null until make succeeds, so frameCount may be called only after that. It points into the
    // sink object and isn't freed here.
    Sink* records = nullptr;
    // Counts over all feed calls and is compared with the decoder's own packet count, so every
    // datagram has to go through feed.
    uint32_t sent = 0;
    bool make(const Stream& s) {
        framework();
        // The calls return 0 on success, so the chain stops at the first failure. Payload format
        // and key are set before any datagram can arrive, and the key travels as binary data
        // beside the message text.
        if (T::create(decoder, "video_decoder") || T::create(sink, "decoder_interop_sink") ||
            T::send(decoder, "configure h264\npayload_type 96") ||
            T::send(decoder, "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", s.key.data(),
                    static_cast<uint32_t>(s.key.size())) ||
            T::connect(decoder, sink))
            return false;
        // The connect barrier stands in the decoder's queue before the flush.
        return MfTestClient::flush(decoder, "video_decoder") &&
               (records = SinkType::of(sink)) != nullptr;
    }
    // Decoding and the keys stop before the test ends: no worker may still
    // decode, nor free a cipher, while the test program's exit tears the
    // crypto library down (the destroys finish on the workers).
    ~Graph() {
        T::send(decoder, "behaviour\ndecode no");
        T::send(decoder, "srtp_reset");
        // Waits until both messages have been handled; only then are the objects taken apart. This
        // also runs when a failed ASSERT leaves the test early.
        MfTestClient::flush(decoder, "video_decoder");
        T::disconnect(decoder, sink);
        T::destroy(decoder);
        T::destroy(sink);
    }
    // Datagrams [from, to), at most 64 before the object caught up (its data
    // queue holds 128).
    bool feed(const Stream& s, size_t from, size_t to) {
        for (size_t i = from; i < to && i < s.datagrams.size(); ++i) {
            const std::vector<uint8_t>& d = s.datagrams[i];
            if (mf_send_data(framework(), decoder, d.data(), static_cast<uint32_t>(d.size()), true))
                return false;
            ++sent;
            // Waits after every 64th datagram and after the last of the range: from a fresh graph,
            // feeding 0 to 150 waits at 64, 128 and 150.
            if (sent % 64 != 0 && i + 1 != to) continue;
            // packets is a running total, so it equals sent only when the decoder has taken in
            // everything so far. That says nothing about pictures being finished, which the tests
            // wait for separately.
            const bool caught_up = TestSupport::waitFor([&] {
                mf_video_decoder_settings settings{};
                return mf_video_decoder_read_settings(framework(), decoder, &settings) &&
                       settings.packets == sent;
            });
            if (!caught_up) return false;
        }
        return true;
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> hold(records->lock);
        return records->frames.size();
    }
};

std::vector<std::string> snapshots(mf_object_handle_t object) {
    std::vector<std::string> out;
    for (const MfTestClient::Data& d : MfTestClient::data(object))
        if (d.kind == "Snapshot") out.push_back(d.bytes);
    return out;
}

}  // namespace VideoDecoderInteropTest

namespace I = VideoDecoderInteropTest;

TEST(VideoDecoderInterop, FfmpegSrtpStreamDecodesToFfmpegsFrames) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    const I::Stream& stream = I::stream();
    ASSERT_TRUE(stream.ready) << "see " << stream.log;
    I::Graph graph;
    ASSERT_TRUE(graph.make(stream));
    ASSERT_TRUE(graph.feed(stream, 0, stream.datagrams.size()));
    // Every datagram is in; the 30 pictures are decoded at the machine's
    // pace: under ThreadSanitizer on two cores shared with other tests that
    // took over the default 10 s.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return graph.frameCount() >= static_cast<size_t>(I::kFrames); },
                             std::chrono::seconds(30)))
        << graph.frameCount() << " pictures";
    std::vector<uint8_t> ours;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> hold(graph.records->lock);
        // Frames are joined in order of delivery, as a rawvideo file has no marks between them.
        for (const auto& f : graph.records->frames) ours.insert(ours.end(), f.begin(), f.end());
        width = graph.records->width;
        height = graph.records->height;
    }
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // The decoder's handle in the name keeps the output apart from the other files in the shared
    // folder.
    const std::string path = stream.dir + "/ours" + std::to_string(graph.decoder);
    ASSERT_TRUE(TestSupport::writeFile(path + ".yuv", ours));
    // Raw video carries no header, so format and size are given. Having ffmpeg hash our pictures
    // too puts both lists in the same form.
    ASSERT_TRUE(I::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                              std::to_string(width) + "x" + std::to_string(height), "-i",
                              path + ".yuv", "-f", "framemd5", path + ".md5"},
                             stream.log));
    // Comparing whole lists also catches a missing, extra or reordered picture.
    EXPECT_EQ(I::frameMd5s(path + ".md5"), stream.md5s);
}

TEST(VideoDecoderInterop, SnapshotsOfTheNextFrameAtAskedOrOwnSize) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    const I::Stream& stream = I::stream();
    ASSERT_TRUE(stream.ready) << "see " << stream.log;
    I::Graph graph;
    ASSERT_TRUE(graph.make(stream));
    struct Case {
        const char* message;
        int width;
        int height;
    };
    // Only the 160x120 request is met as asked; the other two sizes and the request without a size
    // all give the stream's own 320x240.
    const Case cases[] = {
        {"snapshot\nwidth 160\nheight 120\npreserve_aspect_ratio crop\nquality 80", 160, 120},
        {"snapshot\nwidth 99999\nheight 5", 320, 240},
        {"snapshot\nwidth 161\nheight 120", 320, 240},
        {"snapshot", 320, 240},
    };
    // Four cases use a fifth of the stream each, so with 100 datagrams they feed 0-20, 20-40,
    // 40-60 and 60-80. Each share must complete at least one picture, or the wait below times out.
    const size_t step = stream.datagrams.size() / 5;
    size_t fed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ASSERT_EQ(I::T::send(graph.decoder, cases[i].message), 0);
        // The request has to be in place before more datagrams go in, since the next picture is
        // the one it captures.
        ASSERT_TRUE(MfTestClient::flush(graph.decoder, "video_decoder"));
        const size_t frames_before = graph.frameCount();
        ASSERT_TRUE(graph.feed(stream, fed, fed + step));
        fed += step;
        ASSERT_TRUE(TestSupport::waitFor([&] { return graph.frameCount() > frames_before; }));
        // Each case adds one snapshot and the list keeps the earlier ones, so case i is done when
        // more than i exist, and its own is at index i.
        ASSERT_TRUE(TestSupport::waitFor([&] { return I::snapshots(graph.decoder).size() > i; }))
            << cases[i].message;
        const std::string jpeg = I::snapshots(graph.decoder)[i];
        videosurface* picture =
            videosurface_decode_jpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        ASSERT_NE(picture, nullptr) << cases[i].message;
        EXPECT_EQ(picture->width, cases[i].width) << cases[i].message;
        EXPECT_EQ(picture->height, cases[i].height) << cases[i].message;
        // The size checks are EXPECTs, so a mismatch still reaches this release.
        videosurface_destroy(picture);
    }
}
