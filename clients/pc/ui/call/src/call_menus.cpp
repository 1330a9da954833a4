/*
 * Provides two context menus for a call, one for the video picture and one for a single
 * participant, plus the name shortening they use. Rows are widgets wrapped in widget actions, so a
 * click reaches the row and not the menu's own action handling. Each handler therefore emits its
 * request first and then closes the menu itself. The menus change nothing in the call: receivers
 * of their signals do the work.
 */
#include "clients/pc/ui/call/call_menus.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QWidgetAction>

#include "clients/pc/models/participant_models.h"

namespace Desko {
namespace Ui {

// Returns at most 255 bytes of the UTF-8 text without splitting a character. With 254 ASCII
// letters followed by a two-byte character, the cut at 255 lands on its second byte, so the length
// steps back to 254 and the whole character is dropped.
QString cutName(const std::string& text) {
    size_t length = text.size() < 255 ? text.size() : 255;
    // A continuation byte at the cut belongs to a character cut apart.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    return QString::fromUtf8(text.data(), static_cast<int>(length));
}

namespace {

// A widget row of a menu.
void addWidgetRow(QMenu* menu, QWidget* row) {
    // The menu owns the action and the action takes ownership of the row, so neither needs
    // deleting by the caller.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
}

TitleWidget* makeTitle(const QString& text, QWidget* parent) {
    auto* title = new TitleWidget(text, false, parent);
    title->setObjectName(QStringLiteral("titleMagicMenu"));
    title->setMinimumHeight(33);
    // The title may be a participant's name, which others choose; as plain text, markup in it is
    // shown literally.
    for (QLabel* label : title->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return title;
}

}  // namespace

// ------------------------------------------------------------ popup menu

PopupMenuEntry::PopupMenuEntry(const QString& text, int x, int y, QWidget* parent)
    : ListDialogItem(text, parent), m_position(x, y) {
    setMinimumHeight(44);
    // The text is centred: taken out of its row and put back between stretches.
    m_row->removeWidget(m_title);
    m_row->addWidget(m_title);
    m_row->addStretch(1);
}

// The base handler is not called, so a mouse release gives entryPressed and no clicked(). The
// position sent is the one passed at construction, not where the mouse was released.
void PopupMenuEntry::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    emit entryPressed(m_position);
}

// m_popValue is the state to ask for, the opposite of the present one: with popped true the row
// reads as pop in and separateStreams(false) is emitted.
PopupMenu::PopupMenu(bool popped, bool zoomable, bool popOutOffered, int x, int y,
                     QWidget* parent)
    : QMenu(parent), m_position(x, y), m_popValue(!popped) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setFixedWidth(176);
    addWidgetRow(this, makeTitle(tr("lan_calls_popup_title"), this));
    if (popOutOffered) {
        m_pop = new PopupMenuEntry(
            popped ? tr("lan_calls_popup_button_popin") : tr("lan_calls_popup_button_popout"), x,
            y, this);
        connect(m_pop, &PopupMenuEntry::entryPressed, this, &PopupMenu::popButtonPressed);
        addWidgetRow(this, m_pop);
    }
    m_zoom = new PopupMenuEntry(tr("lan_calls_popup_zoom"), x, y, this);
    m_zoom->setEnabled(zoomable);
    connect(m_zoom, &PopupMenuEntry::entryPressed, this, &PopupMenu::zoomButtonPressed);
    addWidgetRow(this, m_zoom);
    // The widget rows trigger no action of their own, so the handlers trigger this invisible one,
    // and its signal closes the menu.
    m_hidden = new QAction(this);
    m_hidden->setVisible(false);
    addAction(m_hidden);
    connect(m_hidden, &QAction::triggered, this, &PopupMenu::actionTriggered);
}

void PopupMenu::popButtonPressed(QPoint) {
    emit separateStreams(m_popValue);
    m_hidden->trigger();
}

void PopupMenu::zoomButtonPressed(QPoint position) {
    emit zoomPresentation(position);
    m_hidden->trigger();
}

void PopupMenu::actionTriggered() {
    close();
}

// ------------------------------------------------------------ participant menu

ParticipantMenu::ParticipantMenu(Models::CallParticipation* participant, bool withTitle,
                                 bool removeAllowed, bool audioAllowed, bool videoAllowed,
                                 QWidget* parent)
    : QMenu(parent), m_participant(participant) {
    const bool local = participant->isLocal();
    if (withTitle) {
        setMinimumWidth(240);
        const QString name = cutName(participant->getName());
        addWidgetRow(this, makeTitle(name, this));
        m_rows << name;
    } else {
        setMinimumWidth(88);
    }
    // Shown for a remote participant whom isMuted() reports as muted while isAudioMuted() does
    // not. The row only informs: no handler is connected to it.
    if (!local && participant->isMuted() && !participant->isAudioMuted()) {
        addRow(tr("lan_participant_list_is_audio_muted"), "informationEntry", QSize(88, 44));
    }
    // The local participant gets this row only to unmute; a remote one gets it in both states,
    // with the text naming the action that a click will cause.
    if (audioAllowed && (participant->isAudioMuted() || !local)) {
        ListDialogItem* row = addRow(participant->isAudioMuted()
                                         ? tr("lan_participant_list_unmute_audio")
                                         : tr("lan_participant_list_mute_audio"),
                                     nullptr, QSize(88, 44));
        connect(row, &QPushButton::clicked, this, &ParticipantMenu::muteAudioPressed);
    }
    if (videoAllowed && (participant->isVideoMuted() || !local)) {
        ListDialogItem* row = addRow(participant->isVideoMuted()
                                         ? tr("lan_participant_list_unmute_video")
                                         : tr("lan_participant_list_mute_video"),
                                     nullptr, QSize(88, 44));
        connect(row, &QPushButton::clicked, this, &ParticipantMenu::muteVideoPressed);
    }
    if (removeAllowed && !local) {
        ListDialogItem* row =
            addRow(tr("lan_participant_list_button_remove"), "removeButton", QSize(0, 44));
        connect(row, &QPushButton::clicked, this, &ParticipantMenu::removePressed);
    }
    // Once the participant is released the rows would pass on an object that is gone, so the menu
    // closes.
    connect(participant, &Models::CallParticipation::signalReleased, this, &QMenu::close);
}

// A null objectName leaves the row unnamed. The text is also appended to m_rows, so rowTexts()
// lists the rows from top to bottom, beginning with the shortened name if there is a title.
ListDialogItem* ParticipantMenu::addRow(const QString& text, const char* objectName,
                                        const QSize& minimum) {
    auto* row = new ListDialogItemWithTextMoved(text, 0, this);
    if (objectName) row->setObjectName(QLatin1String(objectName));
    row->setMinimumSize(minimum);
    addWidgetRow(this, row);
    m_rows << text;
    return row;
}

QStringList ParticipantMenu::rowTexts() const {
    return m_rows;
}

// Null or another participant leaves the menu open.
void ParticipantMenu::participantLeft(Models::CallParticipation* participant) {
    if (participant && participant == m_participant) close();
}

void ParticipantMenu::removePressed() {
    emit remove(m_participant);
    close();
}

void ParticipantMenu::focusPressed(bool checked) {
    emit focus(m_participant, checked);
    close();
}

void ParticipantMenu::muteAudioPressed() {
    emit audioMuteParticipant(m_participant);
    close();
}

void ParticipantMenu::muteVideoPressed() {
    emit videoMuteParticipant(m_participant);
    close();
}

}  // namespace Ui
}  // namespace Desko
