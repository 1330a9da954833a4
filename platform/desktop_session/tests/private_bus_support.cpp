/*
 * Supplies the tests with a bus daemon of their own, connections to it and the fakes' behaviour.
 * PrivateBus starts the daemon, waits for its socket and remembers each connection name, so that
 * its destructor can close them all. The fakes keep what they were asked in public fields that the
 * tests read. A lock from FakeLogind is the write end of a pipe whose read end stays here, which
 * lets lockReleased() see when the client lets go.
 */
#include "platform/desktop_session/tests/private_bus_support.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusMessage>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace DesktopSessionTest {

void application() {
    static QCoreApplication* app = [] {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "desktop_session_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QCoreApplication(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("desko-test"));
        return made;
    }();
    (void)app;
}

bool waitEvents(const std::function<bool()>& condition) {
    return TestSupport::waitFor([&] {
        // Client and fakes share this thread, so without this call no request or answer would be
        // delivered and the condition could not change.
        QCoreApplication::processEvents();
        return condition();
    });
}

PrivateBus::~PrivateBus() {
    // Closed while the daemon still runs, so that no connection sees its bus vanish.
    for (const QString& name : m_names) QDBusConnection::disconnectFromBus(name);
    m_daemon.stop();
}

bool PrivateBus::start() {
    m_folder = TestSupport::makeTempFolder("desktop-session-bus");
    const std::string socket = m_folder + "/bus";
    m_address = QString::fromStdString("unix:path=" + socket);
    // With --nofork the daemon stays the process that was started, the one m_daemon can stop.
    if (!m_daemon.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=unix:path=" + socket},
                        {}, m_folder + "/dbus-daemon.log")) {
        return false;
    }
    return TestSupport::waitFor([&] {
        struct stat st {};
        return stat(socket.c_str(), &st) == 0;
    });
}

QDBusConnection PrivateBus::connect(const QString& name) {
    m_names << name;
    QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
    // The socket exists a moment before the daemon accepts on it.
    for (int attempt = 0; attempt < 50 && !connection.isConnected(); ++attempt) {
        // The name must be given up first: connectToBus() with a name in use returns that same
        // failed connection. 50 tries 20 ms apart make about one second, after which the caller
        // gets an unconnected one.
        QDBusConnection::disconnectFromBus(name);
        usleep(20000);
        connection = QDBusConnection::connectToBus(m_address, name);
    }
    return connection;
}

void FakeScreenSaver::sendActiveChanged(QDBusConnection connection, bool active) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    connection.send(signal);
}

uint FakeScreenSaver::Inhibit(const QString& application, const QString&) {
    ++inhibitCalls;
    // Cookies start at 1, since KeepAwake takes 0 as a refusal.
    const uint cookie = m_next++;
    active[cookie] = application;
    return cookie;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
    active.erase(cookie);
}

FakeLogind::~FakeLogind() {
    if (lockReadEnd >= 0) close(lockReadEnd);
}

bool FakeLogind::lockReleased() const {
    if (lockReadEnd < 0) return false;
    pollfd p{lockReadEnd, POLLIN, 0};
    // Nothing is written to the pipe; POLLHUP appears once the last copy of the write end is
    // closed. The zero timeout makes this a mere look.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

void FakeLogind::sendSessionSignal(QDBusConnection connection, const QString& path,
                                   const char* name) {
    connection.send(QDBusMessage::createSignal(
        path, QStringLiteral("org.freedesktop.login1.Session"), QLatin1String(name)));
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode) {
    inhibitArguments = QStringList{what, who, why, mode};
    int ends[2];
    if (pipe(ends) != 0) return QDBusUnixFileDescriptor();
    if (lockReadEnd >= 0) close(lockReadEnd);
    lockReadEnd = ends[0];
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
    // The descriptor object holds its own duplicate. Left open, this original would keep the pipe
    // from hanging up, and lockReleased() would stay false.
    close(ends[1]);
    return lock;
}

// The process id is ignored, so the test program gets sessionPath whatever its real session is.
QDBusObjectPath FakeLogind::GetSessionByPID(uint) {
    return QDBusObjectPath(sessionPath);
}

QDBusObjectPath FakeLogind::GetSession(const QString&) {
    return QDBusObjectPath(sessionPath);
}

}  // namespace DesktopSessionTest
