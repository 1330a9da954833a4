/*
 * Tests the program's start-up and desktop integration: the choice of translation catalogue, the
 * brand resource pack, style metrics, icon tinting, automatic start and the permissions of the
 * settings file. Locale, translators, current folder and registered resources are process-wide, so
 * the language and brand pack cases undo what they change. The language cases run in a scratch
 * folder, where catalogues are copied in under relative names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QResource>
#include <QSettings>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdlib>
#include <memory>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/desko_application.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "tools/test_support/scratch_folder.h"

using Desko::Ui::installTranslations;

namespace {

// Looks up one known key. Without a translator that holds it, translate() returns the key itself,
// which is how a case sees that nothing was loaded.
QString translated() {
    return QCoreApplication::translate("desko", "lan_device_name_pc");
}

// The catalogues lrelease built, copied into a working folder of the test's.
class LanguageChain : public ::testing::Test {
protected:
    // Moves into the scratch folder, where provide() then puts its files, and sets the default
    // locale to C so that a case can tell whether installTranslations() changed it.
    void SetUp() override {
        DeskoTest::application();
        m_scratch = std::make_unique<TestSupport::ScratchFolder>("desko-lang");
        ASSERT_TRUE(m_scratch->made());
        m_folder = QString::fromStdString(m_scratch->path());
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_folder);
        QLocale::setDefault(QLocale(QStringLiteral("C")));
    }
    // The current folder is put back before the scratch folder is released, so the process does
    // not stand in a folder that is being removed. The translator is taken out of the application
    // while the fixture still exists.
    void TearDown() override {
        QCoreApplication::removeTranslator(&m_translator);
        QDir::setCurrent(m_previous);
        m_scratch.reset();
        QLocale::setDefault(QLocale(QStringLiteral("C")));
    }
    // The target name is relative, so the copy lands in the folder SetUp() entered. A failed
    // ASSERT leaves this function only; the calling case goes on with the failure recorded.
    void provide(const char* locale) {
        QString name = QStringLiteral("desko_language_%1.qm").arg(locale);
        ASSERT_TRUE(QFile::copy(QStringLiteral(DESKO_CATALOGUE_DIR "/") + name, name)) << locale;
    }
    std::unique_ptr<TestSupport::ScratchFolder> m_scratch;
    QString m_folder;
    QString m_previous;
    QTranslator m_translator;
};

}  // namespace

TEST_F(LanguageChain, SettingsLanguageComesFirstAndBecomesTheDefaultLocale) {
    // Both catalogues are present, so only the order of preference can decide between them.
    provide("de_DE");
    provide("fr_FR");
    bool loaded = false;
    EXPECT_EQ(installTranslations(&m_translator, "de_DE", "fr_FR", &loaded), "de_DE");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(translated(), "Arbeitsplatzrechner");
    EXPECT_EQ(QLocale().name(), "de_DE");
}

TEST_F(LanguageChain, SystemLocaleWhenTheSettingsLanguageHasNoCatalogue) {
    provide("fr_FR");
    bool loaded = false;
    EXPECT_EQ(installTranslations(&m_translator, "xx_YY", "fr_FR", &loaded), "fr_FR");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(translated(), "Ordinateur de bureau");
    EXPECT_EQ(QLocale().name(), "C");  // the default locale is left alone
}

TEST_F(LanguageChain, EnglishLastAndKeysWhenNothingLoads) {
    // Neither argument below names English: the empty settings language and the unknown system
    // locale must both fall through to en_US.
    provide("en_US");
    bool loaded = false;
    EXPECT_EQ(installTranslations(&m_translator, "", "xx_YY", &loaded), "en_US");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(translated(), "Desktop computer");
    EXPECT_EQ(QLocale().name(), "en_US");
    // Otherwise the lookup at the end would still find the English text through this translator.
    QCoreApplication::removeTranslator(&m_translator);

    QFile::remove(QStringLiteral("desko_language_en_US.qm"));
    QTranslator none;
    // en_US is returned even with its file gone, so the flag, not the returned name, tells whether
    // a catalogue was loaded.
    EXPECT_EQ(installTranslations(&none, "xx_YY", "yy_ZZ", &loaded), "en_US");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(translated(), "lan_device_name_pc");
}

// The folder part is kept with its own kind of separator and the program's name is replaced, a
// suffix such as .exe included. Without a separator the result is a bare relative name.
TEST(BrandPack, PathIsBesideArgumentZero) {
    EXPECT_EQ(Desko::Ui::brandResourcePath("/opt/desko/bin/desko"),
              "/opt/desko/bin/desko_resources_brand.rcc");
    EXPECT_EQ(Desko::Ui::brandResourcePath("build\\pc\\desko.exe"),
              "build\\pc\\desko_resources_brand.rcc");
    EXPECT_EQ(Desko::Ui::brandResourcePath("desko"), "desko_resources_brand.rcc");
}

TEST(BrandPack, BuiltPackHoldsTheConfigurationIconAndCatalogues) {
    DeskoTest::application();
    Desko::Ui::registerBrandResource(DESKO_CATALOGUE_DIR "/desko");
    // Its catalogues would be found by the language cases that follow.
    struct Unregister {
        // Done in a destructor so that the pack is also unregistered when an ASSERT leaves the
        // case early.
        ~Unregister() {
            QResource::unregisterResource(Desko::Ui::brandResourcePath(DESKO_CATALOGUE_DIR "/desko"));
        }
    } unregister;
    // Read as start-up reads it; loadBranding itself reads once a process,
    // and a repeated run would see the options later cases set.
    QFile config(QStringLiteral(":/brand/config.xml"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray data = config.readAll();
    ClientCore::Branding::BrandingOptions options;
    ASSERT_TRUE(ClientCore::Branding::loadBrandingData(data.constData(),
                                                       static_cast<size_t>(data.size()), &options));
    EXPECT_TRUE(options.showConnectionAddress);
    ASSERT_EQ(options.forwardMangling.size(), 2u);
    // The two directions mirror each other: the bare name gains @localhost, and the reverse rule
    // takes it off again.
    EXPECT_EQ(ClientCore::Branding::mangleForward("alice", options, false), "alice@localhost");
    EXPECT_EQ(ClientCore::Branding::mangleReverse("alice@localhost", options), "alice");
    EXPECT_FALSE(QIcon(QStringLiteral(":/brand/icon.png")).isNull());
    // The sign-in window's logo and the tray icon while signed out: without
    // them the window shows a blank gap and the tray an empty icon.
    for (const char* image : {":/brand/login_logo.png", ":/brand/icon_disabled.png"}) {
        const QImage picture(QString::fromLatin1(image));
        EXPECT_FALSE(picture.isNull()) << image;
        EXPECT_GE(picture.width(), 32) << image;
    }
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/desko_language_de_DE.qm")));
}

TEST(BrandPack, MissingPackEndsTheProgram) {
    // A fresh copy of the program: a fork of one whose other threads hold
    // locks (the sign-in stack of an earlier case) may wait for ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeskoTest::application();
    // The call runs in a child process, which has to exit with EXIT_FAILURE and name
    // gotBrandResource on its error output; the test process itself lives on.
    EXPECT_EXIT(Desko::Ui::registerBrandResource("/nonexistent/desko"),
                ::testing::ExitedWithCode(EXIT_FAILURE), "gotBrandResource");
}

TEST(DeskoStyle, MetricsAndMenuItems) {
    DeskoTest::application();
    Desko::Ui::DeskoStyle style;
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), 20);
    QStyleOptionMenuItem option;
    // The expected item is 41 wider and 10 higher than the 41 by 21 contents passed in.
    EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuItem, &option, QSize(41, 21), nullptr),
              QSize(82, 31));
}

TEST(Tint, KeepsAlphaAndTakesTheColour) {
    DeskoTest::application();
    QImage image(2, 1, QImage::Format_ARGB32);
    // One opaque and one fully transparent pixel: the first must take the tint's colour, the
    // second must stay invisible.
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    QImage out = Desko::Ui::tintPixmap(QPixmap::fromImage(image), QColor(200, 100, 50)).toImage();
    // A pixmap may convert back to another image format; ARGB32 makes pixel() directly comparable
    // with qRgba().
    out = out.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(out.pixel(0, 0), qRgba(200, 100, 50, 255));
    // Only alpha is compared, since the colour of a fully transparent pixel need not survive the
    // trip through a pixmap.
    EXPECT_EQ(qAlpha(out.pixel(1, 0)), 0);
}

TEST(AutoStart, EntryOrCopyAndTheirRemoval) {
    DeskoTest::application();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The space and the dollar sign in the path put the quoting of the Exec line to the test.
    const QString target = folder.path() + QStringLiteral("/bin dir/de$ko");
    QDir().mkpath(folder.path() + QStringLiteral("/bin dir"));
    {
        QFile program(target);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("program");
    }
    const QString autostart = folder.path() + QStringLiteral("/autostart");
    // With true the second argument is the folder that receives a desktop entry; with false,
    // further down, it is the destination file itself. The autostart folder is not made here, so
    // the code under test has to create it.
    Desko::Ui::configureAutoStart(target.toLocal8Bit().constData(),
                                  autostart.toLocal8Bit().constData(), true);
    Desko::Ui::setAutoStart(true);
    QFile entry(autostart + QStringLiteral("/deskotest.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // Two levels of escaping: the quoted argument needs a backslash before the dollar sign, and
    // the entry's string value doubles that backslash. The name de$ko therefore stands in the file
    // with two backslashes before the dollar sign.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + folder.path() +
                              QStringLiteral("/bin dir/de\\\\$ko\"\n")))
        << text.toStdString();
    Desko::Ui::setAutoStart(false);
    EXPECT_FALSE(entry.exists());

    // After --shortcut= the named file itself is copied to the destination.
    const QString copy = folder.path() + QStringLiteral("/copied");
    Desko::Ui::configureAutoStart(target.toLocal8Bit().constData(), copy.toLocal8Bit().constData(),
                                  false);
    Desko::Ui::setAutoStart(true);
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "program");
    copied.close();
    Desko::Ui::setAutoStart(false);
    EXPECT_FALSE(copied.exists());

    // The copy was removed just before, so a file found afterwards could only come from this call
    // with an empty target.
    Desko::Ui::configureAutoStart("", copy.toLocal8Bit().constData(), false);
    Desko::Ui::setAutoStart(true);  // no target: nothing happens
    EXPECT_FALSE(copied.exists());
}

// The settings name the user's address and server: the file is the user's
// alone, whether new or left readable by others, also after the settings
// are written again.
TEST(SettingsFile, IsReadableByTheUserOnlyAndStaysSo) {
    DeskoTest::application();
    // chmod() and stat() need the file name in its native byte encoding.
    const QByteArray path = QFile::encodeName(QSettings().fileName());
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing 0644 file" : "no file");
        QFile::remove(QString::fromLocal8Bit(path));
        if (existing) {
            QDir().mkpath(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
            QFile file(QString::fromLocal8Bit(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            // Set explicitly, because the mode of a newly created file depends on the process's
            // umask.
            ASSERT_EQ(0, chmod(path.constData(), 0644));
        }
        // Called before the values are written. The mode is checked only after sync(), as
        // QSettings may replace the file when it saves and so lose permissions set on the old one.
        ASSERT_TRUE(Desko::Ui::keepSettingsPrivate());
        {
            QSettings settings;
            settings.setValue(QStringLiteral("xmpp/jid"), QStringLiteral("alice@example.test"));
            settings.sync();
            EXPECT_EQ(settings.status(), QSettings::NoError);
        }
        struct stat info {};
        ASSERT_EQ(0, stat(path.constData(), &info));
        // The mask drops the file type but keeps the set-id and sticky bits, so these have to be
        // clear as well.
        EXPECT_EQ(0600u, info.st_mode & 07777u);
        EXPECT_EQ(QSettings().value(QStringLiteral("xmpp/jid")).toString(), "alice@example.test");
    }
    // The settings belong to the test application as a whole; later cases must not find this
    // address in them.
    QSettings().clear();
}
