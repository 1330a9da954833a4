/*
 * Shows a popup for a contact: picture, name, an optional second line and, where the contact
 * allows them, chat and call buttons. The window holds a reference on the contact until the
 * contact's release signal or the destructor, whichever comes first; after the signal m_contact is
 * null, so the methods that use it test it. Both buttons do their work and then trigger a hidden
 * action that closes the window, and the close event tells the owner through popupClosing. The
 * XMPP connection state enables and disables the buttons.
 */
#include "clients/pc/ui/home/internal/home_screen_contact_popup.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/home/internal/home_pictures.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

constexpr size_t kNameBytes = 256;

}  // namespace

// Takes the calls of the enumerated list one by one; a later match replaces an earlier one.
// Contacts are compared by identity, not by name. The lock covers just the read of the remote
// contact and is released before the adapter is looked up.
void ContactCallFinder::visit(Core::ServerObject* object) {
    auto* call = dynamic_cast<Core::Call*>(object);
    Core::UserModels* user = call ? call->getUserModels() : nullptr;
    if (!user || !m_contact) return;
    Core::TreeLock tree(*user);
    const bool match = call->getRemoteContact() == m_contact;
    tree.unlock();
    if (match) m_foundCall = Models::callAdapter(call);
}

Models::Call* findContactCall(Models::Contact* contact) {
    ContactCallFinder finder(contact);
    if (Models::CallList* calls = Models::getCallList()) calls->enumerate(&finder);
    return finder.foundCall();
}

HomeScreenContactPopupWindow::HomeScreenContactPopupWindow(Models::Contact* contact,
                                                           const QString& subText, QWidget* parent)
    : QMenu(parent), m_contact(contact) {
    registerHomePictures();
    if (m_contact) {
        // The holder passed here must be the one passed to release, which happens in
        // contactReleased or in the destructor, but not in both.
        m_contact->reference(this, __FILE__, __LINE__);
        connect(m_contact, &Models::ModelBase::signalReleased, this,
                &HomeScreenContactPopupWindow::contactReleased);
    }
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setMinimumWidth(240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Keeps the window from becoming smaller than its contents need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 4, 12, 12);
    top->setSpacing(12);
    m_avatarLabel = new QLabel(this);
    m_avatarLabel->setPixmap(avatar());
    top->addWidget(m_avatarLabel);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 8, 0, 0);
    texts->setSpacing(0);
    texts->addStretch();
    m_nameLabel = new QLabel(contactName(), this);
    // Names come from outside the program, so markup in them must show literally; the same goes
    // for the second line below.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setObjectName(QStringLiteral("popupWindowName"));
    texts->addWidget(m_nameLabel);
    if (!subText.isEmpty()) {
        auto* sub = new QLabel(subText, this);
        sub->setTextFormat(Qt::PlainText);
        sub->setObjectName(QStringLiteral("subText"));
        texts->addWidget(sub);
    }
    texts->addStretch();
    top->addLayout(texts);
    layout->addLayout(top);

    // Asked once, here: the buttons are made in the constructor or not at all, so their pointers
    // can be null for the window's whole life.
    const bool canChat = m_contact && m_contact->canChat();
    const bool canCall = m_contact && m_contact->canCall();
    if (canChat || canCall) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setObjectName(QStringLiteral("line"));
        layout->addWidget(line);
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(8, 8, 8, 8);
        buttons->setSpacing(8);
        buttons->addStretch();
        if (canChat) {
            m_chatButton = new QPushButton(this);
            m_chatButton->setToolTip(tr("lan_contacts_button_chat"));
            m_chatButton->setIcon(QIcon(QStringLiteral(":/action-chat.png")));
            m_chatButton->setIconSize(QSize(32, 32));
            m_chatButton->setMinimumHeight(32);
            m_chatButton->setMinimumWidth(108);
            m_chatButton->setObjectName(QStringLiteral("greyButton"));
            connect(m_chatButton, &QPushButton::clicked, this,
                    &HomeScreenContactPopupWindow::chatPressed);
            buttons->addWidget(m_chatButton);
        }
        if (canCall) {
            m_callButton = new HomeScreenCallButton(true, true, this);
            // qOverload picks the signal with parameters; the button also has a slot of this name
            // without arguments.
            connect(m_callButton,
                    qOverload<Models::CallParameters>(&HomeScreenCallButton::callPressed), this,
                    &HomeScreenContactPopupWindow::callPressed);
            buttons->addWidget(m_callButton);
        }
        layout->addLayout(buttons);
    }

    // Stays out of the menu's sight: the press handlers trigger it in code to close the window.
    m_closeAction = new QAction(this);
    m_closeAction->setVisible(false);
    addAction(m_closeAction);
    connect(m_closeAction, &QAction::triggered, this,
            &HomeScreenContactPopupWindow::actionTriggered);

    if (m_contact) {
        connect(m_contact, &Models::Contact::signalPresenceChanged, this,
                &HomeScreenContactPopupWindow::presenceChanged);
        connect(m_contact, &Models::Contact::signalDisplayNameChanged, this,
                &HomeScreenContactPopupWindow::displayNameChanged);
    }
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this,
                &HomeScreenContactPopupWindow::connectionStatusChanged);
        connect(cannon, &UiEventCannon::xmppDisconnected, this,
                &HomeScreenContactPopupWindow::connectionStatusChanged);
    }
    // The signals report only later changes, so the buttons' first state is read here, once they
    // exist.
    connectionStatusChanged();
}

HomeScreenContactPopupWindow::~HomeScreenContactPopupWindow() {
    // Null after contactReleased, so the reference is not given back twice.
    if (m_contact) m_contact->release(this, __FILE__, __LINE__);
}

QPixmap HomeScreenContactPopupWindow::avatar() const {
    return m_contact ? m_contact->avatarWithPresence(Qt::white, QColor(0, 0, 0, 128)) : QPixmap();
}

// The zero-filled buffer gives an empty name when there is no contact. The last byte is forced to
// zero, so at most 255 bytes are read whatever getName wrote.
QString HomeScreenContactPopupWindow::contactName() const {
    char name[kNameBytes] = {};
    if (m_contact) m_contact->getName(name, sizeof name);
    name[sizeof name - 1] = '\0';
    return QString::fromUtf8(name);
}

// Drops the connections before the reference, then clears the pointer so that the destructor and
// the button handlers skip the contact. The picture and name already in the labels stay.
void HomeScreenContactPopupWindow::contactReleased() {
    if (!m_contact) return;
    disconnect(m_contact, nullptr, this, nullptr);
    m_contact->release(this, __FILE__, __LINE__);
    m_contact = nullptr;
}

void HomeScreenContactPopupWindow::connectionStatusChanged() {
    const bool connected = Desko::Xmpp::isConnected();
    if (m_chatButton) m_chatButton->setEnabled(connected);
    if (m_callButton) m_callButton->setEnabled(connected);
}

// A call with this contact that is already in the call list is used in preference to a new one.
// The window closes in either case, and also when the contact has gone.
void HomeScreenContactPopupWindow::callPressed(Models::CallParameters parameters) {
    if (m_contact) {
        if (Models::Call* call = findContactCall(m_contact)) {
            startCall(call, parameters);
        } else {
            // No method: the call takes the contact's first XMPP, SIP, phone
            // or e-mail address, which is its preferred one, under the tree
            // lock (a pointer into the contact read here without it could be
            // freed by a network thread's update).
            callContact(m_contact, nullptr, parameters);
        }
    }
    m_closeAction->trigger();
}

void HomeScreenContactPopupWindow::chatPressed() {
    Core::UserModels* user = m_contact ? m_contact->getUserModels() : nullptr;
    // The lock lives only in this block, so the window's closing and the slots it sets off do not
    // run under it.
    if (user) {
        // The contact's conversation comes to the top of the conversations.
        Core::TreeLock tree(*user);
        if (Core::ActivityList* activities = user->getActivityList()) {
            activities->touchContact(m_contact);
            activities->promoteContact(m_contact);
        }
    }
    m_closeAction->trigger();
}

// The close event says popupClosing (once).
void HomeScreenContactPopupWindow::actionTriggered() {
    close();
}

// Emitted before the base class handles the event, so receivers run before the menu's own close
// handling.
void HomeScreenContactPopupWindow::closeEvent(QCloseEvent* event) {
    emit popupClosing();
    QMenu::closeEvent(event);
}

void HomeScreenContactPopupWindow::presenceChanged() {
    m_avatarLabel->setPixmap(avatar());
}

void HomeScreenContactPopupWindow::displayNameChanged() {
    m_nameLabel->setText(contactName());
}

}  // namespace Ui
}  // namespace Desko
