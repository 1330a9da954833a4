// The seam between the main window and its call-quality warnings: the one
// warning list, its two bars (in the call view and on the home screen) and
// the object that reconnects a lost XMPP connection with back-off. They are
// built above this library (desko_ui_call_quality_bar); the program installs
// their makers. GUI thread only.
#pragma once

#include <QObject>
#include <QWidget>

#include "clients/pc/ui/common_widgets.h"
#include "protocols/xmpp/xmpp_network.h"

namespace Desko {
namespace Ui {

// What the warnings read of the window that shows them, each time they
// weigh a media warning. Without a call view every answer is false.
struct CallConditions {
    bool callView = false;
    bool severalParticipants = false;  // more than one active participant
    bool displayShowsStream = false;   // the video display shows a received stream
    bool localAudio = false;           // the call view sends this computer's sound
    bool receivingVideo = false;       // the call view has a chosen receive stream
};

class QualityWarningsHost {
public:
    virtual ~QualityWarningsHost() = default;
    virtual CallConditions callConditions() = 0;
};

// The list of current warnings, as the window drives it.
class QualityWarningsInterface : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The lost-connection message: shown until it is taken away again.
    virtual void setConnectionMessage(bool show) = 0;
    // The first warning is still within its display time and serious (2 or 3).
    virtual bool hasUrgentMessage() = 0;

public slots:
    virtual void setAudioBlocked(bool isBlocked) = 0;
    virtual void setVideoBlocked(bool isBlocked) = 0;
};

// One bar: the first warning's text and the send-diagnostics button.
class QualityBarWidget : public SolidBackgroundWidget {
    Q_OBJECT

public:
    using SolidBackgroundWidget::SolidBackgroundWidget;

signals:
    void messageStatusChanged(bool hasMessage);
    // The window's video display can no longer draw (relayed to the list).
    void signalDisplayBroken(bool broken);
};

// Retries the XMPP connection while it lives.
class ReconnectInterface : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    virtual void connectionFailed(::Xmpp::DISCONNECT_REASON reason) = 0;
    virtual void interfacesChanged() = 0;
};

struct QualityWarnings {
    QualityWarningsInterface* list = nullptr;  // a child of the window
    QualityBarWidget* inCallBar = nullptr;     // children of the bars' parent
    QualityBarWidget* homeBar = nullptr;
};

struct QualityWarningsMakers {
    // The list (child of window, reading host) and its two bars (children of barParent).
    QualityWarnings (*warnings)(QualityWarningsHost* host, QObject* window,
                                QWidget* barParent) = nullptr;
    // A reconnecting object without parent (the caller deletes it).
    ReconnectInterface* (*connectionLost)() = nullptr;
};
void setQualityWarningsMakers(const QualityWarningsMakers& makers);
const QualityWarningsMakers& qualityWarningsMakers();

}  // namespace Ui
}  // namespace Desko
