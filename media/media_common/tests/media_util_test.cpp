/*
 * Checks small shared helpers: a word hash, a random generator, bounded printing, hex and option
 * parsing, GUID comparison, memory wrappers and file loading. Most tests run a table of inputs or
 * compare with a value worked out in the test itself. The memory test depends on order, since the
 * allocator is fixed by its first use.
 */
#include "media/media_common/media_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/tests/media_common_support.h"

namespace {

// A separate byte-by-byte version of the hash to compare against. Full words are read with the low
// byte first, and each of the up to three bytes left over goes through a whole step of its own.
uint32_t reference_hash(const uint8_t* p, size_t n) {
    const uint32_t m = 0x5BD1E995u;
    uint32_t h = 0xBEEF1234u;
    auto step = [&](uint32_t k) {
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = (h * m) ^ k;
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The cast keeps the top byte unsigned; as an int, a value of 0x80 or more would be
        // shifted into the sign bit.
        step(p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24);
    }
    for (; i < n; ++i) {
        step(p[i]);
    }
    return h;
}

TEST(MediaHash, EmptyIsTheSeedAndTailBytesCount) {
    alignas(4) uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(media_hash(data, 0), 0xBEEF1234u);
    // Lengths 1 to 11 cover zero, one and two full words with tails of up to three bytes.
    for (size_t n = 1; n <= sizeof(data); ++n) {
        EXPECT_EQ(media_hash(data, n), reference_hash(data, n)) << n;
    }
    EXPECT_NE(media_hash(data, 9), media_hash(data, 10));
    EXPECT_EQ(media_hash_step(0xBEEF1234u, 1), reference_hash(data, 1));
}

TEST(MediaHashDeathTest, UnalignedBufferIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(4) uint8_t data[8] = {};
    // Four bytes from data + 1 still lie inside the array, so alignment is the only thing wrong
    // with the call.
    EXPECT_DEATH(media_hash(data + 1, 4), "& \\(4-1\\)\\)==0");
}

TEST(MediaRand, MultiplyWithCarrySequence) {
    media_rand_state s;
    media_rand_seed(&s, 1, 2);
    // Seeds this small have an empty upper half, so no carry is added and a plain product is
    // expected: z is 36969 and w is 36000.
    uint32_t z = 36969u * 1;
    uint32_t w = 18000u * 2;
    EXPECT_EQ(media_rand_next(&s), w + (z << 16));
    EXPECT_EQ(s.z, z);
    EXPECT_EQ(s.w, w);
}

TEST(MediaRand, StuckStateIsReseededFromTheCounter) {
    MediaCommonTest::FakeClock clock;
    clock.setMs(0x12345);
    media_rand_state s;
    media_rand_seed(&s, 0, 0);
    // From zero seeds, multiplying and carrying would give zero for ever, so both halves must be
    // replaced. The clock is set to a nonzero time to feed the new seed.
    media_rand_next(&s);
    EXPECT_NE(s.z, 0u);
    EXPECT_NE(s.w, 0u);
}

TEST(MediaSnprintf, AnswersTheSmallerOfSizeAndLength) {
    char buffer[8];
    // Unlike snprintf, which would return 20 here, the result is capped at the buffer size. A
    // result equal to the size therefore means the text was cut.
    EXPECT_EQ(media_snprintf(buffer, sizeof(buffer), "%s", "abcdefghijklmnopqrst"), 8);
    EXPECT_STREQ(buffer, "abcdefg");
    char big[32];
    EXPECT_EQ(media_snprintf(big, sizeof(big), "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(big, "42-x");
}

TEST(MediaHexToInt, Table) {
    // Parsing stops at the first character that is not a hex digit or after eight digits, so the 9
    // of "123456789" is ignored.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"1aG", 0x1a}, {"123456789", 0x12345678}, {"", 0}, {"ffFF", 0xffff},
                 {"x12", 0},    {"DEADBEEF", 0xdeadbeef}};
    for (const Case& c : cases) {
        EXPECT_EQ(media_hex_to_int(c.text), c.value) << c.text;
    }
    EXPECT_EQ(media_hex_to_int(nullptr), 0u);
}

TEST(MediaParam, WholeNamesOnly) {
    struct Case {
        const char* options;
        const char* name;
        bool found;
        int value;
    } cases[] = {
        {"bitrate=500;fps=30", "bitrate", true, 500},
        {"bitrate=500;fps=30", "fps", true, 30},
        {"maxfps=60;fps=30", "fps", true, 30},
        {"maxfps=60", "fps", false, 0},
        {"fps;fps=15", "fps", true, 15},
        {"fps=", "fps", true, 0},
        {"fps=-7;x=1", "fps", true, -7},
        {"width=1280", "fps", false, 0},
        {"", "fps", false, 0},
    };
    for (const Case& c : cases) {
        // The odd start value shows that a failed search leaves the output alone, so callers can
        // preset a default.
        int value = -999;
        EXPECT_EQ(media_param_int_semicolon(c.options, c.name, &value), c.found) << c.options;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.options;
        } else {
            EXPECT_EQ(value, -999) << c.options;
        }
    }
    EXPECT_FALSE(media_param_int_semicolon(nullptr, "fps", nullptr));
}

TEST(MediaParam, BoolAndU16) {
    bool on = false;
    EXPECT_TRUE(media_param_bool_semicolon("a=0;fec=2", "fec", &on));
    EXPECT_TRUE(on);
    EXPECT_TRUE(media_param_bool_semicolon("fec=0", "fec", &on));
    EXPECT_FALSE(on);
    uint16_t port = 0;
    EXPECT_TRUE(media_param_u16_semicolon("port=70000", "port", &port));
    // The value is cut to its low 16 bits, 70000 - 65536 = 4464, and the call still reports
    // success.
    EXPECT_EQ(port, static_cast<uint16_t>(70000));
}

TEST(MediaGuid, Equal) {
    uint8_t a[16] = {1, 2, 3};
    uint8_t b[16] = {1, 2, 3};
    EXPECT_TRUE(media_guid_equal(a, b));
    b[15] = 1;
    EXPECT_FALSE(media_guid_equal(a, b));
}

TEST(MediaMemory, CallocZeroesAndFreeAcceptsNull) {
    auto* p = static_cast<uint8_t*>(vn_calloc(100, "test"));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(p[i], 0);
    }
    vn_free(p);
    vn_free_if_set(nullptr);
    void* q = vn_malloc(10, "vn_malloc");
    ASSERT_NE(q, nullptr);
    vn_free_if_set(q);
    // Installing a provider after the first use changes nothing.
    MemoryAllocatorProvider* before = media_get_allocator();
    // This address must never be used. The allocations above have already fixed the provider, so
    // the call has to be ignored.
    media_set_allocator(reinterpret_cast<MemoryAllocatorProvider*>(0x1000));
    EXPECT_EQ(media_get_allocator(), before);
    EXPECT_EQ(media_get_allocator_wrap(), before);
}

TEST(MediaMemory, LoadFile) {
    std::string path = MediaCommonTest::data_folder() + "load_file.bin";
    // The explicit length keeps the zero byte and what follows it, showing that loading does not
    // treat the file as a C string.
    std::string content("abc\0def", 7);
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // it is loaded.
    std::ofstream(path, std::ios::binary) << content;
    void* buffer = nullptr;
    size_t length = 0;
    ASSERT_TRUE(vn_load_file(path.c_str(), &buffer, &length));
    EXPECT_EQ(std::string(static_cast<char*>(buffer), length), content);
    vn_free(buffer);
    EXPECT_FALSE(vn_load_file((path + ".missing").c_str(), &buffer, &length));
    // A failed load clears both outputs, so the pointer freed above does not remain in buffer.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
