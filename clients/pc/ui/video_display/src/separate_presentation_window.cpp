/*
 * Shows one presentation stream in its own window and passes clicks and size changes on to the
 * call. The constructor references the stream and starts the display; from then on the base
 * window's timer thread pulls pictures through latestSurface while the GUI thread handles input.
 * The call view is looked up at each use instead of being stored, so the window keeps working when
 * none is registered.
 */
#include "clients/pc/ui/video_display/separate_presentation_window.h"

#include <QCloseEvent>
#include <QMouseEvent>

#include "client_core/models/call.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/ui/video_display/display_call_view.h"
#include "clients/pc/ui/video_display/display_media.h"
#include "media/video/client_side_compose/client_side_compose.h"

namespace Desko {
namespace Ui {

namespace {

using Base = ClientCore::QtUi::VideoDisplayWindow;
constexpr uint32_t kPaneFlagContent = 0x10;

}  // namespace

SeparatePresentationWindow::SeparatePresentationWindow(Models::VideoStream* stream, QWidget* parent)
    : Base(parent, "presentation", true, 0x31373E), m_stream(stream) {
    setWindowTitle(tr("lan_main_window_title"));
    if (m_stream) {
        m_stream->reference(this, __FILE__, __LINE__);
        connect(m_stream, &Models::ModelBase::signalReleased, this,
                &SeparatePresentationWindow::streamDestroyed);
    }
    // The stream and its release signal are in place before the display starts, since
    // latestSurface uses m_stream as soon as pictures are asked for.
    setSizeSettleNotify(true);
    setVideoShown(true);
    setSelfViewVisible(false);
    setRunning(true);
}

SeparatePresentationWindow::~SeparatePresentationWindow() {
    // Stopped before the reference is given up, because the timer thread hands m_stream to the
    // media layer.
    setRunning(false);
    if (m_stream) m_stream->release(this, __FILE__, __LINE__);
}

void SeparatePresentationWindow::mouseInput(QMouseEvent* event, uint16_t, int x, int y) {
    client_side_compose_hit_result hit{};
    hitTest(x, y, &hit);
    const bool leftRelease =
        event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton;
    if (!leftRelease || hit.kind != 1 || !(hit.pane_flags & kPaneFlagContent)) return;
    if (DisplayCallView* view = DisplayCallView::mainCallView())
        view->presentationPaneClicked(this, event, hit.zoomable != 0);
}

void SeparatePresentationWindow::sizeSettled(int width, int height) {
    // The stream gets its new size first, so that the call's reconfiguration below works with it.
    if (m_stream) m_stream->setDisplaySize(uint32_t(width), uint32_t(height));
    DisplayCallView* view = DisplayCallView::mainCallView();
    Models::Call* adapter = view ? view->call() : nullptr;
    if (auto* call =
            adapter ? dynamic_cast<ClientCore::Models::Call*>(adapter->coreModel()) : nullptr)
        call->configureVideoStreams();
}

void SeparatePresentationWindow::closeEvent(QCloseEvent* event) {
    emit presentationWindowClosing();
    Base::closeEvent(event);
}

void SeparatePresentationWindow::streamDestroyed() {
    // Closing runs closeEvent, so a released stream is announced through presentationWindowClosing
    // just like a close by the user.
    close();
}

void SeparatePresentationWindow::setWantYuv(bool yuv) {
    // Asked on the timer thread; the stream's setters are the GUI thread's.
    QMetaObject::invokeMethod(
        this,
        [this, yuv] {
            if (m_stream) m_stream->setFormat(yuv ? 1 : 0);
        },
        Qt::QueuedConnection);
}

videosurface* SeparatePresentationWindow::latestSurface(uint32_t clockLow, uint32_t clockHigh,
                                                        int width, int height) {
    // Joins the two clock halves: high 1 and low 5 give 4294967301.
    const int64_t time = int64_t((uint64_t(clockHigh) << 32) | clockLow);
    return DisplayMedia::instance()->streamSurface(m_stream, time, width, height);
}

void SeparatePresentationWindow::compositorMessage(const uint8_t*, int) {
    // As in the main display: no way to the far end for the zoom message.
}

}  // namespace Ui
}  // namespace Desko
