/*
 * Draws one active participant as a row with avatar, name and state pictures, and opens the
 * participant's menu on a left click. refresh reads everything anew from the participation, at
 * construction and whenever its information changes. m_menu holds the open menu and doubles as the
 * sign that one is open: while it is set, the row stays highlighted and opens no other. menuHidden
 * and the destructor both end the menu through closeMenu.
 */
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/participant_list/participant_list.h"
#include "clients/pc/ui/participant_list/src/participant_rows.h"

namespace Desko {
namespace Ui {

namespace {

QPixmap indicatorPicture(const QString& path) {
    return QIcon(path).pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off);
}

// Shows the picture, or clears and hides the label for an empty path.
void showIndicator(QLabel* label, const QString& path) {
    if (path.isEmpty()) {
        label->clear();
        label->hide();
        return;
    }
    label->setPixmap(indicatorPicture(path));
    label->show();
}

}  // namespace

// The participation must not be null: it is used unchecked throughout, and the reference taken
// here is given back in the destructor.
ParticipantListItem::ParticipantListItem(Models::CallParticipation* participation, QWidget* parent)
    : SolidBackgroundWidget(parent), m_participation(participation) {
    m_participation->reference(this, __FILE__, __LINE__);
    setFixedHeight(56);
    setMaximumWidth(270);
    const RowParts parts = buildRow(this);
    m_avatar = parts.avatar;
    m_name = parts.name;
    m_status = parts.status;
    m_status->hide();
    m_indicator = new QLabel(this);
    m_sharing = new QLabel(this);
    parts.row->addWidget(m_indicator);
    parts.row->addWidget(m_sharing);
    connect(m_participation, &Models::CallParticipation::signalInformationChanged, this,
            &ParticipantListItem::informationChanged);
    refresh();
    setHighlighted(false);
}

ParticipantListItem::~ParticipantListItem() {
    // A menu still open goes with the row, and so does the pane highlight.
    if (m_menu) {
        // closeMenu hides the menu; disconnecting first keeps menuHidden from running on a row
        // that is being destroyed. closeMenu also needs the participation, so the release comes
        // after it.
        disconnect(m_menu, nullptr, this, nullptr);
        closeMenu();
    }
    m_participation->release(this, __FILE__, __LINE__);
}

// An open menu overrules off, so the setHighlighted(false) right after a menu opens still names
// the row highlighted.
void ParticipantListItem::setHighlighted(bool on) {
    setObjectName(on || m_menu ? QStringLiteral("highlighted") : QStringLiteral("notHighlighted"));
    restyle(this);
}

void ParticipantListItem::informationChanged() {
    refresh();
}

void ParticipantListItem::refresh() {
    m_avatar->setPixmap(participantAvatar(m_participation));
    m_name->setText(participantName(m_participation));
    // One state picture: bad audio before muted before speaking.
    if (m_participation->hasBadAudio())
        m_indicatorPath = QStringLiteral(":/indicators-warning.png");
    else if (m_participation->isMuted())
        m_indicatorPath = QStringLiteral(":/indicators-mute.png");
    else if (m_participation->isSpeaking())
        m_indicatorPath = QStringLiteral(":/indicators-activespeaker.png");
    else
        m_indicatorPath.clear();
    showIndicator(m_indicator, m_indicatorPath);
    const bool sharing = m_participation->isPresenting();
    showIndicator(m_sharing, sharing ? QStringLiteral(":/indicators-sharing.png") : QString());
    // Each picture shown takes 25 from the name's width: 205 with none, 180 when muted, 155 when
    // muted and presenting.
    const int pictures = (m_indicatorPath.isEmpty() ? 0 : 1) + (sharing ? 1 : 0);
    m_name->setFixedWidth(205 - 25 * pictures);
}

void ParticipantListItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    if (m_menu) return;  // the press that closes an open menu opens no other
    CallView* view = currentCallView();
    QMenu* menu = view ? view->createParticipantMenu(m_participation, false) : nullptr;
    if (!menu) {
        // Nothing to offer: an empty menu still holds the highlight until
        // the next click closes it.
        menu = new QMenu;
        menu->setFixedSize(0, 0);
    }
    m_menu = menu;
    menu->setObjectName(QStringLiteral("menu"));
    connect(menu, &QMenu::aboutToHide, this, &ParticipantListItem::menuHidden);
    menu->popup(mapToGlobal(QPoint(44, height() - 8)));
    restyle(this);
    if (view) view->setParticipantHighlighted(m_participation, true);
    setHighlighted(false);
}

void ParticipantListItem::moveEvent(QMoveEvent* event) {
    SolidBackgroundWidget::moveEvent(event);
    // The menu is a window of its own and does not follow when the layout shifts the row, so it is
    // moved along.
    if (m_menu) m_menu->move(mapToGlobal(QPoint(40, height() - 8)));
}

void ParticipantListItem::menuHidden() {
    restyle(this);
    // Has to clear m_menu before setHighlighted, which would otherwise keep the row highlighted.
    closeMenu();
    setHighlighted(false);
}

void ParticipantListItem::closeMenu() {
    if (CallView* view = currentCallView()) view->setParticipantHighlighted(m_participation, false);
    QMenu* menu = m_menu;
    m_menu = nullptr;
    if (!menu) return;
    // Deleted once the entry that closed it has run.
    disconnect(menu, &QMenu::aboutToHide, this, &ParticipantListItem::menuHidden);
    // With the signal disconnected, hiding here does not lead back into closeMenu by way of
    // menuHidden.
    if (menu->isVisible()) menu->hide();
    menu->deleteLater();
}

}  // namespace Ui
}  // namespace Desko
