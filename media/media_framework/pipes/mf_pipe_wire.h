// What a pipe carries between framework instances: the 272-byte surface
// record, the 16-byte backchannel record and its merge over the destinations,
// and the receiving side's demultiplexer that rebuilds surfaces from a record
// followed by the bytes of the three planes.
// Owner of a demultiplexer: the caller of mf_pipe_demux_create. Its receive
// calls are serialised by the caller (the pipe transport's lock); the post
// callback runs inside them and gets a reference it must release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"

struct videosurface;

enum : uint32_t {
    MF_PIPE_RECORD_LENGTH = 272,
    MF_PIPE_RECORD_MARKER = 0x12919e1d,
    MF_PIPE_META_LENGTH = 240,
    MF_PIPE_BACKCHANNEL_LENGTH = 16,
    MF_PIPE_RECEIVE_SLOTS = 64,
    MF_PIPE_STALE_MS = 150,
    MF_PIPE_MIN_BIT_RATE = 64000,
};

// Receive results; each refusal also prints one error text. Row "media
// pipes" (-120..-139) of common/vn_error_codes/vn_error_ranges.h.
enum : int {
    MF_PIPE_E_LENGTH = -120,
    MF_PIPE_E_MARKER = -121,
    MF_PIPE_E_HASH = -122,
    MF_PIPE_E_FORMAT = -123,
    MF_PIPE_E_DIMENSIONS = -124,
    MF_PIPE_E_NO_SLOT = -125,
    MF_PIPE_E_NO_MATCH = -126,
    MF_PIPE_E_OVERFLOW = -127,
    MF_PIPE_E_EMPTY = -128,
};
const char* mf_pipe_error_text(int code);

struct mf_pipe_backchannel {
    uint8_t size_given;
    uint8_t bit_rate_given;
    uint8_t viewers_given;
    uint16_t width;
    uint16_t height;
    uint32_t bit_rate;
    uint32_t viewers;
};
void mf_pipe_backchannel_write(const mf_pipe_backchannel* record, uint8_t out[16]);
mf_pipe_backchannel mf_pipe_backchannel_read(const uint8_t in[16]);
// The wishes of all destinations together: each "given" only when every
// record gives it; largest size, largest bit rate (at least 64000), sum of
// the low 16 bits of the viewer counts.
mf_pipe_backchannel mf_pipe_backchannel_merge(const mf_pipe_backchannel* records, int count);

// One consumer's wishes as a backchannel record (merge them for a sink's).
mf_pipe_backchannel mf_pipe_backchannel_of(const video_backchannel* asked);
// The size a sink hands a consumer wanting want_width x want_height: halved
// while both halves still cover it; 0 wanted gives the surface's own size.
void mf_pipe_delivery_size(int width, int height, int want_width, int want_height, int* out_width,
                           int* out_height);

// What a sink hands one consumer: the surface halved towards the size the
// consumer asked for (a new reference of the surface itself when it asked
// for no size, for 0 or for more), or none when the scaling failed. The
// caller releases it.
videosurface* mf_pipe_delivery_surface(videosurface* surface, const video_backchannel* asked);

// When a sink sends its backchannel record: when it differs from the last
// one sent, or after 150 runs without a send, so every 151st run while the
// wishes stay the same. Zeroed at the start (nothing sent yet).
enum : int32_t { MF_PIPE_BACKCHANNEL_REPEAT_RUNS = 150 };
struct mf_pipe_backchannel_pacer {
    uint8_t last[16];
    int32_t runs_since_sent;
};
// Once per run with the run's record: true when it is to be sent; a run
// that does not send counts towards the repeat.
bool mf_pipe_backchannel_due(mf_pipe_backchannel_pacer* pacer, const uint8_t record[16]);
// After a successful send: the record is the last one sent, the count
// starts again.
void mf_pipe_backchannel_sent(mf_pipe_backchannel_pacer* pacer, const uint8_t record[16]);

// What a source sends for a surface of any format: a new reference of a
// YUV 4:2:0 surface of the same size and metadata (the surface itself when
// it is one, else a conversion), or none when it cannot be converted. The
// caller releases it.
videosurface* mf_pipe_surface_to_send(videosurface* surface);

// Fills the record of a YUV 4:2:0 surface (with the planes' checksum when
// asked).
void mf_pipe_record_write(videosurface* surface, bool checksum, uint8_t out[272]);

struct mf_pipe_demux_config {
    // The rebuilt surface for the destination instance; the callee releases it.
    void (*post)(void* user, mf_framework_handle_t destination, uint64_t pipe,
                 videosurface* surface);
    uint64_t (*now_ms)(void* user);  // null: the media clock
    void* user;
};
struct mf_pipe_demux_stats {
    uint64_t bytes;
    int32_t received;
    int32_t dropped;
};
typedef struct mf_pipe_demux mf_pipe_demux;

[[nodiscard]] int mf_pipe_demux_create(const mf_pipe_demux_config* config, mf_pipe_demux** out);
void mf_pipe_demux_destroy(mf_pipe_demux* demux);  // null is fine; releases half-built surfaces
// The key of a receive slot is (destination, source, pipe): one source can
// feed several instances of one process.
[[nodiscard]] int mf_pipe_demux_meta(mf_pipe_demux* demux, mf_framework_handle_t destination,
                                     mf_framework_handle_t source, uint64_t pipe,
                                     const uint8_t* record, uint32_t length);
[[nodiscard]] int mf_pipe_demux_payload(mf_pipe_demux* demux, mf_framework_handle_t destination,
                                        mf_framework_handle_t source, uint64_t pipe,
                                        const uint8_t* block, uint32_t length);
// One plane of rows_count rows of row_bytes each, stride bytes apart in the
// sender's memory: the same as mf_pipe_demux_payload with the rows gathered
// into one block, without the gathering copy (the in-process transport hands
// a plane over this way, so its bytes are copied once, into the surface).
[[nodiscard]] int mf_pipe_demux_rows(mf_pipe_demux* demux, mf_framework_handle_t destination,
                                     mf_framework_handle_t source, uint64_t pipe,
                                     const uint8_t* plane, uint32_t row_bytes, uint32_t rows_count,
                                     ptrdiff_t stride);
// Counts since the last call, then cleared.
mf_pipe_demux_stats mf_pipe_demux_take_stats(mf_pipe_demux* demux);
