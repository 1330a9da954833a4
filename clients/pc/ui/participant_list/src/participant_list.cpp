/*
 * Shows a call's participants in one scrolling column, with rows for active participants on top
 * and dialling lines for invited ones below. The constructor connects the model's signals and then
 * has the model enumerate who is already there, so the initial fill and later changes run through
 * the same slots. m_rows and m_lines record the live widgets and are updated together with the two
 * box layouts, which decide the order on screen. Only m_rows feeds participantsNumberChanged.
 */
#include "clients/pc/ui/participant_list/participant_list.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include "clients/pc/models/participant_models.h"

// The state pictures are compiled into this library (a static one).
static void initialiseParticipantListResources() {
    // The linker may drop a static library's resources unless something refers to them. The macro
    // must be used outside any namespace, which is why this function stands at global scope.
    Q_INIT_RESOURCE(participant_list);
}

namespace Desko {
namespace Ui {

ParticipantList::ParticipantList(Models::ParticipantList* model, Models::Call*, QWidget* parent)
    : QWidget(parent), m_model(model) {
    initialiseParticipantListResources();
    if (m_model) m_model->reference(this, __FILE__, __LINE__);
    buildTree();
    if (!m_model) return;
    connectModel();
    // visit is not told which set it is called for, so the flag has to be right before each
    // enumeration, and the enumeration has to finish its visits before it returns.
    m_enumeratingInvited = false;
    m_model->enumerateActiveParticipants(this);
    m_enumeratingInvited = true;
    m_model->enumerateInvitedParticipants(this);
    m_enumeratingInvited = false;
}

ParticipantList::~ParticipantList() {
    // The rows and lines go first: they hold participations of the model.
    qDeleteAll(m_rows);
    qDeleteAll(m_lines);
    if (m_model) m_model->release(this, __FILE__, __LINE__);
}

void ParticipantList::buildTree() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new ScrollArea(false, this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);

    auto* content = new SolidBackgroundWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The content's minimum size follows its rows, so a long list scrolls instead of being
    // squeezed into the viewport.
    box->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_header = new QLabel(tr("lan_participant_list_title_in_call").toUpper(), content);
    m_header->setObjectName(QStringLiteral("header"));
    m_activeBox = new QVBoxLayout;
    m_activeBox->setContentsMargins(0, 0, 0, 0);
    m_activeBox->setSpacing(0);
    m_invitedHeader = new QLabel(tr("lan_participant_list_title_invited").toUpper(), content);
    m_invitedHeader->setObjectName(QStringLiteral("invited"));
    m_invitedHeader->hide();
    m_invitedBox = new QVBoxLayout;
    m_invitedBox->setContentsMargins(0, 0, 0, 0);
    m_invitedBox->setSpacing(0);
    box->addWidget(m_header);
    box->addLayout(m_activeBox);
    box->addWidget(m_invitedHeader);
    box->addLayout(m_invitedBox);
    box->addStretch(1);
    scroll->setWidget(content);
}

void ParticipantList::connectModel() {
    using M = Models::ParticipantList;
    connect(m_model, &M::signalParticipantAdded, this, &ParticipantList::participantAdded);
    connect(m_model, &M::signalParticipantRemoved, this, &ParticipantList::participantRemoved);
    connect(m_model, &M::signalInvitedParticipantAdded, this,
            &ParticipantList::invitedParticipantAdded);
    connect(m_model, &M::signalInvitedParticipantRemoved, this,
            &ParticipantList::invitedParticipantRemoved);
    connect(m_model, &M::signalParticipantJoined, this, &ParticipantList::participantJoined);
    connect(m_model, &M::signalParticipantLeft, this, &ParticipantList::participantLeft);
    connect(m_model, &M::signalParticipantDuplicate, this, &ParticipantList::participantDuplicate);
}

void ParticipantList::visit(ClientCore::Models::CallParticipation* participation) {
    Models::CallParticipation* p = Models::participationAdapter(participation);
    if (m_enumeratingInvited)
        invitedParticipantAdded(p);
    else
        participantAdded(p);
}

// Reads the layout, not m_rows, because the two run in opposite directions: after A, B and C are
// added, m_rows holds A, B, C while the layout, filled at index 0, gives C, B, A.
QList<ParticipantListItem*> ParticipantList::activeRows() const {
    QList<ParticipantListItem*> rows;
    for (int i = 0; i < m_activeBox->count(); ++i)
        if (auto* row = qobject_cast<ParticipantListItem*>(m_activeBox->itemAt(i)->widget()))
            rows << row;
    return rows;
}

QList<DiallingLine*> ParticipantList::diallingLines() const {
    QList<DiallingLine*> lines;
    for (int i = 0; i < m_invitedBox->count(); ++i)
        if (auto* line = qobject_cast<DiallingLine*>(m_invitedBox->itemAt(i)->widget()))
            lines << line;
    return lines;
}

// A null participant matches no row, since participantAdded makes none for null, and so switches
// the highlight off; a row whose menu is open still keeps it.
void ParticipantList::highlightParticipant(Models::CallParticipation* participant) {
    for (ParticipantListItem* row : m_rows)
        row->setHighlighted(row->participation() == participant);
}

void ParticipantList::participantAdded(Models::CallParticipation* p) {
    if (!p) return;
    auto* row = new ParticipantListItem(p, this);
    m_rows.append(row);
    m_activeBox->insertWidget(0, row);
    emit participantsNumberChanged(m_rows.size());
}

void ParticipantList::participantRemoved(Models::CallParticipation* p) {
    ParticipantListItem* found = nullptr;
    for (ParticipantListItem* row : m_rows)
        if (!found && row->participation() == p) found = row;
    if (found) {
        m_activeBox->removeWidget(found);
        // removeWidget leaves the row a visible child of the content, and deleteLater acts only
        // once control is back in the event loop, so the row is hidden at once.
        found->hide();
        m_rows.removeOne(found);
        found->deleteLater();
    }
    emit participantsNumberChanged(m_rows.size());
}

void ParticipantList::invitedParticipantAdded(Models::CallParticipation* p) {
    if (!p) return;
    auto* line = new DiallingLine(p, this);
    connect(line, &DiallingLine::readyToDelete, this, &ParticipantList::diallingLineReadyToDelete);
    m_lines.append(line);
    m_invitedBox->insertWidget(0, line);
    m_invitedHeader->show();
    emit participantsNumberChanged(m_rows.size());
}

void ParticipantList::invitedParticipantRemoved(Models::CallParticipation* p) {
    // The line may ask for its own removal from inside invitationEnded.
    if (DiallingLine* line = lineOf(p)) line->invitationEnded();
    // Comes after invitationEnded, so a line that removed itself during that call no longer
    // counts; a line that stays keeps the header visible.
    updateInvitedHeader();
    emit participantsNumberChanged(m_rows.size());
}

void ParticipantList::participantJoined(Models::CallParticipation* p) {
    dropDiallingLine(p);
    updateInvitedHeader();
    participantAdded(p);
}

// Moves the participant from the active rows to the dialling lines. Both calls emit the number of
// rows: with three rows before, listeners get 2 twice.
void ParticipantList::participantLeft(Models::CallParticipation* p) {
    participantRemoved(p);
    invitedParticipantAdded(p);
}

// Removes the line without adding a row, so the number of rows is unchanged and no count is
// emitted.
void ParticipantList::participantDuplicate(Models::CallParticipation* duplicateParticipant) {
    dropDiallingLine(duplicateParticipant);
    updateInvitedHeader();
}

void ParticipantList::diallingLineReadyToDelete(DiallingLine* line) {
    // A line already dropped by another path is no longer in m_lines, so it is not retired a
    // second time.
    if (!m_lines.removeOne(line)) return;
    retireLine(line);
    // The header is left as it is: it follows the invited set, and a line
    // that goes by itself (cancel, retry, expiry) is no news of that set.
}

DiallingLine* ParticipantList::lineOf(Models::CallParticipation* p) const {
    // retireLine allows for lines without a participation; without this check a null p would match
    // such a line.
    if (!p) return nullptr;
    for (DiallingLine* line : m_lines)
        if (line->participation() == p) return line;
    return nullptr;
}

void ParticipantList::dropDiallingLine(Models::CallParticipation* p) {
    DiallingLine* line = lineOf(p);
    if (!line) return;
    m_lines.removeOne(line);
    retireLine(line);
}

void ParticipantList::retireLine(DiallingLine* line) {
    m_invitedBox->removeWidget(line);
    line->hide();
    // A line on its way out answers nothing more of its participation.
    if (line->participation()) disconnect(line->participation(), nullptr, line, nullptr);
    line->deleteLater();
}

void ParticipantList::updateInvitedHeader() {
    m_invitedHeader->setVisible(!m_lines.isEmpty());
}

}  // namespace Ui
}  // namespace Desko
