// Test helpers shared by the tests of the conference, resource-control and
// recent-call message modules: write with a writer into a big buffer, read a
// text with a reader (no allocation allowed while reading), capture the
// lines printed, and a stand-in XMPP stream that records pubsub
// subscriptions so receivers can be driven in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_messages_common/vn_message_testing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace VnTest {

// kMc and kCtl repeat this text as literals instead of being built from it, so all three have to
// change together.
constexpr const char* kBase = "http://vn.example/s";
constexpr const char* kMc = "http://vn.example/s/management_client";
constexpr const char* kCtl = "http://vn.example/s/control";

// The sixteen bytes of this GUID all differ, so a swapped or misplaced byte changes the text. All
// three GUIDs are in lower case; tests that compare them with printed text depend on that.
const std::string kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string kG2 = "11111111-2222-3333-4444-555555555555";
const std::string kG3 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

class MessageTest : public ::testing::Test {
protected:
    // Runs before each test of a derived suite. A refused base URI is a fatal failure, so the test
    // body is then skipped instead of failing in many confusing places.
    void SetUp() override { ASSERT_TRUE(VnMessages::setBaseUri(kBase)); }
};

// Takes any callable that accepts a TextWriter&, which lets a test combine several write calls,
// such as a list start, its entries and its end, into one text.
template <typename F>
std::string written(F&& write) {
    FixedTextBuffer<32768> buffer;
    write(static_cast<TextWriter&>(buffer));
    // Text that doesn't fit fails the test here, so a shortened result isn't mistaken for a
    // writer's error. The check isn't fatal: the cut text is still returned and the caller's
    // comparison runs.
    EXPECT_FALSE(buffer.truncated());
    return std::string(buffer.text(), buffer.usedLength());
}

// Feeds the document to the reader; returns what it printed. Fails the test
// when the text is not XML or the reader allocated.
inline std::string readInto(Xml::XmlParserClient& reader, const std::string& xml,
                            bool endDocument = true) {
    // Parsing happens first and is only recorded, which keeps the allocations of the parser and of
    // the recording out of the count taken below.
    VnMessages::RecordedXml events;
    EXPECT_TRUE(events.parse(xml)) << xml;
    ::testing::internal::CaptureStdout();
    // Only the replay stands between start and stop. Capturing the output and building the
    // returned string may allocate themselves, so the capture begins before the count and is
    // collected after it.
    VnMessages::AllocationCounter::start();
    events.replay(reader, endDocument);
    uint64_t allocations = VnMessages::AllocationCounter::stop();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, allocations) << "reader allocated while reading " << xml;
    return printed;
}

// `what` must not be empty: an empty string is found at each position, so the loop would not end.
inline std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        // Steps over the text just inserted. Without this, a replacement that contains `what`,
        // such as "a" replaced with "aa", would be found again for ever.
        at += with.size();
    }
    return text;
}

// "{ns}" becomes the management-client namespace, "{ctl}" the control one,
// "{g1}".."{g3}" the test GUIDs.
inline std::string mc(std::string text) {
    text = replaceAll(text, "{ns}", kMc);
    text = replaceAll(text, "{ctl}", kCtl);
    text = replaceAll(text, "{g1}", kG1);
    text = replaceAll(text, "{g2}", kG2);
    return replaceAll(text, "{g3}", kG3);
}

inline vn_guid guidOf(const std::string& text) {
    vn_guid g;
    // Gives g a defined value before the parse, because a failed EXPECT doesn't leave the function
    // and g is returned either way.
    vn_guid_set_null(&g);
    EXPECT_TRUE(vn_guid_from_string(&g, text.c_str())) << text;
    return g;
}

inline vn_guid nullGuid() {
    vn_guid g;
    vn_guid_set_null(&g);
    return g;
}

inline std::string guidText(const vn_guid& g) {
    // The null GUID becomes the word "null", so a table of expected strings can hold it next to
    // ordinary GUIDs.
    if (vn_guid_null(&g)) return "null";
    char out[VN_GUID_STRING_SIZE];
    VN_GUID_TO_STRING(out, &g);
    return out;
}

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    // N comes from the array itself, so the call works only on real arrays, not on pointers.
    // Longer text is cut to N - 1 characters and terminated: a field of 4 given "abcdef" holds
    // "abc". The "%s" keeps percent signs in the text from being read as formats.
    snprintf(field, N, "%s", text.c_str());
}

// Delivers one pubsub item to a receiver as the stream would: itemStart,
// the payload's events, endDocument. Returns what was printed; no
// allocation is allowed on the way.
inline std::string deliverItem(Xmpp::PubSubReceiverHandler& receiver, const std::string& id,
                               const std::string& payload) {
    VnMessages::RecordedXml events;
    EXPECT_TRUE(events.parse(payload)) << payload;
    ::testing::internal::CaptureStdout();
    VnMessages::AllocationCounter::start();
    // An empty id is passed as a null pointer with length 0, which lets a test deliver an item
    // that has no id. The 14 is the length of "pubsub.example" and has to follow any change of
    // that name.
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
    // Hands over the given number of events and then the abort in place of the end of the
    // document. What the receiver prints on the way is captured and dropped, so this helper checks
    // no output.
    recorded.replayAborted(receiver, events);
    ::testing::internal::GetCapturedStdout();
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
    // The cuts run from 0, an abort directly after itemStart, to one event short of the full item.
    // A payload of 12 events gives 12 rounds, so a caller should expect 12 back, the recording's
    // event count.
    for (size_t cut = 0; cut < events.eventCount(); ++cut) {
        receiver.itemStart(nullptr, "p", 1, "cut", 3);
        events.replayAborted(receiver, cut);
        // Read after the cut item and before the whole one, so that whatever the cut item managed
        // to report isn't credited to the whole item.
        size_t before = reported();
        receiver.itemStart(nullptr, "p", 1, "whole", 5);
        events.replay(receiver, true);
        // Adds at most one per round, however many entries the whole item reports, which keeps the
        // result comparable with the number of cuts.
        if (reported() > before) ++whole;
    }
    ::testing::internal::GetCapturedStdout();
    return whole;
}

// Mutated payloads through the real XML reader: after each, the well-formed
// item must give `goodEntries` more entries (R has an `entries` counter).
struct Random {
    // A fixed, non-zero start value. Each run gets the same sequence, so a failing input comes up
    // again, and the shifts and xors below would never leave zero.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    // Returns a value from 0 to bound - 1. The bound must not be 0, as it is the divisor of the
    // remainder.
    uint32_t next(uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % bound);
    }
};

inline std::string mutate(const std::string& seed, Random& random) {
    // Fragments that upset a parser or a reader in different ways: lone markup characters,
    // unbalanced tags, extra attributes and elements, a GUID, and a byte that can't occur in valid
    // UTF-8. The pointer taken from kG1 stays good because that string is constant and lives as
    // long as the program.
    static const char* const kTokens[] = {
        "<",     ">",        "/>",          "</",          "'",      "\"",
        "&amp;", "resource", " type='rdp'", " type='sip'", "<rdp/>", "<sip uri='x'/>",
        "<x>",   "</x>",     kG1.c_str(),   "\xff"};
    std::string text = seed;
    // Makes one to four edits, each on the result of the one before, so several kinds of damage
    // can meet in one text.
    for (uint32_t edits = 1 + random.next(4); edits > 0; --edits) {
        // An earlier edit may have emptied the text. Position 0 is then used directly, because a
        // bound of 0 isn't allowed in next.
        size_t at = text.empty() ? 0 : random.next(static_cast<uint32_t>(text.size()));
        switch (random.next(4)) {
            case 0:
                if (!text.empty()) text[at] = static_cast<char>(random.next(256));
                break;
            case 1:
                text.insert(at, kTokens[random.next(sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 2:
                // Removes 0 to 7 characters. Near the end erase takes only what is left, and the
                // position is never beyond the size, so it doesn't throw.
                text.erase(at, random.next(8));
                break;
            default:
                // Drops everything from the position on; at 0 the text becomes empty, and then
                // only an insertion can fill it again.
                text.resize(at);
                break;
        }
    }
    return text;
}

inline void feed(Xmpp::PubSubReceiverHandler& receiver, const std::string& text, bool cut) {
    Xml::XmlParser parser;
    parser.setClient(&receiver);
    receiver.itemStart(nullptr, "p", 1, "id", 2);
    // The last argument says whether the text is complete. For a cut item it is false, so the
    // parser is left waiting for more, as when a connection drops in the middle.
    bool ok = parser.parse(text.data(), static_cast<int>(text.size()), !cut);
    if (cut || !ok) {
        // The client is detached before the abort is announced, so the parser can't deliver
        // anything more to the receiver after parseAborted. A text that was parsed to its end
        // takes neither step.
        parser.setClient(nullptr);
        receiver.parseAborted();
    }
}

template <class R>
inline void survivesMutations(R& receiver, const std::string& good, int goodEntries) {
    // Starts from the same state on each call, so the same good payload always meets the same 1500
    // mutated inputs.
    Random random;
    testing::internal::CaptureStdout();
    // Failures are gathered here and reported after the capture has ended, since gtest writes its
    // failure messages to the standard output that is being captured.
    std::vector<std::string> failures;
    for (int round = 0; round < 1500; ++round) {
        std::string input = mutate(good, random);
        // About one round in four is also cut, on top of the edits made by mutate.
        bool cut = random.next(4) == 0;
        feed(receiver, input, cut);
        // Read after the mutated input. Some mutations remain well-formed and may rightly add
        // entries, and these mustn't count for the good item that follows.
        int before = receiver.entries;
        feed(receiver, good, false);
        // Compares for equality, so an entry reported twice because of left-over state is caught
        // as well as one that is lost.
        if (receiver.entries - before != goodEntries) {
            failures.push_back((cut ? "cut " : "") + input + " -> " +
                               std::to_string(receiver.entries - before));
        }
    }
    testing::internal::GetCapturedStdout();
    // Prints three inputs at most to keep the log readable; the check below still gives the full
    // number of failures.
    for (size_t i = 0; i < failures.size() && i < 3; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(0u, failures.size());
}

// A stand-in stream: records subscriptions; everything else refuses.
class PubSubTestStream : public Xmpp::CommonInterface {
public:
    struct Registration : Xmpp::PubSubReceiverRegistrationInterface {
        // Claims success but brings no items. Tests have to hand items to the recorded receiver
        // themselves.
        bool fetchItems(int32_t) override { return true; }
        ~Registration() override = default;
        Xmpp::PubSubReceiverHandler* receiver = nullptr;
        std::string node, server;
        int32_t maximumItems = 0;
        bool active = true;
        bool sentUnsubscribe = false;
    };
    // Holds pointers so that a registration keeps its address when the vector grows; the plain
    // pointers returned by subscribePubSub depend on that.
    std::vector<std::unique_ptr<Registration>> registrations;

    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(Xmpp::PubSubReceiverHandler* r,
                                                               const char* node, const char* server,
                                                               int32_t maximumItems) override {
        auto reg = std::make_unique<Registration>();
        reg->receiver = r;
        // A null node or server is recorded as empty text, since a std::string can't be made from
        // a null pointer. A test therefore can't tell null from empty.
        reg->node = node ? node : "";
        reg->server = server ? server : "";
        reg->maximumItems = maximumItems;
        registrations.push_back(std::move(reg));
        return registrations.back().get();
    }
    void unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface* registration,
                           bool sendUnsubscribe) override {
        for (auto& r : registrations) {
            // Marks the registration and keeps it in the list, so the pointer remains valid and a
            // test can still see whether an unsubscribe was to be sent. A pointer that isn't in
            // the list changes nothing.
            if (r.get() == registration) {
                r->active = false;
                r->sentUnsubscribe = sendUnsubscribe;
            }
        }
    }
    // Counts subscriptions not yet ended, while registrations.size() counts all that were ever
    // made.
    size_t activeCount() const {
        size_t n = 0;
        for (auto& r : registrations) n += r->active ? 1 : 0;
        return n;
    }

    // Does nothing, so the recorded registrations can still be looked at after the code under test
    // has called it.
    void destroy() override {}
    bool certificateDecision(bool) override { return false; }
    void setNetworkLogger(Xmpp::NetworkLogger*) override {}
    void dropNetwork() override {}
    void setLogger(LoggingInterface*) override {}
    void setValidateOutgoing(bool) override {}
    void setDnsTrace(bool) override {}
    void setRequestTimeout(uint64_t) override {}
    void log(const char*, ...) override {}
    void setDscp(uint32_t, uint32_t) override {}
    // The JID and domain getters return 0 and leave the buffer unwritten, so its content means
    // nothing after the call.
    size_t getBareJid(char*, size_t) override { return 0; }
    size_t getFullJid(char*, size_t) override { return 0; }
    size_t getDomain(char*, size_t) override { return 0; }
    IpAddress* getServerAddress(IpAddress* out) override { return out; }
    // Refuses without keeping the response handler, so no answer, error or timeout ever reaches
    // it. The other iq senders behave alike.
    bool sendIqToServer(const char*, size_t, uint32_t, const char*, size_t,
                        Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    bool sendIq(const char*, size_t, const char*, size_t, uint32_t, const char*, size_t,
                Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    bool sendIqFrom(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                    const char*, size_t, Xmpp::IqResponseHandler*, uintptr_t) override {
        return false;
    }
    // The start calls give 0 for the request, and writeIqPayload and endIq refuse any number, so a
    // request can't be built up in steps either.
    uint32_t startIqToServer(const char*, size_t, uint32_t, Xmpp::IqResponseHandler*,
                             uintptr_t) override {
        return 0;
    }
    uint32_t startIqRequest(const char*, size_t, const char*, size_t, uint32_t,
                            Xmpp::IqResponseHandler*, uintptr_t) override {
        return 0;
    }
    uint32_t startIqFrom(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                         Xmpp::IqResponseHandler*, uintptr_t) override {
        return 0;
    }
    bool writeIqPayload(uint32_t, const char*, size_t) override { return false; }
    bool endIq(uint32_t) override { return false; }
    bool sendIqError(const char*, size_t, const char*, size_t, const char*, size_t,
                     uint32_t) override {
        return false;
    }
    bool sendPresence(const char*, size_t, const char*, size_t, const char*) override {
        return false;
    }
    bool sendPresenceProbe(const char*, size_t, const char*, size_t) override { return false; }
    bool sendPresenceSubscribe(const char*, size_t, const char*, size_t) override { return false; }
    bool sendPresenceSubscribed(const char*, size_t, const char*, size_t, bool) override {
        return false;
    }
    bool setQueueEnabled(bool) override { return false; }
    bool flushQueue() override { return false; }
    void setKeepalivePing(bool) override {}
    bool networkChanged() override { return false; }
    // Code that publishes gets no sender from this stream and has to cope with null; only the
    // subscribing side can be tested with it.
    Xmpp::PubSubSenderInterface* createPubSubSender(const char*, const char*,
                                                    const Xmpp::PubSubNodeConfig*, bool,
                                                    bool) override {
        return nullptr;
    }
    Xmpp::PubSubSenderInterface* createPubSubSenderOn(const char*, const Xmpp::PubSubNodeConfig*,
                                                      bool, bool, const char*) override {
        return nullptr;
    }
    Xmpp::IqHandlerRegistration* registerIqRequestHandler(Xmpp::IqRequestHandler*,
                                                          const char*) override {
        return nullptr;
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration*) override {}
    uint64_t addService(const char*, bool) override { return 0; }
    uint64_t matchServices(const char (*)[128], uint32_t) override { return 0; }
    Xmpp::FeatureProviderRegistration* addFeatureProvider(Xmpp::ServiceDiscoveryFeatureProvider*,
                                                          bool) override {
        return nullptr;
    }
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration*, bool) override {}
    bool sendDiscoInfoQuery(const char*, size_t, const char*, size_t,
                            Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    bool sendDiscoItemsQuery(const char*, size_t, const char*, size_t,
                             Xmpp::ServiceDiscoveryResponseHandler*) override {
        return false;
    }
    // Leaves all the output arguments as they were, so a caller sees whatever it had put there
    // before.
    void getCurrentStanza(const char**, size_t*, const char**, size_t*, uint32_t*, const char**,
                          size_t*) override {}
    void setPresenceEventHandler(Xmpp::PresenceEventHandler*) override {}
    void setPresenceStatus(uint32_t, const char*) override {}
    bool sendPresenceStatus() override { return false; }
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler*) override {}
    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler*,
                                                         const char*, const char*,
                                                         const char*) override {
        return nullptr;
    }
    Xmpp::PingerInterface* createPing() override { return nullptr; }
    void getNetworkStats(Xmpp::NetworkStatistics*) override {}
};

}  // namespace VnTest
