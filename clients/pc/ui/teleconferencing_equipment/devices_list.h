// The user's teleconferencing devices (the endpoints of the user models'
// endpoint list: video systems and phones the client steers) as a list to
// pick one from, with a field to add one by address that also filters the
// list while typing, a delete button per row, and a connecting state in
// which the rows give way to the device being connected and a cancel
// button. The owner (the connect-device panel) decides what a pick means.
//
// Device names are plain text, at most 256 bytes cut between characters
// (bad bytes show as replacement characters). Every device a row or the
// list keeps is referenced while kept and let go when the models release
// it. GUI thread only.
#pragma once

#include <QBasicTimer>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>

#include "client_core/models/server_object_list.h"
#include "clients/pc/ui/common_widgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ClientCore {
namespace Models {
class Resource;
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Resource;
}  // namespace Models
namespace Ui {

// The endpoint a widget follows (none: null), referenced while watched: its
// connection changes run changed, and its release lets it go before
// released runs. Let go when destroyed. GUI thread only.
class WatchedEndpoint {
public:
    // owner: the context of the connections (outlives this).
    WatchedEndpoint(QObject* owner, std::function<void()> changed,
                    std::function<void()> released = {});
    ~WatchedEndpoint();
    WatchedEndpoint(const WatchedEndpoint&) = delete;
    WatchedEndpoint& operator=(const WatchedEndpoint&) = delete;

    void watch(Models::Resource* endpoint);
    Models::Resource* endpoint() const { return m_endpoint; }

private:
    QObject* const m_owner;
    const std::function<void()> m_changed;
    const std::function<void()> m_released;
    Models::Resource* m_endpoint = nullptr;
    QMetaObject::Connection m_status, m_gone;
};

class ScrollAreaHintChildSize;

// What a device is, from the screens its address names.
enum ENDPOINT_TYPE : uint32_t {
    ENDPOINT_TYPE_PHONE = 0,
    ENDPOINT_TYPE_SINGLE_SCREEN = 1,
    ENDPOINT_TYPE_DUAL_SCREEN = 2,
};

// The type of device (its number of screens; 0 for none).
uint32_t endpointType(ClientCore::Models::Resource* device);
// The device's display text: its address, or the models' stand-in name.
QString endpointDisplayText(ClientCore::Models::Resource* device);
// The adapter's core resource (null for none).
ClientCore::Models::Resource* coreResource(Models::Resource* device);
// Registers the library's pictures (once; before the first is loaded).
void initialiseEquipmentPictures();

// One device: icon by type, display text, and a delete button. A left
// release inside the row after a press on it picks the device.
class DeviceListEntry : public ListDialogItemWithButton {
    Q_OBJECT

public:
    DeviceListEntry(Models::Resource* device, bool sidebarStyle, QWidget* parent = nullptr);
    ~DeviceListEntry() override;
    Models::Resource* device() const { return m_device; }
    QPushButton* deleteButton() const { return m_delete; }
    QString iconPath() const { return m_iconPath; }
    // The device's whole display text (the row may show it shortened).
    QString displayText() const { return m_displayText; }

signals:
    void clicked(Models::Resource* endpoint);
    void resourceInfoChanged(Models::Resource* endpoint);

public slots:
    // The active endpoint is cleared first when it is this device; then the
    // service is asked to delete it (the row goes with the list's removal).
    void deletePressed();
    void refreshInfo();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Models::Resource* m_device;  // referenced for the row's life
    const bool m_sidebarStyle;
    bool m_pressed = false;
    QPushButton* m_delete;
    QString m_iconPath;
    QString m_displayText;
};

// The address field: a line edit, a busy spinner while a device is active or
// being connected, and a clear button while there is text to clear.
class DevicesListTextField : public SolidBackgroundWidget {
    Q_OBJECT

public:
    static constexpr int kFrames = 9;
    static constexpr int kFrameMs = 125;

    explicit DevicesListTextField(bool sidebarStyle, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return m_edit; }
    QLabel* spinnerLabel() const { return m_spinner; }
    QPushButton* clearButton() const { return m_clear; }
    int spinnerFrame() const { return m_frame; }
    bool spinnerRunning() const { return m_timer.isActive(); }
    // The line edit shows text, disabled, with the spinner running.
    void showConnecting(const QString& text);

signals:
    void returnPressed();
    void textChanged(QString text);

public slots:
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint);
    void textChangedInternal(QString text);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void startSpinner();

    QLineEdit* m_edit;
    QLabel* m_spinner;
    QPushButton* m_clear;
    QPixmap m_frames[kFrames];
    int m_frame = 0;
    QBasicTimer m_timer;
};

class DevicesList : public QWidget, public ClientCore::Models::ServerObjectListEnumerator {
    Q_OBJECT

public:
    enum Kind { KIND_VIDEO_SYSTEMS = 0, KIND_PHONES = 1, KIND_LIST_ONLY = 2 };

    DevicesList(bool sidebarStyle, int kind, QWidget* parent = nullptr);
    ~DevicesList() override;
    // The enumerator's visit: as resourceAdded.
    void visit(ClientCore::Models::ServerObject* object) override;

    int kind() const { return m_kind; }
    bool isConnecting() const { return m_connecting; }
    DevicesListTextField* textField() const { return m_field; }
    QPushButton* connectButton() const { return m_button; }
    // The rows in their layout order (top first).
    std::vector<DeviceListEntry*> rows() const;
    DeviceListEntry* entryFor(Models::Resource* device) const;

signals:
    void entryClicked(Models::Resource* endpoint);
    void sizeChanged();

public slots:
    void resourceAdded(ClientCore::Models::ServerObject* resource);
    void resourceRemoved(ClientCore::Models::ServerObject* resource);
    void entryClickedSlot(Models::Resource* endpoint);
    // Cancel while connecting or with an active endpoint; otherwise add (or
    // find) the device the field names and connect it.
    void buttonPressed();
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint);
    void endpointStateChanged(bool) {}
    void filterResourceList(QString text);
    void moveResourceWidget(Models::Resource* resource);

private:
    bool listed(ClientCore::Models::Resource* device) const;
    // Connecting hides the rows of a list with a button only.
    bool rowsHidden() const { return m_connecting && m_button; }
    // Inserts row after the last row whose device sorts before its own.
    void insertSorted(DeviceListEntry* row);
    void setConnecting(bool connecting);
    void resized();

    const bool m_sidebarStyle;
    const int m_kind;
    bool m_connecting = false;
    DevicesListTextField* m_field = nullptr;
    QPushButton* m_button = nullptr;
    WatchedEndpoint m_watched;  // the active endpoint
    ScrollAreaHintChildSize* m_scroll;
    SolidBackgroundWidget* m_content;
    QVBoxLayout* m_rows;
    std::map<Models::Resource*, DeviceListEntry*> m_entries;
};

}  // namespace Ui
}  // namespace Desko
