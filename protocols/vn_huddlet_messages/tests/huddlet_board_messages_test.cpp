/*
 * Checks the huddlet board's XML both ways: writers are compared with exact text, and readers are
 * fed text and asked what they took from it. Most tests build a message or request, turn it into a
 * string with written(), and pass it through readInto(), which hands back whatever the reader
 * printed. Expected strings go through hu(), which fills in the namespace and the sample GUIDs.
 * The wall receiver and the post sender run against a FakeStream that records subscriptions and
 * sent IQs. A payload is parsed before its result is asked for, and a wall item must be announced
 * with itemStart before its XML is read.
 */
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocols/vn_huddlet_messages/tests/counting_receivers.h"
#include "protocols/vn_huddlet_messages/tests/guid_texts.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

using namespace VnHuddletMessages;
using namespace TestHelpers;

namespace {

class BoardMessages : public MessageTest {};

// Builds a message whose optional attributes are all written, so that a writer or reader which
// loses one shows up as a text difference. The values sit at awkward places: the index is 2^64 -
// 1, the timestamp is negative, and both texts hold characters that need escaping.
HuddletMessage fullMessage() {
    HuddletMessage m;
    m.clear();
    m.id = guidOf(kG2);
    m.firstMessage = true;
    m.type = MESSAGE_TYPE_DELETE_RANGE;
    setText(m.from, "ann@x/\"r\"");
    setText(m.displayName, "Ann <A&B>");
    m.timestamp = -1700000000123;
    m.index = 18446744073709551615ull;
    m.senderType = SENDER_TYPE_LYNC;
    m.rangeStart = 5;
    m.rangeEnd = 9;
    return m;
}

// The strings are compared byte for byte, including the uneven spacing before the closing slash:
// postRequestResponse and getMessages have a space there, deleteMessageRequest and fetching do
// not. Evening them out in a writer breaks this test.
TEST_F(BoardMessages, WritersGiveExactText) {
    HuddletMessagePost post{guidOf(kG1), {}, {}};
    // A null GUID means the attribute is left out, so the first expected text carries the huddlet
    // and neither messageId nor responseTo.
    vn_guid_set_null(&post.messageId);
    vn_guid_set_null(&post.responseTo);
    EXPECT_EQ(hu("<postRequest xmlns=\"{ns}\" huddlet=\"{g1}\"></postRequest>"),
              written([&](TextWriter& w) {
                  writePostRequest(w, post);
                  writePostRequestEnd(w);
              }));
    // With both ids set they follow huddlet in this order. Only the start tag is written here,
    // because the message text goes between writePostRequest and writePostRequestEnd.
    post.messageId = guidOf(kG2);
    post.responseTo = guidOf(kG3);
    EXPECT_EQ(hu("<postRequest xmlns=\"{ns}\" huddlet=\"{g1}\" messageId=\"{g2}\" "
                 "responseTo=\"{g3}\">"),
              written([&](TextWriter& w) { writePostRequest(w, post); }));
    EXPECT_EQ(hu("<postRequestResponse xmlns=\"{ns}\" id=\"{g2}\" />"),
              written([](TextWriter& w) { writePostRequestResponse(w, guidOf(kG2)); }));
    EXPECT_EQ(hu("<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\" deleteAll=\"true\"/>"),
              written([](TextWriter& w) {
                  writeDeleteMessageRequest(w, HuddletMessageDelete{guidOf(kG1), true});
              }));
    // A false deleteAll is expressed by leaving the attribute out, not by writing "false".
    EXPECT_EQ(hu("<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\"/>"),
              written([](TextWriter& w) {
                  writeDeleteMessageRequest(w, HuddletMessageDelete{guidOf(kG1), false});
              }));
    EXPECT_EQ(hu("<deleteMessageResponse xmlns=\"{ns}\"/>"),
              written([](TextWriter& w) { writeDeleteMessageResponse(w); }));
    HuddletMessageGet get{guidOf(kG1), guidOf(kG2), 50};
    EXPECT_EQ(hu("<getMessages xmlns=\"{ns}\" huddlet=\"{g1}\" lastMessage=\"{g2}\" "
                 "maxMessages=\"50\" />"),
              written([&](TextWriter& w) { writeGetMessages(w, get); }));
    // A null lastMessage drops its attribute, while maxMessages stays. 4294967295 is 2^32 - 1, the
    // largest 32-bit count; formatting it as a signed number would give -1.
    vn_guid_set_null(&get.lastMessage);
    get.maxMessages = 4294967295u;
    EXPECT_EQ(hu("<getMessages xmlns=\"{ns}\" huddlet=\"{g1}\" maxMessages=\"4294967295\" />"),
              written([&](TextWriter& w) { writeGetMessages(w, get); }));
    EXPECT_EQ(hu("<fetching xmlns=\"{ns}\" sessionId=\"{g3}\"/>"),
              written([](TextWriter& w) { writeFetching(w, guidOf(kG3)); }));

    // The two flags go into HuddletMessageBatch in this order, after the session GUID. In the last
    // row complete is false, yet sessionComplete is expected in the text, since failure alone
    // brings it about.
    struct BatchRow {
        bool complete, failure;
        const char* text;
    } batches[] = {
        {false, false, "<messages xmlns=\"{ns}\" sessionId=\"{g1}\"></messages>"},
        {true, false,
         "<messages xmlns=\"{ns}\" sessionId=\"{g1}\" sessionComplete=\"true\"></messages>"},
        // A failure always completes the session.
        {false, true,
         "<messages xmlns=\"{ns}\" sessionId=\"{g1}\" failure=\"true\" "
         "sessionComplete=\"true\"></messages>"},
    };
    // Start and end are written with nothing between them, so an empty batch is a pair of tags and
    // not a self-closed element.
    for (const BatchRow& row : batches) {
        HuddletMessageBatch batch{guidOf(kG1), row.complete, row.failure};
        EXPECT_EQ(hu(row.text), written([&](TextWriter& w) {
                      writeMessagesStart(w, batch);
                      writeMessagesEnd(w);
                  }));
    }

    // The attribute order is part of the expected text. writeMessage stops after the start tag, so
    // the caller supplies the text and then has to call writeMessageEnd.
    HuddletMessage m = fullMessage();
    EXPECT_EQ(hu("<message from=\"ann@x/&quot;r&quot;\" type=\"deleteRange\" id=\"{g2}\" "
                 "timestamp=\"-1700000000123\" firstMessage=\"true\" "
                 "displayName=\"Ann &lt;A&amp;B&gt;\" senderType=\"lync\" rangeStart=\"5\" "
                 "rangeEnd=\"9\" index=\"18446744073709551615\">hi</message>"),
              written([&](TextWriter& w) {
                  writeMessage(w, m);
                  w.writeString("hi");
                  writeMessageEnd(w);
              }));
    // The wall form of the same message differs in one thing: it has no id attribute. On the board
    // the id comes from the pubsub item that carries the message, as the wall receiver tests below
    // show.
    EXPECT_EQ(hu("<message from=\"ann@x/&quot;r&quot;\" type=\"deleteRange\" "
                 "timestamp=\"-1700000000123\" firstMessage=\"true\" "
                 "displayName=\"Ann &lt;A&amp;B&gt;\" senderType=\"lync\" rangeStart=\"5\" "
                 "rangeEnd=\"9\" index=\"18446744073709551615\"></message>"),
              written([&](TextWriter& w) {
                  writeWallMessage(w, m);
                  writeWallMessageEnd(w);
              }));
    // A cleared message shows which attributes do not depend on their value: from, type, id,
    // timestamp and index are written even when empty or zero. displayName, firstMessage,
    // senderType and the range are left out.
    HuddletMessage plain;
    plain.clear();
    plain.type = 9;        // no name: an empty type
    plain.senderType = 7;  // no name: no attribute
    EXPECT_EQ(
        "<message from=\"\" type=\"\" id=\"00000000-0000-0000-0000-000000000000\" "
        "timestamp=\"0\" index=\"0\">",
        written([&](TextWriter& w) { writeMessage(w, plain); }));
}

// The two parsers differ in strictness. Sender types match in any letter case, so "LYNC" is
// accepted although it is written as "lync". Message types must match exactly, so "Deleted" falls
// back to normal.
TEST_F(BoardMessages, TypeNamesAndParsers) {
    EXPECT_EQ(SENDER_TYPE_LYNC, parseSenderType("LYNC", 4));
    EXPECT_EQ(SENDER_TYPE_PARTICIPANT, parseSenderType("Participant", 11));
    EXPECT_EQ(SENDER_TYPE_NONE, parseSenderType("robot", 5));
    // The length argument decides what is compared and nothing is trimmed: with its trailing space
    // the four characters "api " match no name and give SENDER_TYPE_NONE.
    EXPECT_EQ(SENDER_TYPE_NONE, parseSenderType("api ", 4));
    // Codes just outside the named range 1 to 4 return a null pointer, not an empty string, so a
    // caller has to test the name before using it.
    EXPECT_EQ(nullptr, senderTypeName(0));
    EXPECT_EQ(nullptr, senderTypeName(5));
    EXPECT_STREQ("api", senderTypeName(4));
    EXPECT_EQ(MESSAGE_TYPE_EDITED, parseMessageType("edited", 6));
    EXPECT_EQ(MESSAGE_TYPE_NORMAL, parseMessageType("Deleted", 7));
    EXPECT_EQ(nullptr, messageTypeName(4));
}

// A messages reader as the session layer's handler makes it; its room is
// made up front so that only the reader's own allocations would count.
class CollectingMessages : public HuddletMessageGetResponseReader {
public:
    // The reserved room also sets a limit on the tests: room has eight strings, indexed by message
    // number, so a document with more than eight messages needs a larger room here.
    CollectingMessages() {
        batches.reserve(4);
        messages.reserve(8);
        room.resize(8);
        for (std::string& t : room) t.reserve(4096);
    }
    void messagesStart(const HuddletMessageBatch& batch) override { batches.push_back(batch); }
    // The message is stored first, so that messages.size() - 1 is the slot its text belongs to.
    // messageText relies on this order and appends to the newest slot until the next message
    // starts.
    void messageStart(const HuddletMessage& message) override {
        messages.push_back(message);
        room[messages.size() - 1].clear();
    }
    void messageText(const char* text, int length) override {
        room[messages.size() - 1].append(text, static_cast<size_t>(length));
    }
    void messageEnd() override { ++ended; }
    // A finished document and an aborted one both reset the reader, so that it can take another
    // document from its first state.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    int currentState() const { return state(); }
    std::string text(size_t i) const { return room[i]; }
    std::vector<HuddletMessageBatch> batches;
    std::vector<HuddletMessage> messages;
    std::vector<std::string> room;
    int ended = 0;
};

// A full round trip: a batch with two messages is written, read, and each record written again.
// Comparing the rewritten text covers the written attributes at once, without a check per field.
TEST_F(BoardMessages, MessagesRequestReadsBack) {
    HuddletMessage m = fullMessage();
    HuddletMessage second;
    second.clear();
    second.id = guidOf(kG3);
    // 99 and 200 characters are the longest from and displayName that survive whole; the rows in
    // the next test show one character more being cut.
    setText(second.from, std::string(99, 'f'));
    setText(second.displayName, std::string(200, 'd'));
    std::string text = written([&](TextWriter& w) {
        writeMessagesStart(w, HuddletMessageBatch{guidOf(kG1), true, false});
        writeMessage(w, m);
        // The text is escaped by the caller, not by writeMessage. The parser undoes the escaping,
        // which is why the reader's text is compared with the plain string.
        VnMessages::writeEscaped(w, "a <b> & c");
        writeMessageEnd(w);
        writeMessage(w, second);
        writeMessageEnd(w);
        writeMessagesEnd(w);
    });
    CollectingMessages reader;
    EXPECT_EQ("", readInto(reader, text));
    ASSERT_EQ(1u, reader.batches.size());
    EXPECT_EQ(kG1, guidText(reader.batches[0].sessionId));
    EXPECT_TRUE(reader.batches[0].sessionComplete);
    EXPECT_FALSE(reader.batches[0].failure);
    ASSERT_EQ(2u, reader.messages.size());
    // The second message has no text between its tags, yet it gets its start and its end: two
    // ends, and an empty string for its text.
    EXPECT_EQ(2, reader.ended);
    EXPECT_EQ("a <b> & c", reader.text(0));
    EXPECT_EQ("", reader.text(1));
    // Written back, each record gives the same text.
    EXPECT_EQ(written([&](TextWriter& w) { writeMessage(w, m); }),
              written([&](TextWriter& w) { writeMessage(w, reader.messages[0]); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeMessage(w, second); }),
              written([&](TextWriter& w) { writeMessage(w, reader.messages[1]); }));
    EXPECT_EQ(0, reader.currentState());
}

// Attribute values that do not parse leave the field at its zero value, and the message is still
// reported. Attributes are matched by local name, so p:from counts as from, and when both type and
// p:type are present the later one wins.
TEST_F(BoardMessages, MessageAttributeRows) {
    // Numbers must be plain digits, with a minus allowed for the timestamp: "+5", " 5", "5 " and
    // "-" give 0. Overflow gives 0 too, neither wrapped nor clamped: 9223372036854775808 is 2^63,
    // one above the largest signed 64-bit value, and 18446744073709551616 is 2^64, one above the
    // largest index.
    struct Row {
        std::string attributes;
        const char* field;
        std::string expected;
    } rows[] = {
        {"type=\"Normal\"", "type", "0"},
        {"type=\"edited\"", "type", "1"},
        {"type=\"deleted\" p:type=\"deleteRange\" xmlns:p=\"urn:p\"", "type", "3"},  // later
        {"senderType=\"LYNC\"", "senderType", "3"},
        {"senderType=\"robot\"", "senderType", "0"},
        {"firstMessage=\"TRUE\"", "firstMessage", "0"},
        {"firstMessage=\"true\"", "firstMessage", "1"},
        {"timestamp=\"-5\"", "timestamp", "-5"},
        {"timestamp=\"+5\"", "timestamp", "0"},
        {"timestamp=\" 5\"", "timestamp", "0"},
        {"timestamp=\"-\"", "timestamp", "0"},
        {"timestamp=\"9223372036854775808\"", "timestamp", "0"},
        {"index=\"18446744073709551615\"", "index", "18446744073709551615"},
        {"index=\"18446744073709551616\"", "index", "0"},
        {"index=\"5 \"", "index", "0"},
        {"rangeStart=\"5\" rangeEnd=\"9\"", "range", "5-9"},
        {"rangeEnd=\"-1\"", "range", "0-0"},
        {"id=\"{g1}\"", "id", kG1},
        {"id=\"{g1}x\"", "id", "00000000-0000-0000-0000-000000000000"},
        {"id=\"{{g1}}\"", "id", "00000000-0000-0000-0000-000000000000"},
        {"id=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg\"", "id",
         "00000000-0000-0000-0000-000000000000"},
        {"from=\"" + std::string(99, 'a') + "\"", "from", std::string(99, 'a')},
        {"from=\"" + std::string(100, 'a') + "\"", "from", std::string(99, 'a')},
        {"displayName=\"" + std::string(201, 'b') + "\"", "displayName", std::string(200, 'b')},
        {"p:from=\"x@y\" xmlns:p=\"urn:p\"", "from", "x@y"},
        {"unknown=\"1\"", "from", ""},
    };
    // The text rows show the cut at the field's size: 100 characters of from become 99, and 201 of
    // displayName become 200. A GUID with a trailing character, with braces, or with a non-hex
    // digit such as the last "g" reads as the null GUID.
    for (const Row& row : rows) {
        // A new reader for each row, so that one row's message or state cannot satisfy the next
        // row's checks.
        CollectingMessages reader;
        std::string xml = hu("<messages xmlns=\"{ns}\" sessionId=\"{g1}\"><message " +
                             row.attributes + ">t</message></messages>");
        EXPECT_EQ("", readInto(reader, xml)) << xml;
        ASSERT_EQ(1u, reader.messages.size()) << xml;
        const HuddletMessage& m = reader.messages[0];
        std::string field = row.field;
        // Turns the field named by the row into text so that one comparison serves them all. The
        // last branch takes whatever name is left, so a misspelt field name in a row would
        // silently compare displayName.
        std::string got = field == "type"           ? std::to_string(m.type)
                          : field == "senderType"   ? std::to_string(m.senderType)
                          : field == "firstMessage" ? std::to_string(m.firstMessage)
                          : field == "timestamp"    ? std::to_string(m.timestamp)
                          : field == "index"        ? std::to_string(m.index)
                          : field == "range"
                              ? std::to_string(m.rangeStart) + "-" + std::to_string(m.rangeEnd)
                          : field == "id"   ? guidText(m.id)
                          : field == "from" ? std::string(m.from)
                                            : std::string(m.displayName);
        EXPECT_EQ(row.expected, got) << xml;
    }
}

// The root decides everything: with a foreign namespace, another letter case or a message as root
// there is no batch, and the messages inside are not reported either. A missing sessionId does not
// stop the batch. A message wrapped in an unknown element is still found.
TEST_F(BoardMessages, MessagesRootRows) {
    // The root's flags accept "TRUE" and "True", unlike firstMessage on a message, which is read
    // as set when written "true" and not when written "TRUE".
    struct Row {
        const char* xml;
        size_t batches;
        bool complete, failure;
        size_t messages;
    } rows[] = {
        // A "false" failure is no failure.
        {"<messages xmlns=\"{ns}\" sessionId=\"{g1}\" failure=\"false\" sessionComplete=\"true\">"
         "<message/></messages>",
         1, true, false, 1},
        {"<messages xmlns=\"{ns}\" failure=\"TRUE\" sessionComplete=\"True\"/>", 1, true, true, 0},
        {"<messages xmlns=\"{ns}\" sessionComplete=\"false\"><x><message/></x></messages>", 1,
         false, false, 1},
        {"<messages xmlns=\"urn:other\" sessionId=\"{g1}\"><message/></messages>", 0, false, false,
         0},
        {"<Messages xmlns=\"{ns}\" sessionId=\"{g1}\"><message/></Messages>", 0, false, false, 0},
        {"<message xmlns=\"{ns}\"/>", 0, false, false, 0},
    };
    for (const Row& row : rows) {
        CollectingMessages reader;
        std::string xml = hu(row.xml);
        EXPECT_EQ("", readInto(reader, xml)) << xml;
        ASSERT_EQ(row.batches, reader.batches.size()) << xml;
        // Rows that expect no batch have no batches[0] to look at.
        if (row.batches) {
            EXPECT_EQ(row.complete, reader.batches[0].sessionComplete) << xml;
            EXPECT_EQ(row.failure, reader.batches[0].failure) << xml;
        }
        EXPECT_EQ(row.messages, reader.messages.size()) << xml;
        EXPECT_EQ(0, reader.currentState()) << xml;
    }
    // A message inside a message's text does not end the outer one early.
    CollectingMessages nested;
    // The inner message opens no record of its own. Its "b" joins the outer text, giving "abc",
    // and its end tag is not taken for the outer one, so there are two ends for the three message
    // elements.
    readInto(nested, hu("<messages xmlns=\"{ns}\"><message>a<message>b</message>c</message>"
                        "<message>d</message></messages>"));
    ASSERT_EQ(2u, nested.messages.size());
    EXPECT_EQ("abc", nested.text(0));
    EXPECT_EQ("d", nested.text(1));
    EXPECT_EQ(2, nested.ended);
}

// Calls the parser interface by hand, because a parser may split character data wherever it likes
// and a short document would not show it. "hel" and "lo" arrive apart and must give one message
// with "hello".
TEST_F(BoardMessages, MessageTextSplitOverCallsIsJoined) {
    CollectingMessages reader;
    int nsLength = static_cast<int>(strlen(kHuddlet));
    // The parser interface passes names with explicit lengths, so the namespace length is worked
    // out once and the element lengths (8 and 7) are given as numbers. An element without
    // attributes is a null array with a count of 0.
    reader.startElement(kHuddlet, nsLength, "messages", 8, nullptr, 0);
    reader.startElement(kHuddlet, nsLength, "message", 7, nullptr, 0);
    reader.characters("hel", 3);
    reader.characters("lo", 2);
    reader.endElement(kHuddlet, nsLength, "message", 7);
    reader.endElement(kHuddlet, nsLength, "messages", 8);
    reader.endDocument();
    ASSERT_EQ(1u, reader.batches.size());
    ASSERT_EQ(1u, reader.messages.size());
    EXPECT_EQ("hello", reader.text(0));
    EXPECT_EQ(1, reader.ended);
}

// A response that parses gives code 0 even when its session id is missing, malformed or on another
// element. The session is then the null GUID, so a requester has to look at the GUID as well as at
// the code.
TEST_F(BoardMessages, FetchingHandlerGivesTheSession) {
    struct Row {
        const char* xml;
        std::string session;
    } rows[] = {
        {"<fetching xmlns=\"{ns}\" sessionId=\"{g3}\"/>", kG3},
        {"<fetching xmlns=\"urn:any\" sessionId=\"{g3}\"/>", kG3},  // local name only
        {"<fetching xmlns=\"{ns}\" sessionId=\"nope\"/>", "00000000-0000-0000-0000-000000000000"},
        {"<fetching xmlns=\"{ns}\"/>", "00000000-0000-0000-0000-000000000000"},
        {"<other xmlns=\"{ns}\" sessionId=\"{g3}\"/>", "00000000-0000-0000-0000-000000000000"},
    };
    for (const Row& row : rows) {
        struct Requester : HuddletMessageGetRequestResponseHandler {
            void responseComplete() override { ++completions; }
            int completions = 0;
        } handler;
        // The result is announced before its payload is read, and getResult is asked last. One
        // answer must lead to one responseComplete call.
        handler.resultReceived(0);
        EXPECT_EQ("", readInto(handler, hu(row.xml)));
        vn_guid session;
        EXPECT_EQ(0u, handler.getResult(&session)) << row.xml;
        EXPECT_EQ(row.session, guidText(session)) << row.xml;
        EXPECT_EQ(1, handler.completions);
    }
    struct Requester : HuddletMessageGetRequestResponseHandler {
        void responseComplete() override {}
    } failed;
    // For an error answer no payload is read at all; getResult returns the stanza error that
    // setError was given.
    failed.setError(0, 1, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "");
    vn_guid session;
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, failed.getResult(&session));
}

// Writes the callbacks down as strings in one list, so that a test can compare their order as well
// as their content.
class RecordingWall : public HuddletWallReceiver {
public:
    using HuddletWallReceiver::HuddletWallReceiver;
    void messageStart(const HuddletMessage& message) override {
        events.push_back("start " + guidText(message.id) + " " + message.from);
    }
    void messageText(const char* text, int length) override {
        // Text may come in several calls: joined into one event.
        if (events.empty() || events.back().compare(0, 5, "text ") != 0) events.push_back("text ");
        // By now the last event is a text event, either found there or just added. A start or
        // complete event in between keeps the texts of two messages apart.
        events.back().append(text, static_cast<size_t>(length));
    }
    void itemComplete() override { events.push_back("complete"); }
    std::vector<std::string> events;
};

// Follows a subscription from request to end, including the ends made by the destructor. The
// blocks exist so that each wall is destroyed before the counters on the stream are read.
TEST_F(BoardMessages, WallReceiverSubscribesToTheBoardNode) {
    XmppTesting::FakeStream xmpp;
    // Looks up the newest subscription at each call. At least one must exist, since the index is
    // the count minus one.
    auto last = [&]() -> XmppTesting::Subscription& {
        return xmpp.subscription(xmpp.subscriptionCount() - 1);
    };
    {
        RecordingWall wall(guidOf(kG1), &xmpp, "pubsub.example", false);
        EXPECT_FALSE(wall.subscribed());
        // The argument asks whether to end the subscription: false subscribes and true
        // unsubscribes.
        ASSERT_TRUE(wall.setSubscription(false));
        ASSERT_TRUE(wall.setSubscription(false));  // once only
        ASSERT_EQ(1u, xmpp.subscriptionCount());
        XmppTesting::Subscription& s = xmpp.subscription(0);
        EXPECT_EQ(hu("{ns}/{g1}/messageBoard"), s.node);
        EXPECT_EQ("pubsub.example", s.server);
        EXPECT_EQ(20, s.maximumItems);
        // Ending it this way sends an unsubscribe to the server and leaves the subscription
        // inactive. A second call with true still succeeds, so callers need not track the state
        // themselves.
        ASSERT_TRUE(wall.setSubscription(true));
        EXPECT_FALSE(s.active());
        EXPECT_TRUE(s.sentUnsubscribe);
        EXPECT_FALSE(wall.subscribed());
        ASSERT_TRUE(wall.setSubscription(true));  // nothing to end
    }
    EXPECT_EQ(1, xmpp.subscription(0).unsubscribes);  // not again by the destructor
    {
        // The last constructor argument changes how many stored items are asked for: 20 with false
        // above, 0 with true here.
        RecordingWall quiet(guidOf(kG1), &xmpp, "pubsub.example", true);
        ASSERT_TRUE(quiet.setSubscription(false));
        EXPECT_EQ(0, last().maximumItems);
        // Unlike setSubscription(true), unsubscribe() makes the subscription inactive without
        // sending an unsubscribe to the server. It is still counted in unsubscribes, as the check
        // after the block shows.
        quiet.unsubscribe();
        EXPECT_FALSE(last().sentUnsubscribe);
        EXPECT_FALSE(last().active());

        // A receiver destroyed while still subscribed ends its subscription.
        auto* forgotten = new RecordingWall(guidOf(kG2), &xmpp, "", false);
        ASSERT_TRUE(forgotten->setSubscription(false));
        EXPECT_EQ("", last().server);
        testing::internal::CaptureStdout();
        delete forgotten;
        EXPECT_NE("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(1, last().unsubscribes);
    }
    // Three subscriptions come from wall, quiet and forgotten. The repeated setSubscription(false)
    // on wall added none.
    ASSERT_EQ(3u, xmpp.subscriptionCount());
    EXPECT_EQ(1, xmpp.subscription(1).unsubscribes);  // quiet: not again by the destructor
}

TEST_F(BoardMessages, WallReceiverReportsItemsInOrder) {
    XmppTesting::FakeStream xmpp;
    {
        RecordingWall wall(guidOf(kG1), &xmpp, "pubsub.example", false);
        ASSERT_TRUE(wall.setSubscription(false));
        XmppTesting::Subscription& s = xmpp.subscription(0);
        HuddletMessage m;
        m.clear();
        setText(m.from, "bob@x");
        // The item is written in the wall form, without an id, so the GUIDs in the events below
        // can only come from the item ids passed to deliverItem.
        std::string item = written([&](TextWriter& w) {
            writeWallMessage(w, m);
            VnMessages::writeEscaped(w, "1 < 2 & so");
            writeWallMessageEnd(w);
        });
        EXPECT_TRUE(xmpp.deliverItem(s, kG2, item));
        // An id that is not a GUID gives the null GUID.
        EXPECT_TRUE(xmpp.deliverItem(s, "not-a-guid", item));
        // An item without a message still completes.
        EXPECT_TRUE(xmpp.deliverItem(s, kG3, hu("<other xmlns=\"{ns}\"/>")));
        // An item cut by a disconnect is dropped with a line, and the next one reads.
        testing::internal::CaptureStdout();
        // Leaving off the last five bytes removes "sage>" and ends the item at "</mes". The
        // message has started and its text is complete, but its end tag never arrives.
        EXPECT_TRUE(xmpp.deliverCutItem(s, kG3, item, item.size() - 5));
        EXPECT_EQ("Dropping huddlet message board item cut off\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ(HuddletWallReceiver::RECEIVER_STATE_IDLE, wall.state());
        EXPECT_TRUE(xmpp.deliverItem(s, kG3, item));
        // The first two items give start, text and complete. The item with another element gives
        // complete alone, and the eighth event is the start of the cut item.
        std::vector<std::string> expected = {
            "start " + std::string(kG2) + " bob@x",
            "text 1 < 2 & so",
            "complete",
            "start 00000000-0000-0000-0000-000000000000 bob@x",
            "text 1 < 2 & so",
            "complete",
            "complete",
            "start " + std::string(kG3) + " bob@x",
        };
        // The cut item's text reached the receiver before the cut; what follows
        // is the complete item.
        std::vector<std::string> tail = {"start " + std::string(kG3) + " bob@x", "text 1 < 2 & so",
                                         "complete"};
        // Makes sure both slices lie within the list before iterators are formed. Just the first
        // eight and the last three events are compared, so the number of text events from the cut
        // item does not matter.
        ASSERT_GE(wall.events.size(), expected.size() + tail.size() - 1);
        EXPECT_EQ(expected, std::vector<std::string>(wall.events.begin(),
                                                     wall.events.begin() + expected.size()));
        EXPECT_EQ(tail, std::vector<std::string>(wall.events.end() - 3, wall.events.end()));
        EXPECT_EQ(HuddletWallReceiver::RECEIVER_STATE_IDLE, wall.state());
        // Retractions and purges keep the interface's empty defaults.
        size_t before = wall.events.size();
        EXPECT_TRUE(xmpp.deliverRetraction(s, kG2));
        EXPECT_TRUE(xmpp.deliverPurge(s));
        EXPECT_EQ(before, wall.events.size());
        wall.unsubscribe();
    }
    EXPECT_EQ(1, xmpp.subscription(0).unsubscribes);  // not again by the destructor
}

// Drives the receiver by hand, without a stream: reading needs no subscription, and subscribing
// without a stream returns false.
TEST_F(BoardMessages, WallReceiverReadsWithoutAllocating) {
    CountingWall wall(guidOf(kG1), nullptr, nullptr, false);
    EXPECT_FALSE(wall.setSubscription(false));  // no stream to subscribe through
    HuddletMessage m;
    m.clear();
    m.senderType = SENDER_TYPE_API;
    m.index = 3;
    std::string item = written([&](TextWriter& w) {
        writeWallMessage(w, m);
        w.writeString("hello");
        writeWallMessageEnd(w);
    });
    // Does what the stream does before an item's XML. The id given here ends up in the message,
    // since the written item has none; the check on last.id confirms it.
    wall.itemStart(nullptr, nullptr, 0, kG2, strlen(kG2));
    EXPECT_EQ("", readInto(wall, item));
    EXPECT_EQ(1, wall.starts);
    EXPECT_EQ(5, wall.textLength);
    EXPECT_EQ(1, wall.completes);
    EXPECT_EQ(kG2, guidText(wall.last.id));
    EXPECT_EQ(SENDER_TYPE_API, wall.last.senderType);
    EXPECT_EQ(3u, wall.last.index);
    EXPECT_EQ(HuddletWallReceiver::RECEIVER_STATE_IDLE, wall.state());
    // Without itemStart, nothing is reported.
    readInto(wall, item);
    // The same item read again leaves the counts at 1: itemStart is needed once for each item, and
    // an earlier one does not carry over to the next.
    EXPECT_EQ(1, wall.starts);
    EXPECT_EQ(1, wall.completes);
}

// The receiving end for writePostText. The context pointer must be a vector of strings, and
// returning true reports the piece as taken.
bool collectPiece(void* context, const char* data, size_t length) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(data, length));
    return true;
}

// Follows a post from plain text to the recorded IQ and back to plain text, then tries the
// failures and the piece limits. The text grows in escaping: "a<&\"" becomes 1 + 4 + 5 + 6 = 16
// characters, so 300 repeats give 4800.
TEST_F(BoardMessages, PostRequestIsSentEscapedInPieces) {
    XmppTesting::FakeStream xmpp;
    HuddletMessagePost post{guidOf(kG1), {}, {}};
    vn_guid_set_null(&post.messageId);
    vn_guid_set_null(&post.responseTo);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "a<&\"";  // 1200 characters, 4800 escaped
    ASSERT_EQ(VnMessages::VNMSG_OK,
              sendPostRequest(xmpp, "board.example", post, text.data(), text.size()));
    // A copy of the sent list, so that iq stays valid while later sends in this test add to the
    // stream's own list.
    std::vector<XmppTesting::SentIq> sent = xmpp.sent();
    ASSERT_EQ(1u, sent.size());
    const XmppTesting::SentIq& iq = sent[0];
    EXPECT_TRUE(iq.ended);
    // The post is sent without a response handler.
    EXPECT_EQ(nullptr, iq.handler);
    EXPECT_EQ(Xmpp::IQ_SET, iq.type);
    EXPECT_EQ("board.example", iq.to);
    std::string escaped;
    for (int i = 0; i < 300; ++i) escaped += "a&lt;&amp;&quot;";
    EXPECT_EQ(hu("<postRequest xmlns=\"{ns}\" huddlet=\"{g1}\">") + escaped + "</postRequest>",
              iq.payload);
    // Start tag, the text in pieces of at most 1024 bytes, end tag.
    ASSERT_GE(iq.pieces.size(), 2u + (escaped.size() + 1023) / 1024);
    // The first and last pieces are the tags and are skipped. The 4800 escaped bytes need (4800 +
    // 1023) / 1024 = 5 pieces, hence at least seven in all.
    for (size_t i = 1; i + 1 < iq.pieces.size(); ++i) {
        const std::string& piece = iq.pieces[i];
        EXPECT_LE(piece.size(), kPostTextPieceSize);
        // No piece ends inside an escape.
        size_t amp = piece.rfind('&');
        // Looking at the last ampersand is enough, because a cut at the end of a piece could only
        // fall inside the last escape.
        EXPECT_TRUE(amp == std::string::npos || piece.find(';', amp) != std::string::npos);
    }

    // The service's side reads the post and its text back.
    struct PostCollector : HuddletMessagePostRequestReader {
        void postStart(const HuddletMessagePost& p) override {
            post = p;
            ++starts;
        }
        void postText(const char* t, int length) override { text.append(t, length); }
        void postEnd(bool completed) override { ends.push_back(completed); }
        HuddletMessagePost post{};
        int starts = 0;
        std::string text;
        std::vector<bool> ends;
    } reader;
    // Reserved ahead for the 1200 characters of the post, so that collecting the text and the ends
    // need not grow the containers.
    reader.text.reserve(2048);
    reader.ends.reserve(4);
    // The payload is read as it was recorded. A messageId that is absent must come back as the
    // null GUID, and the text must match the unescaped original.
    readInto(reader, iq.payload);
    EXPECT_EQ(1, reader.starts);
    EXPECT_EQ(kG1, guidText(reader.post.huddlet));
    EXPECT_TRUE(vn_guid_null(&reader.post.messageId));
    EXPECT_EQ(text, reader.text);
    EXPECT_EQ(std::vector<bool>{true}, reader.ends);
    // A post without a huddlet starts nothing; a cut one ends as not completed.
    readInto(reader, hu("<postRequest xmlns=\"{ns}\">x</postRequest>"));
    // Neither a start nor an end was reported for the post without a huddlet: the list of ends
    // checked further down has no entry for it.
    EXPECT_EQ(1, reader.starts);
    VnMessages::RecordedXml cut;
    ASSERT_TRUE(cut.parse(hu("<postRequest xmlns=\"{ns}\" huddlet=\"bad\">x</postRequest>")));
    // The replay stops before the end tag, so postEnd is called with false. A huddlet that is
    // present but malformed does start the post, with a null GUID, unlike one that is missing.
    cut.replayAborted(reader, 2);
    EXPECT_EQ(2, reader.starts);
    EXPECT_TRUE(vn_guid_null(&reader.post.huddlet));
    EXPECT_EQ((std::vector<bool>{true, false}), reader.ends);

    // A refused piece fails the send and leaves the IQ unfinished.
    xmpp.failPayloadWritesAfter(2);
    EXPECT_EQ(VnMessages::VNMSG_E_SEND_FAILED,
              sendPostRequest(xmpp, nullptr, post, text.data(), text.size()));
    EXPECT_FALSE(xmpp.sent().back().ended);
    // -1 lifts the refusal of pieces, so that the next failure comes from the send being refused
    // as a whole. Both give the same error code.
    xmpp.failPayloadWritesAfter(-1);
    xmpp.setAcceptSends(false);
    EXPECT_EQ(VnMessages::VNMSG_E_SEND_FAILED, sendPostRequest(xmpp, nullptr, post, "x", 1));

    std::vector<std::string> pieces;
    // Empty text succeeds without calling the sink at all.
    EXPECT_TRUE(writePostText("", 0, collectPiece, &pieces));
    EXPECT_TRUE(pieces.empty());
    // Text of just the piece size gives one piece, with no empty one after it. One "&" more goes
    // into a second piece as a whole "&amp;".
    std::string exact(kPostTextPieceSize, 'z');
    EXPECT_TRUE(writePostText(exact.data(), exact.size(), collectPiece, &pieces));
    EXPECT_EQ(std::vector<std::string>{exact}, pieces);
    pieces.clear();
    std::string over = exact + "&";
    EXPECT_TRUE(writePostText(over.data(), over.size(), collectPiece, &pieces));
    EXPECT_EQ((std::vector<std::string>{exact, "&amp;"}), pieces);
    pieces.clear();
    std::string mixed = "caf\xc3\xa9 \x01\t";  // UTF-8 passes, a control character is escaped
    EXPECT_TRUE(writePostText(mixed.data(), mixed.size(), collectPiece, &pieces));
    EXPECT_EQ(std::vector<std::string>{"caf\xc3\xa9 &#x1;\t"}, pieces);
}

// The huddlet is required: a malformed GUID, a foreign namespace or another letter case makes
// getResult return false. deleteAll is optional and lenient, so "TRUE" counts as true and "yes" as
// false without failing the request. Attributes of child elements are not looked at.
TEST_F(BoardMessages, DeleteRequestReaderRows) {
    struct Row {
        const char* xml;
        bool ok;
        bool deleteAll;
    } rows[] = {
        {"<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\" deleteAll=\"true\"/>", true, true},
        {"<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\" deleteAll=\"TRUE\"/>", true, true},
        {"<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\" deleteAll=\"yes\"/>", true, false},
        {"<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\"><x huddlet=\"bad\"/>"
         "</deleteMessageRequest>",
         true, false},
        {"<deleteMessageRequest xmlns=\"{ns}\" huddlet=\"{g1}-\"/>", false, false},
        // An earlier bad GUID stays reported after a later good one.
        {"<deleteMessageRequest xmlns=\"{ns}\" xmlns:p=\"urn:p\" huddlet=\"x\" "
         "p:huddlet=\"{g1}\"/>",
         false, false},
        {"<deleteMessageRequest xmlns=\"urn:x\" huddlet=\"{g1}\"/>", false, false},
        {"<deletemessageRequest xmlns=\"{ns}\" huddlet=\"{g1}\"/>", false, false},
    };
    for (const Row& row : rows) {
        HuddletMessageDeleteRequestReader reader;
        std::string xml = hu(row.xml);
        EXPECT_EQ("", readInto(reader, xml));
        vn_guid huddlet;
        vn_guid_set_null(&huddlet);
        bool deleteAll = false;
        EXPECT_EQ(row.ok, reader.getResult(&huddlet, &deleteAll)) << xml;
        // The outputs are compared only for accepted requests; after a false return these rows
        // expect nothing of them.
        if (row.ok) {
            EXPECT_EQ(kG1, guidText(huddlet)) << xml;
            EXPECT_EQ(row.deleteAll, deleteAll) << xml;
        }
    }
    // A good request after a bad one reads.
    HuddletMessageDeleteRequestReader reader;
    // The root here is not a delete request, so the reader has a failure behind it when the good
    // request arrives. The failure must not stick.
    readInto(reader, hu("<x/>"));
    std::string good = written([](TextWriter& w) {
        writeDeleteMessageRequest(w, HuddletMessageDelete{guidOf(kG2), true});
    });
    readInto(reader, good);
    vn_guid huddlet;
    bool deleteAll = false;
    ASSERT_TRUE(reader.getResult(&huddlet, &deleteAll));
    EXPECT_EQ(kG2, guidText(huddlet));
    EXPECT_TRUE(deleteAll);
}

// Lenient throughout: getResult returns true even when both GUIDs are malformed, and a maxMessages
// that does not parse is 0. 4294967296 is 2^32, one above the largest value, and also gives 0. The
// user of the result has to check for a null huddlet.
TEST_F(BoardMessages, GetRequestReaderRows) {
    struct Row {
        const char* attributes;
        std::string huddlet, last;
        uint32_t max;
    } rows[] = {
        {"huddlet=\"{g1}\" lastMessage=\"{g2}\" maxMessages=\"20\"", kG1, kG2, 20},
        {"huddlet=\"{g1}\" maxMessages=\"4294967295\"", kG1, "", 4294967295u},
        {"huddlet=\"{g1}\" maxMessages=\"4294967296\"", kG1, "", 0},
        {"huddlet=\"{g1}\" maxMessages=\"+5\"", kG1, "", 0},
        {"huddlet=\"{g1}\" maxMessages=\" 5\"", kG1, "", 0},
        {"huddlet=\"{g1}\" maxMessages=\"\"", kG1, "", 0},
        {"huddlet=\"zz\" lastMessage=\"{g2}{g2}\"", "", "", 0},
    };
    // An empty string in a row stands for this null GUID.
    const std::string null = "00000000-0000-0000-0000-000000000000";
    for (const Row& row : rows) {
        HuddletMessageGetRequestReader reader;
        std::string xml = hu("<getMessages xmlns=\"{ns}\" " + std::string(row.attributes) + "/>");
        readInto(reader, xml);
        HuddletMessageGet got{};
        EXPECT_TRUE(reader.getResult(&got));
        EXPECT_EQ(row.huddlet.empty() ? null : row.huddlet, guidText(got.huddlet)) << xml;
        EXPECT_EQ(row.last.empty() ? null : row.last, guidText(got.lastMessage)) << xml;
        EXPECT_EQ(row.max, got.maxMessages) << xml;
    }
    HuddletMessageGet sent{guidOf(kG1), guidOf(kG3), 7};
    // Writing, reading and writing again must give the same text, which covers the three fields
    // together.
    std::string text = written([&](TextWriter& w) { writeGetMessages(w, sent); });
    HuddletMessageGetRequestReader reader;
    readInto(reader, text);
    HuddletMessageGet back{};
    reader.getResult(&back);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeGetMessages(w, back); }));
    // The element tests take names with their lengths and compare the letter case and the
    // namespace exactly: "getmessages" and the namespace "urn:x" are turned down.
    EXPECT_TRUE(isGetMessages(kHuddlet, static_cast<int>(strlen(kHuddlet)), "getMessages", 11));
    EXPECT_FALSE(isGetMessages(kHuddlet, static_cast<int>(strlen(kHuddlet)), "getmessages", 11));
    EXPECT_TRUE(isMessagesElement(kHuddlet, static_cast<int>(strlen(kHuddlet)), "messages", 8));
    EXPECT_FALSE(isMessagesElement("urn:x", 5, "messages", 8));
    EXPECT_TRUE(isPostRequest(kHuddlet, static_cast<int>(strlen(kHuddlet)), "postRequest", 11));
    EXPECT_TRUE(isDeleteMessageRequest(kHuddlet, static_cast<int>(strlen(kHuddlet)),
                                       "deleteMessageRequest", 20));
}

TEST_F(BoardMessages, PostResponseHandlerReadsTheId) {
    struct Requester : PostRequestResponseHandler {
        void responseComplete() override {}
    } handler;
    // As with the fetching handler, the result is announced first, then the payload is read, then
    // getResult gives code 0 and the new message's id.
    handler.resultReceived(0);
    readInto(handler, written([](TextWriter& w) { writePostRequestResponse(w, guidOf(kG2)); }));
    vn_guid id;
    EXPECT_EQ(0u, handler.getResult(&id));
    EXPECT_EQ(kG2, guidText(id));
}

// The namespace is part of the request, so a longer base URI lengthens the text. Apart from the
// namespace, deleteMessageRequest with deleteAll takes 21 + 9 + 47 + 17 + 2 = 96 characters, which
// leaves at most 160 of its 256 bytes.
TEST_F(BoardMessages, ComposedRequestsFitTheirBuffersOrAreRefused) {
    // With a base URI of 150 characters every fixed request fits its buffer.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(150, 'u').c_str()));
    VnMessages::RequestBuffer<kDeleteMessageRequestBufferSize> remove;
    writeDeleteMessageRequest(remove, HuddletMessageDelete{guidOf(kG1), true});
    EXPECT_EQ(VnMessages::VNMSG_OK, remove.check("deleteMessageRequest"));
    // The longest base URI accepted leaves deleteMessageRequest too long for
    // its 256 bytes: it is refused, never sent cut short.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    VnMessages::RequestBuffer<kDeleteMessageRequestBufferSize> tooLong;
    // Writing into the buffer reports nothing here; the overflow comes to light in check(), which
    // has to be called before the text is used. It also prints a line, whose wording is left open.
    writeDeleteMessageRequest(tooLong, HuddletMessageDelete{guidOf(kG1), true});
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, tooLong.check("deleteMessageRequest"));
    EXPECT_NE("", testing::internal::GetCapturedStdout());
    // The longest base URI is still set. With both GUIDs and a ten-digit maxMessages this is the
    // longest getMessages request, and it fits.
    VnMessages::RequestBuffer<kGetMessagesBufferSize> get;
    writeGetMessages(get, HuddletMessageGet{guidOf(kG1), guidOf(kG2), 4294967295u});
    EXPECT_EQ(VnMessages::VNMSG_OK, get.check("getMessages"));
}

}  // namespace
