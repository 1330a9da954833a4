/*
 * Collects timing, texture and error statistics for each display and formats them as a text report
 * for the media debug slot. A display is created to get an id, feeds events in through
 * display_debug_record, and is destroyed once its textures are released. Events add up in a window
 * of at least 2500 ms; closing it turns the sums into the rates and averages that the report and
 * display_debug_get_rate use. Each slot is guarded by its own lock, and the report takes these one
 * after another, so it must be called with none of them held.
 */
#include "media/media_common/display_debug.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Stage order of the report: main source, main upload, self source, self
// upload, render, present.
enum {
    STAGE_MAIN_SOURCE,
    STAGE_MAIN_UPLOAD,
    STAGE_SELF_SOURCE,
    STAGE_SELF_UPLOAD,
    STAGE_RENDER,
    STAGE_PRESENT,
    STAGES
};
// Indexed by the stage numbers above, so both lists must change together.
const char* const STAGE_NAMES[STAGES] = {"main source", "main upload", "self source",
                                         "self upload", "render",      "present"};

// The event count and duration sum belong to the open window, while rate and average hold the
// results of the last one closed. Size and time are those of the latest event.
struct Stage {
    uint32_t events;
    uint64_t duration_sum;  // us
    uint32_t width;
    uint32_t height;
    uint64_t last_event;  // ms
    bool happened;
    float rate;
    float average;  // us
};

// Each slot has its own lock; value-initialised (all zero) with its table.
struct Display {
    VnStdMutex lock;
    bool used VN_GUARDED_BY(lock);
    char description[1024] VN_GUARDED_BY(lock);
    char csc[8192] VN_GUARDED_BY(lock);
    uint64_t window_start VN_GUARDED_BY(lock);
    Stage stages[STAGES] VN_GUARDED_BY(lock);
    uint32_t textures VN_GUARDED_BY(lock);
    uint32_t max_textures VN_GUARDED_BY(lock);
    uint64_t texture_mem VN_GUARDED_BY(lock);
    uint64_t peak_texture_mem VN_GUARDED_BY(lock);
    bool running VN_GUARDED_BY(lock);
    // The smoothed rate in percent, carried from one display_debug_get_rate call to the next.
    float throttle VN_GUARDED_BY(lock);
    // Bits set since the last report, which then moves them into `errors`.
    uint32_t new_errors VN_GUARDED_BY(lock);
    uint32_t errors VN_GUARDED_BY(lock);
};

struct DisplayTable {
    // Counts create calls minus destroy calls, not slots in use. A create that found no free slot
    // counts too, until its id of -1 is passed to destroy.
    std::atomic<int> count{0};
    Display displays[DISPLAY_DEBUG_MAX_DISPLAYS];
};

MediaCommon::OnceGuard g_display_once;
DisplayTable* g_display_table = nullptr;

DisplayTable* display_table() {
    // The table is built on first use, and the guard makes sure that happens once.
    MediaCommon::run_once(g_display_once, [] {
        g_display_table = new DisplayTable();  // lives until the process ends
    });
    return g_display_table;
}

// Returns -1 for events that are not stages, such as texture and running changes, which
// display_debug_record handles separately.
int stage_of(int event) {
    switch (event) {
        case DISPLAY_EVENT_MAIN_SOURCE:
            return STAGE_MAIN_SOURCE;
        case DISPLAY_EVENT_MAIN_UPLOAD:
            return STAGE_MAIN_UPLOAD;
        case DISPLAY_EVENT_SELF_SOURCE:
            return STAGE_SELF_SOURCE;
        case DISPLAY_EVENT_SELF_UPLOAD:
            return STAGE_SELF_UPLOAD;
        case DISPLAY_EVENT_RENDER:
            return STAGE_RENDER;
        case DISPLAY_EVENT_PRESENT:
            return STAGE_PRESENT;
        default:
            return -1;
    }
}

// Closes the statistics window once 2500 ms have passed.
void refresh_window(Display* d, uint64_t now) VN_REQUIRES(d->lock) {
    uint64_t window = now - d->window_start;
    if (window < 2500) {
        return;
    }
    for (Stage& s : d->stages) {
        // Divides by the real length of the window, which may exceed 2500 ms because it is closed
        // only when an event or report comes along. 150 events in 3000 ms give a rate of 50.
        s.rate = static_cast<float>(s.events) * 1000.0f / static_cast<float>(window);
        s.average =
            s.events ? static_cast<float>(s.duration_sum) / static_cast<float>(s.events) : 0.0f;
        s.events = 0;
        s.duration_sum = 0;
    }
    d->window_start = now;
}

// The slot of a display in use; d->used is read without its lock, as the
// owner of the id is the one that could clear it.
Display* checked(int id) VN_NO_THREAD_SAFETY_ANALYSIS {
    vn_media_assert(id >= 0 && id < DISPLAY_DEBUG_MAX_DISPLAYS,
                    "display_id>=0 && display_id<MAX_DISPLAYS");
    Display* d = &display_table()->displays[id];
    vn_media_assert(d->used, "d->used");
    return d;
}

void append_format(char* buffer, size_t size, size_t* pos, const char* format, ...) {
    // Once the text is full, later calls add nothing. When a line is cut short, the position moves
    // to the last byte, which holds the terminator: with size 8192, position 8190 and a line of 10
    // characters, it becomes 8191.
    if (*pos >= size - 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    int n = vn_vsnprintf(buffer + *pos, size - *pos, format, args);
    va_end(args);
    if (n > 0) {
        *pos += static_cast<size_t>(n) < size - *pos ? static_cast<size_t>(n) : size - *pos - 1;
    }
}

}  // namespace

// Takes the first free slot and resets its statistics, since an earlier display may have left its
// own there. Returns -1 when all slots are in use; recording and rate calls accept that id and do
// nothing with it.
int display_debug_create(const char* description) {
    DisplayTable* t = display_table();
    t->count.fetch_add(1);
    int id = -1;
    for (int i = 0; i < DISPLAY_DEBUG_MAX_DISPLAYS && id < 0; ++i) {
        Display& d = t->displays[i];
        VnStdLock hold(d.lock);
        if (!d.used) {
            memset(d.stages, 0, sizeof(d.stages));
            d.used = true;
            d.window_start = media_time_ms();
            d.throttle = 100.0f;
            d.new_errors = 0;
            d.errors = 0;
            d.textures = 0;
            d.max_textures = 0;
            d.texture_mem = 0;
            d.peak_texture_mem = 0;
            d.running = false;
            vn_string_copy(d.description, sizeof(d.description), description ? description : "");
            d.csc[0] = '\0';
            id = i;
        }
    }
    // The slot locks are released by now, which the report needs as it takes them itself.
    display_debug_report();
    return id;
}

// Textures still counted, or texture memory not back at zero, are a fatal error. The caller's id
// is set to -1, so later records through it are ignored.
void display_debug_destroy(int* id) {
    DisplayTable* t = display_table();
    t->count.fetch_sub(1);
    if (*id >= 0 && *id < DISPLAY_DEBUG_MAX_DISPLAYS) {
        Display& d = t->displays[*id];
        VnStdLock hold(d.lock);
        if (d.used) {
            bool textures_gone = d.textures == 0;
            bool memory_gone = d.texture_mem == 0;
            if (!textures_gone || !memory_gone) {
                vn_media_fatal(textures_gone ? "0==d->texture_mem" : "0==d->num_textures");
            }
            d.used = false;
        }
    }
    *id = -1;
    display_debug_report();
}

// For stage events, first and second are width and height. For texture events, first is the
// texture's size in bytes, and a release must pass the same size as the creation, or the total
// will not return to the zero that destroy demands.
void display_debug_record(int id, int event, uint32_t first, uint32_t second,
                          uint64_t duration_us) {
    if (id == -1) {
        return;
    }
    Display* d = checked(id);
    uint64_t now = media_time_ms();
    VnStdLock hold(d->lock);
    int stage = stage_of(event);
    if (stage >= 0) {
        Stage& s = d->stages[stage];
        // Counted before refresh_window runs below, so an event that closes a window is still part
        // of it.
        s.events++;
        s.width = first;
        s.height = second;
        s.duration_sum += duration_us;
        s.last_event = now;
        s.happened = true;
        if (event == DISPLAY_EVENT_PRESENT && duration_us > 10000) {
            // Every slow present of a starved machine would reach the
            // terminal: the line goes to the media log.
            vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_INFO, "present took %.1fms\n",
                         static_cast<double>(duration_us) / 1000.0);
        }
    } else if (event == DISPLAY_EVENT_TEXTURE_CREATED) {
        d->textures++;
        if (d->textures > d->max_textures) {
            d->max_textures = d->textures;
        }
        d->texture_mem += first;
        if (d->texture_mem > d->peak_texture_mem) {
            d->peak_texture_mem = d->texture_mem;
        }
    } else if (event == DISPLAY_EVENT_TEXTURE_RELEASED) {
        d->textures--;
        d->texture_mem -= first;
    } else if (event == DISPLAY_EVENT_RUNNING_ON) {
        d->running = true;
    } else if (event == DISPLAY_EVENT_RUNNING_OFF) {
        d->running = false;
    }
    refresh_window(d, now);
}

// Returns a percentage from 10 to 100 that drifts towards what the stage times allow. Each call
// moves it by 1/32 of the difference, so the result depends on how often it is called.
int display_debug_get_rate(int id) {
    if (id == -1) {
        return 100;
    }
    Display* d = checked(id);
    VnStdLock hold(d->lock);
    float sum = 0;
    for (const Stage& s : d->stages) {
        sum += s.average;
    }
    // The stage averages are in microseconds and their sum counts as at least 1000. A sum of 25000
    // gives 50, and from a throttle of 100 the new rate is (3100 + 50) / 32 = 98.4, returned as
    // 98.
    int f = static_cast<int>(1250000.0f / (sum > 1000.0f ? sum : 1000.0f));
    // Letting the target go up to 120 allows the average to climb all the way back to 100 instead
    // of only creeping towards it.
    f = f < 10 ? 10 : (f > 120 ? 120 : f);
    float rate = (31.0f * d->throttle + static_cast<float>(f)) / 32.0f;
    rate = rate < 10.0f ? 10.0f : (rate > 100.0f ? 100.0f : rate);
    d->throttle = rate;
    return static_cast<int>(rate + 0.5f);
}

void display_debug_set_flags(int id, uint32_t bits) {
    if (id == -1) {
        return;
    }
    Display* d = checked(id);
    VnStdLock hold(d->lock);
    d->new_errors |= bits;
}

// Ids out of range or not in use are ignored here, whereas the recording calls assert on them.
void display_debug_set_csc(int id, const char* text) {
    if (id < 0 || id >= DISPLAY_DEBUG_MAX_DISPLAYS) {
        return;
    }
    Display& d = display_table()->displays[id];
    VnStdLock hold(d.lock);
    if (d.used) {
        vn_string_copy(d.csc, sizeof(d.csc), text ? text : "");
    }
}

void display_debug_set_name(int id, const char* text) {
    if (id < 0 || id >= DISPLAY_DEBUG_MAX_DISPLAYS) {
        return;
    }
    Display& d = display_table()->displays[id];
    // Carries the answer out of the locked block, so that the report runs after the lock is
    // released.
    bool used = false;
    {
        VnStdLock hold(d.lock);
        used = d.used;
        if (used) {
            vn_string_copy(d.description, sizeof(d.description), text ? text : "");
        }
    }
    if (used) {
        display_debug_report();
    }
}

int display_debug_count() {
    return display_table()->count.load();
}

// Builds the whole text in one 8192-byte heap buffer; what does not fit is cut off. Displays are
// read one at a time, so the report is not a single snapshot of them all.
void display_debug_report() {
    DisplayTable* t = display_table();
    static const size_t SIZE = 8192;
    char* text = new char[SIZE];
    size_t pos = 0;
    text[0] = '\0';
    append_format(text, SIZE, &pos, "DPY: %d display(s)\n", t->count.load());
    uint64_t now = media_time_ms();
    for (int id = 0; id < DISPLAY_DEBUG_MAX_DISPLAYS; ++id) {
        Display& d = t->displays[id];
        VnStdLock hold(d.lock);
        if (d.used) {
            // Closes an overdue window here as well, so a display that receives no more events
            // drops to a rate of 0 instead of showing its last one.
            refresh_window(&d, now);
            append_format(text, SIZE, &pos, "DPY %d: %s\n", id, d.description);
            append_format(text, SIZE, &pos, "DPY %d: %u tex (max %u) tex mem %.2fMB (max %.2fMB)\n",
                          id, d.textures, d.max_textures,
                          static_cast<double>(d.texture_mem) / 1048576.0,
                          static_cast<double>(d.peak_texture_mem) / 1048576.0);
            for (int s = 0; s < STAGES; ++s) {
                const Stage& st = d.stages[s];
                // A stage that has never had an event shows -1.
                double ago = st.happened ? static_cast<double>(now - st.last_event) : -1.0;
                append_format(text, SIZE, &pos,
                              "DPY %d: %s \t%6.2ffps \t%6.2fms \t%4dx%4d \t%5.0fms ago\n", id,
                              STAGE_NAMES[s], static_cast<double>(st.rate),
                              static_cast<double>(st.average) / 1000.0, static_cast<int>(st.width),
                              static_cast<int>(st.height), ago);
            }
            append_format(text, SIZE, &pos, "DPY %d: throttle %d err %08x %08x running %d\n", id,
                          static_cast<int>(d.throttle + 0.5f), d.errors, d.new_errors,
                          d.running ? 1 : 0);
            // Merged only after printing, so new bits appear in the second column of one report
            // and in the first from the next one on.
            d.errors |= d.new_errors;
            d.new_errors = 0;
            append_format(text, SIZE, &pos, "DPY %d: CSC %s\n", id, d.csc);
        }
    }
    media_debug_set_text(MEDIA_DEBUG_SLOT_DISPLAY, text);
    delete[] text;
}

void display_debug_periodic() {
    // Tests the guard instead of calling display_table(), which would create the table in a
    // process that has never used a display.
    if (g_display_once.done.load(std::memory_order_acquire)) {
        display_debug_report();
    }
}
