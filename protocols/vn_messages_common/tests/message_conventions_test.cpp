#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/data_structures/vn_number_parse.h"
#include "common/vn_error_codes/vn_error_ranges.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"
#include "protocols/vn_messages_common/testing/vn_message_testing.h"
#include "protocols/vn_messages_common/vn_layout.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"

namespace {

struct Sample {
    char text[8];
    uint32_t number;
    uint16_t port;
    uint8_t small;
    vn_guid guid;
    IpAddress address;
    bool exact;
    bool nocase;
    bool numberParsed;
};

const VnMessages::AttributeRule kRules[] = {
    VN_ATTRIBUTE(Text, Sample, text, "text"),
    VN_ATTRIBUTE(U32, Sample, number, "number")
        .failing("Failed to parse attribute %*.*s as number\n", true)
        .flagsParsed(offsetof(Sample, numberParsed)),
    VN_ATTRIBUTE(U16, Sample, port, "port").error(),
    VN_ATTRIBUTE(U8, Sample, small, "small"),
    VN_ATTRIBUTE(Guid, Sample, guid, "guid").error().first(),
    VN_ATTRIBUTE(Ip, Sample, address, "address").error(),
    VN_ATTRIBUTE(FlagExact, Sample, exact, "exact"),
    VN_ATTRIBUTE(FlagNocase, Sample, nocase, "nocase"),
};

// Reads the root element's attributes of a document with the sample rules.
class SampleReader : public VnMessages::ReaderBase {
public:
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute* attributes,
                      int count) override {
        sample = Sample{};
        result = VnMessages::readAttributes(sample, kRules, attributes, count,
                                            "Unknown attribute %*.*s in sample\n");
    }
    Sample sample{};
    VnMessages::AttributeResult result;
};

// Returns what the reader printed; no allocation is allowed while reading.
std::string readSample(SampleReader& reader, const std::string& attributes) {
    return TestHelpers::readInto(reader, "<e xmlns:p=\"urn:p\" " + attributes + "/>");
}

TEST(MessageConventions, NumberAttributesRejectSignsSpacesAndOverflow) {
    struct Row {
        const char* attributes;
        bool error;
        uint32_t number;
        bool parsed;
    } rows[] = {
        {"number=\"4294967295\"", false, 4294967295u, true},
        {"number=\"4294967296\"", true, 0, false},
        {"number=\"+1\"", true, 0, false},
        {"number=\"-1\"", true, 0, false},
        {"number=\" 1\"", true, 0, false},
        {"number=\"1 \"", true, 0, false},
        {"number=\"\"", true, 0, false},
        {"number=\"0x10\"", true, 0, false},
        {"number=\"007\"", false, 7, true},
        {"port=\"65536\"", true, 0, false},
        {"small=\"256\"", false, 0, false},  // not an error for this rule, left 0
    };
    for (const Row& row : rows) {
        SampleReader reader;
        readSample(reader, row.attributes);
        EXPECT_EQ(row.error, reader.result.error) << row.attributes;
        EXPECT_EQ(row.number, reader.sample.number) << row.attributes;
        EXPECT_EQ(row.parsed, reader.sample.numberParsed) << row.attributes;
    }
    SampleReader reader;
    EXPECT_EQ("Failed to parse attribute number as number\n", readSample(reader, "number=\"+1\""));
}

// The number readers give what the base library's radix-10 parser gives,
// except that an empty text fails; on failure the output is untouched.
TEST(MessageConventions, NumberParsersAgreeWithTheRadixParser) {
    const std::string texts[] = {
        "",
        "0",
        "7",
        "007",
        "9",
        "10",
        "99",
        "255",
        "256",
        "0255",
        "00000000000000000000255",
        "65535",
        "65536",
        "0065535",
        "4294967295",
        "4294967296",
        "00004294967295",
        "18446744073709551615",
        "18446744073709551616",
        "99999999999999999999999",
        "+1",
        "-1",
        " 1",
        "1 ",
        "1a",
        "a1",
        "0x10",
        "1.5",
        "١",
        std::string("1\0", 2),
        "\xff"
        "1",
        "/",
        ":",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const char* data = text.data();
        int length = static_cast<int>(text.size());
        size_t size = text.size();
        uint32_t a32 = 1234, b32 = 1234;
        bool ok32 = VnMessages::parseU32(data, length, &a32);
        bool want32 = size > 0 && vn_parse_u32_radix(&b32, data, size, 10);
        EXPECT_EQ(want32, ok32);
        EXPECT_EQ(b32, a32);
        uint16_t a16 = 1234, b16 = 1234;
        EXPECT_EQ(size > 0 && vn_parse_u16_radix(&b16, data, size, 10),
                  VnMessages::parseU16(data, length, &a16));
        EXPECT_EQ(b16, a16);
        uint8_t a8 = 123, b8 = 123;
        EXPECT_EQ(size > 0 && vn_parse_u8_radix(&b8, data, size, 10),
                  VnMessages::parseU8(data, length, &a8));
        EXPECT_EQ(b8, a8);
    }
    uint32_t untouched = 5;
    EXPECT_FALSE(VnMessages::parseU32("12", -1, &untouched));
    EXPECT_EQ(5u, untouched);
}

TEST(MessageConventions, RepeatedAttributesKeepTheLaterValueButNotALaterSuccess) {
    SampleReader reader;
    readSample(reader, "text=\"a\" p:text=\"b\" number=\"1\" p:number=\"2\"");
    EXPECT_STREQ("b", reader.sample.text);
    EXPECT_EQ(2u, reader.sample.number);
    EXPECT_FALSE(reader.result.error);

    readSample(reader, "number=\"x\" p:number=\"2\"");
    EXPECT_EQ(2u, reader.sample.number);
    EXPECT_TRUE(reader.result.error);  // the earlier failure stays reported
    EXPECT_FALSE(reader.result.good(1));

    // first(): a repeated GUID keeps the first occurrence.
    readSample(reader, "guid=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\" p:guid=\"nope\"");
    EXPECT_FALSE(reader.result.error);
    EXPECT_FALSE(vn_guid_null(&reader.sample.guid));
}

TEST(MessageConventions, AttributesFindTheirRulesInAnyOrder) {
    // The search for each attribute's rule starts after the previous match:
    // orders that go back, wrap round the table or name no rule still read
    // every value.
    struct Row {
        const char* attributes;
        const char* printed;
    } rows[] = {
        {"text=\"t\" number=\"7\" port=\"80\" nocase=\"true\"", ""},
        {"nocase=\"true\" port=\"80\" number=\"7\" text=\"t\"", ""},
        {"port=\"80\" nocase=\"true\" text=\"t\" number=\"7\"", ""},
        {"number=\"7\" other=\"x\" text=\"t\" nocase=\"true\" port=\"80\"",
         "Unknown attribute other in sample\n"},
    };
    for (const Row& row : rows) {
        SampleReader reader;
        EXPECT_EQ(row.printed, readSample(reader, row.attributes)) << row.attributes;
        EXPECT_STREQ("t", reader.sample.text) << row.attributes;
        EXPECT_EQ(7u, reader.sample.number) << row.attributes;
        EXPECT_EQ(80u, reader.sample.port) << row.attributes;
        EXPECT_TRUE(reader.sample.nocase) << row.attributes;
        EXPECT_EQ(0x87u, reader.result.seen) << row.attributes;  // text, number, port, nocase
        EXPECT_EQ(0x87u, reader.result.parsed) << row.attributes;
    }
}

TEST(MessageConventions, TextsAreCutAtSizeLessOneAndUnknownsReported) {
    SampleReader reader;
    readSample(reader, "text=\"1234567\"");
    EXPECT_STREQ("1234567", reader.sample.text);
    readSample(reader, "text=\"12345678\"");
    EXPECT_STREQ("1234567", reader.sample.text);
    EXPECT_EQ("Unknown attribute Text in sample\n", readSample(reader, "Text=\"x\""));
    EXPECT_EQ("", readSample(reader, "p:text=\"prefix\""));
    EXPECT_STREQ("prefix", reader.sample.text);
}

TEST(MessageConventions, GuidIpAndFlagValues) {
    struct Row {
        const char* attributes;
        bool error;
    } rows[] = {
        {"guid=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"", false},
        {"guid=\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"", false},
        {"guid=\"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}\"", true},
        {"guid=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9zz\"", true},
        {"guid=\"0a1b2c3d4e5f-6071-8293-a4b5c6d7e8f9\"", true},
        {"guid=\"\"", true},
        {"address=\"192.0.2.1\"", false},
        {"address=\"2001:db8::1\"", false},
        {"address=\"192.0.2\"", true},
        {"address=\"host.example\"", true},
    };
    for (const Row& row : rows) {
        SampleReader reader;
        readSample(reader, row.attributes);
        EXPECT_EQ(row.error, reader.result.error) << row.attributes;
    }
    SampleReader reader;
    readSample(reader, "exact=\"TRUE\" nocase=\"TRUE\"");
    EXPECT_FALSE(reader.sample.exact);
    EXPECT_TRUE(reader.sample.nocase);
    readSample(reader, "exact=\"true\" nocase=\"yes\"");
    EXPECT_TRUE(reader.sample.exact);
    EXPECT_FALSE(reader.sample.nocase);
}

TEST(MessageConventions, OnlyGuidAttributeNeedsEveryOccurrenceToParse) {
    const char* good = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    const char* other = "11111111-2222-3333-4444-555555555555";
    auto attr = [](const char* name, const char* value) {
        return Xml::XmlAttribute{nullptr, 0,
                                 name,    static_cast<int>(strlen(name)),
                                 value,   static_cast<int>(strlen(value))};
    };
    struct Row {
        std::vector<Xml::XmlAttribute> attributes;
        bool ok;
        const char* guid;  // null: the result is the null GUID
    } rows[] = {
        {{}, false, nullptr},
        {{attr("id", good)}, true, good},
        {{attr("id", good), attr("id", other)}, true, other},
        {{attr("id", "nope")}, false, nullptr},
        {{attr("id", "nope"), attr("id", good)}, false, nullptr},
        {{attr("id", good), attr("id", "nope")}, false, nullptr},
        {{attr("x", good), attr("id", good)}, true, good},
        {{attr("idx", good)}, false, nullptr},
    };
    for (const Row& row : rows) {
        vn_guid out;
        VnMessages::parseGuid(other, 36, &out);
        bool ok = VnMessages::readOnlyGuidAttribute(row.attributes.data(),
                                                    static_cast<int>(row.attributes.size()), "id",
                                                    &out, "Unknown attribute %*.*s in test\n");
        EXPECT_EQ(row.ok, ok);
        vn_guid expected;
        vn_guid_set_null(&expected);
        if (row.guid) VnMessages::parseGuid(row.guid, 36, &expected);
        EXPECT_EQ(0, memcmp(&expected, &out, sizeof out));
    }
}

TEST(MessageConventions, AppendTextJoinsAndBounds) {
    char field[6] = {};
    EXPECT_TRUE(VnMessages::appendText(field, "ab", 2));
    EXPECT_TRUE(VnMessages::appendText(field, "cde", 3));
    EXPECT_FALSE(VnMessages::appendText(field, "fg", 2));
    EXPECT_STREQ("abcde", field);
}

TEST(MessageConventions, NamespacesFollowTheBaseUri) {
    ASSERT_TRUE(VnMessages::setBaseUri("https://svc.example/p"));
    EXPECT_STREQ("https://svc.example/p/management_client",
                 VnMessages::managementClientNamespace().text);
    EXPECT_STREQ("https://svc.example/p/control", VnMessages::controlNamespace().text);
    EXPECT_STREQ("https://svc.example/p/media", VnMessages::mediaNamespace().text);
    EXPECT_STREQ("https://svc.example/p/huddlet", VnMessages::huddletNamespace().text);
    EXPECT_STREQ("https://svc.example/p/client", VnMessages::clientNamespace().text);
    char node[64];
    EXPECT_EQ(strlen("https://svc.example/p/management/user_profile"),
              VnMessages::nodeName(node, sizeof node, "/management/user_profile"));
    EXPECT_STREQ("https://svc.example/p/management/user_profile", node);
    EXPECT_FALSE(VnMessages::setBaseUri(""));
    EXPECT_FALSE(
        VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength + 1, 'u').c_str()));
    EXPECT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    EXPECT_EQ(static_cast<int>(VnMessages::kMaxBaseUriLength + strlen("/management_client")),
              VnMessages::managementClientNamespace().length);
    const char* mc = VnMessages::managementClientNamespace().text;
    int length = VnMessages::managementClientNamespace().length;
    EXPECT_TRUE(VnMessages::namespaceIs(mc, length, VnMessages::managementClientNamespace()));
    EXPECT_FALSE(VnMessages::namespaceIs(mc, length - 1, VnMessages::managementClientNamespace()));
}

TEST(MessageConventions, RequestBufferRefusesACutMessage) {
    VnMessages::RequestBuffer<16> buffer;
    buffer.writeString("<a>0123456789</a>");  // 17 characters
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, buffer.check("sample"));
    EXPECT_EQ("sample request of 17 characters does not fit its 16-byte buffer; not sent\n",
              testing::internal::GetCapturedStdout());
    VnMessages::RequestBuffer<18> fits;
    fits.writeString("<a>0123456789</a>");
    EXPECT_EQ(VnMessages::VNMSG_OK, fits.check("sample"));
    EXPECT_EQ(17u, fits.length());
    EXPECT_STREQ("message too long for its request buffer",
                 VnMessages::vnmsg_error_text(VnMessages::VNMSG_E_TOO_LONG));
}

TEST(MessageConventions, WritersEscapeEveryValue) {
    FixedTextBuffer<256> buffer;
    VnMessages::writeOptionalTextAttribute(buffer, "a", "<\"&'>\x01");
    VnMessages::writeOptionalTextAttribute(buffer, "b", "");
    VnMessages::writeOptionalTextChild(buffer, "c", "x&y");
    VnMessages::writeOptionalTextChild(buffer, "d", "");
    VnMessages::writeEscapedN(buffer, "p\0q<", 4);
    EXPECT_STREQ(" a=\"&lt;&quot;&amp;&apos;&gt;&#x1;\"<c>x&amp;y</c>pq&lt;", buffer.text());
}

}  // namespace

namespace {

// The no-allocation checks of every reader test rely on this counter.
TEST(MessageConventions, AllocationCounterSeesHeapAllocations) {
    if (!VN_COUNTING_ALLOCATOR) GTEST_SKIP() << "the sanitizer runtime owns operator new";
    VnMessages::AllocationCounter::start();
    std::string* grown = new std::string(100, 'x');
    uint64_t counted = VnMessages::AllocationCounter::stop();
    delete grown;
    EXPECT_GE(counted, 2u);  // the string object and its buffer
    VnMessages::AllocationCounter::start();
    EXPECT_EQ(0u, VnMessages::AllocationCounter::stop());
}

TEST(MessageConventions, EachCodeHasItsTextInTheWritersRange) {
    const int codes[] = {VnMessages::VNMSG_E_TOO_LONG, VnMessages::VNMSG_E_SEND_FAILED,
                         VnMessages::VNMSG_E_INVALID};
    EXPECT_EQ(0, vn_error_codes_check("service message writers", codes, std::size(codes),
                                      VnMessages::vnmsg_error_text));
}

}  // namespace
