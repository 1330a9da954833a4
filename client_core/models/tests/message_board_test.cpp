// Message boards: duplicates, the 52-message cache and its eviction, the
// ordering by index, range and single deletions, the last-seen time and the
// call board's gating of old messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

namespace Hm = VnHuddletMessages;

// The board's twin logs each delivered event's kind and whether the event
// still owned its node (a message the cache did not take).
class TwinBoard : public Twin<MessageBoard> {
public:
    using Twin<MessageBoard>::Twin;
    void processModelEvent() override {
        std::unique_ptr<Event> event = nextEvent();
        if (!event) return;
        eventLog.push_back(std::to_string(event->getKind()) +
                          (event->ownsNode() ? " uncached" : ""));
    }
};

class TwinPlainHuddlet : public Twin<Huddlet> {
public:
    using Twin<Huddlet>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class Texts : public MessageBoard::Enumerator {
public:
    void visit(const MessageBoard::Node* node) override {
        texts.push_back(node->kind == MessageBoard::Node::KIND_RANGE_MARKER ? "|" : node->text);
    }
    std::vector<std::string> texts;
};

vn_guid messageGuid(uint32_t n) {
    vn_guid g{};
    g.data1 = n;
    g.data4[0] = 0x80;
    return g;
}

Hm::HuddletMessage message(uint32_t id, uint64_t index, int64_t timestamp,
                           uint32_t type = Hm::MESSAGE_TYPE_NORMAL) {
    Hm::HuddletMessage m{};
    m.clear();
    m.id = messageGuid(id);
    m.type = type;
    m.index = index;
    m.timestamp = timestamp;
    m.senderType = Hm::SENDER_TYPE_API;  // no contact: the tests need none
    snprintf(m.displayName, sizeof m.displayName, "%s", "Service");
    return m;
}

class MessageBoardTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        HuddletModelFactories f;
        f.newHuddlet = [](UserModels* u, const void* e) -> Huddlet* {
            return new TwinPlainHuddlet(u, e);
        };
        f.newMessageBoard = [](UserModels* u, Call* c, Huddlet* h) -> MessageBoard* {
            return new TwinBoard(u, c, h);
        };
        registerHuddletModelFactories(f);
        make();
        ASSERT_NE(nullptr, user);
        TreeLock tree(*user);
        huddlet = huddletModelFactories().newHuddlet(user, nullptr);
        tree.unlock();
        board = static_cast<TwinBoard*>(huddlet->getMessageBoard());
        ASSERT_NE(nullptr, board);
    }
    void TearDown() override {
        TreeLock tree(*user);
        huddlet->releaseIfUnused();  // not on a list, no members: it goes
        tree.unlock();
        hub().processAll();
        ModelsTest::TearDown();
    }
    void deliver(const Hm::HuddletMessage& m, const std::string& text) {
        board->messageReceived(m, text);
    }
    std::vector<std::string> eventLog() {
        hub().processAll();
        std::vector<std::string> out;
        out.swap(board->eventLog);
        return out;
    }
    std::vector<std::string> newestFirst() {
        Texts t;
        board->enumerateMessagesNewestFirst(&t);
        return t.texts;
    }
    std::vector<std::string> oldestFirst() {
        Texts t;
        board->enumerateMessagesOldestFirst(&t);
        return t.texts;
    }
    void deleteRange(uint64_t start, uint64_t end) {
        Hm::HuddletMessage m = message(9999, 0, 50, Hm::MESSAGE_TYPE_DELETE_RANGE);
        m.rangeStart = start;
        m.rangeEnd = end;
        deliver(m, "");
    }

    Huddlet* huddlet = nullptr;
    TwinBoard* board = nullptr;
};

TEST_F(MessageBoardTest, DuplicatesAreDroppedAndMessagesOrderedByIndex) {
    deliver(message(1, 1, 100), "one");
    deliver(message(3, 3, 90), "three");  // the index orders, not the time
    deliver(message(2, 2, 110), "two");
    deliver(message(3, 3, 90), "three again");
    EXPECT_EQ((std::vector<std::string>{"1", "1", "1"}), eventLog());
    EXPECT_EQ((std::vector<std::string>{"three", "two", "one"}), newestFirst());
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), oldestFirst());
}

TEST_F(MessageBoardTest, AFullCacheKeepsTheNewest52) {
    for (uint32_t i = 1; i <= 52; ++i) deliver(message(i, i, 1000 + i), "m" + std::to_string(i));
    hub().processAll();
    board->eventLog.clear();
    TreeLock tree(*user);
    EXPECT_EQ(52u, board->cachedCount());
    tree.unlock();
    // Older than the 52nd: reported, not cached.
    deliver(message(100, 0, 500), "old");
    EXPECT_EQ(std::vector<std::string>{"1 uncached"}, eventLog());
    // Newer: the 52nd (the oldest) makes room.
    deliver(message(53, 53, 2000), "m53");
    EXPECT_EQ(std::vector<std::string>{"1"}, eventLog());
    tree.lock();
    EXPECT_EQ(52u, board->cachedCount());
    tree.unlock();
    EXPECT_EQ("m53", newestFirst().front());
    EXPECT_EQ("m2", newestFirst().back());

    // Range markers may push the cache past 52; the next eviction frees
    // everything from the 52nd on, so the cache is back at 52 and its links
    // agree in both directions.
    deleteRange(1000, 0);
    deleteRange(1001, 0);
    hub().processAll();
    tree.lock();
    EXPECT_EQ(54u, board->cachedCount());
    tree.unlock();
    deliver(message(54, 54, 3000), "m54");
    hub().processAll();
    tree.lock();
    EXPECT_EQ(52u, board->cachedCount());
    tree.unlock();
    std::vector<std::string> forward = newestFirst();
    std::vector<std::string> backward = oldestFirst();
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ("m54", forward.front());
}

TEST_F(MessageBoardTest, RangeDeletionLeavesOneMarkerInPlace) {
    struct Case {
        const char* name;
        uint64_t start, end;
        std::vector<std::string> newestFirst;
    } cases[] = {
        {"open end", 3, 0, {"|", "m2", "m1"}},
        {"between kept messages", 2, 4, {"m5", "m4", "|", "m1"}},
        {"from the first", 1, 3, {"m5", "m4", "m3", "|"}},
    };
    for (const Case& c : cases) {
        TreeLock tree(*user);
        board = new TwinBoard(user, nullptr, huddlet);  // a fresh board per case
        tree.unlock();
        for (uint32_t i = 1; i <= 5; ++i) deliver(message(i, i, 100 + i), "m" + std::to_string(i));
        deleteRange(c.start, c.end);
        hub().processAll();
        EXPECT_EQ(c.newestFirst, newestFirst()) << c.name;
        std::vector<std::string> back = oldestFirst();
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(c.newestFirst, back) << c.name;
        tree.lock();
        board->signalDestroy();
        tree.unlock();
        hub().processAll();
    }
}

TEST_F(MessageBoardTest, ADeletedMessageLeavesTheCache) {
    deliver(message(1, 1, 100), "one");
    deliver(message(2, 2, 110), "two");
    deliver(message(1, 0, 0, Hm::MESSAGE_TYPE_DELETED), "");
    deliver(message(5, 5, 120, Hm::MESSAGE_TYPE_EDITED), "ignored");
    EXPECT_EQ((std::vector<std::string>{"1", "1", "2"}), eventLog());
    EXPECT_EQ(std::vector<std::string>{"two"}, newestFirst());
}

TEST_F(MessageBoardTest, LastReadMarksOlderMessagesSeen) {
    deliver(message(1, 1, 100), "one");
    deliver(message(2, 2, 200), "two");
    hub().processAll();
    board->eventLog.clear();
    EXPECT_FALSE(board->isNewestMessageSeen());
    TreeLock tree(*user);
    board->lastReadChanged(150);
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"4"}, eventLog());
    struct Seen : MessageBoard::Enumerator {
        void visit(const MessageBoard::Node* node) override { seen.push_back(node->seen); }
        std::vector<bool> seen;
    } seen;
    board->enumerateMessagesNewestFirst(&seen);
    EXPECT_EQ((std::vector<bool>{false, true}), seen.seen);
    // The newest message seen when the board is marked read.
    board->markAllSeen();
    EXPECT_TRUE(board->isNewestMessageSeen());
    EXPECT_EQ(200, board->getLastSeen());
}

TEST_F(MessageBoardTest, TheLatestMessageSkipsRangeMarkers) {
    EXPECT_FALSE(board->getLatestMessage(nullptr));
    deliver(message(1, 1, 100), "one");
    deliver(message(2, 2, 110), "two");
    hub().processAll();
    deleteRange(2, 0);
    hub().processAll();
    Texts latest;
    ASSERT_TRUE(board->getLatestMessage(&latest));
    EXPECT_EQ(std::vector<std::string>{"one"}, latest.texts);
}

TEST_F(MessageBoardTest, ACallBoardIgnoresMessagesOlderThanItself) {
    // The call is only an identity here: the board does not reach into it
    // for wall messages.
    TreeLock tree(*user);
    auto* callBoard = new TwinBoard(user, reinterpret_cast<Call*>(&huddlet), nullptr);
    tree.unlock();
    // Made at the clock's time; the clock moves on before the messages come.
    const int64_t made = clock.wallSeconds();
    clock.advance(60000);
    Hm::HuddletMessage atCreation = message(2, 2, made);
    atCreation.senderType = Hm::SENDER_TYPE_MEMBER;
    atCreation.from[0] = '\0';  // no address: the sender's name alone
    callBoard->messageReceived(message(1, 1, made - 1), "before");
    callBoard->messageReceived(atCreation, "after");
    hub().processAll();
    // By id text (kind 0), the board's own message alone.
    EXPECT_EQ(std::vector<std::string>{"0"}, callBoard->eventLog);
    Texts texts;
    callBoard->enumerateMessagesNewestFirst(&texts);
    EXPECT_EQ(std::vector<std::string>{"after"}, texts.texts);
    tree.lock();
    callBoard->signalDestroy();
    tree.unlock();
    hub().processAll();
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
