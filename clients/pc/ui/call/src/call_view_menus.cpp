// The call view's menus, picker and leave dialog. A menu runs modally from
// a slot: when the view goes meanwhile (the call ended, the main window
// switched calls) the menu closes and nothing of the view is touched after
// the menu returns.
#include <QMouseEvent>
#include <QWidget>

#include "client_core/models/participant_call_participation.h"
#include "client_core/models/participant_list.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/call/call_layout_picker.h"
#include "clients/pc/ui/call/call_leave_dialog.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call/share_menu.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

// The picker calls back into the view through streamPicked, and the view answers through
// layoutChanged. The buttons thus show what the view really chose, not merely what was clicked.
CallLayoutPicker* CallView::createLayoutPicker(bool inMiniBar, QWidget* parent) {
    auto* picker = new CallLayoutPicker(this, inMiniBar, parent);
    connect(picker, &CallLayoutPicker::streamPicked, this, &CallView::videoStreamChosenByUser);
    connect(this, &CallView::layoutChanged, picker, &CallLayoutPicker::streamSet);
    // The signal carries later changes only, so the choice already in force is handed over once by
    // hand.
    picker->streamSet(m_chosenStream, m_chosenLayout);
    return picker;
}

MagicMenuWidget* CallView::createSharePanel() {
    return new ShareApplicationTopPanel;
}

// Returns null when there is just one way out of the call and so nothing to ask; endsCall, which
// may be null, then tells whether that way ends the conference. Otherwise the caller gets a dialog
// whose buttons are already wired to the view.
CallLeaveDialog* CallView::createLeaveDialog(bool* endsCall) {
    Core::Call* c = core();
    const bool canDisconnect = c->hasOtherOnlineParticipation();
    const bool leavingEnds = c->getDisconnectWillEndConference();
    const bool canEnd = c->canEndConference() || leavingEnds;
    // Never zero: either leaving adds one, or leavingEnds has set canEnd. Example: canDisconnect
    // false and leavingEnds true give 0 + 0 + 1 = 1, so no dialog and *endsCall true. With
    // canDisconnect true the sum is 2 and the dialog is made.
    const int options = (canDisconnect ? 1 : 0) + (leavingEnds ? 0 : 1) + (canEnd ? 1 : 0);
    if (options == 1) {
        if (endsCall) *endsCall = leavingEnds && !canDisconnect;
        return nullptr;
    }
    if (endsCall) *endsCall = false;
    Core::UserModels* user = Models::getUserModels();
    bool inHuddlet = false;
    if (user) {
        // The huddlet is read under the tree lock, held for this block only. Without user models
        // there is nothing to lock and inHuddlet stays false.
        Core::TreeLock tree(*user);
        inHuddlet = c->getHuddlet() != nullptr;
    }
    auto* dialog =
        new CallLeaveDialog(!leavingEnds, inHuddlet, canEnd, canDisconnect, getMainWindow());
    connect(dialog, &CallLeaveDialog::leavePressed, this, &CallView::leave);
    connect(dialog, &CallLeaveDialog::callLeaveDialogOptionClicked, this,
            &CallView::callLeaveDialogOptionClicked);
    // When leaving ends the conference anyway, the end button runs leave: canEnd may then be true
    // although canEndConference said no.
    connect(dialog, &CallLeaveDialog::endPressed, this,
            leavingEnds ? &CallView::leave : &CallView::end);
    connect(dialog, &CallLeaveDialog::disconnectPressed, this, &CallView::stopParticipating);
    return dialog;
}

// Returns null without a participant, or when an untitled menu would have nothing to offer, so
// callers must check the result.
ParticipantMenu* CallView::createParticipantMenu(Models::CallParticipation* participant,
                                                 bool withTitle) {
    if (!participant) return nullptr;
    Core::Call* c = core();
    const bool remove = c->canAddRemoveParticipants();
    if (!withTitle && !remove && !c->canAudioMuteOthers() && !c->canVideoMuteOthers())
        return nullptr;
    const bool local = participant->isLocal();
    // The mute rows depend on whose menu it is: the self-mute permissions for the local
    // participant, the mute-others ones for anybody else.
    auto* menu = new ParticipantMenu(participant, withTitle, remove,
                                     local ? c->canAudioMuteSelf() : c->canAudioMuteOthers(),
                                     local ? c->canVideoMuteSelf() : c->canVideoMuteOthers());
    connect(menu, &ParticipantMenu::remove, this, &CallView::removePressed);
    connect(menu, &ParticipantMenu::focus, this, &CallView::focusPressed);
    connect(menu, &ParticipantMenu::audioMuteParticipant, this, &CallView::audioMutePressed);
    connect(menu, &ParticipantMenu::videoMuteParticipant, this, &CallView::videoMutePressed);
    // Being removed and leaving both reach participantLeft. If the list is not the Qt model the
    // cast gives null and the menu gets neither notice.
    if (auto* list = dynamic_cast<Models::ParticipantList*>(c->getParticipantList())) {
        connect(list, &Models::ParticipantList::signalParticipantRemoved, menu,
                &ParticipantMenu::participantLeft);
        connect(list, &Models::ParticipantList::signalParticipantLeft, menu,
                &ParticipantMenu::participantLeft);
    }
    return menu;
}

void CallView::displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                                  bool contentZoomable) {
    if (!event) return;
    const QPoint global = event->globalPos();
    const QPoint local = event->pos();
    QPointer<CallView> self(this);
    if (content) {
        // The received count is tested before m_received[0] is read, as there may be no received
        // stream at all.
        const bool popOut = core()->hasSeparatePresentationStream() && m_receivedCount > 0 &&
                            m_received[0].layout == LAYOUT_COMBINED;
        QPointer<PopupMenu> menu(new PopupMenu(m_separate != nullptr, contentZoomable, popOut,
                                               local.x(), local.y()));
        connect(menu, &PopupMenu::separateStreams, this, &CallView::separateStreams);
        connect(menu, &PopupMenu::zoomPresentation, this, [self](QPoint at) {
            if (!self) return;
            // The separate window is looked up when the entry is chosen, not when the menu opens,
            // because it can come or go while the menu is up.
            if (self->m_separate) {
                self->m_separate->toggleZoom(at);
            } else if (MainWindow* window = getMainWindow()) {
                if (CallDisplayInterface* display = window->callDisplay()) display->toggleZoom(at);
            }
        });
        connect(this, &CallView::presentationStreamDestroyed, menu, &QMenu::close);
        connect(this, &CallView::displayHidden, menu, &QMenu::close);
        // The view going closes the menu; exec then returns.
        connect(this, &QObject::destroyed, menu, &QMenu::close);
        menu->move(global);
        menu->exec();
        // If the menu was already destroyed during exec the QPointer is null, and deleting null
        // does nothing.
        delete menu.data();
        return;
    }
    Core::ParticipantList* list = core()->getParticipantList();
    auto* participant =
        list ? Models::participationAdapter(list->findActiveParticipantByUid(uid)) : nullptr;
    if (!participant) return;
    QPointer<ParticipantMenu> menu(createParticipantMenu(participant, true));
    if (!menu) return;
    connect(this, &CallView::displayHidden, menu, &QMenu::close);
    connect(this, &QObject::destroyed, menu, &QMenu::close);
    // The menu reports its own end through this connection, so no view member has to be touched
    // after exec. Qt drops the connection if the view goes first.
    connect(menu, &QObject::destroyed, this, &CallView::participantMenuDestroyed);
    ++m_openParticipantMenus;
    emit participantHighlighted(participant);
    menu->move(global);
    menu->exec();
    // Nothing of the view after exec: it may be gone.
    if (menu) menu->deleteLater();
}

}  // namespace Ui
}  // namespace Desko
