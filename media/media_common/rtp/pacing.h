// Packet pacing: every packet leaving the framework is queued on the timing
// wheel of its rtp_context at a time computed from its sender's bitrate, and
// a pacing run hands the packets whose time has come to the context's output.
// Audio packets, packets of senders without a bitrate and everything while
// the "packet_pacing" switch is off go out with the next run.
//
// The wheel has 1024 buckets of 128 ticks of 90 kHz (1.42 ms each, 1.456 s
// in all); a context has 2048 pacing streams, one per packet builder.
//
// Threads: any thread may queue; any thread may run the pacer, but only one
// run happens at a time and a caller that finds a run going returns at once.
// A stream's next send time and spacing are written only by its sender. The
// output is called without the wheel lock; for held packets under the
// held-list lock, so it must not queue packets itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/media_common/rtp/rtp_packet.h"

// Process-wide switch, on at start (the debug command "packet_pacing").
extern std::atomic<bool> packet_pacing;

enum : uint32_t {
    RTP_PACING_BUCKET_TICKS = 128,
    RTP_PACING_WHEEL_TICKS = RTP_PACING_BUCKETS * RTP_PACING_BUCKET_TICKS,
};

// Installs the output the pacer hands due packets to (the pacer releases
// each packet after the call).
void rtp_pacing_set_output(rtp_context* context, rtp_pacing_output_function output, void* user);

// Queues the packet (the pacer takes over the caller's reference) and runs
// the pacer when the last run is more than 250 ticks ago. The packet must
// name a pacing stream below 2048 and be marked audio or video.
void rtp_scheduled_send(rtp_context* context, rtp_packet* packet);
// Sends what is due.
void rtp_pacing_run(rtp_context* context);
// Appends the packet to the tail of the bucket's list.
void rtp_pacing_enqueue(rtp_context* context, rtp_packet* packet, uint32_t bucket)
    VN_REQUIRES(context->wheel_lock);

void rtp_pacing_stream_alloc(rtp_context* context, uint32_t index);
// Sends the held packets; packets of the stream still on the wheel stay there.
void rtp_pacing_stream_free(rtp_context* context, uint32_t index);
// Packets after a marker packet are held this many ms (0 = off).
void rtp_pacing_set_hold_time(rtp_context* context, uint32_t index, uint16_t ms);
// Average queue-to-send delay of the stream in ms.
uint32_t rtp_pacing_get_stream_delay_ms(rtp_context* context, uint32_t index);
inline uint32_t rtp_pacing_bucket_of(uint64_t time) {
    return static_cast<uint32_t>(time >> 7) & (RTP_PACING_BUCKETS - 1);
}
