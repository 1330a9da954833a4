// The incoming-call alert box: a small window over all others that rings
// for each call the user is invited to, tells who invites and to what, and
// offers to answer (on this computer or through a teleconferencing
// endpoint) or to decline. Several alerts stack: the one picked is small
// with its buttons, the others show only their names; a single alert is
// shown in full. Answering goes through the box's host (the main window):
// the home screen, then the starting-call window with the call.
//
// Names from the models are plain text, cut to 255 bytes at a character
// boundary. GUI thread only.
#pragma once

#include <QHBoxLayout>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/call_alert_interface.h"
#include "clients/pc/ui/common_widgets.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace ClientCore {
namespace Models {
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Call;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class CallAlert;

// The panel the answer button's method menu shows: the endpoints to answer
// through. The program installs the maker (the connect-device top panel,
// sharing not allowed, devices only); chosen is called with the parameters
// of the endpoint the user picked. Without a maker there is no method button.
using CallAlertMethodPanelFactory =
    QWidget* (*)(QWidget* parent, std::function<void(const Models::CallParameters&)> chosen);
void setCallAlertMethodPanelFactory(CallAlertMethodPanelFactory factory);

// The alert box the main window keeps (the factory of call_alert_interface.h).
CallAlertBoxInterface* makeCallAlertBox(CallAlertHost* host);

// A name read from a model: at most 255 bytes, cut before an incomplete
// character, decoded as UTF-8 (bad bytes become replacement characters).
QString modelName(const char* text, size_t length);

class CallAlertAnswerButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kWidth = 138;
    static constexpr int kHeight = 32;

    CallAlertAnswerButton(const QString& text, QWidget* parent);

    QPushButton* innerButton() const { return m_inner; }
    QPushButton* methodButton() const { return m_method; }
    QMenu* methodMenu() const { return m_menu; }

signals:
    void answerPressed(Desko::Models::CallParameters callParameters);

public slots:
    // The inner button: this computer, or the active endpoint.
    void answerPressed();
    // The method menu's panel picked an endpoint.
    void resourceChosen(Desko::Models::CallParameters callParameters);
    void refreshButtons();

private:
    // The method button's menu, run at the button's lower left corner.
    void runMethodMenu();

    QPushButton* m_inner;
    QPushButton* m_method;
    QMenu* m_menu;            // a child of m_method
    bool m_hasPanel = false;  // the menu shows the installed method panel
};

class CallAlert : public SolidBackgroundWidget {
    Q_OBJECT

public:
    enum DisplayState { STATE_NONE = 0, STATE_FULL = 1, STATE_SMALL = 2, STATE_SMALLEST = 3 };
    static constexpr int kFullHeight = 112;
    static constexpr int kSmallestHeight = 48;
    static constexpr int kMinimumWidth = 300;
    static constexpr int kDeclineWidth = 138;
    static constexpr int kDeclineHeight = 32;

    // call is referenced while the alert lives; it rings and tells the
    // server that the user is being alerted.
    CallAlert(Models::Call* call, CallAlertHost* host, QWidget* box);
    ~CallAlert() override;

    void setDisplayState(int state);
    int displayState() const { return m_state; }
    bool accepted() const { return m_accepted; }
    Models::Call* call() const { return m_call; }
    // The call's own name, else empty.
    QString callName() const;
    QLabel* inviterLabel() const { return m_inviter; }
    QLabel* callNameLabel() const { return m_callName; }
    QPushButton* declineButton() const { return m_decline; }
    CallAlertAnswerButton* answerButton() const { return m_answer; }

    // Rings again: a newer alert's ring had taken the place of its own,
    // and that one ended. Nothing once the alert is answered or closing.
    void ringAgain();
    bool isClosing() const { return m_closing; }

signals:
    void mousePressed(Desko::Ui::CallAlert* alert);
    // The alert closed unanswered while its ring was the one playing.
    void ringEnded(Desko::Ui::CallAlert* alert);
    // The call's name changed (the box's title follows).
    void nameChanged();

public slots:
    void rejectPressed();
    void acceptPressed(Desko::Models::CallParameters callParameters);
    void callDestroyed();
    void callStateChanged(uint32_t state, uint32_t oldState);
    void callInfoChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The labels from the call's names.
    void showNames();

    Models::Call* m_call;  // referenced until the end
    CallAlertHost* m_host;
    int m_state = STATE_NONE;
    bool m_accepted = false;
    bool m_closing = false;
    bool m_released = false;  // the call was released: nothing more is sent
    unsigned m_ringId = 0;
    QLabel* m_inviter;
    QLabel* m_callName;
    QPushButton* m_decline;
    CallAlertAnswerButton* m_answer;
};

class CallAlertBox : public QWidget, public CallAlertBoxInterface {
    Q_OBJECT

public:
    static constexpr int kWidth = 304;

    explicit CallAlertBox(CallAlertHost* host);
    ~CallAlertBox() override;

    QWidget* widget() override { return this; }
    void addAlert(Models::Call* call) override;
    QSize sizeHint() const override;
    int alertCount() const { return static_cast<int>(m_alerts.size()); }
    CallAlert* alertFor(Models::Call* call) const;
    // In the order they were added.
    std::vector<CallAlert*> alerts() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* titleLabel() const { return m_title; }

public slots:
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void callAlertClosed(QObject* alert);
    void callAlertClicked(Desko::Ui::CallAlert* alert);
    void callAlertRingEnded(Desko::Ui::CallAlert* alert);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Entry {
        Models::Call* call;  // compared only once the alert has gone
        CallAlert* alert;
        QObject* object;  // the alert as its destroyed signal names it
    };
    void refreshSize();
    void refreshTitle();
    void centre();

    CallAlertHost* m_host;
    std::vector<Entry> m_alerts;
    QPoint m_dragOffset;
    QLabel* m_title;
    QScrollArea* m_scroll;
    QVBoxLayout* m_list;
};

}  // namespace Ui
}  // namespace Desko
