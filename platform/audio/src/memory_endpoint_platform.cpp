/*
 * Simulates audio endpoints in memory: capture streams produce a sine tone or silence, and render
 * streams record what they are given for later reading. One shared state holds endpoints, defaults
 * and clients, and each endpoint or stream handle keeps it alive. A stream is initialised, then
 * started; from then until it is stopped, its own thread ticks once per period, moves frames under
 * the state lock and calls the ready handler without it. Clients are notified under a second lock
 * after the first is released. A planned fault is used up by the next matching call on an active
 * endpoint.
 */
#include "platform/audio/memory_endpoint_platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <thread>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/audio_error.h"

// This layer sits below common/: VnStdMutex and std::lock_guard stand in for
// the annotated wrappers.

namespace VnAudio {

namespace {

// Steady clock time in units of 100 ns, so 1 ms is 10000; buffer durations and latencies here use
// the same unit.
uint64_t steadyTicks100ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count() /
                                 100);
}

class MemoryStream;

}  // namespace

struct MemoryEndpointPlatform::State {
    // What a render endpoint played, in pieces that never change once
    // full: a reader takes the full pieces' handles and a copy of the
    // growing one under the lock and reads them after it, so an engine
    // period never waits for a copy of the whole history.
    struct Played {
        static constexpr size_t kPiece = size_t{1} << 14;  // samples
        std::vector<std::shared_ptr<const std::vector<int16_t>>> full;
        std::vector<int16_t> growing;  // fewer than kPiece samples

        // Exact because a piece is closed only at kPiece samples: two full pieces and 100 growing
        // samples make 32868.
        size_t count() const { return full.size() * kPiece + growing.size(); }
        // Splits the input at piece borders. With 16000 samples growing, 1000 more put 384 into
        // this piece and 616 into the next.
        void append(const int16_t* samples, size_t count) {
            while (count > 0) {
                const size_t n = std::min(count, kPiece - growing.size());
                growing.insert(growing.end(), samples, samples + n);
                samples += n;
                count -= n;
                if (growing.size() == kPiece) {
                    full.push_back(
                        std::make_shared<const std::vector<int16_t>>(std::move(growing)));
                    // The old vector was moved from, so a fresh one is put in its place before
                    // more samples are added.
                    growing = std::vector<int16_t>();
                    growing.reserve(kPiece);
                }
            }
        }
    };
    // What all handles and streams of one endpoint share. unplug() and remove() only clear active,
    // so volumes and played samples outlast them.
    struct EndpointData {
        MemoryEndpointSpec spec;
        bool active = true;
        float volume = 0.5f;
        bool muted = false;
        float sessionVolume = 1.0f;
        // The duration given to the last initialize() that was accepted, or -1 before the first.
        int64_t lastBufferDuration = -1;
        Played played;
        std::map<MemoryFault, int> faults;
    };
    VnStdMutex lock;
    // All streams' engines wait on this one condition, which is why stopEngine() wakes them all
    // and each checks its own m_running.
    std::condition_variable changed;
    std::map<std::string, EndpointData> endpoints;
    // The ids in the order they were added; the map alone would list them sorted by id.
    std::vector<std::string> order;
    // Keyed by direction and role. An entry may name an endpoint that is inactive or unknown;
    // defaultEndpoint() checks when it looks it up.
    std::map<std::pair<int, int>, std::string> defaults;
    bool captureProcessor = false;
    // Notification clients; calls to them run under notifyLock (never
    // under lock), so that unregister waits for a call in progress.
    VnStdMutex notifyLock;
    std::vector<EndpointNotificationClient*> clients VN_GUARDED_BY(notifyLock);

    template <typename Call>
    void notify(Call call) {
        VnStdLock hold(notifyLock);
        for (EndpointNotificationClient* client : clients) {
            call(client);
        }
    }

    // Consumes a fault set on id for the call; 0 when none. Lock held.
    int takeFault(const std::string& id, MemoryFault fault) {
        // A missing or inactive endpoint fails before faults are looked at, so a planned fault
        // stays pending. A caller that gets 0 therefore knows the endpoint exists.
        auto it = endpoints.find(id);
        if (it == endpoints.end()) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        if (!it->second.active) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        auto f = it->second.faults.find(fault);
        if (f == it->second.faults.end()) {
            return 0;
        }
        const int code = f->second;
        it->second.faults.erase(f);
        return code;
    }
};

namespace {

using State = MemoryEndpointPlatform::State;

// One stream on an endpoint. It works from a copy of the spec taken at activation, but reads the
// active flag and the tone level from the shared state.
class MemoryStream final : public EndpointStream {
public:
    MemoryStream(std::shared_ptr<State> state, std::string id, MemoryEndpointSpec spec)
        : m_state(std::move(state)), m_id(std::move(id)), m_spec(std::move(spec)) {}
    // The engine thread uses the members, so it has to be joined before they are destroyed.
    ~MemoryStream() override { stopEngine(); }

    int mixFormat(PcmFormat* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        *out = m_spec.formats.empty() ? PcmFormat{48000, 2} : m_spec.formats.front();
        return 0;
    }
    int isFormatSupported(const PcmFormat& format, PcmFormat* closest) override {
        for (const auto& f : m_spec.formats) {
            if (f == format) {
                return 0;
            }
        }
        if (closest) {
            mixFormat(closest);
        }
        return VN_AUDIO_E_UNSUPPORTED_FORMAT;
    }
    // Works once per stream; a second call gives VN_AUDIO_E_WRONG_STATE. The format must equal one
    // in the spec, as nothing is converted.
    int initialize(const PcmFormat& format, int64_t duration, void (*ready)(void*),
                   void* context) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::Initialize)) {
            return fault;
        }
        if (m_initialized) {
            return VN_AUDIO_E_WRONG_STATE;
        }
        bool exact = false;
        for (const auto& f : m_spec.formats) {
            exact = exact || f == format;
        }
        if (!exact || format.rate == 0 || format.channels == 0) {
            return VN_AUDIO_E_UNSUPPORTED_FORMAT;
        }
        m_state->endpoints[m_id].lastBufferDuration = duration;
        m_format = format;
        // A duration of 200000 is 20 ms, which at 48000 Hz makes 960 frames. Zero or less picks
        // the spec's default, and the floor of 1 ms below keeps a shorter duration from rounding
        // to nothing.
        const uint64_t ms =
            duration > 0 ? static_cast<uint64_t>(duration) / 10000 : m_spec.defaultBufferMs;
        m_bufferFrames = static_cast<uint32_t>(format.rate * std::max<uint64_t>(ms, 1) / 1000);
        m_buffer.assign(size_t{m_bufferFrames} * format.channels, 0);
        m_ready = ready;
        m_context = context;
        m_initialized = true;
        return 0;
    }
    int bufferFrames(uint32_t* frames) override {
        VnStdLock hold(m_state->lock);
        if (!m_initialized) {
            return VN_AUDIO_E_NOT_INITIALIZED;
        }
        *frames = m_bufferFrames;
        // The count is written even when the endpoint has gone and the call returns an error;
        // padding() does the same.
        return alive();
    }
    int streamLatency(int64_t* latency) override {
        *latency = int64_t{m_spec.periodMs} * 10000;
        return 0;
    }
    // Either pointer may be null. The minimum is a fixed 3 ms, whatever period the spec has.
    int devicePeriod(int64_t* def, int64_t* min) override {
        if (def) {
            *def = int64_t{m_spec.periodMs} * 10000;
        }
        if (min) {
            *min = 30000;
        }
        return 0;
    }
    int start() override;
    int stop() override {
        stopEngine();
        return 0;
    }
    int reset() override {
        VnStdLock hold(m_state->lock);
        m_queued = 0;
        m_packets.clear();
        return 0;
    }
    int padding(uint32_t* frames) override {
        VnStdLock hold(m_state->lock);
        *frames = m_queued;
        return alive();
    }
    // Lends the start of m_buffer for the caller to fill; nothing is queued until
    // releaseRenderBuffer(). Asking again before the release lends the same memory.
    int renderBuffer(uint32_t frames, uint8_t** data) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::RenderBuffer)) {
            return fault;
        }
        if (!m_initialized || m_spec.direction != Direction::Render) {
            return VN_AUDIO_E_NOT_INITIALIZED;
        }
        // m_queued never exceeds m_bufferFrames, so the difference cannot wrap. With a buffer of
        // 960 frames and 480 queued, up to 480 are granted.
        if (frames > m_bufferFrames - m_queued) {
            return VN_AUDIO_E_BUFFER_SIZE;
        }
        m_held = frames;
        *data = reinterpret_cast<uint8_t*>(m_buffer.data());
        return 0;
    }
    // Copies the frames from the start of m_buffer, where they were lent, to the end of m_pending.
    // Fewer than were lent may be released; the rest is forgotten.
    int releaseRenderBuffer(uint32_t frames, bool silent) override {
        VnStdLock hold(m_state->lock);
        if (frames > m_held) {
            return VN_AUDIO_E_INVALID;
        }
        const size_t n = size_t{frames} * m_format.channels;
        m_pending.insert(m_pending.end(), m_buffer.begin(), m_buffer.begin() + n);
        // Silent frames are queued as zeros whatever the caller left in the buffer, so they take
        // up the same playing time.
        if (silent) {
            std::fill(m_pending.end() - n, m_pending.end(), 0);
        }
        m_queued += frames;
        m_held = 0;
        return alive();
    }
    // Shows the oldest packet without removing it. The pointer holds until releaseCaptureBuffer(),
    // since packets the engine appends to the deque do not move the others. With no packet the
    // call succeeds with 0 frames and leaves the other outputs untouched.
    int captureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                      uint64_t* time) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::CaptureBuffer)) {
            return fault;
        }
        *frames = 0;
        if (m_packets.empty()) {
            return 0;
        }
        Packet& p = m_packets.front();
        *data = reinterpret_cast<uint8_t*>(p.samples.data());
        *frames = static_cast<uint32_t>(p.samples.size() / m_format.channels);
        *flags = 0;
        if (position) {
            *position = p.position;
        }
        if (time) {
            *time = p.time;
        }
        return 0;
    }
    // Drops the whole front packet, whatever frame count is passed.
    int releaseCaptureBuffer(uint32_t) override {
        VnStdLock hold(m_state->lock);
        if (!m_packets.empty()) {
            m_packets.pop_front();
        }
        return 0;
    }
    // Position divided by frequency gives seconds played: 24000 at 48000 is half a second. Only
    // render streams advance it.
    int clockPosition(uint64_t* position, uint64_t* frequency) override {
        VnStdLock hold(m_state->lock);
        *position = m_playedFrames;
        *frequency = m_format.rate;
        return alive();
    }

private:
    struct Packet {
        std::vector<int16_t> samples;
        uint64_t position;
        uint64_t time;
    };

    // Lock held.
    int alive() {
        auto it = m_state->endpoints.find(m_id);
        return it != m_state->endpoints.end() && it->second.active ? 0
                                                                   : VN_AUDIO_E_DEVICE_INVALIDATED;
    }
    void stopEngine() {
        {
            VnStdLock hold(m_state->lock);
            // Changed under the lock, so the engine cannot miss it between testing the flag and
            // going to sleep.
            m_running = false;
        }
        m_state->changed.notify_all();
        // Joined without the lock, which the engine needs in order to see the flag and leave. The
        // ready handler must not end up here, because a thread cannot join itself.
        if (m_engine.joinable()) {
            m_engine.join();
        }
    }
    // One engine period: play or produce, then signal. Lock held.
    void tickLocked() {
        // A period of 10 ms at 48000 Hz is 480 frames.
        const uint32_t period = m_format.rate * m_spec.periodMs / 1000;
        if (m_spec.direction == Direction::Render) {
            // With fewer frames queued than a period, only those are played: the gap adds no
            // silence to the history and does not move the clock.
            const uint32_t n = std::min(period, m_queued);
            const size_t count = size_t{n} * m_format.channels;
            m_state->endpoints[m_id].played.append(m_pending.data(), count);
            m_pending.erase(m_pending.begin(), m_pending.begin() + count);
            m_queued -= n;
            m_playedFrames += n;
            return;
        }
        const uint32_t frames = m_spec.packetFrames ? m_spec.packetFrames : period;
        // Taken from the shared state and not from m_spec, so setToneLevel() reaches a running
        // stream with its next packet.
        const double level = m_state->endpoints[m_id].spec.toneLevel;
        Packet p;
        p.samples.resize(size_t{frames} * m_format.channels);
        for (uint32_t i = 0; i < frames; ++i) {
            // Time comes from the running frame count, so the sine carries on smoothly from one
            // packet to the next.
            const double t = static_cast<double>(m_producedFrames + i) / m_format.rate;
            const auto v = static_cast<int16_t>(
                m_spec.toneHz ? level * std::sin(2.0 * M_PI * m_spec.toneHz * t) : 0.0);
            for (uint16_t c = 0; c < m_format.channels; ++c) {
                p.samples[size_t{i} * m_format.channels + c] = v;
            }
        }
        p.position = m_producedFrames;
        p.time = steadyTicks100ns();
        m_producedFrames += frames;
        // With 64 packets unread, new ones are thrown away. m_producedFrames has moved on all the
        // same, so the reader sees the loss as a gap in the positions.
        if (m_packets.size() < 64) {
            m_packets.push_back(std::move(p));
        }
    }
    void run() {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            void (*ready)(void*) = nullptr;
            void* context = nullptr;
            {
                VnStdUniqueLock hold(m_state->lock);
                if (!m_running) {
                    break;
                }
                // Each deadline builds on the one before and not on the current time, so late
                // wake-ups do not add up to drift.
                next += std::chrono::milliseconds(m_spec.periodMs);
                // The lock is free during the wait, and a stop ends the wait early.
                m_state->changed.wait_until(hold.native(), next, [this] { return !m_running; });
                if (!m_running) {
                    break;
                }
                // The thread keeps waking after an unplug, so events resume once addEndpoint()
                // makes the endpoint active again.
                if (alive() != 0) {
                    continue;  // unplugged: no more events
                }
                tickLocked();
                ready = m_ready;
                context = m_context;
            }
            // The handler runs without the lock: it may call back in.
            if (ready) {
                ready(context);
            }
        }
    }

    std::shared_ptr<State> m_state;
    const std::string m_id;
    const MemoryEndpointSpec m_spec;
    // Guarded by m_state->lock.
    PcmFormat m_format;
    bool m_initialized = false;
    bool m_running = false;
    uint32_t m_bufferFrames = 0;
    uint32_t m_queued = 0;
    // Frames lent by renderBuffer() and not yet released; the upper limit for
    // releaseRenderBuffer().
    uint32_t m_held = 0;
    uint64_t m_playedFrames = 0;
    uint64_t m_producedFrames = 0;
    std::vector<int16_t> m_buffer;
    std::vector<int16_t> m_pending;
    std::deque<Packet> m_packets;
    void (*m_ready)(void*) = nullptr;
    void* m_context = nullptr;
    std::thread m_engine;  // the owner's thread starts and joins it
};

int MemoryStream::start() {
    VnStdLock hold(m_state->lock);
    if (const int fault = m_state->takeFault(m_id, MemoryFault::Start)) {
        return fault;
    }
    if (!m_initialized) {
        return VN_AUDIO_E_NOT_INITIALIZED;
    }
    // stopEngine() leaves the thread joined, so a stopped stream passes this check and can be
    // started again.
    if (m_running || m_engine.joinable()) {
        return VN_AUDIO_E_WRONG_STATE;
    }
    m_running = true;
    // The new thread blocks on the lock held here, so it first looks at m_running after this call
    // has finished.
    m_engine = std::thread([this] { run(); });
    return 0;
}

// A handle that stores the id and looks the endpoint up on each call, so several handles to one
// endpoint show the same volumes and mute.
class MemoryEndpoint final : public Endpoint {
public:
    MemoryEndpoint(std::shared_ptr<State> state, std::string id, Direction direction)
        : m_state(std::move(state)), m_id(std::move(id)), m_direction(direction) {}
    Direction direction() const override { return m_direction; }
    int id(std::string* out) override {
        *out = m_id;
        return 0;
    }
    // Answers for an inactive endpoint too, unlike the volume and mute calls.
    int friendlyName(std::string* out) override {
        VnStdLock hold(m_state->lock);
        auto* e = find();
        if (!e) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *out = e->spec.name;
        return 0;
    }
    // A 0 from takeFault() means the endpoint exists, so find() cannot return null after it; the
    // volume calls rely on the same order.
    int activate(std::unique_ptr<EndpointStream>* out) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::Activate)) {
            return fault;
        }
        *out = std::make_unique<MemoryStream>(m_state, m_id, find()->spec);
        return 0;
    }
    int volume(float* scalar) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::Volume)) {
            return fault;
        }
        *scalar = find()->volume;
        return 0;
    }
    int setVolume(float scalar) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::SetVolume)) {
            return fault;
        }
        // Written as a negation so that NaN, which fails both comparisons, is refused too.
        if (!(scalar >= 0.0f && scalar <= 1.0f)) {
            return VN_AUDIO_E_INVALID;
        }
        find()->volume = scalar;
        return 0;
    }
    // Mute has no planned fault, so the endpoint is checked directly here and in setMute().
    int mute(bool* muted) override {
        VnStdLock hold(m_state->lock);
        auto* e = find();
        if (!e || !e->active) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *muted = e->muted;
        return 0;
    }
    int setMute(bool muted) override {
        VnStdLock hold(m_state->lock);
        auto* e = find();
        if (!e || !e->active) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        e->muted = muted;
        return 0;
    }
    int sessionVolume(float* scalar) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::Volume)) {
            return fault;
        }
        *scalar = find()->sessionVolume;
        return 0;
    }
    int setSessionVolume(float scalar) override {
        VnStdLock hold(m_state->lock);
        if (const int fault = m_state->takeFault(m_id, MemoryFault::SetVolume)) {
            return fault;
        }
        if (!(scalar >= 0.0f && scalar <= 1.0f)) {
            return VN_AUDIO_E_INVALID;
        }
        find()->sessionVolume = scalar;
        return 0;
    }

private:
    State::EndpointData* find() {
        auto it = m_state->endpoints.find(m_id);
        return it == m_state->endpoints.end() ? nullptr : &it->second;
    }
    std::shared_ptr<State> m_state;
    const std::string m_id;
    const Direction m_direction;
};

}  // namespace

MemoryEndpointPlatform::MemoryEndpointPlatform() : m_state(std::make_shared<State>()) {}

MemoryEndpointPlatform::~MemoryEndpointPlatform() = default;

// Adds an endpoint, or brings a known one back with a new spec; it then keeps its volumes, played
// samples and place in the order.
void MemoryEndpointPlatform::addEndpoint(const MemoryEndpointSpec& spec) {
    bool known = false;
    std::vector<Role> madeDefault;
    {
        VnStdLock hold(m_state->lock);
        known = m_state->endpoints.count(spec.id) != 0;
        if (!known) {
            m_state->order.push_back(spec.id);
        }
        m_state->endpoints[spec.id].spec = spec;
        m_state->endpoints[spec.id].active = true;
        for (Role role : {Role::Console, Role::Communications}) {
            auto key = std::make_pair(static_cast<int>(spec.direction), static_cast<int>(role));
            // The first endpoint of a direction becomes the default for both roles; later ones
            // leave an existing default alone.
            if (m_state->defaults.count(key) == 0) {
                m_state->defaults[key] = spec.id;
                madeDefault.push_back(role);
            }
        }
    }
    // Sent after the state lock is released, so a client may query the platform from its callback.
    // The device is announced before the defaults that name it.
    m_state->notify([&](EndpointNotificationClient* client) {
        if (known) {
            client->onDeviceStateChanged(spec.id, EndpointState::Active);
        } else {
            client->onDeviceAdded(spec.id);
        }
        for (Role role : madeDefault) {
            client->onDefaultDeviceChanged(spec.direction, role, spec.id);
        }
    });
}

namespace {
// Marks an endpoint inactive; false when there is no such endpoint.
bool deactivate(State& state, const std::string& id) {
    VnStdLock hold(state.lock);
    auto it = state.endpoints.find(id);
    if (it == state.endpoints.end()) {
        return false;
    }
    it->second.active = false;
    return true;
}
}  // namespace

// Defaults that name the endpoint stay as they are; defaultEndpoint() gives VN_AUDIO_E_NOT_FOUND
// until it comes back or setDefault() names an active one.
void MemoryEndpointPlatform::unplug(const std::string& id) {
    if (deactivate(*m_state, id)) {
        m_state->notify([&](EndpointNotificationClient* client) {
            client->onDeviceStateChanged(id, EndpointState::Unplugged);
        });
    }
}

// The record is kept, so playedSamples() can still read what was played before the removal.
void MemoryEndpointPlatform::remove(const std::string& id) {
    if (deactivate(*m_state, id)) {
        m_state->notify([&](EndpointNotificationClient* client) { client->onDeviceRemoved(id); });
    }
}

// The id is stored unchecked, and clients are told even when it was the default already.
void MemoryEndpointPlatform::setDefault(Direction direction, Role role, const std::string& id) {
    {
        VnStdLock hold(m_state->lock);
        m_state->defaults[{static_cast<int>(direction), static_cast<int>(role)}] = id;
    }
    m_state->notify([&](EndpointNotificationClient* client) {
        client->onDefaultDeviceChanged(direction, role, id);
    });
}

int MemoryEndpointPlatform::registerNotificationClient(EndpointNotificationClient* client) {
    if (!client) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock hold(m_state->notifyLock);
    // Adding a client twice has no effect, so it gets each event once and a single unregister is
    // enough.
    if (std::find(m_state->clients.begin(), m_state->clients.end(), client) ==
        m_state->clients.end()) {
        m_state->clients.push_back(client);
    }
    return 0;
}

int MemoryEndpointPlatform::unregisterNotificationClient(EndpointNotificationClient* client) {
    VnStdLock hold(m_state->notifyLock);
    auto it = std::find(m_state->clients.begin(), m_state->clients.end(), client);
    if (it == m_state->clients.end()) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    m_state->clients.erase(it);
    return 0;
}

int MemoryEndpointPlatform::friendlyNameOf(const std::string& id, std::string* out) {
    if (!out) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock hold(m_state->lock);
    auto it = m_state->endpoints.find(id);
    if (it == m_state->endpoints.end()) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    *out = it->second.spec.name;
    return 0;
}

void MemoryEndpointPlatform::setCaptureProcessor(bool present) {
    VnStdLock hold(m_state->lock);
    m_state->captureProcessor = present;
}

// Setting the same kind of fault again before it is used replaces the code.
void MemoryEndpointPlatform::failNext(const std::string& id, MemoryFault fault, int code) {
    VnStdLock hold(m_state->lock);
    m_state->endpoints[id].faults[fault] = code;
}

// A negative level becomes 0, which is silence. An unknown id is ignored.
void MemoryEndpointPlatform::setToneLevel(const std::string& id, int16_t level) {
    VnStdLock hold(m_state->lock);
    auto it = m_state->endpoints.find(id);
    if (it != m_state->endpoints.end()) {
        it->second.spec.toneLevel = std::max<int16_t>(level, 0);
    }
}

int64_t MemoryEndpointPlatform::lastBufferDuration100ns(const std::string& id) {
    VnStdLock hold(m_state->lock);
    return m_state->endpoints[id].lastBufferDuration;
}

std::vector<int16_t> MemoryEndpointPlatform::playedSamples(const std::string& id, size_t from) {
    std::vector<int16_t> out;
    readPlayed(id, from, [&](const int16_t* samples, size_t count) {
        out.insert(out.end(), samples, samples + count);
    });
    return out;
}

size_t MemoryEndpointPlatform::playedCount(const std::string& id) {
    VnStdLock hold(m_state->lock);
    auto it = m_state->endpoints.find(id);
    return it == m_state->endpoints.end() ? 0 : it->second.played.count();
}

// Hands the samples from index from onwards to read, oldest first, and returns their number. read
// runs without the lock, once per piece, and its pointer is good only during that call. An empty
// read still gives the count.
size_t MemoryEndpointPlatform::readPlayed(
    const std::string& id, size_t from,
    const std::function<void(const int16_t* samples, size_t count)>& read) {
    using Played = State::Played;
    std::vector<std::shared_ptr<const std::vector<int16_t>>> full;
    std::vector<int16_t> growing;
    size_t first = 0;  // the index of full[0] among the endpoint's pieces
    {
        VnStdLock hold(m_state->lock);
        auto it = m_state->endpoints.find(id);
        if (it == m_state->endpoints.end()) {
            return 0;
        }
        const Played& played = it->second.played;
        // Pieces that end before from are left out. With two full pieces and from at 20000, first
        // is 1, and reading starts 3616 samples into that piece.
        first = std::min(from / Played::kPiece, played.full.size());
        full.assign(played.full.begin() + static_cast<std::ptrdiff_t>(first), played.full.end());
        growing = played.growing;
    }
    size_t at = first * Played::kPiece;  // the sample where the next piece starts
    size_t handed = 0;
    auto hand = [&](const std::vector<int16_t>& piece) {
        // Limited to the piece's size, so a from beyond the end skips everything and 0 is
        // returned.
        const size_t skip = from > at ? std::min(from - at, piece.size()) : 0;
        if (skip < piece.size() && read) {
            read(piece.data() + skip, piece.size() - skip);
        }
        handed += piece.size() - skip;
        at += piece.size();
    };
    for (const auto& piece : full) {
        hand(*piece);
    }
    hand(growing);
    return handed;
}

float MemoryEndpointPlatform::sessionVolumeOf(const std::string& id) {
    VnStdLock hold(m_state->lock);
    return m_state->endpoints[id].sessionVolume;
}

int MemoryEndpointPlatform::activeEndpoints(Direction direction,
                                            std::vector<std::shared_ptr<Endpoint>>* out) {
    if (!out) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock hold(m_state->lock);
    out->clear();
    for (const auto& id : m_state->order) {
        const auto& e = m_state->endpoints[id];
        if (e.active && e.spec.direction == direction) {
            out->push_back(std::make_shared<MemoryEndpoint>(m_state, id, direction));
        }
    }
    return 0;
}

// No other endpoint is tried when the default is unset, unknown or inactive, and *out is then left
// alone.
int MemoryEndpointPlatform::defaultEndpoint(Direction direction, Role role,
                                            std::shared_ptr<Endpoint>* out) {
    if (!out) {
        return VN_AUDIO_E_INVALID;
    }
    VnStdLock hold(m_state->lock);
    auto it = m_state->defaults.find({static_cast<int>(direction), static_cast<int>(role)});
    if (it == m_state->defaults.end()) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    auto e = m_state->endpoints.find(it->second);
    if (e == m_state->endpoints.end() || !e->second.active) {
        return VN_AUDIO_E_NOT_FOUND;
    }
    *out = std::make_shared<MemoryEndpoint>(m_state, it->second, direction);
    return 0;
}

// The same clock that stamps captured packets, so the two times can be compared.
uint64_t MemoryEndpointPlatform::clockNowTicks() {
    return steadyTicks100ns();
}

bool MemoryEndpointPlatform::hasCaptureProcessor() {
    VnStdLock hold(m_state->lock);
    return m_state->captureProcessor;
}

}  // namespace VnAudio
