// One row of a contact editor's method section (or the section's add line):
// the address being typed, with the row's label box, which the editor puts
// in the row's label cell. It reports each change with the box's label and
// the trimmed text, and reports a row left empty. GUI thread.
#pragma once

#include <QString>

#include "clients/pc/ui/common_widgets.h"

class QLineEdit;

namespace Desko {
namespace Ui {

class ContactMethodBox;

class ContactLineEditor : public SolidBackgroundWidget {
    Q_OBJECT

public:
    // phone: the line takes only what a phone number may hold.
    ContactLineEditor(ContactMethodBox* methodBox, const QString& text, bool phone,
                      QWidget* parent = nullptr);

    // Emits clearAction() (the box goes back to its first label) and empties
    // the line.
    void clear();
    void setPlaceholderText(const QString& text);
    void setFocus();

    ContactMethodBox* methodBox() const { return m_methodBox; }
    QLineEdit* lineEdit() const { return m_lineEdit; }

signals:
    void textCleared(ContactLineEditor* line);
    void textEdited(QString label, QString address);
    void clearAction();

public slots:
    void myTextEdited(QString text);
    void myTextEditingFinished();

private:
    ContactMethodBox* m_methodBox;  // lives in the row's label cell
    QLineEdit* m_lineEdit;
};

}  // namespace Ui
}  // namespace Desko
