/*
 * Builds the menu for one member of the list, with a row for each contact method other than e-mail
 * and a remove row last, and reports the pick by signal. The constructor has the contact call
 * visit with its methods, then makes the rows from the copies kept there. A press on a row reaches
 * methodClicked and the remove button reaches removeClicked; both emit the choice first and then
 * trigger m_closingAction, as hideEvent does. These paths meet in closingActionTriggered, where
 * m_closed lets chooserClosing go out once.
 */
#include "clients/pc/ui/home/member_list/member_method_chooser.h"

#include <QAction>
#include <QMouseEvent>
#include <QWidgetAction>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

HomeScreenMemberListContactMethodChooserMethod::HomeScreenMemberListContactMethodChooserMethod(
    const Core::ContactMethod& method, QWidget* parent)
    : CheckableListDialogItem(iconPath(method.type), displayAddress(method.type, method.address),
                              QString::fromStdString(method.label), parent),
      m_type(method.type),
      m_address(method.address) {
    setMinimumSize(212, 56);
    setMaximumWidth(400);
}

// Works from its argument alone, because the constructor calls it before the base class is built.
// A type without a case gives a null string.
QString HomeScreenMemberListContactMethodChooserMethod::iconPath(uint32_t type) {
    switch (type) {
        case Core::CONTACT_METHOD_TYPE_XMPP:
        case Core::CONTACT_METHOD_TYPE_SIP:
            return QStringLiteral(":/contact-method-video.png");
        case Core::CONTACT_METHOD_TYPE_PHONE:
            return QStringLiteral(":/contact-method-phone.png");
        case Core::CONTACT_METHOD_TYPE_MAILTO:
            return QStringLiteral(":/contact-method-email.png");
        default:
            return QString();
    }
}

QString HomeScreenMemberListContactMethodChooserMethod::displayAddress(uint32_t type,
                                                                       const std::string& address) {
    return methodDisplayAddress(type, address);
}

// Chooses on the press, not the release. The base class does not get the event, so the row's check
// mark is not toggled here.
void HomeScreenMemberListContactMethodChooserMethod::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit chosen(m_type, m_address);
}

HomeScreenMemberListContactMethodChooser::HomeScreenMemberListContactMethodChooser(
    Models::Contact* contact, const Core::ContactMethod* currentMethod, bool showMethods,
    QWidget* parent)
    : SlightlyDroopyMenu(parent), m_contact(contact) {
    initialiseMemberListResources();
    if (currentMethod) {
        m_currentType = currentMethod->type;
        m_currentAddress = currentMethod->address;
    }
    const bool withMethods = showMethods && contact;
    if (withMethods) {
        // Copies under the tree lock; the rows are made after it.
        contact->enumerateMethods(this);
        for (const Core::ContactMethod& method : m_found) {
            auto* row = new HomeScreenMemberListContactMethodChooserMethod(method, this);
            // Type and address must both match: a SIP and a phone method with one address are two
            // rows, and just one is checked. A current e-mail method checks no row, since visit
            // drops it.
            if (method.type == m_currentType && method.address == m_currentAddress) row->check();
            connect(row, &HomeScreenMemberListContactMethodChooserMethod::chosen, this,
                    &HomeScreenMemberListContactMethodChooser::methodClicked);
            auto* action = new QWidgetAction(this);
            // The action takes ownership of the row and deletes it with itself.
            action->setDefaultWidget(row);
            addAction(action);
            m_rows.push_back(row);
        }
        m_found.clear();
    }
    m_removeRow = new ListDialogItemWithTextMoved(tr("lan_participant_list_button_remove"),
                                                  withMethods ? 52 : 0, this);
    m_removeRow->setObjectName(QStringLiteral("removeButton"));
    // Below method rows the remove row takes their minimum height of 56; alone it can be smaller.
    if (withMethods) {
        m_removeRow->setMinimumHeight(56);
    } else {
        m_removeRow->setMinimumSize(88, 44);
    }
    connect(m_removeRow, &QPushButton::clicked, this,
            &HomeScreenMemberListContactMethodChooser::removeClicked);
    auto* removeAction = new QWidgetAction(this);
    removeAction->setDefaultWidget(m_removeRow);
    addAction(removeAction);
    m_closingAction = new QAction(this);
    m_closingAction->setVisible(false);
    connect(m_closingAction, &QAction::triggered, this,
            &HomeScreenMemberListContactMethodChooser::closingActionTriggered);
    addAction(m_closingAction);
}

void HomeScreenMemberListContactMethodChooser::visit(const Core::ContactMethod& method) {
    if (method.type != Core::CONTACT_METHOD_TYPE_MAILTO) m_found.push_back(method);
}

void HomeScreenMemberListContactMethodChooser::methodClicked(uint32_t type,
                                                             const std::string& address) {
    // The row holds copies, so the contact's own method is looked up again by type and address.
    // Without user models or a contact this stays null, and the menu still closes.
    const Core::ContactMethod* method = nullptr;
    if (Core::UserModels* user = Desko::Models::getUserModels(); user && m_contact) {
        Core::TreeLock tree(*user);
        method = m_contact->findMethod(type, address.c_str());
    }
    // A method that went while the menu was open chooses nothing.
    if (method) emit methodChosen(method);
    m_closingAction->trigger();
}

void HomeScreenMemberListContactMethodChooser::removeClicked() {
    emit removeChosen();
    m_closingAction->trigger();
}

void HomeScreenMemberListContactMethodChooser::closingActionTriggered() {
    // close() hides the menu, and hideEvent then triggers the action again. The flag is set before
    // close(), so that second run ends here.
    if (m_closed) return;
    m_closed = true;
    emit chooserClosing();
    close();
}

// Covers a menu dismissed without a choice, which must report chooserClosing too.
void HomeScreenMemberListContactMethodChooser::hideEvent(QHideEvent* event) {
    SlightlyDroopyMenu::hideEvent(event);
    m_closingAction->trigger();
}

}  // namespace Ui
}  // namespace Desko
