/*
 * Passes display requests on to a VideoDisplayWindow, first turning a call view into the
 * DisplayCallView child that the window works with. Without a window the requests do nothing,
 * hasStream() is false and displaySize() is an invalid QSize. The debug switch needs no window, as
 * it goes to a static method.
 */
#include "clients/pc/ui/video_call_display.h"

#include "clients/pc/ui/video_display/display_call_view.h"
#include "clients/pc/ui/video_display/video_display_window.h"

namespace Desko {
namespace Ui {

// Searches direct children only, so a view nested deeper is not found; a null call view gives
// null.
DisplayCallView* displayCallView(QObject* callView) {
    return callView ? callView->findChild<DisplayCallView*>(QString(), Qt::FindDirectChildrenOnly)
                    : nullptr;
}

VideoCallDisplay::VideoCallDisplay(VideoDisplayWindow* display) : m_display(display) {}

VideoCallDisplay::~VideoCallDisplay() = default;

void VideoCallDisplay::showStream(Models::VideoStream* stream, CallViewInterface* view) {
    if (m_display) m_display->showStream(stream, displayCallView(view));
}

void VideoCallDisplay::showLobby(CallViewInterface* view) {
    if (m_display) m_display->showLobby(displayCallView(view));
}

void VideoCallDisplay::clearDisplay() {
    if (m_display) m_display->clearDisplay();
}

bool VideoCallDisplay::hasStream() const {
    return m_display && m_display->hasStream();
}

QSize VideoCallDisplay::displaySize() const {
    return m_display ? m_display->size() : QSize();
}

void VideoCallDisplay::toggleZoom(const QPoint& at) {
    if (m_display) m_display->toggleZoom(at);
}

void VideoCallDisplay::setDisplayDebug(bool on) {
    VideoDisplayWindow::setDisplayDebugForAll(on);
}

}  // namespace Ui
}  // namespace Desko
