// Our encoder's packets as independent tools see them: ffmpeg decodes an
// Opus tone sent through rtp_tx to a loopback port (SNR against the tone),
// and tshark reads our telephone events from a capture file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

const double PI = 3.14159265358979323846;
const uint32_t RATE = 48000;
const int SAMPLES = 960;  // 20 ms
const double TONE_HZ = 1000;
const double TONE_AMPLITUDE = 0.3;

// Our encoder with Opus at 48 kHz behind an rtp_tx.
struct Sender {
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    audio_encoder* encoder;
    audio_output_connection producer;
    // Runs on across periods, so the tone has no phase jump at frame borders.
    uint32_t sample = 0;
    explicit Sender(void* user, rtp_tx_output output) {
        vn_opus_install_modules();
        rtp_tx_set_output(tx, user, output);
        rtp_tx_set_ssrc(tx, 0x1234);
        // The builder is taken from the rtp_tx and used by the encoder, so the destructor destroys
        // the encoder first and the rtp_tx last.
        rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
        // Must match the payload type in the SDP that ffmpeg is given.
        rtp_packet_builder_set_payload_type(pb, 111);
        rtp_packet_builder_set_audio(pb, true);
        encoder = audio_encoder_create(nullptr, pb, nullptr, "interop");
        audio_codec_type opus = {};
        opus.name = "opus";
        opus.sample_rate = RATE;
        opus.rtp_clock_rate = RATE;
        opus.bit_rate = 64000;
        opus.frame_size_ms = 20;
        opus.frames_per_rtp_packet = 1;
        audio_encoder_configure(encoder, &opus);
        // Type 101 is the one tshark is told to read as telephone events, and the 48 kHz clock
        // sets the unit of their durations.
        audio_encoder_set_rfc2833(encoder, 101, 48000);
        audio_output_connection_init(&producer);
        audio_connect(&producer, audio_encoder_get_input(encoder));
    }
    ~Sender() {
        audio_disconnect(&producer);
        audio_output_connection_destroy(&producer);
        audio_encoder_destroy(encoder);
        rtp_tx_destroy(tx);
    }
    // 20 ms of the tone through the encoder.
    void period() {
        std::vector<int16_t> v(SAMPLES);
        for (int i = 0; i < SAMPLES; ++i, ++sample) {
            // The peak is 0.3 of full scale, about 9830; at 1000 Hz one cycle takes 48 samples, so
            // a period holds 20 whole cycles.
            v[static_cast<size_t>(i)] = static_cast<int16_t>(
                TONE_AMPLITUDE * 32767 * std::sin(2 * PI * TONE_HZ * sample / RATE));
        }
        audioframe* f = audioframe_new_from_s16(nullptr, v.data(), SAMPLES, 1);
        f->metadata.sample_rate = RATE;
        audio_output_put_frame(&producer, f);
        audioframe_release(f);
        audio_encoder_process(encoder);
    }
};

struct UdpOut {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    ~UdpOut() { close(fd); }
    static void send(void* user, rtp_packet* p) {
        UdpOut* u = static_cast<UdpOut*>(user);
        // Starts before data by the prefix bytes and lengthens the datagram by the same number, so
        // prefix and packet leave in one piece.
        sendto(u->fd, p->data - p->used_prefix_bytes,
               static_cast<size_t>(p->length + p->used_prefix_bytes), 0,
               reinterpret_cast<sockaddr*>(&u->to), sizeof(u->to));
    }
};

// Signal-to-noise ratio in dB of a tone of known frequency: the least-squares
// sine and cosine at that frequency are the signal, the rest is noise.
double toneSnrDb(const int16_t* s, int n, double frequency, double rate) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = 0; i < n; ++i) {
        double w = 2 * PI * frequency * i / rate;
        double si = std::sin(w), ci = std::cos(w);
        ss += si * si;
        cc += ci * ci;
        sc += si * ci;
        ys += s[i] * si;
        yc += s[i] * ci;
    }
    // Solves the two normal equations a*ss + b*sc = ys and a*sc + b*cc = yc. Over many cycles ss
    // and cc are near n/2 and sc near 0; a single sample would make the determinant 0, so n has to
    // span a good part of a cycle.
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det;
    double b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (int i = 0; i < n; ++i) {
        double w = 2 * PI * frequency * i / rate;
        double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (s[i] - fit) * (s[i] - fit);
    }
    // The floor under the noise avoids a division by zero for a perfect tone. Noise with a
    // hundredth of the signal's energy gives 20 dB.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(AudioEncoderInterop, FfmpegDecodesOurOpusStreamCloseToTheTone) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    // A pair, because ffmpeg also opens the next port up for RTCP.
    int port = TestSupport::freeLoopbackPortPair();
    ASSERT_GT(port, 0);
    std::string dir = TestSupport::makeTempFolder("audio-enc-ff");
    {
        // The block closes the file, and so writes it out, before ffmpeg reads it. The rtpmap says
        // two channels although we send mono, because RFC 7587 fixes that number for Opus.
        std::ofstream sdp(dir + "/our.sdp");
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=desko\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << port << " RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n";
    }
    std::string pid_text;
    // The shell puts the command in the background and prints its process ID, so a result of 0
    // does not yet mean that ffmpeg worked. timeout ends it after 30 s if no audio arrives, and -t
    // 2 lets it finish after two seconds of sound.
    ASSERT_EQ(
        TestSupport::runCommand("timeout 30 ffmpeg -hide_banner -loglevel error -y "
                                "-protocol_whitelist file,udp,rtp -i " +
                                    dir + "/our.sdp -t 2 -ac 1 -ar 48000 -f wav " + dir +
                                    "/out.wav </dev/null >" + dir + "/ffmpeg.log 2>&1 & echo $!",
                                &pid_text),
        0);
    int pid = atoi(pid_text.c_str());
    ASSERT_GT(pid, 0);
    UdpOut out;
    out.to.sin_family = AF_INET;
    out.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    out.to.sin_port = htons(static_cast<uint16_t>(port));
    {
        // Declared after out, which receives its packets, and gone before it.
        Sender sender(&out, UdpOut::send);
        // Packets sent before ffmpeg has opened its port are lost, so sending goes on until the
        // process is gone; signal 0 only asks whether it exists. The limit is 2000 periods: 40 s
        // of audio in at least 10 s, as each 20 ms is followed by a 5 ms pause.
        for (int i = 0; i < 2000 && kill(pid, 0) == 0; ++i) {
            sender.period();
            usleep(5000);  // the stream's own pace, not a wait for a result
        }
    }
    // The WAV file is complete only when ffmpeg has exited.
    EXPECT_TRUE(TestSupport::waitFor([pid] { return kill(pid, 0) != 0; }));
    std::ifstream wav(dir + "/out.wav", std::ios::binary);
    ASSERT_TRUE(wav.good()) << "ffmpeg wrote no output";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(wav)), {});
    wav_info info;
    ASSERT_EQ(wav_file_parse(bytes.data(), bytes.size(), &info), 0);
    ASSERT_EQ(info.sample_rate, RATE);
    int n = static_cast<int>(info.data_length / 2);
    // More than one second, so that over half a second remains after the skip below.
    ASSERT_GT(n, static_cast<int>(RATE));
    // The second half second on: past the codec's start.
    std::vector<int16_t> s(static_cast<size_t>(n));
    // An odd last byte is left out, so the copy fits the n samples: 95 bytes would give n = 47 and
    // copy 94.
    memcpy(s.data(), info.data, info.data_length & ~1u);
    int skip = static_cast<int>(RATE / 2);
    double snr = toneSnrDb(s.data() + skip, n - skip, TONE_HZ, RATE);
    printf("ffmpeg decoding of our Opus tone: SNR %.1f dB over %d samples\n", snr, n - skip);
    // The rest after the fit may hold at most a hundredth of the tone's energy.
    EXPECT_GT(snr, 20.0);
}

// A capture file of our packets (raw IPv4 frames, UDP 5004 -> 5004).
struct PcapOut {
    std::ofstream file;
    explicit PcapOut(const std::string& path) : file(path, std::ios::binary) {
        // The pcap file header as six 32-bit words in the host's byte order, which readers
        // recognise from the first. The second packs the version numbers 2 and 4, which come out
        // in that order on a little-endian host.
        const uint32_t header[6] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 101};
        file.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    static void write(void* user, rtp_packet* p) {
        PcapOut* out = static_cast<PcapOut*>(user);
        // Room for 20 bytes of IPv4 header and 8 of UDP. Fields not set below stay 0, among them
        // the UDP checksum, where IPv4 takes 0 as not computed.
        std::vector<uint8_t> frame(28);
        size_t rtp = static_cast<size_t>(p->length);
        // A 16-byte RTP packet (12 of header, 4 of event) gives a total of 44 and a UDP length of
        // 24.
        size_t total = 28 + rtp;
        frame[0] = 0x45;
        frame[2] = static_cast<uint8_t>(total >> 8);
        frame[3] = static_cast<uint8_t>(total);
        frame[8] = 64;
        frame[9] = 17;  // UDP
        const uint8_t loopback[4] = {127, 0, 0, 1};
        memcpy(&frame[12], loopback, 4);
        memcpy(&frame[16], loopback, 4);
        // The IPv4 header checksum, summed while its own two bytes are still 0. One fold is
        // enough: ten words add up to at most 0x9FFF6, which folds to 0xFFFF. For a total of 44
        // the sum is 0x1833F, folded 0x8340, and the complement 0x7CBF is stored.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (frame[static_cast<size_t>(i)] << 8) | frame[static_cast<size_t>(i) + 1];
        sum = (sum & 0xffff) + (sum >> 16);
        frame[10] = static_cast<uint8_t>(~sum >> 8);
        frame[11] = static_cast<uint8_t>(~sum);
        frame[20] = frame[22] = 5004 >> 8;
        frame[21] = frame[23] = 5004 & 0xff;
        frame[24] = static_cast<uint8_t>((8 + rtp) >> 8);
        frame[25] = static_cast<uint8_t>(8 + rtp);
        frame.insert(frame.end(), p->data, p->data + p->length);
        // Seconds, microseconds, then the stored and the original length, equal because nothing is
        // cut. Every packet gets the same time; the test does not look at it.
        const uint32_t record[4] = {1, 0, static_cast<uint32_t>(frame.size()),
                                    static_cast<uint32_t>(frame.size())};
        out->file.write(reinterpret_cast<const char*>(record), sizeof record);
        out->file.write(reinterpret_cast<const char*>(frame.data()),
                        static_cast<std::streamsize>(frame.size()));
    }
};

TEST(AudioEncoderInterop, TsharkReadsOurTelephoneEvents) {
    ASSERT_TRUE(TestSupport::haveProgram("tshark")) << "tshark is required";
    std::string dir = TestSupport::makeTempFolder("audio-enc-ts");
    std::string capture = dir + "/events.pcap";
    {
        // The block ends before tshark runs, which writes the capture out. The sender goes first,
        // as it was declared last and holds a pointer to out.
        PcapOut out(capture);
        Sender sender(&out, PcapOut::write);
        audio_encoder_send_dtmf_string(sender.encoder, "1#", 2, 150, 50, false, true, 4, 1000);
        // At most one event packet leaves with each audio packet. Two digits at four packets each
        // need eight, so ten periods leave some to spare.
        for (int i = 0; i < 10; ++i) sender.period();
    }
    std::string fields;
    ASSERT_EQ(
        TestSupport::runCommand("tshark -r " + capture +
                                    " -d udp.port==5004,rtp -d rtp.pt==101,rtpevent "
                                    "-Y rtpevent -T fields -E separator=, -e rtpevent.event_id "
                                    "-e rtpevent.end_of_event -e rtpevent.volume "
                                    "-e rtpevent.duration -e rtp.marker 2>/dev/null",
                                &fields),
        0);
    std::istringstream lines(fields);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Event, end flag, volume, duration and marker, in the order of the -e options; '#' is event
    // 11. A duration of 4800 is 100 ms at the 48 kHz clock. The marker is set on the first packet
    // of a digit and the end flag on its last.
    const char* expected[] = {"1,0,9,4800,1",  "1,0,9,4800,0",  "1,0,9,4800,0",  "1,1,9,4800,0",
                              "11,0,9,4800,1", "11,0,9,4800,0", "11,0,9,4800,0", "11,1,9,4800,0"};
    ASSERT_EQ(rows.size(), 8u) << fields;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string row = rows[i];
        // Accepts flags printed as words as well as digits, by turning True and False into 1 and 0
        // before the comparison.
        for (const char* t : {"True", "False"}) {
            for (size_t at; (at = row.find(t)) != std::string::npos;)
                row.replace(at, strlen(t), t[0] == 'T' ? "1" : "0");
        }
        EXPECT_EQ(row, expected[i]) << i;
    }
}

}  // namespace
