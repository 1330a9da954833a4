// audiodev: tries the endpoint audio device by hand.
//   audiodev list [--backend mem|pulse|alsa]     the devices of both directions
//   audiodev tone [--backend B] [--seconds N]    plays a 1 kHz tone to the default speaker
//   audiodev loop [--backend B] [--seconds N]    plays what the default microphone hears
// The pulse backend reaches the server PULSE_SERVER names (or the user's);
// the alsa backend runs the wave device on the ALSA PCM and control device
// "pulse" (or those named by --pcm);
// the mem backend has one speaker and one microphone hearing a 1 kHz tone.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/audio_device/audio_device_wave.h"
#include "platform/audio/alsa_wave_driver.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "platform/audio/pulse_endpoint_platform.h"

namespace {

using namespace webrtc;

// Plays a tone, or (loop) what was recorded last, through a small ring.
class ToolTransport : public AudioTransport {
public:
    // The ring holds 48000 samples, which is one second of sound at 48 kHz.
    explicit ToolTransport(bool loop) : m_loop(loop), m_ring(48000, 0) {}
    // Stores only the first 16-bit sample of each frame, so whatever the device records becomes
    // one mono stream. With bytes = 4, per is 2 and the samples taken are s[0], s[2], s[4] and so
    // on.
    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes, uint8_t,
                                    uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newLevel) override {
        const auto* s = static_cast<const int16_t*>(samples);
        const uint32_t per = bytes / 2;
        for (uint32_t i = 0; i < n; ++i) {
            // m_write counts every sample stored and is reduced only for indexing, so sample 48001
            // lands in slot 1 while the count itself keeps growing for the comparison with m_read.
            m_ring[m_write++ % m_ring.size()] = s[i * per];
        }
        ++m_recorded;
        newLevel = 0;
        return 0;
    }
    // Fills all n frames on every call, with silence if need be, and so always reports n in out.
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t, uint32_t rate, void* samples,
                             uint32_t& out) override {
        auto* s = static_cast<int16_t*>(samples);
        const uint32_t per = bytes / 2;
        // m_phase carries over between calls, so the tone continues without a jump where one block
        // ends and the next begins.
        for (uint32_t i = 0; i < n; ++i, ++m_phase) {
            int16_t v;
            if (m_loop) {
                // When the reader has caught up with the writer it plays zero and leaves m_read
                // where it is, so the next recorded sample is not skipped.
                v = m_read < m_write ? m_ring[m_read++ % m_ring.size()] : 0;
            } else {
                // At a rate of 48000 the period is 48 frames: phase 12 gives sin(pi/2), the peak
                // of 8000, and phase 36 gives -8000.
                v = static_cast<int16_t>(
                    8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(m_phase) / rate));
            }
            // The one mono value is copied to each 16-bit slot of the frame, so all channels play
            // the same sound.
            for (uint32_t c = 0; c < per; ++c) {
                s[i * per + c] = v;
            }
        }
        ++m_played;
        out = n;
        return 0;
    }
    // Blocks, not samples. They are atomic because run reads them while the streams are still
    // going.
    std::atomic<uint64_t> m_recorded{0}, m_played{0};

private:
    const bool m_loop;
    std::vector<int16_t> m_ring;
    // Advanced by the recording callback and read by the playout callback, hence atomic.
    std::atomic<uint64_t> m_write{0};
    uint64_t m_read = 0;   // render thread
    uint64_t m_phase = 0;  // render thread
};

const char kUsage[] =
    "usage: audiodev list|tone|loop [--backend mem|pulse|alsa] [--pcm NAME] [--seconds N]\n";
const char kAbout[] =
    "The audio device layer by hand: list prints the devices of both directions,\n"
    "tone plays a 1 kHz tone to the default speaker, loop plays what the default\n"
    "microphone hears. pulse (the default) reaches the server PULSE_SERVER names\n"
    "(pulseaudio-start.sh prints one for a private daemon) or the user's; alsa\n"
    "runs the wave device on the ALSA PCM and control device \"pulse\" of\n"
    "libasound2-plugins (or those --pcm names); mem has one speaker and one\n"
    "microphone hearing a 1 kHz tone. tools/audiodev/cross-process-check.sh\n"
    "build/<dir>/tools/audiodev/audiodev plays a tone through ALSA into a private\n"
    "PulseAudio daemon and checks the frequency and level parec hears.\n";

// Exit status 2 marks a bad command line, while failures of a device or backend give 1.
int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Returns null after printing the reason, so the caller only has to exit. "alsa" never arrives
// here, as main builds a wave driver for it instead.
std::unique_ptr<VnAudio::EndpointPlatform> makePlatform(const std::string& backend) {
    if (backend == "mem") {
        auto mem = std::make_unique<VnAudio::MemoryEndpointPlatform>();
        VnAudio::MemoryEndpointSpec speaker;
        speaker.id = "mem-speaker";
        speaker.name = "Memory speaker";
        mem->addEndpoint(speaker);
        VnAudio::MemoryEndpointSpec mic;
        // Only the microphone sets a direction; the speaker keeps the default of the spec.
        mic.direction = VnAudio::Direction::Capture;
        mic.id = "mem-mic";
        mic.name = "Memory microphone";
        mem->addEndpoint(mic);
        return mem;
    }
    if (backend == "pulse") {
        int error = 0;
        auto pulse = VnAudio::createPulseEndpointPlatform("audiodev", &error);
        if (!pulse) {
            fprintf(stderr, "audiodev: no PulseAudio server: %s\n", vn_audio_error_text(error));
        }
        return pulse;
    }
    fprintf(stderr, "audiodev: unknown backend %s\n", backend.c_str());
    return nullptr;
}

// Returns 0 even when there are no devices. A negative count is printed as it is and its loop does
// not run.
int list(AudioDeviceGeneric& device) {
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    const int16_t playout = device.PlayoutDevices();
    printf("playout devices: %d\n", playout);
    for (int16_t i = 0; i < playout; ++i) {
        // A device whose name cannot be read is left out, but the others keep their own index.
        if (device.PlayoutDeviceName(static_cast<uint16_t>(i), name, guid) == 0) {
            printf("  %d: %s (%s)\n", i, name, guid);
        }
    }
    const int16_t recording = device.RecordingDevices();
    printf("recording devices: %d\n", recording);
    for (int16_t i = 0; i < recording; ++i) {
        if (device.RecordingDeviceName(static_cast<uint16_t>(i), name, guid) == 0) {
            printf("  %d: %s (%s)\n", i, name, guid);
        }
    }
    return 0;
}

// Plays for the given time or until a stream fails, prints the totals, and returns the process's
// exit status.
int run(AudioDeviceGeneric& device, ToolTransport& transport, bool loop, int seconds) {
    // The || chain runs select, init and start in that order and stops at the first one that
    // fails.
    if (device.SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0 ||
        device.InitPlayout() != 0 || device.StartPlayout() != 0) {
        fprintf(stderr, "audiodev: playout did not start\n");
        return 1;
    }
    if (loop && (device.SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice) != 0 ||
                 device.InitRecording() != 0 || device.StartRecording() != 0)) {
        fprintf(stderr, "audiodev: recording did not start\n");
        return 1;
    }
    // Polls every 100 ms, so 3 seconds means 30 rounds and an error ends the wait within about one
    // round. Zero or negative seconds skips the wait.
    for (int i = 0; i < seconds * 10 && !device.PlayoutError() && !device.RecordingError(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The delays and counters are read before the streams are stopped. A delay the device does not
    // fill in prints as 0.
    uint16_t playDelay = 0, recDelay = 0;
    device.PlayoutDelay(playDelay);
    device.RecordingDelay(recDelay);
    printf("played %llu blocks, recorded %llu blocks, delays %u/%u ms%s%s\n",
           static_cast<unsigned long long>(transport.m_played.load()),
           static_cast<unsigned long long>(transport.m_recorded.load()), playDelay, recDelay,
           device.PlayoutError() ? ", playout error" : "",
           device.RecordingError() ? ", recording error" : "");
    // Also called for a tone, where recording was never started.
    device.StopRecording();
    device.StopPlayout();
    return device.PlayoutError() || device.RecordingError() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    std::string backend = "pulse";
    std::string pcm = "pulse";
    int seconds = 3;
    // Each option takes the next argument as its value through ++i. An option that comes last
    // without a value fails its test and ends in usage; a repeated option keeps its last value.
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--backend") && i + 1 < argc) {
            backend = argv[++i];
        } else if (!strcmp(argv[i], "--pcm") && i + 1 < argc) {
            pcm = argv[++i];
        } else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            // Text that is not a number becomes 0, which makes run stop right after starting.
            seconds = atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    // Checked before anything is opened, so a mistyped command never touches a device.
    if (command != "list" && command != "tone" && command != "loop") {
        return usage();
    }
    // Declaration order matters: locals are destroyed in reverse, so the device goes first, before
    // the driver or platform it was built on and the buffer and transport it calls into.
    ToolTransport transport(command == "loop");
    AudioDeviceBuffer buffer;
    buffer.RegisterAudioCallback(&transport);
    std::unique_ptr<VnAudio::EndpointPlatform> platform;
    std::unique_ptr<VnAudio::WaveDriver> driver;
    std::unique_ptr<AudioDeviceGeneric> device;
    if (backend == "alsa") {
        VnAudio::AlsaWaveConfig config;
        // One name serves for playback, capture and the mixer. --pcm has no effect on the other
        // backends.
        config.outputs = config.inputs = {pcm};
        config.mixer = pcm;
        int error = 0;
        driver = VnAudio::createAlsaWaveDriver(config, &error);
        if (!driver) {
            fprintf(stderr, "audiodev: ALSA PCM %s: %s\n", pcm.c_str(), vn_audio_error_text(error));
            return 1;
        }
        device = std::make_unique<AudioDeviceWindowsWave>(0, *driver);
    } else {
        platform = makePlatform(backend);
        if (!platform) {
            return 1;
        }
        device = std::make_unique<AudioDeviceWindowsCore>(0, *platform);
    }
    // The buffer links the device to the transport, and is attached before Init so that it is in
    // place before any stream starts.
    device->AttachAudioBuffer(&buffer);
    if (device->Init() != 0) {
        return 1;
    }
    return command == "list" ? list(*device) : run(*device, transport, command == "loop", seconds);
}
