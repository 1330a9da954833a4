// The menus of the call's video panes, made by the call view: PopupMenu for
// a content (presentation) pane (pop out or in, zoom) with its rows
// PopupMenuEntry, and ParticipantMenu for a participant's pane (mute,
// unmute, remove). No parent; the call view runs them modally. Remote names
// are shown as plain text. GUI thread.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <string>

#include "clients/pc/ui/common_widgets.h"

class QAction;

namespace Desko {
namespace Models {
class CallParticipation;
}  // namespace Models

namespace Ui {

// A name as the windows show it: at most 255 bytes of UTF-8 (a 256-byte
// buffer), cut before a partial character.
QString cutName(const std::string& text);

class PopupMenuEntry : public ListDialogItem {
    Q_OBJECT

public:
    // x, y: where the pane was clicked; emitted on release.
    PopupMenuEntry(const QString& text, int x, int y, QWidget* parent = nullptr);

signals:
    void entryPressed(QPoint position);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint m_position;
};

class PopupMenu : public QMenu {
    Q_OBJECT

public:
    PopupMenu(bool popped, bool zoomable, bool popOutOffered, int x, int y,
              QWidget* parent = nullptr);
    // The rows (null when not offered), for the tests and the screenshots.
    PopupMenuEntry* popEntry() const { return m_pop; }
    PopupMenuEntry* zoomEntry() const { return m_zoom; }

signals:
    void separateStreams(bool popout);
    void zoomPresentation(QPoint position);

public slots:
    void popButtonPressed(QPoint position);
    void zoomButtonPressed(QPoint position);
    void actionTriggered();

private:
    QPoint m_position;
    bool m_popValue;
    QAction* m_hidden;
    PopupMenuEntry* m_pop = nullptr;
    PopupMenuEntry* m_zoom = nullptr;
};

class ParticipantMenu : public QMenu {
    Q_OBJECT

public:
    ParticipantMenu(Models::CallParticipation* participant, bool withTitle, bool removeAllowed,
                    bool audioAllowed, bool videoAllowed, QWidget* parent = nullptr);
    Models::CallParticipation* participant() const { return m_participant; }
    // The rows' texts in order (the title's first), for the tests.
    QStringList rowTexts() const;

signals:
    void remove(Models::CallParticipation* participant);
    void focus(Models::CallParticipation* participant, bool checked);
    void audioMuteParticipant(Models::CallParticipation* participant);
    void videoMuteParticipant(Models::CallParticipation* participant);

public slots:
    void participantLeft(Models::CallParticipation* participant);
    void removePressed();
    void focusPressed(bool checked);
    void muteAudioPressed();
    void muteVideoPressed();

private:
    ListDialogItem* addRow(const QString& text, const char* objectName, const QSize& minimum);

    QPointer<Models::CallParticipation> m_participant;
    QStringList m_rows;
};

}  // namespace Ui
}  // namespace Desko
