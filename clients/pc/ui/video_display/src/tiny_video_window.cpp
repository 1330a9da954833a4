#include "clients/pc/ui/video_display/tiny_video_window.h"

#include <QHBoxLayout>

namespace Desko {
namespace Ui {

TinyVideoWindow::TinyVideoWindow(ClientCore::QtUi::VideoDisplayWindow* display)
    : QWidget(nullptr, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_display(display) {
    setWindowTitle(tr("lan_main_window_title"));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (m_display) {
        m_display->setSelfViewVisible(false);
        box->addWidget(m_display);
    }
    resize(416, 234);
    move(100, 100);
}

TinyVideoWindow::~TinyVideoWindow() {
    if (!m_display) return;
    m_display->setSelfViewVisible(true);
    // The main window takes its display back before deleting this window;
    // one still here would go with this window.
    if (m_display->parentWidget() == this) m_display->setParent(nullptr);
}

}  // namespace Ui
}  // namespace Desko
