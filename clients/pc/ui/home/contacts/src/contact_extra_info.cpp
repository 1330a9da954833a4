/*
 * Builds the scrollable details panel of a contact: rows for names, job title and organisation,
 * then one section for each kind of address shown, with a button for every address. Addresses come
 * from the contact through enumerateMethods, which calls visit; addMethod then turns the collected
 * copies into buttons. A pressed button reports its address to methodButtonPressed, which passes
 * on only callable ones as contactMethodChosen. The check marks change only through
 * setChosenMethod, so a press alone does not move them. ContactMethodAction is the menu row
 * counterpart of the button.
 */
#include "clients/pc/ui/home/contacts/contact_extra_info.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/ui/home/contacts/row_label_widget.h"
#include "clients/pc/ui/home/contacts/src/contact_texts.h"
#include "clients/pc/ui/home/member_list/member_method_chooser.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

ContactMethodButton::ContactMethodButton(const Core::ContactMethod& method, QWidget* parent)
    : SolidBackgroundWidget(parent),
      m_method(method),
      m_text(new QLabel(this)),
      m_checkLabel(new QLabel(this)) {
    setMaximumWidth(256);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text->setObjectName(QStringLiteral("text"));
    // Contact data is shown literally: in its default auto format QLabel would render text that
    // looks like HTML as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMinimumHeight(32);
    m_text->setText(methodText(m_method));
    layout->addWidget(m_text, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_checkLabel->setObjectName(QStringLiteral("check"));
    m_checkLabel->setPixmap(QIcon(QStringLiteral(":/check.png")).pixmap(14, 14));
    m_checkLabel->hide();
    layout->addWidget(m_checkLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
}

QString ContactMethodButton::text() const {
    return m_text->text();
}

void ContactMethodButton::setChecked(bool checked) {
    m_checked = checked;
    m_checkLabel->setVisible(checked);
}

void ContactMethodButton::mousePressEvent(QMouseEvent* event) {
    (void)event;
    setObjectName(QStringLiteral("pressed"));
    // A style sheet rule selected by object name is not reapplied when the name changes, so the
    // restyle has to follow the rename.
    restyle(this);
    emit pushed(m_method);
}

ContactMethodAction::ContactMethodAction(const Core::ContactMethod& method, QWidget* parent)
    : ListDialogItem(HomeScreenMemberListContactMethodChooserMethod::iconPath(method.type),
                     methodText(method), QString::fromStdString(method.label), parent),
      m_method(method) {
    m_title->setTextFormat(Qt::PlainText);
    if (m_subText) m_subText->setTextFormat(Qt::PlainText);
    setMinimumSize(212, 56);
    setMaximumWidth(400);
    connect(this, &QPushButton::clicked, this, &ContactMethodAction::selfClicked);
}

// Turns the plain click into a signal that carries the address, so the receiver need not find out
// which row was clicked.
void ContactMethodAction::selfClicked() {
    emit contactMethodChosen(m_method);
}

ContactExtraInfo::ContactExtraInfo(Models::Contact* contact, QWidget* parent)
    : QScrollArea(parent),
      m_body(new SolidBackgroundWidget(this)),
      m_form(new QFormLayout(m_body)),
      m_firstName(new QLabel(m_body)),
      m_lastName(new QLabel(m_body)),
      m_jobTitle(new QLabel(m_body)),
      m_organisation(new QLabel(m_body)),
      m_contact(contact) {
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setObjectName(QStringLiteral("HomeScreenInfoPaneBody"));
    m_form->setContentsMargins(30, 24, 30, 24);
    m_form->setVerticalSpacing(0);
    m_form->setHorizontalSpacing(12);
    m_form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_form->setLabelAlignment(Qt::AlignRight);
    // The two name rows pass no cell pointer because they stay visible even when empty. The next
    // two keep their cell so that fill can hide label and value together.
    addValueRow("lan_contacts_first_name", m_firstName, nullptr);
    addValueRow("lan_contacts_last_name", m_lastName, nullptr);
    addValueRow("lan_contacts_job_title", m_jobTitle, &m_jobTitleCell);
    addValueRow("lan_contacts_organisation", m_organisation, &m_organisationCell);
    addSection(SECTION_XMPP, tr("lan_contacts_method_xmpp"));
    addSection(SECTION_SIP, tr("lan_contacts_method_sip").toUpper());
    addSection(SECTION_PHONE, tr("lan_contacts_method_phone").toUpper());
    addSection(SECTION_EMAIL, tr("lan_contacts_method_email").toUpper());
    // Needs all rows and sections in place: fill hides the section widgets and uses the two cells
    // stored by addValueRow.
    fill();
    setWidget(m_body);
}

void ContactExtraInfo::addValueRow(const char* key, QLabel* value, RowLabelWidget** cell) {
    value->setObjectName(QStringLiteral("value"));
    value->setTextFormat(Qt::PlainText);
    auto* made = new RowLabelWidget(new QLabel(tr(key)), nullptr, m_body);
    m_form->addRow(made, value);
    if (cell) *cell = made;
}

// Lays out the fixed part of a section: a separator across both columns, then the title beside an
// empty field. addMethod takes an empty field layout to mean that the section has no address yet,
// so nothing else may be added to it.
void ContactExtraInfo::addSection(SECTION section, const QString& title) {
    Section& s = m_sections[section];
    s.separator = new QFrame(m_body);
    s.separator->setFrameShape(QFrame::HLine);
    s.separator->setObjectName(QStringLiteral("lineOnLightGrey"));
    m_form->addRow(s.separator);
    s.cell = new RowLabelWidget(new QLabel(title), nullptr, m_body);
    s.cell->setContentsMargins(0, 8, 0, 8);
    s.field = new QWidget(m_body);
    s.fieldLayout = new QHBoxLayout(s.field);
    s.fieldLayout->setContentsMargins(0, 0, 0, 0);
    m_form->addRow(s.cell, s.field);
}

void ContactExtraInfo::fill() {
    // addMethod shows a section again when it gets an address, so a type without addresses leaves
    // no title or line behind.
    for (Section& s : m_sections) {
        s.separator->hide();
        s.cell->hide();
        s.field->hide();
    }
    m_firstName->setText(QString::fromStdString(m_contact->getFirstName()));
    m_lastName->setText(QString::fromStdString(m_contact->getLastName()));
    m_jobTitle->setText(QString::fromStdString(m_contact->getJobTitle()));
    m_organisation->setText(QString::fromStdString(m_contact->getOrganisation()));
    // Visibility is judged by the text just set, so these calls must come after setText.
    m_jobTitleCell->setVisible(!m_jobTitle->text().isEmpty());
    m_jobTitle->setVisible(!m_jobTitle->text().isEmpty());
    m_organisationCell->setVisible(!m_organisation->text().isEmpty());
    m_organisation->setVisible(!m_organisation->text().isEmpty());
    m_contact->enumerateMethods(this);
    std::vector<Core::ContactMethod> methods;
    // Swapping leaves m_visited empty for another run, and the widgets are made only after the
    // contact has finished enumerating.
    methods.swap(m_visited);
    for (const Core::ContactMethod& method : methods) addMethod(method);
}

void ContactExtraInfo::visit(const Core::ContactMethod& method) {
    m_visited.push_back(method);
}

void ContactExtraInfo::addMethod(const Core::ContactMethod& method) {
    SECTION section;
    switch (method.type) {
        case Core::CONTACT_METHOD_TYPE_XMPP:
            section = SECTION_XMPP;
            break;
        case Core::CONTACT_METHOD_TYPE_SIP:
            section = SECTION_SIP;
            break;
        case Core::CONTACT_METHOD_TYPE_PHONE:
            section = SECTION_PHONE;
            break;
        case Core::CONTACT_METHOD_TYPE_MAILTO:
            section = SECTION_EMAIL;
            break;
        default:
            return;  // a meeting is not shown
    }
    Section& s = m_sections[section];
    auto* button = new ContactMethodButton(method, m_body);
    // Account addresses share one row side by side, without their labels. For other types the
    // first address takes the section's own row and each further one gets a new row: three phone
    // numbers give one button in the field and two inserted rows.
    if (section == SECTION_XMPP) {
        button->setObjectName(QStringLiteral("contactMethodButtonXMPP"));
        s.fieldLayout->addWidget(button);
    } else if (s.fieldLayout->count() == 0) {
        auto* label = new QLabel(QString::fromStdString(method.label));
        label->setTextFormat(Qt::PlainText);
        s.cell->setSecond(label);
        s.fieldLayout->addWidget(button);
    } else {
        auto* label = new QLabel(QString::fromStdString(method.label));
        label->setTextFormat(Qt::PlainText);
        auto* cell = new RowLabelWidget(nullptr, label, m_body);
        cell->setContentsMargins(0, 8, 0, 8);
        int row = -1;
        QFormLayout::ItemRole role = QFormLayout::FieldRole;
        // Looked up each time because rows inserted into an earlier section push the later ones
        // down, so a stored row number would go stale.
        m_form->getWidgetPosition(s.field, &row, &role);
        m_form->insertRow(row + 1, cell, button);
    }
    s.separator->show();
    s.cell->show();
    s.field->show();
    connect(button, &ContactMethodButton::pushed, this, &ContactExtraInfo::methodButtonPressed);
    m_buttons.insert(button);
}

// Walks the form's rows so that the result follows the layout. A field is either a button itself,
// from an inserted row, or a holder whose direct children are searched; value labels contribute
// nothing.
QList<ContactMethodButton*> ContactExtraInfo::buttonsInOrder() const {
    QList<ContactMethodButton*> result;
    for (int row = 0; row < m_form->rowCount(); ++row) {
        QLayoutItem* item = m_form->itemAt(row, QFormLayout::FieldRole);
        QWidget* widget = item ? item->widget() : nullptr;
        if (!widget) continue;
        if (auto* button = qobject_cast<ContactMethodButton*>(widget))
            result << button;
        else
            result << widget->findChildren<ContactMethodButton*>(QString(),
                                                                 Qt::FindDirectChildrenOnly);
    }
    return result;
}

void ContactExtraInfo::methodButtonPressed(const Core::ContactMethod& method) {
    if (method.isCallable()) emit contactMethodChosen(method);
}

// Null means no explicit choice: the contact's preferred address is marked instead, and without
// one all marks are cleared. Nothing is emitted here, so the owner can call this while handling
// contactMethodChosen without starting a loop.
void ContactExtraInfo::setChosenMethod(const Core::ContactMethod* method) {
    Core::ContactMethod preferred;
    if (!method && m_contact->copyPreferredMethod(&preferred)) method = &preferred;
    for (ContactMethodButton* button : m_buttons)
        button->setChecked(method && sameMethod(button->method(), *method));
}

// Qt caps a scroll area's own hint; the body's hint asks for room for all rows.
QSize ContactExtraInfo::sizeHint() const {
    return m_body->sizeHint();
}

}  // namespace Ui
}  // namespace Desko
