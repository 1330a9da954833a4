// What the video display windows ask of the call view whose stream or lobby
// they show: its call, participation and local video, the pane highlight it
// asks for, and where pointer input on the panes goes. The call view (or a
// thin object over it) implements it; the windows connect to these signals
// and slots by name while they show the view.
//
// The main window's call view is registered here so that windows the main
// window does not own (the separate presentation window) reach it.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <cstdint>

#include "clients/pc/models/server_object_adapters.h"

class QMouseEvent;

namespace ClientCore {
namespace QtUi {
class VideoDisplayWindow;
}  // namespace QtUi
}  // namespace ClientCore

namespace Desko {
namespace Ui {

class DisplayCallView : public QObject {
    Q_OBJECT

public:
    explicit DisplayCallView(QObject* parent = nullptr);
    ~DisplayCallView() override;

    // The call adapter (null when the call is gone).
    virtual Models::Call* call() const = 0;
    virtual Models::PARTICIPATION_MODE participationMode() const = 0;
    virtual bool localVideo() const = 0;
    // A left click on a content pane of a separate presentation window: the
    // pane popup menu (popped, zoomable as given, pop-out offered) runs at
    // the event's global position; its zoom goes to window's toggleZoom and
    // its pop entry to the call view's separateStreams.
    virtual void presentationPaneClicked(ClientCore::QtUi::VideoDisplayWindow* window,
                                         QMouseEvent* event, bool zoomable) = 0;

    // The main window's call view, or null; the registration ends with the
    // view.
    static DisplayCallView* mainCallView();
    static void setMainCallView(DisplayCallView* view);

signals:
    void highlightPane(uint32_t paneId);
    void clearHighlightPane();
    void localParticipationChanged(Desko::Models::PARTICIPATION_MODE participating, bool video,
                                   bool audio);
    void videoBlockStatusChanged(bool isBlocked);
    // Relayed from the display that shows the view.
    void displayHidden();

public slots:
    virtual void displayPaneMouseOver(uint32_t uid, bool content) = 0;
    virtual void displayPaneMouseOut(uint32_t uid, bool content) = 0;
    virtual void displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                                    bool contentZoomable) = 0;
};

}  // namespace Ui
}  // namespace Desko
