/*
 * Builds one incoming-call alert with its answer button, and carries the user's choice to the call
 * or the host. A CallAlert references its call and starts the ring when constructed, then lays
 * itself out once setDisplayState gives it a state. The answer button takes the call parameters
 * from the active endpoint or the method panel, and its signal leads to acceptPressed and on to
 * the host. Declining, answering and changes in the call end in close(), which stops the ring at
 * once and leaves the deletion for later. The accepted, released and closing flags decide what
 * late signals may still do.
 */
#include "clients/pc/ui/call_alert/call_alert.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cstring>
#include <string>

#include "client_core/models/call.h"
#include "client_core/models/server_object.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/sounds.h"
#include "common/data_structures/vn_utf8.h"

namespace Desko {
namespace Ui {

namespace {

CallAlertMethodPanelFactory g_methodPanelFactory = nullptr;  // GUI thread

// What the models' 256-byte name buffers hold at most.
constexpr size_t kNameBytes = 255;
// A participation of this type is a persistent invitation: "later", not "decline".
constexpr uint32_t kPersistentInvitation = 2;

// The call object is cast across to its client core side. The result is null when the object has
// no such side, so callers test it before use.
ClientCore::Models::Call* coreCall(Models::Call* call) {
    return dynamic_cast<ClientCore::Models::Call*>(call);
}

QLabel* nameLabel(const char* objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

}  // namespace

// The factory is read while an answer button is being constructed, so a change affects only alerts
// made afterwards.
void setCallAlertMethodPanelFactory(CallAlertMethodPanelFactory factory) {
    g_methodPanelFactory = factory;
}

QString modelName(const char* text, size_t length) {
    if (!text) return QString();
    length = strnlen(text, length < kNameBytes ? length : kNameBytes);
    size_t leading = 0, trailing = 0;
    vn_utf8_trim_partial(&leading, &trailing, text, length);
    // Also true for an empty text. With the five bytes E2 82 AC E2 82 the trailing two are an
    // unfinished character, so three bytes remain and give one character.
    if (leading + trailing >= length) return QString();
    return QString::fromUtf8(text + leading, static_cast<int>(length - leading - trailing));
}

// --- the answer button -------------------------------------------------------

CallAlertAnswerButton::CallAlertAnswerButton(const QString& text, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(QStringLiteral("callAlertAnswer"));
    setFixedSize(kWidth, kHeight);
    // The outer button serves as a frame for two inner ones; when the method button is hidden, the
    // layout gives its width to the text button.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_inner = new QPushButton(text, this);
    m_inner->setFixedHeight(kHeight);
    row->addWidget(m_inner);
    m_method = new QPushButton(this);
    m_method->setObjectName(QStringLiteral("methodButton"));
    m_method->setIcon(QIcon(QStringLiteral(":/action-call-arrow.png")));
    m_method->setIconSize(QSize(kHeight, kHeight));
    m_method->setFixedSize(kHeight, kHeight);
    row->addWidget(m_method);
    m_menu = new QMenu(m_method);
    if (g_methodPanelFactory) {
        // The panel may keep this callback, so it holds a QPointer that turns null with the button
        // instead of a bare this.
        QPointer<CallAlertAnswerButton> self(this);
        QWidget* panel =
            g_methodPanelFactory(m_menu, [self](const Models::CallParameters& parameters) {
                if (self) self->resourceChosen(parameters);
            });
        if (panel) {
            m_hasPanel = true;
            auto* action = new QWidgetAction(m_menu);
            action->setDefaultWidget(panel);
            m_menu->addAction(action);
        }
    }
    connect(m_inner, &QPushButton::clicked, this,
            static_cast<void (CallAlertAnswerButton::*)()>(&CallAlertAnswerButton::answerPressed));
    connect(m_method, &QPushButton::clicked, this, &CallAlertAnswerButton::runMethodMenu);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &CallAlertAnswerButton::refreshButtons);
    if (Models::ResourceList* endpoints = Models::getEndpointList()) {
        connect(endpoints, &Models::ResourceList::signalResourceAdded, this,
                &CallAlertAnswerButton::refreshButtons);
        connect(endpoints, &Models::ResourceList::signalResourceRemoved, this,
                &CallAlertAnswerButton::refreshButtons);
    }
    refreshButtons();
}

void CallAlertAnswerButton::answerPressed() {
    Models::CallParameters parameters;
    parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
    emit answerPressed(parameters);
}

void CallAlertAnswerButton::resourceChosen(Desko::Models::CallParameters callParameters) {
    // The answer may close the alert (later): the menu is closed before.
    QPointer<CallAlertAnswerButton> guard(this);
    emit answerPressed(callParameters);
    if (guard) m_menu->hide();
}

void CallAlertAnswerButton::refreshButtons() {
    // Without a panel to choose from (none installed) there is no method.
    const bool method = m_hasPanel && Models::getActiveEndpoint() == nullptr;
    m_method->setVisible(method);
    // The style sheet selects by object name, and Qt does not restyle on a name change by itself,
    // so restyle has to follow.
    m_inner->setObjectName(method ? QStringLiteral("refreshWithMethod")
                                  : QStringLiteral("refreshNotMethod"));
    restyle(m_inner);
}

void CallAlertAnswerButton::runMethodMenu() {
    // The menu runs its own loop: the alert may close (and go) meanwhile.
    QPointer<CallAlertAnswerButton> guard(this);
    m_menu->exec(m_method->mapToGlobal(QPoint(0, m_method->height())));
    if (guard) m_method->setDown(false);
}

// --- one alert ------------------------------------------------------------------

CallAlert::CallAlert(Models::Call* call, CallAlertHost* host, QWidget* box)
    : SolidBackgroundWidget(box), m_call(call), m_host(host) {
    // Closing schedules a deferred delete instead of destroying the alert on the spot; the box
    // drops its entry when that delete happens.
    setAttribute(Qt::WA_DeleteOnClose);
    // Paired with the release in the destructor, under the same owner pointer; it keeps m_call
    // valid for the slots connected next.
    m_call->reference(this, __FILE__, __LINE__);
    connect(m_call, &Models::Call::signalReleased, this, &CallAlert::callDestroyed);
    connect(m_call, &Models::Call::signalStateChanged, this, &CallAlert::callStateChanged);
    connect(m_call, &Models::Call::signalInfoChanged, this, &CallAlert::callInfoChanged);

    ClientCore::Models::Call* core = coreCall(call);
    const bool persistent = core && core->getParticipationCallType() == kPersistentInvitation;
    m_inviter = nameLabel("inviterLabel", this);
    m_callName = nameLabel("callNameLabel", this);
    showNames();
    m_decline = new QPushButton(
        persistent ? tr("lan_incoming_call_button_later") : tr("lan_incoming_call_button_decline"),
        this);
    m_decline->setObjectName(QStringLiteral("redButton"));
    m_decline->setFixedSize(kDeclineWidth, kDeclineHeight);
    connect(m_decline, &QPushButton::clicked, this, &CallAlert::rejectPressed);
    m_answer = new CallAlertAnswerButton(persistent ? tr("lan_incoming_call_button_join_now")
                                                    : tr("lan_incoming_call_button_answer"),
                                         this);
    connect(m_answer,
            static_cast<void (CallAlertAnswerButton::*)(Models::CallParameters)>(
                &CallAlertAnswerButton::answerPressed),
            this, &CallAlert::acceptPressed);

    m_ringId = playSoundLoop(SOUND_RING);
    // Sent once per alert: ringAgain restarts the sound without telling the server again.
    if (core) core->sendRinging();
}

CallAlert::~CallAlert() {
    // closeEvent normally has stopped the ring and zeroed the id; this covers an alert destroyed
    // without being closed.
    stopSoundLoop(m_ringId);
    m_call->release(this, __FILE__, __LINE__);
}

QString CallAlert::callName() const {
    ClientCore::Models::Call* core = coreCall(m_call);
    char name[kNameBytes + 1] = {};
    if (m_released || !core || !core->getName(name, sizeof name)) return QString();
    return modelName(name, sizeof name);
}

void CallAlert::showNames() {
    ClientCore::Models::Call* core = coreCall(m_call);
    const std::string inviter = core && !m_released ? core->getInviterName() : std::string();
    m_inviter->setText(modelName(inviter.data(), inviter.size()));
    m_callName->setText(callName());
}

void CallAlert::setDisplayState(int state) {
    if (state == m_state) return;
    // STATE_NONE is only the starting value: asking for it on a laid-out alert, or for a number
    // above 3, asserts and changes nothing.
    if (state < STATE_FULL || state > STATE_SMALLEST) {
        Q_ASSERT(0);
        return;
    }
    m_state = state;
    // Qt refuses a second layout on a widget, so the old one has to go before the new one is
    // built.
    delete layout();  // its boxes go with it, the widgets stay
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 10);
    box->addStretch();
    auto* names = new QVBoxLayout;
    names->addWidget(m_inviter, 0, Qt::AlignHCenter);
    names->addWidget(m_callName, 0, Qt::AlignHCenter);
    box->addLayout(names);
    box->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_decline);
    buttons->addWidget(m_answer);
    buttons->addStretch();
    box->addLayout(buttons);

    // Indexed by state, so the order must follow DisplayState; the empty entry stands for
    // STATE_NONE, which the check above turns away. Full and small share a height and differ in
    // this name.
    static const char* const kNames[] = {"", "viewModeFull", "viewModeSmall", "viewModeSmallest"};
    setObjectName(QLatin1String(kNames[state]));
    const bool smallest = state == STATE_SMALLEST;
    setFixedHeight(smallest ? kSmallestHeight : kFullHeight);
    setMinimumWidth(kMinimumWidth);
    m_decline->setVisible(!smallest);
    m_answer->setVisible(!smallest);
    m_callName->setVisible(!m_callName->text().isEmpty() && !smallest);
    // The application style sheet selects by the new name: the alert
    // first, then the labels its rules reach.
    restyle(this);
    restyle(m_inviter);
    restyle(m_callName);
}

void CallAlert::rejectPressed() {
    // Once answered, a decline is ignored, so the call is not refused while the host is taking it.
    if (m_accepted) return;
    if (ClientCore::Models::Call* core = coreCall(m_call); core && !m_released) core->ignore();
    close();
}

void CallAlert::acceptPressed(Desko::Models::CallParameters callParameters) {
    if (m_accepted || m_released) return;
    // Set before the host is called: signals that arrive while it runs, such as the call leaving
    // the invited state, then do not close or decline this alert.
    m_accepted = true;
    // The answer may run a modal question: this alert may be gone after it.
    QPointer<CallAlert> guard(this);
    if (m_host) m_host->answerCall(m_call, callParameters);
    if (guard) close();
}

// m_released goes first, so that what runs during and after close() no longer reads names from the
// call or declines it.
void CallAlert::callDestroyed() {
    // The reference is dropped with the alert (closing deletes it later).
    m_released = true;
    close();
}

void CallAlert::callStateChanged(uint32_t state, uint32_t) {
    // Leaving the invited state means there is nothing left to decline, so the alert closes
    // without sending ignore.
    if (!m_accepted && state != ClientCore::Models::CALL_STATE_INVITED) close();
}

void CallAlert::callInfoChanged() {
    if (m_released) return;
    showNames();
    // Before the first setDisplayState there is no layout, so the label's visibility is left for
    // that call to set.
    if (m_state != STATE_NONE)
        m_callName->setVisible(!m_callName->text().isEmpty() && m_state != STATE_SMALLEST);
    setWindowTitle(callName());
    emit nameChanged();
    ClientCore::Models::Call* core = coreCall(m_call);
    if (!m_accepted && core && !core->isRinging()) close();
}

void CallAlert::closeEvent(QCloseEvent* event) {
    // The ring stops with the close, not with the later delete.
    const bool wasPlaying = stopSoundLoop(m_ringId);
    m_ringId = 0;
    m_closing = true;
    SolidBackgroundWidget::closeEvent(event);
    // Emitted last, with m_closing already set, so that the box passes over this alert when it
    // picks the next to ring.
    if (wasPlaying && !m_accepted) emit ringEnded(this);
}

void CallAlert::ringAgain() {
    if (m_accepted || m_closing) return;
    m_ringId = playSoundLoop(SOUND_RING);
}

void CallAlert::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(this);
    SolidBackgroundWidget::mousePressEvent(event);
}

}  // namespace Ui
}  // namespace Desko
