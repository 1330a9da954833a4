// The audio input/output object against a real PulseAudio daemon started for
// the test (tools/local-service/pulseaudio-start.sh): a null sink vn_sink
// whose monitor is looped to the mono source vn_mic, so the microphone hears
// what the object plays. The daemon's command-line clients are the other
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/audio_grab.h"
#include "media/audio/webrtc_stuff/audio_io_host.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/pulse_endpoint_platform.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using AudioIoPulseService = TestSupport::PulseAudioService;

// Keeps the peak and count of the frames it is given, on the pushing thread.
struct PeakConsumer {
    audio_input_connection input;
    std::atomic<int> frames{0};
    std::atomic<int> peak{0};
    std::atomic<int> wrong_size{0};
    std::atomic<uint32_t> expected_samples{320};
    std::atomic<uint32_t> rate{0};
    std::atomic<bool> restart{false};  // the next frame's peak starts the peak anew

    PeakConsumer() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* c, audioframe* frame) {
            auto* self = static_cast<PeakConsumer*>(c);
            const int16_t* s = static_cast<const int16_t*>(frame->data);
            int p = 0;
            for (int i = 0; i < frame->num_samples; i++) p = std::max(p, std::abs(int{s[i]}));
            self->peak = self->restart.exchange(false) ? p : std::max(self->peak.load(), p);
            if (static_cast<uint32_t>(frame->num_samples) != self->expected_samples)
                self->wrong_size++;
            self->rate = frame->metadata.sample_rate;
            self->frames++;
            return true;
        };
    }
    ~PeakConsumer() { audio_input_connection_destroy(&input); }
};

// A stereo 16-bit 48 kHz tone file of that length.
void writeStereoTone(const std::string& file, double hz, int seconds) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 48000 * seconds; ++i) {
        const auto v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * hz * i / 48000));
        out.write(reinterpret_cast<const char*>(&v), 2);
        out.write(reinterpret_cast<const char*>(&v), 2);
    }
}

int peakOfRawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = -1;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

// One daemon serves every case of the suite (its start is the larger part
// of a case): each case makes its own object and endpoint platform, and
// the case that unloads the sink loads it again as it was.
class AudioIoPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TestSupport::haveProgram("pulseaudio")) return;
        s_service = new AudioIoPulseService;
        if (!s_service->start()) s_startError = s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
        ASSERT_TRUE(s_startError.empty()) << s_startError;
        m_server = s_service->value("PULSE_SERVER");
        m_env = std::make_unique<TestSupport::ScopedEnv>("PULSE_SERVER", m_server.c_str());
        int error = 0;
        m_platform = VnAudio::createPulseEndpointPlatform("vn-audio-io-test", &error);
        ASSERT_TRUE(m_platform) << error << ": " << s_service->state();
    }
    void TearDown() override {
        stopOwnTone();
        m_host.reset();
        m_platform.reset();
    }
    // The object on the daemon's default devices, both sides running.
    void startHost() {
        AudioIoHostConfig config;
        config.diagnostics_owner = 501;
        VnAudio::EndpointPlatform& p = *m_platform;
        config.factory = [&p] { return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, p); };
        m_host = AudioIoHost::create(config);
        ASSERT_TRUE(m_host && m_host->devices());
        m_host->setCapture("default");
        m_host->setPlayback("default");
        const AudioIoDevices::Status s = m_host->devices()->status();
        ASSERT_TRUE(s.capture_running && s.playout_running)
            << s.capture_status << " / " << s.playback_status;
    }
    std::string client(const std::string& command) {
        return "PULSE_SERVER='" + m_server + "' " + command;
    }
    std::string pactl(const std::string& args) {
        std::string out;
        TestSupport::runCommand(client("pactl " + args + " 2>&1"), &out);
        return out;
    }
    // The server's playback streams (sink inputs) by index.
    std::vector<int> sinkInputs() {
        std::vector<int> out;
        std::istringstream lines(pactl("list short sink-inputs"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                out.push_back(std::atoi(line.c_str()));
        return out;
    }
    // The object (startHost's) plays a loud 500 Hz tone of its own from now
    // on; keepOwnTonePlaying keeps its input about 100 ms ahead of its speaker.
    void startOwnTone() {
        audio_output_connection_init(&m_own);
        audio_connect(&m_own, audio_io_get_input(m_host->io(), 0));
        m_ownPushed = audio_io_get_counters(m_host->io()).spk_blocks;
        m_ownTone = true;
    }
    void keepOwnTonePlaying() {
        const uint32_t played = audio_io_get_counters(m_host->io()).spk_blocks;
        for (; m_ownPushed < played + 10; ++m_ownPushed) {
            int16_t tone[320];
            for (int i = 0; i < 320; i++, m_ownPhase++)
                tone[i] =
                    static_cast<int16_t>(16000 * std::sin(2 * M_PI * 500 * m_ownPhase / 32000.0));
            audioframe* f = audioframe_new_from_s16(nullptr, tone, 320, 1);
            f->metadata.sample_rate = 32000;
            audio_output_put_frame(&m_own, f);
            audioframe_release(f);
        }
    }
    void stopOwnTone() {
        if (!m_ownTone) return;
        audio_disconnect(&m_own);
        audio_output_connection_destroy(&m_own);
        m_ownTone = false;
    }
    // Waits (the own tone playing) until the grab has given that many more
    // frames, then answers the peak of the frames after the first one.
    int peakOfNextFrames(PeakConsumer& consumer, int frames) {
        const int from = consumer.frames;
        consumer.restart = true;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            keepOwnTonePlaying();
            return consumer.frames >= from + frames;
        }));
        return consumer.peak;
    }

    static AudioIoPulseService* s_service;
    static std::string s_startError;
    audio_output_connection m_own;
    bool m_ownTone = false;
    uint32_t m_ownPushed = 0;
    uint64_t m_ownPhase = 0;
    std::string m_server;
    std::unique_ptr<TestSupport::ScopedEnv> m_env;
    std::unique_ptr<VnAudio::EndpointPlatform> m_platform;
    std::unique_ptr<AudioIoHost> m_host;
};

AudioIoPulseService* AudioIoPulse::s_service = nullptr;
std::string AudioIoPulse::s_startError;

}  // namespace

TEST_F(AudioIoPulse, MicrophoneGivesTenMillisecondFramesAt32k) {
    startHost();
    PeakConsumer consumer;
    audio_connect(audio_io_get_output(m_host->io()), &consumer.input);
    EXPECT_TRUE(TestSupport::waitFor([&] { return consumer.frames >= 100; }));
    audio_disconnect(audio_io_get_output(m_host->io()));
    EXPECT_EQ(consumer.wrong_size, 0);
    EXPECT_EQ(consumer.rate, 32000u);
    const audio_io_counters c = audio_io_get_counters(m_host->io());
    EXPECT_EQ(c.recording_channels, 1u);
    EXPECT_EQ(c.bad_capture_blocks, 0u);
}

TEST_F(AudioIoPulse, ConnectedInputReachesTheSink) {
    startHost();
    audio_output_connection producer;
    audio_output_connection_init(&producer);
    audio_connect(&producer, audio_io_get_input(m_host->io(), 0));
    const std::string file = s_service->folder() + "/heard.raw";
    uint64_t phase = 0;
    // Keeps the input about 100 ms ahead of the speaker until parec has its
    // two seconds.
    std::string command = client(
        "parec -d vn_sink.monitor --raw --format=s16le --rate=48000 "
        "--channels=1 2>/dev/null | head -c 192000 > '" +
        file + "'; touch '" + file + ".done'");
    // Detached from our output, so that the call returns at once.
    TestSupport::runCommand("(" + command + ") >/dev/null 2>&1 &");
    // Counted from the speaker's blocks so far: a burst would overfill the
    // input's buffer.
    uint32_t pushed_blocks = audio_io_get_counters(m_host->io()).spk_blocks;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            const uint32_t played = audio_io_get_counters(m_host->io()).spk_blocks;
            while (pushed_blocks < played + 10) {
                int16_t tone[320];
                for (int i = 0; i < 320; i++, phase++)
                    tone[i] =
                        static_cast<int16_t>(9000 * std::sin(2 * M_PI * 500 * phase / 32000.0));
                audioframe* f = audioframe_new_from_s16(nullptr, tone, 320, 1);
                f->metadata.sample_rate = 32000;
                audio_output_put_frame(&producer, f);
                audioframe_release(f);
                pushed_blocks++;
            }
            return std::ifstream(file + ".done").good();
        },
        std::chrono::seconds(20)));
    audio_disconnect(&producer);
    audio_output_connection_destroy(&producer);
    EXPECT_GT(peakOfRawFile(file), 3000) << m_host->reportText(1);
}

TEST_F(AudioIoPulse, EchoDelayTestHearsAllFiveTonesOverTheLoop) {
    startHost();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const audio_io_counters c = audio_io_get_counters(m_host->io());
        return c.mic_blocks > 20 && c.spk_blocks > 20;
    }));
    audio_io_start_test(m_host->io());
    // The test ends after a fixed number of played and captured blocks,
    // about 3 s of audio, which a loaded machine under the sanitizers
    // delivers late.
    ASSERT_TRUE(TestSupport::waitFor([&] { return audio_io_test_result(m_host->io()).tests == 1; },
                                     std::chrono::seconds(30)));
    const delay_estimator_result r = audio_io_test_result(m_host->io());
    for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) EXPECT_TRUE(r.heard[k]) << "tone " << k;
    EXPECT_GE(r.last_ms, -20.0f);
    EXPECT_LT(r.last_ms, 500.0f);
}

// The grab hears what another program (paplay) plays on the sink and never
// what this program plays there itself, though both reach the sink's
// monitor: the object plays a loud tone all along.
TEST_F(AudioIoPulse, GrabDeliversWhatPaplayPlaysAndNotTheProgramsOwnPlayback) {
    const std::string file = s_service->folder() + "/tone.raw";
    writeStereoTone(file, 440, 3);
    startHost();
    startOwnTone();
    PeakConsumer consumer;
    consumer.expected_samples = 480;
    audio_grab* grab = audio_grab_create(audio_grab_pulse_playback_source("vn-grab-test"), nullptr);
    ASSERT_NE(grab, nullptr);
    audio_connect(audio_io_get_grab_output(grab), &consumer.input);
    // Half a second of the grab while the program's own tone plays.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        keepOwnTonePlaying();
        return consumer.frames >= 50;
    })) << "the grab ran "
        << audio_grab_get_counters(grab).running << ", made "
        << audio_grab_get_counters(grab).frames_made;
    EXPECT_LT(consumer.peak, 300) << "the program's own playback came back";
    // (Ended with the case: the next cases count the server's streams.)
    TestSupport::ChildProcess player;
    ASSERT_TRUE(
        player.start({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=2", file},
                     {"PULSE_SERVER=" + m_server}, s_service->folder() + "/paplay.out"));
    EXPECT_TRUE(TestSupport::waitFor([&] {
        keepOwnTonePlaying();
        return consumer.peak > 8000;
    }));
    audio_disconnect(audio_io_get_grab_output(grab));
    EXPECT_EQ(consumer.wrong_size, 0);
    EXPECT_EQ(consumer.rate, 48000u);
    audio_grab_destroy(grab);
}

// The grab follows the default sink: once the user makes another sink the
// default, a tone another program plays there is heard, while this
// program's own playback, moved there too, stays out; a stream on the old
// sink is not heard until its program moves it onto the new default.
TEST_F(AudioIoPulse, GrabFollowsTheDefaultSinkAndStreamsMovedOntoIt) {
    const std::string module =
        pactl("load-module module-null-sink sink_name=vn_sink_b rate=48000 channels=2");
    ASSERT_GT(std::atoi(module.c_str()), 0) << module;
    // The suite's later cases find the daemon as it was.
    const std::string unload = "unload-module " + std::to_string(std::atoi(module.c_str()));
    std::unique_ptr<AudioIoPulse, std::function<void(AudioIoPulse*)>> restore(
        this, [this, unload](AudioIoPulse*) {
            pactl("set-default-sink vn_sink");
            pactl(unload);
        });
    const std::string file = s_service->folder() + "/tone-b.raw";
    writeStereoTone(file, 440, 30);
    startHost();
    startOwnTone();
    PeakConsumer consumer;
    consumer.expected_samples = 480;
    audio_grab* grab = audio_grab_create(audio_grab_pulse_playback_source("vn-grab-test"), nullptr);
    ASSERT_NE(grab, nullptr);
    audio_connect(audio_io_get_grab_output(grab), &consumer.input);
    EXPECT_LT(peakOfNextFrames(consumer, 50), 300) << "the program's own playback came back";
    const std::vector<int> own = sinkInputs();  // the object's playback
    ASSERT_FALSE(own.empty());
    pactl("set-default-sink vn_sink_b");
    for (int input : own) pactl("move-sink-input " + std::to_string(input) + " vn_sink_b");
    const std::vector<std::string> server = {"PULSE_SERVER=" + m_server};
    {
        TestSupport::ChildProcess player;
        ASSERT_TRUE(player.start({"paplay", "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--device=vn_sink_b", file},
                                 server, s_service->folder() + "/paplay-b.out"));
        EXPECT_TRUE(TestSupport::waitFor([&] {
            keepOwnTonePlaying();
            return consumer.peak > 8000;
        })) << "a tone on the new default sink";
    }
    // The player gone, the object's own playback alone plays on the new sink.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        keepOwnTonePlaying();
        return sinkInputs() == own;
    }));
    // What the player's stream still held (here and in the server's buffers)
    // drains; the program's own playback, were it heard, never would.
    EXPECT_TRUE(TestSupport::waitFor([&] { return peakOfNextFrames(consumer, 10) < 300; }))
        << "the player's stream never drained";
    EXPECT_LT(peakOfNextFrames(consumer, 50), 300) << "the own playback on the new sink came back";
    TestSupport::ChildProcess player;
    ASSERT_TRUE(player.start({"paplay", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                              "--device=vn_sink", file},
                             server, s_service->folder() + "/paplay-a.out"));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        keepOwnTonePlaying();
        return sinkInputs().size() == own.size() + 1;
    }));
    EXPECT_LT(peakOfNextFrames(consumer, 50), 300) << "a stream on the old default sink";
    for (int input : sinkInputs())
        if (std::find(own.begin(), own.end(), input) == own.end())
            pactl("move-sink-input " + std::to_string(input) + " vn_sink_b");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        keepOwnTonePlaying();
        return consumer.peak > 8000;
    })) << "a stream moved onto the default sink";
    player.stop();
    audio_disconnect(audio_io_get_grab_output(grab));
    EXPECT_EQ(consumer.wrong_size, 0);
    audio_grab_destroy(grab);
}

TEST_F(AudioIoPulse, SinkUnloadAndReloadRestartsPlayoutByTheWatchdog) {
    startHost();
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return audio_io_get_counters(m_host->io()).spk_blocks > 10; }));
    pactl("unload-module module-remap-source");
    pactl("unload-module module-null-sink");
    pactl(
        "load-module module-null-sink sink_name=vn_sink rate=48000 channels=2 "
        "sink_properties=device.description=vn_sink");
    pactl(
        "load-module module-remap-source source_name=vn_mic master=vn_sink.monitor channels=1 "
        "source_properties=device.description=vn_mic");
    pactl("set-default-sink vn_sink");
    pactl("set-default-source vn_mic");
    // The periodic run, many times faster than the framework's: the
    // watchdog's five seconds are the object's clock.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            m_host->periodicRun();
            const AudioIoDevices::Status s = m_host->devices()->status();
            return s.playout_restarts >= 1 && s.playout_running;
        },
        std::chrono::seconds(30)));
    const uint32_t before = audio_io_get_counters(m_host->io()).spk_blocks_since_restart;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return audio_io_get_counters(m_host->io()).spk_blocks_since_restart > before + 10;
    })) << "the new sink asks for audio";
    EXPECT_EQ(m_host->devices()->status().playback_status, "vn_sink");
}
