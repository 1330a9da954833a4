/*
 * Builds a fresh set of user models for each test and drives them from below, so that tests see
 * contacts and messages through the models' own signals. SetUp loads the catalogue and then makes
 * the models; contact and receive change them under the tree lock, then let pending work run
 * before they return. TearDown shuts the models down while the fixture's clock and services, which
 * they were given by address, still exist.
 */
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_core/branding/branding.h"
#include "client_core/models/model_factories.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/style_sheet.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace HomeTesting {

using Desko::Models::Testing::runUntil;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_home_internal_tests");
}

void keepPicture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    // Styled before it is measured, because fonts and padding from the style sheet change the size
    // hint.
    widget->setStyleSheet(
        Desko::Ui::applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    widget->resize(widget->sizeHint().expandedTo(widget->minimumSizeHint()));
    widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromUtf8(name)));
}

void HomeTest::SetUp() {
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    Core::UserModelsParameters parameters;
    parameters.services = &services;
    parameters.clock = &clock;
    user = Desko::Models::Testing::makeUserModels(parameters);
    ASSERT_NE(user, nullptr);
}

void HomeTest::TearDown() {
    Desko::Models::Testing::settle();
    Desko::Models::Testing::shutDownUserModels();
    QCoreApplication::removeTranslator(&english);
}

Desko::Models::Contact* HomeTest::contact(const char* first, const char* last, const char* jid) {
    VnManagementClientMessages::DirectoryServiceRecord record{};
    // A name longer than its field is cut and still terminated; fields not set here stay zero.
    std::snprintf(record.first, sizeof record.first, "%s", first);
    std::snprintf(record.last, sizeof record.last, "%s", last);
    std::snprintf(record.jid, sizeof record.jid, "%s", jid);
    Core::TreeLock tree(*user);
    Desko::Models::Contact* made = Desko::Models::contactAdapter(
        Core::getModelFactories()->newContact(user, Core::ContactCreation{}));
    if (!made) return nullptr;
    made->applyDirectoryEntry(record);
    user->getContactList()->addContact(made);
    tree.unlock();
    Desko::Models::Testing::settle();
    return made;
}

void HomeTest::receive(Desko::Models::Contact* contact, const char* text) {
    bool arrived = false;
    // The connection ends with this object, so the lambda cannot touch arrived after the return.
    QObject context;
    QObject::connect(contact, &Desko::Models::Contact::signalMessageReceived, &context,
                     [&] { arrived = true; });
    {
        Core::TreeLock tree(*user);
        contact->messageReceived(kNow, ::Xmpp::CHAT_TYPE_CHAT, text, std::strlen(text), "", 0,
                                 "desk", 4, nullptr, 0);
    }
    // Waits with the tree lock already let go by the scope above.
    EXPECT_TRUE(runUntil([&] { return arrived; }));
}

}  // namespace HomeTesting
