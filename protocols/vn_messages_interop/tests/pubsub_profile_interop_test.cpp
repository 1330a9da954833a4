// The user profile and the server status, items the service publishes about
// the account and its bridges, on the local service's pubsub component.
#include <gtest/gtest.h>

#include <string>

#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/item_reader_receiver.h"
#include "protocols/vn_messages_interop/node_probe.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/list_recorder.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::PubSubScenario;
using InteropTest::PubSubStep;
using InteropTest::text;

// The profile test uses the shared scenario; the status test runs its own sequence, because it
// follows one item that is replaced again and again.
class PubSubProfileInterop : public InteropTest::TwoClients {};

// The payload doubles as the expectation: the receiver reads the item, writes the profile out
// again, and the result must equal the published text.
PubSubStep profileItem(const std::string& id, const UserProfile& profile) {
    PubSubStep step;
    step.itemId = id;
    step.payload = text([&](TextWriter& w) { writeUserProfile(w, profile); });
    step.expected = {"item " + id, "profile " + step.payload};
    return step;
}

TEST_F(PubSubProfileInterop, UserProfileReportsEachProfileRemovalAndThePurge) {
    UserProfileReader reader;
    // The receiver and the callback both refer to reader, which is declared first and so is
    // destroyed last.
    VnInterop::ItemReaderReceiver receiver(reader, [&] {
        UserProfile profile;
        // A failed read becomes a log line of its own, so it shows up as a mismatch in the
        // comparison.
        if (!reader.getProfile(&profile)) return std::string("profile failed");
        return "profile " + text([&](TextWriter& w) { writeUserProfile(w, profile); });
    });
    UserProfile first{};
    // Each permission has a value and a has flag that tells whether it is named at all, so absent
    // and off remain different states.
    first.canCreateHuddlet = true;
    first.hasCanCreateHuddlet = true;
    first.hasCanChat = true;  // named and off
    UserProfile second = first;
    second.canCallPhones = true;
    second.hasCanCallPhones = true;
    // Starts from an empty profile, not from first: canCreateHuddlet is now unnamed, and canChat
    // goes from named and off to named and on.
    UserProfile changed{};
    changed.canChat = true;
    changed.hasCanChat = true;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = InteropTest::node("/management/user_profile");
    s.first = profileItem("current", first);
    // Expected once, after the stored profile and before the first live item.
    s.subscribed = {"stored items end"};
    s.second = profileItem("next", second);
    s.change = profileItem("current", changed);
    s.removal.itemId = "next";
    s.removal.expected = {"retracted next"};
    s.purge.expected = {"purged"};
    InteropTest::runPubSubScenario(
        *service.client, *client.client, s,
        [&] {
            return receiver.subscribe(*client.client, s.node.c_str(), pubsubServer.c_str(), -1);
        },
        [&] { receiver.unsubscribe(); }, receiver.log);
}

// Turns the status callbacks into log lines, "up" or "down" with the reason number, so that their
// order can be compared as text.
class StatusRecorder : public ServerStatusReceiver {
public:
    StatusRecorder(Xmpp::CommonInterface& xmpp, const std::string& node, const std::string& server)
        : ServerStatusReceiver(xmpp, node.c_str(), server.c_str()) {}
    // Runs while log and the overrides above still exist; the base destructor would come too late
    // for both.
    ~StatusRecorder() override { unsubscribe(); }
    void serverUp() override { log.add("up"); }
    void serverDown(uint32_t reason) override { log.add("down " + std::to_string(reason)); }
    VnInterop::EventLog log;
};

TEST_F(PubSubProfileInterop, ServerStatusReportsEachLiveChangeInOrder) {
    const std::string node = InteropTest::node("/management/server_status");
    Xmpp::PubSubNodeConfig config;
    // Each status is published under the one id "status", so a single stored item is enough.
    config.maximumItems = 1;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSenderInterface* sender =
        service->createPubSubSender(pubsubServer.c_str(), node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, sender);
    const std::string up = text([](TextWriter& w) { writeServerUp(w); });
    ASSERT_TRUE(sender->publishItem(up.data(), up.size(), "status"));
    // The stored "up" has to be in place before the receiver subscribes; otherwise it could arrive
    // as a live item and add a line to the log.
    ASSERT_TRUE(
        VnInterop::waitForItem(*client.client, pubsubServer.c_str(), node.c_str(), "status"));
    {
        // Subscribes without history: the stored "up" is not reported.
        StatusRecorder receiver(*client.client, node, pubsubServer);
        ASSERT_TRUE(receiver.subscribed());
        // Once a later request of the same stream is answered, the server
        // has the subscription too. (Another subscription of this stream to
        // the node would be the same one, and its end would end both.)
        ASSERT_TRUE(VnInterop::roundTrip(*client.client, pubsubServer.c_str()));
        const uint32_t reasons[] = {SERVER_DOWN_UPGRADE, SERVER_DOWN_SHUTDOWN, SERVER_DOWN_UNKNOWN};
        std::vector<std::string> expected;
        // Each pass adds two lines, a "down" and an "up", and waits after each publish, so the
        // awaited counts run from 1 to 6 over the three reasons.
        for (uint32_t reason : reasons) {
            const std::string down = text([&](TextWriter& w) { writeServerDown(w, reason); });
            EXPECT_TRUE(sender->publishItem(down.data(), down.size(), "status"));
            expected.push_back("down " + std::to_string(reason));
            EXPECT_TRUE(receiver.log.waitForCount(expected.size()));
            EXPECT_TRUE(sender->publishItem(up.data(), up.size(), "status"));
            expected.push_back("up");
            EXPECT_TRUE(receiver.log.waitForCount(expected.size()));
        }
        EXPECT_EQ(expected, receiver.log.snapshot());
    }
    // The receiver's scope has ended by now, so it has unsubscribed before the node goes away.
    sender->releaseAndDeleteNode();
}

}  // namespace
