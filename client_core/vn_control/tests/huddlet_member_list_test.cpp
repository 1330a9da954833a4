// The huddlet member list and the conference wall over an in-memory stream:
// subscriptions, snapshots with case-insensitive JIDs, low traffic, items
// from other senders, wall messages and escaped posts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/vn_control/conference_wall.h"
#include "client_core/vn_control/huddlet_member_list.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

using SessionTest::guidOf;
using XmppTesting::FakeStream;

// Each test builds a member list or a wall over a fake stream, hands item XML to the subscription
// that object made, and compares the lines its event handler logged. The handlers turn callbacks
// into strings, so one vector comparison checks both content and order. For posts, the stream
// hands out a recording publisher, whose pieces the test reads back. Another stream delivers an
// item while the subscribing call is still running. Streams and handlers are declared before the
// objects that hold pointers to them, so they are destroyed after them.
const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";
const char kSender[] = "11111111-2222-4333-8444-555555555555";

class Members : public ClientCore::VnControl::HuddletMemberListEventHandler {
public:
    void entryAdded(const ClientCore::VnControl::HuddletMemberListEntryInterface* e) override {
        log.push_back("added " + describe(e));
    }
    void entryRemoved(const ClientCore::VnControl::HuddletMemberListEntryInterface* e) override {
        log.push_back("removed " + describe(e));
    }
    void entryChanged(const ClientCore::VnControl::HuddletMemberListEntryInterface* e) override {
        log.push_back("changed " + describe(e));
    }
    static std::string describe(const ClientCore::VnControl::HuddletMemberListEntryInterface* e) {
        char jid[256], name[256];
        e->getJid(jid, sizeof jid);
        e->getName(name, sizeof name);
        return std::string(jid) + " " + name + (e->isMember() ? " m" : "") +
               (e->isAdministrator() ? " a" : "");
    }
    std::vector<std::string> log;
};

// The entries carry no namespace of their own and inherit the huddlet namespace from the wrapper.
// An empty vector gives a list without entries.
std::string memberItem(const std::vector<std::string>& entries) {
    std::string item =
        std::string("<memberList xmlns='") + VnMessages::huddletNamespace().text + "'>";
    for (const std::string& e : entries) item += e;
    return item + "</memberList>";
}

TEST(HuddletMemberList, SnapshotsAddChangeAndRemoveMembers) {
    FakeStream stream;
    Members members;
    std::unique_ptr<ClientCore::VnControl::HuddletMemberListInterface> list(
        ClientCore::VnControl::createHuddletMemberList(&members, guidOf(kHuddlet), &stream,
                                                       "pubsub.example", false));
    ASSERT_EQ(1u, stream.subscriptionCount());
    // This reference is read again after the second subscription is made below, so the stream must
    // keep its subscriptions in place when it adds one.
    XmppTesting::Subscription& s = stream.subscription(0);
    EXPECT_EQ(std::string(VnMessages::huddletNamespace().text) + "/" + kHuddlet + "/members",
              s.node);
    EXPECT_EQ("pubsub.example", s.server);
    EXPECT_EQ(0, s.maximumItems);

    // The steps share one list and build on each other, so their order matters: the members left
    // are Carol and Dan, then Carol D and Dan, then Carol D, then nobody. An entry found again is
    // reported as changed even when nothing differs, as Dan is in the second step. The JID keeps
    // its first spelling: CAROL arrives, carol is logged. A missing administrator attribute reads
    // as false, so Carol loses her "a".
    struct Step {
        const char* name;
        std::string item;
        std::vector<std::string> log;
    } steps[] = {
        {"first snapshot",
         memberItem({"<memberListEntry name='Carol' jid='carol@example.test' member='true' "
                     "administrator='true'/>",
                     "<memberListEntry name='Dan' jid='dan@example.test'/>"}),
         {"added carol@example.test Carol m a", "added dan@example.test Dan"}},
        {"same JID in other letters updates",
         memberItem({"<memberListEntry name='Carol D' jid='CAROL@example.test' member='true'/>",
                     "<memberListEntry name='Dan' jid='dan@example.test'/>"}),
         {"changed carol@example.test Carol D m", "changed dan@example.test Dan"}},
        {"an entry without a JID is dropped; the sweep removes its member",
         memberItem({"<memberListEntry name='Carol D' jid='carol@example.test' member='true'/>",
                     "<memberListEntry name='Dan'/>"}),
         {"changed carol@example.test Carol D m", "removed dan@example.test Dan"}},
        {"no member list: everyone goes",
         "<other xmlns='urn:x'/>",
         {"removed carol@example.test Carol D m"}},
    };
    for (const Step& step : steps) {
        // Clears what was logged, not the list, so each step is compared with its own callbacks
        // while the members carry over.
        members.log.clear();
        ASSERT_TRUE(stream.deliverItem(s, "current", step.item)) << step.name;
        EXPECT_EQ(step.log, members.log) << step.name;
    }

    // Low traffic gives up the subscription, and leaving it makes a new one to the same node
    // instead of reviving the old one; hence the count of two below.
    list->setLowTraffic(true);
    EXPECT_TRUE(s.sentUnsubscribe);
    list->setLowTraffic(false);
    ASSERT_EQ(2u, stream.subscriptionCount());
    EXPECT_EQ(s.node, stream.subscription(1).node);
    // Ends the second subscription before the list is destroyed at the end of the test.
    list->setLowTraffic(true);
}

TEST(HuddletMemberList, TakesItemsOnlyFromItsPubsubServiceAndStartsInLowTraffic) {
    FakeStream stream;
    Members members;
    std::unique_ptr<ClientCore::VnControl::HuddletMemberListInterface> lowTraffic(
        ClientCore::VnControl::createHuddletMemberList(&members, guidOf(kHuddlet), &stream,
                                                       "pubsub.example", true));
    // A list created in low traffic makes no subscription, so index 0 below belongs to the second
    // list.
    EXPECT_EQ(0u, stream.subscriptionCount());
    std::unique_ptr<ClientCore::VnControl::HuddletMemberListInterface> other(
        ClientCore::VnControl::createHuddletMemberList(&members, guidOf(kHuddlet), &stream,
                                                       "other.example", false));
    ASSERT_EQ(1u, stream.subscriptionCount());
    // deliverItem takes no sender, and the list made for pubsub.example in the test above accepts
    // what it delivers. This list was made for other.example and must drop it. The delivery itself
    // returns true, so the empty log means the item arrived and was ignored.
    ASSERT_TRUE(stream.deliverItem(
        stream.subscription(0), "current",
        memberItem({"<memberListEntry name='Eve' jid='eve@example.test' member='true'/>"})));
    EXPECT_TRUE(members.log.empty());
    other->setLowTraffic(true);
}

// Writes each wall message as one line of sender, item id, timestamp and text, so a test can
// compare a whole run of messages at once.
class Wall : public ClientCore::VnControl::ConferenceWallEventHandler {
public:
    void messageReceived(const vn_guid& sender, const char* itemId, int64_t timestamp,
                         const char* text) override {
        // A GUID in text form has 36 characters; the 37th byte holds the terminator.
        char g[37] = {};
        vn_guid_format(g, &sender);
        log.push_back(std::string(g) + " " + itemId + " " + std::to_string(timestamp) + " " + text);
    }
    std::vector<std::string> log;
};

// A publisher that records what the wall writes.
class RecordingSender : public Xmpp::PubSubSenderInterface {
public:
    // A post is recorded through the begin, write and end calls. Publishing a whole item is
    // refused, so a wall that took that way would leave no pieces behind.
    bool publishItem(const char*, size_t, const char*) override { return false; }
    bool beginPublish(const char*) override {
        // Cleared before the answer is given, so the pieces belong to the latest attempt and are
        // empty after a refused one.
        pieces.clear();
        return accept;
    }
    bool writePublishPayload(const char* text, size_t length) override {
        // A length of zero means the text ends at its terminator, so "</message>" passed with 0 is
        // stored with its 10 characters.
        pieces.emplace_back(text, length ? length : strlen(text));
        return true;
    }
    bool endPublish() override { return true; }
    bool retractItem(const char*, bool) override { return false; }
    bool purgeNode() override { return false; }
    // Sets a flag and frees nothing: the sender is a member of the stream, and the test reads the
    // flag after the wall is gone.
    void release() override { released = true; }
    void releaseAndDeleteNode() override { released = true; }
    bool configureNode(const Xmpp::PubSubNodeConfig*) override { return false; }
    void getNodeConfig(Xmpp::PubSubNodeConfig*) override {}
    bool setAffiliation(const char*, bool, bool) override { return false; }
    bool removeAffiliation(const char*) override { return false; }

    bool accept = true;
    bool released = false;
    std::vector<std::string> pieces;
};

// Hands out its own sender member on each call, so walls on one stream would share pieces and
// flags; a test with two walls needs two streams. The server and node are kept for comparison,
// with null stored as empty text.
class PublishingStream : public FakeStream {
public:
    Xmpp::PubSubSenderInterface* createPubSubSender(const char* server, const char* node,
                                                    const Xmpp::PubSubNodeConfig*, bool,
                                                    bool) override {
        senderServer = server ? server : "";
        senderNode = node ? node : "";
        return &sender;
    }
    RecordingSender sender;
    std::string senderServer, senderNode;
};

TEST(ConferenceWall, ReportsEachMessageItemOnceFromItsPubsubService) {
    PublishingStream stream;
    Wall wall;
    std::unique_ptr<ClientCore::VnControl::ConferenceWallInterface> board(
        ClientCore::VnControl::createConferenceWall(&wall, guidOf(kHuddlet), &stream,
                                                    "pubsub.example", false));
    ASSERT_EQ(1u, stream.subscriptionCount());
    XmppTesting::Subscription& s = stream.subscription(0);
    // The wall must publish to the node it reads from, otherwise its own posts would not come back
    // to it.
    EXPECT_EQ(stream.senderNode, s.node);
    EXPECT_NE(std::string::npos, s.node.find("/messageBoard"));
    EXPECT_EQ(20, s.maximumItems);
    // The text is escaped inside the item, and the expected line has "a & b", so the handler
    // receives it unescaped.
    const std::string message =
        std::string("<message from='") + kSender + "' timestamp='1700000000'>a &amp; b</message>";
    ASSERT_TRUE(stream.deliverItem(s, "i1", message));
    // An item without a message does not report the previous one again.
    ASSERT_TRUE(stream.deliverItem(s, "i2", "<note xmlns='urn:x'/>"));
    ASSERT_TRUE(stream.deliverItem(
        s, "i3", std::string("<message from='") + kSender + "' timestamp='5'>second</message>"));
    // Two lines for three items: i2 holds no message and adds nothing, and i3 shows that the wall
    // goes on reporting after such an item.
    EXPECT_EQ((std::vector<std::string>{std::string(kSender) + " i1 1700000000 a & b",
                                        std::string(kSender) + " i3 5 second"}),
              wall.log);

    // Items from another service are ignored.
    PublishingStream otherStream;
    // A handler of its own keeps this result apart from the first wall's log, which already holds
    // two lines.
    Wall otherWall;
    std::unique_ptr<ClientCore::VnControl::ConferenceWallInterface> other(
        ClientCore::VnControl::createConferenceWall(&otherWall, guidOf(kHuddlet), &otherStream,
                                                    "other.example", false));
    // The first wall accepted this same message under the same item id, so the differing service
    // name is what makes this one drop it.
    ASSERT_TRUE(otherStream.deliverItem(otherStream.subscription(0), "i1", message));
    EXPECT_TRUE(otherWall.log.empty());

    board->setLowTraffic(true);
    EXPECT_TRUE(s.sentUnsubscribe);
    // Destroying the wall must release its publisher. The stream outlives the wall, so the flag
    // can still be read.
    board.reset();
    EXPECT_TRUE(stream.sender.released);
}

// Delivers one stored item inside subscribePubSub, as the receive thread may
// answer the items fetch before the subscribing call returns.
class EagerStream : public PublishingStream {
public:
    Xmpp::PubSubReceiverRegistrationInterface* subscribePubSub(
        Xmpp::PubSubReceiverHandler* receiver, const char* node, const char* server,
        int32_t maximumItems) override {
        // The base call comes first because it records the subscription; the item is then
        // delivered to the last one recorded.
        Xmpp::PubSubReceiverRegistrationInterface* r =
            PublishingStream::subscribePubSub(receiver, node, server, maximumItems);
        // The handler runs here before the caller has received its registration. When the base
        // call returns null, nothing is delivered and the flag stays false.
        delivered = r && deliverItem(subscription(subscriptionCount() - 1), "early", item);
        return r;
    }
    // Must be set before the wall is created, as the delivery happens during creation.
    std::string item;
    bool delivered = false;
};

TEST(ConferenceWall, IsWholeWhenItsSubscriptionDeliversAtOnce) {
    EagerStream stream;
    stream.item = std::string("<message from='") + kSender + "' timestamp='7'>first</message>";
    Wall wall;
    std::unique_ptr<ClientCore::VnControl::ConferenceWallInterface> board(
        ClientCore::VnControl::createConferenceWall(&wall, guidOf(kHuddlet), &stream,
                                                    "pubsub.example", false));
    // Checked apart from the log, so a failure tells whether the item was not delivered or the
    // wall lost it. To pass, the wall must be ready to parse and report before it subscribes.
    EXPECT_TRUE(stream.delivered);
    EXPECT_EQ(std::vector<std::string>{std::string(kSender) + " early 7 first"}, wall.log);
}

TEST(ConferenceWall, PostsEscapedTextInPiecesUnderTheSendersHead) {
    PublishingStream stream;
    Wall wall;
    // Created in low traffic: posting has to work without a subscription.
    std::unique_ptr<ClientCore::VnControl::ConferenceWallInterface> board(
        ClientCore::VnControl::createConferenceWall(&wall, guidOf(kHuddlet), &stream,
                                                    "pubsub.example", true));
    EXPECT_EQ(0u, stream.subscriptionCount());
    // The first 11 characters cover the five escaped ones and become 36. Padding to 1500 adds 1489
    // ampersands of five characters each, so the escaped text has 36 + 7445 = 7481 characters and
    // needs at least 8 pieces of up to 1024.
    std::string text = "<\"it's\"> & ";
    while (text.size() < 1500) text += "&";
    ASSERT_TRUE(board->post(guidOf(kSender), text.c_str()));
    // Refers to the sender's own vector, which the next post clears, so these checks must come
    // before it.
    const std::vector<std::string>& pieces = stream.sender.pieces;
    ASSERT_GE(pieces.size(), 4u);
    // A find result of 0 means the piece starts with this text. The timestamp's value is left
    // open.
    EXPECT_EQ(0u,
              pieces.front().find(std::string("<message from=\"") + kSender + "\" timestamp=\""));
    EXPECT_EQ("</message>", pieces.back());
    std::string escaped;
    // Skips the head and the end, so the size limit and the joined text cover the message body
    // alone.
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].size(), 1024u);
        escaped += pieces[i];
    }
    // The second "&amp;" is the first character of the padding. Comparing the joined text makes
    // the result independent of where the pieces were cut.
    EXPECT_EQ(0u, escaped.find("&lt;&quot;it&apos;s&quot;&gt; &amp; &amp;"));
    // An empty text: the head and the end at once.
    ASSERT_TRUE(board->post(guidOf(kSender), ""));
    // The earlier pieces were cleared when this post began, so two means a head and an end with no
    // empty piece between them.
    EXPECT_EQ(2u, stream.sender.pieces.size());
    // No publish can start: nothing is sent.
    stream.sender.accept = false;
    EXPECT_FALSE(board->post(guidOf(kSender), "x"));
}

}  // namespace
