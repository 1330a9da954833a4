// audio_mixer driven by the framework: entries made by connections, the
// status report every second and the mix report after 4.5 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
