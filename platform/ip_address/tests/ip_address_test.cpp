/*
 * Checks the address functions with tables of text and with addresses built from bytes. Two small
 * helpers wrap parsing and printing for most tests, and several results are also compared with the
 * platform's inet_pton, so that a mistake shared by our parser and printer would still show.
 * Buffers and outputs are often filled with a marker value first, which exposes bytes that a
 * function failed to write or should have left alone.
 */
#include "platform/ip_address/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

IpAddress parse(const std::string& text, bool* ok) {
    IpAddress a;
    // The marker stands in the bytes the parser does not set, so a test that wrongly depended on
    // them would not see convenient zeros.
    std::memset(&a, 0xAB, sizeof a);
    *ok = ip_address_parse(&a, text.data(), text.size());
    return a;
}

std::string print(const IpAddress& a) {
    char out[IP_ADDRESS_STRING_SIZE];
    // The buffer holds the longest text, so n is never 0 here. The length is passed on because the
    // text has no NUL.
    size_t n = ip_address_to_string(out, sizeof out, &a);
    return std::string(out, n);
}

struct ParseCase {
    const char* text;
    bool valid;
    const char* printed;  // expected text after printing, when valid
};

TEST(IpAddress, ParsesAndPrintsTable) {
    const ParseCase cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"1.2.3.4.", true, "1.2.3.4"},
        {"010.0.0.1", true, "10.0.0.1"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"1.2.3", false, nullptr},
        {"1.2.3.4.5", false, nullptr},
        {"256.1.1.1", false, nullptr},
        {"1..2.3", false, nullptr},
        {"1.2.3.4..", false, nullptr},
        {"1.2.3.a", false, nullptr},
        {"", false, nullptr},
        {"::", true, "::"},
        {"::1", true, "::1"},
        {"fe80::", true, "fe80::"},
        {"fe80::1", true, "fe80::1"},
        {"2001:DB8::1", true, "2001:db8::1"},
        {"1:2:3", true, "1:2:3::"},
        {"1:0:2:0:0:0:0:3", true, "1::2:0:0:0:0:3"},
        {"::1:2:3:4:5:6:7", true, "::1:2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7::", true, "1:2:3:4:5:6:7::"},
        {"1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
        {"0001:0:0:0:0:0:0:0", true, "1::"},
        {"1::2::3", false, nullptr},
        {"1:2:3:4:5:6:7:8:9", false, nullptr},
        {"1:2:3:4::5:6:7:8", false, nullptr},
        {"12345::", false, nullptr},
        {"::ffff:1.2.3.4", false, nullptr},
        {"1:g::", false, nullptr},
    };
    for (const auto& c : cases) {
        bool ok;
        IpAddress a = parse(c.text, &ok);
        EXPECT_EQ(ok, c.valid) << c.text;
        // Refused rows have a null printed text and an address that must not be used, so they stop
        // here. A row with the wrong verdict has already been recorded as a failure.
        if (!ok || !c.valid) continue;
        std::string printed = print(a);
        EXPECT_EQ(printed, c.printed) << c.text;
        // The platform parser reads back exactly the bytes we hold.
        uint8_t oracle[16] = {};
        int family = a.type == IP_ADDRESS_V4 ? AF_INET : AF_INET6;
        ASSERT_EQ(inet_pton(family, printed.c_str(), oracle), 1) << printed;
        // Only 4 bytes are compared for IPv4, as the rest of the array still holds the marker from
        // parse.
        EXPECT_EQ(std::memcmp(oracle, a.bytes, a.type == IP_ADDRESS_V4 ? 4 : 16), 0) << printed;
    }
}

TEST(IpAddress, PrintedAddressesReadBackWithInetPton) {
    // Every pattern of zero groups, so that compression is tried everywhere.
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint8_t bytes[16] = {};
        for (int g = 0; g < 8; ++g) {
            // A set bit makes group g nonzero, since its low byte is at least 0x0F. Mask 5 sets
            // groups 0 and 2 and prints "f::2211:0:0:0:0:0"; mask 0 prints "::" and mask 255 has
            // nothing to compress.
            if (mask & (1u << g)) {
                bytes[2 * g] = uint8_t(g * 17);
                bytes[2 * g + 1] = uint8_t(0x0F + g);
            }
        }
        IpAddress a;
        ip_address_set_v6(&a, bytes);
        std::string text = print(a);
        uint8_t oracle[16];
        ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), oracle), 1) << text;
        EXPECT_EQ(std::memcmp(oracle, bytes, 16), 0) << text;
        IpAddress back;
        ASSERT_TRUE(ip_address_parse(&back, text.data(), text.size())) << text;
        EXPECT_TRUE(ip_address_equal(&a, &back)) << text;
    }
}

// Covers the dash for an invalid address and the size limit: the texts need 20 and 15 characters,
// so both fail in 10 bytes.
TEST(IpAddress, InvalidPrintsDashAndShortOutputGivesZero) {
    IpAddress a;
    ip_address_set_invalid(&a);
    EXPECT_EQ(print(a), "-");
    bool ok;
    IpAddress v6 = parse("2001:db8:1:2:3:4:5:6", &ok);
    ASSERT_TRUE(ok);
    char small[10];
    EXPECT_EQ(ip_address_to_string(small, sizeof small, &v6), 0u);
    IpAddress v4 = parse("192.168.100.200", &ok);
    EXPECT_EQ(ip_address_to_string(small, sizeof small, &v4), 0u);
    char exact[15];
    EXPECT_EQ(ip_address_to_string(exact, sizeof exact, &v4), 15u);
}

// One row for the port parser; address and port are compared only when valid is true.
struct PortCase {
    const char* text;
    bool valid;
    const char* address;
    uint16_t port;
};

TEST(IpAddress, ParsesWithPortTable) {
    const PortCase cases[] = {
        {"[::1]:5222", true, "::1", 5222},     {"[::1]", true, "::1", 0},
        {"10.0.0.1:80", true, "10.0.0.1", 80}, {"10.0.0.1", true, "10.0.0.1", 0},
        {"10.0.0.1:", true, "10.0.0.1", 0},    {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"fe80::1", true, "fe80::1", 7777},  // port left unchanged
        {"10.0.0.1:65536", false, nullptr, 0}, {"10.0.0.1:8a", false, nullptr, 0},
        {"[::1", false, nullptr, 0},           {"", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        IpAddress a;
        // A marker that differs from 0, so the table can tell a port set to 0 ("[::1]") from one
        // left unchanged ("fe80::1").
        uint16_t port = 7777;
        bool ok = ip_address_parse_with_port(&a, &port, c.text, std::strlen(c.text));
        EXPECT_EQ(ok, c.valid) << c.text;
        if (!ok || !c.valid) continue;
        EXPECT_EQ(print(a), c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// A null pointer with length 0 must be refused without being read, so both functions have to look
// at the length before the text.
TEST(IpAddress, EmptyCountedTextIsInvalid) {
    IpAddress a;
    uint16_t port = 1;
    EXPECT_FALSE(ip_address_parse(&a, nullptr, 0));
    EXPECT_FALSE(ip_address_parse_with_port(&a, &port, nullptr, 0));
}

TEST(IpAddress, EqualityIgnoresUnusedV4Bytes) {
    IpAddress a, b;
    // Different fills leave bytes 4 to 15 unequal after ip_address_set_v4, so a comparison of all
    // 16 bytes would fail here.
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x22, sizeof b);
    const uint8_t v4[4] = {10, 0, 0, 1};
    ip_address_set_v4(&a, v4);
    ip_address_set_v4(&b, v4);
    EXPECT_TRUE(ip_address_equal(&a, &b));
    EXPECT_EQ(ip_address_compare(&a, &b), 0);
    IpAddress i1, i2;
    ip_address_set_invalid(&i1);
    ip_address_set_invalid(&i2);
    EXPECT_TRUE(ip_address_equal(&i1, &i2));
    // Invalid addresses are equal to each other yet do not count as the same type.
    EXPECT_FALSE(ip_address_same_type(&i1, &i2));
}

TEST(IpAddress, ComparesByTypeThenUnsignedBytes) {
    bool ok;
    IpAddress low = parse("10.0.0.1", &ok);
    // 200 is above 127, so a comparison through signed chars would take it as negative and sort it
    // below 10.
    IpAddress high = parse("200.0.0.1", &ok);
    IpAddress v6 = parse("::1", &ok);
    EXPECT_LT(ip_address_compare(&low, &high), 0);
    EXPECT_GT(ip_address_compare(&high, &low), 0);
    EXPECT_LT(ip_address_compare(&high, &v6), 0);
    EXPECT_TRUE(ip_address_same_type(&low, &high));
    EXPECT_FALSE(ip_address_same_type(&low, &v6));
}

TEST(IpAddress, ClassifiesLoopbackAndLinkLocal) {
    const struct {
        const char* text;
        bool loopback;
        bool linkLocal;
    } cases[] = {
        {"127.5.6.7", true, false}, {"128.0.0.1", false, false},   {"::1", true, false},
        {"::2", false, false},      {"fe80::1", false, true},      {"febf::1", false, true},
        {"fec0::1", false, false},  {"169.254.0.1", false, false},
    };
    for (const auto& c : cases) {
        bool ok;
        IpAddress a = parse(c.text, &ok);
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(ip_address_is_loopback(&a), c.loopback) << c.text;
        EXPECT_EQ(ip_address_is_link_local(&a), c.linkLocal) << c.text;
    }
    IpAddress invalid;
    ip_address_set_invalid(&invalid);
    EXPECT_FALSE(ip_address_is_loopback(&invalid));
}

TEST(IpAddress, MapsV4ToV6) {
    bool ok;
    IpAddress a = parse("192.0.2.33", &ok);
    ip_address_map_v4_to_v6(&a);
    EXPECT_EQ(a.type, IP_ADDRESS_V6);
    uint8_t oracle[16];
    // inet_pton reads the dotted ending that ip_address_parse refuses, so the expected bytes have
    // to come from the platform.
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.33", oracle), 1);
    EXPECT_EQ(std::memcmp(oracle, a.bytes, 16), 0);
    IpAddress b = parse("::1", &ok);
    // Copied before the call, to show that an address that is already IPv6 stays as it was.
    IpAddress before = b;
    ip_address_map_v4_to_v6(&b);
    EXPECT_TRUE(ip_address_equal(&before, &b));
}

// Writes each address to a socket address, checks the raw fields, then reads it back and expects
// the same address and port.
TEST(IpAddress, SocketAddressRoundTripKeepsAddressAndPort) {
    for (const char* text : {"192.0.2.1", "2001:db8::42"}) {
        bool ok;
        IpAddress a = parse(text, &ok);
        ASSERT_TRUE(ok);
        sockaddr_storage storage;
        // The storage starts out nonzero, so the zero checks on sin_zero, the flow label and the
        // scope id prove that the function wrote those fields.
        std::memset(&storage, 0x5A, sizeof storage);
        ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&storage), &a, 5349);
        if (a.type == IP_ADDRESS_V4) {
            EXPECT_EQ(storage.ss_family, AF_INET);
            EXPECT_EQ(ip_address_sockaddr_length(&a), sizeof(sockaddr_in));
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            EXPECT_EQ(ntohs(in->sin_port), 5349);
            for (unsigned char z : in->sin_zero) EXPECT_EQ(z, 0);
        } else {
            EXPECT_EQ(storage.ss_family, AF_INET6);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            EXPECT_EQ(in6->sin6_flowinfo, 0u);
            EXPECT_EQ(in6->sin6_scope_id, 0u);
        }
        IpAddress back;
        uint16_t port = 0;
        ip_address_from_sockaddr(&back, &port, reinterpret_cast<sockaddr*>(&storage));
        EXPECT_TRUE(ip_address_equal(&a, &back)) << text;
        EXPECT_EQ(port, 5349);
    }
}

TEST(IpAddress, UnknownSocketFamilyGivesInvalid) {
    sockaddr_storage storage = {};
    storage.ss_family = AF_UNIX;
    IpAddress a;
    // Also shows that a null port is accepted.
    ip_address_from_sockaddr(&a, nullptr, reinterpret_cast<sockaddr*>(&storage));
    EXPECT_FALSE(ip_address_is_valid(&a));
    // An invalid address leaves the output untouched.
    sockaddr_storage out;
    std::memset(&out, 0x77, sizeof out);
    // The first byte keeping its marker shows that no family was written for an invalid address.
    ip_address_to_sockaddr(reinterpret_cast<sockaddr*>(&out), &a, 1);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&out)[0], 0x77);
}

// Each statement runs in a child process that is expected to abort, so the address here keeps its
// IPv6 type for both checks. The patterns match the condition text printed by the assertion.
TEST(IpAddressDeathTest, WrongTypeAccessorsAssert) {
    IpAddress a;
    ip_address_init(&a, IP_ADDRESS_V6);
    uint8_t out[16];
    EXPECT_DEATH(ip_address_get_v4_bytes(out, &a), "ip_address->type == IpAddress::IP_ADDRESS_V4");
    EXPECT_DEATH(ip_address_init(&a, IP_ADDRESS_INVALID), "type != IpAddress::IP_ADDRESS_INVALID");
}

TEST(IpAddress, BadDigitIsReported) {
    // Capturing has to begin before the parse, because the report goes to stdout during the call.
    testing::internal::CaptureStdout();
    bool ok;
    parse("1:x::", &ok);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // The head range "1:x" fails at the x, character code 120, while the report shows the full
    // text and its length 5.
    EXPECT_EQ(out, "Bad digit x (120) (1:x::/5)\n");
}

}  // namespace
