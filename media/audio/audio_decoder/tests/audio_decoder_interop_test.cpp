// Streams that ffmpeg sends over RTP (-f rtp) to a loopback port, received
// through our decoder (its rtp_rx and the codec modules), compared with
// ffmpeg's own decoding of the same tone: each decoding's SNR against the
// tone, ours at most 3 dB below ffmpeg's and above a floor per codec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/audio_decoder/tests/decoder_test_support.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"

namespace {

const double PI = 3.14159265358979323846;
// Must equal the frequency written out in toneSource; otherwise the fit looks for a tone that is
// not there and the SNR collapses.
const double TONE_HZ = 1000;

// The decoded samples' SNR in dB against the best-fitting tone of the
// frequency (least-squares sine and cosine).
double toneSnrDb(const std::vector<int16_t>& s, double rate) {
    // Sums for the fit of a * sin + b * cos to the samples. As both weights are free, a constant
    // delay or a change of gain in a codec does not count as noise.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double w = 2 * PI * TONE_HZ * static_cast<double>(i) / rate;
        ss += std::sin(w) * std::sin(w);
        cc += std::cos(w) * std::cos(w);
        sc += std::sin(w) * std::cos(w);
        ys += s[i] * std::sin(w);
        yc += s[i] * std::cos(w);
    }
    // Solves the two equations by determinants. Over one whole cycle at 8000 Hz, which is 8
    // samples, ss and cc are 4 and sc is 0, so det is 16 and a is ys / 4. The samples must not be
    // empty, or det is 0.
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det;
    double b = (yc * ss - ys * sc) / det;
    // Whatever the fitted tone does not explain is counted as noise, be it hiss, distortion or a
    // gap.
    double signal = 0, noise = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double w = 2 * PI * TONE_HZ * static_cast<double>(i) / rate;
        double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (s[i] - fit) * (s[i] - fit);
    }
    // The ratio is one of powers: a signal 1000 times the noise gives 30 dB. The small lower bound
    // keeps a perfect fit from dividing by zero.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

struct Case {
    const char* what;
    // The encoder's name on ffmpeg's command line; it also names the temporary files, so it has to
    // differ between cases.
    const char* ffmpeg_codec;
    audio_codec_type type;
    uint8_t payload_type;
    double floor_db;
};

// Describes a mono-tone test codec with one 20 ms frame per packet. The name is kept as a pointer,
// so it must outlive the description; the callers pass literals. Sample rate and RTP clock are
// separate because G.722 samples at 16000 Hz but runs its RTP clock at 8000.
audio_codec_type codec(const char* name, uint32_t rate, uint32_t clock, uint32_t bit_rate) {
    audio_codec_type t = {};
    t.name = name;
    t.bit_rate = bit_rate;
    t.sample_rate = rate;
    t.rtp_clock_rate = clock;
    t.frame_size_ms = 20;
    t.frames_per_rtp_packet = 1;
    return t;
}

// 2 s of the tone in 20 ms frames (ffmpeg sends one RTP packet per frame).
// The kit's G.711 works in 10 ms frames, two to a packet.
audio_codec_type g711a() {
    audio_codec_type t = codec("g711a", 8000, 8000, 64000);
    // Two frames of 10 ms keep the packet at 20 ms, or 160 samples at 8000 Hz, the same as one
    // frame from toneSource.
    t.frame_size_ms = 10;
    t.frames_per_rtp_packet = 2;
    return t;
}

// A fiftieth of the rate is 20 ms: 960 samples at 48000 Hz, 320 at 16000 and 160 at 8000.
std::string toneSource(uint32_t rate) {
    return "sine=frequency=1000:sample_rate=" + std::to_string(rate) +
           ":samples_per_frame=" + std::to_string(rate / 50) + ":duration=2";
}

// ffmpeg's own encoding and decoding of the tone as 16-bit mono.
std::vector<int16_t> ffmpegDecoding(const Case& c, const std::string& dir) {
    uint32_t rate = c.type.sample_rate;
    std::string nut = dir + "/" + c.ffmpeg_codec + ".nut";
    std::string raw = dir + "/" + c.ffmpeg_codec + ".raw";
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + toneSource(rate) +
                          " -ac 1 -c:a " + c.ffmpeg_codec + " -f nut " + nut +
                          " && ffmpeg -hide_banner -loglevel error -y -i " + nut + " -ac 1 -ar " +
                          std::to_string(rate) + " -f s16le " + raw;
    // A failure here does not end the function; if no output was written, the samples come back
    // empty and the length check in the test stops there.
    EXPECT_EQ(TestSupport::runCommand(command + " </dev/null"), 0) << command;
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Two bytes make a sample and an odd last byte is dropped. The s16le bytes are copied as they
    // stand, which relies on a little-endian machine.
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Binds with port 0, so the system picks a free port, and reads the choice back for the sender's
// URL.
int boundLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Asks for 1 MiB of receive buffer. The ffmpeg command has no option that holds it to real
    // time, so packets may come in bursts faster than they are decoded.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void collect(void* user, const int16_t* samples, int count, int) {
    // The user pointer is the vector given to audio_decoder_set_callback; it must live until the
    // decoder is destroyed.
    auto* out = static_cast<std::vector<int16_t>*>(user);
    out->insert(out->end(), samples, samples + count);
}

// Our decoding of ffmpeg's RTP stream of the tone.
std::vector<int16_t> ourDecoding(const Case& c, const std::string& dir) {
    int port = 0;
    // The socket is bound before ffmpeg starts, so the first packets already have somewhere to
    // wait.
    int fd = boundLoopbackSocket(&port);
    EXPECT_GE(fd, 0);
    std::vector<int16_t> samples;
    audio_decoder* d = audio_decoder_create(nullptr, nullptr, nullptr, c.what);
    EXPECT_EQ(audio_decoder_configure(d, c.payload_type, &c.type), 0);
    audio_decoder_set_callback(d, collect, &samples);
    TestSupport::ChildProcess ffmpeg;
    std::string url = "rtp://127.0.0.1:" + std::to_string(port);
    // The payload type given to ffmpeg is the one configured in the decoder above; the two have to
    // agree for the packets to find their codec.
    EXPECT_TRUE(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              toneSource(c.type.sample_rate), "-ac", "1", "-c:a", c.ffmpeg_codec,
                              "-payload_type", std::to_string(c.payload_type), "-f", "rtp",
                              "-sdp_file", dir + "/" + c.ffmpeg_codec + ".sdp", url},
                             {}, dir + "/" + c.ffmpeg_codec + ".log"));
    // Ends the loop even if ffmpeg hangs; the 2 s of tone need far less than 30 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint8_t buffer[65536];
    // Until ffmpeg has ended and the socket stays empty.
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        // An empty socket for 200 ms ends the loop only once ffmpeg has gone. While it still runs,
        // as during its start, the loop just waits again.
        if (poll(&p, 1, 200) <= 0) {
            done = !ffmpeg.running();
            continue;
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        rtp_packet* packet =
            rtp_packet_create_from_data(nullptr, buffer, static_cast<size_t>(n), "interop", false);
        audio_decoder_put_packet(d, packet);
        rtp_packet_release(packet);
        // One run follows each packet, so arrival sets the pace of decoding here, not a playout
        // timer.
        audio_decoder_run(d, 0);
    }
    char report[4096];
    // Taken before the decoder is destroyed and without a reset. The report is terminated even
    // when cut to the buffer, so it can be printed as a string.
    audio_decoder_report(d, report, sizeof report, false);
    printf("%s report:\n%s", c.what, report);
    audio_decoder_destroy(d);
    close(fd);
    return samples;
}

TEST(AudioDecoderInterop, FfmpegRtpStreamsDecodeAsWellAsFfmpegDecodesThem) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    // Done before any decoder is created, so that the codecs of the cases can be found.
    DecoderTestSupport::installCodecModules();
    std::string dir = TestSupport::makeTempFolder("audio-dec-ff");
    // Payload types 8 and 9 are the fixed RTP numbers of PCMA and G.722; Opus has none, so 111 is
    // a number from the dynamic range. The last column is the lowest SNR accepted, in dB.
    const Case cases[] = {
        {"opus", "libopus", codec("opus", 48000, 48000, 64000), 111, 20},
        {"pcma", "pcm_alaw", g711a(), 8, 30},
        {"g722", "g722", codec("g722", 16000, 8000, 64000), 9, 20},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> theirs = ffmpegDecoding(c, dir);
        std::vector<int16_t> ours = ourDecoding(c, dir);
        // A quarter second in: past both codecs' start.
        size_t skip = c.type.sample_rate / 4;
        // Asks for more than one second after the skipped part: at 48000 Hz more than 60000 of the
        // 96000 samples sent. It also keeps the iterator arithmetic below within the vectors.
        ASSERT_GT(ours.size(), skip + c.type.sample_rate) << c.what;
        ASSERT_GT(theirs.size(), skip + c.type.sample_rate) << c.what;
        double rate = c.type.sample_rate;
        // Cutting off the start shifts the tone's phase, which the fit finds anew, so both
        // decodings can be cut without lining them up.
        double our_snr = toneSnrDb(std::vector<int16_t>(ours.begin() + skip, ours.end()), rate);
        double their_snr =
            toneSnrDb(std::vector<int16_t>(theirs.begin() + skip, theirs.end()), rate);
        printf("%s: our decoding SNR %.1f dB over %zu samples, ffmpeg's %.1f dB\n", c.what, our_snr,
               ours.size() - skip, their_snr);
        // The fixed floor catches the case where both decodings are poor, which the comparison
        // alone would let through. The comparison then limits our loss: if ffmpeg reaches 35 dB,
        // ours must be above 32.
        EXPECT_GT(our_snr, c.floor_db) << c.what;
        EXPECT_GT(our_snr, their_snr - 3.0) << c.what;
    }
}

}  // namespace
