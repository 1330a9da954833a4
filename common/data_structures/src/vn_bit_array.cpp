/*
 * Implements a bit array over memory that the caller supplies. Bit n sits in byte n / 8 at
 * position n % 8, counted from the lowest bit. vn_bit_array_init has to come first; the other
 * public functions abort when the length is zero. An index past the end is not fatal: it is
 * reported on standard output and the call changes nothing or returns false.
 */
#include "common/data_structures/vn_bit_array.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"

namespace {

[[noreturn]] void bitArrayAssertionFailed(const char* expression) {
    std::fprintf(stderr, "assertion failed: %s (vn_bit_array)\n", expression);
    std::abort();
}

// Does not depend on NDEBUG, so the check also runs in release builds.
#define BA_ASSERT(expression) ((expression) ? (void)0 : bitArrayAssertionFailed(#expression))

inline uint32_t byteCount(const vn_bit_array* ba) {
    // Rounds up to whole bytes: 10 bits give 17 / 8 = 2.
    return (ba->num_bits + 7) / 8;
}

// The action is only used as wording in the message.
bool inRange(const vn_bit_array* ba, uint32_t bit, const char* action) {
    if (bit < ba->num_bits) return true;
    vn_stdout_printf("vn_bit_array: trying to %s bit %u in bit array length %u\n", action, bit,
                     ba->num_bits);
    return false;
}

}  // namespace

// Only the pointer is kept, so memory must hold the length rounded up to whole bytes and outlive
// the array.
void vn_bit_array_init(vn_bit_array* ba, uint8_t* memory, uint32_t num_bits) {
    BA_ASSERT(num_bits);
    ba->data = memory;
    ba->num_bits = num_bits;
    std::memset(memory, 0, byteCount(ba));
}

void vn_bit_array_set(vn_bit_array* ba, uint32_t bit) {
    BA_ASSERT(ba->num_bits);
    // Bit 10 is in byte 1 under the mask 1 << 2 = 4; the other bits of that byte stay as they are.
    if (inRange(ba, bit, "set")) ba->data[bit / 8] = uint8_t(ba->data[bit / 8] | (1u << (bit % 8)));
}

void vn_bit_array_clear(vn_bit_array* ba, uint32_t bit) {
    BA_ASSERT(ba->num_bits);
    if (inRange(ba, bit, "clear"))
        ba->data[bit / 8] = uint8_t(ba->data[bit / 8] & ~(1u << (bit % 8)));
}

bool vn_bit_array_check(const vn_bit_array* ba, uint32_t bit) {
    BA_ASSERT(ba->num_bits);
    if (!inRange(ba, bit, "check")) return false;
    return (ba->data[bit / 8] >> (bit % 8)) & 1u;
}

// The read and the clear are separate plain accesses, so threads sharing an array need their own
// locking.
bool vn_bit_array_check_and_clear(vn_bit_array* ba, uint32_t bit) {
    BA_ASSERT(ba->num_bits);
    if (!inRange(ba, bit, "check and clear")) return false;
    bool was = (ba->data[bit / 8] >> (bit % 8)) & 1u;
    ba->data[bit / 8] = uint8_t(ba->data[bit / 8] & ~(1u << (bit % 8)));
    return was;
}

bool vn_bit_array_any_set(const vn_bit_array* ba) {
    BA_ASSERT(ba->num_bits);
    uint32_t whole = ba->num_bits / 8;
    for (uint32_t i = 0; i < whole; ++i)
        if (ba->data[i]) return true;
    uint32_t rest = ba->num_bits % 8;
    // Only the bits that belong to the array count in the last byte. With 10 bits, whole is 1,
    // rest is 2 and the mask is 3.
    if (rest) return (ba->data[whole] & ((1u << rest) - 1)) != 0;
    return false;
}

// Both ends are included. A start past the end is reported, while a last bit past the end is
// quietly lowered to the final one. A first above last finds nothing.
bool vn_bit_array_check_any_in_range(const vn_bit_array* ba, uint32_t first, uint32_t last) {
    BA_ASSERT(ba->num_bits);
    if (first >= ba->num_bits) {
        vn_stdout_printf(
            "vn_bit_array: trying to check any bits starting at %u in bit array length %u\n", first,
            ba->num_bits);
        return false;
    }
    if (last >= ba->num_bits) last = ba->num_bits - 1;
    for (uint32_t bit = first; bit <= last && bit >= first; ++bit)
        if ((ba->data[bit / 8] >> (bit % 8)) & 1u) return true;
    return false;
}

void vn_bit_array_clear_range(vn_bit_array* ba, uint32_t first, uint32_t last) {
    BA_ASSERT(ba->num_bits);
    if (first >= ba->num_bits) {
        vn_stdout_printf(
            "vn_bit_array: trying to clear any bits starting at %u in bit array length %u\n", first,
            ba->num_bits);
        return;
    }
    // In an array of 10 bits, clearing 8 to 20 therefore clears bits 8 and 9.
    if (last >= ba->num_bits) last = ba->num_bits - 1;
    for (uint32_t bit = first; bit <= last && bit >= first; ++bit)
        ba->data[bit / 8] = uint8_t(ba->data[bit / 8] & ~(1u << (bit % 8)));
}

void vn_bit_array_clear_all(vn_bit_array* ba) {
    BA_ASSERT(ba->num_bits);
    std::memset(ba->data, 0, byteCount(ba));
}

uint32_t vn_bit_array_length(const vn_bit_array* ba) {
    BA_ASSERT(ba->num_bits);
    return ba->num_bits;
}

void vn_bit_array_print(TextWriter* writer, const vn_bit_array* ba) {
    BA_ASSERT(ba->num_bits);
    // Bit 0 comes first, so the output reads in the reverse of the usual binary notation: four
    // bits with only bit 0 set print as 1000.
    for (uint32_t bit = 0; bit < ba->num_bits; ++bit)
        writer->printf("%u", unsigned((ba->data[bit / 8] >> (bit % 8)) & 1u));
}

void vn_bit_array_print(const vn_bit_array* ba) {
    BA_ASSERT(ba->num_bits);
    for (uint32_t bit = 0; bit < ba->num_bits; ++bit)
        vn_stdout_printf("%u", unsigned((ba->data[bit / 8] >> (bit % 8)) & 1u));
    vn_stdout_printf("\n");
}
