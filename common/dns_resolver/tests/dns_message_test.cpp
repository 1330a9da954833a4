/*
 * Checks the building of queries and the reading of names on plain byte arrays, without sockets or
 * threads, so that a failure points at the message code itself and not at the resolver around it.
 */
#include "common/dns_resolver/src/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Dns;

TEST(DnsMessage, QueryHasHeaderLabelsTypeAndClass) {
    uint8_t out[kMaxQueryLength];
    size_t n = buildQuery(out, sizeof out, 0x1234, "_xmpp-client._tcp", "example.test", TYPE_SRV);
    // Id 0x1234, flags with only recursion desired, one question, then service and domain joined
    // into one name, type 33 (SRV) and class 1. That is 12 header bytes, 32 for the name and 4 for
    // type and class: 48.
    const uint8_t expected[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,   0,
                                12,   '_',  'x',  'm',  'p', 'p', '-', 'c', 'l', 'i', 'e', 'n',
                                't',  4,    '_',  't',  'c', 'p', 7,   'e', 'x', 'a', 'm', 'p',
                                'l',  'e',  4,    't',  'e', 's', 't', 0,   0,   33,  0,   1};
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n),
              std::vector<uint8_t>(expected, expected + sizeof expected));
}

TEST(DnsMessage, QueryRefusesBadNames) {
    uint8_t out[kMaxQueryLength];
    std::string label64(64, 'a');
    std::string longName;
    // Five times 61 characters plus "test" is 309. Each label is within 63, so only the total
    // length can be the reason for refusal.
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'b') + ".";
    longName += "test";  // over 255 characters
    const char* bad[] = {"", "a..b", ".a", label64.c_str(), longName.c_str()};
    for (const char* name : bad)
        EXPECT_EQ(buildQuery(out, sizeof out, 1, name, nullptr, TYPE_A), 0u) << name;
    // The accepted neighbours of the bad names: 63 is the longest label DNS allows, and one
    // trailing dot is not an empty label.
    EXPECT_GT(buildQuery(out, sizeof out, 1, std::string(63, 'a').c_str(), nullptr, TYPE_A), 0u);
    EXPECT_GT(buildQuery(out, sizeof out, 1, "fully.qualified.", nullptr, TYPE_A), 0u);
    // The full query would take 43 bytes: 12 for the header, 27 for the name and 4 for type and
    // class.
    EXPECT_EQ(buildQuery(out, 20, 1, "too.long.for.twenty.bytes", nullptr, TYPE_A), 0u);
}

TEST(DnsMessage, ReaderRefusesMalformedNames) {
    struct Case {
        const char* what;
        // In the ring, the label at 12 leads to the pointer at 14, that one to 16, and the pointer
        // at 16 back to 12. A reader that followed pointers without a limit would hang here rather
        // than fail.
        std::vector<uint8_t> bytes;  // a name at offset 12, after a zero header
    } cases[] = {
        {"pointer to itself", {0xC0, 12}},
        {"two pointers in a ring", {1, 'a', 0xC0, 16, 0xC0, 12}},
        {"label type 0x40", {0x40, 'a', 0}},
        {"label past the end", {5, 'a', 'b'}},
        {"no terminating zero", {1, 'a'}},
        {"pointer cut short", {1, 'a', 0xC0}},
        {"pointer past the end", {0xC0, 200}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> message(12, 0);
        message.insert(message.end(), c.bytes.begin(), c.bytes.end());
        MessageReader reader(message.data(), message.size());
        char name[kMaxNameText + 1];
        EXPECT_FALSE(reader.readName(12, name, sizeof name)) << c.what;
    }
    std::vector<uint8_t> good(12, 0);
    // "www" starts at 12 and its pointer at 16 leads to "test" at 20; the zeros at 18 and 19 are
    // only filler.
    const uint8_t name[] = {3, 'w', 'w', 'w', 0xC0, 20, 0, 0, 4, 't', 'e', 's', 't', 0};
    good.insert(good.end(), name, name + sizeof name);
    MessageReader reader(good.data(), good.size());
    char text[kMaxNameText + 1];
    ASSERT_TRUE(reader.readName(12, text, sizeof text));
    EXPECT_STREQ(text, "www.test");
    size_t position = 12;
    ASSERT_TRUE(reader.skipName(&position));
    // Skipping stops right after the two pointer bytes, at 18, where the next field of a record
    // would begin, and not after the target.
    EXPECT_EQ(position, 18u);
}
