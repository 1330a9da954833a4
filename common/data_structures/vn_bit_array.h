// Bit array over caller memory of (num_bits + 7) / 8 bytes. Bit i is bit
// i % 8 (from the least significant) of byte i / 8. Out-of-range bits print
// a line and change nothing. Not thread-safe.
#pragma once

#include <cstdint>

class TextWriter;

struct vn_bit_array {
    uint8_t* data;      // owned by the caller
    uint32_t num_bits;  // never 0
};

void vn_bit_array_init(vn_bit_array* ba, uint8_t* memory, uint32_t num_bits);  // clears the memory
void vn_bit_array_set(vn_bit_array* ba, uint32_t bit);
void vn_bit_array_clear(vn_bit_array* ba, uint32_t bit);
bool vn_bit_array_check(const vn_bit_array* ba, uint32_t bit);
bool vn_bit_array_check_and_clear(vn_bit_array* ba, uint32_t bit);
bool vn_bit_array_any_set(const vn_bit_array* ba);
bool vn_bit_array_check_any_in_range(const vn_bit_array* ba, uint32_t first, uint32_t last);
void vn_bit_array_clear_range(vn_bit_array* ba, uint32_t first, uint32_t last);
void vn_bit_array_clear_all(vn_bit_array* ba);
uint32_t vn_bit_array_length(const vn_bit_array* ba);
void vn_bit_array_print(TextWriter* writer, const vn_bit_array* ba);
void vn_bit_array_print(const vn_bit_array* ba);  // standard output, then "\n"
