#include "clients/pc/ui/video_display/tiny_video_window.h"

#include <QHBoxLayout>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "clients/pc/ui/video_display/video_display_window.h"

namespace Desko {
namespace Ui {

namespace {

// The program's display keeps its self view hidden while held; another
// display window only hides it.
void setSelfViewShown(QWidget* display, bool shown) {
    if (auto* own = qobject_cast<VideoDisplayWindow*>(display)) {
        own->holdSelfViewHidden(!shown);
    } else if (auto* window = qobject_cast<ClientCore::QtUi::VideoDisplayWindow*>(display)) {
        window->setSelfViewVisible(shown);
    }
}

}  // namespace

TinyVideoWindow::TinyVideoWindow(QWidget* display)
    : QWidget(nullptr, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_display(display) {
    setObjectName(QStringLiteral("tinyVideoWindow"));
    setWindowTitle(tr("lan_main_window_title"));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (m_display) {
        setSelfViewShown(m_display, false);
        box->addWidget(m_display);
        m_display->show();
    }
    resize(kWidth, kHeight);
    move(100, 100);
}

TinyVideoWindow::~TinyVideoWindow() {
    if (!m_display) return;
    setSelfViewShown(m_display, true);
    // The main window takes its display back before deleting this window;
    // one still here is let go rather than deleted: its owner holds it.
    if (m_display->parentWidget() == this) m_display->setParent(nullptr);
}

}  // namespace Ui
}  // namespace Desko
