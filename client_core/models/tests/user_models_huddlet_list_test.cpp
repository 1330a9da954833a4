// The huddlet list's reports applied to the tree: listed huddlets are made
// once, registered and put on the huddlet list; the list's publisher reaches
// the huddlet models when the user-level event pops.
#include "client_core/models/user_models_huddlet_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/session_api/huddlet_member_list_interface.h"
#include "client_core/session_api/huddlet_wall_interface.h"
#include "client_core/session_api/session_entry_interface.h"
#include "tools/test_support/wait_for.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

class ListEntry : public VnControl::HuddletListEntryInterface {
public:
    ListEntry(uint32_t guid, const char* name) : m_guid(numberedGuid(guid)), m_name(name) {}
    size_t getName(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", m_name.c_str()));
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", "pubsub.example"));
    }
    bool getGuid(vn_guid* out) const override {
        if (vn_guid_null(&m_guid)) return false;
        *out = m_guid;
        return true;
    }
    bool getCallBrandingId(vn_guid*) const override { return false; }
    void getPermissions(VnControl::HuddletPermissions* out) const override { *out = {}; }
    bool isMessageBoardEnabled() const override { return true; }

    vn_guid m_guid;
    std::string m_name;
};

// The huddlet list's twin pops its events, as the interface does.
class PoppingHuddletList : public Twin<HuddletList> {
public:
    using Twin<HuddletList>::Twin;
    void processModelEvent() override {
        if (std::unique_ptr<Event> event = nextEvent())
            eventLog.push_back(event->getKind() == Event::KIND_ADDED ? "added" : "removed");
    }
};

class PoppingHuddlet : public Twin<Huddlet> {
public:
    using Twin<Huddlet>::Twin;
    void processModelEvent() override {
        if (std::unique_ptr<Event> event = nextEvent())
            eventLog.push_back("kind " + std::to_string(event->getKind()));
    }
};

// The session layer's member lists and walls as the XMPP stream sees them:
// its receive thread holds the stream's lock while it calls into the models,
// which take the tree lock next. Each subscription change checks, from such
// a thread, that the tree lock is free meanwhile: were it held, the two
// threads would wait on each other for good.
class StreamSideEntry : public VnControl::NoSessionEntry {
public:
    ~StreamSideEntry() override { joinReceivers(); }

    class MemberList : public VnControl::HuddletMemberListInterface {
    public:
        explicit MemberList(StreamSideEntry* side) : m_side(side) {}
        void setLowTraffic(bool) override { m_side->subscriptionChanged(); }

    private:
        StreamSideEntry* m_side;
    };
    class Wall : public VnControl::HuddletWallInterface {
    public:
        explicit Wall(StreamSideEntry* side) : m_side(side) {}
        ~Wall() override = default;
        void destroy() override { delete this; }
        void release() override { delete this; }
        void setSubscription(bool) override { m_side->subscriptionChanged(); }
        bool isFirstMessage(const vn_guid&) override { return false; }
        bool requestOlderMessages(const vn_guid*, uint32_t) override { return false; }
        bool postMessage(const char*) override { return false; }
        bool unusedOperation(const void*) override { return false; }
        bool deleteAllMessages() override { return false; }
        void setServer(const char*) override {}

    private:
        StreamSideEntry* m_side;
    };

    VnControl::HuddletMemberListInterface* createHuddletMemberList(
        VnControl::HuddletMemberListEventHandler*, const vn_guid&, ::Xmpp::CommonInterface*,
        const char*, bool) override {
        return new MemberList(this);
    }
    VnControl::HuddletWallInterface* createHuddletWall(VnControl::HuddletWallEventHandler*,
                                                       const vn_guid&, ::Xmpp::CommonInterface*,
                                                       const char*, const char*, bool,
                                                       bool) override {
        ++walls;
        return new Wall(this);
    }

    // The receive thread's callback into the models.
    void subscriptionChanged() {
        auto taken = std::make_shared<std::atomic<bool>>(false);
        UserModels* const models = user;
        m_receivers.emplace_back([models, taken] {
            TreeLock tree(*models);
            *taken = true;
        });
        treeFree.push_back(TestSupport::waitFor([&] { return taken->load(); }));
    }
    // A receiver that waited for the tree ends once the caller lets go.
    void joinReceivers() {
        for (std::thread& receiver : m_receivers) receiver.join();
        m_receivers.clear();
    }

    UserModels* user = nullptr;
    int walls = 0;
    std::vector<bool> treeFree;

private:
    std::vector<std::thread> m_receivers;
};

class HuddletListModelsTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        ModelFactories factories = twinFactories();
        factories.newHuddletList = [](UserModels* u) -> HuddletList* {
            return new PoppingHuddletList(u);
        };
        registerModelFactories(factories);
        HuddletModelFactories huddlets;
        huddlets.newHuddlet = [](UserModels* u, const void* entry) -> Huddlet* {
            return new PoppingHuddlet(u, entry);
        };
        huddlets.newMessageBoard = [](UserModels* u, Call* call, Huddlet* h) -> MessageBoard* {
            return new Twin<MessageBoard>(u, call, h);
        };
        registerHuddletModelFactories(huddlets);
        ModelsTest::services.entry = &streamSide;
        ASSERT_NE(make(), nullptr);
        streamSide.user = user;
        user->setManagementServer("bridge.example");
        hub().processAll();
    }
    void TearDown() override {
        // Off the list, the huddlets go.
        for (Huddlet* huddlet : made) huddlet->removedFromList();
        hub().processAll();
        ModelsTest::TearDown();
        registerHuddletModelFactories(HuddletModelFactories());
    }
    Huddlet* registered(uint32_t guid) {
        TreeLock tree(*user);
        auto* huddlet = dynamic_cast<Huddlet*>(user->findHuddlet(numberedGuid(guid)));
        return huddlet;
    }
    std::vector<Huddlet*> made;
    StreamSideEntry streamSide;
};

TEST_F(HuddletListModelsTest, AListedHuddletIsMadeOnceRegisteredAndListed) {
    HuddletListModels lists(user);
    ListEntry design(1, "Design");
    lists.entryAdded(&design);
    Huddlet* huddlet = registered(1);
    ASSERT_NE(nullptr, huddlet);
    made.push_back(huddlet);
    hub().processAll();
    char name[32];
    huddlet->getName(name, sizeof name);
    EXPECT_STREQ("Design", name);
    EXPECT_TRUE(user->getHuddletList()->contains(huddlet));
    EXPECT_EQ(std::vector<std::string>{"kind 2"}, twinBaseOf(huddlet)->eventLog)
        << "the entry's information is announced";

    // The same GUID again is the same huddlet, changed.
    ListEntry renamed(1, "Design team");
    lists.entryAdded(&renamed);
    lists.entryChanged(&renamed);
    hub().processAll();
    EXPECT_EQ(huddlet, registered(1));
    huddlet->getName(name, sizeof name);
    EXPECT_STREQ("Design team", name);
    TreeLock tree(*user);
    EXPECT_EQ(1u, user->getHuddletList()->memberCount());
    tree.unlock();

    EXPECT_EQ(std::vector<std::string>{"added"}, twinBaseOf(user->getHuddletList())->eventLog)
        << "listed once";

    // Off the list and used by nothing, the huddlet goes and leaves the
    // registry.
    lists.entryRemoved(&renamed);
    hub().processAll();
    made.clear();
    EXPECT_EQ(nullptr, registered(1));
    EXPECT_EQ((std::vector<std::string>{"added", "removed"}),
              twinBaseOf(user->getHuddletList())->eventLog);
}

// A removal that reaches the tree after the list model has ended (the
// stream ended after the teardown began): the huddlet still leaves the list,
// and it, its board and every other model end.
TEST_F(HuddletListModelsTest, ARemovalAfterTheListEndedStillLetsTheModelsEnd) {
    HuddletListModels lists(user);
    ListEntry design(1, "Design");
    lists.entryAdded(&design);
    Huddlet* huddlet = registered(1);
    ASSERT_NE(nullptr, huddlet);
    hub().processAll();
    ASSERT_TRUE(huddlet->isOnList());
    ASSERT_NE(nullptr, huddlet->getMessageBoard());
    user->shutDown();
    for (int round = 0; round < 100 && user->getHuddletList(); ++round) hub().processAll();
    ASSERT_EQ(nullptr, user->getHuddletList()) << "the list model did not end";
    ASSERT_NE(nullptr, hub().userModels()) << "the listed huddlet ended with the list";

    lists.entryRemoved(&design);
    for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
    EXPECT_EQ(nullptr, hub().userModels()) << "models were left alive";
}

TEST_F(HuddletListModelsTest, EntriesWithoutAGuidAndChangesOfUnknownHuddletsAreDropped) {
    HuddletListModels lists(user);
    ListEntry nameless(0, "No GUID");
    ListEntry unknown(9, "Unknown");
    lists.entryAdded(&nameless);
    lists.entryChanged(&unknown);
    lists.entryRemoved(&unknown);
    hub().processAll();
    EXPECT_EQ(nullptr, registered(0));
    EXPECT_EQ(nullptr, registered(9));
    EXPECT_EQ(0u, user->getHuddletList()->enumerate(nullptr));
    EXPECT_TRUE(hub().takeErrors().empty()) << "input from the service is never fatal";
}

TEST_F(HuddletListModelsTest, ThePublisherReachesTheHuddletModelsWhenItsEventPops) {
    HuddletListModels lists(user);
    ::testing::internal::CaptureStdout();
    lists.listFrom("huddlets.example");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              printed.find("huddlet list from huddlets.example; management server at "
                           "bridge.example"));
    EXPECT_EQ("", user->getHuddletList()->getHuddletListServer()) << "not before the pop";
    EXPECT_EQ(popUserEvents(),
              std::vector<uint32_t>{UserModels::EVENT_HUDDLET_LIST_SERVER_CHANGED});
    EXPECT_EQ("huddlets.example", user->getHuddletList()->getHuddletListServer());

    user->setLowTraffic(true);
    EXPECT_TRUE(user->getHuddletList()->isLowTraffic());
    user->setLowTraffic(false);
    EXPECT_FALSE(user->getHuddletList()->isLowTraffic());
}

// Low traffic ends the subscriptions of a huddlet's member list and board
// wall through the XMPP stream, whose receive thread holds the stream's lock
// while it calls into the models, which take the tree lock: the tree lock is
// free meanwhile, or the two threads wait on each other for good.
TEST_F(HuddletListModelsTest, LowTrafficReachesTheStreamWithoutTheTreeLock) {
    HuddletListModels lists(user);
    ListEntry design(1, "Design");
    lists.entryAdded(&design);
    Huddlet* huddlet = registered(1);
    ASSERT_NE(nullptr, huddlet);
    made.push_back(huddlet);
    hub().processAll();
    ASSERT_EQ(streamSide.walls, 1) << "the listed huddlet's board has its wall";
    user->setLowTraffic(true);
    user->setLowTraffic(false);
    streamSide.joinReceivers();
    EXPECT_EQ(streamSide.treeFree.size(), 4u) << "the member list and the wall, off and on";
    EXPECT_EQ(streamSide.treeFree, std::vector<bool>(streamSide.treeFree.size(), true));
    lists.entryRemoved(&design);
    hub().processAll();
    made.clear();
    EXPECT_EQ(nullptr, registered(1));
}

// A huddlet's calls join and leave on the protocol threads while the user
// interface asks for them: the reads are not torn (the ThreadSanitizer build
// checks that they do not race).
TEST_F(HuddletListModelsTest, ItsCallsAreReadWhileProtocolThreadsChangeThem) {
    HuddletListModels lists(user);
    ListEntry design(1, "Design");
    lists.entryAdded(&design);
    Huddlet* huddlet = registered(1);
    ASSERT_NE(nullptr, huddlet);
    made.push_back(huddlet);
    hub().processAll();
    // The huddlet keeps only the pointer of a call.
    Call* const call = reinterpret_cast<Call*>(0x40);
    std::atomic<bool> done{false};
    std::thread protocol([&] {
        for (int round = 0; round < 2000; ++round) {
            TreeLock tree(*user);
            huddlet->addCall(call);
            tree.unlock();
            tree.lock();
            huddlet->removeCall(call);
        }
        done = true;
    });
    class Count : public HuddletCallsEnumerator {
    public:
        void visit(Call* visited) override { wrong += visited != reinterpret_cast<Call*>(0x40); }
        int wrong = 0;
    } count;
    while (!done) {
        Call* found = huddlet->findCall();
        EXPECT_TRUE(found == nullptr || found == call);
        EXPECT_LE(huddlet->enumerateCalls(&count), 1u);
    }
    protocol.join();
    EXPECT_EQ(0, count.wrong);
    EXPECT_EQ(nullptr, huddlet->findCall());
    EXPECT_TRUE(hub().takeErrors().empty());
    lists.entryRemoved(&design);
    hub().processAll();
    made.clear();
    EXPECT_EQ(nullptr, registered(1));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
