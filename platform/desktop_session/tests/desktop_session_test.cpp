/*
 * Runs KeepAwake and SessionLockWatch against fake desktop services on a private bus, so the real
 * session is not touched. Each test registers only the fakes it needs; a service left out stands
 * for a desktop without it. The code under test uses the client connection and the fakes use
 * services, while one thread's event loop serves both, so whatever depends on a bus message is
 * awaited with waitEvents(). Where a test must show that nothing was reported, a marker signal
 * sent afterwards bounds the wait.
 */
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <memory>

#include "platform/desktop_session/keep_awake.h"
#include "platform/desktop_session/session_lock.h"
#include "platform/desktop_session/tests/private_bus_support.h"
#include "tools/test_support/wait_for.h"

namespace {

using DesktopSessionTest::FakeLogind;
using DesktopSessionTest::FakeScreenSaver;
using DesktopSessionTest::LockRecorder;
using DesktopSessionTest::waitEvents;

// A private bus with the client's connection and the stand-ins' own.
class DesktopSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object comes first: Qt D-Bus delivers calls and answers through its
        // event loop.
        DesktopSessionTest::application();
        ASSERT_TRUE(m_bus.start()) << "dbus-daemon did not start";
        client = m_bus.connect(QStringLiteral("client"));
        services = m_bus.connect(QStringLiteral("services"));
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(services.isConnected());
    }

    void serveScreenSaver() {
        // The object is registered before the name, so that whoever sees the service on the bus
        // also finds its object there.
        ASSERT_TRUE(services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                            &screenSaver, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void serveLogind() {
        ASSERT_TRUE(services.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    // Declared first and so destroyed last: the fakes and the connection handles below are gone
    // before the daemon is stopped.
    DesktopSessionTest::PrivateBus m_bus;
    // QDBusConnection has no default constructor; SetUp() replaces both placeholders.
    QDBusConnection client{QString()};
    QDBusConnection services{QString()};
    FakeScreenSaver screenSaver;
    FakeLogind logind;
};

TEST_F(DesktopSession, KeepAwakeHoldsTheScreenSaverInhibitionWhileWanted) {
    serveScreenSaver();
    VnDesktopSession::KeepAwake awake(client, client, QStringLiteral("desko"));
    awake.set(true);
    ASSERT_TRUE(waitEvents([&] { return awake.held(); }));
    ASSERT_EQ(screenSaver.active.size(), 1u);
    EXPECT_EQ(screenSaver.active.begin()->second, QStringLiteral("desko"));

    awake.set(true);  // the same wish again asks nothing
    awake.set(false);
    // No wait is needed: release() clears the cookie at once, while UnInhibit reaches the fake
    // only through the event loop, hence the wait below.
    EXPECT_FALSE(awake.held());
    ASSERT_TRUE(waitEvents([&] { return screenSaver.active.empty(); }));
    // Checked after UnInhibit has arrived. A second Inhibit from the repeated wish would have been
    // sent before it on the same connection, and so would be counted by now.
    EXPECT_EQ(screenSaver.inhibitCalls, 1);
}

TEST_F(DesktopSession, KeepAwakeGivesBackAnInhibitionNoLongerWantedWhenItArrives) {
    serveScreenSaver();
    VnDesktopSession::KeepAwake awake(client, client, QStringLiteral("desko"));
    awake.set(true);
    awake.set(false);  // before the answer
    // The call count is part of the condition because active is also empty before Inhibit arrives.
    // With the count at 1, an empty map means that the cookie came back to KeepAwake and was
    // returned.
    ASSERT_TRUE(
        waitEvents([&] { return screenSaver.inhibitCalls == 1 && screenSaver.active.empty(); }));
    EXPECT_FALSE(awake.held());
}

TEST_F(DesktopSession, KeepAwakeTakesLogindsIdleLockWithoutAScreenSaver) {
    serveLogind();
    VnDesktopSession::KeepAwake awake(client, client, QStringLiteral("desko"));
    // Nobody owns the screensaver's name here, so the bus answers the first request with an error
    // and KeepAwake turns to logind.
    awake.set(true);
    ASSERT_TRUE(waitEvents([&] { return awake.held(); }));
    EXPECT_EQ(logind.inhibitArguments,
              (QStringList{QStringLiteral("idle:sleep"), QStringLiteral("desko"),
                           QStringLiteral("In a call"), QStringLiteral("block")}));
    EXPECT_FALSE(logind.lockReleased());

    awake.set(false);
    EXPECT_TRUE(waitEvents([&] { return logind.lockReleased(); }));
}

TEST_F(DesktopSession, KeepAwakeWithoutAnyInhibitorHoldsNothing) {
    VnDesktopSession::KeepAwake awake(client, client, QStringLiteral("desko"));
    awake.set(true);
    // Both requests are answered with errors by the bus; their watchers go.
    ASSERT_FALSE(awake.findChildren<QDBusPendingCallWatcher*>().isEmpty());
    // The list cannot run empty between the two requests: the first watcher is only marked for
    // deletion when its answer is handled, and the same slot creates the second.
    ASSERT_TRUE(
        waitEvents([&] { return awake.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }));
    EXPECT_FALSE(awake.held());
    QDBusConnection none(QStringLiteral("no such bus"));
    VnDesktopSession::KeepAwake unconnected(none, none, QStringLiteral("desko"));
    // With neither bus connected, set() runs through both connection checks and returns without a
    // request, so the result can be tested at once.
    unconnected.set(true);
    EXPECT_FALSE(unconnected.held());
    unconnected.set(false);
}

TEST_F(DesktopSession, SessionLockFollowsOnlyItsOwnLogindSession) {
    // start() chooses between GetSession and GetSessionByPID by this variable; FakeLogind answers
    // both with the same path.
    TestSupport::ScopedEnv noSessionId("XDG_SESSION_ID", nullptr);
    serveLogind();
    VnDesktopSession::SessionLockWatch watch(client, client);
    LockRecorder recorder;
    QObject::connect(&watch, &VnDesktopSession::SessionLockWatch::locked, &recorder,
                     &LockRecorder::locked);
    QObject::connect(&watch, &VnDesktopSession::SessionLockWatch::unlocked, &recorder,
                     &LockRecorder::unlocked);
    ASSERT_TRUE(client.connect(QString(), QStringLiteral("/marker"),
                               QStringLiteral("org.test.Marker"), QStringLiteral("Mark"), &recorder,
                               SLOT(mark())));
    ASSERT_TRUE(watch.start());
    // Lock and Unlock are subscribed to only once the path is known; a signal sent earlier would
    // be missed.
    ASSERT_TRUE(waitEvents([&] { return !watch.sessionPath().isEmpty(); }));
    EXPECT_EQ(watch.sessionPath(), logind.sessionPath);

    int marks = 0;
    // Each call sends one more mark and waits for the new total, so an older mark cannot end a
    // later wait.
    auto markAndWait = [&] {
        services.send(QDBusMessage::createSignal(
            QStringLiteral("/marker"), QStringLiteral("org.test.Marker"), QStringLiteral("Mark")));
        ++marks;
        return waitEvents([&] { return recorder.marks == marks; });
    };

    // Another session's lock is not ours.
    FakeLogind::sendSessionSignal(services, QStringLiteral("/org/freedesktop/login1/session/_9"),
                                  "Lock");
    ASSERT_TRUE(markAndWait());
    // The mark was sent after the foreign Lock, so an empty list means that the signal was
    // ignored, not that it is still on its way.
    EXPECT_TRUE(recorder.events.isEmpty());

    FakeLogind::sendSessionSignal(services, logind.sessionPath, "Lock");
    ASSERT_TRUE(markAndWait());
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("locked")});
    EXPECT_TRUE(watch.isLocked());

    FakeLogind::sendSessionSignal(services, logind.sessionPath, "Unlock");
    ASSERT_TRUE(markAndWait());
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("locked"), QStringLiteral("unlocked")}));
    EXPECT_FALSE(watch.isLocked());
}

TEST_F(DesktopSession, SessionLockCountsTheScreenSaverAndReportsEachChangeOnce) {
    // The watch subscribes by service name, so the signals below must come from the connection
    // that owns the name, which is services.
    serveScreenSaver();
    VnDesktopSession::SessionLockWatch watch(client, client);
    LockRecorder recorder;
    QObject::connect(&watch, &VnDesktopSession::SessionLockWatch::locked, &recorder,
                     &LockRecorder::locked);
    QObject::connect(&watch, &VnDesktopSession::SessionLockWatch::unlocked, &recorder,
                     &LockRecorder::unlocked);
    ASSERT_TRUE(client.connect(QString(), QStringLiteral("/marker"),
                               QStringLiteral("org.test.Marker"), QStringLiteral("Mark"), &recorder,
                               SLOT(mark())));
    ASSERT_TRUE(watch.start());

    // True, true, false: the first sets the flag, the second agrees with it and is dropped, the
    // third clears it. That leaves one locked and one unlocked.
    FakeScreenSaver::sendActiveChanged(services, true);
    FakeScreenSaver::sendActiveChanged(services, true);
    FakeScreenSaver::sendActiveChanged(services, false);
    services.send(QDBusMessage::createSignal(
        QStringLiteral("/marker"), QStringLiteral("org.test.Marker"), QStringLiteral("Mark")));
    ASSERT_TRUE(waitEvents([&] { return recorder.marks == 1; }));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("locked"), QStringLiteral("unlocked")}));
}

}  // namespace
