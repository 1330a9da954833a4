// Object types, the object life cycle, barriers, configuration groups,
// notify lists and the global object's operations.
#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_global_message.h"
#include "media/media_framework/src/mf_internal.h"

// All callbacks are null. Freed slots and objects of an unknown type point here, so code can load
// call_table and test a callback without first testing the table itself.
const mf_object_call_table mf_empty_call_table = {};

namespace {

// Filled from index 0 upwards and never changed below registry_count, which is why lookups need no
// lock.
std::atomic<const mf_object_call_table*> registry[MF_MAX_OBJECT_TYPES];
std::atomic<int> registry_count{0};
VnStdMutex registry_lock;  // serialises registrations; lookups go by registry_count

std::once_flag group_key_once;
vn_thread_local_storage_key group_key;

// One flag per thread; do_debug accepts its command only on a thread where it is set.
thread_local bool local_client_thread = false;

VnStdMutex recording_prefix_lock;
char recording_prefix[256] VN_GUARDED_BY(recording_prefix_lock);

// A client thread's open group. It keeps handles rather than object pointers, so a member
// destroyed before the group closes is simply not found any more.
struct configuration_group {
    mf_object_handle_t handles[MF_MAX_HANDLES];
    uint32_t count;
};

}  // namespace

// --- registry ---------------------------------------------------------------------------

bool mf_register_object(const mf_object_call_table* table) {
    VnStdLock hold(registry_lock);
    int count = registry_count.load();
    // A full registry is reported to the caller; mf_register_types_once makes it fatal.
    if (count >= static_cast<int>(MF_MAX_OBJECT_TYPES)) return false;
    // The entry is stored before the count that exposes it. The other order would let a lookup
    // load a null table and dereference it.
    registry[count].store(table);
    registry_count.store(count + 1);
    return true;
}

int mf_registered_type_count() {
    return registry_count.load();
}

const mf_object_call_table* mf_registered_type(int index) {
    if (index < 0 || index >= registry_count.load()) return nullptr;
    return registry[index].load();
}

// Scans in order of registration, so the first of two tables with the same name wins. Tables
// without a name are passed over, and null means that the type is unknown.
const mf_object_call_table* mf_registry_find(const char* type_name) {
    int count = registry_count.load();
    for (int i = 0; i < count; ++i) {
        const mf_object_call_table* table = registry[i].load();
        if (table->object_type && std::strcmp(table->object_type, type_name) == 0) return table;
    }
    return nullptr;
}

// However many threads call this with the same registration, one of them registers the tables and
// the rest wait, so on return the types are there for every caller.
void mf_register_types_once(mf_type_registration* registration,
                            const mf_object_call_table* const* tables, int count) {
    // Later calls leave here without trying the exchange.
    if (registration->done.load()) return;
    int32_t expected = 0;
    if (registration->started.compare_exchange_strong(expected, 1)) {
        for (int i = 0; i < count; ++i) {
            if (!mf_register_object(tables[i])) {
                mf_fatal("mf_register_object(&mf_%s_call_table)",
                         tables[i]->object_type ? tables[i]->object_type : "unnamed");
            }
        }
        // Set only after the last table is in, because the waiting threads go on as soon as they
        // see it.
        registration->done.store(true);
    }
    while (!registration->done.load()) vn_sleep(1);
}

// --- object accessors ----------------------------------------------------------------------

mf_object_handle_t mf_object_get_handle(const mf_object* object) {
    return object->handle.load();
}
const char* mf_object_get_name(const mf_object* object) {
    return object->name;
}
// Never null: an object with the empty table gives "", so the result can go straight into a
// format.
const char* mf_object_get_type_name(const mf_object* object) {
    const char* name = object->call_table.load()->object_type;
    return name ? name : "";
}
void* mf_object_get_context(const mf_object* object) {
    return object->object_context;
}
void mf_object_set_context(mf_object* object, void* object_context) {
    object->object_context = object_context;
}
int mf_object_get_throttle_level(const mf_object* object) {
    return object->effective_throttle_level.load();
}
// Each limit changes only when its present flag is set, so a message that names one of them leaves
// the other as it was. Levels are kept in 8 bits.
void mf_object_set_throttle_limits(mf_object* object, bool min_present, int min_level,
                                   bool max_present, int max_level) {
    if (min_present) object->min_throttle_level = static_cast<int8_t>(min_level);
    if (max_present) object->max_throttle_level = static_cast<int8_t>(max_level);
}
// Only the pointer is stored, so the text must stay valid for as long as the object may show it; a
// string literal does.
void mf_object_set_activity(mf_object* object, const char* text) {
    object->activity.store(text);
}

// --- notify lists -------------------------------------------------------------------------

namespace {

// Puts the consumer on the list that mf_notify_wake walks. A consumer already there is not added
// twice, which matters when one connect joins both audio and video of the same pair.
void notify_add(mf_context* context, mf_object* producer, mf_object* consumer) {
    VnStdLock hold(producer->notify_lock);
    for (mf_notify_node* node = producer->notify_list; node; node = node->next) {
        if (node->object == consumer) return;
    }
    mf_notify_node* node =
        static_cast<mf_notify_node*>(mf_malloc(context, sizeof(mf_notify_node), "mf_notify"));
    // Without memory the consumer is just not listed, and the producer's mf_notify_wake will not
    // schedule it.
    if (!node) return;
    node->object = consumer;
    node->next = producer->notify_list;
    producer->notify_list = node;
}

void notify_remove(mf_context* context, mf_object* producer, mf_object* consumer) {
    VnStdLock hold(producer->notify_lock);
    // link points at the pointer that leads to the node, so the head of the list needs no case of
    // its own. A consumer that is not listed leaves the list unchanged.
    for (mf_notify_node** link = &producer->notify_list; *link; link = &(*link)->next) {
        if ((*link)->object == consumer) {
            mf_notify_node* node = *link;
            *link = node->next;
            mf_free(context, node);
            return;
        }
    }
}

}  // namespace

// Schedules the consumers on the object's list, but none more often than its notify_interval
// allows.
void mf_notify_wake(mf_context* context, mf_object* object) {
    uint64_t now = mf_now_90k(context);
    VnStdLock hold(object->notify_lock);
    for (mf_notify_node* node = object->notify_list; node; node = node->next) {
        mf_object* consumer = node->object;
        // A type without a run callback has nothing to do on such a wake-up.
        if (!consumer->call_table.load()->run) continue;
        uint64_t last = consumer->last_notify_time.load();
        // Compared as signed numbers because another producer may have stored a later time after
        // now was read. With now 100 and last 103 the difference is -3 and the consumer is left
        // alone; unsigned, it would look like a huge interval.
        if (static_cast<int64_t>(now - last) >
            static_cast<int64_t>(consumer->notify_interval.load())) {
            consumer->last_notify_time.store(now);
            mf_object_schedule(context, consumer, MF_REASON_NOTIFY);
        }
    }
}

// --- message handling ------------------------------------------------------------------------

namespace {

// Runs on the object's worker as the handler of the create message. Slots are used again, so
// times, counters and pointers left by an earlier object have to be reset before the type's create
// callback sees them.
void init_from_type(mf_context* context, mf_object* object, const char* type_name) {
    vn_debugout_write("Creating object", static_cast<uint32_t>(object->handle.load()), 0, 0, 0);
    uint64_t now = mf_now_90k(context);
    object->last_run_time.store(now);
    // Due from the start, with no first interval to wait for.
    object->next_periodic_due.store(now);
    object->last_report_time.store(now);
    object->last_notify_time.store(now);
    object->profile_window_start = mf_now_ticks(context);
    object->run_interval.store(0);
    object->report_period.store(0);
    object->busy_time.store(0);
    {
        VnStdLock hold(object->notify_lock);
        object->notify_list = nullptr;
    }
    object->object_context = nullptr;
    object->rtp_packets_delivered.store(0);
    object->last_rtp_timestamp.store(0);
    object->times_queued.store(0);
    object->runs.store(0);
    object->stale_skips.store(0);
    object->free_skips.store(0);
    object->synchronize_waits.store(0);
    object->activity.store("created");

    const mf_object_call_table* table = mf_registry_find(type_name);
    // One bit per slot in words of 32: slot 37 is bit 5 of word 1.
    uint32_t bit = 1u << (object->slot_index & 31);
    std::atomic<uint32_t>& periodic_word = context->periodic_mask[object->slot_index >> 5];
    if (!table) {
        mf_errorf(context, object->handle.load(), "Unrecognised object type %s.", type_name);
        // An unknown type still becomes an active object, only without callbacks. Messages sent to
        // it are taken out and freed as usual, and the client can destroy it.
        object->call_table.store(&mf_empty_call_table);
        periodic_word.fetch_and(~bit);
    } else {
        object->notify_interval.store(table->notify_interval);
        object->priority_class.store(static_cast<uint8_t>(table->flags & MF_FLAG_PRIORITY_MASK));
        object->kind.store(table->kind);
        // Types that take no data get no queue; mf_object_deliver then reports the missing queue.
        if (table->process_data || table->process_rtp) {
            vn_debugout_write("Creating data queue", 0, 0, 0, 0);
            void* memory = mf_malloc(context, sizeof(mf_data_queue), "mf_data_queue");
            if (memory) {
                std::memset(memory, 0, sizeof(mf_data_queue));
                mf_data_queue* queue = new (memory) mf_data_queue();
                media_marker_set(&queue->marker);
                object->data_queue.store(queue);
            }
        }
        // Stored once the queue and the type's settings are in place, so whoever sees the new
        // table finds them ready.
        object->call_table.store(table);
        if (table->periodic) {
            periodic_word.fetch_or(bit);
        } else {
            periodic_word.fetch_and(~bit);
        }
        // Called last, when type name, queue and priority class are set and the callback may rely
        // on them.
        if (table->create) table->create(context, object);
    }
    uint32_t expected = MF_OBJECT_CREATING;
    // A destroy may already have moved the object on; then it stays destroying.
    object->status.compare_exchange_strong(expected, MF_OBJECT_ACTIVE);
}

// references keeps the record's memory alive, one for each object that was to get the message,
// while in_count decides who may pass. The two are separate because objects still read in_count
// after the barrier has opened.
void release_synchronize(mf_context* context, mf_synchronize* synchronize) {
    if (synchronize->references.fetch_sub(1) == 1) {
        synchronize->~mf_synchronize();
        media_block_free(context->synchronize_blocks, synchronize);
    }
}

}  // namespace

void mf_object_drain(mf_context* context, mf_object* object) {
    // Normally the destroy message is the only one left; a message that a
    // client posted while the destroy was on its way is dropped here, and a
    // barrier record counts this object as arrived so the others go on.
    mf_message_queue& queue = object->message_queue;
    for (uint32_t p = queue.read_position.load(); p != queue.write_position.load(); ++p) {
        // Taken out with an exchange, so no pointer to a freed message stays in the slot.
        mf_message* message = queue.messages[p & 127].exchange(nullptr);
        if (!message) continue;
        if (message->type == MF_MESSAGE_CONTROL && message->attachment) {
            mf_message_block_release(context, static_cast<mf_data_block*>(message->attachment));
        } else if (message->type == MF_MESSAGE_SYNCHRONIZE) {
            mf_synchronize* synchronize = static_cast<mf_synchronize*>(message->attachment);
            // Stands in for an arrival. With two objects in_count starts at 3; if the other one
            // has arrived it is 2, the subtraction returns 2, and the second one brings it to 0.
            // The waiting object then passes at its next look, and the barrier's action is
            // skipped.
            if (synchronize->in_count.fetch_sub(1) == 2) synchronize->in_count.fetch_sub(1);
            release_synchronize(context, synchronize);
        }
        mf_message_free(context, message);
    }
    // The queue is now empty with both positions equal, which is how the slot's next object takes
    // it over.
    queue.read_position.store(queue.write_position.load());
    // Posters may be asleep on the full queue of this object; they have to learn that there is
    // room.
    mf_object_space_freed(object);
    VnStdLock hold(object->notify_lock);
    // Only the nodes belong to the list; the consumers they point to are left alone.
    while (object->notify_list) {
        mf_notify_node* next = object->notify_list->next;
        mf_free(context, object->notify_list);
        object->notify_list = next;
    }
}

namespace {

// Returns a slot to its blank state. The status is still DESTROYING here, which keeps
// mf_object_deliver out of the data queue while it is freed and keeps the slot from counting as
// free until the caller changes it.
void free_slot(mf_context* context, mf_object* object) {
    vn_debugout_write("Destroying object", static_cast<uint32_t>(object->handle.load()), 0, 0, 0);
    // Clears this slot's bit only; the other 31 in the word belong to other objects, hence the
    // atomic and.
    context->periodic_mask[object->slot_index >> 5].fetch_and(~(1u << (object->slot_index & 31)));
    object->call_table.store(&mf_empty_call_table);
    mf_data_queue_free(context, object);
    mf_object_drain(context, object);
    object->name[0] = '\0';
    object->priority_class.store(0);
    object->priority = 0;
    object->pending_run_requests.store(0);
    object->deferred_run_requests.store(0);
    object->kind.store(0);
    // Left set, these flags would pass to the slot's next object, which would then discard its
    // input or take its first barrier for one it had already joined.
    object->discarding = false;
    object->synchronizing = false;
    object->activity.store("destroyed");
}

// Carries out a connect or disconnect on the thread of the object that arrived last. The other
// party is held at the barrier meanwhile, so neither end is running while the connection changes.
// The other barrier kinds exist only for the meeting itself and do nothing here.
void barrier_action(mf_context* context, mf_object* self, mf_synchronize* synchronize) {
    mf_object* producer = synchronize->producer;
    mf_object* consumer = synchronize->consumer;
    if (synchronize->kind == MF_SYNC_CONNECT || synchronize->kind == MF_SYNC_DISCONNECT) {
        const mf_object_call_table* p = producer->call_table.load();
        const mf_object_call_table* c = consumer->call_table.load();
        bool connect = synchronize->kind == MF_SYNC_CONNECT;
        vn_debugout_write(connect ? "mf connect synchro" : "mf disconnect synchro", 0, 0, 0, 0);
        // Audio and video are tried one after the other, so a pair of types offering both is
        // joined in both by one message, and a pair offering neither passes without an error.
        if (p->get_audio_output && c->get_audio_input) {
            vn_debugout_write(
                connect ? "mf audio connect" : "mf do audio disconnect",
                static_cast<uint32_t>(producer->handle.load()), synchronize->producer_index,
                static_cast<uint32_t>(consumer->handle.load()), synchronize->consumer_index);
            mf_audio_output_connection* output =
                p->get_audio_output(context, producer, synchronize->producer_index);
            if (connect) {
                notify_add(context, producer, consumer);
                mf_audio_input_connection* input =
                    c->get_audio_input(context, consumer, synchronize->consumer_index);
                // A missing end, such as an index the type does not have, costs the client an
                // error message while the barrier still opens.
                if (!output) {
                    mf_errorf(context, producer->handle.load(), "No audio output (index %u).",
                              static_cast<unsigned>(synchronize->producer_index));
                } else if (!input) {
                    mf_errorf(context, consumer->handle.load(), "No audio input (index %u).",
                              static_cast<unsigned>(synchronize->consumer_index));
                } else if (output->connected_to || input->connected_to) {
                    // A second connect from the client is refused, not fatal.
                    mf_errorf(context, producer->handle.load(),
                              "Audio output (index %u) already connected.",
                              static_cast<unsigned>(synchronize->producer_index));
                } else {
                    audio_connection_connect(output, input);
                }
            } else {
                notify_remove(context, producer, consumer);
                // audio_connection_disconnect asserts these same conditions, so they are tested
                // first: a disconnect without a connection becomes an error message instead of a
                // failed assertion.
                if (output && output->connected_to &&
                    output->connected_to->connected_to == output) {
                    audio_connection_disconnect(output);
                } else if (output) {
                    mf_errorf(context, producer->handle.load(),
                              "Audio output (index %u) not connected.",
                              static_cast<unsigned>(synchronize->producer_index));
                } else {
                    mf_errorf(context, producer->handle.load(), "No audio output.");
                }
            }
        }
        // The same steps for video, with video_connection_connect and video_connection_disconnect.
        if (p->get_video_output && c->get_video_input) {
            vn_debugout_write("mf video connect", 0, 0, 0, 0);
            mf_video_output_connection* output =
                p->get_video_output(context, producer, synchronize->producer_index);
            if (connect) {
                notify_add(context, producer, consumer);
                mf_video_input_connection* input =
                    c->get_video_input(context, consumer, synchronize->consumer_index);
                if (!output) {
                    mf_errorf(context, producer->handle.load(), "No video output.");
                } else if (!input) {
                    mf_errorf(context, consumer->handle.load(), "No video input.");
                } else if (output->connected_to || input->connected_to) {
                    mf_errorf(context, producer->handle.load(), "Video output already connected.");
                } else {
                    video_connection_connect(output, input);
                }
            } else {
                notify_remove(context, producer, consumer);
                if (output && output->connected_to &&
                    output->connected_to->connected_to == output) {
                    video_connection_disconnect(output);
                } else if (output) {
                    mf_errorf(context, producer->handle.load(), "Video output not connected.");
                } else {
                    mf_errorf(context, producer->handle.load(), "No video output.");
                }
            }
        }
        vn_debugout_write(connect ? "mf connect synchro ok" : "mf disconnect synchro ok", 0, 0, 0,
                          0);
    }
    (void)self;
}

// The type-2 message: answers true when the object may go on.
bool barrier(mf_context* context, mf_object* object, mf_synchronize* synchronize) {
    // in_count starts at the number of objects plus one. With two objects it is 3: the first
    // arrival reads 3, leaves 2 and waits; the second reads 2, leaves 1 and carries out the
    // action. Only then does it go to 0, which lets the others pass. The extra step at 1 keeps a
    // waiting object from going on while the action is under way.
    bool connecting =
        synchronize->kind == MF_SYNC_CONNECT || synchronize->kind == MF_SYNC_DISCONNECT;
    // Done by each member as it reaches the barrier, before any waiting; repeating it on a later
    // look changes nothing.
    if (synchronize->kind == MF_SYNC_END_CONFIGURATION) object->discarding = false;
    if (!object->synchronizing) {
        int32_t old = synchronize->in_count.fetch_sub(1);
        if (old != 2) {
            // Marks this object as counted. The message stays in its queue and comes back here at
            // each run, and a second subtraction would open the barrier too early.
            object->synchronizing = true;
            // A connect record names its two objects, so the last arrival can schedule them below.
            // The other kinds keep no list of their members, so each one has to arrange its own
            // next look.
            if (!connecting) mf_object_defer(context, object);
            object->synchronize_waits.fetch_add(1, std::memory_order_relaxed);
            // False leaves the message at the head of the queue, so what the client sent after it
            // is not handled before the barrier opens.
            return false;
        }
        if (synchronize->kind == MF_SYNC_DESTROY_FONT) {
            // Fonts are released at once in this system.
            vn_debugout_write("mf destroy font synchro ok", synchronize->font_index, 0, 0, 0);
        } else {
            barrier_action(context, object, synchronize);
        }
        // Opens the barrier. All arrivals are in by now, so nobody else may touch the count; any
        // value but 1 means that the bookkeeping is broken.
        int32_t last = synchronize->in_count.fetch_sub(1);
        if (last != 1) mf_fatal("%s", "vn_atomic_add(&synchronize->in_count, -1) == 1");
        if (connecting) {
            // The object running this needs no wake-up, as it goes on by itself.
            if (synchronize->producer != object) {
                mf_object_schedule(context, synchronize->producer, MF_REASON_BARRIER);
            }
            if (synchronize->consumer != object) {
                mf_object_schedule(context, synchronize->consumer, MF_REASON_BARRIER);
            }
        }
    } else if (synchronize->in_count.load() != 0) {
        // Run again before the barrier opened, perhaps for data or a timer: it keeps waiting
        // without being counted again.
        if (!connecting) mf_object_defer(context, object);
        object->synchronize_waits.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Reached by the last arrival and by each waiting object that finds in_count at 0. Clearing
    // the flag readies the object for its next barrier.
    object->synchronizing = false;
    object->synchronize_waits.store(0, std::memory_order_relaxed);
    // Gives up this object's share; the record must not be touched after this, as the last to
    // leave frees it.
    release_synchronize(context, synchronize);
    return true;
}

}  // namespace

// Handles one message on the object's worker. True means that it is done and
// mf_object_process_messages may free it; false means hands off, either because a barrier keeps it
// in the queue or because a destroy has already emptied the queue and freed the slot.
bool mf_object_handle_message(mf_context* context, mf_object* object, uint32_t type, char* text,
                              uint32_t text_length, void* attachment) {
    switch (type) {
        case MF_MESSAGE_CONTROL: {
            const mf_object_call_table* table = object->call_table.load();
            mf_data_block* block = static_cast<mf_data_block*>(attachment);
            if (table->process_message)
                table->process_message(context, object, text, text_length, block);
            // Released for types without a handler as well, or the block would leak. A handler
            // that keeps it needs a reference of its own.
            if (block) mf_message_block_release(context, block);
            return true;
        }
        case MF_MESSAGE_SYNCHRONIZE:
            return barrier(context, object, static_cast<mf_synchronize*>(attachment));
        case MF_MESSAGE_CREATE:
            init_from_type(context, object, text);
            return true;
        case MF_MESSAGE_DESTROY: {
            const mf_object_call_table* table = object->call_table.load();
            // The type's callback comes first, while the object still has its table, data queue
            // and notify list.
            if (table->destroy) table->destroy(context, object);
            object->object_context = nullptr;
            free_slot(context, object);
            uint32_t expected = MF_OBJECT_DESTROYING;
            // Must be the last step: once the status is FREE the slot can go to a new object, and
            // any later write would land in that one.
            if (!object->status.compare_exchange_strong(expected, MF_OBJECT_FREE)) {
                mf_fatal("%s", "object->status MF_OBJECT_DESTROYING -> MF_OBJECT_FREE");
            }
            return false;
        }
        case MF_MESSAGE_START_CONFIGURATION:
            // Stays set until the object reaches the barrier that end_configuration posts.
            object->discarding = true;
            return true;
        default:
            mf_fatal("unknown message type %u", type);
    }
}

// --- global operations -------------------------------------------------------------------------

void mf_configuration_group_key_init() {
    // The key is shared by the whole process, so it is created once however often this is called.
    std::call_once(group_key_once, [] { group_key = vn_thread_local_storage_create_key(); });
}

bool mf_local_client_thread() {
    return local_client_thread;
}
void mf_set_local_client_thread(bool on) {
    local_client_thread = on;
}

namespace {

// format must hold three 64-bit conversions, for handle, mask and bits in that order.
bool handle_passes(mf_context* context, mf_object_handle_t handle, const char* format) {
    uint64_t mask = context->handle_check_mask.load();
    uint64_t bits = context->handle_check_bits.load();
    if ((handle & mask) == bits) return true;
    mf_errorf(context, 0, format, handle, mask, bits);
    return false;
}

// Callers pass one more for in_count than for references: the extra one is the step that barrier
// uses to hold the others while its action runs.
mf_synchronize* new_synchronize(mf_context* context, uint32_t kind, int32_t in_count,
                                int32_t references) {
    void* memory = media_block_alloc(context->synchronize_blocks, sizeof(mf_synchronize));
    std::memset(memory, 0, sizeof(mf_synchronize));
    mf_synchronize* synchronize = new (memory) mf_synchronize();
    synchronize->kind = kind;
    synchronize->in_count.store(in_count);
    synchronize->references.store(references);
    return synchronize;
}

// A barrier of kind over the listed objects that exist.
void barrier_over(mf_context* context, uint32_t kind, const mf_global_parameters* parameters) {
    mf_object* found[MF_MAX_HANDLES];
    int32_t n = 0;
    // The list ends at handle_count or at the first 0 handle, whichever comes first.
    for (uint32_t i = 0; i < parameters->handle_count && parameters->handles[i] != 0; ++i) {
        mf_object* object = mf_object_find(context, parameters->handles[i]);
        bool listed = false;
        for (int32_t k = 0; k < n; ++k) listed = listed || found[k] == object;
        // An object named twice would wait for its own second arrival forever.
        if (object && !listed) found[n++] = object;
    }
    // With no object found there would be nobody to release the record.
    if (n == 0) return;
    // Three objects give in_count 4 and references 3.
    mf_synchronize* synchronize = new_synchronize(context, kind, n + 1, n);
    if (!synchronize) return;
    synchronize->font_index = parameters->font_index;
    for (int32_t i = 0; i < n; ++i) {
        if (mf_object_post_message(context, found[i], MF_MESSAGE_SYNCHRONIZE, "", 0, synchronize) !=
            MF_OK) {
            // The object went away or stopped draining: it will never arrive.
            if (synchronize->in_count.fetch_sub(1) == 2) {
                synchronize->in_count.fetch_sub(1);
            }
            // The message was never queued, so its share is given up here. Shares of the objects
            // not yet posted to keep the record alive for the rest of the loop.
            release_synchronize(context, synchronize);
        }
    }
}

// Claims a slot and queues the create message; the object comes to life later on its worker. MF_OK
// therefore says nothing about the type, and an unknown one is reported from init_from_type.
int do_create(mf_context* context, const mf_global_parameters* parameters) {
    vn_debugout_write("mf create", static_cast<uint32_t>(parameters->handle), 0, 0, 0);
    if (!handle_passes(context, parameters->handle,
                       "mf create handle check failed %L64u %L64u %L64u")) {
        return MF_E_REFUSED;
    }
    mf_object* object;
    // Tries again about every millisecond and holds the calling thread until a slot is given, with
    // no limit on the wait; a timeout line is printed at every 2001st try.
    for (uint32_t tries = 1; !(object = mf_object_slot_claim(context, parameters->handle));
         ++tries) {
        vn_debugout_write("mf object create sleeping", tries, 0, 0, 0);
        if (tries % 2001 == 0) {
            vn_debugout_write("mf timeout", 0, 0, 0, 0);
            vn_stdout_printf("##### MF_TIMEOUT_ASSERT %s %s %d\n", "global create", __FILE__,
                             __LINE__);
        }
        vn_sleep(1);
    }
    // The fields are filled in before the create message is posted, because the worker reads them
    // as soon as it handles it.
    object->handle.store(parameters->handle);
    object->priority = static_cast<int8_t>(parameters->priority);
    object->min_throttle_level = static_cast<int8_t>(parameters->min_throttle_level);
    object->max_throttle_level = static_cast<int8_t>(parameters->max_throttle_level);
    if (parameters->object_name[0]) {
        vn_snprintf(object->name, sizeof object->name, "%s", parameters->object_name);
    } else {
        // Without a name the object is called after its type and the low 32 bits of its handle:
        // type "mixer" with handle 0x2a gives "mixer_2a".
        vn_snprintf(object->name, sizeof object->name, "%s_%x", parameters->object_type,
                    static_cast<uint32_t>(parameters->handle));
    }
    int result = mf_object_post_message(context, object, MF_MESSAGE_CREATE, parameters->object_type,
                                        static_cast<uint32_t>(std::strlen(parameters->object_type)),
                                        nullptr);
    vn_debugout_write("mf create ok", static_cast<uint32_t>(parameters->handle), 0, 0, 0);
    return result;
}

// Builds one record for both ends and posts it to each. The connection itself is made or cut in
// barrier_action, once both have reached the message in their queues, so it keeps its place among
// their other messages.
int do_connect(mf_context* context, uint32_t kind, const mf_global_parameters* parameters) {
    bool connect = kind == MF_SYNC_CONNECT;
    vn_debugout_write(connect ? "mf connect" : "mf disconnect", 0, 0, 0, 0);
    if (connect && (!handle_passes(context, parameters->producer_handle,
                                   "mf connect producer handle check failed %L64u %L64u %L64u") ||
                    !handle_passes(context, parameters->consumer_handle,
                                   "mf connect consumer handle check failed %L64u %L64u %L64u"))) {
        return MF_E_REFUSED;
    }
    mf_object* producer = mf_object_find(context, parameters->producer_handle);
    mf_object* consumer = mf_object_find(context, parameters->consumer_handle);
    if (!producer || !consumer) return MF_E_UNKNOWN_OBJECT;
    bool same = producer == consumer;
    // An object joined to itself gets one message, hence counts of 2 and 1; with 3 and 2 it would
    // wait for a second arrival that never comes.
    mf_synchronize* synchronize = new_synchronize(context, kind, same ? 2 : 3, same ? 1 : 2);
    if (!synchronize) return MF_E_BAD_ARGUMENT;
    synchronize->producer = producer;
    synchronize->consumer = consumer;
    synchronize->producer_index = parameters->producer_index;
    synchronize->consumer_index = parameters->consumer_index;
    mf_object* targets[2] = {producer, consumer};
    for (int i = 0; i < (same ? 1 : 2); ++i) {
        if (mf_object_post_message(context, targets[i], MF_MESSAGE_SYNCHRONIZE, "", 0,
                                   synchronize) != MF_OK) {
            // A failed post counts as an arrival and gives up its share, so that the other end is
            // not left waiting.
            if (synchronize->in_count.fetch_sub(1) == 2) synchronize->in_count.fetch_sub(1);
            release_synchronize(context, synchronize);
        }
    }
    vn_debugout_write(connect ? "mf connect ok" : "mf disconnect ok", 0, 0, 0, 0);
    // Tells the caller that both handles were found; trouble met while connecting is reported
    // later through mf_errorf.
    return MF_OK;
}

// Help texts run to 1024 characters, more than other debug lines.
void debug_output_to_client(mf_framework_handle_t framework, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // 1025 is the 1024 characters plus the NUL.
    mf_debug_output_v(framework, 1025, format, args);
    va_end(args);
}

int do_destroy(mf_context* context, const mf_global_parameters* parameters) {
    vn_debugout_write("mf destroy", static_cast<uint32_t>(parameters->handle), 0, 0, 0);
    if (!handle_passes(context, parameters->handle,
                       "mf destroy handle check failed %L64u %L64u %L64u")) {
        return MF_E_REFUSED;
    }
    mf_object* object = mf_object_find_for_destroy(context, parameters->handle);
    if (!object) return MF_E_UNKNOWN_OBJECT;
    // Queued behind the messages already there, so those are still handled first. From here on
    // other posts to the object are refused because of its status, and the slot becomes free when
    // the worker reaches this message.
    int result = mf_object_post_message(context, object, MF_MESSAGE_DESTROY, "", 0, nullptr);
    vn_debugout_write("mf destroy ok", static_cast<uint32_t>(parameters->handle), 0, 0, 0);
    return result;
}

int do_start_configuration(mf_context* context, const mf_global_parameters* parameters) {
    // The open group belongs to the calling thread, so start and end have to come from the same
    // thread, while other threads may have groups of their own.
    if (vn_thread_local_storage_get_value(group_key) != nullptr) {
        // A client's second open group is refused, not fatal.
        mf_errorf(context, 0, "start_configuration: a configuration group is already open");
        return MF_E_REFUSED;
    }
    configuration_group* group = static_cast<configuration_group*>(
        mf_malloc(context, sizeof(configuration_group), "configuration_group"));
    if (!group) return MF_E_BAD_ARGUMENT;
    // Only the count needs a start value: handles are read no further than it.
    group->count = 0;
    for (uint32_t i = 0; i < parameters->handle_count && parameters->handles[i] != 0; ++i) {
        mf_object* object = mf_object_find(context, parameters->handles[i]);
        // Unknown handles are left out without failing the group.
        if (!object) continue;
        group->handles[group->count++] = parameters->handles[i];
        // The queue keeps its order, so whatever this client posts to the object next is handled
        // with discarding already on.
        mf_object_post_message(context, object, MF_MESSAGE_START_CONFIGURATION, "", 0, nullptr);
    }
    vn_thread_local_storage_set_value(group_key, group);
    return MF_OK;
}

int do_end_configuration(mf_context* context) {
    configuration_group* group =
        static_cast<configuration_group*>(vn_thread_local_storage_get_value(group_key));
    if (!group) {
        mf_errorf(context, 0, "end_configuration: no configuration group is open");
        return MF_E_REFUSED;
    }
    // Cleared before the barrier is posted, so the thread can open its next group whatever becomes
    // of this one.
    vn_thread_local_storage_set_value(group_key, nullptr);
    // The stored handles are put back into parameter form so that barrier_over can look them up
    // afresh.
    mf_global_parameters members{};
    for (uint32_t i = 0; i < group->count; ++i) members.handles[i] = group->handles[i];
    members.handle_count = group->count;
    // A member destroyed meanwhile is left out: it can no longer arrive.
    barrier_over(context, MF_SYNC_END_CONFIGURATION, &members);
    mf_free(context, group);
    return MF_OK;
}

// The message states sleep, idle and running become power states 0, 1 and 2; any other state
// changes nothing and is refused.
int do_set_activity(mf_context* context, int32_t state) {
    switch (state) {
        case MF_STATE_SLEEP:
            mf_set_power_state(context, 0);
            return MF_OK;
        case MF_STATE_IDLE:
            mf_set_power_state(context, 1);
            return MF_OK;
        case MF_STATE_RUNNING:
            mf_set_power_state(context, 2);
            return MF_OK;
        default:
            mf_errorf(context, 0, "set_activity: unknown state");
            return MF_E_REFUSED;
    }
}

int do_debug(mf_context* context, const mf_global_parameters* parameters) {
    vn_debugout_write("mf debug", 0, 0, 0, 0);
    // The flag is read on the thread that brought the message, which works because global messages
    // are carried out on the caller's thread.
    if (!mf_local_client_thread()) {
        mf_errorf(context, 0, "debug: accepted only from the local client");
        return MF_E_REFUSED;
    }
    mf_debug(context->framework, parameters->argument, debug_output_to_client);
    return MF_OK;
}

}  // namespace

// Carries out a parsed global message on the calling thread. What concerns objects is mostly just
// posted to their queues here, so returning does not mean that the objects have acted on it.
int mf_global_execute(mf_context* context, int kind, mf_global_parameters* parameters,
                      const void* data, uint32_t data_length) {
    switch (kind) {
        case MF_GLOBAL_CREATE:
            return do_create(context, parameters);
        case MF_GLOBAL_DESTROY:
            return do_destroy(context, parameters);
        case MF_GLOBAL_SYNCHRONIZE:
            vn_debugout_write("mf synchronize", 0, 0, 0, 0);
            // Only the listed objects wait for one another; the calling thread goes on at once.
            barrier_over(context, MF_SYNC_SYNCHRONIZE, parameters);
            vn_debugout_write("mf synchronize ok", 0, 0, 0, 0);
            return MF_OK;
        case MF_GLOBAL_OBJECT_HANDLE_CHECKING:
            context->handle_check_mask.store(parameters->mask);
            // The bits must lie within the mask or no handle can pass: with mask 0xF0 and bits
            // 0x01 the comparison fails for every handle.
            context->handle_check_bits.store(parameters->bits);
            return MF_OK;
        case MF_GLOBAL_CONNECT:
            return do_connect(context, MF_SYNC_CONNECT, parameters);
        case MF_GLOBAL_DISCONNECT:
            return do_connect(context, MF_SYNC_DISCONNECT, parameters);
        case MF_GLOBAL_LOAD_FONT:
            // Fonts load at once in this system.
            vn_debugout_write("mf load font", parameters->font_index, 0, 0, 0);
            vn_debugout_write("mf load font ok", parameters->font_index, 0, 0, 0);
            return MF_OK;
        case MF_GLOBAL_DESTROY_FONT:
            vn_debugout_write("mf destroy font", parameters->font_index, 0, 0, 0);
            // The barrier makes the listed objects meet, so each has handled what was queued
            // before this message by the time it opens.
            barrier_over(context, MF_SYNC_DESTROY_FONT, parameters);
            vn_debugout_write("mf destroy font ok", parameters->font_index, 0, 0, 0);
            return MF_OK;
        case MF_GLOBAL_START_CONFIGURATION:
            return do_start_configuration(context, parameters);
        case MF_GLOBAL_END_CONFIGURATION:
            return do_end_configuration(context);
        case MF_GLOBAL_BLOB_UPLOAD:
        case MF_GLOBAL_BLOB_COPY:
        case MF_GLOBAL_BLOB_DESTROY:
        case MF_GLOBAL_BLOB_DOWNLOAD:
            return mf_blob_global_message(context, kind, parameters, data, data_length);
        case MF_GLOBAL_DEBUG:
            return do_debug(context, parameters);
        case MF_GLOBAL_SET_ACTIVITY:
            return do_set_activity(context, parameters->state);
        case MF_GLOBAL_RECORDING:
            // Any value but MF_YES turns recording off.
            media_recording_set_enabled(parameters->enabled == MF_YES);
            return MF_OK;
        case MF_GLOBAL_RECORDING_FILENAME: {
            VnStdLock hold(recording_prefix_lock);
            // A longer prefix is cut to 255 characters; the lock keeps a reader from seeing it
            // half written.
            vn_snprintf(recording_prefix, sizeof recording_prefix, "%s", parameters->argument);
            return MF_OK;
        }
        case MF_GLOBAL_KEY_VALUE_RESTORE:
        default:
            mf_status(context, 0, MF_STATUS_ERROR, "Unknown global message.");
            return MF_E_REFUSED;
    }
}

// --- connections ------------------------------------------------------------------------------

void mf_audio_input_connection_init(mf_audio_input_connection* input) {
    std::memset(static_cast<void*>(input), 0, sizeof *input);
    media_marker_set(&input->marker);
}
void mf_audio_output_connection_init(mf_audio_output_connection* output) {
    // Set field by field, unlike the input side: the structure holds a lock, which a memset would
    // overwrite.
    output->connected_to = nullptr;
    output->input_context = nullptr;
    output->owner_context = nullptr;
    output->change_user = nullptr;
    for (auto& entry : output->entries) entry = nullptr;
    output->request_callback = nullptr;
    output->change = nullptr;
    media_marker_set(&output->marker);
}
void mf_audio_input_connection_release(mf_audio_input_connection* input) {
    // An input has to be disconnected before its release, or the output would keep a pointer to
    // it.
    MF_ASSERT(input->connected_to == nullptr);
    media_marker_destroy_to(&input->marker, MEDIA_MARKER_POISON);
}
void mf_audio_output_connection_release(mf_audio_output_connection* output) {
    MF_ASSERT(output->connected_to == nullptr);
    // The poisoned marker makes a later media_marker_check on this connection notice that it has
    // been released.
    media_marker_destroy_to(&output->marker, MEDIA_MARKER_POISON);
}

namespace {
// Phase 0 announces a change and phase 1 follows once it is done; connected tells which way it
// goes. A side without a callback is skipped.
void change(mf_connection_change_callback callback, void* user, int connected, int phase) {
    if (callback) callback(user, connected, phase);
}
}  // namespace

void audio_connection_connect(mf_audio_output_connection* ao, mf_audio_input_connection* ai) {
    media_marker_check(&ao->marker, "none");
    media_marker_check(&ai->marker, "none");
    MF_ASSERT(ao->connected_to == nullptr);
    // Both sides hear of the change before any field is touched, and outside the lock, so a
    // callback may take it.
    change(ai->change, ai->change_user, 1, 0);
    change(ao->change, ao->change_user, 1, 0);
    {
        VnStdLock hold(ao->lock);
        // Each side gets what it needs to call the other: the output takes the input's context and
        // six entries, the input takes the output's owner context and request callback.
        ao->input_context = ai->context;
        for (int i = 0; i < 6; ++i) ao->entries[i] = ai->entries[i];
        ai->output_owner_context = ao->owner_context;
        ai->request_callback = ao->request_callback;
        // connected_to is set last. The fence keeps the fields above from appearing after it to a
        // thread that tests connected_to before using them.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        ao->connected_to = ai;
        ai->connected_to = ao;
    }
    change(ai->change, ai->change_user, 1, 1);
    change(ao->change, ao->change_user, 1, 1);
}

void audio_connection_disconnect(mf_audio_output_connection* ao) {
    media_marker_check(&ao->marker, "none");
    // Kept in a local because ao->connected_to is cleared below, while the closing callbacks still
    // need the input.
    mf_audio_input_connection* ai = ao->connected_to;
    MF_ASSERT(ai != nullptr);
    media_marker_check(&ai->marker, "none");
    MF_ASSERT(ai->connected_to == ao);
    change(ai->change, ai->change_user, 0, 0);
    change(ao->change, ao->change_user, 0, 0);
    {
        VnStdLock hold(ao->lock);
        // The reverse of connecting: the links go first and the fields they vouch for afterwards,
        // with the fence between them.
        ao->connected_to = nullptr;
        ai->connected_to = nullptr;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        ai->output_owner_context = nullptr;
        ai->request_callback = nullptr;
        ao->input_context = nullptr;
        // Only the output's copies are cleared. The input's own entries and context stay, so it
        // can be connected again without being set up anew.
        for (auto& entry : ao->entries) entry = nullptr;
    }
    // Called when the link is gone and the lock released, so from here a side may let go of what
    // the connection used.
    change(ai->change, ai->change_user, 0, 1);
    change(ao->change, ao->change_user, 0, 1);
}
