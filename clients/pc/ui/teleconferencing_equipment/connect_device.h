// The connect-device panel: how this computer takes part in a call. With its
// own camera and microphone, only for the shared screen (sharing one of its
// screens or windows, or only viewing the screen others share), or through a
// teleconferencing device (a video system or a phone of the device list).
//
// Two forms. In the in-call sidebar (ConnectDeviceBody, in sidebar) a choice
// takes effect at once: a device becomes the active endpoint, and while it
// is active its page shows its state, the screen selection or the share
// menu, and a disconnect button. In a drop-down (ConnectDeviceTopPanel, for
// the home screen's call button and the incoming-call alert's answer button)
// a choice is handed back as call parameters (resourceChosen) with which the
// owner starts or answers the call.
//
// Every endpoint a widget watches is referenced while watched and let go
// when the models release it. GUI thread only.
#pragma once

#include <QStackedLayout>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/teleconferencing_equipment/devices_list.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ClientCore {
namespace Models {
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {
class LocalVideoSource;
class Resource;
}  // namespace Models
namespace Ui {

class ShareMenu;

// A stack as big as the page it shows (-1 x -1 with none).
class StackedLayoutHintVisibleSize : public QStackedLayout {
    Q_OBJECT

public:
    using QStackedLayout::QStackedLayout;
    QSize sizeHint() const override;
};

// A picture over a line of text; pressing it reports its type, and only its
// owner checks it.
class VerticalRadioButton : public QToolButton {
    Q_OBJECT

public:
    VerticalRadioButton(uint32_t type, QWidget* parent = nullptr);
    uint32_t type() const { return m_type; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;

signals:
    void buttonPressed(uint32_t type);

protected:
    bool hitButton(const QPoint&) const override { return true; }
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const uint32_t m_type;
    QString m_text;
    QPixmap m_normal;
    QPixmap m_active;
};

// One screen or two for the active video system.
class ScreenSelectionWidget : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit ScreenSelectionWidget(QWidget* parent = nullptr);
    ~ScreenSelectionWidget() override;
    VerticalRadioButton* singleButton() const { return m_single; }
    VerticalRadioButton* dualButton() const { return m_dual; }

public slots:
    // Sends the type to the watched endpoint when it differs from its own.
    void buttonPressed(uint32_t type);
    void endpointChanged(ClientCore::Models::ServerObject* endpoint);
    void infoChanged();

private:
    void checkFrom(uint32_t type);
    void forgetEndpoint();

    VerticalRadioButton* m_single;
    VerticalRadioButton* m_dual;
    Models::Resource* m_endpoint = nullptr;  // referenced while watched
};

// The active endpoint's display text over a disconnect button.
class DisconnectDeviceWidget : public QWidget {
    Q_OBJECT

public:
    explicit DisconnectDeviceWidget(bool inSidebar, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

public slots:
    void endpointChanged(ClientCore::Models::ServerObject* endpoint);
    // Clears the active endpoint.
    void buttonPressed();

private:
    QLabel* m_label;
    QPushButton* m_button;
};

// The page of one kind of device (1 video systems, 2 phones): the device
// list, or while a device is connected its state (the screen selection in a
// call, the share menu outside one, else nothing) over a disconnect button.
class ConnectDevice : public QWidget {
    Q_OBJECT

public:
    enum Page { PAGE_LIST = 0, PAGE_EMPTY = 1, PAGE_SCREENS = 2, PAGE_SHARE = 3 };

    ConnectDevice(int kind, bool inSidebar, QWidget* parent = nullptr);
    ~ConnectDevice() override;
    int currentPage() const { return m_pages->currentIndex(); }
    QString title() const;
    DevicesList* devicesList() const { return m_list; }
    ScreenSelectionWidget* screenSelection() const { return m_screens; }
    ShareMenu* shareMenu() const { return m_share; }
    DisconnectDeviceWidget* disconnectWidget() const { return m_disconnect; }

signals:
    void entryClicked(Models::Resource* endpoint);
    void requestTitle(QWidget* widget, QString title);
    void sizeChanged();

public slots:
    void endpointConnectionStatusChanged();
    void chooseLayout(ClientCore::Models::ServerObject* activeEndpoint);

private:
    const int m_kind;
    const bool m_inSidebar;
    StackedLayoutHintVisibleSize* m_pages;
    DevicesList* m_list;
    ScreenSelectionWidget* m_screens = nullptr;
    ShareMenu* m_share = nullptr;
    DisconnectDeviceWidget* m_disconnect;
    WatchedEndpoint m_watched;  // the active endpoint
};

// A row of the options page with a check mark.
class ConnectDeviceOptionEntry : public CheckableListDialogItem {
    Q_OBJECT

public:
    ConnectDeviceOptionEntry(bool inSidebar, const QString& text, const QString& iconPath,
                             int option, QWidget* parent = nullptr);
    int option() const { return m_option; }
    bool isChecked() const;

signals:
    void optionChosen(int choice);

protected:
    // A left-button release chooses the option.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const int m_option;
};

class ConnectDeviceBody : public QWidget {
    Q_OBJECT

public:
    enum OPTIONS {
        OPTION_THIS_COMPUTER = 0,
        OPTION_VIDEO_SYSTEM = 1,
        OPTION_PHONE = 2,
        OPTION_SHARE = 3
    };
    enum Page { PAGE_OPTIONS = 0, PAGE_VIDEO_SYSTEMS = 1, PAGE_PHONES = 2, PAGE_SHARE = 3 };

    ConnectDeviceBody(bool shareAllowed, bool inSidebar, bool devicesOnly,
                      QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // For the owners and the tests.
    int currentPage() const { return m_pages->currentIndex(); }
    TitleWidget* titleWidget() const { return m_title; }
    ConnectDeviceOptionEntry* optionRow(int option) const;
    ConnectDevice* devicePage(int kind) const;
    ShareMenu* sharePage() const { return m_share; }
    DevicesList* devicesList() const { return m_list; }

signals:
    void resourceChosen(Desko::Models::CallParameters parameters);
    void anyOptionsAvailable(bool available);
    void sizeChanged();

public slots:
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint);
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool locally);
    void checkOptionsAvailability();
    void optionSelected(int choice);
    void sourceSelected(Models::LocalVideoSource* source);
    void deviceSelectedFromList(Models::Resource* device);
    void backButtonPressed();
    void titleRequested(QWidget* widget, QString title);

protected:
    void showEvent(QShowEvent* event) override;

private:
    ConnectDeviceOptionEntry* addOption(int option, const QString& text, const QString& sidebarIcon,
                                        const QString& dropDownIcon);
    void makeDevicePages();
    void setCheckMarks();
    void showDevicePage(int page);
    void choose(Models::Resource* endpoint, bool shareScreen, Models::LocalVideoSource* source);
    void resized();

    const bool m_shareAllowed;
    const bool m_inSidebar;
    const bool m_devicesOnly;
    TitleWidget* m_title;
    StackedLayoutHintVisibleSize* m_pages;
    QWidget* m_options;
    QVBoxLayout* m_optionRows;
    ConnectDeviceOptionEntry* m_rows[4] = {};
    ConnectDevice* m_videoSystems = nullptr;
    ConnectDevice* m_phones = nullptr;
    ShareMenu* m_share = nullptr;
    DevicesList* m_list = nullptr;
};

// The drop-down form: a body that closes its menu once a choice is made.
class ConnectDeviceTopPanel : public MagicMenuWidget {
    Q_OBJECT

public:
    ConnectDeviceTopPanel(bool shareAllowed, bool devicesOnly, QWidget* parent = nullptr);
    ConnectDeviceBody* body() const { return m_body; }
    QSize sizeHint() const override;

signals:
    void resourceChosen(Desko::Models::CallParameters parameters);

private:
    ConnectDeviceBody* m_body;
};

// The incoming-call alert's method panel: a top panel (sharing not allowed,
// devices only) whose choice goes to chosen.
QWidget* makeCallAlertMethodPanel(QWidget* parent,
                                  std::function<void(const Models::CallParameters&)> chosen);
// The main window's side panel: a sidebar body whose choices go to chosen
// and whose availability goes to available.
QWidget* makeConnectDeviceSidebar(QWidget* parent,
                                  std::function<void(const Models::CallParameters&)> chosen,
                                  std::function<void(bool)> available);

}  // namespace Ui
}  // namespace Desko
