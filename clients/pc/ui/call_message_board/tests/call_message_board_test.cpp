// The message board pane over the program's real boards (a huddlet's and a
// call's, with a huddlet wall that records what the board asks of it): a
// message delivered twice shows once, range deletions and their notice,
// posting permission, older messages ten at a time for huddlet boards only,
// and a refused post that keeps its text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTranslator>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/model_clock.h"
#include "client_core/models/model_factories.h"
#include "client_core/session_api/session_entry_interface.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call_message_board/call_message_board.h"
#include "clients/pc/ui/tests/ui_test_support.h"

// LeakSanitizer calls this hook by its fixed name. Each line of the string suppresses leaks whose
// stack passes through the named library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

namespace Core = ClientCore::Models;
namespace Vc = ClientCore::VnControl;
using Desko::Ui::CallMessageBoard;
using Shape = std::vector<std::string>;

// Created on the first call and then kept for the whole process. The time zone is set before the
// application exists because the expected notices contain clock times, such as 12:30:00, that hold
// only in UTC.
QApplication* application() {
    static QApplication* app = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return Desko::Models::Testing::offscreenApplication<QApplication>(
            "desko_ui_call_message_board_tests");
    }();
    return app;
}

// Equal numbers give equal GUIDs, which is how the tests make duplicates. The constant second
// field keeps the result from being the null GUID even for 0.
vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x4d42;
    return guid;
}

// Lists the shown rows from top to bottom by object name, with "row" for those without one, so a
// layout can be compared as a plain list.
Shape shape(const Desko::Ui::ChatWindow& chat) {
    Shape kinds;
    for (QWidget* row : chat.shownRows()) {
        const std::string name = row->objectName().toStdString();
        kinds.push_back(name.empty() ? "row" : name);
    }
    return kinds;
}

std::vector<uint64_t> indexes(const Desko::Ui::ChatWindow& chat) {
    std::vector<uint64_t> out;
    for (const Desko::Ui::ChatMessage* message : chat.messages()) out.push_back(message->index);
    return out;
}

// What the board asked of its huddlet wall.
struct WallRecord {
    std::vector<std::pair<vn_guid, uint32_t>> olderRequests;
    std::vector<std::string> posts;
    // The answer postMessage gives; false plays a wall that refuses the post.
    bool acceptPosts = true;
};

class RecordingWall : public Vc::HuddletWallInterface {
public:
    explicit RecordingWall(WallRecord* record) : m_record(record) {}
    // Both ways of ending the wall delete it, so whoever holds it calls exactly one of them, once.
    // The record is not owned and stays readable afterwards.
    void destroy() override { delete this; }
    void release() override { delete this; }
    void setSubscription(bool) override {}
    bool isFirstMessage(const vn_guid&) override { return false; }
    // Accepts each request but never answers it, so a fetch stays open until the test emits
    // signalOldMessageRequestComplete itself. A null start is recorded as a zero GUID.
    bool requestOlderMessages(const vn_guid* message, uint32_t maximum) override {
        m_record->olderRequests.emplace_back(message ? *message : vn_guid{}, maximum);
        return true;
    }
    bool postMessage(const char* text) override {
        // Recorded before the verdict, so refused posts are listed too.
        m_record->posts.emplace_back(text);
        return m_record->acceptPosts;
    }
    bool unusedOperation(const void*) override { return false; }
    bool deleteAllMessages() override { return false; }
    void setServer(const char*) override {}

private:
    WallRecord* m_record;  // the test's
};

class Entry : public Vc::NoSessionEntry {
public:
    explicit Entry(WallRecord* record) : m_record(record) {}
    Vc::HuddletWallInterface* createHuddletWall(Vc::HuddletWallEventHandler*, const vn_guid&,
                                                ::Xmpp::CommonInterface*, const char*, const char*,
                                                bool, bool) override {
        // Ownership passes to the caller, which ends the wall through destroy() or release().
        return new RecordingWall(m_record);
    }

private:
    WallRecord* m_record;
};

class Services : public Core::UserModelsServices {
public:
    Vc::SessionEntryInterface* sessionEntry() override { return &entry; }
    // Declared before entry, which keeps a pointer to it, so it is built first and destroyed last.
    WallRecord wall;
    Entry entry{&wall};
};

class CallMessageBoardTest : public ::testing::Test {
protected:
    // Qt needs the application object before the first widget is made.
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        // The deletion notices are compared with English sentences, so they depend on this
        // catalogue. If it cannot be loaded, the tests still run, without it.
        if (m_translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")))
            QCoreApplication::installTranslator(&m_translator);
        Core::UserModelsParameters parameters;
        // The models get plain pointers to fixture members; TearDown shuts the models down before
        // those members go.
        parameters.services = &services;
        parameters.clock = &clock;
        user = Desko::Models::Testing::makeUserModels(parameters);
        ASSERT_NE(user, nullptr);
    }

    // Gives back the references taken by huddletBoard() and callBoard() before the user models
    // shut down. Either pointer may be null, when a test made no such object or has already let it
    // go.
    void TearDown() override {
        if (huddlet) {
            huddlet->removedFromList();
            Desko::Models::huddletAdapter(huddlet)->release(this, __FILE__, __LINE__);
        }
        if (call) {
            Core::TreeLock tree(*user);
            call->signalDestroy();
            tree.unlock();
            Desko::Models::callAdapter(call)->release(this, __FILE__, __LINE__);
        }
        Desko::Models::Testing::shutDownUserModels();
        QCoreApplication::removeTranslator(&m_translator);
    }

    // A huddlet's board, bound to a wall of the recording kind.
    Desko::Models::MessageBoard* huddletBoard() {
        Core::HuddletSettings settings;
        snprintf(settings.name, sizeof settings.name, "%s", "Team");
        huddlet = user->createHuddlet(settings);
        if (!huddlet) return nullptr;
        // Balanced by the release in TearDown, or by the test itself if it then clears huddlet. A
        // second call without that would overwrite the pointer and lose the first reference.
        Desko::Models::huddletAdapter(huddlet)->reference(this, __FILE__, __LINE__);
        // 900 lies well away from the message numbers the tests use, which end at 40.
        const vn_guid wall = numbered(900);
        huddlet->getMessageBoard()->attachHuddletWall(&wall, "pubsub.example.test");
        return Desko::Models::messageBoardAdapter(huddlet->getMessageBoard());
    }

    Desko::Models::MessageBoard* callBoard() {
        call = user->createCall(Core::CallParameters{});
        if (!call) return nullptr;
        // Also released in TearDown, which handles a single call, so a test may use this function
        // only once.
        Desko::Models::callAdapter(call)->reference(this, __FILE__, __LINE__);
        return Desko::Models::messageBoardAdapter(call->getMessageBoard());
    }

    static Core::MessageBoard* core(Desko::Models::MessageBoard* board) {
        return dynamic_cast<Core::MessageBoard*>(board);
    }

    // A contact of the tree named name (the user models keep it).
    Desko::Models::Contact* contactNamed(const char* name) {
        Core::TreeLock tree(*user);
        Desko::Models::Contact* contact = Desko::Models::contactAdapter(
            Core::getModelFactories()->newContact(user, Core::ContactCreation{}));
        VnManagementClientMessages::DirectoryServiceRecord record{};
        // The directory entry supplies the name that the pane later reads back for its deletion
        // notice.
        snprintf(record.display, sizeof record.display, "%s", name);
        snprintf(record.jid, sizeof record.jid, "%s@example.test", name);
        contact->applyDirectoryEntry(record);
        return contact;
    }

    // Emits the board's signal directly, as a live delivery. n serves as both GUID and index, so
    // posting the same n twice is a repeat. The GUID is a local variable, valid only during the
    // emit; the pane copies it into its message.
    static void post(Desko::Models::MessageBoard* board, uint32_t n, int64_t timestamp,
                     const char* name, const char* text = "hello") {
        const vn_guid guid = numbered(n);
        emit board->signalMessage(&guid, n, timestamp, false, QString::fromUtf8(name),
                                  QString::fromUtf8(text));
    }

    Services services;
    Core::ManualModelClock clock{1000000, 1765972800};
    Core::UserModels* user = nullptr;
    Core::Huddlet* huddlet = nullptr;
    Core::Call* call = nullptr;
    QTranslator m_translator;
    const int64_t t = 1765972800;  // 2025-12-17 12:00 UTC
};

TEST_F(CallMessageBoardTest, AHuddletMessageFromHistoryAndLiveShowsOnce) {
    Desko::Models::MessageBoard* board = huddletBoard();
    ASSERT_NE(board, nullptr);
    // History: the wall reports it, the board caches it.
    VnHuddletMessages::HuddletMessage record;
    record.clear();
    record.id = numbered(7);
    record.index = 7;
    record.timestamp = t;
    snprintf(record.displayName, sizeof record.displayName, "%s", "Ann");
    int delivered = 0;
    QObject context;
    // Waiting for this signal before the pane is built means the message can reach the pane only
    // through the constructor's replay. context is declared after delivered and so is destroyed
    // first, which ends the connection before the captured counter goes.
    QObject::connect(
        board,
        qOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>(
            &Desko::Models::MessageBoard::signalMessage),
        &context, [&] { ++delivered; });
    core(board)->messageReceived(record, "from the history");
    ASSERT_TRUE(Desko::Models::Testing::runUntil([&] { return delivered == 1; }));
    CallMessageBoard pane(board, false);
    ASSERT_EQ(pane.messages().size(), 1u);
    EXPECT_EQ(pane.messages().front()->name, QStringLiteral("Ann"));
    // Live: the same GUID again.
    post(board, 7, t, "Ann", "from the history");
    post(board, 7, t, "Ann", "from the history");
    EXPECT_EQ(pane.messages().size(), 1u);
    // The replay alone must have set the oldest GUID; the repeats were dropped before they could
    // touch it.
    EXPECT_EQ(memcmp(&pane.oldestGuid(), &record.id, sizeof record.id), 0);

    // A call board's messages carry no GUID: two alike both show.
    Desko::Models::MessageBoard* callSide = callBoard();
    ASSERT_NE(callSide, nullptr);
    CallMessageBoard callPane(callSide, true);
    for (int i = 0; i < 2; ++i)
        emit callSide->signalMessage(t, false, QStringLiteral("Bob"), QStringLiteral("same"));
    EXPECT_EQ(callPane.messages().size(), 2u);
}

// Each case fills a new pane with messages 1 to 10 and deletes one range. In the top run 1 to 4,
// messages 1, 2 and 3 go and a notice with index 0 takes their place; ranges that spare message 1
// leave no notice.
TEST_F(CallMessageBoardTest, RangeDeletionsRemoveTheirIndexesAndTheTopRunLeavesANotice) {
    Desko::Models::MessageBoard* board = huddletBoard();
    ASSERT_NE(board, nullptr);
    Desko::Models::Contact* bob = contactNamed("Bob");
    struct Case {
        const char* what;
        uint64_t first, end;
        Desko::Models::Contact* from;
        std::vector<uint64_t> left;  // 0: the notice
        QString notice;              // empty: none
    } cases[] = {
        {"5 to 9 keeps 9", 5, 9, bob, {1, 2, 3, 4, 9, 10}, QString()},
        {"end 0: all from 5", 5, 0, bob, {1, 2, 3, 4}, QString()},
        {"the top run", 1, 4, bob, {0, 4, 5, 6, 7, 8, 9, 10},
         QStringLiteral("Messages deleted by Bob on 17 Dec 2025, 12:30:00")},
        {"the top run by nobody named", 1, 3, nullptr, {0, 3, 4, 5, 6, 7, 8, 9, 10},
         QStringLiteral("Messages deleted on 17 Dec 2025, 12:30:00")},
        {"nothing in range", 20, 30, bob, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallMessageBoard pane(board, true);
        // These signals bypass the board's cache, so the pane of the next case starts empty again.
        for (uint32_t n = 1; n <= 10; ++n) post(board, n, t + n * 60, "Ann");
        // t is 12:00:00 UTC, so 1800 seconds later gives the 12:30:00 in the expected notices.
        emit board->signalMessageRangeDeleted(c.first, c.end, t + 1800, c.from);
        EXPECT_EQ(indexes(pane), c.left);
        const bool noticed = !c.notice.isEmpty();
        const Shape shown = shape(pane);
        // Fatal on purpose: the comparison below takes the first four entries and would run past
        // the end of a shorter list.
        ASSERT_GE(shown.size(), 4u);
        EXPECT_EQ(shown.front(), noticed ? "deletedLabel" : "header");
        if (noticed) {
            EXPECT_EQ(pane.shownRows().front()->findChild<QLabel*>()->text(), c.notice);
            // The new first message has its header and name again.
            EXPECT_EQ(Shape(shown.begin(), shown.begin() + 4),
                      (Shape{"deletedLabel", "header", "name", "row"}));
            // Of the cases with a notice only Bob's has a contact, so the layout is checked and
            // the picture taken once.
            if (c.from) {
                pane.resize(330, 560);
                pane.show();
                QCoreApplication::processEvents();
                // Showing the pane may have scrolled it to the newest message; the notice is at
                // the top.
                pane.scrollArea()->verticalScrollBar()->setValue(0);
                QCoreApplication::processEvents();
                // Rows placed while the pane was hidden are laid out one
                // under the other once it shows.
                int bottom = 0;
                for (const QWidget* row : pane.shownRows()) {
                    // bottom is the lower edge of the previous row, so a row starting above it
                    // would overlap.
                    EXPECT_GE(row->y(), bottom);
                    EXPECT_GT(row->height(), 0);
                    bottom = row->y() + row->height();
                }
                DeskoTest::keepPicture(&pane, "board-deletion-notice.png");
            }
        }
    }
}

// Messages 2 and 3 are both Bob's, so 3 is shown without a name under 2. Deleting 2 to 3 removes
// only 2, and 3 then follows Ann's message and needs its own name row. The header stays because
// message 1 does.
TEST_F(CallMessageBoardTest, DeletingInTheMiddleGivesTheNextMessageItsNameBack) {
    Desko::Models::MessageBoard* board = huddletBoard();
    ASSERT_NE(board, nullptr);
    CallMessageBoard pane(board, false);
    post(board, 1, t, "Ann");
    post(board, 2, t + 60, "Bob");
    post(board, 3, t + 120, "Bob");
    EXPECT_EQ(shape(pane), (Shape{"header", "name", "row", "name", "row", "row"}));
    emit board->signalMessageRangeDeleted(2, 3, t + 600, nullptr);
    EXPECT_EQ(indexes(pane), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(shape(pane), (Shape{"header", "name", "row", "name", "row"}));
}

TEST_F(CallMessageBoardTest, PostingFollowsTheBoardsPermission) {
    Desko::Models::MessageBoard* board = callBoard();
    ASSERT_NE(board, nullptr);
    // Set before the pane exists, so this covers the permission the constructor reads.
    core(board)->setCallPostingEnabled(false);
    CallMessageBoard pane(board, true);
    // The pane is never shown here, so isVisible() would be false for every child; isHidden()
    // tells whether the child itself was hidden.
    EXPECT_TRUE(pane.entryField()->isHidden());
    EXPECT_FALSE(pane.readOnlyNotice()->isHidden());
    EXPECT_EQ(pane.readOnlyNotice()->text(),
              QCoreApplication::translate("Desko::Ui::ChatWindow",
                                          "lan_chat_messages_disabled_for_conversation"));
    core(board)->setCallPostingEnabled(true);
    // The signal carries no value; the pane asks the board again when it arrives.
    emit board->signalPermissionsChanged();
    EXPECT_FALSE(pane.entryField()->isHidden());
    EXPECT_TRUE(pane.readOnlyNotice()->isHidden());
}

TEST_F(CallMessageBoardTest, HuddletBoardsFetchTenOlderAtTheTopAndCallBoardsNever) {
    for (bool huddletKind : {true, false}) {
        SCOPED_TRACE(huddletKind ? "huddlet board" : "call board");
        // The record belongs to the fixture and would otherwise carry the huddlet pass's requests
        // into the call pass.
        services.wall.olderRequests.clear();
        Desko::Models::MessageBoard* board = huddletKind ? huddletBoard() : callBoard();
        ASSERT_NE(board, nullptr);
        CallMessageBoard pane(board, false);
        pane.resize(500, 300);
        // Starting at 11 leaves lower numbers free for the older message that arrives later.
        for (uint32_t n = 11; n <= 40; ++n) {
            if (huddletKind) {
                post(board, n, t + n * 700, "Ann");
            } else {
                emit board->signalMessage(t + n * 700, false, QStringLiteral("Ann"),
                                          QStringLiteral("hello"));
            }
        }
        pane.show();
        QScrollBar* bar = pane.scrollArea()->verticalScrollBar();
        // The scroll bar has no range until the rows are laid out, and without one the moves below
        // would change nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
        // A scroll bar reports only changes of value, so going to the bottom first makes the
        // following move to 0 count as reaching the top.
        bar->setValue(bar->maximum());
        bar->setValue(0);
        if (!huddletKind) {
            EXPECT_TRUE(services.wall.olderRequests.empty());
            EXPECT_FALSE(pane.spinner()->isVisible());
            EXPECT_TRUE(vn_guid_null(&pane.oldestGuid()));
            continue;
        }
        ASSERT_FALSE(services.wall.olderRequests.empty());
        // Showing the pane and scrolling to the top can each send a request, so the number is left
        // open. Each must start at the oldest message, 11, and ask for ten.
        for (const auto& request : services.wall.olderRequests) {
            EXPECT_EQ(memcmp(&request.first, &pane.oldestGuid(), sizeof(vn_guid)), 0);
            EXPECT_EQ(request.second, 10u);
        }
        EXPECT_TRUE(pane.spinner()->isVisible());
        // An older one lands on top and becomes the oldest; the fetch ends.
        post(board, 5, t, "Ann");
        const vn_guid five = numbered(5);
        EXPECT_EQ(memcmp(&pane.oldestGuid(), &five, sizeof five), 0);
        emit board->signalOldMessageRequestComplete();
        EXPECT_FALSE(pane.spinner()->isVisible());
        // The next huddlet goes at the end of the case.
        huddlet->removedFromList();
        Desko::Models::huddletAdapter(huddlet)->release(this, __FILE__, __LINE__);
        huddlet = nullptr;
    }
}

TEST_F(CallMessageBoardTest, ARefusedPostKeepsItsTextAndAnAcceptedOneIsTrimmed) {
    Desko::Models::MessageBoard* board = huddletBoard();
    ASSERT_NE(board, nullptr);
    // Held by pointer so that the test can destroy this pane before it builds the next one.
    auto pane = std::make_unique<CallMessageBoard>(board, false);
    services.wall.acceptPosts = false;
    pane->entryField()->setPlainText(QStringLiteral("  first try  "));
    pane->sendPressed();
    EXPECT_EQ(services.wall.posts, std::vector<std::string>{"first try"});
    // The spaces are still there because trimming touches only the copy that is sent.
    EXPECT_EQ(pane->entryField()->toPlainText(), QStringLiteral("  first try  "));
    services.wall.acceptPosts = true;
    pane->sendPressed();
    EXPECT_EQ(services.wall.posts, (std::vector<std::string>{"first try", "first try"}));
    EXPECT_TRUE(pane->entryField()->toPlainText().isEmpty());
    // The unsent text goes with the pane and comes back with the next.
    pane->entryField()->setPlainText(QStringLiteral("draft"));
    // The destructor stores the draft in the board, so it has to run before the next pane's
    // constructor reads it.
    pane.reset();
    CallMessageBoard other(board, true);
    EXPECT_EQ(other.entryField()->toPlainText(), QStringLiteral("draft"));
}

}  // namespace
