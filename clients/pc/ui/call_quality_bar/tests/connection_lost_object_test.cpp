// The reconnecting object's back-off on a recording connection: the delays
// after each failed attempt, one retry timer at a time, a tick that waits for
// an attempt under way, and an interface change that retries at once.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimerEvent>
#include <vector>

#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call_quality_bar/connection_lost_object.h"

namespace {

using namespace Desko::Ui;

class RecordingConnection : public ConnectionServices {
public:
    bool isConnecting() override { return connecting; }
    void connect() override { ++attempts; }
    bool connecting = false;
    int attempts = 0;
};

// The object's registered timers (their intervals).
std::vector<int> timers(QObject* object) {
    std::vector<int> out;
    for (const QAbstractEventDispatcher::TimerInfo& info :
         QAbstractEventDispatcher::instance()->registeredTimers(object))
        out.push_back(info.interval);
    return out;
}

int timerId(QObject* object) {
    const auto infos = QAbstractEventDispatcher::instance()->registeredTimers(object);
    return infos.isEmpty() ? 0 : infos.first().timerId;
}

void tick(QObject* object) {
    QTimerEvent event(timerId(object));
    QCoreApplication::sendEvent(object, &event);
}

class ConnectionLostObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Desko::Models::Testing::offscreenApplication<QApplication>(
            "desko_ui_call_quality_bar_tests");
    }
    RecordingConnection connection;
};

}  // namespace

TEST_F(ConnectionLostObjectTest, DelaysDoubleAfterEachFailureUpToTwoMinutesAndEightSeconds) {
    ConnectionLostObject object(&connection);
    EXPECT_EQ(timers(&object), std::vector<int>{500});
    const int expected[] = {500,   1000,  2000,   4000,   8000,  16000,
                            32000, 64000, 128000, 128000, 128000};
    for (int delay : expected) {
        object.connectionFailed(::Xmpp::DISCONNECT_CONNECTION_REFUSED);
        EXPECT_EQ(timers(&object), std::vector<int>{delay});  // one timer, the new delay
        EXPECT_EQ(object.retryDelayMs(), delay);
    }
    EXPECT_EQ(connection.attempts, 0);
}

TEST_F(ConnectionLostObjectTest, ATickWaitsForAnAttemptUnderWayThenTriesOnce) {
    ConnectionLostObject object(&connection);
    connection.connecting = true;
    tick(&object);
    EXPECT_EQ(connection.attempts, 0);
    EXPECT_EQ(timers(&object), std::vector<int>{500});  // ticks on
    connection.connecting = false;
    tick(&object);
    EXPECT_EQ(connection.attempts, 1);
    EXPECT_TRUE(timers(&object).empty());
    // A timer event of another timer changes nothing.
    QTimerEvent other(12345);
    QCoreApplication::sendEvent(&object, &other);
    EXPECT_EQ(connection.attempts, 1);
}

TEST_F(ConnectionLostObjectTest, AnInterfaceChangeRetriesAtOnceAndKeepsTheBackOff) {
    ConnectionLostObject object(&connection);
    for (int i = 0; i < 5; ++i) object.connectionFailed(::Xmpp::DISCONNECT_STREAM_ERROR);
    object.interfacesChanged();
    EXPECT_EQ(connection.attempts, 1);
    EXPECT_TRUE(timers(&object).empty());
    // After the fifth failed attempt the next waits 8 s, after the sixth 16 s.
    EXPECT_EQ(object.failures(), 5u);
    object.connectionFailed(::Xmpp::DISCONNECT_STREAM_ERROR);
    EXPECT_EQ(timers(&object), std::vector<int>{16000});
    // Not while an attempt is under way.
    connection.connecting = true;
    object.interfacesChanged();
    EXPECT_EQ(connection.attempts, 1);
    EXPECT_EQ(timers(&object), std::vector<int>{16000});
}

TEST_F(ConnectionLostObjectTest, AnOrderlyDisconnectIsNotAFailure) {
    ConnectionLostObject object(&connection);
    object.connectionFailed(::Xmpp::DISCONNECT_ORDERLY);
    EXPECT_EQ(object.failures(), 0u);
    EXPECT_EQ(timers(&object), std::vector<int>{500});
}

TEST_F(ConnectionLostObjectTest, TheFirstRetryComesByItself) {
    ConnectionLostObject object(&connection);
    ASSERT_TRUE(Desko::Models::Testing::runUntil([&] { return connection.attempts == 1; }, 5000));
    EXPECT_TRUE(timers(&object).empty());
}
