// The passcode fields' validator: a conference passcode is decimal digits
// (any script's), nothing else; the empty text is acceptable while typing.
// Used by the starting-call window and the group editor. GUI thread.
#pragma once

#include <QValidator>

namespace Desko {
namespace Ui {

class PassCodeValidator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString& text, int& position) const override;
};

}  // namespace Ui
}  // namespace Desko
