// The application style sheet: the common sheet from the resources followed
// by rules built from the brand's colours. GUI thread.
#pragma once

#include <QString>

#include "client_core/branding/branding.h"

namespace Desko {
namespace Ui {

// Appends a colour's style-sheet value: "#rrggbb" for one stop, a
// "qlineargradient(...)" for several, nothing for none.
void appendColour(QString& text, const ClientCore::Branding::Colour& colour);

// The brand rules for the sign-in page and the home screen's menu bar. A
// rule whose colour the brand does not give is left out.
QString loginStyleSheet(const ClientCore::Branding::BrandingOptions& options);
QString loginStyleSheet();  // with the global branding options

// ":/qss/commonStyle.qss" (up to a NUL) followed by the brand rules.
QString applicationStyleSheet(const ClientCore::Branding::BrandingOptions& options);

}  // namespace Ui
}  // namespace Desko
