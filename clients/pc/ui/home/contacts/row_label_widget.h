// The label cell of a contact form row: up to two widgets side by side (a
// title and, say, a label box or a method's label), the first on the left,
// the second pushed to the right. GUI thread.
#pragma once

#include <QWidget>

class QHBoxLayout;

namespace Desko {
namespace Ui {

class RowLabelWidget : public QWidget {
    Q_OBJECT

public:
    // Either widget may be null; both become children of the cell.
    RowLabelWidget(QWidget* first, QWidget* second, QWidget* parent = nullptr);

    // The old second widget is deleted; widget (may be null) takes its place.
    void setSecond(QWidget* widget);
    QWidget* first() const { return m_first; }
    QWidget* second() const { return m_second; }
    // At least 200 pixels wide, so that the form's label column lines up.
    QSize sizeHint() const override;

private:
    QHBoxLayout* m_layout;
    QWidget* m_first;   // child of the cell, or null
    QWidget* m_second;  // child of the cell, or null
};

}  // namespace Ui
}  // namespace Desko
