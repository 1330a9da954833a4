/*
 * Joins the call view to the code that displays its panes. CallViewDisplay passes the view's
 * signals on to the display, and passes the display's questions, mouse events and displayHidden
 * back to the view; with no view its getters answer null, none or false and its mouse events are
 * dropped. Separate presentation windows go the other way round: installPresentationWindows gives
 * CallView a factory, and the view then deals with PresentationWindowInterface alone. Closing such
 * a window comes back through the callback given to the factory.
 */
#include "clients/pc/ui/call/display_adapters.h"

#include <QPoint>
#include <utility>

#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/video_display/separate_presentation_window.h"

namespace Desko {
namespace Ui {

namespace {

// Owns its window. The window is let go later: deleting runs from the
// window's own close (the closing callback deletes this adapter).
class PresentationWindow : public PresentationWindowInterface {
public:
    PresentationWindow(Models::VideoStream* stream, std::function<void()> closing)
        : m_window(new SeparatePresentationWindow(stream, nullptr)) {
        // Queued, so the callback runs from the event loop once the emitting code has returned.
        // The window is also the context object, so a call still pending is dropped when the
        // window is destroyed.
        QObject::connect(
            m_window.data(), &SeparatePresentationWindow::presentationWindowClosing,
            m_window.data(), [closing = std::move(closing)] { closing(); },
            Qt::QueuedConnection);
    }
    ~PresentationWindow() override {
        if (!m_window) return;
        // The signals are cut before the window is hidden, so that a window on its way out starts
        // no new closing callback.
        QObject::disconnect(m_window.data(), nullptr, nullptr, nullptr);
        m_window->hide();
        m_window->deleteLater();
    }
    QWidget* window() override { return m_window.data(); }
    void toggleZoom(const QPoint& at) override {
        if (m_window) m_window->toggleZoom(at);
    }

private:
    QPointer<SeparatePresentationWindow> m_window;
};

}  // namespace

CallViewDisplay::CallViewDisplay(CallView* view) : DisplayCallView(view), m_view(view) {
    connect(view, &CallView::highlightPane, this, &DisplayCallView::highlightPane);
    connect(view, &CallView::clearHighlightPane, this, &DisplayCallView::clearHighlightPane);
    connect(view, &CallView::videoBlockStatusChanged, this,
            &DisplayCallView::videoBlockStatusChanged);
    // The view signals its mode as a plain number; the cast turns it into the enum the display's
    // own signal carries.
    connect(view, &CallView::localParticipationChanged, this,
            [this](uint32_t participating, bool video, bool audio) {
                emit localParticipationChanged(
                    static_cast<Models::PARTICIPATION_MODE>(participating), video, audio);
            });
    // This signal runs from display to view, where the open pane menus close on it.
    connect(this, &DisplayCallView::displayHidden, view, &CallView::displayHidden);
}

Models::Call* CallViewDisplay::call() const {
    return m_view ? m_view->call() : nullptr;
}

Models::PARTICIPATION_MODE CallViewDisplay::participationMode() const {
    return m_view ? static_cast<Models::PARTICIPATION_MODE>(m_view->participationMode())
                  : Models::PARTICIPATION_MODE_NONE;
}

bool CallViewDisplay::localVideo() const {
    return m_view && m_view->localVideo();
}

void CallViewDisplay::displayPaneMouseOver(uint32_t uid, bool content) {
    if (m_view) m_view->displayPaneMouseOver(uid, content);
}

void CallViewDisplay::displayPaneMouseOut(uint32_t uid, bool content) {
    if (m_view) m_view->displayPaneMouseOut(uid, content);
}

void CallViewDisplay::displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                                         bool contentZoomable) {
    if (m_view) m_view->displayPaneClicked(event, uid, content, contentZoomable);
}

void CallViewDisplay::presentationPaneClicked(ClientCore::QtUi::VideoDisplayWindow* window,
                                              QMouseEvent* event, bool zoomable) {
    if (!window || !event || !m_view) return;
    const QPoint local = event->pos();
    // Where CallView::displayPaneClicked works out the first and third arguments from its streams,
    // both are fixed to true here.
    QPointer<PopupMenu> menu(new PopupMenu(true, zoomable, true, local.x(), local.y()));
    QPointer<ClientCore::QtUi::VideoDisplayWindow> shown(window);
    // The zoom acts on the window that was clicked and does not pass through the view, unlike
    // separateStreams below.
    connect(menu, &PopupMenu::zoomPresentation, window, [shown](QPoint at) {
        if (shown) shown->toggleZoom(at);
    });
    connect(menu, &PopupMenu::separateStreams, m_view.data(), &CallView::separateStreams);
    // The window or the view going closes the menu; exec then returns.
    connect(window, &QObject::destroyed, menu, &QMenu::close);
    connect(this, &QObject::destroyed, menu, &QMenu::close);
    menu->move(event->globalPos());
    menu->exec();
    // Nothing of this object after exec: it may be gone.
    delete menu.data();
}

void installPresentationWindows() {
    CallView::setPresentationWindowFactory(
        [](Models::VideoStream* stream, std::function<void()> closing)
            -> PresentationWindowInterface* {
            // Without a stream there is no window, so the caller must expect null. Otherwise it
            // gets a new adapter and owns it, to be deleted at the latest from its closing
            // callback.
            return stream ? new PresentationWindow(stream, std::move(closing)) : nullptr;
        });
}

}  // namespace Ui
}  // namespace Desko
