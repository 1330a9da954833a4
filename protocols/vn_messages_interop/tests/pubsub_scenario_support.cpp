/*
 * Plays a scenario against one node and checks the receiver's log against the lines its steps
 * name. The caller's subscribe function must start a receiver that writes to the log passed in.
 * Expected lines pile up from step to step, and each wait is for the running total; the texts
 * themselves are compared before a warm-up and at the end.
 */
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"

#include "protocols/vn_messages_interop/node_probe.h"
#include "protocols/xmpp/pubsub.h"

namespace InteropTest {

namespace {

// Waits until the log holds `count` entries; reports what it holds when not.
void expectCount(VnInterop::EventLog& log, size_t count, const char* step) {
    if (log.waitForCount(count)) return;
    std::string held;
    for (const std::string& e : log.snapshot()) held += "\n  " + e;
    // Does not stop the scenario, so the later steps and the cleanup still run.
    ADD_FAILURE() << "after " << step << " the receiver logged only:" << held;
}

}  // namespace

void runPubSubScenario(Xmpp::CommonInterface& publisher, Xmpp::CommonInterface& subscriber,
                       const PubSubScenario& s, const std::function<bool()>& subscribe,
                       const std::function<void()>& unsubscribe, VnInterop::EventLog& log) {
    Xmpp::PubSubNodeConfig config;
    config.maximumItems = 10;
    // Only the items asked for at subscription, so that nothing comes twice.
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    config.notifyRetract = true;
    // An empty server is the account's own (its personal eventing service).
    const char* server = s.server.empty() ? nullptr : s.server.c_str();
    Xmpp::PubSubSenderInterface* sender =
        publisher.createPubSubSender(server, s.node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, sender);
    std::vector<std::string> expected;
    // Waits for the total so far. In the user profile scenario the totals are 2, 3 with the end of
    // the stored items, then 5, 7, 8 and 9.
    auto step = [&](const PubSubStep& st, const char* name) {
        expected.insert(expected.end(), st.expected.begin(), st.expected.end());
        expectCount(log, expected.size(), name);
    };

    ASSERT_TRUE(sender->publishItem(s.first.payload.data(), s.first.payload.size(),
                                    s.first.itemId.c_str()));
    // Makes sure that the subscriber finds the item stored, not live, when it subscribes.
    ASSERT_TRUE(VnInterop::waitForItem(subscriber, server, s.node.c_str(), s.first.itemId.c_str()))
        << s.node;
    ASSERT_TRUE(subscribe());
    step(s.first, "the stored item");
    expected.insert(expected.end(), s.subscribed.begin(), s.subscribed.end());
    expectCount(log, expected.size(), "the end of the stored items");
    if (s.warmUp) {
        // Checked now because the log is emptied below and counting starts again from zero.
        EXPECT_EQ(expected, log.snapshot());
        ASSERT_TRUE(s.warmUp(*sender)) << "live items never reached the receiver";
        log.clear();
        expected.clear();
    }

    EXPECT_TRUE(sender->publishItem(s.second.payload.data(), s.second.payload.size(),
                                    s.second.itemId.c_str()));
    step(s.second, "the live item");
    EXPECT_TRUE(sender->publishItem(s.change.payload.data(), s.change.payload.size(),
                                    s.change.itemId.c_str()));
    step(s.change, "the changed item");
    EXPECT_TRUE(sender->retractItem(s.removal.itemId.c_str(), true));
    step(s.removal, "the retraction");
    EXPECT_TRUE(sender->purgeNode());
    step(s.purge, "the purge");

    EXPECT_EQ(expected, log.snapshot());
    unsubscribe();
    sender->releaseAndDeleteNode();
}

}  // namespace InteropTest
