// The audio input/output object on the machine's own kinds of device: the
// PulseAudio endpoint device when a server answers (a private daemon,
// tools/local-service/pulseaudio-start.sh), else the wave device on ALSA's
// "default" PCM, and the media configuration keys that force either. ALSA
// reads a configuration of the test's (ALSA_CONFIG_PATH) whose "default" is a
// file PCM over the null PCM, so what the object plays lands in a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/webrtc_stuff/audio_io_host.h"
#include "media/audio/webrtc_stuff/audio_io_system_devices.h"
#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/audio/webrtc_stuff/tests/webrtc_stuff_support.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "platform/audio/endpoint_platform.h"
#include "platform/audio/pulse_endpoint_platform.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

enum class Kind { None, Wave, Endpoint };

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

int peakOf(const std::vector<char>& bytes) {
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

class AudioIoSystemDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("pulseaudio")) return;
        s_server = new TestSupport::PulseAudioService("vn-system-devices-");
        if (!s_server->start()) s_serverError = s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        m_folder = TestSupport::makeTempFolder("vn-alsa-default-");
        m_played = m_folder + "/played.raw";
        m_alsaConfig = m_folder + "/asound.conf";
        ASSERT_GT(config_file_path(m_mediaConfig, sizeof(m_mediaConfig)), 0);
        writeAlsaConfig("\"" + m_played + "\"");
        m_alsaEnv =
            std::make_unique<TestSupport::ScopedEnv>("ALSA_CONFIG_PATH", m_alsaConfig.c_str());
        reachServer(false);
    }
    void TearDown() override {
        stopTone();
        m_host.reset();
        m_pulse.reset();
        m_serverEnv.reset();
        m_alsaEnv.reset();
        unlink(m_mediaConfig);
        TestSupport::runCommand("rm -rf '" + m_folder + "'");
    }
    // ALSA's "default": plays into a file PCM (the target given as the
    // configuration's file value) over the null PCM and records from the
    // capture PCM given (the null PCM, which never runs dry, unless said); no
    // control device. Without a target there is no "default" at all. ALSA
    // reads its configuration again when the file is another one (it goes by
    // inode and whole-second times), so each version is a new file renamed
    // into place.
    void writeAlsaConfig(const std::string& file, const std::string& capture = "{ type null }") {
        const std::string next = m_alsaConfig + ".next";
        {
            std::ofstream out(next);
            if (file.empty()) {
                out << "pcm.other { type null }\n";
            } else {
                out << "pcm.default {\n  type asym\n  playback.pcm {\n    type file\n"
                    << "    slave.pcm { type null }\n    file " << file
                    << "\n    format \"raw\"\n  }\n  capture.pcm " << capture << "\n}\n";
            }
        }
        ASSERT_EQ(rename(next.c_str(), m_alsaConfig.c_str()), 0) << m_alsaConfig;
    }
    void writeMediaConfig(const std::string& lines) {
        std::ofstream out(m_mediaConfig);
        out << lines;
    }
    // The way to the sound server: the test's daemon, or a socket nobody
    // listens on.
    void reachServer(bool reachable) {
        m_pulse.reset();
        m_serverEnv.reset();  // puts back what was set before, so first
        const std::string where =
            reachable ? s_server->value("PULSE_SERVER") : "unix:" + m_folder + "/no-server";
        m_serverEnv = std::make_unique<TestSupport::ScopedEnv>("PULSE_SERVER", where.c_str());
    }
    // The object connects as the program does: on its creation attempt's
    // thread, while the owner waits for the attempt.
    void createHost(uint64_t owner) {
        AudioIoHostConfig config;
        config.diagnostics_owner = owner;
        config.kinds = audio_io_system_device_kinds([this] {
            int error = 0;
            if (!m_pulse)
                m_pulse = VnAudio::createPulseEndpointPlatform("vn-system-devices-test", &error);
            return m_pulse.get();
        });
        m_host = AudioIoHost::create(config);
        ASSERT_TRUE(m_host);
    }
    Kind kindMade() {
        webrtc::AudioDeviceGeneric* d = m_host->device();
        if (!d) return Kind::None;
        webrtc::AudioDeviceModule::AudioLayer layer =
            webrtc::AudioDeviceModule::kPlatformDefaultAudio;
        d->ActiveAudioLayer(layer);
        EXPECT_EQ(m_host->creator().usingWave(),
                  layer == webrtc::AudioDeviceModule::kWindowsWaveAudio);
        return layer == webrtc::AudioDeviceModule::kWindowsWaveAudio ? Kind::Wave : Kind::Endpoint;
    }
    static std::string logText(audio_io_log_kind kind) {
        std::vector<char> text(8192);
        microlog_print(text.data(), text.size(), audio_io_log(kind));
        return text.data();
    }
    // The object plays a loud 500 Hz tone from now on; keepTonePlaying keeps
    // its input about 100 ms ahead of its speaker.
    void startTone() {
        audio_output_connection_init(&m_tone);
        audio_connect(&m_tone, audio_io_get_input(m_host->io(), 0));
        m_pushed = audio_io_get_counters(m_host->io()).spk_blocks;
        m_toneOn = true;
    }
    void keepTonePlaying() {
        const uint32_t played = audio_io_get_counters(m_host->io()).spk_blocks;
        for (; m_pushed < played + 10; ++m_pushed) {
            int16_t tone[320];
            for (int i = 0; i < 320; i++, m_phase++)
                tone[i] =
                    static_cast<int16_t>(16000 * std::sin(2 * M_PI * 500 * m_phase / 32000.0));
            audioframe* f = audioframe_new_from_s16(nullptr, tone, 320, 1);
            f->metadata.sample_rate = 32000;
            audio_output_put_frame(&m_tone, f);
            audioframe_release(f);
        }
    }
    void stopTone() {
        if (!m_toneOn) return;
        audio_disconnect(&m_tone);
        audio_output_connection_destroy(&m_tone);
        m_toneOn = false;
    }

    static TestSupport::PulseAudioService* s_server;
    static std::string s_serverError;
    std::string m_folder, m_played, m_alsaConfig;
    char m_mediaConfig[600] = {};
    std::unique_ptr<TestSupport::ScopedEnv> m_alsaEnv, m_serverEnv;
    std::unique_ptr<VnAudio::EndpointPlatform> m_pulse;
    std::unique_ptr<AudioIoHost> m_host;
    audio_output_connection m_tone;
    bool m_toneOn = false;
    uint32_t m_pushed = 0;
    uint64_t m_phase = 0;
};

TestSupport::PulseAudioService* AudioIoSystemDevices::s_server = nullptr;
std::string AudioIoSystemDevices::s_serverError;

}  // namespace

TEST_F(AudioIoSystemDevices, ChoiceFollowsTheServerAndTheConfigurationKeys) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
    ASSERT_TRUE(s_serverError.empty()) << s_serverError;
    struct Case {
        bool server;
        const char* keys;  // the media configuration file
        Kind made;
        std::vector<const char*> lines;  // of the audio log, in order
    } cases[] = {
        {false,
         "",
         Kind::Wave,
         {"core audio is NOT supported\n", "attempting to create WAVE device\n",
          "created WAVE device\n", "webrtc_audio_io_attempt_device_create: OK\n"}},
        {false,
         "force_wave_audio = true\n",
         Kind::Wave,
         {"forcing WAVE audio\n", "attempting to create WAVE device\n", "created WAVE device\n"}},
        // Forced, the endpoint device is the only choice, even without a
        // server to make it on.
        {false,
         "force_core_audio = true\n",
         Kind::None,
         {"core audio is NOT supported\n", "webrtc_audio_io_attempt_device_create: no device\n"}},
        {true,
         "",
         Kind::Endpoint,
         {"core audio is supported\n", "webrtc_audio_io_attempt_device_create: OK\n"}},
        {true,
         "force_wave_audio = true\nforce_core_audio = false\n",
         Kind::Wave,
         {"forcing WAVE audio\n", "attempting to create WAVE device\n", "created WAVE device\n"}},
        {true,
         "force_core_audio = true\n",
         Kind::Endpoint,
         {"core audio is supported\n", "webrtc_audio_io_attempt_device_create: OK\n"}},
        {true,
         "force_wave_audio = on\nforce_core_audio = on\n",
         Kind::Wave,
         {"forcing WAVE audio\n", "attempting to create WAVE device\n", "created WAVE device\n"}},
    };
    uint64_t owner = 901;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server ? "server, " : "no server, ") + c.keys);
        reachServer(c.server);
        writeMediaConfig(c.keys);
        createHost(owner);
        EXPECT_EQ(kindMade(), c.made);
        EXPECT_EQ(diagnosticLevel(owner, MEDIA_DIAG_AUDIO_DEVICE_FAILED) > 0, c.made == Kind::None);
        const std::string log = logText(AUDIO_IO_LOG_AUDIO);
        size_t at = 0;
        for (const char* line : c.lines) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << "no \"" << line << "\" in:\n" << log;
        }
        EXPECT_EQ(log.find("core audio is", log.rfind("[attempt")) != std::string::npos,
                  std::string(c.keys).find("force_wave") == std::string::npos)
            << "the server is looked at only when wave audio is not forced:\n"
            << log;
        m_host.reset();
        owner++;
    }
}

TEST_F(AudioIoSystemDevices, WithoutAServerTheToneIsPlayedThroughAlsa) {
    createHost(911);
    ASSERT_EQ(kindMade(), Kind::Wave);
    m_host->setPlayback("default");
    // A microphone that never runs dry takes its share and no more.
    m_host->setCapture("default");
    const AudioIoDevices::Status s = m_host->devices()->status();
    ASSERT_TRUE(s.playout_running && s.capture_running)
        << s.playback_status << " / " << s.capture_status;
    EXPECT_EQ(s.playback_status, "default");
    startTone();
    // The wave device hands on what the object played: the file holds the
    // tone (48 kHz stereo, so 1 s is 192000 bytes).
    EXPECT_TRUE(TestSupport::waitFor([&] {
        keepTonePlaying();
        return audio_io_get_counters(m_host->io()).spk_blocks > 100 &&
               fileBytes(m_played).size() > 192000;
    })) << fileBytes(m_played).size()
        << " bytes";
    EXPECT_GT(peakOf(fileBytes(m_played)), 5000);
    EXPECT_GT(audio_io_get_counters(m_host->io()).mic_blocks, 100u);
    EXPECT_FALSE(m_host->device()->PlayoutError());
}

TEST_F(AudioIoSystemDevices, AVanishingAlsaDeviceIsReportedAndNothingStalls) {
    // The program ignores SIGPIPE (vn_environment); so does this test, since
    // the vanishing PCM below is a pipe whose reader goes away.
    signal(SIGPIPE, SIG_IGN);
    // The PCM's data goes to a reader that leaves after 0.25 s of it.
    writeAlsaConfig("\"|exec head -c 48000 > /dev/null\"");
    createHost(921);
    ASSERT_EQ(kindMade(), Kind::Wave);
    m_host->setPlayback("default");
    ASSERT_TRUE(m_host->devices()->status().playout_running);
    webrtc::AudioDeviceGeneric* device = m_host->device();
    EXPECT_TRUE(TestSupport::waitFor([&] { return device->PlayoutError(); }))
        << "eleven failed writes in a row raise the playout error";
    // The stream goes on asking the object for sound: nothing waits on the
    // lost device.
    const uint32_t blocks = audio_io_get_counters(m_host->io()).spk_blocks;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return audio_io_get_counters(m_host->io()).spk_blocks > blocks + 20; }));
    // Chosen again once the PCM is gone altogether: the selection fails as
    // it says, with the speaker diagnostic.
    writeAlsaConfig("");
    m_host->setPlayback(nullptr);
    m_host->setPlayback("default");
    const AudioIoDevices::Status s = m_host->devices()->status();
    EXPECT_FALSE(s.playout_running);
    EXPECT_EQ(s.playback_status, "InitPlayout failed");
    EXPECT_EQ(diagnosticLevel(921, MEDIA_DIAG_SPEAKER_INIT_FAILED), 3);
}

TEST_F(AudioIoSystemDevices, AVanishingAlsaMicrophoneIsRestartedAndTheSpeakerGoesOn) {
    signal(SIGPIPE, SIG_IGN);  // as the program does; the pipe's reader leaves
    // The microphone's data also goes to a reader that leaves after 1 s of it.
    writeAlsaConfig("\"" + m_played + "\"",
                    "{\n    type file\n    slave.pcm { type null }\n"
                    "    file \"|exec head -c 96000 > /dev/null\"\n    format \"raw\"\n  }");
    createHost(931);
    ASSERT_EQ(kindMade(), Kind::Wave);
    m_host->setPlayback("default");
    m_host->setCapture("default");
    ASSERT_TRUE(m_host->devices()->status().capture_running);
    // Once the microphone gives nothing for 5 s, the periodic run stops it
    // and selects it again; the speaker plays on meanwhile.
    const uint32_t played = audio_io_get_counters(m_host->io()).spk_blocks;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            m_host->periodicRun();
            return m_host->devices()->status().capture_restarts > 0;
        },
        std::chrono::seconds(30)))
        << logText(AUDIO_IO_LOG_MIC);
    EXPECT_NE(logText(AUDIO_IO_LOG_MIC).find("restart microphone; last samples"), std::string::npos)
        << logText(AUDIO_IO_LOG_MIC);
    EXPECT_GT(audio_io_get_counters(m_host->io()).spk_blocks, played + 200);
    EXPECT_TRUE(m_host->devices()->status().playout_running);
}
