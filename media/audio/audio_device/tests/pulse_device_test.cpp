// The endpoint device against a real PulseAudio daemon started for the test
// (tools/local-service/pulseaudio-start.sh): a null sink vn_sink and a mono
// source vn_mic looped from its monitor. The command-line clients of the
// daemon are the other end.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/audio_device/audio_device_wave.h"
#include "platform/audio/alsa_wave_driver.h"
#include "platform/audio/pulse_endpoint_platform.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace webrtc;

using PulseService = TestSupport::PulseAudioService;

// Plays a 1 kHz tone; remembers the loudest sample recorded.
class ToneTransport : public AudioTransport {
public:
    // Runs on the capture thread and keeps the maximum over the whole recording, so a tone that
    // has passed is still seen by a later poll.
    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes, uint8_t,
                                    uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newLevel) override {
        const auto* s = static_cast<const int16_t*>(samples);
        int peak = 0;
        // The byte count covers all channels of a frame, so this visits each 16-bit sample of the
        // block.
        for (uint32_t i = 0; i < n * bytes / 2; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
        recPeak = std::max(recPeak.load(), peak);
        ++recorded;
        newLevel = 0;
        return 0;
    }
    // The phase carries on from block to block, so the sine has no jump at block edges. It
    // advances once per frame and is divided by the rate the device asks for: at 48000 Hz one
    // cycle takes 48 frames.
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t channels, uint32_t rate,
                             void* samples, uint32_t& out) override {
        auto* s = static_cast<int16_t*>(samples);
        // Number of 16-bit samples in a frame, used as the stride: 4 bytes give 2.
        const uint32_t perFrame = bytes / 2;
        for (uint32_t i = 0; i < n; ++i, ++m_phase) {
            const auto v = static_cast<int16_t>(
                10000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(m_phase) / rate));
            // Writes the same value to each channel. Both limits apply, so a write stays inside
            // its frame even if the channel count were larger than the frame size allows.
            for (uint32_t c = 0; c < perFrame && c < channels; ++c) {
                s[i * perFrame + c] = v;
            }
        }
        ++played;
        out = n;
        return 0;
    }
    // Written on device threads and polled by the test thread.
    std::atomic<int> recorded{0}, played{0}, recPeak{0};

private:
    uint64_t m_phase = 0;  // render thread only
};

// Returns the largest magnitude in a file of raw 16-bit samples, or -1 if it holds not even one
// sample. That keeps a recording that never arrived apart from a silent one, which gives 0. An odd
// last byte is ignored. Samples are read in the byte order of the host, which has to be
// little-endian to match the s16le files.
int peakOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        // Copied rather than cast, since a char buffer may not be read through an int16_t pointer.
        memcpy(&v, &bytes[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return bytes.size() >= 2 ? peak : -1;
}

// Starts a daemon for each test and builds the device on it. Members are declared in order of
// dependence: they are destroyed from the bottom up, so the environment variable and the daemon go
// last.
class PulseDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
        ASSERT_TRUE(m_service.start()) << m_service.error();
        m_server = m_service.value("PULSE_SERVER");
        // Has to be set before the platform is created, because libpulse takes the server address
        // from the environment. Without it the test could reach the user's own daemon.
        m_env = std::make_unique<TestSupport::ScopedEnv>("PULSE_SERVER", m_server.c_str());
        int error = 0;
        m_platform = VnAudio::createPulseEndpointPlatform("vn-test", &error);
        ASSERT_TRUE(m_platform) << error;
        // The transport and buffer are connected before the device is initialised, so the first
        // block already has somewhere to go.
        m_buffer.RegisterAudioCallback(&m_transport);
        m_device = std::make_unique<AudioDeviceWindowsCore>(1, *m_platform);
        m_device->AttachAudioBuffer(&m_buffer);
        ASSERT_EQ(m_device->Init(), 0);
    }
    void TearDown() override {
        // The device works on the platform by reference and must go first. The platform follows
        // while the daemon is still running, as the service is destroyed only after TearDown. If
        // SetUp stopped early, both pointers are null and reset does nothing.
        m_device.reset();
        m_platform.reset();
    }
    // Error output is merged into the result and the exit status is not looked at, so a failed
    // command shows only as text that lacks what the caller searches for.
    std::string pactl(const std::string& args) {
        std::string out;
        TestSupport::runCommand("PULSE_SERVER='" + m_server + "' pactl " + args + " 2>&1", &out);
        return out;
    }
    // Only builds the shell command; the caller runs it. The variable is put in front so that the
    // client talks to the daemon of this test.
    std::string client(const std::string& command) {
        return "PULSE_SERVER='" + m_server + "' " + command;
    }

    PulseService m_service;
    std::string m_server;
    std::unique_ptr<TestSupport::ScopedEnv> m_env;
    std::unique_ptr<VnAudio::EndpointPlatform> m_platform;
    ToneTransport m_transport;
    AudioDeviceBuffer m_buffer;
    std::unique_ptr<AudioDeviceWindowsCore> m_device;
};

TEST_F(PulseDeviceTest, ParecHearsOurTone) {
    ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(m_device->InitPlayout(), 0);
    EXPECT_EQ(m_buffer.PlayoutSampleRate(), 48000u);
    ASSERT_EQ(m_device->StartPlayout(), 0);
    // The tone must be running before the recorder starts, or the half second could hold only
    // silence.
    ASSERT_TRUE(TestSupport::waitFor([&] { return m_transport.played.load() > 10; }));
    // At 48000 frames of 4 bytes a second is 192000 bytes, so head ends after 96000. It then
    // closes the pipe, which also ends parec; the status checked is that of head, the last command
    // of the pipeline.
    const std::string file = m_service.folder() + "/heard.raw";
    // Half a second of the sink's monitor.
    ASSERT_EQ(TestSupport::runCommand(client("parec -d vn_sink.monitor --raw --format=s16le "
                                             "--rate=48000 --channels=2 | head -c 96000 > '" +
                                             file + "'")),
              0);
    // Half of the tone's amplitude of 10000: silence fails, while some loss of level on the way is
    // allowed.
    EXPECT_GT(peakOfFile(file), 5000);
    EXPECT_EQ(m_device->StopPlayout(), 0);
    EXPECT_FALSE(m_device->PlayoutError());
}

TEST_F(PulseDeviceTest, WeHearPacatsTone) {
    const std::string file = m_service.folder() + "/tone.raw";
    {
        // The inner scope closes the stream, so the whole file is written out before pacat opens
        // it.
        std::ofstream out(file, std::ios::binary);
        // Three seconds of stereo, the same value for left and right: 144000 frames of 4 bytes, or
        // 576000 bytes.
        for (int i = 0; i < 48000 * 3; ++i) {
            const auto v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000));
            out.write(reinterpret_cast<const char*>(&v), 2);
            out.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    // The source vn_mic is mono, and the buffer has to take over its channel count.
    EXPECT_EQ(m_buffer.RecordingChannels(), 1);
    ASSERT_EQ(m_device->StartRecording(), 0);
    // Recording is already running, so the start of the tone is not lost. The trailing & puts
    // pacat in the background: the status is that of the shell, and a pacat that fails is noticed
    // only when the wait below runs out.
    ASSERT_EQ(TestSupport::runCommand(client("pacat -d vn_sink --raw --format=s16le --rate=48000 "
                                             "--channels=2 < '" +
                                             file + "' &")),
              0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return m_transport.recPeak.load() > 5000; }));
    EXPECT_EQ(m_device->StopRecording(), 0);
    EXPECT_FALSE(m_device->RecordingError());
}

TEST_F(PulseDeviceTest, PactlReadsOurVolumeAndMuteAndMovesTheDefault) {
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(m_device->InitMicrophone(), 0);
    // The top of the device's 0 to 255 scale has to arrive at the daemon as 100%.
    ASSERT_EQ(m_device->SetMicrophoneVolume(255), 0);
    EXPECT_NE(pactl("get-source-volume vn_mic").find("100%"), std::string::npos);
    ASSERT_EQ(m_device->SetMicrophoneMute(true), 0);
    EXPECT_NE(pactl("get-source-mute vn_mic").find("yes"), std::string::npos);
    ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(m_device->InitSpeaker(), 0);
    ASSERT_EQ(m_device->SetSpeakerMute(true), 0);
    EXPECT_NE(pactl("get-sink-mute vn_sink").find("yes"), std::string::npos);
    // The description is set to the sink's name because the device reports descriptions, and the
    // comparison below needs a known one.
    pactl(
        "load-module module-null-sink sink_name=vn_sink2 "
        "sink_properties=device.description=vn_sink2");
    // Changed behind the device's back: the default index has to be looked up at the time of the
    // call, as the device is neither rebuilt nor initialised again.
    pactl("set-default-sink vn_sink2");
    char name[kAdmMaxDeviceNameSize];
    ASSERT_EQ(m_device->PlayoutDeviceName(kDefaultDeviceIndex, name, nullptr), 0);
    EXPECT_STREQ(name, "vn_sink2");
    EXPECT_EQ(m_device->PlayoutDevices(), 2);
}

TEST_F(PulseDeviceTest, UnloadingTheOnlySinkRaisesPlayoutError) {
    ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
    ASSERT_EQ(m_device->InitPlayout(), 0);
    ASSERT_EQ(m_device->StartPlayout(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return m_transport.played.load() > 5; }));
    // Given a name instead of an index, pactl unloads each module of that name. The wait above
    // makes sure that playout was really running when its sink vanishes.
    pactl("unload-module module-null-sink");
    EXPECT_TRUE(TestSupport::waitFor([&] { return m_device->PlayoutError(); }));
    // The render thread has already ended by itself; stopping must still clean up and return 0.
    EXPECT_EQ(m_device->StopPlayout(), 0);
}

// The wave device on ALSA's pulse plugin (libasound2-plugins), which talks to
// the same daemon: the PCM "pulse" plays into the default sink and records
// from the default source, the control device "pulse" has "Master" and
// "Capture".
#if defined(__SANITIZE_THREAD__)
#define VN_ALSA_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC defines a macro of its own for the thread checker, while Clang answers through
// __has_feature. The test stands in a nested #if because a compiler without __has_feature could
// not parse it on the same line.
#define VN_ALSA_TEST_UNDER_TSAN 1
#endif
#endif

// Runs the wave device against the same kind of daemon, reached through ALSA instead of a direct
// connection. The order of members matters as in the fixture above: driver and device go before
// the environment and the daemon.
class AlsaWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef VN_ALSA_TEST_UNDER_TSAN
        // The plugin drives libpulse's threaded main loop from uninstrumented
        // code, so the thread checker sees its buffers without their locks;
        // the wave device's own threading is checked on the memory driver.
        GTEST_SKIP() << "ALSA's pulse plugin is not instrumented";
#endif
        // Under the thread checker the skip above has already returned, so the driver and device
        // stay null and TearDown has nothing to release.
        ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
        ASSERT_TRUE(m_service.start()) << m_service.error();
        m_server = m_service.value("PULSE_SERVER");
        // The plugin finds the daemon through this variable, so it must be set before the driver
        // is created.
        m_env = std::make_unique<TestSupport::ScopedEnv>("PULSE_SERVER", m_server.c_str());
        int error = 0;
        m_driver = VnAudio::createAlsaWaveDriver({}, &error);
        ASSERT_TRUE(m_driver) << "the ALSA pulse plugin (libasound2-plugins) is missing: " << error;
        m_buffer.RegisterAudioCallback(&m_transport);
        m_device = std::make_unique<AudioDeviceWindowsWave>(2, *m_driver);
        m_device->AttachAudioBuffer(&m_buffer);
        ASSERT_EQ(m_device->Init(), 0);
    }
    void TearDown() override {
        // The device uses the driver by reference and has to be destroyed before it.
        m_device.reset();
        m_driver.reset();
    }
    std::string client(const std::string& command) {
        return "PULSE_SERVER='" + m_server + "' " + command;
    }

    PulseService m_service;
    std::string m_server;
    std::unique_ptr<TestSupport::ScopedEnv> m_env;
    std::unique_ptr<VnAudio::WaveDriver> m_driver;
    ToneTransport m_transport;
    AudioDeviceBuffer m_buffer;
    std::unique_ptr<AudioDeviceWindowsWave> m_device;
};

TEST_F(AlsaWaveTest, ParecHearsTheWaveDevice) {
    ASSERT_EQ(m_device->SetPlayoutDevice(uint16_t{0}), 0);
    ASSERT_EQ(m_device->InitPlayout(), 0);
    ASSERT_EQ(m_device->StartPlayout(), 0);
    // More than ten blocks must have been requested before parec starts, so that the recording
    // does not begin ahead of the tone.
    ASSERT_TRUE(TestSupport::waitFor([&] { return m_transport.played.load() > 10; }));
    const std::string file = m_service.folder() + "/heard.raw";
    ASSERT_EQ(TestSupport::runCommand(client("parec -d vn_sink.monitor --raw --format=s16le "
                                             "--rate=48000 --channels=2 | head -c 96000 > '" +
                                             file + "'")),
              0);
    // Again half of the 10000 amplitude, so only a missing or very weak tone fails.
    EXPECT_GT(peakOfFile(file), 5000);
    EXPECT_EQ(m_device->StopPlayout(), 0);
    EXPECT_FALSE(m_device->PlayoutError());
}

TEST_F(AlsaWaveTest, WaveDeviceHearsPacat) {
    const std::string file = m_service.folder() + "/tone.raw";
    {
        // Closed at the end of this scope, before pacat reads the file.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 48000 * 3; ++i) {
            const auto v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000));
            out.write(reinterpret_cast<const char*>(&v), 2);
            out.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    ASSERT_EQ(m_device->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->InitRecording(), 0);
    ASSERT_EQ(m_device->StartRecording(), 0);
    // Runs in the background while the test polls the peak. The tone lasts three seconds and
    // travels from the sink through its monitor to the default source.
    ASSERT_EQ(TestSupport::runCommand(client("pacat -d vn_sink --raw --format=s16le --rate=48000 "
                                             "--channels=2 < '" +
                                             file + "' &")),
              0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return m_transport.recPeak.load() > 5000; }));
    EXPECT_EQ(m_device->StopRecording(), 0);
}

TEST_F(AlsaWaveTest, SpeakerVolumeMovesMaster) {
    ASSERT_EQ(m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m_device->InitSpeaker(), 0);
    uint32_t maxVolume = 0;
    ASSERT_EQ(m_device->MaxSpeakerVolume(maxVolume), 0);
    ASSERT_GT(maxVolume, 0u);
    // The device states its own range, so half is worked out from the reported maximum and not
    // from a fixed number. The daemon, asked from outside, then has to show 50%.
    ASSERT_EQ(m_device->SetSpeakerVolume(maxVolume / 2), 0);
    std::string out;
    TestSupport::runCommand(client("pactl get-sink-volume vn_sink 2>&1"), &out);
    EXPECT_NE(out.find("50%"), std::string::npos) << out;
    ASSERT_EQ(m_device->SetSpeakerMute(true), 0);
    TestSupport::runCommand(client("pactl get-sink-mute vn_sink 2>&1"), &out);
    EXPECT_NE(out.find("yes"), std::string::npos) << out;
}

}  // namespace
