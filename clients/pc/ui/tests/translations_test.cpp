// Every key of the English catalogue has a text in each built catalogue, in
// the same context, and no catalogue leaves an entry unfinished.
#include <gtest/gtest.h>

#include <QFile>
#include <QTranslator>
#include <QXmlStreamReader>
#include <utility>
#include <vector>

#include "clients/pc/ui/tests/ui_test_support.h"

namespace {

struct Entry {
    QString context;
    QString key;
    bool unfinished;
};

// The messages of a source catalogue, with their contexts.
std::vector<Entry> readCatalogue(const QString& path) {
    std::vector<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            entry = Entry{context, xml.readElementText(), false};
        } else if (xml.name() == QLatin1String("translation")) {
            entry.unfinished =
                xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            if (xml.readElementText().isEmpty()) entry.unfinished = true;
            entries.push_back(entry);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return entries;
}

QString sourcePath(const char* locale) {
    return QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/translations/desko_language_%1.ts")
        .arg(QLatin1String(locale));
}

}  // namespace

TEST(Catalogues, EveryEnglishKeyIsTranslatedInEachLanguage) {
    DeskoTest::application();
    const std::vector<Entry> english = readCatalogue(sourcePath("en_US"));
    ASSERT_GT(english.size(), 100u);
    for (const char* locale : {"en_US", "de_DE", "fr_FR"}) {
        SCOPED_TRACE(locale);
        for (const Entry& e : readCatalogue(sourcePath(locale)))
            EXPECT_FALSE(e.unfinished) << e.context.toStdString() << " " << e.key.toStdString();
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_%1.qm")
                                        .arg(QLatin1String(locale))));
        int missing = 0;
        for (const Entry& e : english) {
            if (!e.key.startsWith(QLatin1String("lan_"))) continue;
            const QString text =
                translator.translate(e.context.toUtf8().constData(), e.key.toUtf8().constData());
            if (text.isEmpty() || text == e.key) {
                ++missing;
                ADD_FAILURE() << "untranslated: " << e.context.toStdString() << " "
                              << e.key.toStdString();
            }
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST(Catalogues, GermanAndFrenchDifferFromEnglishWhereWordsAreShown) {
    DeskoTest::application();
    QTranslator english, german, french;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    ASSERT_TRUE(german.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_de_DE.qm")));
    ASSERT_TRUE(french.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_fr_FR.qm")));
    const std::pair<const char*, const char*> samples[] = {
        {"Desko::Ui::SignInWidget", "lan_login_failed_authentication"},
        {"Desko::Ui::MainWindow", "lan_main_window_connection_lost"},
        {"Desko::Ui::LaunchLinks", "lan_link_switch_body"},
    };
    for (const auto& s : samples) {
        const QString en = english.translate(s.first, s.second);
        EXPECT_NE(german.translate(s.first, s.second), en) << s.second;
        EXPECT_NE(french.translate(s.first, s.second), en) << s.second;
    }
    // Place markers survive the translation.
    EXPECT_TRUE(german.translate("Desko::Ui::LaunchLinks", "lan_link_switch_body")
                    .contains(QLatin1String("%1")));
    EXPECT_TRUE(french.translate("Desko::Ui::LaunchLinks", "lan_link_switch_body")
                    .contains(QLatin1String("%1")));
}
