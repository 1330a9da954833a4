/*
 * Builds the side panel as a stacked layout whose page numbers are the order in which the
 * constructor adds the pages, matching the Page enum. The home form stops after the first two
 * pages; the in-call form goes on to three more, wired to the call view and its call. The button
 * slots all go through showPage(), which ignores an unchecked button and a page this form lacks.
 * Signals of the inner pages are passed on as the panel's own, so the main window needs to know
 * only the panel.
 */
#include "clients/pc/ui/sidebar/sidebar_widget.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "client_core/models/call.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call_message_board/call_message_board.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/control_centre/control_centre.h"
#include "clients/pc/ui/participant_list/participant_list.h"
#include "clients/pc/ui/participant_list/participants_widget.h"
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"
#include "clients/pc/ui/user_menu.h"

namespace Desko {
namespace Ui {

namespace {
constexpr int kInCallTopSpacing = 50;  // the in-call bar lies over the panel's top
constexpr int kMinimumHeight = 420;
}  // namespace

SidebarWidget::SidebarWidget(CallViewInterface* view, QWidget* parent)
    : SidePanelInterface(parent) {
    m_pages = new QStackedLayout;
    if (view) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addSpacing(kInCallTopSpacing);
        box->addLayout(m_pages);
    } else {
        setLayout(m_pages);
    }
    setMinimumHeight(kMinimumHeight);

    QWidget* connectDevice = makeConnectDeviceSidebar(
        this,
        [this](const Models::CallParameters& parameters) {
            emit connectDeviceOptionPressed(parameters);
        },
        [this](bool available) { emit connectDeviceAnyOptionsAvailable(available); });
    // A plain widget takes the place when no connect-device page could be made; without it the
    // user menu would slide to index 0 and each later page would be off by one. The first page
    // added also becomes the current one.
    m_pages->addWidget(connectDevice ? connectDevice : new QWidget(this));
    m_pages->addWidget(new UserMenu(view != nullptr, this));
    if (!view) return;

    Models::Call* call = view->call();
    m_participants = new ParticipantsWidget(call, this);
    connect(view, &CallViewInterface::participantHighlighted, m_participants,
            &ParticipantsWidget::participantHighlighted);
    connect(m_participants, &ParticipantsWidget::participantsNumberChanged, this,
            &SidebarWidget::participantsNumberChanged);
    m_pages->addWidget(m_participants);
    auto* core = dynamic_cast<ClientCore::Models::Call*>(call);
    Models::MessageBoard* board =
        core ? Models::messageBoardAdapter(core->getMessageBoard()) : nullptr;
    m_messageBoard = makeCallMessageBoardPanel(this, board);
    // A call without a board keeps the page's place empty.
    m_pages->addWidget(m_messageBoard ? m_messageBoard : new QWidget(this));
    m_pages->addWidget(makeControlCentre(view, this));
}

bool SidebarWidget::isMessageBoardShown() const {
    return m_shown && m_messageBoard && m_pages->currentWidget() == m_messageBoard;
}

int SidebarWidget::participantsNumber() const {
    return m_participants ? m_participants->participantList()->activeRows().size() : 0;
}

int SidebarWidget::currentPage() const {
    return m_pages->currentIndex();
}

QWidget* SidebarWidget::page(Page index) const {
    return m_pages->widget(index);
}

void SidebarWidget::showPage(Page index, bool checked) {
    // At home there are 2 pages, so PageParticipants (2) fails 2 < 2 and the current page stays.
    if (checked && index < m_pages->count()) m_pages->setCurrentIndex(index);
}

void SidebarWidget::participantsButtonPressed(bool checked) {
    showPage(PageParticipants, checked);
}

void SidebarWidget::messageBoardButtonPressed(bool checked) {
    showPage(PageMessageBoard, checked);
}

void SidebarWidget::connectDeviceButtonPressed(bool checked) {
    showPage(PageConnectDevice, checked);
}

void SidebarWidget::userMenuButtonPressed(bool checked) {
    showPage(PageUserMenu, checked);
}

void SidebarWidget::controlCentreButtonPressed(bool checked) {
    showPage(PageControlCentre, checked);
}

SidePanelInterface* makeInCallSidebar(CallViewInterface* view, QWidget* parent) {
    // The in-call form needs a call view; without one the caller gets null, not a home form.
    return view ? new SidebarWidget(view, parent) : nullptr;
}

}  // namespace Ui
}  // namespace Desko
