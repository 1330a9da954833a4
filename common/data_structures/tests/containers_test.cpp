/*
 * Tests the data buffer and the bit array on small memory blocks owned by the test, so the raw
 * bytes can be inspected next to the results of the calls. The buffer cases cover lasting
 * overflow, byte order and limits on reading; the bit array cases cover indexes outside the array,
 * ranges and printing. Messages to stdout are captured and compared word for word, and the two
 * death tests expect init to abort on sizes it cannot accept.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/data_structures/vn_bit_array.h"
#include "common/data_structures/vn_data_buffer.h"
#include "common/text_utils/text_writer.h"

namespace {

TEST(DataBuffer, OverflowIsSticky) {
    uint8_t memory[4];
    vn_data_buffer b;
    vn_data_buffer_init(&b, memory, sizeof memory, 0);
    EXPECT_TRUE(vn_data_buffer_put_u16(&b, 0x1234));
    EXPECT_FALSE(vn_data_buffer_put_u32(&b, 0xAABBCCDD));
    EXPECT_EQ(vn_data_buffer_length(&b), 2u);
    EXPECT_EQ(vn_data_buffer_required_length(&b), 6u);
    EXPECT_FALSE(vn_data_buffer_put_u8(&b, 0x56));  // fits and is stored, still false
    EXPECT_EQ(vn_data_buffer_length(&b), 3u);
    // The refused u32 left no gap; the byte follows the u16 directly.
    EXPECT_EQ(memory[2], 0x56);
    EXPECT_TRUE(vn_data_buffer_overflowed(&b));
    vn_data_buffer_reset(&b);
    EXPECT_FALSE(vn_data_buffer_overflowed(&b));
    EXPECT_TRUE(vn_data_buffer_put_u32(&b, 0x01020304));
    EXPECT_EQ(vn_data_buffer_space_left(&b), 0u);
}

TEST(DataBuffer, WritesAndReadsBigEndian) {
    uint8_t memory[32];
    vn_data_buffer b;
    vn_data_buffer_init(&b, memory, sizeof memory, 0);
    EXPECT_TRUE(vn_data_buffer_put_u8(&b, 0x01));
    EXPECT_TRUE(vn_data_buffer_put_u16(&b, 0x0203));
    EXPECT_TRUE(vn_data_buffer_put_u32(&b, 0x04050607));
    EXPECT_TRUE(vn_data_buffer_put_u64(&b, 0x08090A0B0C0D0E0FULL));
    EXPECT_TRUE(vn_data_buffer_append(&b, "xy", 2));
    EXPECT_TRUE(vn_data_buffer_put_skip(&b, 1));
    // The integers take 1 + 2 + 4 + 8 = 15 bytes, and "xy" and the reserved byte make 18. Their
    // constants run from 01 to 0F, so the comparison below holds only if the high byte goes first.
    EXPECT_EQ(vn_data_buffer_length(&b), 18u);
    const uint8_t want[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(memory, want, 15), 0);

    uint8_t v8;
    uint16_t v16;
    uint32_t v32;
    uint64_t v64;
    ASSERT_TRUE(vn_data_buffer_read_u8(&b, &v8));
    ASSERT_TRUE(vn_data_buffer_read_u16(&b, &v16));
    ASSERT_TRUE(vn_data_buffer_read_u32(&b, &v32));
    ASSERT_TRUE(vn_data_buffer_read_u64(&b, &v64));
    EXPECT_EQ(v8, 0x01);
    EXPECT_EQ(v16, 0x0203);
    EXPECT_EQ(v32, 0x04050607u);
    EXPECT_EQ(v64, 0x08090A0B0C0D0E0FULL);
    const uint8_t* p = nullptr;
    ASSERT_TRUE(vn_data_buffer_read_pointer(&b, &p, 2));
    EXPECT_EQ(std::memcmp(p, "xy", 2), 0);
    EXPECT_FALSE(vn_data_buffer_read_u16(&b, &v16));  // one byte left
    // A failed read does not move the cursor, so the last byte is still there.
    EXPECT_TRUE(vn_data_buffer_skip(&b, 1));
    EXPECT_FALSE(vn_data_buffer_read_u8(&b, &v8));
}

TEST(DataBuffer, ReadsNeverPassTheData) {
    uint8_t memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vn_data_buffer b;
    // Only 3 of the 8 bytes count as data, so reading 4 must fail although the memory is there.
    vn_data_buffer_init(&b, memory, sizeof memory, 3);
    uint8_t out[8];
    EXPECT_FALSE(vn_data_buffer_read(&b, out, 4));
    EXPECT_FALSE(vn_data_buffer_skip(&b, SIZE_MAX));
    const uint8_t* p;
    // Where size_t has 64 bits, 2^40 cut down to 32 bits would be 0 and would seem to fit.
    EXPECT_FALSE(vn_data_buffer_read_pointer(&b, &p, size_t(1) << 40));
    EXPECT_TRUE(vn_data_buffer_read(&b, out, 3));
    EXPECT_FALSE(vn_data_buffer_put_skip(&b, SIZE_MAX));  // far too large, counted, not stored
    EXPECT_TRUE(vn_data_buffer_overflowed(&b));
}

TEST(DataBufferDeathTest, InitRejectsDataBeyondCapacity) {
    uint8_t memory[2];
    vn_data_buffer b;
    // The text is matched against what the dying child process writes to stderr.
    EXPECT_DEATH(vn_data_buffer_init(&b, memory, 2, 3), "dataSize <= buffer_size");
}

TEST(BitArray, SetsChecksAndReportsOutOfRange) {
    // Starts with ones to prove that init clears the bits.
    uint8_t memory[2] = {0xFF, 0xFF};
    vn_bit_array ba;
    vn_bit_array_init(&ba, memory, 10);
    EXPECT_EQ(memory[0], 0);
    EXPECT_FALSE(vn_bit_array_any_set(&ba));
    vn_bit_array_set(&ba, 9);
    EXPECT_TRUE(vn_bit_array_check(&ba, 9));
    // Bit 9 is bit 1 of the second byte, hence 0x02.
    EXPECT_EQ(memory[1], 0x02);
    EXPECT_TRUE(vn_bit_array_any_set(&ba));
    testing::internal::CaptureStdout();
    // Index 10 is one past the end: the call reports it and leaves memory alone, as the 0x02 check
    // below shows.
    vn_bit_array_set(&ba, 10);
    EXPECT_FALSE(vn_bit_array_check(&ba, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vn_bit_array: trying to set bit 10 in bit array length 10\n"
              "vn_bit_array: trying to check bit 10 in bit array length 10\n");
    EXPECT_EQ(memory[1], 0x02);
    EXPECT_TRUE(vn_bit_array_check_and_clear(&ba, 9));
    EXPECT_FALSE(vn_bit_array_check_and_clear(&ba, 9));
    EXPECT_EQ(vn_bit_array_length(&ba), 10u);
}

TEST(BitArray, AnySetIgnoresBitsOutsideTheArray) {
    uint8_t memory[2] = {0, 0};
    vn_bit_array ba;
    vn_bit_array_init(&ba, memory, 10);
    memory[1] = 0xFC;  // bits 10-15 are not part of the array
    EXPECT_FALSE(vn_bit_array_any_set(&ba));
}

TEST(BitArray, RangeOperationsClampAndReport) {
    uint8_t memory[2];
    vn_bit_array ba;
    vn_bit_array_init(&ba, memory, 12);
    vn_bit_array_set(&ba, 3);
    vn_bit_array_set(&ba, 11);
    // Both ends belong to the range; 4 to 10 just misses the set bits 3 and 11.
    EXPECT_TRUE(vn_bit_array_check_any_in_range(&ba, 3, 3));
    EXPECT_FALSE(vn_bit_array_check_any_in_range(&ba, 4, 10));
    EXPECT_TRUE(vn_bit_array_check_any_in_range(&ba, 4, 500));  // clamped to bit 11
    EXPECT_FALSE(vn_bit_array_check_any_in_range(&ba, 5, 4));   // last below first
    vn_bit_array_clear_range(&ba, 4, UINT32_MAX);
    EXPECT_FALSE(vn_bit_array_check(&ba, 11));
    EXPECT_TRUE(vn_bit_array_check(&ba, 3));
    testing::internal::CaptureStdout();
    // A first bit beyond the array is reported and matches nothing, whereas a last bit beyond it
    // is clamped.
    EXPECT_FALSE(vn_bit_array_check_any_in_range(&ba, 12, 13));
    vn_bit_array_clear_range(&ba, 20, 21);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vn_bit_array: trying to check any bits starting at 12 in bit array length 12\n"
              "vn_bit_array: trying to clear any bits starting at 20 in bit array length 12\n");
    vn_bit_array_clear_all(&ba);
    EXPECT_FALSE(vn_bit_array_any_set(&ba));
}

TEST(BitArray, PrintsBitsInOrder) {
    uint8_t memory[1];
    vn_bit_array ba;
    vn_bit_array_init(&ba, memory, 5);
    vn_bit_array_set(&ba, 0);
    vn_bit_array_set(&ba, 3);
    FixedTextBuffer<16> out;
    vn_bit_array_print(&out, &ba);
    // Bit 0 comes first, so the text reads in index order and not like a binary number.
    EXPECT_STREQ(out.text(), "10010");
    testing::internal::CaptureStdout();
    vn_bit_array_print(&ba);
    // Buffered output has to reach the capture before it is read; this form also ends the line.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "10010\n");
}

TEST(BitArrayDeathTest, ZeroBitsAsserts) {
    uint8_t memory[1];
    vn_bit_array ba;
    EXPECT_DEATH(vn_bit_array_init(&ba, memory, 0), "num_bits");
}

}  // namespace
