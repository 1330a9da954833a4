/*
 * One entry of the member list: either a conference, kept as a copy of its details and URI, or a
 * contact on which the entry holds a reference. The chosen contact method is stored as type and
 * address, not as a pointer, and is resolved again under the tree lock when needed, with the
 * preferred method as fallback. Contact signals refresh the name and the method label. A press
 * opens the contact popup, or for an editable entry the method chooser, whose signals set the
 * method or ask for the entry's removal.
 */
#include "clients/pc/ui/home/member_list/member_list_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "client_core/branding/branding.h"
#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/home/internal/home_screen_contact_popup.h"
#include "clients/pc/ui/home/member_list/member_method_chooser.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"

// Stands outside the namespaces because Q_INIT_RESOURCE declares a function that would otherwise
// be looked for inside them.
static void initialiseResources() {
    Q_INIT_RESOURCE(member_list);
}

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

void initialiseMemberListResources() {
    // The comma expression makes the call and yields true, so the static's one-time initialisation
    // runs it on the first call only.
    static const bool done = (initialiseResources(), true);
    (void)done;
}

QByteArray contactName(const Core::Contact* contact) {
    if (!contact) return QByteArray();
    char name[256] = {};
    contact->getName(name, sizeof name);
    // strnlen keeps the read inside the buffer even if no terminator was written.
    return QByteArray(name, static_cast<int>(strnlen(name, sizeof name)));
}

// Only XMPP addresses have a separate display form, and it needs the branding options; without
// them the raw address is shown.
QString methodDisplayAddress(uint32_t type, const std::string& address) {
    if (type == Core::CONTACT_METHOD_TYPE_XMPP) {
        ClientCore::Branding::BrandingOptions options;
        if (Desko::Models::getBrandingOptions(&options))
            return QString::fromStdString(ClientCore::Branding::mangleReverse(address, options));
    }
    return QString::fromStdString(address);
}

namespace {

// The contact's method of type and address, else its preferred one; copied
// into copy (when given) under the same hold of the tree lock.
const Core::ContactMethod* resolveMethod(const Core::Contact* contact, uint32_t type,
                                         const std::string& address,
                                         Core::ContactMethod* copy = nullptr) {
    if (!contact) return nullptr;
    Core::UserModels* user = Desko::Models::getUserModels();
    if (!user) return nullptr;
    Core::TreeLock tree(*user);
    // Type 0 stands for no particular method and goes straight to the preferred one. A method that
    // is no longer there ends up at the preferred one too.
    const Core::ContactMethod* method =
        type != 0 ? contact->findMethod(type, address.c_str()) : nullptr;
    if (!method) method = contact->getPreferredMethod();
    // Copied while the lock is held, so the caller's copy does not depend on what happens to the
    // method afterwards.
    if (method && copy) *copy = *method;
    return method;
}

}  // namespace

// The conference form makes no arrow label, which is why setEditable() tests for one.
MemberListEntry::MemberListEntry(
    const QString& uri, const VnManagementClientMessages::ConferenceUriLookupResultRequest& details,
    QWidget* parent)
    : SolidBackgroundWidget(parent), m_conferenceDetails(details), m_uri(uri) {
    m_conferenceDetails.name[sizeof m_conferenceDetails.name - 1] = '\0';
    buildLayout();
    m_nameLabel->setText(fieldText(m_conferenceDetails.name));
    setHighlighted(false);
}

MemberListEntry::MemberListEntry(Models::Contact* contact, const Core::ContactMethod* method,
                                 QWidget* parent)
    : SolidBackgroundWidget(parent), m_contact(contact) {
    if (m_contact) {
        // Balanced by the release in forgetContact(), which must be given the same owner.
        m_contact->reference(this, __FILE__, __LINE__);
        connect(m_contact, &Models::Contact::signalReleased, this,
                &MemberListEntry::contactReleased);
        connect(m_contact, &Models::Contact::signalInfoChanged, this,
                &MemberListEntry::refreshMethod);
        connect(m_contact, &Models::Contact::signalDisplayNameChanged, this,
                &MemberListEntry::refreshDisplayName);
    }
    initialiseMemberListResources();
    buildLayout();
    // The cast relies on buildLayout() having just installed a QHBoxLayout.
    static_cast<QHBoxLayout*>(layout())->setSpacing(8);
    // Ties the entry to its size hint, so it grows and shrinks as the method label and the arrow
    // come and go.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_arrowLabel = new QLabel(this);
    m_arrowLabel->setPixmap(QPixmap(QStringLiteral(":/arrow-down-little.png")).scaled(6, 5));
    m_arrowLabel->hide();
    layout()->addWidget(m_arrowLabel);
    refreshDisplayName();
    methodChosen(method ? method : resolveMethod(m_contact, 0, std::string()));
    setHighlighted(false);
    // Starts hidden; whoever places the entry has to show it.
    hide();
}

MemberListEntry::~MemberListEntry() {
    forgetContact();
}

void MemberListEntry::buildLayout() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    m_nameLabel = new QLabel(this);
    // Names and addresses are shown literally: a name such as <b>Al</b> must not be taken for rich
    // text.
    m_nameLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_nameLabel);
    m_methodLabel = new QLabel(this);
    m_methodLabel->setTextFormat(Qt::PlainText);
    m_methodLabel->hide();
    row->addWidget(m_methodLabel);
    setMinimumHeight(24);
}

// Disconnects first, so that no signal set off by the release comes back here. The cleared pointer
// makes a second call do nothing, so the destructor does not release twice.
void MemberListEntry::forgetContact() {
    if (!m_contact) return;
    disconnect(m_contact, nullptr, this, nullptr);
    m_contact->release(this, __FILE__, __LINE__);
    m_contact = nullptr;
}

void MemberListEntry::contactReleased() {
    // A typed address's contact is in no list: the models give it up at
    // once, but the member holds it until the call that invites it. It is
    // let go when the models end.
    if (Desko::Models::isDestroying()) forgetContact();
}

QString MemberListEntry::displayName() const {
    return QString::fromUtf8(contactName(m_contact));
}

void MemberListEntry::showContactPopup() {
    if (!m_contact) return;
    HomeScreenContactPopupWindow popup(m_contact, QString());
    // Undoes the pressed look that mousePressEvent() set before opening the popup.
    connect(&popup, &HomeScreenContactPopupWindow::popupClosing, this,
            &MemberListEntry::refreshHighlight);
    popup.exec(mapToGlobal(QPoint(0, 32)));
}

// Ignores case. An entry without a contact has an empty name and so sorts before the named ones;
// equal names are not less either way.
bool MemberListEntry::lessThan(const MemberListEntry* other) const {
    return displayName().toLower() < other->displayName().toLower();
}

void MemberListEntry::refreshDisplayName() {
    if (!m_contact) return;
    const QString name = displayName();
    // renamed() goes out only when the shown text really changes.
    if (name == m_nameLabel->text()) return;
    m_nameLabel->setText(name);
    emit renamed();
}

// Applies the stored state again, which replaces the pressed object names by the normal ones.
void MemberListEntry::refreshHighlight() {
    setHighlighted(m_highlighted);
}

// The object name selects the style; highlighted takes precedence over editable.
void MemberListEntry::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    setObjectName(highlighted  ? QStringLiteral("highlighted")
                  : m_editable ? QStringLiteral("EditableNOTHighlighted")
                               : QStringLiteral("NOThighlighted"));
    restyle(this);
}

namespace {

struct CallableCounter : Core::ContactMethodEnumerator {
    void visit(const Core::ContactMethod&) override { ++count; }
    uint32_t count = 0;
};

}  // namespace

void MemberListEntry::setEditable(bool editable, bool methodSelectable) {
    m_editable = editable;
    m_methodSelectable = methodSelectable;
    if (m_arrowLabel) {
        bool several = false;
        if (m_contact && editable && methodSelectable) {
            CallableCounter counter;
            m_contact->enumerateCallableMethods(&counter);
            // The arrow promises a choice, so one callable method is not enough and two are. The
            // menu itself still opens without it.
            several = counter.count > 1;
        }
        m_arrowLabel->setVisible(several);
    }
    refreshHighlight();
}

// Both outputs are optional, and neither is touched when the entry is no meeting.
bool MemberListEntry::conferenceDetails(
    VnManagementClientMessages::ConferenceUriLookupResultRequest* out, QString* uri) const {
    if (!isMeeting()) return false;
    if (out) *out = m_conferenceDetails;
    if (uri) *uri = m_uri;
    return true;
}

// Null means that no method was chosen. If the chosen one has gone, the contact's preferred method
// is returned instead.
const Core::ContactMethod* MemberListEntry::chosenMethod() const {
    if (!m_contact || m_methodType == 0) return nullptr;
    return resolveMethod(m_contact, m_methodType, m_methodAddress);
}

bool MemberListEntry::copyChosenMethod(Core::ContactMethod* out) const {
    if (!m_contact || m_methodType == 0 || !out) return false;
    return resolveMethod(m_contact, m_methodType, m_methodAddress, out) != nullptr;
}

// Keeps only values, so the pointer is not needed after this call. Null clears the choice, which
// showMethod() treats as preferred.
void MemberListEntry::methodChosen(const Core::ContactMethod* method) {
    m_methodType = 0;
    m_methodAddress.clear();
    if (method) {
        m_methodType = method->type;
        m_methodAddress = method->address;
    }
    showMethod();
}

void MemberListEntry::refreshMethod() {
    if (!m_contact) return;
    // The chosen method again, else the preferred one.
    const Core::ContactMethod* method = resolveMethod(m_contact, m_methodType, m_methodAddress);
    // A fallback to the preferred method is stored as the new choice, so the earlier method is not
    // taken up again if it returns.
    methodChosen(method);
}

void MemberListEntry::showMethod() {
    const Core::ContactMethod* preferred = resolveMethod(m_contact, 0, std::string());
    // The label appears only where type or address differs from the preferred method, or where a
    // method is chosen and no preferred one exists.
    const bool isPreferred = m_methodType == 0 || (preferred && preferred->type == m_methodType &&
                                                   preferred->address == m_methodAddress);
    if (isPreferred) {
        m_methodLabel->hide();
        return;
    }
    m_methodLabel->setText(
        QStringLiteral("(%1)").arg(methodDisplayAddress(m_methodType, m_methodAddress)));
    m_methodLabel->show();
}

void MemberListEntry::removeClicked() {
    if (isRemovable()) emit removeChosen(this);
}

void MemberListEntry::dialogAccepted() {
    emit removeChosen(this);
}

void MemberListEntry::mousePressEvent(QMouseEvent* event) {
    setObjectName(m_highlighted ? QStringLiteral("highlightedClicked")
                                : QStringLiteral("NOThighlightedClicked"));
    restyle(this);
    if (!m_editable) {
        showContactPopup();
        return;
    }
    // Not a child: the entry may leave the list (and go) while it runs.
    HomeScreenMemberListContactMethodChooser chooser(m_contact, chosenMethod(), m_methodSelectable,
                                                     nullptr);
    // exec() runs an event loop of its own in which this entry may be deleted. The pointer is null
    // then, and nothing of the entry or the event is touched afterwards.
    QPointer<MemberListEntry> self(this);
    if (m_contact && m_methodSelectable)
        connect(&chooser, &HomeScreenMemberListContactMethodChooser::methodChosen, this,
                &MemberListEntry::methodChosen);
    connect(&chooser, &HomeScreenMemberListContactMethodChooser::removeChosen, this,
            &MemberListEntry::removeClicked);
    connect(&chooser, &HomeScreenMemberListContactMethodChooser::chooserClosing, this,
            &MemberListEntry::refreshHighlight);
    chooser.exec(event->globalPos());
    if (self) event->accept();
}

}  // namespace Ui
}  // namespace Desko
