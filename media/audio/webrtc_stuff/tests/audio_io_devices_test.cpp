/*
 * Tests how AudioIoDevices picks, starts, stops and lists the capture and playout devices of an
 * audio_io object. A choice by name or GUID goes to the selector, which drives the webrtc device
 * on an in-memory platform; the tests then compare the selector's status with the device itself
 * and with the object's counters. Refreshing the defaults and running the watchdog are explicit
 * calls here, so a test decides when they happen. Diagnostics are looked up by an owner number,
 * and the cases that make their own selector use a number of their own to keep their levels apart.
 */
#include "media/audio/webrtc_stuff/audio_io_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/audio_io_transport.h"
#include "media/audio/webrtc_stuff/tests/webrtc_stuff_support.h"
#include "media/media_common/media_diagnostics.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using VnAudio::Direction;

// The formats stay those of a default MemoryEndpointSpec, since these tests are about selection
// and not about resampling.
VnAudio::MemoryEndpointSpec endpointOf(Direction direction, const char* id, const char* name) {
    static const VnAudio::MemoryEndpointSpec kBase;  // copied: GCC misreads the inlined default
    VnAudio::MemoryEndpointSpec endpoint = kBase;
    endpoint.direction = direction;
    endpoint.id = id;
    endpoint.name = name;
    return endpoint;
}

// A selector over two microphones and two speakers, with mic0 and spk0 as the defaults for the
// Communications role. The name of mic1 contains CODECUNIT, which gives it an extra delay of 40
// ms, so the delay counter also tells which microphone was applied. No transport is registered
// with the buffer: these tests look at selection, not at audio.
class AudioIoSelection : public ::testing::Test {
protected:
    void SetUp() override {
        platform.addEndpoint(endpointOf(Direction::Capture, "mic0", "Microphone"));
        platform.addEndpoint(endpointOf(Direction::Capture, "mic1", "USB CODECUNIT Mic"));
        platform.addEndpoint(endpointOf(Direction::Render, "spk0", "Speakers"));
        platform.addEndpoint(endpointOf(Direction::Render, "spk1", "Headset"));
        platform.setDefault(Direction::Capture, VnAudio::Role::Communications, "mic0");
        platform.setDefault(Direction::Render, VnAudio::Role::Communications, "spk0");
        io = audio_io_create(nullptr);
        ASSERT_NE(io, nullptr);
        device = std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
        device->AttachAudioBuffer(&buffer);
        ASSERT_EQ(device->Init(), 0);
        devices = std::make_unique<AudioIoDevices>(io, device.get(), 77);
    }
    void TearDown() override {
        // The selector was given plain pointers to the device and the object, so it goes before
        // both of them.
        devices.reset();
        device->StopRecording();
        device->StopPlayout();
        device.reset();
        audio_io_destroy(io);
    }

    VnAudio::MemoryEndpointPlatform platform;
    webrtc::AudioDeviceBuffer buffer;
    std::unique_ptr<webrtc::AudioDeviceWindowsCore> device;
    audio_io* io = nullptr;
    std::unique_ptr<AudioIoDevices> devices;
};

}  // namespace

// The rows run in order on one selector, so each starts from the state the row before left. The
// extra delay shows this: the USB microphone sets 40, switching off and an unknown name leave it
// at 40, and the default, which resolves to Microphone, brings it back to 0.
TEST_F(AudioIoSelection, CaptureNamesSelectOrSwitchOff) {
    struct Case {
        const char* name;  // null: switch off
        const char* wanted;
        const char* status;
        bool running;
        int extra_delay_ms;
    } cases[] = {
        {"[unset]", "[unset]", "", false, 0},
        {"Microphone", "Microphone", "Microphone", true, 0},
        {"USB CODECUNIT Mic", "USB CODECUNIT Mic", "USB CODECUNIT Mic", true, 40},
        {nullptr, "", "[null]", false, 40},
        {"Nothing like it", "Nothing like it", "Device not found", false, 40},
        {"default", "default", "Microphone", true, 0},
    };
    for (const Case& c : cases) {
        devices->setCapture(c.name);
        AudioIoDevices::Status s = devices->status();
        EXPECT_EQ(s.wanted_capture, c.wanted) << (c.name ? c.name : "null");
        EXPECT_EQ(s.capture_status, c.status) << (c.name ? c.name : "null");
        EXPECT_EQ(s.capture_running, c.running) << (c.name ? c.name : "null");
        // Asks the device as well, so that a status out of step with the real recording state is
        // caught.
        EXPECT_EQ(device->Recording(), c.running) << (c.name ? c.name : "null");
        EXPECT_EQ(audio_io_get_counters(io).device_extra_delay_ms, c.extra_delay_ms)
            << (c.name ? c.name : "null");
    }
}

// Repeating the name of a running device must not interrupt its audio. The start counters prove
// it: they stay at 1 after the second call and reach 2 only when another speaker is chosen.
TEST_F(AudioIoSelection, SameNameAgainChangesNothing) {
    devices->setCapture("Microphone");
    devices->setCapture("Microphone");
    devices->setPlayback("Headset");
    devices->setPlayback("Headset");
    AudioIoDevices::Status s = devices->status();
    EXPECT_EQ(s.capture_starts, 1u);
    EXPECT_EQ(s.playout_starts, 1u);
    EXPECT_EQ(s.playback_status, "Headset");
    devices->setPlayback("Speakers");
    EXPECT_EQ(devices->status().playout_starts, 2u);
    EXPECT_EQ(devices->status().playback_status, "Speakers");
}

TEST_F(AudioIoSelection, DefaultRestartsOnlyWhenTheDefaultChanged) {
    devices->setCapture("default");
    devices->setCapture("default");
    EXPECT_EQ(devices->status().capture_starts, 1u);
    EXPECT_EQ(devices->status().default_capture, "Microphone");
    platform.setDefault(Direction::Capture, VnAudio::Role::Communications, "mic1");
    // Moving the system default restarts nothing by itself. The refresh only notes the change; the
    // next setCapture with the same word default then acts on it and clears the note.
    devices->refreshDefaults();
    EXPECT_TRUE(devices->status().default_capture_changed);
    devices->setCapture("default");
    AudioIoDevices::Status s = devices->status();
    EXPECT_EQ(s.capture_starts, 2u);
    EXPECT_EQ(s.capture_status, "USB CODECUNIT Mic");
    EXPECT_FALSE(s.default_capture_changed);
    // The restart also applied the new device's extra delay, as mic1 is a CODECUNIT one.
    EXPECT_EQ(audio_io_get_counters(io).device_extra_delay_ms, 40);
}

// An explicit stop reports Stopped, unlike a null name, which reports [null].
TEST_F(AudioIoSelection, StopLeavesTheSideStopped) {
    devices->setCapture("Microphone");
    devices->setPlayback("Speakers");
    devices->stopCapture();
    devices->stopPlayback();
    AudioIoDevices::Status s = devices->status();
    EXPECT_EQ(s.capture_status, "Stopped");
    EXPECT_EQ(s.playback_status, "Stopped");
    EXPECT_FALSE(s.capture_running || s.playout_running);
    EXPECT_FALSE(device->Recording() || device->Playing());
}

// The match is a case-sensitive search anywhere in the name: My CODECUNIT 2 gives 40 ms, codecunit
// gives 0. Empty and null names are allowed and give 0.
TEST(AudioIoExtraDelay, FollowsTheCaptureDeviceName) {
    struct Case {
        const char* name;
        int ms;
    } cases[] = {{"CODECUNIT", 40}, {"My CODECUNIT 2", 40}, {"codecunit", 0}, {"Mic", 0}, {"", 0},
                 {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(audio_io_extra_delay_for_device(c.name), c.ms) << (c.name ? c.name : "null");
}

// Injects one platform error into the initialize or the start step of either side. The status text
// has to name a failure and the side must not count as running.
TEST_F(AudioIoSelection, FailedStepLeavesTheSideStoppedWithItsReason) {
    struct Case {
        VnAudio::MemoryFault fault;
        bool capture;
    } cases[] = {{VnAudio::MemoryFault::Initialize, true},
                 {VnAudio::MemoryFault::Start, true},
                 {VnAudio::MemoryFault::Initialize, false},
                 {VnAudio::MemoryFault::Start, false}};
    for (const Case& c : cases) {
        platform.failNext(c.capture ? "mic0" : "spk0", c.fault, -5207);
        if (c.capture) {
            // A repeated name may change nothing, so the side is switched off first to make the
            // next choice a real start that runs into the fault.
            devices->setCapture(nullptr);
            devices->setCapture("Microphone");
        } else {
            devices->setPlayback(nullptr);
            devices->setPlayback("Speakers");
        }
        AudioIoDevices::Status s = devices->status();
        const std::string& status = c.capture ? s.capture_status : s.playback_status;
        EXPECT_NE(status.find("failed"), std::string::npos) << status;
        EXPECT_FALSE(c.capture ? s.capture_running : s.playout_running) << status;
    }
    // Microphone is still the wanted name from the second row, so this also shows that a name
    // whose start failed is tried again when it is repeated.
    devices->setCapture("Microphone");  // the fault was for one call only
    EXPECT_TRUE(devices->status().capture_running);
}

// Drives the watchdog with a hand-moved clock, so the five seconds of silence take no real time.
// The wiring is done by hand because this test needs blocks to flow, and therefore a transport,
// which the fixture does not register.
TEST(AudioIoWatchdog, SilentCaptureIsRestartedAfterFiveSeconds) {
    struct ManualClock {
        // Atomic because the object may read the clock from the device's thread while the test
        // moves it.
        std::atomic<uint64_t> now_us{1000000};
        audio_clock clock{[](void* u) { return static_cast<ManualClock*>(u)->now_us.load(); },
                          [](void* u) { return static_cast<ManualClock*>(u)->now_us.load() << 12; },
                          this};
    } clock;
    VnAudio::MemoryEndpointPlatform platform;
    platform.addEndpoint(endpointOf(Direction::Capture, "mic0", "Microphone"));
    audio_io_config config;
    config.clock = &clock.clock;
    audio_io* io = audio_io_create(&config);
    ASSERT_NE(io, nullptr);
    // The switch is off at creation, and this test reads a diagnostic level below.
    audio_io_set_diagnostics(io, true);
    AudioIoTransport transport(io);
    webrtc::AudioDeviceBuffer buffer;
    buffer.InitRecording();
    buffer.RegisterAudioCallback(&transport);
    auto device = std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
    device->AttachAudioBuffer(&buffer);
    ASSERT_EQ(device->Init(), 0);
    AudioIoDevices devices(io, device.get(), 78);
    devices.setCapture("Microphone");
    ASSERT_TRUE(devices.status().capture_running);
    EXPECT_TRUE(TestSupport::waitFor([&] { return audio_io_get_counters(io).mic_blocks >= 3; }));
    // The device goes quiet behind the selector's back: once its recording
    // has stopped no block can arrive, so only the clock below moves.
    ASSERT_EQ(device->StopRecording(), 0);
    // The steps add up to 4000, 4900 and 5100 ms since the last block, so only the third one
    // passes five seconds and causes a restart.
    struct Step {
        uint64_t advance_ms;
        uint32_t restarts;
    } steps[] = {{4000, 0}, {900, 0}, {200, 1}};
    // Starts the count exactly at the last captured block; the counter and the clock are both in
    // microseconds.
    clock.now_us = audio_io_get_counters(io).last_capture_time_us;
    for (const Step& s : steps) {
        clock.now_us += s.advance_ms * 1000;
        devices.watchdog();
        EXPECT_EQ(devices.status().capture_restarts, s.restarts) << s.advance_ms;
    }
    // Stopped and selected again by the same run.
    EXPECT_EQ(devices.status().capture_status, "Microphone");
    EXPECT_TRUE(devices.status().capture_running);
    // One start came from setCapture and one from the watchdog.
    EXPECT_EQ(devices.status().capture_starts, 2u);
    EXPECT_TRUE(device->Recording());
    EXPECT_EQ(diagnosticLevel(78, MEDIA_DIAG_MICROPHONE_STOPPED), 3);
    // Real blocks have to arrive again before the next watchdog run can find the microphone
    // working and bring the level back to 0.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return audio_io_get_counters(io).mic_blocks_since_restart > 10; }));
    devices.watchdog();
    EXPECT_EQ(diagnosticLevel(78, MEDIA_DIAG_MICROPHONE_STOPPED), 0) << "cleared once blocks flow";
    device->StopRecording();
    buffer.RegisterAudioCallback(nullptr);
    device.reset();
    audio_io_destroy(io);
}

// The list holds the playback devices first and then the capture devices, each group in the order
// the endpoints were added. Other tests rely on these positions.
TEST_F(AudioIoSelection, EnumerationListsPlaybackThenCaptureWithTheDefaults) {
    // With no list and no room the call only answers how many entries there are.
    EXPECT_EQ(devices->enumerate(nullptr, 0), 4);
    std::vector<audio_device_entry> list(10);
    ASSERT_EQ(devices->enumerate(list.data(), 10), 4);
    struct Row {
        const char* name;
        bool playback, is_default;
    } rows[] = {{"Speakers", true, true},
                {"Headset", true, false},
                {"Microphone", false, true},
                {"USB CODECUNIT Mic", false, false}};
    for (size_t i = 0; i < 4; i++) {
        const audio_device_entry& e = list[i];
        EXPECT_STREQ(e.name, rows[i].name);
        EXPECT_NE(e.guid[0], '\0') << e.name;
        EXPECT_EQ(e.sample_rate_hint, 16000);
        EXPECT_EQ(e.playback, rows[i].playback ? 1 : 0) << e.name;
        EXPECT_EQ(e.capture, rows[i].playback ? 0 : 1) << e.name;
        EXPECT_EQ(rows[i].playback ? e.default_playback : e.default_capture,
                  rows[i].is_default ? 1 : 0)
            << e.name;
    }
    // A list that is too short is filled as far as it goes, and the answer is the number written,
    // not the total of 4.
    EXPECT_EQ(devices->enumerate(list.data(), 3), 3);
    const AudioIoDevices::Status s = devices->status();
    // The three calls above all count as enumerations, but only two count as done. devices_listed
    // is the 3 of the last call, not a sum over the calls.
    EXPECT_EQ(s.enumerations, 3u);
    EXPECT_EQ(s.enumerations_done, 2u);
    EXPECT_EQ(s.devices_listed, 3u);
    EXPECT_LE(diagnosticLevel(77, MEDIA_DIAG_NO_SPEAKER), 0) << "cleared, or never raised";
}

// Only while the object's diagnostics switch is on (off at creation).
TEST(AudioIoEnumeration, NoDeviceRaisesNoSpeakerAndNoMicrophone) {
    // Each row has its own owner number, so a level raised by the first cannot show up in the
    // second, which expects -1 for nothing raised.
    struct {
        uint64_t owner;
        bool switched_on;
        int level;  // -1: nothing raised
    } cases[] = {{79, true, 2}, {80, false, -1}};
    for (auto& c : cases) {
        audio_io* io = audio_io_create(nullptr);
        ASSERT_NE(io, nullptr);
        EXPECT_FALSE(audio_io_diagnostics_enabled(io));
        if (c.switched_on) audio_io_set_diagnostics(io, true);
        // The selector accepts a null device and then lists nothing, which is the condition the
        // two diagnostics report.
        AudioIoDevices devices(io, nullptr, c.owner);
        audio_device_entry entry;
        EXPECT_EQ(devices.enumerate(&entry, 1), 0);
        EXPECT_EQ(diagnosticLevel(c.owner, MEDIA_DIAG_NO_SPEAKER), c.level) << c.owner;
        EXPECT_EQ(diagnosticLevel(c.owner, MEDIA_DIAG_NO_MICROPHONE), c.level) << c.owner;
        audio_io_destroy(io);
    }
}

TEST_F(AudioIoSelection, GuidSelectsThatDeviceAndAnUnknownGuidIsNotFound) {
    std::vector<audio_device_entry> list(4);
    ASSERT_EQ(devices->enumerate(list.data(), 4), 4);
    // Entry 1 is Headset and entry 3 is USB CODECUNIT Mic, as playback devices come first. Neither
    // is a default, so a GUID that was ignored would be noticed.
    devices->setPlaybackGuid(list[1].guid);
    devices->setCaptureGuid(list[3].guid);
    AudioIoDevices::Status s = devices->status();
    EXPECT_EQ(s.playback_status, "Headset");
    EXPECT_EQ(s.capture_status, "USB CODECUNIT Mic");
    EXPECT_TRUE(s.playback_by_guid && s.capture_by_guid);
    EXPECT_EQ(s.wanted_playback, list[1].guid);
    devices->setCaptureGuid(list[3].guid);
    EXPECT_EQ(devices->status().capture_starts, 1u) << "the same GUID again changes nothing";
    devices->setCaptureGuid("no such guid");
    s = devices->status();
    EXPECT_EQ(s.capture_status, "Device not found");
    EXPECT_FALSE(s.capture_running);
    EXPECT_EQ(diagnosticLevel(77, MEDIA_DIAG_MICROPHONE_INIT_FAILED), 3);
    // Choosing by name takes the side out of GUID mode again.
    devices->setCapture("Microphone");
    EXPECT_FALSE(devices->status().capture_by_guid);
}

TEST_F(AudioIoSelection, MicrophoneRangeVolumeAndMute) {
    float volume = 0.25f;
    bool muted = false;
    // A poll that fails must leave the caller's values alone, so volume keeps the 0.25 it was
    // given.
    EXPECT_FALSE(devices->pollMicState(&volume, &muted)) << "no capture yet";
    EXPECT_EQ(volume, 0.25f);
    devices->setCapture("Microphone");
    AudioIoDevices::Status s = devices->status();
    EXPECT_TRUE(s.mic_range_known);
    EXPECT_EQ(s.agc_min_level, 0u);
    EXPECT_EQ(s.agc_max_level, 255u);
    EXPECT_EQ(audio_io_get_counters(io).agc_max_level, 255u);
    // The volume is a fraction of the device's range: 0.5 of 255 is 127.5, so 127 and 128 are both
    // accepted. Read back, 127 / 255 is about 0.498, hence the tolerance of 0.01 below.
    devices->setMicVolume(0.5f);
    uint32_t level = 0;
    ASSERT_EQ(device->MicrophoneVolume(level), 0);
    EXPECT_NEAR(level, 127, 1);
    devices->setMicVolume(7.0f);  // limited to the maximum
    ASSERT_EQ(device->MicrophoneVolume(level), 0);
    EXPECT_EQ(level, 255u);
    devices->setMicVolume(0.5f);
    ASSERT_TRUE(devices->pollMicState(&volume, &muted));
    EXPECT_NEAR(volume, 0.5f, 0.01f);
    EXPECT_FALSE(muted);
    devices->setMute(true);
    bool device_muted = false;
    ASSERT_EQ(device->MicrophoneMute(device_muted), 0);
    EXPECT_TRUE(device_muted);
    ASSERT_TRUE(devices->pollMicState(&volume, &muted));
    EXPECT_TRUE(muted);
    devices->setMute(false);
    ASSERT_TRUE(devices->pollMicState(&volume, &muted));
    EXPECT_FALSE(muted);
}
