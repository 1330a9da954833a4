/*
 * Offers the labels of one contact address in the menu of a push button. The constructor turns the
 * mask into menu entries, adds the stored label if the mask lacks it, and picks one; from then on
 * each change of label goes through choose(), which keeps the chosen action, the button's text and
 * the marks in the entries in step. label() reads the chosen action, and checkedLabels() the
 * marks.
 */
#include "clients/pc/ui/home/contacts/contact_method_box.h"

#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace Desko {
namespace Ui {

ContactMethodBoxItem::ContactMethodBoxItem(const QString& label, QWidget* parent)
    : CheckableListDialogItem(label, parent) {
    m_title->setTextFormat(Qt::PlainText);
    setMinimumSize(120, 32);
}

void ContactMethodBoxItem::mark(bool checked) {
    m_marked = checked;
    if (checked)
        check();
    else
        uncheck();
}

ContactMethodBox::ContactMethodBox(uint32_t labelMask, const QString& label, QWidget* parent)
    : QPushButton(parent), m_menu(new QMenu(this)) {
    // Entry order is bit order, so 0x27 (bits 0, 1, 2 and 5) offers home, work, mobile and other.
    const char* const keys[] = {"lan_contacts_label_home",   "lan_contacts_label_work",
                                "lan_contacts_label_mobile", "lan_contacts_label_lync",
                                "lan_contacts_label_skype",  "lan_contacts_label_other"};
    for (uint32_t bit = 0; bit < 6; ++bit) {
        if (!(labelMask & (1u << bit))) continue;
        QWidgetAction* item = makeItem(tr(keys[bit]));
        m_menu->addAction(item);
        // The lowest bit set gives the default.
        if (!m_defaultAction) m_defaultAction = item;
    }
    QAction* chosen = m_defaultAction;
    if (!label.isEmpty()) {
        chosen = nullptr;
        for (QAction* action : m_menu->actions()) {
            if (itemOf(action) && itemOf(action)->text() == label) {
                chosen = action;
                break;
            }
        }
        if (!chosen) {
            QWidgetAction* item = makeItem(label);
            const QList<QAction*> actions = m_menu->actions();
            // Goes in before the last entry, which is "other" when the mask has that bit; in an
            // empty menu the null position appends.
            m_menu->insertAction(actions.isEmpty() ? nullptr : actions.last(), item);
            chosen = item;
        }
    }
    choose(chosen);
    setMenu(m_menu);
    connect(m_menu, &QMenu::triggered, this, &ContactMethodBox::updateMenuLabel);
    connect(m_menu, &QMenu::aboutToShow, this, &ContactMethodBox::moveMenu);
}

QWidgetAction* ContactMethodBox::makeItem(const QString& text) {
    auto* action = new QWidgetAction(m_menu);
    auto* item = new ContactMethodBoxItem(text);
    action->setDefaultWidget(item);
    // The entry is a button of its own and takes the click itself, so the click is passed on for
    // the menu to emit triggered().
    connect(item, &QPushButton::clicked, action, [action] { action->trigger(); });
    return action;
}

ContactMethodBoxItem* ContactMethodBox::itemOf(QAction* action) {
    auto* widgetAction = qobject_cast<QWidgetAction*>(action);
    return widgetAction ? qobject_cast<ContactMethodBoxItem*>(widgetAction->defaultWidget())
                        : nullptr;
}

void ContactMethodBox::choose(QAction* action) {
    ContactMethodBoxItem* chosenItem = itemOf(action);
    // An action without an entry leaves the earlier choice standing.
    if (!chosenItem) return;
    m_chosen = action;
    m_menu->setActiveAction(action);
    setText(chosenItem->text());
    for (QAction* other : m_menu->actions()) {
        if (ContactMethodBoxItem* item = itemOf(other)) {
            item->mark(item->text() == chosenItem->text());
        }
    }
}

QStringList ContactMethodBox::labels() const {
    QStringList result;
    for (QAction* action : m_menu->actions())
        if (ContactMethodBoxItem* item = itemOf(action)) result << item->text();
    return result;
}

QString ContactMethodBox::label() const {
    ContactMethodBoxItem* item = itemOf(m_chosen);
    return item ? item->text() : QString();
}

QStringList ContactMethodBox::checkedLabels() const {
    QStringList result;
    for (QAction* action : m_menu->actions()) {
        ContactMethodBoxItem* item = itemOf(action);
        if (item && item->marked()) result << item->text();
    }
    return result;
}

void ContactMethodBox::updateMenuLabel(QAction* action) {
    choose(action);
    m_menu->hide();
}

void ContactMethodBox::setToDefaultAction() {
    choose(m_defaultAction);
}

void ContactMethodBox::moveMenu() {
    // A menu is a window of its own and is placed in screen coordinates, hence mapToGlobal on the
    // button's top left corner.
    m_menu->move(mapToGlobal(QPoint(0, 0)));
}

}  // namespace Ui
}  // namespace Desko
