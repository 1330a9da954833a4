/*
 * Provides the media code's run-time diagnostics: a fatal-error exit, address-bound markers, a
 * trace file, numbered debug slots, in-memory ring logs and reference-counted latency traces. The
 * trace file and the slot table set themselves up on first use, the former from switches in the
 * configuration file. A line given to microlog_printf goes into that log's ring and, when tracing
 * is on, through media_trace_printf to the trace file; media_debug_print gathers slot texts and
 * attached rings into one buffer. Latency traces stand apart: created only while enabled, they
 * collect timed entries and print themselves when the last reference goes.
 */
#include "media/media_common/media_debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// --- assertion ---------------------------------------------------------------

std::atomic<int> g_assert_claimed{0};
// Written only by the thread that wins g_assert_claimed, so two failures cannot mix their texts
// here.
char g_assert_message[512];

// --- trace file --------------------------------------------------------------

// Set up once, read without a lock afterwards; the lock keeps the lines
// written to the file whole.
struct TraceState {
    bool enabled = false;
    bool print = false;
    // Null when the file could not be opened; media_trace_write then returns early, and nothing is
    // echoed to stdout either.
    FILE* file = nullptr;
    uint64_t start_ms = 0;
    VnStdMutex lock;
};
MediaCommon::OnceGuard g_trace_once;
TraceState g_trace;

// Set by the framework's recording message as well; read by the recorders.
std::atomic<bool> g_media_recording{false};

// The first caller reads the switches and opens the file; run_once lets later callers use the
// fields without a lock. The file is opened whatever the switches say.
TraceState& trace_state() {
    MediaCommon::run_once(g_trace_once, [] {
        bool print = false;
        bool enabled = false;
        config_file_read_bool("media_trace_print_enabled", &print);
        config_file_read_bool("media_trace_enabled", &enabled);
        g_trace.print = print;
        // Printing implies tracing, because media_trace_write gives up before its stdout echo
        // unless enabled is set.
        g_trace.enabled = enabled || print;
        bool recording = false;
        // Only a true switch is stored: a missing or false one leaves a value set earlier through
        // media_recording_set_enabled alone.
        if (config_file_read_bool("recording", &recording) && recording) {
            g_media_recording.store(true);
        }
        char path[512];
        media_app_folder_path(path, sizeof(path), "media_trace.txt");
        g_trace.file = media_open_private_file(path);
        g_trace.start_ms = media_time_ms();
    });
    return g_trace;
}

// --- debug slots -------------------------------------------------------------

// Lock order: a print holds the slots' lock while it takes each attached
// microlog's lock.
struct DebugSlots {
    VnStdMutex lock;
    char text[MEDIA_DEBUG_SLOTS][MEDIA_DEBUG_SLOT_TEXT] VN_GUARDED_BY(lock);
    microlog* logs[MEDIA_DEBUG_SLOTS] VN_GUARDED_BY(lock);
};
MediaCommon::OnceGuard g_slots_once;
DebugSlots g_slots;

// Clears the table once. The lock taken inside the set-up is released again before this returns,
// so callers must take it themselves before touching text or logs.
DebugSlots& slots() {
    MediaCommon::run_once(g_slots_once, [] {
        VnStdLock hold(g_slots.lock);
        memset(g_slots.text, 0, sizeof(g_slots.text));
        memset(g_slots.logs, 0, sizeof(g_slots.logs));
    });
    return g_slots;
}

// Appends to a bounded buffer; pos never passes size - 1.
void append_bytes(char* buffer, size_t size, size_t* pos, const char* text, size_t length) {
    // size is tested first because size - 1 would wrap for zero. One byte is always held back for
    // the terminator.
    if (size == 0 || *pos >= size - 1) {
        return;
    }
    // With size 8 and *pos 5 the room is 2: a 4-byte text is cut to 2 bytes, *pos becomes 7 and
    // the terminator goes into the last byte.
    size_t room = size - 1 - *pos;
    size_t n = length < room ? length : room;
    memcpy(buffer + *pos, text, n);
    *pos += n;
    buffer[*pos] = '\0';
}

}  // namespace

// --- microlog ----------------------------------------------------------------

struct microlog {
    // The caller's pointer is kept, not a copy, so the string must outlive the log.
    const char* name = nullptr;
    VnStdMutex lock VN_ACQUIRED_AFTER(DebugSlots::lock);
    // Lines ever written, not lines held: it goes on past MICROLOG_LINES and gives both the next
    // ring slot and the number printed with a line.
    uint32_t count VN_GUARDED_BY(lock) = 0;
    bool print = false;
    uint32_t times[MICROLOG_LINES] VN_GUARDED_BY(lock) = {};
    char lines[MICROLOG_LINES][MICROLOG_LINE_BYTES] VN_GUARDED_BY(lock) = {};
};

// --- latency trace -----------------------------------------------------------

namespace {

const uint32_t LATENCY_MARKER = 0xBEEF7654u;
const uint32_t LATENCY_DEAD = 0xDEADu;

struct LatencyEntry {
    uint64_t time;
    uint32_t type;
    uint32_t value;
};
// Entries are copied to and from the byte form with memcpy, so a change of size or field order
// changes that format.
static_assert(sizeof(LatencyEntry) == 16, "serialised entries are 16 bytes");

// Gates the making of traces only; a trace that already exists still takes entries after this is
// turned off.
std::atomic<bool> g_latency_enabled{false};
std::atomic<uint64_t> g_latency_last_sampled{0};
// Tells "never sampled" from "sampled at time 0"; without it a clock still below one second would
// refuse the first sample.
std::atomic<bool> g_latency_sampled_once{false};

}  // namespace

struct latency_trace {
    std::atomic<int32_t> references;
    uint32_t marker;
    std::atomic<int32_t> n;
    LatencyEntry entries[LATENCY_TRACE_MAX_ENTRIES];
};

// --- assertion ---------------------------------------------------------------

namespace {

// The first thread to turn the claim from 0 to 1 reports and aborts. The claim is never given
// back, so a later caller stays in the loop until the process ends.
[[noreturn]] void fail(const char* format, va_list args) {
    int expected = 0;
    if (!g_assert_claimed.compare_exchange_strong(expected, 1)) {
        // Another thread is reporting its failure: wait for the end.
        for (;;) {
            vn_sleep(1000);
        }
    }
    vn_vsnprintf(g_assert_message, sizeof(g_assert_message), format ? format : "", args);
    vn_debugout_write("vn_media_assert", 0, 0, 0, 0);
    fprintf(stderr, "vn_media_assert: %s\n", g_assert_message);
    fflush(stderr);
    abort();
}

}  // namespace

void vn_media_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // fail does not return, so there is no va_end after it.
    fail(format, args);
}

// Empty until a failure has been formatted; the pointer is to a static buffer and stays valid.
const char* vn_media_assert_message() {
    return g_assert_message;
}

// --- markers -------------------------------------------------------------------

uint32_t media_marker_value(const uint32_t* marker) {
    // The low 32 bits of the address: a record moved or copied elsewhere fails.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(marker)) ^ MEDIA_MARKER_POISON;
}

uint32_t media_marker_set(uint32_t* marker) {
    *marker = media_marker_value(marker);
    return *marker;
}

void media_marker_check(const uint32_t* marker, const char* name) {
    uint32_t armed = media_marker_value(marker);
    VN_MEDIA_CHECK(*marker == armed, "media marker check failed [%s; is %x expected %x]",
                   name ? name : "", *marker, armed);
}

// Leaves the bare poison behind. The armed value is the poison XORed with the address's low 32
// bits, so the two differ unless those bits are all zero, and a later check or second destroy of
// the same marker finds a mismatch.
void media_marker_destroy(uint32_t* marker, const char* name) {
    uint32_t armed = media_marker_value(marker);
    vn_media_assert(*marker == armed, "media marker destroy check failed [%s; is %x expected %x]",
                    name ? name : "", *marker, armed);
    *marker = MEDIA_MARKER_POISON;
}

// --- trace file ----------------------------------------------------------------

bool media_trace_is_enabled() {
    return trace_state().enabled;
}

void media_trace_printf(const char* format, ...) {
    TraceState& t = trace_state();
    // Tested here as well as in media_trace_write, to skip the formatting when nothing would be
    // written.
    if (!t.enabled || !t.file) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    media_trace_write(text);
}

// Adds a time prefix but no line end, so text must bring its own newline.
void media_trace_write(const char* text) {
    TraceState& t = trace_state();
    if (!t.enabled || !t.file || !text) {
        return;
    }
    // Milliseconds since set-up, cut to 32 bits: the stamp starts again from zero after about 49.7
    // days.
    uint32_t elapsed = static_cast<uint32_t>(media_time_ms() - t.start_ms);
    {
        VnStdLock hold(t.lock);
        vn_fprintf(t.file, "%08x: ", elapsed);
        fputs(text, t.file);
        // Flushed line by line so that the trace written so far is not lost in the stream's buffer
        // if the process aborts.
        fflush(t.file);
    }
    // Done after the file's lock is released, so slow console output does not hold up other
    // writers; the order on stdout may therefore differ from the file's.
    if (t.print) {
        vn_stdout_printf("%08x: %s", elapsed, text);
    }
}

// --- debug slots ---------------------------------------------------------------

void media_debug_set_text(int slot, const char* text) {
    if (slot < 0 || slot >= MEDIA_DEBUG_SLOTS) {
        return;
    }
    DebugSlots& s = slots();
    VnStdLock hold(s.lock);
    vn_string_copy(s.text[slot], MEDIA_DEBUG_SLOT_TEXT, text ? text : "");
}

void media_debug_set_microlog(int slot, microlog* log) {
    if (slot < 0 || slot >= MEDIA_DEBUG_SLOTS) {
        return;
    }
    DebugSlots& s = slots();
    VnStdLock hold(s.lock);
    // The slot only borrows the log, and microlog_destroy does not clear it: set the slot to null
    // before destroying an attached log. Null detaches.
    s.logs[slot] = log;
}

// Returns the bytes written without the terminator, at most size - 1; what does not fit is cut
// off.
int media_debug_print(char* buffer, size_t size) {
    if (!buffer || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    size_t pos = 0;
    DebugSlots& s = slots();
    // A ring line takes 18 characters of number, age and spaces before its text, which the 24
    // spare bytes per line cover; the last 64 are for the name line.
    char log_text[MICROLOG_LINES * (MICROLOG_LINE_BYTES + 24) + 64];
    VnStdLock hold(s.lock);
    for (int i = 0; i < MEDIA_DEBUG_SLOTS; ++i) {
        append_bytes(buffer, size, &pos, s.text[i], strlen(s.text[i]));
        if (s.logs[i]) {
            int n = microlog_print(log_text, sizeof(log_text), s.logs[i]);
            append_bytes(buffer, size, &pos, log_text, static_cast<size_t>(n));
        }
    }
    return static_cast<int>(pos);
}

// --- microlog --------------------------------------------------------------------

microlog* microlog_create(const char* name) {
    void* mem = vn_malloc(sizeof(microlog), "vn_calloc");
    if (!mem) {
        return nullptr;
    }
    // The memory is raw, so placement new is what constructs the lock and zeroes the ring.
    microlog* log = new (mem) microlog();
    log->name = name ? name : "noname";
    return log;
}

void microlog_destroy(microlog* log) {
    if (!log) {
        return;
    }
    // Matches the placement new in microlog_create: the destructor is run by hand, then the raw
    // memory is returned.
    log->~microlog();
    vn_free(log);
}

void microlog_set_print(microlog* log, bool on) {
    if (log) {
        log->print = on;
    }
}

void microlog_printf(microlog* log, const char* format, ...) {
    if (!log) {
        return;
    }
    char line[MICROLOG_LINE_BYTES];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, MICROLOG_LINE_BYTES - 1, format, args);
    va_end(args);
    if (log->print) {
        vn_stdout_printf("ul: [%s] %s", log->name, line);
    }
    // Both echoes come before log->lock is taken, so output never happens under it and the trace
    // file's lock is never nested inside it here.
    if (media_trace_is_enabled()) {
        media_trace_printf("ul: [%s] %s", log->name, line);
    }
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    VnStdLock hold(log->lock);
    uint32_t slot = log->count % MICROLOG_LINES;
    vn_string_copy(log->lines[slot], MICROLOG_LINE_BYTES, line);
    log->times[slot] = now;
    log->count++;
}

int microlog_print(char* buffer, size_t size, microlog* log) {
    if (!buffer || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (!log) {
        return 0;
    }
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    size_t pos = 0;
    VnStdLock hold(log->lock);
    // An unused log prints nothing, not even its name.
    if (log->count == 0) {
        return 0;
    }
    char line[MICROLOG_LINE_BYTES + 32];
    int n = vn_snprintf(line, sizeof(line), "%s\n", log->name);
    append_bytes(buffer, size, &pos, line, strlen(line));
    (void)n;
    uint32_t shown = log->count < MICROLOG_LINES ? log->count : MICROLOG_LINES;
    // Runs from the oldest kept line to the newest. With a ring of 4 and count 6, shown is 4 and k
    // goes 2, 3, 4, 5 through slots 2, 3, 0, 1.
    for (uint32_t k = log->count - shown; k < log->count; ++k) {
        uint32_t slot = k % MICROLOG_LINES;
        // The age is an unsigned 32-bit difference, so it survives a wrap of the clock: now 0x10
        // less time 0xfffffff0 gives 0x20.
        vn_snprintf(line, sizeof(line), "%08x %08x %s", k, now - log->times[slot],
                    log->lines[slot]);
        append_bytes(buffer, size, &pos, line, strlen(line));
    }
    return static_cast<int>(pos);
}

// --- latency trace ---------------------------------------------------------------

void latency_trace_set_enabled(bool on) {
    g_latency_enabled.store(on);
}

bool latency_trace_is_enabled() {
    return g_latency_enabled.load();
}

// Codes 10 to 15 have no name. The default also serves deserialised entries, whose types are
// copied from the input unchecked.
const char* latency_trace_type_name(uint32_t type) {
    switch (type) {
        case 1:
            return "create";
        case 2:
            return "propogate";
        case 3:
            return "h264 enc start";
        case 4:
            return "h264 enc output slice";
        case 5:
            return "video i/o camera output";
        case 6:
            return "display start";
        case 7:
            return "rtp receive";
        case 8:
            return "decoder output";
        case 9:
            return "compose";
        case 16:
            return "bitmapifier in";
        case 17:
            return "bitmapifier out";
        case 18:
            return "h264 decode packet";
        case 19:
            return "h264 decode slice";
        case 20:
            return "h264 create surface";
        case 21:
            return "test";
        default:
            return "unknown";
    }
}

namespace {

latency_trace* latency_new() {
    latency_trace* t =
        static_cast<latency_trace*>(vn_calloc(sizeof(latency_trace), "latency trace"));
    // The block comes as plain memory, so the atomics are constructed in place. The count of 1 is
    // the caller's own reference, to be given up with latency_trace_release.
    new (&t->references) std::atomic<int32_t>(1);
    new (&t->n) std::atomic<int32_t>(0);
    media_marker_set_to(&t->marker, LATENCY_MARKER);
    return t;
}

void latency_check(const latency_trace* t) {
    vn_media_assert(media_marker_is(&t->marker, LATENCY_MARKER), "l->marker==MARKER");
}

}  // namespace

// Null while tracing is off; the add, addref, print, serialise and release calls accept null, so
// callers need not test for it. The new trace has no entries.
latency_trace* latency_trace_create() {
    if (!latency_trace_is_enabled()) {
        return nullptr;
    }
    return latency_new();
}

latency_trace* latency_trace_create_sampled() {
    if (!latency_trace_is_enabled()) {
        return nullptr;
    }
    uint64_t now = media_time_us();
    // Refuses within a second of the last sample: after one at 5000000, a call at 5999999 gets
    // null and one at 6000000 gets a trace.
    if (g_latency_sampled_once.load() && now - g_latency_last_sampled.load() < 1000000) {
        return nullptr;
    }
    g_latency_sampled_once.store(true);
    g_latency_last_sampled.store(now);
    latency_trace* t = latency_new();
    latency_trace_add(t, LATENCY_CREATE, 0);
    return t;
}

void latency_trace_add(latency_trace* trace, uint32_t type, uint32_t value) {
    if (!trace) {
        return;
    }
    latency_check(trace);
    // fetch_add hands each concurrent caller an index of its own, so two additions do not write
    // the same entry.
    int32_t index = trace->n.fetch_add(1);
    if (index >= LATENCY_TRACE_MAX_ENTRIES) {
        // Full: the addition is refused, nothing is written past the table.
        trace->n.store(LATENCY_TRACE_MAX_ENTRIES);
        return;
    }
    trace->entries[index] = LatencyEntry{media_time_us(), type, value};
}

latency_trace* latency_trace_addref(latency_trace* trace) {
    if (trace) {
        latency_check(trace);
        trace->references.fetch_add(1);
    }
    return trace;
}

int latency_trace_entry_count(const latency_trace* trace) {
    if (!trace) {
        return 0;
    }
    int n = trace->n.load();
    // n can stand above the table size for a moment, between the fetch_add and the store in
    // latency_trace_add, so it is clamped before being used as a bound.
    return n < LATENCY_TRACE_MAX_ENTRIES ? n : LATENCY_TRACE_MAX_ENTRIES;
}

int latency_trace_print(const latency_trace* trace, char* buffer, size_t size) {
    if (!buffer || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (!trace) {
        return 0;
    }
    size_t pos = 0;
    char line[160];
    int n = latency_trace_entry_count(trace);
    vn_snprintf(line, sizeof(line), "latency tracer with %d entries\n", n);
    append_bytes(buffer, size, &pos, line, strlen(line));
    for (int i = 0; i < n; ++i) {
        const LatencyEntry& e = trace->entries[i];
        // Entry times 100, 150 and 180 print as 0, 50, 80 since the first and 0, 50, 30 since the
        // previous. Both differences are cut to 32 bits.
        uint32_t since_first = static_cast<uint32_t>(e.time - trace->entries[0].time);
        uint32_t since_previous =
            i > 0 ? static_cast<uint32_t>(e.time - trace->entries[i - 1].time) : 0;
        vn_snprintf(line, sizeof(line), "%2d) %32s %010u %010u [%08x]\n", i,
                    latency_trace_type_name(e.type), since_first, since_previous, e.value);
        append_bytes(buffer, size, &pos, line, strlen(line));
    }
    return static_cast<int>(pos);
}

void latency_trace_release(latency_trace* trace) {
    if (!trace) {
        return;
    }
    latency_check(trace);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference
    // and this thread alone goes on to print and free.
    if (trace->references.fetch_sub(1) != 1) {
        return;
    }
    // A printed entry is about 70 characters, within the 96 allowed for it; the extra 64 hold the
    // heading.
    char text[LATENCY_TRACE_MAX_ENTRIES * 96 + 64];
    latency_trace_print(trace, text, sizeof(text));
    vn_stdout_printf("%s", text);
    media_marker_destroy_to(&trace->marker, LATENCY_DEAD);
    vn_free(trace);
}

void latency_trace_release_ref(latency_trace** trace) {
    if (!trace) {
        return;
    }
    // The pointer is cleared afterwards, so a second call through it passes null and does nothing.
    latency_trace_release(*trace);
    *trace = nullptr;
}

// Writes a count byte, then the entries in the machine's own byte order: 3 entries make 49 bytes.
// No size is passed, so output must have room for 1 + 16 * LATENCY_TRACE_MAX_ENTRIES bytes.
size_t latency_trace_serialise(const latency_trace* trace, uint8_t* output) {
    if (!trace || !output) {
        return 0;
    }
    int n = latency_trace_entry_count(trace);
    // One byte holds the count, so LATENCY_TRACE_MAX_ENTRIES must not exceed 255.
    output[0] = static_cast<uint8_t>(n);
    memcpy(output + 1, trace->entries, sizeof(LatencyEntry) * static_cast<size_t>(n));
    return 1 + sizeof(LatencyEntry) * static_cast<size_t>(n);
}

// Builds a fresh trace with one reference of its own. A count of 2 needs at least 33 bytes; bytes
// beyond the entries are ignored.
latency_trace* latency_trace_deserialise(const uint8_t* data, size_t length) {
    if (!latency_trace_is_enabled() || !data || length < 1) {
        return nullptr;
    }
    size_t n = data[0];
    // Room is kept for the "rtp receive" entry added on arrival.
    if (n >= LATENCY_TRACE_MAX_ENTRIES || length < 1 + n * sizeof(LatencyEntry)) {
        return nullptr;
    }
    latency_trace* t = latency_new();
    memcpy(t->entries, data + 1, n * sizeof(LatencyEntry));
    // Set before the add below, which takes its index from n and would otherwise overwrite the
    // first copied entry.
    t->n.store(static_cast<int32_t>(n));
    // Stamped from the local clock, while the copied entries keep the times they came with, so the
    // step to this entry includes any offset between the two clocks.
    latency_trace_add(t, LATENCY_RTP_RECEIVE, 0);
    return t;
}

bool media_recording_is_enabled() {
    return g_media_recording.load();
}

void media_recording_set_enabled(bool on) {
    // The "recording" switch is read once, in trace_state: a value stored after that stands, while
    // a false stored before it is replaced if the switch is on.
    g_media_recording.store(on);
}
