#include "clients/pc/ui/tests/ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

// The system's font configuration keeps caches for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace DeskoTest {

namespace {

// Whether the application was asked to quit (the tray's quit, a window
// closed for good): until the application's own loop runs again every
// local loop, a dialog's too, then returns at once.
bool quitAsked() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    return probe.exec() == -1;
}

// Whatever a case left posted (objects deleted later, models released) is
// carried out as the case ends, not in whichever case next runs the loop;
// and a quit it asked for ends with it (the application's loop, entered
// and left, forgets it).
class SettleAfterEachCase : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        Desko::Models::Testing::settle();
        // A key simulated with a modifier leaves the modifier held as far as
        // the application knows (Shift would stop an automatic sign-in).
        if (QGuiApplication::queryKeyboardModifiers() != Qt::NoModifier) {
            QWidget target;
            QTest::keyRelease(&target, Qt::Key_Shift, Qt::NoModifier);
        }
        if (!quitAsked()) return;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        EXPECT_FALSE(quitAsked()) << "a quit asked by this case reaches the next one";
    }
};

}  // namespace

QApplication* application() {
    static QApplication* app = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SettleAfterEachCase);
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
    application();
    DeskoUiTesting::makeSignInStack();
}

bool endSignIn() {
    return DeskoUiTesting::endSignIn();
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
    return DeskoUiTesting::managementServer();
}

std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

}  // namespace DeskoTest
