// audio_io on the device layer's in-memory platform: devices by name,
// microphone controls, reports and the hot-swap notifier's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/media_common/hotswap_notify.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/audio_objects/mf_audio_io.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

// Live hot-swap sources, and a way to inject a change into each.
struct Feed {
    std::mutex lock;
    std::condition_variable changed;
    int pending = 0;
    std::atomic<int> live{0};
};
Feed feed;

class FeedSource : public HotswapSource {
public:
    FeedSource() { feed.live.fetch_add(1); }
    ~FeedSource() override { feed.live.fetch_sub(1); }
    bool open(bool) override { return true; }
    int wait(hotswap_event* event) override {
        std::unique_lock<std::mutex> hold(feed.lock);
        feed.changed.wait(hold, [&] { return feed.pending > 0 || m_woken; });
        if (m_woken) return 0;
        --feed.pending;
        event->action = "add";
        event->device = "Headset Mic";
        return 1;
    }
    void wake() override {
        std::lock_guard<std::mutex> hold(feed.lock);
        m_woken = true;
        feed.changed.notify_all();
    }

private:
    bool m_woken = false;  // under feed.lock
};

VnAudio::MemoryEndpointSpec endpoint(VnAudio::Direction direction, const char* id,
                                     const char* name) {
    VnAudio::MemoryEndpointSpec made;
    made.direction = direction;
    made.id = id;
    made.name = name;
    return made;
}

// The objects' way to an in-memory platform: its devices, its endpoint
// notifications and the test's hot-swap feed.
mf_audio_io_platform settingFor(VnAudio::MemoryEndpointPlatform* p) {
    mf_audio_io_platform setting;
    setting.device = [p]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, *p);
    };
    setting.hotswap = [] { return std::make_unique<FeedSource>(); };
    setting.grab = [p] { return audio_grab_memory_tap_source(*p); };
    setting.endpoints = p;
    return setting;
}

VnAudio::MemoryEndpointPlatform& platform() {
    static VnAudio::MemoryEndpointPlatform* const made = [] {
        auto* p = new VnAudio::MemoryEndpointPlatform;
        p->addEndpoint(endpoint(VnAudio::Direction::Capture, "mic0", "Microphone"));
        p->addEndpoint(endpoint(VnAudio::Direction::Capture, "mic1", "Headset Mic"));
        p->addEndpoint(endpoint(VnAudio::Direction::Render, "spk0", "Speakers"));
        for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
            p->setDefault(VnAudio::Direction::Capture, role, "mic0");
            p->setDefault(VnAudio::Direction::Render, role, "spk0");
        }
        mf_audio_io_set_platform(settingFor(p));
        return p;
    }();
    return *made;
}

// The level of a media diagnostics condition of the owner, -1 when none.
int diagnosticLevel(mf_object_handle_t owner, uint32_t kind) {
    char text[4096];
    media_diagnostics_print(text, sizeof text, false);
    int level = -1;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long who = 0;
        unsigned ms = 0, k = 0, l = 0;
        if (std::sscanf(line.c_str(), "%llu %u %u %u", &who, &ms, &k, &l) == 4 && who == owner &&
            k == kind)
            level = static_cast<int>(l);
    }
    return level;
}

class AudioIoObject : public ::testing::Test {
protected:
    void SetUp() override {
        platform();
        ASSERT_EQ(T::create(io, "audio_io"), MF_OK);
    }
    void TearDown() override {
        T::destroy(io);
        // Destroy is carried out on the worker: wait for the notifier to go.
        EXPECT_TRUE(TestSupport::waitFor([] { return feed.live.load() == 0; }));
    }
    // The enumeration reports that arrived after the mark.
    std::vector<std::string> enumeration(size_t from) {
        std::vector<std::string> all = T::startingWith(io, "AudioIODeviceEnumeration\n");
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                        all.end());
    }
    mf_object_handle_t io = T::newHandle();
};

}  // namespace

TEST_F(AudioIoObject, DeviceNameWithSpacesIsTheWholeRestOfTheLine) {
    T::send(io, "capture_device Headset Mic");
    T::send(io, "playback_device Speakers");
    size_t mark = T::startingWith(io, "AudioIODeviceEnumeration\n").size();
    T::send(io, "enumerate_devices");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    std::vector<std::string> reports = enumeration(mark);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].rfind("AudioIODeviceEnumeration\nDevice 0/3\nName Speakers\n", 0), 0u);
    // Chosen, but with nothing to play the speakers stay closed (no star).
    EXPECT_NE(reports[0].find("Playback 1\nCapture 0\n"), std::string::npos) << reports[0];
    std::string headset;
    for (const std::string& r : reports) {
        if (r.find("Name Headset Mic\n") != std::string::npos) headset = r;
        if (r.find("Name Microphone\n") != std::string::npos) {
            EXPECT_NE(r.find("Capture 1\n"), std::string::npos) << r;
        }
    }
    EXPECT_NE(headset.find("Playback 0\nCapture 1*\n"), std::string::npos) << headset;
}

// The chosen speakers are opened only while something is to be heard: a
// producer connected to an input, or the speaker test, which ends by
// itself. The enumeration stars a device that plays.
TEST_F(AudioIoObject, SpeakersPlayOnlyWhileSomethingIsToBeHeard) {
    T::send(io, "playback_device Speakers");
    auto playing = [&] {
        size_t mark = T::startingWith(io, "AudioIODeviceEnumeration\n").size();
        T::send(io, "enumerate_devices");
        if (!T::flush(io, "audio_io")) return false;
        for (const std::string& r : enumeration(mark)) {
            if (r.find("Name Speakers\n") != std::string::npos)
                return r.find("Playback 1*\n") != std::string::npos;
        }
        return false;
    };
    EXPECT_FALSE(playing()) << "open with nothing to play";
    mf_object_handle_t streamer = T::newHandle();
    ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
    ASSERT_EQ(T::connect(streamer, io), MF_OK);
    EXPECT_TRUE(TestSupport::waitFor(playing)) << "closed with a producer connected";
    ASSERT_EQ(T::disconnect(streamer, io), MF_OK);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !playing(); })) << "open after the disconnect";
    T::destroy(streamer);
    T::send(io, "test\nspeaker_test yes\nmicrophone_test yes\necho_delay_test yes");
    EXPECT_TRUE(playing()) << "closed for the speaker test";
    EXPECT_TRUE(TestSupport::waitFor([&] { return !playing(); })) << "open after the test";
}

TEST_F(AudioIoObject, VolumeInPercentReachesTheMicrophone) {
    // Without the gain control, which steers the level by itself: the
    // device must stop applying what the object hands back, or the volume
    // set below would be undone.
    T::send(io, "effects\necho_cancellation yes\nnoise_suppression yes");
    T::send(io, "capture_device Microphone");
    // The volume reaches a microphone that runs.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return !T::startingWith(io, "AudioIOReport\n").empty(); }, std::chrono::seconds(15)));
    T::send(io, "capture_device_control\nvolume 55");
    // The device keeps the level on its own scale: 0.55 reads back as
    // 0.549..., which the report truncates.
    auto volume = [&] {
        int value = -1;
        for (const std::string& text : T::startingWith(io, "AudioIOReport\nMicMuted 0\n"))
            std::sscanf(text.c_str(), "AudioIOReport\nMicMuted 0\nMicVolume %d", &value);
        return value;
    };
    EXPECT_TRUE(TestSupport::waitFor([&] { return volume() == 54 || volume() == 55; })) << volume();
    T::send(io, "capture_device_control\nmuted yes");
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return !T::startingWith(io, "AudioIOReport\nMicMuted 1\n").empty(); }));
}

TEST_F(AudioIoObject, NotifierLivesWhileASideIsSelected) {
    const int before = 0;
    T::send(io, "capture_device Microphone");
    T::send(io, "playback_device Speakers");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_EQ(feed.live.load(), before + 1);
    // A device change makes the object list the devices by itself.
    size_t mark = T::startingWith(io, "AudioIODeviceEnumeration\n").size();
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        ++feed.pending;
        feed.changed.notify_all();
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return enumeration(mark).size() >= 3; }));
    T::send(io, "playback_device_off");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_EQ(feed.live.load(), before + 1);
    T::send(io, "capture_device_off");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_EQ(feed.live.load(), before);
}

TEST_F(AudioIoObject, GrabOutputIsItsOwnIndex) {
    mf_object_handle_t file = T::newHandle();
    ASSERT_EQ(T::create(file, "audio_file"), MF_OK);
    T::send(io, "audio_grab\noutput_index 1\nenabled yes");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_EQ(T::connect(io, file, 1, 0), MF_OK);
    EXPECT_EQ(T::disconnect(io, file, 1, 0), MF_OK);
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_TRUE(T::startingWith(io, "No audio output").empty());
    // Off, the grab's index has no output: the consumer is refused rather
    // than given the microphone.
    T::send(io, "audio_grab\noutput_index 1\nenabled no");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    T::connect(io, file, 1, 0);
    ASSERT_TRUE(T::flush(io, "audio_io"));
    EXPECT_EQ(T::startingWith(io, "No audio output (index 1).").size(), 1u);
    T::send(io, "audio_grab\nenabled no");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    T::destroy(file);
}

TEST_F(AudioIoObject, EndpointChangesMakeTheObjectListDevicesAgain) {
    T::send(io, "capture_device Microphone");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    // The periodic re-listing waits 500 ms after the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    size_t mark = T::startingWith(io, "AudioIODeviceEnumeration\n").size();
    platform().unplug("mic1");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::vector<std::string> reports = enumeration(mark);
        return reports.size() == 2 && reports.back().find("Name Headset Mic") == std::string::npos;
    }));
    platform().addEndpoint(endpoint(VnAudio::Direction::Capture, "mic1", "Headset Mic"));
    char log[16384];
    hotswap_microlog_print(log, sizeof log);
    std::string text = log;
    EXPECT_NE(text.find("CMMNotificationClient device changed Headset Mic->UNPLUGGED\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("CMMNotificationClient device changed Headset Mic->ACTIVE\n"),
              std::string::npos);
    EXPECT_TRUE(TestSupport::waitFor([&] { return enumeration(mark).size() >= 5; }));
}

// The no-device diagnostics follow the enumeration while the object's
// "diagnostics" switch is on (off at creation): without it nothing is
// raised, however often the devices are listed.
TEST_F(AudioIoObject, DeviceDiagnosticsFollowTheEnumeration) {
    // Objects of their own on platforms that start without devices.
    static VnAudio::MemoryEndpointPlatform* const bare_platforms[] = {
        new VnAudio::MemoryEndpointPlatform, new VnAudio::MemoryEndpointPlatform,
        new VnAudio::MemoryEndpointPlatform};
    struct {
        const char* message;  // null: the switch is never touched
        int level;            // -1: nothing raised
    } cases[] = {{"diagnostics\nenabled yes", 2}, {nullptr, -1}, {"diagnostics\nenabled no", -1}};
    int made = 0;
    for (auto& c : cases) {
        VnAudio::MemoryEndpointPlatform* bare_platform = bare_platforms[made++];
        mf_object_handle_t bare = T::newHandle();
        mf_audio_io_set_platform(settingFor(bare_platform));
        ASSERT_EQ(T::create(bare, "audio_io"), MF_OK);
        ASSERT_TRUE(T::flush(bare, "audio_io"));  // made on its worker with that platform
        mf_audio_io_set_platform(settingFor(&platform()));
        if (c.message) T::send(bare, c.message);
        T::send(bare, "enumerate_devices");
        T::send(bare, "enumerate_devices");
        ASSERT_TRUE(T::flush(bare, "audio_io"));
        EXPECT_EQ(T::count(bare, "AudioIODeviceEnumeration\nDevice 0/0\n", MF_STATUS_REPORT), 2);
        const char* what = c.message ? c.message : "switch untouched";
        EXPECT_EQ(diagnosticLevel(bare, MEDIA_DIAG_NO_MICROPHONE), c.level) << what;
        EXPECT_EQ(diagnosticLevel(bare, MEDIA_DIAG_NO_SPEAKER), c.level) << what;
        if (c.level == 2) {
            // A microphone arrives: only the speaker is still missing.
            bare_platform->addEndpoint(endpoint(VnAudio::Direction::Capture, "m", "USB Mic"));
            T::send(bare, "enumerate_devices");
            ASSERT_TRUE(T::flush(bare, "audio_io"));
            EXPECT_NE(diagnosticLevel(bare, MEDIA_DIAG_NO_MICROPHONE), 2);
            EXPECT_EQ(diagnosticLevel(bare, MEDIA_DIAG_NO_SPEAKER), 2);
        }
        T::destroy(bare);
    }
}

// "test0" of "effects" is the playout gain: with it a quiet far end is
// lifted on the speaker; an effects message without it plays the far end
// as it came.
TEST_F(AudioIoObject, TestZeroSwitchesThePlayoutGain) {
    mf_object_handle_t streamer = T::newHandle();
    ASSERT_EQ(T::create(streamer, "audio_streamer"), MF_OK);
    T::send(streamer, "comfort_noise\nenabled yes\nvolume 3200");
    T::send(io, "playback_device Speakers");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    ASSERT_EQ(T::connect(streamer, io), MF_OK);
    // The loudest sample the speaker played in half a second.
    auto playedPeak = [] {
        size_t mark = platform().playedSamples("spk0").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<int16_t> played = platform().playedSamples("spk0");
        int peak = 0;
        for (size_t i = mark; i < played.size(); ++i)
            peak = std::max(peak, std::abs(int{played[i]}));
        return peak;
    };
    struct {
        const char* message;
        bool lifted;
    } cases[] = {
        {"effects\nagc yes\ntest1 yes", false},
        {"effects\nagc yes\ntest0 yes", true},
        {"effects\necho_cancellation yes\ntest0 no", false},
    };
    int peaks[3] = {};
    int lifted = 0;
    for (size_t i = 0; i < 3; ++i) {
        T::send(io, cases[i].message);
        ASSERT_TRUE(T::flush(io, "audio_io"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the gain settles
        peaks[i] = playedPeak();
        EXPECT_GT(peaks[i], 0) << cases[i].message;
        if (cases[i].lifted) lifted = peaks[i];
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!cases[i].lifted) {
            EXPECT_GT(lifted, 2 * peaks[i])
                << cases[i].message << ": " << peaks[i] << " vs " << lifted;
        }
    }
    T::disconnect(streamer, io);
    T::destroy(streamer);
}

// Each "effects" message sets all three switches: one not given is off.
TEST_F(AudioIoObject, EffectsSwitchOffWhatTheMessageLeavesOut) {
    T::send(io, "capture_device Microphone");
    struct {
        const char* message;
        bool agc;
        bool suppression;
    } cases[] = {
        {"effects\nagc yes", true, false},
        {"effects\nnoise_suppression yes\nagc no", false, true},
        {"effects\necho_cancellation yes\nagc yes\nnoise_suppression yes", true, true},
    };
    // The processing's state as the device status writes it (every 800 ms).
    auto status = [] {
        std::vector<char> text(65536);
        media_debug_print(text.data(), text.size());
        return std::string(text.data());
    };
    for (auto& c : cases) {
        T::send(io, c.message);
        ASSERT_TRUE(T::flush(io, "audio_io"));
        EXPECT_TRUE(TestSupport::waitFor([&] {
            std::string text = status();
            return (text.find("AGC: target level") != std::string::npos) == c.agc &&
                   (text.find("NS: speech prob") != std::string::npos) == c.suppression;
        })) << c.message
            << "\n"
            << status();
    }
}
