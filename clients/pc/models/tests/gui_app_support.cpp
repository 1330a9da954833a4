#include "clients/pc/models/tests/gui_app_support.h"

#include <QElapsedTimer>

#include "common/vn_environment/vn_mutex.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace Desko {
namespace Models {

QGuiApplication* testApplication() {
    static int argc = 1;
    static char name[] = "desko_models_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        vn_mutex_set_debugging(true);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return app;
}

bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace Models
}  // namespace Desko

#include "clients/pc/models/desko_models.h"

namespace Desko {
namespace Models {

void UserModelsTest::SetUp() {
    ClientCore::Models::UserModelsParameters parameters;
    parameters.services = &services;
    ASSERT_TRUE(initialise(parameters, false));
    user = getUserModels();
    ASSERT_NE(user, nullptr);
}

void UserModelsTest::TearDown() {
    context.reset();
    if (!getUserModels()) return;
    user->shutDown();
    EXPECT_TRUE(runUntil([] { return getUserModels() == nullptr; }));
}

}  // namespace Models
}  // namespace Desko
