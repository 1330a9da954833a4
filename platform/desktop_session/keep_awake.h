// Stand-in for the thread execution state that keeps the display and the
// system awake during a call: the desktop's idle inhibitor over D-Bus. The
// screensaver service of the session bus (org.freedesktop.ScreenSaver
// Inhibit/UnInhibit) is asked first; without one, logind's "idle:sleep"
// inhibitor lock on the system bus (held as a file descriptor) stands in.
// Without either, nothing is held and the program goes on as before.
//
// Requests are asynchronous: the GUI thread never waits on the bus. A
// release asked for while a request is still on its way is carried out when
// the answer comes. Owner: the caller; GUI thread only (the thread whose
// event loop delivers the answers).
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <cstdint>

class QDBusPendingCallWatcher;

namespace VnDesktopSession {

class KeepAwake : public QObject {
    Q_OBJECT

public:
    // session: where the screensaver service is asked; system: where logind
    // is asked when the session bus has none. appName names the program to
    // the desktop.
    KeepAwake(const QDBusConnection& session, const QDBusConnection& system, const QString& appName,
              QObject* parent = nullptr);
    // Releases what is held.
    ~KeepAwake() override;

    // On: keep the display and the system awake until set(false); off: let
    // them sleep again. Repeating the current wish does nothing.
    void set(bool awake);
    bool wanted() const { return m_wanted; }
    // An inhibition is in force.
    bool held() const { return m_cookie != 0 || m_lock.isValid(); }

signals:
    // The inhibition came into force (true) or ended (false).
    void heldChanged(bool held);

private:
    enum class Stage { Idle, AskingScreenSaver, AskingLogind };
    void askScreenSaver();
    void askLogind();
    void screenSaverAnswered(QDBusPendingCallWatcher* call);
    void logindAnswered(QDBusPendingCallWatcher* call);
    // The answer is in: keep it or, when no longer wanted, give it back.
    void settle();
    void release();

    QDBusConnection m_session;
    QDBusConnection m_system;
    const QString m_appName;
    bool m_wanted = false;
    Stage m_stage = Stage::Idle;
    uint32_t m_cookie = 0;           // the screensaver's cookie; 0 none
    QDBusUnixFileDescriptor m_lock;  // logind's lock; closing it releases
    bool m_reportedFailure = false;  // the "cannot keep awake" line, once
};

// The program's inhibitor on the user's session and system buses (made on
// first use, GUI thread).
KeepAwake* keepAwake();

}  // namespace VnDesktopSession
