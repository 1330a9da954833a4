/*
 * Drives a recent-call receiver through a fake XMPP stream and checks what reaches its event
 * handler. The fixture creates the receiver, which subscribes and announces a notify feature; the
 * tests then feed item payloads to the subscription's receiver and read the reports back from the
 * recorder. Records from the account itself are reported, those from another sender are not.
 * Low-traffic mode ends the subscription and leaving it makes a new one, so a test must pick the
 * subscription by its place in the stream's list.
 */
#include "client_core/server_lists/recent_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/server_lists/tests/list_test_support.h"
#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Mc = VnManagementClientMessages;
using ServerListsTest::deliverFrom;
using ServerListsTest::kOwnJid;
using ServerListsTest::OwnStream;

// Keeps each report as "id name", so one string comparison covers both the item id and the parsed
// record.
class RecentRecorder : public RecentListEventHandler {
public:
    void recentCallReceived(const char* itemId, const Mc::RecentInvitation& call) override {
        calls.push_back(std::string(itemId) + " " + call.name);
    }
    // The swap empties the list as it hands it over, so the next check sees just the reports made
    // since this one.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
};

// The payload comes from writeRecent, so writer and reader must agree on the format for a record
// to be reported.
std::string recent(const char* name) {
    Mc::RecentInvitation r{};
    snprintf(r.name, sizeof r.name, "%s", name);
    r.direction = Mc::RECENT_DIRECTION_OUTGOING;
    Mc::conferenceDateTimeFromClock(1000, &r.inviteTime);
    Mc::conferenceDateTimeFromClock(2000, &r.leaveTime);
    r.numParticipants = 2;
    FixedTextBuffer<2048> text;
    Mc::writeRecent(text, r);
    return std::string(text.text(), text.usedLength());
}

class RecentListTest : public ::testing::Test {
protected:
    void SetUp() override {
        receiver.reset(createRecentListReceiver(&recorder, &stream));
        ASSERT_NE(nullptr, receiver);
    }
    // Ends the subscription while stream and recorder still exist. The pointer is null when a test
    // has destroyed the receiver itself.
    void TearDown() override {
        if (receiver) receiver->setLowTraffic(true);
    }
    XmppTesting::Subscription& sub(size_t i = 0) { return stream.subscription(i); }

    // The receiver holds on to neither object's ownership, just their addresses. Members are
    // destroyed in reverse order, so declaring it last makes it go first.
    OwnStream stream;
    RecentRecorder recorder;
    std::unique_ptr<RecentListInterface> receiver;
};

TEST_F(RecentListTest, SubscribesForTheLatestTwentyAndAnnouncesItsFeature) {
    ASSERT_EQ(1u, stream.subscriptionCount());
    EXPECT_EQ("urn:vn:service/management/recent_calls", sub().node);
    EXPECT_EQ(20, sub().maximumItems);
    EXPECT_EQ(std::vector<std::string>{"urn:vn:service/management/recent_calls+notify"},
              stream.features());
}

// Items and what each reports; the item id is "item-1" for every delivery.
TEST_F(RecentListTest, EachRecordOfAnAcceptedItemIsReported) {
    struct Case {
        const char* what;
        std::string from;
        std::string payload;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"one record", kOwnJid, recent("Weekly"), {"item-1 Weekly"}},
        {"records inside another element are one record the reader rejects",
         "ALICE@example.test",
         "<x>" + recent("One") + recent("Two") + "</x>",
         {}},
        {"an empty payload reports nothing", kOwnJid, "", {}},
        {"another sender is ignored", "bob@example.test", recent("Bob's"), {}},
        {"a record the reader rejects is dropped",
         kOwnJid,
         "<recent xmlns=\"urn:vn:service/other\" name=\"X\"/>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The foreign sender's case prints a line; it is swallowed here because
        // ForeignItemsPrintOneLine checks its text.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(deliverFrom(sub(), c.from, c.payload));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.calls, recorder.take());
    }
}

TEST_F(RecentListTest, TwoRecordsInOneItemAreBothReported) {
    // Two top-level elements are not one XML document, so they come in two
    // parser runs inside one item, as the stream delivers an item's payload.
    sub().receiver->itemStart(&sub(), kOwnJid, strlen(kOwnJid), "abc", 3);
    for (const std::string& record : {recent("One"), recent("Two")}) {
        Xml::XmlParser parser;
        parser.setClient(sub().receiver);
        parser.parse(record.data(), static_cast<int>(record.size()), false);
    }
    // Called by hand once, after both parser runs, so the two records belong to one item and both
    // carry the id "abc".
    sub().receiver->endDocument();
    EXPECT_EQ((std::vector<std::string>{"abc One", "abc Two"}), recorder.take());
}

TEST_F(RecentListTest, ForeignItemsPrintOneLine) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(deliverFrom(sub(), "bob@example.test", recent("Bob's")));
    EXPECT_EQ("Received bob@example.test's recent call; todo: make sure this doesn't happen\n",
              testing::internal::GetCapturedStdout());
}

TEST_F(RecentListTest, RetractionsPurgesAndDisconnectsChangeNothing) {
    ASSERT_TRUE(deliverFrom(sub(), kOwnJid, recent("Weekly")));
    // Drops the report of "Weekly", so the check below sees just what the retraction and the later
    // calls cause.
    recorder.take();
    EXPECT_TRUE(stream.deliverRetraction(sub(), "item-1"));
    EXPECT_TRUE(stream.deliverPurge(sub()));
    // Called on the receiver directly, so the stream's subscription stays active.
    sub().receiver->subscriptionEnded(0);
    sub().receiver->itemsComplete();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(sub().active());
}

TEST_F(RecentListTest, LowTrafficEndsAndRenewsTheSubscription) {
    receiver->setLowTraffic(true);
    EXPECT_FALSE(sub(0).active());
    EXPECT_FALSE(sub(0).sentUnsubscribe);
    EXPECT_TRUE(stream.features().empty());
    receiver->setLowTraffic(true);  // twice: nothing more
    EXPECT_EQ(1, sub(0).unsubscribes);
    receiver->setLowTraffic(false);
    // The renewed subscription is a second entry; the ended one stays at index 0.
    ASSERT_EQ(2u, stream.subscriptionCount());
    EXPECT_TRUE(sub(1).active());
    EXPECT_EQ(20, sub(1).maximumItems);
    receiver->setLowTraffic(false);
    EXPECT_EQ(2u, stream.subscriptionCount());
    EXPECT_EQ(1u, stream.features().size());
    ASSERT_TRUE(deliverFrom(sub(1), kOwnJid, recent("Again")));
    EXPECT_EQ((std::vector<std::string>{"item-1 Again"}), recorder.take());
}

TEST_F(RecentListTest, DestroyingWhileSubscribedStillEndsTheRegistration) {
    // No setLowTraffic(true) comes first: the destructor alone must end the subscription and
    // remove the feature provider.
    receiver.reset();
    EXPECT_FALSE(sub().active());
    EXPECT_EQ(0u, stream.providerCount());
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore
