// The in-call control centre, the side panel's page of call tools: a row
// of tab buttons over a stack of pages. Its layouts tab shows the call
// view's own layout picker (not the mini bar's compact form); the keypad
// and call-information tabs join it with their own pages.
//
// GUI thread. Made while the main window has a call view; a centre whose
// call view has gone keeps an empty page (the picker goes with the view).
#pragma once

#include <QPointer>
#include <QToolButton>

#include "clients/pc/ui/common_widgets.h"

class QStackedLayout;

namespace Desko {
namespace Ui {

class CallViewInterface;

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
    // The main window's call view's centre.
    explicit ControlCentre(QWidget* parent = nullptr);
    ControlCentre(CallViewInterface* view, QWidget* parent);

    CallViewInterface* callView() const { return m_view.data(); }
    // The layouts page: the call view's layout picker (null without one).
    QWidget* layoutPicker() const { return m_picker.data(); }
    TabButton* layoutsTab() const { return m_layoutsTab; }

public slots:
    // Checks the layouts tab and shows its page.
    void layoutsShown();

private:
    QPointer<CallViewInterface> m_view;
    QPointer<QWidget> m_picker;
    TabButton* m_layoutsTab = nullptr;
    QStackedLayout* m_pages = nullptr;
};

}  // namespace Ui
}  // namespace Desko
