// The new-call tab: one conversation editor at a time. After every start,
// and when the connection ends without error, the editor is thrown away and
// a fresh, empty one takes its place, so that each visit begins a new
// conversation. GUI thread only.
#pragma once

#include <QWidget>

#include "protocols/xmpp/xmpp_network.h"

class QVBoxLayout;

namespace Desko {
namespace Ui {

class ConversationEditor;
class MainWindow;

class NewCallScreen : public QWidget {
    Q_OBJECT

public:
    NewCallScreen(MainWindow* mainWindow, QWidget* parent = nullptr);
    ConversationEditor* editor() const { return m_editor; }

signals:
    // The editor was replaced.
    void newCallDiscarded();

public slots:
    void restoreConversationEditor();
    void xmppDisconnected(::Xmpp::DISCONNECT_REASON reason);

private:
    void makeEditor();

    MainWindow* m_mainWindow;  // outlives the tab
    QVBoxLayout* m_layout;
    ConversationEditor* m_editor = nullptr;
};

}  // namespace Ui
}  // namespace Desko
