// The main window's call display over the desktop video display window:
// the call side's CallDisplayInterface forwarded to the window, with the
// call view handed over as its display side (the DisplayCallView child
// that the program's call views carry). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include "clients/pc/ui/call_view_interface.h"

namespace Desko {
namespace Ui {

class DisplayCallView;
class VideoDisplayWindow;

class VideoCallDisplay : public CallDisplayInterface {
public:
    // display: not owned; once it is gone every call does nothing.
    explicit VideoCallDisplay(VideoDisplayWindow* display);
    ~VideoCallDisplay() override;

    void showStream(Models::VideoStream* stream, CallViewInterface* view) override;
    void showLobby(CallViewInterface* view) override;
    void clearDisplay() override;
    bool hasStream() const override;
    QSize displaySize() const override;
    void toggleZoom(const QPoint& at) override;
    void setDisplayDebug(bool on) override;

private:
    QPointer<VideoDisplayWindow> m_display;
};

// The display side of a call view (its DisplayCallView child), or null.
DisplayCallView* displayCallView(QObject* callView);

}  // namespace Ui
}  // namespace Desko
