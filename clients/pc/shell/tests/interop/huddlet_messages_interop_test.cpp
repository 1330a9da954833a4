// The program's session layer against the local service: older messages of
// a huddlet's board come in "messages" requests of the bridge's own, which
// only the handler the session layer registers takes. A board with more
// messages than its history brings gets the older ones into its model. A
// huddlet whose board has messages shows on the activity list, once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/activity_list_partners.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/huddlet_participant.h"
#include "client_core/models/message_board.h"
#include "client_core/xmpp/tests/interop/session_interop_fixture.h"
#include "clients/pc/shell/session_layer.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_messages_interop/requester.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"

namespace {

namespace Hm = VnHuddletMessages;
namespace Mc = VnManagementClientMessages;
using ClientCore::Models::Huddlet;
using ClientCore::Models::MessageBoard;
using ClientCore::Models::UserModels;

const char kHuddlet[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "huddlets": [ { "guid": "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b", "name": "Design",
                  "members": ["alice"] } ]
})";
// More than the 20 newest a board's subscription brings.
constexpr int kPosted = 25;

vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

using ClientCore::Models::Testing::Twin;

// The huddlet models' twins pop their events as the GUI thread would; the
// board's keeps what reached the model.
template <typename Core>
class PoppingTwin : public Twin<Core> {
public:
    using Twin<Core>::Twin;
    void processModelEvent() override {
        while (this->nextEvent()) {
        }
    }
};

class TwinBoard : public Twin<MessageBoard> {
public:
    using Twin<MessageBoard>::Twin;
    void processModelEvent() override {
        while (std::unique_ptr<Event> event = nextEvent()) {
            const uint32_t kind = event->getKind();
            if (kind == Event::KIND_MESSAGE || kind == Event::KIND_MESSAGE_WITH_GUID)
                texts.push_back(event->getText());
            if (kind == Event::KIND_OLD_MESSAGES_COMPLETE) ++completions;
        }
    }
    bool saw(const std::string& text) const {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }
    std::vector<std::string> texts;  // test thread (the hub's)
    int completions = 0;
};

class HuddletMessagesInterop : public SessionInteropTest::SessionInteropFixture {
protected:
    // As makeModels, with the program's session layer as the services and
    // the huddlet models' twins.
    void makeProgramModels() {
        hub().reset();
        hub().takeErrors();
        ClientCore::Models::ModelFactories models = ClientCore::Models::Testing::twinFactories();
        models.newHuddletList = [](UserModels* u) -> ClientCore::Models::HuddletList* {
            return new PoppingTwin<ClientCore::Models::HuddletList>(u);
        };
        models.newActivityList = [](UserModels* u) -> ClientCore::Models::ActivityList* {
            return new PoppingTwin<ClientCore::Models::ActivityList>(u);
        };
        ClientCore::Models::registerModelFactories(models);
        ClientCore::Models::ActivityModelFactories activity;
        activity.newActivityListItem = [](UserModels* u) -> ClientCore::Models::ActivityListItem* {
            return new PoppingTwin<ClientCore::Models::ActivityListItem>(u);
        };
        ClientCore::Models::registerActivityModelFactories(activity);
        ClientCore::Models::HuddletModelFactories huddlets;
        huddlets.newHuddlet = [](UserModels* u, const void* entry) -> Huddlet* {
            return new PoppingTwin<Huddlet>(u, entry);
        };
        huddlets.newHuddletMember =
            [](UserModels* u, Huddlet* h,
               ClientCore::Models::Contact* c) -> ClientCore::Models::HuddletParticipant* {
            return new PoppingTwin<ClientCore::Models::HuddletParticipant>(u, h, c);
        };
        huddlets.newMessageBoard = [](UserModels* u, ClientCore::Models::Call* call,
                                      Huddlet* h) -> MessageBoard* {
            return new TwinBoard(u, call, h);
        };
        ClientCore::Models::registerHuddletModelFactories(huddlets);
        services = std::make_unique<Desko::ProgramSessionServices>(client.client);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.eventHandler = &hub();
        parameters.services = services.get();
        parameters.xmppClient = client.client;
        // As the program does: huddlets on the activity list are the tree's own.
        parameters.activityPartners = ClientCore::Models::treeActivityPartners();
        user = UserModels::create(parameters);
        ASSERT_NE(nullptr, user);
        hub().setUserModels(user);
        hub().processAll();
        hub().userEvents.clear();
    }
    void TearDown() override {
        SessionInteropTest::SessionInteropFixture::TearDown();
        ClientCore::Models::registerActivityModelFactories(
            ClientCore::Models::ActivityModelFactories{});
    }
    // Signed in with the models made and the service discovered.
    void discover() {
        // Available presence carries the capabilities with the lists'
        // features: the huddlet list comes from the account's own node.
        client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        client->sendPresenceStatus();
        user->restartDiscovery();
        ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED); }))
            << service.log();
    }
    static std::string dumpModels() {
        SessionInteropTest::StringWriter writer;
        UserModels::dumpAll(&writer);
        return writer.text;
    }
    // The activity-list items that show the huddlet, in all three parts.
    size_t huddletItems() {
        struct Count : ClientCore::Models::ActivityListEnumerator {
            void visit(ClientCore::Models::ActivityListItem* item) override {
                Huddlet* huddlet = item->getHuddlet();
                if (huddlet && huddlet->getGuid() == guidOf(kHuddlet)) ++count;
            }
            size_t count = 0;
        } count;
        ClientCore::Models::ActivityList* list = user->getActivityList();
        if (!list) return 0;
        list->enumerateFutureItems(&count);
        list->enumeratePresentItems(&count);
        list->enumeratePastItems(&count);
        return count.count;
    }
    // The board's messages are posted before the models exist, so that
    // only a fetch can bring the oldest.
    void postMessages(int count = kPosted) {
        const std::string bridge = service.bridgeJid();
        ASSERT_EQ("", TestSupport::sayHello(client, bridge));
        for (int i = 1; i <= count; ++i) {
            Hm::HuddletMessagePost post{};
            post.huddlet = guidOf(kHuddlet);
            VnMessages::RequestBuffer<1024> b;
            Hm::writePostRequest(b, post);
            b.writeXmlEscaped(("m" + std::to_string(i)).c_str());
            Hm::writePostRequestEnd(b);
            auto posted = VnInterop::request<Mc::KeepaliveResponseHandler, VnInterop::NoData>(
                *client.client, bridge, Xmpp::IQ_SET, b, "postRequest");
            ASSERT_TRUE(posted && posted->wait());
            ASSERT_EQ(0u, posted->code());
        }
    }
    // The huddlet's board once its wall is attached; null when it never is.
    TwinBoard* boardWithWall() {
        TwinBoard* board = nullptr;
        pump([&] {
            ClientCore::Models::TreeLock tree(*user);
            auto* huddlet = dynamic_cast<Huddlet*>(user->findHuddlet(guidOf(kHuddlet)));
            board = huddlet ? dynamic_cast<TwinBoard*>(huddlet->getMessageBoard()) : nullptr;
            tree.unlock();
            return board && board->hasWall();
        });
        return board && board->hasWall() ? board : nullptr;
    }
};

TEST_F(HuddletMessagesInterop, OlderBoardMessagesReachTheModel) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    postMessages();
    makeProgramModels();
    discover();
    TwinBoard* board = boardWithWall();
    ASSERT_NE(nullptr, board) << service.log();
    // The subscription brings the newest; the oldest needs the fetch.
    ASSERT_TRUE(pump([&] { return board->saw("m" + std::to_string(kPosted)); })) << service.log();
    EXPECT_FALSE(board->saw("m1"));
    ASSERT_TRUE(board->requestOlderMessages(nullptr, 50));
    ASSERT_TRUE(pump([&] { return board->completions > 0; })) << service.log();
    EXPECT_TRUE(board->saw("m1")) << "the fetched messages never reached the board";
    EXPECT_EQ(1, board->completions);
}

TEST_F(HuddletMessagesInterop, AHuddletWithMessagesShowsOnTheActivityListOnce) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    postMessages(2);
    makeProgramModels();
    discover();
    TwinBoard* board = boardWithWall();
    ASSERT_NE(nullptr, board) << service.log();
    ASSERT_TRUE(pump([&] { return board->saw("m2"); })) << service.log();
    ASSERT_TRUE(pump([&] { return huddletItems() > 0; }))
        << "the huddlet never reached the activity list\n"
        << dumpModels();
    // Every later message of the board touches the one item, never a second.
    hub().processAll();
    EXPECT_EQ(1u, huddletItems());
}

}  // namespace
