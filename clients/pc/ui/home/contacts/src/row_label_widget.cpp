/*
 * Lays out two optional widgets in a row with a wide stretch between them, and asks for a width of
 * at least 200.
 */
#include "clients/pc/ui/home/contacts/row_label_widget.h"

#include <QHBoxLayout>
#include <algorithm>

namespace Desko {
namespace Ui {

RowLabelWidget::RowLabelWidget(QWidget* first, QWidget* second, QWidget* parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_first(first), m_second(second) {
    m_layout->setContentsMargins(0, 4, 0, 4);
    if (m_first) m_layout->addWidget(m_first, 1);
    m_layout->addStretch(100);
    if (m_second) m_layout->addWidget(m_second, 2);
}

void RowLabelWidget::setSecond(QWidget* widget) {
    // Deleting the old widget also takes it out of the layout; a null widget leaves the place
    // empty.
    delete m_second;
    m_second = widget;
    if (m_second) m_layout->addWidget(m_second, 2);
}

QSize RowLabelWidget::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), 200));
    return hint;
}

}  // namespace Ui
}  // namespace Desko
