// audio_mixer driven by the framework: entries made by connections, the
// status report every second and the mix report after 4.5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

TEST(AudioMixer, StatusEverySecondAndTheMixReportAfterFourAndAHalf) {
    mf_object_handle_t streamer = T::newHandle();
    mf_object_handle_t mixer = T::newHandle();
    mf_object_handle_t file = T::newHandle();
    ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
    ASSERT_EQ(T::create(mixer, "audio_mixer"), MF_OK);
    ASSERT_EQ(T::create(file, "audio_file"), MF_OK);
    EXPECT_EQ(T::connect(streamer, mixer, 0, 0), MF_OK);
    EXPECT_EQ(T::connect(mixer, file, 1, 0), MF_OK);
    T::send(mixer, "usage_hint\ninput_index 0\nis_peer no\nexclude_from_loudest_speaker");
    T::send(mixer, "voice_switching");
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return !T::startingWith(mixer, "MixerReport\nReportPeriod ").empty(); },
        std::chrono::seconds(15)));
    std::string report = T::startingWith(mixer, "MixerReport\nReportPeriod ").front();
    int period = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "MixerReport\nReportPeriod %d", &period), 1);
    EXPECT_GT(period, 4500);
    EXPECT_NE(report.find("\nBypassMode 0\n"), std::string::npos) << report;
    EXPECT_TRUE(endsWith(report, "MixerReportEnd\n")) << report;
    auto status = T::startingWith(mixer, "MixerInputStatusReport\n");
    ASSERT_GE(status.size(), 4u);
    EXPECT_TRUE(endsWith(status.back(), "MixerInputStatusReportEnd\n")) << status.back();
    // The mixer drops entries nothing connects at its next run: the objects
    // must neither touch them afterwards nor fail to connect again.
    auto statusCount = [&] { return T::startingWith(mixer, "MixerInputStatusReport\n").size(); };
    T::disconnect(streamer, mixer, 0, 0);
    T::disconnect(mixer, file, 1, 0);
    size_t seen = statusCount();
    ASSERT_TRUE(TestSupport::waitFor([&] { return statusCount() > seen; }));
    EXPECT_EQ(T::connect(streamer, mixer, 0, 0), MF_OK);
    EXPECT_EQ(T::connect(mixer, file, 1, 0), MF_OK);
    seen = statusCount();
    ASSERT_TRUE(TestSupport::waitFor([&] { return statusCount() > seen; }));
    T::disconnect(streamer, mixer, 0, 0);
    T::disconnect(mixer, file, 1, 0);
    seen = statusCount();
    ASSERT_TRUE(TestSupport::waitFor([&] { return statusCount() > seen; }));
    for (mf_object_handle_t h : {streamer, mixer, file}) T::destroy(h);
}

// Usage-hint flags are bare words: a flag is on whatever follows it on its
// line. A loud input 0 (about -2.5 dB) and a quieter input 1: excluded from
// the loudest speaker, input 0 leaves it to input 1; as a peer it is no
// local speaker. Volumes are amplitudes in hundredths, as the level was
// when the speaker took over.
TEST(AudioMixer, BareUsageFlagsSteerTheLoudestSpeaker) {
    struct {
        const char* hint;
        const char* report;
        const char* volume_key;
        int min_volume, max_volume;
    } cases[] = {
        {"", "MixerLoudestSpeaker\nIndex 0\n", "Volume", 0, 100},
        {"usage_hint\ninput_index 0\nexclude_from_loudest_speaker no",
         "MixerLoudestSpeaker\nIndex 1\n", "Volume", 0, 100},
        {"usage_hint\ninput_index 0\nis_peer no", "MixerLoudestSpeaker\nLocalIndex 1\n",
         "AllVolume", 0, 100},
    };
    for (auto& c : cases) {
        mf_object_handle_t loud = T::newHandle();
        mf_object_handle_t quiet = T::newHandle();
        mf_object_handle_t mixer = T::newHandle();
        mf_object_handle_t file = T::newHandle();
        ASSERT_EQ(T::create(loud, "audio_streamer"), MF_OK);
        ASSERT_EQ(T::create(quiet, "audio_streamer"), MF_OK);
        ASSERT_EQ(T::create(mixer, "audio_mixer"), MF_OK);
        ASSERT_EQ(T::create(file, "audio_file"), MF_OK);
        T::send(loud, "comfort_noise\nenabled yes\nvolume 60000");
        T::send(quiet, "comfort_noise\nenabled yes\nvolume 20000");
        // Entries come with their connections; the hint follows them.
        EXPECT_EQ(T::connect(loud, mixer, 0, 0), MF_OK);
        EXPECT_EQ(T::connect(quiet, mixer, 0, 1), MF_OK);
        EXPECT_EQ(T::connect(mixer, file, 2, 0), MF_OK);
        if (*c.hint) T::send(mixer, c.hint);
        ASSERT_TRUE(T::flush(mixer, "audio_mixer"));
        // The speaker settles within a second (switch time 200 ms).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<std::string> reports = T::startingWith(mixer, "MixerLoudestSpeaker\n");
        ASSERT_FALSE(reports.empty()) << c.hint;
        const std::string& last = reports.back();
        EXPECT_EQ(last.rfind(c.report, 0), 0u) << c.hint << "\n" << last;
        int volume = -1;
        size_t at = last.find(std::string("\n") + c.volume_key + " ");
        if (at != std::string::npos)
            volume = std::atoi(last.c_str() + at + 2 + std::strlen(c.volume_key));
        EXPECT_GE(volume, c.min_volume) << last;
        EXPECT_LE(volume, c.max_volume) << last;
        T::disconnect(loud, mixer, 0, 0);
        T::disconnect(quiet, mixer, 0, 1);
        T::disconnect(mixer, file, 2, 0);
        for (mf_object_handle_t h : {loud, quiet, mixer, file}) T::destroy(h);
    }
}

// "trace" sends the mixer's trace lines to the client as debug texts.
TEST(AudioMixer, TraceLinesReachTheClientWhileOn) {
    mf_object_handle_t mixer = T::newHandle();
    ASSERT_EQ(T::create(mixer, "audio_mixer"), MF_OK);
    auto lines = [&] { return T::startingWith(mixer, "Audio mixer run", MF_STATUS_DEBUG).size(); };
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(), 0u);
    T::send(mixer, "trace\nenabled yes");
    EXPECT_TRUE(TestSupport::waitFor([&] { return lines() >= 3; }));
    T::send(mixer, "trace\nenabled no");
    ASSERT_TRUE(T::flush(mixer, "audio_mixer"));
    size_t seen = lines();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(), seen);
    T::destroy(mixer);
}
