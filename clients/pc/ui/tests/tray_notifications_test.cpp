// Message sounds and tray balloons: the burst test of a conversation and the
// balloon limit per burst of activity, with a clock the test moves.
#include <gtest/gtest.h>

#include <vector>

#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/tray_notifications.h"

using namespace Desko::Ui;

namespace {

struct Host : TrayNotifierHost {
    struct Balloon {
        QString title, body;
        int durationMs;
    };
    void showBalloon(const QString& title, const QString& body, const QIcon&,
                     int durationMs) override {
        balloons.push_back({title, body, durationMs});
    }
    void playMessageSound() override { ++sounds; }
    bool homeScreenOnTop() override { return onTop; }
    bool homeScreenShowsContactMessage(void*, const QString&) override {
        ++asked;
        return showsIt;
    }
    void offerHuddletMessageToHomeScreen(void*, const QString&) override { ++offered; }
    bool miniBarOrGuest() override { return blocked; }
    void openContactConversation(void* c) override { opened.push_back(c); }
    void openBoard(void* b) override { boards.push_back(b); }

    std::vector<Balloon> balloons;
    int sounds = 0, asked = 0, offered = 0;
    bool onTop = false, showsIt = false, blocked = false;
    std::vector<void*> opened, boards;
};

// Times of a conversation, newest first, through the finder.
uint64_t previousOf(uint64_t newTime, std::vector<int64_t> newestFirst) {
    PreviousMessageFinder finder(newTime);
    for (int64_t t : newestFirst) {
        ClientCore::Models::ContactMessage m;
        m.time = t;
        finder.visit(m);
    }
    return finder.previousTime();
}

}  // namespace

TEST(TrayNotifications, BurstStartsAfterMoreThan600Units) {
    struct Case {
        uint64_t newTime;
        std::vector<int64_t> conversation;  // newest first, the new one included
        bool burst;
    } cases[] = {
        {1601, {1601, 1000}, true},        // 601 apart
        {1600, {1600, 1000}, false},       // 600 apart
        {1700000000, {1700000000}, true},  // first of the conversation
        {1000, {1000, 2000}, true},        // an earlier message newer than the new one
        {1100, {1100, 1000, 100}, false},  // only the one before the new counts
    };
    for (const Case& c : cases) {
        PreviousMessageFinder finder(c.newTime);
        for (int64_t t : c.conversation) finder.visitTime(static_cast<uint64_t>(t));
        EXPECT_EQ(finder.startsBurst(), c.burst) << c.newTime;
    }
    EXPECT_EQ(previousOf(1100, {1100, 1000, 100}), 1000u);
}

TEST(TrayNotifications, OneFullOneSummaryThenSilenceUntilAPause) {
    DeskoTest::application();
    Host host;
    int64_t now = 100000;
    TrayNotifier notifier(&host, [&] { return now; });
    int a = 1;
    const uint64_t t = 1700000000;
    notifier.contactMessage(&a, QStringLiteral("Ann"), t, 0, QStringLiteral("one"));
    now += 1000;
    notifier.contactMessage(&a, QStringLiteral("Ann"), t + 1, t, QStringLiteral("two"));
    now += 1000;
    notifier.contactMessage(&a, QStringLiteral("Ann"), t + 2, t + 1, QStringLiteral("three"));
    ASSERT_EQ(host.balloons.size(), 2u);
    EXPECT_EQ(host.balloons[0].title, QStringLiteral("Ann"));
    EXPECT_EQ(host.balloons[0].body, QStringLiteral("one"));
    EXPECT_EQ(host.balloons[0].durationMs, 5000);
    EXPECT_EQ(host.balloons[1].title, QStringLiteral("lan_main_window_title"));
    EXPECT_EQ(host.balloons[1].body, QStringLiteral("lan_systray_new_messages"));
    EXPECT_EQ(notifier.count(), 3);
    // Only the first started a burst of the conversation.
    EXPECT_EQ(host.sounds, 1);

    now += 2999;  // not yet a pause
    EXPECT_EQ(notifier.showTrayMessage(QStringLiteral("x"), QString(), QIcon(), 5000),
              TrayNotifier::SHOWN_NOTHING);
    now += 3000;
    notifier.contactMessage(&a, QStringLiteral("Ann"), t + 3, t + 2, QStringLiteral("four"));
    ASSERT_EQ(host.balloons.size(), 3u);
    EXPECT_EQ(host.balloons[2].body, QStringLiteral("four"));
    EXPECT_EQ(notifier.count(), 1);

    // A clock that goes back (another time base) counts as no pause.
    now -= 10000;
    EXPECT_EQ(notifier.showTrayMessage(QStringLiteral("y"), QString(), QIcon(), 5000),
              TrayNotifier::SHOWN_SUMMARY);
}

// A message waiting offline arrives moments after the program started: the
// first tray message of the process is always shown in full.
TEST(TrayNotifications, TheFirstMessageSoonAfterTheStartIsShown) {
    DeskoTest::application();
    for (int64_t now : {0, 1, 2999}) {
        Host host;
        TrayNotifier notifier(&host, [&] { return now; });
        int a = 1;
        notifier.contactMessage(&a, QStringLiteral("Bob"), 1700000000, 0, QStringLiteral("hi"));
        ASSERT_EQ(host.balloons.size(), 1u) << now;
        EXPECT_EQ(host.balloons[0].body, QStringLiteral("hi"));
        EXPECT_EQ(notifier.count(), 1);
    }
}

TEST(TrayNotifications, ShownConversationRaisesNoBalloonAndClicksFollowTheLatest) {
    DeskoTest::application();
    Host host;
    int64_t now = 50000;
    TrayNotifier notifier(&host, [&] { return now; });
    int contact = 1, board = 2;
    host.onTop = true;
    host.showsIt = true;
    notifier.contactMessage(&contact, QStringLiteral("Ann"), 1700000000, 0, QStringLiteral("hi"));
    EXPECT_TRUE(host.balloons.empty());
    EXPECT_EQ(host.asked, 1);
    host.onTop = false;  // minimised: the same message raises one, unasked
    notifier.contactMessage(&contact, QStringLiteral("Ann"), 1700000000, 0, QStringLiteral("hi"));
    EXPECT_EQ(host.balloons.size(), 1u);
    EXPECT_EQ(host.asked, 1);
    notifier.systemTrayMessageClicked();
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0], &contact);

    // Own and seen board messages do nothing; another one takes the click.
    notifier.huddletMessage(&board, true, false, QStringLiteral("Me"), 1700000000, 0,
                            QStringLiteral("m"));
    notifier.huddletMessage(&board, false, true, QStringLiteral("Bo"), 1700000000, 0,
                            QStringLiteral("m"));
    notifier.callMessage(true, false, 1700000000, 0);
    notifier.callMessage(false, true, 1700000000, 0);
    EXPECT_EQ(host.sounds, 2);
    now += 5000;
    notifier.huddletMessage(&board, false, false, QStringLiteral("Bo"), 1700000000, 0,
                            QStringLiteral("b"));
    EXPECT_EQ(host.sounds, 3);
    EXPECT_EQ(host.balloons.back().title, QStringLiteral("Bo"));
    EXPECT_EQ(notifier.lastKind(), TrayNotifier::KIND_BOARD_MESSAGE);
    notifier.systemTrayMessageClicked();
    ASSERT_EQ(host.boards.size(), 1u);
    EXPECT_EQ(host.boards[0], &board);
    host.blocked = true;  // mini bar or guest: clicks do nothing
    notifier.systemTrayMessageClicked();
    EXPECT_EQ(host.boards.size(), 1u);

    // The copied-invitation balloon ignores the burst limit.
    const size_t before = host.balloons.size();
    notifier.showInviteCopiedNotification(QStringLiteral("t"), QStringLiteral("x"));
    notifier.showInviteCopiedNotification(QStringLiteral("t"), QStringLiteral("x"));
    EXPECT_EQ(host.balloons.size(), before + 2);
}

// The balloon gate opens after three punctual ticks; a late tick (the loop
// was busy) starts the count again, and a newer call replaces a waiting one.
TEST(TrayNotifications, BalloonsWaitForAResponsiveEventLoop) {
    struct Case {
        const char* what;
        std::vector<int64_t> ticks;  // clock at each tick, the call made at 0
        int openedAtTick;            // -1: still waiting after the last
    } cases[] = {
        {"an idle loop", {100, 200, 300, 400}, 2},
        {"busy at first", {900, 1000, 1100, 1200}, 3},
        {"busy in between", {100, 200, 1500, 1600, 1700, 1800}, 5},
        {"250 ms apart is punctual", {250, 500, 750}, 2},
        {"251 ms apart is late", {251, 502, 753}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t now = 0;
        ResponsiveGate gate([&now] { return now; });
        int calls = 0;
        int openedAt = -1;
        gate.call([&] { ++calls; });
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            now = c.ticks[i];
            gate.tick();
            if (calls && openedAt < 0) openedAt = static_cast<int>(i);
        }
        EXPECT_EQ(openedAt, c.openedAtTick);
        EXPECT_EQ(calls, c.openedAtTick < 0 ? 0 : 1);
        EXPECT_EQ(gate.waiting(), c.openedAtTick < 0);
    }
    int64_t now = 0;
    ResponsiveGate gate([&now] { return now; });
    std::vector<int> called;
    gate.call([&] { called.push_back(1); });
    now = 100;
    gate.tick();
    gate.call([&] { called.push_back(2); });
    for (now = 200; now <= 400; now += 100) gate.tick();
    EXPECT_EQ(called, std::vector<int>{2});
}
