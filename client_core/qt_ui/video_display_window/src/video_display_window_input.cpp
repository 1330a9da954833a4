// Mouse input into compositor gestures, the compositor operations the
// owner calls, and the images it hands over.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"

namespace ClientCore {
namespace QtUi {

namespace {

// Largest width or height, in pixels, that imageSurface() takes; the limit is inclusive, so 4096 x
// 16 passes and 4097 x 16 is refused.
constexpr int kMaxImageSide = 4096;

// Gives the flag that mouseInput() receives for a button. Zero covers Qt::NoButton and buttons
// without a flag; handleMouse() takes it as "do not forward".
uint16_t buttonFlags(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 0x1000;
        case Qt::RightButton:
            return 0x2000;
        case Qt::MiddleButton:
            return 0x4000;
        case Qt::XButton1:
            return 1;
        case Qt::XButton2:
            return 2;
        default:
            return 0;
    }
}

}  // namespace

void VideoDisplayWindow::mousePressEvent(QMouseEvent* event) {
    handleMouse(event, true, true, false);
    QWidget::mousePressEvent(event);
}

void VideoDisplayWindow::mouseReleaseEvent(QMouseEvent* event) {
    handleMouse(event, true, false, false);
    QWidget::mouseReleaseEvent(event);
}

void VideoDisplayWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    handleMouse(event, true, false, true);
    // Qt's base implementation calls the virtual mousePressEvent(), so a double click passes
    // through handleMouse() a second time as a press. After a left double click has reset
    // m_clickCount to 0, that press brings it to 1.
    QWidget::mouseDoubleClickEvent(event);
}

void VideoDisplayWindow::mouseMoveEvent(QMouseEvent* event) {
    handleMouse(event, false, false, false);
    QWidget::mouseMoveEvent(event);
}

// Feeds one mouse event to the compositor under m_mutex, then decides whether the owner hears of
// it through mouseInput(). An event the compositor consumed stops here; the others are forwarded
// at once, or kept for clickTimerFired() when defer is set. The flags name the event: a release
// has button alone, a move has none.
void VideoDisplayWindow::handleMouse(QMouseEvent* event, bool button, bool press,
                                     bool doubleClick) {
    checkMarker();
    const int x = event->pos().x(), y = event->pos().y();
    // consumed starts true and only the double click and release branches change it, so presses
    // and moves are never forwarded.
    bool consumed = true, defer = false;
    {
        VnOsMutexLock hold(m_mutex);
        // Counts presses, releases and double clicks of whichever button, but not moves.
        if (button) ++m_clickCount;
        const bool left = event->button() == Qt::LeftButton;
        if (doubleClick && left) {
            // client_side_compose_toggle_pane() takes no coordinates, so a press at the pointer
            // comes first to give the compositor the position, and the release closes the gesture
            // again.
            client_side_compose_pointer_press(m_csc, x, y);
            client_side_compose_toggle_pane(m_csc, false);
            consumed = client_side_compose_pointer_release(m_csc, x, y, true, nullptr);
            // The double click was taken as a zoom, so a click still waiting on the timer must not
            // reach the owner afterwards.
            if (consumed) m_clickTimer.stop();
            m_clickCount = 0;
        } else if (press && left) {
            client_side_compose_pointer_press(m_csc, x, y);
        } else if (press || !button) {
            // Moves arrive here, and so do presses of buttons other than the left one.
            client_side_compose_pan(m_csc, x, y);
        } else {
            // The compositor defers a click on a zoomable pane: it may be
            // the first half of a double click that zooms.
            client_side_compose_hit_result hit{};
            // Tested before the release, so the result describes the pane as it stood when the
            // button came up. hit is zeroed first, and kind 0 never defers.
            client_side_compose_hit_test(m_csc, x, y, &hit);
            consumed = client_side_compose_pointer_release(m_csc, x, y, true, nullptr);
            defer = !consumed && hit.kind == 1 && hit.zoomable;
        }
        client_side_compose_self_video_touch(client_side_compose_get_self_video(m_csc));
    }
    // m_mutex is free again from here on, so mouseInput() runs without this function holding it.
    if (consumed) return;
    const uint16_t flags = buttonFlags(event->button());
    if (!flags) return;
    if (defer) {
        if (m_clickCount <= 2) return;
        m_click.pending = true;
        m_click.flags = flags;
        m_click.x = x;
        m_click.y = y;
        // Qt's event is only valid during the handler, while the timer fires later, so m_click
        // owns a copy of it.
        m_click.event =
            std::make_unique<QMouseEvent>(event->type(), event->localPos(), event->button(),
                                          event->buttons(), event->modifiers());
        // Waits slightly longer than Qt allows for a double click: with an interval of 400 ms the
        // timer runs 410 ms, so a second click in time is seen first and can stop it.
        m_clickTimer.start(QApplication::doubleClickInterval() + 10);
        return;
    }
    // This click goes out now; a timer left running would send an older one after it.
    m_clickTimer.stop();
    forwardMouse(event, flags, x, y);
}

void VideoDisplayWindow::forwardMouse(QMouseEvent* event, uint16_t flags, int x, int y) {
    // A grabbed pointer may report positions outside the window: read as
    // unsigned they exceed the size and are dropped.
    if (uint16_t(x) <= width() && uint16_t(y) <= height()) mouseInput(event, flags, x, y);
}

// Sends the click that handleMouse() held back. pending is cleared before forwarding, so each
// stored click goes out once; the event stays owned by m_click during the call.
void VideoDisplayWindow::clickTimerFired() {
    if (!m_click.pending) return;
    m_click.pending = false;
    forwardMouse(m_click.event.get(), m_click.flags, m_click.x, m_click.y);
}

void VideoDisplayWindow::wheelEvent(QWheelEvent* event) {
    checkMarker();
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll has a vertical delta of 0 and changes nothing.
    if (delta != 0) {
        // Only the sign of the delta counts: 120 and 15 both give one step. The factors are
        // reciprocal (1.2 x 0.8333333 is about 1), so one step up and one down return to the same
        // zoom.
        const float factor = delta > 0 ? 1.2f : 0.8333333f;
        const QPoint at = event->position().toPoint();
        VnOsMutexLock hold(m_mutex);
        // The wheel call takes no position. A drag in progress has already supplied one; otherwise
        // a press and release around the call supply it.
        if (client_side_compose_dragging(m_csc)) {
            client_side_compose_wheel(m_csc, factor, true, true);
        } else {
            client_side_compose_pointer_press(m_csc, at.x(), at.y());
            client_side_compose_wheel(m_csc, factor, false, true);
            client_side_compose_pointer_release(m_csc, at.x(), at.y(), true, nullptr);
        }
    }
    QWidget::wheelEvent(event);
}

void VideoDisplayWindow::focusInEvent(QFocusEvent* event) {
    checkMarker();
    QWidget::focusInEvent(event);
}

void VideoDisplayWindow::focusOutEvent(QFocusEvent* event) {
    checkMarker();
    QWidget::focusOutEvent(event);
}

void VideoDisplayWindow::closeEvent(QCloseEvent* event) {
    checkMarker();
    QWidget::closeEvent(event);
}

// --- compositor operations --------------------------------------------------

void VideoDisplayWindow::setHighlightedUID(uint32_t uid) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_set_highlighted_uid(m_csc, uid);
}

void VideoDisplayWindow::clearHighlightedUID() {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_clear_highlighted_uid(m_csc);
}

// Does what a left double click does in handleMouse(), but leaves the click count and timer alone
// and ignores whether the release was consumed.
void VideoDisplayWindow::toggleZoom(QPoint position) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_pointer_press(m_csc, position.x(), position.y());
    client_side_compose_toggle_pane(m_csc, false);
    client_side_compose_pointer_release(m_csc, position.x(), position.y(), true, nullptr);
    client_side_compose_self_video_touch(client_side_compose_get_self_video(m_csc));
}

void VideoDisplayWindow::setVideoShown(bool shown) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_set_video_shown(m_csc, shown);
}

// Converts an image to a surface that the caller must destroy. Returns null for a null image, a
// side outside 1 to 4096, a failed creation or a surface without alpha; callers then return early
// and keep what was set before.
videosurface* VideoDisplayWindow::imageSurface(const QImage& image) {
    if (image.width() < 1 || image.height() < 1 || image.width() > kMaxImageSide ||
        image.height() > kMaxImageSide)
        return nullptr;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    videosurface* s = videosurface_create_rgb32_from_data(
        argb.width(), argb.height(), reinterpret_cast<const uint32_t*>(argb.constBits()),
        argb.bytesPerLine() / 4, true, nullptr, nullptr);
    if (!s) return nullptr;
    if (!videosurface_has_alpha(s)) {
        videosurface_destroy(s);
        return nullptr;
    }
    videosurface_extend_edges(s);
    return s;
}

void VideoDisplayWindow::setOverlayImage(int index, const QImage& image) {
    checkMarker();
    VN_MEDIA_CHECK(index >= 0 && index < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS,
                   "index>=0 && index<CLIENT_SIDE_COMPOSE_MAX_OVERLAYS");
    // Converted before the lock is taken, so a large image does not hold up other users of
    // m_mutex. A refused image leaves the current overlay in place; clearOverlay() removes it.
    videosurface* s = imageSurface(image);
    if (!s) return;
    VnOsMutexLock hold(m_mutex);
    client_side_compose_set_overlay(m_csc, index, s, 0);
    videosurface_destroy(s);
}

void VideoDisplayWindow::clearOverlay(int index) {
    checkMarker();
    VN_MEDIA_CHECK(index >= 0 && index < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS,
                   "index>=0 && index<CLIENT_SIDE_COMPOSE_MAX_OVERLAYS");
    VnOsMutexLock hold(m_mutex);
    client_side_compose_set_overlay(m_csc, index, nullptr, 0);
}

void VideoDisplayWindow::setQuality(int level) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_set_quality(m_csc, level);
    writeDiagnosticText();
}

void VideoDisplayWindow::setDebugLevel(int level) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    m_debugLevel = level;
    writeDiagnosticText();
}

// cropTop must be false. The lock ends before resize(), which can deliver a resize event before it
// returns: a handler that takes m_mutex would otherwise find it held.
void VideoDisplayWindow::setDisplaySize(int width, int height, bool cropTop, int bottomInset) {
    checkMarker();
    VN_MEDIA_CHECK(!cropTop, "!crop_top");
    {
        VnOsMutexLock hold(m_mutex);
        if (bottomInset != m_bottomInset) m_bottomInset = bottomInset;
    }
    resize(width, height);
}

// Coordinates are the window's own, as in the mouse handlers. The result is filled under the lock
// and may be outdated once this returns.
void VideoDisplayWindow::hitTest(int x, int y, client_side_compose_hit_result* result) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_hit_test(m_csc, x, y, result);
}

void VideoDisplayWindow::setSelfViewHideDelay(int milliseconds) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_set_hide_timeout(client_side_compose_get_self_video(m_csc),
                                                    milliseconds);
}

void VideoDisplayWindow::setSelfViewDesaturated(bool desaturated) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_set_mode_flag(client_side_compose_get_self_video(m_csc),
                                                 desaturated);
}

void VideoDisplayWindow::setSelfViewVisible(bool visible) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_set_enabled(client_side_compose_get_self_video(m_csc), visible);
}

void VideoDisplayWindow::setSelfViewPlaceholder(const QImage& image) {
    checkMarker();
    videosurface* s = imageSurface(image);
    if (!s) return;
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_set_placeholder(client_side_compose_get_self_video(m_csc), s, 0);
    videosurface_destroy(s);
}

// For example, style 1 with margin 20 and buttonWidth 60 in an 800 x 600 window gives the
// rectangle 20..720 by 20..580: 800 - 20 - 60 = 720 and 600 - 20 = 580.
void VideoDisplayWindow::configureSelfView(int style, int margin, int buttonWidth, int area,
                                           bool button1) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_configure(client_side_compose_get_self_video(m_csc), style,
                                             margin, buttonWidth, area, button1);
}

// With 40, 40 and 160, a camera picture 160 columns wide shows only its middle 80, columns 40 to
// 119.
void VideoDisplayWindow::setSelfViewCrop(int left, int right, int total) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_set_crop(client_side_compose_get_self_video(m_csc), left, right,
                                            total);
}

void VideoDisplayWindow::setSelfViewCameraAvailable(bool available) {
    // The compositor keeps no camera state of its own: the window picks the
    // camera button's state from these two when it draws.
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    m_cameraAvailable = available;
}

// Sets two states under one lock: m_cameraOn for the window's drawing, and the compositor's
// visible state, which is separate from the enabled state that setSelfViewVisible() changes.
void VideoDisplayWindow::setSelfViewCameraOn(bool on) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    m_cameraOn = on;
    client_side_compose_self_video_set_visible(client_side_compose_get_self_video(m_csc), on);
}

void VideoDisplayWindow::invalidateSelfViewButtons() {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    client_side_compose_self_video_invalidate(client_side_compose_get_self_video(m_csc));
}

void VideoDisplayWindow::setSelfViewButtonImage(int button, int state, const QPixmap& pixmap,
                                                uint32_t top, uint32_t bottom) {
    checkMarker();
    // A null pixmap becomes a null image, which imageSurface() refuses, so the button keeps its
    // image.
    videosurface* s = imageSurface(pixmap.toImage());
    if (!s) return;
    VnOsMutexLock hold(m_mutex);
    // The casts keep all 32 bits of the colours: 0xFF707070 arrives as a negative int with the
    // same pattern.
    client_side_compose_self_video_set_button_image(client_side_compose_get_self_video(m_csc),
                                                    button, state, s, int(top), int(bottom), 0);
    videosurface_destroy(s);
}

}  // namespace QtUi
}  // namespace ClientCore
