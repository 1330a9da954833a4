// ffmpeg receives what the audio_encoder object sends: our Opus and PCMA
// RTP streams go to a loopback port that ffmpeg reads through an SDP file,
// and its decoding must hold the tone we played.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "media/media_framework/mf_blob.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/test_signal.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

// Runs the audio objects against ffmpeg and tshark. In the first test a tone uploaded as a blob
// plays through an audio_streamer into an audio_encoder, a data hook sends the RTP to ffmpeg, and
// the WAV it writes is compared with the tone. The second collects the encoder's datagrams in
// memory and lets tshark read them from a pcap file built here. The third goes the other way:
// ffmpeg's RTP is fed to an audio_decoder that records into a blob. The hooks hold references to
// locals of their test, so each is cleared before those locals go.
std::vector<int16_t> tone(int rate, double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    // The product is already a double when it is divided by rate, so no fraction is lost. At 8000
    // Hz one period of 440 Hz takes about 18.2 samples.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    return samples;
}

// A free loopback UDP port (bound and let go; ffmpeg takes it next).
struct Case {
    const char* codec;
    int payload_type;
    // The "/2" for Opus is the fixed form of its RTP mapping and says nothing about our channels;
    // ffmpeg's "-ac 1" makes the output mono.
    const char* rtpmap;
    // Shared by the tone, the blob and ffmpeg's "-ar", so that sent and received samples can be
    // compared without resampling.
    int rate;
    double min_snr;
};

}  // namespace

TEST(AudioEncoderInterop, FfmpegDecodesOurStreams) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    std::string dir = TestSupport::makeTempFolder("mf-audio-ff");
    const Case cases[] = {
        {"opus", 111, "opus/48000/2", 48000, 20.0},
        {"g711a", 8, "PCMA/8000", 8000, 20.0},
    };
    // next moves on only when a case got its ports, while attempt counts each run. A port
    // collision therefore repeats the same case, and both cases share the limit: runs 0 to 4 may
    // be repeated, run 5 is judged as it is.
    for (int attempt = 0, next = 0; next < static_cast<int>(std::size(cases)); ++attempt) {
        const Case& c = cases[next];
        // ffmpeg's RTP reader also opens the port after this one, for RTCP, so a single free port
        // would not do.
        int port = TestSupport::freeLoopbackPortPair();
        ASSERT_NE(port, 0);
        std::string sdp = dir + "/" + c.codec + ".sdp";
        std::string out = dir + "/" + c.codec + ".wav";
        // RTP carries only the payload number, so ffmpeg learns the codec from here: "m=audio
        // <port> RTP/AVP 111" with "a=rtpmap:111 opus/48000/2". The number must equal the
        // payload_type given to the encoder below.
        std::string text =
            "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=audio " +
            std::to_string(port) + " RTP/AVP " + std::to_string(c.payload_type) +
            "\na=rtpmap:" + std::to_string(c.payload_type) + " " + c.rtpmap + "\n";
        ASSERT_TRUE(TestSupport::writeFile(sdp, text.data(), text.size()));
        TestSupport::ChildProcess ffmpeg;
        // Without the whitelist ffmpeg refuses to open udp and rtp from an SDP file. "-t 1.5"
        // makes it exit by itself, which waitExit below relies on, and "-y" lets a repeated case
        // overwrite its WAV.
        ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                  "-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-t", "1.5",
                                  "-ac", "1", "-ar", std::to_string(c.rate), out},
                                 {}, dir + "/" + c.codec + ".log"));
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        mf_object_handle_t streamer = T::newHandle();
        mf_object_handle_t encoder = T::newHandle();
        ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
        ASSERT_EQ(T::create(encoder, "audio_encoder"), MF_OK);
        T::send(streamer, "comfort_noise\nenabled no");
        T::send(encoder, std::string("configure ") + c.codec + "\npayload_type " +
                             std::to_string(c.payload_type));
        // Packets arrive here while the test's own thread waits for ffmpeg, so fd and to must
        // outlive the hook.
        T::setDataHook([&, encoder](const T::Data& d) {
            if (d.object == encoder && d.kind.compare(0, 3, "RTP") == 0)
                sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
        });
        EXPECT_EQ(T::connect(streamer, encoder), MF_OK);
        // The tone plays until ffmpeg has what it wants (it may start late).
        std::vector<int16_t> sent = tone(c.rate, 8.0);
        mf_object_handle_t blob = T::newHandle();
        // The upload takes bytes, two for each sample: 8 s at 8000 Hz are 64000 samples or 128000
        // bytes.
        std::vector<uint8_t> pcm(reinterpret_cast<const uint8_t*>(sent.data()),
                                 reinterpret_cast<const uint8_t*>(sent.data() + sent.size()));
        T::send(0,
                "blob_upload\nhandle " + std::to_string(blob) +
                    "\nformat audio_pcm16\naudio_sample_rate " + std::to_string(c.rate) +
                    "\naudio_num_channels 1",
                pcm.data(), static_cast<uint32_t>(pcm.size()));
        T::send(streamer, "blob_play\nhandle " + std::to_string(blob));
        EXPECT_TRUE(ffmpeg.waitExit(std::chrono::seconds(20))) << c.codec;
        T::disconnect(streamer, encoder);
        // Must come before close(fd), or a late packet would be sent on a closed descriptor.
        T::setDataHook(nullptr);
        T::destroy(streamer);
        T::destroy(encoder);
        T::send(0, "blob_destroy\nhandle " + std::to_string(blob));
        close(fd);
        std::vector<uint8_t> image = TestSupport::readFile(out);
        const std::vector<uint8_t> log = TestSupport::readFile(dir + "/" + c.codec + ".log");
        const std::string said(log.begin(), log.end());
        // The objects, blob and socket of this run are already released above, so the repeat
        // starts afresh with a new port.
        if (said.find("Address already in use") != std::string::npos && attempt < 5) {
            continue;  // another program took the ports first
        }
        ++next;
        wav_info info;
        ASSERT_EQ(wav_file_parse(image.data(), image.size(), &info), WAV_PARSE_OK)
            << c.codec << ": " << said;
        // data_length counts bytes: 1.5 s of mono at 8000 Hz are 24000 bytes, 12000 samples.
        std::vector<int16_t> got(
            reinterpret_cast<const int16_t*>(info.data),
            reinterpret_cast<const int16_t*>(info.data) + info.data_length / 2);
        double snr = TestSupport::toneSnrDb(sent, got, c.rate);
        RecordProperty(std::string(c.codec) + "_snr_db", std::to_string(snr));
        EXPECT_GE(snr, c.min_snr) << c.codec;
    }
}

namespace {

// Appends the low bytes of value in the order asked for: 0x0800 in two bytes gives 08 00
// big-endian and 00 08 otherwise. bytes may be at most 4, the width of value.
void put(std::vector<uint8_t>& out, uint32_t value, int bytes, bool big_endian) {
    for (int i = 0; i < bytes; ++i) {
        int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A classic pcap file of UDP datagrams from 127.0.0.1:5002 to :5004.
std::vector<uint8_t> pcapOf(const std::vector<std::string>& datagrams) {
    std::vector<uint8_t> out;
    // Written low byte first, the magic number tells the reader that the pcap fields are
    // little-endian with microsecond times. The network headers inside each packet stay
    // big-endian.
    put(out, 0xa1b2c3d4u, 4, false);
    put(out, 2, 2, false);
    put(out, 4, 2, false);
    put(out, 0, 4, false);
    put(out, 0, 4, false);
    put(out, 65535, 4, false);
    put(out, 1, 4, false);  // Ethernet
    uint32_t ms = 0;
    for (const std::string& d : datagrams) {
        // Ethernet, IPv4 and UDP headers before the payload: a datagram of 16 bytes makes a frame
        // of 58.
        uint32_t length = static_cast<uint32_t>(14 + 20 + 8 + d.size());
        put(out, ms / 1000, 4, false);
        // Times are nominal, 20 ms apart, not those of sending. The 52nd datagram has ms 1020,
        // written as 1 s and 20000 microseconds.
        put(out, (ms % 1000) * 1000, 4, false);
        put(out, length, 4, false);
        put(out, length, 4, false);
        ms += 20;
        for (int i = 0; i < 12; ++i) out.push_back(i < 6 ? 0 : 1);
        put(out, 0x0800, 2, true);
        put(out, 0x4500, 2, true);
        put(out, static_cast<uint32_t>(20 + 8 + d.size()), 2, true);
        put(out, 0, 4, true);
        put(out, 0x4011, 2, true);  // TTL 64, UDP
        put(out, 0, 2, true);
        put(out, 0x7f000001u, 4, true);
        put(out, 0x7f000001u, 4, true);
        put(out, 5002, 2, true);
        put(out, 5004, 2, true);
        put(out, static_cast<uint32_t>(8 + d.size()), 2, true);
        // A zero UDP checksum means "none" over IPv4.
        put(out, 0, 2, true);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

}  // namespace

TEST(AudioEncoderInterop, TsharkShowsOurDtmfEvents) {
    ASSERT_TRUE(TestSupport::haveProgram("tshark")) << "tshark is required";
    std::string dir = TestSupport::makeTempFolder("mf-audio-tshark");
    mf_object_handle_t streamer = T::newHandle();
    mf_object_handle_t encoder = T::newHandle();
    ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
    ASSERT_EQ(T::create(encoder, "audio_encoder"), MF_OK);
    T::send(encoder, "configure opus\npayload_type 111\nrfc2833_payload_type 101");
    // Guards datagrams, which the hook fills while ends() reads them from this thread.
    std::mutex lock;
    std::vector<std::string> datagrams;
    T::setDataHook([&, encoder](const T::Data& d) {
        if (d.object != encoder || d.kind.compare(0, 3, "RTP") != 0) return;
        std::lock_guard<std::mutex> hold(lock);
        datagrams.push_back(d.bytes);
    });
    EXPECT_EQ(T::connect(streamer, encoder), MF_OK);
    T::send(encoder, "dtmf_string\nmethod rfc2833\ncharacter_duration 60\ncharacter_gap 40", "159#",
            4);
    // Until the end packets of the four events have gone out.
    auto ends = [&] {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<uint32_t> timestamps;
        for (const std::string& d : datagrams) {
            // An event packet is a 12-byte RTP header and 4 bytes of payload. The mask 0x7f drops
            // the marker bit from the payload type, and the top bit of byte 13 marks the end of an
            // event.
            if (d.size() < 16 || (d[1] & 0x7f) != 101 || !(d[13] & 0x80)) continue;
            uint32_t ts = 0;
            // The RTP timestamp stays the same throughout an event and its end packet is normally
            // repeated, so distinct timestamps count events, not packets. The cast keeps bytes
            // from 0x80 up from being sign-extended.
            for (int i = 4; i < 8; ++i)
                ts = ts << 8 | static_cast<uint8_t>(d[static_cast<size_t>(i)]);
            if (std::find(timestamps.begin(), timestamps.end(), ts) == timestamps.end())
                timestamps.push_back(ts);
        }
        return timestamps.size();
    };
    EXPECT_TRUE(TestSupport::waitFor([&] { return ends() >= 4; }));
    T::disconnect(streamer, encoder);
    T::setDataHook(nullptr);
    T::destroy(streamer);
    T::destroy(encoder);
    std::string pcap = dir + "/dtmf.pcap";
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<uint8_t> file = pcapOf(datagrams);
        ASSERT_TRUE(TestSupport::writeFile(pcap, file));
    }
    std::string output;
    // Nothing in the capture says that port 5004 carries RTP or that payload type 101 means
    // events, so both are given as options.
    ASSERT_EQ(TestSupport::runCommand("tshark -r " + pcap +
                                          " -d udp.port==5004,rtp"
                                          " -o rtpevent.event_payload_type_value:101"
                                          " -Y rtpevent -T fields -e rtpevent.event_id"
                                          " </dev/null 2>/dev/null",
                                      &output),
              0);
    std::vector<int> events;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        int event = std::atoi(output.substr(at, end - at).c_str());
        // tshark prints a line for each packet, so runs are folded: 1 1 1 5 5 9 11 becomes 1 5 9
        // 11. This works because "159#" has no digit twice in a row. Empty lines are skipped, as
        // atoi would turn them into digit 0.
        if (end > at && (events.empty() || events.back() != event)) events.push_back(event);
        at = end + 1;
    }
    // Event 11 is the # key; 10 would be the star.
    EXPECT_EQ(events, (std::vector<int>{1, 5, 9, 11})) << output;
}

TEST(AudioDecoderInterop, OurDecoderObjectPlaysFfmpegOpus) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    std::string dir = TestSupport::makeTempFolder("mf-audio-ff-in");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname reads the choice back. Binding before ffmpeg
    // starts means that its first packets already find a receiver.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    // 200 ms, so that the receive loop wakes up to see whether ffmpeg has ended.
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    mf_object_handle_t decoder = T::newHandle();
    mf_object_handle_t recorded = T::newHandle();
    ASSERT_EQ(T::create(decoder, "audio_decoder"), MF_OK);
    T::send(decoder, "configure opus\npayload_type 97");
    // Recording starts before the first packet, and its 4 s limit leaves room around ffmpeg's 2 s
    // of tone.
    T::send(decoder, "record_to_wav_blob_start\nblob_handle " + std::to_string(recorded) +
                         "\nsample_rate 48000\nmax_length_milliseconds 4000\n"
                         "remove_start_silence no");
    TestSupport::ChildProcess ffmpeg;
    // "-re" sends at playing speed instead of all at once; 960 samples at 48000 Hz make 20 ms a
    // frame.
    ASSERT_TRUE(
        ffmpeg.start({"ffmpeg",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-re",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=1000:sample_rate=48000:samples_per_frame=960:duration=2",
                      "-ac",
                      "1",
                      "-c:a",
                      "libopus",
                      "-b:a",
                      "64k",
                      "-payload_type",
                      "97",
                      "-f",
                      "rtp",
                      "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
                     {}, dir + "/ffmpeg.log"));
    uint8_t buffer[65536];
    // Until ffmpeg has ended and the socket stays empty.
    bool done = false;
    // ffmpeg is asked about only after a receive that brought nothing, so a backlog is drained
    // before the loop can end.
    while (!done) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            mf_send_data(T::framework(), decoder, buffer, static_cast<uint32_t>(n), true);
        } else {
            done = !ffmpeg.running();
        }
    }
    close(fd);
    T::send(decoder, "record_to_wav_blob_stop");
    // The stop is carried out on the object's worker; the blob is read only after this wait.
    ASSERT_TRUE(T::flush(decoder, "audio_decoder"));
    mf_blob* blob = mf_blob_find(recorded);
    ASSERT_NE(blob, nullptr);
    // Also protects the window below: with at least 48001 samples middle is at least 24000, so
    // middle - 24000 cannot wrap around.
    ASSERT_GT(blob->audio.sample_count, 48000);
    std::vector<int16_t> got(blob->audio.samples, blob->audio.samples + blob->audio.sample_count);
    // The tone at the level ffmpeg chose: the RMS of the middle second.
    double energy = 0;
    size_t middle = got.size() / 2;
    for (size_t i = middle - 24000; i < middle + 24000; ++i) energy += double(got[i]) * got[i];
    // A sine's mean square is half its squared amplitude: an RMS of 2000 gives about 2828.
    double amplitude = std::sqrt(2 * energy / 48000);
    std::vector<int16_t> sent(96000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000.0 * i / 48000));
    // The last argument follows the measured level, since ffmpeg chose it: an amplitude of 2828
    // gives 707.
    double best = TestSupport::toneSnrDb(sent, got, 48000, static_cast<int>(amplitude / 4));
    RecordProperty("ffmpeg_opus_in_snr_db", std::to_string(best));
    EXPECT_GE(best, 20.0);
    T::destroy(decoder);
    T::send(0, "blob_destroy\nhandle " + std::to_string(recorded));
}
