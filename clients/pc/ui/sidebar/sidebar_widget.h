// The main window's side panel: a stack of pages the bars' toggles switch.
// Outside a call (no call view) it holds the connect-device page and the
// user menu; in a call it adds the participants page, the call's message
// board and the control centre, all for the call view's call. The main
// window shows or hides it as a whole and keeps its shown flag.
//
// Made per call view and deleted with it (the call view outlives it). GUI
// thread only.
#pragma once

#include "clients/pc/ui/side_panel_interface.h"

class QStackedLayout;

namespace Desko {
namespace Ui {

class ParticipantsWidget;

class SidebarWidget : public SidePanelInterface {
    Q_OBJECT

public:
    enum Page {
        PageConnectDevice = 0,
        PageUserMenu = 1,
        PageParticipants = 2,
        PageMessageBoard = 3,
        PageControlCentre = 4,
    };

    // view: the call view of the in-call form, null for the home form.
    explicit SidebarWidget(CallViewInterface* view, QWidget* parent = nullptr);

    void setShown(bool shown) override { m_shown = shown; }
    bool isShown() const override { return m_shown; }
    bool isMessageBoardShown() const override;
    int participantsNumber() const override;

    int currentPage() const;
    // The page at index (null when this form has none).
    QWidget* page(Page index) const;
    ParticipantsWidget* participantsPage() const { return m_participants; }

public slots:
    void participantsButtonPressed(bool checked) override;
    void messageBoardButtonPressed(bool checked) override;
    void connectDeviceButtonPressed(bool checked) override;
    void userMenuButtonPressed(bool checked) override;
    void controlCentreButtonPressed(bool checked) override;

private:
    void showPage(Page index, bool checked);

    QStackedLayout* m_pages;
    bool m_shown = false;
    ParticipantsWidget* m_participants = nullptr;  // a page (in a call)
    QWidget* m_messageBoard = nullptr;             // a page (in a call)
};

// The program's maker of the in-call side panel (setInCallSidePanelFactory).
SidePanelInterface* makeInCallSidebar(CallViewInterface* view, QWidget* parent);

}  // namespace Ui
}  // namespace Desko
