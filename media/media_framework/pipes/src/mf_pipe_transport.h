// The in-process pipe transport between the pipe objects: sources send,
// the sink side's demultiplexer receives under the transport lock, on the
// sending thread. Private to the pipe objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_framework/pipes/mf_pipe_wire.h"

// Makes the receiving side once (false when it is there already).
bool mf_pipe_transport_init(const mf_pipe_demux_config* receiver);
// The record to every destination in list order; bytes out = count x length.
// False when there is no receiving side.
bool mf_pipe_send_meta(const mf_framework_handle_t* destinations, int count,
                       mf_framework_handle_t source, uint64_t pipe, const uint8_t* record,
                       uint32_t length, uint64_t* bytes_out);
// One plane's rows to every destination; each receiver copies them once,
// straight into its surface (no staging block).
bool mf_pipe_send_plane(const mf_framework_handle_t* destinations, int count,
                        mf_framework_handle_t source, uint64_t pipe, const uint8_t* plane,
                        uint32_t row_bytes, uint32_t rows, ptrdiff_t stride, uint64_t* bytes_out);
// The receiving side's counts since the last call.
mf_pipe_demux_stats mf_pipe_transport_take_stats();
