/*
 * Shows the wait between asking for a call and being in it, and drives the call through that time.
 * Starting or joining stores the parameters, takes a reference on the call and runs proceed(),
 * which switches the endpoint, rings the device or activates the call; model signals then move it
 * on. enterTheCall() hands over to the host's in-call screen, while a failure leaves its text up.
 * The hand-over and the cancelling of a held call both finish in reset(), which undoes
 * connections, references, busy cursor and animation. A refused passcode brings up the passcode
 * page and is retried on the same call.
 */
#include "clients/pc/ui/starting_call/starting_call_window.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client_core/models/call.h"
#include "client_core/models/participant_call_participation.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/participant_list/disconnect_reason.h"
#include "clients/pc/ui/passcode_validator.h"

// The animations are compiled into this library (a static one).
static void initialiseStartingCallResources() {
    // Resources in a static library need this explicit registration, or the linker may leave them
    // out. The macro cannot be used inside a namespace, hence the global function, and it must run
    // before loadPictures().
    Q_INIT_RESOURCE(desko_ui_starting_call);
}

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// A null call gives null, so callers can pass m_call unchecked and test the result.
Core::Call* coreCall(Models::Call* call) {
    return dynamic_cast<Core::Call*>(call);
}

bool isNil(const vn_guid& guid) {
    static const vn_guid nil{};
    return std::memcmp(&guid, &nil, sizeof guid) == 0;
}

QString lookedUpName(const StartingCallInterface::LookupRecord& record) {
    // qstrnlen stops at the array's end, so a name that fills the record without a closing zero is
    // still read within bounds.
    return QString::fromUtf8(record.name,
                             static_cast<int>(qstrnlen(record.name, sizeof record.name)));
}

}  // namespace

// The pages come first because the connections need the passcode field and button. Model events
// arrive whether or not a call is held, so their handlers check for one themselves.
StartingCallWindow::StartingCallWindow(StartingCallHost* host, QWidget* parent)
    : SolidBackgroundWidget(parent), m_host(host) {
    setObjectName(QStringLiteral("startingCallWindow"));
    initialiseStartingCallResources();
    buildPages();
    loadPictures();
    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
            &StartingCallWindow::activeEndpointChanged);
    connect(models, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &StartingCallWindow::activeCallChanged);
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppDisconnected, this,
                &StartingCallWindow::xmppDisconnected);
    }
    connect(m_passcode, &QLineEdit::returnPressed, this, &StartingCallWindow::passCodeEntered);
    connect(m_continue, &QPushButton::clicked, this, &StartingCallWindow::passCodeEntered);
    // textEdited fires for typing but not for setText() or clear(), so a passcode filled in by
    // join() does not count as the user's own.
    connect(m_passcode, &QLineEdit::textEdited, this, &StartingCallWindow::textEntered);
}

// The pictures are values; a held call is the main window's to end.
StartingCallWindow::~StartingCallWindow() {
    // The override cursor belongs to the whole application; a window destroyed while busy has to
    // take its own back or the wait cursor would stay.
    if (m_busy) QApplication::restoreOverrideCursor();
}

// Builds both pages and leaves the progress page showing. Pages are picked by index, so the order
// of the two addWidget() calls on m_pages has to agree with the values of PageProgress and
// PagePasscode.
void StartingCallWindow::buildPages() {
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->addStretch(1);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(inner);
    outer->addStretch(1);

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("nameLabel"));
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setTextFormat(Qt::PlainText);
    m_pages = new QStackedWidget(this);
    inner->addStretch(1);
    inner->addWidget(m_name);
    inner->addWidget(m_pages);
    inner->addStretch(1);

    auto* progress = new QWidget(m_pages);
    auto* progressBox = new QVBoxLayout(progress);
    progressBox->setSpacing(24);
    progressBox->setContentsMargins(0, 24, 0, 0);
    m_animationLabel = new QLabel(progress);
    m_animationLabel->setAlignment(Qt::AlignHCenter);
    m_state = new QLabel(progress);
    m_state->setObjectName(QStringLiteral("stateLabel"));
    m_state->setAlignment(Qt::AlignHCenter);
    m_state->setTextFormat(Qt::PlainText);
    // A failed sign-in: its words, then its two answers.
    m_signInAnswers = new QWidget(progress);
    auto* signIn = new QVBoxLayout(m_signInAnswers);
    signIn->setContentsMargins(0, 0, 0, 0);
    signIn->setSpacing(24);
    m_signInText = new QLabel(m_signInAnswers);
    m_signInText->setObjectName(QStringLiteral("stateLabel"));
    m_signInText->setAlignment(Qt::AlignHCenter);
    m_signInText->setTextFormat(Qt::PlainText);
    m_signInText->setWordWrap(true);
    m_signInText->setFixedWidth(520);
    signIn->addWidget(m_signInText, 0, Qt::AlignHCenter);
    auto* answers = new QHBoxLayout;
    signIn->addLayout(answers);
    answers->setSpacing(8);
    m_giveUp = new QPushButton(tr("lan_button_cancel"), m_signInAnswers);
    m_retry = new QPushButton(tr("lan_starting_call_try_again"), m_signInAnswers);
    for (QPushButton* button : {m_giveUp, m_retry}) {
        button->setObjectName(QStringLiteral("settingsButton"));
        button->setFixedSize(136, 32);
    }
    answers->addStretch(1);
    answers->addWidget(m_giveUp);
    answers->addWidget(m_retry);
    answers->addStretch(1);
    m_signInAnswers->hide();
    // The answers are hidden before the host is told, so a new failure that the host reports at
    // once is not hidden again here.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        hideSignInAnswers();
        m_host->retrySignIn();
    });
    connect(m_giveUp, &QPushButton::clicked, this, [this] {
        hideSignInAnswers();
        m_host->giveUpSignIn();
    });
    progressBox->addWidget(m_animationLabel);
    progressBox->addWidget(m_state);
    progressBox->addWidget(m_signInAnswers);
    progressBox->addStretch(1);
    m_pages->addWidget(progress);

    auto* passcode = new QWidget(m_pages);
    auto* passcodeBox = new QVBoxLayout(passcode);
    passcodeBox->setSpacing(0);
    passcodeBox->setContentsMargins(0, 40, 0, 0);
    m_passcode = new QLineEdit(passcode);
    m_passcode->setPlaceholderText(tr("lan_starting_call_type_passcode"));
    // setValidator() takes no ownership, so the field is made the validator's parent.
    m_passcode->setValidator(new PassCodeValidator(m_passcode));
    m_passcode->setAlignment(Qt::AlignCenter);
    m_passcode->setFixedSize(280, 32);
    m_passcode->setObjectName(QStringLiteral("passcodeField"));
    {
        // The hint is all the field says: darker than the style's pale
        // default, which is hard to read on white.
        QPalette palette = m_passcode->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0x5D, 0x6B, 0x73));
        m_passcode->setPalette(palette);
    }
    m_continue = new QPushButton(tr("lan_button_continue"), passcode);
    m_continue->setObjectName(QStringLiteral("settingsButton"));
    m_continue->setFixedSize(280, 32);
    m_failure = new QLabel(tr("lan_starting_call_passcode_incorrect"), passcode);
    m_failure->setObjectName(QStringLiteral("failureLabel"));
    m_failure->setAlignment(Qt::AlignHCenter);
    m_failure->hide();
    passcodeBox->addWidget(m_passcode);
    passcodeBox->addSpacing(8);
    passcodeBox->addWidget(m_continue);
    passcodeBox->addSpacing(40);
    passcodeBox->addWidget(m_failure);
    passcodeBox->addStretch(0);
    m_pages->addWidget(passcode);
    m_pages->setCurrentIndex(PageProgress);
}

QString StartingCallWindow::ringingPicture(int n, qreal ratio) {
    return (ratio == 2.0 ? QStringLiteral(":/ringing-0%1@2x.png")
                         : QStringLiteral(":/ringing-0%1.png"))
        .arg(n);
}

QString StartingCallWindow::preloaderPicture(int n, qreal ratio) {
    return (ratio == 2.0 ? QStringLiteral(":/preloader-in-call-000%1@2x.png")
                         : QStringLiteral(":/preloader-in-call-000%1.png"))
        .arg(n);
}

// Slot 0 holds picture 1. Each pixmap is told the ratio of the file asked for: a 2x picture 200
// pixels wide then takes 100 logical units, and at a screen ratio of 1.5 the plain picture is
// loaded and marked 1.0.
void StartingCallWindow::loadPictures() {
    const qreal ratio = qApp->devicePixelRatio();
    const qreal given = ratio == 2.0 ? 2.0 : 1.0;
    for (int i = 0; i < kRingingFrames; ++i) {
        m_ringingPictures[i] = QPixmap(ringingPicture(i + 1, ratio));
        m_ringingPictures[i].setDevicePixelRatio(given);
    }
    for (int i = 0; i < kPreloaderFrames; ++i) {
        m_preloaderPictures[i] = QPixmap(preloaderPicture(i + 1, ratio));
        m_preloaderPictures[i].setDevicePixelRatio(given);
    }
}

// ------------------------------------------------------------ entry points

void StartingCallWindow::storeParameters(const Models::CallParameters& parameters) {
    // The endpoint and the source get no reference here, unlike the call and the invitees, so
    // reset() has none to release for them.
    m_endpoint = parameters.endpoint;
    m_shareScreen = parameters.shareScreen;
    m_localSource = parameters.localVideoSource;
}

// Makes this the held call, with the reference that reset() gives back. lookupKnown is set for
// started and joined calls but not for one with invitees; joined is set for a join alone, so only
// then does a refused passcode open the passcode page.
void StartingCallWindow::takeCall(Models::Call* call, bool lookupKnown, bool joined) {
    m_call = call;
    m_back = m_host->connectBackButton(this, [this] { cancelButtonPressed(); });
    call->reference(this, __FILE__, __LINE__);
    connect(call, &Models::Call::signalStateChanged, this, &StartingCallWindow::callStateChanged);
    connect(call, &Models::Call::signalOutgoingStateChanged, this,
            &StartingCallWindow::callOutgoingStateChanged);
    connect(call, &Models::Call::signalReleased, this, &StartingCallWindow::callDestroyed);
    if (lookupKnown) {
        connect(call, &Models::Call::signalConferenceLookupAlreadyKnown, this,
                &StartingCallWindow::callLookupAlreadyKnown);
    }
    if (joined) {
        connect(call, &Models::Call::signalAuthenticationFailure, this,
                &StartingCallWindow::callAuthenticationFailure);
    }
    // activeCallChanged() treats a change to another call as a loss only after this one has been
    // active, so a call that is active already must be noted here.
    m_callActive = Models::getActiveCall() == coreCall(call);
}

// Starts a call without invitees. The same call with the same endpoint is a repeat and does no
// more than hide the sign-in answers; with another endpoint it is dropped and taken afresh.
void StartingCallWindow::startCall(Models::Call* call, const Models::CallParameters& parameters) {
    if (!call) return;
    hideSignInAnswers();
    if (m_call == call && m_endpoint == parameters.endpoint) return;
    // The main window cancels the call it was starting first; one still
    // held is let go rather than kept referenced for ever.
    if (m_call) {
        printf("Starting call: a call was still held; it is dropped\n");
        reset();
    }
    if (Models::getActiveCall() != coreCall(call)) Models::setActiveCall(nullptr);
    setBusy(true);
    storeParameters(parameters);
    m_inviteeCount = 0;
    takeCall(call, true, false);
    showPage(PageProgress);
    proceed();
}

void StartingCallWindow::startCallWithInvitees(Models::Call* call,
                                               const Models::CallParameters& parameters,
                                               Models::CallParticipation* const* invitees,
                                               uint32_t count) {
    if (!call) return;
    hideSignInAnswers();
    if (m_call) {
        printf("Starting call: a call was still held; it is dropped\n");
        reset();
    }
    Models::setActiveCall(nullptr);
    setBusy(true);
    storeParameters(parameters);
    m_inviteeCount = 0;
    // Null entries are skipped and the rest packed: A, null, B gives a count of 2 with A and B in
    // slots 0 and 1. A null array gives no invitees, and entries from kMaxInvitees on are ignored.
    // Each one kept holds a reference.
    for (uint32_t i = 0; invitees && i < std::min(count, kMaxInvitees); ++i) {
        if (!invitees[i]) continue;
        invitees[i]->reference(this, __FILE__, __LINE__);
        m_invitees[m_inviteeCount++] = invitees[i];
    }
    takeCall(call, false, false);
    showPage(PageProgress);
    proceed();
}

// Puts the passcode into the field and goes on as if the user had pressed Continue, so given and
// typed passcodes are sent by the same code.
void StartingCallWindow::join(const LookupRecord& record, const QString& text, bool callId,
                              const QString& passcode, const Models::CallParameters& parameters) {
    m_record = record;
    m_address = text;
    m_addressIsCallId = callId;
    storeParameters(parameters);
    m_inviteeCount = 0;
    m_passcode->setText(passcode);
    // Marks the passcode as the caller's, so a refusal opens the passcode page without the
    // incorrect text.
    m_passcodeEdited = false;
    passCodeEntered();
}

void StartingCallWindow::joinByUri(const LookupRecord& record, const QString& uri,
                                   const QString& passcode,
                                   const Models::CallParameters& parameters) {
    join(record, uri, false, passcode, parameters);
}

void StartingCallWindow::joinByCallId(const LookupRecord& record, const QString& callId,
                                      const QString& passcode,
                                      const Models::CallParameters& parameters) {
    join(record, callId, true, passcode, parameters);
}

// A join by GUID names its conference by the GUID alone: an address left
// by an earlier join would name another conference.
void StartingCallWindow::joinByGuid(const vn_guid& conference,
                                    const Models::CallParameters& parameters) {
    m_record = LookupRecord{};
    m_record.configuredGuid = conference;
    m_address.clear();
    m_addressIsCallId = false;
    storeParameters(parameters);
    m_inviteeCount = 0;
    passCodeEntered();
}

void StartingCallWindow::showLinkLookup(const QString& address) {
    if (m_call) return;
    hideSignInAnswers();
    m_name->setText(address);
    showPage(PageProgress);
    startAnimation(AnimationPreloader);
    m_state->setText(tr("lan_starting_call_connecting_participants"));
    m_state->show();
}

void StartingCallWindow::linkLookupFailed() {
    if (!m_call) showFailure(tr("lan_starting_call_unable_to_connect"));
}

// Ignored while a call is held. A refused link offers just Cancel, another failure Try again as
// well, and the focus goes to a button that is shown. The busy cursor and the animation end
// because the next step is the user's.
void StartingCallWindow::showSignInFailure(const QString& address, bool refused) {
    if (m_call) return;
    m_name->setText(address);
    showPage(PageProgress);
    setBusy(false);
    stopAnimation();
    m_state->hide();
    m_signInText->setText(refused ? tr("lan_starting_call_link_refused")
                                  : tr("lan_starting_call_sign_in_failed"));
    m_retry->setVisible(!refused);
    m_signInAnswers->show();
    (refused ? m_giveUp : m_retry)->setFocus(Qt::OtherFocusReason);
}

void StartingCallWindow::hideSignInAnswers() {
    m_signInAnswers->hide();
    m_state->show();
}

// Sends the join for Continue, Return and the join entry points alike. A held call gets the
// passcode again; otherwise a new join is sent, by number or by address, and the call it returns
// is taken.
void StartingCallWindow::passCodeEntered() {
    hideSignInAnswers();
    showPage(PageProgress);
    setBusy(true);
    // typed and address own the bytes behind the char pointers, so both have to live until the
    // join has been made. An empty passcode is sent as null.
    const QByteArray typed = m_passcode->text().toLatin1();
    const char* passcode = typed.isEmpty() ? nullptr : typed.constData();
    if (Core::Call* held = coreCall(m_call)) {
        held->joinConference(passcode);
    } else {
        Core::UserModels* user = Models::getUserModels();
        const QByteArray address = m_address.toLatin1();
        // A join by GUID alone sends no address.
        const char* text = m_address.isEmpty() ? nullptr : address.constData();
        Core::Call* joined = nullptr;
        if (user && m_addressIsCallId) {
            joined = user->joinConferenceByNumericId(m_record.configuredGuid, text, passcode);
        } else if (user) {
            joined = user->joinConferenceByUri(m_record.configuredGuid, text, passcode);
        }
        Models::Call* call = Models::callAdapter(joined);
        // Also reached when there is no user model. No call has been taken yet, so there is no
        // reference to give back.
        if (!call) {
            printf("Starting call: the join was not sent\n");
            showFailure(tr("lan_starting_call_unable_to_start"));
            return;
        }
        takeCall(call, true, true);
    }
    proceed();
}

// ------------------------------------------------------------ the start

ClientCore::Models::ServerObject* StartingCallWindow::endpointObject() const {
    return dynamic_cast<Core::ServerObject*>(m_endpoint);
}

bool StartingCallWindow::endpointConnected() const {
    auto* resource = dynamic_cast<Core::Resource*>(m_endpoint);
    return resource && resource->isConnected();
}

// Picks the next step by endpoint. If the wanted one is not active, it is made active and
// activeEndpointChanged() carries on. If it is active and connected, or none is wanted and none is
// active, the call is activated at once. If it is active but not connected, the device is rung
// until it connects.
void StartingCallWindow::proceed() {
    if (endpointObject() != Models::getActiveEndpoint()) {
        joinThroughEndpoint();
    } else if (!m_endpoint || endpointConnected()) {
        activate();
    } else {
        ringDevice();
    }
}

void StartingCallWindow::joinThroughEndpoint() {
    if (m_endpoint) m_host->leaveShownCallOtherThan(m_call);
    auto* resource = dynamic_cast<Core::Resource*>(m_endpoint);
    m_name->setText(resource ? QString::fromStdString(resource->getName()) : QString());
    startAnimation(AnimationPreloader);
    m_state->setText(tr("lan_starting_call_connecting_participants"));
    // Set before the switch is asked for: activeEndpointChanged() ignores changes that are not
    // awaited, and the answer could come from inside that call.
    m_endpointAwaited = true;
    Models::setActiveEndpoint(endpointObject());
}

void StartingCallWindow::ringDevice() {
    auto* resource = dynamic_cast<Core::Resource*>(m_endpoint);
    m_name->setText(resource ? QString::fromStdString(resource->getName()) : QString());
    startAnimation(AnimationRinging);
    m_state->setText(tr("lan_starting_call_ringing_device"));
    m_state->show();
    // m_endpoint is not null here, as both callers send a missing endpoint to activate(). A
    // repeated ring adds no second connection.
    connect(m_endpoint, &Models::Resource::signalConnectionStatusChanged, this,
            &StartingCallWindow::endpointConnectionStatusChange, Qt::UniqueConnection);
}

void StartingCallWindow::endpointConnectionStatusChange(bool connected) {
    if (!connected) return;
    if (m_endpoint) {
        disconnect(m_endpoint, &Models::Resource::signalConnectionStatusChanged, this,
                   &StartingCallWindow::endpointConnectionStatusChange);
    }
    // On the passcode page the next step is the user's, so the device's arrival just ends the
    // animation; passCodeEntered() runs proceed() again later.
    if (page() == PagePasscode) {
        stopAnimation();
    } else if (m_call) {
        activate();
    }
}

QString StartingCallWindow::callName() const {
    Core::Call* call = coreCall(m_call);
    // Trimming makes a name of blanks count as empty, so it too gets the unnamed text.
    const QString own = call ? QString::fromStdString(call->getName()).trimmed() : QString();
    return own.isEmpty() ? tr("lan_starting_call_unnamed_call") : own;
}

// Two or three invitees by name; more: the first three and how many else.
QString StartingCallWindow::inviteeNames() const {
    QStringList names;
    for (uint32_t i = 0; i < std::min<uint32_t>(m_inviteeCount, 3); ++i)
        names << QString::fromStdString(m_invitees[i]->getName());
    QString text = names.join(QStringLiteral(", "));
    // Five invitees A to E read "A, B, C + 2".
    if (m_inviteeCount > 3) text += QStringLiteral(" + %1").arg(m_inviteeCount - 3);
    return text;
}

// Enters the call in the host, activates it, then waits: for the session when there are no
// invitees, otherwise for callOutgoingStateChanged() to hand over. It can run again for the same
// call after a refused passcode, which is why its connections are unique.
void StartingCallWindow::activate() {
    Core::Call* call = coreCall(m_call);
    if (!call) return;
    m_host->enterCall(m_call, m_shareScreen);
    // Entering may already have handed over (and forgotten the call).
    if (m_call != dynamic_cast<Models::Call*>(call)) return;
    // Connected before activate(), so a failure reported from inside that call is heard.
    connect(m_call, &Models::Call::signalActivateFailed, this,
            &StartingCallWindow::callActivateFailed, Qt::UniqueConnection);
    call->activate();
    if (m_inviteeCount == 0) {
        m_name->setText(isNil(m_record.configuredGuid) ? callName() : lookedUpName(m_record));
        startAnimation(AnimationPreloader);
        m_state->setText(tr("lan_starting_call_connecting_participants"));
        // A session that is already up may send no further signal. enterTheCall() ends in reset(),
        // so the code must return without touching the call again.
        if (call->isSessionConnected()) {
            enterTheCall();
            return;
        }
        connect(m_call, &Models::Call::signalSessionConnected, this,
                &StartingCallWindow::callSessionConnected, Qt::UniqueConnection);
        connect(m_call, &Models::Call::signalSessionFailed, this,
                &StartingCallWindow::callSessionFailed, Qt::UniqueConnection);
    } else if (m_inviteeCount == 1) {
        Models::CallParticipation* invitee = m_invitees[0];
        m_name->setText(QString::fromStdString(invitee->getName()));
        followInvitee(invitee);
        auto* list = dynamic_cast<Models::ParticipantList*>(invitee->getList());
        // The kept connection shows that the list is followed already, and lets reset() cut it
        // without knowing the list.
        if (list && !m_duplicate) {
            m_duplicate = connect(list, &Models::ParticipantList::signalParticipantDuplicate, this,
                                  &StartingCallWindow::inviteeDuplicate);
        }
        startAnimation(AnimationPreloader);
        m_state->setText(tr("lan_starting_call_connecting_participants"));
    } else {
        m_name->setText(inviteeNames());
        startAnimation(AnimationPreloader);
        m_state->setText(tr("lan_starting_call_ringing"));
    }
    update();
}

void StartingCallWindow::followInvitee(Models::CallParticipation* invitee) {
    connect(invitee, &Models::CallParticipation::signalReleased, this,
            &StartingCallWindow::participantDestroyed, Qt::UniqueConnection);
    connect(invitee, &Models::CallParticipation::signalDisconnectReason, this,
            &StartingCallWindow::participantDisconnectReason, Qt::UniqueConnection);
}

// Moves the window from its lone invitee to the participant that already stands for the same
// person. The duplicate's signals are cut, the existing one is referenced and takes slot 0, and
// then the duplicate is released. Reports about other participants are ignored.
void StartingCallWindow::inviteeDuplicate(Models::CallParticipation* duplicate,
                                          Models::CallParticipation* existing) {
    if (m_inviteeCount != 1 || duplicate != m_invitees[0] || !existing || existing == duplicate)
        return;
    disconnect(duplicate, nullptr, this, nullptr);
    existing->reference(this, __FILE__, __LINE__);
    m_invitees[0] = existing;
    duplicate->release(this, __FILE__, __LINE__);
    followInvitee(existing);
    // Already given up by the conference: its end is not announced again.
    bool gone = false;
    if (Core::UserModels* user = Models::getUserModels()) {
        // The flag is read under the tree lock, which ends with this block, so
        // participantDestroyed() runs without it.
        Core::TreeLock tree(*user);
        gone = existing->isDestroySignalled();
    }
    if (gone) participantDestroyed();
}

// The hand-over: the in-call view takes the call from here.
void StartingCallWindow::enterTheCall() {
    // Copied first, so a change to the fields during showInCallScreen() does not lose the source.
    // reset() comes last because it gives up the call.
    Models::LocalVideoSource* source = m_localSource;
    m_host->showInCallScreen();
    if (source) m_host->presentLocalSource(source);
    reset();
}

// A held call stays held and its back button connected, so the text remains until the user goes
// back or another call starts.
void StartingCallWindow::showFailure(const QString& text) {
    setBusy(false);
    stopAnimation();
    m_state->setText(text);
    m_state->show();
}

// ------------------------------------------------------------ the call's answers

void StartingCallWindow::callOutgoingStateChanged(uint32_t state) {
    if (state == Core::OUTGOING_CALL_STATE_RINGING) {
        m_ringing = true;
        startAnimation(AnimationRinging);
        m_state->setText(tr("lan_starting_call_ringing"));
    } else if (state == Core::OUTGOING_CALL_STATE_CONNECTED) {
        // The conference can be connected while the one person invited is not in it. It is then
        // ended with a failure text; with none or several invitees the user enters regardless.
        if (m_inviteeCount == 1 && !m_invitees[0]->isInCall()) {
            m_state->setText(tr("lan_starting_call_unable_to_connect"));
            if (Core::Call* call = coreCall(m_call)) call->endConference();
        } else {
            enterTheCall();
        }
    }
}

void StartingCallWindow::callSessionConnected() {
    // With invitees the hand-over waits for the outgoing state, not for the session.
    if (m_inviteeCount == 0) enterTheCall();
}

void StartingCallWindow::callSessionFailed() {
    showFailure(tr("lan_starting_call_unable_to_connect"));
}

void StartingCallWindow::callActivateFailed() {
    showFailure(tr("lan_starting_call_unable_to_start"));
}

void StartingCallWindow::callStateChanged(uint32_t state) {
    if (state == Core::CALL_STATE_FAILED_TO_CREATE) {
        showFailure(tr("lan_starting_call_no_longer_exists"));
    } else if (state == Core::CALL_STATE_INACTIVE) {
        if (Core::Call* call = coreCall(m_call)) Models::setActiveCall(call);
    }
}

// Asks for a passcode. The call stays held, so the next entry goes to it through joinConference()
// instead of sending a new join.
void StartingCallWindow::callAuthenticationFailure() {
    setBusy(false);
    // A refused passcode the user typed is said to be wrong; the one the
    // caller gave is just asked for.
    m_failure->setVisible(m_passcodeEdited);
    m_passcode->clear();
    m_passcodeEdited = false;
    // clear() sends no textEdited, so textEntered() does not run: the button is disabled here, and
    // a failure text stays up until the user types.
    m_continue->setEnabled(false);
    showPage(PagePasscode);
}

void StartingCallWindow::textEntered(const QString& text) {
    m_passcodeEdited = true;
    m_continue->setEnabled(!text.isEmpty());
    m_failure->hide();
}

// The call going away leaves its words on the screen until the user goes
// back or starts something else; nothing it sends after that counts.
void StartingCallWindow::callDestroyed() {
    if (!m_call) return;
    // Only the connections go. m_call and its reference remain until reset(), so cancel() still
    // finds a call to clear away.
    disconnect(m_call, nullptr, this, nullptr);
    if (m_inviteeCount > 0) return;
    if (m_ringing) stopAnimation();
    m_state->setText(tr("lan_starting_call_unable_to_connect"));
}

// The conference already has a call, so the new one is dropped in its favour. The active endpoint
// goes into the parameters to spare proceed() a switch, and reset() leaves startCall() with no
// held call.
void StartingCallWindow::callLookupAlreadyKnown(Models::Call* existing) {
    if (!existing) return;
    Models::CallParameters parameters;
    parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
    parameters.shareScreen = m_shareScreen;
    reset();
    startCall(existing, parameters);
}

void StartingCallWindow::participantDestroyed() {
    // A reason known already needs no request; otherwise signalDisconnectReason is awaited, and
    // participantDisconnectReason() shows the text.
    if (m_inviteeCount != 1 || m_invitees[0]->getDisconnectReason(nullptr)) return;
    m_invitees[0]->requestDisconnectInfo();
}

void StartingCallWindow::participantDisconnectReason() {
    uint32_t reason = 0;
    if (m_inviteeCount != 1 || !m_invitees[0]->getDisconnectReason(&reason)) return;
    m_state->setText(disconnectReasonText(reason));
}

// Changes before this call first becomes active are ignored, such as the clearing of the active
// call during a start. After that, a change to anything else ends the animation and busy cursor
// but keeps the call held.
void StartingCallWindow::activeCallChanged(ClientCore::Models::ServerObject* call, bool) {
    if (m_call && call == coreCall(m_call)) {
        m_callActive = true;
    } else if (m_call && m_callActive) {
        stopAnimation();
        setBusy(false);
    }
}

void StartingCallWindow::activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool) {
    if (!m_endpointAwaited || !m_call) return;
    // Tested before the null case: when no endpoint is wanted, a change to null is the awaited
    // answer, not a loss. Null in place of a wanted endpoint cancels the start, and another
    // endpoint leaves it waiting.
    if (endpoint == endpointObject()) {
        m_endpointAwaited = false;
        if (!m_endpoint || endpointConnected()) {
            activate();
        } else {
            ringDevice();
        }
    } else if (!endpoint) {
        cancel();
        m_host->showHomeScreen();
    }
}

void StartingCallWindow::xmppDisconnected() {
    // Unlike cancel(), this sends no leave or end for the call.
    reset();
}

void StartingCallWindow::cancelButtonPressed() {
    cancel();
    m_host->showHomeScreen();
}

// ------------------------------------------------------------ cancel and reset

void StartingCallWindow::cancel() {
    // With no call held nothing happens, not even reset().
    Core::Call* call = coreCall(m_call);
    if (!call) return;
    // Worked out once, as it decides when the endpoint is given up: one that is not connected goes
    // before the call is ended, a connected one afterwards.
    const bool endpointPending = m_endpoint && !endpointConnected();
    if (endpointPending) Models::setActiveEndpoint(nullptr);
    switch (call->getState()) {
        case Core::CALL_STATE_CREATING:
            call->cancelCreation();
            break;
        case Core::CALL_STATE_INACTIVE:
            // Created, its join still out: nothing runs to end yet, and the
            // join's answer must not take the user into the call after all.
            call->leave();
            break;
        case Core::CALL_STATE_ACTIVE:
        case Core::CALL_STATE_INVITED:
        case Core::CALL_STATE_IN_CALL:
        case Core::CALL_STATE_ON_HOLD:
            // A call with invitees is ended as a conference; without invitees the user just leaves
            // it.
            if (m_inviteeCount > 0) {
                call->endConference();
            } else {
                call->leave();
            }
            break;
        default:
            break;
    }
    if (m_endpoint && !endpointPending) Models::setActiveEndpoint(nullptr);
    reset();
}

// Returns the window to holding nothing, for a hand-over, a cancel, a lost connection or a new
// start. It can run with no call held, as each release is tied to something stored. The name and
// state texts keep their words.
void StartingCallWindow::reset() {
    if (m_back) disconnect(m_back);
    m_back = QMetaObject::Connection();
    if (m_duplicate) disconnect(m_duplicate);
    m_duplicate = QMetaObject::Connection();
    setBusy(false);
    if (m_call) {
        // Cut before the release, so a signal sent while the reference goes does not come back
        // into this window.
        disconnect(m_call, nullptr, this, nullptr);
        m_call->release(this, __FILE__, __LINE__);
    }
    if (m_endpoint) disconnect(m_endpoint, nullptr, this, nullptr);
    // Only a lone invitee is ever connected, by followInvitee(), but every stored one holds a
    // reference.
    if (m_inviteeCount == 1) disconnect(m_invitees[0], nullptr, this, nullptr);
    for (uint32_t i = 0; i < m_inviteeCount; ++i) {
        m_invitees[i]->release(this, __FILE__, __LINE__);
        m_invitees[i] = nullptr;
    }
    stopAnimation();
    m_call = nullptr;
    m_endpoint = nullptr;
    m_endpointAwaited = false;
    m_inviteeCount = 0;
    m_ringing = false;
    m_callActive = false;
    m_passcode->clear();
    m_passcodeEdited = false;
    m_failure->hide();
    hideSignInAnswers();
    // startCall() sets no record, so an old one would put its name on the next call.
    m_record = LookupRecord{};
}

// ------------------------------------------------------------ pages, cursor, animation

int StartingCallWindow::page() const {
    return m_pages->currentIndex();
}

void StartingCallWindow::showPage(Page page) {
    m_pages->setCurrentIndex(page);
}

QString StartingCallWindow::nameText() const {
    return m_name->text();
}

QString StartingCallWindow::stateText() const {
    return m_state->text();
}

bool StartingCallWindow::failureShown() const {
    // isHidden() reads the label's own state; isVisible() would also be false while the window or
    // the passcode page is not showing.
    return !m_failure->isHidden();
}

bool StartingCallWindow::continueEnabled() const {
    return m_continue->isEnabled();
}

// Qt keeps override cursors on a stack, so each set needs one restore. Ignoring repeats keeps them
// paired: busy, busy, not busy sets once and restores once.
void StartingCallWindow::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        QApplication::restoreOverrideCursor();
    }
}

// Stops the old animation first, so one timer runs at a time. m_animation must be set before
// showFrame(), which picks the picture set by it.
void StartingCallWindow::startAnimation(Animation animation) {
    stopAnimation();
    m_animation = animation;
    m_counter = 0;
    m_timer = startTimer(animation == AnimationRinging ? kRingingTickMs : kPreloaderTickMs);
    showFrame(0);
}

void StartingCallWindow::stopAnimation() {
    // Zero stands for no timer, so a second stop has nothing to kill.
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
    m_animation = AnimationNone;
    m_shownFrame = -1;
    m_animationLabel->setPixmap(QPixmap());
}

void StartingCallWindow::showFrame(int frame) {
    m_shownFrame = frame;
    m_animationLabel->setPixmap(m_animation == AnimationRinging ? m_ringingPictures[frame]
                                                                : m_preloaderPictures[frame]);
}

// Preloader: frames 0 to 8 in turn. Ringing: 0, 1, 1, 2, 2, 3, 3, again.
void StartingCallWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer || m_timer == 0) {
        SolidBackgroundWidget::timerEvent(event);
        return;
    }
    ++m_counter;
    if (m_animation == AnimationPreloader) {
        // With nine frames, a count of 9 becomes 0, so frame 8 is followed by frame 0.
        if (m_counter == kPreloaderFrames) m_counter = 0;
        showFrame(m_counter);
        return;
    }
    // With four frames, ticks 1 to 7 show 0, 1, 1, 2, 2, 3, 3. Tick 7 is odd and on the last
    // frame, so the counter returns to 0 and the next tick shows frame 0 again. Resetting on the
    // even tick 6 would cut the last frame to one tick.
    const int frame = m_counter / 2;
    showFrame(frame);
    if ((m_counter & 1) && frame >= kRingingFrames - 1) m_counter = 0;
}

// The window belongs to its Qt parent when one is given. The host is kept as a pointer and called
// later, so it has to outlive the window's use.
StartingCallInterface* makeStartingCallWindow(StartingCallHost* host, QWidget* parent) {
    return new StartingCallWindow(host, parent);
}

}  // namespace Ui
}  // namespace Desko
