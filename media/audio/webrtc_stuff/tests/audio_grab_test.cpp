/*
 * Tests the audio grab from its source to a connected consumer. A scripted source checks the
 * downmix and framing with exact numbers, and a tap on an in-memory speaker checks that played
 * sound arrives. In both cases the grab's thread pushes frames and messages into a consumer, which
 * stores them under a lock for the test thread to inspect. The tests disconnect the consumer
 * before they destroy the grab. A last test covers null arguments.
 */
#include "media/audio/webrtc_stuff/audio_grab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

// Keeps the grab's frames and format messages; called on the grab's thread.
struct GrabConsumer {
    audio_input_connection input;
    VnStdMutex lock;
    std::vector<std::vector<int16_t>> frames VN_GUARDED_BY(lock);
    std::vector<audio_message> messages VN_GUARDED_BY(lock);
    std::vector<uint32_t> rates VN_GUARDED_BY(lock);

    // The connection keeps this object's address as the context its callbacks get back as c, so a
    // consumer must stay where it was built while connected.
    GrabConsumer() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* c, audioframe* frame) {
            auto* self = static_cast<GrabConsumer*>(c);
            const int16_t* s = static_cast<const int16_t*>(frame->data);
            VnStdLock hold(self->lock);
            // Copies the samples so that the test can compare them after the callback has
            // returned. num_samples is used as a count of 16-bit values, which fits the mono
            // output.
            self->frames.emplace_back(s, s + frame->num_samples);
            self->rates.push_back(frame->metadata.sample_rate);
            return true;
        };
        input.ops.message = [](void* c, audio_message m) {
            auto* self = static_cast<GrabConsumer*>(c);
            VnStdLock hold(self->lock);
            self->messages.push_back(m);
        };
    }
    ~GrabConsumer() { audio_input_connection_destroy(&input); }
    size_t frameCount() {
        VnStdLock hold(lock);
        return frames.size();
    }
};

// A three-channel source that, once let go, gives a number of blocks and
// then fails.
class ScriptedSource final : public AudioGrabSource {
public:
    // Keeps a reference to go, so the flag must outlive the source and the grab that owns it.
    ScriptedSource(int blocks, const std::atomic<bool>& go) : m_blocks(blocks), m_go(go) {}
    int open(uint32_t* rate, uint16_t* channels) override {
        *rate = 32000;
        *channels = 3;
        return 0;
    }
    // Three kinds of result drive the grab: 0 for no data yet, a frame count for a full block, and
    // -1 for failure. The yield keeps the waiting phase from hogging a core.
    int read(int16_t* samples, uint32_t frames) override {
        if (!m_go) {
            std::this_thread::yield();
            return 0;  // nothing yet
        }
        // With 25 blocks, reads 1 to 25 after the release succeed and the 26th returns -1.
        if (m_blocks-- <= 0) return -1;
        for (uint32_t i = 0; i < frames; i++) {
            // The channels differ so that a wrong mix shows: (300 + 600 - 33) / 3 = 289, whereas
            // taking just the first would give 300.
            samples[3 * i] = 300;
            samples[3 * i + 1] = 600;
            samples[3 * i + 2] = -33;
        }
        return static_cast<int>(frames);
    }

private:
    int m_blocks;
    const std::atomic<bool>& m_go;  // the test's
};

// Plays a 1 kHz tone on every render request.
class TonePlayer : public webrtc::AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                                    int32_t, uint32_t, bool, uint32_t& level) override {
        level = 0;
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t channels, uint32_t rate,
                             void* samples, uint32_t& out) override {
        auto* s = static_cast<int16_t*>(samples);
        // The phase runs on across calls, so the tone has no jump between two render requests.
        for (uint32_t i = 0; i < n; ++i, ++m_phase) {
            const auto v = static_cast<int16_t>(
                10000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(m_phase) / rate));
            // The second bound keeps writes within the frame size passed in: 4 bytes and 2
            // channels fill both, while 2 bytes would allow only one.
            for (uint32_t c = 0; c < channels && c < bytes / 2u; ++c) s[i * channels + c] = v;
        }
        out = n;
        return 0;
    }

private:
    uint64_t m_phase = 0;  // render thread only
};

}  // namespace

TEST(AudioGrab, DownmixesAnyChannelCountIntoTenMillisecondMonoFrames) {
    GrabConsumer consumer;
    std::atomic<bool> go{false};
    audio_grab* grab = audio_grab_create(std::make_unique<ScriptedSource>(25, go), nullptr);
    ASSERT_NE(grab, nullptr);
    audio_connect(audio_io_get_grab_output(grab), &consumer.input);
    // Released only after the consumer is connected; otherwise early blocks could pass before
    // anyone listens and the count of 25 would not hold.
    go = true;
    // The source's failure is what ends the run, so once running is false all 25 blocks have been
    // handled.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !audio_grab_get_counters(grab).running; }));
    const audio_grab_counters c = audio_grab_get_counters(grab);
    EXPECT_EQ(c.sample_rate, 32000u);
    EXPECT_EQ(c.channels, 3u);
    EXPECT_EQ(c.frames_made, 25u);
    audio_disconnect(audio_io_get_grab_output(grab));
    {
        VnStdLock hold(consumer.lock);
        EXPECT_EQ(consumer.frames.size(), 25u);
        // Ten milliseconds at 32000 Hz are 320 samples, each the three-channel mean of 289.
        for (const auto& f : consumer.frames) EXPECT_EQ(f, std::vector<int16_t>(320, 289));
        for (uint32_t rate : consumer.rates) EXPECT_EQ(rate, 32000u);
        // One format message is expected per frame. The ASSERT also guards the index 0 below.
        ASSERT_EQ(consumer.messages.size(), consumer.frames.size());
        EXPECT_EQ(consumer.messages[0].kind, AUDIO_MESSAGE_FORMAT);
        EXPECT_EQ(consumer.messages[0].value[0], 32000);
        EXPECT_EQ(consumer.messages[0].value[1], 1);
    }
    audio_grab_destroy(grab);
}

TEST(AudioGrab, RenderTapDeliversWhatTheSpeakerPlaysAndStopsOnDestroy) {
    // Platform, player and buffer are declared before the device that is given them, so they are
    // destroyed after it.
    VnAudio::MemoryEndpointPlatform platform;
    VnAudio::MemoryEndpointSpec speaker;
    speaker.direction = VnAudio::Direction::Render;
    speaker.id = "spk0";
    speaker.name = "Speakers";
    platform.addEndpoint(speaker);
    platform.setDefault(VnAudio::Direction::Render, VnAudio::Role::Console, "spk0");
    platform.setDefault(VnAudio::Direction::Render, VnAudio::Role::Communications, "spk0");
    TonePlayer player;
    webrtc::AudioDeviceBuffer buffer;
    buffer.RegisterAudioCallback(&player);
    webrtc::AudioDeviceWindowsCore device(0, platform);
    device.AttachAudioBuffer(&buffer);
    ASSERT_EQ(device.Init(), 0);
    ASSERT_EQ(device.SetPlayoutDevice(webrtc::AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(device.InitPlayout(), 0);
    ASSERT_EQ(device.StartPlayout(), 0);
    GrabConsumer consumer;
    audio_grab* grab = audio_grab_create(audio_grab_memory_tap_source(platform), nullptr);
    ASSERT_NE(grab, nullptr);
    audio_connect(audio_io_get_grab_output(grab), &consumer.input);
    // Twenty frames of 10 ms make about 200 ms of sound, enough to contain many periods of the 1
    // kHz tone.
    ASSERT_TRUE(TestSupport::waitFor([&] { return consumer.frameCount() >= 20; }));
    EXPECT_EQ(audio_grab_get_counters(grab).sample_rate, 48000u);
    audio_disconnect(audio_io_get_grab_output(grab));
    audio_grab_destroy(grab);  // joins while the speaker still plays
    EXPECT_EQ(device.StopPlayout(), 0);
    VnStdLock hold(consumer.lock);
    int peak = 0;
    for (const auto& f : consumer.frames) {
        // 480 samples are 10 ms at the speaker's 48000 Hz; the tap is not resampled to 32000.
        EXPECT_EQ(f.size(), 480u);
        for (int16_t s : f) peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // The tone peaks at 10000, so 8000 leaves some margin but rules out silence or a strongly
    // weakened signal.
    EXPECT_GT(peak, 8000);
}

// Null is accepted throughout: creation and output lookup give null, the counters say not running,
// and destroy returns quietly.
TEST(AudioGrab, NullSourceMakesNoGrab) {
    EXPECT_EQ(audio_grab_create(nullptr, nullptr), nullptr);
    EXPECT_EQ(audio_io_get_grab_output(nullptr), nullptr);
    EXPECT_FALSE(audio_grab_get_counters(nullptr).running);
    audio_grab_destroy(nullptr);
}
