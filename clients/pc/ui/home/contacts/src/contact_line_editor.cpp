/*
 * Wraps one text field, tied to an optional label box, and reports edits to its owner. Typing goes
 * out with the box's label and the trimmed text; a field left blank reports itself, and clearing
 * the line also puts the box back to its default label.
 */
#include "clients/pc/ui/home/contacts/contact_line_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include "clients/pc/ui/home/contacts/contact_method_box.h"
#include "clients/pc/ui/home/contacts/phone_number_validator.h"

namespace Desko {
namespace Ui {

ContactLineEditor::ContactLineEditor(ContactMethodBox* methodBox, const QString& text, bool phone,
                                     QWidget* parent)
    : SolidBackgroundWidget(parent), m_methodBox(methodBox), m_lineEdit(new QLineEdit(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    m_lineEdit->setMaximumSize(256, 32);
    // The validator turns away typed characters; setText below keeps a stored number whole,
    // whatever it holds.
    if (phone) m_lineEdit->setValidator(new PhoneNumberValidator(m_lineEdit));
    m_lineEdit->setText(text);
    // textEdited fires for typing but not for setText or clear(), so filling or emptying the line
    // from code reports no edit.
    connect(m_lineEdit, &QLineEdit::textEdited, this, &ContactLineEditor::myTextEdited);
    connect(m_lineEdit, &QLineEdit::editingFinished, this,
            &ContactLineEditor::myTextEditingFinished);
    if (m_methodBox)
        connect(this, &ContactLineEditor::clearAction, m_methodBox,
                &ContactMethodBox::setToDefaultAction);
}

void ContactLineEditor::clear() {
    emit clearAction();
    m_lineEdit->clear();
}

void ContactLineEditor::setPlaceholderText(const QString& text) {
    m_lineEdit->setPlaceholderText(text);
}

void ContactLineEditor::setFocus() {
    m_lineEdit->setFocus(Qt::OtherFocusReason);
}

void ContactLineEditor::myTextEdited(QString text) {
    emit textEdited(m_methodBox ? m_methodBox->label() : QString(), text.trimmed());
}

void ContactLineEditor::myTextEditingFinished() {
    // Blank counts as empty: a field holding two spaces is reported too.
    if (m_lineEdit->text().trimmed().isEmpty()) emit textCleared(this);
}

}  // namespace Ui
}  // namespace Desko
