// The in-call control centre, the side panel's page of call tools: a row
// of three tab buttons over a stack of three pages. The layouts tab shows
// the call view's own layout picker (not the mini bar's compact form), the
// keypad tab the touch-tone keypad (its keys go to the view's call), the
// information tab the call's information.
//
// GUI thread. Made while the main window has a call view; a centre whose
// call view has gone keeps its pages (the picker goes with the view, the
// keypad then sends nothing).
#pragma once

#include <QPointer>
#include <QToolButton>

#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/common_widgets.h"

class QStackedLayout;

namespace Desko {
namespace Ui {

class CallInfo;
class Keypad;

// A checkable tab of 90 x 44; a checked tab shows its text without its icon.
class TabButton : public QToolButton {
    Q_OBJECT

public:
    TabButton(const QString& text, const QString& toolTip, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ControlCentre : public SolidBackgroundWidget {
    Q_OBJECT

public:
    enum Page { PageLayouts = 0, PageKeypad = 1, PageInfo = 2 };

    // The main window's call view's centre.
    explicit ControlCentre(QWidget* parent = nullptr);
    ControlCentre(CallViewInterface* view, QWidget* parent);

    CallViewInterface* callView() const { return m_view.data(); }
    // The layouts page: the call view's layout picker (null without one).
    QWidget* layoutPicker() const { return m_picker.data(); }
    Keypad* keypad() const { return m_keypad; }
    // Null when the view has no call.
    CallInfo* callInfo() const { return m_info; }
    TabButton* tab(Page page) const { return m_tabs[page]; }
    TabButton* layoutsTab() const { return m_tabs[PageLayouts]; }
    int currentPage() const;

public slots:
    // Each checks its own tab, unchecks the other two and shows its page.
    void layoutsShown();
    void keypadShown();
    void infoButtonPressed();

private:
    TabButton* addTab(Page page, const QString& text, const QString& toolTip, const QSize& icon);
    void showPage(Page page);

    QPointer<CallViewInterface> m_view;
    QPointer<QWidget> m_picker;
    Keypad* m_keypad = nullptr;
    CallInfo* m_info = nullptr;
    TabButton* m_tabs[3] = {nullptr, nullptr, nullptr};
    QStackedLayout* m_pages = nullptr;
};

// The main window's maker of the centre (setControlCentreFactory).
QWidget* makeControlCentre(CallViewInterface* view, QWidget* parent);

}  // namespace Ui
}  // namespace Desko
