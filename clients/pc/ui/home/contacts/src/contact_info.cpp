/*
 * Shows a contact's pane: a header with avatar, name, address line, buttons and a fold-out details
 * panel, and below it the chat if the user may chat. The header's state centres on m_chosenMethod,
 * the address to call. A choice in the arrow menu or in the details panel arrives at
 * contactMethodChosen, which updates the address line and both sets of marks. When the contact
 * changes, contactInfoChanged looks the choice up again and rebuilds menu and panel from it.
 * ContactInfo holds the reference on the contact that keeps it for the header, which has only a
 * bare pointer.
 */
#include "clients/pc/ui/home/contacts/contact_info.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "client_core/branding/branding.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/chat_window/contact_chat_window.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/home/contacts/contact_extra_info.h"
#include "clients/pc/ui/home/contacts/src/contact_texts.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/ui/home/internal/home_screen_contact_popup.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// Whether contact is the service's own contact or the user's.
bool isSpecial(Models::Contact* contact, bool* server) {
    *server = contact->isServerContact();
    // The user models may be absent; then only a server contact counts as special.
    Core::UserModels* user = contact->getUserModels();
    return *server || (user && user->getLocalContact() == contact);
}

// The header's sub-line for method: an XMPP address in the brand's display
// form, any other as it is.
QString subLineOf(const Core::ContactMethod& method) {
    if (method.type != Core::CONTACT_METHOD_TYPE_XMPP)
        return QString::fromStdString(method.address);
    ClientCore::Branding::BrandingOptions options;
    // Without branding options there is no display form to compute, so the raw address is shown.
    if (!Desko::Models::getBrandingOptions(&options)) return QString::fromStdString(method.address);
    return QString::fromStdString(ClientCore::Branding::mangleReverse(method.address, options));
}

}  // namespace

ContactHeader::ContactHeader(Models::Contact* contact, QWidget* parent)
    : QWidget(parent),
      m_avatarLabel(new QLabel(this)),
      m_titleLabel(new QLabel(this)),
      m_subLabel(new QLabel(this)),
      m_methodMenu(new SlightlyDroopyMenu(this)),
      m_arrowButton(new QPushButton(this)),
      m_layout(new QVBoxLayout(this)),
      m_contact(contact) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 3, 8, 6);
    top->setSpacing(8);
    m_layout->addLayout(top);
    top->addWidget(m_avatarLabel);
    auto* names = new QHBoxLayout;
    names->setContentsMargins(0, 8, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_subLabel->setObjectName(QStringLiteral("subLabel"));
    m_subLabel->setTextFormat(Qt::PlainText);
    lines->addWidget(m_titleLabel);
    lines->addWidget(m_subLabel);
    names->addLayout(lines);
    names->addWidget(m_arrowButton);
    top->addLayout(names);
    top->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    top->addLayout(buttons);

    // Has to run before the menu and the details panel are built, since both take their marks from
    // m_chosenMethod.
    choosePreferredMethod();

    m_arrowButton->setFixedSize(24, 24);
    QIcon arrow(QStringLiteral(":/contact-method-arrow-desktop-normal.png"));
    arrow.addFile(QStringLiteral(":/contact-method-arrow-desktop-down.png"), QSize(),
                  QIcon::Active);
    m_arrowButton->setIcon(arrow);
    m_arrowButton->setIconSize(QSize(24, 24));
    fillMethodMenu();

    bool server = false;
    // Three cases follow from the two flags. For a server contact the info, edit and call buttons
    // are all hidden; for the user's own contact only info remains; for others all three show, the
    // call button provided the profile allows creating calls.
    const bool special = isSpecial(m_contact, &server);
    m_infoButton = new QToolButton(this);
    m_infoButton->setText(tr("lan_management_view_button_info"));
    m_infoButton->setToolTip(tr("lan_contacts_view_details"));
    m_infoButton->setObjectName(QStringLiteral("inviteEdit"));
    m_infoButton->setMinimumSize(64, 32);
    m_infoButton->setCheckable(true);
    connect(m_infoButton, &QToolButton::clicked, this, &ContactHeader::infoPressed);
    m_infoButton->setVisible(!server);
    buttons->addWidget(m_infoButton);
    m_editButton = new QToolButton(this);
    m_editButton->setMinimumSize(64, 32);
    m_editButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_editButton->setObjectName(QStringLiteral("inviteEdit"));
    connect(m_editButton, &QToolButton::clicked, this, &ContactHeader::editPressed);
    m_editButton->setVisible(!special);
    buttons->addWidget(m_editButton);
    m_callButton = new HomeScreenCallButton(true, false, this);
    connect(m_callButton, qOverload<Models::CallParameters>(&HomeScreenCallButton::callPressed),
            this, &ContactHeader::callPressed);
    // Without a call list the button gets its state once, just below, and does not follow calls
    // being added or removed.
    if (Models::CallList* calls = Models::getCallList()) {
        connect(calls, &Models::CallList::signalCallAdded, this, &ContactHeader::updateCallButton);
        connect(calls, &Models::CallList::signalCallRemoved, this,
                &ContactHeader::updateCallButton);
    }
    updateCallButton();
    m_callButton->setVisible(!special && Models::userMay(&Mc::UserProfile::canCreateCall));
    buttons->addWidget(m_callButton);

    m_line = new QFrame(this);
    m_line->setFrameShape(QFrame::HLine);
    m_line->setObjectName(QStringLiteral("line"));
    m_line->hide();
    m_layout->addWidget(m_line);
    makeExtraInfo();
    // An explicit hide is needed, as Qt would otherwise show this child together with the header.
    // contactInfoChanged also reads this state and carries it over to the panel it builds.
    m_extraInfo->hide();
    m_layout->addWidget(m_extraInfo);

    // Fills in the title, avatar and edit button text. It replaces m_extraInfo within m_layout and
    // sets up m_editButton, so both must exist and the panel must already be in the layout.
    contactInfoChanged();
    connect(m_contact, &Models::Contact::signalInfoChanged, this,
            &ContactHeader::contactInfoChanged);
    connect(m_contact, &Models::Contact::signalPresenceChanged, this,
            &ContactHeader::contactPresenceChanged);
    const bool connected = Desko::Xmpp::isConnected();
    m_editButton->setEnabled(connected);
    m_callButton->setEnabled(connected);
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, &ContactHeader::xmppConnected);
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &ContactHeader::xmppDisconnected);
    }
}

// Only creates, marks and connects a panel. The caller places it in the layout and disposes of the
// previous one, because m_extraInfo is overwritten here.
void ContactHeader::makeExtraInfo() {
    m_extraInfo = new ContactExtraInfo(m_contact, this);
    m_extraInfo->setChosenMethod(chosenMethod());
    connect(m_extraInfo, &ContactExtraInfo::contactEdited, this, &ContactHeader::contactEdited);
    connect(m_extraInfo, &ContactExtraInfo::contactMethodChosen, this,
            &ContactHeader::contactMethodChosen);
}

// The sub-line shows the preferred address; an account address is also
// the one to call, any other leaves the choice to the call model.
void ContactHeader::choosePreferredMethod() {
    m_chosenMethod.reset();
    Core::ContactMethod preferred;
    if (!m_contact->copyPreferredMethod(&preferred)) {
        m_subLabel->clear();
        return;
    }
    m_subLabel->setText(subLineOf(preferred));
    // With a phone number preferred, the sub-line shows that number while m_chosenMethod stays
    // empty, so methodToCall returns false and callPressed hands callContact a null method.
    if (preferred.type == Core::CONTACT_METHOD_TYPE_XMPP) m_chosenMethod = preferred;
}

// After a change of the contact: the chosen address as the contact has it
// now, else the preferred one.
void ContactHeader::findChosenMethodAgain() {
    Core::ContactMethod found;
    // The lookup goes by type and address. If both still match, the stored copy is refreshed with
    // the contact's current data, and an explicit choice survives the change; if the address was
    // removed or edited, the choice falls back to the preferred one.
    if (m_chosenMethod &&
        m_contact->copyMethod(m_chosenMethod->type, m_chosenMethod->address.c_str(), &found)) {
        m_chosenMethod = found;
        m_subLabel->setText(subLineOf(found));
    } else {
        choosePreferredMethod();
    }
}

// Looks the choice up in the contact at the moment of the call instead of handing out the stored
// copy. False means there is no choice or the contact no longer has that address.
bool ContactHeader::methodToCall(Core::ContactMethod* method) const {
    return m_chosenMethod &&
           m_contact->copyMethod(m_chosenMethod->type, m_chosenMethod->address.c_str(), method);
}

// The menu marks the chosen address, without one the preferred.
void ContactHeader::markMenuRows() {
    Core::ContactMethod preferred;
    const Core::ContactMethod* marked = chosenMethod();
    if (!marked && m_contact->copyPreferredMethod(&preferred)) marked = &preferred;
    for (QWidgetAction* row : m_methodActions) {
        // The cast relies on fillMethodMenu, which gives each row a ContactMethodAction as its
        // default widget. The title getters below depend on the same rule.
        const auto* item = static_cast<ContactMethodAction*>(row->defaultWidget());
        row->setChecked(marked && sameMethod(item->method(), *marked));
    }
}

void ContactHeader::fillMethodMenu() {
    // Clearing the menu deletes the actions it owns, so the list of pointers to them must be
    // emptied at the same time.
    m_methodMenu->clear();
    m_methodActions.clear();
    m_contact->enumerateCallableMethods(this);
    std::vector<Core::ContactMethod> methods;
    methods.swap(m_visited);
    for (const Core::ContactMethod& method : methods) {
        auto* row = new QWidgetAction(m_methodMenu);
        auto* item = new ContactMethodAction(method);
        // The action takes ownership of the item, which is therefore deleted along with its row.
        row->setDefaultWidget(item);
        row->setCheckable(true);
        connect(item, &ContactMethodAction::contactMethodChosen, this,
                &ContactHeader::contactMethodChosen);
        m_methodActions.append(row);
        m_methodMenu->addAction(row);
    }
    markMenuRows();
    // A menu is offered only when there is something to choose. With a single callable address its
    // row is still built, and menuTitles returns it, but the arrow is hidden.
    if (methods.size() < 2) {
        m_arrowButton->setMenu(nullptr);
        m_arrowButton->hide();
    } else {
        m_arrowButton->setMenu(m_methodMenu);
        m_arrowButton->show();
    }
}

void ContactHeader::visit(const Core::ContactMethod& method) {
    // Receives the addresses during enumerateCallableMethods. The test here keeps the menu to
    // callable ones whatever the enumeration passes in.
    if (method.isCallable()) m_visited.push_back(method);
}

QStringList ContactHeader::menuTitles() const {
    QStringList titles;
    for (QWidgetAction* row : m_methodActions)
        titles << static_cast<ContactMethodAction*>(row->defaultWidget())->title();
    return titles;
}

QStringList ContactHeader::checkedMenuTitles() const {
    QStringList titles;
    for (QWidgetAction* row : m_methodActions)
        if (row->isChecked())
            titles << static_cast<ContactMethodAction*>(row->defaultWidget())->title();
    return titles;
}

void ContactHeader::drawAvatar() {
    // Presence is drawn into the same pixmap as the avatar, so a presence change needs this redraw
    // too, but no rebuild of menu or panel.
    m_avatarLabel->setPixmap(m_contact->avatarWithPresence(Qt::white, QColor(0, 0, 0, 128)));
}

void ContactHeader::contactInfoChanged() {
    m_titleLabel->setText(QString::fromStdString(m_contact->getName()));
    drawAvatar();
    // The choice must be settled first: the menu and the new panel both mark their entries from
    // it.
    findChosenMethodAgain();
    fillMethodMenu();
    // isVisibleTo tells whether the panel is unfolded within the header, even while the header
    // itself is not on screen; isVisible would then report false and the rebuilt panel would come
    // back folded.
    const bool visible = m_extraInfo->isVisibleTo(this);
    ContactExtraInfo* old = m_extraInfo;
    makeExtraInfo();
    // replaceWidget only swaps the widgets in the layout. It returns the old item to the caller
    // and leaves the old widget alive, hence the two separate deletes.
    delete m_layout->replaceWidget(old, m_extraInfo);  // the old one's layout item
    m_extraInfo->setVisible(visible);
    delete old;
    if (m_contact->isFavourite()) {
        m_editButton->setText(tr("lan_management_view_button_edit"));
        m_editButton->setToolTip(tr("lan_contacts_edit_tooltip"));
        m_editButton->setMinimumSize(64, 32);
    } else {
        m_editButton->setText(tr("lan_contacts_button_add_contact"));
        m_editButton->setToolTip(tr("lan_contacts_add_to_local_contacts"));
        m_editButton->setMinimumSize(80, 32);
    }
}

void ContactHeader::contactPresenceChanged() {
    drawAvatar();
}

// Only folds and unfolds. The hidden panel is kept current by contactInfoChanged, so nothing has
// to be loaded here.
void ContactHeader::infoPressed(bool checked) {
    m_line->setVisible(checked);
    m_extraInfo->setVisible(checked);
}

void ContactHeader::editPressed() {
    // Follows the button text set in contactInfoChanged: a favourite is passed on for editing,
    // while any other contact is made a favourite.
    if (m_contact->isFavourite())
        emit contactEdited(m_contact);
    else
        m_contact->setFavourite(true);
}

void ContactHeader::callPressed(Models::CallParameters callParameters) {
    // A call that already exists for the contact takes precedence, and the chosen address then
    // plays no part.
    if (Models::Call* call = findContactCall(m_contact)) {
        startCall(call, callParameters);
        return;
    }
    Core::ContactMethod method;  // a copy: the contact's may go meanwhile
    callContact(m_contact, methodToCall(&method) ? &method : nullptr, callParameters);
}

void ContactHeader::updateCallButton() {
    m_callButton->setEnabled(m_contact->canCall());
    if (Models::Call* call = findContactCall(m_contact)) m_callButton->setCall(call);
}

// Both the menu rows and the details panel report here. Unlike a preferred address, a picked one
// is stored whatever its type, so after choosing a phone number the next call is made with that
// number as long as the contact still has it.
void ContactHeader::contactMethodChosen(const Core::ContactMethod& method) {
    // A click on a widget embedded in a menu does not close the menu by itself. If the choice came
    // from the panel, this does nothing.
    m_methodMenu->hide();
    m_chosenMethod = method;
    m_subLabel->setText(subLineOf(*m_chosenMethod));
    m_extraInfo->setChosenMethod(chosenMethod());
    markMenuRows();
}

void ContactHeader::xmppConnected() {
    m_editButton->setEnabled(true);
    m_callButton->setEnabled(true);
}

// Editing and calling are blocked while disconnected. The info button stays usable, since it only
// folds the panel.
void ContactHeader::xmppDisconnected() {
    m_editButton->setEnabled(false);
    m_callButton->setEnabled(false);
}

ContactInfo::ContactInfo(Models::Contact* contact, QWidget* parent)
    : SolidBackgroundWidget(parent), m_contact(contact), m_header(nullptr) {
    setObjectName(QStringLiteral("HomeScreenInfoPane"));
    // Taken before any child is built, since the header and the chat window are handed the bare
    // pointer. The destructor gives it back under the same owner.
    m_contact->reference(this, __FILE__, __LINE__);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new ContactHeader(m_contact, this);
    m_header->setObjectName(QStringLiteral("contactHeader"));
    connect(m_header, &ContactHeader::contactEdited, this, &ContactInfo::contactEdited);
    layout->addWidget(m_header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("line"));
    layout->addWidget(line);
    // The chat takes all the height the header leaves. Without chat permission a stretch fills
    // that space and keeps the header at the top.
    if (Models::userMay(&Mc::UserProfile::canChat))
        layout->addWidget(new ContactChatWindow(m_contact, this), 1);
    else
        layout->addStretch(1);
}

ContactInfo::~ContactInfo() {
    m_contact->release(this, __FILE__, __LINE__);
}

// Deletion waits until control is back in the event loop, so this can be called from a handler of
// a signal sent by the pane or its children.
void ContactInfo::destroyLater() {
    deleteLater();
}

}  // namespace Ui
}  // namespace Desko
