// What an object type gives the framework and what it may call back. A type
// is a constant call table registered once per process (mf_register_object,
// or the once-only mf_register_types_once); an object of the type lives in
// one slot from its create message to its destroy message.
//
// Threads: every handler of one object runs on the worker that holds the
// object's run flag, so two handlers of one object never overlap. The send
// and wake functions below may be called from any thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "media/media_framework/media_framework.h"

struct mf_context;
struct mf_object;
struct mf_audio_input_connection;
struct mf_audio_output_connection;
struct mf_video_input_connection;
struct mf_video_output_connection;
struct rtp_context;
typedef struct media_block_allocator media_block_allocator;
struct rtp_packet;

// A reference-counted block of bytes: the data that came with a control
// message, or a delivered data block or RTP packet. The framework releases it
// after the handler returned; a handler that keeps it takes a reference.
struct mf_data_block {
    uint8_t* data;  // the bytes that follow the header
    uint32_t length;
    std::atomic<int32_t> references_held;
};

// Call-table flags.
enum : uint32_t {
    MF_FLAG_PRIORITY_MASK = 0xFF,  // priority class: >= 7 high list, 4..6 medium, <= 3 low
    MF_FLAG_NOTIFY_AFTER_RUN = 0x100,
};
// Kinds (receive emulator traffic class).
enum : uint16_t { MF_KIND_VIDEO = 1, MF_KIND_AUDIO = 2 };

struct mf_object_call_table {
    const char* object_type;  // the word "create" names
    uint32_t flags;
    uint64_t notify_interval;  // 90 kHz ticks between two notify wake-ups of this object
    void (*process_message)(mf_context* context, mf_object* object, char* text,
                            uint32_t text_length, mf_data_block* data);  // text writable, NUL-ended
    void (*process_data)(mf_context* context, mf_object* object, mf_data_block* block);
    // One delivered RTP packet, parsed.
    void (*process_rtp)(mf_context* context, mf_object* object, rtp_packet* packet);
    void (*run)(mf_context* context, mf_object* object);
    // Called with the due time; answers the next run interval (< 180000 ticks).
    uint64_t (*periodic)(mf_context* context, mf_object* object, uint64_t due_time);
    // Called with the due time; answers the next report period.
    uint64_t (*report)(mf_context* context, mf_object* object, uint64_t due_time);
    void (*create)(mf_context* context, mf_object* object);
    void (*destroy)(mf_context* context, mf_object* object);
    mf_audio_output_connection* (*get_audio_output)(mf_context* context, mf_object* object,
                                                    uint16_t index);
    mf_audio_input_connection* (*get_audio_input)(mf_context* context, mf_object* object,
                                                  uint16_t index);
    mf_video_output_connection* (*get_video_output)(mf_context* context, mf_object* object,
                                                    uint16_t index);
    mf_video_input_connection* (*get_video_input)(mf_context* context, mf_object* object,
                                                  uint16_t index);
    uint16_t kind;  // MF_KIND_*
};

// --- registry ----------------------------------------------------------------

// Appends the table (kept by pointer; it must live as long as the process).
// False when MF_MAX_OBJECT_TYPES are registered.
[[nodiscard]] bool mf_register_object(const mf_object_call_table* table);
int mf_registered_type_count();
// The table registered in place index (0 = first), null past the count.
const mf_object_call_table* mf_registered_type(int index);

// Once-only registration of a set of tables: exactly one caller registers,
// every caller returns once the whole set is in the registry. The state is
// zero-initialised and lives as long as the process.
struct mf_type_registration {
    std::atomic<int32_t> started;
    std::atomic<bool> done;
};
void mf_register_types_once(mf_type_registration* registration,
                            const mf_object_call_table* const* tables, int count);

// --- objects -----------------------------------------------------------------

mf_object_handle_t mf_object_get_handle(const mf_object* object);
const char* mf_object_get_name(const mf_object* object);
const char* mf_object_get_type_name(const mf_object* object);
void* mf_object_get_context(const mf_object* object);
void mf_object_set_context(mf_object* object, void* object_context);
// Throttle level plus priority, bounded by the object's limits (0..6 usually).
int mf_object_get_throttle_level(const mf_object* object);
// Each limit when present (stored in 8 bits); the object's own worker.
void mf_object_set_throttle_limits(mf_object* object, bool min_present, int min_level,
                                   bool max_present, int max_level);
// What the object is doing, for a hang's trace: a text that lives for good.
void mf_object_set_activity(mf_object* object, const char* text);
mf_framework_handle_t mf_framework_handle(mf_context* context);

// Queues the object for a run (reason 0): objects wake each other with it.
void mf_object_wake(mf_context* context, mf_object* object);
// Wakes the consumers on this object's notify list.
void mf_notify_wake(mf_context* context, mf_object* object);

// --- memory ------------------------------------------------------------------

void* mf_malloc(mf_context* context, uint32_t length, const char* tag);
void mf_free(mf_context* context, void* block);  // null is fine
MemoryAllocatorProvider* mf_get_provider(mf_context* context);
// The instance's pool of small blocks.
media_block_allocator* mf_get_small_block_allocator(mf_context* context);
// The processor's rating and the part of it the machine has free, smoothed
// (both in the rating's units; the monitor updates them). Any thread.
float mf_get_cpu_rating(mf_context* context);
float mf_get_cpu_available_smoothed(mf_context* context);
mf_data_block* mf_message_block_new(mf_context* context, const void* data, uint32_t length,
                                    const char* tag);
void mf_message_block_addref(mf_context* context, mf_data_block* block);
void mf_message_block_release(mf_context* context, mf_data_block* block);

// --- texts and data to the client ----------------------------------------------

// Type 3, at most 255 characters; at most one "mf sad" log line a second.
void mf_errorf(mf_context* context, mf_object_handle_t object, const char* format, ...);
void mf_voutputf(mf_context* context, mf_object_handle_t object, uint32_t type, const char* format,
                 va_list args);
void mf_send_report(mf_context* context, mf_object_handle_t object, const char* text);
void mf_send_reportf(mf_context* context, mf_object_handle_t object, const char* format, ...);
void mf_report_overflow_check(mf_context* context, uint32_t length, const char* report_name);
void mf_send_pleaf(mf_context* context, mf_object_handle_t object, const char* format, ...);
void mf_object_tracef(mf_context* context, mf_object_handle_t object, const char* format, ...);
// Type 6 for object 0, at most 511 characters.
void mf_debug_output(mf_framework_handle_t framework, const char* format, ...);
// The data callback with a kind text.
void mf_send_data_message(mf_context* context, mf_object_handle_t object, const char* kind,
                          const void* data, uint32_t length);

// The instance's RTP context (packet pool and pacing wheel).
rtp_context* mf_get_rtp_context(mf_context* context);
// Hands a packet an object produced to the pacer, which sends it to the
// client as "RTP\nSsrc %x" data when due (or through the transmit emulator).
// Takes over the caller's reference. The packet names its pacing stream.
void mf_send_rtp(mf_context* context, mf_object_handle_t object, rtp_packet* packet);

// The data kinds objects send.
void mf_send_application_data(mf_context* context, mf_object_handle_t object, const void* data,
                              uint32_t length);  // at most 250 bytes
void mf_send_lip_sync_link(mf_context* context, mf_object_handle_t object, const void* data,
                           uint32_t length);
void mf_send_layout_info(mf_context* context, mf_object_handle_t object, const void* data,
                         uint32_t length);
void mf_send_snapshot(mf_context* context, mf_object_handle_t object, const void* data,
                      uint32_t length);
void mf_send_media_control(mf_context* context, mf_object_handle_t object, uint32_t ssrc,
                           const void* data, uint32_t length);

// --- throttle ------------------------------------------------------------------

// One sample of lateness (above 10 counts as late).
void mf_throttle_sample(mf_context* context, uint32_t value);

// --- pipe statistics -------------------------------------------------------------

// What the pipe objects counted since the last read (then cleared), and the
// microseconds that covers, for the status report's per-second lines.
struct mf_pipe_report_counts {
    uint64_t bytes;
    int32_t surfaces;  // sent by sources, received by sinks
    int32_t dropped;
    uint64_t elapsed_us;
};
typedef void (*mf_pipe_report_reader)(mf_pipe_report_counts* sources, mf_pipe_report_counts* sinks);
// Installed by the pipe objects' process-wide start-up (the report prints
// zeros without one); answers the reader it replaced. Any thread.
mf_pipe_report_reader mf_set_pipe_report_reader(mf_pipe_report_reader reader);
// The instance's counts of pipe sources and sinks (each create +1, each
// destroy -1), and the ticks of the instance's clock its sources spent
// sending (mf_pipe_clock_ticks before and after). Any thread.
void mf_pipe_objects_changed(mf_context* context, int sources, int sinks);
uint64_t mf_pipe_clock_ticks(mf_context* context);
void mf_pipe_add_tx_ticks(mf_context* context, uint64_t ticks);
