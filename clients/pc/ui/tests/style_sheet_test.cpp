#include <gtest/gtest.h>

#include <QFile>
#include <fstream>
#include <sstream>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using ClientCore::Branding::BrandingOptions;
using ClientCore::Branding::Colour;
using Desko::Ui::appendColour;
using Desko::Ui::loginStyleSheet;

namespace {

BrandingOptions demoBrand() {
    std::string path = std::string(DESKO_SOURCE_DIR) + "/clients/pc/brand/config.xml";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    BrandingOptions options;
    EXPECT_TRUE(ClientCore::Branding::loadBrandingData(xml.data(), xml.size(), &options)) << path;
    return options;
}

QString colour(const Colour& stops) {
    QString text = QStringLiteral("<");
    appendColour(text, stops);
    return text;
}

}  // namespace

TEST(StyleSheet, ColourValues) {
    EXPECT_EQ(colour({}), "<");
    EXPECT_EQ(colour({{0, 0, 0x00ff0a}}), "<#00ff0a");
    EXPECT_EQ(colour({{0, 0, 0xFFABCDEF}}), "<#abcdef");
    EXPECT_EQ(colour({{0, 0, 0x7C8995}, {0, 1, 0x5C6571}}),
              "<qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #7c8995, stop: 1 #5c6571)");
    EXPECT_EQ(colour({{0.25f, 0, 1}, {0.5f, 0.333333343f, 2}, {1, 1, 3}}),
              "<qlineargradient(x1: 0.25, y1: 0, x2: 0.5, y2: 0.333333, x3: 1, y3: 1, "
              "stop: 0 #000001, stop: 1 #000002, stop: 2 #000003)");
}

// The demo brand's rules, as the application sets them.
TEST(StyleSheet, GoldenTextOfTheDemoBrand) {
    const QString expected = QStringLiteral(
        ".Desko--Ui--LoginWidget { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
        "stop: 0 #1f6fb0, stop: 1 #124e78); color: #ffffff; }\n"
        ".Desko--Ui--ConnectButton QLabel { color: #ffffff; }\n"
        "Desko--Ui--LoginOptionButton { background-color: transparent; border: none; "
        "font-weight: normal; font-size: 16px; color: #ffffff; padding: 12px; text-align: left; }\n"
        "Desko--Ui--LoginWidget QLabel#titleLabel { font-weight: bold; font-size: 16px; color: "
        "#ffffff; padding: 16px; text-align: center; }\n"
        "Desko--Ui--LoginWidget QLabel { font-size: 13px; color: #ffffff; }\n"
        "Desko--Ui--LoginWidget QLineEdit { background-color: rgba(0,0,0,40); color: #ffffff; "
        "font-size: 15px; font-weight: normal; border: 1px solid rgba(0,0,0,30); border-radius: "
        "4px; min-height: 32px; min-width: 256px; padding-left: 8px; }\n"
        "Desko--Ui--LoginWidget QCheckBox { color: #ffffff; font-size: 13px; font-weight: normal; "
        "}\n"
        "Desko--Ui--LoginWidget QPushButton#backButton { background-color: #124e78; border: none; "
        "border-top: 1px solid #0e3e60; font-weight: normal; font-size: 16px; color: #ffffff; "
        "padding: 16px; }\n"
        "Desko--Ui--LoginWidget QLabel#failureLabel { font-size: 12px; padding-left: 24px; "
        "padding-right: 24px; color: #ffd2cf; }\n"
        ".Desko--Ui--HomeScreenMenuBar { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, "
        "y2: 1, stop: 0 #7c8995, stop: 1 #5c6571); color: #ffffff; }\n");
    EXPECT_EQ(loginStyleSheet(demoBrand()), expected);
}

TEST(StyleSheet, OptionalAndMissingColoursLeaveTheirRulesOut) {
    BrandingOptions options = demoBrand();
    options.styles.backButton = {};
    options.styles.errorMessage = {};
    QString sheet = loginStyleSheet(options);
    EXPECT_FALSE(sheet.contains("backButton"));
    EXPECT_FALSE(sheet.contains("failureLabel"));
    EXPECT_EQ(sheet.count('\n'), 8);

    // A brand without sign-in colours gets no rule with an empty value.
    BrandingOptions bare;
    const char xml[] = "<brandingConfiguration/>";
    ASSERT_TRUE(ClientCore::Branding::loadBrandingData(xml, sizeof xml - 1, &bare));
    QString bareSheet = loginStyleSheet(bare);
    EXPECT_EQ(bareSheet,
              ".Desko--Ui--HomeScreenMenuBar { background-color: qlineargradient(x1: 0, y1: 0, "
              "x2: 0, y2: 1, stop: 0 #7c8995, stop: 1 #5c6571); color: #ffffff; }\n");
    EXPECT_FALSE(bareSheet.contains(": ;"));
}

TEST(StyleSheet, ApplicationSheetIsTheCommonSheetThenTheBrandRules) {
    DeskoTest::application();
    QFile common(QStringLiteral(":/qss/commonStyle.qss"));
    ASSERT_TRUE(common.open(QIODevice::ReadOnly));
    QString commonText = QString::fromUtf8(common.readAll());
    EXPECT_TRUE(commonText.contains(".QMenu "));
    BrandingOptions options = demoBrand();
    EXPECT_EQ(Desko::Ui::applicationStyleSheet(options), commonText + loginStyleSheet(options));
}
