/*
 * Lets a phone field take digits, spaces and # ( ) * - . anywhere, but + only in front.
 */
#include "clients/pc/ui/home/contacts/phone_number_validator.h"

namespace Desko {
namespace Ui {

QValidator::State PhoneNumberValidator::validate(QString& text, int& position) const {
    (void)position;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        const bool allowed = (c >= '0' && c <= '9') || c == ' ' || c == '#' || c == '(' ||
                             c == ')' || c == '*' || c == '-' || c == '.' || (c == '+' && i == 0);
        if (!allowed) return Invalid;
    }
    // Empty text passes too, so the field can be cleared; "1+5" fails at index 1.
    return Acceptable;
}

}  // namespace Ui
}  // namespace Desko
