/*
 * Checks both directions of telephone events: four payload bytes decoded into a fixed-size record,
 * and a digit string turned into a series of packets. The decoder cases share a fixture that makes
 * a fresh decoder for each test, with a helper that also watches the output buffer for stray
 * writes. The sender cases use a plain struct: start fills it, then next is called once per packet
 * period for as long as active says so. A last case checks that the error codes lie in the
 * module's own range.
 */
#include "media/audio/dtmf/rfc2833.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"

namespace {

class Rfc2833Decoder : public testing::Test {
protected:
    void SetUp() override {
        audio_codec_type type{};
        type.name = "rfc2833";
        type.stream_type_index = AUDIO_STREAM_RFC2833;
        m_decoder = rfc2833_decoder_create(&type);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use
        // m_decoder without checking it.
        ASSERT_NE(m_decoder, nullptr);
    }
    void TearDown() override { rfc2833_decoder_destroy(m_decoder); }

    // Decodes one payload into a buffer two bytes larger than the record. The 0xEE fill shows a
    // write just past the record, and the odd start values show which counters were touched. An
    // empty vector goes in as a null pointer with length 0.
    rfc2833_event_record decode(const std::vector<uint8_t>& payload, int* used = nullptr) {
        uint8_t out[RFC2833_RECORD_BYTES + 2];
        memset(out, 0xEE, sizeof out);
        int outputUsed = -1;
        int inputUsed = -7;
        EXPECT_EQ(rfc2833_decoder_process(m_decoder, payload.empty() ? nullptr : payload.data(),
                                          static_cast<int>(payload.size()), &inputUsed, out,
                                          sizeof out, &outputUsed),
                  AUDIO_OK);
        EXPECT_EQ(inputUsed, -7);  // never written
        EXPECT_EQ(out[RFC2833_RECORD_BYTES], 0xEE);
        if (used) *used = outputUsed;
        // Copied, not cast, because a byte array need not be aligned for the record type.
        rfc2833_event_record record;
        memcpy(&record, out, sizeof record);
        return record;
    }

    void* m_decoder = nullptr;
};

TEST(Rfc2833Module, AcceptsOnlyItsName) {
    audio_codec_type type{};
    type.name = "cn";
    EXPECT_EQ(rfc2833_decoder_create(&type), nullptr);
    type.name = nullptr;
    EXPECT_EQ(rfc2833_decoder_create(&type), nullptr);
    EXPECT_EQ(rfc2833_decoder_create(nullptr), nullptr);
    EXPECT_STREQ(rfc2833_decoder_module.names, "rfc2833");
    EXPECT_EQ(rfc2833_decoder_module.control, nullptr);
}

TEST_F(Rfc2833Decoder, DecodesEventVolumeAndBigEndianDuration) {
    int used = 0;
    // The low six bits of 0x0A are volume 10, and 0x03 0x20 is 3 * 256 + 32 = 800.
    const rfc2833_event_record r = decode({11, 0x0A, 0x03, 0x20}, &used);
    EXPECT_EQ(used, RFC2833_RECORD_BYTES);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.event, 11);
    EXPECT_EQ(r.volume, 10);
    EXPECT_EQ(r.duration, 800);
}

TEST_F(Rfc2833Decoder, EndAndReservedBitsAreDropped) {
    const rfc2833_event_record plain = decode({5, 0x09, 0x01, 0x40});
    // 0xC9 is end bit 0x80, reserved bit 0x40 and volume 9, so it differs from 0x09 only in the
    // two bits the record must not carry.
    const rfc2833_event_record ended = decode({5, 0xC9, 0x01, 0x40});
    EXPECT_EQ(memcmp(&plain, &ended, sizeof plain), 0);
    EXPECT_EQ(ended.volume, 9);
}

TEST_F(Rfc2833Decoder, ShortPayloadsGiveAnInvalidRecord) {
    // Too few bytes are no error: lengths 0 to 3 still succeed and give a full-size record, with
    // valid at 0.
    for (size_t n = 0; n < RFC2833_PAYLOAD_BYTES; ++n) {
        int used = 0;
        const rfc2833_event_record r = decode(std::vector<uint8_t>(n, 0x33), &used);
        EXPECT_EQ(r.valid, 0) << n;
        EXPECT_EQ(used, RFC2833_RECORD_BYTES) << n;
    }
}

TEST_F(Rfc2833Decoder, SmallOutputWritesNothing) {
    const uint8_t payload[4] = {1, 2, 3, 4};
    uint8_t out[5];
    memset(out, 0xEE, sizeof out);
    int used = 42;
    EXPECT_EQ(rfc2833_decoder_process(m_decoder, payload, 4, nullptr, out, 5, &used),
              dtmf_error(audio_error_kind::capacity));
    EXPECT_EQ(used, 42);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

TEST(Rfc2833Sender, EventCodes) {
    const std::string digits = "0123456789*#ABCDx,";
    // The standard gives A to D the codes 12 to 15, but the sender answers -1 for them, as for the
    // unknown x and comma.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(rfc2833_event_code(digits[i]), codes[i]) << digits[i];
}

// "1#x" with 4 repeats: 8 event packets (events 1 and 11) over 12 packet
// periods, the last packet of each digit with the end bit, one duration.
TEST(Rfc2833Sender, OneHashLetterGivesEightEventsInTwelvePeriods) {
    rfc2833_sender sender;
    rfc2833_sender_start(&sender, "1#x", 3, 4, 8000);
    struct Period {
        int bytes;
        bool first;
        uint8_t event;
        uint8_t flags;
    };
    std::vector<Period> periods;
    while (rfc2833_sender_active(&sender)) {
        uint8_t payload[RFC2833_PAYLOAD_BYTES] = {};
        bool first = false;
        const int bytes = rfc2833_sender_next(&sender, payload, &first);
        if (bytes) {
            EXPECT_EQ(payload[2] << 8 | payload[3], 800);
        }
        periods.push_back({bytes, first, payload[0], payload[1]});
        // Stops the test if the sender never goes inactive, which would otherwise grow the vector
        // without end.
        ASSERT_LT(periods.size(), 20u);
    }
    ASSERT_EQ(periods.size(), 12u);
    // 0x09 is volume 9, and 0x89 adds the end bit 0x80. The x has no code but still takes its four
    // periods, with first set on the opening one and no bytes in any.
    const Period expected[12] = {
        {4, true, 1, 0x09},  {4, false, 1, 0x09},  {4, false, 1, 0x09},  {4, false, 1, 0x89},
        {4, true, 11, 0x09}, {4, false, 11, 0x09}, {4, false, 11, 0x09}, {4, false, 11, 0x89},
        {0, true, 0, 0},     {0, false, 0, 0},     {0, false, 0, 0},     {0, false, 0, 0},
    };
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(periods[i].bytes, expected[i].bytes) << i;
        EXPECT_EQ(periods[i].first, expected[i].first) << i;
        if (expected[i].bytes) {
            EXPECT_EQ(periods[i].event, expected[i].event) << i;
            EXPECT_EQ(periods[i].flags, expected[i].flags) << i;
        }
    }
    uint8_t payload[RFC2833_PAYLOAD_BYTES];
    bool first = true;
    // After the end, next gives 0 bytes and clears first, which is why it starts as true here.
    EXPECT_EQ(rfc2833_sender_next(&sender, payload, &first), 0);
    EXPECT_FALSE(first);
}

TEST(Rfc2833Sender, DurationFollowsTheClockAndDigitsAreCut) {
    rfc2833_sender sender;
    const std::string many(100, '5');
    rfc2833_sender_start(&sender, many.data(), 100, 0, 48000);
    // 100 digits are cut to the maximum, 0 repeats become 1, and the duration is a tenth of a
    // second: 48000 / 10 = 4800.
    EXPECT_EQ(sender.digit_count, RFC2833_MAX_DIGITS);
    EXPECT_EQ(sender.repeats, 1);
    EXPECT_EQ(sender.duration, 4800);
    int packets = 0;
    uint8_t payload[RFC2833_PAYLOAD_BYTES];
    while (rfc2833_sender_active(&sender)) {
        ASSERT_EQ(rfc2833_sender_next(&sender, payload, nullptr), 4);
        EXPECT_EQ(payload[1], 0x89);  // one repeat: every packet ends its digit
        ++packets;
    }
    EXPECT_EQ(packets, RFC2833_MAX_DIGITS);
    // Null digits with a count of 5 must leave nothing to send, even in a sender that was used
    // before.
    rfc2833_sender_start(&sender, nullptr, 5, 4, 8000);
    EXPECT_FALSE(rfc2833_sender_active(&sender));
}

TEST(DtmfErrors, LieInTheModulesOwnRow) {
    const int codes[] = {dtmf_error(audio_error_kind::invalid),
                         dtmf_error(audio_error_kind::capacity)};
    EXPECT_EQ(vn_error_codes_check("DTMF", codes, std::size(codes), audio_error_text), 0);
}

}  // namespace
