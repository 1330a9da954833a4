// The user menu and the more-settings window: what each shows in and out of
// a call, the slots' effects, the preferences written at once, the language
// choice and the tab buttons. Set DESKO_SCREENSHOT_DIR to keep pictures of
// the panels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/more_settings.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/user_menu.h"

using namespace Desko::Ui;

namespace {

// These tests drive the user menu and settings widgets directly, without a signed-in session. The
// fake records each action it is asked for in one ordered list, so a test can compare what the
// menu did, and in what order, with an expected sequence. Menus receive the fake through their
// constructor, while the settings tabs are checked against stored settings, sound options and
// branding. Those, like the application's style sheet, version and current directory, are
// process-wide, so tests set the ones they rely on before building a widget.
struct FakeUserMenuServices : UserMenuServices {
    QString ownName() override { return name; }
    // A pixmap made from a size alone has undefined contents, so it is filled before being handed
    // out.
    QPixmap ownAvatar(const QSize& size) override {
        QPixmap p(size);
        p.fill(Qt::darkCyan);
        return p;
    }
    QString ownAddress() override { return address; }
    void signOut() override { calls.push_back("signOut"); }
    // The view belongs to the parent through Qt's object tree. Recording the call lets a test tell
    // that a view was requested even if nobody looks at the widget.
    QWidget* makeSelfView(QWidget* parent) override {
        calls.push_back("selfView");
        auto* w = new QWidget(parent);
        w->setObjectName("selfView");
        return w;
    }
    bool openUrl(const QUrl& url) override {
        calls.push_back("open " + url.toString().toStdString());
        return true;
    }
    void runDiagnostics(QWidget*) override { calls.push_back("diagnostics"); }
    void runMoreSettings(QWidget*) override { calls.push_back("more"); }
    void runAbout(QWidget*) override { calls.push_back("about"); }
    // Plain members that a test may change while a menu is alive; the next query returns the new
    // text.
    QString name = "Alice Liddell", address = "alice@example.test";
    std::vector<std::string> calls;
};

// Does nothing unless the folder variable is set. Otherwise it restyles the whole application and
// resizes the widget, so size and position checks belong before this call.
void keepStyledPicture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    // The look the program gives them.
    qApp->setStyleSheet(applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    widget->adjustSize();
    widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
    // The sheet applies to every widget in the process, so it is taken off again before later
    // checks measure unstyled ones.
    qApp->setStyleSheet(QString());
}

}  // namespace

TEST(UserMenu, OutsideACallWithSelfViewAndEveryButtonLeadsSomewhere) {
    DeskoTest::application();
    FakeUserMenuServices services;
    UserMenu menu(false, nullptr, &services);
    EXPECT_EQ(menu.width(), 270);
    UserMenuContent* content = menu.content();
    ASSERT_NE(content->selfView(), nullptr);
    EXPECT_EQ(content->selfView()->size(), QSize(250, 150));
    EXPECT_EQ(content->information()->nameLabel()->text(), "Alice Liddell");
    EXPECT_EQ(content->information()->addressLabel()->text(), "alice@example.test");
    // The menu is never shown here, so isVisible would be false throughout; isVisibleTo asks
    // whether the button would appear if the content did.
    EXPECT_TRUE(content->callSettings()->audio()->muteButton()->isVisibleTo(content));
    auto buttons = content->findChildren<UserMenuButton*>();
    // The indexes below rely on the order of the buttons in the object tree.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->objectName(), "borderTop");
    EXPECT_EQ(buttons[2]->objectName(), "borderBoth");
    EXPECT_EQ(buttons[0]->size(), QSize(254, 32));
    // Three clicks leave only two entries, diagnostics and about, because the help button opens
    // nothing here. The selfView entry comes first since the constructor already made that view.
    for (UserMenuButton* b : buttons) b->click();
    content->disconnectSelected();
    content->moreSettingsHasBeenClicked();
    // The help address is a catalogue text; without a catalogue it is no
    // web address and nothing opens.
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"selfView", "diagnostics", "about", "signOut", "more"}));

    // A new sign-in refreshes the labels.
    services.name = "Bob";
    services.address = "bob@example.test";
    // Changing the fake does not touch the labels by itself; this slot makes the panel ask for
    // name and address again.
    content->information()->xmppConnected();
    EXPECT_EQ(content->information()->nameLabel()->text(), "Bob");
    keepStyledPicture(&menu, "user-menu.png");
}

TEST(UserMenu, InACallNoSelfViewAndNoMuteButton) {
    DeskoTest::application();
    FakeUserMenuServices services;
    UserMenu menu(true, nullptr, &services);
    EXPECT_EQ(menu.content()->selfView(), nullptr);
    EXPECT_FALSE(menu.content()->callSettings()->audio()->muteButton()->isVisibleTo(&menu));
    // An empty list proves that the self view was not even created, rather than created and
    // hidden.
    EXPECT_TRUE(services.calls.empty());
}

// In the program's look, at the heights the side panel has in a window of
// 800x600 and of 1280x800, every control of the menu can be scrolled into
// view from its top to its bottom: the panel fits or scrolls.
TEST(UserMenu, EveryControlCanBeScrolledIntoViewAtTheWindowSizes) {
    DeskoTest::application();
    // Set before the menu is built, because fonts, padding and borders from the sheet change the
    // heights being tested.
    qApp->setStyleSheet(applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    for (const int windowHeight : {600, 800}) {
        FakeUserMenuServices services;
        UserMenu menu(false, nullptr, &services);
        // The home bar above the panel is 44 pixels high.
        menu.resize(270, windowHeight - 44);
        menu.show();
        // Lets pending show and layout events run, so that the scroll range and control positions
        // are settled.
        QCoreApplication::processEvents();
        UserMenuContent* content = menu.content();
        QList<QWidget*> controls;
        for (QAbstractButton* b : content->widget()->findChildren<QAbstractButton*>())
            controls << b;
        // A combo box is not a QAbstractButton, so it needs its own search.
        for (QComboBox* c : content->widget()->findChildren<QComboBox*>()) controls << c;
        // Guards against a pass without substance: with no controls found, the loop below would
        // check nothing.
        ASSERT_GE(controls.size(), 8);
        for (QWidget* control : controls) {
            if (!control->isVisibleTo(content->widget())) continue;
            // Zero margins scroll no further than needed, so a control may end up exactly at the
            // viewport's edge.
            content->ensureWidgetVisible(control, 0, 0);
            QCoreApplication::processEvents();
            // QRect's bottom is top + height - 1. In a viewport 556 high, a 32-pixel control at
            // top 524 has bottom 555 and just fits; at 525 it fails.
            const QRect shown(control->mapTo(content->viewport(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(shown.top() >= 0 && shown.bottom() < content->viewport()->height())
                << "window height " << windowHeight << ": "
                << (control->objectName() + " " +
                    (qobject_cast<QAbstractButton*>(control)
                         ? qobject_cast<QAbstractButton*>(control)->text()
                         : QString()))
                       .toStdString()
                << " at " << shown.left() << ".." << shown.right() << ", " << shown.top() << ".."
                << shown.bottom() << " of " << content->viewport()->width() << "x"
                << content->viewport()->height() << " (body " << content->widget()->height() << ")";
        }
    }
    qApp->setStyleSheet(QString());
}

TEST(UserMenu, AboutShowsTheVersionOrUnknown) {
    DeskoTest::application();
    QCoreApplication::setApplicationVersion(QString());
    {
        AboutBox box;
        EXPECT_EQ(box.body()->text(), "lan_user_menu_about_html");  // no catalogue: the key
        EXPECT_EQ(programVersion(), "unknown");
        // Closing the about box must not count as closing the last window, which could end the
        // program.
        EXPECT_FALSE(box.testAttribute(Qt::WA_QuitOnClose));
        EXPECT_TRUE(box.body()->openExternalLinks());
        keepStyledPicture(&box, "about.png");
    }
    DiagnosticsWindow failed(true);
    keepStyledPicture(&failed, "diagnostics-session-failed.png");
    // The version is read at each call, so a change made after the box was built shows up here.
    QCoreApplication::setApplicationVersion("3.2.1");
    EXPECT_EQ(programVersion(), "3.2.1");
    QCoreApplication::setApplicationVersion(QString());
}

// The test brand has no about picture: the text stands in the middle of
// the box, not under an empty band.
TEST(UserMenu, AboutWithoutABrandPictureCentresItsText) {
    DeskoTest::application();
    // Checks the precondition: with a picture present, the text would rightly sit lower.
    ASSERT_TRUE(QIcon(QStringLiteral(":/brand/about_logo.png"))
                    .pixmap(QSize(132, 60))
                    .isNull());
    AboutBox box;
    box.resize(540, 240);
    // Lays the box out without showing it; until then the label's geometry is not meaningful.
    box.layout()->activate();
    const QRect body = box.body()->geometry();
    // Half of 240 is 120, so the centre may lie from 101 to 139. An empty 60-pixel band above
    // would push it to about 150.
    EXPECT_LT(std::abs(body.center().y() - box.height() / 2), 20)
        << body.top() << "-" << body.bottom() << " in " << box.height();
    EXPECT_TRUE(box.body()->alignment() & Qt::AlignHCenter);
    keepStyledPicture(&box, "about-no-picture.png");
}

TEST(MoreSettings, PreferencesAreWrittenAtOnce) {
    DeskoTest::application();
    // Removes values left by earlier runs, so the checks below see the defaults.
    QSettings().clear();
    loadSounds();
    setBrandingOptions(ClientCore::Branding::BrandingOptions());
    MoreSettingsWindow window;
    PreferencesTab* tab = window.preferencesTab();
    ASSERT_NE(tab->autoStartBox(), nullptr);
    EXPECT_FALSE(tab->autoStartBox()->isChecked());
    EXPECT_TRUE(tab->taskbarBox()->isChecked());
    // The box was checked, so this is a real change; setting the same state again would emit no
    // toggled signal.
    tab->taskbarBox()->setChecked(false);
    EXPECT_EQ(QSettings().value("general/stayInTaskbar"), QVariant(false));
    // Inverts whatever the current state is, so the test does not depend on the default.
    tab->messageSoundBox()->setChecked(!tab->messageSoundBox()->isChecked());
    bool call, message, other;
    getSoundOptions(&call, &message, &other);
    EXPECT_EQ(message, tab->messageSoundBox()->isChecked());
    EXPECT_EQ(call, tab->callSoundBox()->isChecked());

    // Exactly one tab button stays checked.
    window.advancedClicked(true);
    EXPECT_TRUE(window.advancedButton()->isChecked());
    EXPECT_FALSE(window.preferencesButton()->isChecked());
    EXPECT_EQ(window.pages()->currentIndex(), 1);
    keepStyledPicture(&window, "more-settings-advanced.png");
    window.preferencesClicked(true);
    EXPECT_FALSE(window.advancedButton()->isChecked());
    EXPECT_TRUE(window.preferencesButton()->isChecked());
    EXPECT_EQ(window.pages()->currentIndex(), 0);
    keepStyledPicture(&window, "more-settings-preferences.png");
    deleteSounds();
}

TEST(MoreSettings, WithoutSignInTheSystemAndCallSoundRowsAreAbsent) {
    DeskoTest::application();
    ClientCore::Branding::BrandingOptions options;
    options.disallowSignIn = true;
    // Set before the tab is built. The rows are then not created at all, so their accessors give
    // null and callers must check for it.
    setBrandingOptions(options);
    PreferencesTab tab;
    EXPECT_EQ(tab.autoStartBox(), nullptr);
    EXPECT_EQ(tab.callSoundBox(), nullptr);
    EXPECT_NE(tab.messageSoundBox(), nullptr);
    EXPECT_NE(tab.otherSoundBox(), nullptr);
    setBrandingOptions(ClientCore::Branding::BrandingOptions());
}

TEST(MoreSettings, LanguageChoiceNeedsTwoCataloguesAndTheFirstEntryRemovesTheKey) {
    DeskoTest::application();
    QSettings().clear();
    QTemporaryDir folder;
    // Back where it was however the case ends: the folder goes with it.
    struct Restore {
        QString before = QDir::currentPath();
        // Declared after the temporary folder, so destroyed before it: the process leaves the
        // directory before it is deleted, which Windows would otherwise refuse.
        ~Restore() { QDir::setCurrent(before); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    // The files stay empty, so a catalogue is offered here on the strength of its name.
    auto catalogue = [&](const char* name) {
        QFile f(QDir(folder.path()).filePath(QString("desko_language_%1.qm").arg(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    catalogue("de_DE");
    {
        PreferencesTab one;
        EXPECT_FALSE(one.languageBox()->isVisibleTo(&one));
    }
    catalogue("en_US");
    catalogue("xx_NOPE");  // no such locale: never offered
    {
        PreferencesTab two;
        QComboBox* box = two.languageBox();
        // The first entry plus de_DE and en_US.
        ASSERT_EQ(box->count(), 3);
        EXPECT_TRUE(box->isVisibleTo(&two));
        EXPECT_EQ(box->currentIndex(), 0);  // opening writes nothing
        EXPECT_FALSE(QSettings().contains("general/language"));
        const int german = box->findData("de_DE");
        // findData gives -1 when nothing matches and 0 would be the first entry, so only a real
        // language passes.
        ASSERT_GT(german, 0);
        EXPECT_TRUE(box->itemText(german).endsWith("(de_DE)"));
        box->setCurrentIndex(german);
        EXPECT_EQ(QSettings().value("general/language").toString(), "de_DE");
        box->setCurrentIndex(0);
        EXPECT_FALSE(QSettings().contains("general/language"));
    }
}
