/*
 * Checks the in-memory stream from both sides: what it records when a component sends, and which
 * callbacks it makes when a test plays the far end. Small handlers for responses, requests, pubsub
 * items and features append a line per callback to a list, or announce a fixed name. Comparing the
 * whole list checks the order of callbacks as well as their content, and a later look at its size
 * shows that a refused delivery called nothing. Everything runs on the test's own thread, so no
 * test has to wait for a callback.
 */
#include "protocols/xmpp/testing/fake_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/xmpp/service_discovery.h"

namespace {

using XmppTesting::FakeStream;
using XmppTesting::SentIq;

// Writes every callback it gets as one line.
struct Requester : Xmpp::IqResponseHandler {
    // The line is written before the base class is called, so whatever the base reports in turn
    // lands after it in the list.
    void resultReceived(uintptr_t value) override {
        events.push_back("result " + std::to_string(value));
        IqResponseHandler::resultReceived(value);
    }
    void setError(uintptr_t value, uint32_t type, uint32_t condition, const char* text) override {
        events.push_back("error " + std::to_string(value) + " " + std::to_string(type) + " " +
                         std::to_string(condition) + " " + (text ? text : "-"));
    }
    // The base timedOut() itself leads to responseComplete(), so logging first is what gives
    // "timeout 3" and then "complete".
    void timedOut(uintptr_t value) override {
        events.push_back("timeout " + std::to_string(value));
        IqResponseHandler::timedOut(value);
    }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        events.push_back("<" + std::string(name, nameLength));
    }
    // endDocument() is left to the base class, which finishes the response by calling this.
    // "complete" therefore marks the end of results and errors as well as of timeouts.
    void responseComplete() override { events.push_back("complete"); }
    std::vector<std::string> events;
};

// The four sends differ in addressing: none, only a recipient, both ends, and an error with both
// ends. All go into the same list in call order, so the index in sent() is the order of sending.
TEST(FakeStream, RecordsEachKindOfIqSendWithItsAddressingAndRequestValue) {
    FakeStream stream;
    Requester r;
    EXPECT_TRUE(stream.sendIqToServer("a", 1, Xmpp::IQ_GET, "<q/>", 4, &r, 7));
    EXPECT_TRUE(stream.sendIq("x@y", 3, "b", 1, Xmpp::IQ_SET, "<s/>", 4, nullptr, 8));
    EXPECT_TRUE(
        stream.sendIqFrom("me@y/r", 6, "x@y/r", 5, "c", 1, Xmpp::IQ_RESULT, "", 0, nullptr, 0));
    EXPECT_TRUE(stream.sendIqError("me@y/r", 6, "x@y/r", 5, "d", 1, Xmpp::STANZA_ERROR_FORBIDDEN));

    std::vector<SentIq> sent = stream.sent();
    ASSERT_EQ(4u, sent.size());
    // The server form passes no recipient, which is recorded as an empty string.
    EXPECT_EQ("", sent[0].to);
    EXPECT_EQ("a", sent[0].id);
    EXPECT_EQ("<q/>", sent[0].payload);
    EXPECT_EQ(&r, sent[0].handler);
    EXPECT_EQ(7u, sent[0].requestValue);
    EXPECT_EQ("x@y", sent[1].to);
    EXPECT_EQ(uint32_t(Xmpp::IQ_SET), sent[1].type);
    EXPECT_EQ("me@y/r", sent[2].from);
    EXPECT_EQ(uint32_t(Xmpp::IQ_RESULT), sent[2].type);
    EXPECT_EQ(uint32_t(Xmpp::IQ_ERROR), sent[3].type);
    EXPECT_EQ(uint32_t(Xmpp::STANZA_ERROR_FORBIDDEN), sent[3].errorCondition);
    // The condition already holds, so this returns without waiting.
    EXPECT_TRUE(stream.waitSent([](const std::vector<SentIq>& s) { return s.size() == 4; }));
}

// Follows one IQ through start, two writes and the end, then turns on the two kinds of refusal: a
// limit on payload writes, and a stream that accepts no sends.
TEST(FakeStream, BuildsAStartedIqFromItsPiecesAndRefusesWhatItIsToldTo) {
    FakeStream stream;
    uint32_t handle = stream.startIqRequest("x@y", 3, "a", 1, Xmpp::IQ_SET, nullptr, 0);
    ASSERT_NE(0u, handle);
    EXPECT_TRUE(stream.writeIqPayload(handle, "<p>", 3));
    EXPECT_TRUE(stream.writeIqPayload(handle, "</p>", 4));
    // sent() returns a copy, so it is called anew after each step to see the current state.
    EXPECT_FALSE(stream.sent()[0].ended);
    EXPECT_TRUE(stream.endIq(handle));
    EXPECT_FALSE(stream.endIq(handle));
    EXPECT_FALSE(stream.writeIqPayload(handle, "x", 1));  // ended
    EXPECT_FALSE(stream.writeIqPayload(99, "x", 1));      // no such IQ
    SentIq iq = stream.sent()[0];
    EXPECT_TRUE(iq.ended);
    EXPECT_EQ("<p></p>", iq.payload);
    // The pieces keep the borders of the two writes, which the joined payload no longer shows.
    EXPECT_EQ((std::vector<std::string>{"<p>", "</p>"}), iq.pieces);

    handle = stream.startIqToServer("b", 1, Xmpp::IQ_GET, nullptr, 0);
    // One write is allowed from here on: "1" gets through and lowers the count to 0, and "2" is
    // refused and not appended.
    stream.failPayloadWritesAfter(1);
    EXPECT_TRUE(stream.writeIqPayload(handle, "1", 1));
    EXPECT_FALSE(stream.writeIqPayload(handle, "2", 1));
    EXPECT_EQ("1", stream.sent()[1].payload);

    stream.setAcceptSends(false);
    EXPECT_FALSE(stream.sendIq("x@y", 3, "c", 1, Xmpp::IQ_GET, "<q/>", 4, nullptr, 0));
    EXPECT_EQ(0u, stream.startIqFrom("m", 1, "x", 1, "d", 1, Xmpp::IQ_GET, nullptr, 0));
    EXPECT_FALSE(stream.sendIqError("m", 1, "x", 1, "e", 1, Xmpp::STANZA_ERROR_CONFLICT));
    // Still the two IQs started above: the three refused sends were not recorded.
    EXPECT_EQ(2u, stream.sent().size());
}

// Sends five IQs, four with a handler of their own, so that each outcome can be checked apart from
// the others. The list index, not the id, selects which IQ is answered.
TEST(FakeStream, AnswersEachIqOnceWithAResultAnErrorOrATimeOut) {
    FakeStream stream;
    Requester ok, failed, silent, emptyResult;
    stream.sendIqToServer("a", 1, Xmpp::IQ_GET, "<q/>", 4, &ok, 1);
    stream.sendIqToServer("b", 1, Xmpp::IQ_GET, "<q/>", 4, &failed, 2);
    stream.sendIqToServer("c", 1, Xmpp::IQ_GET, "<q/>", 4, &silent, 3);
    stream.sendIqToServer("d", 1, Xmpp::IQ_GET, "<q/>", 4, &emptyResult, 4);
    stream.sendIqToServer("e", 1, Xmpp::IQ_SET, "<q/>", 4, nullptr, 5);

    EXPECT_TRUE(stream.deliverResult(0, "<answer xmlns='urn:t'><v/></answer>"));
    EXPECT_TRUE(stream.deliverError(1, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                                    Xmpp::STANZA_ERROR_TYPE_MODIFY, "gone"));
    EXPECT_TRUE(stream.deliverTimeout(2));
    EXPECT_TRUE(stream.deliverResult(3));
    // The request value comes first, then the elements in document order, then the end.
    EXPECT_EQ((std::vector<std::string>{"result 1", "<answer", "<v", "complete"}), ok.events);
    // The line holds the request value, the error type and the condition in that order.
    // deliverError() is given the condition before the type, so a mix-up of the two would show
    // here.
    EXPECT_EQ((std::vector<std::string>{"error 2 4 9 gone", "complete"}), failed.events);
    EXPECT_EQ((std::vector<std::string>{"timeout 3", "complete"}), silent.events);
    // An empty payload still completes the response, with no element in between.
    EXPECT_EQ((std::vector<std::string>{"result 4", "complete"}), emptyResult.events);
    // Set by the base class in timedOut(), which the override above calls on to.
    EXPECT_EQ(uint32_t(Xmpp::STANZA_ERROR_NO_RESPONSE), silent.errorCode());

    EXPECT_FALSE(stream.deliverResult(0));                                 // answered already
    EXPECT_FALSE(stream.deliverTimeout(1));                                // answered already
    EXPECT_FALSE(stream.deliverError(4, Xmpp::STANZA_ERROR_BAD_REQUEST));  // no handler
    // Five IQs were sent, so the valid indexes are 0 to 4.
    EXPECT_FALSE(stream.deliverResult(5));                                 // no such IQ
    EXPECT_TRUE(stream.sent()[0].answered);
    EXPECT_EQ(4u, ok.events.size());  // nothing came twice
    EXPECT_EQ(2u, failed.events.size());
}

// Asks the stream for the request's addressing from inside requestStarted(), as that is the first
// callback and comes before any element. It needs the stream for this and keeps a reference, so
// the stream must outlive it.
struct RequestHandler : Xmpp::IqRequestHandler {
    explicit RequestHandler(Xmpp::CommonInterface& s) : stream(s) {}
    void requestStarted() override {
        const char *from, *to, *id;
        size_t fromLength, toLength, idLength;
        uint32_t type;
        stream.getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        // Copies the text at once, with the given lengths, since the pointers lead into the
        // stream's own storage.
        events.push_back(std::string(from, fromLength) + " " + std::string(to, toLength) + " " +
                         std::string(id, idLength) + " " + std::to_string(type));
    }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        events.push_back("<" + std::string(name, nameLength));
    }
    void endDocument() override { events.push_back("end"); }
    void parseAborted() override { events.push_back("aborted"); }
    Xmpp::CommonInterface& stream;
    std::vector<std::string> events;
};

TEST(FakeStream, HandsRequestsToTheRegisteredHandlerWithTheirAddressing) {
    FakeStream stream;
    RequestHandler handler(stream);
    // Nobody is registered yet, so the request is refused.
    EXPECT_FALSE(stream.deliverRequest("a@x/r", "b@x/r", "i1", Xmpp::IQ_SET, "<j/>"));
    Xmpp::IqHandlerRegistration* registration = stream.registerIqRequestHandler(&handler, "urn:t");
    ASSERT_NE(nullptr, registration);
    EXPECT_EQ("urn:t", stream.requestNamespace());
    EXPECT_TRUE(stream.deliverRequest("a@x/r", "b@x/r", "i2", Xmpp::IQ_GET, "<j xmlns='urn:t'/>"));
    // One delivered request makes three lines: the addressing with the id and type, the element,
    // and the end.
    EXPECT_EQ((std::vector<std::string>{"a@x/r b@x/r i2 0", "<j", "end"}), handler.events);
    stream.unregisterIqRequestHandler(registration);
    EXPECT_FALSE(stream.deliverRequest("a@x/r", "b@x/r", "i3", Xmpp::IQ_SET, "<j/>"));
    // Still the three lines from "i2": the requests before registration and after removal never
    // reached the handler.
    EXPECT_EQ(3u, handler.events.size());
}

// Logs pubsub events and the payload's elements into one list, so a payload can be seen to fall
// between its itemStart() and its end or abort.
struct Receiver : Xmpp::PubSubReceiverHandler {
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char* id,
                   size_t idLength) override {
        // A null id is logged as "(none)", since building a string from a null pointer is not
        // allowed.
        events.push_back("item " + (id ? std::string(id, idLength) : std::string("(none)")));
    }
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                       size_t idLength) override {
        events.push_back("retracted " + std::string(id, idLength));
    }
    void nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface*) override {
        events.push_back("purged");
    }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        events.push_back("<" + std::string(name, nameLength));
    }
    void endDocument() override { events.push_back("end"); }
    void parseAborted() override { events.push_back("aborted"); }
    std::vector<std::string> events;
};

TEST(FakeStream, DeliversPubSubEventsToActiveSubscriptionsOnly) {
    FakeStream stream;
    Receiver receiver;
    Xmpp::PubSubReceiverRegistrationInterface* registration =
        stream.subscribePubSub(&receiver, "urn:node", nullptr, -1);
    ASSERT_EQ(1u, stream.subscriptionCount());
    XmppTesting::Subscription& s = stream.subscription(0);
    // The registration and the subscription are the same object, which is how an event can name
    // its subscription to the receiver.
    EXPECT_EQ(registration, &s);
    EXPECT_EQ("urn:node", s.node);
    EXPECT_EQ("", s.server);
    EXPECT_EQ(-1, s.maximumItems);

    EXPECT_TRUE(stream.deliverItem(s, "i1", "<a><b/></a>"));
    EXPECT_TRUE(stream.deliverItem(s, "", "<a/>"));
    // The first 5 bytes are "<a><b", so the list has "<a" but no "<b" before "aborted".
    EXPECT_TRUE(stream.deliverCutItem(s, "i2", "<a><b/></a>", 5));
    // The payload has 4 bytes. The size is checked before itemStart(), so this call adds nothing
    // to the list.
    EXPECT_FALSE(stream.deliverCutItem(s, "i2", "<a/>", 5));  // longer than the payload
    // The receiver gets the item's start, both elements and "end", so only the return value tells
    // that the payload was malformed.
    EXPECT_FALSE(stream.deliverItem(s, "i9", "<a><b></a>"));  // not well-formed
    EXPECT_TRUE(stream.deliverRetraction(s, "i1"));
    EXPECT_TRUE(stream.deliverPurge(s));
    EXPECT_EQ((std::vector<std::string>{"item i1", "<a", "<b", "end", "item (none)", "<a", "end",
                                        "item i2", "<a", "aborted", "item i9", "<a", "<b", "end",
                                        "retracted i1", "purged"}),
              receiver.events);

    stream.unsubscribePubSub(registration, true);
    // The reference s is still usable here, because unsubscribing marks the record and does not
    // remove it.
    EXPECT_FALSE(s.active());
    EXPECT_EQ(1, s.unsubscribes);
    EXPECT_TRUE(s.sentUnsubscribe);
    EXPECT_FALSE(stream.deliverItem(s, "i3", "<a/>"));
    EXPECT_FALSE(stream.deliverPurge(s));
    // The list above has 16 entries, so the two deliveries after unsubscribing added none.
    EXPECT_EQ(16u, receiver.events.size());
}

// Announces one fixed name. It keeps the pointer and not a copy, which suits the string literals
// passed here.
struct Provider : Xmpp::ServiceDiscoveryFeatureProvider {
    explicit Provider(const char* f) : feature(f) {}
    void provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                         Xmpp::FeatureCollector* collector) override {
        discovery->addFeature(feature, collector);
    }
    const char* feature;
};

TEST(FakeStream, ListsServicesAndTheFeaturesOfProvidersStillRegistered) {
    FakeStream stream;
    // The results are mask bits, not counts: the first service has bit 0, value 1, and the second
    // bit 1, value 2.
    EXPECT_EQ(1u, stream.addService("urn:a", true));
    EXPECT_EQ(2u, stream.addService("urn:b", false));
    EXPECT_EQ((std::vector<std::string>{"urn:a", "urn:b"}), stream.services());

    Provider one("urn:one"), two("urn:two");
    Xmpp::FeatureProviderRegistration* first = stream.addFeatureProvider(&one, true);
    stream.addFeatureProvider(&two, false);
    EXPECT_EQ((std::vector<std::string>{"urn:one", "urn:two"}), stream.features());
    stream.removeFeatureProvider(first, true);
    EXPECT_EQ(1u, stream.providerCount());
    // Only the second is left, though its slot has not moved.
    EXPECT_EQ((std::vector<std::string>{"urn:two"}), stream.features());
}

TEST(FakeStream, CountsEveryProviderRemovalIncludingTheOnesItIgnores) {
    FakeStream stream;
    Provider one("urn:one"), two("urn:two");
    Xmpp::FeatureProviderRegistration* first = stream.addFeatureProvider(&one, true);
    stream.addFeatureProvider(&two, true);
    // provider() counts from 0, while the handles given out start at 1.
    EXPECT_EQ(&one, stream.provider(0));
    EXPECT_EQ(&two, stream.provider(1));
    EXPECT_EQ(0u, stream.providerRemovals());

    stream.removeFeatureProvider(first, true);
    // The first slot is now empty and the second provider keeps its index, so handles given out
    // earlier stay right.
    EXPECT_EQ(nullptr, stream.provider(0));
    EXPECT_EQ(&two, stream.provider(1));
    EXPECT_EQ(1u, stream.providerRemovals());
    // A second removal of the same handle, and one never given out, change
    // nothing but are counted.
    stream.removeFeatureProvider(first, true);
    // As a number a null handle is 0, below the first valid handle 1, so it matches no slot.
    stream.removeFeatureProvider(nullptr, true);
    EXPECT_EQ(3u, stream.providerRemovals());
    EXPECT_EQ(1u, stream.providerCount());
    EXPECT_EQ(&two, stream.provider(1));
}

}  // namespace
