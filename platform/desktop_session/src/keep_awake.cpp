/*
 * Turns the caller's wish into at most one idle inhibition by asking two services in turn. A new
 * wish starts askScreenSaver() when no request is out; with no session bus, an error or a zero
 * cookie, askLogind() follows. The answer handlers store the cookie or the lock and hand over to
 * settle(), which goes by the wish as it stands then. release() undoes either kind, so callers
 * need not know which service granted it.
 */
#include "platform/desktop_session/keep_awake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cstdio>

namespace VnDesktopSession {
namespace {

const char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
const char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
const char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
// The reason text of both Inhibit calls; the logind test compares it letter for letter.
const char kReason[] = "In a call";
// An answer that takes longer is treated as none: the bus is hung.
constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

KeepAwake::KeepAwake(const QDBusConnection& session, const QDBusConnection& system,
                     const QString& appName, QObject* parent)
    : QObject(parent), m_session(session), m_system(system), m_appName(appName) {}

KeepAwake::~KeepAwake() {
    m_wanted = false;
    release();
}

void KeepAwake::set(bool awake) {
    if (awake == m_wanted) return;
    m_wanted = awake;
    // On, off and on again before the first answer sends just one Inhibit: the later calls only
    // change m_wanted, and settle() finds it true and keeps the grant.
    if (m_stage != Stage::Idle) return;  // settled when the answer comes
    if (awake && !held()) {
        askScreenSaver();
    } else if (!awake) {
        release();
    }
}

void KeepAwake::askScreenSaver() {
    if (!m_session.isConnected()) {
        askLogind();
        return;
    }
    m_stage = Stage::AskingScreenSaver;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kScreenSaverService), QLatin1String(kScreenSaverPath),
        QLatin1String(kScreenSaverInterface), QStringLiteral("Inhibit"));
    call << m_appName << QLatin1String(kReason);
    auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &KeepAwake::screenSaverAnswered);
}

void KeepAwake::askLogind() {
    if (!m_system.isConnected()) {
        // After a refused screensaver request the stage still reads AskingScreenSaver here; left
        // so, every later set() would return early, waiting for an answer that is not coming.
        m_stage = Stage::Idle;
        if (!m_reportedFailure) {
            m_reportedFailure = true;
            printf("Keep awake: no idle inhibitor on the desktop\n");
        }
        return;
    }
    m_stage = Stage::AskingLogind;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kLogindService), QLatin1String(kLogindPath),
                                       QLatin1String(kLogindManager), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << m_appName << QLatin1String(kReason)
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &KeepAwake::logindAnswered);
}

void KeepAwake::screenSaverAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<uint> reply = *call;
    // A zero cookie counts as a refusal because m_cookie uses 0 for "none": held() would deny it
    // and release() would skip UnInhibit.
    if (reply.isError() || reply.value() == 0) {
        askLogind();
        return;
    }
    m_cookie = reply.value();
    // Idle before settle(), which emits heldChanged: a slot that calls set(false) from there must
    // reach release() and not be put off to an answer already used.
    m_stage = Stage::Idle;
    settle();
}

void KeepAwake::logindAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    m_stage = Stage::Idle;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError() || !reply.value().isValid()) {
        if (!m_reportedFailure) {
            m_reportedFailure = true;
            printf("Keep awake: no idle inhibitor on the desktop\n");
        }
        // A wish changed meanwhile is nothing to undo.
        return;
    }
    m_lock = reply.value();
    settle();
}

void KeepAwake::settle() {
    if (m_wanted) {
        emit heldChanged(true);
    } else {
        release();
    }
}

void KeepAwake::release() {
    // Read before both fields are cleared below. The signal goes out last, so a slot that calls
    // set(true) finds held() false and can start a new request.
    const bool wasHeld = held();
    if (m_cookie != 0) {
        if (m_session.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QLatin1String(kScreenSaverService), QLatin1String(kScreenSaverPath),
                QLatin1String(kScreenSaverInterface), QStringLiteral("UnInhibit"));
            call << m_cookie;
            // No answer is awaited: the screensaver also ends an inhibition
            // when its holder leaves the bus.
            m_session.send(call);
        }
        m_cookie = 0;
    }
    // Closing the descriptor ends logind's lock.
    m_lock = QDBusUnixFileDescriptor();
    if (wasHeld) emit heldChanged(false);
}

KeepAwake* keepAwake() {
    // The application object is the parent and supplies the name, so it must exist before the
    // first call.
    static KeepAwake* instance =
        new KeepAwake(QDBusConnection::sessionBus(), QDBusConnection::systemBus(),
                      QCoreApplication::applicationName(), QCoreApplication::instance());
    return instance;
}

}  // namespace VnDesktopSession
