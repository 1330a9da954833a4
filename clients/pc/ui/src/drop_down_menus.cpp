#include "clients/pc/ui/drop_down_menus.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QToolButton>
#include <QWidgetAction>

namespace Desko {
namespace Ui {

void MagicMenuWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Alt) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SlightlyDroopyMenu::showEvent(QShowEvent* event) {
    QMenu::showEvent(event);
    move(pos() + QPoint(0, 8));
}

MagicMenu::MagicMenu(MagicMenuWidget* content, QToolButton* anchor, QWidget* parent)
    : SlightlyDroopyMenu(parent), m_anchor(anchor) {
    setContent(content);
}

void MagicMenu::setContent(MagicMenuWidget* content) {
    if (content == m_content) return;
    if (m_content) {
        disconnect(m_content, nullptr, this, nullptr);
        disconnect(this, nullptr, m_content, nullptr);
    }
    // The old widget action takes the old content with it, after the slot
    // that replaced it (often one of the content's own) has returned.
    for (QAction* old : actions()) {
        removeAction(old);
        old->deleteLater();
    }
    m_content = content;
    if (content) {
        auto* action = new QWidgetAction(this);
        action->setDefaultWidget(content);
        addAction(action);
        connect(content, &MagicMenuWidget::trigger, this, &MagicMenu::childTriggered);
        connect(content, &MagicMenuWidget::childSizeChanged, this, &MagicMenu::childSizeChanged);
        connect(this, &QMenu::aboutToShow, content, &MagicMenuWidget::menuShown);
    }
    // An open menu takes the new size by popping up again where it is.
    if (isVisible() && !m_showing) popup(pos());
}

void MagicMenu::childSizeChanged() {
    if (m_content) m_content->adjustSize();
    if (isVisible()) adjustSize();
}

void MagicMenu::childTriggered() {
    close();
}

QSize MagicMenu::sizeHint() const {
    if (m_content) return m_content->sizeHint();
    return SlightlyDroopyMenu::sizeHint();
}

void MagicMenu::showEvent(QShowEvent* event) {
    m_showing = true;
    SlightlyDroopyMenu::showEvent(event);
    emit magicMenuShown();
    m_showing = false;
}

}  // namespace Ui
}  // namespace Desko
