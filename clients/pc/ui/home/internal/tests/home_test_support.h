// What the tests of the home screen's shared pieces share: the program's
// user models (real factories and adapters) on the offscreen platform with
// a clock that stands still, the English catalogue, contacts kept on the
// contact list, chat messages as the chat stream delivers them, and
// pictures kept in DESKO_SCREENSHOT_DIR when it is set.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>
#include <memory>

#include "client_core/models/model_clock.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"

namespace HomeTesting {

namespace Core = ClientCore::Models;

QApplication* application();

// Saves widget's picture (with the application style sheet) as name in
// DESKO_SCREENSHOT_DIR; nothing when it is not set.
void keepPicture(QWidget* widget, const char* name);

// The tests' wall clock: 2026-12-17 12:00:00 UTC.
constexpr int64_t kNow = 1797508800;

class HomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // A contact of the contact list with a name and an XMPP address.
    Desko::Models::Contact* contact(const char* first, const char* last, const char* jid);
    // text arrives from contact (popped, its signal emitted).
    void receive(Desko::Models::Contact* contact, const char* text);

    Core::ManualModelClock clock{1000, kNow};
    Core::UserModelsServices services;
    Core::UserModels* user = nullptr;
    QTranslator english;
};

}  // namespace HomeTesting
