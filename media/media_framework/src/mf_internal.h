// The framework's own records: instance context, object slots, message and
// data queues, run lists, workers, throttle. Only the framework's sources
// and its tests include this.
//
// Lock order: slot-table lock, then a slot's post lock, then a run list's
// lock (declared on the mutexes below); the throttle lock, a worker's
// keepalive lock and the threads lock are leaves. All are VnStdMutex: the
// framework's locks are short and take part in no named-mutex order check.
#pragma once

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_object.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"

struct network_emulator;

// --- failures of the framework's own records -----------------------------------

[[noreturn]] void mf_fatal(const char* format, ...);
#define MF_ASSERT(condition)                          \
    do {                                              \
        if (!(condition)) mf_fatal("%s", #condition); \
    } while (0)

// --- time -------------------------------------------------------------------------

// The instance's clock: a tick source and its frequency. Tests move it by hand.
struct mf_clock {
    uint64_t (*ticks)(void* user);
    uint64_t frequency;
    void* user;
};
mf_clock mf_clock_default();

// --- records -------------------------------------------------------------------------

enum : uint32_t {
    MF_OBJECT_FREE = 0,
    MF_OBJECT_CREATING = 1,
    MF_OBJECT_ACTIVE = 2,
    MF_OBJECT_POSTING_DATA = 3,
    MF_OBJECT_DESTROYING = 4,
};
enum : uint32_t { MF_OBJECT_IDLE = 0, MF_OBJECT_RUNNING = 1 };

enum : uint32_t {
    MF_MESSAGE_CONTROL = 1,
    MF_MESSAGE_SYNCHRONIZE = 2,
    MF_MESSAGE_CREATE = 3,
    MF_MESSAGE_DESTROY = 4,
    MF_MESSAGE_START_CONFIGURATION = 5,
};

enum : int {
    MF_REASON_NOTIFY = 0,
    MF_REASON_PERIODIC = 1,
    MF_REASON_MESSAGE = 2,
    MF_REASON_DATA = 3,
    MF_REASON_RUN_REQUESTS = 5,
    MF_REASON_DEFERRED = 6,
    MF_REASON_BARRIER = 7,
    MF_REASON_COUNT = 9,
};

struct mf_message {
    uint32_t text_length;
    uint32_t type;
    void* attachment;  // type 1: mf_data_block or null; type 2: mf_synchronize
    uint32_t capacity;
    char text[1];
};

// Posters write write_position, the object's worker read_position: 64
// bytes apart (and from the post lock that follows), so that neither
// bounces the other's cache line.
struct mf_message_queue {
    std::atomic<mf_message*> messages[MF_MESSAGE_QUEUE_LENGTH];
    std::atomic<uint32_t> write_position;
    uint8_t separate_read[64];
    std::atomic<uint32_t> read_position;
    uint8_t separate_next[64];
};

struct mf_data_queue {
    mf_data_block* blocks[MF_DATA_QUEUE_LENGTH];
    uint32_t marker;
    rtp_packet* rtp[MF_DATA_QUEUE_LENGTH];
    std::atomic<uint32_t> write_position;
    std::atomic<uint32_t> read_position;
};

struct mf_notify_node {
    mf_object* object;
    mf_notify_node* next;
};

struct mf_synchronize {
    std::atomic<int32_t> in_count;
    std::atomic<int32_t> references;
    uint32_t kind;  // MF_SYNC_*
    mf_object* producer;
    mf_object* consumer;
    uint8_t font_index;
    uint16_t producer_index;
    uint16_t consumer_index;
};
enum : uint32_t {
    MF_SYNC_SYNCHRONIZE = 0,
    MF_SYNC_CONNECT = 1,
    MF_SYNC_DISCONNECT = 2,
    MF_SYNC_DESTROY_FONT = 3,
    MF_SYNC_END_CONFIGURATION = 4,
};

struct mf_object {
    // Times in 90 kHz ticks unless said; written by the worker that runs the
    // object, read by the periodic scan of any worker (hence atomic).
    std::atomic<uint64_t> last_run_time;
    std::atomic<uint64_t> next_periodic_due;
    std::atomic<uint64_t> run_interval;
    std::atomic<uint64_t> last_report_time;
    std::atomic<uint64_t> report_period;
    uint64_t profile_window_start;    // counter ticks
    std::atomic<uint64_t> busy_time;  // counter ticks
    std::atomic<uint64_t> last_notify_time;
    std::atomic<uint64_t> notify_interval;
    std::atomic<uint64_t> handle;

    mf_message_queue message_queue;
    // Serialises writers of message_queue (its reader, the object's worker,
    // goes by the atomic positions without it).
    VnStdMutex post_lock;
    // A poster facing a full queue waits here (under post_lock) until the
    // object's worker has taken messages out; posters_waiting tells the
    // worker whether anyone needs the signal.
    std::condition_variable space_freed;
    std::atomic<int32_t> posters_waiting;

    // The registered table (never null once created; an empty table for an
    // unknown type). Tables are constant, so pointing at it is a copy.
    std::atomic<const mf_object_call_table*> call_table;

    std::atomic<uint32_t> rtp_packets_delivered;
    std::atomic<uint32_t> last_rtp_timestamp;
    std::atomic<uint32_t> status;
    std::atomic<uint32_t> run_flag;
    std::atomic<int32_t> deferred_run_requests;
    std::atomic<int32_t> pending_run_requests;
    std::atomic<uint32_t> times_queued;
    std::atomic<uint32_t> runs;
    std::atomic<uint32_t> stale_skips;
    std::atomic<uint32_t> free_skips;
    std::atomic<uint32_t> synchronize_waits;

    uint16_t slot_index;
    std::atomic<uint16_t> kind;
    std::atomic<uint8_t> priority_class;
    int8_t priority;
    int8_t min_throttle_level;
    int8_t max_throttle_level;
    std::atomic<uint8_t> effective_throttle_level;

    bool synchronizing;  // worker-owned
    bool discarding;     // worker-owned
    // Set while the object has a run-list entry waiting (or one refused by a
    // full list, retried through the deferred mask): further requests add
    // none, whatever their reason. Cleared when a worker takes the entry,
    // before it reads the queues and makes the calls that are due.
    std::atomic<bool> queued_for_data;
    // Whether the worker running the object (while run_flag says running)
    // looks at the run lists again before it sleeps: then an entry added
    // meanwhile needs no wake.
    std::atomic<bool> runner_searches;

    // Guards the notify list: engines wake their consumers from threads of
    // their own while a connect or disconnect barrier changes the list.
    // Taken before a run list's lock.
    VnStdMutex notify_lock;
    mf_notify_node* notify_list VN_GUARDED_BY(notify_lock);
    void* object_context;
    std::atomic<mf_data_queue*> data_queue;
    std::atomic<const char*> activity;
    char name[32];
};

struct mf_run_entry {
    std::atomic<uint32_t> sequence;
    std::atomic<mf_object*> object;
    std::atomic<uint64_t> handle;
};

enum : uint32_t { MF_RUN_LIST_LENGTH = 4096 };

struct mf_run_list {
    // Serialises writers; workers take entries by compare-exchange without it.
    VnStdMutex lock VN_ACQUIRED_AFTER(mf_object::post_lock);
    std::atomic<uint32_t> write_position;
    std::atomic<uint32_t> add_failures;
    mf_run_entry entries[MF_RUN_LIST_LENGTH];
};
enum { MF_LIST_HIGH = 0, MF_LIST_MEDIUM = 1, MF_LIST_LOW = 2 };

struct mf_worker {
    std::atomic<uint64_t> busy_time;
    std::atomic<uint32_t> messages_processed;
    std::atomic<uint32_t> object_runs;
    uint32_t sequential_keepalive_failures;  // monitor-owned
    VnStdMutex keepalive_lock;
    uint64_t last_loop_time VN_GUARDED_BY(keepalive_lock);
    uint64_t last_failure_report_time VN_GUARDED_BY(keepalive_lock);
    uint64_t keepalive_limit;
    std::atomic<bool> sleeping;
    std::atomic<uint64_t> current_handle;
    std::atomic<const char*> current_type;
    std::atomic<const char*> activity;
    bool keeps_awake;
    std::atomic<uint32_t> loop_counter;
    vn_semaphore* semaphore;
    uint32_t cursors[3];  // per-list read cursors, owned by this worker
    // Takes every list and looks at them once more before it sleeps (all
    // workers but worker 1, which takes the high list only).
    bool searches;
};

// The sleep check of one worker: a worker that ran busy_budget ticks of its
// thread's own processor time, less what its waits forgave, pauses (worker 1,
// which may run under SCHED_FIFO, sleeps sleep_ms; the others yield) so that
// it never keeps a processor from every other thread. Time the thread spent
// preempted is not its own: counted as busy, a worker on a loaded machine
// paused when it was the one kept waiting.
struct mf_sleep_check {
    uint64_t busy_budget;  // ticks
    uint32_t sleep_ms;
    float quiet_factor;  // ticks forgiven per tick of waiting
    uint64_t busy_total;
    uint64_t last_time;      // instance clock at the last update
    uint64_t last_cpu_time;  // the thread's processor time then, in ticks
};

struct mf_throttle {
    VnStdMutex lock;
    uint32_t samples VN_GUARDED_BY(lock);
    uint32_t late_samples VN_GUARDED_BY(lock);
    uint64_t window_start VN_GUARDED_BY(lock);  // microseconds
    std::atomic<uint32_t> level;
    uint32_t good_windows VN_GUARDED_BY(lock);
    uint32_t bad_windows VN_GUARDED_BY(lock);
    bool just_changed VN_GUARDED_BY(lock);
};
extern std::atomic<bool> mf_throttle_automatic;
extern std::atomic<int32_t> mf_throttle_fixed_level;
// The free CPU (in rating units) that the debug command "cpu fixed" holds
// for every instance's objects in place of the measured one; 0: measured.
extern std::atomic<float> mf_cpu_fixed_available;

struct mf_cpu_usage {
    cpu_info info;  // the processor description
    uint32_t logical_processors;
    float rating_value;
    uint64_t last_process_user_us;
    uint64_t last_process_kernel_us;
    uint64_t last_system_user;
    uint64_t last_system_busy;
    uint32_t last_system_cpus;  // processors the last system times were summed over
    uint64_t last_time_us;
    uint32_t measurements;
    std::atomic<float> process_fraction;
    std::atomic<float> system_fraction;
    std::atomic<float> rating;
    std::atomic<float> available;
    std::atomic<float> available_smoothed;
};

struct mf_pacing_record {
    mf_data_callback data_callback;
    mf_framework_handle_t framework;
    std::atomic<bool> tx_emulator_on;
    std::atomic<network_emulator*> tx_emulator;
};

struct mf_pipe_statistics {
    std::atomic<uint64_t> pipe_sink_objects;
    std::atomic<uint64_t> pipe_source_objects;
    std::atomic<uint64_t> rx_poll_time;
    std::atomic<uint64_t> turbo_rx_poll_time;
    std::atomic<uint64_t> pipe_rx_poll_time;
    std::atomic<uint64_t> pipe_tx_time;
};

struct mf_context {
    mf_framework_handle_t framework;
    mf_status_callback status_callback;
    mf_data_callback data_callback;
    mf_object slots[MF_MAX_OBJECTS];
    std::atomic<uint32_t> periodic_mask[MF_MAX_OBJECTS / 32];
    std::atomic<uint32_t> deferred_mask[MF_MAX_OBJECTS / 32];
    VnStdMutex slot_lock VN_ACQUIRED_BEFORE(mf_object::post_lock, mf_run_list::lock);
    uint32_t marker;
    mf_pacing_record pacing;
    mf_run_list run_lists[3];
    vn_semaphore* wake_semaphore;
    std::atomic<int32_t> pending_wakeups;
    // Searching workers awake and between objects: each takes the entries
    // it finds and looks at the lists once more before it sleeps, so a new
    // entry needs no wake while one is searching. The last to stop
    // searching while entries wait wakes another.
    std::atomic<int32_t> searching_workers;
    MemoryAllocatorProvider* provider;
    media_block_allocator* message_blocks;
    media_block_allocator* data_blocks;
    media_block_allocator* synchronize_blocks;
    media_block_allocator* general_blocks;
    media_block_allocator* small_blocks;
    mf_cpu_usage cpu;
    mf_throttle throttle;
    std::atomic<bool> rx_emulator_on;
    std::atomic<network_emulator*> rx_emulator;
    uint32_t worker_count;
    std::atomic<uint32_t> workers_started;
    std::atomic<uint32_t> objects_in_use;
    std::atomic<uint64_t> last_scan_time;
    std::atomic<uint64_t> last_housekeeping_time;
    std::atomic<int32_t> scan_guard;
    std::atomic<uint32_t> wakeups_issued;
    std::atomic<uint32_t> wakeups_consumed;
    std::atomic<uint32_t> schedule_counts[MF_REASON_COUNT];
    std::atomic<uint64_t> handle_check_mask;
    std::atomic<uint64_t> handle_check_bits;
    std::atomic<int32_t> power_state;
    mf_pipe_statistics pipe_statistics;
    rtp_context* rtp;    // one per instance index, kept for the process
    mf_worker* workers;  // [worker_count]

    // Not part of the instance's published state: the clock, the report
    // bookkeeping of worker 0 and the stop switch the tests use.
    mf_clock clock;
    uint64_t last_status_report_ticks;  // worker 0
    std::atomic<bool> stopping;
    VnStdMutex threads_lock;
    std::condition_variable threads_changed;  // waits with threads_lock
    int threads_running VN_GUARDED_BY(threads_lock);
    bool register_sent;
};

extern std::atomic<bool> mf_framework_down;

// --- clock helpers -----------------------------------------------------------------

uint64_t mf_now_ticks(const mf_context* context);
uint64_t mf_ticks_to_90k(const mf_context* context, uint64_t ticks);
uint64_t mf_now_90k(const mf_context* context);
uint64_t mf_now_us(const mf_context* context);
uint64_t mf_now_ms(const mf_context* context);

// --- instances and slots (mf_instance.cpp) --------------------------------------------

struct mf_init_options {
    MemoryAllocatorProvider* provider;
    mf_status_callback status;
    mf_data_callback data;
    const char* tag;
    mf_clock clock;
    int worker_count;    // < 0: logical processors + 1
    bool start_threads;  // false: the test drives passes by hand
};
// mf_init with every choice given; answers the context or null.
mf_context* mf_init_with(const mf_init_options& options);
// Stops the instance's threads, frees it and its instance entry (tests only:
// instances are otherwise never shut down).
void mf_instance_shutdown(mf_context* context);

mf_context* mf_handle_decompose(mf_framework_handle_t framework);
mf_context* mf_handle_decompose_quiet(mf_framework_handle_t framework);
mf_object* mf_object_slot_claim(mf_context* context, mf_object_handle_t handle);
mf_object* mf_object_find(mf_context* context, mf_object_handle_t handle);
mf_object* mf_object_find_for_destroy(mf_context* context, mf_object_handle_t handle);
uint32_t mf_object_hash(mf_object_handle_t handle);
void mf_dump_debug(mf_context* context);
// A framework thread ends (the test shutdown waits for all of them).
void mf_thread_finished(mf_context* context);

// --- scheduling (mf_scheduler.cpp) -------------------------------------------------------

void mf_object_schedule(mf_context* context, mf_object* object, int reason);
void mf_object_defer(mf_context* context, mf_object* object);
bool mf_run_list_pop(mf_run_list* list, uint32_t* cursor, mf_object** object,
                     mf_object_handle_t* handle);
void mf_periodic_scan(mf_context* context, bool worker1);
// Runs one taken run-list entry on the calling worker.
void mf_object_run_entry(mf_context* context, mf_worker* worker, mf_object* object,
                         mf_object_handle_t handle, uint32_t* messages, uint32_t* runs);
void mf_object_periodic_tasks(mf_context* context, mf_object* object);
void mf_object_run(mf_context* context, mf_object* object);
// One pass of worker index (periodic scan, then every object queued when
// the pass began). Answers the number of objects taken.
uint32_t mf_worker_pass(mf_context* context, uint32_t index);
void mf_worker_thread(void* argument);
void mf_monitor_thread(void* argument);
void mf_set_power_state(mf_context* context, int state);
// Adds the stretch since the check's last update: as busy the thread's
// processor time it used (cpu_now, in ticks), or, quiet (a wait), the clock
// time (now) it waited, which forgives busy time. True when the worker must
// pause now; the pause is then taken off the busy time.
bool mf_sleep_check_account(mf_sleep_check* check, uint64_t now, uint64_t cpu_now, bool quiet);
// The calling thread's processor time in the instance's ticks.
uint64_t mf_thread_cpu_ticks(const mf_context* context);
uint32_t mf_throttle_update(mf_throttle* throttle, bool evaluate, uint64_t now_us);
void mf_throttle_init(mf_throttle* throttle, uint64_t now_us);
int mf_throttle_print(mf_throttle* throttle, char* buffer, size_t size);
void mf_cpu_usage_init(mf_context* context);
void mf_cpu_usage_update(mf_context* context);
// The user and busy (system, irq, softirq) times in microseconds that the
// kernel's processor statistics text (/proc/stat) gives for the processors in
// allowed, summed, and how many of them the text listed; with no set, the
// whole machine's line (cpus = 0 then). False when nothing was found.
struct mf_system_times {
    uint64_t user_us = 0;
    uint64_t busy_us = 0;
    uint32_t cpus = 0;
};
bool mf_system_times_parse(const char* text, size_t length, const cpu_set_t* allowed,
                           long ticks_per_second, mf_system_times* out);
// 0 fine, 1 failed (reported), 2 stalled but reported less than 5 s ago.
int mf_keepalive_check(mf_context* context, mf_worker* worker, uint64_t now_ticks);
void mf_keepalive_monitor(mf_context* context, uint64_t now_ticks);
void mf_keepalive_touch(mf_context* context, mf_worker* worker);
uint32_t mf_get_sequential_keepalive_failures_before_exit();

// --- messages and data (mf_messages.cpp) ---------------------------------------------------

int mf_object_post_message(mf_context* context, mf_object* object, uint32_t type, const char* text,
                           uint32_t text_length, void* attachment);
void mf_object_deliver(mf_context* context, mf_object* object, const void* data, uint32_t length,
                       bool is_rtp);
bool mf_object_process_messages(mf_context* context, mf_object* object);
void mf_object_process_data(mf_context* context, mf_object* object);
void mf_data_queue_free(mf_context* context, mf_object* object);
// Drops the messages left in an object's queue (a barrier counts the object
// as arrived) and frees its notify list: the end of a destroy.
void mf_object_drain(mf_context* context, mf_object* object);
// Frees a message record (from the message block allocator).
void mf_message_free(mf_context* context, mf_message* message);
void mf_network_emulator_output(void* owner, const void* data, uint32_t length,
                                const void* metadata, uint32_t metadata_length);
// Bounded wait of a poster at a full queue, in milliseconds.
extern uint32_t mf_post_wait_limit_tries;
// Wakes posters waiting for room in the object's message queue (the queue's
// reader, after taking messages out).
void mf_object_space_freed(mf_object* object);

// --- objects and global operations (mf_objects.cpp) ------------------------------------------

extern const mf_object_call_table mf_empty_call_table;
bool mf_object_handle_message(mf_context* context, mf_object* object, uint32_t type, char* text,
                              uint32_t text_length, void* attachment);
const mf_object_call_table* mf_registry_find(const char* type_name);
struct mf_global_parameters;
int mf_global_execute(mf_context* context, int kind, mf_global_parameters* parameters,
                      const void* data, uint32_t data_length);
void mf_configuration_group_key_init();
// True while the calling thread sends through the local client's helper.
bool mf_local_client_thread();
void mf_set_local_client_thread(bool on);

// --- callbacks, errors and reports (mf_callbacks.cpp) ------------------------------------------

void mf_status(mf_context* context, mf_object_handle_t object, uint32_t type, const char* text);
// A debug line of at most capacity - 1 characters to the framework's client,
// as mf_debug_output gives it.
void mf_debug_output_v(mf_framework_handle_t framework, size_t capacity, const char* format,
                       va_list args);
int mf_register_text(mf_context* context, char* buffer, size_t size);
int mf_status_report_text(mf_context* context, uint64_t period_ticks, char* buffer, size_t size);
void mf_send_register(mf_context* context);
void mf_send_keepalive(mf_context* context, bool with_report);
// The rate limit of the "mf sad" line: counts the error; answers the number
// of errors the line stands for when a line is due now, else 0.
uint32_t mf_error_log_note(uint64_t now_ms);
void mf_error_log_reset_for_tests();
// Where "mf sad" lines go (the media log unless a test hooks it).
typedef void (*mf_error_line_sink)(const char* line);
void mf_set_error_line_sink(mf_error_line_sink sink);
void mf_tx_emulator_enable(mf_context* context, bool on);
void mf_rx_emulator_enable(mf_context* context, bool on);
void mf_rx_emulator_send(mf_context* context, const void* data, uint32_t length,
                         mf_object_handle_t handle, uint32_t traffic_class);
void mf_tx_packet_callback(void* user, rtp_packet* packet);
void mf_tx_send(mf_context* context, mf_object_handle_t handle, uint32_t ssrc,
                uint32_t traffic_class, const void* data, uint32_t length);
