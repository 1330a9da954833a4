// audio-io-sim: runs the audio input/output object on a real or simulated
// sound device for a while, with the echo-delay test, and prints the status
// texts of its report.
//   audio-io-sim [--backend mem|pulse] [--echo-delay MS] [--seconds N]
// mem: one speaker and one silent microphone in memory; the microphone
//   hears the speaker MS ms later (default 120) at a third of its level.
// pulse: the default sink and source of the server PULSE_SERVER names (or
//   the user's); the echo is whatever the room or the server's loop makes.
// The echo-delay test starts after one second. Exit status 0 when both
// device sides ran and, with an echo, the test heard at least three tones.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/audio_io_host.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "platform/audio/pulse_endpoint_platform.h"

namespace {

const char kUsage[] = "usage: audio-io-sim [--backend mem|pulse] [--echo-delay MS] [--seconds N]\n";
const char kAbout[] =
    "Runs the audio input/output object for N seconds (default 4), starts the\n"
    "echo-delay test after one second and prints the status texts and\n"
    "\"echo-delay: tests T delay D ms tones heard H/5\". mem has an in-memory\n"
    "speaker heard by the microphone MS ms later (default 120) at a third of its\n"
    "level; pulse the default sink and source of PULSE_SERVER (or the user's).\n"
    "Exit 0 when both sides ran and, with an echo, at least three tones were\n"
    "heard.\n";

struct Options {
    std::string backend = "mem";
    int echo_delay_ms = 120;
    int seconds = 4;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--backend" && has_value) {
            o->backend = argv[++i];
        } else if (a == "--echo-delay" && has_value) {
            o->echo_delay_ms = std::atoi(argv[++i]);
        } else if (a == "--seconds" && has_value) {
            o->seconds = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return (o->backend == "mem" || o->backend == "pulse") && o->echo_delay_ms >= 0 &&
           o->echo_delay_ms <= 2000 && o->seconds > 0 && o->seconds <= 3600;
}

// The microphone hears what the speaker played, delay_ms later at a third
// of its level. The delay counts from the playout request to the capture
// hand-over; the two 10 ms blocks a device adds around the acoustic path
// (the block is asked for before it plays, and handed over when complete)
// are added to it.
class EchoFilter final : public AudioIoTransportFilter {
public:
    explicit EchoFilter(int delay_ms) : m_delayMs(delay_ms) {}
    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes,
                                    uint8_t channels, uint32_t rate, uint32_t delay, int32_t drift,
                                    uint32_t level, bool key, uint32_t& new_level) override {
        std::vector<int16_t> mixed(static_cast<const int16_t*>(samples),
                                   static_cast<const int16_t*>(samples) + n * channels);
        {
            VnStdLock hold(m_lock);
            if (rate == m_rate) {
                // The two threads start at different times: what the render
                // side played before the capture side ran is not echo yet.
                const size_t target = static_cast<size_t>(rate) * (m_delayMs + 20) / 1000;
                while (m_line.size() > target + n) m_line.pop_front();
                for (uint32_t i = 0; i < n && !m_line.empty(); i++) {
                    const int16_t echo = static_cast<int16_t>(m_line.front() / 3);
                    m_line.pop_front();
                    for (uint8_t c = 0; c < channels; c++) mixed[i * channels + c] += echo;
                }
            }
        }
        return m_inner->RecordedDataIsAvailable(mixed.data(), n, bytes, channels, rate, delay,
                                                drift, level, key, new_level);
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t channels, uint32_t rate,
                             void* samples, uint32_t& out) override {
        const int32_t rc = m_inner->NeedMorePlayData(n, bytes, channels, rate, samples, out);
        const int16_t* s = static_cast<const int16_t*>(samples);
        VnStdLock hold(m_lock);
        if (rate != m_rate) {
            m_rate = rate;
            m_line.assign(static_cast<size_t>(rate) * (m_delayMs + 20) / 1000, 0);
        }
        for (uint32_t i = 0; i < out; i++) m_line.push_back(s[i * channels]);
        return rc;
    }

private:
    const int m_delayMs;
    VnStdMutex m_lock;
    uint32_t m_rate VN_GUARDED_BY(m_lock) = 0;
    std::deque<int16_t> m_line VN_GUARDED_BY(m_lock);
};

std::unique_ptr<VnAudio::EndpointPlatform> makePlatform(const Options& o) {
    if (o.backend == "pulse") {
        int error = 0;
        auto platform = VnAudio::createPulseEndpointPlatform("audio-io-sim", &error);
        if (!platform) fprintf(stderr, "audio-io-sim: no PulseAudio server (%d)\n", error);
        return platform;
    }
    auto mem = std::make_unique<VnAudio::MemoryEndpointPlatform>();
    VnAudio::MemoryEndpointSpec spk;
    spk.direction = VnAudio::Direction::Render;
    spk.id = "spk0";
    spk.name = "Speakers";
    mem->addEndpoint(spk);
    VnAudio::MemoryEndpointSpec mic;
    mic.direction = VnAudio::Direction::Capture;
    mic.id = "mic0";
    mic.name = "Microphone";
    mic.toneHz = 0;
    mem->addEndpoint(mic);
    for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
        mem->setDefault(VnAudio::Direction::Render, role, "spk0");
        mem->setDefault(VnAudio::Direction::Capture, role, "mic0");
    }
    return mem;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, &o)) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::unique_ptr<VnAudio::EndpointPlatform> platform = makePlatform(o);
    if (!platform) return 1;
    const bool simulated_echo = o.backend == "mem" && o.echo_delay_ms > 0;
    EchoFilter echo(o.echo_delay_ms);
    AudioIoHostConfig config;
    config.diagnostics_owner = 1;
    config.filter = simulated_echo ? &echo : nullptr;
    VnAudio::EndpointPlatform& p = *platform;
    config.factory = [&p] { return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, p); };
    std::unique_ptr<AudioIoHost> host = AudioIoHost::create(config);
    if (!host) {
        fprintf(stderr, "audio-io-sim: the audio io object cannot be made\n");
        return 1;
    }
    host->setCapture("default");
    host->setPlayback("default");
    const int runs = o.seconds * 20;
    for (int i = 0; i < runs; i++) {
        if (i == 20) audio_io_start_test(host->io());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host->periodicRun();
    }
    for (int slot = 0; slot <= 4; slot++) printf("%s", host->reportText(slot).c_str());
    const delay_estimator_result r = audio_io_test_result(host->io());
    int heard = 0;
    for (bool h : r.heard) heard += h ? 1 : 0;
    printf("echo-delay: tests %u delay %.1f ms tones heard %d/5\n", r.tests,
           static_cast<double>(r.last_ms), heard);
    const audio_io_counters c = audio_io_get_counters(host->io());
    const bool ran = c.mic_blocks > 0 && c.spk_blocks > 0;
    const bool echo_found = !(simulated_echo || o.backend == "pulse") || heard >= 3;
    host.reset();
    return ran && echo_found ? 0 : 1;
}
