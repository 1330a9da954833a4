/*
 * Checks the style sheets built from a brand's colours, first as text and then as pixels. The text
 * tests load a brand from XML and compare the generated rules with exact strings. The pixel tests
 * apply the whole sheet to the application, grab the sign-in window or a dialog over it, and
 * measure the contrast between the ink in an area and its background. That catches a rule which is
 * present in the sheet but loses to another one. The brand and the sheet are global to the
 * process, so the fixture sets them before it builds a window and resets them afterwards.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/dialogs.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/sign_in_widget.h"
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
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns one. On failure the caller goes on with whatever options holds, and
    // the path is printed.
    EXPECT_TRUE(ClientCore::Branding::loadBrandingData(xml.data(), xml.size(), &options)) << path;
    return options;
}

QString colour(const Colour& stops) {
    // The leading "<" shows that appendColour() adds to the text it is given and does not replace
    // it.
    QString text = QStringLiteral("<");
    appendColour(text, stops);
    return text;
}

}  // namespace

TEST(StyleSheet, ColourValues) {
    // No stops append nothing at all, which leaves it to the caller to drop a rule without a
    // colour.
    EXPECT_EQ(colour({}), "<");
    EXPECT_EQ(colour({{0, 0, 0x00ff0a}}), "<#00ff0a");
    // The top byte is ignored: 0xFFABCDEF gives #abcdef. The case before it shows that leading
    // zeros are kept, so a colour has six digits.
    EXPECT_EQ(colour({{0, 0, 0xFFABCDEF}}), "<#abcdef");
    EXPECT_EQ(colour({{0, 0, 0x7C8995}, {0, 1, 0x5C6571}}),
              "<qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #7c8995, stop: 1 #5c6571)");
    // Coordinates are written with up to six significant digits: 0.333333343 becomes 0.333333, and
    // whole numbers get no decimal point.
    EXPECT_EQ(colour({{0.25f, 0, 1}, {0.5f, 0.333333343f, 2}, {1, 1, 3}}),
              "<qlineargradient(x1: 0.25, y1: 0, x2: 0.5, y2: 0.333333, x3: 1, y3: 1, "
              "stop: 0 #000001, stop: 1 #000002, stop: 2 #000003)");
}

// The demo brand's rules, as the application sets them.
TEST(StyleSheet, GoldenTextOfTheDemoBrand) {
    // Compared character by character, so a change to the order of the rules, their spacing or the
    // brand's config.xml has to be repeated here. In Qt's selectors "--" stands for "::", and a
    // leading dot matches the class itself without its subclasses.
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
    // One rule per line: the full sheet has ten, and the two emptied colours take one each.
    EXPECT_EQ(sheet.count('\n'), 8);

    // A brand without sign-in colours gets no rule with an empty value.
    BrandingOptions bare;
    const char xml[] = "<brandingConfiguration/>";
    // The length leaves out the literal's terminating zero, which is not part of the XML.
    ASSERT_TRUE(ClientCore::Branding::loadBrandingData(xml, sizeof xml - 1, &bare));
    QString bareSheet = loginStyleSheet(bare);
    // The menu bar rule stays even though the XML names no colours, so its gradient has a default,
    // the same one the demo brand shows.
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
    // The order matters: of two rules with equal specificity Qt applies the later one, so the
    // brand's rules have to follow the common ones.
    EXPECT_EQ(Desko::Ui::applicationStyleSheet(options), commonText + loginStyleSheet(options));
}

namespace {

// WCAG relative luminance and contrast ratio (1 = the same, 21 = black on
// white).
double luminance(QRgb colour) {
    // Undoes the sRGB curve for one channel. Values up to 10 take the linear branch (10 / 255 =
    // 0.0392); from 11 on the power applies.
    const auto channel = [](int value) {
        const double s = value / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter. The 0.05 also keeps
    // black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far the strongest ink in area stands out from its most common
// colour, the background the text is drawn on.
double legibility(const QImage& picture, const QRect& area) {
    // Pixels are counted per colour with alpha forced to opaque, so that two pixels differing in
    // alpha alone count as one colour.
    QHash<QRgb, int> counts;
    // Clipped to the picture, because pixel() must not be asked for a point outside it. An area
    // wholly outside leaves no counts, and the result is then 1.0, which fails the tests'
    // threshold.
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Starts at the contrast of a colour with itself. The maximum picks the core of the strokes
    // over their paler smoothed edges, but one stray pixel can decide it too, so callers must keep
    // frames and icons out of the area.
    double best = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        best = std::max(best, contrast(background, it.key()));
    return best;
}

// The sign-in window with the demo brand's sheet, as the program sets it.
class SignInColours : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        Desko::Ui::setBrandingOptions(demoBrand());
        qApp->setStyleSheet(Desko::Ui::applicationStyleSheet(demoBrand()));
        // Built after the brand and the sheet are in place, so the window is created under both.
        m_login = new Desko::Ui::LoginWidget(false);
        m_login->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The window goes first, while its sheet and brand still stand; the resets after it keep
        // the demo brand out of later tests.
        delete m_login;
        qApp->setStyleSheet(QString());
        Desko::Ui::setBrandingOptions(BrandingOptions());
    }
    double legibilityOf(QWidget* widget, const QRect& area) {
        // Lets pending layout and style changes take effect before the picture is taken.
        QCoreApplication::processEvents();
        // The whole window is grabbed and not just the widget, since a transparent label has its
        // background painted by a parent. The area is then moved from the widget's coordinates to
        // the window's.
        const QImage picture = m_login->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return legibility(picture, area.translated(widget->mapTo(m_login, QPoint(0, 0))));
    }
    // The inset cuts off the frame, whose colour could pass for ink. Labels are measured with 0.
    double legibilityOf(QWidget* widget, int inset = 3) {
        return legibilityOf(widget, widget->rect().adjusted(inset, inset, -inset, -inset));
    }

    Desko::Ui::LoginWidget* m_login = nullptr;
};

// On a white page this allows ink up to a luminance of 0.30, as 1.05 / (0.30 + 0.05) = 3.
constexpr double kLegible = 3.0;

}  // namespace

// Each text of the sign-in window stands out from what it is drawn on: the
// common sheet's generic rules must not outrank the brand's colours.
TEST_F(SignInColours, EveryTextOfTheSignInWindowIsLegible) {
    auto* options = m_login->findChild<Desko::Ui::LoginOptionButton*>();
    ASSERT_NE(options, nullptr);
    // The last 32 pixels on the right are left out, so that nothing drawn there can stand in for
    // the text.
    EXPECT_GE(legibilityOf(options, options->rect().adjusted(3, 3, -32, -3)), kLegible)
        << "option button";

    m_login->joinCallPressed();
    auto* instructions = m_login->findChild<QLabel*>(QStringLiteral("joinCallInstructions"));
    ASSERT_NE(instructions, nullptr);
    EXPECT_GE(legibilityOf(instructions, 0), kLegible) << "join instructions";

    m_login->signInPressed();
    Desko::Ui::SignInWidget* form = m_login->signInPage();
    ASSERT_NE(form, nullptr);
    QLineEdit* address = form->addressField();
    QLineEdit* password = form->passwordField();
    // Placeholders first, then typed text and the password's dots (no caret:
    // the ink measured is the text's own).
    m_login->setFocus();
    // Both fields lose the focus, as the caret of a focused field would be measured as ink even if
    // the placeholder were invisible.
    address->clearFocus();
    password->clearFocus();
    EXPECT_GE(legibilityOf(address), kLegible) << "address placeholder";
    EXPECT_GE(legibilityOf(password), kLegible) << "password placeholder";
    // A placeholder is told apart from typed text.
    EXPECT_NE(address->palette().color(QPalette::PlaceholderText),
              address->palette().color(QPalette::Text));
    address->setText(QStringLiteral("alice@example.test"));
    password->setText(QStringLiteral("secret"));
    EXPECT_GE(legibilityOf(address), kLegible) << "typed address";
    EXPECT_GE(legibilityOf(password), kLegible) << "password dots";
    // The address field must not simply repeat its base colour as text.
    EXPECT_NE(address->palette().color(QPalette::Text), address->palette().color(QPalette::Base));

    QCheckBox* remember = form->rememberBox();
    ASSERT_NE(remember, nullptr);
    QStyleOptionButton box;
    box.initFrom(remember);
    // The contents rectangle leaves out the indicator, whose outline could pass the check in place
    // of the text.
    const QRect text =
        remember->style()->subElementRect(QStyle::SE_CheckBoxContents, &box, remember);
    EXPECT_GE(legibilityOf(remember, text), kLegible) << "remember box";

    Desko::Ui::ConnectButton* button = form->connectButton();
    ASSERT_NE(button, nullptr);
    // The button's caption is a QLabel inside it, which is what the brand's
    // ".Desko--Ui--ConnectButton QLabel" rule colours.
    auto* label = button->findChild<QLabel*>(QStringLiteral("signIn"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(legibilityOf(label, 0), kLegible) << "sign-in button";
    form->enableControls(false, false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_GE(legibilityOf(label, 0), kLegible) << "waiting button";
}

// A dialog over the sign-in window is its child: the window's white texts
// must not reach the dialog's white page.
TEST_F(SignInColours, DialogOverTheSignInWindowKeepsItsOwnColours) {
    // As a child of the login window the dialog falls under descendant selectors such as
    // "Desko--Ui--LoginWidget QLabel". It lives on the stack and so is destroyed, leaving its
    // parent's child list, before TearDown deletes m_login.
    Desko::Ui::BadCertificateDialog dialog(static_cast<Ssl::hostnameValidationResult>(0),
                                           static_cast<Ssl::certificateStatus>(14), m_login);
    dialog.show();
    QCoreApplication::processEvents();
    // The dialog is a window of its own and does not appear in a grab of m_login, so
    // legibilityOf() cannot be used here.
    const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("dialogCheckbox"));
    ASSERT_NE(box, nullptr);
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    EXPECT_GE(legibility(picture, text.translated(box->mapTo(&dialog, QPoint(0, 0)))), kLegible);
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // A label without text has no ink: its contrast would be 1.0 and fail.
        if (label->text().isEmpty()) continue;
        EXPECT_GE(legibility(picture, QRect(label->mapTo(&dialog, QPoint(0, 0)), label->size())),
                  kLegible)
            << label->text().toStdString();
    }
}
