// The message entry and the data entry: message and data queues of objects.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_framework/mf_global_message.h"
#include "media/media_framework/mf_remote.h"
#include "media/media_framework/src/mf_internal.h"

// About ten seconds of waiting for room before a poster gives up.
uint32_t mf_post_wait_limit_tries = 10000;

// Returns string literals, so there is nothing to free; a code outside the list gets "unknown
// error".
const char* mf_error_text(int code) {
    switch (code) {
        case MF_OK:
            return "ok";
        case MF_E_BAD_HANDLE:
            return "bad framework handle";
        case MF_E_BAD_ARGUMENT:
            return "bad argument";
        case MF_E_QUEUE_FULL:
            return "message queue full";
        case MF_E_UNKNOWN_OBJECT:
            return "unknown object";
        case MF_E_REFUSED:
            return "refused";
        default:
            return "unknown error";
    }
}

// --- data blocks --------------------------------------------------------------------

mf_data_block* mf_message_block_new(mf_context* context, const void* data, uint32_t length,
                                    const char* tag) {
    (void)tag;
    // Header and payload share one allocation: data points just behind the header, so a single
    // media_block_free gives back both.
    void* memory = media_block_alloc(context->data_blocks, sizeof(mf_data_block) + length);
    mf_data_block* block = new (memory) mf_data_block();
    block->data = reinterpret_cast<uint8_t*>(block + 1);
    block->length = length;
    // The first reference belongs to the caller, who passes it on with a message or queue entry,
    // or releases it.
    block->references_held.store(1);
    if (length) std::memcpy(block->data, data, length);
    return block;
}

void mf_message_block_addref(mf_context*, mf_data_block* block) {
    int32_t old = block->references_held.fetch_add(1);
    // A count of 0 or less before the addition means that the block was already given up, so its
    // memory may be in other use.
    if (old <= 0) mf_fatal("%s", "vn_atomic_add(&data_block->references_held, 1)");
}

void mf_message_block_release(mf_context* context, mf_data_block* block) {
    int32_t old = block->references_held.fetch_sub(1);
    if (old <= 0) mf_fatal("%s", "old_references_held > 0");
    // Only the caller that takes the count from 1 to 0 destroys the block, so concurrent releases
    // cannot free it twice.
    if (old == 1) {
        block->~mf_data_block();
        media_block_free(context->data_blocks, block);
    }
}

// --- posting --------------------------------------------------------------------------

namespace {

// Positions count up without being reduced to the queue length; they are masked only to pick a
// slot. The unsigned difference stays right when the counter wraps: write 5 and read 0xFFFFFFFB
// give 10 messages in the queue.
bool queue_full(const mf_message_queue& queue) {
    return queue.write_position.load() - queue.read_position.load() >= MF_MESSAGE_QUEUE_LENGTH;
}

void log_post_wait(mf_object* object) {
    const mf_message_queue& queue = object->message_queue;
    // A debug line takes a name and four numbers, so the object's state is spread over four lines,
    // with the handle cut to its low 32 bits.
    vn_debugout_write("postmsg WAIT", static_cast<uint32_t>(object->handle.load()),
                      object->status.load(), queue.write_position.load(),
                      queue.read_position.load());
    vn_debugout_write("details", object->times_queued.load(), object->runs.load(),
                      object->stale_skips.load(), object->free_skips.load());
    vn_debugout_write("obj", object->run_flag.load(),
                      static_cast<uint32_t>(object->pending_run_requests.load()),
                      static_cast<uint32_t>(object->deferred_run_requests.load()),
                      object->synchronize_waits.load());
    vn_debugout_write("obj2", object->slot_index, object->priority_class.load(), 0, 0);
}

// Waits, holding the post lock between looks, until the object's queue has
// room: true then. The object's worker signals space_freed after taking
// messages out, so the poster sleeps rather than polls; the object is
// scheduled again at every look in case its entry was lost. After
// mf_post_wait_limit_tries ms the poster gets an error instead of hanging.
bool wait_for_room(mf_context* context, mf_object* object, VnStdUniqueLock& hold)
    VN_REQUIRES(object->post_lock) {
    using Clock = std::chrono::steady_clock;
    const uint64_t kReportAfterMs = 196;
    Clock::time_point start = Clock::now();
    bool reported = false;
    uint64_t next_timeout_line = 1000;
    // Raised before the first look at the queue. If it came after the look, the worker could free
    // a slot in between, read 0 here and skip the signal, leaving this poster asleep until its
    // timeout.
    object->posters_waiting.fetch_add(1);
    bool room = false;
    for (;;) {
        if (!queue_full(object->message_queue)) {
            room = true;
            break;
        }
        uint64_t waited = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        // One detailed dump per wait; the shorter timeout lines below repeat as the wait goes on.
        if (!reported && waited >= kReportAfterMs) {
            log_post_wait(object);
            reported = true;
        }
        if (waited >= next_timeout_line) {
            vn_stdout_printf("##### MF_TIMEOUT_ASSERT %s %s %d\n", "post message", __FILE__,
                             __LINE__);
            const char* type_name = object->call_table.load()->object_type;
            mf_remote("mf_timeout obj %s handle %L64u status %d since run %d",
                      type_name ? type_name : "none", object->handle.load(),
                      static_cast<int>(object->status.load()),
                      static_cast<int>(mf_now_90k(context) - object->last_run_time.load()));
            next_timeout_line += 1000;
        }
        uint64_t limit = mf_post_wait_limit_tries;
        if (waited >= limit) break;
        // The sleep ends at whichever comes first: the limit, the next timeout line or the first
        // report. With a limit of 10000, the first sleep aims at 196 ms and, once that report is
        // out, the next one at 1000 ms.
        uint64_t until = std::min<uint64_t>(limit, next_timeout_line);
        if (!reported) until = std::min(until, kReportAfterMs);
        mf_object_schedule(context, object, MF_REASON_MESSAGE);
        // wait_for gives up the post lock while it sleeps. The worker needs that lock in
        // mf_object_space_freed, and other posters can come in meanwhile, so the loop must look at
        // the queue again after waking.
        object->space_freed.wait_for(hold.native(), std::chrono::milliseconds(until - waited));
    }
    object->posters_waiting.fetch_sub(1);
    if (room) return true;
    // The object has not drained its queue for seconds: tell the poster
    // rather than hang it.
    const char* type_name = object->call_table.load()->object_type;
    mf_errorf(context, object->handle.load(),
              "mf_timeout obj %s handle %L64u status %d since run %d",
              type_name ? type_name : "none", object->handle.load(),
              static_cast<int>(object->status.load()),
              static_cast<int>(mf_now_90k(context) - object->last_run_time.load()));
    return false;
}

}  // namespace

void mf_object_space_freed(mf_object* object) {
    // In the usual case nobody waits, and the worker pays one load instead of taking the lock.
    if (object->posters_waiting.load() == 0) return;
    // Taking the lock orders this signal after a poster's last look at the
    // queue: it is either still looking (and sees the room) or waiting.
    { VnStdLock hold(object->post_lock); }
    // Every waiting poster wakes and checks the queue under the lock in turn; those that find it
    // full again go back to sleep.
    object->space_freed.notify_all();
}

// Copies the text into a message of its own, so the caller may reuse its buffer on return. The
// attachment changes hands only with MF_OK; on any other result it still belongs to the caller,
// who must release it.
int mf_object_post_message(mf_context* context, mf_object* object, uint32_t type, const char* text,
                           uint32_t text_length, void* attachment) {
    MF_ASSERT(object != nullptr);
    uint32_t status = object->status.load();
    // The slot may have been freed by a destroy since the caller found it.
    if (status == MF_OBJECT_FREE) return MF_E_UNKNOWN_OBJECT;
    // The destroy message itself has to pass, since its handler expects to find the object in the
    // DESTROYING state.
    if (status == MF_OBJECT_DESTROYING && type != MF_MESSAGE_DESTROY) return MF_E_REFUSED;

    {
        mf_message_queue& queue = object->message_queue;
        // Posters are serialised here, so that looking for room, filling the slot and advancing
        // write_position act as one step among them. The worker takes messages out without this
        // lock and relies on the order of the stores.
        VnStdUniqueLock hold(object->post_lock);
        if (queue_full(queue) && !wait_for_room(context, object, hold)) return MF_E_QUEUE_FULL;
        // The text sits at the tail of the message: the size is the offset of text plus its length
        // plus one byte for the NUL added below.
        mf_message* message = static_cast<mf_message*>(media_block_alloc(
            context->message_blocks, offsetof(mf_message, text) + text_length + 1));
        if (!message) return MF_E_BAD_ARGUMENT;
        message->text_length = text_length;
        message->type = type;
        message->attachment = attachment;
        message->capacity = text_length + 1;
        if (text_length) std::memcpy(message->text, text, text_length);
        message->text[text_length] = '\0';
        uint32_t position = queue.write_position.load();
        // The worker empties a slot before it advances read_position, so a slot counted as room
        // must be null.
        MF_ASSERT(queue.messages[position & 127].load() == nullptr);
        // The slot is filled before write_position moves, because the worker handles everything
        // below write_position and asserts that it is not null.
        queue.messages[position & 127].store(message);
        queue.write_position.fetch_add(1);
    }
    // Scheduled once the message is in the queue, so that the run it causes will find it.
    mf_object_schedule(context, object, MF_REASON_MESSAGE);
    return MF_OK;
}

// Handles the queued messages in order and answers whether the object may go on with its run. The
// answer is false when a barrier holds it, when it was destroyed, and while its status is CREATING
// or DESTROYING.
bool mf_object_process_messages(mf_context* context, mf_object* object) {
    mf_message_queue& queue = object->message_queue;
    // The end is fixed at the start, so a steady stream of posts cannot keep the worker in this
    // loop. Later messages wait for another run, which their own post has scheduled.
    uint32_t end = queue.write_position.load();
    uint32_t begin = queue.read_position.load();
    for (uint32_t position = begin; position != end; ++position) {
        mf_message* message = queue.messages[position & 127].load();
        MF_ASSERT(message != nullptr);
        bool handled = mf_object_handle_message(context, object, message->type, message->text,
                                                message->text_length, message->attachment);
        // A destroy empties the slot's queue itself and frees the slot.
        if (!handled || message->type == MF_MESSAGE_DESTROY) {
            // An object held at a barrier keeps that message: its slot is not cleared and
            // read_position stays put, so the next run handles the same message again and nothing
            // behind it overtakes. The signal covers the messages taken out earlier in this batch.
            mf_object_space_freed(object);
            return false;
        }
        // The slot is cleared before read_position moves; the other way round, a poster could see
        // room and trip over the old pointer in its assertion.
        queue.messages[position & 127].store(nullptr);
        mf_message_free(context, message);
        queue.read_position.fetch_add(1);
        // A waiting poster takes a while to wake: tell it early, while the
        // rest of the batch is handled, rather than at the end.
        if ((position - begin) % 32 == 31) mf_object_space_freed(object);
    }
    // Covers the messages handled since the last early signal, which goes out after every 32nd
    // one.
    if (begin != end) mf_object_space_freed(object);
    uint32_t status = object->status.load();
    return status != MF_OBJECT_CREATING && status != MF_OBJECT_DESTROYING;
}

// --- the message entry -------------------------------------------------------------------

int mf_control_message(mf_framework_handle_t framework, mf_object_handle_t handle, const char* text,
                       uint32_t text_length, const void* data, uint32_t data_length) {
    mf_context* context = mf_handle_decompose(framework);
    if (!context) return MF_E_BAD_HANDLE;
    // Subtracting is sound because text_length is already known to be within the limit; adding the
    // two 32-bit lengths could wrap and let a huge data_length through.
    if (!text || text_length > MF_MAX_MESSAGE_LENGTH ||
        data_length > MF_MAX_MESSAGE_LENGTH - text_length || (data_length && !data)) {
        mf_errorf(context, handle, "mf control message refused: bad text or data length");
        return MF_E_BAD_ARGUMENT;
    }
    if (handle != 0) {
        uint64_t mask = context->handle_check_mask.load();
        uint64_t bits = context->handle_check_bits.load();
        // A handle passes when its masked bits equal the wanted ones. With mask 0xFF00 and bits
        // 0x1200, 0x1234 passes and 0x1334 is refused; mask 0 with bits 0 lets every handle pass.
        if ((handle & mask) != bits) {
            mf_errorf(context, 0, "mf control handle check failed %L64u %L64u %L64u", handle, mask,
                      bits);
            return MF_E_REFUSED;
        }
        mf_object* object = mf_object_find(context, handle);
        if (!object) {
            // The text may not be NUL-terminated: format a bounded copy.
            char shown[200];
            // At most 199 characters are shown, which leaves one byte for the NUL.
            uint32_t n = text_length < sizeof shown - 1 ? text_length : sizeof shown - 1;
            std::memcpy(shown, text, n);
            shown[n] = '\0';
            mf_errorf(context, 0, "Unknown Object handle %L64x was sent a control message:\n%s\n",
                      handle, shown);
            return MF_E_UNKNOWN_OBJECT;
        }
        mf_data_block* block = nullptr;
        if (data_length) block = mf_message_block_new(context, data, data_length, "control data");
        int result =
            mf_object_post_message(context, object, MF_MESSAGE_CONTROL, text, text_length, block);
        // After a successful post the message owns the block, and mf_object_handle_message or
        // mf_object_drain releases it. After a failed one nobody else will.
        if (result != MF_OK && block) mf_message_block_release(context, block);
        return result;
    }
    // The parser gets a writable, NUL-terminated copy, as the client's text is const and may lack
    // the NUL. The copy stays allocated until mf_global_execute has returned.
    char* copy = static_cast<char*>(mf_malloc(context, text_length + 1, "mf global message"));
    if (!copy) return MF_E_BAD_ARGUMENT;
    std::memcpy(copy, text, text_length);
    copy[text_length] = '\0';
    mf_global_parameters parameters;
    int kind = mf_global_message_parse(context, &parameters, copy, text_length);
    int result = mf_global_execute(context, kind, &parameters, data, data_length);
    mf_free(context, copy);
    return result;
}

// --- the data entry -----------------------------------------------------------------------

int mf_send_data(mf_framework_handle_t framework, mf_object_handle_t handle, const void* data,
                 uint32_t length, bool is_rtp) {
    mf_context* context = mf_handle_decompose(framework);
    if (!context) return MF_E_BAD_HANDLE;
    // An empty send may come with a null pointer.
    if (!data && length) return MF_E_BAD_ARGUMENT;
    mf_object* object = mf_object_find(context, handle);
    if (context->rx_emulator_on.load()) {
        uint32_t traffic_class = 0;
        if (object) {
            uint16_t kind = object->kind.load();
            // Video counts 5 and anything else 1, and audio adds 2: audio alone gives 3, both
            // together 7, neither 1, and an unknown object stays at 0.
            traffic_class = (kind & MF_KIND_VIDEO) ? 5 : 1;
            if (kind & MF_KIND_AUDIO) traffic_class += 2;
        }
        // With the emulator on, the answer is MF_OK even for an unknown handle.
        // mf_network_emulator_output does its own lookup, since the object may have gone by the
        // time data comes out.
        mf_rx_emulator_send(context, data, length, handle, traffic_class);
        return MF_OK;
    }
    if (!object) {
        // RTP for an unknown handle shows only in the return code, so a running stream does not
        // fill the log with a line per packet.
        if (!is_rtp) mf_errorf(context, 0, "Unknown Object handle %L64x was sent data.\n", handle);
        return MF_E_UNKNOWN_OBJECT;
    }
    mf_object_deliver(context, object, data, length, is_rtp);
    return MF_OK;
}

void mf_network_emulator_output(void* owner, const void* data, uint32_t length,
                                const void* metadata, uint32_t metadata_length) {
    mf_context* context = static_cast<mf_context*>(owner);
    MF_ASSERT(metadata_length == sizeof(mf_object_handle_t));
    mf_object_handle_t handle;
    // Copied bytewise because the metadata pointer need not be aligned for a 64-bit handle.
    std::memcpy(&handle, metadata, sizeof handle);
    mf_object* object = mf_object_find(context, handle);
    if (!object) {
        mf_errorf(context, 0, "Unknown Object handle %L64x was sent data.\n", handle);
        return;
    }
    mf_object_deliver(context, object, data, length, true);
}

namespace {

// Null when the object's type takes neither blocks nor RTP, or when the queue could not be
// allocated; callers have to expect that.
mf_data_queue* data_queue_of(mf_object* object) {
    mf_data_queue* queue = object->data_queue.load();
    if (queue) media_marker_check(&queue->marker, "none");
    return queue;
}

}  // namespace

void mf_object_deliver(mf_context* context, mf_object* object, const void* data, uint32_t length,
                       bool is_rtp) {
    uint32_t expected = MF_OBJECT_ACTIVE;
    // The status doubles as a lock: whoever moves it from ACTIVE to POSTING_DATA is the queue's
    // only writer. Data for an object in any other state, such as one still being created, being
    // destroyed or being posted to by another thread, is dropped with no error line.
    if (!object->status.compare_exchange_strong(expected, MF_OBJECT_POSTING_DATA)) return;
    mf_data_queue* queue = data_queue_of(object);
    bool wake = false;
    bool stored = false;
    if (!queue) {
        const char* type = object->call_table.load()->object_type;
        mf_errorf(context, object->handle.load(), "No data queue in %s.\n", type ? type : "none");
    } else if (queue->write_position.load() - queue->read_position.load() >= MF_DATA_QUEUE_LENGTH) {
        if (!is_rtp) {
            mf_errorf(context, 0, "Mf object %s dropped data as data queue full\n", object->name);
        }
    } else {
        // Masking picks the slot, which needs MF_DATA_QUEUE_LENGTH to be a power of two.
        uint32_t position = queue->write_position.load() & (MF_DATA_QUEUE_LENGTH - 1);
        if (is_rtp) {
            rtp_packet* packet =
                rtp_packet_create_from_data(context->rtp, data, length, "MF RTP packet", false);
            if (packet) {
                queue->rtp[position] = packet;
                // One of the two arrays holds the entry and the other is null at that index;
                // mf_object_process_data tells RTP from blocks by this.
                queue->blocks[position] = nullptr;
                uint32_t count = object->rtp_packets_delivered.fetch_add(1);
                bool marker = (packet->flags & RTP_PACKET_MARKER) != 0;
                uint32_t previous = object->last_rtp_timestamp.exchange(packet->timestamp);
                // Wakes the object at the marker, at a new timestamp or at every fourth packet, so
                // that a burst is handled in fewer runs. count is the value before the addition,
                // so the 1st, 5th and 9th packets wake it in any case.
                wake = marker || previous != packet->timestamp || count % 4 == 0;
                stored = true;
            }
        } else {
            mf_data_block* block = mf_message_block_new(context, data, length, "media data");
            if (block) {
                queue->blocks[position] = block;
                queue->rtp[position] = nullptr;
                wake = true;
                stored = true;
            }
        }
    }
    // Advanced after the slot is filled, since the reader trusts every entry below write_position.
    // A packet that could not be built leaves the slot to the next one.
    if (stored) queue->write_position.fetch_add(1);
    // The first exchange compared against ACTIVE, so expected has to be set again.
    expected = MF_OBJECT_POSTING_DATA;
    bool returned = object->status.compare_exchange_strong(expected, MF_OBJECT_ACTIVE);
    // Holds as long as no other thread changes the status while it is POSTING_DATA.
    MF_ASSERT(returned);
    if (wake) mf_object_schedule(context, object, MF_REASON_DATA);
}

void mf_object_process_data(mf_context* context, mf_object* object) {
    uint32_t status = object->status.load();
    if (status == MF_OBJECT_CREATING || status == MF_OBJECT_DESTROYING) return;
    mf_data_queue* queue = data_queue_of(object);
    if (!queue) return;
    const mf_object_call_table* table = object->call_table.load();
    // As with messages, data that arrives during the loop is left for the run its delivery asks
    // for.
    uint32_t end = queue->write_position.load();
    for (uint32_t position = queue->read_position.load(); position != end; ++position) {
        uint32_t index = position & (MF_DATA_QUEUE_LENGTH - 1);
        if (queue->rtp[index]) {
            // A client may send RTP to a type that takes only blocks (and
            // the other way round): such data is dropped.
            if (table->process_rtp) table->process_rtp(context, object, queue->rtp[index]);
            // The handler only borrows the packet; the queue's reference ends here, whether or not
            // the type has a handler.
            rtp_packet_release(queue->rtp[index]);
            queue->rtp[index] = nullptr;
        } else if (queue->blocks[index]) {
            if (table->process_data) table->process_data(context, object, queue->blocks[index]);
            // A handler that wants to keep the block must take its own reference with
            // mf_message_block_addref before it returns.
            mf_message_block_release(context, queue->blocks[index]);
            queue->blocks[index] = nullptr;
        }
        // Moved on only after the slot is cleared, since the writer may refill it as soon as this
        // shows room.
        queue->read_position.fetch_add(1);
    }
}

void mf_data_queue_free(mf_context* context, mf_object* object) {
    mf_data_queue* queue = data_queue_of(object);
    if (!queue) return;
    // Releases entries that were delivered but never processed, as their references belong to the
    // queue.
    for (uint32_t position = queue->read_position.load(); position != queue->write_position.load();
         ++position) {
        uint32_t index = position & (MF_DATA_QUEUE_LENGTH - 1);
        if (queue->rtp[index]) rtp_packet_release(queue->rtp[index]);
        if (queue->blocks[index]) mf_message_block_release(context, queue->blocks[index]);
    }
    // Detached from the object first, so that data_queue_of no longer hands out a queue that is
    // being torn down.
    object->data_queue.store(nullptr);
    // The queue was built by placement new in memory from mf_malloc, so destructor and mf_free are
    // separate steps.
    queue->~mf_data_queue();
    mf_free(context, queue);
}
