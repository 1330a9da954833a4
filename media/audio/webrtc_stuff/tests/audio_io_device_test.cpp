/*
 * Runs an audio_io object behind a Core Audio device on an in-memory endpoint platform, at several
 * device formats. Captured audio goes from the device through the AudioDeviceBuffer and the
 * AudioIoTransport into the object, whose output feeds a FrameCounter; playout fetches audio from
 * the object along the same chain. Blocks move while the test body runs, so a test waits on a
 * counter, stops the device and then checks the totals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/audio_io.h"
#include "media/audio/webrtc_stuff/audio_io_transport.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using VnAudio::Direction;
using VnAudio::MemoryEndpointPlatform;
using VnAudio::MemoryEndpointSpec;

// Counts the frames the object delivers, on the device's capture thread.
struct FrameCounter {
    audio_input_connection input;
    std::atomic<int> frames{0};
    std::atomic<int> wrong{0};  // not 320 samples at 32000 Hz

    FrameCounter() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* c, audioframe* frame) {
            auto* self = static_cast<FrameCounter*>(c);
            // 320 samples at 32000 Hz are 10 ms, whatever rate the endpoint itself runs at.
            if (frame->num_samples != 320 || frame->metadata.sample_rate != 32000) self->wrong++;
            self->frames++;
            return true;
        };
    }
    ~FrameCounter() { audio_input_connection_destroy(&input); }
};

MemoryEndpointSpec endpoint(Direction direction, const char* id, uint32_t rate, uint16_t channels) {
    static const MemoryEndpointSpec kBase;  // copied: GCC misreads the inlined default
    MemoryEndpointSpec e = kBase;
    e.direction = direction;
    e.id = id;
    e.name = id;
    e.formats = {{rate, channels}};
    return e;
}

// The object wired to a Core Audio device over the in-memory platform, as
// the device creation will do it.
class AudioIoDevice : public ::testing::TestWithParam<std::pair<uint32_t, uint16_t>> {
protected:
    void SetUp() override {
        const auto [rate, channels] = GetParam();
        platform.addEndpoint(endpoint(Direction::Capture, "mic0", rate, channels));
        platform.addEndpoint(endpoint(Direction::Render, "spk0", rate, channels));
        io = audio_io_create(nullptr);
        ASSERT_NE(io, nullptr);
        transport = std::make_unique<AudioIoTransport>(io);
        ASSERT_EQ(buffer.InitPlayout(), 0);
        ASSERT_EQ(buffer.InitRecording(), 0);
        ASSERT_EQ(buffer.RegisterAudioCallback(transport.get()), 0);
        device = std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
        device->AttachAudioBuffer(&buffer);
        ASSERT_EQ(device->Init(), 0);
        audio_connect(audio_io_get_output(io), &counter.input);
    }
    void TearDown() override {
        // The device is null when an ASSERT in SetUp failed before it was made. It is stopped and
        // freed first, so that it no longer calls into the transport and the object freed below.
        if (device) {
            device->StopRecording();
            device->StopPlayout();
            device.reset();
        }
        buffer.RegisterAudioCallback(nullptr);
        // The counter is a member and dies after TearDown, so its input is detached here while the
        // output it hangs on still exists.
        if (io && audio_output_is_connected(audio_io_get_output(io)))
            audio_disconnect(audio_io_get_output(io));
        transport.reset();
        audio_io_destroy(io);
    }

    MemoryEndpointPlatform platform;
    webrtc::AudioDeviceBuffer buffer;
    std::unique_ptr<webrtc::AudioDeviceWindowsCore> device;
    std::unique_ptr<AudioIoTransport> transport;
    audio_io* io = nullptr;
    FrameCounter counter;
};

}  // namespace

TEST_P(AudioIoDevice, MicrophoneGivesTenMillisecondFramesAt32k) {
    ASSERT_EQ(device->SetRecordingDevice(uint16_t{0}), 0);
    ASSERT_EQ(device->InitRecording(), 0);
    ASSERT_EQ(device->StartRecording(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return counter.frames >= 20; }));
    device->StopRecording();
    EXPECT_EQ(counter.wrong, 0);
    audio_io_counters c = audio_io_get_counters(io);
    EXPECT_EQ(c.bad_capture_blocks, 0u);
    // The counters keep the endpoint's own rate, for example 44100, although the frames came out
    // at 32000.
    EXPECT_EQ(c.recording_sample_rate, GetParam().first);
    EXPECT_GE(c.setups, 1u);
}

TEST_P(AudioIoDevice, SpeakerPlaysSilenceWithoutInputs) {
    ASSERT_EQ(device->SetPlayoutDevice(uint16_t{0}), 0);
    ASSERT_EQ(device->InitPlayout(), 0);
    ASSERT_EQ(device->StartPlayout(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return audio_io_get_counters(io).spk_blocks >= 20; }));
    device->StopPlayout();
    std::vector<int16_t> played = platform.playedSamples("spk0");
    // all_of is true for an empty range, so without this check a device that played nothing would
    // pass as silent.
    ASSERT_FALSE(played.empty());
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(audio_io_get_counters(io).bad_playout_blocks, 0u);
}

// The rates lie on both sides of 32000 Hz: 10 ms are 480, 441 and 160 samples per channel here,
// and each has to become 320. Mono and stereo both occur.
INSTANTIATE_TEST_SUITE_P(Formats, AudioIoDevice,
                         ::testing::Values(std::make_pair(48000u, uint16_t{2}),
                                           std::make_pair(44100u, uint16_t{1}),
                                           std::make_pair(16000u, uint16_t{2})));
