/*
 * Tests AudioIoHost, which owns the audio_io object, makes the webrtc device through a factory and
 * keeps the user's choices even while there is no device. The tests replace the factory to make
 * creation fail or hang, and call periodicRun themselves, so retries, default changes and reports
 * happen at a known run. Every test uses its own diagnostics owner number, which keeps the levels
 * of one from reaching another.
 */
#include "media/audio/webrtc_stuff/audio_io_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/tests/webrtc_stuff_support.h"
#include "media/media_common/media_diagnostics.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using VnAudio::Direction;

VnAudio::MemoryEndpointSpec hostEndpoint(Direction direction, const char* id, const char* name) {
    static const VnAudio::MemoryEndpointSpec kBase;
    VnAudio::MemoryEndpointSpec endpoint = kBase;
    endpoint.direction = direction;
    endpoint.id = id;
    endpoint.name = name;
    return endpoint;
}

class AudioIoHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.addEndpoint(hostEndpoint(Direction::Capture, "mic0", "Microphone"));
        platform.addEndpoint(hostEndpoint(Direction::Capture, "mic1", "Headset Mic"));
        platform.addEndpoint(hostEndpoint(Direction::Render, "spk0", "Speakers"));
        // Both roles get the same default, so the result does not depend on which role the host
        // asks for.
        for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
            platform.setDefault(Direction::Capture, role, "mic0");
            platform.setDefault(Direction::Render, role, "spk0");
        }
    }
    // The factory fails the first failing_calls times and then makes real devices on the fixture's
    // platform: with 1, creation inside create fails and the first retry succeeds. It captures the
    // fixture, so a host must not outlive the test body.
    AudioIoHostConfig config(uint64_t owner, int failing_calls) {
        AudioIoHostConfig c;
        c.diagnostics_owner = owner;
        c.factory = [this, failing_calls]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
            if (++factory_calls <= failing_calls) return nullptr;
            return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
        };
        return c;
    }
    // Makes 16 runs back to back without sleeping. That is one full round: a failed creation is
    // retried and a new report is written by the 16th run.
    void run800ms(AudioIoHost& host) {
        for (int i = 0; i < 16; i++) host.periodicRun();
    }

    VnAudio::MemoryEndpointPlatform platform;
    std::atomic<int> factory_calls{0};
};

}  // namespace

// Choices made without a device are kept and applied once a retry makes one. Until then enumerate
// answers 0; afterwards it finds the three endpoints.
TEST_F(AudioIoHostTest, NamesChosenBeforeTheDeviceApplyWhenTheRetryMakesIt) {
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(config(401, 1));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->device(), nullptr);
    EXPECT_EQ(diagnosticLevel(401, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 3);
    EXPECT_EQ(host->enumerate(nullptr, 0), 0);
    host->setCapture("default");
    host->setPlayback("Speakers");
    for (int i = 0; i < 15; i++) host->periodicRun();
    EXPECT_EQ(host->device(), nullptr) << "creation is retried every 16th run";
    host->periodicRun();
    ASSERT_NE(host->device(), nullptr);
    ASSERT_NE(host->devices(), nullptr);
    const AudioIoDevices::Status s = host->devices()->status();
    EXPECT_EQ(s.capture_status, "Microphone");
    EXPECT_EQ(s.playback_status, "Speakers");
    EXPECT_TRUE(s.capture_running && s.playout_running);
    EXPECT_EQ(diagnosticLevel(401, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 0);
    // A running status alone does not prove the wiring, so blocks must also pass through the
    // object on both sides.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const audio_io_counters c = audio_io_get_counters(host->io());
        return c.mic_blocks > 5 && c.spk_blocks > 5;
    }));
    EXPECT_EQ(host->enumerate(nullptr, 0), 3);
}

// Nobody calls setCapture again after the default moves: the periodic runs notice the change and
// restart the capture, which makes the second start.
TEST_F(AudioIoHostTest, DefaultCaptureFollowsTheSystemDefaultWithinOneReport) {
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(config(402, 0));
    ASSERT_TRUE(host && host->devices());
    host->setCapture("default");
    EXPECT_EQ(host->devices()->status().capture_status, "Microphone");
    for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications})
        platform.setDefault(Direction::Capture, role, "mic1");
    run800ms(*host);
    const AudioIoDevices::Status s = host->devices()->status();
    EXPECT_EQ(s.capture_status, "Headset Mic");
    EXPECT_EQ(s.capture_starts, 2u);
}

TEST_F(AudioIoHostTest, ReportTellsTheSelectionAndTheRunCount) {
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(config(403, 0));
    ASSERT_TRUE(host && host->devices());
    host->setCapture("Microphone");
    host->setPlayback("Speakers");
    run800ms(*host);
    // The report has numbered parts: 0 holds the run count, 1 the speaker, 2 the microphone and 3
    // the delay test. After 16 runs the first report reads 1/16.
    EXPECT_NE(host->reportText(0).find("CNT: 1/16"), std::string::npos) << host->reportText(0);
    const std::string mic = host->reportText(2);
    EXPECT_NE(mic.find("MIC: cfg Microphone (G 0 R 1)"), std::string::npos) << mic;
    EXPECT_NE(mic.find("MIC: sel Microphone"), std::string::npos) << mic;
    const std::string spk = host->reportText(1);
    EXPECT_NE(spk.find("SPK: sel Speakers"), std::string::npos) << spk;
    EXPECT_NE(host->reportText(3).find("DE: tests 0"), std::string::npos);
}

// The factory blocks until the test releases it, so create gives up after 20 ms and returns a host
// without a device while the attempt is still going on. Destroying the host must wait for that
// attempt, because it still uses the host.
TEST_F(AudioIoHostTest, DestroyDuringAHungCreationWaitsAndThenFreesTheLateDevice) {
    VnStdMutex lock;
    std::condition_variable changed;
    bool released = false;  // under lock
    std::atomic<bool> made_late{false};
    AudioIoHostConfig c;
    c.diagnostics_owner = 404;
    c.creation_timeout_ms = 20;
    c.factory = [&]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        {
            VnStdUniqueLock hold(lock);
            changed.wait(hold.native(), [&]() VN_REQUIRES(lock) { return released; });
        }
        made_late = true;
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
    };
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(c);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->device(), nullptr);
    EXPECT_EQ(diagnosticLevel(404, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 3);
    std::atomic<bool> late_device_seen_by_destroy{false};
    // Needs its own thread: reset waits for the factory, and the factory waits for the release
    // below, so calling it on the test's thread would block forever.
    std::thread destroyer([&] {
        host.reset();  // the attempt then publishes into a live object
        // Read after reset has returned. True means the factory had got past its wait by then,
        // whichever of reset and the release came first.
        late_device_seen_by_destroy = made_late.load();
    });
    {
        VnStdLock hold(lock);
        released = true;
    }
    changed.notify_all();
    destroyer.join();
    EXPECT_TRUE(late_device_seen_by_destroy);
}

// The gain control's switch reaches the device, also one made after it was
// set; the device then stops applying the level the object hands back.
TEST_F(AudioIoHostTest, GainControlSwitchReachesTheDevice) {
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(config(405, 1));
    ASSERT_TRUE(host);
    ASSERT_EQ(host->device(), nullptr);
    // Only the third argument, the gain control, is checked here; the first two are set the
    // opposite way to show that they do not switch it.
    host->setEffects(true, true, false);
    run800ms(*host);
    ASSERT_NE(host->device(), nullptr);
    EXPECT_FALSE(host->device()->AGC()) << "a device made later";
    // Goes to true first, as the device was just seen with false, so both steps are real changes.
    for (bool agc : {true, false}) {
        host->setEffects(false, false, agc);
        EXPECT_EQ(host->device()->AGC(), agc);
    }
}
