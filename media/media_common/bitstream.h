// Most-significant-bit-first bit streams with unsigned and signed
// Exp-Golomb codes, and a bit buffer that collects runs of bits. The caller
// owns every record; none is thread-safe.
//
// The reader never reads outside its input: past the end it yields zero bits
// and reports the overrun. A code with 32 or more leading zeros is an error
// (see each reader function). The writer never writes outside its buffer:
// bits that do not fit are dropped and reported.
#pragma once

#include <cstddef>
#include <cstdint>

struct bitstream_reader {
    const uint8_t* data;
    int64_t length;       // bits
    size_t length_bytes;  // bytes that may be read
    size_t position;      // byte position of the next 32-bit word to load
    uint64_t cache;       // the lowest "available" bits are the next bits
    int available;        // more than 32 after every operation
    bool overrun;         // read past the end, or a code of 32+ leading zeros
};

void bitstream_reader_init(bitstream_reader* r, const uint8_t* data, int64_t length_bits);
uint32_t bitstream_read_bits(bitstream_reader* r, int n);  // n 1..32
void bitstream_skip_bits(bitstream_reader* r, int n);      // n 1..32
// Unsigned code; the maximum when larger or on an error code.
uint32_t bitstream_read_ue_max(bitstream_reader* r, uint32_t maximum);
// As above and sets *overflow (never clears it) when the value exceeds the
// maximum or the code is an error.
uint32_t bitstream_read_ue_checked(bitstream_reader* r, uint32_t maximum, bool* overflow);
// Signed code; 0 on an error code.
int32_t bitstream_read_se(bitstream_reader* r);
// Skips bits until the bits read are a multiple of n.
void bitstream_reader_align(bitstream_reader* r, int n);
int64_t bitstream_bits_left(const bitstream_reader* r);  // negative after an overrun
int64_t bitstream_bits_read(const bitstream_reader* r);
bool bitstream_reader_overrun(const bitstream_reader* r);

struct bitstream_writer {
    uint8_t* buf;
    size_t buf_len;   // bytes
    size_t buf_used;  // whole 32-bit words stored so far x 4
    uint64_t cache;   // pending bits in the low end
    int pending;      // 0..31 between operations
    bool overflow;    // bits were dropped for lack of room
};

void bitstream_writer_init(bitstream_writer* w, uint8_t* buffer, size_t length);
// Appends the n low bits of value (higher bits are ignored), n 1..32.
void bitstream_write_bits(bitstream_writer* w, uint32_t value, int n);
void bitstream_write_bits_wrap(bitstream_writer* w, uint32_t value, int n);
void bitstream_write_ue(bitstream_writer* w, uint32_t value);  // 0..2^32-2
void bitstream_write_se(bitstream_writer* w, int32_t value);   // -(2^31-1)..2^31-1
void bitstream_writer_align(bitstream_writer* w, int fill_bit);
// Stores the pending bits left-aligned after the stored words (not counted).
void bitstream_writer_flush(bitstream_writer* w);
int64_t bitstream_bits_written(const bitstream_writer* w);

typedef struct bitbuffer bitbuffer;

// Capacity rounded up to a multiple of 8 bytes; fatal ("bb") when it cannot
// be made.
bitbuffer* bitbuffer_create(size_t bytes);
void bitbuffer_destroy(bitbuffer* bb);
void bitbuffer_reset(bitbuffer* bb);
size_t bitbuffer_num_bytes(const bitbuffer* bb);
uint8_t* bitbuffer_get_data(bitbuffer* bb);
bool bitbuffer_overflowed(const bitbuffer* bb);
int64_t bitbuffer_bits_used(const bitbuffer* bb);
// Appends source bits start..end-1 (bit 0 = the top bit of byte 0); reads
// no source byte beyond bit end-1. When they do not fit, sets the overflow
// flag and appends nothing.
void bitbuffer_append_bits(bitbuffer* bb, const uint8_t* source, uint32_t start_bit,
                           uint32_t end_bit);
