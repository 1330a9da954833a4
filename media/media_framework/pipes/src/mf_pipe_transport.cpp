/*
 * Hands records and planes from the sources to one process-wide demultiplexer by direct call. A
 * single lock covers its creation, each send and the taking of counts, which gives the
 * demultiplexer, having no lock of its own, one caller at a time. Until mf_pipe_transport_init has
 * succeeded, sends return false with zero bytes.
 */
#include "media/media_framework/pipes/src/mf_pipe_transport.h"

#include "platform/annotations/annotated_mutex.h"

namespace {

struct Transport {
    VnStdMutex lock;
    mf_pipe_demux* demux VN_GUARDED_BY(lock) = nullptr;
};

// Never freed: sources of any instance may send until the process ends.
Transport& transport() {
    static Transport* made = new Transport;
    return *made;
}

}  // namespace

bool mf_pipe_transport_init(const mf_pipe_demux_config* receiver) {
    Transport& t = transport();
    VnStdLock hold(t.lock);
    if (t.demux) return false;
    // The demultiplexer pointer is written only on success, so a failed attempt leaves it null and
    // init may be tried again.
    return mf_pipe_demux_create(receiver, &t.demux) == 0;
}

bool mf_pipe_send_meta(const mf_framework_handle_t* destinations, int count,
                       mf_framework_handle_t source, uint64_t pipe, const uint8_t* record,
                       uint32_t length, uint64_t* bytes_out) {
    *bytes_out = 0;
    Transport& t = transport();
    // Held through the receiver's post callback too, so that callback must not call back into this
    // transport: the lock isn't recursive.
    VnStdLock hold(t.lock);
    if (!t.demux) return false;
    // What the receiver refuses it prints and counts; the source is not told.
    for (int i = 0; i < count; ++i) {
        (void)mf_pipe_demux_meta(t.demux, destinations[i], source, pipe, record, length);
    }
    *bytes_out = uint64_t{length} * static_cast<uint64_t>(count);
    return true;
}

bool mf_pipe_send_plane(const mf_framework_handle_t* destinations, int count,
                        mf_framework_handle_t source, uint64_t pipe, const uint8_t* plane,
                        uint32_t row_bytes, uint32_t rows, ptrdiff_t stride, uint64_t* bytes_out) {
    *bytes_out = 0;
    Transport& t = transport();
    VnStdLock hold(t.lock);
    if (!t.demux) return false;
    for (int i = 0; i < count; ++i) {
        (void)mf_pipe_demux_rows(t.demux, destinations[i], source, pipe, plane, row_bytes, rows,
                                 stride);
    }
    *bytes_out = uint64_t{row_bytes} * rows * static_cast<uint64_t>(count);
    return true;
}

mf_pipe_demux_stats mf_pipe_transport_take_stats() {
    Transport& t = transport();
    VnStdLock hold(t.lock);
    return t.demux ? mf_pipe_demux_take_stats(t.demux) : mf_pipe_demux_stats{};
}
