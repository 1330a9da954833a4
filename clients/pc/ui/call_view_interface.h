// What the main window and the video displays hold of the in-call
// controller (CallView, made per shown call through the factory the program
// installs), and what the controller and the main window need of the
// windows that show a call's video. Both sides live on the GUI thread.
//
// The controller itself is built above this library (desko_ui_call); the
// display windows are built beside it. This header is the seam between them.
#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <functional>

class QMouseEvent;
class QWidget;

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class VideoStream;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class MagicMenuWidget;

class CallViewInterface : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual Models::Call* call() const = 0;
    // Models::PARTICIPATION_MODE: 0 none, 1 presentation only, 2 full.
    virtual uint32_t participationMode() const = 0;
    // The caller follows with updateLocalParticipation.
    virtual void setParticipationMode(uint32_t mode) = 0;
    virtual void updateLocalParticipation() = 0;
    virtual bool localAudio() const = 0;
    virtual bool localVideo() const = 0;
    virtual void setLocalVideo(bool on) = 0;
    // The workstation was locked while local audio was on.
    virtual void suspendLocalMedia() = 0;
    // Entry 0 of the received streams, or null.
    virtual Models::VideoStream* mainVideoStream() const = 0;
    virtual bool hasVideoStreams() const = 0;
    // The leave options as a drop-down menu's content when there is more
    // than one way out (the caller owns it), else null; endsCall: the one
    // way out also ends the call for everybody.
    virtual MagicMenuWidget* createLeaveDialog(bool* endsCall) = 0;
    // The layout picker over the call's streams, compact for the mini bar's
    // menu (inMiniBar), owned by parent; null when the view offers none.
    virtual QWidget* createLayoutPicker(bool inMiniBar, QWidget* parent) {
        (void)inMiniBar;
        (void)parent;
        return nullptr;
    }
    // The share button's drop-down content (the caller owns it), or null
    // when this view offers none.
    virtual MagicMenuWidget* createSharePanel() { return nullptr; }

public slots:
    // From the display: pointer over, off and released on a pane.
    virtual void displayPaneMouseOver(uint32_t uid, bool content) = 0;
    virtual void displayPaneMouseOut(uint32_t uid, bool content) = 0;
    virtual void displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                                    bool contentZoomable) = 0;

signals:
    // Relayed into the view by the main window and the display.
    void backPressed();
    void displayHidden();
    // Model pointers: Models::VideoStream*, Models::CallParticipation*.
    void layoutChanged(Models::VideoStream* stream, uint32_t layout);
    void participantHighlighted(Models::CallParticipation* participant);
    void callLeaveDialogOptionClicked();
    void leaveOptionsChanged();
    void audioBlockStatusChanged(bool isBlocked);
    void videoBlockStatusChanged(bool isBlocked);
    void localParticipationChanged(uint32_t participating, bool video, bool audio);
    void showSessionFailedDialog();
    void presentationStreamDestroyed();
    void videoAvailable(bool video);
    void highlightPane(uint32_t paneId);
    void clearHighlightPane();
    void presentationWindowActive(bool active);
};

// The main window's call display, as the call side uses it.
class CallDisplayInterface {
public:
    virtual ~CallDisplayInterface() = default;
    // Shows the view's received stream; the same stream and view again change nothing.
    virtual void showStream(Models::VideoStream* stream, CallViewInterface* view) = 0;
    // Shows the call's lobby (no stream received): who or what the call waits for.
    virtual void showLobby(CallViewInterface* view) = 0;
    // Drops stream and view; the display shows nothing.
    virtual void clearDisplay() = 0;
    virtual bool hasStream() const = 0;
    // The display's size in pixels: what the main received stream is sized to.
    virtual QSize displaySize() const = 0;
    // Zooms the presentation in or out at the point (display coordinates).
    virtual void toggleZoom(const QPoint& at) = 0;
    // Debug drawing on (level 2) or off (level 1) for every display.
    virtual void setDisplayDebug(bool on) = 0;
};

// The top-level window that shows the second received stream (the popped
// out presentation). Deleting it closes it.
class PresentationWindowInterface {
public:
    virtual ~PresentationWindowInterface() = default;
    // The window itself (shown, sized, restored by the call view).
    virtual QWidget* window() = 0;
    // Zooms the presentation in or out at the point (window coordinates).
    virtual void toggleZoom(const QPoint& at) = 0;
};
// Makes the window for stream; closing runs when the user closes it.
using PresentationWindowFactory = std::function<PresentationWindowInterface*(
    Models::VideoStream* stream, std::function<void()> closing)>;

// The controller the main window makes for call (null: none can be made).
using CallViewFactory = CallViewInterface* (*)(Models::Call* call);
void setCallViewFactory(CallViewFactory factory);
CallViewInterface* createCallView(Models::Call* call);

}  // namespace Ui
}  // namespace Desko
