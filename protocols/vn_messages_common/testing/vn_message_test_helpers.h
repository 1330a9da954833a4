// Test helpers for the message modules' tests (needs gtest; never include it
// from library code): write with a writer into a big buffer, read a text with
// a reader (no allocation allowed while reading) and capture the lines the
// reader printed; hand a pubsub item to a receiver the same way. A test
// executable that uses readInto or deliverItem defines the counting
// allocator once (VN_DEFINE_COUNTING_ALLOCATOR() in a tests/*_support.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/testing/vn_message_testing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/pubsub.h"

namespace TestHelpers {

constexpr const char* kBase = "http://vn.example/s";  // set by MessageTest
constexpr const char* kMc = "http://vn.example/s/management_client";
constexpr const char* kMedia = "http://vn.example/s/media";
constexpr const char* kControl = "http://vn.example/s/control";
constexpr const char* kHuddlet = "http://vn.example/s/huddlet";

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

// Replace every "{ns}" in a template with a namespace URI.
inline std::string replaceNs(std::string text, const char* uri) {
    for (size_t at = text.find("{ns}"); at != std::string::npos; at = text.find("{ns}", at)) {
        text.replace(at, 4, uri);
    }
    return text;
}
inline std::string media(const std::string& text) {
    return replaceNs(text, kMedia);
}
inline std::string control(const std::string& text) {
    return replaceNs(text, kControl);
}

inline std::string mc(const std::string& text) {
    return replaceNs(text, kMc);
}
inline std::string huddlet(const std::string& text) {
    return replaceNs(text, kHuddlet);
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

// Fills a text field from a std::string (cut like a reader would).
template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    snprintf(field, N, "%s", text.c_str());
}

// Delivers one pubsub item to a receiver as the stream would: itemStart,
// the payload's events, endDocument. Returns what was printed; no
// allocation is allowed on the way (unlike XmppTesting::FakeStream's
// delivery, which goes through the allocating XML parser).
inline std::string deliverItem(Xmpp::PubSubReceiverHandler& receiver, const std::string& id,
                               const std::string& payload) {
    VnMessages::RecordedXml events;
    EXPECT_TRUE(events.parse(payload)) << payload;
    ::testing::internal::CaptureStdout();
    VnMessages::AllocationCounter::start();
    receiver.itemStart(nullptr, "pubsub.example", 14, id.empty() ? nullptr : id.data(), id.size());
    events.replay(receiver, true);
    uint64_t allocations = VnMessages::AllocationCounter::stop();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, allocations) << "receiver allocated while reading " << payload;
    return printed;
}

// The same item cut after `events` parser events by a disconnect.
inline void deliverCutItem(Xmpp::PubSubReceiverHandler& receiver, const std::string& id,
                           const std::string& payload, size_t events) {
    VnMessages::RecordedXml recorded;
    ASSERT_TRUE(recorded.parse(payload)) << payload;
    ::testing::internal::CaptureStdout();
    receiver.itemStart(nullptr, "pubsub.example", 14, id.data(), id.size());
    recorded.replayAborted(receiver, events);
    ::testing::internal::GetCapturedStdout();
}

}  // namespace TestHelpers
