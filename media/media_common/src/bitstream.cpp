/*
 * Reads and writes bit fields and Exp-Golomb codes, most significant bit first, and collects bit
 * ranges in a buffer of fixed size. Reader and writer each work through a 64-bit cache and move 32
 * bits at a time between it and memory. Every read advances through consume(), which refills the
 * cache and notes when the input's end is passed. Running out of input or room does not stop a
 * call: it sets a flag that stays set, for the caller to test afterwards. A writer needs a flush
 * at the end, as up to 31 bits may still be in its cache alone.
 */
#include "media/media_common/bitstream.h"

#include <cstring>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"

namespace {

const uint8_t END_MARKER_BYTE = 0xEA;
const uint8_t DEAD_MARKER_BYTE = 0x22;

// Big-endian 32-bit word at byte position, zeros beyond the input's bits.
uint32_t load_word(const bitstream_reader* r, size_t position) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
        size_t at = position + i;
        uint32_t byte = at < r->length_bytes ? r->data[at] : 0;
        // Blanks the bits of the last byte that lie past the bit length: with length 13, byte 1
        // keeps only its top 5 bits.
        if (at + 1 == r->length_bytes && r->length % 8 != 0) {
            byte &= 0xFFu << (8 - r->length % 8);
        }
        word = word << 8 | (byte & 0xFF);
    }
    return word;
}

// Reading exactly up to the length is no overrun; the first bit beyond it is. The flag then stays
// set until the reader is initialised again.
void note_overrun(bitstream_reader* r) {
    if (bitstream_bits_read(r) > r->length) {
        r->overrun = true;
    }
}

// Keeps the rule the other reader functions rely on: the unread bits are the low `available` bits
// of the cache, and there are 33 to 64 of them between calls. That is why up to 32 bits can be
// taken without a check first. Reading 32 bits from a full cache leaves 32, which triggers a
// refill back to 64.
void consume(bitstream_reader* r, int n) {
    r->available -= n;
    if (r->available <= 32) {
        r->cache = r->cache << 32 | load_word(r, r->position);
        r->position += 4;
        r->available += 32;
    }
    note_overrun(r);
}

// Code number + 1 of an Exp-Golomb code as 64 bits; 0 for an error code
// (32 or more leading zeros), of which 32 bits are consumed.
uint64_t read_eg(bitstream_reader* r) {
    uint32_t peek = static_cast<uint32_t>(r->cache >> (r->available - 32));
    if (peek == 0) {
        consume(r, 32);
        // Set even when input remains, so a malformed code can be noticed through the same flag.
        // The 0 returned cannot be mistaken for a value, as a valid code gives at least 1.
        r->overrun = true;
        return 0;
    }
    int zeros = __builtin_clz(peek);
    // With up to 15 zeros the whole code is at most 31 bits and lies within peek. For the bits
    // 00101, zeros is 2, bits is 5 and v is 5, which means code number 4.
    if (zeros <= 15) {
        int bits = 2 * zeros + 1;
        uint32_t v = peek >> (32 - bits);
        consume(r, bits);
        return v;
    }
    // Long codes: the zeros, then the value's zeros + 1 bits.
    bitstream_skip_bits(r, zeros);
    return bitstream_read_bits(r, zeros + 1);
}

}  // namespace

void bitstream_reader_init(bitstream_reader* r, const uint8_t* data, int64_t length_bits) {
    memset(r, 0, sizeof(*r));
    if (length_bits < 0) {
        length_bits = 0;
    }
    r->data = data;
    r->length = length_bits;
    // Null data gets a byte length of 0, so load_word never touches the pointer and supplies
    // zeros.
    r->length_bytes = data ? static_cast<size_t>((length_bits + 7) / 8) : 0;
    r->cache = static_cast<uint64_t>(load_word(r, 0)) << 32 | load_word(r, 4);
    r->position = 8;
    r->available = 64;
}

uint32_t bitstream_read_bits(bitstream_reader* r, int n) {
    vn_media_assert(n >= 1 && n <= 32, "bitstream_read_bits: n %d", n);
    int shift = r->available - n;
    uint64_t mask = n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1);
    uint32_t value = static_cast<uint32_t>((r->cache >> shift) & mask);
    consume(r, n);
    return value;
}

void bitstream_skip_bits(bitstream_reader* r, int n) {
    vn_media_assert(n >= 1 && n <= 32, "bitstream_skip_bits: n %d", n);
    consume(r, n);
}

// Returns `maximum` both for an error code and for a value above the limit. `overflow` is only
// ever set to true here, so the caller must clear it beforehand; it may be null.
uint32_t bitstream_read_ue_checked(bitstream_reader* r, uint32_t maximum, bool* overflow) {
    uint64_t v = read_eg(r);
    if (v == 0 || v - 1 > maximum) {
        if (overflow) {
            *overflow = true;
        }
        return maximum;
    }
    return static_cast<uint32_t>(v - 1);
}

uint32_t bitstream_read_ue_max(bitstream_reader* r, uint32_t maximum) {
    bool ignored = false;
    return bitstream_read_ue_checked(r, maximum, &ignored);
}

int32_t bitstream_read_se(bitstream_reader* r) {
    uint64_t v = read_eg(r);
    if (v == 0) {
        return 0;
    }
    // v is the code number plus 1, so even v are positive and odd v are zero or negative: 1, 2, 3,
    // 4, 5 give 0, 1, -1, 2, -2. The largest half is 0x7FFFFFFF, which fits the result.
    int64_t half = static_cast<int64_t>(v / 2);
    return static_cast<int32_t>((v & 1) ? -half : half);
}

// Skips to the next multiple of n bits counted from the start of the input; with n 8, position 13
// moves to 16. Running past the end while aligning sets the overrun flag.
void bitstream_reader_align(bitstream_reader* r, int n) {
    if (n <= 0) {
        return;
    }
    while (bitstream_bits_read(r) % n != 0) {
        consume(r, 1);
    }
}

// This is the length minus the bits read, so it turns negative once the reader has passed the end.
int64_t bitstream_bits_left(const bitstream_reader* r) {
    return r->available + r->length - 8 * static_cast<int64_t>(r->position);
}

int64_t bitstream_bits_read(const bitstream_reader* r) {
    return 8 * static_cast<int64_t>(r->position) - r->available;
}

bool bitstream_reader_overrun(const bitstream_reader* r) {
    return r->overrun;
}

// --- writer -------------------------------------------------------------------

void bitstream_writer_init(bitstream_writer* w, uint8_t* buffer, size_t length) {
    memset(w, 0, sizeof(*w));
    w->buf = buffer;
    w->buf_len = buffer ? length : 0;
}

void bitstream_write_bits(bitstream_writer* w, uint32_t value, int n) {
    vn_media_assert(n >= 1 && n <= 32, "bitstream_write_bits: n %d", n);
    uint64_t mask = n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1);
    // Fewer than 32 bits are pending between calls, so adding up to 32 more cannot push unwritten
    // bits out of the 64-bit cache. Bits already stored may linger above them and are cut off by
    // the cast to 32 bits.
    w->pending += n;
    w->cache = (w->cache << n) | (value & mask);
    if (w->pending >= 32) {
        uint32_t word = static_cast<uint32_t>(w->cache >> (w->pending - 32));
        if (w->buf_used + 4 <= w->buf_len) {
            uint8_t* out = w->buf + w->buf_used;
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            w->buf_used += 4;
        } else {
            // The word is dropped and buf_used stays put, so no later word fits either, and
            // bitstream_bits_written no longer counts what was lost.
            w->overflow = true;
        }
        w->pending -= 32;
    }
}

void bitstream_write_bits_wrap(bitstream_writer* w, uint32_t value, int n) {
    bitstream_write_bits(w, value, n);
}

void bitstream_write_ue(bitstream_writer* w, uint32_t value) {
    uint64_t v = static_cast<uint64_t>(value) + 1;
    // k is the index of the highest set bit of v. Value 4 gives v 5 and k 2, written as 00 then
    // 101; value 0 gives k 0 and a single 1 bit, and skips the first write because a width of 0 is
    // not allowed.
    int k = 63 - __builtin_clzll(v);
    if (k > 0) {
        // k zeros, then the k + 1 bits of v (at most 32 each).
        bitstream_write_bits(w, 0, k);
    }
    bitstream_write_bits(w, static_cast<uint32_t>(v), k + 1);
}

void bitstream_write_se(bitstream_writer* w, int32_t value) {
    // The code number of a signed value: 2v - 1 for v > 0, -2v for v <= 0.
    int64_t v = value;
    uint64_t code = v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v);
    // Only the lowest int32_t reaches this cap: its code would be 2^32. Capped, it reads back as
    // -2147483647.
    if (code > 0xFFFFFFFEull) {
        code = 0xFFFFFFFEull;
    }
    bitstream_write_ue(w, static_cast<uint32_t>(code));
}

void bitstream_writer_align(bitstream_writer* w, int fill_bit) {
    while (bitstream_bits_written(w) % 8 != 0) {
        bitstream_write_bits(w, fill_bit ? 1 : 0, 1);
    }
}

// Stores the pending bits padded with zeros to a whole byte, but leaves buf_used and pending
// alone. Flushing twice is therefore harmless, and writing may go on afterwards: the next full
// word overwrites the same bytes. If the bytes do not all fit, none are stored.
void bitstream_writer_flush(bitstream_writer* w) {
    if (w->pending == 0) {
        return;
    }
    uint32_t word = static_cast<uint32_t>(w->cache << (32 - w->pending));
    size_t bytes = static_cast<size_t>((w->pending + 7) / 8);
    if (w->buf_used + bytes > w->buf_len) {
        w->overflow = true;
        return;
    }
    for (size_t i = 0; i < bytes; ++i) {
        w->buf[w->buf_used + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    }
}

int64_t bitstream_bits_written(const bitstream_writer* w) {
    return 8 * static_cast<int64_t>(w->buf_used) + w->pending;
}

// --- bit buffer -----------------------------------------------------------------

struct bitbuffer {
    uint8_t* buf;
    size_t num_bytes;
    int64_t bits_used;
    bool overflow;
};

bitbuffer* bitbuffer_create(size_t bytes) {
    // Rounded up to a multiple of 8, so a request for 13 bytes gets 16. Header, data and the
    // marker byte share one allocation, which a single free releases.
    size_t capacity = (bytes + 7) & ~static_cast<size_t>(7);
    void* mem = vn_malloc(sizeof(bitbuffer) + capacity + 1, "media bitbuffer");
    vn_media_assert(mem != nullptr, "bb");
    bitbuffer* bb = static_cast<bitbuffer*>(mem);
    bb->buf = static_cast<uint8_t*>(mem) + sizeof(bitbuffer);
    bb->num_bytes = capacity;
    bb->bits_used = 0;
    bb->overflow = false;
    memset(bb->buf, 0, capacity);
    bb->buf[capacity] = END_MARKER_BYTE;
    vn_media_assert(bb->buf[bb->num_bytes] == END_MARKER_BYTE,
                    "bb->buf[bb->num_bytes]==END_MARKER_BYTE");
    return bb;
}

void bitbuffer_destroy(bitbuffer* bb) {
    if (!bb) {
        return;
    }
    vn_media_assert(bb->buf[bb->num_bytes] == END_MARKER_BYTE,
                    "bb->buf[bb->num_bytes]==END_MARKER_BYTE");
    bb->buf[bb->num_bytes] = DEAD_MARKER_BYTE;
    vn_free(bb);
}

void bitbuffer_reset(bitbuffer* bb) {
    vn_media_assert(bb->buf[bb->num_bytes] == END_MARKER_BYTE,
                    "bitbuffer->buf[bitbuffer->num_bytes]==END_MARKER_BYTE");
    // The old bytes stay in place. That works because appending writes zeros as well as ones; bits
    // beyond bits_used carry no meaning.
    bb->bits_used = 0;
    bb->overflow = false;
}

size_t bitbuffer_num_bytes(const bitbuffer* bb) {
    return static_cast<size_t>((bb->bits_used + 7) / 8);
}

uint8_t* bitbuffer_get_data(bitbuffer* bb) {
    return bb->buf;
}

bool bitbuffer_overflowed(const bitbuffer* bb) {
    return bb->overflow;
}

int64_t bitbuffer_bits_used(const bitbuffer* bb) {
    return bb->bits_used;
}

// Appends the source bits from start up to, but not including, end. A range that does not fit is
// refused as a whole and sets the overflow flag, which stays until a reset.
void bitbuffer_append_bits(bitbuffer* bb, const uint8_t* source, uint32_t start, uint32_t end) {
    vn_media_assert(start <= end, "start_bit_offset<=end_bit_offset");
    int64_t capacity_bits = 8 * static_cast<int64_t>(bb->num_bytes);
    if (bb->bits_used + (end - start) > capacity_bits) {
        bb->overflow = true;
        return;
    }
    size_t source_bytes = (static_cast<size_t>(end) + 7) / 8;
    while (start < end) {
        int64_t used = bb->bits_used;
        // Goes bit by bit until the destination is byte aligned, and again near the end, where a
        // four-byte store would run over the end marker.
        if (used % 8 != 0 || capacity_bits - used < 32) {
            int bit = (source[start / 8] >> (7 - start % 8)) & 1;
            uint8_t& dst = bb->buf[used / 8];
            uint8_t mask = static_cast<uint8_t>(0x80 >> (used % 8));
            dst = bit ? static_cast<uint8_t>(dst | mask) : static_cast<uint8_t>(dst & ~mask);
            ++start;
            ++bb->bits_used;
            continue;
        }
        uint32_t word = 0;
        for (size_t i = 0; i < 4; ++i) {
            size_t at = start / 8 + i;
            word = word << 8 | (at < source_bytes ? source[at] : 0);
        }
        word <<= start % 8;
        uint8_t* out = bb->buf + used / 8;
        out[0] = static_cast<uint8_t>(word >> 24);
        out[1] = static_cast<uint8_t>(word >> 16);
        out[2] = static_cast<uint8_t>(word >> 8);
        out[3] = static_cast<uint8_t>(word);
        // After a shift of up to 7 bits the word still holds 25 good bits. Taking 24 keeps the
        // destination byte aligned for the next round. Copying bits 5 to 40 into an empty buffer
        // takes 24, then 11.
        uint32_t step = end - start < 24 ? end - start : 24;
        start += step;
        bb->bits_used += step;
    }
    vn_media_assert(bb->buf[bb->num_bytes] == END_MARKER_BYTE,
                    "bb->buf[bb->num_bytes]==END_MARKER_BYTE");
}
