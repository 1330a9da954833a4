/*
 * Builds the participant page of a call: a heading with an optional mute menu, buttons to call and
 * to invite, and the participant list. infoChanged runs once during construction and again on the
 * call's signalInfoChanged, and matches the arrow and the buttons to what the call currently
 * permits. Muting or unmuting everyone passes from the menu through a modal question to the call.
 * Where there is no call, coreCall yields null and the controls that depend on it stay hidden.
 */
#include "clients/pc/ui/participant_list/participants_widget.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cstring>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/participant_list/add_participant_list.h"
#include "clients/pc/ui/participant_list/invitation_panel.h"
#include "clients/pc/ui/participant_list/participant_list.h"

namespace Desko {
namespace Ui {

namespace {

ClientCore::Models::Call* coreCall(Models::Call* call) {
    return dynamic_cast<ClientCore::Models::Call*>(call);
}

// strnlen stops at size, so a field that uses its whole array without a terminating zero is not
// read past its end.
bool filled(const char* text, size_t size) {
    return strnlen(text, size) > 0;
}

// The branding forbids e-mailed invitations.
bool emailInviteDisallowed() {
    ClientCore::Branding::BrandingOptions options;
    // If the options cannot be had, the && leaves them unread and e-mailed invitations count as
    // allowed.
    return Models::getBrandingOptions(&options) && options.disallowEmailInvite;
}

}  // namespace

// A URI or a hyperlink is enough alone, but a dial-in number only counts together with a numeric
// id: dialIn filled and the other fields empty gives false.
bool hasInvitationInformation(Models::Call* call) {
    ClientCore::Models::Call* core = coreCall(call);
    if (!core) return false;
    const VnManagementClientMessages::ConferenceInfo info = core->getConferenceInfo();
    return filled(info.uri, sizeof info.uri) ||
           (filled(info.dialIn, sizeof info.dialIn) &&
            filled(info.numericId, sizeof info.numericId)) ||
           filled(info.hyperlink, sizeof info.hyperlink);
}

// ------------------------------------------------------------ confirmation

BlockAllMediaConfirmationDialog::BlockAllMediaConfirmationDialog(bool block, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint) {
    setMinimumWidth(404);
    setMaximumHeight(168);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(24, 24, 24, 24);
    box->setSpacing(10);
    box->setAlignment(Qt::AlignCenter);
    const QString prompt = block ? tr("lan_participant_list_popup_confirmation_prompt")
                                 : tr("lan_participant_list_popup_confirmation_prompt_unblock");
    setWindowTitle(prompt);
    auto* title = new QLabel(prompt, this);
    title->setObjectName(QStringLiteral("bodyTitleLabel"));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    box->addWidget(title);
    auto* body = new QLabel(tr("lan_participant_list_popup_block_permission"), this);
    body->setObjectName(QStringLiteral("bodyTextLabel"));
    body->setAlignment(Qt::AlignHCenter);
    body->setVisible(block);
    box->addWidget(body);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->setAlignment(Qt::AlignCenter);
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("lan_button_cancel"), this);
    cancel->setObjectName(QStringLiteral("greyButton"));
    auto* proceed = new QPushButton(tr("lan_button_continue"), this);
    proceed->setObjectName(QStringLiteral("greenButton"));
    for (QPushButton* button : {cancel, proceed}) {
        button->setFixedSize(172, 32);
        buttons->addWidget(button);
    }
    // These two decide what exec returns; closing the window also counts as rejecting.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    box->addLayout(buttons);
}

// ------------------------------------------------------------ block-all menu

BlockAllMediaControlMenu::BlockAllMediaControlMenu(Models::Call* call, QWidget* parent)
    : SlightlyDroopyMenu(parent), m_call(call) {
    ClientCore::Models::Call* core = coreCall(call);
    if (!core || !core->canAudioMuteOthers()) return;
    const struct {
        QString text;
        void (BlockAllMediaControlMenu::*slot)();
    } rows[] = {
        {tr("lan_participant_list_mute_all_audio"), &BlockAllMediaControlMenu::blockAllAudio},
        {tr("lan_participant_list_unmute_all_audio"), &BlockAllMediaControlMenu::unblockAllAudio}};
    for (const auto& row : rows) {
        auto* item = new ListDialogItemWithTextMoved(row.text, 0, this);
        item->setMinimumSize(88, 44);
        // The action takes ownership of the item. A click on the item does not trigger the action,
        // so the menu stays open until confirmAndSend closes it.
        auto* action = new QWidgetAction(this);
        action->setDefaultWidget(item);
        addAction(action);
        connect(item, &QPushButton::clicked, this, row.slot);
    }
}

void BlockAllMediaControlMenu::blockAllAudio() {
    confirmAndSend(true);
}

void BlockAllMediaControlMenu::unblockAllAudio() {
    confirmAndSend(false);
}

void BlockAllMediaControlMenu::confirmAndSend(bool block) {
    // exec runs an event loop of its own, in which this menu can be deleted, and the dialog as its
    // child with it. The QPointers turn null then, so self is checked before any member is used.
    QPointer<BlockAllMediaControlMenu> self(this);
    QPointer<BlockAllMediaConfirmationDialog> dialog(
        new BlockAllMediaConfirmationDialog(block, this));
    const int answer = dialog->exec();
    // The page (and this menu with it) may have gone during the question:
    // then nothing is sent.
    if (!self) return;
    delete dialog.data();
    if (answer == QDialog::Accepted) {
        if (ClientCore::Models::Call* core = coreCall(m_call.data()))
            core->setConferenceAudioMuted(block);
    }
    close();
}

// ------------------------------------------------------------ the page

ParticipantsWidget::ParticipantsWidget(Models::Call* call, QWidget* parent)
    : QWidget(parent), m_call(call) {
    ClientCore::Models::Call* core = coreCall(call);
    // Made first: it brings the pictures in (the header's arrow among them);
    // it is laid out last.
    auto* model =
        core ? dynamic_cast<Models::ParticipantList*>(core->getParticipantList()) : nullptr;
    // Without a call or a matching model the list is still built, but shows its first heading
    // alone.
    m_list = new ParticipantList(model, call, this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 15, 0, 0);
    box->setSpacing(0);

    m_header = new QHBoxLayout;
    m_header->setAlignment(Qt::AlignCenter);
    m_header->addSpacing(1);
    m_header->addWidget(new QLabel(tr("lan_participant_list_sidebar_header"), this));
    m_header->addSpacing(1);
    updateHeaderArrow();
    box->addLayout(m_header);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 15, 8, 8);
    buttons->setSpacing(8);
    m_callButton = new QPushButton(tr("lan_participant_list_sidebar_button_call"), this);
    m_callButton->setToolTip(tr("lan_in_call_call_participants_tooltip"));
    // The add-participant list is this menu's one widget action.
    m_addMenu = new SlightlyDroopyMenu(this);
    m_addList = new AddParticipantList(model, m_addMenu);
    auto* addAction = new QWidgetAction(m_addMenu);
    addAction->setDefaultWidget(m_addList);
    m_addMenu->addAction(addAction);
    m_callButton->setMenu(m_addMenu);
    connect(m_addMenu, &QMenu::aboutToShow, this, &ParticipantsWidget::addParticipantsShown);
    buttons->addWidget(m_callButton, 1);
    m_inviteButton = new QPushButton(tr("lan_participant_list_sidebar_button_invite"), this);
    m_inviteButton->setToolTip(tr("lan_in_call_add_participants_tooltip"));
    buttons->addWidget(m_inviteButton, 1);
    box->addLayout(buttons);
    // Needs m_header and both buttons to exist, so it cannot run earlier.
    infoChanged();
    if (call)
        connect(call, &Models::Call::signalInfoChanged, this, &ParticipantsWidget::infoChanged);

    connect(this, &ParticipantsWidget::participantHighlighted, m_list,
            &ParticipantList::highlightParticipant);
    // Passes on changes from here on; the initial fill ran inside the list's constructor, before
    // this connection.
    connect(m_list, &ParticipantList::participantsNumberChanged, this,
            &ParticipantsWidget::participantsNumberChanged);
    box->addWidget(m_list, 1);
}

// The arrow is made the first time the call grants a mute right and is kept from then on; a later
// loss of the right only hides it, and its return shows the same button and menu.
void ParticipantsWidget::updateHeaderArrow() {
    ClientCore::Models::Call* core = coreCall(m_call.data());
    const bool mayMute = core && (core->canAudioMuteOthers() || core->canVideoMuteOthers());
    if (m_arrow) {
        m_arrow->setVisible(mayMute);
        return;
    }
    if (!mayMute) return;
    m_arrow = new QPushButton(this);
    m_arrow->setObjectName(QStringLiteral("participantArrow"));
    m_arrow->setIcon(QIcon(QStringLiteral(":/arrow-down-white.png")));
    m_arrow->setMenu(new BlockAllMediaControlMenu(m_call.data(), this));
    // Between the heading and the closing spacing.
    m_header->insertWidget(2, m_arrow);
}

void ParticipantsWidget::infoChanged() {
    updateHeaderArrow();
    ClientCore::Models::Call* core = coreCall(m_call.data());
    const bool mayAdd = core && core->canAddRemoveParticipants();
    // Inviting needs the right to add, a branding that permits it and something to send; calling
    // needs only the right. With the right but e-mail disallowed, the call button shows and the
    // invite button does not.
    if (mayAdd && !emailInviteDisallowed() && hasInvitationInformation(m_call.data())) {
        // Repeated signals keep the existing panel, so one that is open is not replaced.
        if (!m_invitationPanel) {
            m_invitationPanel = new InvitationPanel(m_call.data(), this);
            m_inviteButton->setMenu(m_invitationPanel);
        }
        m_inviteButton->show();
    } else {
        m_inviteButton->hide();
        m_inviteButton->setMenu(nullptr);
        // The button does not own its menu, so the panel is deleted here, after being detached;
        // with no panel, deleting null does nothing.
        delete m_invitationPanel.data();
    }
    m_callButton->setVisible(mayAdd);
}

void ParticipantsWidget::addParticipantsShown() {
    const MainWindow* window = getMainWindow();
    // A window 800 high gives a list of 600; without a window, or at 200 and below, the sizes stay
    // as they were.
    const int height = window ? window->height() - 200 : 0;
    if (height <= 0) return;
    m_addMenu->setFixedSize(254, height);
    // The embedded list gets the same fixed size as the menu, and in time, because aboutToShow
    // comes before the menu is on screen.
    for (QAction* action : m_addMenu->actions()) {
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            if (QWidget* list = widgetAction->defaultWidget()) list->setFixedSize(254, height);
        }
    }
}

void ParticipantsWidget::hideEvent(QHideEvent* event) {
    // The menu is a popup window, so hiding the page alone would leave it on screen.
    m_addMenu->hide();
    QWidget::hideEvent(event);
}

}  // namespace Ui
}  // namespace Desko
