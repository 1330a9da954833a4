// The add-participant panel's rows and the contact-method chooser.
#include "clients/pc/ui/participant_list/invite_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>

#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "client_core/models/participant_call_participation.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/home/member_list/member_method_chooser.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"
#include "clients/pc/ui/participant_list/participant_list.h"
#include "clients/pc/ui/participant_list/src/participant_rows.h"

// The buttons' pictures are compiled into this library (a static one).
static void initialiseInviteRowResources() {
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stands outside
    // Desko::Ui.
    Q_INIT_RESOURCE(participant_list);
}

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// The button that drops the chooser down, and the chooser's menu.
QPushButton* addChooserButton(ListDialogItemWithButton* row,
                              ParticipantListContactMethodChooser* chooser, MagicMenu** menu) {
    // The pictures have to be registered before addButton asks for them by path.
    initialiseInviteRowResources();
    QPushButton* button =
        row->addButton(QStringLiteral(":/contact-method-arrow-desktop-normal.png"),
                       QStringLiteral(":/contact-method-arrow-desktop-down.png"),
                       ParticipantList::tr("lan_participant_list_contact_method_tooltip"),
                       QSize(24, 24), QSize(24, 24));
    *menu = new MagicMenu(chooser, nullptr, row);
    (*menu)->setObjectName(QStringLiteral("menu"));
    // Its own arrow says that it drops down: no second one from the style.
    button->setObjectName(QStringLiteral("methodChooserArrow"));
    // A QPushButton with a menu opens it when pressed, so the button needs no connection of its
    // own.
    button->setMenu(*menu);
    return button;
}

// Names come from contacts and directory records. As plain text, a name such as "<b>Ann</b>"
// appears as written instead of being rendered.
void nameTitle(QLabel* title, int maximumWidth) {
    title->setObjectName(QStringLiteral("text"));
    title->setTextFormat(Qt::PlainText);
    title->setMaximumWidth(maximumWidth);
}

}  // namespace

// Returns false when the contact, the current call or the user model is missing, or when a
// required method cannot be found. True means that the request was handed to the call, not that
// the person was reached.
bool inviteIntoCurrentCall(Core::Contact* contact, uint32_t type, const std::string& address,
                           bool methodRequired) {
    CallView* view = currentCallView();
    auto* call = dynamic_cast<Core::Call*>(view ? view->call() : nullptr);
    Core::UserModels* user = Models::getUserModels();
    if (!contact || !call || !user) return false;
    // A copy: the contact's own methods may go once the lock is released.
    Core::ContactMethod method;
    // Type 0 stands for "no method chosen" and skips the lookup.
    const bool found = type != 0 && contact->copyMethod(type, address.c_str(), &method);
    // If a chosen number has since vanished from the contact, a caller that requires it gets
    // false; for the others the invitation goes out without a method.
    if (type != 0 && !found && methodRequired) return false;
    Core::InvitationItem item;
    item.contact = contact;
    // Points at the local copy above, so the pointer holds good only until this function returns.
    item.method = found ? &method : nullptr;
    call->inviteParticipants(&item, nullptr, 1);
    return true;
}

// --- method rows and chooser -----------------------------------------------

ParticipantListContactMethod::ParticipantListContactMethod(uint32_t type, const QString& address,
                                                           const QString& label, QWidget* parent)
    : ListDialogItem(HomeScreenMemberListContactMethodChooserMethod::iconPath(type), address, label,
                     parent),
      m_type(type),
      m_address(address) {
    setMinimumSize(212, 56);
    // Address and label are shown as written, without reading markup in them.
    m_title->setTextFormat(Qt::PlainText);
    m_subText->setTextFormat(Qt::PlainText);
}

// Chooses on the press itself and with whichever mouse button was used.
void ParticipantListContactMethod::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit chosen(m_type, m_address);
}

ParticipantListContactMethodChooser::ParticipantListContactMethodChooser(Models::Contact* contact,
                                                                         QWidget* parent)
    : MagicMenuWidget(parent) {
    initialiseMemberListResources();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // A row may have no contact; its chooser then stays empty, but has its layout.
    if (!contact) return;
    // Copies under the tree lock (the enumeration takes it); the rows after.
    contact->enumerateMethods(this);
    // visit() filled m_found during the enumeration; the widgets are made from these copies.
    for (const Core::ContactMethod& m : m_found) {
        addMethod(m.type, QString::fromStdString(m.address), QString::fromStdString(m.label));
    }
    m_found.clear();
}

ParticipantListContactMethodChooser::ParticipantListContactMethodChooser(
    const Mc::DirectoryServiceRecord& record, QWidget* parent)
    : MagicMenuWidget(parent) {
    initialiseMemberListResources();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The table below points into this copy, so it has to live until the loop is done.
    const Mc::DirectoryServiceRecord r = terminatedRecord(record);
    const struct {
        const char* field;
        uint32_t type;
    } fields[] = {{r.jid, Core::CONTACT_METHOD_TYPE_XMPP},
                  {r.sip, Core::CONTACT_METHOD_TYPE_SIP},
                  {r.phone, Core::CONTACT_METHOD_TYPE_PHONE},
                  {r.mobile, Core::CONTACT_METHOD_TYPE_PHONE}};
    // Empty fields give no row. A record with an XMPP address and a mobile number gets two, in the
    // order of the table; phone and mobile share one type.
    for (const auto& f : fields) {
        if (f.field[0] != '\0') addMethod(f.type, QString::fromUtf8(f.field), QString());
    }
}

// Mail addresses are left out, so a contact that has nothing else gets an empty chooser.
void ParticipantListContactMethodChooser::visit(const Core::ContactMethod& method) {
    if (method.type != Core::CONTACT_METHOD_TYPE_MAILTO) m_found.push_back(method);
}

void ParticipantListContactMethodChooser::addMethod(uint32_t type, const QString& address,
                                                    const QString& label) {
    auto* row = new ParticipantListContactMethod(type, address, label, this);
    connect(row, &ParticipantListContactMethod::chosen, this,
            &ParticipantListContactMethodChooser::methodClicked);
    // Uses the layout that both constructors set before they add their first method.
    layout()->addWidget(row);
    m_methods.append(row);
}

// The choice is passed on before trigger goes out, so the invitation is under way by the time the
// menu hears of it.
void ParticipantListContactMethodChooser::methodClicked(uint32_t type, QString address) {
    emit methodChosen(type, address);
    emit trigger();
}

// --- contact row -------------------------------------------------------------

ParticipantListContact::ParticipantListContact(Models::Contact* contact, QWidget* parent)
    : ListDialogItemWithButton(QString(), QString(), QString(), parent), m_contact(contact) {
    setMinimumHeight(56);
    m_row->setContentsMargins(8, 4, 12, 12);
    m_row->setSpacing(8);
    nameTitle(m_title, 150);
    // Without a contact the row keeps an empty title, gets a blank picture and cannot invite.
    if (m_contact) {
        // Given back in contactReleased, which runs on the contact's signal or from the
        // destructor, whichever comes first.
        m_contact->reference(this, __FILE__, __LINE__);
        connect(m_contact, &Models::ModelBase::signalReleased, this,
                &ParticipantListContact::contactReleased);
        connect(m_contact, &Models::Contact::signalPresenceChanged, this,
                &ParticipantListContact::contactPresenceChanged);
        setText(QString::fromUtf8(contactName(m_contact)));
    }
    // Called by hand for the first picture; later calls come from the presence signal.
    contactPresenceChanged();
    m_chooser = new ParticipantListContactMethodChooser(m_contact);
    m_methodButton = addChooserButton(this, m_chooser, &m_menu);
    connect(m_chooser, &ParticipantListContactMethodChooser::methodChosen, this,
            &ParticipantListContact::methodChosen);
}

ParticipantListContact::~ParticipantListContact() {
    contactReleased();
}

// Afterwards the row stays in its list with a null contact, which is why its users test for that.
// The pointer is cleared so that a second call does nothing.
void ParticipantListContact::contactReleased() {
    if (!m_contact) return;
    disconnect(m_contact, nullptr, this, nullptr);
    m_contact->release(this, __FILE__, __LINE__);
    m_contact = nullptr;
}

void ParticipantListContact::contactPresenceChanged() {
    if (m_contact) {
        setPixmap(m_contact->avatarWithPresence(QColor(0, 0, 0, 128), QColor(Qt::white)));
        return;
    }
    // A transparent picture fills the avatar's place when there is no contact.
    QPixmap empty(40, 40);
    empty.fill(Qt::transparent);
    setPixmap(empty);
}

// The signal goes out only when the request was passed to the call; the panel answers it by
// emptying the search box, so after a refusal the search stays as it was.
void ParticipantListContact::invite(bool methodRequired) {
    if (!inviteIntoCurrentCall(m_contact, m_chosenType, m_chosenAddress, methodRequired)) return;
    emit invited();
}

void ParticipantListContact::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    m_menu->close();
    // Uses the method chosen earlier on this row. Should the contact no longer have it, the
    // invitation goes out without one.
    invite(false);
}

void ParticipantListContact::methodChosen(uint32_t type, QString address) {
    m_chosenType = type;
    m_chosenAddress = address.toStdString();
    // Here the user asked for this very method, so nothing is sent if it no longer exists.
    invite(true);
}

void ParticipantListContact::hideEvent(QHideEvent* event) {
    // The filter can hide the row while its menu is open, and the menu would otherwise stay on
    // screen without it.
    m_menu->close();
    ListDialogItemWithButton::hideEvent(event);
}

// --- directory result --------------------------------------------------------

ParticipantListSearchResult::ParticipantListSearchResult(const Mc::DirectoryServiceRecord& record,
                                                         QWidget* parent)
    : ListDialogItemWithButton(QString(), QString(), QString(), parent),
      m_record(terminatedRecord(record)) {
    setMinimumHeight(56);
    m_row->setContentsMargins(8, 12, 12, 12);
    m_row->setSpacing(16);
    // Picture, name and chooser are all taken from the row's own terminated copy, so the record
    // passed in is not needed after the constructor. The panel's sorting and key comparison use
    // strcmp on this copy too.
    setPixmap(Models::directoryRecordAvatar(m_record, QSize(32, 32)));
    nameTitle(m_title, 150);
    setText(fieldText(m_record.display));
    m_chooser = new ParticipantListContactMethodChooser(m_record);
    addChooserButton(this, m_chooser, &m_menu);
    connect(m_chooser, &ParticipantListContactMethodChooser::methodChosen, this,
            &ParticipantListSearchResult::methodChosen);
}

void ParticipantListSearchResult::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    m_menu->close();
    invite();
}

void ParticipantListSearchResult::methodChosen(uint32_t type, QString address) {
    m_chosenType = type;
    m_chosenAddress = address.toStdString();
    invite();
}

// Inviting needs a contact, and a directory record is not one: an existing contact for the entry
// is used first, and one is created only if none is found.
void ParticipantListSearchResult::invite() {
    Core::UserModels* user = Models::getUserModels();
    Core::Contact* contact = user ? user->findContactForEntry(m_record) : nullptr;
    if (!contact && user) contact = user->createContactFromEntry(m_record);
    if (!contact) {
        fputs("Can't create contact from directory record?\n", stdout);
        return;
    }
    // The method is not required: if the contact lacks the chosen one, the invitation goes out
    // without it.
    if (!inviteIntoCurrentCall(contact, m_chosenType, m_chosenAddress, false)) return;
    emit invited();
}

// --- typed address -----------------------------------------------------------

ParticipantListTypedContact::ParticipantListTypedContact(SearchBox* searchBox, QWidget* parent)
    : ListDialogItem(QString(), parent), m_searchBox(searchBox) {
    m_title->setTextFormat(Qt::PlainText);
    connect(m_searchBox, &SearchBox::textChanged, this,
            &ParticipantListTypedContact::searchBoxTextChanged);
    connect(m_searchBox, &SearchBox::returnPressed, this,
            &ParticipantListTypedContact::invitePressed);
}

// Mirrors the search text without surrounding blanks: "  1234 " shows as "1234", and blanks alone
// hide the row. The signal follows every change of text, even if the visibility stayed the same.
void ParticipantListTypedContact::searchBoxTextChanged(QString text) {
    setMinimumHeight(56);
    const QString trimmed = text.trimmed();
    setText(trimmed);
    setVisible(!trimmed.isEmpty());
    emit visibilityChanged();
}

void ParticipantListTypedContact::mousePressEvent(QMouseEvent* event) {
    event->accept();
    invitePressed();
}

// Reached by a press on the row and by Return in the search box. It takes the row's trimmed text,
// not the box's, and an empty one does nothing.
void ParticipantListTypedContact::invitePressed() {
    const QString address = text();
    Core::UserModels* user = Models::getUserModels();
    if (address.isEmpty() || !user) return;
    Core::ContactMethod method;
    // The lookup also fills in the method that the typed address stands for, which is then used
    // for the invitation.
    Core::Contact* contact =
        user->findOrCreateContactForAddress(address.toUtf8().constData(), &method, 0);
    if (!contact) return;
    // Users cannot call themselves at their own XMPP address, but one of their other addresses,
    // such as a phone number, is let through.
    if (contact->isLocalContact() && method.type == Core::CONTACT_METHOD_TYPE_XMPP) return;
    if (!inviteIntoCurrentCall(contact, method.type, method.address, false)) return;
    // Cleared only after success, so an address that could not be invited stays in the box. The
    // empty text hides this row through searchBoxTextChanged.
    m_searchBox->clear();
}

// --- freshly invited ---------------------------------------------------------

FreshlyInvitedParticipant::FreshlyInvitedParticipant(Models::CallParticipation* participation,
                                                     QWidget* parent)
    : ListDialogItemWithButton(QString(), QString(), QString(), parent),
      m_participation(participation) {
    initialiseMemberListResources();
    setMinimumHeight(56);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_participation->reference(this, __FILE__, __LINE__);
    connect(m_participation, &Models::ModelBase::signalReleased, this,
            &FreshlyInvitedParticipant::participationReleased);

    m_frames = spinnerPictures(QStringLiteral(":/preloader-black-small-000"));
    // The first picture is needed here and timerEvent indexes frames 0 to 8, so nine pictures have
    // to be loaded.
    setPixmap(m_frames.front());
    m_timer = startTimer(125, Qt::CoarseTimer);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setMaximumWidth(180);
    setText(participantName(m_participation));
    m_subText->setObjectName(QStringLiteral("statusLabel"));
    setSubText(ParticipantList::tr("lan_participant_list_status_inviting"));

    // The contact gets a reference of its own, because the participation may be released long
    // before this entry goes.
    m_contact = Models::contactAdapter(m_participation->getContact());
    if (m_contact) {
        m_contact->reference(this, __FILE__, __LINE__);
        m_chooser = new ParticipantListContactMethodChooser(m_contact);
        m_methodButton = addChooserButton(this, m_chooser, &m_menu);
        // Stays hidden until showFailed offers it in place of the cancel button.
        m_methodButton->hide();
        connect(m_chooser, &ParticipantListContactMethodChooser::methodChosen, this,
                &FreshlyInvitedParticipant::methodChosen);
    }
    // Called here as well, because an entry without a contact has not been through
    // addChooserButton.
    initialiseInviteRowResources();
    m_cancelButton = addButton(QStringLiteral(":/contact-method-cancel-normal.png"),
                               QStringLiteral(":/contact-method-cancel-down.png"),
                               ParticipantList::tr("lan_participant_list_cancel_call_tooltip"),
                               QSize(24, 24), QSize(24, 24));
    connect(m_cancelButton, &QPushButton::clicked, this, &FreshlyInvitedParticipant::cancelPressed);
    // Catches a participation that was released before the signal was connected.
    if (m_participation->isDestroySignalled()) participationReleased();
}

FreshlyInvitedParticipant::~FreshlyInvitedParticipant() {
    killTimer(m_timer);
    // Closes the menu and gives back the participation if it is still held; the contact's
    // reference goes after that.
    participationReleased();
    if (m_contact) m_contact->release(this, __FILE__, __LINE__);
}

// A failed invitation's participation goes soon after the failure; the
// entry keeps its contact, so that another method can still be tried, but
// a chooser open meanwhile closes without choosing.
void FreshlyInvitedParticipant::participationReleased() {
    // Stands before the null test, so the menu closes even when the participation is already gone.
    if (m_menu) m_menu->close();
    if (!m_participation) return;
    disconnect(m_participation, nullptr, this, nullptr);
    m_participation->release(this, __FILE__, __LINE__);
    m_participation = nullptr;
}

void FreshlyInvitedParticipant::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer) return ListDialogItemWithButton::timerEvent(event);
    // Counts 0 to 8 and starts over: (8 + 1) % 9 is 0.
    m_frame = static_cast<uint8_t>((m_frame + 1) % 9);
    setPixmap(m_frames[m_frame]);
}

// The entry does not remove itself. The done mark tells the panel to drop it, rather than show a
// failure, when the removal is signalled.
void FreshlyInvitedParticipant::cancelPressed() {
    if (m_participation) m_participation->remove();
    m_done = true;
}

// Swaps cancelling for choosing another method and takes the spinner away. Without a contact there
// is no method button, so only the failed text remains.
void FreshlyInvitedParticipant::showFailed() {
    setSubText(ParticipantList::tr("lan_participant_list_status_failed"));
    m_cancelButton->hide();
    m_icon->hide();
    if (m_methodButton) m_methodButton->show();
}

void FreshlyInvitedParticipant::methodChosen(uint32_t type, QString address) {
    hide();
    // The method is required, as the user picked it: if the contact no longer has it, no
    // invitation goes out and the panel's search is left alone.
    if (!inviteIntoCurrentCall(m_contact, type, address.toStdString(), true)) return;
    emit invited();
}

}  // namespace Ui
}  // namespace Desko
