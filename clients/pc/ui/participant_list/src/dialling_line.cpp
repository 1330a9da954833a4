/*
 * Shows one person being called as a row with avatar, name, status and spinner, and follows the
 * attempt to its end. The row holds a reference on its participation and listens to its signals:
 * informationChanged updates the status while the attempt runs, participationReleased ends it and
 * disconnectReason writes the final text. invitationEnded either gives the row up at once or keeps
 * it for a while with a retry entry in its menu. The row does not delete itself but emits
 * readyToDelete.
 */
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidgetAction>

#include "client_core/models/call.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/participant_list/disconnect_reason.h"
#include "clients/pc/ui/participant_list/participant_list.h"
#include "clients/pc/ui/participant_list/src/participant_rows.h"

namespace Desko {
namespace Ui {

namespace {

// The frames run from 0 to 8, so at 125 ms a frame one turn takes 1.125 seconds.
constexpr int kSpinnerFrames = 9;
constexpr int kSpinnerTickMs = 125;
// How long a failed invitation stays listed.
constexpr int kFailedLineMs = 60000;

}  // namespace

DiallingLine::DiallingLine(Models::CallParticipation* participation, QWidget* parent)
    : QWidget(parent),
      m_participation(participation),
      m_frames(spinnerPictures(QStringLiteral(":/preloader-white-000"))) {
    // Matched by one release, in forgetParticipation or in the destructor.
    m_participation->reference(this, __FILE__, __LINE__);
    setMinimumHeight(56);
    setMaximumWidth(270);
    const RowParts parts = buildRow(this);
    m_avatar = parts.avatar;
    m_name = parts.name;
    m_name->setObjectName(QStringLiteral("nameLabel"));
    m_status = parts.status;
    m_spinner = new QLabel(this);
    parts.row->addWidget(m_spinner);
    m_avatar->setPixmap(participantAvatar(m_participation));
    m_name->setText(participantName(m_participation));

    // Someone who was in the call before is not being dialled: no spinner, no timer and no status
    // text.
    const bool everInCall = m_participation->wasEverInCall();
    if (everInCall) {
        m_spinner->hide();
    } else {
        // A line made while the participant rings has rung: when the ringing
        // stops without a join, the call was turned down.
        m_hasRung = m_participation->isRinging();
        m_status->setText(m_hasRung ? tr("lan_participant_list_status_ringing")
                                    : tr("lan_participant_list_status_connecting"));
        m_spinner->setPixmap(m_frames.value(0));
        m_timerId = startTimer(kSpinnerTickMs, Qt::CoarseTimer);
    }

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("menu"));
    // Cancel is the one entry until invitationEnded replaces it with retry.
    setMenuEntry(tr("lan_button_cancel"), &DiallingLine::cancelPressed);

    connect(m_participation, &Models::CallParticipation::signalInformationChanged, this,
            &DiallingLine::informationChanged);
    connect(m_participation, &Models::CallParticipation::signalDisconnectReason, this,
            &DiallingLine::disconnectReason);
    connect(m_participation, &Models::ModelBase::signalReleased, this,
            &DiallingLine::participationReleased);
    // The release may have been signalled before the connections above existed; its slot is then
    // run by hand, or the line would go on showing an attempt that is over.
    if (m_participation->isDestroySignalled()) participationReleased();
}

DiallingLine::~DiallingLine() {
    // Null once forgetParticipation has run, so the reference is not given back twice.
    if (m_participation) m_participation->release(this, __FILE__, __LINE__);
}

void DiallingLine::setMenuEntry(const QString& text, void (DiallingLine::*slot)()) {
    // QMenu::clear deletes the actions the menu owns, and a QWidgetAction deletes its default
    // widget, so the old button goes along with its connection.
    m_menu->clear();
    auto* entry = new ListDialogItemWithTextMoved(text, 0, m_menu);
    entry->setMinimumSize(88, 44);
    auto* action = new QWidgetAction(m_menu);
    action->setDefaultWidget(entry);
    m_menu->addAction(action);
    connect(entry, &QPushButton::clicked, this, slot);
}

// A zero id means that no timer runs, so a second call does no harm.
void DiallingLine::stopSpinner() {
    if (m_timerId) killTimer(m_timerId);
    m_timerId = 0;
    m_spinner->hide();
}

void DiallingLine::forgetParticipation() {
    if (!m_participation) return;
    // Disconnected while the reference still holds, so that no later signal reaches this line.
    disconnect(m_participation, nullptr, this, nullptr);
    m_participation->release(this, __FILE__, __LINE__);
    m_participation = nullptr;
}

void DiallingLine::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) m_menu->popup(event->globalPos());
}

void DiallingLine::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_frame = m_frame + 1 < kSpinnerFrames ? m_frame + 1 : 0;
    m_spinner->setPixmap(m_frames.value(m_frame));
}

// m_hasRung remembers that the phone rang: connecting, then ringing, then no longer ringing reads
// as rejected, while a line that has not rung stays at connecting. A reason that arrives later
// replaces this text.
void DiallingLine::informationChanged() {
    if (!m_participation) return;
    if (m_participation->isRinging()) {
        m_status->setText(tr("lan_participant_list_status_ringing"));
        m_hasRung = true;
    } else if (m_hasRung) {
        m_status->setText(tr("lan_participant_list_status_rejected"));
    } else if (!m_participation->wasEverInCall()) {
        // Someone who left the call is not being connected: no status.
        m_status->setText(tr("lan_participant_list_status_connecting"));
    }
}

// The general failure text stands in until a reason is known. The line still holds its reference,
// so the participation can be asked for one.
void DiallingLine::participationReleased() {
    if (!m_participation) return;
    m_status->setText(tr("lan_participant_list_status_failed"));
    stopSpinner();
    // Without a known reason the model asks the server; its answer comes as
    // signalDisconnectReason.
    if (!m_participation->getDisconnectReason(nullptr) && m_participation->requestDisconnectInfo())
        return;
    // Either the reason is known already or no request went out, so no signal is to be waited for.
    disconnectReason();
}

void DiallingLine::disconnectReason() {
    if (!m_participation) return;
    // The participation itself is kept after this, because a retry needs it.
    uint32_t reason = 0;
    m_status->setText(m_participation->getDisconnectReason(&reason)
                          ? disconnectReasonText(reason)
                          : tr("lan_participant_list_status_unable_to_connect"));
    // The status is final.
    disconnect(m_participation, nullptr, this, nullptr);
}

// The removal needs the pointer, so it comes before forgetting it. The signal goes last, since its
// receiver may dispose of the line.
void DiallingLine::cancelPressed() {
    m_menu->close();
    if (m_participation) m_participation->remove();
    forgetParticipation();
    emit readyToDelete(this);
}

void DiallingLine::invitationEnded() {
    if (!m_participation || m_participation->wasEverInCall()) {
        // Nothing failed: the line goes without asking why.
        if (m_participation) disconnect(m_participation, nullptr, this, nullptr);
        emit readyToDelete(this);
        return;
    }
    m_status->setText(tr("lan_participant_list_status_failed"));
    stopSpinner();
    setMenuEntry(tr("lan_participant_list_button_retry"), &DiallingLine::retryPressed);
    // A repeated call leaves the running timer alone: the 60 seconds count from the first failure.
    if (m_expiry) return;
    m_expiry = new QTimer(this);
    m_expiry->setSingleShot(true);
    m_expiry->setInterval(kFailedLineMs);
    connect(m_expiry, &QTimer::timeout, this, &DiallingLine::timerFired);
    m_expiry->start();
}

// The view or the call may be gone by now. Nobody is invited again then, but the line still goes.
void DiallingLine::retryPressed() {
    m_menu->close();
    CallView* view = currentCallView();
    auto* call = dynamic_cast<ClientCore::Models::Call*>(view ? view->call() : nullptr);
    ClientCore::Models::CallInvitations* invitations = call ? call->getInvitations() : nullptr;
    if (m_participation && invitations) m_participation->reinvite(*invitations);
    emit readyToDelete(this);
}

void DiallingLine::timerFired() {
    emit readyToDelete(this);
}

}  // namespace Ui
}  // namespace Desko
