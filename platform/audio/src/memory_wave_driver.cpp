#include "platform/audio/memory_wave_driver.h"

#include <cmath>
#include <cstring>
#include <deque>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/audio_error.h"

// This layer sits below common/: VnStdMutex and std::lock_guard stand in for
// the annotated wrappers.

namespace VnAudio {

struct MemoryWaveDriver::State {
    VnStdMutex lock;
    std::vector<MemoryWaveDevice> devices[2];
    std::vector<MemoryMixer> mixers;
    std::vector<uint32_t> outVolumes;
    uint32_t now = 0;
    bool refuseCommunications = false;
    uint32_t failWrites = 0;
    uint32_t partialNext = 0;
    uint64_t written = 0;

    std::vector<MemoryWaveDevice>& list(Direction d) { return devices[d == Direction::Render]; }

    // Resolves an open target to a device index; -1 when none.
    int64_t resolve(Direction d, WaveTarget target, uint32_t index) {
        const auto& l = list(d);
        if (target == WaveTarget::Communications && refuseCommunications) {
            return -1;
        }
        if (target != WaveTarget::Index) {
            return l.empty() ? -1 : 0;
        }
        return index < l.size() ? static_cast<int64_t>(index) : -1;
    }
};

namespace {

using WaveState = MemoryWaveDriver::State;

uint32_t maskOf(uint32_t bits) {
    return bits >= 32 ? 0xffffffffu : ((1u << bits) - 1u);
}

struct Queued {
    uint32_t header;
    uint8_t* data;
    uint32_t bytes;
    uint64_t end;  // playback: cumulative frame at the buffer's end
};

class MemoryOut final : public WaveOutStream {
public:
    MemoryOut(std::shared_ptr<WaveState> s, uint32_t index, const PcmFormat& f)
        : m_s(std::move(s)), m_index(index), m_format(f) {
        VnStdLock g(m_s->lock);
        m_last = m_s->now;
    }
    int write(uint32_t header, const uint8_t* data, uint32_t bytes) override {
        VnStdLock g(m_s->lock);
        if (m_s->failWrites > 0) {
            --m_s->failWrites;
            return VN_AUDIO_E_BACKEND;
        }
        pump();
        const uint32_t frames = bytes / (2u * m_format.channels);
        m_written += frames;
        m_s->written += frames;
        m_queue.push_back({header, nullptr, bytes, m_written});
        (void)data;
        return 0;
    }
    bool queued(uint32_t header) override {
        VnStdLock g(m_s->lock);
        pump();
        for (const auto& q : m_queue) {
            if (q.header == header) {
                return true;
            }
        }
        return false;
    }
    int position(uint32_t* frames) override {
        if (!frames) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_s->lock);
        pump();
        *frames = static_cast<uint32_t>(m_played) & maskOf(device().counterBits);
        return 0;
    }
    int reset() override {
        VnStdLock g(m_s->lock);
        m_queue.clear();
        m_played = m_written;
        return 0;
    }
    uint32_t deviceIndex() const override { return m_index; }

private:
    const MemoryWaveDevice& device() { return m_s->list(Direction::Render)[m_index]; }
    // Plays what the clock moved since the last look. Lock held.
    void pump() {
        const uint64_t ms = m_s->now - m_last;
        m_last = m_s->now;
        m_credit += ms * m_format.rate * device().speedPercent / 100;
        const uint64_t step = m_credit / 1000;
        m_credit %= 1000;
        m_played = std::min<uint64_t>(m_played + step, m_written);
        while (!m_queue.empty() && m_queue.front().end <= m_played) {
            m_queue.pop_front();
        }
    }
    std::shared_ptr<WaveState> m_s;
    const uint32_t m_index;
    const PcmFormat m_format;
    uint32_t m_last = 0;
    uint64_t m_credit = 0;
    uint64_t m_written = 0;
    uint64_t m_played = 0;
    std::deque<Queued> m_queue;
};

class MemoryIn final : public WaveInStream {
public:
    MemoryIn(std::shared_ptr<WaveState> s, uint32_t index, const PcmFormat& f)
        : m_s(std::move(s)), m_index(index), m_format(f) {}
    int addBuffer(uint32_t header, uint8_t* data, uint32_t bytes) override {
        if (!data || bytes == 0) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_s->lock);
        m_done.erase(header);
        m_queue.push_back({header, data, bytes, 0});
        return 0;
    }
    uint32_t recordedBytes(uint32_t header) override {
        VnStdLock g(m_s->lock);
        pump();
        auto it = m_done.find(header);
        return it == m_done.end() ? 0 : it->second;
    }
    int start() override {
        VnStdLock g(m_s->lock);
        m_started = true;
        m_last = m_s->now;
        return 0;
    }
    int stop() override {
        VnStdLock g(m_s->lock);
        m_started = false;
        return 0;
    }
    int reset() override {
        VnStdLock g(m_s->lock);
        m_started = false;
        m_queue.clear();
        return 0;
    }
    int position(uint32_t* frames) override {
        if (!frames) {
            return VN_AUDIO_E_INVALID;
        }
        VnStdLock g(m_s->lock);
        pump();
        *frames = static_cast<uint32_t>(m_captured) &
                  maskOf(m_s->list(Direction::Capture)[m_index].counterBits);
        return 0;
    }
    uint32_t deviceIndex() const override { return m_index; }

private:
    // Records what the clock moved since the last look into the queued
    // buffers. Lock held.
    void pump() {
        if (!m_started) {
            return;
        }
        uint64_t frames = static_cast<uint64_t>(m_s->now - m_last) * m_format.rate / 1000;
        m_last = m_s->now;
        if (m_s->list(Direction::Capture)[m_index].stalled) {
            return;
        }
        m_captured += frames;
        const uint32_t frameBytes = 2u * m_format.channels;
        const uint32_t hz = m_s->list(Direction::Capture)[m_index].toneHz;
        while (frames > 0 && !m_queue.empty()) {
            Queued& q = m_queue.front();
            uint32_t limit = q.bytes;
            if (m_s->partialNext > 0 && m_s->partialNext < q.bytes) {
                limit = m_s->partialNext;
            }
            while (frames > 0 && q.end + frameBytes <= limit) {
                const double v =
                    hz ? 8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(m_phase++) /
                                           m_format.rate)
                       : 0.0;
                const auto sample = static_cast<int16_t>(v);
                for (uint32_t c = 0; c < m_format.channels; ++c) {
                    memcpy(q.data + q.end + 2 * c, &sample, 2);
                }
                q.end += frameBytes;
                --frames;
            }
            if (q.end + frameBytes > limit) {
                if (limit != q.bytes) {
                    m_s->partialNext = 0;
                }
                m_done[q.header] = static_cast<uint32_t>(q.end);
                m_queue.pop_front();
            }
        }
    }
    std::shared_ptr<WaveState> m_s;
    const uint32_t m_index;
    const PcmFormat m_format;
    bool m_started = false;
    uint32_t m_last = 0;
    uint64_t m_captured = 0;
    uint64_t m_phase = 0;
    std::deque<Queued> m_queue;
    std::map<uint32_t, uint32_t> m_done;
};

const MemoryMixerLine* findLine(const MemoryMixer& m, uint32_t id) {
    for (const auto& d : m.destinations) {
        if (d.line.id == id) {
            return &d;
        }
        for (const auto& s : d.sources) {
            if (s.line.id == id) {
                return &s;
            }
        }
    }
    return nullptr;
}

}  // namespace

MemoryWaveDriver::MemoryWaveDriver() : m_state(std::make_shared<State>()) {}
MemoryWaveDriver::~MemoryWaveDriver() = default;

void MemoryWaveDriver::addDevice(Direction direction, const MemoryWaveDevice& device) {
    VnStdLock g(m_state->lock);
    m_state->list(direction).push_back(device);
    if (direction == Direction::Render) {
        m_state->outVolumes.push_back(0x80008000u);
    }
}

void MemoryWaveDriver::addMixer(const MemoryMixer& mixer) {
    VnStdLock g(m_state->lock);
    m_state->mixers.push_back(mixer);
}

void MemoryWaveDriver::advanceMs(uint32_t ms) {
    VnStdLock g(m_state->lock);
    m_state->now += ms;
}

void MemoryWaveDriver::refuseCommunications(bool refuse) {
    VnStdLock g(m_state->lock);
    m_state->refuseCommunications = refuse;
}

void MemoryWaveDriver::stallCapture(uint32_t index, bool stalled) {
    VnStdLock g(m_state->lock);
    auto& l = m_state->list(Direction::Capture);
    if (index < l.size()) {
        l[index].stalled = stalled;
    }
}

void MemoryWaveDriver::failWrites(uint32_t count) {
    VnStdLock g(m_state->lock);
    m_state->failWrites = count;
}

void MemoryWaveDriver::partialNextBuffer(uint32_t bytes) {
    VnStdLock g(m_state->lock);
    m_state->partialNext = bytes;
}

uint64_t MemoryWaveDriver::writtenFrames() {
    VnStdLock g(m_state->lock);
    return m_state->written;
}

std::vector<uint32_t> MemoryWaveDriver::mixerValues(uint32_t mixer, uint32_t controlId) {
    std::vector<uint32_t> out;
    (void)values(mixer, controlId, &out);
    return out;
}

uint32_t MemoryWaveDriver::deviceCount(Direction direction) {
    VnStdLock g(m_state->lock);
    return static_cast<uint32_t>(m_state->list(direction).size());
}

int MemoryWaveDriver::caps(Direction direction, uint32_t index, WaveCaps* out) {
    VnStdLock g(m_state->lock);
    const auto& l = m_state->list(direction);
    if (!out || index >= l.size()) {
        return VN_AUDIO_E_INVALID;
    }
    *out = l[index].caps;
    return 0;
}

int MemoryWaveDriver::query(Direction direction, WaveTarget target, uint32_t index,
                            const PcmFormat& format) {
    VnStdLock g(m_state->lock);
    const int64_t i = m_state->resolve(direction, target, index);
    if (i < 0) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    const uint32_t bit = format.channels == 2 ? kWaveFormat48Stereo16 : kWaveFormat48Mono16;
    const bool ok = format.rate == 48000 && (format.channels == 1 || format.channels == 2) &&
                    (m_state->list(direction)[static_cast<size_t>(i)].caps.formats & bit) != 0;
    return ok ? 0 : VN_AUDIO_E_UNSUPPORTED_FORMAT;
}

int MemoryWaveDriver::openOut(WaveTarget target, uint32_t index, const PcmFormat& format,
                              std::unique_ptr<WaveOutStream>* out) {
    if (!out || format.channels == 0) {
        return VN_AUDIO_E_INVALID;
    }
    if (int rc = query(Direction::Render, target, index, format)) {
        return rc;
    }
    uint32_t i = 0;
    {
        VnStdLock g(m_state->lock);
        i = static_cast<uint32_t>(m_state->resolve(Direction::Render, target, index));
    }
    *out = std::make_unique<MemoryOut>(m_state, i, format);
    return 0;
}

int MemoryWaveDriver::openIn(WaveTarget target, uint32_t index, const PcmFormat& format,
                             std::unique_ptr<WaveInStream>* out) {
    if (!out || format.channels == 0) {
        return VN_AUDIO_E_INVALID;
    }
    if (int rc = query(Direction::Capture, target, index, format)) {
        return rc;
    }
    uint32_t i = 0;
    {
        VnStdLock g(m_state->lock);
        i = static_cast<uint32_t>(m_state->resolve(Direction::Capture, target, index));
    }
    *out = std::make_unique<MemoryIn>(m_state, i, format);
    return 0;
}

int MemoryWaveDriver::outVolume(uint32_t index, uint32_t* packed) {
    VnStdLock g(m_state->lock);
    if (!packed || index >= m_state->outVolumes.size()) {
        return VN_AUDIO_E_INVALID;
    }
    *packed = m_state->outVolumes[index];
    return 0;
}

int MemoryWaveDriver::setOutVolume(uint32_t index, uint32_t packed) {
    VnStdLock g(m_state->lock);
    if (index >= m_state->outVolumes.size()) {
        return VN_AUDIO_E_INVALID;
    }
    m_state->outVolumes[index] = packed;
    return 0;
}

uint32_t MemoryWaveDriver::nowMs() {
    VnStdLock g(m_state->lock);
    return m_state->now;
}

uint32_t MemoryWaveDriver::mixerCount() {
    VnStdLock g(m_state->lock);
    return static_cast<uint32_t>(m_state->mixers.size());
}

int MemoryWaveDriver::mixerName(uint32_t mixer, std::string* out) {
    VnStdLock g(m_state->lock);
    if (!out || mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    *out = m_state->mixers[mixer].name;
    return 0;
}

int MemoryWaveDriver::mixerOf(Direction direction, uint32_t deviceIndex, uint32_t* mixer) {
    VnStdLock g(m_state->lock);
    if (!mixer || deviceIndex >= m_state->list(direction).size()) {
        return VN_AUDIO_E_INVALID;
    }
    if (deviceIndex >= m_state->mixers.size()) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    *mixer = deviceIndex;
    return 0;
}

int MemoryWaveDriver::destinations(uint32_t mixer, std::vector<MixerLine>* out) {
    VnStdLock g(m_state->lock);
    if (!out || mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    out->clear();
    for (const auto& d : m_state->mixers[mixer].destinations) {
        out->push_back(d.line);
    }
    return 0;
}

int MemoryWaveDriver::sources(uint32_t mixer, uint32_t destinationId, std::vector<MixerLine>* out) {
    VnStdLock g(m_state->lock);
    if (!out || mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    out->clear();
    for (const auto& d : m_state->mixers[mixer].destinations) {
        if (d.line.id == destinationId) {
            for (const auto& s : d.sources) {
                out->push_back(s.line);
            }
            return 0;
        }
    }
    return VN_AUDIO_E_NOT_FOUND;
}

int MemoryWaveDriver::controls(uint32_t mixer, uint32_t lineId, std::vector<MixerControl>* out) {
    VnStdLock g(m_state->lock);
    if (!out || mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    const MemoryMixerLine* line = findLine(m_state->mixers[mixer], lineId);
    if (!line) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    *out = line->controls;
    return 0;
}

int MemoryWaveDriver::values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* out) {
    VnStdLock g(m_state->lock);
    if (!out || mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    auto& v = m_state->mixers[mixer].values;
    auto it = v.find(controlId);
    *out = it == v.end() ? std::vector<uint32_t>{0} : it->second;
    return 0;
}

int MemoryWaveDriver::setValue(uint32_t mixer, uint32_t controlId, uint32_t value) {
    VnStdLock g(m_state->lock);
    if (mixer >= m_state->mixers.size()) {
        return VN_AUDIO_E_INVALID;
    }
    m_state->mixers[mixer].values[controlId] = {value};
    return 0;
}

}  // namespace VnAudio
