#include "clients/pc/ui/tests/ui_test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <string>

#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_services.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/shell/session_layer.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

// The system's font configuration keeps caches for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace DeskoTest {

QApplication* application() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Removed when the program ends.
        static TestSupport::ScratchFolder folder("desko-ui-test");
        if (folder.made()) setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        static int argc = 1;
        static char name[] = "desko_ui_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("deskotest"));
        QCoreApplication::setApplicationName(QStringLiteral("ui"));
        Desko::Ui::initialiseResources();
        return made;
    }();
    return app;
}

void signInStack() {
    static bool made = [] {
        application();
        XmppTest::initialiseProcess();
        Desko::Ui::UiEventCannon::create();
        ClientCore::VnControl::initialise(false);
        Desko::Xmpp::initialise(nullptr);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.xmppClient = Desko::Xmpp::getClient();
        parameters.services = new Desko::ProgramSessionServices(Desko::Xmpp::getClient());
        parameters.clientVersion = "test";
        return Desko::Models::initialise(parameters, false);
    }();
    (void)made;
}

bool endSignIn() {
    Desko::Xmpp::disconnect();
    const bool ended = TestSupport::waitFor([] {
        QCoreApplication::processEvents();
        return !Desko::Xmpp::isConnecting() && !Desko::Xmpp::isConnected() &&
               Desko::Models::hasSignalledDestroyed();
    });
    // A connection that failed by itself has ended its threads but not
    // joined them; disconnecting an ended client joins them.
    if (ended) Desko::Xmpp::disconnect();
    QCoreApplication::processEvents();
    return ended;
}

bool waitProcessing(const std::function<bool()>& condition, int timeoutMs) {
    return TestSupport::waitFor(
        [&] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        std::chrono::milliseconds(timeoutMs));
}

bool waitEvents(const std::function<bool()>& condition) {
    return TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

std::string managementServer() {
    char server[256] = {};
    if (auto* models = Desko::Models::getUserModels())
        models->getManagementServer(server, sizeof server);
    return server;
}

std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

}  // namespace DeskoTest
