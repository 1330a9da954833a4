/*
 * Checks two byte-level steps on small literal inputs: cutting a byte stream at its start codes,
 * and removing the 3 that follows two zeros inside a unit. The second writes into an
 * h264_nal_buffer that the caller zero-initialises, passes to successive calls and frees at the
 * end, so the tests also cover its reuse and size limit.
 */
#include "media/video/h264/decoder/h264_nal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> split(const Bytes& stream) {
    std::vector<Bytes> units;
    h264_annexb_split(
        stream.data(), stream.size(),
        [](void* user, const uint8_t* unit, size_t length) {
            static_cast<std::vector<Bytes>*>(user)->emplace_back(unit, unit + length);
        },
        &units);
    return units;
}

TEST(H264Nal, SplitsAByteStreamAtStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> units;
    };
    // Zeros before a start code or at the end of the stream belong to no unit, and two adjacent
    // start codes yield no empty unit. Bytes ahead of the first start code are skipped.
    const Case cases[] = {
        {"three- and four-byte codes",
         {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3},
         {{0x67, 1, 2}, {0x68, 3}}},
        {"leading garbage and trailing zeros",
         {9, 9, 0, 0, 1, 0x65, 7, 0, 0, 0, 0, 0, 1, 0x41, 5, 0, 0},
         {{0x65, 7}, {0x41, 5}}},
        {"zero-length unit after a start code", {0, 0, 1, 0, 0, 1, 0x41, 1}, {{0x41, 1}}},
        {"only a start code", {0, 0, 0, 1}, {}},
        {"start code at the very end", {0, 0, 1, 0x41, 0, 0, 1}, {{0x41}}},
        {"no start code", {1, 2, 3, 0, 0}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.stream), c.units) << c.name;
    }
}

TEST(H264Nal, RemovesEmulationPreventionBytes) {
    struct Case {
        Bytes escaped;
        Bytes plain;
    };
    // A 3 is dropped only after at least two zeros, and the count then restarts. In 0 3 0 0 3 3
    // the first 3 follows a single zero and stays, the second goes, and the third stays.
    const Case cases[] = {
        {{0x65, 0, 0, 3, 1, 0, 0, 3, 0, 7}, {0x65, 0, 0, 1, 0, 0, 0, 7}},
        {{0, 0, 3}, {0, 0}},
        {{0, 3, 0, 0, 3, 3}, {0, 3, 0, 0, 3}},
        {{0, 0, 0, 3}, {0, 0, 0}},
        {{}, {}},
    };
    // Shared by all cases, so each result must replace the one before it, down to the empty input.
    h264_nal_buffer buffer{};
    for (const Case& c : cases) {
        ASSERT_TRUE(h264_nal_unescape(&buffer, c.escaped.data(), c.escaped.size()));
        EXPECT_EQ(Bytes(buffer.data, buffer.data + buffer.length), c.plain);
    }
    h264_nal_buffer_free(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
}

TEST(H264Nal, KeepsItsBufferAndRefusesUnitsOverOneMebibyte) {
    h264_nal_buffer buffer{};
    // Exactly the limit must still be accepted; the byte pushed later makes it one too many.
    Bytes big(H264_NAL_MAX_BYTES, 0x55);
    ASSERT_TRUE(h264_nal_unescape(&buffer, big.data(), big.size()));
    uint8_t* storage = buffer.data;
    EXPECT_EQ(buffer.length, big.size());
    Bytes small{1, 2, 3};
    ASSERT_TRUE(h264_nal_unescape(&buffer, small.data(), small.size()));
    // A smaller unit must reuse the storage, not reallocate it.
    EXPECT_EQ(buffer.data, storage);
    big.push_back(1);
    EXPECT_FALSE(h264_nal_unescape(&buffer, big.data(), big.size()));
    // A refused unit leaves length 0, so the previous unit's bytes cannot be taken for its result.
    EXPECT_EQ(buffer.length, 0u);
    h264_nal_buffer_free(&buffer);
}

}  // namespace
