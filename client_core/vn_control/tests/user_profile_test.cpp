// The user-profile receiver on a fake stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/vn_control/tests/session_fakes.h"
#include "client_core/vn_control/user_profile.h"

namespace {

using namespace ClientCore::VnControl;

// Checks that profile items on a fake stream reach the recorder as permission lines and that
// unsuitable items leave no line. profile() wraps permission elements in a userProfile element,
// item() delivers that under a chosen sender, and the recorder collects the reports. Its lines add
// up over a whole test, so a later check sees earlier reports as well.
std::string profile(const std::string& permissions) {
    return "<userProfile xmlns=\"" + SessionTest::ns() + "\"><permissions>" + permissions +
           "</permissions></userProfile>";
}

class UserProfileTest : public testing::Test {
protected:
    void SetUp() override {
        receiver.reset(createUserProfileReceiver(&recorder, &stream));
        ASSERT_TRUE(receiver);
        ASSERT_EQ(1u, stream.subscriptionCount());
    }
    void TearDown() override {
        // Ends the subscription before the receiver is deleted; repeating it after a test that
        // already did so is harmless.
        receiver->setLowTraffic(true);
        receiver.reset();
    }
    // Delivers an item as the stream would, carried by `from`.
    bool item(const std::string& from, const std::string& payload) {
        // Takes the newest subscription, since resubscribing adds one and leaves the ended one in
        // place.
        XmppTesting::Subscription& s = stream.subscription(stream.subscriptionCount() - 1);
        if (!s.active()) return false;
        s.receiver->itemStart(&s, from.data(), from.size(), "current", 7);
        Xml::XmlParser parser;
        parser.setClient(s.receiver);
        return parser.parse(payload.data(), static_cast<int>(payload.size()), true);
    }

    SessionTest::SessionStream stream;
    SessionTest::Recorder recorder;
    std::unique_ptr<UserProfileInterface> receiver;
};

TEST_F(UserProfileTest, SubscribesToTheOwnProfileNodeWithoutFetchingItems) {
    XmppTesting::Subscription& s = stream.subscription(0);
    EXPECT_EQ(std::string(VnMessages::baseUri()) + "/management/user_profile", s.node);
    EXPECT_TRUE(s.server.empty());
    EXPECT_EQ(0, s.maximumItems);
    EXPECT_EQ(std::vector<std::string>{s.node + "+notify"}, stream.features());
}

TEST_F(UserProfileTest, PermissionsLeftOutCountAsGranted) {
    ASSERT_TRUE(item("alice@example.test", profile("<canCreateCall enabled=\"false\"/>")));
    // The sender matches despite its different case. The call permission is back to 1 because an
    // item starts from everything granted and inherits nothing from the one before.
    ASSERT_TRUE(item("Alice@Example.Test", profile("<canChat enabled=\"false\"/>")));
    EXPECT_EQ((std::vector<std::string>{"profile chat=1 call=0", "profile chat=0 call=1"}),
              recorder.lines());
}

TEST_F(UserProfileTest, ItemsFromAnyoneElseOrOfAnotherKindAreDropped) {
    // Covers another account, the own account with a resource, a service, an empty sender, a wrong
    // root element and a wrong namespace.
    const struct {
        const char* from;
        std::string payload;
    } cases[] = {
        {"mallory@example.test", profile("<canChat enabled=\"false\"/>")},
        {"alice@example.test/laptop", profile("<canChat enabled=\"false\"/>")},
        {"pubsub.example.test", profile("")},
        {"", profile("")},
        {"alice@example.test", "<somethingElse xmlns=\"" + SessionTest::ns() + "\"/>"},
        {"alice@example.test", "<userProfile xmlns=\"urn:other\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + (" " + c.payload));
        // The result is ignored because the test is about the missing report, not about whether
        // parsing succeeded.
        item(c.from, c.payload);
    }
    EXPECT_TRUE(recorder.lines().empty());
    // A good item after all of them is still taken.
    ASSERT_TRUE(item("alice@example.test", profile("")));
    EXPECT_EQ(std::vector<std::string>{"profile chat=1 call=1"}, recorder.lines());
}

TEST_F(UserProfileTest, LowTrafficUnsubscribesAndDropsTheFeatureOnce) {
    receiver->setLowTraffic(true);
    EXPECT_EQ(1, stream.subscription(0).unsubscribes);
    EXPECT_TRUE(stream.features().empty());
    receiver->setLowTraffic(true);
    EXPECT_EQ(1, stream.subscription(0).unsubscribes);
    receiver->setLowTraffic(false);
    // Leaving low traffic opens a second subscription instead of reviving the first, and the
    // feature is back exactly once.
    ASSERT_EQ(2u, stream.subscriptionCount());
    EXPECT_TRUE(stream.subscription(1).active());
    EXPECT_EQ(1u, stream.features().size());
}

}  // namespace
