/*
 * Keeps a bounded byte buffer in memory that the caller supplies, with big-endian writes appended
 * at the end and reads taken from a separate cursor. Writes go through put and copying reads
 * through take, so the bounds checks sit in those two, apart from the pointer read, which repeats
 * the check. The rule read_position <= data_size <= capacity keeps the unsigned subtractions from
 * wrapping. vn_data_buffer_init must run before other calls; a reset starts over in the same
 * memory.
 */
#include "common/data_structures/vn_data_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Works in builds with NDEBUG too, where the standard assert would vanish.
[[noreturn]] void dataBufferAssertionFailed(const char* expression) {
    std::fprintf(stderr, "assertion failed: %s (vn_data_buffer)\n", expression);
    std::abort();
}

// Stores n bytes (or reserves them when data is null) if they fit; counts
// them in either case so that one overflow makes every later answer false.
bool put(vn_data_buffer* b, const void* data, size_t n) {
    b->required_size += n;
    // Comparing with the room left avoids adding n to data_size, so even n == SIZE_MAX cannot wrap
    // past the check.
    if (n <= size_t(b->capacity - b->data_size)) {
        if (data && n) std::memcpy(b->memory + b->data_size, data, n);
        b->data_size += uint32_t(n);
    }
    // With capacity 4, a stored u16 and a refused u32 leave data_size 2 and required_size 6; a
    // following u8 is stored, but 3 < 7 still gives false.
    return b->data_size >= b->required_size;
}

bool take(vn_data_buffer* b, void* out, size_t n) {
    if (n > size_t(b->data_size - b->read_position)) return false;
    // A null out only moves the cursor, which is how skip works.
    if (out && n) std::memcpy(out, b->memory + b->read_position, n);
    b->read_position += uint32_t(n);
    return true;
}

}  // namespace

void vn_data_buffer_init(vn_data_buffer* b, void* memory, uint32_t capacity, uint32_t dataSize) {
    uint32_t buffer_size = capacity;
    if (!(dataSize <= buffer_size)) dataBufferAssertionFailed("dataSize <= buffer_size");
    b->memory = static_cast<uint8_t*>(memory);
    b->capacity = capacity;
    b->data_size = dataSize;
    b->required_size = 0;
    b->read_position = 0;
}

// Memory contents and capacity stay as they are; pointers from earlier pointer reads will see
// later writes.
void vn_data_buffer_reset(vn_data_buffer* b) {
    b->data_size = 0;
    b->required_size = 0;
    b->read_position = 0;
}

uint32_t vn_data_buffer_length(const vn_data_buffer* b) {
    return b->data_size;
}
uint32_t vn_data_buffer_space_left(const vn_data_buffer* b) {
    return b->capacity - b->data_size;
}
uint64_t vn_data_buffer_required_length(const vn_data_buffer* b) {
    return b->required_size;
}
bool vn_data_buffer_overflowed(const vn_data_buffer* b) {
    return b->data_size < b->required_size;
}

bool vn_data_buffer_append(vn_data_buffer* b, const void* data, size_t length) {
    return put(b, data, length);
}
bool vn_data_buffer_put_bytes(vn_data_buffer* b, const void* data, size_t length) {
    return put(b, data, length);
}

bool vn_data_buffer_put_u8(vn_data_buffer* b, uint8_t value) {
    return put(b, &value, 1);
}

bool vn_data_buffer_put_u16(vn_data_buffer* b, uint16_t value) {
    uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    return put(b, bytes, 2);
}

bool vn_data_buffer_put_u32(vn_data_buffer* b, uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                        uint8_t(value)};
    return put(b, bytes, 4);
}

bool vn_data_buffer_put_u64(vn_data_buffer* b, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (56 - 8 * i));
    return put(b, bytes, 8);
}

// The reserved bytes keep whatever the memory held before.
bool vn_data_buffer_put_skip(vn_data_buffer* b, size_t n) {
    return put(b, nullptr, n);
}

bool vn_data_buffer_read_u8(vn_data_buffer* b, uint8_t* out) {
    return take(b, out, 1);
}

bool vn_data_buffer_read_u16(vn_data_buffer* b, uint16_t* out) {
    uint8_t bytes[2];
    if (!take(b, bytes, 2)) return false;
    *out = uint16_t(bytes[0] << 8 | bytes[1]);
    return true;
}

bool vn_data_buffer_read_u32(vn_data_buffer* b, uint32_t* out) {
    uint8_t bytes[4];
    if (!take(b, bytes, 4)) return false;
    *out = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

bool vn_data_buffer_read_u64(vn_data_buffer* b, uint64_t* out) {
    uint8_t bytes[8];
    if (!take(b, bytes, 8)) return false;
    uint64_t v = 0;
    for (uint8_t byte : bytes) v = v << 8 | byte;
    *out = v;
    return true;
}

bool vn_data_buffer_read(vn_data_buffer* b, void* out, size_t n) {
    return take(b, out, n);
}

// Hands out a pointer into the buffer instead of a copy, so it lives only as long as the memory,
// and what it shows changes when those bytes are rewritten.
bool vn_data_buffer_read_pointer(vn_data_buffer* b, const uint8_t** out, size_t n) {
    if (n > size_t(b->data_size - b->read_position)) return false;
    *out = b->memory + b->read_position;
    b->read_position += uint32_t(n);
    return true;
}

bool vn_data_buffer_skip(vn_data_buffer* b, size_t n) {
    return take(b, nullptr, n);
}
