// Test helpers of the conference, resource-control and recent-call message
// tests on top of the shared ones (vn_message_test_helpers.h and
// XmppTesting::FakeStream): the test GUIDs and the "{g1}".."{g3}" and "{ctl}"
// placeholders for them in message templates, and the list receivers'
// robustness drills (an item cut at every point; mutated items).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"
#include "protocols/vn_messages_common/testing/vn_message_testing.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace TestHelpers {

const std::string kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string kG2 = "11111111-2222-3333-4444-555555555555";
const std::string kG3 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

inline std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

// "{ns}" becomes the management-client namespace, "{ctl}" the control one,
// "{g1}".."{g3}" the test GUIDs.
inline std::string mcWithGuids(std::string text) {
    text = replaceAll(mc(text), "{ctl}", kControl);
    text = replaceAll(text, "{g1}", kG1);
    text = replaceAll(text, "{g2}", kG2);
    return replaceAll(text, "{g3}", kG3);
}

inline vn_guid guidOf(const std::string& text) {
    return guidOf(text.c_str());
}

inline vn_guid nullGuid() {
    vn_guid g;
    vn_guid_set_null(&g);
    return g;
}

// The GUID's text, "null" for the null GUID.
inline std::string guidOrNull(const vn_guid& g) {
    return vn_guid_null(&g) ? "null" : guidText(g);
}

// Subscriptions the stream holds that have not ended.
inline size_t activeSubscriptions(XmppTesting::FakeStream& stream) {
    size_t n = 0;
    for (size_t i = 0; i < stream.subscriptionCount(); ++i) n += stream.subscription(i).active();
    return n;
}

// Cuts the item after every possible number of events in turn (as a
// disconnect would), each cut followed by the whole item, and returns how
// many of those whole items the `reported` count went up for. A receiver
// that holds its invariants reports every whole item.
template <class Counter>
size_t survivesEveryCut(Xmpp::PubSubReceiverHandler& receiver, const std::string& payload,
                        Counter reported) {
    VnMessages::RecordedXml events;
    EXPECT_TRUE(events.parse(payload)) << payload;
    size_t whole = 0;
    ::testing::internal::CaptureStdout();
    for (size_t cut = 0; cut < events.eventCount(); ++cut) {
        receiver.itemStart(nullptr, "p", 1, "cut", 3);
        events.replayAborted(receiver, cut);
        size_t before = reported();
        receiver.itemStart(nullptr, "p", 1, "whole", 5);
        events.replay(receiver, true);
        if (reported() > before) ++whole;
    }
    ::testing::internal::GetCapturedStdout();
    return whole;
}

// Mutated payloads through the real XML reader: after each, the well-formed
// item must give `goodEntries` more entries (R has an `entries` counter).
struct Random {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint32_t next(uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % bound);
    }
};

inline std::string mutate(const std::string& seed, Random& random) {
    static const char* const kTokens[] = {
        "<",     ">",        "/>",          "</",          "'",      "\"",
        "&amp;", "resource", " type='rdp'", " type='sip'", "<rdp/>", "<sip uri='x'/>",
        "<x>",   "</x>",     kG1.c_str(),   "\xff"};
    std::string text = seed;
    for (uint32_t edits = 1 + random.next(4); edits > 0; --edits) {
        size_t at = text.empty() ? 0 : random.next(static_cast<uint32_t>(text.size()));
        switch (random.next(4)) {
            case 0:
                if (!text.empty()) text[at] = static_cast<char>(random.next(256));
                break;
            case 1:
                text.insert(at, kTokens[random.next(sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 2:
                text.erase(at, random.next(8));
                break;
            default:
                text.resize(at);
                break;
        }
    }
    return text;
}

inline void feedMutated(Xmpp::PubSubReceiverHandler& receiver, const std::string& text, bool cut) {
    Xml::XmlParser parser;
    parser.setClient(&receiver);
    receiver.itemStart(nullptr, "p", 1, "id", 2);
    bool ok = parser.parse(text.data(), static_cast<int>(text.size()), !cut);
    if (cut || !ok) {
        parser.setClient(nullptr);
        receiver.parseAborted();
    }
}

template <class R>
inline void survivesMutations(R& receiver, const std::string& good, int goodEntries) {
    Random random;
    testing::internal::CaptureStdout();
    std::vector<std::string> failures;
    for (int round = 0; round < 1500; ++round) {
        std::string input = mutate(good, random);
        bool cut = random.next(4) == 0;
        feedMutated(receiver, input, cut);
        int before = receiver.entries;
        feedMutated(receiver, good, false);
        if (receiver.entries - before != goodEntries) {
            failures.push_back((cut ? "cut " : "") + input + " -> " +
                               std::to_string(receiver.entries - before));
        }
    }
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < failures.size() && i < 3; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(0u, failures.size());
}

// An answer handler that counts the completions it is told of.
template <class Handler>
class Requester : public Handler {
public:
    void responseComplete() override { ++completions; }
    int completions = 0;
};

}  // namespace TestHelpers
