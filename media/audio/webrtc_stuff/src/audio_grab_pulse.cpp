// The grab's PulseAudio source: what the other programs play on the default
// sink. The sink's monitor would carry this program's own playback too (a
// call's far end would hear itself in the shared sound), so each playback
// stream of the sink that belongs to another process is recorded on its own
// (a monitor stream of that sink input) and the streams are mixed here.
// Streams that come, go or move are followed through the server's
// sink-input events, and a new default sink (the user's choice, or the old
// one gone) through its server events: the streams of the new sink are
// recorded from then on.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "media/audio/webrtc_stuff/audio_grab.h"
#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"

namespace {

constexpr uint32_t kPulseGrabRate = 48000;
constexpr uint8_t kPulseGrabChannels = 2;
constexpr uint32_t kPulseGrabBlock = kPulseGrabRate / 100;
// Each stream keeps at most this much unread (interleaved samples).
constexpr size_t kPulseGrabMostKept = kPulseGrabRate * kPulseGrabChannels / 5;

void logPulseGrab(const char* text, int error) {
    microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO), "grab: %s (%s)\n", text, pa_strerror(error));
}

// True for a sink input this process plays (its client's process id).
bool playedByThisProcess(const pa_sink_input_info* info) {
    const char* pid =
        info->proplist ? pa_proplist_gets(info->proplist, "application.process.id") : nullptr;
    return pid && std::strtol(pid, nullptr, 10) == static_cast<long>(getpid());
}

class PulsePlaybackSource final : public AudioGrabSource {
public:
    explicit PulsePlaybackSource(const char* name) : m_name(name ? name : "vn") {}
    ~PulsePlaybackSource() override;
    int open(uint32_t* rate, uint16_t* channels) override;
    int read(int16_t* samples, uint32_t frames) override;

private:
    // One other program's stream: its monitor stream and what it still has.
    struct Tap {
        pa_stream* stream = nullptr;
        std::deque<int16_t> kept;
    };

    // The loop's lock held.
    bool connect();
    void waitFor(pa_operation* operation);
    void consider(const pa_sink_input_info* info);
    void follow(const pa_sink_info* info);
    void addTap(uint32_t input);
    void dropTap(uint32_t input);

    static void contextState(pa_context* context, void* self);
    static void done(pa_context*, int, void* self);
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void serverInfo(pa_context* context, const pa_server_info* info, void* self);
    static void inputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);
    static void event(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                      void* self);
    static void readable(pa_stream* stream, size_t bytes, void* tap);

    const std::string m_name;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    // Under the loop's lock:
    uint32_t m_sink = PA_INVALID_INDEX;
    std::string m_monitor;  // the default sink's monitor source
    bool m_listed = false;  // the streams were listed once: a new sink lists them again
    std::map<uint32_t, std::unique_ptr<Tap>> m_taps;  // by sink input
    // The reading thread's:
    std::chrono::steady_clock::time_point m_next{};
};

PulsePlaybackSource::~PulsePlaybackSource() {
    if (!m_loop) return;
    pa_threaded_mainloop_lock(m_loop);
    while (!m_taps.empty()) dropTap(m_taps.begin()->first);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulsePlaybackSource::contextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulsePlaybackSource*>(self)->m_loop, 0);
}

void PulsePlaybackSource::done(pa_context*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulsePlaybackSource*>(self)->m_loop, 0);
}

void PulsePlaybackSource::waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(operation);
}

bool PulsePlaybackSource::connect() {
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), m_name.c_str());
    if (!m_context) return false;
    pa_context_set_state_callback(m_context, contextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(m_loop);
    }
    waitFor(pa_context_get_sink_info_by_name(m_context, "@DEFAULT_SINK@", sinkInfo, this));
    if (m_sink == PA_INVALID_INDEX || m_monitor.empty()) return false;
    pa_context_set_subscribe_callback(m_context, event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    waitFor(pa_context_subscribe(m_context, mask, done, this));
    waitFor(pa_context_get_sink_input_info_list(m_context, inputInfo, this));
    m_listed = true;
    // A default changed between the first look and the subscription.
    if (pa_operation* o = pa_context_get_server_info(m_context, serverInfo, this))
        pa_operation_unref(o);
    return true;
}

int PulsePlaybackSource::open(uint32_t* rate, uint16_t* channels) {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
        logPulseGrab("no main loop", PA_ERR_INTERNAL);
        return -1;
    }
    pa_threaded_mainloop_lock(m_loop);
    const bool connected = connect();
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
    pa_threaded_mainloop_unlock(m_loop);
    if (!connected) {
        logPulseGrab("no default sink to follow", error);
        return -1;
    }
    *rate = kPulseGrabRate;
    *channels = kPulseGrabChannels;
    return 0;
}

void PulsePlaybackSource::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* source = static_cast<PulsePlaybackSource*>(self);
    if (eol == 0 && info && info->monitor_source_name) source->follow(info);
    pa_threaded_mainloop_signal(source->m_loop, 0);
}

// The server's default sink, when it is not the one followed, is looked up
// (sinkInfo then follows it).
void PulsePlaybackSource::serverInfo(pa_context* context, const pa_server_info* info, void* self) {
    if (!info || !info->default_sink_name) return;
    if (pa_operation* o =
            pa_context_get_sink_info_by_name(context, info->default_sink_name, sinkInfo, self))
        pa_operation_unref(o);
}

// A sink other than the followed one: the old sink's streams are no longer
// recorded, and once the streams were listed, the new sink's are found.
void PulsePlaybackSource::follow(const pa_sink_info* info) {
    if (info->index == m_sink && m_monitor == info->monitor_source_name) return;
    m_sink = info->index;
    m_monitor = info->monitor_source_name;
    while (!m_taps.empty()) dropTap(m_taps.begin()->first);
    if (!m_listed) return;
    if (pa_operation* o = pa_context_get_sink_input_info_list(m_context, inputInfo, this))
        pa_operation_unref(o);
}

void PulsePlaybackSource::inputInfo(pa_context*, const pa_sink_input_info* info, int eol,
                                    void* self) {
    auto* source = static_cast<PulsePlaybackSource*>(self);
    if (eol == 0 && info) source->consider(info);
    pa_threaded_mainloop_signal(source->m_loop, 0);
}

void PulsePlaybackSource::event(pa_context* context, pa_subscription_event_type_t type,
                                uint32_t index, void* self) {
    auto* source = static_cast<PulsePlaybackSource*>(self);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The default sink may have changed.
        if (pa_operation* o = pa_context_get_server_info(context, serverInfo, self))
            pa_operation_unref(o);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        source->dropTap(index);
        return;
    }
    // New or changed (moved to another sink): asked again.
    if (pa_operation* o = pa_context_get_sink_input_info(context, index, inputInfo, self))
        pa_operation_unref(o);
}

void PulsePlaybackSource::consider(const pa_sink_input_info* info) {
    const bool wanted = info->sink == m_sink && !playedByThisProcess(info);
    const bool tapped = m_taps.count(info->index) != 0;
    if (wanted && !tapped) addTap(info->index);
    if (!wanted && tapped) dropTap(info->index);
}

void PulsePlaybackSource::addTap(uint32_t input) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = kPulseGrabRate;
    format.channels = kPulseGrabChannels;
    auto tap = std::make_unique<Tap>();
    tap->stream = pa_stream_new(m_context, "loopback grab", &format, nullptr);
    if (!tap->stream) return;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field: the server's choice
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &format));
    pa_stream_set_read_callback(tap->stream, readable, tap.get());
    if (pa_stream_set_monitor_stream(tap->stream, input) < 0 ||
        pa_stream_connect_record(
            tap->stream, m_monitor.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        logPulseGrab("a playback stream cannot be followed", pa_context_errno(m_context));
        pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
        pa_stream_unref(tap->stream);
        return;
    }
    m_taps[input] = std::move(tap);
}

void PulsePlaybackSource::dropTap(uint32_t input) {
    auto found = m_taps.find(input);
    if (found == m_taps.end()) return;
    pa_stream* stream = found->second->stream;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    m_taps.erase(found);
}

void PulsePlaybackSource::readable(pa_stream* stream, size_t, void* opaque) {
    auto* tap = static_cast<Tap*>(opaque);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
        if (bytes == 0) break;
        if (data) {  // null: a hole, nothing to keep
            const auto* samples = static_cast<const int16_t*>(data);
            tap->kept.insert(tap->kept.end(), samples, samples + bytes / sizeof(int16_t));
        }
        pa_stream_drop(stream);
    }
    if (tap->kept.size() > kPulseGrabMostKept)
        tap->kept.erase(tap->kept.begin(),
                        tap->kept.begin() + (tap->kept.size() - kPulseGrabMostKept));
}

// One block of 10 ms by the steady clock: each stream gives what it has,
// silence where it has nothing (a stream that starts late or lags).
int PulsePlaybackSource::read(int16_t* samples, uint32_t frames) {
    const auto now = std::chrono::steady_clock::now();
    if (m_next.time_since_epoch().count() == 0 || now - m_next > std::chrono::milliseconds(200))
        m_next = now;
    std::this_thread::sleep_until(m_next);
    m_next += std::chrono::milliseconds(10);
    const uint32_t n = std::min(frames, kPulseGrabBlock);
    const size_t count = size_t{n} * kPulseGrabChannels;
    std::fill(samples, samples + count, int16_t{0});
    pa_threaded_mainloop_lock(m_loop);
    const bool failed = !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
    for (auto& entry : m_taps) {
        std::deque<int16_t>& kept = entry.second->kept;
        const size_t take = std::min(count, kept.size());
        for (size_t i = 0; i < take; ++i) {
            const int sum = samples[i] + kept[i];
            samples[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
        }
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(take));
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (failed) {
        logPulseGrab("the server went away", PA_ERR_CONNECTIONTERMINATED);
        return -1;
    }
    return static_cast<int>(n);
}

}  // namespace

std::unique_ptr<AudioGrabSource> audio_grab_pulse_playback_source(const char* application_name) {
    return std::make_unique<PulsePlaybackSource>(application_name);
}
