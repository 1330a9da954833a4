/*
 * Creates, parses, edits and releases reference-counted RTP packets, along with the contexts whose
 * block pools they come from. A pool packet is a single block that starts with one reference and
 * goes back to its owner context when the last one is released. Creators that are given bytes fill
 * the data and then parse it, and the resulting flags tell later readers whether the header fields
 * can be used. Parsing happens once per packet, so the setters update both the bytes and the
 * parsed fields. Creators given no context share one default context, made on first use.
 */
#include "media/media_common/rtp/rtp_packet.h"

#include <cstring>
#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"

namespace {

MediaCommon::OnceGuard g_default_once;
rtp_context* g_default_context = nullptr;

// Creators resolve the context before building a packet, so owner_context holds a real context
// when the free callback later uses it.
rtp_context* context_or_default(rtp_context* context) {
    return context ? context : rtp_get_default_context();
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A pool packet: the record, the prefix room, then data_capacity bytes.
rtp_packet* pool_packet(rtp_context* context, size_t data_capacity, const char* tag) {
    // One allocation covers all three parts, so freeing the record frees the bytes too.
    size_t bytes = sizeof(rtp_packet) + RTP_PACKET_PREFIX_ROOM + data_capacity;
    rtp_packet* p = static_cast<rtp_packet*>(rtp_packet_alloc(context, bytes, tag));
    VN_MEDIA_CHECK(p != nullptr, "pkt!=0");
    // This clears the whole record, so it must come before the fields below are set. The data
    // bytes are not cleared.
    rtp_packet_init(p);
    // Data starts after the prefix room, so a prefix can be written backwards from it without
    // moving the payload.
    p->data = reinterpret_cast<uint8_t*>(p) + sizeof(rtp_packet) + RTP_PACKET_PREFIX_ROOM;
    p->capacity = static_cast<int32_t>(data_capacity);
    p->max_prefix_bytes = RTP_PACKET_PREFIX_ROOM;
    p->owner_context = context;
    p->free_callback = rtp_packet_free_callback;
    return p;
}

// Replaces the flags outright. PARSED stays set so that a bad packet is not parsed again by the
// next reader.
void mark_invalid(rtp_packet* p) {
    p->flags = RTP_PACKET_PARSED | RTP_PACKET_INVALID;
    media_marker_set_to(&p->marker, RTP_PACKET_MARKER_LIVE);
}

// The one-byte extension block of a parsed packet: its elements start at
// *start and run for *size bytes. False without a 0xBEDE extension.
bool one_byte_extension(rtp_packet* p, uint8_t** start, size_t* size) {
    rtp_packet_parse_header(p, false);
    // A prefixed or other non-RTP packet is VALID too, but the parser leaves its extension_length
    // at the zero set by rtp_packet_init.
    if (!(p->flags & RTP_PACKET_VALID) || p->extension_length == 0) {
        return false;
    }
    uint8_t* profile = p->data + p->extension_offset;
    if (profile[0] != 0xBE || profile[1] != 0xDE) {
        return false;
    }
    *start = profile + 4;
    *size = 4 * static_cast<size_t>(p->extension_length);
    return true;
}

// The element with the ID inside the block; its data and length. The walk
// refuses an element that runs past the block.
bool find_element(uint8_t* start, size_t size, int id, uint8_t** data, size_t* length) {
    size_t pos = 0;
    while (pos < size) {
        int element_id = start[pos] >> 4;
        // A byte of 0x51 is ID 5 with two data bytes, so the walk moves on by three. The length is
        // checked before the ID, so a match is known to lie wholly inside the block.
        size_t element_length = static_cast<size_t>(start[pos] & 0x0F) + 1;
        if (pos + 1 + element_length > size) {
            return false;
        }
        if (element_id == id) {
            *data = start + pos + 1;
            *length = element_length;
            return true;
        }
        pos += 1 + element_length;
    }
    return false;
}

}  // namespace

rtp_context* rtp_create_context(MemoryAllocatorProvider* provider, const char* name) {
    // Remembers who made the provider: rtp_destroy_context destroys it only when it was created
    // here.
    bool owns_provider = !provider;
    if (!provider) {
        memory_allocator_providers_initialise();
        provider = memory_allocator_provider_basic_create(16);
        vn_media_assert(provider != nullptr, "provider!=0");
    }
    void* mem = provider->alloc(sizeof(rtp_context), name ? name : "rtp context");
    vn_media_assert(mem != nullptr, "context!=0");
    vn_media_assert((reinterpret_cast<uintptr_t>(mem) & 7) == 0, "context alignment");
    memset(mem, 0, sizeof(rtp_context));
    rtp_context* c = new (mem) rtp_context();
    c->provider = provider;
    c->owns_provider = owns_provider;
    c->name = name ? name : "rtp context";
    c->packets = media_block_allocator_create(provider, "rtp packets", 16, 0);
    // Starting 256 ticks in the past leaves the cursor behind the clock and exceeds the 250 tick
    // limit in rtp_scheduled_send, so the first packet sent already triggers a wheel run.
    uint64_t start = media_time_90khz() - 256;
    {
        VnStdLock hold(c->wheel_lock);
        c->wheel_cursor = start;
    }
    c->last_run_time = start;
    c->stream_counter = 30;
    return c;
}

// Release the context's packets first: their free callback uses this context and its pool.
void rtp_destroy_context(rtp_context* context) {
    if (!context) {
        return;
    }
    media_block_allocator_destroy(context->packets);
    // Both values are copied out because the record is gone by the time they are needed. The
    // provider goes last, since it supplied the pool and the record.
    MemoryAllocatorProvider* provider = context->provider;
    bool owns_provider = context->owns_provider;
    context->~rtp_context();
    provider->free(context);
    if (owns_provider) {
        memory_allocator_provider_destroy(provider);
    }
}

rtp_context* rtp_get_default_context() {
    // The guard lets several threads ask for the default context at once and still create only
    // one.
    MediaCommon::run_once(g_default_once, [] {
        g_default_context = rtp_create_context(nullptr, "default rtp context");
    });
    VN_MEDIA_CHECK(g_default_context != nullptr, "default_rtp_context!=0");
    return g_default_context;
}

// Either output may be null. The two counters are read separately, so under load they need not
// describe the same moment.
void rtp_context_get_stats(rtp_context* context, int64_t* current, int64_t* highest) {
    context = context_or_default(context);
    if (current) {
        *current = __atomic_load_n(&context->live_packets, __ATOMIC_RELAXED);
    }
    if (highest) {
        *highest = __atomic_load_n(&context->max_packets, __ATOMIC_RELAXED);
    }
}

void rtp_context_periodic(rtp_context* context) {
    context = context_or_default(context);
    media_block_allocator_trim(context->packets);
}

void* rtp_packet_alloc(rtp_context* context, size_t size, const char* tag) {
    (void)tag;
    context = context_or_default(context);
    int64_t before = __atomic_fetch_add(&context->live_packets, 1, __ATOMIC_RELAXED);
    int64_t highest = __atomic_load_n(&context->max_packets, __ATOMIC_RELAXED);
    // Raises the recorded peak without a lock. A failed exchange reloads highest, so with 10 live
    // packets and a peak of 8, a thread that finds another has stored 12 simply stops.
    while (before + 1 > highest &&
           !__atomic_compare_exchange_n(&context->max_packets, &highest, before + 1, true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return media_block_alloc(context->packets, size);
}

// The context must be the one the packet was allocated from, since both the counter and the pool
// belong to it.
int rtp_packet_free_callback(rtp_context* context, rtp_packet* packet) {
    __atomic_fetch_sub(&context->live_packets, 1, __ATOMIC_RELAXED);
    media_block_free(context->packets, packet);
    return 0;
}

// Zeroing leaves no data pointer, no owner and no free callback. Creators add these afterwards;
// the one reference belongs to the caller.
void rtp_packet_init(rtp_packet* packet) {
    memset(packet, 0, sizeof(*packet));
    packet->reference_count = 1;
    media_marker_set_to(&packet->marker, RTP_PACKET_MARKER_LIVE);
}

// Wraps bytes the caller owns and must keep alive. With no free callback set, the last release
// frees neither the record nor the bytes. The bytes must be writable, because parsing may clear
// the padding bit in place.
void rtp_packet_init_external(rtp_packet* packet, uint8_t* bytes, size_t length) {
    rtp_packet_init(packet);
    packet->data = bytes;
    packet->length = static_cast<int32_t>(length);
    packet->capacity = static_cast<int32_t>(length);
    rtp_packet_parse_header(packet, false);
}

rtp_packet* rtp_packet_create(rtp_context* context, uint8_t payload_type, bool marker,
                              uint16_t sequence_number, uint32_t timestamp, uint32_t ssrc,
                              const void* payload, size_t length) {
    context = context_or_default(context);
    rtp_packet* p = pool_packet(context, length + 12 + RTP_PACKET_SPARE_ROOM, "RTP packet create");
    uint8_t* d = p->data;
    // Version 2 with no padding, extension or CSRCs, so the header is exactly 12 bytes.
    d[0] = 0x80;
    d[1] = static_cast<uint8_t>((payload_type & 0x7F) | (marker ? 0x80 : 0));
    d[2] = static_cast<uint8_t>(sequence_number >> 8);
    d[3] = static_cast<uint8_t>(sequence_number);
    // Writes both fields in network order: the first round stores the top byte, the last the
    // lowest.
    for (int i = 0; i < 4; ++i) {
        d[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        d[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    if (length) {
        memcpy(d + 12, payload, length);
    }
    p->length = static_cast<int32_t>(length + 12);
    // Fills the record's fields from the bytes just written, so the two agree from the start.
    rtp_packet_parse_header(p, true);
    return p;
}

rtp_packet* rtp_packet_create_from_data(rtp_context* context, const void* bytes, size_t length,
                                        const char* tag, bool keep_padding) {
    context = context_or_default(context);
    rtp_packet* p = pool_packet(context, length + RTP_PACKET_SPARE_ROOM, tag);
    // An empty input may come with a null pointer. It still yields a packet, but the parser marks
    // it INVALID, so callers must look at the flags rather than the returned pointer.
    if (length) {
        memcpy(p->data, bytes, length);
    }
    p->length = static_cast<int32_t>(length);
    rtp_packet_parse_header(p, keep_padding);
    return p;
}

// The packet has length 0 and is not parsed yet: the caller writes the data, sets the length and
// then parses.
rtp_packet* rtp_packet_create_empty(rtp_context* context, size_t data_size) {
    context = context_or_default(context);
    return pool_packet(context, data_size + RTP_PACKET_SPARE_ROOM, "RTP packet create empty");
}

// Makes an independent copy with its own single reference. The queue link and the latency trace
// are not carried over, so the copy can be queued while the original still is.
rtp_packet* rtp_packet_duplicate(rtp_context* context, const rtp_packet* packet, const char* tag) {
    rtp_packet_check(packet);
    context = context_or_default(context);
    size_t length = packet->length > 0 ? static_cast<size_t>(packet->length) : 0;
    rtp_packet* p2 = pool_packet(context, length + RTP_PACKET_SPARE_ROOM, tag);
    VN_MEDIA_CHECK(packet->used_prefix_bytes <= p2->max_prefix_bytes,
                   "pkt->used_prefix_bytes<=p2->max_prefix_bytes");
    // The used prefix lies directly before data, so a single copy starting that far back takes
    // both prefix and packet.
    memcpy(p2->data - packet->used_prefix_bytes, packet->data - packet->used_prefix_bytes,
           length + static_cast<size_t>(packet->used_prefix_bytes));
    p2->length = static_cast<int32_t>(length);
    p2->used_prefix_bytes = packet->used_prefix_bytes;
    // The parsed header travels with the flags that say it was parsed.
    p2->sequence_number = packet->sequence_number;
    p2->payload_type = packet->payload_type;
    p2->header_length = packet->header_length;
    p2->extension_length = packet->extension_length;
    p2->extension_offset = packet->extension_offset;
    p2->csrc_count = packet->csrc_count;
    p2->ssrc = packet->ssrc;
    p2->timestamp = packet->timestamp;
    p2->tag = packet->tag;
    p2->pacing_stream_id = packet->pacing_stream_id;
    p2->bitrate = packet->bitrate;
    p2->source_handle = packet->source_handle;
    // An unparsed source gives an unparsed copy, which the next reader will parse; a parsed one is
    // not parsed twice.
    p2->flags = packet->flags;
    p2->capture_time = packet->capture_time;
    p2->trailer_bytes = packet->trailer_bytes;
    p2->x_timestamp = packet->timestamp;
    return p2;
}

// Works only on the first call, which means the first caller decides whether padding is kept. Each
// length is tested before the bytes it covers are read.
void rtp_packet_parse_header(rtp_packet* p, bool keep_padding) {
    if (!p || (p->flags & RTP_PACKET_PARSED)) {
        return;
    }
    VN_MEDIA_CHECK(p->data != nullptr, "pkt->data!=0");
    uint8_t* d = p->data;
    if (p->length > RTP_FEC_PREFIX_BYTES && d[0] == 0xC0) {
        vn_media_assert(p->used_prefix_bytes == 0, "pkt->used_prefix_bytes==0");
        // The prefix stays readable just before the new data pointer. Length and capacity shrink
        // by the same amount, so the end of the buffer does not move.
        p->data += RTP_FEC_PREFIX_BYTES;
        p->length -= RTP_FEC_PREFIX_BYTES;
        p->capacity -= RTP_FEC_PREFIX_BYTES;
        p->max_prefix_bytes = RTP_FEC_PREFIX_BYTES;
        p->used_prefix_bytes = RTP_FEC_PREFIX_BYTES;
        p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID | RTP_PACKET_NOT_RTP;
        return;
    }
    // First bytes below 64, which include the STUN and DTLS ranges, are let through as valid but
    // not RTP, and no header fields are filled in.
    if (p->length >= 1 && d[0] < 64) {
        p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID | RTP_PACKET_NOT_RTP;
        return;
    }
    // On the RTP path all flags set earlier are dropped, so marks such as RTP_PACKET_IS_AUDIO must
    // be added after parsing.
    p->flags = 0;
    if (p->length < 12 || (d[0] >> 6) != 2) {
        mark_invalid(p);
        return;
    }
    if (!keep_padding && (d[0] & 0x20)) {
        // The last byte counts the padding including itself: with 100 bytes and a last byte of 4,
        // the length becomes 96. The padding bit is then cleared so the shortened packet does not
        // claim padding it no longer has.
        int pad = d[p->length - 1];
        if (p->length < pad + 12) {
            mark_invalid(p);
            return;
        }
        p->length -= pad;
        d[0] &= static_cast<uint8_t>(~0x20);
    }
    int csrc_count = d[0] & 0x0F;
    int header_length = 12 + 4 * csrc_count;
    if (p->length < header_length) {
        mark_invalid(p);
        return;
    }
    p->csrc_count = static_cast<uint8_t>(csrc_count);
    p->payload_type = d[1] & 0x7F;
    p->sequence_number = be16(d + 2);
    p->timestamp = be32(d + 4);
    p->ssrc = be32(d + 8);
    p->extension_length = 0;
    p->extension_offset = 0;
    if (d[0] & 0x10) {
        if (p->length < header_length + 4) {
            mark_invalid(p);
            return;
        }
        int words = be16(d + header_length + 2);
        if (p->length < header_length + 4 + 4 * words) {
            mark_invalid(p);
            return;
        }
        // This points at the extension's 4-byte header, not its first element. For a first byte of
        // 0x91 and 2 extension words, the offset is 16 and header_length ends up as 12 + 4 + 4 + 8
        // = 28, where the payload starts.
        p->extension_offset = static_cast<int16_t>(header_length);
        p->extension_length = static_cast<uint16_t>(words);
        header_length += 4 + 4 * words;
    }
    p->header_length = header_length;
    p->flags |= RTP_PACKET_PARSED | RTP_PACKET_VALID;
    if (d[1] & 0x80) {
        p->flags |= RTP_PACKET_MARKER;
    }
}

// Null passes, so a caller that needs a packet must test for that itself.
void rtp_packet_check(const rtp_packet* packet) {
    if (!packet) {
        return;
    }
    VN_MEDIA_CHECK(media_marker_is(&packet->marker, RTP_PACKET_MARKER_LIVE), "bad RTP marker %x",
                   packet->marker);
    int32_t count = __atomic_load_n(&packet->reference_count, __ATOMIC_RELAXED);
    VN_MEDIA_CHECK(count > 0, "bad RTP ref count %d\n", count);
}

// The caller must already hold a reference, otherwise the packet could be freed before the count
// goes up. Null is passed through.
rtp_packet* rtp_packet_reference(rtp_packet* packet) {
    if (!packet) {
        return nullptr;
    }
    VN_MEDIA_CHECK(media_marker_is(&packet->marker, RTP_PACKET_MARKER_LIVE), "bad RTP marker %x",
                   packet->marker);
    int32_t before = __atomic_fetch_add(&packet->reference_count, 1, __ATOMIC_ACQ_REL);
    VN_MEDIA_CHECK(before >= 0, "bad RTP packet reference count %d", before);
    return packet;
}

int rtp_packet_release(rtp_packet* packet) {
    if (!packet) {
        return 0;
    }
    VN_MEDIA_CHECK(media_marker_is(&packet->marker, RTP_PACKET_MARKER_LIVE), "bad RTP marker %x",
                   packet->marker);
    int32_t before = __atomic_fetch_sub(&packet->reference_count, 1, __ATOMIC_ACQ_REL);
    VN_MEDIA_CHECK(before > 0, "bad RTP packet reference count %d", before);
    // The count before the subtraction decides: only the thread that saw 1 held the last reference
    // and goes on to free. The acquire-release order makes the other threads' earlier writes
    // visible to it.
    if (before != 1) {
        return 0;
    }
    // The trace reference must be dropped while the record still exists.
    latency_trace_release_ref(&packet->latency);
    if (packet->free_callback) {
        // Marked dead before the block goes back, so a stale pointer used before the block is
        // reused fails the marker check.
        media_marker_destroy_to(&packet->marker, RTP_PACKET_MARKER_DEAD);
        return packet->free_callback(packet->owner_context, packet);
    }
    return 0;
}

// Clearing the caller's pointer makes a second call do nothing.
void rtp_packet_safe_release(rtp_packet** packet) {
    if (packet && *packet) {
        rtp_packet_release(*packet);
        *packet = nullptr;
    }
}

// The output needs room for RTP_MAX_CSRCS entries, since no size is passed in. Zero means no CSRCs
// as well as a packet that cannot be read.
int rtp_packet_get_csrcs(rtp_packet* packet, uint32_t* out) {
    rtp_packet_parse_header(packet, false);
    if (!(packet->flags & RTP_PACKET_VALID) || (packet->flags & RTP_PACKET_NOT_RTP)) {
        return 0;
    }
    int count = packet->csrc_count;
    // The length is compared again because it is a plain field that may have changed since the
    // parse.
    if (count > RTP_MAX_CSRCS || packet->length < 12 + 4 * count) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = be32(packet->data + 12 + 4 * i);
    }
    return count;
}

// Copies the whole element or nothing: a buffer that is too small gives 0, unlike
// rtp_header_extension_read, which cuts the copy short.
int rtp_packet_get_header_extension(rtp_packet* packet, int id, void* buffer, size_t size) {
    uint8_t* start;
    size_t block;
    uint8_t* data;
    size_t length;
    // The order matters: start and block are set only once the first test succeeds, and length
    // only once the second does.
    if (!one_byte_extension(packet, &start, &block) ||
        !find_element(start, block, id, &data, &length) || size < length) {
        return 0;
    }
    memcpy(buffer, data, length);
    return static_cast<int>(length);
}

// Overwrites an existing element in place and cannot add or resize one. True also covers a block
// without that ID, where nothing is written; false means no one-byte block or a different length.
bool rtp_packet_set_header_extension(rtp_packet* packet, int id, const void* bytes, size_t length) {
    uint8_t* start;
    size_t block;
    if (!one_byte_extension(packet, &start, &block)) {
        return false;
    }
    uint8_t* data;
    size_t element_length;
    if (!find_element(start, block, id, &data, &element_length)) {
        return true;
    }
    if (element_length != length) {
        return false;
    }
    memcpy(data, bytes, length);
    return true;
}

void rtp_packet_set_payload_type(rtp_packet* packet, uint8_t payload_type) {
    if (packet->length < 12) {
        return;
    }
    // Keeps the marker bit: 0xE0 (marker, type 96) with a new type of 111 becomes 0xEF. The parsed
    // field changes with it, since the header will not be parsed again.
    packet->data[1] = static_cast<uint8_t>((packet->data[1] & 0x80) | (payload_type & 0x7F));
    packet->payload_type = payload_type & 0x7F;
}

void rtp_packet_set_sequence_number(rtp_packet* packet, uint16_t sequence_number) {
    if (packet->length < 12) {
        return;
    }
    packet->data[2] = static_cast<uint8_t>(sequence_number >> 8);
    packet->data[3] = static_cast<uint8_t>(sequence_number);
    // Kept in step with the two bytes above, because readers of the record do not go back to the
    // data.
    packet->sequence_number = sequence_number;
}

void rtp_packet_latency_trace(rtp_packet* packet, uint32_t type, uint32_t value) {
    if (packet && packet->latency) {
        latency_trace_add(packet->latency, type, value);
    }
}

void rtp_packet_dump(const rtp_packet* packet, const char* label) {
    vn_stdout_printf("==================================================\n");
    if (!packet) {
        vn_stdout_printf("pkt [%s] NULL **********\n", label);
    } else if ((packet->flags & (RTP_PACKET_PARSED | RTP_PACKET_VALID)) !=
               (RTP_PACKET_PARSED | RTP_PACKET_VALID)) {
        vn_stdout_printf("pkt [%s] BAD FLAGS %x **********\n", label, packet->flags);
    } else {
        vn_stdout_printf("pkt [%s] len %d prefix %d %s\n", label, packet->length,
                         packet->used_prefix_bytes,
                         (packet->flags & RTP_PACKET_NOT_RTP) ? "FEC" : "");
        vn_stdout_printf("\tprefix: ");
        // Counting down to 1 prints the prefix in memory order, ending with the byte just before
        // data.
        for (int i = packet->used_prefix_bytes; i > 0; --i) {
            vn_stdout_printf("%2.2x ", packet->data[-i]);
        }
        vn_stdout_printf("\n\tdata: ");
        int shown = packet->length < 32 ? packet->length : 32;
        for (int i = 0; i < shown; ++i) {
            vn_stdout_printf("%2.2x ", packet->data[i]);
        }
        vn_stdout_printf("\n");
    }
    vn_stdout_printf("==================================================\n");
}
