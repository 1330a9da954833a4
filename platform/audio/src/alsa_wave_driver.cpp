/*
 * Plays and records 16-bit PCM through ALSA and presents one ALSA mixer as wave-style lines and
 * controls. The factory probes one configured device and returns a driver, which checks target and
 * format, opens a PCM and wraps it in an output or input stream. The code starts no thread of its
 * own: a stream's queue moves only when its methods are called, because they pump frames between
 * the queued buffers and the non-blocking PCM. Buffers are queued as pointers, so the caller's
 * memory must stay valid until they are played, filled or dropped by a reset.
 */
#include "platform/audio/alsa_wave_driver.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/audio_error.h"

// This layer sits below common/: VnStdMutex and std::lock_guard stand in for
// the annotated wrappers.

namespace VnAudio {

namespace {

// The one sample rate query() accepts; any other is refused before a PCM is opened.
constexpr uint32_t kRate = 48000;
// Mixer line and control identifiers of the one ALSA mixer.
constexpr uint32_t kSpeakerLine = 0x10;
// Like kMicrophoneSource, a source line without controls of its own; controls() lists them only
// for the two destination lines.
constexpr uint32_t kWaveOutSource = 0x11;
constexpr uint32_t kWaveInLine = 0x20;
constexpr uint32_t kMicrophoneSource = 0x21;
// The order of these four ids matters: elemOf() takes those up to kSpeakerMute as playback, and
// values() and setValue() refuse ids outside kSpeakerVolume to kMicMute.
constexpr uint32_t kSpeakerVolume = 1;
constexpr uint32_t kSpeakerMute = 2;
constexpr uint32_t kMicVolume = 3;
constexpr uint32_t kMicMute = 4;
constexpr uint32_t kSrcWaveOut = 0x1008;

// The ALSA library prints its own errors to standard error (a machine
// without a sound card gets a page of configuration complaints on every
// attempt); its callers here report each failure by its code instead.
void alsaLibraryError(const char*, int, const char*, int, const char*, ...) {}

// The handler is global to the ALSA library, so it is set once, by whichever of openPcm() and the
// factory runs first.
void quietAlsaLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsaLibraryError); });
}

// Opens and configures a PCM. *out is set only on success, and the caller then owns the handle.
int openPcm(const std::string& name, snd_pcm_stream_t dir, const PcmFormat& f, uint32_t bufferMs,
            snd_pcm_t** out) {
    quietAlsaLibrary();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode lets pump() run under the stream's lock: a full or empty PCM answers
    // -EAGAIN instead of putting the caller to sleep.
    if (snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK) < 0) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    // The 1 lets ALSA resample in software when the hardware lacks the rate. The latency is in
    // microseconds, so a bufferMs of 100 is passed as 100000.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                           f.rate, 1, bufferMs * 1000) < 0) {
        snd_pcm_close(pcm);
        return VN_AUDIO_E_UNSUPPORTED_FORMAT;
    }
    *out = pcm;
    return 0;
}

// One caller buffer in a stream's queue. For output, sent counts frames handed to the PCM; for
// input it counts frames recorded so far, and end stays 0.
struct Pending {
    uint32_t header;
    // Borrowed from the caller, not copied; the input stream casts the const away to write through
    // it.
    const uint8_t* data;
    uint32_t frames;
    uint32_t sent;
    uint64_t end;  // cumulative frame at the buffer's end
};

// Playback stream over one PCM. Its running totals keep m_played <= m_sentTotal <= m_written, and
// a buffer is finished once m_played reaches its end.
class AlsaOut final : public WaveOutStream {
public:
    AlsaOut(snd_pcm_t* pcm, uint32_t index, const PcmFormat& f)
        : m_pcm(pcm), m_index(index), m_frameBytes(2u * f.channels) {}
    ~AlsaOut() override { snd_pcm_close(m_pcm); }
    // Queues the buffer and hands over at once what the PCM has room for; the rest goes out during
    // later calls to write(), queued() or position(). Once m_failed is set it stays set, and
    // further writes are refused.
    int write(uint32_t header, const uint8_t* data, uint32_t bytes) override {
        if (!data) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_lock);
        if (m_failed) {
            return VN_AUDIO_E_BACKEND;
        }
        // Bytes beyond the last whole frame are cut off: 10 bytes of stereo make 2 frames.
        const uint32_t frames = bytes / m_frameBytes;
        // Raised first so that the total is this buffer's end: with 480 frames written before, a
        // 480-frame buffer gets end 960.
        m_written += frames;
        m_queue.push_back({header, data, frames, 0, m_written});
        pump();
        return m_failed ? VN_AUDIO_E_BACKEND : 0;
    }
    // Polling this also feeds the PCM, since it pumps first. A buffer counts as queued until its
    // last frame is played, not just sent.
    bool queued(uint32_t header) override {
        VnStdLock g(m_lock);
        pump();
        return std::any_of(m_queue.begin(), m_queue.end(),
                           [&](const Pending& p) { return p.header == header; });
    }
    // Counts from the opening of the stream and wraps at 32 bits. The value is filled in even when
    // a failed PCM makes the call return an error.
    int position(uint32_t* frames) override {
        if (!frames) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_lock);
        pump();
        *frames = static_cast<uint32_t>(m_played);
        return m_failed ? VN_AUDIO_E_BACKEND : 0;
    }
    // Drops unplayed sound and the queue. Both totals jump to m_written, so position() counts the
    // dropped frames as played and the ends of later buffers still line up.
    int reset() override {
        VnStdLock g(m_lock);
        snd_pcm_drop(m_pcm);
        // Dropping leaves the PCM in a state that takes no writes; preparing it makes the next
        // write() possible.
        snd_pcm_prepare(m_pcm);
        m_queue.clear();
        m_sentTotal = m_written;
        m_played = m_written;
        return 0;
    }
    uint32_t deviceIndex() const override { return m_index; }

private:
    // Hands queued frames to the PCM as far as it takes them, then works out
    // what was played. Lock held.
    void pump() {
        // Buffers already sent in full stay here until played; the inner loop passes over them
        // because sent equals frames.
        for (auto& p : m_queue) {
            while (p.sent < p.frames) {
                const snd_pcm_sframes_t n = snd_pcm_writei(
                    m_pcm, p.data + static_cast<size_t>(p.sent) * m_frameBytes, p.frames - p.sent);
                if (n == -EAGAIN) {
                    // The PCM is full. Leaving both loops keeps later buffers from overtaking this
                    // one, and the rest waits for the next pump().
                    goto sent;
                }
                if (n < 0) {
                    // Recovers from an underrun or a suspend and then retries the same frames; the
                    // 1 keeps ALSA from printing a message.
                    if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) {
                        m_failed = true;
                        goto sent;
                    }
                    continue;
                }
                p.sent += static_cast<uint32_t>(n);
                m_sentTotal += static_cast<uint64_t>(n);
            }
        }
    sent:
        // Playback starts with the first frames, not once the buffer is full.
        if (m_sentTotal > m_played && snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED) {
            snd_pcm_start(m_pcm);
        }
        snd_pcm_sframes_t delay = 0;
        // The delay is what the PCM still holds unplayed. A PCM that is only prepared has not
        // played what is outstanding, so all of it counts as delay; in other stopped states, such
        // as after an underrun, a delay of 0 counts everything sent as played.
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING || snd_pcm_delay(m_pcm, &delay) < 0 ||
            delay < 0) {
            delay = snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED
                        ? static_cast<snd_pcm_sframes_t>(m_sentTotal - m_played)
                        : 0;
        }
        // The cap keeps the unsigned subtraction below from wrapping. With 960 frames sent and a
        // delay of 480, m_played becomes 480 and a buffer ending at 480 leaves the queue.
        const uint64_t d = std::min<uint64_t>(static_cast<uint64_t>(delay), m_sentTotal);
        // The maximum keeps the position from stepping back when the PCM reports a larger delay
        // than before.
        m_played = std::max(m_played, m_sentTotal - d);
        while (!m_queue.empty() && m_queue.front().end <= m_played) {
            m_queue.pop_front();
        }
    }
    VnStdMutex m_lock;
    snd_pcm_t* const m_pcm;  // owned
    const uint32_t m_index;
    const uint32_t m_frameBytes;
    std::deque<Pending> m_queue;
    uint64_t m_written = 0;
    uint64_t m_sentTotal = 0;
    uint64_t m_played = 0;
    bool m_failed = false;
};

// Capture stream over one PCM. Buffers fill in the order they were added; a finished one moves
// from m_queue to m_done, where its byte count stays until the same header is added again.
class AlsaIn final : public WaveInStream {
public:
    AlsaIn(snd_pcm_t* pcm, uint32_t index, const PcmFormat& f)
        : m_pcm(pcm), m_index(index), m_frameBytes(2u * f.channels) {}
    ~AlsaIn() override { snd_pcm_close(m_pcm); }
    int addBuffer(uint32_t header, uint8_t* data, uint32_t bytes) override {
        // A buffer without room for one frame is refused, since it could never make progress at
        // the head of the queue.
        if (!data || bytes < m_frameBytes) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_lock);
        // Clears the count from the header's last use, or recordedBytes() would report the reused
        // buffer as done at once.
        m_done.erase(header);
        m_queue.push_back({header, data, bytes / m_frameBytes, 0, 0});
        return 0;
    }
    // Returns 0 while the buffer is still filling, and also for an unknown header or a buffer
    // flushed with nothing in it.
    uint32_t recordedBytes(uint32_t header) override {
        VnStdLock g(m_lock);
        pump();
        auto it = m_done.find(header);
        return it == m_done.end() ? 0 : it->second;
    }
    int start() override {
        VnStdLock g(m_lock);
        // A PCM starts only from the prepared state, and stop() leaves it dropped, so a restart
        // has to prepare it again.
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) {
            snd_pcm_prepare(m_pcm);
        }
        m_started = snd_pcm_start(m_pcm) >= 0;
        return m_started ? 0 : VN_AUDIO_E_BACKEND;
    }
    int stop() override {
        VnStdLock g(m_lock);
        // Fetches frames already captured before the drop discards them. It has to run before
        // m_started is cleared, because pump() does nothing after that.
        pump();
        m_started = false;
        snd_pcm_drop(m_pcm);
        // Only the head buffer is given back; those behind it stay queued for the next start().
        flushHead();
        return 0;
    }
    int reset() override {
        VnStdLock g(m_lock);
        m_started = false;
        snd_pcm_drop(m_pcm);
        // Each buffer is given back with what it holds, 0 bytes for those not reached yet. Unlike
        // stop(), this does not fetch the frames left in the PCM.
        while (!m_queue.empty()) {
            flushHead();
        }
        return 0;
    }
    int position(uint32_t* frames) override {
        if (!frames) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_lock);
        pump();
        // Frames waiting in the PCM count as recorded too. A negative error from snd_pcm_avail
        // counts as 0.
        snd_pcm_sframes_t avail = m_started ? snd_pcm_avail(m_pcm) : 0;
        *frames =
            static_cast<uint32_t>(m_captured + static_cast<uint64_t>(std::max<long>(avail, 0)));
        return 0;
    }
    uint32_t deviceIndex() const override { return m_index; }

private:
    // A partly filled head buffer leaves the queue with what it holds.
    void flushHead() {
        if (m_queue.empty()) {
            return;
        }
        // Stored in bytes: 240 stereo frames become 960.
        m_done[m_queue.front().header] = m_queue.front().sent * m_frameBytes;
        m_queue.pop_front();
    }
    // Reads what the PCM holds into the queued buffers; without a buffer the
    // frames are dropped, as a driver without room does, one scratch block
    // per call (a PCM that never runs dry, such as "null", would otherwise
    // keep the call here for ever). Lock held.
    void pump() {
        bool dropped = false;
        while (m_started) {
            uint8_t* to = m_scratch;
            // The scratch block's 1920 bytes hold 480 stereo or 960 mono frames.
            uint32_t room = sizeof(m_scratch) / m_frameBytes;
            if (m_queue.empty()) {
                if (dropped) {
                    return;
                }
                dropped = true;
            } else {
                Pending& p = m_queue.front();
                to = const_cast<uint8_t*>(p.data) + static_cast<size_t>(p.sent) * m_frameBytes;
                room = p.frames - p.sent;
            }
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, to, room);
            if (n == -EAGAIN || n == 0) {
                return;
            }
            if (n < 0) {
                // Recovery from an overrun only prepares the PCM, so capture has to be started
                // again. If either step fails, clearing m_started ends the loop.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0 ||
                    snd_pcm_start(m_pcm) < 0) {
                    m_started = false;
                }
                continue;
            }
            // Dropped frames are counted as well, so position() follows what the device captured
            // and not what the buffers received.
            m_captured += static_cast<uint64_t>(n);
            if (!m_queue.empty()) {
                Pending& p = m_queue.front();
                p.sent += static_cast<uint32_t>(n);
                if (p.sent == p.frames) {
                    flushHead();
                }
            }
        }
    }
    VnStdMutex m_lock;
    snd_pcm_t* const m_pcm;  // owned
    const uint32_t m_index;
    const uint32_t m_frameBytes;
    bool m_started = false;
    uint64_t m_captured = 0;
    std::deque<Pending> m_queue;
    std::map<uint32_t, uint32_t> m_done;
    uint8_t m_scratch[1920];
};

// Driver over the device lists and the mixer named in the configuration; device indexes are places
// in those lists. The mixer is optional: without it the streams still work and mixerCount() is 0.
class AlsaDriver final : public WaveDriver {
public:
    explicit AlsaDriver(const AlsaWaveConfig& c) : m_config(c) { openMixer(); }
    ~AlsaDriver() override {
        if (m_mixer) {
            snd_mixer_close(m_mixer);
        }
    }
    const char* name() const override { return "alsa"; }
    uint32_t deviceCount(Direction d) override { return static_cast<uint32_t>(names(d).size()); }
    int caps(Direction d, uint32_t index, WaveCaps* out) override {
        if (!out || index >= names(d).size()) {
            return VN_AUDIO_E_INVALID;
        }
        out->name = names(d)[index];
        out->formats = kWaveFormat48Mono16 | kWaveFormat48Stereo16;
        out->channels = 2;
        out->support = 0;  // no wave-out volume: the mixer has it
        return 0;
    }
    // Does not open the PCM, so openOut() and openIn() can still fail after a 0 from here.
    int query(Direction d, WaveTarget target, uint32_t index, const PcmFormat& f) override {
        if (resolve(d, target, index) < 0) {
            return VN_AUDIO_E_NOT_FOUND;
        }
        return f.rate == kRate && (f.channels == 1 || f.channels == 2)
                   ? 0
                   : VN_AUDIO_E_UNSUPPORTED_FORMAT;
    }
    int openOut(WaveTarget target, uint32_t index, const PcmFormat& f,
                std::unique_ptr<WaveOutStream>* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        if (int rc = query(Direction::Render, target, index, f)) {
            return rc;
        }
        // Cannot be negative here, because query() has just resolved the same target against the
        // same constant list.
        const auto i = static_cast<uint32_t>(resolve(Direction::Render, target, index));
        snd_pcm_t* pcm = nullptr;
        if (int rc =
                openPcm(m_config.outputs[i], SND_PCM_STREAM_PLAYBACK, f, m_config.bufferMs, &pcm)) {
            return rc;
        }
        *out = std::make_unique<AlsaOut>(pcm, i, f);
        return 0;
    }
    int openIn(WaveTarget target, uint32_t index, const PcmFormat& f,
               std::unique_ptr<WaveInStream>* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        if (int rc = query(Direction::Capture, target, index, f)) {
            return rc;
        }
        const auto i = static_cast<uint32_t>(resolve(Direction::Capture, target, index));
        snd_pcm_t* pcm = nullptr;
        if (int rc =
                openPcm(m_config.inputs[i], SND_PCM_STREAM_CAPTURE, f, m_config.bufferMs, &pcm)) {
            return rc;
        }
        *out = std::make_unique<AlsaIn>(pcm, i, f);
        return 0;
    }
    int outVolume(uint32_t, uint32_t*) override { return VN_AUDIO_E_UNSUPPORTED; }
    int setOutVolume(uint32_t, uint32_t) override { return VN_AUDIO_E_UNSUPPORTED; }
    // Monotonic time cut to 32 bits. It wraps after about 49.7 days, so compare two values by
    // their unsigned difference.
    uint32_t nowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    }
    uint32_t mixerCount() override { return m_mixer ? 1 : 0; }
    int mixerName(uint32_t mixer, std::string* out) override {
        if (!out || mixer >= mixerCount()) {
            return VN_AUDIO_E_INVALID;
        }
        *out = m_config.mixer;
        return 0;
    }
    int mixerOf(Direction d, uint32_t deviceIndex, uint32_t* mixer) override {
        if (!mixer || deviceIndex >= names(d).size()) {
            return VN_AUDIO_E_INVALID;
        }
        if (!m_mixer) {
            return VN_AUDIO_E_NOT_FOUND;
        }
        *mixer = 0;
        return 0;
    }
    int destinations(uint32_t mixer, std::vector<MixerLine>* out) override;
    int sources(uint32_t mixer, uint32_t destinationId, std::vector<MixerLine>* out) override;
    int controls(uint32_t mixer, uint32_t lineId, std::vector<MixerControl>* out) override;
    int values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* out) override;
    int setValue(uint32_t mixer, uint32_t controlId, uint32_t value) override;

private:
    const std::vector<std::string>& names(Direction d) const {
        return d == Direction::Render ? m_config.outputs : m_config.inputs;
    }
    // Gives a place in the device list, or -1. For a target other than WaveTarget::Index the first
    // entry is used and index is ignored.
    int64_t resolve(Direction d, WaveTarget target, uint32_t index) const {
        const auto& l = names(d);
        if (target != WaveTarget::Index) {
            return l.empty() ? -1 : 0;
        }
        return index < l.size() ? static_cast<int64_t>(index) : -1;
    }
    void openMixer();
    // Null when the mixer has no element for that side; values() and setValue() turn that into
    // VN_AUDIO_E_INVALID.
    snd_mixer_elem_t* elemOf(uint32_t controlId) const {
        return controlId <= kSpeakerMute ? m_playback : m_capture;
    }

    const AlsaWaveConfig m_config;
    VnStdMutex m_lock;
    snd_mixer_t* m_mixer = nullptr;          // owned
    snd_mixer_elem_t* m_playback = nullptr;  // the mixer's
    snd_mixer_elem_t* m_capture = nullptr;   // the mixer's
};

void AlsaDriver::openMixer() {
    // Each failure here leaves m_mixer null, which the rest of the driver reads as having no
    // mixer; the driver itself still comes up.
    if (snd_mixer_open(&m_mixer, 0) < 0) {
        m_mixer = nullptr;
        return;
    }
    // These steps depend on their order: the elements walked below exist only after the load.
    if (snd_mixer_attach(m_mixer, m_config.mixer.c_str()) < 0 ||
        snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0) {
        snd_mixer_close(m_mixer);
        m_mixer = nullptr;
        return;
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
        const std::string n = snd_mixer_selem_get_name(e);
        // The first element with a playback volume is taken and gives way to one named Master. Of
        // PCM, Master and Speaker, in that order, Master is kept. Capture is chosen the same way.
        if (snd_mixer_selem_has_playback_volume(e) && (!m_playback || n == "Master")) {
            m_playback = e;
        }
        if (snd_mixer_selem_has_capture_volume(e) && (!m_capture || n == "Capture")) {
            m_capture = e;
        }
    }
}

int AlsaDriver::destinations(uint32_t mixer, std::vector<MixerLine>* out) {
    if (!out || mixer >= mixerCount()) {
        return VN_AUDIO_E_INVALID;
    }
    out->clear();
    if (m_playback) {
        out->push_back({kSpeakerLine, kMixerDstSpeakers, kMixerLineActive, 1, 2,
                        snd_mixer_selem_get_name(m_playback)});
    }
    if (m_capture) {
        out->push_back({kWaveInLine, kMixerDstWaveIn, kMixerLineActive, 1, 2,
                        snd_mixer_selem_get_name(m_capture)});
    }
    return 0;
}

int AlsaDriver::sources(uint32_t mixer, uint32_t destinationId, std::vector<MixerLine>* out) {
    if (!out || mixer >= mixerCount()) {
        return VN_AUDIO_E_INVALID;
    }
    out->clear();
    if (destinationId == kSpeakerLine && m_playback) {
        out->push_back({kWaveOutSource, kSrcWaveOut, kMixerLineActive, 0, 0, "Wave"});
    } else if (destinationId == kWaveInLine && m_capture) {
        out->push_back({kMicrophoneSource, kMixerSrcMicrophone, kMixerLineActive, 0, 0, "Mic"});
    } else {
        return VN_AUDIO_E_NOT_FOUND;
    }
    return 0;
}

// A source line or an unknown line gives success with an empty list, unlike sources(), which
// reports VN_AUDIO_E_NOT_FOUND.
int AlsaDriver::controls(uint32_t mixer, uint32_t lineId, std::vector<MixerControl>* out) {
    if (!out || mixer >= mixerCount()) {
        return VN_AUDIO_E_INVALID;
    }
    out->clear();
    VnStdLock g(m_lock);
    long lo = 0, hi = 0;
    if (lineId == kSpeakerLine && m_playback) {
        // The range is in the element's raw units, unscaled: 0 to 87 gives 87 steps. setValue()
        // takes its volumes in the same units.
        snd_mixer_selem_get_playback_volume_range(m_playback, &lo, &hi);
        out->push_back({kSpeakerVolume, kMixerControlVolume, "Volume", static_cast<uint32_t>(lo),
                        static_cast<uint32_t>(hi), static_cast<uint32_t>(hi - lo), 0});
        out->push_back({kSpeakerMute, kMixerControlMute, "Mute", 0, 1, 2, 0});
    } else if (lineId == kWaveInLine && m_capture) {
        snd_mixer_selem_get_capture_volume_range(m_capture, &lo, &hi);
        out->push_back({kMicVolume, kMixerControlVolume, "Volume", static_cast<uint32_t>(lo),
                        static_cast<uint32_t>(hi), static_cast<uint32_t>(hi - lo), 0});
        out->push_back({kMicMute, kMixerControlMute, "Mute", 0, 1, 2, 0});
    }
    return 0;
}

int AlsaDriver::values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* out) {
    if (!out || mixer >= mixerCount() || controlId < kSpeakerVolume || controlId > kMicMute ||
        !elemOf(controlId)) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock g(m_lock);
    // Takes in changes made by other programs; without it the element would go on returning cached
    // values.
    snd_mixer_handle_events(m_mixer);
    snd_mixer_elem_t* e = elemOf(controlId);
    long v = 0;
    int on = 1;
    int rc = 0;
    switch (controlId) {
        case kSpeakerVolume:
            // The front left channel stands for all of them, as setValue() sets the channels
            // alike.
            rc = snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
            break;
        case kMicVolume:
            rc = snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
            break;
        case kSpeakerMute:
            // ALSA's switch is 1 when sound is on, so mute is its inverse. Without a switch, on
            // keeps its initial 1 and the control reads as not muted.
            rc = snd_mixer_selem_has_playback_switch(e)
                     ? snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on)
                     : 0;
            v = on ? 0 : 1;
            break;
        default:
            rc = snd_mixer_selem_has_capture_switch(e)
                     ? snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on)
                     : 0;
            v = on ? 0 : 1;
            break;
    }
    if (rc < 0) {
        return VN_AUDIO_E_BACKEND;
    }
    *out = {static_cast<uint32_t>(std::max<long>(v, 0))};
    return 0;
}

int AlsaDriver::setValue(uint32_t mixer, uint32_t controlId, uint32_t value) {
    if (mixer >= mixerCount() || controlId < kSpeakerVolume || controlId > kMicMute ||
        !elemOf(controlId)) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock g(m_lock);
    snd_mixer_elem_t* e = elemOf(controlId);
    int rc = 0;
    switch (controlId) {
        case kSpeakerVolume:
            rc = snd_mixer_selem_set_playback_volume_all(e, static_cast<long>(value));
            break;
        case kMicVolume:
            rc = snd_mixer_selem_set_capture_volume_all(e, static_cast<long>(value));
            break;
        case kSpeakerMute:
            // An element without a switch cannot be muted; the -1 comes out as VN_AUDIO_E_BACKEND.
            rc = snd_mixer_selem_has_playback_switch(e)
                     ? snd_mixer_selem_set_playback_switch_all(e, value ? 0 : 1)
                     : -1;
            break;
        default:
            rc = snd_mixer_selem_has_capture_switch(e)
                     ? snd_mixer_selem_set_capture_switch_all(e, value ? 0 : 1)
                     : -1;
            break;
    }
    return rc < 0 ? VN_AUDIO_E_BACKEND : 0;
}

}  // namespace

// Returns null when both lists are empty or the probed device does not open; error may itself be
// null. A mixer that cannot be opened is not a failure.
std::unique_ptr<WaveDriver> createAlsaWaveDriver(const AlsaWaveConfig& config, int* error) {
    if (error) {
        *error = 0;
    }
    if (config.outputs.empty() && config.inputs.empty()) {
        if (error) {
            *error = VN_AUDIO_E_INVALID;
        }
        return nullptr;
    }
    quietAlsaLibrary();
    snd_pcm_t* probe = nullptr;
    const bool out = !config.outputs.empty();
    // Only the first output is probed, or the first input when there are no outputs. Trouble with
    // other entries shows when they are opened.
    const std::string& first = out ? config.outputs[0] : config.inputs[0];
    if (snd_pcm_open(&probe, first.c_str(), out ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                     SND_PCM_NONBLOCK) < 0) {
        if (error) {
            *error = VN_AUDIO_E_NOT_FOUND;
        }
        return nullptr;
    }
    // Closed again before any stream opens, because a device that takes a single user would
    // otherwise be busy.
    snd_pcm_close(probe);
    return std::make_unique<AlsaDriver>(config);
}

}  // namespace VnAudio
