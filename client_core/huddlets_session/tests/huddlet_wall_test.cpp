// Huddlet walls over an in-memory stream: the subscription, which items
// reach the board, the gating of older-message requests, the two-phase
// fetch through the messages handler, deferred destruction and the escaped
// post pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/huddlets_session/tests/huddlets_test_support.h"
#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "protocols/xmpp/xmpp_network.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Hm = VnHuddletMessages;
using ClientCore::VnControl::HuddletWallInterface;
using HuddletsTest::DroppableStream;
using HuddletsTest::FakeClock;
using HuddletsTest::guidOf;
using XmppTesting::FakeStream;

// Its text form becomes part of the pubsub node name that the subscription test expects.
const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";
const char kFirst[] = "11111111-2222-4333-8444-555555555555";
// A message id, and in some tests also a session that no wall is waiting for.
const char kSecond[] = "22222222-3333-4444-8555-666666666666";
const char kSession[] = "33333333-4444-4555-8666-777777777777";

// Records both callbacks in one list, so a comparison also checks their order, such as "complete"
// coming after the last message. It has no lock; SharedBoard is for reports from another thread.
class Board : public ClientCore::VnControl::HuddletWallEventHandler {
public:
    void messageReceived(const Hm::HuddletMessage& record, const std::string& text) override {
        // 36 characters of GUID text and the closing NUL.
        char id[37] = {};
        vn_guid_format(id, &record.id);
        events.push_back(std::string(id) + " " + text);
    }
    void oldMessageRequestComplete() override { events.push_back("complete"); }
    std::vector<std::string> events;
};

// Builds the payload of one pubsub item. The text is escaped here and the board is expected to see
// it unescaped, so "a & b" makes the round trip through the parser.
std::string wallItem(const char* id, const char* text, bool first = false) {
    Hm::HuddletMessage m{};
    m.clear();
    m.id = guidOf(id);
    m.firstMessage = first;
    snprintf(m.from, sizeof m.from, "%s", "bob@example.test");
    FixedTextBuffer<2048> b;
    Hm::writeWallMessage(b, m);
    // Goes between the start and the end of the element: the message text is element content, not
    // a field of the record.
    b.writeXmlEscaped(text);
    Hm::writeWallMessageEnd(b);
    return b.text();
}

std::string messagesRequest(const char* session, bool failure,
                            const std::vector<std::pair<const char*, const char*>>& messages,
                            bool firstIsFirst = false) {
    FixedTextBuffer<4096> b;
    // The session decides which wall gets the batch; failure marks a fetch that the service could
    // not complete.
    Hm::HuddletMessageBatch batch{guidOf(session), true, failure};
    Hm::writeMessagesStart(b, batch);
    for (size_t i = 0; i < messages.size(); ++i) {
        Hm::HuddletMessage m{};
        m.clear();
        m.id = guidOf(messages[i].first);
        // Only the last entry can be marked as the huddlet's first message, as the batch runs from
        // newest to oldest. With two messages and firstIsFirst set, i = 1 gets the mark and i = 0
        // doesn't.
        m.firstMessage = firstIsFirst && i + 1 == messages.size();
        Hm::writeMessage(b, m);
        b.writeXmlEscaped(messages[i].second);
        Hm::writeMessageEnd(b);
    }
    Hm::writeMessagesEnd(b);
    return b.text();
}

// The first-phase answer to a request for older messages: it names the session under which the
// messages will follow in a request of their own.
std::string fetching(const char* session) {
    FixedTextBuffer<512> b;
    Hm::writeFetching(b, guidOf(session));
    return b.text();
}

// Registers the handler that receives second-phase messages, then lets each test make its walls on
// the same stream and board. Tests must destroy or release their walls themselves.
class HuddletWallTest : public ::testing::Test {
protected:
    void SetUp() override {
        handlers = ClientCore::VnControl::registerHuddletMessageHandler(&stream);
        ASSERT_NE(nullptr, handlers);
    }
    void TearDown() override { ClientCore::VnControl::unregisterHuddletMessageHandler(handlers); }
    // Every wall made here is for the same huddlet and reports to the same board, so two walls
    // differ only in the arguments given.
    HuddletWallInterface* make(const char* pubsub = "pubsub.example", bool noHistory = false,
                               bool lowTraffic = false) {
        return ClientCore::VnControl::createHuddletWall(
            &board, guidOf(kHuddlet), &stream, "bridge.example", pubsub, noHistory, lowTraffic);
    }
    // The index of the last IQ sent.
    size_t last() { return stream.sent().size() - 1; }
    // The service's messages request; answers the stanza's result or error.
    void deliverMessages(const std::string& payload) {
        // A failed ASSERT in this helper leaves only the helper, not the test that called it. The
        // handler's own answer isn't checked here; it is the last IQ in sent().
        ASSERT_TRUE(stream.deliverRequest("bridge.example", "alice@example.test/pc", "m1",
                                          Xmpp::IQ_SET, payload));
    }

    FakeStream stream;
    Board board;
    ClientCore::VnControl::HuddletMessageHandlerRegistration* handlers = nullptr;
};

TEST_F(HuddletWallTest, SubscribesToTheBoardNodeUnlessInLowTraffic) {
    struct Case {
        bool noHistory;
        bool lowTraffic;
        size_t subscriptions;
        // History asked for when subscribing: 20 items normally and none with noHistory. The value
        // in the low-traffic row is never compared, as that wall has no subscription at first.
        int32_t items;
    } cases[] = {{false, false, 1, 20}, {true, false, 1, 0}, {false, true, 0, 0}};
    for (const Case& c : cases) {
        FakeStream own;
        HuddletWallInterface* wall = ClientCore::VnControl::createHuddletWall(
            &board, guidOf(kHuddlet), &own, "bridge.example", "pubsub.example", c.noHistory,
            c.lowTraffic);
        // An ASSERT, because the checks after it read subscription(0), which must exist.
        ASSERT_EQ(c.subscriptions, own.subscriptionCount());
        if (c.subscriptions) {
            EXPECT_EQ(
                std::string(VnMessages::huddletNamespace().text) + "/" + kHuddlet + "/messageBoard",
                own.subscription(0).node);
            EXPECT_EQ("pubsub.example", own.subscription(0).server);
            EXPECT_EQ(c.items, own.subscription(0).maximumItems);
        }
        wall->setSubscription(false);  // low traffic ends: subscribed now
        // For the first two rows the wall was subscribed already, so the call must not add a
        // second subscription; for the low-traffic row it creates the first. The count is 1 in
        // every row.
        ASSERT_EQ(1u, own.subscriptionCount());
        wall->destroy();
        // Nothing is pending on this wall, and destroy() has sent the unsubscribe by the time it
        // returns.
        EXPECT_TRUE(own.subscription(0).sentUnsubscribe);
    }
}

TEST_F(HuddletWallTest, TakesMessageItemsOnlyFromItsPubsubService) {
    HuddletWallInterface* wall = make();
    // Same huddlet and same board as the first wall, only another pubsub service, so an item taken
    // by the wrong wall would show up in the shared events.
    HuddletWallInterface* other = make("other.example");
    ASSERT_TRUE(stream.deliverItem(stream.subscription(0), kFirst, wallItem(kFirst, "a & b")));
    ASSERT_TRUE(stream.deliverItem(stream.subscription(1), kSecond, wallItem(kSecond, "spoof")));
    // An item without a message element reports nothing, not the last one again.
    ASSERT_TRUE(stream.deliverItem(stream.subscription(0), kSecond, "<other xmlns='x'/>"));
    // Three items were delivered and one is reported: neither the "spoof" item nor the one without
    // a message element leaves a trace, and the text arrives unescaped.
    EXPECT_EQ((std::vector<std::string>{std::string(kFirst) + " a & b"}), board.events);
    // release() lets go of the wall without ending the subscription on the server, in contrast to
    // destroy(), which sends the unsubscribe.
    wall->release();
    other->release();
    EXPECT_FALSE(stream.subscription(0).sentUnsubscribe);
}

TEST_F(HuddletWallTest, OlderMessagesAreRefusedWhilePendingOrFromTheFirstMessage) {
    HuddletWallInterface* wall = make();
    // The mark on this item is how the wall learns where the history begins; the refusal below
    // depends on it.
    ASSERT_TRUE(stream.deliverItem(stream.subscription(0), kFirst, wallItem(kFirst, "x", true)));
    EXPECT_TRUE(wall->isFirstMessage(guidOf(kFirst)));
    const vn_guid first = guidOf(kFirst);
    // Serves twice: as the count that a refused request must leave unchanged, and as the index of
    // the next IQ. If it is 3, the accepted request below becomes sent()[3].
    const size_t before = stream.sent().size();
    EXPECT_FALSE(wall->requestOlderMessages(&first, 10));
    EXPECT_EQ(before, stream.sent().size()) << "nothing older than the first message";

    const vn_guid second = guidOf(kSecond);
    // A different message than the known first one, so there may be something older and the
    // request goes out.
    ASSERT_TRUE(wall->requestOlderMessages(&second, 10));
    const XmppTesting::SentIq get = stream.sent().back();
    EXPECT_EQ("bridge.example", get.to);
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_GET), get.type);
    EXPECT_NE(std::string::npos, get.payload.find(std::string("lastMessage=\"") + kSecond));
    // With no message given, the "first message" rule can't apply; the request still waiting for
    // its answer is the reason for the refusal.
    EXPECT_FALSE(wall->requestOlderMessages(nullptr, 10)) << "one request at a time";
    wall->destroy();
    // The pending request keeps the wall; its failure completes the destroy.
    ASSERT_TRUE(stream.deliverTimeout(before));
    // Only the item from the start is listed. The time-out would normally report "complete", but a
    // destroyed wall no longer calls its board.
    EXPECT_EQ(std::vector<std::string>{std::string(kFirst) + " x"}, board.events);
}

TEST_F(HuddletWallTest, AFailedRequestEndsSoTheBoardCanAskAgain) {
    HuddletWallInterface* wall = make();
    struct Case {
        const char* name;
        int kind;  // 0 error, 1 time-out, 2 answer without a session, 3 failed messages
    } cases[] = {{"error", 0}, {"time-out", 1}, {"no session", 2}, {"failure", 3}};
    for (const Case& c : cases) {
        board.events.clear();
        // Doubles as the check of the previous round: it succeeds only if the request before it
        // was really ended and no longer counts as pending.
        ASSERT_TRUE(wall->requestOlderMessages(nullptr, 5)) << c.name;
        // Fixed before the answer is delivered, since each round adds its own IQs to sent().
        size_t index = last();
        switch (c.kind) {
            case 0:
                ASSERT_TRUE(stream.deliverError(index, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND));
                break;
            case 1:
                ASSERT_TRUE(stream.deliverTimeout(index));
                break;
            case 2:
                // A successful answer that names no session. No messages could ever be matched to
                // it, so the wall must end the request here instead of waiting for a second phase.
                ASSERT_TRUE(stream.deliverResult(index));
                break;
            case 3:
                ASSERT_TRUE(stream.deliverResult(index, fetching(kSession)));
                // The first phase succeeds and the batch then reports failure. The message inside
                // it must not reach the board, so the expected list is "complete" alone.
                deliverMessages(messagesRequest(kSession, true, {{kFirst, "never"}}));
                break;
        }
        EXPECT_EQ(std::vector<std::string>{"complete"}, board.events) << c.name;
    }
    wall->destroy();
}

TEST_F(HuddletWallTest, FetchedMessagesReachTheBoardThroughTheirSession) {
    HuddletWallInterface* wall = make();
    ASSERT_TRUE(wall->requestOlderMessages(nullptr, 10));
    // From here on the wall waits under kSession, and only a messages request that names this
    // session can feed it.
    ASSERT_TRUE(stream.deliverResult(last(), fetching(kSession)));
    // Another session is parsed, answered and ignored.
    deliverMessages(messagesRequest(kSecond, false, {{kFirst, "stray"}}));
    // An unknown session is no error for the sender: the stanza gets a plain result, so the
    // answer's type doesn't tell whether a wall took the messages.
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), stream.sent().back().type);
    EXPECT_TRUE(board.events.empty());
    deliverMessages(
        messagesRequest(kSession, false, {{kSecond, "new & <b>"}, {kFirst, "old"}}, true));
    // The board gets the messages in the order of the batch, newest first, unescaped, and
    // "complete" only after the last of them.
    EXPECT_EQ((std::vector<std::string>{std::string(kSecond) + " new & <b>",
                                        std::string(kFirst) + " old", "complete"}),
              board.events);
    const XmppTesting::SentIq answer = stream.sent().back();
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), answer.type);
    EXPECT_EQ("bridge.example", answer.to);
    // The answer repeats the id of the delivered request, which is how the sender matches the two.
    EXPECT_EQ("m1", answer.id);
    // The mark works for fetched messages as it does for pubsub items: the last entry of the batch
    // was flagged and is now known as the first message.
    EXPECT_TRUE(wall->isFirstMessage(guidOf(kFirst)));
    // The session is used once.
    board.events.clear();
    deliverMessages(messagesRequest(kSession, false, {{kSecond, "again"}}));
    EXPECT_TRUE(board.events.empty());
    wall->destroy();
}

// The session GUID is no secret of the bridge's: anyone else who names it
// is answered and ignored, and neither feeds the board nor ends the fetch.
TEST_F(HuddletWallTest, FetchedMessagesAreTakenOnlyFromTheServerAsked) {
    HuddletWallInterface* wall = make();
    ASSERT_TRUE(wall->requestOlderMessages(nullptr, 10));
    ASSERT_TRUE(stream.deliverResult(last(), fetching(kSession)));
    // The last two addresses differ from the one asked by a resource and by a longer domain, so
    // comparing only the domain or only a prefix would let one of them through.
    struct Stranger {
        const char* from;
        bool failure;
    } const strangers[] = {
        {"mallory@example.test/x", false},
        {"mallory@example.test/x", true},  // would end the fetch
        {"bridge.example/x", false},
        {"bridge.example.evil", false},
    };
    for (const Stranger& s : strangers) {
        ASSERT_TRUE(
            stream.deliverRequest(s.from, "alice@example.test/pc", "s1", Xmpp::IQ_SET,
                                  messagesRequest(kSession, s.failure, {{kFirst, "forged"}})));
        // Strangers get the same IQ_RESULT as the bridge, unlike in the branding lookup, where a
        // result from the wrong server is answered with an error.
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), stream.sent().back().type) << s.from;
        EXPECT_TRUE(board.events.empty()) << s.from;
    }
    // The fetch still waits for the bridge, whose letters may differ in case.
    ASSERT_TRUE(stream.deliverRequest("Bridge.Example", "alice@example.test/pc", "m1", Xmpp::IQ_SET,
                                      messagesRequest(kSession, false, {{kSecond, "real"}})));
    // "real" arrives and is followed by one "complete", which shows that the stranger's failure
    // batch before it had not ended the fetch.
    EXPECT_EQ((std::vector<std::string>{std::string(kSecond) + " real", "complete"}), board.events);
    wall->destroy();
}

TEST_F(HuddletWallTest, AnotherTopElementIsNotImplemented) {
    ASSERT_TRUE(stream.deliverRequest("bridge.example", "alice@example.test/pc", "x1", Xmpp::IQ_SET,
                                      "<getMessages xmlns='urn:x'/>"));
    const XmppTesting::SentIq answer = stream.sent().back();
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_ERROR), answer.type);
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED),
              answer.errorCondition);
}

TEST_F(HuddletWallTest, DestroyWhileFetchingWaitsForTheMessagesAndReportsNothing) {
    HuddletWallInterface* wall = make();
    ASSERT_TRUE(wall->requestOlderMessages(nullptr, 10));
    ASSERT_TRUE(stream.deliverResult(last(), fetching(kSession)));
    wall->destroy();
    // The unsubscribe goes out at once, while the wall object itself stays until its session ends.
    EXPECT_TRUE(stream.subscription(0).sentUnsubscribe);
    // The wall still exists for its session (AddressSanitizer checks the
    // deletion afterwards) and tells the board nothing.
    deliverMessages(messagesRequest(kSession, false, {{kFirst, "late"}}));
    EXPECT_TRUE(board.events.empty());
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), stream.sent().back().type);
}

TEST_F(HuddletWallTest, APostIsSentInEscapedPiecesThatReassemble) {
    HuddletWallInterface* wall = make();
    // Each '&' becomes the five bytes of "&amp;", so 3000 characters grow to 15000 bytes and can't
    // fit in one piece of at most 1024.
    const std::string text(3000, '&');
    ASSERT_TRUE(wall->postMessage(text.c_str()));
    const XmppTesting::SentIq post = stream.sent().back();
    // Only an ended request is a complete stanza; compare the refused piece below, where this
    // stays false.
    EXPECT_TRUE(post.ended);
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_SET), post.type);
    EXPECT_EQ("bridge.example", post.to);
    ASSERT_GE(post.pieces.size(), 4u);  // head, at least two text pieces, end
    std::string escaped;
    // Skips the first piece, the start of the element, and the last, its end tag; what lies
    // between is the escaped text.
    for (size_t i = 1; i + 1 < post.pieces.size(); ++i) {
        const std::string& piece = post.pieces[i];
        EXPECT_LE(piece.size(), 1024u);
        // The text consists of "&amp;" alone, so each whole number of entities is a multiple of 5.
        // A full piece of 1024 bytes would leave a remainder of 4; 204 entities, 1020 bytes, is
        // the most that fits.
        EXPECT_EQ(0u, piece.size() % 5) << "a piece ends inside an entity";
        escaped += piece;
    }
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) expected += "&amp;";
    // Joined without separators, the pieces give exactly the escaped text: nothing is lost,
    // doubled or reordered at the cuts.
    EXPECT_EQ(expected, escaped);
    EXPECT_EQ(0u, post.pieces.front().find("<postRequest"));
    EXPECT_EQ("</postRequest>", post.pieces.back());

    // A refused piece leaves the request unended: no cut message is posted.
    stream.failPayloadWritesAfter(2);
    // The failed write shows in the return value, so the caller knows that the text was not
    // posted.
    EXPECT_FALSE(wall->postMessage(text.c_str()));
    EXPECT_FALSE(stream.sent().back().ended);
    wall->destroy();
}

// Sink for writeEscapedPieces: context is the vector to fill, and each call adds one element, so
// the vector shows where the text was cut. It accepts every piece.
bool collect(void* context, const char* data, size_t length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, length);
    return true;
}

TEST(EscapedPieces, NeverSplitAnEntityOrAUtf8Character) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because one case has a NUL in the middle that
        // would otherwise end the text.
        std::string text;
        // The limit in bytes after escaping. "&quot;&apos;" is 6 + 6 = 12 bytes and just fits a
        // limit of 12.
        size_t pieceSize;
        // With a limit of 8, "ab&lt;" takes 6 bytes and "&amp;" would make 11, so it starts a new
        // piece. Seven letters and a two-byte character would be 9, so the character moves on
        // whole. A stray continuation byte counts as one byte and still fits as the eighth. An
        // empty text gives no piece at all, not an empty one.
        std::vector<std::string> pieces;
    } cases[] = {
        {"entities whole", "ab<&", 8, {"ab&lt;", "&amp;"}},
        {"quotes", "\"'", 12, {"&quot;&apos;"}},
        {"two-byte character kept", "aaaaaaa\xC3\xA9", 8, {"aaaaaaa", "\xC3\xA9"}},
        {"four-byte character kept", "aaaaaa\xF0\x9F\x98\x80", 8, {"aaaaaa", "\xF0\x9F\x98\x80"}},
        {"stray continuation byte alone", "aaaaaaa\x80z", 8, {"aaaaaaa\x80", "z"}},
        {"NUL dropped", std::string("a\0b", 3), 8, {"ab"}},
        {"empty", "", 8, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces;
        // The length is passed along with the data, so the NUL inside the text is seen and dropped
        // instead of ending the text.
        ASSERT_TRUE(ClientCore::VnControl::writeEscapedPieces(c.text.data(), c.text.size(),
                                                              c.pieceSize, collect, &pieces));
        EXPECT_EQ(c.pieces, pieces) << c.name;
    }
}

// A board that the sweeping thread may report to while the test reads it.
class SharedBoard : public ClientCore::VnControl::HuddletWallEventHandler {
public:
    // Keeps the text without the message id, so expected lists in the second-phase tests are
    // shorter than those for Board.
    void messageReceived(const Hm::HuddletMessage&, const std::string& text) override {
        VnStdLock hold(m_mutex);
        m_events.push_back(text);
    }
    void oldMessageRequestComplete() override {
        VnStdLock hold(m_mutex);
        m_events.push_back("complete");
    }
    // A copy made under the lock: the caller may compare or poll it while the sweeping thread adds
    // events.
    std::vector<std::string> events() {
        VnStdLock hold(m_mutex);
        return m_events;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);
};

// Lets two fetches wait at the same time, each under its own session.
const char kOtherSession[] = "44444444-5555-4666-8777-888888888888";

// Tests of walls that are already waiting for their messages. Each wall here gets its own board,
// so it is clear which wall reported.
class WallSecondPhaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        handlers = ClientCore::VnControl::registerHuddletMessageHandler(&stream);
        ASSERT_NE(nullptr, handlers);
    }
    void TearDown() override { ClientCore::VnControl::unregisterHuddletMessageHandler(handlers); }
    // A wall whose older-messages request was answered with session.
    HuddletWallInterface* fetchingWall(SharedBoard* board, const char* session) {
        HuddletWallInterface* wall = ClientCore::VnControl::createHuddletWall(
            board, guidOf(kHuddlet), &stream, "bridge.example", "pubsub.example", false, false);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns the wall.
        EXPECT_TRUE(wall->requestOlderMessages(nullptr, 20));
        EXPECT_TRUE(stream.deliverResult(stream.sent().size() - 1, fetching(session)));
        return wall;
    }
    void deliverMessages(const char* session, const char* text) {
        ASSERT_TRUE(stream.deliverRequest("bridge.example", "alice@example.test/pc", "m1",
                                          Xmpp::IQ_SET,
                                          messagesRequest(session, false, {{kFirst, text}})));
    }
    // The handler is driven as the stream drives it, child by child, below:
    // the stream's current stanza is then a request from the bridge (one
    // with another top element, answered and ignored, leaves it so).
    void addressFromBridge() {
        ASSERT_TRUE(stream.deliverRequest("bridge.example", "alice@example.test/pc", "a1",
                                          Xmpp::IQ_SET, "<other xmlns='urn:x'/>"));
    }
    // The session is free again (the ended fetch left the table): a new
    // wall's fetch under it gets its messages.
    void expectSessionFree(const char* session) {
        // Lives only for this call, so the wall that reports to it has to be destroyed before the
        // end.
        SharedBoard board;
        HuddletWallInterface* wall = fetchingWall(&board, session);
        EXPECT_TRUE(board.events().empty());
        deliverMessages(session, "fresh");
        // Exactly one "fresh" and one "complete": the messages went to the new wall, and no
        // leftover of the earlier fetch took them or ended it early.
        EXPECT_EQ((std::vector<std::string>{"fresh", "complete"}), board.events());
        wall->destroy();
    }

    DroppableStream stream;
    ClientCore::VnControl::HuddletMessageHandlerRegistration* handlers = nullptr;
};

TEST_F(WallSecondPhaseTest, StreamDownEndsAWaitingFetchOnceAndFreesADestroyedWall) {
    struct Case {
        const char* name;
        bool destroyed;
        std::vector<std::string> events;
    } cases[] = {{"live wall", false, {"complete"}}, {"destroyed wall", true, {}}};
    for (const Case& c : cases) {
        SharedBoard board;
        HuddletWallInterface* wall = fetchingWall(&board, kSession);
        // Destroyed while its fetch waits, so the wall is kept alive by the session alone and
        // drop() is what lets it go.
        if (c.destroyed) wall->destroy();
        EXPECT_TRUE(board.events().empty()) << c.name;
        stream.drop();
        // A live wall is told that its request is over; a destroyed one must stay silent, hence
        // its empty list.
        EXPECT_EQ(c.events, board.events()) << c.name;
        stream.drop();  // ended once: a second end finds nothing
        EXPECT_EQ(c.events, board.events()) << c.name;
        // Without its wall the session no longer exists: late messages are
        // dropped, and the session can serve another fetch.
        deliverMessages(kSession, "late");
        // "late" is delivered without error but belongs to no fetch, so the list stays as it was
        // after the first drop.
        EXPECT_EQ(c.events, board.events()) << c.name;
        expectSessionFree(kSession);
        if (!c.destroyed) {
            // The board may ask again.
            ASSERT_TRUE(wall->requestOlderMessages(nullptr, 20)) << c.name;
            // Ends the new request, so the wall is destroyed with nothing pending and doesn't
            // outlive the board of this round.
            ASSERT_TRUE(stream.deliverError(stream.sent().size() - 1,
                                            Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE));
            wall->destroy();
        }
    }
}

TEST_F(WallSecondPhaseTest, MessagesCutOffByTheStreamEndEndTheFetch) {
    // The stream may end in the middle of a messages request without
    // aborting its parse: the fetch still ends and its session is freed.
    struct Case {
        const char* name;
        bool destroyed;
        std::vector<std::string> events;
    } cases[] = {{"live wall", false, {"complete"}}, {"destroyed wall", true, {}}};
    for (const Case& c : cases) {
        SharedBoard board;
        HuddletWallInterface* wall = fetchingWall(&board, kSession);
        if (c.destroyed) wall->destroy();
        addressFromBridge();
        // The test calls the handler directly, as delivering through the stream would hand it the
        // whole request at once, and here it must stop halfway.
        Xmpp::IqRequestHandler* handler = stream.firstHandler();
        ASSERT_NE(nullptr, handler);
        handler->requestStarted();
        const std::string whole = messagesRequest(kSession, false, {{kFirst, "cut"}});
        Xml::XmlParser parser;
        parser.setClient(handler);
        // Half of the request is read, which leaves the handler in the middle of an element with
        // the session already taken up or not, depending on the cut. The fetch has to end in
        // either state.
        ASSERT_TRUE(parser.parse(whole.data(), static_cast<int>(whole.size() / 2), false))
            << c.name;
        // Neither endDocument() nor an abort comes before this, so the drop is the only signal the
        // handler gets.
        stream.drop();
        EXPECT_EQ(c.events, board.events()) << c.name;
        // Fails if the half-read request still held the session, since a new fetch could then not
        // receive its messages.
        expectSessionFree(kSession);
        if (!c.destroyed) wall->destroy();
    }
}

TEST_F(WallSecondPhaseTest, AnotherChildAfterTheMessagesEndsTheFetch) {
    // The stream starts a request at each child of a request's IQ: a second
    // child after a complete messages element, then the stream's end with
    // nothing aborted, must still end the fetch and free its session.
    const std::string second[] = {
        "<message xmlns='" + std::string(VnMessages::huddletNamespace().text) + "'>garbled",
        messagesRequest(kSession, false, {{kSecond, "again"}})};
    // Tries both kinds of second child: one that is no messages element and never closes, and a
    // complete batch that names the same session again.
    for (const std::string& next : second) {
        struct Case {
            const char* name;
            bool destroyed;
            // The live wall gets "first" from the complete element and then one "complete".
            // "again" must not appear, as the session serves a single batch.
            std::vector<std::string> events;
        } cases[] = {{"live wall", false, {"first", "complete"}}, {"destroyed wall", true, {}}};
        for (const Case& c : cases) {
            SharedBoard board;
            HuddletWallInterface* wall = fetchingWall(&board, kSession);
            if (c.destroyed) wall->destroy();
            addressFromBridge();
            Xmpp::IqRequestHandler* handler = stream.firstHandler();
            ASSERT_NE(nullptr, handler);
            handler->requestStarted();
            Xml::XmlParser parser;
            parser.setClient(handler);
            const std::string whole = messagesRequest(kSession, false, {{kFirst, "first"}});
            ASSERT_TRUE(parser.parse(whole.data(), static_cast<int>(whole.size()), false))
                << c.name;
            // A second start with no endDocument() for the first: this is the step that could
            // leave the first fetch open if the handler simply began anew.
            handler->requestStarted();
            // A fresh parser, because the second child is a document of its own and the first
            // parser has already read a complete top element.
            Xml::XmlParser rest;
            rest.setClient(handler);
            ASSERT_TRUE(rest.parse(next.data(), static_cast<int>(next.size()), false)) << c.name;
            stream.drop();
            // The second payload is added to the message because the case name alone would not
            // tell which of the two children failed.
            EXPECT_EQ(c.events, board.events()) << c.name << " then " << next;
            expectSessionFree(kSession);
            if (!c.destroyed) wall->destroy();
        }
    }
}

TEST_F(WallSecondPhaseTest, ASilentBridgeEndsTheFetchAfterTheBound) {
    FakeClock clock;
    SharedBoard gone;
    SharedBoard live;
    // This wall has no owner left; only its waiting session keeps it, and the sweep has to free it
    // along with the fetch.
    fetchingWall(&gone, kSession)->destroy();
    HuddletWallInterface* wall = fetchingWall(&live, kOtherSession);
    EXPECT_TRUE(live.events().empty());
    // Both fetches began before this step, so one jump puts both past the bound.
    clock.advance(ClientCore::VnControl::kSecondPhaseTimeoutMs);
    // The sweep runs on its own thread, so its effect is polled for. Only the live wall can be
    // waited on, as the destroyed one reports nothing.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !live.events().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"complete"}, live.events());
    EXPECT_TRUE(gone.events().empty());
    // The fetch has already ended, so its messages come too late and must not add to the single
    // "complete".
    deliverMessages(kOtherSession, "late");
    EXPECT_EQ(std::vector<std::string>{"complete"}, live.events());
    // Both sessions left the table (the destroyed wall with its fetch).
    expectSessionFree(kSession);
    expectSessionFree(kOtherSession);
    wall->destroy();
}

// A messages request whose rest has not arrived holds no lock: the sweep
// thread ends another wall's silent fetch meanwhile, and the request read to
// its end still feeds its own wall.
TEST_F(WallSecondPhaseTest, AHalfReadMessagesRequestLetsTheSweepEndOtherFetches) {
    // Created before the walls, so both waits are measured on fake time.
    FakeClock clock;
    SharedBoard reading;
    SharedBoard silent;
    HuddletWallInterface* readWall = fetchingWall(&reading, kSession);
    HuddletWallInterface* silentWall = fetchingWall(&silent, kOtherSession);
    addressFromBridge();
    Xmpp::IqRequestHandler* handler = stream.firstHandler();
    ASSERT_NE(nullptr, handler);
    handler->requestStarted();
    const std::string whole = messagesRequest(kSession, false, {{kFirst, "first"}}, true);
    // Splits the request at the first place where "first" occurs. The ASSERT after it matters:
    // with npos the lengths computed from half would be meaningless.
    const size_t half = whole.find("first");
    ASSERT_NE(std::string::npos, half);
    Xml::XmlParser parser;
    parser.setClient(handler);
    // Stops with the request open, the state in which a lock held from start to end would block
    // the sweeping thread.
    ASSERT_TRUE(parser.parse(whole.data(), static_cast<int>(half), false));
    // Also takes the fetch being read past its bound. It must not be ended for that, since its
    // messages have begun to arrive.
    clock.advance(ClientCore::VnControl::kSecondPhaseTimeoutMs);
    // Fails if the sweep can't get on while the other request is half read, because the silent
    // wall's "complete" would then not come.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !silent.events().empty(); }));
    ASSERT_TRUE(parser.parse(whole.data() + half, static_cast<int>(whole.size() - half), false));
    // The test drives the handler itself, so it must also announce the end, which the stream would
    // otherwise do.
    handler->endDocument();
    // The message and one "complete": the sweep neither ended this fetch early nor reported it a
    // second time.
    EXPECT_EQ((std::vector<std::string>{"first", "complete"}), reading.events());
    EXPECT_EQ(std::vector<std::string>{"complete"}, silent.events());
    readWall->destroy();
    silentWall->destroy();
}

}  // namespace
