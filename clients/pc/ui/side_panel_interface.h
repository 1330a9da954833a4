// What the main window holds of its in-call side panel: the pages the
// in-call bar's toggles open (participants, the call's message board,
// connect device, the user menu, the control centre), the participant count
// for the bar's badge and the connect-device choice. The panel itself is
// built above this library (desko_ui_sidebar) and made per call view
// through the maker the program installs. GUI thread only.
#pragma once

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/common_widgets.h"

namespace Desko {
namespace Ui {

class CallViewInterface;

class SidePanelInterface : public SolidBackgroundWidget {
    Q_OBJECT

public:
    using SolidBackgroundWidget::SolidBackgroundWidget;

    // The flag the main window keeps for the panel as a whole.
    virtual void setShown(bool shown) = 0;
    virtual bool isShown() const = 0;
    // Shown, and the current page is the call's message board.
    virtual bool isMessageBoardShown() const = 0;
    // The active rows of the participants page (0 without one).
    virtual int participantsNumber() const = 0;

signals:
    void connectDeviceOptionPressed(const Models::CallParameters& parameters);
    void connectDeviceAnyOptionsAvailable(bool available);
    void participantsNumberChanged(int count);

public slots:
    // Each shows its page when checked; unchecked changes nothing.
    virtual void participantsButtonPressed(bool checked) = 0;
    virtual void messageBoardButtonPressed(bool checked) = 0;
    virtual void connectDeviceButtonPressed(bool checked) = 0;
    virtual void userMenuButtonPressed(bool checked) = 0;
    virtual void controlCentreButtonPressed(bool checked) = 0;
};

// The in-call side panel for view, a child of parent; null when the program
// installed no maker (the main window then keeps its own simple panel).
using InCallSidePanelFactory = SidePanelInterface* (*)(CallViewInterface* view, QWidget* parent);
void setInCallSidePanelFactory(InCallSidePanelFactory factory);
SidePanelInterface* createInCallSidePanel(CallViewInterface* view, QWidget* parent);

}  // namespace Ui
}  // namespace Desko
