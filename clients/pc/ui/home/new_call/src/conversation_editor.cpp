/*
 * Builds the new-call editor and turns what its member list holds into a joined meeting, a new
 * call or a scheduled one. Both ways of starting store their parameters in m_parameters and set
 * m_callPending; lookupFinished does the actual start, called directly or by the member list's
 * signal. The members are reached by handing the editor itself to enumerateMembers, which comes
 * back through visit, so the call or scheduled call must exist before that walk. Calls and
 * scheduled calls are referenced here and let go either by the destructor or by the handler
 * holdUntilReleased installs, whichever comes first.
 */
#include "clients/pc/ui/home/new_call/conversation_editor.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "client_core/models/scheduled_call.h"
#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/activity_adapters.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_base.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/ui/home/internal/schedule_dialog.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/new_call/hint_window.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/text_utils/vn_printf.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

namespace {

// The main window's starts (nothing without a main window).
class MainWindowStarter : public ConversationStarter {
public:
    void startCallWithInvitees(MainWindow* window, Models::Call* call,
                               const Models::CallParameters& parameters,
                               Models::CallParticipation* const* invitees,
                               uint32_t count) override {
        if (window) window->startCallWithInvitees(call, parameters, invitees, count);
    }
    void joinCallByUri(MainWindow* window, const StartingCallInterface::LookupRecord& record,
                       const QString& uri, const QString& passcode,
                       const Models::CallParameters& parameters) override {
        if (window) window->joinCallByUri(record, uri, passcode, parameters);
    }
};

MainWindowStarter g_mainWindowStarter;                  // GUI thread
// Never null, so the starts below use it unchecked. A starter set from outside is not owned and
// must stay alive while it is set.
ConversationStarter* g_starter = &g_mainWindowStarter;  // GUI thread

// text in a NUL-terminated field of size bytes.
template <size_t size>
void copyField(const std::string& text, char (&field)[size]) {
    // One byte is kept for the NUL, so longer text is cut: 5 bytes into a field of 4 copy 3 and
    // end with the NUL. The cut counts bytes and may split a UTF-8 character, so such text has to
    // be shortened before it comes here.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

void setConversationStarter(ConversationStarter* starter) {
    g_starter = starter ? starter : &g_mainWindowStarter;
}

PaddingWidget::PaddingWidget(int height, QWidget* parent)
    : QWidget(parent), m_initialHeight(height) {
    setFixedHeight(height);
}

void PaddingWidget::changeSize(int numRows) {
    // Computed from the initial height each time, so repeated reports do not add up and 0 restores
    // the full height. A padding of 48 becomes 10 for 2 rows; for 3 rows 48 - 57 is negative and
    // is held at 0.
    setFixedHeight(std::max(0, m_initialHeight - 19 * numRows));
}

ConversationEditor::ConversationEditor(Models::ScheduledCall* scheduledCall, MainWindow* mainWindow,
                                       QWidget* parent)
    : SolidBackgroundWidget(parent), m_mainWindow(mainWindow), m_scheduledCall(scheduledCall) {
    if (m_scheduledCall) {
        m_scheduledCall->reference(this, __FILE__, __LINE__);
        holdUntilReleased(m_scheduledCall);
    }
    // The widgets must exist before the signals are connected and before the two slots below,
    // which write to the header, the member list and the call button. Those slots are called once
    // by hand because the signals tell only of later changes: the connection or the profile may
    // already be there.
    buildLayout();
    connectSignals();
    connectionStatusChanged();
    userProfileReceived();
}

ConversationEditor::~ConversationEditor() {
    // Either pointer is null here when nothing was held or when the model already asked to be let
    // go, so no reference is given back twice.
    if (m_call) m_call->release(this, __FILE__, __LINE__);
    if (m_scheduledCall) m_scheduledCall->release(this, __FILE__, __LINE__);
}

// The models ask their holders to let go as they end (the connection went):
// the reference is given back at once rather than with the editor.
void ConversationEditor::holdUntilReleased(Models::ModelBase* model) {
    // With the editor as context object, Qt drops the connection when the editor is destroyed, so
    // the lambda cannot run on a dead editor.
    connect(model, &Models::ModelBase::signalReleased, this, [this, model] {
        // Disconnecting first makes sure that a repeated signal cannot release the same reference
        // a second time.
        disconnect(model, &Models::ModelBase::signalReleased, this, nullptr);
        model->release(this, __FILE__, __LINE__);
        if (model == m_call) {
            // Clearing the pointer keeps the destructor from releasing again. The participations
            // belong to the call, so their pointers must go together with it.
            m_call = nullptr;
            m_participations.clear();
        } else if (model == m_scheduledCall) {
            m_scheduledCall = nullptr;
        }
    });
}

void ConversationEditor::buildLayout() {
    setObjectName(QStringLiteral("HomeScreenInfoPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* headerLayout = new QVBoxLayout;
    headerLayout->setContentsMargins(0, 80, 0, 0);
    headerLayout->setSpacing(12);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setTextFormat(Qt::PlainText);
    QFont font = m_header->font();
    font.setWeight(25);
    m_header->setFont(font);
    m_header->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(m_header);
    layout->addLayout(headerLayout);

    m_firstPadding = new PaddingWidget(48, this);
    m_firstPadding->setObjectName(QStringLiteral("padding"));
    layout->addWidget(m_firstPadding);
    m_noCallFound = new QLabel(tr("lan_new_call_call_not_found"), this);
    m_noCallFound->setObjectName(QStringLiteral("noCallFound"));
    m_noCallFound->setTextFormat(Qt::PlainText);
    m_noCallFound->setAlignment(Qt::AlignCenter);
    // Hidden, the notice takes no room in the column; conferenceErrorVisibility shows it and has
    // the first padding give up height in exchange.
    m_noCallFound->hide();
    layout->addWidget(m_noCallFound);
    auto* secondPadding = new PaddingWidget(26, this);
    secondPadding->setObjectName(QStringLiteral("padding"));
    layout->addWidget(secondPadding);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addSpacing(32);
    // The stretches on both sides keep the list and button centred once the list has reached its
    // maximum width; the fixed 32 pixels remain as margins in a narrow window.
    row->addStretch();
    m_memberList = new HomeScreenMemberListWidget(false, true, m_mainWindow, this);
    m_memberList->setMaximumWidth(512);
    row->addWidget(m_memberList, 1);
    m_callButton = new HomeScreenCallButton(false, false, this);
    row->addWidget(m_callButton);
    row->addStretch();
    row->addSpacing(32);
    layout->addLayout(row);

    m_thirdPadding = new PaddingWidget(80, this);
    layout->addWidget(m_thirdPadding);
    auto* hints = new QVBoxLayout;
    m_hintWindow = new HintWindow(this);
    hints->addWidget(m_hintWindow, 1, Qt::AlignHCenter);
    layout->addLayout(hints);
    layout->addStretch(1);
}

void ConversationEditor::connectSignals() {
    connect(m_memberList, &HomeScreenMemberListWidget::conferenceStateChanged, this,
            &ConversationEditor::conferenceStateChanged);
    connect(m_memberList, &HomeScreenMemberListWidget::makeCall, this,
            &ConversationEditor::makeCall);
    connect(m_memberList, &HomeScreenMemberListWidget::conferenceFound, this,
            &ConversationEditor::conferenceErrorVisibility);
    connect(m_memberList, &HomeScreenMemberListWidget::lookupFinished, this,
            &ConversationEditor::lookupFinished);
    connect(m_callButton,
            qOverload<Desko::Models::CallParameters>(&HomeScreenCallButton::callPressed), this,
            &ConversationEditor::startMeetingPressed);
    connect(m_memberList, &HomeScreenMemberListWidget::somethingEntered, m_callButton,
            &HomeScreenCallButton::setEnabled);
    connect(this, &ConversationEditor::conferenceNotFound, m_firstPadding,
            &PaddingWidget::changeSize);
    connect(m_memberList, &HomeScreenMemberListWidget::numberRowsChanged, m_thirdPadding,
            &PaddingWidget::changeSize);
    connect(m_memberList, &HomeScreenMemberListWidget::numberRowsChanged, m_firstPadding,
            &PaddingWidget::changeSize);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalUserProfileReceived,
            this, &ConversationEditor::userProfileReceived);
    // Without a cannon the enabled state stays as the constructor set it. Both signals lead to one
    // slot, which asks for the current state itself instead of relying on which signal came.
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this,
                &ConversationEditor::connectionStatusChanged);
        connect(cannon, &UiEventCannon::xmppDisconnected, this,
                &ConversationEditor::connectionStatusChanged);
    }
}

void ConversationEditor::destroyLater() {
    // Deletion waits for the event loop, so this may be called while one of the editor's own
    // methods is still on the stack, for instance one that is emitting discardConversationPressed.
    deleteLater();
}

void ConversationEditor::showEvent(QShowEvent* event) {
    SolidBackgroundWidget::showEvent(event);
    m_memberList->setFocus(Qt::OtherFocusReason);
}

void ConversationEditor::userProfileReceived() {
    m_header->setText(Models::userMay(&Mc::UserProfile::canCreateCall)
                          ? tr("lan_toolbar_new_call_tooltip")
                          : tr("lan_new_call_title_text_join"));
}

void ConversationEditor::connectionStatusChanged() {
    const bool connected = Xmpp::isConnected();
    m_memberList->setEnabled(connected);
    m_callButton->setEnabled(connected);
}

void ConversationEditor::conferenceStateChanged(bool) {}

void ConversationEditor::conferenceErrorVisibility(bool isConference) {
    // Read before the visibility changes, to tell a change from a repeat. isVisibleTo ignores
    // whether the editor itself is on screen, so the answer also holds while another tab is
    // showing.
    const bool wasShown = m_noCallFound->isVisibleTo(this);
    m_noCallFound->setVisible(!isConference);
    if (wasShown && isConference) emit conferenceNotFound(0);
    // Only a change is signalled: the notice appearing counts as one row and takes the first
    // padding from 48 to 29, its disappearing sends 0 and brings back 48.
    if (!wasShown && !isConference) emit conferenceNotFound(1);
}

// --- starting ------------------------------------------------------------

void ConversationEditor::makeCall() {
    // Starting from fresh parameters keeps a share-screen choice of an earlier button press out of
    // a start made with Return.
    m_parameters = Models::CallParameters();
    m_parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
    startWhenLookedUp();
}

void ConversationEditor::startMeetingPressed(Models::CallParameters callParameters) {
    m_parameters = Models::CallParameters();
    m_parameters.endpoint = callParameters.endpoint;
    m_parameters.shareScreen = callParameters.shareScreen;
    startWhenLookedUp();
}

// The typed text becomes a member or a lookup; a running lookup is waited
// for (its end runs lookupFinished).
void ConversationEditor::startWhenLookedUp() {
    // Must be set before the text is committed, since lookupFinished does nothing without it. When
    // commitTypedText returns false the flag stays set and the member list's lookupFinished signal
    // completes the start.
    m_callPending = true;
    if (m_memberList->commitTypedText()) lookupFinished();
}

void ConversationEditor::lookupFinished() {
    // Lookups also end when no start was asked for, and those must not place a call. Clearing the
    // flag before anything else lets one press start at most once, even if this is entered again.
    if (!m_callPending) return;
    m_callPending = false;
    Models::CallParameters parameters;
    parameters.endpoint = m_parameters.endpoint;
    parameters.shareScreen = m_parameters.shareScreen;
    if (joinLoneMeeting(parameters)) {
        emit discardConversationPressed();
        return;
    }
    // Passing null only counts the members. With none, or when no call can be made, the editor is
    // kept as it is, and the user can try again.
    if (m_memberList->enumerateMembers(nullptr) == 0) return;
    if (!makeCallIfNone()) return;
    // Calls visit for each member, which sends the invitation and fills m_participations; the
    // array handed to the starter is therefore complete only after this line.
    m_memberList->enumerateMembers(this);
    g_starter->startCallWithInvitees(m_mainWindow, m_call, parameters, m_participations.data(),
                                     static_cast<uint32_t>(m_participations.size()));
    emit discardConversationPressed();
}

bool ConversationEditor::joinLoneMeeting(const Models::CallParameters& parameters) {
    Mc::ConferenceUriLookupResultRequest record{};
    QString uri;
    // False means the list does not amount to a single meeting, and the caller goes on to create a
    // call instead.
    if (!m_memberList->conferenceDetails(&record, &uri)) return false;
    g_starter->joinCallByUri(m_mainWindow, record, uri, QString(), parameters);
    return true;
}

// A call of this editor exists (made now when missing); false when none
// could be made.
bool ConversationEditor::makeCallIfNone() {
    if (m_call) return true;
    Core::UserModels* user = Models::getUserModels();
    if (!user) return false;
    Core::CallParameters creation;
    // The kind of call is fixed at creation, before anyone is invited, so the members are counted
    // first: 1 member gives a point-to-point call, 3 do not.
    creation.pointToPoint = m_memberList->enumerateMembers(nullptr) == 1;
    m_call = Models::callAdapter(user->createCall(creation));
    if (!m_call) return false;
    m_call->reference(this, __FILE__, __LINE__);
    holdUntilReleased(m_call);
    return true;
}

void ConversationEditor::visit(Models::Contact* contact,
                               const ClientCore::Models::ContactMethod* method) {
    // The call takes precedence: a scheduled call receives members only while the editor has no
    // call.
    if (m_call) {
        auto* call = dynamic_cast<Core::Call*>(m_call);
        if (!contact || !call) return;
        Core::InvitationItem item;
        item.contact = contact;
        item.method = method;
        // Stays null if the invitation yields nothing; such a member is then left out below, so
        // the starter may get fewer invitees than the list has members.
        Core::CallParticipation* participation = nullptr;
        call->inviteParticipants(&item, &participation, 1);
        vn_stdout_printf("Performed invite; got participation %p\n",
                         static_cast<void*>(participation));
        if (Models::CallParticipation* adapter = Models::participationAdapter(participation))
            m_participations.push_back(adapter);
    } else if (m_scheduledCall && contact) {
        // addParticipants takes an array of core contact pointers, so the converted pointer needs
        // a variable of its own whose address can be passed. The chosen contact method is not
        // handed on here.
        Core::Contact* one = contact;
        m_scheduledCall->addParticipants(&one, 1);
    }
}

// --- scheduling ----------------------------------------------------------

void ConversationEditor::schedulePressed() {
    // Nothing to read the schedule from without a dialog.
    if (!m_scheduleDialog) return;
    // A scheduled call that was given, or made by an earlier press, is reused, and the dialog's
    // values are then not read.
    if (!m_scheduledCall) {
        Core::UserModels* user = Models::getUserModels();
        if (!user) return;
        Core::ScheduleParameters schedule;
        // Times before 1970 are negative seconds and would wrap to huge values when made unsigned;
        // -60 becomes 0 instead.
        schedule.start = static_cast<uint64_t>(
            std::max<qint64>(0, m_scheduleDialog->start().toSecsSinceEpoch()));
        schedule.end =
            static_cast<uint64_t>(std::max<qint64>(0, m_scheduleDialog->end().toSecsSinceEpoch()));
        // The name cut between characters; the passcode is Latin-1.
        copyField(
            Core::cutUtf8(m_scheduleDialog->name().toUtf8().constData(), sizeof schedule.name - 1),
            schedule.name);
        // Latin-1 uses one byte per character, so at most 15 bytes reach copyField: a passcode of
        // 20 characters keeps its first 15.
        copyField(m_scheduleDialog->passcode().left(15).toLatin1().toStdString(),
                  schedule.passcode);
        m_scheduledCall =
            dynamic_cast<Models::ScheduledCall*>(Core::createScheduledCall(user, schedule));
        // Null when creation failed or the result is not a UI model; the editor then stays, with
        // its members, and is not discarded.
        if (!m_scheduledCall) return;
        m_scheduledCall->reference(this, __FILE__, __LINE__);
        holdUntilReleased(m_scheduledCall);
    }
    // With no call in the editor, visit adds each member to the scheduled call, which is why that
    // call had to be set first.
    m_memberList->enumerateMembers(this);
    emit discardConversationPressed();
}

}  // namespace Ui
}  // namespace Desko
