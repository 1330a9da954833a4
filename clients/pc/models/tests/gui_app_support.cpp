/*
 * Starts and ends the user models around each test, with one offscreen application for the
 * process. Shared helpers from the testing support do the work, so a test only uses the user
 * pointer that SetUp fills.
 */
#include "clients/pc/models/tests/gui_app_support.h"

#include "clients/pc/models/testing/models_test_support.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace Desko {
namespace Models {

QGuiApplication* testApplication() {
    return Testing::offscreenApplication<QGuiApplication>("desko_models_tests");
}

bool runUntil(const std::function<bool()>& done) {
    return Testing::runUntil(done);
}

void UserModelsTest::SetUp() {
    ClientCore::Models::UserModelsParameters parameters;
    parameters.services = &services;
    user = Testing::makeUserModels(parameters);
    ASSERT_NE(user, nullptr);
}

void UserModelsTest::TearDown() {
    // Ends the receivers' connections first, so shutdown cannot call lambdas whose captured locals
    // are gone.
    context.reset();
    Testing::shutDownUserModels();
}

}  // namespace Models
}  // namespace Desko
