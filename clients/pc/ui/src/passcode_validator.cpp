/*
 * Accepts text made up solely of decimal digits, ASCII or from another script, and rejects
 * anything else outright; empty text passes.
 */
#include "clients/pc/ui/passcode_validator.h"

namespace Desko {
namespace Ui {

QValidator::State PassCodeValidator::validate(QString& text, int& position) const {
    (void)position;
    for (const QChar unit : text) {
        const ushort u = unit.unicode();
        if (u >= '0' && u <= '9') continue;
        if (u >= 128 && unit.category() == QChar::Number_DecimalDigit) continue;
        return Invalid;
    }
    return Acceptable;
}

}  // namespace Ui
}  // namespace Desko
