// The chat window's rows: time headers and names by the ten-minute rule and
// the date, history placed on top, the call rows' durations, the entry
// field's sending, the spinner of older messages, and the contact chat's
// author names.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "client_core/models/contact_handlers.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/chat_window/contact_chat_window.h"
#include "clients/pc/ui/chat_window/tests/chat_test_support.h"

namespace {

using namespace ChatTest;
using Shape = std::vector<std::string>;

class ChatWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    English english;
};

QString headerText(const ChatTest::TestChat& chat, size_t header) {
    size_t seen = 0;
    for (QWidget* row : chat.shownRows()) {
        if (row->objectName() != QLatin1String("header")) continue;
        if (seen++ == header) return row->findChild<QLabel*>()->text();
    }
    return QString();
}

QString localFormat(int64_t timestamp, const char* key) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(timestamp, Qt::LocalTime),
                              QCoreApplication::translate("Desko::Ui::ChatWindow", key));
}

TEST_F(ChatWindowTest, HeadersAndNamesFollowTheTenMinuteRuleAndTheDate) {
    const int64_t noon = utc(2026, 12, 17, 12, 0);
    const int64_t beforeMidnight = utc(2026, 12, 17, 23, 58);
    struct Case {
        const char* what;
        int64_t first, second;
        const char* secondAuthor;
        Shape shape;
        bool secondDated;
    } cases[] = {
        {"5 minutes, same author", noon, noon + 300, "Ann", {"header", "name", "row", "row"}, false},
        {"11 minutes, same author", noon, noon + 660, "Ann",
         {"header", "name", "row", "header", "name", "row"}, false},
        {"10 minutes exactly", noon, noon + 600, "Ann", {"header", "name", "row", "row"}, false},
        {"5 minutes, another author", noon, noon + 300, "Bob",
         {"header", "name", "row", "name", "row"}, false},
        {"3 minutes across midnight", beforeMidnight, beforeMidnight + 180, "Ann",
         {"header", "name", "row", "header", "name", "row"}, true},
        {"2 minutes, to the last second before midnight", beforeMidnight, beforeMidnight + 119,
         "Ann", {"header", "name", "row", "row"}, false},
        {"2 minutes, to midnight", beforeMidnight, beforeMidnight + 120, "Ann",
         {"header", "name", "row", "header", "name", "row"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestChat chat;
        chat.add(QStringLiteral("Ann"), c.first);
        chat.add(QString::fromLatin1(c.secondAuthor), c.second);
        EXPECT_EQ(shape(chat), c.shape);
        // The first header always carries the date.
        EXPECT_EQ(headerText(chat, 0),
                  localFormat(c.first, "lan_chat_timestamp_format_date_and_time_no_seconds"));
        if (c.shape.size() == 6) {
            EXPECT_EQ(headerText(chat, 1),
                      localFormat(c.second,
                                  c.secondDated
                                      ? "lan_chat_timestamp_format_date_and_time_no_seconds"
                                      : "lan_chat_timestamp_format_time_no_seconds"));
        }
    }
}

TEST_F(ChatWindowTest, HistoryGoesOnTopAndTheFormerFirstIsRegroupedByTheTenMinuteRule) {
    const int64_t t = utc(2026, 12, 17, 12, 0);
    TestChat chat;
    chat.add(QStringLiteral("Ann"), t);
    chat.add(QStringLiteral("Ann"), t + 60);
    // Five minutes older: the former first loses its header and name.
    Desko::Ui::ChatMessage* older = chat.add(QStringLiteral("Ann"), t - 300);
    EXPECT_EQ(chat.messages().front(), older);
    EXPECT_EQ(shape(chat), (Shape{"header", "name", "row", "row", "row"}));
    // Twenty minutes older again: the one before keeps its header and name.
    Desko::Ui::ChatMessage* oldest = chat.add(QStringLiteral("Ann"), t - 1500);
    EXPECT_EQ(chat.messages().front(), oldest);
    EXPECT_EQ(shape(chat), (Shape{"header", "name", "row", "header", "name", "row", "row", "row"}));
    // Board order: a greater index goes after, whatever its time.
    TestChat board;
    board.add(QStringLiteral("Ann"), t, QStringLiteral("second"), 2);
    Desko::Ui::ChatMessage* first = board.add(QStringLiteral("Ann"), t + 5, QStringLiteral("first"), 1);
    EXPECT_EQ(board.messages().front(), first);
}

TEST_F(ChatWindowTest, CallEndedRowsShowHoursAndMinutesOrMinutesAndSeconds) {
    const QString ended = QCoreApplication::translate("Desko::Ui::ChatWindow", "lan_chat_call_ended")
                              .toUpper();
    const auto tr = [](const char* key) {
        return QCoreApplication::translate("Desko::Ui::ChatWindow", key);
    };
    struct Case {
        int64_t seconds;
        QString text;
    } cases[] = {
        {3725, ended + tr("lan_chat_hours_mins").arg(1).arg(2)},
        {125, ended + tr("lan_chat_mins_secs").arg(2).arg(5)},
        {59, ended + tr("lan_chat_mins_secs").arg(0).arg(59)},
        {0, ended},
        {-5, ended},
    };
    TestChat chat;
    for (const Case& c : cases) {
        QWidget* row = chat.callEnded(c.seconds);
        EXPECT_EQ(row->findChild<QLabel*>()->text(), c.text) << c.seconds;
        EXPECT_EQ(row->objectName(), QStringLiteral("header"));
        delete row;
    }
}

TEST_F(ChatWindowTest, ReturnSendsWhatIsNotBlankAndARefusedTextStays) {
    struct Case {
        const char* what;
        QString typed;
        bool accept;
        std::vector<QString> sent;
        QString left;
    } cases[] = {
        {"only spaces", QStringLiteral("   \t "), true, {}, QString()},
        {"a text", QStringLiteral(" hello "), true, {QStringLiteral(" hello ")}, QString()},
        {"refused", QStringLiteral("hello"), false, {QStringLiteral("hello")},
         QStringLiteral("hello")},
        {"a long text is sent whole", QString(100000, QLatin1Char('x')), true,
         {QString(100000, QLatin1Char('x'))}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestChat chat;
        chat.xmppConnected();
        chat.acceptSend = c.accept;
        chat.entryField()->setPlainText(c.typed);
        QTest::keyClick(chat.entryField(), Qt::Key_Return);
        EXPECT_EQ(chat.sent, c.sent);
        EXPECT_EQ(chat.entryField()->toPlainText(), c.left);
    }
    // Shift+Return and the keypad's Enter are typed, not sent.
    TestChat chat;
    chat.xmppConnected();
    QTest::keyClicks(chat.entryField(), QStringLiteral("a"));
    QTest::keyClick(chat.entryField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(chat.entryField(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_EQ(chat.entryField()->toPlainText(), QStringLiteral("a\n\n"));
    // The field follows the connection.
    chat.xmppDisconnected();
    EXPECT_FALSE(chat.entryField()->isEnabled());
}

TEST_F(ChatWindowTest, TheTopAsksForTenOlderAndShowsTheSpinnerOnlyWhenSomethingComes) {
    const int64_t t = utc(2026, 12, 17, 12, 0);
    for (bool coming : {false, true}) {
        SCOPED_TRACE(coming ? "older coming" : "nothing older");
        TestChat chat;
        chat.olderComing = coming;
        chat.resize(400, 300);
        for (int i = 0; i < 40; ++i) chat.add(QStringLiteral("Ann"), t + i * 700);
        chat.show();
        QScrollBar* bar = chat.scrollArea()->verticalScrollBar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());
        bar->setValue(0);
        EXPECT_EQ(chat.asked, std::vector<uint32_t>{10});
        EXPECT_EQ(chat.spinner()->isVisible(), coming);
        chat.messageRequestCompleted();
        EXPECT_FALSE(chat.spinner()->isVisible());
    }
}

// Removes the records of one author.
struct ByName : Desko::Ui::MessageMatch {
    explicit ByName(const char* who) : name(QString::fromLatin1(who)) {}
    bool matches(const Desko::Ui::ChatMessage& message) const override {
        return message.name == name;
    }
    int64_t timestamp() const override { return 0; }
    QString deleterName() const override { return QString(); }
    QString name;
};

TEST_F(ChatWindowTest, RowsRemovedBeforeTheLayoutRanAreGoneFromIt) {
    const int64_t t = utc(2026, 12, 17, 12, 0);
    TestChat chat;
    chat.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
    // Placed and removed in one turn of the loop, while the rows' layout
    // waits for the next.
    chat.add(QStringLiteral("Ann"), t);
    chat.add(QStringLiteral("Bob"), t + 60);
    chat.add(QStringLiteral("Ann"), t + 120);
    chat.remove(ByName("Bob"));
    EXPECT_EQ(shape(chat), (Shape{"header", "name", "row", "row"}));
    chat.remove(ByName("Ann"));
    EXPECT_EQ(shape(chat), Shape{"deletedLabel"});
    chat.resize(500, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.shownRows().front()->height() > 0; }));
}

TEST_F(ChatWindowTest, TheTwoFormsDifferInNameTitleAndFieldHeight) {
    TestChat wide;
    EXPECT_EQ(wide.objectName(), QStringLiteral("NOTSidebar"));
    EXPECT_EQ(wide.entryField()->maximumHeight(), 50);
    EXPECT_EQ(wide.findChild<QWidget*>(QStringLiteral("titleSidebar")), nullptr);
    TestChat sidebar(true);
    EXPECT_EQ(sidebar.objectName(), QStringLiteral("sidebar"));
    EXPECT_EQ(sidebar.entryField()->maximumHeight(), 28);
    EXPECT_NE(sidebar.findChild<QWidget*>(QStringLiteral("titleSidebar")), nullptr);
}

// A roster item as the roster list reports it: an address, its name, online.
class RosterItem : public ClientCore::Xmpp::RosterListEntryInterface {
public:
    RosterItem(const char* jid, const char* name) : m_jid(jid), m_name(name) {}
    uint32_t getState() const override { return 4; }
    uint32_t getClientType() const override { return 0; }
    size_t getJid(char* buffer, size_t size) const override { return copy(buffer, size, m_jid); }
    size_t getName(char* buffer, size_t size) const override { return copy(buffer, size, m_name); }
    uint64_t getServices() const override { return 0; }
    void enumerateResources(ClientCore::Xmpp::RosterListEntryEnumerator*) const override {}

private:
    static size_t copy(char* buffer, size_t size, const char* text) {
        std::snprintf(buffer, size, "%s", text);
        return std::strlen(text);
    }
    const char* m_jid;
    const char* m_name;
};

class ContactChatNamesTest : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }
};

// A message from a roster contact is named by the roster item's name; from
// one whose item has no name, by the address.
TEST_F(ContactChatNamesTest, AMessageIsNamedByTheRosterItemElseByTheAddress) {
    struct Case {
        const char* jid;
        const char* rosterName;
        const char* shown;
    };
    const Case cases[] = {
        {"bob@example.test", "Bob Marley", "Bob Marley"},
        {"dan@example.test", "", "dan@example.test"},
    };
    ClientCore::Models::ContactHandlers handlers(user);
    for (const Case& c : cases) {
        RosterItem item(c.jid, c.rosterName);
        handlers.entryAdded(&item);
        Desko::Models::Testing::settle();
        Desko::Models::Contact* contact =
            Desko::Models::contactAdapter(user->findContactByJid(c.jid));
        ASSERT_NE(contact, nullptr) << c.jid;
        Desko::Ui::ContactChatWindow chat(contact);
        const std::string from = std::string(c.jid) + "/desk";
        handlers.messageReceived(from.data(), from.size(), nullptr, 0, nullptr, 0,
                                 ::Xmpp::CHAT_TYPE_CHAT, strdup("hello"), 5, nullptr, 0, nullptr, 0,
                                 0);
        ASSERT_TRUE(Desko::Models::Testing::runUntil([&] { return chat.messages().size() == 1; }))
            << c.jid;
        QWidget* nameRow = chat.messages().front()->nameRow;
        ASSERT_NE(nameRow, nullptr) << c.jid;
        EXPECT_EQ(nameRow->findChild<QLabel*>()->text().toStdString(), c.shown);
    }
}

}  // namespace
