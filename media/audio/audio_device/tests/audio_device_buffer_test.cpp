/*
 * Checks AudioDeviceBuffer from both sides, with the test as the device and a fake transport as
 * the consumer. Recording goes through StoreRecordedSamples and then DeliverRecordedSamples,
 * playout through RequestPlayoutSamples and then GetPlayoutData. The fake keeps what it was given
 * and answers from fields the tests set, while TraceLines counts the warnings written on the way.
 */
#include "media/audio/audio_device/audio_device_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/audio/audio_device/tests/trace_lines.h"

namespace {

using namespace webrtc;
using AudioDeviceTest::TraceLines;

// Records what the buffer passes and answers as told.
class FakeTransport : public AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes,
                                    uint8_t channels, uint32_t rate, uint32_t delay, int32_t drift,
                                    uint32_t level, bool key, uint32_t& newLevel) override {
        const auto* s = static_cast<const int16_t*>(samples);
        // The byte count is per frame over all channels, so 2 stereo frames of 4 bytes make 4
        // values.
        recorded.assign(s, s + n * bytes / 2);
        recBytes = bytes;
        recChannels = channels;
        recRate = rate;
        totalDelay = delay;
        clockDrift = drift;
        micLevel = level;
        keyPressed = key;
        // Written even when recordResult reports failure, which lets a test check that the buffer
        // then ignores the level.
        newLevel = answerLevel;
        return recordResult;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t, uint32_t, void* samples,
                             uint32_t& out) override {
        auto* s = static_cast<int16_t*>(samples);
        // Fills the whole block with 1, 2, 3 and so on, even when a smaller count is reported, so
        // a test can tell how much was copied.
        for (uint32_t i = 0; i < n * bytes / 2; ++i) {
            s[i] = static_cast<int16_t>(i + 1);
        }
        // Negative means that everything asked for is reported as delivered.
        out = playDelivered < 0 ? n : static_cast<uint32_t>(playDelivered);
        return playResult;
    }

    std::vector<int16_t> recorded;
    uint8_t recBytes = 0, recChannels = 0;
    uint32_t recRate = 0, totalDelay = 0, micLevel = 0, answerLevel = 0;
    int32_t clockDrift = 0, recordResult = 0, playResult = 0, playDelivered = -1;
    bool keyPressed = false;
};

class AudioDeviceBufferTest : public ::testing::Test {
protected:
    void SetUp() override { buffer.RegisterAudioCallback(&transport); }
    // Not part of SetUp, because some tests need a buffer without a format or with mono recording.
    void stereo48k() {
        buffer.SetRecordingSampleRate(48000);
        buffer.SetRecordingChannels(2);
        buffer.SetPlayoutSampleRate(48000);
        buffer.SetPlayoutChannels(2);
    }
    // Declared before the buffer and so destroyed after it, which keeps the registered pointer
    // valid for the buffer's whole life.
    FakeTransport transport;
    AudioDeviceBuffer buffer;
};

TEST_F(AudioDeviceBufferTest, BlockOf3840BytesPassesAndOneFrameMoreFailsBothWays) {
    stereo48k();
    // 960 stereo frames of 4 bytes are 3840 bytes, and 961 would be 3844; the vector holds 961
    // frames, so the refused call also has real data behind it.
    std::vector<int16_t> samples(2 * 961, 7);
    EXPECT_EQ(buffer.StoreRecordedSamples(samples.data(), 960), 0);
    EXPECT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(transport.recorded.size(), 1920u);
    EXPECT_EQ(buffer.StoreRecordedSamples(samples.data(), 961), -1);
    EXPECT_EQ(buffer.RequestPlayoutSamples(960), 960);
    EXPECT_EQ(buffer.GetPlayoutData(samples.data()), 960);
    EXPECT_EQ(buffer.RequestPlayoutSamples(961), -1);
    TraceLines seen;
    EXPECT_EQ(buffer.GetPlayoutData(samples.data()), -1);  // the oversize request stays stored
    EXPECT_EQ(seen.count("exceeds kMaxBufferSizeBytes"), 1u);
}

TEST_F(AudioDeviceBufferTest, RightChannelSelectionTakesOddSamples) {
    stereo48k();
    ASSERT_EQ(buffer.SetRecordingChannelSelection(kRecordRight), 0);
    const int16_t stereo[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(buffer.StoreRecordedSamples(stereo, 3), 0);
    ASSERT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(transport.recorded, (std::vector<int16_t>{2, 4, 6}));
    // One selected channel leaves 2 bytes per frame instead of 4.
    EXPECT_EQ(transport.recBytes, 2);
    ASSERT_EQ(buffer.SetRecordingChannelSelection(kRecordLeft), 0);
    ASSERT_EQ(buffer.StoreRecordedSamples(stereo, 3), 0);
    ASSERT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(transport.recorded, (std::vector<int16_t>{1, 3, 5}));
}

TEST_F(AudioDeviceBufferTest, MonoRecordingRefusesChannelSelection) {
    buffer.SetRecordingChannels(1);
    EXPECT_EQ(buffer.SetRecordingChannelSelection(kRecordRight), -1);
    // Preset to another value, so reading kRecordBoth shows that the call wrote it and that the
    // refused selection had no effect.
    ChannelType selection = kRecordLeft;
    buffer.RecordingChannelSelection(selection);
    EXPECT_EQ(selection, kRecordBoth);
}

TEST_F(AudioDeviceBufferTest, DeliveryNeedsAFormatAndWarnsWithoutTransport) {
    const int16_t samples[4] = {};
    // No rate or channel count has been set yet, so both steps fail.
    EXPECT_EQ(buffer.StoreRecordedSamples(samples, 2), -1);
    EXPECT_EQ(buffer.DeliverRecordedSamples(), -1);
    stereo48k();
    buffer.RegisterAudioCallback(nullptr);
    ASSERT_EQ(buffer.StoreRecordedSamples(samples, 2), 0);
    TraceLines seen;
    // A missing transport is no error for the device: the calls return 0 and the loss shows in the
    // trace alone.
    EXPECT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(buffer.RequestPlayoutSamples(2), 0);
    EXPECT_EQ(seen.count("failed to deliver recorded data (AudioTransport does not exist)"), 1u);
    EXPECT_EQ(seen.count("failed to feed data to playout (AudioTransport does not exist)"), 1u);
}

TEST_F(AudioDeviceBufferTest, DeliveryCarriesDelaysLevelsAndKeepsLevelOnFailure) {
    stereo48k();
    const int16_t samples[4] = {};
    buffer.SetDelays(40, 20, -3);
    buffer.SetMicLevel(99);
    buffer.SetKeyPressed(true);
    transport.answerLevel = 120;
    ASSERT_EQ(buffer.StoreRecordedSamples(samples, 2), 0);
    ASSERT_EQ(buffer.DeliverRecordedSamples(), 0);
    // The transport receives the two delays as one sum, 40 + 20.
    EXPECT_EQ(transport.totalDelay, 60u);
    EXPECT_EQ(transport.clockDrift, -3);
    EXPECT_EQ(transport.micLevel, 99u);
    EXPECT_TRUE(transport.keyPressed);
    EXPECT_EQ(buffer.RequestedMicLevel(), 120u);
    // The failed delivery offers 5, but the earlier 120 has to stay. The stored block is delivered
    // again without a new store.
    transport.answerLevel = 5;
    transport.recordResult = -1;
    ASSERT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(buffer.RequestedMicLevel(), 120u);
    transport.recordResult = 0;
    // After a successful delivery 0 is taken over, replacing the 120.
    transport.answerLevel = 0;
    ASSERT_EQ(buffer.DeliverRecordedSamples(), 0);
    EXPECT_EQ(buffer.RequestedMicLevel(), 0u);  // no change wanted
}

TEST_F(AudioDeviceBufferTest, HighDelayWarnsOnceThenCounts500Reports) {
    TraceLines seen;
    // The sum of 301 ms draws the first warning; the next 500 reports stay silent although they
    // are higher, and the one after them warns again.
    buffer.SetDelays(200, 101, 0);
    EXPECT_EQ(seen.count("High audio device delay reported (render=200 ms, capture=101 ms)"), 1u);
    for (int i = 0; i < 500; ++i) {
        buffer.SetDelays(900, 900, 0);
    }
    EXPECT_EQ(seen.count("High audio device delay"), 1u);
    buffer.SetDelays(900, 900, 0);
    EXPECT_EQ(seen.count("High audio device delay"), 2u);
}

TEST_F(AudioDeviceBufferTest, ShortPlayoutStillCopiesTheWholeBlock) {
    stereo48k();
    // A failure together with a short count: the request returns the 3 frames reported, yet the
    // copy covers all 10 that were asked for.
    transport.playDelivered = 3;
    transport.playResult = -1;
    TraceLines seen;
    EXPECT_EQ(buffer.RequestPlayoutSamples(10), 3);
    EXPECT_EQ(seen.count("NeedMorePlayData() failed"), 1u);
    std::vector<int16_t> out(20, 0);
    EXPECT_EQ(buffer.GetPlayoutData(out.data()), 10);
    // The last of 10 stereo frames ends the fake's ramp at 20, so the copy did not stop after 3
    // frames.
    EXPECT_EQ(out[19], 20);
}

}  // namespace
