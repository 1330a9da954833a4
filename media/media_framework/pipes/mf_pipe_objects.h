// The pipe objects. "pipe_source" takes surfaces on its video input in the
// producer's instance and sends each, as YUV 4:2:0, as a record and three
// planes to its destination instances; "pipe_sink" in each consumer's
// instance hands what arrives to its consumers, halved towards the size
// each asks for, and reports their wishes back to the source, which offers
// the merged wishes to its producer. The pipe manager creates, configures,
// connects and destroys them with ordinary control messages.
//
// The transport runs within the process: a send calls the receiving side
// directly under the transport lock, so receiving, rebuilding and posting
// into a sink run on the source's worker. mf_pipe_source_init and
// mf_pipe_sink_init run once per process before the first object of either
// type (the type registration calls them); every other function here may
// be called from any thread.
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_manager.h"  // MF_PIPE_SLOTS

enum : int32_t {
    MF_PIPE_MAX_DESTS = 64,
    MF_PIPE_SOURCE_FIFO = 8,
    MF_PIPE_SINK_FIFO = 8,
};

extern const mf_object_call_table mf_pipe_source_call_table;
extern const mf_object_call_table mf_pipe_sink_call_table;

// Each makes its process-wide part once; a second call changes nothing,
// logs "!inited" and answers false.
[[nodiscard]] bool mf_pipe_source_init();
[[nodiscard]] bool mf_pipe_sink_init();

// The process-wide checksum switch (off at start): sources then send the
// planes' checksum and sinks compare it.
void mf_pipe_set_checksumming(bool on);

// A sink's 16-byte backchannel record for the source that owns the slot:
// stored for every destination with the sink's framework handle, then
// merged over all destinations into what the source offers its producer.
// False when the slot is outside 0..8191 or not owned by that pipe.
[[nodiscard]] bool mf_pipe_source_backchannel_rx(uint64_t pipe, int32_t slot,
                                                 mf_framework_handle_t sink_framework,
                                                 const uint8_t record[16]);

// Counts since the last call (then cleared) and the microseconds since it.
struct mf_pipe_stats {
    uint64_t bytes;
    int32_t surfaces;  // sent by sources, received by sinks
    int32_t dropped;
    uint64_t elapsed_us;
};
mf_pipe_stats mf_pipe_source_take_stats();
mf_pipe_stats mf_pipe_sink_take_stats();
