// Debugging aids of the media code, process-wide, any thread:
// - vn_media_assert: the fatal assertion of the media modules;
// - media markers: a word in a long-lived record holding its own address
//   scrambled with 0xDEADBEEF (or a fixed live value of its own), checked
//   on entry, poisoned on destruction;
// - the media trace file "media_trace.txt" in the media data folder,
//   switched on by the media configuration file;
// - 14 media-debug text slots, each optionally followed by a microlog,
//   printed together as the "MediaDebug" report;
// - micrologs: named rings of the last 16 formatted lines with their times;
// - latency traces: reference-counted lists of time-stamped pipeline events
//   (off in this system: every create yields none).
#pragma once

#include <cstddef>
#include <cstdint>

// --- assertion --------------------------------------------------------------

// Formats the message (512 bytes at most), records it in the thread's
// debug-out ring, writes it to stderr and ends the process through abort().
// Only the first failing thread reports; a thread failing meanwhile waits
// until the process ends.
[[noreturn]] void vn_media_fatal(const char* format, ...);
// Returns at once when condition holds, otherwise fails as vn_media_fatal.
// Inline, so that a hot path pays one compare, not a call.
template <typename... Args>
inline void vn_media_assert(bool condition, const char* format, Args... args) {
    if (__builtin_expect(!condition, 0)) vn_media_fatal(format, args...);
}
// The same as a statement that evaluates the message arguments only when the
// condition fails (for hot paths).
#define VN_MEDIA_CHECK(condition, ...)           \
    do {                                         \
        if (__builtin_expect(!(condition), 0)) { \
            vn_media_assert(false, __VA_ARGS__); \
        }                                        \
    } while (0)
// The text of the last failure, kept in process memory for crash reports.
const char* vn_media_assert_message();

// The process-wide media recording switch: turned on by the "recording" key
// at trace start-up and by the framework's recording message.
bool media_recording_is_enabled();
void media_recording_set_enabled(bool on);

// --- markers ------------------------------------------------------------------

#define MEDIA_MARKER_POISON 0xDEADBEEFu
uint32_t media_marker_value(const uint32_t* marker);
uint32_t media_marker_set(uint32_t* marker);
void media_marker_check(const uint32_t* marker, const char* name);
void media_marker_destroy(uint32_t* marker, const char* name);
// The same family for a record whose live and dead words are fixed values
// instead of its scrambled address. These only read and write the word: the
// owner checks with its own fatal message, log line or early return.
inline void media_marker_set_to(uint32_t* marker, uint32_t alive) {
    *marker = alive;
}
inline bool media_marker_is(const uint32_t* marker, uint32_t value) {
    return *marker == value;
}
inline void media_marker_destroy_to(uint32_t* marker, uint32_t dead) {
    *marker = dead;
}

// --- media trace file ------------------------------------------------------

bool media_trace_is_enabled();
// At most 511 characters; the text carries its own line end.
void media_trace_printf(const char* format, ...);
void media_trace_write(const char* text);

// --- media-debug slots --------------------------------------------------------

#define MEDIA_DEBUG_SLOTS 14
#define MEDIA_DEBUG_SLOT_TEXT 3840
#define MEDIA_DEBUG_SLOT_DISPLAY 9
#define MEDIA_DEBUG_SLOT_HOTSWAP 12

typedef struct microlog microlog;

// Copies at most 3839 characters; a slot outside 0..13 is ignored.
void media_debug_set_text(int slot, const char* text);
void media_debug_set_microlog(int slot, microlog* log);
// Every slot's text as it stands, then its microlog; truncated to size.
// Answers the characters written.
int media_debug_print(char* buffer, size_t size);

// --- microlog -----------------------------------------------------------------

#define MICROLOG_LINES 16
#define MICROLOG_LINE_BYTES 128

microlog* microlog_create(const char* name);  // name is kept, not copied; null -> "noname"
void microlog_destroy(microlog* log);         // null is fine
void microlog_set_print(microlog* log, bool on);
void microlog_printf(microlog* log, const char* format, ...);
// "<name>\n", then the last lines, oldest first, each "%08x %08x %s" (line
// number, ms since stored, text). 0 for null or an empty microlog.
int microlog_print(char* buffer, size_t size, microlog* log);

// --- latency trace ----------------------------------------------------------

#define LATENCY_TRACE_MAX_ENTRIES 128

enum {
    LATENCY_CREATE = 1,
    LATENCY_PROPAGATE = 2,
    LATENCY_H264_ENC_START = 3,
    LATENCY_H264_ENC_OUTPUT_SLICE = 4,
    LATENCY_VIDEO_IO_CAMERA_OUTPUT = 5,
    LATENCY_DISPLAY_START = 6,
    LATENCY_RTP_RECEIVE = 7,
    LATENCY_DECODER_OUTPUT = 8,
    LATENCY_COMPOSE = 9,
    LATENCY_BITMAPIFIER_IN = 16,
    LATENCY_BITMAPIFIER_OUT = 17,
    LATENCY_H264_DECODE_PACKET = 18,
    LATENCY_H264_DECODE_SLICE = 19,
    LATENCY_H264_CREATE_SURFACE = 20,
    LATENCY_TEST = 21,
};

typedef struct latency_trace latency_trace;

// The process-wide switch (off; nothing in the program turns it on).
void latency_trace_set_enabled(bool on);
bool latency_trace_is_enabled();
const char* latency_trace_type_name(uint32_t type);

latency_trace* latency_trace_create();
latency_trace* latency_trace_create_sampled();
// A full trace (128 entries) ignores further additions.
void latency_trace_add(latency_trace* trace, uint32_t type, uint32_t value);
latency_trace* latency_trace_addref(latency_trace* trace);
void latency_trace_release(latency_trace* trace);
void latency_trace_release_ref(latency_trace** trace);
int latency_trace_entry_count(const latency_trace* trace);
// 1 + 16 x n bytes; output must hold them. 0 for none.
size_t latency_trace_serialise(const latency_trace* trace, uint8_t* output);
// None when tracing is off, when length is short of the count it announces
// or when the count leaves no room for the added "rtp receive" entry.
latency_trace* latency_trace_deserialise(const uint8_t* data, size_t length);
// The printed form ("latency tracer with %d entries\n" and one line each).
int latency_trace_print(const latency_trace* trace, char* buffer, size_t size);
