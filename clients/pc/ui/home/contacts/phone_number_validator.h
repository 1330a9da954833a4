// The phone rows' validator: a phone number is digits, spaces and the signs
// # ( ) * - . with one optional '+' in front; anything else is refused while
// typing. There is no intermediate state. GUI thread.
#pragma once

#include <QValidator>

namespace Desko {
namespace Ui {

class PhoneNumberValidator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString& text, int& position) const override;
};

}  // namespace Ui
}  // namespace Desko
