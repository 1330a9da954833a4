// The assembled send and receive path: a WAV blob played by an
// audio_streamer, encoded as Opus with SRTP by an audio_encoder, handed back
// through the data callback to an audio_decoder with the same key, and
// written to a WAV file by an audio_file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "media/media_framework/mf_blob.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/test_signal.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

// Rate of the sent tone, the uploaded WAV and the recording the decoder side writes. The expected
// file sizes below are worked out from it.
const int kRate = 48000;

// Mono sine with a peak of 8000, about a quarter of 16-bit full scale, so it cannot clip. A
// fractional sample count is cut: 48000 Hz for 1.5 s gives 72000 samples.
std::vector<int16_t> tone(int rate, double seconds, double hz) {
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate));
    return samples;
}

// Builds a mono 16-bit PCM WAV in memory: a 44-byte header, then the samples. 72000 samples give
// 144000 data bytes, a file of 144044 and a RIFF size of 144036.
std::vector<uint8_t> wavFile(const std::vector<int16_t>& samples, uint32_t rate) {
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file(44 + bytes);
    // Writes the low byte first, as RIFF wants, whatever the host's byte order. The samples are
    // copied as they lie in memory, so they come out right on a little-endian host.
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put(4, 36 + bytes, 4);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, rate, 4);
    // Bytes per second: one channel of 2-byte samples. The block size of 2 and the 16 bits after
    // it must agree with this.
    put(28, rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&file[36], "data", 4);
    put(40, bytes, 4);
    std::memcpy(&file[44], samples.data(), bytes);
    return file;
}

// Lower-case digits without separators; a search for the result finds only that spelling.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Encodes whole groups of three bytes and adds no padding, so the length must be a multiple of
// three. The 30-byte key makes 10 groups, 40 characters.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        // Shifts of 18, 12, 6 and 0 take the 24 bits six at a time, highest first.
        for (int k = 18; k >= 0; k -= 6) out += digits[(v >> k) & 63];
    }
    return out;
}

// Guards media_log, which collect appends to and the tone test searches.
std::mutex log_lock;
std::string media_log;
// Printf-style sink for vn_media_log_dump. vsnprintf cuts a line after 1023 characters, and the
// lock is taken only for the append.
void collect(void*, int, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(log_lock);
    media_log += line;
}

// A send and a receive chain joined by the data callback.
struct Graph {
    // Removed after the objects have ended (declared first: destroyed last),
    // or later by a test that keeps it to read the finished recording.
    std::shared_ptr<const TestSupport::ScratchFolder> scratch =
        std::make_shared<const TestSupport::ScratchFolder>("graph");
    mf_object_handle_t streamer = T::newHandle();
    mf_object_handle_t encoder = T::newHandle();
    mf_object_handle_t decoder = T::newHandle();
    mf_object_handle_t file = T::newHandle();
    std::vector<uint8_t> key;
    std::string path;

    // The SRTP set-up of each end, without the key (sent as data).
    explicit Graph(
        const std::string& encoder_srtp = "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80",
        const std::string& decoder_srtp = "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80") {
        // 30 bytes are the 16-byte master key and 14-byte salt of AES_128_CM. The pattern is
        // fixed, starting 0xA5, 0x80, and since 37 is odd no two of the 30 bytes are equal.
        for (int i = 0; i < 30; ++i) key.push_back(static_cast<uint8_t>(0xA5 ^ (i * 37)));
        path = scratch->file("graph.wav");  // a folder of its own: no earlier recording
        EXPECT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
        EXPECT_EQ(T::create(encoder, "audio_encoder"), MF_OK);
        EXPECT_EQ(T::create(decoder, "audio_decoder"), MF_OK);
        EXPECT_EQ(T::create(file, "audio_file"), MF_OK);
        // With the noise off, a test hears only what it plays; tests that need noise turn it on
        // again themselves.
        T::send(streamer, "comfort_noise\nenabled no");
        T::send(encoder, "configure opus\npayload_type 111\nrfc2833_payload_type 101");
        // The rollover test names this same SSRC in its srtp_configure messages, so the two must
        // change together.
        T::send(encoder, "rtp_configure\nssrc 1234abcd");
        T::send(encoder, encoder_srtp, key.data(), static_cast<uint32_t>(key.size()));
        T::send(decoder, "configure opus\npayload_type 111");
        T::send(decoder, "configure rfc2833\npayload_type 101");
        T::send(decoder, decoder_srtp, key.data(), static_cast<uint32_t>(key.size()));
        T::send(file, "output " + path);
        mf_object_handle_t from = encoder;
        mf_object_handle_t to = decoder;
        // The hook sees the data of other objects too, hence the test for the encoder's handle and
        // an RTP kind. It captures the handles by value and so holds no reference to the Graph.
        T::setDataHook([from, to](const T::Data& d) {
            if (d.object == from && d.kind.compare(0, 3, "RTP") == 0)
                mf_send_data(T::framework(), to, d.bytes.data(),
                             static_cast<uint32_t>(d.bytes.size()), true);
        });
        // Connected only now, with both ends configured and the hook set, so the audio that starts
        // to flow here finds its whole path ready.
        EXPECT_EQ(T::connect(streamer, encoder), MF_OK);
        EXPECT_EQ(T::connect(decoder, file), MF_OK);
    }
    ~Graph() {
        T::disconnect(streamer, encoder);
        T::disconnect(decoder, file);
        // Cleared before the handles are destroyed, so that later packets are not forwarded to a
        // decoder that has gone.
        T::setDataHook(nullptr);
        for (mf_object_handle_t h : {streamer, encoder, decoder, file}) T::destroy(h);
    }
};

}  // namespace

TEST(AudioGraph, ToneComesBackThroughOpusAndSrtp) {
    std::vector<int16_t> sent = tone(kRate, 1.5, 440);
    std::vector<uint8_t> wav = wavFile(sent, kRate);
    mf_object_handle_t blob = T::newHandle();
    std::vector<int16_t> got;
    std::string key_hex;
    std::string key_base64;
    auto g = std::make_unique<Graph>();
    key_hex = hex(g->key);
    key_base64 = base64(g->key);
    // Blob messages go to handle 0, not to an object. The upload has to come before the blob_play
    // that names the handle.
    ASSERT_EQ(T::send(0, "blob_upload\nhandle " + std::to_string(blob) + "\nformat audio_wav",
                      wav.data(), static_cast<uint32_t>(wav.size())),
              MF_OK);
    T::send(g->streamer, "blob_play\nhandle " + std::to_string(blob));
    std::string finished = "AudioStreamerFinishedReport\nBlobHandle " + std::to_string(blob);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return T::count(g->streamer, finished, MF_STATUS_REPORT) == 1; },
                             std::chrono::seconds(30)));
    // Everything sent has come back once the file holds the tone's length.
    size_t wanted = 44 + sent.size() * 2;
    // Copied, as g is gone when the file is read for the last time.
    std::string path = g->path;
    const auto recordingFolder = g->scratch;  // read after the graph has gone
    // The result is not checked: if the file stays short of 144044 bytes, the checks on the
    // finished recording decide.
    TestSupport::waitFor([&] { return TestSupport::readFile(path).size() >= wanted; });
    g.reset();
    // The writer completes the header when its object goes.
    wav_info info;
    std::vector<uint8_t> bytes;
    // Reads the file afresh on each try until its header parses with some data. bytes is declared
    // outside the lambda so that the buffer is still there when info.data is read below.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        bytes = TestSupport::readFile(path);
        return wav_file_parse(bytes.data(), bytes.size(), &info) == WAV_PARSE_OK &&
               info.data_length > 0;
    }));
    EXPECT_EQ(info.sample_rate, static_cast<uint32_t>(kRate));
    got.assign(reinterpret_cast<const int16_t*>(info.data),
               reinterpret_cast<const int16_t*>(info.data) + info.data_length / 2);
    T::send(0, "blob_destroy\nhandle " + std::to_string(blob));
    // At least 36000 of the 72000 samples must be there before the quality is judged.
    ASSERT_GT(got.size(), sent.size() / 2);
    double snr = TestSupport::toneSnrDb(sent, got, kRate);
    RecordProperty("tone_snr_db", std::to_string(snr));
    // Opus is lossy, so the samples cannot be compared one by one. 20 dB allows noise of a
    // hundredth of the tone's power.
    EXPECT_GE(snr, 20.0);
    // No key in any text the framework gave out, nor in the media log.
    for (const T::Text& t : T::allTexts()) {
        EXPECT_EQ(t.text.find(key_hex), std::string::npos);
    }
    // Must run before log_lock is taken here: collect takes the same lock, which is not recursive.
    vn_media_log_dump(collect, nullptr);
    std::lock_guard<std::mutex> hold(log_lock);
    for (const std::string& secret : {key_hex, key_base64}) {
        EXPECT_EQ(media_log.find(secret), std::string::npos);
    }
}

TEST(AudioGraph, DtmfStringDigitsComeBackAsEvents) {
    auto g = std::make_unique<Graph>();
    T::send(g->streamer, "comfort_noise\nenabled yes\nvolume 128");
    // The fourth digit, #, is telephone event 11, after 0 to 9 and * as 10.
    T::send(g->encoder, "dtmf_string\nmethod rfc2833\ncharacter_duration 60\ncharacter_gap 40",
            "159#", 4);
    auto events = [&] {
        std::vector<int> seen;
        for (const std::string& text :
             T::startingWith(g->decoder, "DecoderRFC2833\n", MF_STATUS_REPORT)) {
            int event = -1;
            std::sscanf(text.c_str(), "DecoderRFC2833\nEvent %d", &event);
            // Reports that repeat an event in a row count once, so neighbouring digits in the
            // string must differ. An unreadable report leaves -1 in the list and fails the
            // comparison.
            if (seen.empty() || seen.back() != event) seen.push_back(event);
        }
        return seen;
    };
    EXPECT_TRUE(TestSupport::waitFor([&] { return events().size() >= 4; }));
    EXPECT_EQ(events(), (std::vector<int>{1, 5, 9, 11}));
}

// No stop message is sent: the blob appearing under its handle shows that the length limit ended
// the recording. The 1.5 s tone outlasts the one second asked for.
TEST(AudioGraph, DecoderRecordingOfOneSecondAt8kHzEndsItself) {
    auto g = std::make_unique<Graph>();
    mf_object_handle_t recorded = T::newHandle();
    T::send(g->decoder, "record_to_wav_blob_start\nblob_handle " + std::to_string(recorded) +
                            "\nsample_rate 8000\nmax_length_milliseconds 1000\n"
                            "remove_start_silence no");
    std::vector<uint8_t> wav = wavFile(tone(kRate, 1.5, 440), kRate);
    mf_object_handle_t blob = T::newHandle();
    ASSERT_EQ(T::send(0, "blob_upload\nhandle " + std::to_string(blob) + "\nformat audio_wav",
                      wav.data(), static_cast<uint32_t>(wav.size())),
              MF_OK);
    T::send(g->streamer, "blob_play\nhandle " + std::to_string(blob));
    ASSERT_TRUE(TestSupport::waitFor([&] { return mf_blob_find(recorded) != nullptr; }));
    mf_blob* result = mf_blob_find(recorded);
    EXPECT_EQ(result->audio.sample_rate, 8000u);
    EXPECT_LE(result->audio.sample_count, 8000);
    // 1000 ms at 8 kHz is 8000 samples. The recording may fall short by less than 10 ms, which is
    // 80 samples, but may not run over.
    EXPECT_GT(result->audio.sample_count, 8000 - 80);
    g.reset();
    T::send(0, "blob_destroy\nhandle " + std::to_string(recorded));
    T::send(0, "blob_destroy\nhandle " + std::to_string(blob));
}

// The noise is off and nothing is played, so the whole recording is start silence and no blob is
// made.
TEST(AudioGraph, RecordingSkipsStartSilence) {
    auto g = std::make_unique<Graph>();
    mf_object_handle_t recorded = T::newHandle();
    T::send(g->decoder, "record_to_wav_blob_start\nblob_handle " + std::to_string(recorded) +
                            "\nsample_rate 16000\nremove_start_silence yes");
    // Silence flows until the file behind the decoder holds half a second.
    size_t half_second = 44 + kRate;
    // kRate serves as a byte count here: half a second is 24000 samples of 2 bytes, so the wait is
    // for 48044 bytes.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return TestSupport::readFile(g->path).size() >= half_second; }));
    T::send(g->decoder, "record_to_wav_blob_stop");
    // The stop must have been handled before the lookup, or a missing blob would prove nothing.
    ASSERT_TRUE(T::flush(g->decoder, "audio_decoder"));
    EXPECT_EQ(mf_blob_find(recorded), nullptr);
}

// A key for one SSRC with its rollover counter: the decoder opens the
// packets only when its counter is the sender's.
TEST(AudioGraph, RolloverCounterOfOneSsrcMustMatch) {
    const std::string keyed = "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80\nssrc 1234abcd";
    struct {
        const char* decoder_roc;
        bool decodes;
    } cases[] = {{"\nroc 5", true}, {"\nroc 4", false}};
    for (auto& c : cases) {
        // The encoder's counter is 5 in both cases. SRTP's authentication tag covers the counter,
        // so a decoder that starts from 4 rejects the packets.
        auto g = std::make_unique<Graph>(keyed + "\nroc 5", keyed + c.decoder_roc);
        T::send(g->streamer, "comfort_noise\nenabled yes\nvolume 6400");
        // The second report covers packets only.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return T::startingWith(g->decoder, "DecoderReport\n").size() >= 2; },
            std::chrono::seconds(10)));
        std::string report = T::startingWith(g->decoder, "DecoderReport\n")[1];
        EXPECT_EQ(report.find("\nFramesDecoded ") != std::string::npos, c.decodes)
            << c.decoder_roc << "\n"
            << report;
        // Packets that fail to open raise no error text. This test must not call T::flush on the
        // decoder, as its markers leave error texts of their own.
        EXPECT_TRUE(T::texts(g->decoder, MF_STATUS_ERROR).empty()) << c.decoder_roc;
    }
}
