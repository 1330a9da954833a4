/*
 * Defines the byte layout of what pipes exchange and rebuilds surfaces on the receiving side. A
 * sender writes a record with mf_pipe_record_write; mf_pipe_demux_meta checks it and opens a
 * receive slot with an empty surface, and the pixel bytes that follow fill that surface until it
 * is complete and goes to the configured post callback. Sinks' wishes travel the other way as
 * 16-byte records, which are paced before sending and merged into one at the source. The
 * demultiplexer takes no lock, so its callers must see to it that one thread uses it at a time.
 */
#include "media/media_framework/pipes/mf_pipe_wire.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// The surface's metadata block runs from the time stamp to the label.
constexpr size_t kMetaOffset = offsetof(videosurface, timestamp);
// The smaller of the room in the record and the real span, so neither the write nor the read of
// the block can run past either end. Both sides copy raw struct bytes and so rely on the same
// videosurface layout.
constexpr size_t kMetaBytes = std::min<size_t>(
    MF_PIPE_META_LENGTH, offsetof(videosurface, label) + sizeof(videosurface::label) - kMetaOffset);

// Copied with memcpy because the fields sit at byte offsets in a plain buffer, which need not be
// aligned for the type. Values stay in the machine's own byte order.
template <typename T>
T load(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}
template <typename T>
void store(uint8_t* at, T value) {
    memcpy(at, &value, sizeof value);
}

}  // namespace

const char* mf_pipe_error_text(int code) {
    switch (code) {
        case MF_PIPE_E_LENGTH:
            return "pipe record of unexpected length";
        case MF_PIPE_E_MARKER:
            return "pipe record with a bad marker";
        case MF_PIPE_E_HASH:
            return "pipe record with a bad hash";
        case MF_PIPE_E_FORMAT:
            return "pipe record of an unsupported format";
        case MF_PIPE_E_DIMENSIONS:
            return "pipe record with bad dimensions";
        case MF_PIPE_E_NO_SLOT:
            return "no free pipe receive slot";
        case MF_PIPE_E_NO_MATCH:
            return "pipe payload without a record";
        case MF_PIPE_E_OVERFLOW:
            return "pipe payload overflow";
        case MF_PIPE_E_EMPTY:
            return "empty pipe payload";
        default:
            return "unknown pipe error";
    }
}

void mf_pipe_backchannel_write(const mf_pipe_backchannel* record, uint8_t out[16]) {
    // Zeroes the unused byte 3 as well. mf_pipe_backchannel_due compares whole records, so a stray
    // byte there would look like a changed wish.
    memset(out, 0, MF_PIPE_BACKCHANNEL_LENGTH);
    out[0] = record->size_given;
    out[1] = record->bit_rate_given;
    out[2] = record->viewers_given;
    store<uint16_t>(out + 4, record->width);
    store<uint16_t>(out + 6, record->height);
    store<uint32_t>(out + 8, record->bit_rate);
    store<uint32_t>(out + 12, record->viewers);
}

// The offsets must mirror mf_pipe_backchannel_write: flags at 0 to 2, width at 4, height at 6, bit
// rate at 8, viewers at 12.
mf_pipe_backchannel mf_pipe_backchannel_read(const uint8_t in[16]) {
    return mf_pipe_backchannel{in[0],
                               in[1],
                               in[2],
                               load<uint16_t>(in + 4),
                               load<uint16_t>(in + 6),
                               load<uint32_t>(in + 8),
                               load<uint32_t>(in + 12)};
}

// Combines the sinks' wishes so that the most demanding is served. Each flag starts as given and
// one sink that leaves the value out clears it for all. An empty list gives all flags set, size
// 0x0, the minimum bit rate and no viewers.
mf_pipe_backchannel mf_pipe_backchannel_merge(const mf_pipe_backchannel* records, int count) {
    mf_pipe_backchannel merged{1, 1, 1, 0, 0, MF_PIPE_MIN_BIT_RATE, 0};
    for (int i = 0; i < count; ++i) {
        const mf_pipe_backchannel& r = records[i];
        if (r.size_given) {
            // Width and height are raised separately, so the result may be a size no sink asked
            // for: 1280x720 and 720x1280 merge to 1280x1280.
            merged.width = std::max(merged.width, r.width);
            merged.height = std::max(merged.height, r.height);
        } else {
            // The largest size seen stays in the fields even so; readers have to go by the flag.
            merged.size_given = 0;
        }
        if (r.bit_rate_given) {
            // The start value acts as a floor, so the merged rate doesn't fall below
            // MF_PIPE_MIN_BIT_RATE even when every sink asks for less.
            merged.bit_rate = std::max(merged.bit_rate, r.bit_rate);
        } else {
            merged.bit_rate_given = 0;
        }
        if (r.viewers_given) {
            // Viewers add up where the other wishes take the maximum: sinks with 3 and 5 make 8.
            // Only the low 16 bits of each count are used.
            merged.viewers += r.viewers & 0xffff;
        } else {
            merged.viewers_given = 0;
        }
    }
    if (!merged.viewers_given) merged.viewers = 0;
    return merged;
}

mf_pipe_backchannel mf_pipe_backchannel_of(const video_backchannel* asked) {
    return mf_pipe_backchannel{asked->size_given, asked->bit_rate_given, asked->viewers_given,
                               asked->width,      asked->height,         asked->bit_rate,
                               asked->viewers};
}

void mf_pipe_delivery_size(int width, int height, int want_width, int want_height, int* out_width,
                           int* out_height) {
    *out_width = width;
    *out_height = height;
    // A zero in either wanted dimension means no wish, and the surface keeps its own size.
    if (want_width == 0 || want_height == 0) return;
    scale_size size = scale_halving_size(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height,
                                         want_width, want_height);
    *out_width = size.width;
    *out_height = size.height;
}

// The caller gets a reference of its own and still holds the one it passed in. When the size
// already fits, the result is the same surface and shares its pixels. A null asked, or one without
// a size, counts as no wish.
videosurface* mf_pipe_delivery_surface(videosurface* surface, const video_backchannel* asked) {
    int want_width = asked && asked->size_given ? asked->width : 0;
    int want_height = asked && asked->size_given ? asked->height : 0;
    int width = surface->width;
    int height = surface->height;
    mf_pipe_delivery_size(surface->width, surface->height, want_width, want_height, &width,
                          &height);
    if (width == surface->width && height == surface->height) {
        return videosurface_reference(surface);
    }
    return videosurface_scale(surface, width, height);
}

// Says whether to send now: at once when the record differs from the last one sent, otherwise
// after MF_PIPE_BACKCHANNEL_REPEAT_RUNS quiet calls. Being due changes nothing in the pacer, so it
// stays due until mf_pipe_backchannel_sent is called, and a send that failed comes up again on the
// next run.
bool mf_pipe_backchannel_due(mf_pipe_backchannel_pacer* pacer, const uint8_t record[16]) {
    if (memcmp(pacer->last, record, MF_PIPE_BACKCHANNEL_LENGTH) != 0 ||
        pacer->runs_since_sent >= MF_PIPE_BACKCHANNEL_REPEAT_RUNS) {
        return true;
    }
    ++pacer->runs_since_sent;
    return false;
}

void mf_pipe_backchannel_sent(mf_pipe_backchannel_pacer* pacer, const uint8_t record[16]) {
    memcpy(pacer->last, record, MF_PIPE_BACKCHANNEL_LENGTH);
    pacer->runs_since_sent = 0;
}

// Gives a new reference in either case, which the caller must release; only surfaces in another
// format cost a conversion.
videosurface* mf_pipe_surface_to_send(videosurface* surface) {
    if (surface->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) return videosurface_reference(surface);
    return videosurface_convert(surface, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
}

void mf_pipe_record_write(videosurface* surface, bool checksum, uint8_t out[272]) {
    memset(out, 0, MF_PIPE_RECORD_LENGTH);
    store<uint32_t>(out, MF_PIPE_RECORD_MARKER);
    store<uint16_t>(out + 8, static_cast<uint16_t>(surface->width));
    store<uint16_t>(out + 10, static_cast<uint16_t>(surface->height));
    // Without a checksum the flag and hash stay zero and the receiver skips the comparison. With
    // one, the hash reads the pixels, so their rows must be finished before this call.
    if (checksum) {
        store<uint32_t>(out + 12, 1);
        store<uint32_t>(out + 16, videosurface_hash(surface, true));
    }
    memcpy(out + 24, reinterpret_cast<const uint8_t*>(surface) + kMetaOffset, kMetaBytes);
    store<uint32_t>(out + 264, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // Has to come last: the hash covers everything from byte 8 to the end, 264 of the 272 bytes. A
    // field stored after it would make the receiver refuse the record.
    store<uint32_t>(out + 4, media_hash(out + 8, MF_PIPE_RECORD_LENGTH - 8));
}

namespace {

// One surface on its way, keyed by destination, source and pipe. While in use the slot owns the
// surface, and written counts towards expected, both in bytes.
struct ReceiveSlot {
    bool in_use = false;
    mf_framework_handle_t destination = 0;
    mf_framework_handle_t source = 0;
    uint64_t pipe = 0;
    uint8_t record[MF_PIPE_RECORD_LENGTH] = {};
    int32_t written = 0;
    int32_t expected = 0;
    uint64_t start_ms = 0;
    videosurface* surface = nullptr;

    bool matches(mf_framework_handle_t d, mf_framework_handle_t s, uint64_t p) const {
        return in_use && destination == d && source == s && pipe == p;
    }
    // Releases a half-filled surface and frees the slot. It doesn't touch the counts; callers add
    // the drop themselves.
    void give_up() {
        if (surface) videosurface_destroy(surface);
        surface = nullptr;
        in_use = false;
    }
};

uint64_t media_clock_ms(void*) {
    return media_time_ms();
}

}  // namespace

struct mf_pipe_demux {
    mf_pipe_demux_config config;
    ReceiveSlot slots[MF_PIPE_RECEIVE_SLOTS];
    mf_pipe_demux_stats stats{};

    // Surfaces still incomplete belong to the slots, so they are released along with them.
    ~mf_pipe_demux() {
        for (ReceiveSlot& slot : slots) slot.give_up();
    }
    // Counts the loss and hands the code back, so a failing path can do both in its return
    // statement.
    int drop(int code) {
        ++stats.dropped;
        return code;
    }
    ReceiveSlot* pick_slot(mf_framework_handle_t d, mf_framework_handle_t s, uint64_t p);
    void write(ReceiveSlot& slot, const uint8_t* block, uint32_t length);
};

int mf_pipe_demux_create(const mf_pipe_demux_config* config, mf_pipe_demux** out) {
    // The callback is required up front because receive calls it without a test. On failure *out
    // is left as it was.
    if (!config || !config->post || !out) return MF_E_BAD_ARGUMENT;
    auto demux = std::unique_ptr<mf_pipe_demux>(new (std::nothrow) mf_pipe_demux());
    if (!demux) return MF_E_BAD_ARGUMENT;
    demux->config = *config;
    if (!demux->config.now_ms) demux->config.now_ms = media_clock_ms;
    *out = demux.release();
    return 0;
}

void mf_pipe_demux_destroy(mf_pipe_demux* demux) {
    delete demux;
}

mf_pipe_demux_stats mf_pipe_demux_take_stats(mf_pipe_demux* demux) {
    mf_pipe_demux_stats taken = demux->stats;
    demux->stats = {};
    return taken;
}

// Finds room for a new record: a slot with the same key first, then a free one, then one that has
// gone stale. Null means that all are busy with recent surfaces.
ReceiveSlot* mf_pipe_demux::pick_slot(mf_framework_handle_t d, mf_framework_handle_t s,
                                      uint64_t p) {
    for (ReceiveSlot& slot : slots) {
        // A second record for the same key means that the rest of the earlier surface won't come.
        // Dropping it here keeps at most one slot per key, which receive depends on to find the
        // right one.
        if (!slot.matches(d, s, p)) continue;
        media_error_printf("mf_pipe_sink_meta_rx: already exists!");
        slot.give_up();
        ++stats.dropped;
        return &slot;
    }
    // A free slot first: a slot in use may be one whose bytes are still on
    // their way (the source sends a record to every destination before the
    // planes, and its thread may be kept off the processor for longer than
    // the stale time in between); taking it would lose that surface.
    for (ReceiveSlot& slot : slots) {
        if (!slot.in_use) return &slot;
    }
    const uint64_t now = config.now_ms(config.user);
    for (ReceiveSlot& slot : slots) {
        // Age counts from the record's arrival, not from the last bytes, and must exceed the
        // limit. Only the first such slot is taken.
        if (now - slot.start_ms > MF_PIPE_STALE_MS) {
            media_error_printf("mf_pipe_sink_meta_rx: slot stale!");
            slot.give_up();
            ++stats.dropped;
            return &slot;
        }
    }
    return nullptr;
}

int mf_pipe_demux_meta(mf_pipe_demux* demux, mf_framework_handle_t destination,
                       mf_framework_handle_t source, uint64_t pipe, const uint8_t* record,
                       uint32_t length) {
    demux->stats.bytes += length;
    // Checked before any field is read, since the loads below assume the full record. The bytes
    // are counted even when the record is refused.
    if (length != MF_PIPE_RECORD_LENGTH || !record) {
        media_error_printf("mf_pipe_sink_meta_rx: unexpected length %d", static_cast<int>(length));
        return demux->drop(MF_PIPE_E_LENGTH);
    }
    if (load<uint32_t>(record) != MF_PIPE_RECORD_MARKER) {
        media_error_printf("mf_pipe_sink_meta_rx: bad marker %x", load<uint32_t>(record));
        return demux->drop(MF_PIPE_E_MARKER);
    }
    // Covers the same bytes as mf_pipe_record_write, leaving out the marker and the hash itself.
    const uint32_t hash = media_hash(record + 8, MF_PIPE_RECORD_LENGTH - 8);
    if (hash != load<uint32_t>(record + 4)) {
        media_error_printf("mf_pipe_sink_meta_rx: bad hash 0x%08x 0x%08x", hash,
                           load<uint32_t>(record + 4));
        return demux->drop(MF_PIPE_E_HASH);
    }
    if (load<uint32_t>(record + 264) != VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        media_error_printf("mf_pipe_sink_meta_rx: unsupported format");
        return demux->drop(MF_PIPE_E_FORMAT);
    }
    const int width = load<uint16_t>(record + 8);
    const int height = load<uint16_t>(record + 10);
    videosurface* surface = nullptr;
    // The surface is made before a slot is picked, because picking may throw away another surface.
    // A record with bad dimensions thus costs no one else's slot, but the surface must be released
    // below if no slot is found.
    if (!videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height) ||
        videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0, &surface) !=
            0) {
        media_error_printf("mf_pipe_sink_meta_rx: bad dimensions");
        return demux->drop(MF_PIPE_E_DIMENSIONS);
    }
    ReceiveSlot* slot = demux->pick_slot(destination, source, pipe);
    if (!slot) {
        media_error_printf("mf_pipe_sink_meta_rx: no free slot");
        videosurface_destroy(surface);
        return demux->drop(MF_PIPE_E_NO_SLOT);
    }
    slot->in_use = true;
    slot->destination = destination;
    slot->source = source;
    slot->pipe = pipe;
    memcpy(slot->record, record, MF_PIPE_RECORD_LENGTH);
    slot->start_ms = demux->config.now_ms(demux->config.user);
    slot->written = 0;
    // For even dimensions this is luma plus two quarter-size planes: 640 x 360 x 3 / 2 = 345600
    // bytes.
    slot->expected = width * height * 3 / 2;
    memcpy(reinterpret_cast<uint8_t*>(surface) + kMetaOffset, record + 24, kMetaBytes);
    // Set after the metadata copy, so that the copied bytes can't replace it.
    surface->source_id = static_cast<uint32_t>(source);
    slot->surface = surface;
    return 0;
}

// Writes the bytes at the running position: luma, then U, then V, row by row.
void mf_pipe_demux::write(ReceiveSlot& slot, const uint8_t* block, uint32_t length) {
    videosurface* s = slot.surface;
    const int32_t luma = s->width * s->height;
    const int32_t chroma = (s->width / 2) * (s->height / 2);
    // The position is worked out afresh on each turn, so a block may start mid-row and run across
    // planes. The caller has already checked that the length fits what is still expected.
    while (length > 0) {
        int32_t position = slot.written;
        uint8_t* plane = s->y;
        int row_bytes = s->width;
        int stride = s->stride_y;
        // In a 4x4 surface luma is 16 bytes and each chroma plane 4. Position 18 becomes 2, which
        // lies in U at row 1, column 0; position 21 becomes 5, which is V at 5 - 4 = 1, so row 0,
        // column 1.
        if (position >= luma) {
            position -= luma;
            plane = position < chroma ? s->u : s->v;
            position = position < chroma ? position : position - chroma;
            row_bytes = s->width / 2;
            stride = s->stride_uv;
        }
        const int column = position % row_bytes;
        // Stops at the end of the row, because the stride may leave a gap before the next one. As
        // planes end on a row's end, a run doesn't cross from one plane into another either.
        const uint32_t run = std::min<uint32_t>(length, static_cast<uint32_t>(row_bytes - column));
        memcpy(plane + static_cast<ptrdiff_t>(position / row_bytes) * stride + column, block, run);
        slot.written += static_cast<int32_t>(run);
        block += run;
        length -= run;
    }
}

namespace {

// Bytes handed to the demultiplexer: rows of row_bytes, stride apart (one
// row for a plain block).
struct Rows {
    const uint8_t* first;
    uint32_t row_bytes;
    uint32_t count;
    ptrdiff_t stride;
    // Multiplied in 64 bits, so a large row count can't wrap to a small length and slip past the
    // overflow check.
    uint64_t length() const { return uint64_t{row_bytes} * count; }
};

int receive(mf_pipe_demux* demux, mf_framework_handle_t destination, mf_framework_handle_t source,
            uint64_t pipe, const Rows& rows) {
    const uint64_t length = rows.length();
    demux->stats.bytes += length;
    ReceiveSlot* slot = nullptr;
    for (ReceiveSlot& candidate : demux->slots) {
        if (candidate.matches(destination, source, pipe)) slot = &candidate;
    }
    // Not counted as dropped here, unlike the other failures. If the record was refused, that
    // refusal has already counted the surface.
    if (!slot) {
        media_error_printf("mf_pipe_sink_surface_rx: no matching slot %x %x %p %d",
                           static_cast<uint32_t>(source), static_cast<uint32_t>(pipe),
                           static_cast<const void*>(rows.first), static_cast<int>(length));
        return MF_PIPE_E_NO_MATCH;
    }
    // The whole payload is checked before a byte is copied. A bad one gives up the slot, so later
    // planes of that surface find no match.
    if (length == 0 || !rows.first ||
        length > static_cast<uint64_t>(slot->expected - slot->written)) {
        const bool empty = length == 0 || !rows.first;
        media_error_printf(empty ? "mf_pipe_sink_surface_rx: empty payload"
                                 : "mf_pipe_sink_surface_rx: payload overflow");
        slot->give_up();
        return demux->drop(empty ? MF_PIPE_E_EMPTY : MF_PIPE_E_OVERFLOW);
    }
    for (uint32_t r = 0; r < rows.count; ++r) {
        demux->write(*slot, rows.first + static_cast<ptrdiff_t>(r) * rows.stride, rows.row_bytes);
    }
    if (slot->written < slot->expected) return 0;
    videosurface* surface = slot->surface;
    // The slot lets go before the post, so neither give_up nor the destructor can release a
    // surface that has been handed on.
    slot->surface = nullptr;
    slot->in_use = false;
    if (load<uint32_t>(slot->record + 12) & 1) {
        const uint32_t computed = videosurface_hash(surface, true);
        const uint32_t received = load<uint32_t>(slot->record + 16);
        // A mismatch is only printed; the surface is still counted as received and delivered.
        if (computed != received) {
            media_error_printf("mf_pipe_sink_surface_rx: bad checksum %x %x", computed, received);
        }
    }
    ++demux->stats.received;
    // The surface's reference goes to the callback; nothing here releases it afterwards.
    demux->config.post(demux->config.user, destination, pipe, surface);
    return 0;
}

}  // namespace

int mf_pipe_demux_payload(mf_pipe_demux* demux, mf_framework_handle_t destination,
                          mf_framework_handle_t source, uint64_t pipe, const uint8_t* block,
                          uint32_t length) {
    // A plain block is a single row, so the stride of 0 is never stepped over.
    return receive(demux, destination, source, pipe, Rows{block, length, 1, 0});
}

int mf_pipe_demux_rows(mf_pipe_demux* demux, mf_framework_handle_t destination,
                       mf_framework_handle_t source, uint64_t pipe, const uint8_t* plane,
                       uint32_t row_bytes, uint32_t rows_count, ptrdiff_t stride) {
    // Takes the rows straight from the sender's plane, gaps and all; only row_bytes of each row
    // are counted and copied.
    return receive(demux, destination, source, pipe, Rows{plane, row_bytes, rows_count, stride});
}
