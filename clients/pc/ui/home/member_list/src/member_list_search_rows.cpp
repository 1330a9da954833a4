// The rows of the member search: the typed address, a contact, a directory
// record.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/src/member_list_text.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// Overwrites the last byte of the array whatever it holds, so a field without a terminator becomes
// a valid C string. Text that ends earlier is unaffected.
template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

}  // namespace

// Works on a copy, so the caller's record keeps its bytes. A field filled to its last byte loses
// that byte to the terminator.
Mc::DirectoryServiceRecord terminatedRecord(const Mc::DirectoryServiceRecord& in) {
    Mc::DirectoryServiceRecord r = in;
    // The pointers in this list no longer carry the array sizes, so index 99 is written out. Each
    // field named here must hold at least 100 characters; a field of another size belongs in a
    // terminate() call.
    for (char* f : {r.name, r.key, r.jid, r.first, r.last, r.display, r.jobTitle, r.organisation,
                    r.phone, r.mobile, r.email, r.sip})
        f[99] = '\0';
    terminate(r.dirId);
    terminate(r.dirName);
    // Bounded here, so that a later loop up to conferenceCount stays within kMaxConferences. The
    // loop below covers the whole array, whatever the count says.
    if (r.conferenceCount > Mc::DirectoryServiceRecord::kMaxConferences)
        r.conferenceCount = Mc::DirectoryServiceRecord::kMaxConferences;
    for (auto& c : r.conferences) {
        terminate(c.name);
        terminate(c.uri);
        terminate(c.number);
    }
    return r;
}

namespace {

// What a directory row shows: the display name, else the name, else the
// XMPP address.
QString recordTitle(const Mc::DirectoryServiceRecord& r) {
    // Only the first byte is tested, so a display name of a single blank still wins over the name.
    // When all three are empty the title is empty.
    if (!fieldEmpty(r.display)) return fieldText(r.display);
    if (!fieldEmpty(r.name)) return fieldText(r.name);
    return fieldText(r.jid);
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // By default QLabel guesses the format, and a name such as "<b>Ann</b>" would be drawn as
    // markup instead of as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

MemberListContactSearchEntry::MemberListContactSearchEntry(QWidget* parent)
    : SolidBackgroundWidget(parent) {
    setFixedHeight(56);
    setObjectName(QStringLiteral("NOThighlighted"));
}

// The object name is what style sheet selectors match. Qt does not apply a changed name by itself,
// so restyle has to follow the renaming.
void MemberListContactSearchEntry::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    setObjectName(highlighted ? QStringLiteral("highlighted") : QStringLiteral("NOThighlighted"));
    restyle(this);
}

MemberListContactSearchTypedContact::MemberListContactSearchTypedContact(QLineEdit* edit,
                                                                         QWidget* parent)
    : MemberListContactSearchEntry(parent), m_edit(edit) {
    // Replaces the name given by the base constructor, so this row starts in the highlighted
    // style.
    setObjectName(QStringLiteral("highlighted"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 24, 12);
    m_label = plainLabel(this);
    row->addWidget(m_label);
    connect(m_edit, &QLineEdit::textChanged, this,
            &MemberListContactSearchTypedContact::textChanged);
    // Hidden until textChanged finds something other than blanks in the line.
    hide();
}

void MemberListContactSearchTypedContact::textChanged(const QString& text) {
    // Typing "  ann " shows "ann"; a line of blanks alone trims to nothing and hides the row.
    const QString trimmed = text.trimmed();
    m_label->setText(trimmed);
    setVisible(!trimmed.isEmpty());
}

void MemberListContactSearchTypedContact::mousePressEvent(QMouseEvent* event) {
    // There is no contact object behind typed text, so null is sent in its place.
    if (event->button() == Qt::LeftButton) emit chosen(nullptr);
}

MemberListContactSearchContact::MemberListContactSearchContact(Models::Contact* contact,
                                                               QWidget* parent)
    : MemberListContactSearchEntry(parent), m_contact(contact) {
    // The contact must not be null. This reference is paired with the release in contactReleased,
    // which passes the same owner.
    m_contact->reference(this, __FILE__, __LINE__);
    connect(m_contact, &Models::Contact::signalReleased, this,
            &MemberListContactSearchContact::contactReleased);
    connect(m_contact, &Models::Contact::signalPresenceChanged, this,
            &MemberListContactSearchContact::contactPresenceChanged);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 12);
    m_avatar = new QLabel(this);
    row->addWidget(m_avatar);
    // The name is kept as UTF-8 bytes and decoded only for the label.
    m_sortName = contactName(m_contact);
    m_name = plainLabel(this);
    m_name->setText(QString::fromUtf8(m_sortName));
    row->addWidget(m_name, 1, Qt::AlignLeft);
    // Called directly to draw the first avatar, since no presence signal may come for a while.
    contactPresenceChanged();
}

MemberListContactSearchContact::~MemberListContactSearchContact() {
    contactReleased();
}

// Runs on the contact's signal and again from the destructor. The null check makes the second run
// do nothing, so the reference is given back once. Disconnecting comes first, so that nothing the
// release sets off can call back into this row.
void MemberListContactSearchContact::contactReleased() {
    if (!m_contact) return;
    disconnect(m_contact, nullptr, this, nullptr);
    m_contact->release(this, __FILE__, __LINE__);
    m_contact = nullptr;
}

void MemberListContactSearchContact::setHighlighted(bool highlighted) {
    MemberListContactSearchEntry::setHighlighted(highlighted);
    // The background colour is part of the avatar picture, so it is drawn again after the base
    // class has stored the new m_highlighted.
    contactPresenceChanged();
}

void MemberListContactSearchContact::contactPresenceChanged() {
    if (!m_contact) return;
    const QColor background = m_highlighted ? QColor(229, 246, 252) : QColor(Qt::white);
    m_avatar->setPixmap(m_contact->avatarWithPresence(background, QColor(0, 0, 0, 128)));
}

void MemberListContactSearchContact::mousePressEvent(QMouseEvent* event) {
    // After a release the row may still be visible, but a click on it no longer sends anything.
    if (event->button() == Qt::LeftButton && m_contact) emit chosen(m_contact);
}

MemberListContactSearchDirectoryResult::MemberListContactSearchDirectoryResult(
    const Mc::DirectoryServiceRecord& record, QWidget* parent)
    : MemberListContactSearchEntry(parent), m_record(terminatedRecord(record)) {
    auto* row = new QHBoxLayout(this);
    auto* avatar = new QLabel(this);
    avatar->setFixedSize(32, 32);
    avatar->setPixmap(Models::directoryRecordAvatar(m_record, QSize(32, 32)));
    row->addWidget(avatar);
    m_name = plainLabel(this);
    m_name->setText(recordTitle(m_record));
    row->addWidget(m_name, 1, Qt::AlignLeft);
}

// Looks for an existing contact first and creates one only if none matches. This happens on a
// click and not when the row is built, so merely listing search results creates no contacts.
Models::Contact* MemberListContactSearchDirectoryResult::contact() {
    Core::UserModels* user = Desko::Models::getUserModels();
    if (!user) return nullptr;
    Core::Contact* found = user->findContactForEntry(m_record);
    if (!found) found = user->createContactFromEntry(m_record);
    return Models::contactAdapter(found);
}

void MemberListContactSearchDirectoryResult::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (Models::Contact* c = contact()) emit chosen(c);
}

}  // namespace Ui
}  // namespace Desko
