/*
 * Exercises the endpoint audio device on an in-memory platform, so that device choice, volume,
 * format choice, streaming and failures can be tested without sound hardware. The fixture adds one
 * speaker and one microphone and registers a counting transport with the buffer; a device is then
 * built on that platform, given a buffer and initialised. A streaming test chooses a device,
 * initialises the direction, starts it and waits on counters that the device's threads raise.
 * Faults come from the platform or from a failing buffer and show up as return codes, error flags
 * and trace lines.
 */
#include "media/audio/audio_device/audio_device_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/tests/trace_lines.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace webrtc;
using AudioDeviceTest::TraceLines;
using VnAudio::Direction;
using VnAudio::MemoryEndpointPlatform;
using VnAudio::MemoryEndpointSpec;

// Counts what passes; plays a constant and remembers the largest sample heard.
class CountingTransport : public AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes, uint8_t,
                                    uint32_t rate, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newLevel) override {
        const auto* s = static_cast<const int16_t*>(samples);
        int peak = 0;
        // The byte count covers a whole frame, so n * bytes / 2 is the number of 16-bit samples
        // over all channels: 480 frames of 4 bytes give 960.
        for (uint32_t i = 0; i < n * bytes / 2; ++i) {
            // The magnitude is kept as an int because that of -32768 is 32768, one more than
            // int16_t can hold.
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
        // Load and store are two separate steps, so the running maximum relies on one thread at a
        // time delivering recorded blocks.
        recPeak = std::max(recPeak.load(), peak);
        recFrames = n;
        recRate = rate;
        // Raised after the fields above, so a test that has seen the count move reads values at
        // least as new as that block.
        ++recorded;
        newLevel = 0;
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t, uint32_t, void* samples,
                             uint32_t& out) override {
        auto* s = static_cast<int16_t*>(samples);
        for (uint32_t i = 0; i < n * bytes / 2; ++i) {
            // A constant other than zero lets a test tell these samples from silence at the far
            // end of the render path.
            s[i] = 1234;
        }
        playFrames = n;
        ++played;
        // Reports the whole block as delivered, so the caller has no short block to deal with.
        out = n;
        return 0;
    }
    // Atomic because device threads write these while the test thread polls them.
    std::atomic<int> recorded{0}, played{0}, recPeak{0};
    std::atomic<uint32_t> recFrames{0}, playFrames{0}, recRate{0};
};

// A device buffer whose playout requests fail.
class FailingPlayoutBuffer : public AudioDeviceBuffer {
public:
    // Fails before the transport is asked, which lets a test drive the render thread into its
    // error path.
    int32_t RequestPlayoutSamples(uint32_t) override { return -1; }
};

// Only identity and direction are set; formats and packet size keep the defaults of the spec, and
// a test that needs others changes the returned value before adding it.
MemoryEndpointSpec endpoint(Direction direction, const std::string& id, const std::string& name) {
    MemoryEndpointSpec spec;
    spec.direction = direction;
    spec.id = id;
    spec.name = name;
    return spec;
}

// The platform, transport and buffer are fixture members, so they outlive a device held by a local
// variable in a test body. Tests that add endpoints rely on spk0 and mic0 being added first: their
// own endpoint then has index 1 in its direction.
class CoreDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.addEndpoint(endpoint(Direction::Render, "spk0", "Speakers"));
        platform.addEndpoint(endpoint(Direction::Capture, "mic0", "Microphone"));
        buffer.RegisterAudioCallback(&transport);
    }
    // The buffer is attached before Init. A failed Init is reported with EXPECT because ASSERT
    // needs a function returning void; the test then goes on with the device it got.
    std::unique_ptr<AudioDeviceWindowsCore> makeDevice(AudioDeviceBuffer* attach) {
        auto device = std::make_unique<AudioDeviceWindowsCore>(7, platform);
        device->AttachAudioBuffer(attach);
        EXPECT_EQ(device->Init(), 0);
        return device;
    }
    MemoryEndpointPlatform platform;
    CountingTransport transport;
    AudioDeviceBuffer buffer;
};

// The default index follows the communications role and not the list order: spk1 was added second
// yet answers, while index 0 is still spk0. With two speakers, index 2 is one past the end and
// fails. Once both are unplugged there is no default left to name.
TEST_F(CoreDeviceTest, DefaultIndexNamesTheCommunicationsDevice) {
    platform.addEndpoint(endpoint(Direction::Render, "spk1", "Headset"));
    platform.setDefault(Direction::Render, VnAudio::Role::Communications, "spk1");
    auto device = makeDevice(&buffer);
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    ASSERT_EQ(device->PlayoutDeviceName(kDefaultDeviceIndex, name, guid), 0);
    EXPECT_STREQ(name, "Headset");
    EXPECT_STREQ(guid, "spk1");
    ASSERT_EQ(device->PlayoutDeviceName(0, name, guid), 0);
    EXPECT_STREQ(name, "Speakers");
    EXPECT_EQ(device->PlayoutDeviceName(2, name, guid), -1);
    platform.unplug("spk0");
    platform.unplug("spk1");
    EXPECT_EQ(device->PlayoutDeviceName(kDefaultDeviceIndex, name, guid), -1);
}

// The first two-byte character would need bytes 127 and 128 of the text. Keeping only its first
// half would leave invalid UTF-8, so the copy ends after the 126 single-byte letters. The null
// guid shows that a caller may ask for the name alone.
TEST_F(CoreDeviceTest, LongNamesAreCutAtACharacterBoundary) {
    std::string longName(126, 'a');
    longName += "\xc3\xa9\xc3\xa9";  // two-byte characters across byte 127
    platform.addEndpoint(endpoint(Direction::Capture, "mic1", longName));
    auto device = makeDevice(&buffer);
    char name[kAdmMaxDeviceNameSize];
    ASSERT_EQ(device->RecordingDeviceName(1, name, nullptr), 0);
    EXPECT_EQ(std::string(name), std::string(126, 'a'));
}

TEST_F(CoreDeviceTest, SpeakerVolumeIsTheSessionVolumeOn0To255) {
    auto device = makeDevice(&buffer);
    uint32_t volume = 0;
    EXPECT_EQ(device->SetSpeakerVolume(100), -1);  // speaker not initialised
    ASSERT_EQ(device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->InitSpeaker(), 0);
    // The scale ends at 255, which maps to a session volume of 1.0, so 256 is refused rather than
    // clamped.
    EXPECT_EQ(device->SetSpeakerVolume(256), -1);
    ASSERT_EQ(device->SetSpeakerVolume(255), 0);
    EXPECT_EQ(platform.sessionVolumeOf("spk0"), 1.0f);
    ASSERT_EQ(device->SpeakerVolume(volume), 0);
    EXPECT_EQ(volume, 255u);
    // The fault is armed for the next volume change, so the call below must pass the platform's
    // failure on as -1.
    platform.failNext("spk0", VnAudio::MemoryFault::SetVolume, -5207);
    EXPECT_EQ(device->SetSpeakerVolume(10), -1);
    ASSERT_EQ(device->SetSpeakerMute(true), 0);
    bool muted = false;
    ASSERT_EQ(device->SpeakerMute(muted), 0);
    EXPECT_TRUE(muted);
}

// A block is 10 ms, which at 44100 Hz is 441 frames. The buffer length is given in units of 100
// ns, so 300000 is 30 ms.
TEST_F(CoreDeviceTest, OnlyFortyFourKilohertzOpensWithThirtyMsAnd441FrameBlocks) {
    MemoryEndpointSpec spec = endpoint(Direction::Render, "spk44", "Old speakers");
    // With a single format on offer, the device has to settle for 44.1 kHz stereo.
    spec.formats = {{44100, 2}};
    platform.addEndpoint(spec);
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->SetPlayoutDevice(uint16_t{1}), 0);
    ASSERT_EQ(device->InitPlayout(), 0);
    EXPECT_EQ(platform.lastBufferDuration100ns("spk44"), 300000);
    EXPECT_EQ(device->SetPlayoutDevice(uint16_t{0}), -1);  // playout initialised
    ASSERT_EQ(device->StartPlayout(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport.played.load() > 3; }));
    EXPECT_EQ(transport.playFrames.load(), 441u);
    // Waits for the constant to come out at the endpoint, since a block handed over by the
    // transport may not have been played yet. The empty check must come first, as back() on an
    // empty vector is undefined.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const auto played = platform.playedSamples("spk44");
        return !played.empty() && played.back() == 1234;
    }));
    EXPECT_EQ(device->StopPlayout(), 0);
    EXPECT_FALSE(device->Playing());
    EXPECT_FALSE(device->PlayoutError());
}

// The endpoint lists stereo before mono at the same rate, so one channel in the buffer can only
// come from the preference. It is set before InitPlayout, after which the buffer already reports
// the chosen format.
TEST_F(CoreDeviceTest, MonoPreferenceTriesMonoFirst) {
    MemoryEndpointSpec spec = endpoint(Direction::Render, "spkboth", "Both");
    spec.formats = {{48000, 2}, {48000, 1}};
    platform.addEndpoint(spec);
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->SetStereoPlayout(false), 0);
    ASSERT_EQ(device->SetPlayoutDevice(uint16_t{1}), 0);
    ASSERT_EQ(device->InitPlayout(), 0);
    EXPECT_EQ(buffer.PlayoutChannels(), 1);
    EXPECT_EQ(buffer.PlayoutSampleRate(), 48000u);
}

TEST_F(CoreDeviceTest, CaptureDeliversTheToneAndUnplugRaisesRecordingError) {
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->InitRecording(), 0);
    ASSERT_EQ(device->StartRecording(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport.recorded.load() > 5; }));
    EXPECT_EQ(transport.recFrames.load(), 480u);
    EXPECT_GT(transport.recPeak.load(), 4000);
    // Collecting starts before the unplug; started later, it could miss the line written by the
    // ending capture thread.
    TraceLines seen;
    platform.unplug("mic0");
    ASSERT_TRUE(TestSupport::waitFor([&] { return device->RecordingError(); }));
    // The capture thread ends on the silent event or, where a last event
    // was already under way, on the failing read: the error is posted once.
    EXPECT_EQ(seen.count("kRecordingError message posted: capturing thread has ended pre-maturely"),
              1u);
    // Stopping still succeeds after the thread has ended by itself, and it leaves recording
    // uninitialised, so a new start needs InitRecording again.
    EXPECT_EQ(device->StopRecording(), 0);
    EXPECT_FALSE(device->Recording());
    EXPECT_FALSE(device->RecordingIsInitialized());
    device->ClearRecordingError();
    EXPECT_FALSE(device->RecordingError());
}

// A packet of 4800 frames has to reach the transport as ten blocks of 480. Waiting for 20 blocks
// covers two packets' worth, so the passage from one packet to the next is included.
TEST_F(CoreDeviceTest, LargeCapturePacketsAreTakenInBlocks) {
    MemoryEndpointSpec spec = endpoint(Direction::Capture, "micbig", "Big packets");
    spec.packetFrames = 4800;  // 100 ms per packet, five times the default buffer
    platform.addEndpoint(spec);
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->SetRecordingDevice(uint16_t{1}), 0);
    ASSERT_EQ(device->InitRecording(), 0);
    ASSERT_EQ(device->StartRecording(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport.recorded.load() >= 20; }));
    EXPECT_EQ(transport.recFrames.load(), 480u);
    EXPECT_EQ(device->StopRecording(), 0);
    EXPECT_FALSE(device->RecordingError());
}

// A reader of what the speaker played that takes its time (a loaded
// machine, a long call's history) holds neither direction up: both go on
// past the half second after which a thread waiting for its endpoint ends.
TEST_F(CoreDeviceTest, ASlowReaderOfThePlayedSamplesStarvesNeitherDirection) {
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->InitPlayout(), 0);
    ASSERT_EQ(device->StartPlayout(), 0);
    ASSERT_EQ(device->InitRecording(), 0);
    ASSERT_EQ(device->StartRecording(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return platform.playedCount("spk0") > 0; }));
    bool read = false, wentOn = false;
    platform.readPlayed("spk0", 0, [&](const int16_t*, size_t) {
        // The wait belongs to the first call only; a further call returns at once.
        if (read) return;
        read = true;
        // 60 blocks of each direction: 0.6 s.
        const int recorded = transport.recorded.load(), played = transport.played.load();
        // Waiting inside the callback keeps the reader busy while both counters must advance from
        // the values taken on entry. The 20 s limit only bounds a failing run.
        wentOn = TestSupport::waitFor(
            [&] {
                return transport.recorded.load() >= recorded + 60 &&
                       transport.played.load() >= played + 60;
            },
            std::chrono::seconds(20));
    });
    EXPECT_TRUE(read);
    EXPECT_TRUE(wentOn) << "recorded " << transport.recorded.load() << ", played "
                        << transport.played.load();
    EXPECT_FALSE(device->RecordingError());
    EXPECT_FALSE(device->PlayoutError());
    EXPECT_EQ(device->StopRecording(), 0);
    EXPECT_EQ(device->StopPlayout(), 0);
}

TEST_F(CoreDeviceTest, FailingPlayoutRequestEndsRenderingWithPlayoutError) {
    FailingPlayoutBuffer failing;
    auto device = makeDevice(&failing);
    ASSERT_EQ(device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->InitPlayout(), 0);
    // Set up before StartPlayout because the very first request fails and the render thread may
    // trace at once.
    TraceLines seen;
    ASSERT_EQ(device->StartPlayout(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return device->PlayoutError(); }));
    EXPECT_EQ(seen.count("failed to read data from render client"), 1u);
    EXPECT_EQ(device->StopPlayout(), 0);
}

// Six calls share one message, which the count of 6 checks. The echo canceller and the microphone
// boost are refused separately, so they come after that count.
TEST_F(CoreDeviceTest, UnsupportedOperationsTraceAndFail) {
    auto device = makeDevice(&buffer);
    TraceLines seen;
    bool status = true;
    EXPECT_EQ(device->SetRecordingSampleRate(16000), -1);
    EXPECT_EQ(device->SetPlayoutSampleRate(16000), -1);
    EXPECT_EQ(device->SetLoudspeakerStatus(true), -1);
    EXPECT_EQ(device->GetLoudspeakerStatus(status), -1);
    EXPECT_TRUE(status);  // left unchanged
    EXPECT_EQ(device->ResetAudioDevice(), -1);
    EXPECT_EQ(device->SoundDeviceControl(1, 2, 3, 4), -1);
    EXPECT_EQ(seen.count("not supported on this platform"), 6u);
    EXPECT_EQ(device->EnableBuiltInAEC(true), -1);  // no capture processor
    EXPECT_EQ(seen.count("Built-in AEC DMO was not initialized properly at create time"), 1u);
    EXPECT_EQ(device->SetMicrophoneBoost(true), -1);
    // Starts as true so that the answer written by the call is visible: the query itself succeeds
    // and reports that there is no boost.
    bool boost = true;
    EXPECT_EQ(device->MicrophoneBoostIsAvailable(boost), 0);
    EXPECT_FALSE(boost);
}

TEST_F(CoreDeviceTest, BuiltInAecNeedsPlayoutBeforeRecording) {
    // Must come before the device is built, because the device looks for the processor when it is
    // created.
    platform.setCaptureProcessor(true);
    auto device = makeDevice(&buffer);
    ASSERT_EQ(device->EnableBuiltInAEC(true), 0);
    EXPECT_TRUE(device->BuiltInAECIsEnabled());
    ASSERT_EQ(device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device->InitRecording(), 0);
    TraceLines seen;
    // InitRecording accepts the missing playout; the order is enforced here. The failed start
    // leaves recording initialised, which is why the setting can no longer be changed below.
    EXPECT_EQ(device->StartRecording(), -1);
    EXPECT_EQ(seen.count("Playout must be started before recording when using the built-in AEC"),
              1u);
    EXPECT_EQ(device->EnableBuiltInAEC(false), -1);  // recording initialised
}

TEST(CoreAudioSupport, AnswersWhetherEveryEndpointOpens) {
    VnAudio::MemoryEndpointPlatform platform;
    platform.addEndpoint(endpoint(Direction::Render, "spk0", "Speakers"));
    platform.addEndpoint(endpoint(Direction::Capture, "mic0", "Microphone"));
    EXPECT_TRUE(AudioDeviceWindowsCore::CoreAudioIsSupported(platform));
    MemoryEndpointSpec odd = endpoint(Direction::Capture, "mic1", "Odd");
    // One endpoint that cannot be opened turns the whole answer to false, though spk0 and mic0
    // still open. The id in the trace is the index among capture endpoints, where mic1 is second.
    odd.formats = {{22050, 3}};
    platform.addEndpoint(odd);
    TraceLines seen;
    EXPECT_FALSE(AudioDeviceWindowsCore::CoreAudioIsSupported(platform));
    EXPECT_EQ(seen.count("Failed to use Core Audio Recording for device id=1"), 1u);
}

}  // namespace
