// The menu a member entry opens when pressed: one row per contact method
// that is not e-mail (the current one checked), then a remove row. Choosing
// a row, or closing the menu any other way, ends with chooserClosing, so
// the entry always learns that the chooser went.
//
// The rows carry copies of the methods' type and address; the method
// handed out with methodChosen is the contact's own, looked up again when
// it is chosen (null when it went meanwhile). GUI thread only.
#pragma once

#include <QMenu>
#include <QString>
#include <string>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/drop_down_menus.h"

class QAction;

namespace Desko {
namespace Models {
class Contact;
}

namespace Ui {

// One method row: icon by type, the address (an XMPP address in its
// display form) over the method's label.
class HomeScreenMemberListContactMethodChooserMethod : public CheckableListDialogItem {
    Q_OBJECT

public:
    HomeScreenMemberListContactMethodChooserMethod(const ClientCore::Models::ContactMethod& method,
                                                   QWidget* parent = nullptr);
    uint32_t methodType() const { return m_type; }
    const std::string& methodAddress() const { return m_address; }

    // The picture of a method type; empty for none.
    static QString iconPath(uint32_t type);
    // What a method's address looks like to the user.
    static QString displayAddress(uint32_t type, const std::string& address);

signals:
    void chosen(uint32_t type, const std::string& address);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    uint32_t m_type;
    std::string m_address;
};

class HomeScreenMemberListContactMethodChooser
    : public SlightlyDroopyMenu,
      public ClientCore::Models::ContactMethodEnumerator {
    Q_OBJECT

public:
    // contact may be null (then only the remove row); currentMethod may be
    // null.
    HomeScreenMemberListContactMethodChooser(Models::Contact* contact,
                                             const ClientCore::Models::ContactMethod* currentMethod,
                                             bool showMethods, QWidget* parent = nullptr);

    // ClientCore::Models::ContactMethodEnumerator (tree lock held).
    void visit(const ClientCore::Models::ContactMethod& method) override;

    const std::vector<HomeScreenMemberListContactMethodChooserMethod*>& methodRows() const {
        return m_rows;
    }
    ListDialogItemWithTextMoved* removeRow() const { return m_removeRow; }

signals:
    void methodChosen(const ClientCore::Models::ContactMethod* method);
    void removeChosen();
    void chooserClosing();

public slots:
    void methodClicked(uint32_t type, const std::string& address);
    void removeClicked();
    void closingActionTriggered();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    Models::Contact* m_contact;  // the entry's; outlives the chooser
    uint32_t m_currentType = 0;
    std::string m_currentAddress;
    // Copies taken while enumerating, made into rows afterwards.
    std::vector<ClientCore::Models::ContactMethod> m_found;
    std::vector<HomeScreenMemberListContactMethodChooserMethod*> m_rows;
    ListDialogItemWithTextMoved* m_removeRow = nullptr;
    QAction* m_closingAction = nullptr;
    bool m_closed = false;
};

}  // namespace Ui
}  // namespace Desko
