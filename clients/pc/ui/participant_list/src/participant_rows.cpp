/*
 * Builds the skeleton common to rows and dialling lines and supplies a participant's avatar and
 * name. The guest mark depends on the current call, which is found by way of the call view; the
 * function that looks up that view can be replaced, with the main window's as the default.
 */
#include "clients/pc/ui/participant_list/src/participant_rows.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/participant_list/participant_list.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

CallView* mainWindowCallView() {
    MainWindow* main = getMainWindow();
    return main ? dynamic_cast<CallView*>(main->inCallView()) : nullptr;
}

CallViewLookup g_callViewLookup = &mainWindowCallView;  // GUI thread

// Whether the participant is a guest of the current call's huddlet.
bool isHuddletGuest(Core::CallParticipation* participation) {
    CallView* view = currentCallView();
    auto* call = dynamic_cast<Core::Call*>(view ? view->call() : nullptr);
    Core::UserModels* user = Models::getUserModels();
    if (!call || !user) return false;
    // Taken before the huddlet, contact and membership are read and kept until the function
    // returns, so the three are read under one lock.
    Core::TreeLock tree(*user);
    Core::Huddlet* huddlet = call->getHuddlet();
    if (!huddlet) return false;
    Core::Contact* contact = participation->getContact();
    // Someone without a contact counts as a guest here, but only in a huddlet's call: any other
    // call has already returned false.
    return !contact || !contact->findHuddletMembership(huddlet);
}

}  // namespace

CallView* currentCallView() {
    return g_callViewLookup();
}

// A null lookup brings back the default, so currentCallView can call the pointer unchecked.
void setCallViewLookup(CallViewLookup lookup) {
    g_callViewLookup = lookup ? lookup : &mainWindowCallView;
}

RowParts buildRow(QWidget* owner) {
    RowParts parts{};
    // The layout installs itself on owner, which must not have one yet. The labels belong to owner
    // too, so the returned pointers last no longer than it does.
    parts.row = new QHBoxLayout(owner);
    parts.row->setContentsMargins(8, 12, 8, 12);
    parts.row->setSpacing(0);
    parts.avatar = new QLabel(owner);
    parts.avatar->setMinimumWidth(32);
    parts.row->addWidget(parts.avatar);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(12, 0, 0, 0);
    parts.name = new QLabel(owner);
    parts.status = new QLabel(owner);
    parts.status->setObjectName(QStringLiteral("statusLabel"));
    texts->addWidget(parts.name);
    texts->addWidget(parts.status);
    parts.row->addLayout(texts);
    parts.row->addStretch(1);
    return parts;
}

QPixmap participantAvatar(Models::CallParticipation* participation) {
    Models::Contact* contact = Models::contactAdapter(participation->getContact());
    return contact ? contact->avatarPixmap(QSize(32, 32)) : QPixmap();
}

QString participantName(Models::CallParticipation* participation) {
    char buffer[Core::CallParticipation::kNameSize];
    participation->getName(buffer, sizeof buffer);
    const QString name = QString::fromUtf8(buffer);
    if (!isHuddletGuest(participation)) return name;
    return ParticipantList::tr("lan_participant_list_guest").arg(name);
}

}  // namespace Ui
}  // namespace Desko
