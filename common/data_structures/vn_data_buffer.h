// Big-endian byte buffer over caller memory. Writes keep counting after an
// overflow: once a write did not fit, every write answers false until reset
// (sticky), so a writer can check only the last result. Reads never pass the
// data size. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

struct vn_data_buffer {
    uint8_t* memory;  // owned by the caller
    uint32_t capacity;
    uint32_t data_size;      // bytes held
    uint64_t required_size;  // bytes asked for since init or reset
    uint32_t read_position;
};

void vn_data_buffer_init(vn_data_buffer* b, void* memory, uint32_t capacity, uint32_t data_size);
void vn_data_buffer_reset(vn_data_buffer* b);
uint32_t vn_data_buffer_length(const vn_data_buffer* b);
uint32_t vn_data_buffer_space_left(const vn_data_buffer* b);
uint64_t vn_data_buffer_required_length(const vn_data_buffer* b);
bool vn_data_buffer_overflowed(const vn_data_buffer* b);

bool vn_data_buffer_append(vn_data_buffer* b, const void* data, size_t length);
bool vn_data_buffer_put_bytes(vn_data_buffer* b, const void* data, size_t length);
bool vn_data_buffer_put_u8(vn_data_buffer* b, uint8_t value);
bool vn_data_buffer_put_u16(vn_data_buffer* b, uint16_t value);
bool vn_data_buffer_put_u32(vn_data_buffer* b, uint32_t value);
bool vn_data_buffer_put_u64(vn_data_buffer* b, uint64_t value);
bool vn_data_buffer_put_skip(vn_data_buffer* b, size_t n);

bool vn_data_buffer_read_u8(vn_data_buffer* b, uint8_t* out);
bool vn_data_buffer_read_u16(vn_data_buffer* b, uint16_t* out);
bool vn_data_buffer_read_u32(vn_data_buffer* b, uint32_t* out);
bool vn_data_buffer_read_u64(vn_data_buffer* b, uint64_t* out);
bool vn_data_buffer_read(vn_data_buffer* b, void* out, size_t n);
bool vn_data_buffer_read_pointer(vn_data_buffer* b, const uint8_t** out, size_t n);
bool vn_data_buffer_skip(vn_data_buffer* b, size_t n);
