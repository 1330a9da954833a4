/*
 * Builds Qt style sheet text from a brand's colours. appendColour turns a colour list into a plain
 * colour or a gradient, loginStyleSheet places those texts into rules for the sign-in screen and
 * the home menu bar, and applicationStyleSheet puts the common sheet in front. An empty colour
 * list yields empty text, which is how the rule builders detect that a brand leaves a colour out.
 */
#include "clients/pc/ui/style_sheet.h"

#include <QFile>

#include "clients/pc/ui/desko_ui.h"

namespace Desko {
namespace Ui {

namespace {

// Drops the top eight bits and pads to six digits: 0xFF00FF1A becomes "#00ff1a". Without the
// padding, small values would give too few digits.
QString hexColour(uint32_t colour) {
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// QString::number ignores the user's locale, so the decimal separator is a point, as style sheets
// need.
QString number(float value) {
    return QString::number(static_cast<double>(value), 'g', 6);
}

QString colourText(const ClientCore::Branding::Colour& colour) {
    QString text;
    appendColour(text, colour);
    return text;
}

}  // namespace

// Appends to the text and leaves it untouched for an empty list. Two entries, (0, 0) with 0x112233
// and (0, 1) with 0x445566, give "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #112233,
// stop: 1 #445566)".
void appendColour(QString& text, const ClientCore::Branding::Colour& colour) {
    if (colour.empty()) return;
    if (colour.size() == 1) {
        text += hexColour(colour[0].colour);
        return;
    }
    text += QStringLiteral("qlineargradient(");
    for (size_t i = 0; i < colour.size(); ++i) {
        if (i) text += QStringLiteral(", ");
        // Points are numbered from 1, and the first arg call fills both places marked %1.
        text += QStringLiteral("x%1: %2, y%1: %3")
                    .arg(i + 1)
                    .arg(number(colour[i].x))
                    .arg(number(colour[i].y));
    }
    for (size_t k = 0; k < colour.size(); ++k) {
        text += QStringLiteral(", stop: %1 %2").arg(k).arg(hexColour(colour[k].colour));
    }
    text += QStringLiteral(")");
}

QString loginStyleSheet(const ClientCore::Branding::BrandingOptions& options) {
    const auto& styles = options.styles;
    const QString loginForeground = colourText(styles.login.foreground);
    const QString loginBackground = colourText(styles.login.background);
    QString sheet;
    // A brand without the sign-in colours keeps the common sheet's look there
    // rather than getting rules with empty values.
    if (!loginForeground.isEmpty() && !loginBackground.isEmpty()) {
        // In Qt selectors "--" stands for the "::" of a namespace, and the leading dot matches
        // this exact class, not its subclasses. Renaming the class or its namespace would silently
        // disable the rule.
        sheet += QStringLiteral(".Desko--Ui--LoginWidget ") +
                 QStringLiteral("{ background-color: ") + loginBackground +
                 QStringLiteral("; color: ") + loginForeground + QStringLiteral("; }") +
                 QStringLiteral("\n");
    }
    if (!loginForeground.isEmpty()) {
        sheet += QStringLiteral(".Desko--Ui--ConnectButton QLabel { color: ") + loginForeground +
                 QStringLiteral("; }\n");
        sheet += QStringLiteral(
                     "Desko--Ui--LoginOptionButton { background-color: transparent; border: "
                     "none; font-weight: normal; font-size: 16px; color: ") +
                 loginForeground + QStringLiteral("; padding: 12px; text-align: left; }\n");
        // The object name makes this selector more specific than the plain QLabel rule below, so
        // the title keeps 16px although the 13px rule comes later.
        sheet += QStringLiteral(
                     "Desko--Ui--LoginWidget QLabel#titleLabel { font-weight: bold; font-size: "
                     "16px; color: ") +
                 loginForeground + QStringLiteral("; padding: 16px; text-align: center; }\n");
        sheet += QStringLiteral("Desko--Ui--LoginWidget QLabel { font-size: 13px; color: ") +
                 loginForeground + QStringLiteral("; }\n");
        sheet += QStringLiteral(
                     "Desko--Ui--LoginWidget QLineEdit { background-color: rgba(0,0,0,40); "
                     "color: ") +
                 loginForeground +
                 QStringLiteral(
                     "; font-size: 15px; font-weight: normal; border: 1px solid rgba(0,0,0,30); "
                     "border-radius: 4px; min-height: 32px; min-width: 256px; padding-left: "
                     "8px; }\n");
        sheet += QStringLiteral("Desko--Ui--LoginWidget QCheckBox { color: ") + loginForeground +
                 QStringLiteral("; font-size: 13px; font-weight: normal; }\n");
    }
    if (!styles.backButton.background.empty()) {
        sheet +=
            QStringLiteral("Desko--Ui--LoginWidget QPushButton#backButton { background-color: ") +
            colourText(styles.backButton.background) +
            QStringLiteral("; border: none; border-top: 1px solid ") +
            colourText(styles.backButton.border) +
            QStringLiteral("; font-weight: normal; font-size: 16px; color: ") +
            colourText(styles.backButton.foreground) + QStringLiteral("; padding: 16px; }\n");
    }
    if (!styles.errorMessage.foreground.empty()) {
        // Again the object name outranks the general QLabel rule, so the failure text keeps its
        // own size and colour.
        sheet += QStringLiteral(
                     "Desko--Ui--LoginWidget QLabel#failureLabel { font-size: 12px; "
                     "padding-left: 24px; padding-right: 24px; color: ") +
                 colourText(styles.errorMessage.foreground) + QStringLiteral("; }\n");
    }
    const QString toolbarBackground = colourText(styles.toolbar.background);
    const QString toolbarForeground = colourText(styles.toolbar.foreground);
    // Both colours are needed; with one missing, the menu bar gets no rule from here.
    if (!toolbarBackground.isEmpty() && !toolbarForeground.isEmpty()) {
        sheet += QStringLiteral(".Desko--Ui--HomeScreenMenuBar ") +
                 QStringLiteral("{ background-color: ") + toolbarBackground +
                 QStringLiteral("; color: ") + toolbarForeground + QStringLiteral("; }") +
                 QStringLiteral("\n");
    }
    return sheet;
}

// Uses the branding options in force at the time of the call; a later change of brand needs a new
// sheet.
QString loginStyleSheet() {
    return loginStyleSheet(brandingOptions());
}

QString applicationStyleSheet(const ClientCore::Branding::BrandingOptions& options) {
    QString sheet;
    QFile common(QStringLiteral(":/qss/commonStyle.qss"));
    if (common.open(QIODevice::ReadOnly)) {
        QByteArray bytes = common.readAll();
        // Cuts the text at the first zero byte, so that nothing after it reaches the style sheet
        // parser.
        int end = bytes.indexOf('\0');
        if (end >= 0) bytes.truncate(end);
        sheet = QString::fromUtf8(bytes);
    }
    // Brand rules come last because, between equally specific selectors, the later one wins. If
    // the common sheet can't be opened, the brand rules are returned alone.
    return sheet + loginStyleSheet(options);
}

}  // namespace Ui
}  // namespace Desko
