// The home screen's call button: a main button that starts or joins the
// call (through the teleconferencing device in use, when there is one) and,
// while no device is in use, an arrow with a drop-down for choosing how this
// computer takes part (itself, a device, sharing). Both turn grey while the
// button's call is the user's active call. It only reports the choice
// (callPressed); the owner starts the call. GUI thread only.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "clients/pc/models/call_parameters.h"

namespace Desko {
namespace Models {
class Call;
}  // namespace Models
namespace Ui {

class MagicMenu;

// A camera exists and the video is not muted.
bool isCameraReady();
// A device is in use and it reports at least one screen.
bool endpointHasScreens();

class HomeScreenCallButton : public QWidget {
    Q_OBJECT

public:
    // shareAllowed: the drop-down offers sharing; wide: the wider form.
    HomeScreenCallButton(bool shareAllowed, bool wide, QWidget* parent = nullptr);

    // The call this button stands for (null: none); not referenced, the
    // owner keeps it.
    void setCall(Models::Call* call);
    bool isActiveCallButton() const { return m_isActiveCall; }
    QPushButton* callButton() const { return m_callButton; }
    QPushButton* methodButton() const { return m_methodButton; }
    MagicMenu* methodMenu() const { return m_menu; }

signals:
    void callPressed(Desko::Models::CallParameters callParameters);
    void isActiveCall(bool activeCall);

public slots:
    void setActiveCallButton();
    void configureButton();
    void callPressed();
    void resourceChosen(Desko::Models::CallParameters callParameters);

private:
    QPushButton* m_callButton;
    QPushButton* m_methodButton;
    const bool m_shareAllowed;
    const bool m_wide;
    bool m_isActiveCall = false;
    Models::Call* m_call = nullptr;  // not referenced (the owner's)
    MagicMenu* m_menu;
};

}  // namespace Ui
}  // namespace Desko
