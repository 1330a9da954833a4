// The home-screen rows over the program's user models: the second lines,
// the unread badge's rule, the fade of a long title (pixels), tooltips, and
// texts from other people shown literally. With DESKO_SCREENSHOT_DIR set,
// pictures of rows are kept there.
#include "clients/pc/ui/home/internal/home_screen_list_button.h"

#include <QImage>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "client_core/models/huddlet.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/internal/row_text.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

using Desko::Models::Testing::runUntil;
using Desko::Ui::HomeScreenListButton;
using HomeTesting::HomeTest;
using HomeTesting::keepPicture;
namespace Core = ClientCore::Models;

using HomeTesting::kNow;

// Fills in the fields that the second line depends on and leaves the others at their defaults. The
// duration is in seconds.
Core::ContactMessage record(int kind, int incoming, int64_t duration, const char* text = "") {
    Core::ContactMessage message;
    message.kind = kind;
    message.incoming = incoming;
    message.duration = duration;
    message.text = text;
    return message;
}

// The functions under test are static and take the current time as an argument, so no row, user or
// running clock is needed, only an application to hold the translator.
TEST(RowSubtitles, CallsMessagesAndRecordsReadAsTheUserSeesThem) {
    HomeTesting::application();
    QTranslator english;
    // The expected lines are those of the English catalogue, so a catalogue that fails to load
    // ends the test here instead of failing each case.
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);

    struct CallCase {
        bool ringing, hasStart;
        int64_t start;
        const char* expected;  // null: no line of the call's own
    };
    // Below an hour the line gives minutes and seconds, from an hour on hours and minutes: 3725 s
    // is 3600 + 2 * 60 + 5, and the 5 s are dropped. Ringing wins over a known start, and a start
    // in the future counts as zero instead of going negative.
    const CallCase calls[] = {
        {true, true, kNow - 59, "Incoming call"},
        {false, true, kNow - 59, "0 min 59 s"},
        {false, true, kNow - 3725, "1 h 2 min"},
        {false, true, kNow - 3600, "1 h 0 min"},
        {false, true, kNow + 30, "0 min 0 s"},  // the server's clock runs ahead
        {false, false, 0, nullptr},
    };
    for (const CallCase& c : calls) {
        SCOPED_TRACE(c.start - kNow);
        const QString line =
            HomeScreenListButton::callSubTitle(c.ringing, c.hasStart, c.start, kNow);
        if (c.expected) {
            EXPECT_EQ(line.toStdString(), c.expected);
        } else {
            // Null and not just empty: this is how the function says that the call has no line to
            // offer.
            EXPECT_TRUE(line.isNull());
        }
    }

    using M = Core::ContactMessage;
    struct RecordCase {
        Core::ContactMessage message;
        const char* expected;  // null: the line stays as it was
    };
    // An ended call shows its length only if it has one, so 0 gives the plain words. A missed call
    // reads differently by direction: the receiver missed it, the caller got no answer. Kind 7
    // stands for one the row does not know.
    const RecordCase records[] = {
        {record(M::KIND_CHAT, 1, 0, "see you"), "see you"},
        {record(M::KIND_CALL_STARTED, 0, 0), "Call started"},
        {record(M::KIND_CALL_ENDED, 0, 0), "Call ended"},
        {record(M::KIND_CALL_ENDED, 0, 59), "0 min 59 s"},
        {record(M::KIND_CALL_ENDED, 1, 3725), "1 h 2 min"},
        {record(M::KIND_CALL_MISSED, 1, 0), "Missed call"},
        {record(M::KIND_CALL_MISSED, 0, 0), "No answer"},
        {record(7, 0, 0), nullptr},
    };
    for (const RecordCase& c : records) {
        SCOPED_TRACE(c.message.kind);
        // Filled beforehand to prove that an unknown kind leaves the caller's text untouched as
        // well as returning false.
        QString line = QStringLiteral("before");
        const bool changed = HomeScreenListButton::contactSubTitle(c.message, &line);
        EXPECT_EQ(changed, c.expected != nullptr);
        EXPECT_EQ(line.toStdString(), c.expected ? c.expected : "before");
    }

    EXPECT_EQ(HomeScreenListButton::boardSubTitle(0, QStringLiteral("hi all")),
              QStringLiteral("hi all"));
    EXPECT_EQ(HomeScreenListButton::boardSubTitle(1, QString()), QStringLiteral("Call started"));
    EXPECT_EQ(HomeScreenListButton::boardSubTitle(2, QString()), QStringLiteral("Call ended"));
    // An unknown kind gives an empty line even though a text came with it.
    EXPECT_EQ(HomeScreenListButton::boardSubTitle(3, QStringLiteral("x")), QString());
    // The application only points to the translator, which is a local here, and later tests expect
    // to run without it.
    QCoreApplication::removeTranslator(&english);
}

class RowTest : public HomeTest {
protected:
    // A row as a list holds it: in a shown column.
    HomeScreenListButton* shownRow(Desko::Models::Contact* c) {
        // Replacing the column deletes the previous one with its row, so a returned row is valid
        // only until the next call or until column is reset.
        column = std::make_unique<QWidget>();
        column->resize(269, 56);
        auto* layout = new QVBoxLayout(column.get());
        // Without margins the row gets the column's whole 269 by 56 pixels.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = new HomeScreenListButton(c, column.get());
        layout->addWidget(row);
        // A child counts as visible only while its parents are shown, and the badge's rule asks
        // for that.
        column->show();
        return row;
    }

    std::unique_ptr<QWidget> column;
};

TEST_F(RowTest, AContactRowShowsItsNameAndNewestMessage) {
    Desko::Models::Contact* ada = contact("Ada", "Lovelace", "ada@example.test");
    ASSERT_NE(ada, nullptr);
    HomeScreenListButton row(ada);
    EXPECT_EQ(row.text(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(row.subTitle(), QString());
    EXPECT_EQ(row.badgeCount(), 0);
    receive(ada, "are you there?");
    EXPECT_EQ(row.subTitle(), QStringLiteral("are you there?"));
    // The row was never shown, so the message counts as unread.
    EXPECT_EQ(row.badgeCount(), 1);

    EXPECT_TRUE(row.matchesSearch(QString()));
    // Case does not matter, and the text may begin the last name as well as the first.
    EXPECT_TRUE(row.matchesSearch(QStringLiteral("lov")));
    EXPECT_FALSE(row.matchesSearch(QStringLiteral("xyz")));
    keepPicture(&row, "home-row-contact.png");
}

// A message raises the badge unless the user is looking at it: the row
// visible and chosen, or the board in the in-call sidebar.
TEST_F(RowTest, ABadgeRisesUnlessTheMessageIsOnScreen) {
    struct Case {
        bool visible, checked;
        int badge;
    };
    // Being visible or being chosen is not enough alone; only both together keep the badge at 0.
    const Case cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 1}, {false, false, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.visible) + std::to_string(c.checked));
        // A new address for each case gives a new contact, so no message or unread count is
        // carried over from the case before.
        const std::string jid = "person" + std::to_string(n++) + "@example.test";
        HomeScreenListButton* row = shownRow(contact("Bo", "Rowe", jid.c_str()));
        row->setChecked(c.checked);
        row->setVisible(c.visible);
        int changes = 0;
        QObject::connect(row, &HomeScreenListButton::badgeChanged, [&] { ++changes; });
        receive(row->contact(), "hello");
        EXPECT_EQ(row->badgeCount(), c.badge);
        // badge is 0 or 1 here, so it is also the expected number of signals: one for a badge that
        // rises, none for one that stays at 0.
        EXPECT_EQ(changes, c.badge);
        EXPECT_EQ(row->subTitle(), QStringLiteral("hello"));
        // Deletes the row, and its connection with it, before the counter that the lambda refers
        // to goes out of scope.
        column.reset();
    }
}

TEST_F(RowTest, ABoardMessageShownInTheSidebarRaisesNoBadge) {
    Core::HuddletSettings settings;
    std::snprintf(settings.name, sizeof settings.name, "%s", "Design team");
    Core::Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(huddlet, nullptr);
    HomeScreenListButton row(Desko::Models::huddletAdapter(huddlet));
    ASSERT_NE(row.messageBoard(), nullptr);
    EXPECT_EQ(row.text(), QStringLiteral("Design team"));

    Desko::Models::MessageBoard* shown = nullptr;
    // The query is set for the class, not for one row. It captures shown by reference, so
    // assigning to shown below moves a board in or out of the sidebar without setting the query
    // again.
    HomeScreenListButton::setSidebarBoardQuery(
        [&](Desko::Models::MessageBoard* board) { return board == shown; });
    row.messageBoardMessageReceived(kNow, true);  // already seen
    EXPECT_EQ(row.badgeCount(), 0);
    shown = row.messageBoard();
    row.messageBoardMessageReceived(kNow, false);
    EXPECT_EQ(row.badgeCount(), 0);
    shown = nullptr;
    // The same call as before, now with no board in the sidebar: this time it counts, which shows
    // that the query alone made the difference.
    row.messageBoardMessageReceived(kNow, false);
    EXPECT_EQ(row.badgeCount(), 1);
    EXPECT_EQ(row.toolTip(), QStringLiteral("Design team (unread messages)"));
    // The query outlives this test while shown does not, so it must be removed before the function
    // returns.
    HomeScreenListButton::setSidebarBoardQuery(nullptr);

    huddlet->removedFromList();
}

// The models' names are read into 128 bytes: a character cut there goes
// whole.
TEST_F(RowTest, ALongNameLosesACutCharacterWhole) {
    Core::HuddletSettings settings;
    // 128 bytes hold 127 and the terminator: the 126 letters and the first byte of the two-byte
    // character. That lone byte is no valid UTF-8, so the row has to drop it and end after the
    // letters.
    const std::string name = std::string(126, 'a') + "\xc3\xa9tude";
    std::snprintf(settings.name, sizeof settings.name, "%s", name.c_str());
    Core::Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(huddlet, nullptr);
    HomeScreenListButton row(Desko::Models::huddletAdapter(huddlet));
    EXPECT_EQ(row.text(), QString(126, QLatin1Char('a')));
    huddlet->removedFromList();
}

// A huddlet whose call starts: the row takes the call, counts the seconds
// from the conference's start once a second, and lets the call go when the
// models do.
TEST_F(RowTest, AHuddletRowFollowsItsCallsDuration) {
    Core::HuddletSettings settings;
    std::snprintf(settings.name, sizeof settings.name, "%s", "Standup");
    Core::Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(huddlet, nullptr);
    // Turns null when the adapter is deleted, which the end of the test waits for; a plain pointer
    // could not tell.
    QPointer<Desko::Models::Huddlet> adapter(Desko::Models::huddletAdapter(huddlet));
    HomeScreenListButton row(adapter);
    EXPECT_EQ(row.call(), nullptr);
    EXPECT_FALSE(row.isTimerRunning());

    Core::CallParameters parameters;
    parameters.name = "Standup";
    Core::Call* call = user->createCall(parameters);
    ASSERT_NE(call, nullptr);
    {
        // The call is added and its event queued under one lock. The braces release it before the
        // wait below, which needs the event to be delivered.
        Core::TreeLock tree(*user);
        huddlet->addCall(call);
        huddlet->queueCallAdded(call);
    }
    ASSERT_TRUE(runUntil([&] { return row.call() != nullptr; }));
    EXPECT_EQ(row.call(), Desko::Models::callAdapter(call));
    EXPECT_TRUE(row.isTimerRunning());

    VnManagementClientMessages::ConferenceInfo info{};
    info.hasStartTime = true;
    // 59 seconds before the test clock's time, so the first line expected is 0 min 59 s.
    info.startTime.timeValue = kNow - 59;
    call->conferenceInfoReceived(info);
    EXPECT_TRUE(runUntil([&] { return row.subTitle() == QStringLiteral("0 min 59 s"); }));
    // The clock takes milliseconds. An hour on, the call has lasted 3600 + 59 = 3659 s, shown as 1
    // h 0 min. Nothing is sent to the row, so only its own timer can bring the new line.
    clock.advance(3600 * 1000);
    EXPECT_TRUE(runUntil([&] { return row.subTitle() == QStringLiteral("1 h 0 min"); }));
    keepPicture(&row, "home-row-huddlet-call.png");

    {
        Core::TreeLock tree(*user);
        // The huddlet gives up the call before the call is told to go, both under one lock, so
        // nobody who takes the tree finds a dying call in the huddlet.
        huddlet->removeCall(call);
        call->signalDestroy();
    }
    EXPECT_TRUE(runUntil([&] { return row.call() == nullptr; }));
    EXPECT_FALSE(row.isTimerRunning());
    // A huddlet off the list goes with its last call; the row lets it go.
    EXPECT_TRUE(runUntil([&] { return adapter.isNull(); }));
    EXPECT_EQ(row.huddlet(), nullptr);
}

// How much the long title's row differs from the empty one, per column.
std::vector<int> inkPerColumn(HomeScreenListButton& row, const QString& title) {
    // Drawn once without a title, so that the picture, the badge and the second line cancel out
    // and only the title's pixels remain as a difference. The row is left with the title set.
    row.setText(QString());
    const QImage empty = row.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    row.setText(title);
    const QImage full = row.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<int> ink(full.width(), 0);
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = empty.pixel(x, y), b = full.pixel(x, y);
            // Adds up the differences of the three colours over the column's height: 0 means that
            // the title touched no pixel there, and fainter text gives a smaller sum.
            ink[x] += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                      std::abs(qBlue(a) - qBlue(b));
        }
    }
    return ink;
}

// Covers from up to but not including to, which may be at most ink.size(); nothing is checked
// here.
int inkBetween(const std::vector<int>& ink, int from, int to) {
    int sum = 0;
    for (int x = from; x < to; ++x) sum += ink[x];
    return sum;
}

// The text starts at 20 + 32 and has 205 pixels (175 with the badge); a
// longer title fades out over its last 10 pixels instead of being cut hard.
TEST_F(RowTest, ALongTitleFadesOutThirtyPixelsEarlierWithABadge) {
    HomeScreenListButton row(contact("Cy", "Long", "cy@example.test"));
    // The columns measured below are absolute positions, so they hold only for this width.
    row.resize(269, 56);
    const QString title(60, QLatin1Char('W'));
    for (bool badge : {false, true}) {
        SCOPED_TRACE(badge);
        if (badge) {
            row.setUnreadCount(3);
        } else {
            row.clearBadge();
        }
        // The first column past the title: 52 + 205 = 257, or 52 + 175 = 227 with the badge.
        const int end = 52 + (badge ? 175 : 205);
        const std::vector<int> ink = inkPerColumn(row, title);
        // Starts one column early, since the fade has reached nothing by the title's last column.
        EXPECT_EQ(inkBetween(ink, end - 1, static_cast<int>(ink.size())), 0);
        // Without the badge these three ranges are columns 227 to 236, still at full strength,
        // then 247 to 251 and 252 to 256, the two halves of the fade.
        const int before = inkBetween(ink, end - 30, end - 20);
        const int fading = inkBetween(ink, end - 10, end - 5);
        const int last = inkBetween(ink, end - 5, end);
        EXPECT_GT(before, 0);
        EXPECT_LT(fading, before);
        EXPECT_LT(last, fading);
    }
    keepPicture(&row, "home-row-long-title-badge.png");
}

TEST_F(RowTest, AShortTitleIsDrawnWhole) {
    HomeScreenListButton row(contact("Di", "Short", "di@example.test"));
    row.resize(269, 56);
    const std::vector<int> ink = inkPerColumn(row, QStringLiteral("Di"));
    EXPECT_GT(inkBetween(ink, 52, 80), 0);
    // Two letters end well before column 120, so any ink from there on would come from something
    // other than the title.
    EXPECT_EQ(inkBetween(ink, 120, static_cast<int>(ink.size())), 0);
}

// A row keeps its drawn texts between paints: a repaint looks the same as
// the first paint, short or faded, with or without the badge, and a changed
// text or badge is drawn anew.
TEST_F(RowTest, ARepaintKeepsTheTextsAsDrawnUntilTheyChange) {
    HomeScreenListButton row(contact("Gil", "Kept", "gil@example.test"));
    row.resize(269, 56);
    // Each grab makes the row paint itself again, even though it is never shown.
    const auto picture = [&row] { return row.grab().toImage(); };
    for (const QString& title : {QStringLiteral("Gil"), QString(60, QLatin1Char('W'))}) {
        for (bool badge : {false, true}) {
            // Gives a different number for each of the four cases: 30 and 31 for the short title,
            // 600 and 601 for the long one.
            SCOPED_TRACE(title.size() * 10 + badge);
            row.setText(title);
            if (badge) {
                row.setUnreadCount(2);
            } else {
                row.clearBadge();
            }
            row.setSubTitle(QStringLiteral("first line"));
            const QImage first = picture();
            EXPECT_EQ(picture(), first);
            row.setSubTitle(QStringLiteral("second line"));
            EXPECT_NE(picture(), first);
            row.setSubTitle(QStringLiteral("first line"));
            // Going back to the first text has to give the first picture exactly, so nothing of
            // the second line may linger in what the row keeps.
            EXPECT_EQ(picture(), first);
            if (badge) {
                // Left of the badge's disc only a long title changes: it has
                // 30 pixels more without the badge.
                const QRect texts(0, 0, 230, 56);
                row.clearBadge();
                // With the badge the long title ends at column 227 and is already fading from 217;
                // without it the text runs on at full strength there, so the area left of column
                // 230 changes. The three letters of the short title end far earlier and stay the
                // same.
                EXPECT_EQ(picture().copy(texts) != first.copy(texts), title.size() > 3);
            }
        }
    }
}

TEST_F(RowTest, TooltipsNameThePresenceAndKeepTheOldOneWithoutATitle) {
    HomeScreenListButton row(contact("Eve", "Fox", "eve@example.test"));
    struct Case {
        Core::PRESENCE_STATUS presence;
        const char* tip;
    };
    const Case cases[] = {{Core::PRESENCE_STATUS_OFFLINE, "Eve Fox is offline"},
                          {Core::PRESENCE_STATUS_BUSY, "Eve Fox is busy"},
                          {Core::PRESENCE_STATUS_ONLINE, "Eve Fox is online"}};
    for (const Case& c : cases) {
        row.setPresence(c.presence, ::Xmpp::CLIENT_TYPE_PC);
        EXPECT_EQ(row.toolTip().toStdString(), c.tip);
        EXPECT_TRUE(row.isIndicatorShown());
    }
    keepPicture(&row, "home-row-online.png");
    row.setPresence(Core::PRESENCE_STATUS_BUSY, ::Xmpp::CLIENT_TYPE_PC);
    keepPicture(&row, "home-row-busy.png");
    row.setParticipantCount(120);
    row.setUnreadCount(12);
    keepPicture(&row, "home-row-count.png");
    row.clearBadge();
    // An unknown presence takes the indicator away, unlike offline, which still shows one.
    row.setPresence(Core::PRESENCE_STATUS_UNKNOWN, ::Xmpp::CLIENT_TYPE_UNKNOWN);
    EXPECT_FALSE(row.isIndicatorShown());

    // This row has no name to build a tooltip from, so the unread count must not replace the one
    // already set.
    HomeScreenListButton untitled;
    untitled.setToolTip(QStringLiteral("kept"));
    untitled.setUnreadCount(2);
    EXPECT_EQ(untitled.toolTip(), QStringLiteral("kept"));
}

// Names and messages come from other people: markup in them is text.
TEST_F(RowTest, MarkupFromOtherPeopleIsShownLiterally) {
    const char markup[] = "<b>x</b><img src=file:///etc/passwd>";
    Desko::Models::Contact* sender = contact("<i>Mal</i>", "", "mal@example.test");
    HomeScreenListButton row(sender);
    receive(sender, markup);
    // The row keeps the message as it was written; escaping happens only where HTML is built from
    // it.
    EXPECT_EQ(row.subTitle(), QString::fromUtf8(markup));

    QTextDocument document;
    document.setHtml(Desko::Ui::rowHtml(row.text(), row.subTitle()));
    // Parsing the built HTML has to give back the very characters that went in, with the title and
    // the second line in separate blocks.
    EXPECT_EQ(document.toPlainText(), row.text() + QLatin1Char('\n') + QString::fromUtf8(markup));
    int fragments = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            ++fragments;
            // Looks at each piece of text as parsed: a tag that got through would show as an
            // image, as bold or as italic even if the plain text happened to agree.
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            EXPECT_FALSE(it.fragment().charFormat().fontWeight() > QFont::Normal);
            EXPECT_FALSE(it.fragment().charFormat().fontItalic());
        }
    }
    // Without a single fragment the checks in the loop would pass unseen.
    EXPECT_GT(fragments, 0);

    row.setPresence(Core::PRESENCE_STATUS_ONLINE, ::Xmpp::CLIENT_TYPE_PC);
    QTextDocument tip;
    tip.setHtml(row.toolTip());
    // HTML collapses runs of spaces, and the empty last name may leave one, so both sides are
    // simplified before they are compared.
    EXPECT_EQ(tip.toPlainText().simplified(),
              (row.text() + QStringLiteral(" is online")).simplified());
    keepPicture(&row, "home-row-markup.png");
}

}  // namespace
