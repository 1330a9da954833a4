// The pacing wheel.
#include "media/media_common/rtp/pacing.h"

#include <cstdio>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"

// Read on each send: while false, packets skip their computed slot and go to the wheel's current
// bucket, still passing through the wheel and the hold logic.
std::atomic<bool> packet_pacing{true};

namespace {

// Fields of rtp_context and its streams that more than one thread touches
// are plain words in the record: they are read and written atomically here.
template <typename T>
T load(const T* word) {
    T value;
    __atomic_load(word, &value, __ATOMIC_ACQUIRE);
    return value;
}
template <typename T>
void store(T* word, T value) {
    __atomic_store(word, &value, __ATOMIC_RELEASE);
}

rtp_pacing_stream* stream_of(rtp_context* context, uint32_t index) {
    vn_media_assert(index < RTP_MAX_TX_STREAM, "index<RTP_MAX_TX_STREAM");
    return &context->streams[index];
}

// The reference the wheel holds ends here even when no output is set, so an output function that
// keeps the packet past the call must take its own reference.
void output(rtp_context* context, rtp_packet* packet) {
    rtp_pacing_output_function function = load(&context->output);
    if (function) function(load(&context->output_user), packet);
    rtp_packet_release(packet);
}

// Sends every held packet of the stream in order.
void release_held(rtp_context* context, rtp_pacing_stream* stream) VN_REQUIRES(context->held_lock) {
    // The list is detached first and each next pointer is read before output, because output
    // releases the packet and may free it. The output function runs here with held_lock held.
    rtp_packet* packet = stream->held_head;
    stream->held_head = nullptr;
    stream->held_tail = nullptr;
    while (packet) {
        rtp_packet* next = packet->next_packet;
        packet->next_packet = nullptr;
        output(context, packet);
        packet = next;
    }
}

}  // namespace

void rtp_pacing_set_output(rtp_context* context, rtp_pacing_output_function function, void* user) {
    // The user pointer goes in first: output() loads the function before the pointer, so a thread
    // that sees a newly set function also sees its user pointer.
    store(&context->output_user, user);
    store(&context->output, function);
}

void rtp_pacing_enqueue(rtp_context* context, rtp_packet* packet, uint32_t bucket) {
    // Walking to the tail keeps the packets of one bucket in arrival order. The mask needs
    // RTP_PACING_BUCKETS to be a power of two. Callers hold wheel_lock, since rtp_pacing_run
    // detaches these lists.
    rtp_packet** link = &context->buckets[bucket & (RTP_PACING_BUCKETS - 1)];
    while (*link) link = &(*link)->next_packet;
    vn_media_assert(packet->next_packet == nullptr, "p->next_packet==0");
    *link = packet;
}

void rtp_pacing_stream_alloc(rtp_context* context, uint32_t index) {
    rtp_pacing_stream* stream = stream_of(context, index);
    vn_media_assert(!stream->used, "s->used==false");
    stream->used = true;
    store(&stream->average_delay, 0.0f);
    stream->spacing = 0;
    stream->bitrate = 0;
    store(&stream->hold_time, uint16_t{0});
    {
        VnStdLock hold(context->held_lock);
        stream->hold_start = 0;
        stream->held_head = nullptr;
        stream->held_tail = nullptr;
    }
    VnStdLock hold(context->wheel_lock);
    // Starting at the cursor makes the first packet due at once, whatever slot an earlier user of
    // this index had reached.
    stream->next_send_time = context->wheel_cursor;
}

void rtp_pacing_stream_free(rtp_context* context, uint32_t index) {
    rtp_pacing_stream* stream = stream_of(context, index);
    vn_media_assert(stream->used, "s->used==true");
    // While a hold time is set, packets still waiting are sent in order rather than lost with the
    // stream.
    if (load(&stream->hold_time)) {
        VnStdLock hold(context->held_lock);
        release_held(context, stream);
    }
    stream->used = false;
}

void rtp_pacing_set_hold_time(rtp_context* context, uint32_t index, uint16_t ms) {
    store(&stream_of(context, index)->hold_time, ms);
}

uint32_t rtp_pacing_get_stream_delay_ms(rtp_context* context, uint32_t index) {
    // The average is kept in 90 kHz ticks, so 1800 ticks give 20 ms; fractions are cut off.
    return static_cast<uint32_t>(load(&stream_of(context, index)->average_delay) / 90.0f);
}

// Takes over the caller's reference and books the packet into its stream's next slot, then moves
// that slot on by the time the packet takes up at the stream's bitrate.
void rtp_scheduled_send(rtp_context* context, rtp_packet* packet) {
    rtp_packet_check(packet);
    vn_media_assert(packet->pacing_stream_id < RTP_MAX_TX_STREAM, "index<RTP_MAX_TX_STREAM");
    vn_media_assert((packet->flags & (RTP_PACKET_IS_AUDIO | RTP_PACKET_IS_VIDEO)) != 0,
                    "packet is audio or video");
    uint64_t now = media_time_90khz();
    packet->arrival_time = now;
    rtp_pacing_stream* stream = &context->streams[packet->pacing_stream_id];

    if (packet->bitrate != stream->bitrate) {
        {
            VnStdLock hold(context->wheel_lock);
            // A stream that has been idle has its slot behind the cursor; it is pulled up so the
            // new rate starts from the present.
            if (static_cast<int64_t>(stream->next_send_time - context->wheel_cursor) < 0) {
                stream->next_send_time = context->wheel_cursor;
            }
        }
        if (packet->bitrate) {
            // Ticks per byte, with the bitrate in kilobits per second (125 bytes each) and a fifth
            // taken off so packets leave faster than the nominal rate. At 1000 this is 0.576, so
            // 1200 bytes take 691 ticks, about 7.7 ms.
            stream->spacing = 90000.0f / (static_cast<float>(packet->bitrate) * 125.0f) * 0.8f;
        }
        stream->bitrate = packet->bitrate;
    }
    bool unpaced =
        stream->bitrate == 0 || (packet->flags & RTP_PACKET_IS_AUDIO) || !packet_pacing.load();
    uint64_t duration = static_cast<uint64_t>(
        static_cast<float>(packet->used_prefix_bytes + packet->length) * stream->spacing);

    uint64_t slot;
    {
        VnStdLock hold(context->wheel_lock);
        // The signed 32-bit difference stays right when the low words wrap, as long as the two
        // times are less than 2^31 ticks apart.
        int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(stream->next_send_time) -
                                              static_cast<uint32_t>(context->wheel_cursor));
        if (offset < 0 || unpaced) {
            slot = context->wheel_cursor;
            offset = 0;
        } else {
            slot = stream->next_send_time;
            if (offset > 360000) {
                vn_stdout_printf("rtp_scheduled_send: stream id %d long offset %d\n",
                                 static_cast<int>(packet->pacing_stream_id), offset);
            }
        }
        // A growing backlog shrinks the spacing so the queue can drain. With the 18000 tick (200
        // ms) step, an offset of 40000 is past two steps and a duration of 691 becomes 172; past
        // 54000 it becomes 0 and later packets share the slot.
        int32_t relief = (packet->flags & RTP_PACKET_MAY_WAIT) ? 85500 : 18000;
        if (offset > 3 * relief) {
            duration = 0;
        } else if (offset > 2 * relief) {
            duration /= 4;
        } else if (offset > relief) {
            duration /= 2;
        }
        rtp_pacing_enqueue(context, packet, rtp_pacing_bucket_of(slot));
    }
    stream->next_send_time = slot + duration;
    // Senders drive the wheel themselves once about 2.8 ms have passed since the last run.
    if (now - load(&context->last_run_time) > 250) rtp_pacing_run(context);
}

void rtp_pacing_run(rtp_context* context) {
    // Works as a lock that nobody waits on: only the caller that finds zero walks the wheel. An
    // output function that schedules another packet therefore comes back at once instead of
    // walking the wheel inside itself.
    if (__atomic_fetch_add(&context->run_counter, 1, __ATOMIC_ACQ_REL) != 0) {
        __atomic_fetch_sub(&context->run_counter, 1, __ATOMIC_ACQ_REL);
        return;
    }
    vn_debugout_write("pacing run", 0, 0, 0, 0);
    uint64_t now = media_time_90khz();
    store(&context->last_run_time, now);
    for (uint32_t walked = 0; walked < RTP_PACING_BUCKETS; ++walked) {
        rtp_packet* list;
        uint64_t t;
        {
            VnStdLock hold(context->wheel_lock);
            if (static_cast<int64_t>(now - context->wheel_cursor) <= 0) break;
            t = media_time_90khz();
            uint32_t bucket = rtp_pacing_bucket_of(context->wheel_cursor);
            list = context->buckets[bucket];
            context->buckets[bucket] = nullptr;
            context->wheel_cursor += RTP_PACING_BUCKET_TICKS;
            // After a full turn each bucket has been emptied, so the cursor can jump to now
            // however long the wheel stood still.
            if (walked + 1 == RTP_PACING_BUCKETS) context->wheel_cursor = now;
        }
        while (list) {
            rtp_packet* packet = list;
            list = packet->next_packet;
            packet->next_packet = nullptr;
            rtp_pacing_stream* stream = &context->streams[packet->pacing_stream_id];
            uint16_t hold_time = load(&stream->hold_time);
            if (hold_time) {
                VnStdLock hold(context->held_lock);
                bool marker = (packet->flags & RTP_PACKET_MARKER) != 0;
                // A marker packet opens a window in which the stream's other packets are held.
                // With a hold time of 50 and a marker at tick 10000, a packet at 13000 is held;
                // one at 14600 first releases it and then goes out itself, keeping the order.
                if (!marker && t < stream->hold_start + static_cast<uint64_t>(hold_time) * 90) {
                    if (stream->held_tail) {
                        stream->held_tail->next_packet = packet;
                    } else {
                        stream->held_head = packet;
                    }
                    stream->held_tail = packet;
                    continue;
                }
                if (marker) stream->hold_start = t;
                release_held(context, stream);
            }
            float delay = static_cast<float>(t - packet->arrival_time);
            float average = load(&stream->average_delay);
            // Each packet moves the average by 5 percent of the gap: from 0, a delay of 1800 ticks
            // gives 90. Packets put on the held list skip this step.
            store(&stream->average_delay, 0.05f * delay + 0.95f * average);
            output(context, packet);
        }
    }
    vn_debugout_write("pacing run ok", 0, 0, 0, 0);
    __atomic_fetch_sub(&context->run_counter, 1, __ATOMIC_ACQ_REL);
}
