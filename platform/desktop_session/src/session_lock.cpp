/*
 * Merges two sources of lock news into one flag, m_locked. start() subscribes to the screensaver
 * at once, but for logind it must first ask for the path of this process's session; sessionFound()
 * subscribes when the answer arrives, so logind's signals count only from then on. The three slots
 * feed change(), which drops news that agrees with the flag. m_sessionPath and m_listening record
 * which subscriptions were made, and the destructor goes by them.
 */
#include "platform/desktop_session/session_lock.h"

#include <unistd.h>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cstdlib>

namespace VnDesktopSession {
namespace {

const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
const char kLogindSession[] = "org.freedesktop.login1.Session";
const char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
const char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
const char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

SessionLockWatch::SessionLockWatch(const QDBusConnection& system, const QDBusConnection& session,
                                   QObject* parent)
    : QObject(parent), m_system(system), m_session(session) {}

SessionLockWatch::~SessionLockWatch() {
    if (!m_sessionPath.isEmpty()) {
        m_system.disconnect(QLatin1String(kLogindService), m_sessionPath,
                            QLatin1String(kLogindSession), QStringLiteral("Lock"), this,
                            SLOT(logindLock()));
        m_system.disconnect(QLatin1String(kLogindService), m_sessionPath,
                            QLatin1String(kLogindSession), QStringLiteral("Unlock"), this,
                            SLOT(logindUnlock()));
    }
    if (m_listening) {
        m_session.disconnect(QLatin1String(kScreenSaverService), QLatin1String(kScreenSaverPath),
                             QLatin1String(kScreenSaverInterface), QStringLiteral("ActiveChanged"),
                             this, SLOT(screenSaverActiveChanged(bool)));
    }
}

bool SessionLockWatch::start() {
    bool any = false;
    // The m_listening test keeps a repeated start() from subscribing a second time.
    if (m_session.isConnected() && !m_listening) {
        m_listening =
            m_session.connect(QLatin1String(kScreenSaverService), QLatin1String(kScreenSaverPath),
                              QLatin1String(kScreenSaverInterface), QStringLiteral("ActiveChanged"),
                              this, SLOT(screenSaverActiveChanged(bool)));
        any = true;
    }
    if (m_system.isConnected()) {
        // Lock and Unlock go to this session's own object; its path is asked
        // of logind rather than guessed.
        const QByteArray id = qgetenv("XDG_SESSION_ID");
        QDBusMessage call;
        if (!id.isEmpty()) {
            call = QDBusMessage::createMethodCall(
                QLatin1String(kLogindService), QLatin1String(kLogindPath),
                QLatin1String(kLogindManager), QStringLiteral("GetSession"));
            call << QString::fromUtf8(id);
        } else {
            call = QDBusMessage::createMethodCall(
                QLatin1String(kLogindService), QLatin1String(kLogindPath),
                QLatin1String(kLogindManager), QStringLiteral("GetSessionByPID"));
            // The cast fixes the D-Bus argument type: GetSessionByPID takes an unsigned 32-bit
            // number, while pid_t is signed.
            call << static_cast<uint>(getpid());
        }
        auto* watcher =
            new QDBusPendingCallWatcher(m_system.asyncCall(call, kAnswerTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &SessionLockWatch::sessionFound);
        any = true;
    }
    return any;
}

void SessionLockWatch::sessionFound(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *call;
    // An error leaves the screensaver as the only source. A path already set means that an earlier
    // start() was answered first; subscribing again would double the logind connections.
    if (reply.isError() || !m_sessionPath.isEmpty()) return;
    const QString path = reply.value().path();
    if (path.isEmpty()) return;
    const bool lock =
        m_system.connect(QLatin1String(kLogindService), path, QLatin1String(kLogindSession),
                         QStringLiteral("Lock"), this, SLOT(logindLock()));
    const bool unlock =
        m_system.connect(QLatin1String(kLogindService), path, QLatin1String(kLogindSession),
                         QStringLiteral("Unlock"), this, SLOT(logindUnlock()));
    // One working subscription is enough to keep the path, since the destructor needs it to
    // disconnect. With neither, sessionPath() stays empty.
    if (lock || unlock) m_sessionPath = path;
}

void SessionLockWatch::logindLock() {
    change(true);
}

void SessionLockWatch::logindUnlock() {
    change(false);
}

void SessionLockWatch::screenSaverActiveChanged(bool active) {
    change(active);
}

void SessionLockWatch::change(bool lockedNow) {
    // Both sources share this flag, and the latest news decides. ActiveChanged(true), then Lock,
    // then ActiveChanged(false) gives one locked() and one unlocked(): the Lock finds m_locked
    // already true and stops here.
    if (lockedNow == m_locked) return;
    // Stored before the signal goes out, so that a slot asking isLocked() gets the new state.
    m_locked = lockedNow;
    if (lockedNow) {
        emit locked();
    } else {
        emit unlocked();
    }
}

}  // namespace VnDesktopSession
