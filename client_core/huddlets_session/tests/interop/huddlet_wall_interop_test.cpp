// A huddlet wall against the whole local service: the board's node on the
// service's pubsub component, posts through the call-bridge simulator,
// older messages fetched in two phases ("fetching", then a "messages"
// request of the bridge's own) and a long post full of ampersands that
// arrives whole.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/huddlets_session/huddlet_wall.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"

namespace {

using ClientCore::VnControl::HuddletWallInterface;

const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell", "first": "Alice", "last": "Liddell" } ],
  "huddlets": [
    { "guid": "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", "name": "Design & review",
      "uri": "design@example.test", "passcode": "2468", "members": ["alice"] } ]
})";

vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

// What the wall reported, waited for with a deadline.
class Board : public ClientCore::VnControl::HuddletWallEventHandler {
public:
    void messageReceived(const VnHuddletMessages::HuddletMessage& record,
                         const std::string& text) override {
        VnStdLock hold(m_mutex);
        texts.push_back(text);
        if (record.firstMessage) ++firstMessages;
        m_changed.notify_all();
    }
    void oldMessageRequestComplete() override {
        VnStdLock hold(m_mutex);
        ++completions;
        m_changed.notify_all();
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        VnStdUniqueLock hold(m_mutex);
        return m_changed.wait_for(hold.native(), std::chrono::seconds(20), predicate);
    }
    size_t count(const std::string& text) {
        VnStdLock hold(m_mutex);
        size_t n = 0;
        for (const std::string& t : texts) n += t == text;
        return n;
    }

    std::vector<std::string> texts;
    int completions = 0;
    int firstMessages = 0;

private:
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
};

class HuddletWallInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(TestSupport::haveProgram("prosody"));
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(s_service->startScenarios("vn-huddlet-wall-", {kScenario},
                                              &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        pubsub = s_service->value("PUBSUB_JID");
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, client));
        handlers = ClientCore::VnControl::registerHuddletMessageHandler(client.client);
        ASSERT_NE(nullptr, handlers);
    }
    void TearDown() override { ClientCore::VnControl::unregisterHuddletMessageHandler(handlers); }

    HuddletWallInterface* wall(Board* board, bool lowTraffic) {
        return ClientCore::VnControl::createHuddletWall(board, guidOf(kHuddlet), client.client,
                                                        bridge.c_str(), pubsub.c_str(), false,
                                                        lowTraffic);
    }

    static TestSupport::BridgeSimFixture* s_service;
    std::string bridge;
    std::string pubsub;
    XmppTest::TestClient client;
    ClientCore::VnControl::HuddletMessageHandlerRegistration* handlers = nullptr;
};

TestSupport::BridgeSimFixture* HuddletWallInterop::s_service = nullptr;

TEST_F(HuddletWallInterop, PostsArriveLiveAndFetchedWholeAndInOrder) {
    // The board's node exists once something was posted: post through a wall
    // that does not follow the node and fetch until the post is there.
    Board poster;
    HuddletWallInterface* first = wall(&poster, true);
    ASSERT_NE(nullptr, first);
    const std::string warmUp = "Hello <team> & \"friends\" \xE2\x80\x94 ok";
    ASSERT_TRUE(first->postMessage(warmUp.c_str()));
    int asked = 0;
    while (poster.count(warmUp) == 0 && asked < 20) {
        ASSERT_TRUE(first->requestOlderMessages(nullptr, 10));
        ++asked;
        ASSERT_TRUE(poster.waitFor([&] { return poster.completions == asked; }))
            << "getMessages got no \"messages\" request";
    }
    ASSERT_EQ(1u, poster.count(warmUp));
    EXPECT_EQ(1, poster.firstMessages);
    first->destroy();

    // A follower of the node gets the history and then each new post live;
    // 3000 bytes of ampersands and two-byte characters go in several escaped
    // pieces and come back intact.
    Board board;
    HuddletWallInterface* follower = wall(&board, false);
    ASSERT_NE(nullptr, follower);
    ASSERT_TRUE(board.waitFor([&] { return !board.texts.empty(); }));
    EXPECT_EQ(warmUp, board.texts.front());
    std::string big;
    while (big.size() < 3000)
        big += (big.size() % 7 == 3 && big.size() + 2 <= 3000) ? "\xC3\xA9" : "&";
    ASSERT_EQ(3000u, big.size());
    ASSERT_TRUE(follower->postMessage(big.c_str()));
    ASSERT_TRUE(board.waitFor([&] {
        for (const std::string& t : board.texts)
            if (t == big) return true;
        return false;
    })) << "the long post never came back whole";

    // Older messages are fetched in two phases: both posts, newest first.
    const size_t before = board.texts.size();
    ASSERT_TRUE(follower->requestOlderMessages(nullptr, 10));
    // A second request before the first is answered is refused.
    EXPECT_FALSE(follower->requestOlderMessages(nullptr, 10));
    ASSERT_TRUE(board.waitFor([&] { return board.completions == 1; }));
    ASSERT_EQ(before + 2, board.texts.size());
    EXPECT_EQ(big, board.texts[before]);
    EXPECT_EQ(warmUp, board.texts[before + 1]);
    follower->destroy();
}

}  // namespace
