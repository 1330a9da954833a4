// Instances, framework handles, object slots and start-up.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/work_queue.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/src/mf_internal.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"

// Starts and shuts down framework instances, turns framework handles into contexts, and claims,
// finds and retires object slots. A start claims an entry in the instance table, fills the slots,
// run lists, allocators and worker records, and then starts the threads. The handle carries the
// table index, so later calls go from handle to context to slot. Slot claims and lookups share the
// context's slot lock, so a new status and handle appear together. Shutdown ends the threads
// first, then the emulators and objects, then the semaphores and allocators, and the context last.
std::atomic<bool> mf_framework_down{false};

namespace {

// A null entry is free. The index of a taken entry is the low part of its framework handle.
std::atomic<mf_context*> instances[MAX_MEDIA_FRAMEWORK_INSTANCES];
// RTP contexts live as long as the process: one per instance index.
rtp_context* rtp_contexts[MAX_MEDIA_FRAMEWORK_INSTANCES];

uint64_t default_ticks(void*) {
    return media_counter_ticks();
}

// The product needs 128 bits: at 1 GHz, ticks * 1000000 would pass 64 bits after about five hours.
// The result is rounded down, and from must not be zero.
uint64_t scale(uint64_t ticks, uint64_t to, uint64_t from) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * to / from);
}

// Compare-exchange lets two starts at once take different entries. Entry 0 gives handle
// 0xBEEF0000; a full table ends the process.
mf_framework_handle_t instance_claim(mf_context* context) {
    for (uint32_t i = 0; i < MAX_MEDIA_FRAMEWORK_INSTANCES; ++i) {
        mf_context* expected = nullptr;
        if (instances[i].compare_exchange_strong(expected, context)) {
            return 0xBEEF0000u | i;
        }
    }
    mf_fatal("%s", "i<MAX_MEDIA_FRAMEWORK_INSTANCES");
}

// The callback is optional. Both leading arguments are 0 even when a thread fails to start after
// the instance has its handle.
void report_start_failure(mf_status_callback status, const char* text) {
    if (status) status(0, 0, MF_STATUS_DOWN, text);
}

// The empty call table spares readers such as mf_dump_debug and the shutdown a null test on the
// table pointer.
void slot_init(mf_object* object, uint16_t index) {
    object->status.store(MF_OBJECT_FREE);
    object->run_flag.store(MF_OBJECT_IDLE);
    object->slot_index = index;
    object->call_table.store(&mf_empty_call_table);
    object->activity.store("never used");
}

// Counts the thread before starting it, because a quick thread may reach mf_thread_finished before
// vn_thread_start returns. A failed start takes the count back and wakes whoever waits for it to
// fall.
bool start_thread(mf_context* context, vn_thread_function function, void* argument) {
    {
        VnStdLock hold(context->threads_lock);
        ++context->threads_running;
    }
    if (vn_thread_start(function, argument)) return true;
    VnStdLock hold(context->threads_lock);
    --context->threads_running;
    context->threads_changed.notify_all();
    return false;
}

// Answers at least 1 when the processor description gives no thread count.
uint32_t logical_processors() {
    cpu_info info;
    cpu_info_get_once(&info);
    return info.threads ? info.threads : 1;
}

}  // namespace

// Formats once, so that the log and stderr get the same text, then aborts; callers need no path
// for a return.
void mf_fatal(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR, "media assertion: %s", text);
    vn_fprintf(stderr, "media assertion: %s\n", text);
    std::abort();
}

mf_clock mf_clock_default() {
    return mf_clock{default_ticks, media_counter_frequency(), nullptr};
}

uint64_t mf_now_ticks(const mf_context* context) {
    return context->clock.ticks(context->clock.user);
}
// With a frequency of 10000000, 5000000 ticks give 45000, half a second at 90 kHz.
uint64_t mf_ticks_to_90k(const mf_context* context, uint64_t ticks) {
    return scale(ticks, 90000, context->clock.frequency);
}
uint64_t mf_now_90k(const mf_context* context) {
    return mf_ticks_to_90k(context, mf_now_ticks(context));
}
uint64_t mf_now_us(const mf_context* context) {
    return scale(mf_now_ticks(context), 1000000, context->clock.frequency);
}
uint64_t mf_now_ms(const mf_context* context) {
    return scale(mf_now_ticks(context), 1000, context->clock.frequency);
}

// Checks only the form of the handle, not whether an instance lives there. 0xBEEF0000 passes;
// 0x1BEEF0000 fails on its upper half.
bool mf_handle_is_valid(mf_framework_handle_t framework) {
    uint32_t high = static_cast<uint32_t>(framework >> 32);
    uint32_t low = static_cast<uint32_t>(framework);
    return high == 0 && (low & 0xFFFF0000u) == 0xBEEF0000u &&
           (low & 0xFFu) < MAX_MEDIA_FRAMEWORK_INSTANCES;
}

// Null means either a malformed handle or an empty table entry. Nothing is logged, so callers that
// expect stale handles can probe with it.
mf_context* mf_handle_decompose_quiet(mf_framework_handle_t framework) {
    if (!mf_handle_is_valid(framework)) return nullptr;
    mf_context* context = instances[framework & 0xFFu].load();
    if (context) media_marker_check(&context->marker, "none");
    return context;
}

mf_context* mf_handle_decompose(mf_framework_handle_t framework) {
    // A bad handle comes from the client: it is refused, never fatal, and the
    // other instances keep running.
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (!context) {
        vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR,
                     "mf_handle_decompose: bad handle 0x%08x%08x",
                     static_cast<uint32_t>(framework >> 32), static_cast<uint32_t>(framework));
    }
    return context;
}

mf_framework_handle_t mf_framework_handle(mf_context* context) {
    media_marker_check(&context->marker, "none");
    return context->framework;
}

// Folds the halves together and keeps 12 bits, so the start slot lies in 0 to 4095. Handle
// 0x0000000100000005 gives 5 xor 1, slot 4.
uint32_t mf_object_hash(mf_object_handle_t handle) {
    return (static_cast<uint32_t>(handle) ^ static_cast<uint32_t>(handle >> 32)) & 0xFFFu;
}

// Probes onward from the hash and wraps: a start at 4095 goes on to 0, then 1. It does not look
// for the same handle in another slot, so a repeated handle would take a second one. Null means no
// slot is free.
mf_object* mf_object_slot_claim(mf_context* context, mf_object_handle_t handle) {
    uint32_t hash = mf_object_hash(handle);
    VnStdLock hold(context->slot_lock);
    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
        mf_object* object = &context->slots[(hash + i) & 0xFFFu];
        uint32_t expected = MF_OBJECT_FREE;
        if (object->status.compare_exchange_strong(expected, MF_OBJECT_CREATING)) {
            // Under the lock, so no lookup sees the new status with an old handle.
            object->handle.store(handle);
            object->activity.store("creating");
            return object;
        }
    }
    return nullptr;
}

// Goes on past free slots, because a handle pushed from slot 4 to 5 must still be found after slot
// 4 is freed. Objects being created or destroyed are returned too. The lock is released on return,
// so the status may have moved on by the time the caller looks.
mf_object* mf_object_find(mf_context* context, mf_object_handle_t handle) {
    uint32_t hash = mf_object_hash(handle);
    VnStdLock hold(context->slot_lock);
    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
        mf_object* object = &context->slots[(hash + i) & 0xFFFu];
        // Relaxed order is enough here, as the claim stores the handle under this same lock. The
        // status test matters too: a slot never used holds handle 0 and would match a search for
        // 0.
        if (object->handle.load(std::memory_order_relaxed) == handle &&
            object->status.load() != MF_OBJECT_FREE) {
            return object;
        }
    }
    return nullptr;
}

// Answers true only if the call was made. The slot lock is held throughout, so
// mf_object_find_for_destroy cannot mark the object meanwhile. The callback must therefore be
// short and must not enter functions that take this lock.
bool mf_call_object(mf_framework_handle_t framework, mf_object_handle_t handle,
                    const char* type_name, void (*call)(void* object_context, void* user),
                    void* user) {
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (!context || !type_name || !call) return false;
    const uint32_t hash = mf_object_hash(handle);
    VnStdLock hold(context->slot_lock);
    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
        mf_object* object = &context->slots[(hash + i) & 0xFFFu];
        const uint32_t status = object->status.load();
        if (object->handle.load(std::memory_order_relaxed) != handle || status == MF_OBJECT_FREE)
            continue;
        // Before its create returned the context is not there yet; while
        // destroying it may already be gone.
        if (status == MF_OBJECT_CREATING || status == MF_OBJECT_DESTROYING ||
            !object->object_context)
            return false;
        // The callback gets an untyped pointer, so the name must match before it may treat the
        // context as that type.
        if (std::strcmp(mf_object_get_type_name(object), type_name) != 0) return false;
        call(object->object_context, user);
        return true;
    }
    return false;
}

// Moves the slot to MF_OBJECT_DESTROYING by compare-exchange, so of several callers just one gets
// the object. An object with data being posted is waited for; an unknown handle or one already
// being destroyed gives null.
mf_object* mf_object_find_for_destroy(mf_context* context, mf_object_handle_t handle) {
    for (uint32_t tries = 1;; ++tries) {
        bool posting = false;
        {
            VnStdLock hold(context->slot_lock);
            for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
                mf_object* object = &context->slots[i];
                uint32_t status = object->status.load();
                if (status == MF_OBJECT_FREE || object->handle.load() != handle) continue;
                uint32_t expected = MF_OBJECT_CREATING;
                if (object->status.compare_exchange_strong(expected, MF_OBJECT_DESTROYING)) {
                    return object;
                }
                // The failed exchange above overwrote expected with the status it found, so it is
                // set again.
                expected = MF_OBJECT_ACTIVE;
                if (object->status.compare_exchange_strong(expected, MF_OBJECT_DESTROYING)) {
                    return object;
                }
                // Here expected holds the status seen by the second exchange, which is newer than
                // the value loaded at the top of the loop.
                if (expected == MF_OBJECT_POSTING_DATA) {
                    posting = true;
                    break;
                }
                return nullptr;  // already being destroyed
            }
        }
        if (!posting) return nullptr;
        // Speaks up at tries 1001, 2002 and so on, but keeps waiting: no number of tries ends the
        // loop.
        if (tries % 1001 == 0) {
            vn_stdout_printf("##### MF_TIMEOUT_ASSERT %s %s %d\n", "get object to free", __FILE__,
                             __LINE__);
        }
        // The slot lock is already released here, so other lookups go on while this thread sleeps.
        vn_sleep(1);
    }
}

// Reads the slots without the slot lock, so a line may mix two moments of an object that is
// changing. Null is accepted because mf_dump_debug_by_handle passes on the result of a bad handle.
void mf_dump_debug(mf_context* context) {
    if (!context) {
        vn_stdout_printf("mf_dump_debug: mf_context is null\n");
        return;
    }
    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
        mf_object* object = &context->slots[i];
        uint32_t status = object->status.load();
        if (status == MF_OBJECT_FREE) continue;
        const char* type = object->call_table.load()->object_type;
        mf_debug_output(context->framework,
                        "mf_dump_debug: MF object %d, type %s handle %L64u status %d\n",
                        static_cast<int>(i), type ? type : "none", object->handle.load(),
                        static_cast<int>(status));
    }
}

void mf_dump_debug_by_handle(mf_framework_handle_t framework) {
    mf_dump_debug(mf_handle_decompose(framework));
}

// The block must go back through mf_free with the same context, since each instance has its own
// general allocator.
void* mf_malloc(mf_context* context, uint32_t length, const char* tag) {
    (void)tag;
    media_marker_check(&context->marker, "mf malloc");
    return media_block_alloc(context->general_blocks, length);
}

void mf_free(mf_context* context, void* block) {
    if (!block) return;
    media_marker_check(&context->marker, "mf free");
    media_block_free(context->general_blocks, block);
}

MemoryAllocatorProvider* mf_get_provider(mf_context* context) {
    return context->provider;
}

media_block_allocator* mf_get_small_block_allocator(mf_context* context) {
    return context->small_blocks;
}

float mf_get_cpu_rating(mf_context* context) {
    return context->cpu.rating.load();
}

float mf_get_cpu_available_smoothed(mf_context* context) {
    // Loaded once, so that the test and the returned value agree even if the setting changes in
    // between.
    const float fixed = mf_cpu_fixed_available.load();
    return fixed > 0 ? fixed : context->cpu.available_smoothed.load();
}

void mf_message_free(mf_context* context, mf_message* message) {
    media_block_free(context->message_blocks, message);
}

namespace {

// Layouts and motion hints ride on video surfaces by reference; the engine's
// start-up gives the surface module their reference counting (the first
// call of the process wins).
bool find_layout_pane(layout_info* li, uint32_t uid, int* x, int* y, int* w, int* h,
                      uint32_t* flags, uint16_t* original_width, uint16_t* original_height) {
    // Both limits apply: with num_panes 5 and max_panes 4, four panes are examined. The first
    // match wins, and without one the outputs stay untouched.
    for (int i = 0; li && li->panes && i < li->num_panes && i < li->max_panes; ++i) {
        const layout_pane& p = li->panes[i];
        if (p.uid != uid) continue;
        *x = p.x;
        *y = p.y;
        *w = p.w;
        *h = p.h;
        *flags = p.flags;
        *original_width = p.orig_w;
        *original_height = p.orig_h;
        return true;
    }
    return false;
}

void install_surface_attachments() {
    // Static, so the address handed over stays valid after this function returns.
    static const videosurface_attachment_ops ops = {
        [](mhint* hint) { (void)mhint_reference(hint); },
        [](mhint* hint) { mhint_release(hint); },
        [](layout_info* layout) { (void)layout_info_reference(layout); },
        [](layout_info* layout) { layout_info_release(layout); },
        find_layout_pane,
    };
    videosurface_set_attachment_ops(&ops);
}

}  // namespace

mf_context* mf_init_with(const mf_init_options& options) {
    vn_debugout_thread_init("mf_init thing", options.provider, 64);
    mf_configuration_group_key_init();
    // Negative asks for one worker more than the logical processors: 8 give 9. Zero is kept as
    // zero.
    uint32_t workers = options.worker_count >= 0 ? static_cast<uint32_t>(options.worker_count)
                                                 : logical_processors() + 1;

    // A missing provider takes the same failure path as a failed allocation.
    void* memory =
        options.provider ? options.provider->alloc(sizeof(mf_context), options.tag) : nullptr;
    if (!memory) {
        report_start_failure(options.status, "mf_init failed: memory allocation failed");
        mf_framework_down.store(true);
        return nullptr;
    }
    // Fields not set below, such as each slot's handle, object_context and data_queue, rely on
    // starting at zero.
    std::memset(memory, 0, sizeof(mf_context));
    // Constructs the mutexes and condition variables in the provider's memory, which is why the
    // shutdown calls the destructor itself and returns the memory to the provider.
    mf_context* context = new (memory) mf_context();
    context->provider = options.provider;
    media_marker_set(&context->marker);
    // Must precede the mf_now_us and mf_now_ticks calls below, which go through this clock.
    context->clock = options.clock;
    context->framework = instance_claim(context);
    context->status_callback = options.status;
    context->data_callback = options.data;

    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i)
        slot_init(&context->slots[i], static_cast<uint16_t>(i));
    // Each entry's sequence starts at its own index, 0 to 4095; zeroed memory alone would be right
    // for entry 0 only.
    for (auto& list : context->run_lists) {
        for (uint32_t i = 0; i < MF_RUN_LIST_LENGTH; ++i) list.entries[i].sequence.store(i);
    }
    context->wake_semaphore = vn_semaphore_create(0);
    media_set_allocator(options.provider);
    // The codec glue's allocator: the first instance's provider serves every codec.
    ipp_allocator_install(options.provider);
    install_surface_attachments();
    static std::once_flag work_queue_once;
    // Runs once per process, so the work queue keeps to the first instance's provider, whatever
    // later instances bring.
    std::call_once(work_queue_once, [&] { work_queue_init(options.provider); });
    context->general_blocks =
        media_block_allocator_create(options.provider, "mf_general_block_allocator", 4, 1048576);
    context->message_blocks =
        media_block_allocator_create(options.provider, "message_block_allocator", 32, 4096);
    context->data_blocks =
        media_block_allocator_create(options.provider, "data_block_allocator", 8, 8192);
    context->synchronize_blocks =
        media_block_allocator_create(options.provider, "synchronize_allocator", 4, 512);
    context->small_blocks =
        media_block_allocator_create(options.provider, "small_block_allocator", 4, 65536);
    uint32_t index = context->framework & 0xFFu;
    // An instance that takes an index used before finds the earlier RTP context and only points
    // its output at itself.
    if (!rtp_contexts[index]) rtp_contexts[index] = rtp_create_context(nullptr, "MF rtp context");
    context->rtp = rtp_contexts[index];
    rtp_pacing_set_output(context->rtp, mf_tx_packet_callback, context);

    context->power_state.store(2);
    context->pacing.data_callback = options.data;
    context->pacing.framework = context->framework;
    mf_cpu_usage_init(context);
    mf_throttle_init(&context->throttle, mf_now_us(context));

    context->worker_count = workers;
    uint64_t now = mf_now_ticks(context);
    // Starting from now keeps the first pass from measuring an interval that reaches back to tick
    // 0.
    context->last_scan_time.store(now);
    context->last_housekeeping_time.store(now);
    // At least one record is allocated even for zero workers, while the loops go by worker_count.
    // The parentheses zero plain fields such as the list cursors.
    context->workers = new mf_worker[workers ? workers : 1]();
    for (uint32_t i = 0; i < workers; ++i) {
        mf_worker* worker = &context->workers[i];
        // Five seconds in clock ticks: a frequency of 10000000 gives 50000000.
        worker->keepalive_limit = context->clock.frequency * 5;
        worker->semaphore = vn_semaphore_create(0);
        worker->activity.store("just created");
        // No worker runs yet; the lock is taken because the two times are declared as guarded by
        // it. Setting them to now keeps a new worker from looking stalled before its first loop.
        VnStdLock hold(worker->keepalive_lock);
        worker->last_loop_time = now;
        worker->last_failure_report_time = now;
    }

    if (options.start_threads) {
        // Each thread is given the whole context, not its own record, so all worker records had to
        // be filled before the first one starts.
        for (uint32_t i = 0; i < workers; ++i) {
            if (!start_thread(context, mf_worker_thread, context)) {
                report_start_failure(options.status, "mf_init failed: thread create failed");
                mf_framework_down.store(true);
                return nullptr;
            }
        }
        // The monitor is counted like a worker, so a shutdown waits for it as well.
        if (!start_thread(context, mf_monitor_thread, context)) {
            report_start_failure(options.status, "mf_init failed: monitor thread create failed");
            mf_framework_down.store(true);
        }
    }
    mf_debug_register_all();
    vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "mf_init() complete");
    return context;
}

// Drops the returned context, so a caller learns of failure through the status callback or
// mf_framework_down.
void mf_init(MemoryAllocatorProvider* provider, mf_status_callback status, mf_data_callback data,
             const char* tag) {
    mf_init_options options{provider, status, data, tag, mf_clock_default(), -1, true};
    mf_init_with(options);
}

// The context and its handle must not be used afterwards. Emptying the objects still needs the
// allocators, and the threads need the semaphores, which fixes the order of the steps.
void mf_instance_shutdown(mf_context* context) {
    {
        VnStdLock hold(context->threads_lock);
        // Set under the lock, so a thread that tests it under the lock before waiting cannot miss
        // the notify.
        context->stopping.store(true);
        context->threads_changed.notify_all();
    }
    for (uint32_t i = 0; i < context->worker_count; ++i) {
        vn_semaphore_release(context->workers[i].semaphore);
    }
    {
        VnStdUniqueLock hold(context->threads_lock);
        // Repeats the wake-ups until the count is zero, as one round need not reach every worker.
        // With no threads started the loop is skipped.
        while (context->threads_running > 0) {
            for (uint32_t i = 0; i < context->worker_count; ++i) {
                vn_semaphore_release(context->wake_semaphore);
            }
            // Waiting gives up threads_lock, which mf_thread_finished needs to lower the count.
            // The 5 ms limit brings another round of wake-ups even without a notify.
            context->threads_changed.wait_for(hold.native(), std::chrono::milliseconds(5));
        }
    }
    // The RTP context outlives this instance, so it must not keep a pointer to the context freed
    // below.
    rtp_pacing_set_output(context->rtp, nullptr, nullptr);
    // The emulators' delivery threads post into the objects and wake the
    // workers: they end here, before the objects, semaphores and context go.
    network_emulator_destroy(context->rx_emulator.exchange(nullptr));
    network_emulator_destroy(context->pacing.tx_emulator.exchange(nullptr));
    // Objects still alive are emptied as a destroy would.
    for (uint32_t i = 0; i < MF_MAX_OBJECTS; ++i) {
        mf_object* object = &context->slots[i];
        if (object->status.load() == MF_OBJECT_FREE) continue;
        const mf_object_call_table* table = object->call_table.load();
        // An object still being created may have no context yet, so its destroy call is skipped,
        // but its queues are emptied all the same.
        if (table->destroy && object->status.load() != MF_OBJECT_CREATING) {
            table->destroy(context, object);
        }
        mf_data_queue_free(context, object);
        mf_object_drain(context, object);
    }
    for (uint32_t i = 0; i < context->worker_count; ++i) {
        vn_semaphore_destroy(context->workers[i].semaphore);
    }
    delete[] context->workers;
    vn_semaphore_destroy(context->wake_semaphore);
    media_block_allocator_destroy(context->general_blocks);
    media_block_allocator_destroy(context->message_blocks);
    media_block_allocator_destroy(context->data_blocks);
    media_block_allocator_destroy(context->synchronize_blocks);
    media_block_allocator_destroy(context->small_blocks);
    // From here the handle resolves to null and the index can be claimed again; this comes before
    // the memory goes.
    instances[context->framework & 0xFFu].store(nullptr);
    // Copied out first, because the destructor ends the context that holds the pointer.
    MemoryAllocatorProvider* provider = context->provider;
    context->~mf_context();
    provider->free(context);
}

// The last use a framework thread makes of the context. Notifying under the lock matters: the
// shutdown cannot see zero and free the condition variable until this thread has released the
// lock.
void mf_thread_finished(mf_context* context) {
    VnStdLock hold(context->threads_lock);
    --context->threads_running;
    context->threads_changed.notify_all();
}

void media_set_app_folder_and_brand(const char* folder, const char* brand) {
    media_set_app_folder(folder);
    media_set_brand(brand);
}
