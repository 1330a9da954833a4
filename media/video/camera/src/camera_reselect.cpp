// Camera size policy and per-consumer scaling (see camera_reselect.h).
#include "media/video/camera/camera_reselect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/media_common/media_config.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/video_bitrate_tables.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

constexpr uint64_t kRestartTicks = 45000000;  // 500 s
constexpr uint64_t kFreshTicks = 10800000;    // 120 s
constexpr int64_t kLiveChannelUs = 2000000;

struct Channel {
    uintptr_t consumer;
    uint64_t last_seen;  // media clock, microseconds
    uint32_t hint_width, hint_height, halved_width, halved_height, use_width, use_height;
    uint32_t input_width, input_height, bit_rate, consumer_kind;
    uint8_t fit_exactly;
    float cpu;
};

// A bounded text buffer. What does not fit is cut off, and length stays at or below the last byte,
// so the terminator has room.
struct Text {
    char data[CAMERA_RESELECT_TEXT];
    size_t length;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length + 1 >= sizeof data) return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(data + length, sizeof data - length, format, args);
        va_end(args);
        // vsnprintf returns the untruncated length, so it is clamped to what the buffer holds.
        if (n > 0) length = std::min(sizeof data - 1, length + (size_t)n);
    }
    void flags(uint32_t f) {
        length += (size_t)camera_format_flags_text(data + length, sizeof data - length, f);
    }
};

// Selection state shared by all cameras in the process and guarded by g_mutex. reset_locked clears
// it with memset, so members must stay plain data. Two clocks are in use: last_ok_time counts 90
// kHz ticks, the channels' last_seen microseconds.
struct State {
    uint64_t last_ok_time;
    uint32_t reselect_count;
    uint32_t pixel_limit;
    camera_choice chosen;
    uint32_t device_count;
    bool diagnostics;
    uint64_t owner_handle;
    camera_preferences prefs;
    Channel channels[CAMERA_CONSUMER_CHANNELS];
    camera_device_info devices[CAMERA_MAX_RESOLUTIONS];
    Text policy;
    Text consumers;
};

VnStdMutex g_mutex;
State g_state VN_GUARDED_BY(g_mutex);

// Accepts ratios strictly between 1.6 and 1.9: 1280 x 720 is 1.78 and passes, while 1280 x 800 at
// 1.6 and 640 x 480 at 1.33 do not.
bool wide(uint32_t w, uint32_t h) {
    if (h == 0) return false;
    float ratio = (float)w / (float)h;
    return ratio > 1.6f && ratio < 1.9f;
}

void reset_locked() VN_REQUIRES(g_mutex) {
    std::memset(&g_state, 0, sizeof g_state);
    g_state.last_ok_time = media_time_90khz() - kFreshTicks;
    g_state.pixel_limit = 1920 * 1080;
    g_state.prefs = camera_preferences{176, 144, 1920, 1080, 0, 1, 1};
}

bool initialised VN_GUARDED_BY(g_mutex) = false;

// Sets the defaults on first use, so the public functions work without camera_reselect_init. They
// call it right after taking the mutex.
void ensure_locked() VN_REQUIRES(g_mutex) {
    if (!initialised) reset_locked();
    initialised = true;
}

// Rates one entry; lower is better. A size forced through the configuration costs 0. When 16:9 is
// preferred, other shapes cost half as much again.
float entry_cost(const camera_resolution_entry& e, uint32_t bit_rate, float cpu, int level,
                 int force_w, int force_h) VN_REQUIRES(g_mutex) {
    if (force_w && force_h && e.width == force_w && e.height == force_h) return 0;
    float cost = video_resolution_cost(e.width, e.height, bit_rate, (uint32_t)cpu,
                                       (float)level * 1.25f, e.min_bit_rate, (uint32_t)e.cpu_cost);
    if (g_state.prefs.prefer_16_9 && !(e.format_flags & CAMERA_FORMAT_WIDE)) cost *= 1.5f;
    const camera_preferences& p = g_state.prefs;
    // Counts the limits broken, at 50,000,000 apiece. With a minimum of 176 x 144, a 160 x 120
    // entry breaks two and gains 100,000,000. That ranks it behind entries within the limits but
    // does not exclude it, as best_entry starts from 1e9.
    uint32_t penalties = ((uint32_t)e.width * e.height > g_state.pixel_limit) +
                         (e.width > p.max_width) + (e.width < p.min_width) +
                         (e.height > p.max_height) + (e.height < p.min_height);
    return cost + 50000000.0f * (float)penalties;
}

// The best entry of one device and the frame-rate level it was found at.
int best_entry(const camera_device_info& d, uint32_t bit_rate, float cpu, int* level_out,
               float* best_out) VN_REQUIRES(g_mutex) {
    int force_w = 0, force_h = 0;
    config_file_read_int("camera_width", &force_w);
    config_file_read_int("camera_height", &force_h);
    if (force_w && force_h)
        g_state.policy.add("CAM: attempting to force %d x %d\n", force_w, force_h);
    float best = 1e9f;
    int index = 0;
    // Looks for a fast enough entry first and lowers the demand when a level yields none. A 15 fps
    // entry is skipped at 24 and considered at 12; the level that succeeds is what the caller
    // gets.
    for (int level : {24, 12, 6, 3}) {
        *level_out = level;
        g_state.policy.add("CAM: ..looking for at least %d fps\n", level);
        bool taken = false;
        for (uint32_t i = 0; i < d.resolution_count; ++i) {
            const camera_resolution_entry& e = d.resolutions[i];
            // At the last level, 3, the rate is not tested, so even slower entries get a chance.
            if (level > 5 && (float)level > e.frame_rate) continue;
            float cost = entry_cost(e, bit_rate, cpu, level, force_w, force_h);
            g_state.policy.add("CAM: %2d....%4d x %4d ", (int)i, e.width, e.height);
            g_state.policy.flags(e.format_flags);
            if (e.format_flags & CAMERA_FORMAT_DERIVED) {
                g_state.policy.add("(from %4d x %4d) ", e.source_width, e.source_height);
            }
            g_state.policy.add("@ %d = %d [mincpu %u minbr %u]\n", (int)e.frame_rate, (int)cost,
                               (unsigned)e.cpu_cost, e.min_bit_rate);
            if (cost < best) {
                best = cost;
                index = (int)i;
                taken = true;
            }
        }
        if (taken) break;
    }
    *best_out = best;
    return index;
}

// Decides whether the candidate replaces the current choice. Smaller sizes are taken at once, but
// an upgrade must wait until enough time has passed since the last run in which candidate and
// choice agreed. must skips the wait and counts as a change even for the same size.
void apply_candidate(const camera_resolution_entry& e, int level, bool must) VN_REQUIRES(g_mutex) {
    camera_choice& c = g_state.chosen;
    bool changed = e.width != c.width || e.height != c.height || e.format_flags != c.flags || must;
    bool upgrade = (uint64_t)e.width * e.height > (uint64_t)c.width * c.height;
    uint64_t now = media_time_90khz();
    int32_t elapsed = (int32_t)(uint32_t)(now - g_state.last_ok_time);
    g_state.policy.add("CAM: switches %4d; time since last ok %u\n", (int)c.switch_count,
                       (unsigned)elapsed);
    if (!changed) {
        // Agreement restarts the wait, so a brief wish for a larger size does not cause a switch.
        g_state.last_ok_time = now;
        return;
    }
    // 60 s at 90 kHz, or 120 s when the switch would also change between wide and narrow, which
    // viewers notice as a new picture shape.
    int32_t hold = wide(c.width, c.height) != wide(e.width, e.height) ? 10800000 : 5400000;
    if (elapsed <= hold && upgrade && !must) {
        g_state.policy.add("CAM: Waiting for switch timer (%d)\n", (int)elapsed);
        return;
    }
    g_state.policy.add("CAM: New best!\n");
    c.switch_count += 1;
    c.width = e.width;
    c.height = e.height;
    c.source_width = e.source_width;
    c.source_height = e.source_height;
    c.flags = e.format_flags;
    // Stores the level searched at, not the entry's rate: a 30 fps entry found at 24 gives 24.
    c.frame_rate = (float)level;
    // Puts the timer 500 s back, beyond both waits, so an upgrade is not held until a later run
    // agrees with the choice.
    g_state.last_ok_time = now - kRestartTicks;
}

void write_consumer_text() VN_REQUIRES(g_mutex) {
    g_state.consumers.length = 0;
    g_state.consumers.data[0] = 0;
    uint64_t now = media_time_us();
    for (int i = 0; i < CAMERA_CONSUMER_CHANNELS; ++i) {
        const Channel& ch = g_state.channels[i];
        if (!ch.consumer || (int64_t)(now - ch.last_seen) >= kLiveChannelUs) continue;
        // cpu is clamped before the cast because converting a negative or oversized float to
        // unsigned is undefined.
        g_state.consumers.add(
            "CAMD: chan %d in %ux%u hint %ux%u hintr %ux%u br %u cpu %u cons %d allsq %d use "
            "%ux%u\n",
            i, ch.input_width, ch.input_height, ch.hint_width, ch.hint_height, ch.halved_width,
            ch.halved_height, ch.bit_rate, (unsigned)std::min(std::max(ch.cpu, 0.0f), 1e6f), (int)ch.consumer_kind,
            (int)ch.fit_exactly, ch.use_width, ch.use_height);
    }
}

// Finds the consumer's channel, or claims a free one, or else takes over the one seen longest ago.
// The reference points into g_state, so use it only while holding the mutex. A consumer of 0 marks
// a free channel and is not matched.
Channel& channel_for(uintptr_t consumer, uint64_t now) VN_REQUIRES(g_mutex) {
    Channel* free_channel = nullptr;
    Channel* oldest = &g_state.channels[0];
    for (Channel& ch : g_state.channels) {
        if (ch.consumer == consumer && consumer) {
            ch.last_seen = now;
            return ch;
        }
        if (!ch.consumer && !free_channel) free_channel = &ch;
        if (ch.last_seen < oldest->last_seen) oldest = &ch;
    }
    Channel& taken = free_channel ? *free_channel : *oldest;
    taken = Channel{};
    taken.consumer = consumer;
    taken.last_seen = now;
    return taken;
}

}  // namespace

void camera_reselect_init() {
    VnStdLock hold(g_mutex);
    reset_locked();
    initialised = true;
}

// Ages the timer by 500 s, more than the longest wait of 120 s, so a newly created or started
// camera may take a larger size at once.
void camera_reselect_restart_timer() {
    VnStdLock hold(g_mutex);
    ensure_locked();
    g_state.last_ok_time = media_time_90khz() - kRestartTicks;
}

void camera_reselect_set_preferences(const camera_preferences* preferences) {
    if (!preferences) return;
    VnStdLock hold(g_mutex);
    ensure_locked();
    g_state.prefs = *preferences;
}

void camera_reselect_set_output(bool diagnostics, uint64_t owner_handle) {
    VnStdLock hold(g_mutex);
    ensure_locked();
    g_state.diagnostics = diagnostics;
    g_state.owner_handle = owner_handle;
}

// Replaces the device list with a copy and fills in what the cost needs: shape and derived flags,
// cpu cost and minimum bit rate. A null list or negative count empties it, and devices beyond the
// array are cut off.
void camera_reselect_set_devices(const camera_device_info* devices, int count) {
    VnStdLock hold(g_mutex);
    ensure_locked();
    if (count < 0 || !devices) count = 0;
    if (count > CAMERA_MAX_RESOLUTIONS) count = CAMERA_MAX_RESOLUTIONS;
    g_state.device_count = (uint32_t)count;
    for (int d = 0; d < count; ++d) {
        camera_device_info& info = g_state.devices[d];
        info = devices[d];
        for (uint32_t i = 0; i < info.resolution_count && i < CAMERA_MAX_RESOLUTIONS; ++i) {
            camera_resolution_entry& e = info.resolutions[i];
            if (wide(e.width, e.height)) e.format_flags |= CAMERA_FORMAT_WIDE;
            bool derived = e.width != e.source_width || e.height != e.source_height;
            if (derived) e.format_flags |= CAMERA_FORMAT_DERIVED;
            // 640 x 360 gives 230400 * 0.00625 = 1440; if cropped from 640 x 480 it costs 1.3
            // times that, 1872.
            float pixels = (float)e.width * (float)e.height * 0.00625f;
            e.cpu_cost = pixels * (derived ? 1.3f : 1.0f) +
                         ((e.format_flags & CAMERA_FORMAT_MJPG) ? 0.7f : 0.0f);
            e.min_bit_rate = video_bitrate_for_pixels(e.width, e.height);
        }
    }
}

bool camera_reselect_first_device_name(char name[128]) {
    VnStdLock hold(g_mutex);
    ensure_locked();
    if (g_state.device_count == 0) return false;
    std::memcpy(name, g_state.devices[0].name, 128);
    name[127] = 0;
    return true;
}

// Runs one selection for the named device and rebuilds the debug text. best_entry finds the
// candidate and apply_candidate decides whether it becomes the choice, which callers then read
// with camera_reselect_choice. If no device has the name, the choice stays as it was.
void camera_reselect_choose(const char* device_name, uint32_t bit_rate, float cpu_measure,
                            bool must) {
    VnStdLock hold(g_mutex);
    ensure_locked();
    g_state.reselect_count += 1;
    g_state.policy.length = 0;
    g_state.policy.data[0] = 0;
    const camera_preferences& p = g_state.prefs;
    // Scales the measured cpu value before costing: a measure of 50 becomes 150 for a trade-off of
    // 1, 15 for -1 and stays 50 otherwise.
    float scale = p.cpu_tradeoff == 1 ? 3.0f : p.cpu_tradeoff == -1 ? 0.3f : 1.0f;
    float cpu = scale * cpu_measure;
    g_state.policy.add("CAM: resel %d cpu=%d bitrate=%d\n", (int)g_state.reselect_count, (int)cpu,
                       (int)bit_rate);
    g_state.policy.add("CAM: resel min %dx%d max %dx%d cpuscale %3.1f prefer_16_9 %d limit %d\n",
                       (int)p.min_width, (int)p.min_height, (int)p.max_width, (int)p.max_height,
                       (double)scale, (int)p.prefer_16_9, (int)g_state.pixel_limit);
    if (g_state.diagnostics) {
        bool none = g_state.device_count == 0;
        media_diagnostics_set(g_state.owner_handle, MEDIA_DIAG_NO_CAMERA, none ? 2 : 0, 0,
                              none ? 5000 : 100);
    }
    for (uint32_t d = 0; d < g_state.device_count; ++d) {
        const camera_device_info& info = g_state.devices[d];
        if (!device_name || std::strcmp(info.name, device_name) != 0) continue;
        int level = 3;
        float best = 0;
        int index = best_entry(info, bit_rate, cpu, &level, &best);
        // A device without entries gives a blank candidate, since index 0 would not be a real
        // entry.
        camera_resolution_entry candidate =
            info.resolution_count ? info.resolutions[index] : camera_resolution_entry{};
        g_state.policy.add("CAM:  best is %4d x %4d S=%d ", candidate.width, candidate.height,
                           (int)best);
        g_state.policy.flags(candidate.format_flags);
        g_state.policy.add("curr %4d x %4d ", (int)g_state.chosen.width,
                           (int)g_state.chosen.height);
        g_state.policy.flags(g_state.chosen.flags);
        g_state.policy.add("\n");
        apply_candidate(candidate, level, must);
    }
    write_consumer_text();
}

camera_choice camera_reselect_choice() {
    VnStdLock hold(g_mutex);
    ensure_locked();
    return g_state.chosen;
}

int camera_reselect_text(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    VnStdLock hold(g_mutex);
    ensure_locked();
    int n = std::snprintf(buffer, size, "%s%s", g_state.policy.data, g_state.consumers.data);
    // Reports the characters stored, not those wanted, so the caller can add it to its own offset.
    return n < 0 ? 0 : (int)std::min((size_t)n, size - 1);
}

// Appends the names of the set flags and returns the characters written. If no flag matches,
// nothing is written, not even a terminator; Text::flags relies on the one already at its end.
int camera_format_flags_text(char* buffer, size_t size, uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* text;
    } names[] = {{0x01, "I420 "}, {0x02, "YUYV "}, {0x04, "RGB "},
                 {0x08, "MJPG "}, {0x10, "16:9 "}, {0x20, "MADEUP "}};
    size_t used = 0;
    for (const auto& n : names) {
        if (!(flags & n.bit) || used + 1 >= size) continue;
        int k = std::snprintf(buffer + used, size - used, "%s", n.text);
        if (k > 0) used = std::min(size - 1, used + (size_t)k);
    }
    return (int)used;
}

// Scales a surface to suit one consumer and records the request in its channel for the debug text.
// The result is a new surface or an added reference to the input, so the caller releases it either
// way; null means missing arguments or a failed scale.
videosurface* camera_windows_scale_for_consumer(videosurface* surface,
                                                const camera_consumer_request* r) {
    if (!surface || !r) return nullptr;
    uint32_t w = (uint32_t)surface->width, h = (uint32_t)surface->height;
    {
        // The lock covers the size calculation and the channel; the block ends before the scaling
        // so that consumers do not wait for each other's pixel work.
        VnStdLock hold(g_mutex);
        ensure_locked();
        Channel& ch = channel_for(r->consumer, media_time_us());
        ch.hint_width = r->hint_width;
        ch.hint_height = r->hint_height;
        if (r->hint_width == 0 || r->hint_height == 0) return videosurface_reference(surface);
        if (w > 32) {
            // Halves while both halves still cover the hint. 1280 x 720 with a hint of 300 x 170
            // goes to 640 x 360 and 320 x 180, then stops because 160 is below 300. Sizes are kept
            // even.
            while (h > 32) {
                uint32_t hw = (w / 2) & ~1u, hh = (h / 2) & ~1u;
                if (hw < r->hint_width || hh < r->hint_height) break;
                w = hw;
                h = hh;
                if (w <= 32) break;
            }
        }
        // Shrinks further to the hint, keeping the shape. From 320 x 180 with a hint of 300 x 170
        // the width becomes 300 and the height 300 * 180 / 320 = 168, already below 170, so the
        // height step is skipped.
        if (r->consumer_kind == 1 && r->fit_exactly && r->hint_width > 32 && r->hint_height > 32) {
            if (r->hint_width < w) {
                uint32_t w2 = (r->hint_width + 1) & ~1u;
                h = ((w2 * h / w) + 1) & ~1u;
                w = w2;
            }
            if (r->hint_height < h) {
                uint32_t h2 = (r->hint_height + 1) & ~1u;
                w = ((h2 * w / h) + 1) & ~1u;
                h = h2;
            }
        }
        ch.halved_width = w;
        ch.halved_height = h;
        ch.input_width = r->input_width;
        ch.input_height = r->input_height;
        ch.consumer_kind = r->consumer_kind;
        ch.fit_exactly = r->fit_exactly;
        // Uses the consumer's input size when the result would have more pixels than that; the
        // 64-bit product avoids overflow.
        if ((uint64_t)w * h > (uint64_t)r->input_width * r->input_height) {
            w = r->input_width;
            h = r->input_height;
        }
        ch.use_width = w;
        ch.use_height = h;
        ch.bit_rate = r->bit_rate;
        ch.cpu = r->cpu;
    }
    // An input size of 0 can end up here, as can a size the surface format does not allow; the
    // picture then goes out unscaled.
    if (w == 0 || h == 0 || !videosurface_validate_dimensions(surface->fmt, (int)w, (int)h)) {
        return videosurface_reference(surface);
    }
    videosurface_init_source_info(surface);
    videosurface* out = videosurface_scale(surface, (int)w, (int)h);
    if (out) out->stage_word_uncopied = r->stage_value;
    return out;
}
