// A D-Bus daemon of the test's own (a session bus on a socket in a temporary
// folder) and in-process stand-ins for the desktop's screensaver service and
// logind, registered on it under their real names. One test thread.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "tools/test_support/child_process.h"

namespace DesktopSessionTest {

// Makes the Qt application object once (no display needed).
void application();
// Runs the event loop until condition holds; false at the deadline.
bool waitEvents(const std::function<bool()>& condition);

class PrivateBus {
public:
    ~PrivateBus();
    // Starts dbus-daemon; false when it reported no socket in time.
    bool start();
    // A new connection of its own (name: Qt's connection name).
    QDBusConnection connect(const QString& name);

private:
    TestSupport::ChildProcess m_daemon;
    std::string m_folder;
    QString m_address;
    QStringList m_names;
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    int inhibitCalls = 0;
    std::map<uint, QString> active;  // cookie -> application name
    // Emits ActiveChanged(active) on the bus of connection.
    static void sendActiveChanged(QDBusConnection connection, bool active);

public slots:
    uint Inhibit(const QString& application, const QString& reason);
    void UnInhibit(uint cookie);

private:
    uint m_next = 1;
};

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override;
    QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_3");
    QStringList inhibitArguments;  // what, who, why, mode of the last Inhibit
    int lockReadEnd = -1;          // the far end of the last lock handed out
    // Whether every copy of the last lock handed out has been closed.
    bool lockReleased() const;
    // Emits Lock or Unlock on the session object at path.
    static void sendSessionSignal(QDBusConnection connection, const QString& path,
                                  const char* name);

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);
    QDBusObjectPath GetSessionByPID(uint pid);
    QDBusObjectPath GetSession(const QString& id);
};

// Counts the locked and unlocked reports and a marker signal sent after the
// others ("org.test.Marker" "Mark" on "/marker"): once the mark arrives,
// everything sent before it on the same connection has been delivered.
class LockRecorder : public QObject {
    Q_OBJECT

public:
    QStringList events;
    int marks = 0;

public slots:
    void locked() { events << QStringLiteral("locked"); }
    void unlocked() { events << QStringLiteral("unlocked"); }
    void mark() { ++marks; }
};

}  // namespace DesktopSessionTest
