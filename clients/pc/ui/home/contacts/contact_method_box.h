// The label box of a contact method row: a button that shows the row's
// label (home, work, mobile, ...) and opens a menu of the labels its kind
// offers, the chosen one checked. A label the menu does not offer (one the
// server stored) is added to the menu just before "other". GUI thread.
#pragma once

#include <QPushButton>
#include <QStringList>
#include <cstdint>

#include "clients/pc/ui/common_widgets.h"

class QAction;
class QMenu;
class QWidgetAction;

namespace Desko {
namespace Ui {

// One label of the menu (its text is plain text).
class ContactMethodBoxItem : public CheckableListDialogItem {
    Q_OBJECT

public:
    explicit ContactMethodBoxItem(const QString& label, QWidget* parent = nullptr);

    // Shows or hides the check mark.
    void mark(bool checked);
    bool marked() const { return m_marked; }

private:
    bool m_marked = false;
};

class ContactMethodBox : public QPushButton {
    Q_OBJECT

public:
    // The labels, as bits of labelMask in this order.
    enum LABEL : uint32_t {
        LABEL_HOME = 1,
        LABEL_WORK = 2,
        LABEL_MOBILE = 4,
        LABEL_LYNC = 8,
        LABEL_SKYPE = 16,
        LABEL_OTHER = 32,
    };

    // label: the chosen label (empty: the first of the menu).
    ContactMethodBox(uint32_t labelMask, const QString& label, QWidget* parent = nullptr);

    // The menu's labels in order, and the chosen one.
    QStringList labels() const;
    QString label() const;
    // The label of each item that is checked.
    QStringList checkedLabels() const;
    QMenu* labelMenu() const { return m_menu; }

public slots:
    void moveMenu();
    void updateMenuLabel(QAction* action);
    void setToDefaultAction();

private:
    QWidgetAction* makeItem(const QString& text);
    // action becomes the chosen one; the items with its text are checked.
    void choose(QAction* action);
    static ContactMethodBoxItem* itemOf(QAction* action);

    QMenu* m_menu;
    QWidgetAction* m_defaultAction = nullptr;  // the first item (owned by m_menu)
    QAction* m_chosen = nullptr;               // owned by m_menu
};

}  // namespace Ui
}  // namespace Desko
