/*
 * Fills a form from a contact, or leaves it blank for a new one, and turns the form back into
 * model calls when Save is pressed. Each section keeps its rows above a permanent add line: typing
 * there creates a row through the same slots that load stored methods, and a row reported empty is
 * taken out again. Saving checks the address, then picks the contact, then writes the form, so a
 * refused address leaves the names and methods unwritten. m_contact is null for a new contact and
 * also once the editor has let its contact go, so the slots test it before use.
 */
#include "clients/pc/ui/home/contacts/contact_editor.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "client_core/branding/branding.h"
#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/home/contacts/contact_line_editor.h"
#include "clients/pc/ui/home/contacts/contact_method_box.h"
#include "clients/pc/ui/home/contacts/row_label_widget.h"
#include "clients/pc/ui/home/contacts/src/contact_texts.h"
#include "protocols/xmpp/jid.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// The JID buffers of the form (a bare JID and its terminator).
constexpr size_t kJidBytes = 257;

QLineEdit* makeField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setMaximumSize(256, 32);
    return field;
}

ClientCore::Branding::BrandingOptions brandingOptions() {
    ClientCore::Branding::BrandingOptions options;
    (void)Desko::Models::getBrandingOptions(&options);
    return options;
}

// A name field's text as the model keeps it: UTF-8, cut between characters.
std::string cutText(const QString& text, size_t maxBytes) {
    return Core::cutUtf8(text.toUtf8().constData(), maxBytes);
}

}  // namespace

// The initialisers depend on the members' declaration order: m_body comes before the fields, which
// are made as its children. The form rows are built before the contact is read, because loading a
// method inserts a row above its section's add line and enables the Save button, and both must
// exist by then.
ContactEditor::ContactEditor(Models::Contact* contact, QWidget* parent)
    : QScrollArea(parent),
      m_form(nullptr),
      m_body(new SolidBackgroundWidget(this)),
      m_firstName(makeField(m_body)),
      m_lastName(makeField(m_body)),
      m_displayName(makeField(m_body)),
      m_jobTitle(makeField(m_body)),
      m_organisation(makeField(m_body)),
      m_xmppAddress(makeField(m_body)),
      m_duplicateLabel(new QLabel(m_body)),
      m_contact(contact) {
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setObjectName(QStringLiteral("HomeScreenInfoPaneBody"));
    m_form = new QFormLayout(m_body);
    m_form->setContentsMargins(30, 12, 30, 12);
    m_form->setVerticalSpacing(8);
    m_form->setHorizontalSpacing(16);
    m_form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_form->setLabelAlignment(Qt::AlignRight);
    m_duplicateLabel->setObjectName(QStringLiteral("duplicateContactLabel"));
    m_duplicateLabel->hide();
    addFormRows();
    // A lost connection ends the edit as Cancel does: what was typed is
    // dropped, not kept for the next connection.
    if (UiEventCannon* cannon = UiEventCannon::instance())
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &ContactEditor::closePressed);
    if (m_contact) {
        // This reference is given back exactly once, by forgetContact() or by the destructor,
        // whichever comes first.
        m_contact->reference(this, __FILE__, __LINE__);
        connect(m_contact, &Models::ModelBase::signalReleased, this, &ContactEditor::forgetContact);
        m_firstName->setText(QString::fromStdString(m_contact->getFirstName()));
        m_lastName->setText(QString::fromStdString(m_contact->getLastName()));
        m_displayName->setText(QString::fromStdString(m_contact->getDisplayName()));
        m_jobTitle->setText(QString::fromStdString(m_contact->getJobTitle()));
        m_organisation->setText(QString::fromStdString(m_contact->getOrganisation()));
        m_contact->enumerateMethods(this);
        // The copies are taken out of m_visited and the rows are made only now, after the walk has
        // returned, so no widget is created inside visit().
        const std::vector<Core::ContactMethod> methods = std::move(m_visited);
        m_visited.clear();
        for (const Core::ContactMethod& method : methods) {
            const QString label = QString::fromStdString(method.label);
            const QString address = QString::fromStdString(method.address);
            switch (method.type) {
                case Core::CONTACT_METHOD_TYPE_XMPP:
                    m_xmppAddress->setText(displayJid(method.address));
                    // setText() does not emit textEdited, so the button's state has to be worked
                    // out by hand here. The other kinds get it from addRow().
                    setSaveButtonState();
                    break;
                case Core::CONTACT_METHOD_TYPE_SIP:
                    newSipEntered(label, address);
                    break;
                case Core::CONTACT_METHOD_TYPE_PHONE:
                    newPhoneEntered(label, address);
                    break;
                case Core::CONTACT_METHOD_TYPE_MAILTO:
                    newEmailEntered(label, address);
                    break;
                default:
                    break;  // a meeting stays out of the form; a save drops it
            }
        }
    }
    // The body is handed over once its layout and rows are in place. The scroll area owns it from
    // here on, and the fields and rows go with it.
    setWidget(m_body);
}

// After forgetContact() the pointer is null, so the reference is not released a second time.
ContactEditor::~ContactEditor() {
    if (m_contact) m_contact->release(this, __FILE__, __LINE__);
}

// The pane may be replaced in answer to one of its own signals, such as showContact, so deletion
// waits for the event loop and lets the emitting slot finish.
void ContactEditor::destroyLater() {
    deleteLater();
}

void ContactEditor::visit(const Core::ContactMethod& method) {
    m_visited.push_back(method);
}

// Builds the form from top to bottom. It reads m_contact to decide whether the address can be
// typed and whether there is a delete button, so the member must already be set. The Save button
// comes last, and no row may be added before it exists.
void ContactEditor::addFormRows() {
    // The keys are in the order of nameField(): entry i labels field i, so the two arrays and the
    // loop's count of 5 have to change together.
    const char* const nameKeys[] = {"lan_contacts_first_name", "lan_contacts_last_name",
                                    "lan_contacts_display_as", "lan_contacts_job_title",
                                    "lan_contacts_organisation"};
    for (int i = 0; i < 5; ++i)
        m_form->addRow(new RowLabelWidget(new QLabel(tr(nameKeys[i])), nullptr), nameField(i));
    addSeparator();
    // The field and its error text share one cell of the form, so the text appears directly under
    // the address without a form row of its own.
    auto* xmppCell = new QWidget(m_body);
    auto* xmppLayout = new QVBoxLayout(xmppCell);
    xmppLayout->setContentsMargins(0, 0, 0, 0);
    xmppLayout->setSpacing(8);
    xmppLayout->addWidget(m_xmppAddress);
    xmppLayout->addWidget(m_duplicateLabel);
    m_xmppAddress->setPlaceholderText(tr("lan_contacts_method_xmpp_placeholder"));
    // The address can be typed only for a new contact; for an existing one it is shown but
    // disabled.
    m_xmppAddress->setEnabled(!m_contact);
    connect(m_xmppAddress, &QLineEdit::textEdited, this, &ContactEditor::tavrinEdited);
    m_form->addRow(new RowLabelWidget(new QLabel(tr("lan_contacts_method_xmpp")), nullptr),
                   xmppCell);
    addSeparator();
    // The masks are sums of ContactMethodBox::LABEL bits. SIP has 59 = 1 + 2 + 8 + 16 + 32: home,
    // work, Lync, Skype and other, without mobile. Phone has 39 = 1 + 2 + 4 + 32: home, work,
    // mobile and other. E-mail has 35 = 1 + 2 + 32: home, work and other.
    addSection(KIND_SIP, 59, false, tr("lan_contacts_method_sip").toUpper(),
               tr("lan_contacts_method_add_sip"));
    addSeparator();
    addSection(KIND_PHONE, 39, true, tr("lan_contacts_method_phone").toUpper(),
               tr("lan_contacts_method_add_phone"));
    addSeparator();
    addSection(KIND_EMAIL, 35, false, tr("lan_contacts_method_email").toUpper(),
               tr("lan_contacts_method_add_email"));
    addSeparator();
    addButtonRow();
}

void ContactEditor::addSeparator() {
    auto* line = new QFrame(m_body);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("lineOnLightGrey"));
    m_form->addRow(line);
}

void ContactEditor::addSection(KIND kind, uint32_t labelMask, bool phone, const QString& title,
                               const QString& placeholder) {
    Section& section = m_sections[kind];
    section.labelMask = labelMask;
    section.phone = phone;
    section.title = title;
    auto* box = new ContactMethodBox(labelMask, QString());
    section.addLine = new ContactLineEditor(box, QString(), phone, m_body);
    section.addLine->setPlaceholderText(placeholder);
    // With no rows yet, the add line is the one that shows the section title.
    section.firstRow = section.addLine;
    m_form->addRow(new RowLabelWidget(new QLabel(title), box), section.addLine);
    void (ContactEditor::*entered)(QString, QString) =
        kind == KIND_SIP     ? &ContactEditor::newSipEntered
        : kind == KIND_PHONE ? &ContactEditor::newPhoneEntered
                             : &ContactEditor::newEmailEntered;
    // The first text typed into the add line already becomes a row: the slot calls addRow() with
    // it, which empties the add line and moves the focus to the new row, where typing goes on.
    connect(section.addLine, &ContactLineEditor::textEdited, this, entered);
}

void ContactEditor::addButtonRow() {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("lan_button_cancel"), m_body);
    cancel->setMinimumWidth(124);
    cancel->setObjectName(QStringLiteral("greyButton"));
    connect(cancel, &QPushButton::clicked, this, &ContactEditor::closePressed);
    buttons->addWidget(cancel, 0, Qt::AlignRight);
    m_saveButton = new QPushButton(tr("lan_button_save"), m_body);
    m_saveButton->setMinimumWidth(124);
    m_saveButton->setObjectName(QStringLiteral("greenButton"));
    m_saveButton->setEnabled(false);
    connect(m_saveButton, &QPushButton::clicked, this, &ContactEditor::savePressed);
    buttons->addWidget(m_saveButton, 0, Qt::AlignRight);
    // Only an existing contact can be deleted. Its button takes the label column, with Cancel and
    // Save in the field column; for a new contact those two span the whole row.
    if (m_contact) {
        auto* remove = new DeleteButton(tr("lan_contacts_delete_contact_button"), m_body);
        connect(remove, &QToolButton::clicked, this, &ContactEditor::deletePressed);
        m_form->addRow(remove, buttons);
    } else {
        m_form->addRow(buttons);
    }
}

// Any index outside 0 to 4 gives null.
QLineEdit* ContactEditor::nameField(int index) const {
    QLineEdit* const fields[] = {m_firstName, m_lastName, m_displayName, m_jobTitle,
                                 m_organisation};
    return index >= 0 && index < 5 ? fields[index] : nullptr;
}

// The form itself holds the link between a line and its label cell, so this finds a cell only
// while the line is in the form.
RowLabelWidget* ContactEditor::labelCell(ContactLineEditor* line) const {
    return qobject_cast<RowLabelWidget*>(m_form->labelForField(line));
}

void ContactEditor::showTitle(ContactLineEditor* line, bool shown) {
    if (RowLabelWidget* cell = labelCell(line))
        if (cell->first()) cell->first()->setVisible(shown);
}

// Appends a row to the section, both for a stored method and for text typed into the add line. The
// list order and the form order stay the same, because the row goes in directly above the add line
// and so below the earlier rows.
void ContactEditor::addRow(KIND kind, const QString& label, const QString& address) {
    Section& section = m_sections[kind];
    auto* box = new ContactMethodBox(section.labelMask, label);
    auto* line = new ContactLineEditor(box, address, section.phone, m_body);
    void (ContactEditor::*cleared)(ContactLineEditor*) =
        kind == KIND_SIP     ? &ContactEditor::sipCleared
        : kind == KIND_PHONE ? &ContactEditor::phoneCleared
                             : &ContactEditor::emailCleared;
    connect(line, &ContactLineEditor::textCleared, this, cleared);
    section.rows.append(line);
    const bool first = section.rows.size() == 1;
    if (first) section.firstRow = line;
    auto* cell = new RowLabelWidget(new QLabel(section.title), box);
    // The title shows once per section, so the first row takes it over from the add line. A later
    // row hides its own title through the cell directly, since showTitle() could not find a cell
    // that is not in the form yet.
    if (first)
        showTitle(section.addLine, false);
    else
        cell->first()->hide();
    int row = -1;
    QFormLayout::ItemRole role = QFormLayout::FieldRole;
    m_form->getWidgetPosition(section.addLine, &row, &role);
    m_form->insertRow(row, cell, line);
    section.addLine->clear();
    line->setFocus();
    m_saveButton->setEnabled(true);
}

// Takes a row out of both the list and the form. A line that is no longer in the list is ignored,
// so a second report for the same row does nothing.
void ContactEditor::removeRow(KIND kind, ContactLineEditor* line) {
    Section& section = m_sections[kind];
    if (!section.rows.removeOne(line)) return;
    if (section.firstRow == line) {
        // The title moves to the next remaining row, or back to the add line. With rows A and B,
        // removing A shows it on B, and removing B then shows it on the add line.
        section.firstRow = section.rows.isEmpty() ? section.addLine : section.rows.first();
        showTitle(section.firstRow, true);
    }
    // The cell has to be looked up before takeRow(), after which the form no longer knows the
    // line.
    QWidget* cell = m_form->labelForField(line);
    // The row's layout items are the caller's once taken; the widgets go later.
    const QFormLayout::TakeRowResult taken = m_form->takeRow(line);
    delete taken.labelItem;
    delete taken.fieldItem;
    line->hide();
    // The line may be the sender of the signal being handled, so it must outlive this call. It is
    // hidden at once because takeRow() leaves the widgets visible.
    line->deleteLater();
    if (cell) {
        cell->hide();
        cell->deleteLater();
    }
    setSaveButtonState();
}

void ContactEditor::newPhoneEntered(QString label, QString address) {
    addRow(KIND_PHONE, label, address);
}
void ContactEditor::phoneCleared(ContactLineEditor* line) {
    removeRow(KIND_PHONE, line);
}
void ContactEditor::newEmailEntered(QString label, QString address) {
    addRow(KIND_EMAIL, label, address);
}
void ContactEditor::emailCleared(ContactLineEditor* line) {
    removeRow(KIND_EMAIL, line);
}
void ContactEditor::newSipEntered(QString label, QString address) {
    addRow(KIND_SIP, label, address);
}
void ContactEditor::sipCleared(ContactLineEditor* line) {
    removeRow(KIND_SIP, line);
}

// Saving needs an address or at least one method row; names and job details alone do not enable
// the button.
void ContactEditor::setSaveButtonState() {
    bool any = !m_xmppAddress->text().isEmpty();
    for (const Section& section : m_sections) any = any || !section.rows.isEmpty();
    m_saveButton->setEnabled(any);
}

// Any edit of the address withdraws the error shown for the previous text, both the label and the
// field's marking.
void ContactEditor::tavrinEdited() {
    setSaveButtonState();
    m_duplicateLabel->hide();
    m_xmppAddress->setObjectName(QString());
    m_xmppAddress->setStyleSheet(QString());
}

void ContactEditor::showXmppError(bool duplicate) {
    m_duplicateLabel->setText(duplicate ? tr("lan_contacts_method_xmpp_error_duplicate")
                                        : tr("lan_contacts_method_xmpp_error_invalid"));
    m_duplicateLabel->show();
    m_xmppAddress->setObjectName(QStringLiteral("duplicateContactEditField"));
    // A changed object name alone does not restyle a widget. Setting the style sheet, even to an
    // empty one, makes Qt match the style rules again.
    m_xmppAddress->setStyleSheet(QString());
}

// For an existing contact, the address may belong to that contact or to nobody; another holder is
// a duplicate. For a new one, an empty address creates a contact without an account, and a given
// address finds or creates its contact.
Models::Contact* ContactEditor::contactToSave(const std::string& address) {
    Core::UserModels* user = Desko::Models::getUserModels();
    if (m_contact) {
        if (!address.empty() && user) {
            Core::Contact* holder = user->findContactByJid(address.c_str());
            if (holder && holder != m_contact) {
                showXmppError(true);
                return nullptr;
            }
        }
        return m_contact;
    }
    if (!user) return nullptr;
    if (address.empty()) return Desko::Models::contactAdapter(user->createContact());
    Models::Contact* found = Desko::Models::contactAdapter(user->findOrCreateContactForAddress(
        address.c_str(), nullptr, Core::CONTACT_METHOD_TYPE_XMPP));
    if (!found) {
        showXmppError(false);
        return nullptr;
    }
    // A contact that is known but not yet among the user's contacts is reused. One already among
    // them, or the user's own contact, counts as a duplicate.
    if (found->isFavourite() || found == user->getLocalContact()) {
        showXmppError(true);
        return nullptr;
    }
    return found;
}

void ContactEditor::writeForm(Models::Contact* contact) {
    contact->beginEdit();
    // The limits count UTF-8 bytes, not characters: 64 two-byte letters make 128 bytes, one more
    // than 127, so the last letter is dropped whole.
    contact->setNames(cutText(m_firstName->text(), 127).c_str(),
                      cutText(m_lastName->text(), 127).c_str(),
                      cutText(m_displayName->text(), 255).c_str());
    contact->setJobInfo(cutText(m_jobTitle->text(), 127).c_str(),
                        cutText(m_organisation->text(), 127).c_str());
    // The old methods have to go first, or each save would add the rows to them once more. The
    // account address stays, and the form does not write it.
    contact->removeNonXmppMethods();
    const struct {
        KIND kind;
        uint32_t type;
    } order[] = {{KIND_PHONE, Core::CONTACT_METHOD_TYPE_PHONE},
                 {KIND_EMAIL, Core::CONTACT_METHOD_TYPE_MAILTO},
                 {KIND_SIP, Core::CONTACT_METHOD_TYPE_SIP}};
    // Methods are added as phones, then e-mail addresses, then SIP addresses, which is not the
    // order of the form. Within a kind they follow the rows.
    for (const auto& entry : order) {
        for (ContactLineEditor* line : m_sections[entry.kind].rows) {
            const QString text = line->lineEdit()->text().trimmed();
            const QByteArray address = entry.kind == KIND_PHONE ? text.toLatin1() : text.toUtf8();
            // The label is read from the box at this point, so one chosen after the last keystroke
            // is saved too.
            const QByteArray label = line->methodBox()->label().toUtf8();
            contact->addMethod(label.constData(), entry.type, Core::CONTACT_METHOD_SOURCE_NETWORK,
                               address.constData(), static_cast<size_t>(address.size()));
        }
    }
    contact->endEdit();
}

// The typed address is trimmed, mangled for the branding, escaped and only then validated, since
// the escaped form is the one looked up and stored. An empty address skips the checks and is
// allowed.
void ContactEditor::savePressed() {
    const std::string typed = m_xmppAddress->text().trimmed().toUtf8().toStdString();
    const std::string wire = ClientCore::Branding::mangleForward(typed, brandingOptions(), false);
    std::string address;
    if (!wire.empty()) {
        char escaped[kJidBytes] = {};
        const size_t stored = ::Xmpp::escapeJid(escaped, sizeof escaped, wire.data(), wire.size());
        // A length of 256 or more is refused, while 255 goes on to the check. Only a bare JID
        // passes, so an address with a resource is an error.
        if (stored >= sizeof escaped - 1 ||
            ::Xmpp::validateJidString(escaped, true) != ::Xmpp::JID_BARE) {
            showXmppError(false);
            return;
        }
        address = escaped;
    }
    Models::Contact* contact = contactToSave(address);
    if (!contact) return;
    writeForm(contact);
    if (m_contact) {
        forgetContact();
    } else {
        // This is what makes the contact one of the user's own. It comes after writeForm(), so the
        // contact already has its names and methods by then.
        contact->setFavourite(true);
    }
    emit showContact(contact);
}

// Ends the editor's hold on the contact. The signals are disconnected before the release, so that
// releasing cannot call back into this slot, and a repeated call does nothing.
void ContactEditor::forgetContact() {
    if (!m_contact) return;
    disconnect(m_contact, nullptr, this, nullptr);
    m_contact->release(this, __FILE__, __LINE__);
    m_contact = nullptr;
}

void ContactEditor::closePressed() {
    if (!m_contact) {
        emit discardContactPressed();
        return;
    }
    // forgetContact() sets m_contact to null, so the pointer for the signal is kept aside first.
    Models::Contact* contact = m_contact;
    forgetContact();
    emit showContact(contact);
}

void ContactEditor::deletePressed() {
    if (!m_contact) return;
    TavrinDialogBox box(
        tr("lan_contacts_delete_contact_title").arg(QString::fromStdString(m_contact->getName())),
        tr("lan_contacts_delete_contact_body"), tr("lan_button_cancel"),
        tr("lan_contacts_delete_contact_button"), 0);
    // exec() runs its own event loop, in which a lost connection or the contact's release can call
    // forgetContact(). That is why m_contact is tested again even when the user has confirmed.
    if (box.exec() != QDialog::Accepted || !m_contact) return;
    // Deleting means the contact stops being one of the user's contacts. The null in the signal
    // asks for no contact to be shown.
    m_contact->setFavourite(false);
    emit showContact(nullptr);
}

}  // namespace Ui
}  // namespace Desko
