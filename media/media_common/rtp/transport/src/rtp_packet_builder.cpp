/*
 * Builds outgoing RTP packets in place. The setters store stream state, rtp_packet_start writes a
 * header from it, and the caller then fills in payload through rtp_packet_data and
 * rtp_packet_bytes_written. rtp_packet_end completes the packet and hands it to the output
 * callback, or keeps it in a list until rtp_packet_builder_send_deferred. One packet at a time can
 * be open, held in pkt, and several setters assert that none is. Each builder also holds a pacing
 * stream number, claimed from a bitmap in the context, from creation to destruction.
 */
#include "media/media_common/rtp/transport/rtp_packet_builder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// One header extension. An id of 0 marks a free slot and a length of 0 makes the serialiser skip
// it, so length is stored last, with release order, once the data is complete.
struct extension_element {
    std::atomic<uint8_t> id{0};
    std::atomic<uint8_t> length{0};
    uint8_t data[16] = {};
};

}  // namespace

struct rtp_packet_builder {
    rtp_context* context = nullptr;
    // The open packet, or null between packets. The builder holds one reference to it.
    rtp_packet* pkt = nullptr;
    uint32_t timestamp = 0;
    uint32_t previous_timestamp = 0;
    // The timestamp carried on past 32 bits, built up from signed steps.
    int64_t extended_timestamp = 0;
    uint32_t ssrc_base = 0;
    uint64_t capture_time = 0;
    uint8_t payload_type = 0;
    uint8_t retransmission_id = 0;
    uint16_t extension_profile = 0;
    uint16_t extension_length = 0;
    // The next sequence number of each stream, advanced when a packet ends.
    uint16_t sequence[RTP_BUILDER_STREAMS] = {};
    uint16_t flags = 0;
    uint16_t csrc_count = 0;
    uint16_t stream_index = 0;
    uint32_t max_packet_size = 512;
    // Copies of the CSRC count and extension length taken at packet start, so the size calculation
    // and the header written there use the same values.
    uint16_t header_csrc_count = 0;
    uint16_t header_extension_length = 0;
    int32_t write_position = 0;
    // Where the payload begins. A packet whose write position has not passed this point is empty
    // and gets dropped.
    int32_t header_end = 0;
    uint32_t front_overhead = 0;
    std::atomic<uint32_t> retransmitted_bytes{0};
    uint32_t trailer_bytes = 0;
    bool fixed_bitrate = false;
    bool audio = false;
    bool video = false;
    // The size the payload should stay within. The buffer is requested 32 bytes larger.
    int32_t packet_limit = 0;
    // In kilobits per second, rounded from the value given in bits.
    uint32_t bitrate = 2000;
    uint32_t pacing_stream_id = 0;
    uint64_t time_offset = 0;
    void* output_user = nullptr;
    uint32_t csrcs[MAX_CSRC] = {};
    rtp_packet_builder_output output = nullptr;
    extension_element elements[MAX_RTP_RFC5285_HEADER_EXTENSIONS];
    uint8_t serialised[MAX_HEADER_EXTENSION_DATA_LENGTH] = {};
    uint8_t prefix_reserve = 0;
    uint8_t tag_reserve = 0;
    void* retransmission_owner = nullptr;
    rtp_packet_builder_retransmit retransmit = nullptr;
    int deferred_count = 0;
    int deferred_capacity = 0;
    // Packets waiting to be sent, in the order they ended; each entry holds its own reference.
    rtp_packet** deferred_packets = nullptr;
    bool defer = false;
};

// Claims a free pacing stream by setting its bit in the shared map. The shared counter spreads
// builders over different candidates; candidate 70 is bit 6 of word 1.
static void claim_pacing_stream(rtp_packet_builder* pb) {
    rtp_context* c = pb->context;
    int timeout = 0;
    for (;;) {
        uint32_t candidate =
            __atomic_fetch_add(&c->stream_counter, 1, __ATOMIC_RELAXED) % RTP_MAX_TX_STREAM;
        uint64_t* word = &c->tx_stream_map[candidate / 64];
        uint64_t bit = uint64_t{1} << (candidate % 64);
        uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
        bool won = false;
        // A failed exchange reloads old, so the loop retries when a neighbouring bit changed and
        // gives up when another builder took this one.
        while (!(old & bit)) {
            if (__atomic_compare_exchange_n(word, &old, old | bit, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED)) {
                won = true;
                break;
            }
        }
        if (won) {
            pb->pacing_stream_id = candidate;
            rtp_pacing_stream_alloc(c, candidate);
            return;
        }
        // Reached when the candidate was taken. The assert trips once more than RTP_MAX_TX_STREAM
        // candidates in a row have failed.
        vn_media_assert((timeout++) < RTP_MAX_TX_STREAM, "(timeout++)<RTP_MAX_TX_STREAM");
    }
}

// A null context selects the default one. The SSRC and the sequence numbers start at random
// values, as is usual for RTP; the setters can replace them before the first packet.
rtp_packet_builder* rtp_packet_builder_create(rtp_context* context) {
    rtp_packet_builder* pb = new (std::nothrow) rtp_packet_builder;
    if (!pb) {
        return nullptr;
    }
    pb->context = context ? context : rtp_get_default_context();
    pb->ssrc_base = media_rand();
    for (auto& s : pb->sequence) {
        s = static_cast<uint16_t>(media_rand());
    }
    claim_pacing_stream(pb);
    return pb;
}

void rtp_packet_builder_destroy(rtp_packet_builder* pb) {
    if (!pb) {
        return;
    }
    // An open packet and any deferred ones are released without being sent.
    rtp_packet_safe_release(&pb->pkt);
    for (int i = 0; i < pb->deferred_count; ++i) {
        vn_media_assert(pb->deferred_packets[i] != nullptr, "pb->deferred_packets[i]");
        rtp_packet_release(pb->deferred_packets[i]);
    }
    delete[] pb->deferred_packets;
    rtp_context* c = pb->context;
    // The pacing state is freed before the bit is cleared. In the other order a new builder could
    // claim the number and have its fresh state freed here.
    rtp_pacing_stream_free(c, pb->pacing_stream_id);
    uint64_t* word = &c->tx_stream_map[pb->pacing_stream_id / 64];
    uint64_t bit = uint64_t{1} << (pb->pacing_stream_id % 64);
    uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
    // Clears just this builder's bit. A failed exchange reloads old, so changes made to the other
    // 63 bits are kept.
    while (!__atomic_compare_exchange_n(word, &old, old & ~bit, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
    }
    delete pb;
}

void rtp_packet_builder_set_max_packet_size(rtp_packet_builder* pb, uint32_t size) {
    // Start sizes the buffer from this value, so it cannot change under an open packet.
    vn_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    pb->max_packet_size = size;
}
void rtp_packet_builder_set_payload_type(rtp_packet_builder* pb, uint8_t pt) {
    // The top bit of that header byte is the marker, which rtp_packet_end sets.
    pb->payload_type = pt & 0x7F;
}
uint8_t rtp_packet_builder_get_payload_type(rtp_packet_builder* pb) {
    return pb->payload_type;
}
void rtp_packet_builder_set_ssrc(rtp_packet_builder* pb, uint32_t ssrc) {
    vn_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    pb->ssrc_base = ssrc;
}
uint32_t rtp_packet_builder_get_ssrc(rtp_packet_builder* pb) {
    return pb->ssrc_base;
}
void rtp_packet_builder_set_sequence_number(rtp_packet_builder* pb, uint16_t seq) {
    // Affects stream 0; the other streams keep their own counters.
    pb->sequence[0] = seq;
}
uint16_t rtp_packet_builder_get_sequence_number(rtp_packet_builder* pb, int stream) {
    // The mask keeps the index inside the array for any stream value.
    return pb->sequence[stream & (RTP_BUILDER_STREAMS - 1)];
}
// Selects the stream for the next packets. Change it between packets: start takes the SSRC and
// sequence number from it, and end advances the counter it names at that moment.
void rtp_packet_builder_set_stream_index(rtp_packet_builder* pb, int index) {
    vn_media_assert(index >= 0 && index < RTP_BUILDER_STREAMS, "stream index %d", index);
    pb->stream_index = static_cast<uint16_t>(index);
}
void rtp_packet_builder_set_csrcs(rtp_packet_builder* pb, int count, const uint32_t* csrcs) {
    vn_media_assert(count >= 0 && count <= MAX_CSRC, "num_csrc<=MAX_CSRC");
    pb->csrc_count = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        pb->csrcs[i] = csrcs[i];
    }
}

// Sets the media time for the next packet. While a packet is open the same value must be passed,
// because its header already carries the timestamp. A capture time of 0 means now.
void rtp_packet_builder_set_timestamp(rtp_packet_builder* pb, uint32_t ts, uint64_t capture) {
    vn_media_assert(pb->pkt == nullptr || pb->timestamp == ts,
                    "(pb->pkt==0) || (pb->timestamp==ts)");
    // The signed difference handles wrap and steps back: from 0xFFFFFF00 to 0x100 adds 512, and
    // from 3000 to 0 subtracts 3000.
    pb->extended_timestamp += static_cast<int32_t>(ts - pb->previous_timestamp);
    pb->previous_timestamp = ts;
    pb->timestamp = ts;
    pb->capture_time = capture ? capture : media_ntp_time_now();
}
uint32_t rtp_packet_builder_get_timestamp(rtp_packet_builder* pb) {
    return pb->timestamp;
}
int64_t rtp_packet_builder_get_extended_timestamp(rtp_packet_builder* pb) {
    return pb->extended_timestamp;
}
void rtp_packet_builder_get_times(rtp_packet_builder* pb, uint32_t* ts, uint64_t* ntp) {
    *ts = pb->timestamp;
    *ntp = pb->capture_time + pb->time_offset;
}
void rtp_packet_builder_set_time_offset(rtp_packet_builder* pb, uint64_t offset) {
    pb->time_offset = offset;
}
void rtp_packet_builder_set_time_offset_ms(rtp_packet_builder* pb, double ms) {
    // Converts to NTP units of 1/2^32 second, so 500 ms gives 2147483648. A negative offset wraps
    // to a large unsigned value, and the addition in rtp_packet_builder_get_times then subtracts
    // it.
    pb->time_offset = static_cast<uint64_t>(static_cast<int64_t>(ms * 4294967296.0 / 1000.0));
}

// Rebuilds the extension block in the one-byte form of RFC 5285. With no elements left the length
// is 0 and the next header carries no extension.
static void serialise_extension(rtp_packet_builder* pb) {
    int l = 0;
    uint8_t out[MAX_HEADER_EXTENSION_DATA_LENGTH + 4 * 17] = {};
    for (auto& e : pb->elements) {
        // The acquire load pairs with the release store in the setter, so a non-zero length means
        // the data is there.
        uint8_t len = e.length.load(std::memory_order_acquire);
        uint8_t id = e.id.load(std::memory_order_relaxed);
        if (len == 0 || id == 0) {
            continue;
        }
        // The id sits in the upper four bits and the length minus one in the lower: id 3 with 2
        // bytes gives 0x31.
        out[l++] = static_cast<uint8_t>(id * 16 + len - 1);
        memcpy(out + l, e.data, len);
        l += len;
    }
    // RTP counts the extension in 32-bit words, so 3 bytes are padded to 4.
    while (l % 4) {
        out[l++] = 0;
    }
    vn_media_assert(l <= MAX_HEADER_EXTENSION_DATA_LENGTH, "l<=MAX_HEADER_EXTENSION_DATA_LENGTH");
    memcpy(pb->serialised, out, static_cast<size_t>(l));
    pb->extension_length = static_cast<uint16_t>(l);
    pb->extension_profile = 0xBEDE;
}

// Adds, replaces or, with length 0, removes one extension, then rebuilds the block. Ids run from 1
// to 14, since the one-byte form uses 0 for padding and reserves 15. An open packet keeps the
// header it was started with.
void rtp_packet_builder_set_header_extension(rtp_packet_builder* pb, int id, const void* data,
                                             int length) {
    vn_media_assert(id >= 1 && id <= 14, "ID<=14");
    vn_media_assert(length >= 0 && length <= 16, "data_length<=16");
    int index = -1;
    for (int i = 0; i < MAX_RTP_RFC5285_HEADER_EXTENSIONS; ++i) {
        // Reusing the slot with the same id keeps an id from appearing twice.
        if (pb->elements[i].id.load(std::memory_order_relaxed) == id) {
            index = i;
            break;
        }
    }
    if (length > 0) {
        if (index < 0) {
            for (int i = 0; i < MAX_RTP_RFC5285_HEADER_EXTENSIONS; ++i) {
                if (pb->elements[i].id.load(std::memory_order_relaxed) == 0) {
                    index = i;
                    break;
                }
            }
        }
        vn_media_assert(index >= 0, "index!=MAX_RTP_RFC5285_HEADER_EXTENSIONS");
        extension_element& e = pb->elements[index];
        // Length goes to 0 first, so the slot is skipped while its id and data change.
        e.length.store(0, std::memory_order_relaxed);
        e.id.store(static_cast<uint8_t>(id), std::memory_order_relaxed);
        memcpy(e.data, data, static_cast<size_t>(length));
        e.length.store(static_cast<uint8_t>(length), std::memory_order_release);
    } else {
        if (index < 0) {
            return;
        }
        pb->elements[index].id.store(0, std::memory_order_relaxed);
        pb->elements[index].length.store(0, std::memory_order_release);
    }
    serialise_extension(pb);
}

// The buffer must have room for MAX_HEADER_EXTENSION_DATA_LENGTH bytes, the most a block can
// reach.
int rtp_packet_builder_get_serialised_extension(rtp_packet_builder* pb, uint8_t* out) {
    memcpy(out, pb->serialised, pb->extension_length);
    return pb->extension_length;
}

void rtp_packet_builder_set_extension_value(rtp_packet_builder* pb, bool on, int id) {
    if (on) {
        pb->flags |= RTP_PACKET_EXTENSION_VALUE;
        pb->retransmission_id = static_cast<uint8_t>(id);
        static const uint8_t zero[4] = {};
        // Puts four zero bytes under this id, which gives the element its place and size in the
        // header. Turning the value off needs the same id, or the element stays.
        rtp_packet_builder_set_header_extension(pb, id, zero, 4);
    } else {
        pb->flags &= static_cast<uint16_t>(~RTP_PACKET_EXTENSION_VALUE);
        rtp_packet_builder_set_header_extension(pb, id, nullptr, 0);
    }
}

bool rtp_packet_builder_get_extension_value(rtp_packet_builder* pb, int* id) {
    if (!(pb->flags & RTP_PACKET_EXTENSION_VALUE)) {
        return false;
    }
    if (id) {
        *id = pb->retransmission_id;
    }
    return true;
}

void rtp_packet_builder_set_flag20(rtp_packet_builder* pb, bool on) {
    if (on) {
        pb->flags |= RTP_PACKET_MAY_WAIT;
    } else {
        pb->flags &= static_cast<uint16_t>(~RTP_PACKET_MAY_WAIT);
    }
}
void rtp_packet_builder_set_audio(rtp_packet_builder* pb, bool on) {
    pb->audio = on;
}
void rtp_packet_builder_set_video(rtp_packet_builder* pb, bool on) {
    pb->video = on;
}
void rtp_packet_builder_set_bitrate(rtp_packet_builder* pb, uint32_t bps) {
    // Once a fixed bitrate is set, later calls to this setter have no effect.
    if (!pb->fixed_bitrate) {
        // Rounds to the nearest kilobit: 1499 gives 1 and 1500 gives 2.
        pb->bitrate = (bps + 500) / 1000;
    }
}
void rtp_packet_builder_set_fixed_bitrate(rtp_packet_builder* pb, uint32_t bps) {
    pb->fixed_bitrate = true;
    pb->bitrate = (bps + 500) / 1000;
}
uint32_t rtp_packet_builder_get_bitrate_kbps(rtp_packet_builder* pb) {
    return pb->bitrate;
}
void rtp_packet_builder_set_pacing_value(rtp_packet_builder* pb, uint32_t hold_ms) {
    rtp_pacing_set_hold_time(pb->context, pb->pacing_stream_id,
                             static_cast<uint16_t>(hold_ms > 0xFFFF ? 0xFFFF : hold_ms));
}
uint32_t rtp_packet_builder_get_pacing_stream_id(rtp_packet_builder* pb) {
    return pb->pacing_stream_id;
}
void rtp_packet_builder_set_overhead(rtp_packet_builder* pb, uint32_t bytes) {
    pb->front_overhead = bytes;
}
void rtp_packet_builder_set_trailer_bytes(rtp_packet_builder* pb, uint32_t bytes) {
    pb->trailer_bytes = bytes;
}
void rtp_packet_builder_add_prefix_reserve(rtp_packet_builder* pb, int delta) {
    // The delta may be negative, but the sum must stay within 0 to 255: it is stored in one byte,
    // so 250 plus 10 would become 4.
    pb->prefix_reserve = static_cast<uint8_t>(pb->prefix_reserve + delta);
}
void rtp_packet_builder_add_tag_reserve(rtp_packet_builder* pb, int delta) {
    pb->tag_reserve = static_cast<uint8_t>(pb->tag_reserve + delta);
}
int rtp_packet_builder_get_prefix_reserve(rtp_packet_builder* pb) {
    return pb->prefix_reserve;
}
int rtp_packet_builder_get_tag_reserve(rtp_packet_builder* pb) {
    return pb->tag_reserve;
}
void rtp_packet_builder_add_retransmitted_bytes(rtp_packet_builder* pb, uint32_t bytes) {
    pb->retransmitted_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
uint32_t rtp_packet_builder_take_retransmitted_bytes(rtp_packet_builder* pb) {
    // Reads and clears in one step, so bytes added by another thread at the same moment are
    // counted in this result or the next.
    return pb->retransmitted_bytes.exchange(0, std::memory_order_relaxed);
}
int rtp_packet_builder_enable_retransmission(rtp_packet_builder* pb, const void* request) {
    if (!pb->retransmit) {
        return 0;
    }
    return pb->retransmit(pb->retransmission_owner, request);
}
void rtp_packet_builder_set_output(rtp_packet_builder* pb, void* user,
                                   rtp_packet_builder_output output) {
    pb->output_user = user;
    pb->output = output;
}
void rtp_packet_builder_set_retransmission_owner(rtp_packet_builder* pb, void* owner,
                                                 rtp_packet_builder_retransmit retransmit) {
    pb->retransmission_owner = owner;
    pb->retransmit = retransmit;
}
void rtp_packet_builder_debug_hook() {}

// Opens a packet and writes its header. The sequence number is used here but not advanced, so a
// packet dropped as empty leaves no gap.
void rtp_packet_start(rtp_packet_builder* pb, int size_hint) {
    vn_media_assert(pb->pkt == nullptr, "pb->pkt==0");
    int usable = static_cast<int>(pb->max_packet_size) - static_cast<int>(pb->front_overhead);
    pb->header_csrc_count = pb->csrc_count;
    pb->header_extension_length = pb->extension_length;
    pb->write_position = 0;
    if (size_hint > 0) {
        int needed = size_hint + 4 * pb->header_csrc_count + 12 +
                     (pb->header_extension_length ? pb->header_extension_length + 4 : 0) +
                     pb->prefix_reserve + pb->tag_reserve;
        // A large hint raises the limit above the configured maximum: with a maximum of 512, a
        // hint of 1000 and 8 extension bytes, needed is 1000 + 12 + 12 = 1024, and that becomes
        // the limit.
        if (needed > usable) {
            usable = needed;
        }
    }
    if (usable < 16) {
        usable = 16;
    }
    rtp_packet* p = rtp_packet_create_empty(pb->context, static_cast<size_t>(usable) + 32);
    p->x_timestamp = static_cast<uint64_t>(pb->extended_timestamp);
    uint8_t* d = p->data;
    uint32_t ssrc = pb->ssrc_base + pb->stream_index;
    uint16_t seq = pb->sequence[pb->stream_index];
    // Version 2 in the top two bits and the CSRC count in the low four.
    d[0] = static_cast<uint8_t>(0x80 | pb->header_csrc_count);
    d[1] = pb->payload_type;
    d[2] = static_cast<uint8_t>(seq >> 8);
    d[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        d[4 + i] = static_cast<uint8_t>(pb->timestamp >> (24 - 8 * i));
        d[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    int pos = 12;
    for (int c = 0; c < pb->header_csrc_count; ++c) {
        for (int i = 0; i < 4; ++i) {
            d[pos++] = static_cast<uint8_t>(pb->csrcs[c] >> (24 - 8 * i));
        }
    }
    if (pb->header_extension_length) {
        d[0] |= 0x10;
        d[pos++] = 0xBE;
        d[pos++] = 0xDE;
        // The length field counts 32-bit words after the four-byte extension header, so 8 bytes
        // are written as 2. The serialiser's padding makes the division exact.
        uint16_t words = static_cast<uint16_t>(pb->header_extension_length / 4);
        d[pos++] = static_cast<uint8_t>(words >> 8);
        d[pos++] = static_cast<uint8_t>(words);
        memcpy(d + pos, pb->serialised, pb->header_extension_length);
        pos += pb->header_extension_length;
    }
    pb->pkt = p;
    pb->write_position = pos;
    pb->packet_limit = usable;
    pb->header_end = pos;
}

// Returns the place for the next payload bytes and opens a packet if none is open. The hint
// affects the size just in that case; an open packet is not enlarged, and a hint beyond its limit
// is logged. Follow the write with rtp_packet_bytes_written, or the next call returns the same
// place.
uint8_t* rtp_packet_data(rtp_packet_builder* pb, int size_hint) {
    if (!pb->pkt) {
        rtp_packet_start(pb, size_hint);
    }
    if (size_hint > 0 && pb->write_position + size_hint > pb->packet_limit) {
        media_error_printf("rtp_packet_data length mismatch %d %d %d\n", pb->packet_limit,
                           pb->write_position, size_hint);
    }
    return pb->pkt->data + pb->write_position;
}

void rtp_packet_bytes_written(rtp_packet_builder* pb, int count) {
    vn_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    pb->write_position += count;
    vn_media_assert(pb->write_position <= pb->pkt->capacity,
                    "rtp_packet_bytes_written: overrun %d/%d", pb->write_position,
                    pb->pkt->capacity);
}

int rtp_packet_bytes_left(rtp_packet_builder* pb) {
    // Keeps room for the tag and the trailer: a limit of 1160, position 40 and a tag reserve of 10
    // leave 1110. The result can be negative, and it describes the open packet, so call it between
    // start and end.
    int left = pb->packet_limit - pb->write_position - pb->tag_reserve -
               static_cast<int>(pb->trailer_bytes);
    if (left < 0) {
        media_error_printf("rtp_packet_bytes_left: overrun (%d)\n", left);
    }
    return left;
}
int rtp_packet_bytes_used(rtp_packet_builder* pb) {
    return pb->write_position;
}
uint8_t* rtp_packet_get_data(rtp_packet_builder* pb) {
    vn_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    return pb->pkt->data;
}
void rtp_packet_set_tag(rtp_packet_builder* pb, uint16_t tag) {
    vn_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    pb->pkt->tag = tag;
}

// Finishes the open packet and sends or defers it. With neither deferral nor an output callback
// the packet is released.
void rtp_packet_end(rtp_packet_builder* pb, bool marker, bool advance_sequence,
                    const uint8_t* trailer, int trailer_length) {
    vn_media_assert(pb->pkt != nullptr, "pb->pkt!=0");
    rtp_packet* p = pb->pkt;
    // Nothing was written after the header, so the packet is dropped and no sequence number is
    // used up.
    if (pb->write_position <= pb->header_end) {
        pb->pkt = nullptr;
        rtp_packet_release(p);
        return;
    }
    if (trailer && trailer_length > 0) {
        // Checked against the capacity rather than the limit, so a trailer may use the extra bytes
        // requested at start.
        vn_media_assert(pb->write_position + trailer_length <= p->capacity,
                        "RTP packet writer overrun appending trailing bytes %d/%d/%d",
                        pb->write_position, trailer_length, p->capacity);
        memcpy(p->data + pb->write_position, trailer, static_cast<size_t>(trailer_length));
        pb->write_position += trailer_length;
    }
    if (marker) {
        p->data[1] |= 0x80;
    }
    if (advance_sequence) {
        pb->sequence[pb->stream_index]++;
    }
    p->length = pb->write_position;
    // The length and the marker bit must be final before this call, which reads the header back
    // from the data.
    rtp_packet_parse_header(p, false);
    p->pacing_stream_id = static_cast<uint16_t>(pb->pacing_stream_id);
    p->bitrate = static_cast<uint16_t>(pb->bitrate > 0xFFFF ? 0xFFFF : pb->bitrate);
    p->capture_time = pb->capture_time;
    // Adds to the flags the packet already has instead of replacing them.
    p->flags |= pb->flags;
    if (pb->audio) {
        p->flags |= RTP_PACKET_IS_AUDIO;
    }
    if (pb->video) {
        p->flags |= RTP_PACKET_IS_VIDEO;
    }
    if (pb->stream_index != 0) {
        p->flags |= RTP_PACKET_STREAM_INDEX;
    }
    if (trailer && trailer_length > 0) {
        p->trailer_bytes = static_cast<uint16_t>(trailer_length);
    }
    // Cleared before the output call, so the callback can start another packet on this builder.
    pb->pkt = nullptr;
    if (pb->defer) {
        if (pb->deferred_count == pb->deferred_capacity) {
            // Capacity starts at 16 and then doubles: 16, 32, 64.
            int cap = pb->deferred_count * 2 > 16 ? pb->deferred_count * 2 : 16;
            rtp_packet** temp = new (std::nothrow) rtp_packet*[static_cast<size_t>(cap)];
            vn_media_assert(temp != nullptr, "temp");
            for (int i = 0; i < pb->deferred_count; ++i) {
                temp[i] = pb->deferred_packets[i];
            }
            delete[] pb->deferred_packets;
            pb->deferred_packets = temp;
            pb->deferred_capacity = cap;
        }
        // The list takes its own reference, because the builder's is released below. An output
        // callback that keeps the packet must do the same.
        pb->deferred_packets[pb->deferred_count++] = rtp_packet_reference(p);
    } else if (pb->output) {
        pb->output(pb->output_user, p);
    }
    rtp_packet_release(p);
}

// Payload room in the next packet, from the current settings rather than those of an open packet.
// The 16 is the 12-byte header plus the 4-byte extension header: a size of 1200 with a tag of 10,
// two CSRCs and 8 extension bytes leaves 1200 - 10 - 8 - 24 = 1158.
int rtp_packet_builder_max_payload(rtp_packet_builder* pb) {
    return static_cast<int>(pb->max_packet_size) - pb->tag_reserve - pb->prefix_reserve -
           static_cast<int>(pb->trailer_bytes) - 4 * pb->csrc_count -
           (pb->extension_length ? pb->extension_length + 16 : 12);
}

int rtp_packet_builder_header_overhead(rtp_packet_builder* pb) {
    return 4 * pb->csrc_count + (pb->extension_length ? pb->extension_length + 16 : 12) +
           pb->prefix_reserve + pb->tag_reserve;
}

void rtp_packet_builder_defer(rtp_packet_builder* pb) {
    pb->defer = true;
}

void rtp_packet_builder_send_deferred(rtp_packet_builder* pb) {
    // Switched off first, so a packet ended inside the output callback goes straight out instead
    // of joining the list being walked.
    pb->defer = false;
    for (int i = 0; i < pb->deferred_count; ++i) {
        if (pb->output) {
            pb->output(pb->output_user, pb->deferred_packets[i]);
        }
        // Drops the list's reference whether or not there was an output to send to.
        rtp_packet_release(pb->deferred_packets[i]);
    }
    delete[] pb->deferred_packets;
    pb->deferred_packets = nullptr;
    pb->deferred_count = 0;
    pb->deferred_capacity = 0;
}

int rtp_packet_builder_deferred_count(rtp_packet_builder* pb) {
    return pb->deferred_count;
}
int rtp_packet_builder_deferred_capacity(rtp_packet_builder* pb) {
    return pb->deferred_capacity;
}
// The pointer is borrowed: it stays valid until the deferred packets are sent or the builder is
// destroyed, unless the caller takes a reference. An index out of range gives null.
rtp_packet* rtp_packet_builder_deferred_packet(rtp_packet_builder* pb, int index) {
    return index >= 0 && index < pb->deferred_count ? pb->deferred_packets[index] : nullptr;
}

// Overwrites one byte in the first deferred packet, found relative to the first match of key after
// the header. A match at 20 with offset 3 changes byte 23. The offset may be negative; a target
// outside the packet changes nothing, and the search still ends at that match.
void rtp_packet_builder_patch_deferred(rtp_packet_builder* pb, const uint8_t* key, int key_length,
                                       int offset, uint8_t value) {
    vn_media_assert(key_length > 0, "key_length>0");
    if (!pb->defer || pb->deferred_count < 1) {
        return;
    }
    rtp_packet* p = pb->deferred_packets[0];
    for (int i = p->header_length; i + key_length <= p->length; ++i) {
        if (memcmp(p->data + i, key, static_cast<size_t>(key_length)) == 0) {
            int at = i + offset;
            if (at >= 0 && at < p->length) {
                p->data[at] = value;
            }
            return;
        }
    }
}
