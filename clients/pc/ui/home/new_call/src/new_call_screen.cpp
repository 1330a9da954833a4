/*
 * Keeps one conversation editor in its layout and swaps it for a new one when it is discarded or
 * the connection ends in an orderly way. The replacement is built before newCallDiscarded is
 * emitted. A listener that asks for the editor at that moment therefore gets the new one.
 */
#include "clients/pc/ui/home/new_call/new_call_screen.h"

#include <QVBoxLayout>

#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/home/new_call/conversation_editor.h"

namespace Desko {
namespace Ui {

NewCallScreen::NewCallScreen(MainWindow* mainWindow, QWidget* parent)
    : QWidget(parent), m_mainWindow(mainWindow), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    makeEditor();
    if (UiEventCannon* cannon = UiEventCannon::instance())
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &NewCallScreen::xmppDisconnected);
}

void NewCallScreen::makeEditor() {
    m_editor = new ConversationEditor(nullptr, m_mainWindow, this);
    connect(m_editor, &ConversationEditor::discardConversationPressed, this,
            &NewCallScreen::restoreConversationEditor);
    m_layout->addWidget(m_editor);
}

void NewCallScreen::restoreConversationEditor() {
    // The old editor may be the caller: it goes once control returns.
    m_editor->hide();
    m_layout->removeWidget(m_editor);
    // Until it is destroyed, the old editor could still emit; cutting its signals keeps it from
    // causing a second replacement.
    disconnect(m_editor, nullptr, this, nullptr);
    m_editor->destroyLater();
    makeEditor();
    emit newCallDiscarded();
}

void NewCallScreen::xmppDisconnected(::Xmpp::DISCONNECT_REASON reason) {
    // Only a disconnect that reports no error starts afresh.
    if (reason == ::Xmpp::DISCONNECT_ORDERLY) restoreConversationEditor();
}

}  // namespace Ui
}  // namespace Desko
