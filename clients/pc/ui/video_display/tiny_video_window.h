// A small always-on-top window with a title bar and no buttons that holds
// the main window's video display while the user presents a local source.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"

namespace Desko {
namespace Ui {

// The layered style and the magnifier child of systems that must switch
// desktop composition off for sharing are not needed here: the screen grab
// paints excluded windows out itself.
class TinyVideoWindow : public QWidget {
    Q_OBJECT

public:
    // display: the main window's video display, shown here until the main
    // window takes it back (before deleting this window).
    explicit TinyVideoWindow(ClientCore::QtUi::VideoDisplayWindow* display);
    ~TinyVideoWindow() override;

private:
    QPointer<ClientCore::QtUi::VideoDisplayWindow> m_display;
};

}  // namespace Ui
}  // namespace Desko
