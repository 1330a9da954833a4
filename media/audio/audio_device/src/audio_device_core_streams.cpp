// The two streams of the endpoint device and the threads behind them.
#include <cmath>
#include <cstring>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/thread_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/audio/audio_error.h"

namespace webrtc {
inline namespace vn {

using VnAudio::Direction;
using VnAudio::PcmFormat;

namespace {

// Sample rates in order of preference. Each divides evenly by 100, so a 10 ms block is a whole
// number of frames, for example 441 at 44100. chooseFormat relies on this when it sets the block
// size.
constexpr uint32_t kRates[] = {48000, 44100, 16000, 96000, 32000, 8000};
// Longest time in milliseconds that StartPlayout and StartRecording wait for the new thread to
// report that its stream runs.
constexpr unsigned long kStartWaitMs = 1000;
// Longest silence from a stream, in milliseconds, before its thread gives up. The timeout messages
// below say 0.5 seconds in words and must change with it.
constexpr unsigned long kStreamWaitMs = 500;
// Milliseconds between two microphone level readings in the volume getter thread.
constexpr unsigned long kVolumeWaitMs = 1000;

}  // namespace

// Picks the first format the device accepts and records its rate, channels, frame size and block
// size for the direction. The engine's mix format is logged but has no part in the choice. It
// returns 0 even when nothing fits, so the caller learns of that from initialize. The caller holds
// m_lock.
int AudioDeviceWindowsCore::chooseFormat(VnAudio::EndpointStream& client, Direction direction,
                                         PcmFormat* chosen) {
    const bool render = direction == Direction::Render;
    PcmFormat mix;
    if (client.mixFormat(&mix) == 0) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   render ? "Audio Engine's current rendering mix format:"
                          : "Audio Engine's current capturing mix format:");
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "nChannels      : %d", mix.channels);
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "nSamplesPerSec : %d",
                   static_cast<int>(mix.rate));
    }
    const uint16_t* prio = render ? m_playChannelsPrio : m_recChannelsPrio;
    PcmFormat format;
    // Rate is the outer loop and therefore outranks channel count: with stereo preferred, 48000 Hz
    // mono is tried before 44100 Hz stereo.
    for (uint32_t rate : kRates) {
        for (int c = 0; c < 2; ++c) {
            format = PcmFormat{rate, prio[c]};
            if (client.isFormatSupported(format, nullptr) == 0) {
                *chosen = format;
                // Each sample takes two bytes, so a frame is 4 bytes in stereo and 2 in mono.
                const uint32_t frameSize = format.channels * 2u;
                // A block is 10 ms of audio: 48000 / 100 = 480 frames, or 1920 bytes in stereo.
                const uint32_t block = format.rate / 100;
                if (render) {
                    m_playAudioFrameSize = frameSize;
                    m_playSampleRate = m_devicePlaySampleRate = format.rate;
                    m_playBlockSize = m_devicePlayBlockSize = block;
                    // Replaces the count set by SetStereoPlayout with the one the device accepted.
                    m_playChannels = format.channels;
                } else {
                    m_recAudioFrameSize = frameSize;
                    m_recSampleRate = format.rate;
                    m_recBlockSize = block;
                    m_recChannels = format.channels;
                }
                Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                           render ? "VoE selected this rendering format:"
                                  : "VoE selected this capturing format:");
                Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "nChannels=%d, nSamplesPerSec=%d",
                           format.channels, static_cast<int>(format.rate));
                return 0;
            }
            Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                       "nChannels=%d, nSamplesPerSec=%d is not supported", format.channels,
                       static_cast<int>(format.rate));
        }
    }
    *chosen = format;  // the last one tried; the initialisation then fails
    return 0;
}

// Opens and initialises a stream on the selected endpoint. The caller holds m_lock and has made
// sure that the endpoint is not null, since it is dereferenced at once. The stream is built in a
// local, so a failure leaves the client pointer empty and the initialised flag unset.
int32_t AudioDeviceWindowsCore::openStream(Direction direction) {
    const bool render = direction == Direction::Render;
    std::unique_ptr<VnAudio::EndpointStream>& client = render ? m_clientOut : m_clientIn;
    client.reset();
    std::unique_ptr<VnAudio::EndpointStream> fresh;
    int rc = (render ? m_deviceOut : m_deviceIn)->activate(&fresh);
    PcmFormat format;
    if (rc == 0) {
        chooseFormat(*fresh, direction, &format);
        // 44.1 kHz asks for a 30 ms buffer; other rates take the engine's.
        const int64_t duration = render && format.rate == 44100 ? 300000 : 0;
        // The static callback and this are handed to the platform together, and the callback uses
        // this to reach the event. The object must therefore outlive the stream.
        rc = fresh->initialize(
            format, duration,
            render ? &AudioDeviceWindowsCore::renderReady : &AudioDeviceWindowsCore::captureReady,
            this);
        if (rc != 0) {
            PcmFormat closest;
            Trace::Add(kTraceError, kTraceAudioDevice, m_id, "IAudioClient::Initialize() failed:");
            // Asked purely for the log after a failed initialisation. A rate of zero means that
            // the device suggested nothing.
            if (fresh->isFormatSupported(format, &closest) != 0 && closest.rate) {
                Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                           "closest mix format: #channels=%d, samples/sec=%d, bits/sample=%d",
                           closest.channels, static_cast<int>(closest.rate), 16);
            } else {
                Trace::Add(kTraceError, kTraceAudioDevice, m_id, "no format suggested");
            }
        }
    }
    if (rc != 0) {
        traceFailure(rc);
        return -1;
    }
    // The attached buffer learns the chosen format here, before either audio thread exists. A
    // buffer attached after this point is not told, which is why attaching comes first.
    if (m_audioBuffer) {
        if (render) {
            m_audioBuffer->SetPlayoutSampleRate(m_playSampleRate);
            m_audioBuffer->SetPlayoutChannels(static_cast<uint8_t>(m_playChannels));
        } else {
            m_audioBuffer->SetRecordingSampleRate(m_recSampleRate);
            m_audioBuffer->SetRecordingChannels(static_cast<uint8_t>(m_recChannels));
        }
    } else {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "AudioDeviceBuffer must be attached before streaming can start");
    }
    uint32_t frames = 0;
    if (fresh->bufferFrames(&frames) == 0) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "IAudioClient::GetBufferSize() => %u (<=> %u bytes)", frames,
                   frames * (render ? m_playAudioFrameSize : m_recAudioFrameSize));
    }
    // The stream becomes visible to the rest of the class only after the steps that can fail have
    // passed, and the initialised flag follows directly so that the two agree.
    client = std::move(fresh);
    (render ? m_playIsInitialized : m_recIsInitialized) = true;
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
               render ? "render side is now initialized" : "capture side is now initialized");
    return 0;
}

// Prepares playout without starting it. It is refused while playing, and a repeated call succeeds
// without reopening the stream. InitSpeaker runs before the lock is taken because it takes m_lock
// itself, and its failure alone is only a warning.
int32_t AudioDeviceWindowsCore::InitPlayout() {
    if (m_playing) {
        return -1;
    }
    if (m_playIsInitialized) {
        return 0;
    }
    if (!selected(Direction::Render)) {
        return -1;
    }
    if (InitSpeaker() != 0) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, m_id, "InitSpeaker() failed");
    }
    VnStdLock hold(m_lock);
    // A failed InitSpeaker can have cleared the selection, and openStream dereferences the pointer
    // without a test.
    if (!m_deviceOut) {
        return -1;
    }
    return openStream(Direction::Render);
}

// Recording counterpart of InitPlayout with the same rules. It also reads the clock frequency
// again, because captureBlocks compares the device's capture times with this clock.
int32_t AudioDeviceWindowsCore::InitRecording() {
    if (m_recording) {
        return -1;
    }
    if (m_recIsInitialized) {
        return 0;
    }
    if (!selected(Direction::Capture)) {
        return -1;
    }
    if (InitMicrophone() != 0) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, m_id, "InitMicrophone() failed");
    }
    VnStdLock hold(m_lock);
    m_perfCounterFreq = m_platform.clockFrequency() ? m_platform.clockFrequency() : 1;
    m_perfCounterFactor = 10000000.0 / static_cast<double>(m_perfCounterFreq);
    if (!m_deviceIn) {
        return -1;
    }
    return openStream(Direction::Capture);
}

// Called by the stream with the object pointer given to initialize. It does nothing but set the
// event, so the audio work and its locking stay on the render thread.
void AudioDeviceWindowsCore::renderReady(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->m_renderSamplesReady->Set();
}

void AudioDeviceWindowsCore::captureReady(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->m_captureSamplesReady->Set();
}

// renderThread contains its own loop, so one call covers the thread's whole life, and false tells
// the wrapper not to call again. The other three entries work the same way.
bool AudioDeviceWindowsCore::renderThreadEntry(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->renderThread();
    return false;
}

bool AudioDeviceWindowsCore::captureThreadEntry(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->captureThread();
    return false;
}

bool AudioDeviceWindowsCore::volumeGetterEntry(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->volumeGetterThread();
    return false;
}

bool AudioDeviceWindowsCore::volumeSetterEntry(void* self) {
    static_cast<AudioDeviceWindowsCore*>(self)->volumeSetterThread();
    return false;
}

// Needs a successful InitPlayout. Creating the thread is not enough for success: the call waits
// until the thread reports that the stream has started. If the thread returns early, the event
// stays unset and the call fails after one second. A call while playing returns 0.
int32_t AudioDeviceWindowsCore::StartPlayout() {
    if (!m_playIsInitialized) {
        return -1;
    }
    if (m_playThread || m_playing) {
        return 0;
    }
    m_renderShutdown = false;
    // Clears a signal left from an earlier run, which would otherwise end the wait below before
    // the new stream has started. The shutdown flag is cleared before the thread starts for a
    // similar reason: it would leave at its first wake.
    m_renderStarted->Reset();
    m_playThread.reset(ThreadWrapper::CreateThread(&AudioDeviceWindowsCore::renderThreadEntry, this,
                                                   kRealtimePriority,
                                                   "webrtc_core_audio_render_thread"));
    unsigned int id = 0;
    if (!m_playThread->Start(id)) {
        m_playThread.reset();
        Trace::Add(kTraceError, kTraceAudioDevice, m_id, "failed to create the playout thread");
        return -1;
    }
    if (m_renderStarted->Wait(kStartWaitMs) != kEventSignaled) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "rendering did not start up properly");
        return -1;
    }
    m_playing = true;
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "rendering audio stream has now started...");
    return 0;
}

// Starts three threads: one moves audio, one reports the microphone level and one applies level
// changes. It succeeds only after the capture thread has signalled that its stream runs.
int32_t AudioDeviceWindowsCore::StartRecording() {
    if (!m_recIsInitialized) {
        return -1;
    }
    if (m_recThread || m_recording) {
        return 0;
    }
    // With the built-in AEC, playout has to be running first, and StopPlayout warns about the
    // reverse order at the end.
    if (m_builtInAecEnabled && !m_playing) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "Playout must be started before recording when using the built-in AEC");
        return -1;
    }
    // This one flag ends all three recording threads, so it is cleared before the first of them
    // starts.
    m_captureShutdown = false;
    m_captureStarted->Reset();
    m_recThread.reset(ThreadWrapper::CreateThread(&AudioDeviceWindowsCore::captureThreadEntry, this,
                                                  kRealtimePriority,
                                                  "webrtc_core_audio_capture_thread"));
    m_getVolumeThread.reset(ThreadWrapper::CreateThread(&AudioDeviceWindowsCore::volumeGetterEntry,
                                                        this, kNormalPriority, "vn_get_volume"));
    m_setVolumeThread.reset(ThreadWrapper::CreateThread(&AudioDeviceWindowsCore::volumeSetterEntry,
                                                        this, kNormalPriority, "vn_set_volume"));
    unsigned int id = 0;
    if (!m_recThread->Start(id)) {
        m_recThread.reset();
        Trace::Add(kTraceError, kTraceAudioDevice, m_id, "failed to create the recording thread");
        return -1;
    }
    if (!m_getVolumeThread->Start(id)) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "  failed to create the volume getter thread");
        return -1;
    }
    if (!m_setVolumeThread->Start(id)) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "  failed to create the volume setter thread");
        return -1;
    }
    if (m_captureStarted->Wait(kStartWaitMs) != kEventSignaled) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "capturing did not start up properly");
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "capture audio stream has now started...");
    m_avgCPULoad = 0.0f;
    {
        // m_playAcc is also added to by the render thread, so it is reset under m_lock. Playout
        // time gathered before recording began is thereby left out of the load figure.
        VnStdLock hold(m_lock);
        m_playAcc = 0;
    }
    m_recording = true;
    return 0;
}

// Stops a thread and frees its wrapper. A null pointer counts as stopped, so callers need not know
// which threads exist. The caller must first set the shutdown flag and wake the thread, and must
// not hold m_lock, because the thread may need that lock to finish.
int32_t AudioDeviceWindowsCore::stopThread(std::unique_ptr<ThreadWrapper>& thread,
                                           const char* name) {
    if (!thread) {
        return 0;
    }
    if (!thread->Stop()) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id, "failed to close down %s", name);
        // The wrapper joins when it goes; keep it until the device goes.
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "%s is now closed", name);
    thread.reset();
    return 0;
}

// Does nothing if playout was not initialised, drops the client if no thread was made, and
// otherwise ends the thread before releasing the client it uses.
int32_t AudioDeviceWindowsCore::StopPlayout() {
    if (!m_playIsInitialized) {
        return 0;
    }
    if (!m_playThread) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "no rendering stream is active => close down WASAPI only");
        VnStdLock hold(m_lock);
        m_clientOut.reset();
        m_playIsInitialized = false;
        m_playing = false;
        return 0;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
               "closing down the webrtc_core_audio_render_thread...");
    // The flag goes first: set after the event, it could be missed by a thread that wakes at once,
    // which would then treat the wake as a request for audio.
    m_renderShutdown = true;
    m_renderSamplesReady->Set();
    const int32_t rc = stopThread(m_playThread, "webrtc_core_audio_render_thread");
    VnStdLock hold(m_lock);
    // If the thread did not end in time it may still be using the client, so the client is then
    // kept.
    if (rc == 0) {
        m_clientOut.reset();
    }
    m_playIsInitialized = false;
    m_playing = false;
    m_sndCardPlayDelay = 0;
    if (m_builtInAecEnabled && m_recording) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                   "Recording should be stopped before playout when using the built-in AEC");
    }
    return rc;
}

int32_t AudioDeviceWindowsCore::StopRecording() {
    if (!m_recIsInitialized) {
        return 0;
    }
    if (!m_recThread) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "no capturing stream is active => close down WASAPI only");
        VnStdLock hold(m_lock);
        m_clientIn.reset();
        m_recIsInitialized = false;
        m_recording = false;
        return 0;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
               "closing down the webrtc_core_audio_capture_thread...");
    // The three threads share the flag, but each sleeps on its own event, so all three events are
    // set. Otherwise the setter thread, which waits without a limit, would not wake.
    m_captureShutdown = true;
    m_captureSamplesReady->Set();
    m_getVolumeWake->Set();
    m_setVolumeEvent->Set();
    // The results are combined with OR instead of returning at the first failure, so the remaining
    // threads are still stopped. The client is released only if all three ended.
    int32_t rc = stopThread(m_recThread, "webrtc_core_audio_capture_thread");
    rc |= stopThread(m_getVolumeThread, "volume getter thread");
    rc |= stopThread(m_setVolumeThread, "volume setter thread");
    VnStdLock hold(m_lock);
    if (rc == 0) {
        m_clientIn.reset();
    }
    m_recIsInitialized = false;
    m_recording = false;
    m_sndCardRecDelay = 0;
    return rc == 0 ? 0 : -1;
}

// Writes as many whole blocks as there is room for. False when the thread
// must end (failed tells whether by a failure).
bool AudioDeviceWindowsCore::renderBlocks(uint32_t bufferFrames, bool& failed) {
    // Starts over after each batch because the endpoint keeps playing while blocks are written and
    // new room may have appeared. It returns to waiting once less than one block fits. With 1056
    // frames of buffer, 96 queued and blocks of 480, room is 960 and two blocks are written.
    for (;;) {
        VnStdUniqueLock hold(m_lock);
        if (!m_clientOut) {
            Trace::Add(kTraceCritical, kTraceAudioDevice, m_id,
                       "output state has been modified during unlocked period");
            failed = true;
            return false;
        }
        uint32_t queued = 0;
        int rc = m_clientOut->padding(&queued);
        if (rc != 0) {
            traceFailure(rc);
            failed = true;
            return false;
        }
        // The comparison keeps the unsigned subtraction from wrapping to a huge value if more is
        // queued than the buffer size.
        const uint32_t room = bufferFrames > queued ? bufferFrames - queued : 0;
        const uint32_t block = m_playBlockSize;
        // True means that the thread goes on and waits for the next event. The zero test also
        // protects the division below.
        if (block == 0 || room < block) {
            return true;
        }
        for (uint32_t n = room / block; n > 0; --n) {
            uint8_t* data = nullptr;
            rc = m_clientOut->renderBuffer(block, &data);
            if (rc != 0) {
                traceFailure(rc);
                failed = true;
                return false;
            }
            const uint64_t t0 = m_platform.clockNowTicks();
            AudioDeviceBuffer* buffer = m_audioBuffer;
            if (buffer) {
                // m_lock is released while the buffer fetches samples, so other threads can use
                // the device meanwhile. Guarded members may change in that time, so m_clientOut is
                // tested again before it is used.
                hold.native().unlock();
                const int32_t got = buffer->RequestPlayoutSamples(block);
                hold.native().lock();
                // Here -1 ends the thread as a failure. Another unexpected count is only logged,
                // and a full block is still handed over.
                if (got == -1) {
                    Trace::Add(kTraceCritical, kTraceAudioDevice, m_id,
                               "failed to read data from render client");
                    failed = true;
                    return false;
                }
                if (!m_clientOut) {
                    Trace::Add(kTraceCritical, kTraceAudioDevice, m_id,
                               "output state has been modified during unlocked period");
                    failed = true;
                    return false;
                }
                if (static_cast<uint32_t>(got) != block) {
                    Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                               "nSamples(%d) != _playBlockSize(%d)", got, static_cast<int>(block));
                }
                buffer->GetPlayoutData(data);
            } else {
                // With no buffer attached the block is filled with zeros, so the stream is fed and
                // keeps running.
                memset(data, 0, size_t{block} * m_playAudioFrameSize);
            }
            // Adds up the ticks spent on fetching audio. captureBlocks takes this sum into the
            // load figure and sets it back to 0.
            m_playAcc += m_platform.clockNowTicks() - t0;
            rc = m_clientOut->releaseRenderBuffer(block, false);
            if (rc != 0) {
                traceFailure(rc);
                failed = true;
                return false;
            }
            m_writtenSamples += block;
        }
        uint64_t position = 0, frequency = 0;
        // The delay is the time written minus the time played. At 48000 Hz, 4800 frames written
        // are 100 ms; a position of 80 ms leaves a delay of 20 ms. A negative result becomes 0,
        // and if the clock cannot be read the last estimate stays.
        if (m_clientOut->clockPosition(&position, &frequency) == 0 && frequency &&
            m_devicePlaySampleRate) {
            const double ms =
                1000.0 * (static_cast<double>(m_writtenSamples) / m_devicePlaySampleRate -
                          static_cast<double>(position) / frequency);
            m_sndCardPlayDelay = ms > 0 ? static_cast<uint32_t>(std::lround(ms)) : 0;
        }
    }
}

// Life of the playout thread: set up and start the stream under m_lock, report the start, serve
// events until told to stop or something fails, then stop the stream.
void AudioDeviceWindowsCore::renderThread() {
    uint32_t bufferFrames = 0;
    double endpointBufferMs = 0;
    {
        VnStdLock hold(m_lock);
        if (!m_clientOut || m_clientOut->bufferFrames(&bufferFrames) != 0) {
            return;  // the started event never comes: StartPlayout fails
        }
        int64_t latency = 0, period = 0;
        m_clientOut->streamLatency(&latency);
        m_clientOut->devicePeriod(&period, nullptr);
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "[REND] size of buffer       : %u",
                   bufferFrames);
        const uint32_t blocks = m_playBlockSize ? bufferFrames / m_playBlockSize : 0;
        // Period and latency are in 100 ns units, so dividing by 10000 gives milliseconds, and
        // every whole block that fits in the buffer adds 10 ms. A period of 100000, no latency and
        // 1056 frames with blocks of 480 give 10 + 20 = 30 ms. renderBlocks later replaces this
        // first guess.
        m_sndCardPlayDelay = static_cast<uint32_t>((period + latency) / 10000 + 10 * blocks);
        m_writtenSamples = 0;
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "[REND] initial delay        : %u",
                   m_sndCardPlayDelay.load());
        // Length of the whole buffer in milliseconds, used for the wait at shutdown: 1056 frames
        // with blocks of 480 give 22 ms.
        endpointBufferMs =
            m_devicePlayBlockSize ? 10.0 * bufferFrames / m_devicePlayBlockSize : 0.0;
        uint8_t* data = nullptr;
        if (m_clientOut->renderBuffer(bufferFrames, &data) == 0) {
            m_clientOut->releaseRenderBuffer(bufferFrames, true);  // prefill with silence
            // The silence counts as written because the device's clock position will include it
            // once played; leaving it out would make the delay estimate too small.
            m_writtenSamples += bufferFrames;
        }
        const int rc = m_clientOut->start();
        if (rc != 0) {
            traceFailure(rc);
            return;
        }
    }
    // Sent only after start has succeeded, as StartPlayout takes this event as proof that the
    // stream runs.
    m_renderStarted->Set();
    bool keepPlaying = true;
    bool failed = false;
    while (keepPlaying) {
        const EventTypeWrapper w = m_renderSamplesReady->Wait(kStreamWaitMs);
        // Tested before the wait result because StopPlayout uses the same event as the stream. The
        // sleep, rounded to the nearest millisecond, gives the queued audio time to play out
        // before the stream is stopped.
        if (m_renderShutdown) {
            keepPlaying = false;
            webrtc_sleep_ms(static_cast<unsigned long>(endpointBufferMs + 0.5));
            break;
        }
        // Leaving here with keepPlaying still true makes the code after the loop treat the end as
        // an error.
        if (w == kEventTimeout) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                       "render event timed out after 0.5 seconds");
            break;
        }
        if (w != kEventSignaled) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                       "unknown wait termination on render side");
            break;
        }
        if (!renderBlocks(bufferFrames, failed)) {
            break;
        }
    }
    VnStdLock hold(m_lock);
    if (m_clientOut) {
        m_clientOut->stop();
    }
    // Still true means that the loop ended without a stop request. The stream is then also reset,
    // and m_playError records the early end.
    if (keepPlaying) {
        if (m_clientOut) {
            m_clientOut->reset();
        }
        m_playError = 1;
        Trace::Add(kTraceError, kTraceUtility, m_id,
                   "kPlayoutError message posted: rendering thread has ended pre-maturely");
    } else {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "_Rendering thread is now terminated properly");
    }
    (void)failed;
}

// Delivers every whole block held. False when the thread must end.
bool AudioDeviceWindowsCore::captureBlocks(std::vector<uint8_t>& sync, uint32_t& syncIndex,
                                           bool& failed) {
    // Takes one packet per round until the device hands out an empty one. Frames that do not fill
    // a block stay in sync, with syncIndex counting them, and both belong to captureThread so that
    // the rest survives until the next call.
    for (;;) {
        VnStdUniqueLock hold(m_lock);
        if (!m_clientIn) {
            Trace::Add(kTraceCritical, kTraceAudioDevice, m_id,
                       "input state has been modified during unlocked period");
            failed = true;
            return false;
        }
        uint8_t* data = nullptr;
        uint32_t frames = 0, flags = 0;
        uint64_t position = 0, time = 0;
        int rc = m_clientIn->captureBuffer(&data, &frames, &flags, &position, &time);
        if (rc != 0) {
            Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                       "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = "
                       "0x%08X",
                       static_cast<unsigned>(rc));
            failed = true;
            return false;
        }
        if (frames == 0) {
            return true;  // an empty packet: wait for the next event
        }
        // A packet larger than the room left is taken in pieces: whole
        // blocks go out below before the rest is copied in.
        const uint32_t frameSize = m_recAudioFrameSize;
        uint32_t taken = 0;
        while (taken < frames) {
            // Room is counted in frames. The inner loop below leaves less than one block in sync,
            // so there is space here on every round and the outer loop moves forward.
            const uint32_t roomFrames = static_cast<uint32_t>(sync.size() / frameSize) - syncIndex;
            const uint32_t n = std::min(frames - taken, roomFrames);
            // For a packet flagged silent the data is not read; zeros of the same length take its
            // place so that the timing is kept.
            if (flags & VnAudio::kPacketSilent) {
                memset(sync.data() + size_t{syncIndex} * frameSize, 0, size_t{n} * frameSize);
            } else {
                memcpy(sync.data() + size_t{syncIndex} * frameSize,
                       data + size_t{taken} * frameSize, size_t{n} * frameSize);
            }
            taken += n;
            syncIndex += n;
            const double nowUnits =
                static_cast<double>(m_platform.clockNowTicks()) * m_perfCounterFactor;
            // Age of the packet in milliseconds, plus the time span held in sync, less one block.
            // With an age of 5 ms and 960 frames held at blocks of 480, the first block gets 5 +
            // 20 - 10 = 15 ms and the second, after the subtraction below, 5 ms. The held part
            // uses whole-number division.
            double recDelay = (nowUnits - static_cast<double>(time)) / 10000.0 +
                              static_cast<double>((10 * syncIndex) / m_recBlockSize) - 10.0;
            // Sends out whole blocks only: 1000 frames held with blocks of 480 give two blocks and
            // leave 40 frames for the next round.
            while (syncIndex >= m_recBlockSize) {
                m_sndCardRecDelay = recDelay > 0 ? static_cast<uint32_t>(recDelay) : 0;
                AudioDeviceBuffer* buffer = m_audioBuffer;
                if (buffer) {
                    buffer->StoreRecordedSamples(sync.data(), m_recBlockSize);
                    buffer->SetDelays(m_sndCardPlayDelay, m_sndCardRecDelay, 0);
                    buffer->SetKeyPressed(false);
                    const uint64_t t0 = m_platform.clockNowTicks();
                    // The samples are stored under m_lock, but delivery runs without it so that
                    // other threads are not held up. m_clientIn may be released in that time,
                    // hence the test after locking again.
                    hold.native().unlock();
                    buffer->DeliverRecordedSamples();
                    hold.native().lock();
                    const uint64_t t1 = m_platform.clockNowTicks();
                    m_avgCPULoad = static_cast<float>(static_cast<double>(m_playAcc + (t1 - t0)) /
                                                          m_perfCounterFreq +
                                                      0.99 * m_avgCPULoad.load());
                    m_playAcc = 0;
                    if (!m_clientIn) {
                        Trace::Add(kTraceCritical, kTraceAudioDevice, m_id,
                                   "input state has been modified during unlocked period");
                        failed = true;
                        return false;
                    }
                }
                // Moves the rest to the front. memmove is needed because the ranges can overlap:
                // with 1000 frames held and blocks of 480, 520 frames move down by 480.
                memmove(sync.data(), sync.data() + size_t{m_recBlockSize} * frameSize,
                        size_t{syncIndex - m_recBlockSize} * frameSize);
                syncIndex -= m_recBlockSize;
                recDelay -= 10.0;
            }
        }
        // The packet goes back to the device only after all its frames have been copied, because
        // data points into it until then.
        m_clientIn->releaseCaptureBuffer(frames);
        m_readSamples += frames;
        AudioDeviceBuffer* buffer = m_audioBuffer;
        // A level of 0 means that no change is asked for. The new level is handed to the setter
        // thread because SetMicrophoneVolume takes m_lock, which is held here, and the platform
        // call would delay the audio.
        if (m_AGC && buffer) {
            const uint32_t level = buffer->RequestedMicLevel();
            if (level != 0) {
                Trace::Add(kTraceStream, kTraceAudioDevice, m_id, "AGC change of volume: new=%u",
                           level);
                m_newMicLevel = static_cast<uint16_t>(level);
                m_setVolumeEvent->Set();
            }
        }
    }
}

// Life of the recording thread, built like renderThread: set up under m_lock, report the start,
// serve events, then stop the stream. An early return leaves the started event unset, so
// StartRecording fails after its wait.
void AudioDeviceWindowsCore::captureThread() {
    std::vector<uint8_t> sync;
    {
        VnStdLock hold(m_lock);
        m_readSamples = 0;
        uint32_t bufferFrames = 0;
        if (!m_clientIn || m_clientIn->bufferFrames(&bufferFrames) != 0 || m_recBlockSize == 0) {
            return;
        }
        // Twice the endpoint buffer, and at least one block more than a
        // packet can hold, so that a block always fits.
        sync.assign(2 * size_t{bufferFrames + m_recBlockSize} * m_recAudioFrameSize, 0);
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "[CAPT] size of sync buffer  : %u [bytes]",
                   static_cast<unsigned>(sync.size()));
        const int rc = m_clientIn->start();
        if (rc != 0) {
            traceFailure(rc);
            return;
        }
    }
    m_captureStarted->Set();
    uint32_t syncIndex = 0;
    bool keepRecording = true;
    bool failed = false;
    while (keepRecording) {
        const EventTypeWrapper w = m_captureSamplesReady->Wait(kStreamWaitMs);
        // Checked first because StopRecording wakes the thread through the stream's own event.
        // Unlike playout there is nothing queued to play out, so the thread leaves at once.
        if (m_captureShutdown) {
            keepRecording = false;
            break;
        }
        if (w == kEventTimeout) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                       "capture event timed out after 0.5 seconds");
            break;
        }
        if (!captureBlocks(sync, syncIndex, failed)) {
            break;
        }
    }
    VnStdLock hold(m_lock);
    if (m_clientIn) {
        m_clientIn->stop();
    }
    // As on the playout side, a value still true means an end nobody asked for, which m_recError
    // records.
    if (keepRecording) {
        if (m_clientIn) {
            m_clientIn->reset();
        }
        m_recError = 1;
        Trace::Add(kTraceError, kTraceUtility, m_id,
                   "kRecordingError message posted: capturing thread has ended pre-maturely");
    } else {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "_Capturing thread is now terminated properly");
    }
    (void)failed;
}

// While AGC is on, tells the attached buffer the current microphone level about once a second.
// StopRecording sets the event so that the thread does not sleep out its interval.
void AudioDeviceWindowsCore::volumeGetterThread() {
    while (!m_captureShutdown) {
        uint32_t level = 0;
        // MicrophoneVolume takes m_lock itself, so the lock is taken here only after it has
        // returned.
        if (AGC() && MicrophoneVolume(level) == 0) {
            VnStdLock hold(m_lock);
            if (m_audioBuffer) {
                m_audioBuffer->SetMicLevel(level);
            }
        }
        m_getVolumeWake->Wait(kVolumeWaitMs);
    }
}

// Applies the levels requested by captureBlocks. The event carries no value and the level is read
// after waking, so of several quick requests the latest one is applied.
void AudioDeviceWindowsCore::volumeSetterThread() {
    for (;;) {
        m_setVolumeEvent->Wait(WEBRTC_EVENT_INFINITE);
        // StopRecording sets the same event to end the thread, so the flag is tested before the
        // wake is taken as a level change.
        if (m_captureShutdown) {
            return;
        }
        uint16_t level;
        {
            // The level is copied out and the lock released before SetMicrophoneVolume, which
            // takes m_lock itself.
            VnStdLock hold(m_lock);
            level = m_newMicLevel;
        }
        if (SetMicrophoneVolume(level) != 0) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                       "  the required modification of the microphone volume failed");
        }
    }
}

}  // namespace vn
}  // namespace webrtc
