// Stand-in for the session-change notifications of the desktop: the session
// was locked or unlocked. logind's Lock and Unlock signals on this process's
// session object (system bus) and the screensaver service's ActiveChanged
// (session bus) both count; each change is reported once however many
// sources tell of it.
//
// The session object is found asynchronously (logind's GetSession for
// $XDG_SESSION_ID, else GetSessionByPID); signals of other sessions are
// ignored. Owner: the caller; GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace VnDesktopSession {

class SessionLockWatch : public QObject {
    Q_OBJECT

public:
    SessionLockWatch(const QDBusConnection& system, const QDBusConnection& session,
                     QObject* parent = nullptr);
    ~SessionLockWatch() override;

    // Starts listening. False when neither bus is connected (nothing will
    // ever be reported).
    bool start();
    // The session object logind named (empty until known).
    QString sessionPath() const { return m_sessionPath; }
    bool isLocked() const { return m_locked; }

signals:
    void locked();
    void unlocked();

private slots:
    void logindLock();
    void logindUnlock();
    void screenSaverActiveChanged(bool active);

private:
    void sessionFound(QDBusPendingCallWatcher* call);
    void change(bool locked);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
    bool m_locked = false;
    bool m_listening = false;
};

}  // namespace VnDesktopSession
