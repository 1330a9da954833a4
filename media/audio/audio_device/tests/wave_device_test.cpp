// The wave device on the in-memory wave driver: the test moves the driver's
// clock, so every playout and recording step happens when the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_wave.h"
#include "media/audio/audio_device/audio_mixer_manager.h"
#include "media/audio/audio_device/tests/trace_lines.h"
#include "platform/audio/memory_wave_driver.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace webrtc;
using VnAudio::Direction;

// Counts the device's callbacks and ignores the audio itself. The counters are atomic so that a
// test can poll them while callbacks add to them.
class WaveCountingTransport : public AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                                    int32_t, uint32_t, bool, uint32_t& newLevel) override {
        ++recorded;
        // Each callback fills its out parameter, so the caller has a defined value to read back.
        newLevel = 0;
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t, uint8_t, uint32_t, void*,
                             uint32_t& out) override {
        ++played;
        // Reports the whole request as delivered, so a playout block counts as full although no
        // sample was written.
        out = n;
        return 0;
    }
    std::atomic<int> recorded{0}, played{0};
};

class WaveDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three devices in each direction make 0 to 2 the valid indexes. The range tests rely on
        // this: 3 is the first index that must fail.
        for (int i = 0; i < 3; ++i) {
            m_driver.addDevice(Direction::Render, {});
            m_driver.addDevice(Direction::Capture, {});
        }
        m_buffer.RegisterAudioCallback(&m_transport);
        m_device = std::make_unique<AudioDeviceWindowsWave>(7, m_driver);
        m_device->AttachAudioBuffer(&m_buffer);
        ASSERT_EQ(m_device->Init(), 0);
    }
    // Leaves the device playing with its first three blocks queued. Playout needs this order:
    // select a device, initialise, start.
    void startPlayout() {
        ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
        ASSERT_EQ(m_device->InitPlayout(), 0);
        ASSERT_EQ(m_device->StartPlayout(), 0);
        // The driver's clock has not moved yet, so these 3 x 480 = 1440 frames are written by the
        // start itself. Tests that count frames build on this number.
        ASSERT_EQ(m_driver.writtenFrames(), 3u * 480u);
    }
    // Moves the clock 10 ms at each look until condition holds.
    bool stepUntil(const std::function<bool()>& condition) {
        // The clock moves before the condition is looked at, so even a condition that already
        // holds costs one 10 ms step. How much driver time passes depends on the number of looks.
        return TestSupport::waitFor([&] {
            m_driver.advanceMs(10);
            return condition();
        });
    }

    VnAudio::MemoryWaveDriver m_driver;
    WaveCountingTransport m_transport;
    AudioDeviceBuffer m_buffer;
    // Declared last and so destroyed first: the driver, the transport and the buffer it works with
    // must still exist while it shuts down.
    std::unique_ptr<AudioDeviceWindowsWave> m_device;
};

TEST_F(WaveDeviceTest, InitPlayoutNeedsADeviceAndFallsBackFromCommunications) {
    // No playout device has been selected yet, and Init alone does not choose one.
    EXPECT_EQ(m_device->InitPlayout(), -1);
    m_driver.refuseCommunications(true);
    AudioDeviceTest::TraceLines lines;
    ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    EXPECT_EQ(m_device->InitPlayout(), 0);
    // InitPlayout answers 0 with or without the fallback, so the trace line is what proves that
    // the fallback path ran.
    EXPECT_EQ(lines.count("unable to open default communication device => using default instead"),
              1u);
}

TEST_F(WaveDeviceTest, RecordingDeviceIndexOutOfRangeFails) {
    AudioDeviceTest::TraceLines lines;
    EXPECT_EQ(m_device->SetRecordingDevice(uint16_t{3}), -1);
    EXPECT_EQ(lines.count("device index is out of range [0,2]"), 1u);
    // The last valid index still works after the refusal, so a failed selection does not block a
    // later one.
    EXPECT_EQ(m_device->SetRecordingDevice(uint16_t{2}), 0);
}

TEST_F(WaveDeviceTest, DeviceNameOfDefaultIndexAndIdentifier) {
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    ASSERT_EQ(m_device->PlayoutDeviceName(kDefaultDeviceIndex, name, guid), 0);
    // The driver was given no names of its own, so the default entry reports the same text as name
    // and as identifier.
    EXPECT_STREQ(name, "mem wave");
    EXPECT_STREQ(guid, "mem wave");
    EXPECT_EQ(m_device->PlayoutDeviceName(3, name, guid), -1);
}

// The clock jumps once by 30 ms and the device must catch up by itself: 1440 frames from the start
// plus 3 x 480 make 2880. The wait only gives it time to react and does not move the clock again.
TEST_F(WaveDeviceTest, ThirtyMsGapWritesThreeBlocks) {
    startPlayout();
    m_driver.advanceMs(30);
    EXPECT_TRUE(TestSupport::waitFor([&] { return m_driver.writtenFrames() == 6u * 480u; }));
    // Three calls for six written blocks: the blocks queued by the start did not ask the transport
    // for audio.
    EXPECT_EQ(m_transport.played.load(), 3);
}

TEST_F(WaveDeviceTest, ElevenFailedWritesRaisePlayoutErrorTenDoNot) {
    startPlayout();
    m_driver.failWrites(10);
    const uint64_t before = m_driver.writtenFrames();
    // Growth of the frame count means that a write has succeeded again, so the refused writes are
    // behind the device when the error flag is read.
    ASSERT_TRUE(stepUntil([&] { return m_driver.writtenFrames() > before; }));
    EXPECT_FALSE(m_device->PlayoutError());
    m_driver.failWrites(11);
    EXPECT_TRUE(stepUntil([&] { return m_device->PlayoutError(); }));
    m_device->ClearPlayoutError();
    EXPECT_FALSE(m_device->PlayoutError());
}

TEST_F(WaveDeviceTest, HalfFilledInputBufferIsSkippedAfterFiveLooks) {
    AudioDeviceTest::TraceLines lines;
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    // Set up before the start, so that the short buffer is among the first ones the recording
    // gets.
    m_driver.partialNextBuffer(480);
    ASSERT_EQ(m_device->StartRecording(), 0);
    // Three delivered blocks show that recording went on past the short buffer instead of waiting
    // for it.
    ASSERT_TRUE(stepUntil([&] { return m_transport.recorded.load() >= 3; }));
    EXPECT_EQ(lines.count("nBytesRecorded=480 => don't use"), 1u);
    EXPECT_FALSE(m_device->RecordingError());
    EXPECT_EQ(m_device->StopRecording(), 0);
}

// The clock never moves here, so stopping has to work although no audio has arrived.
TEST_F(WaveDeviceTest, StopRecordingEndsTheRecording) {
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    ASSERT_EQ(m_device->StartRecording(), 0);
    ASSERT_EQ(m_device->StopRecording(), 0);
    EXPECT_FALSE(m_device->Recording());
}

TEST_F(WaveDeviceTest, StalledCardRaisesRecordingErrorAndKeepsRecording) {
    // Selected by number, so that it is the same 0 that stallCapture is given below.
    ASSERT_EQ(m_device->SetRecordingDevice(uint16_t{0}), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    ASSERT_EQ(m_device->StartRecording(), 0);
    // Audio must flow first; otherwise the error could come from a recording that never got going
    // rather than from the stall.
    ASSERT_TRUE(stepUntil([&] { return m_transport.recorded.load() >= 2; }));
    EXPECT_FALSE(m_device->RecordingError());
    m_driver.stallCapture(0, true);
    // No 5 s of audio within 8 s.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        // Steps of 100 ms cover 8 s of driver time in 80 looks, where the usual 10 ms steps would
        // need 800.
        m_driver.advanceMs(100);
        return m_device->RecordingError();
    }));
    // The error is only a flag: the device stays in the recording state, which lets audio resume
    // once the stall ends.
    EXPECT_TRUE(m_device->Recording());
    m_driver.stallCapture(0, false);
    const int before = m_transport.recorded.load();
    EXPECT_TRUE(stepUntil([&] { return m_transport.recorded.load() > before; }));
}

TEST_F(WaveDeviceTest, TerminateForgetsTheSelectedDevices) {
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->Terminate(), 0);
    ASSERT_EQ(m_device->Init(), 0);
    // Fails although a device was selected before Terminate, so a caller has to select again after
    // each new Init.
    EXPECT_EQ(m_device->InitRecording(), -1);
}

TEST_F(WaveDeviceTest, MaxMicrophoneVolumeFailsBeforeInitMicrophone) {
    uint32_t v = 0;
    EXPECT_EQ(m_device->MaxMicrophoneVolume(v), -1);
}

TEST_F(WaveDeviceTest, WaveOutVolumePacksBothChannels) {
    // Works without a selected playout device. The two channels differ, so a mix-up in only one of
    // the two calls would show.
    ASSERT_EQ(m_device->SetWaveOutVolume(0x1111, 0x2222), 0);
    uint16_t left = 0, right = 0;
    ASSERT_EQ(m_device->WaveOutVolume(left, right), 0);
    EXPECT_EQ(left, 0x1111);
    EXPECT_EQ(right, 0x2222);
}

TEST_F(WaveDeviceTest, DestroyWhilePlayingAndRecording) {
    startPlayout();
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    ASSERT_EQ(m_device->StartRecording(), 0);
    ASSERT_TRUE(stepUntil([&] { return m_transport.recorded.load() >= 2; }));
    // Destroys the device with both directions running and no stop call. The test passes when this
    // returns without a crash or a hang.
    m_device.reset();
}

// A mixer whose wave-in destination selects its source through one
// multiplexer; the speaker destination has volume and mute.
VnAudio::MemoryMixer muxMixer() {
    using namespace VnAudio;
    MemoryMixer m;
    MemoryMixerLine speaker;
    // The two numbers before the name match the lists that follow: 1 source and 2 controls here, 3
    // sources and 1 control for the recording line. Keep them in step when adding entries.
    speaker.line = {1, kMixerDstSpeakers, kMixerLineActive, 1, 2, "Speakers"};
    speaker.controls = {{10, kMixerControlVolume, "Volume", 0, 65535, 256, 0},
                        {11, kMixerControlMute, "Mute", 0, 1, 2, 0}};
    speaker.sources = {{{2, kMixerSrcLine, kMixerLineActive, 0, 0, "Wave"}, {}, {}}};
    MemoryMixerLine waveIn;
    waveIn.line = {3, kMixerDstWaveIn, kMixerLineActive, 3, 1, "Recording"};
    waveIn.controls = {{20, kMixerControlMux, "Select", 0, 1, 3, 3}};
    MemoryMixerLine line{{4, kMixerSrcLine, kMixerLineActive, 0, 1, "Line"},
                         {{40, kMixerControlVolume, "Line volume", 0, 100, 100, 0}},
                         {}};
    // Its volume goes up to 200 while the other two sources stop at 100, so the maximum a test
    // reads back tells which source was chosen. It is also the only source with a boost switch.
    MemoryMixerLine mic{{5, kMixerSrcMicrophone, kMixerLineActive, 0, 2, "Mic"},
                        {{50, kMixerControlVolume, "Mic volume", 0, 200, 200, 0},
                         {51, kMixerControlOnOff, "Boost", 0, 1, 2, 0}},
                        {}};
    MemoryMixerLine cd{{6, 0x1005, kMixerLineActive, 0, 1, "CD"},
                       {{60, kMixerControlVolume, "CD volume", 0, 100, 100, 0}},
                       {}};
    waveIn.sources = {line, mic, cd};
    m.destinations = {speaker, waveIn};
    // Item 1 of 3 is set: counted from the end it selects source 1, the mic.
    m.values[20] = {0, 1, 0};
    return m;
}

TEST(AudioMixerManager, MultiplexerSelectionIsCountedFromTheEnd) {
    VnAudio::MemoryWaveDriver driver;
    driver.addDevice(Direction::Render, {});
    driver.addDevice(Direction::Capture, {});
    driver.addMixer(muxMixer());
    AudioMixerManager mixer(1, driver);
    ASSERT_EQ(mixer.EnumerateMicrophones(), 0);
    ASSERT_EQ(mixer.OpenMicrophone(uint16_t{0}), 0);
    ASSERT_EQ(mixer.SetMicrophoneVolume(150), 0);
    // Control 50 is the mic's volume, so the value went through the multiplexer to the selected
    // source.
    EXPECT_EQ(driver.mixerValues(0, 50), std::vector<uint32_t>{150});
    uint32_t maxVolume = 0;
    ASSERT_EQ(mixer.MaxMicrophoneVolume(maxVolume), 0);
    EXPECT_EQ(maxVolume, 200u);
    bool boost = false;
    ASSERT_EQ(mixer.MicrophoneBoostIsAvailable(boost), 0);
    EXPECT_TRUE(boost);
    // Starts at a number that no source has, so the 1 below must come from the call.
    uint32_t selected = 9;
    ASSERT_EQ(mixer.GetSelectedMuxSource(0, 20, 3, selected), 0);
    EXPECT_EQ(selected, 1u);
    // An item count of 21 is refused on the very control that has just answered for 3.
    EXPECT_EQ(mixer.GetSelectedMuxSource(0, 20, 21, selected), -1);
}

TEST(AudioMixerManager, BooleanTwoWritesZeroAndClosingTwiceFails) {
    VnAudio::MemoryWaveDriver driver;
    driver.addDevice(Direction::Render, {});
    driver.addDevice(Direction::Capture, {});
    driver.addMixer(muxMixer());
    AudioMixerManager mixer(1, driver);
    // The call succeeds, but only 1 counts as true: 2 is stored as 0.
    ASSERT_EQ(mixer.SetBooleanControlValue(0, 11, 2), 0);
    EXPECT_EQ(driver.mixerValues(0, 11), std::vector<uint32_t>{0});
    ASSERT_EQ(mixer.SetBooleanControlValue(0, 11, 1), 0);
    EXPECT_EQ(driver.mixerValues(0, 11), std::vector<uint32_t>{1});
    // No microphone was opened on this mixer, so there is nothing to close.
    EXPECT_EQ(mixer.CloseMicrophone(), -1);
}

TEST(AudioMixerManager, IndexWithoutAValidMixerEntryLeavesNothingOpen) {
    VnAudio::MemoryWaveDriver driver;
    driver.addDevice(Direction::Capture, {});
    driver.addDevice(Direction::Capture, {});
    driver.addMixer(muxMixer());
    // The second device's mixer has a speaker line only.
    VnAudio::MemoryMixer speakerOnly = muxMixer();
    // Drops the recording line, which muxMixer puts last. Reordering the destinations there would
    // remove the speaker here instead.
    speakerOnly.destinations.pop_back();
    driver.addMixer(speakerOnly);
    AudioMixerManager mixer(1, driver);
    ASSERT_EQ(mixer.EnumerateMicrophones(), 0);
    EXPECT_EQ(mixer.OpenMicrophone(uint16_t{1}), -1);
    // The failed open must not leave the mixer looking initialised.
    EXPECT_FALSE(mixer.MicrophoneIsInitialized());
}

TEST(AudioMixerManager, AvailabilityQuestionClosesTheSpeakerLine) {
    VnAudio::MemoryWaveDriver driver;
    driver.addDevice(Direction::Render, {});
    driver.addMixer(muxMixer());
    AudioDeviceWindowsWave device(1, driver);
    ASSERT_EQ(device.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
    bool available = false;
    // The question opens the speaker line only to look at it and closes it again, so the volume
    // read below fails until InitSpeaker opens the line to keep.
    ASSERT_EQ(device.SpeakerVolumeIsAvailable(available), 0);
    EXPECT_TRUE(available);
    uint32_t volume = 0;
    EXPECT_EQ(device.SpeakerVolume(volume), -1);
    ASSERT_EQ(device.InitSpeaker(), 0);
    ASSERT_EQ(device.SetSpeakerVolume(1234), 0);
    ASSERT_EQ(device.SpeakerVolume(volume), 0);
    EXPECT_EQ(volume, 1234u);
    ASSERT_EQ(device.SetSpeakerMute(true), 0);
    bool muted = false;
    ASSERT_EQ(device.SpeakerMute(muted), 0);
    EXPECT_TRUE(muted);
}

}  // namespace
