/*
 * Checks the bit reader, the bit writer, their Exp-Golomb codes and the append-only bit buffer
 * against hand-worked patterns and random round trips. Bits run from the most significant end of
 * each byte. Data goes through a writer, is flushed so that the last partial word reaches the
 * buffer, and is then read back by a reader that is given its length in bits. Overrun and overflow
 * are reported through flags, so the tests look at both the returned values and those flags.
 */
#include "media/media_common/bitstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The written bits as a '0'/'1' text.
std::string bits_of(const uint8_t* data, int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) {
        // Bit 10, for example, is in byte 1 at shift 5, the third bit from the top.
        s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    }
    return s;
}

TEST(BitstreamReader, ReadsMostSignificantBitFirst) {
    const uint8_t data[] = {0xA5, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    bitstream_reader r;
    bitstream_reader_init(&r, data, 80);
    EXPECT_EQ(bitstream_read_bits(&r, 4), 0xAu);
    EXPECT_EQ(bitstream_read_bits(&r, 4), 0x5u);
    EXPECT_EQ(bitstream_read_bits(&r, 8), 0xFFu);
    EXPECT_EQ(bitstream_read_bits(&r, 32), 0x12345678u);
    EXPECT_EQ(bitstream_bits_read(&r), 48);
    EXPECT_EQ(bitstream_bits_left(&r), 32);
    // Skipping 3 bits moves from 48 to 51, and aligning to 8 goes on to 56, which is the start of
    // byte 7, 0xBC.
    bitstream_skip_bits(&r, 3);
    bitstream_reader_align(&r, 8);
    EXPECT_EQ(bitstream_read_bits(&r, 8), 0xBCu);
    EXPECT_FALSE(bitstream_reader_overrun(&r));
}

TEST(BitstreamReader, PastTheEndYieldsZerosAndReportsIt) {
    const uint8_t data[] = {0xFF, 0xFF, 0xFF};
    bitstream_reader r;
    bitstream_reader_init(&r, data, 20);  // the last 4 bits of the input are not part of it
    EXPECT_EQ(bitstream_read_bits(&r, 16), 0xFFFFu);
    EXPECT_FALSE(bitstream_reader_overrun(&r));
    EXPECT_EQ(bitstream_read_bits(&r, 4), 0xFu);
    // Consuming exactly the last bit is not an overrun; only asking for more is.
    EXPECT_FALSE(bitstream_reader_overrun(&r));
    EXPECT_EQ(bitstream_bits_left(&r), 0);
    EXPECT_EQ(bitstream_read_bits(&r, 32), 0u);  // byte 2's low nibble is not part of the input
    EXPECT_TRUE(bitstream_reader_overrun(&r));
    EXPECT_LT(bitstream_bits_left(&r), 0);
    // Reading on after the end has to stay harmless and keep giving zeros, however often it is
    // repeated.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bitstream_read_bits(&r, 32), 0u);
    }
    bitstream_reader empty;
    // A null pointer is acceptable with a length of zero, and even a one-bit read then counts as
    // an overrun.
    bitstream_reader_init(&empty, nullptr, 0);
    EXPECT_EQ(bitstream_read_bits(&empty, 1), 0u);
    EXPECT_TRUE(bitstream_reader_overrun(&empty));
}

struct EgCase {
    int32_t value;
    const char* code;
};

TEST(ExpGolomb, UnsignedAndSignedCodeTables) {
    // The code for v is v + 1 in binary, preceded by one zero fewer than it has digits: 6 becomes
    // 7, or 111, and is written 00111.
    const EgCase unsigned_cases[] = {{0, "1"},     {1, "010"},   {2, "011"},
                                     {3, "00100"}, {6, "00111"}, {7, "0001000"}};
    // Signed values are first mapped to unsigned ones, positive v to 2v - 1 and the rest to -2v.
    // So 3 becomes 5 and is written 00110, while -2 becomes 4 and is written 00101.
    const EgCase signed_cases[] = {{0, "1"},     {1, "010"},    {-1, "011"},
                                   {2, "00100"}, {-2, "00101"}, {3, "00110"}};
    for (int is_signed = 0; is_signed < 2; ++is_signed) {
        const EgCase* cases = is_signed ? signed_cases : unsigned_cases;
        for (int i = 0; i < 6; ++i) {
            uint8_t buffer[8] = {};
            bitstream_writer w;
            bitstream_writer_init(&w, buffer, sizeof(buffer));
            if (is_signed) {
                bitstream_write_se(&w, cases[i].value);
            } else {
                bitstream_write_ue(&w, static_cast<uint32_t>(cases[i].value));
            }
            // The exact bit count limits both the text comparison and the reader, so padding in
            // the last byte plays no part.
            int64_t n = bitstream_bits_written(&w);
            bitstream_writer_flush(&w);
            EXPECT_EQ(bits_of(buffer, n), cases[i].code) << cases[i].value;
            bitstream_reader r;
            bitstream_reader_init(&r, buffer, n);
            int32_t back = is_signed ? bitstream_read_se(&r)
                                     : static_cast<int32_t>(bitstream_read_ue_max(&r, 1000));
            EXPECT_EQ(back, cases[i].value);
            // The decoder must consume the code and nothing after it, or the next field would be
            // read from the wrong place.
            EXPECT_EQ(bitstream_bits_read(&r), n);
        }
    }
}

TEST(ExpGolomb, CheckedReadClampsAndFlags) {
    uint8_t buffer[8] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof(buffer));
    bitstream_write_ue(&w, 7);
    bitstream_write_ue(&w, 4);
    bitstream_writer_flush(&w);
    bitstream_reader r;
    bitstream_reader_init(&r, buffer, 64);
    bool overflow = false;
    EXPECT_EQ(bitstream_read_ue_checked(&r, 5, &overflow), 5u);
    EXPECT_TRUE(overflow);
    // Getting 4 here shows that the clamped read still consumed the full seven-bit code of 7.
    EXPECT_EQ(bitstream_read_ue_checked(&r, 5, &overflow), 4u);
    EXPECT_TRUE(overflow);  // never cleared
}

TEST(ExpGolomb, LongCodesAndThirtyTwoZerosAreHandled) {
    uint8_t buffer[32] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof(buffer));
    bitstream_write_ue(&w, 100000);       // 16 leading zeros
    bitstream_write_ue(&w, 0xFFFFFFFEu);  // 31 leading zeros
    // Maps to 4000000000, and one more still needs 32 digits, so this code also has 31 leading
    // zeros and takes 63 bits.
    bitstream_write_se(&w, -2000000000);
    bitstream_writer_flush(&w);
    bitstream_reader r;
    bitstream_reader_init(&r, buffer, bitstream_bits_written(&w));
    EXPECT_EQ(bitstream_read_ue_max(&r, 0xFFFFFFFFu), 100000u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 0xFFFFFFFFu), 0xFFFFFFFEu);
    EXPECT_EQ(bitstream_read_se(&r), -2000000000);
    EXPECT_FALSE(bitstream_reader_overrun(&r));

    // No one bit ever ends the run of zeros. The checked read answers with its limit and the
    // signed read with 0, and both mark the reader as overrun although 64 bits were there.
    const uint8_t zeros[8] = {};
    bitstream_reader z;
    bitstream_reader_init(&z, zeros, 64);
    bool overflow = false;
    EXPECT_EQ(bitstream_read_ue_checked(&z, 9, &overflow), 9u);
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(bitstream_reader_overrun(&z));
    bitstream_reader_init(&z, zeros, 64);
    EXPECT_EQ(bitstream_read_se(&z), 0);
    EXPECT_TRUE(bitstream_reader_overrun(&z));
}

TEST(BitstreamWriter, AlignWithOnes) {
    uint8_t buffer[8] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof(buffer));
    bitstream_write_bits(&w, 0xABC, 12);
    // Four one bits fill the second byte: 1100 followed by 1111 is 0xCF.
    bitstream_writer_align(&w, 1);
    EXPECT_EQ(bitstream_bits_written(&w), 16);
    bitstream_writer_flush(&w);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[1], 0xCF);
}

TEST(BitstreamWriter, HigherValueBitsAreIgnoredAndFullBufferReported) {
    // The writer is told of 4 bytes only; the last two hold a fill pattern that would reveal a
    // write past the end.
    uint8_t buffer[6];
    memset(buffer, 0x77, sizeof(buffer));
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, 4);
    bitstream_write_bits(&w, 0xFFFF, 4);  // only 4 bits
    bitstream_write_bits(&w, 0, 28);
    // 4 + 28 bits complete a 32-bit word, which is already in the buffer without a flush.
    EXPECT_EQ(buffer[0], 0xF0);
    EXPECT_FALSE(w.overflow);
    bitstream_write_bits(&w, 0xFFFFFFFFu, 32);  // no room for a second word
    EXPECT_TRUE(w.overflow);
    // Further writes and the flush after an overflow must leave the guard bytes alone too.
    bitstream_write_bits(&w, 1, 3);
    bitstream_writer_flush(&w);
    EXPECT_EQ(buffer[4], 0x77);  // nothing written past the buffer
    EXPECT_EQ(buffer[5], 0x77);
}

TEST(Bitstream, RandomWriteReadRoundTrip) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        struct Item {
            // 0 is a plain field of n bits, 1 an unsigned and 2 a signed Exp-Golomb code; n
            // matters only for the first.
            int kind;
            uint32_t value;
            int n;
        };
        std::vector<Item> items;
        // The longest item is a 63-bit code, so 300 items need at most 18900 bits, or 2363 bytes,
        // and the writer cannot overflow.
        std::vector<uint8_t> buffer(4096);
        bitstream_writer w;
        bitstream_writer_init(&w, buffer.data(), buffer.size());
        for (int i = 0; i < 300; ++i) {
            Item item{static_cast<int>(rng() % 3), static_cast<uint32_t>(rng()),
                      1 + static_cast<int>(rng() % 32)};
            if (item.kind == 0) {
                // Reading returns just n bits, so the expected value is masked to match. A width
                // of 32 is handled apart because shifting a 32-bit value by 32 is undefined.
                item.value &= item.n == 32 ? 0xFFFFFFFFu : ((1u << item.n) - 1);
                bitstream_write_bits(&w, item.value, item.n);
            } else if (item.kind == 1) {
                // The random shift spreads the values over many magnitudes, so short codes occur
                // as well as long ones.
                item.value >>= rng() % 32;
                // Adding one to 0xFFFFFFFF would need 33 bits, beyond the 31-zero codes used here.
                if (item.value == 0xFFFFFFFFu) {
                    item.value--;
                }
                bitstream_write_ue(&w, item.value);
            } else {
                int32_t v = static_cast<int32_t>(item.value) >> (rng() % 32);
                // The minimum would map to 2 to the power of 32, which does not fit the unsigned
                // code.
                if (v == INT32_MIN) {
                    v++;
                }
                item.value = static_cast<uint32_t>(v);
                bitstream_write_se(&w, v);
            }
            items.push_back(item);
        }
        int64_t total = bitstream_bits_written(&w);
        bitstream_writer_flush(&w);
        ASSERT_FALSE(w.overflow);
        bitstream_reader r;
        bitstream_reader_init(&r, buffer.data(), total);
        for (const Item& item : items) {
            if (item.kind == 0) {
                ASSERT_EQ(bitstream_read_bits(&r, item.n), item.value);
            } else if (item.kind == 1) {
                ASSERT_EQ(bitstream_read_ue_max(&r, 0xFFFFFFFFu), item.value);
            } else {
                ASSERT_EQ(bitstream_read_se(&r), static_cast<int32_t>(item.value));
            }
        }
        // The reader was given the exact total, so a remainder of 0 means that the items used up
        // just the bits written for them.
        EXPECT_EQ(bitstream_bits_left(&r), 0);
        EXPECT_FALSE(bitstream_reader_overrun(&r));
    }
}

TEST(Bitbuffer, AppendsRunsAlignedAndNot) {
    std::mt19937 rng(99);
    std::vector<uint8_t> source(64);
    for (auto& b : source) {
        b = static_cast<uint8_t>(rng());
    }
    std::string all = bits_of(source.data(), 512);
    bitbuffer* bb = bitbuffer_create(100);  // 104 bytes
    std::string expected;
    // Together the runs are 526 bits, or 66 bytes. They land at bits 0, 8, 69, 169, 176 and 326,
    // so aligned and unaligned sources meet aligned and unaligned destinations.
    uint32_t starts[] = {0, 3, 17, 64, 100, 255};
    uint32_t lengths[] = {8, 61, 100, 7, 150, 200};
    for (int i = 0; i < 6; ++i) {
        uint32_t start = starts[i];
        uint32_t end = start + lengths[i];
        if (end > 512) {
            end = 512;
        }
        bitbuffer_append_bits(bb, source.data(), start, end);
        expected += all.substr(start, end - start);
    }
    ASSERT_FALSE(bitbuffer_overflowed(bb));
    EXPECT_EQ(bitbuffer_bits_used(bb), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(bitbuffer_num_bytes(bb), (expected.size() + 7) / 8);
    EXPECT_EQ(bits_of(bitbuffer_get_data(bb), static_cast<int64_t>(expected.size())), expected);
    bitbuffer_reset(bb);
    EXPECT_EQ(bitbuffer_num_bytes(bb), 0u);
    bitbuffer_destroy(bb);
}

TEST(Bitbuffer, OverflowAppendsNothing) {
    const uint8_t source[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bitbuffer* bb = bitbuffer_create(8);
    bitbuffer_append_bits(bb, source, 0, 60);
    // 60 + 10 exceeds the 64 bits available, so the whole run is refused and the count stays at
    // 60. The flag does not block a later run that fits.
    bitbuffer_append_bits(bb, source, 0, 10);
    EXPECT_TRUE(bitbuffer_overflowed(bb));
    EXPECT_EQ(bitbuffer_bits_used(bb), 60);
    bitbuffer_append_bits(bb, source, 0, 4);  // still fits exactly
    EXPECT_EQ(bitbuffer_bits_used(bb), 64);
    bitbuffer_destroy(bb);
}

TEST(Bitbuffer, ReadsNoSourceByteBeyondTheEndBit) {
    // A heap copy of exactly the bytes that hold the run: AddressSanitizer
    // catches a read past it.
    std::vector<uint8_t> source = {0xAB, 0xCD};
    bitbuffer* bb = bitbuffer_create(16);
    bitbuffer_append_bits(bb, source.data(), 0, 16);
    bitbuffer_append_bits(bb, source.data(), 4, 12);
    // The first 16 bits are 0xABCD; bits 4 to 11 then add the nibbles B and C, 10111100.
    EXPECT_EQ(bits_of(bitbuffer_get_data(bb), 24), "101010111100110110111100");
    bitbuffer_destroy(bb);
}

TEST(BitbufferDeathTest, DamagedEndMarkerIsFatal) {
    // This style runs the child by executing the test binary again instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With 8 data bytes, index 8 is the marker just behind them. Destroying the buffer checks it
    // and aborts.
    EXPECT_DEATH(
        {
            bitbuffer* bb = bitbuffer_create(8);
            bitbuffer_get_data(bb)[8] = 0;
            bitbuffer_destroy(bb);
        },
        "END_MARKER_BYTE");
}

}  // namespace
