// A small always-on-top window with a title bar and no buttons that holds
// the main window's video display while the user presents a local source.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

namespace Desko {
namespace Ui {

// The layered style and the magnifier child of systems that must switch
// desktop composition off for sharing are not needed here: the screen grab
// paints excluded windows out itself.
class TinyVideoWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 416;
    static constexpr int kHeight = 234;

    // display: the main window's video display (a display window, whose self
    // view is hidden here, or the plain panel that stands in for one), shown
    // here until the main window takes it back before deleting this window.
    explicit TinyVideoWindow(QWidget* display);
    ~TinyVideoWindow() override;

    QWidget* display() const { return m_display.data(); }

private:
    QPointer<QWidget> m_display;
};

}  // namespace Ui
}  // namespace Desko
