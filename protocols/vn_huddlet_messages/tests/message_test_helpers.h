// Test helpers of the huddlet and contact message tests: write with a writer
// into a big buffer, read a text with a reader (no allocation allowed while
// reading) and capture the lines the reader printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_testing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"

namespace TestHelpers {

constexpr const char* kBase = "http://vn.example/s";
constexpr const char* kHuddletNs = "http://vn.example/s/huddlet";
constexpr const char* kMcNs = "http://vn.example/s/management_client";
constexpr const char* kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr const char* kG2 = "11111111-2222-3333-4444-555555555555";
constexpr const char* kG3 = "abcdefab-cdef-abcd-efab-cdefabcdefab";

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VnMessages::setBaseUri(kBase)); }
};

template <typename F>
std::string written(F&& write) {
    FixedTextBuffer<32768> buffer;
    write(static_cast<TextWriter&>(buffer));
    EXPECT_FALSE(buffer.truncated());
    return std::string(buffer.text(), buffer.usedLength());
}

// Feeds the document to the reader; returns what it printed. Fails the test
// when the text is not XML or the reader allocated.
inline std::string readInto(Xml::XmlParserClient& reader, const std::string& xml,
                            bool endDocument = true) {
    VnMessages::RecordedXml events;
    EXPECT_TRUE(events.parse(xml)) << xml;
    ::testing::internal::CaptureStdout();
    VnMessages::AllocationCounter::start();
    events.replay(reader, endDocument);
    uint64_t allocations = VnMessages::AllocationCounter::stop();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, allocations) << "reader allocated while reading " << xml;
    return printed;
}

inline std::string replaced(std::string text, const char* key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, strlen(key), value);
        at += value.size();
    }
    return text;
}

// "{ns}" becomes the huddlet namespace, "{g1}".."{g3}" the test GUIDs.
inline std::string hu(std::string text) {
    text = replaced(text, "{ns}", kHuddletNs);
    text = replaced(text, "{g1}", kG1);
    text = replaced(text, "{g2}", kG2);
    return replaced(text, "{g3}", kG3);
}

// The same with the management-client namespace.
inline std::string mc(std::string text) {
    text = replaced(text, "{ns}", kMcNs);
    text = replaced(text, "{g1}", kG1);
    text = replaced(text, "{g2}", kG2);
    return replaced(text, "{g3}", kG3);
}

inline vn_guid guidOf(const char* text) {
    vn_guid g;
    vn_guid_set_null(&g);
    EXPECT_TRUE(vn_guid_from_string(&g, text)) << text;
    return g;
}

inline std::string guidText(const vn_guid& g) {
    char out[VN_GUID_STRING_SIZE];
    VN_GUID_TO_STRING(out, &g);
    return out;
}

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    snprintf(field, N, "%s", text.c_str());
}

}  // namespace TestHelpers
