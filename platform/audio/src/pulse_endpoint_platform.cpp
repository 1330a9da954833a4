#include "platform/audio/pulse_endpoint_platform.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/audio_error.h"

namespace VnAudio {

namespace {

// Holds the main loop's lock for a scope (the loop thread's callbacks run
// under it).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Endpoint change notifications: the server's sink, source and server
// events, turned into the platform's calls on the loop thread. Fields under
// the loop lock but for the names, which friendlyNameOf reads from a
// client's call (on the loop thread, where the loop lock cannot be taken).
struct Notifications {
    std::vector<EndpointNotificationClient*> clients;
    bool subscribed = false;
    std::map<uint32_t, std::string> sinks, sources;  // index -> endpoint id
    std::string defaultSink, defaultSource;
    bool defaultsKnown = false;
    VnStdMutex namesLock;
    std::map<std::string, std::string> names VN_GUARDED_BY(namesLock);  // id -> description
};

struct Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string application;
    std::atomic<float> sessionVolume{1.0f};
    Notifications notifications;
    ~Connection() {
        if (loop) {
            pa_threaded_mainloop_stop(loop);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) {
            pa_threaded_mainloop_free(loop);
        }
    }
    // Waits (loop lock held) until the operation is done; false if the
    // context failed meanwhile.
    bool wait(pa_operation* op) {
        if (!op) {
            return false;
        }
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                pa_operation_cancel(op);
                pa_operation_unref(op);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(op);
        return true;
    }
};

float scalarOf(const pa_cvolume& v) {
    return std::min(1.0f, static_cast<float>(pa_cvolume_avg(&v)) / PA_VOLUME_NORM);
}

pa_volume_t volumeOf(float scalar) {
    return static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0f, 1.0f) * PA_VOLUME_NORM));
}

struct DeviceInfo {
    std::string name, description;
    pa_sample_spec spec{};
    pa_cvolume volume{};
    bool muted = false;
    uint32_t index = PA_INVALID_INDEX;
    bool found = false;
};

struct Query {
    Connection* connection;
    std::vector<DeviceInfo> devices;
};

void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* q = static_cast<Query*>(user);
    if (eol == 0 && info) {
        DeviceInfo d;
        d.name = info->name;
        d.description = info->description ? info->description : info->name;
        d.spec = info->sample_spec;
        d.volume = info->volume;
        d.muted = info->mute != 0;
        d.index = info->index;
        d.found = true;
        q->devices.push_back(d);
    }
    pa_threaded_mainloop_signal(q->connection->loop, 0);
}

void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<Query*>(user);
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        DeviceInfo d;
        d.name = info->name;
        d.description = info->description ? info->description : info->name;
        d.spec = info->sample_spec;
        d.volume = info->volume;
        d.muted = info->mute != 0;
        d.index = info->index;
        d.found = true;
        q->devices.push_back(d);
    }
    pa_threaded_mainloop_signal(q->connection->loop, 0);
}

void success(pa_context*, int, void* user) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(user)->loop, 0);
}

void streamSuccess(pa_stream*, int, void* user) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(user)->loop, 0);
}

// The sink or source called name; found false when it is gone.
DeviceInfo lookup(Connection& c, Direction direction, const std::string& name) {
    Query q{&c, {}};
    pa_operation* op =
        direction == Direction::Render
            ? pa_context_get_sink_info_by_name(c.context, name.c_str(), sinkInfo, &q)
            : pa_context_get_source_info_by_name(c.context, name.c_str(), sourceInfo, &q);
    c.wait(op);
    return q.devices.empty() ? DeviceInfo{} : q.devices.front();
}

class PulseStream final : public EndpointStream {
public:
    PulseStream(std::shared_ptr<Connection> c, Direction direction, std::string device)
        : m_c(std::move(c)), m_direction(direction), m_device(std::move(device)) {}
    ~PulseStream() override {
        LoopLock hold(m_c->loop);
        disconnectLocked();
    }
    int mixFormat(PcmFormat* out) override {
        LoopLock hold(m_c->loop);
        DeviceInfo d = lookup(*m_c, m_direction, m_device);
        if (!d.found) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *out = PcmFormat{d.spec.rate, d.spec.channels};
        return 0;
    }
    int isFormatSupported(const PcmFormat& format, PcmFormat* closest) override {
        PcmFormat mix;
        const int rc = mixFormat(&mix);
        if (rc != 0) {
            return rc;
        }
        if (closest) {
            *closest = mix;
        }
        return mix == format ? 0 : VN_AUDIO_E_UNSUPPORTED_FORMAT;
    }
    int initialize(const PcmFormat& format, int64_t duration, void (*ready)(void*),
                   void* context) override;
    int bufferFrames(uint32_t* frames) override {
        LoopLock hold(m_c->loop);
        if (!m_stream) {
            return VN_AUDIO_E_NOT_INITIALIZED;
        }
        *frames = m_bufferFrames;
        return alive();
    }
    int streamLatency(int64_t* latency) override {
        LoopLock hold(m_c->loop);
        pa_usec_t usec = 0;
        int negative = 0;
        *latency = m_stream && pa_stream_get_latency(m_stream, &usec, &negative) == 0
                       ? static_cast<int64_t>(usec) * 10
                       : 0;
        return 0;
    }
    int devicePeriod(int64_t* def, int64_t* min) override {
        if (def) {
            *def = 100000;
        }
        if (min) {
            *min = 30000;
        }
        return 0;
    }
    int start() override { return cork(false); }
    int stop() override { return cork(true); }
    int reset() override {
        LoopLock hold(m_c->loop);
        if (!m_stream) {
            return VN_AUDIO_E_NOT_INITIALIZED;
        }
        m_c->wait(pa_stream_flush(m_stream, streamSuccess, m_c.get()));
        return 0;
    }
    int padding(uint32_t* frames) override {
        LoopLock hold(m_c->loop);
        if (const int rc = alive()) {
            return rc;
        }
        const size_t writable = pa_stream_writable_size(m_stream);
        if (writable == static_cast<size_t>(-1)) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        const uint32_t room = static_cast<uint32_t>(writable / m_frameBytes);
        *frames = room >= m_bufferFrames ? 0 : m_bufferFrames - room;
        return 0;
    }
    int renderBuffer(uint32_t frames, uint8_t** data) override {
        LoopLock hold(m_c->loop);
        if (const int rc = alive()) {
            return rc;
        }
        if (frames > m_bufferFrames) {
            return VN_AUDIO_E_BUFFER_SIZE;
        }
        m_render.assign(size_t{frames} * m_frameBytes, 0);
        *data = m_render.data();
        return 0;
    }
    int releaseRenderBuffer(uint32_t frames, bool silent) override {
        LoopLock hold(m_c->loop);
        if (const int rc = alive()) {
            return rc;
        }
        const size_t bytes = std::min(m_render.size(), size_t{frames} * m_frameBytes);
        if (silent) {
            std::fill(m_render.begin(), m_render.end(), 0);
        }
        if (pa_stream_write(m_stream, m_render.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) != 0) {
            return VN_AUDIO_E_BACKEND;
        }
        m_written += frames;
        return 0;
    }
    int captureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                      uint64_t* time) override;
    int releaseCaptureBuffer(uint32_t) override {
        LoopLock hold(m_c->loop);
        if (m_peeked) {
            pa_stream_drop(m_stream);
            m_peeked = false;
        }
        return 0;
    }
    int clockPosition(uint64_t* position, uint64_t* frequency) override {
        LoopLock hold(m_c->loop);
        if (const int rc = alive()) {
            return rc;
        }
        pa_usec_t usec = 0;
        if (pa_stream_get_time(m_stream, &usec) != 0) {
            return VN_AUDIO_E_BACKEND;
        }
        *position = usec;
        *frequency = 1000000;
        return 0;
    }
    uint32_t index() {
        LoopLock hold(m_c->loop);
        return m_stream ? pa_stream_get_index(m_stream) : PA_INVALID_INDEX;
    }

private:
    static void notify(pa_stream*, size_t, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (s->m_ready) {
            s->m_ready(s->m_context);
        }
    }
    // The engine's period: the stream is woken every 10 ms while it is
    // alive, as an event-driven endpoint stream is; the server's own
    // requests wake it in between.
    static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                     void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (s->m_stream && pa_stream_get_state(s->m_stream) == PA_STREAM_READY && s->m_ready) {
            s->m_ready(s->m_context);
        }
        struct timeval next;
        api->time_restart(event, pa_timeval_add(pa_gettimeofday(&next), 10000));
    }
    static void stateChanged(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->m_c->loop, 0);
    }
    int alive() {
        if (!m_stream) {
            return VN_AUDIO_E_NOT_INITIALIZED;
        }
        return pa_stream_get_state(m_stream) == PA_STREAM_READY ? 0 : VN_AUDIO_E_DEVICE_INVALIDATED;
    }
    int cork(bool on) {
        LoopLock hold(m_c->loop);
        if (const int rc = alive()) {
            return rc;
        }
        m_c->wait(pa_stream_cork(m_stream, on ? 1 : 0, streamSuccess, m_c.get()));
        return 0;
    }
    void disconnectLocked() {
        if (m_tick) {
            pa_threaded_mainloop_get_api(m_c->loop)->time_free(m_tick);
            m_tick = nullptr;
        }
        if (!m_stream) {
            return;
        }
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        if (m_peeked) {
            pa_stream_drop(m_stream);
        }
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    std::shared_ptr<Connection> m_c;
    const Direction m_direction;
    const std::string m_device;
    // Under the loop lock.
    pa_stream* m_stream = nullptr;
    uint32_t m_bufferFrames = 0;
    uint32_t m_frameBytes = 0;
    PcmFormat m_format;
    std::vector<uint8_t> m_render;
    std::vector<uint8_t> m_silence;
    bool m_peeked = false;
    uint64_t m_written = 0;
    uint64_t m_read = 0;
    void (*m_ready)(void*) = nullptr;
    void* m_context = nullptr;
    pa_time_event* m_tick = nullptr;
};

int PulseStream::initialize(const PcmFormat& format, int64_t duration, void (*ready)(void*),
                            void* context) {
    LoopLock hold(m_c->loop);
    if (m_stream) {
        return VN_AUDIO_E_WRONG_STATE;
    }
    DeviceInfo d = lookup(*m_c, m_direction, m_device);
    if (!d.found) {
        return VN_AUDIO_E_DEVICE_INVALIDATED;
    }
    if (d.spec.rate != format.rate || d.spec.channels != format.channels) {
        return VN_AUDIO_E_UNSUPPORTED_FORMAT;
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, format.rate, static_cast<uint8_t>(format.channels)};
    m_format = format;
    m_frameBytes = format.channels * 2u;
    const uint64_t ms = duration > 0 ? static_cast<uint64_t>(duration) / 10000 : 40;
    m_bufferFrames = static_cast<uint32_t>(format.rate * ms / 1000);
    m_ready = ready;
    m_context = context;
    m_stream =
        pa_stream_new(m_c->context, m_direction == Direction::Render ? "vn playout" : "vn capture",
                      &spec, nullptr);
    if (!m_stream) {
        return VN_AUDIO_E_BACKEND;
    }
    pa_stream_set_state_callback(m_stream, stateChanged, this);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    int rc;
    if (m_direction == Direction::Render) {
        attr.tlength = m_bufferFrames * m_frameBytes;
        attr.minreq = (format.rate / 100) * m_frameBytes;
        pa_stream_set_write_callback(m_stream, notify, this);
        pa_cvolume volume;
        pa_cvolume_set(&volume, format.channels, volumeOf(m_c->sessionVolume));
        rc = pa_stream_connect_playback(m_stream, m_device.c_str(), &attr, flags, &volume, nullptr);
    } else {
        attr.fragsize = (format.rate / 100) * m_frameBytes;
        pa_stream_set_read_callback(m_stream, notify, this);
        rc = pa_stream_connect_record(m_stream, m_device.c_str(), &attr, flags);
    }
    if (rc != 0) {
        disconnectLocked();
        return VN_AUDIO_E_BACKEND;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            disconnectLocked();
            return VN_AUDIO_E_BACKEND;
        }
        pa_threaded_mainloop_wait(m_c->loop);
    }
    struct timeval first;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_c->loop);
    m_tick = api->time_new(api, pa_timeval_add(pa_gettimeofday(&first), 10000), tick, this);
    if (m_direction == Direction::Render) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(m_stream);
        if (got && got->tlength != static_cast<uint32_t>(-1)) {
            m_bufferFrames = got->tlength / m_frameBytes;
        }
    }
    return 0;
}

int PulseStream::captureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags,
                               uint64_t* position, uint64_t* time) {
    LoopLock hold(m_c->loop);
    *frames = 0;
    *flags = 0;
    if (const int rc = alive()) {
        return rc;
    }
    if (m_peeked) {
        pa_stream_drop(m_stream);
        m_peeked = false;
    }
    const void* bytes = nullptr;
    size_t length = 0;
    if (pa_stream_peek(m_stream, &bytes, &length) != 0) {
        return VN_AUDIO_E_BACKEND;
    }
    if (length == 0) {
        return 0;
    }
    m_peeked = true;
    if (!bytes) {  // a hole: silence
        m_silence.assign(length, 0);
        bytes = m_silence.data();
        *flags = kPacketSilent;
    }
    *data = static_cast<uint8_t*>(const_cast<void*>(bytes));
    *frames = static_cast<uint32_t>(length / m_frameBytes);
    if (position) {
        *position = m_read;
    }
    m_read += *frames;
    if (time) {
        // The first frame was captured about the queued latency ago.
        pa_usec_t latency = 0;
        int negative = 0;
        const uint64_t now =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count() /
                                  100);
        const bool known = pa_stream_get_latency(m_stream, &latency, &negative) == 0 && !negative;
        *time = known && latency * 10 < now ? now - latency * 10 : now;
    }
    return 0;
}

class PulseEndpoint final : public Endpoint {
public:
    PulseEndpoint(std::shared_ptr<Connection> c, Direction direction, DeviceInfo info)
        : m_c(std::move(c)), m_direction(direction), m_info(std::move(info)) {}
    Direction direction() const override { return m_direction; }
    int id(std::string* out) override {
        *out = m_info.name;
        return 0;
    }
    int friendlyName(std::string* out) override {
        LoopLock hold(m_c->loop);
        DeviceInfo d = lookup(*m_c, m_direction, m_info.name);
        if (!d.found) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *out = d.description;
        return 0;
    }
    int activate(std::unique_ptr<EndpointStream>* out) override {
        auto stream = std::make_unique<PulseStream>(m_c, m_direction, m_info.name);
        *out = std::move(stream);
        return 0;
    }
    int volume(float* scalar) override {
        LoopLock hold(m_c->loop);
        DeviceInfo d = lookup(*m_c, m_direction, m_info.name);
        if (!d.found) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *scalar = scalarOf(d.volume);
        return 0;
    }
    int setVolume(float scalar) override {
        LoopLock hold(m_c->loop);
        DeviceInfo d = lookup(*m_c, m_direction, m_info.name);
        if (!d.found) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        pa_cvolume v;
        pa_cvolume_set(&v, d.spec.channels, volumeOf(scalar));
        pa_operation* op = m_direction == Direction::Render
                               ? pa_context_set_sink_volume_by_name(
                                     m_c->context, m_info.name.c_str(), &v, success, m_c.get())
                               : pa_context_set_source_volume_by_name(
                                     m_c->context, m_info.name.c_str(), &v, success, m_c.get());
        return m_c->wait(op) ? 0 : VN_AUDIO_E_BACKEND;
    }
    int mute(bool* muted) override {
        LoopLock hold(m_c->loop);
        DeviceInfo d = lookup(*m_c, m_direction, m_info.name);
        if (!d.found) {
            return VN_AUDIO_E_DEVICE_INVALIDATED;
        }
        *muted = d.muted;
        return 0;
    }
    int setMute(bool muted) override {
        LoopLock hold(m_c->loop);
        pa_operation* op = m_direction == Direction::Render
                               ? pa_context_set_sink_mute_by_name(m_c->context, m_info.name.c_str(),
                                                                  muted, success, m_c.get())
                               : pa_context_set_source_mute_by_name(
                                     m_c->context, m_info.name.c_str(), muted, success, m_c.get());
        return m_c->wait(op) ? 0 : VN_AUDIO_E_BACKEND;
    }
    // The session volume applies to the playback streams this program
    // opens from now on; the server keeps no session of its own for us.
    int sessionVolume(float* scalar) override {
        if (m_direction != Direction::Render) {
            return VN_AUDIO_E_UNSUPPORTED;
        }
        *scalar = m_c->sessionVolume;
        return 0;
    }
    int setSessionVolume(float scalar) override {
        if (m_direction != Direction::Render) {
            return VN_AUDIO_E_UNSUPPORTED;
        }
        if (!(scalar >= 0.0f && scalar <= 1.0f)) {
            return VN_AUDIO_E_INVALID;
        }
        m_c->sessionVolume = scalar;
        return 0;
    }

private:
    std::shared_ptr<Connection> m_c;
    const Direction m_direction;
    const DeviceInfo m_info;
};

void contextState(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(user)->loop, 0);
}

// Makes the connection's context and starts connecting it to the server;
// false when that could not start. A context made before is let go (streams
// made on it keep it until they end).
bool startContext(Connection& c) {
    if (c.context) {
        pa_context_set_state_callback(c.context, nullptr, nullptr);
        pa_context_disconnect(c.context);
        pa_context_unref(c.context);
    }
    c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), c.application.c_str());
    if (!c.context) {
        return false;
    }
    pa_context_set_state_callback(c.context, contextState, &c);
    return pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// Waits (loop lock held, loop running) until the context is ready; false
// when it failed.
bool waitReady(Connection& c) {
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c.context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(c.loop);
    }
}

struct ServerDefaults {
    Connection* connection;
    std::string sink, source;
};

void serverInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* s = static_cast<ServerDefaults*>(user);
    if (info) {
        s->sink = info->default_sink_name ? info->default_sink_name : "";
        s->source = info->default_source_name ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(s->connection->loop, 0);
}

// --- notifications (loop thread, loop lock held) ----------------------------

template <typename Call>
void notifyAll(Connection* c, Call call) {
    for (EndpointNotificationClient* client : c->notifications.clients) {
        call(client);
    }
}

void rememberName(Connection* c, const std::string& id, const char* description) {
    VnStdLock hold(c->notifications.namesLock);
    c->notifications.names[id] = description && *description ? description : id;
}

void addedSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* c = static_cast<Connection*>(user);
    if (eol != 0 || !info || !info->name) {
        return;
    }
    const std::string id = info->name;
    rememberName(c, id, info->description);
    c->notifications.sinks[info->index] = id;
    notifyAll(c, [&](EndpointNotificationClient* client) { client->onDeviceAdded(id); });
}

void addedSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* c = static_cast<Connection*>(user);
    // Monitors of sinks are no capture endpoints.
    if (eol != 0 || !info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    const std::string id = info->name;
    rememberName(c, id, info->description);
    c->notifications.sources[info->index] = id;
    notifyAll(c, [&](EndpointNotificationClient* client) { client->onDeviceAdded(id); });
}

// The first answer only learns the defaults; later ones report changes.
void serverDefaults(pa_context*, const pa_server_info* info, void* user) {
    auto* c = static_cast<Connection*>(user);
    if (!info) {
        return;
    }
    Notifications& n = c->notifications;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    const bool report = n.defaultsKnown;
    const bool sinkChanged = sink != n.defaultSink;
    const bool sourceChanged = source != n.defaultSource;
    n.defaultSink = sink;
    n.defaultSource = source;
    n.defaultsKnown = true;
    if (!report) {
        return;
    }
    for (Role role : {Role::Console, Role::Communications}) {
        notifyAll(c, [&](EndpointNotificationClient* client) {
            if (sinkChanged) {
                client->onDefaultDeviceChanged(Direction::Render, role, sink);
            }
            if (sourceChanged) {
                client->onDefaultDeviceChanged(Direction::Capture, role, source);
            }
        });
    }
}

void dropOperation(pa_operation* op) {
    if (op) {
        pa_operation_unref(op);
    }
}

void removed(Connection* c, std::map<uint32_t, std::string>& known, uint32_t index) {
    auto it = known.find(index);
    const std::string id = it != known.end() ? it->second : "#" + std::to_string(index);
    if (it != known.end()) {
        known.erase(it);
    }
    notifyAll(c, [&](EndpointNotificationClient* client) { client->onDeviceRemoved(id); });
}

void serverEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                 void* user) {
    auto* c = static_cast<Connection*>(user);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        dropOperation(pa_context_get_server_info(context, serverDefaults, c));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_NEW) {
        dropOperation(pa_context_get_sink_info_by_index(context, index, addedSink, c));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW) {
        dropOperation(pa_context_get_source_info_by_index(context, index, addedSource, c));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        removed(c, c->notifications.sinks, index);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        removed(c, c->notifications.sources, index);
    }
    // Sink and source changes are volume and port changes: not endpoint ones.
}

// Learns the present endpoints' indexes and names (no calls: not added).
void knownSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* c = static_cast<Connection*>(user);
    if (eol == 0 && info && info->name) {
        rememberName(c, info->name, info->description);
        c->notifications.sinks[info->index] = info->name;
    }
}

void knownSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* c = static_cast<Connection*>(user);
    if (eol == 0 && info && info->name && info->monitor_of_sink == PA_INVALID_INDEX) {
        rememberName(c, info->name, info->description);
        c->notifications.sources[info->index] = info->name;
    }
}

class PulseEndpointPlatform final : public EndpointPlatform {
public:
    explicit PulseEndpointPlatform(std::shared_ptr<Connection> c) : m_c(std::move(c)) {}
    ~PulseEndpointPlatform() override {
        // Streams may keep the connection: its events reach no client now.
        LoopLock hold(m_c->loop);
        m_c->notifications.clients.clear();
    }
    int registerNotificationClient(EndpointNotificationClient* client) override {
        if (!client) {
            return VN_AUDIO_E_INVALID;
        }
        LoopLock hold(m_c->loop);
        Notifications& n = m_c->notifications;
        if (!n.subscribed && !subscribe()) {
            return VN_AUDIO_E_BACKEND;
        }
        if (std::find(n.clients.begin(), n.clients.end(), client) == n.clients.end()) {
            n.clients.push_back(client);
        }
        return 0;
    }
    // The loop's callbacks run under its lock: none is in progress here.
    int unregisterNotificationClient(EndpointNotificationClient* client) override {
        LoopLock hold(m_c->loop);
        auto& clients = m_c->notifications.clients;
        auto it = std::find(clients.begin(), clients.end(), client);
        if (it == clients.end()) {
            return VN_AUDIO_E_NOT_FOUND;
        }
        clients.erase(it);
        return 0;
    }
    int friendlyNameOf(const std::string& id, std::string* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        Notifications& n = m_c->notifications;
        VnStdLock hold(n.namesLock);
        auto it = n.names.find(id);
        if (it == n.names.end()) {
            return VN_AUDIO_E_NOT_FOUND;
        }
        *out = it->second;
        return 0;
    }
    const char* name() const override { return "pulse"; }
    int activeEndpoints(Direction direction, std::vector<std::shared_ptr<Endpoint>>* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        LoopLock hold(m_c->loop);
        if (!ready()) {
            return VN_AUDIO_E_BACKEND;
        }
        Query q{m_c.get(), {}};
        pa_operation* op = direction == Direction::Render
                               ? pa_context_get_sink_info_list(m_c->context, sinkInfo, &q)
                               : pa_context_get_source_info_list(m_c->context, sourceInfo, &q);
        if (!m_c->wait(op)) {
            return VN_AUDIO_E_BACKEND;
        }
        out->clear();
        for (auto& d : q.devices) {
            out->push_back(std::make_shared<PulseEndpoint>(m_c, direction, d));
        }
        return 0;
    }
    int defaultEndpoint(Direction direction, Role, std::shared_ptr<Endpoint>* out) override {
        if (!out) {
            return VN_AUDIO_E_INVALID;
        }
        LoopLock hold(m_c->loop);
        if (!ready()) {
            return VN_AUDIO_E_BACKEND;
        }
        ServerDefaults s{m_c.get(), {}, {}};
        if (!m_c->wait(pa_context_get_server_info(m_c->context, serverInfo, &s))) {
            return VN_AUDIO_E_BACKEND;
        }
        DeviceInfo d = lookup(*m_c, direction, direction == Direction::Render ? s.sink : s.source);
        if (!d.found) {
            return VN_AUDIO_E_NOT_FOUND;
        }
        *out = std::make_shared<PulseEndpoint>(m_c, direction, d);
        return 0;
    }
    uint64_t clockNowTicks() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count() /
                                     100);
    }
    uint64_t clockFrequency() override { return 10000000; }
    bool hasCaptureProcessor() override { return false; }

private:
    // Loop lock held: the server's sink, source and server events from now on.
    bool subscribe() {
        pa_context_set_subscribe_callback(m_c->context, serverEvent, m_c.get());
        pa_operation* op =
            pa_context_subscribe(m_c->context,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr);
        if (!op) {
            return false;
        }
        pa_operation_unref(op);
        dropOperation(pa_context_get_sink_info_list(m_c->context, knownSink, m_c.get()));
        dropOperation(pa_context_get_source_info_list(m_c->context, knownSource, m_c.get()));
        dropOperation(pa_context_get_server_info(m_c->context, serverDefaults, m_c.get()));
        m_c->notifications.subscribed = true;
        return true;
    }
    // Loop lock held: true when the context is ready. A server that went
    // away (stopped or restarted) is connected to again, and the event
    // subscription renewed for the clients registered.
    bool ready() {
        const pa_context_state_t state = pa_context_get_state(m_c->context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (PA_CONTEXT_IS_GOOD(state)) {
            return waitReady(*m_c);
        }
        if (!startContext(*m_c) || !waitReady(*m_c)) {
            return false;
        }
        Notifications& n = m_c->notifications;
        n.subscribed = false;
        n.sinks.clear();
        n.sources.clear();
        n.defaultsKnown = false;
        if (!n.clients.empty()) {
            subscribe();
        }
        return true;
    }

    std::shared_ptr<Connection> m_c;
};

}  // namespace

std::unique_ptr<EndpointPlatform> createPulseEndpointPlatform(const char* applicationName,
                                                              int* error) {
    auto c = std::make_shared<Connection>();
    int dummy;
    int& rc = error ? *error : dummy;
    rc = VN_AUDIO_E_BACKEND;
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
        return nullptr;
    }
    c->application = applicationName ? applicationName : "vn";
    if (!startContext(*c) || pa_threaded_mainloop_start(c->loop) < 0) {
        return nullptr;
    }
    {
        LoopLock hold(c->loop);
        if (!waitReady(*c)) {
            return nullptr;  // c's destructor stops the loop outside this lock
        }
    }
    rc = 0;
    return std::make_unique<PulseEndpointPlatform>(std::move(c));
}

}  // namespace VnAudio
