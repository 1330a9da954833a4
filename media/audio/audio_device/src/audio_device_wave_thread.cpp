// The wave device's module thread: stream start, output blocks up to the
// adaptive threshold, input buffers and their put-back, delay estimates, and
// the watches over the recording rate, the timer and failing writes; and the
// two volume threads of automatic gain control.
#include <chrono>
#include <cstring>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_wave.h"
#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/audio/audio_error.h"

namespace webrtc {
// Each timer tick drives one pass of moduleProcess, which first finishes pending starts and then
// serves playout before recording. Device state is guarded by m_lock, which is released while the
// AudioDeviceBuffer callbacks run, so both paths check the device handle again after taking it
// back. Recorded data goes through recCollect, an unlocked delivery and recFinish, in that order,
// for each buffer. Problems are left as flags such as m_playError and m_recWarning rather than
// returned to a caller. The volume threads meet this path through m_newMicLevel and
// m_setVolumeEvent.
inline namespace vn {

// Both macros read m_id, so they work only inside member functions. They are undefined again at
// the end.
#define WAVE_THREAD_TRACE(level, ...) Trace::Add(level, kTraceAudioDevice, m_id, __VA_ARGS__)
#define WAVE_UTILITY_TRACE(level, ...) Trace::Add(level, kTraceUtility, m_id, __VA_ARGS__)

namespace {

// Upper end for m_recPutBackDelay. putBack computes its index as m_recBufCount + kBuffers - delay,
// so kBuffers must not be smaller than this or the unsigned sum can drop below zero.
constexpr uint32_t kMaxPutBackDelay = 50;

}  // namespace

bool AudioDeviceWindowsWave::moduleThreadEntry(void* self) {
    return static_cast<AudioDeviceWindowsWave*>(self)->moduleProcess();
}

bool AudioDeviceWindowsWave::volumeGetterEntry(void* self) {
    return static_cast<AudioDeviceWindowsWave*>(self)->volumeGetter();
}

bool AudioDeviceWindowsWave::volumeSetterEntry(void* self) {
    return static_cast<AudioDeviceWindowsWave*>(self)->volumeSetter();
}

// Microseconds from a steady clock, so a change of the wall clock cannot make a measured callback
// time negative.
int64_t AudioDeviceWindowsWave::perfCounter() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One pass of the module thread. It returns true on every path, so no failure in here asks for the
// thread to end.
bool AudioDeviceWindowsWave::moduleProcess() {
    const EventTypeWrapper woke = m_timeEvent->Wait(1000);
    if (woke == kEventError) {
        WAVE_THREAD_TRACE(kTraceWarning, "EventWrapper::Wait() failed => restarting timer");
        m_timeEvent->StopTimer();
        m_timeEvent->StartTimer(true, 2);
        return true;
    }
    // A second without a tick does no audio work. Only a signaled wait goes on to the code below.
    if (woke == kEventTimeout) {
        return true;
    }
    const uint32_t now = m_driver.nowMs();
    // If the device is not open yet, primePlayout returns false and m_startPlay stays set, so the
    // next tick tries again. The event is set last, so a waiter wakes with m_playing already true.
    if (m_startPlay && primePlayout()) {
        m_prevTimerCheckTime = now;
        m_prevPlayTime = now;
        m_startPlay = false;
        m_playing = true;
        m_playStartEvent->Set();
    }
    if (m_startRec && primeRecording()) {
        m_prevTimerCheckTime = now;
        m_prevRecTime = now;
        {
            // primeRecording has released m_lock by now, so it is taken again for the time that
            // checkRecordingRate measures from.
            VnStdLock guard(m_lock);
            m_prevRecByteCheckTime = now;
        }
        m_startRec = false;
        m_recording = true;
        m_recStartEvent->Set();
    }
    // One snapshot serves the whole tick. The differences are unsigned, so they survive a wrap of
    // the millisecond counter: from 4294967290 to 4 gives 10.
    const bool playing = m_playing;
    const bool recording = m_recording;
    const uint32_t playDiff = playing ? now - m_prevPlayTime : 0;
    const uint32_t recDiff = recording ? now - m_prevRecTime : 0;
    if (playing || recording) {
        checkTimer(now);
    }
    uint32_t checkEvery = 0;
    {
        VnStdLock guard(m_lock);
        checkEvery = m_control.dTCheckPlayBufDelay;
    }
    if (playing && playDiff >= checkEvery) {
        // The argument is not used by runPlayProc. Each call measures the queue anew, so extra
        // calls write nothing once enough is queued. With playDiff 35 the loop adds offsets 10, 20
        // and 30, four calls in total; with 12 it adds none.
        runPlayProc(0);
        m_prevPlayTime = now;
        // A late timer: one more block per 10 ms of lateness.
        for (uint32_t offset = 10; playDiff > 12 && offset < playDiff && offset < 2000;
             offset += 10) {
            runPlayProc(offset);
        }
    }
    if (recording && recDiff > 4) {
        runRecProc(now);
    }
    // While nothing records, the check time moves along with the clock. Otherwise the 8000 ms
    // limit in checkRecordingRate would count idle time.
    if (!m_recording) {
        VnStdLock guard(m_lock);
        m_prevRecByteCheckTime = now;
        m_avgCPULoad = 0;
    }
    return true;
}

// Writes at most one block, and only if the measured delay makes one due. The work is split into
// two locked parts around the request for samples.
void AudioDeviceWindowsWave::runPlayProc(uint32_t) {
    AudioDeviceBuffer* buffer = nullptr;
    {
        VnStdLock guard(m_lock);
        if (!m_playing) {
            return;
        }
        uint32_t written = 0, played = 0;
        const uint32_t ms = playoutBufferDelay(written, played);
        if (!m_control.blockDue(ms)) {
            return;
        }
        buffer = m_audioBuffer;
    }
    const int64_t start = perfCounter();
    // Called without m_lock, so other threads can use the device meanwhile. That is why m_hWaveOut
    // is tested again below.
    if (buffer) {
        buffer->RequestPlayoutSamples(kBlockFrames);
    }
    VnStdLock guard(m_lock);
    if (!m_hWaveOut) {
        WAVE_THREAD_TRACE(kTraceError, "output state has been modified during unlocked period");
        WAVE_THREAD_TRACE(kTraceError, "PlayProc() failed");
        return;
    }
    // Zeroed first, so silence is written when there is no buffer. A wrong sample count is only
    // logged, and the block still goes out to keep the queue fed.
    uint8_t block[kBufferBytes] = {};
    const int32_t n = buffer ? buffer->GetPlayoutData(block) : static_cast<int32_t>(kBlockFrames);
    if (n != static_cast<int32_t>(kBlockFrames)) {
        WAVE_UTILITY_TRACE(kTraceError, "invalid number of output samples(%d)", n);
    }
    // Collects the time spent on playout until runRecProc adds it to the load figure and clears
    // it.
    m_playAcc += perfCounter() - start;
    if (writeOutputBlock(block, kBlockFrames) != 0) {
        WAVE_THREAD_TRACE(kTraceError, "PlayProc() failed");
    }
}

// Queues three silent blocks, 30 ms at 10 ms a block, so the device has something to play before
// the first real block arrives. Failed writes do not stop the start; they count in m_writeErrors.
bool AudioDeviceWindowsWave::primePlayout() {
    VnStdLock guard(m_lock);
    if (!m_hWaveOut) {
        return false;
    }
    static const uint8_t silence[kBufferBytes] = {};
    for (int i = 0; i < 3; ++i) {
        writeOutputBlock(silence, kBlockFrames);
    }
    m_playAcc = 0;
    m_playWarning = 0;
    m_playError = 0;
    m_playDelayState.driftMean = 0;
    m_playDelayState.driftPrev = 0;
    m_playDelayState.driftPrevTime = 0;
    m_playDelayState.driftPrevPlayed = 0;
    m_playDelayState.driftPenalty = 20;
    return true;
}

// Failures of the driver calls are logged and still give true. If the input never starts, no bytes
// arrive and checkRecordingRate sets m_recError after more than 8000 ms.
bool AudioDeviceWindowsWave::primeRecording() {
    VnStdLock guard(m_lock);
    if (!m_hWaveIn) {
        return false;
    }
    m_playAcc = 0;
    m_recordedBytes = 0;
    m_recPutBackDelay = 4;
    uint32_t position = 0;
    int rc = m_hWaveIn->position(&position);
    if (rc != 0) {
        WAVE_THREAD_TRACE(kTraceWarning, "waveInGetPosition(TIME_SAMPLES) failed (err=%d)", rc);
        WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
    }
    // Counting starts at the device's present position, so the first delay is not distorted by
    // samples from before this start.
    m_readSamples = m_readSamplesOld = m_recSamplesOld = position;
    m_wrapCounter = 0;
    const uint32_t bytes = m_recChannels * 960u;
    // All buffers are queued before start(), so that the driver has room to write from its first
    // sample. One buffer holds 480 frames of 2 bytes: 960 bytes for mono, 1920 for stereo.
    for (uint32_t i = 0; i < kBuffers; ++i) {
        memset(m_recBuffer[i], 0, kBufferBytes);
        rc = m_hWaveIn->addBuffer(i, m_recBuffer[i], bytes);
        if (rc != 0) {
            WAVE_THREAD_TRACE(kTraceWarning, "waveInAddBuffer(%d) failed (err=%d)",
                              static_cast<int>(i), rc);
            WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
        }
    }
    rc = m_hWaveIn->start();
    if (rc != 0) {
        WAVE_THREAD_TRACE(kTraceWarning, "waveInStart() failed (err=%d)", rc);
        WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
    }
    m_recBufCount = 0;
    m_recDelayCount = 0;
    m_partialBufferCount = 0;
    return true;
}

// Callers hold m_lock. The data is copied into a ring slot because the caller's block lives on its
// stack and the device may play it later.
int32_t AudioDeviceWindowsWave::writeOutputBlock(const uint8_t* data, uint32_t frames) {
    if (!m_hWaveOut) {
        return -1;
    }
    if (!m_playIsInitialized) {
        return 0;
    }
    const uint32_t bytes = frames * m_playChannels * 2u;
    memcpy(m_playBuffer[m_playBufCount], data, bytes);
    const int rc = m_hWaveOut->write(m_playBufCount, m_playBuffer[m_playBufCount], bytes);
    // The slot index moves on only after success, so a failed slot is used again by the next
    // write. Success also clears the error count, which therefore counts failures in a row.
    if (rc == 0) {
        m_writeErrors = 0;
        m_writtenSamples += frames;
        m_playBufCount = static_cast<uint16_t>((m_playBufCount + 1) % kBuffers);
        return 0;
    }
    WAVE_THREAD_TRACE(kTraceError, "waveOutWrite(%d) failed (err=%d)",
                      static_cast<int>(m_playBufCount), rc);
    WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
    // The eleventh failure in a row raises m_playError. The count is not cleared here, so each
    // further failure reports again until a write succeeds.
    if (++m_writeErrors > 10) {
        if (m_playError) {
            WAVE_UTILITY_TRACE(kTraceWarning, "pending playout error exists");
        }
        m_playError = 1;
        WAVE_UTILITY_TRACE(kTraceError, "kPlayoutError message posted: _writeErrors=%u",
                           m_writeErrors);
    }
    return -1;
}

// Returns the playout delay in milliseconds; callers hold m_lock. When nothing plays it gives 0
// and leaves the caller's written value untouched.
uint32_t AudioDeviceWindowsWave::playoutBufferDelay(uint32_t& written, uint32_t& played) {
    if (!m_playing || !m_hWaveOut) {
        played = 0;
        return 0;
    }
    const int rc = m_hWaveOut->position(&played);
    if (rc != 0) {
        WAVE_THREAD_TRACE(kTraceWarning, "waveOutGetPosition() failed (err=%d)", rc);
        WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
    }
    written = m_writtenSamples;
    uint32_t queued = 0;
    for (uint32_t i = 0; i < kBuffers; ++i) {
        // Each block still queued counts as 10 ms, so three of them give the estimate 30 to
        // compare with the one from the positions.
        queued += m_hWaveOut->queued(i) ? 1 : 0;
    }
    bool warning = false;
    const uint32_t ms =
        m_playDelayState.delay(written, played, m_driver.nowMs(), 10 * queued, m_control, warning);
    // Stored back because the delay calculation works on this copy of the count.
    m_writtenSamples = written;
    if (warning) {
        if (m_playWarning) {
            WAVE_UTILITY_TRACE(kTraceWarning, "pending playout warning exists");
        }
        m_playWarning = 1;
    }
    return ms;
}

// Takes the filled buffers one by one until none is ready. After the loop the time stamp and the
// rate check are updated even if nothing was read, which is how a silent device gets noticed.
void AudioDeviceWindowsWave::runRecProc(uint32_t now) {
    // A driver can have filled at most the buffers queued on it; a source
    // that never runs dry (ALSA's "null") would otherwise keep the thread
    // here and the playout waiting for ever.
    for (uint32_t taken = 0; taken < kBuffers; ++taken) {
        AudioDeviceBuffer* buffer = nullptr;
        bool deliver = false;
        int32_t bytes = 0;
        {
            VnStdLock guard(m_lock);
            if (!m_recording) {
                break;
            }
            bytes = recCollect(deliver);
            buffer = m_audioBuffer;
        }
        if (bytes <= 0) {
            break;
        }
        int64_t callbackTime = 0;
        if (deliver && buffer) {
            const int64_t start = perfCounter();
            // Runs without m_lock. The samples were already stored by recCollect, and recFinish
            // has not yet moved to the next header.
            buffer->DeliverRecordedSamples();
            callbackTime = perfCounter() - start;
        }
        VnStdLock guard(m_lock);
        if (recFinish(buffer) != 0) {
            WAVE_THREAD_TRACE(kTraceError, "RecProc() failed");
            break;
        }
        m_recordedBytes += static_cast<uint32_t>(bytes);
        if (callbackTime > 0 && callbackTime <= m_perfFreq) {
            // A decaying sum: each buffer adds its share of m_perfFreq and the old value keeps 99
            // percent. If every buffer adds 0.001, the figure settles at 0.1, the load over about
            // 100 buffers.
            m_avgCPULoad = static_cast<float>(callbackTime + m_playAcc) / m_perfFreq +
                           0.99f * m_avgCPULoad.load();
            m_playAcc = 0;
        }
        if (taken == 9) {
            WAVE_THREAD_TRACE(kTraceInfo, "failed to compensate for reduced MM-timer resolution");
        }
    }
    m_prevRecTime = now;
    VnStdLock guard(m_lock);
    checkRecordingRate(now);
}

// Looks at the next input header: 0 when nothing is ready, else its bytes;
// deliver says whether they went to the device buffer.
int32_t AudioDeviceWindowsWave::recCollect(bool& deliver) {
    deliver = false;
    if (!m_hWaveIn) {
        return 0;
    }
    if (m_recBufCount == kBuffers) {
        m_recBufCount = 0;
    }
    const uint32_t full = m_recChannels * 960u;
    const uint32_t bytes = m_hWaveIn->recordedBytes(m_recBufCount);
    if (bytes == 0) {
        return 0;
    }
    deliver = true;
    if (bytes != full) {
        // A partly filled buffer is left in place four times, each ending this tick's loop, to
        // give it time to fill. At the fifth sight its bytes are returned with deliver false, so
        // it is skipped without being stored.
        if (++m_partialBufferCount < 5) {
            return 0;
        }
        WAVE_UTILITY_TRACE(kTraceDebug, "nBytesRecorded=%d => don't use", static_cast<int>(bytes));
        deliver = false;
    }
    m_partialBufferCount = 0;
    if (deliver && m_audioBuffer) {
        const uint32_t frames = bytes / (m_recChannels * 2u);
        m_audioBuffer->StoreRecordedSamples(m_recBuffer[m_recBufCount], frames);
        // Counted before recordingBufferDelay, which subtracts this from the device position;
        // otherwise the block just read would still count as waiting.
        m_readSamples += frames;
        uint32_t written = 0, played = 0, read = 0, recorded = 0;
        const uint32_t playDelay = playoutBufferDelay(written, played);
        const uint32_t recDelay = recordingBufferDelay(read, recorded);
        const int32_t drift = m_control.useHeader <= 0
                                  ? waveClockDrift(played, recorded, m_plSampOld, m_rcSampOld)
                                  : 0;
        m_audioBuffer->SetDelays(playDelay, recDelay, drift);
        // No portable global key state; reading one would spy on others.
        m_audioBuffer->SetKeyPressed(false);
        m_sndCardPlayDelay = playDelay;
        m_sndCardRecDelay = recDelay;
    } else if (deliver) {
        // Without a device buffer the samples are dropped but still counted, so that the delay
        // does not grow.
        m_readSamples += bytes / (m_recChannels * 2u);
    }
    return static_cast<int32_t>(bytes);
}

// After a delivery: the level for automatic gain control, the put-back of
// an old buffer and the next header.
int32_t AudioDeviceWindowsWave::recFinish(AudioDeviceBuffer* buffer) {
    if (!m_hWaveIn) {
        WAVE_THREAD_TRACE(kTraceError, "input state has been modified during unlocked period");
        return -1;
    }
    if (m_AGC && buffer) {
        // Zero means that no change is wanted. The level is written under m_lock before the event
        // is set, so volumeSetter finds it when it wakes.
        const uint32_t level = buffer->RequestedMicLevel();
        if (level != 0) {
            WAVE_UTILITY_TRACE(kTraceStream, "AGC change of volume: => new=%u", level);
            m_newMicLevel = level;
            m_setVolumeEvent->Set();
        }
    }
    // With a delay of 4, the first four buffers are only counted and the fifth call puts the first
    // one back. The count then stops one above the delay.
    if (m_recDelayCount >= m_recPutBackDelay && !putBack()) {
        return -1;
    }
    if (m_recDelayCount <= m_recPutBackDelay) {
        ++m_recDelayCount;
    }
    ++m_recBufCount;
    return 0;
}

// Queues the buffer read m_recPutBackDelay periods ago again.
bool AudioDeviceWindowsWave::putBack() {
    // Adding kBuffers first keeps the subtraction from going below zero near the start of the
    // ring: index 2 with delay 4 gives kBuffers - 2.
    const uint32_t header = (m_recBufCount + kBuffers - m_recPutBackDelay) % kBuffers;
    memset(m_recBuffer[header], 0, kBufferBytes);
    const int rc = m_hWaveIn->addBuffer(header, m_recBuffer[header], m_recChannels * 960u);
    if (rc == 0) {
        return true;
    }
    WAVE_THREAD_TRACE(kTraceError, "waveInAddBuffer(%d) failed (err=%d)", static_cast<int>(header),
                      rc);
    WAVE_THREAD_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
    if (m_recPutBackDelay >= kMaxPutBackDelay) {
        if (m_recError) {
            WAVE_UTILITY_TRACE(kTraceWarning, "pending recording error exists");
        }
        m_recError = 1;
        WAVE_UTILITY_TRACE(kTraceError, "kRecordingError message posted: _recPutBackDelay=%u",
                           m_recPutBackDelay);
    } else {
        // One more period of delay makes the next call, with its index one higher, arrive at the
        // same header, so the refused buffer is tried again.
        ++m_recPutBackDelay;
        WAVE_THREAD_TRACE(kTraceError, "_recPutBackDelay increased to %d", m_recPutBackDelay);
    }
    return true;
}

// Returns the recorded but unread time in milliseconds and corrects for a device position that
// jumps back. It uses m_hWaveIn unchecked; recCollect has tested it under m_lock.
uint32_t AudioDeviceWindowsWave::recordingBufferDelay(uint32_t& read, uint32_t& recorded) {
    int rc = m_hWaveIn->position(&recorded);
    if (rc != 0) {
        WAVE_THREAD_TRACE(kTraceWarning, "waveInGetPosition() failed (err=%d)", rc);
    }
    read = m_readSamples;
    if (m_recSamplesOld > recorded && m_recSamplesOld - recorded > 64000) {
        WAVE_UTILITY_TRACE(kTraceDebug, "WRAP 1 (recDifference =%d)",
                           static_cast<int>(m_recSamplesOld - recorded));
        const uint32_t i = m_recSamplesOld > kWaveTwo31 ? 0 : waveTopBit(m_recSamplesOld);
        if (i == 0) {
            WAVE_UTILITY_TRACE(kTraceWarning, "AEC (_rec_samples_old %d recSamples %d)",
                               static_cast<int>(m_recSamplesOld), static_cast<int>(recorded));
        } else {
            // The counter wrapped below 32 bits, so the read count is lowered by the next power of
            // two above the old position. If the top bit is 26, that is 2 to the power of 27.
            m_readSamples -= 1u << (i + 1);
            read = m_readSamples;
            ++m_wrapCounter;
        }
    }
    if (m_wrapCounter <= 200) {
        const bool wrap2 = m_recSamplesOld > kWaveTwo31 && recorded < 96000;
        const bool wrap3 = m_recSamplesOld <= kWaveTwo31 && recorded < 96000 && read > kWaveTwo31;
        if (wrap2 || wrap3) {
            WAVE_UTILITY_TRACE(kTraceDebug,
                               wrap2 ? "WRAP 2 (_rec_samples_old %d recSamples %d)"
                                     : "WRAP 3 (readSamples %d recSamples %d)",
                               static_cast<int>(wrap2 ? m_recSamplesOld : read),
                               static_cast<int>(recorded));
            m_readSamplesOld = read;
            m_recSamplesOld = recorded;
            ++m_wrapCounter;
            // Unsigned subtraction gives the right distance across the wrap: recorded 100 and read
            // 4294966916 differ by 480 frames. m_wrapCounter is not cleared on this path, so more
            // than 200 such results in a row lead to the resync below.
            return (recorded - read) / kWaveFramesPerMs;
        }
    }
    m_readSamplesOld = m_readSamples;
    m_recSamplesOld = recorded;
    uint32_t result = (recorded - m_readSamples) / kWaveFramesPerMs;
    // A read count ahead of the position also lands here, since the unsigned difference becomes
    // huge. Both counts are set to the current position and 20 ms is reported instead.
    if (result > 2000 || m_wrapCounter > 200) {
        WAVE_UTILITY_TRACE(kTraceWarning, "msec_read error (res %d wrapCounter %d)",
                           static_cast<int>(result), m_wrapCounter);
        rc = m_hWaveIn->position(&recorded);
        if (rc != 0) {
            WAVE_THREAD_TRACE(kTraceWarning, "waveInGetPosition failed (mmr=%d)", rc);
        }
        m_readSamples = m_readSamplesOld = m_recSamplesOld = recorded;
        result = 20;
    }
    m_wrapCounter = 0;
    return result;
}

// Two limits, with m_lock held by the caller. More than 240000 frames, or 500 full buffers, should
// arrive within 5700 ms, else a warning is set. If that amount is not reached for over 8000 ms, an
// error is set and the wait starts anew.
void AudioDeviceWindowsWave::checkRecordingRate(uint32_t now) {
    if (m_recordedBytes / (m_recChannels * 2u) > 240000) {
        if (now - m_prevRecByteCheckTime > 5700) {
            if (m_recWarning) {
                WAVE_UTILITY_TRACE(kTraceWarning, "pending recording warning exists");
            }
            m_recWarning = 1;
            WAVE_UTILITY_TRACE(kTraceWarning,
                               "kRecordingWarning message posted: time-_prevRecByteCheckTime=%d",
                               static_cast<int>(now - m_prevRecByteCheckTime));
        }
        m_recordedBytes = 0;
        m_prevRecByteCheckTime = now;
    }
    if (now - m_prevRecByteCheckTime > 8000) {
        if (m_recError) {
            WAVE_UTILITY_TRACE(kTraceWarning, "pending recording error exists");
        }
        m_recError = 1;
        WAVE_UTILITY_TRACE(kTraceError,
                           "kRecordingError message posted: time-_prevRecByteCheckTime=%d",
                           static_cast<int>(now - m_prevRecByteCheckTime));
        m_prevRecByteCheckTime = now;
    }
}

// The sixth late tick in a row restarts the timer. Setting the count to -20 then demands 26 more
// late ones before a second restart, and after two there are no more until a tick comes in under 8
// ms.
void AudioDeviceWindowsWave::checkTimer(uint32_t now) {
    if (now - m_prevTimerCheckTime < 8) {
        m_timerFaults = 0;
        m_timerRestarts = 0;
    } else if (++m_timerFaults > 5 && m_timerRestarts < 2) {
        WAVE_UTILITY_TRACE(kTraceWarning, " timer issue detected => timer is restarted");
        m_timeEvent->StopTimer();
        m_timeEvent->StartTimer(true, 2);
        ++m_timerRestarts;
        m_timerFaults = -20;
    }
    m_prevTimerCheckTime = now;
}

// The wait doubles as the polling period: a timeout is the normal case and reads the level once a
// second, while a signal means shutdown.
bool AudioDeviceWindowsWave::volumeGetter() {
    const EventTypeWrapper r = m_getVolumeShutdown->Wait(1000);
    if (r == kEventSignaled || m_volumeThreadsEnd) {
        return false;
    }
    if (r != kEventTimeout) {
        WAVE_THREAD_TRACE(kTraceWarning, "  unknown wait termination on get volume thread");
        return false;
    }
    uint32_t level = 0;
    if (m_AGC && MicrophoneVolume(level) == 0) {
        VnStdLock guard(m_lock);
        if (m_audioBuffer) {
            m_audioBuffer->SetMicLevel(level);
        }
    }
    return true;
}

bool AudioDeviceWindowsWave::volumeSetter() {
    // Either event ends the wait; the shutdown flag tells them apart.
    const EventTypeWrapper r = m_setVolumeEvent->Wait(1000);
    if (m_volumeThreadsEnd) {
        return false;
    }
    if (r == kEventTimeout) {
        return true;
    }
    if (r != kEventSignaled) {
        WAVE_THREAD_TRACE(kTraceWarning, "  unknown wait termination on set volume thread");
        return false;
    }
    uint32_t level = 0;
    {
        VnStdLock guard(m_lock);
        // Only the newest level is applied; a request overwritten before this read is lost, which
        // does no harm as the later one replaces it.
        level = m_newMicLevel;
    }
    if (SetMicrophoneVolume(level) == -1) {
        WAVE_THREAD_TRACE(kTraceWarning,
                          "  the required modification of the microphone volume failed");
    }
    return true;
}

#undef WAVE_THREAD_TRACE
#undef WAVE_UTILITY_TRACE

}  // namespace vn
}  // namespace webrtc
