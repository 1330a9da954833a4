// The small always-on-top bar the main window shows in its own place while
// this computer presents a screen or a window: it says what is shared and
// gives the share menu (the minimised menu bar). It sits centred on the top
// edge of its screen's available area, collapses to its title 1800 ms after
// the pointer left it (never while the share menu is open) and expands under
// the pointer. Deleted on close. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>

#include "clients/pc/ui/common_widgets.h"

class QLabel;
class QTimer;

namespace Desko {
namespace Models {
class LocalVideoSource;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class CallViewInterface;
class MinimisedMenuBar;

class MiniBar : public SolidBackgroundWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 236;
    static constexpr int kExpandedHeight = 79;
    static constexpr int kCollapsedHeight = 30;
    static constexpr int kCollapseMs = 1800;

    // screen: the number of the screen the bar sits on (the main window's).
    explicit MiniBar(int screen, QWidget* parent = nullptr);
    // Its layout menu offers view's layouts (null: the main window's call
    // view's).
    MiniBar(int screen, CallViewInterface* view, QWidget* parent);

    bool isExpanded() const { return m_expanded; }
    QString title() const;
    MinimisedMenuBar* menuBar() const { return m_menu; }
    QTimer* collapseTimer() const { return m_collapse; }

public slots:
    // The share button: presenting stops.
    void sharePressed();
    void updateTitle();
    // The collapse timer: collapsed unless the share menu is open.
    void updateCaption();
    void menuHidden();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setExpanded(bool expanded);
    void placeOnScreen();

    int m_screen;
    bool m_expanded = true;
    QLabel* m_title;
    MinimisedMenuBar* m_menu;
    QTimer* m_collapse;
    // The source presented when the bar was made (its title changes).
    QPointer<Models::LocalVideoSource> m_source;
};

}  // namespace Ui
}  // namespace Desko
