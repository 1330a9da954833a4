/*
 * Carries 16-bit audio between the device's threads and the registered AudioTransport, one block
 * per direction at a time. For capture, StoreRecordedSamples copies a block in and
 * DeliverRecordedSamples hands it to the transport with the latest delays, microphone level and
 * key state. For playout, RequestPlayoutSamples has the transport fill the play buffer and
 * GetPlayoutData then copies it out, so each pair must be called in that order. m_lock guards
 * formats, block sizes and the dump files, while m_callbackLock guards the transport pointer and
 * stays held during calls into it. Where both are held, m_callbackLock is taken first.
 */
#include "media/audio/audio_device/audio_device_buffer.h"

#include <cstring>

#include "media/audio/audio_device/file_wrapper.h"
#include "media/audio/audio_device/trace.h"

namespace webrtc {
inline namespace vn {

namespace {

// Calls of SetDelays between two high-delay warnings.
constexpr int32_t kHighDelayInterval = 500;
// Compared with the sum of both delays and strictly: 150 + 150 ms stays quiet, 200 + 101 ms warns.
constexpr uint32_t kHighDelayMs = 300;

}  // namespace

// The other methods use both file wrappers without a null check, so they must be created here,
// even though a file is opened only when a recording starts.
AudioDeviceBuffer::AudioDeviceBuffer() {
    VnStdLock hold(m_lock);
    m_recFile.reset(FileWrapper::Create());
    m_playFile.reset(FileWrapper::Create());
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s created",
               "webrtc::AudioDeviceBuffer::AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s destroyed",
               "webrtc::AudioDeviceBuffer::~AudioDeviceBuffer");
    VnStdLock hold(m_lock);
    m_recFile->Flush();
    m_recFile->CloseFile();
    m_playFile->Flush();
    m_playFile->CloseFile();
}

void AudioDeviceBuffer::SetId(int32_t id) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, id, "AudioDeviceBuffer::SetId(id=%d)", id);
    m_id = id;
}

// Both callers of the transport hold m_callbackLock for the whole call, so this waits for a
// callback in progress. Once it returns, the previous transport gets no further calls from this
// buffer and its owner may destroy it.
int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback) {
    VnStdLock hold(m_callbackLock);
    m_transport = audioCallback;
    return 0;
}

int32_t AudioDeviceBuffer::InitPlayout() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::InitPlayout");
    return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::InitRecording");
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id,
               "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
    VnStdLock hold(m_lock);
    m_recSampleRate = fsHz;
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id,
               "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
    VnStdLock hold(m_lock);
    m_playSampleRate = fsHz;
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id,
               "AudioDeviceBuffer::SetRecordingChannels(channels=%u)", channels);
    VnStdLock hold(m_lock);
    m_recChannels = channels;
    // Bytes for one sample on every channel, so 4 for stereo. SetRecordingChannelSelection
    // overwrites this value, so it has to come after the channel count is set.
    m_recBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id,
               "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)", channels);
    VnStdLock hold(m_lock);
    m_playChannels = channels;
    m_playBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

// Mono is refused because there is no pair to choose from. Keeping one side halves the stored
// frame from 4 to 2 bytes, but m_recChannels keeps its value and is still what the transport is
// told.
int32_t AudioDeviceBuffer::SetRecordingChannelSelection(ChannelType channel) {
    VnStdLock hold(m_lock);
    if (m_recChannels == 1) {
        return -1;
    }
    m_recChannelSelection = channel;
    m_recBytesPerSample = channel == kRecordBoth ? 4 : 2;
    return 0;
}

int32_t AudioDeviceBuffer::RecordingChannelSelection(ChannelType& channel) {
    VnStdLock hold(m_lock);
    channel = m_recChannelSelection;
    return 0;
}

uint32_t AudioDeviceBuffer::RecordingSampleRate() {
    VnStdLock hold(m_lock);
    return m_recSampleRate;
}

uint32_t AudioDeviceBuffer::PlayoutSampleRate() {
    VnStdLock hold(m_lock);
    return m_playSampleRate;
}

uint8_t AudioDeviceBuffer::RecordingChannels() {
    VnStdLock hold(m_lock);
    return m_recChannels;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() {
    VnStdLock hold(m_lock);
    return m_playChannels;
}

// The level goes to the transport with the next delivered block; the level it asks for in return
// is read through RequestedMicLevel.
int32_t AudioDeviceBuffer::SetMicLevel(uint32_t level) {
    m_currentMicLevel = level;
    return 0;
}

uint32_t AudioDeviceBuffer::RequestedMicLevel() const {
    return m_newMicLevel;
}

int32_t AudioDeviceBuffer::SetKeyPressed(bool pressed) {
    m_keyPressed = pressed;
    return 0;
}

// Closes the current dump first, so a second start switches to the new file. The dump is
// headerless: StoreRecordedSamples appends the raw samples left after channel selection.
int32_t AudioDeviceBuffer::StartInputFileRecording(const char* fileName) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::StartInputFileRecording");
    VnStdLock hold(m_lock);
    m_recFile->Flush();
    m_recFile->CloseFile();
    return m_recFile->OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::StopInputFileRecording");
    VnStdLock hold(m_lock);
    m_recFile->Flush();
    m_recFile->CloseFile();
    return 0;
}

// The dump is written by GetPlayoutData, so it holds the blocks the device fetched; a block that
// is requested but not fetched does not appear in it.
int32_t AudioDeviceBuffer::StartOutputFileRecording(const char* fileName) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::StartOutputFileRecording");
    VnStdLock hold(m_lock);
    m_playFile->Flush();
    m_playFile->CloseFile();
    return m_playFile->OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceBuffer::StopOutputFileRecording");
    VnStdLock hold(m_lock);
    m_playFile->Flush();
    m_playFile->CloseFile();
    return 0;
}

int32_t AudioDeviceBuffer::StoreRecordedSamples(const void* audioBuffer, uint32_t nSamples) {
    VnStdLock hold(m_lock);
    if (m_recBytesPerSample == 0 || !audioBuffer) {
        return -1;
    }
    // Multiplied in 64 bits so that a huge count cannot wrap to a small size and pass the limit
    // check. The members change only after that check, so a refused block leaves the earlier one
    // in place.
    const uint64_t size = uint64_t{nSamples} * m_recBytesPerSample;
    if (size > kMaxBufferSizeBytes) {
        return -1;
    }
    m_recSamples = nSamples;
    m_recSize = static_cast<uint32_t>(size);
    if (m_recChannelSelection == kRecordBoth) {
        memcpy(m_recBuffer, audioBuffer, m_recSize);
    } else {
        const auto* source = static_cast<const uint8_t*>(audioBuffer);
        // The source is interleaved stereo with 4 bytes per frame, the right sample 2 bytes in.
        // For the right side, frame 3 is read from byte 14 and stored at byte 6. The caller must
        // therefore supply 4 bytes per frame, twice what m_recSize counts here.
        const size_t offset = m_recChannelSelection == kRecordRight ? 2 : 0;
        for (uint32_t i = 0; i < nSamples; ++i) {
            memcpy(m_recBuffer + 2 * i, source + 4 * i + offset, 2);
        }
    }
    if (m_recFile->Open()) {
        m_recFile->Write(m_recBuffer, static_cast<int>(m_recSize));
    }
    return 0;
}

void AudioDeviceBuffer::SetDelays(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift) {
    // After a warning the next 500 calls only count, so the 501st is the first that can warn
    // again. The counter then rests at the limit until a high delay arrives, which is reported at
    // once.
    if (m_highDelayCounter < kHighDelayInterval) {
        ++m_highDelayCounter;
    } else if (uint64_t{playDelayMS} + recDelayMS > kHighDelayMs) {
        m_highDelayCounter = 0;
        if (webrtc_log_severity_enabled(LS_WARNING)) {
            webrtc_log_message message;
            webrtc_log_message_open(&message, __FILE__, __LINE__, LS_WARNING);
            message.stream << "High audio device delay reported (render=" << playDelayMS
                           << " ms, capture=" << recDelayMS << " ms)";
            webrtc_log_message_close(&message);
        }
    }
    m_playDelayMS = playDelayMS;
    m_recDelayMS = recDelayMS;
    m_clockDrift = clockDrift;
}

int32_t AudioDeviceBuffer::DeliverRecordedSamples() {
    // The capture thread alone writes the record buffer, so the block read
    // here under the transport lock is the one it stored last.
    VnStdLock callback(m_callbackLock);
    uint32_t rate, samples;
    uint8_t bytes, channels;
    const uint8_t* buffer;
    {
        // The format is copied out and m_lock released before the transport runs, so a slow
        // callback does not block the setters or the playout side.
        VnStdLock hold(m_lock);
        rate = m_recSampleRate;
        samples = m_recSamples;
        bytes = m_recBytesPerSample;
        channels = m_recChannels;
        buffer = m_recBuffer;
    }
    if (rate == 0 || samples == 0 || bytes == 0 || channels == 0) {
        return -1;
    }
    if (!m_transport) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                   "failed to deliver recorded data (AudioTransport does not exist)");
        return 0;
    }
    uint32_t newLevel = 0;
    // The transport gets one total delay: 40 ms of playout and 10 ms of capture arrive as 50.
    const int32_t rc = m_transport->RecordedDataIsAvailable(
        buffer, samples, bytes, channels, rate, m_playDelayMS + m_recDelayMS, m_clockDrift,
        m_currentMicLevel, m_keyPressed, newLevel);
    // A result of -1 keeps the previously requested level. With any other result, a transport that
    // leaves newLevel alone requests 0.
    if (rc != -1) {
        m_newMicLevel = newLevel;
    }
    return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutSamples(uint32_t nSamples) {
    uint8_t bytes, channels;
    uint32_t rate;
    uint8_t* buffer;
    {
        VnStdLock hold(m_lock);
        if (m_playChannels == 0 || m_playSampleRate == 0 || m_playBytesPerSample == 0) {
            return -1;
        }
        const uint64_t size = uint64_t{nSamples} * m_playBytesPerSample;
        m_playSamples = nSamples;
        // The size is recorded before the limit check so that GetPlayoutData refuses an oversized
        // block as well. It saturates because plain truncation could look valid: 0x40000001
        // samples of 4 bytes would become 4.
        m_playSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        if (size > kMaxBufferSizeBytes) {
            return -1;
        }
        bytes = m_playBytesPerSample;
        channels = m_playChannels;
        rate = m_playSampleRate;
        buffer = m_playBuffer;
    }
    // Taken only after m_lock is released. DeliverRecordedSamples takes m_lock while holding
    // m_callbackLock, so nesting them the other way round here could deadlock the two threads.
    VnStdLock callback(m_callbackLock);
    if (!m_transport) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, m_id,
                   "failed to feed data to playout (AudioTransport does not exist)");
        return 0;
    }
    uint32_t delivered = 0;
    // A failure is only traced; the caller still gets the count the transport reported, which is 0
    // if it set none.
    if (m_transport->NeedMorePlayData(nSamples, bytes, channels, rate, buffer, delivered) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id, "NeedMorePlayData() failed");
    }
    return static_cast<int32_t>(delivered);
}

// Copies the size set by the last RequestPlayoutSamples, not the count the transport delivered,
// and returns the requested count. The destination needs room for all of it: 480 stereo samples
// take 1920 bytes.
int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
    VnStdLock hold(m_lock);
    if (m_playSize > kMaxBufferSizeBytes) {
        Trace::Add(kTraceError, kTraceUtility, m_id,
                   "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
                   static_cast<int>(m_playSize));
        return -1;
    }
    if (!audioBuffer) {
        return -1;
    }
    memcpy(audioBuffer, m_playBuffer, m_playSize);
    if (m_playFile->Open()) {
        m_playFile->Write(m_playBuffer, static_cast<int>(m_playSize));
    }
    return static_cast<int32_t>(m_playSamples);
}

}  // namespace vn
}  // namespace webrtc
