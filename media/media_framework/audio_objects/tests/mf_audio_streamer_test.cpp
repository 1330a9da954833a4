// audio_streamer into an audio_file: comfort noise switches and blobs that
// end, vanish or cannot be played.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "media/media_framework/mf_blob.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

struct StreamerToFile {
    // Removed after the objects have ended (declared first: destroyed last).
    TestSupport::ScratchFolder scratch{"streamer"};
    mf_object_handle_t streamer = T::newHandle();
    mf_object_handle_t file = T::newHandle();
    std::string path;
    explicit StreamerToFile(const std::string& first_message) {
        // A folder of its own: a file left by an earlier program would look
        // recorded before this writer has opened, and emptied, it.
        path = scratch.file("streamer.wav");
        EXPECT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
        EXPECT_EQ(T::create(file, "audio_file"), MF_OK);
        if (!first_message.empty()) T::send(streamer, first_message);
        T::send(file, "output " + path);
        EXPECT_EQ(T::connect(streamer, file), MF_OK);
    }
    ~StreamerToFile() { stop(); }
    void stop() {
        if (!streamer) return;
        T::disconnect(streamer, file);
        T::destroy(streamer);
        T::destroy(file);
        streamer = 0;
    }
    // The samples written once the file holds that many bytes of them and
    // the writer has closed it.
    std::vector<int16_t> samplesAfter(size_t bytes) {
        EXPECT_TRUE(
            TestSupport::waitFor([&] { return TestSupport::readFile(path).size() >= 44 + bytes; }));
        stop();
        wav_info info;
        std::vector<uint8_t> image;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            image = TestSupport::readFile(path);
            return wav_file_parse(image.data(), image.size(), &info) == WAV_PARSE_OK &&
                   info.data_length > 0;
        }));
        if (!info.data) return {};
        const int16_t* first = reinterpret_cast<const int16_t*>(info.data);
        return std::vector<int16_t>(first, first + info.data_length / 2);
    }
};

std::string finished(mf_object_handle_t blob) {
    return "AudioStreamerFinishedReport\nBlobHandle " + std::to_string(blob);
}

}  // namespace

TEST(AudioStreamer, ComfortNoiseFollowsTheEnabledSwitch) {
    struct {
        const char* message;
        bool silent;
    } cases[] = {
        {"comfort_noise\nvolume 200", true},  // no "enabled": off
        {"comfort_noise\nenabled yes\nvolume 6400", false},
        {"", false},  // the default: on at volume 128
    };
    for (auto& c : cases) {
        StreamerToFile s(c.message);
        std::vector<int16_t> samples = s.samplesAfter(16000);
        ASSERT_FALSE(samples.empty());
        bool silent = true;
        for (int16_t v : samples) silent = silent && v == 0;
        EXPECT_EQ(silent, c.silent) << c.message;
    }
}

TEST(AudioStreamer, BlobDestroyedWhilePlayingIsFinishedAndReported) {
    StreamerToFile s("comfort_noise\nenabled no");
    std::vector<uint8_t> pcm(16000 * 2 * 20, 0x10);  // 20 s at 16 kHz
    mf_object_handle_t blob = T::newHandle();
    ASSERT_EQ(T::send(0,
                      "blob_upload\nhandle " + std::to_string(blob) +
                          "\nformat audio_pcm16\naudio_sample_rate 16000\naudio_num_channels 1",
                      pcm.data(), static_cast<uint32_t>(pcm.size())),
              MF_OK);
    T::send(s.streamer, "blob_play\nhandle " + std::to_string(blob));
    // Playing once the file holds a non-zero sample.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::vector<uint8_t> image = TestSupport::readFile(s.path);
        for (size_t i = 44; i < image.size(); ++i)
            if (image[i]) return true;
        return false;
    }));
    T::send(0, "blob_destroy\nhandle " + std::to_string(blob));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return T::count(s.streamer, finished(blob), MF_STATUS_REPORT) == 1; }));
    EXPECT_TRUE(TestSupport::waitFor([&] { return mf_blob_find(blob) == nullptr; }));
}

TEST(AudioStreamer, BlobsThatCannotPlayAreReportedOrDropped) {
    StreamerToFile s("");
    mf_object_handle_t raw = T::newHandle();
    mf_object_handle_t bad_wav = T::newHandle();
    mf_object_handle_t missing = T::newHandle();
    std::vector<uint8_t> bytes(400, 1);
    T::send(0, "blob_upload\nhandle " + std::to_string(raw), bytes.data(), 400);
    T::send(0, "blob_upload\nhandle " + std::to_string(bad_wav) + "\nformat audio_wav",
            bytes.data(), 400);
    for (mf_object_handle_t h : {missing, raw, bad_wav}) {
        T::send(s.streamer, "blob_play\nhandle " + std::to_string(h));
        // A request is taken at the next 10 ms block.
        TestSupport::waitFor([&] {
            return T::count(s.streamer, finished(h), MF_STATUS_REPORT) == 1 || h == missing;
        });
    }
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return T::count(s.streamer, finished(bad_wav), MF_STATUS_REPORT) == 1; }));
    EXPECT_EQ(T::count(s.streamer, finished(raw), MF_STATUS_REPORT), 1);
    EXPECT_EQ(T::count(s.streamer, finished(missing), MF_STATUS_REPORT), 0);
    // The streamer gave its references back: the client's destroy frees them.
    T::send(0, "blob_destroy\nhandle " + std::to_string(raw));
    T::send(0, "blob_destroy\nhandle " + std::to_string(bad_wav));
    EXPECT_EQ(mf_blob_find(raw), nullptr);
    EXPECT_EQ(mf_blob_find(bad_wav), nullptr);
}

// A client may destroy either end of a live connection: the engine
// components let go first, and the other end goes on running.
TEST(AudioStreamer, EitherEndOfALiveConnectionMayBeDestroyed) {
    for (bool consumer_first : {true, false}) {
        mf_object_handle_t streamer = T::newHandle();
        mf_object_handle_t encoder = T::newHandle();
        ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
        ASSERT_EQ(T::create(encoder, "audio_encoder"), MF_OK);
        T::send(encoder, "configure opus\npayload_type 111");
        ASSERT_EQ(T::connect(streamer, encoder), MF_OK);
        ASSERT_TRUE(TestSupport::waitFor([&] { return !T::data(encoder).empty(); }));
        mf_object_handle_t first = consumer_first ? encoder : streamer;
        mf_object_handle_t second = consumer_first ? streamer : encoder;
        T::destroy(first);
        // The survivor still answers its messages after some runs.
        std::string type = consumer_first ? "audio_streamer" : "audio_encoder";
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(T::flush(second, type));
        T::destroy(second);
    }
}

// A blob at a higher rate raises the output rate for good: the file behind
// the streamer starts again at 48000 Hz and stays there after the blob.
TEST(AudioStreamer, HigherBlobRateStaysAfterTheBlob) {
    StreamerToFile s("");
    std::vector<uint8_t> pcm(48000 * 2 / 10, 0x20);  // 100 ms at 48 kHz
    mf_object_handle_t blob = T::newHandle();
    ASSERT_EQ(T::send(0,
                      "blob_upload\nhandle " + std::to_string(blob) +
                          "\nformat audio_pcm16\naudio_sample_rate 48000\naudio_num_channels 1",
                      pcm.data(), static_cast<uint32_t>(pcm.size())),
              MF_OK);
    T::send(s.streamer, "blob_play\nhandle " + std::to_string(blob));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return T::count(s.streamer, finished(blob), MF_STATUS_REPORT) == 1; }));
    T::send(0, "blob_destroy\nhandle " + std::to_string(blob));
    // Half a second of noise after the blob, still at 48 kHz.
    std::vector<int16_t> samples = s.samplesAfter(48000);
    wav_info info;
    std::vector<uint8_t> image = TestSupport::readFile(s.path);
    ASSERT_EQ(wav_file_parse(image.data(), image.size(), &info), WAV_PARSE_OK);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_GE(samples.size(), 24000u);
}
