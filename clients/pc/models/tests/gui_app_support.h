// The one application object of the test executable: a QGuiApplication on
// the offscreen platform (pictures need one), made on first use on the
// test's main thread, with mutex debugging on.
#pragma once

#include <QGuiApplication>
#include <functional>

namespace Desko {
namespace Models {

QGuiApplication* testApplication();
// Runs the GUI thread's loop until done answers true or 10 s have gone.
bool runUntil(const std::function<bool()>& done);

}  // namespace Models
}  // namespace Desko

#include <gtest/gtest.h>

#include <memory>

#include "client_core/models/user_models.h"

namespace Desko {
namespace Models {

// Made user models (through initialise, with the program's factories) for
// each test, shut down and awaited afterwards.
class UserModelsTest : public ::testing::Test {
protected:
    class Services : public ClientCore::Models::UserModelsServices {
    public:
        bool startPreHello() override { return false; }
    };
    static void SetUpTestSuite() { testApplication(); }
    void SetUp() override;
    void TearDown() override;

    Services services;
    ClientCore::Models::UserModels* user = nullptr;
    // The receivers' context: their connections end with the test body.
    std::unique_ptr<QObject> context{new QObject};
};

}  // namespace Models
}  // namespace Desko
