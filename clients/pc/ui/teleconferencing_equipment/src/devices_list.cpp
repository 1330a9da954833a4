/*
 * Shows the teleconferencing devices known to the models as rows that can be picked, filtered and
 * deleted, and lets the user type an address that is not listed yet. The models' endpoint list
 * feeds the rows, first by enumeration and then by its added and removed signals, and each row
 * holds a reference on its device while it lives. A picked row and a typed address leave the list
 * the same way, through entryClicked; whoever receives it decides what to do with the device.
 * Changes of the active endpoint come back from the models and switch the text field, button and
 * rows between choosing and connecting. Core objects are read under a TreeLock.
 */
#include "clients/pc/ui/teleconferencing_equipment/devices_list.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <string>

#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/share_menu.h"

// The pictures are compiled into this library (a static one): its
// initialiser is linked in only when referenced.
static void registerEquipmentPictures() {
    // The macro declares the initialiser it calls, so it has to be expanded outside any namespace.
    // Inside Desko::Ui it would refer to a function that does not exist, and linking would fail.
    Q_INIT_RESOURCE(desko_ui_teleconferencing_equipment);
}

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// What the models' name and address buffers hold.
constexpr size_t kTextBytes = 256;

}  // namespace

// The type is the device's screen count, which is what the ENDPOINT_TYPE constants are compared
// with. A null device, or one without user models, counts as a phone.
uint32_t endpointType(Core::Resource* device) {
    Core::UserModels* user = device ? device->getUserModels() : nullptr;
    if (!user) return ENDPOINT_TYPE_PHONE;
    char uri[kTextBytes];
    uint32_t screens = 0;
    // Held until the return. The address itself is not used: getUri hands over the screen count
    // along with it.
    Core::TreeLock tree(*user);
    device->getUri(uri, sizeof uri, &screens);
    return screens;
}

// Gives an empty string for a null device or one without user models, so callers can pass on the
// result of a failed cast.
QString endpointDisplayText(Core::Resource* device) {
    Core::UserModels* user = device ? device->getUserModels() : nullptr;
    if (!user) return QString();
    // Zero-filled, so the text is simply empty if getName writes nothing.
    char name[kTextBytes + 1] = {};
    {
        // The inner block ends the lock once the name is in the local buffer; the conversion to
        // QString needs no model access.
        Core::TreeLock tree(*user);
        device->getName(name, sizeof name);
    }
    return QString::fromStdString(Core::cutUtf8(name, kTextBytes));
}

// Crosses from the adapter the widgets hold to the core object behind it. The result is null for a
// null pointer or an object that is no core resource, and callers test for that.
Core::Resource* coreResource(Models::Resource* device) {
    return dynamic_cast<Core::Resource*>(device);
}

// The static local runs the registration on the first call only, so every row and text field can
// call this from its constructor at almost no cost.
void initialiseEquipmentPictures() {
    static const bool registered = [] {
        registerEquipmentPictures();
        return true;
    }();
    (void)registered;
}

// ---- DeviceListEntry -----------------------------------------------------------------

DeviceListEntry::DeviceListEntry(Models::Resource* device, bool sidebarStyle, QWidget* parent)
    : ListDialogItemWithButton(QString(), QString(), QString(), parent),
      m_device(device),
      m_sidebarStyle(sidebarStyle) {
    // Comes before anything loads a picture: the delete button below already takes its icon from
    // the registered resources.
    initialiseEquipmentPictures();
    // Paired with the release in the destructor, under the same owner pointer. The device must not
    // be null.
    m_device->reference(this, __FILE__, __LINE__);
    setCheckable(false);
    // A label left to guess the format would render a device name containing markup as rich text.
    m_title->setTextFormat(Qt::PlainText);
    if (sidebarStyle) {
        m_row->setContentsMargins(8, 12, 16, 12);
        setMinimumSize(270, 56);
        // Also the width refreshInfo shortens the text to, so it must be set before the call at
        // the end of this constructor.
        m_title->setMaximumWidth(180);
        setObjectName(QStringLiteral("sidebarItem"));
    } else {
        m_row->setContentsMargins(8, 6, 16, 6);
        setMinimumSize(240, 44);
        m_title->setMaximumWidth(140);
    }
    m_delete = addButton(
        sidebarStyle ? QStringLiteral(":/clear-white.png") : QStringLiteral(":/clear.png"),
        QString(), QString(), QSize(32, 32), QSize(14, 14));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    connect(m_delete, &QPushButton::clicked, this, &DeviceListEntry::deletePressed);
    // Called before the list has connected to resourceInfoChanged, so this first fill does not ask
    // for a row to be moved that is not in the layout yet.
    refreshInfo();
    connect(m_device, &Models::Resource::signalInfoChanged, this, &DeviceListEntry::refreshInfo);
}

DeviceListEntry::~DeviceListEntry() {
    // Gives back the reference taken in the constructor; until then the device pointer stays
    // usable in every slot of the row.
    m_device->release(this, __FILE__, __LINE__);
}

// Runs once at construction and again on each signalInfoChanged, rebuilding icon, text and tool
// tip from the core object.
void DeviceListEntry::refreshInfo() {
    Core::Resource* core = coreResource(m_device);
    const uint32_t type = endpointType(core);
    if (type == ENDPOINT_TYPE_PHONE) {
        m_iconPath = m_sidebarStyle ? QStringLiteral(":/devices-phone-normal.png")
                                    : QStringLiteral(":/devices-list-phone.png");
    } else if (type == ENDPOINT_TYPE_SINGLE_SCREEN || type == ENDPOINT_TYPE_DUAL_SCREEN) {
        m_iconPath = m_sidebarStyle ? QStringLiteral(":/devices-video-system-normal.png")
                                    : QStringLiteral(":/devices-list-videosystem.png");
    }
    // A screen count that matches none of the known types leaves the path as it was. On a first
    // call that is empty, and no icon is set.
    if (!m_iconPath.isEmpty()) setIconPath(m_iconPath);
    // A long address ends in an ellipsis; the whole of it is the tool tip.
    m_displayText = endpointDisplayText(core);
    // Measured against the maximum width, 180 in the sidebar and 140 otherwise, because the
    // current width is not settled until the row has been laid out.
    setText(
        m_title->fontMetrics().elidedText(m_displayText, Qt::ElideRight, m_title->maximumWidth()));
    setToolTip(m_displayText);
    // A new name can change the sort position, so DevicesList answers this by taking the row out
    // and inserting it again.
    emit resourceInfoChanged(m_device);
}

// Only asks the models for the deletion. The row itself goes later, when the list hears that the
// device was removed or released.
void DeviceListEntry::deletePressed() {
    Core::Resource* core = coreResource(m_device);
    if (!core) return;
    // The active endpoint is cleared first, so that the device is no longer in use when its
    // deletion is requested.
    if (Models::getActiveEndpoint() == core) Models::setActiveEndpoint(nullptr);
    core->requestDelete();
}

void DeviceListEntry::mousePressEvent(QMouseEvent* event) {
    // The row keeps its look: only the flag records the press.
    m_pressed = true;
    // The widget that took the press also receives the release, even if the pointer has left it by
    // then; hence the rectangle test in mouseReleaseEvent.
    event->accept();
}

// A click is a left-button release inside the row after a press on it. Dragging off the row before
// letting go picks nothing.
void DeviceListEntry::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed || !rect().contains(event->pos())) return;
    m_pressed = false;
    // Must stay the last statement: a receiver may close the drop-down and destroy this row with
    // it, so no member may be touched afterwards.
    emit clicked(m_device);
}

// ---- DevicesListTextField ------------------------------------------------------------

DevicesListTextField::DevicesListTextField(bool sidebarStyle, QWidget* parent)
    : SolidBackgroundWidget(parent) {
    initialiseEquipmentPictures();
    auto* row = new QHBoxLayout(this);
    m_edit = new QLineEdit(this);
    m_edit->setMinimumHeight(20);
    row->addWidget(m_edit);
    m_spinner = new QLabel(this);
    m_spinner->setObjectName(QStringLiteral("spinnerLabel"));
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_clear = new QPushButton(this);
    m_clear->setIcon(
        QIcon(sidebarStyle ? QStringLiteral(":/clear-white.png") : QStringLiteral(":/clear.png")));
    m_clear->setIconSize(QSize(20, 20));
    m_clear->setFixedHeight(20);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_clear->hide();
    row->addWidget(m_clear);
    // Clearing comes back through textChanged, so the same path hides this button and resets the
    // list's filter.
    connect(m_clear, &QPushButton::clicked, m_edit, &QLineEdit::clear);
    connect(m_edit, &QLineEdit::textChanged, this, &DevicesListTextField::textChangedInternal);
    connect(m_edit, &QLineEdit::returnPressed, this, &DevicesListTextField::returnPressed);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &DevicesListTextField::activeEndpointChanged);

    // On a display with a ratio of 2 the larger pictures are loaded and marked as such, so a frame
    // of 40 by 40 pixels, say, still takes up 20 by 20 in the layout.
    const bool doubled = qApp->devicePixelRatio() == 2.0;
    const QString base = sidebarStyle ? QStringLiteral(":/preloader-white-small-000%1")
                                      : QStringLiteral(":/preloader-black-small-000%1");
    // The picture names count from 1 while the array counts from 0: index 0 loads the file ending
    // in 0001.
    for (int i = 0; i < kFrames; ++i) {
        m_frames[i] = QPixmap(base.arg(i + 1) +
                              (doubled ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
        if (doubled) m_frames[i].setDevicePixelRatio(2.0);
    }
}

// Runs for typed text and for text set by the code, as QLineEdit::textChanged reports both. The
// clear button needs some text and no spinner; isHidden is asked because isVisible would also be
// false while the parent is not on screen.
void DevicesListTextField::textChangedInternal(QString text) {
    m_clear->setVisible(!text.isEmpty() && m_spinner->isHidden());
    emit textChanged(text);
}

void DevicesListTextField::startSpinner() {
    m_frame = 0;
    m_spinner->setPixmap(m_frames[0]);
    // Starting a running timer restarts it, so showConnecting followed by activeEndpointChanged
    // still leaves a single timer and an animation that begins at its first frame.
    m_timer.start(kFrameMs, Qt::CoarseTimer, this);
}

// With an endpoint the field becomes a disabled display of its name with a spinner; with null it
// is an empty input again. DevicesList also calls it directly with null to undo showConnecting.
void DevicesListTextField::activeEndpointChanged(Core::ServerObject* endpoint) {
    auto* device = dynamic_cast<Core::Resource*>(endpoint);
    m_edit->setEnabled(!device);
    // Set before the text changes below: textChangedInternal looks at the spinner and would
    // otherwise bring up the clear button.
    m_spinner->setVisible(device != nullptr);
    m_clear->setVisible(!device && !m_edit->text().isEmpty());
    if (device) {
        startSpinner();
        m_edit->setText(endpointDisplayText(device));
        // Keeps the beginning of a long address in view instead of its end.
        m_edit->setCursorPosition(0);
    } else {
        m_timer.stop();
        m_edit->clear();
    }
}

// Puts the field in its connecting look for a device that has been picked but is not active yet.
void DevicesListTextField::showConnecting(const QString& text) {
    m_edit->setText(text);
    m_edit->setCursorPosition(0);
    m_edit->setEnabled(false);
    // The setText above may have shown this button, because the spinner was still hidden when
    // textChangedInternal ran.
    m_clear->hide();
    m_spinner->show();
    startSpinner();
}

// Advances the spinner by one picture, returning to frame 0 after the last. Ticks of other timers
// go to the base class.
void DevicesListTextField::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) {
        SolidBackgroundWidget::timerEvent(event);
        return;
    }
    m_frame = (m_frame + 1) % kFrames;
    m_spinner->setPixmap(m_frames[m_frame]);
}

// ---- DevicesList ---------------------------------------------------------------------

DevicesList::DevicesList(bool sidebarStyle, int kind, QWidget* parent)
    : QWidget(parent), m_sidebarStyle(sidebarStyle), m_kind(kind), m_watched(this, {}) {
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    setMinimumWidth(sidebarStyle ? 270 : 240);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(8);
    inner->setContentsMargins(12, 12, 12, 12);
    outer->addLayout(inner);
    // A KIND_LIST_ONLY list has neither field nor button, so m_field and m_button have to be
    // tested before use in the other methods.
    if (kind != KIND_LIST_ONLY) {
        m_field = new DevicesListTextField(sidebarStyle, this);
        m_field->setObjectName(sidebarStyle ? QStringLiteral("inSidebar")
                                            : QStringLiteral("inDropdown"));
        m_field->lineEdit()->setPlaceholderText(kind == KIND_VIDEO_SYSTEMS
                                                    ? tr("lan_tcequip_type_video_address")
                                                    : tr("lan_tcequip_type_phone_number"));
        inner->addWidget(m_field);
        m_button = new QPushButton(this);
        m_button->setFixedHeight(32);
        m_button->setObjectName(sidebarStyle ? QStringLiteral("settingsButton")
                                             : QStringLiteral("greyButton"));
        inner->addWidget(m_button);
        connect(m_field, &DevicesListTextField::returnPressed, this, &DevicesList::buttonPressed);
        connect(m_button, &QPushButton::clicked, this, &DevicesList::buttonPressed);
        connect(m_field, &DevicesListTextField::textChanged, this,
                &DevicesList::filterResourceList);
    }
    m_scroll = new ScrollAreaHintChildSize(false, this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    outer->addWidget(m_scroll, 1000);
    outer->addStretch(1);
    m_content = new SolidBackgroundWidget(m_scroll);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The closing stretch pushes the rows to the top. It is a layout item without a widget, which
    // is why rows() casts each item and skips what is no row.
    m_rows->addStretch();
    m_scroll->setWidget(m_content);

    // Enumeration calls visit for the devices already known; the signals cover later ones. A
    // device reported both ways still gets one row, as resourceAdded checks m_entries.
    if (Models::ResourceList* endpoints = Models::getEndpointList()) {
        endpoints->enumerate(this);
        connect(endpoints, &Models::ResourceList::signalResourceAdded, this,
                &DevicesList::resourceAdded);
        connect(endpoints, &Models::ResourceList::signalResourceRemoved, this,
                &DevicesList::resourceRemoved);
    }
    // The signal tells only of later changes, so the present state is applied by hand. This also
    // gives the button its first text, which setConnecting chooses.
    activeEndpointChanged(Models::getActiveEndpoint());
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &DevicesList::activeEndpointChanged);
}

DevicesList::~DevicesList() = default;

void DevicesList::visit(Core::ServerObject* object) {
    resourceAdded(object);
}

// Decides which devices get a row: KIND_LIST_ONLY takes them all, KIND_VIDEO_SYSTEMS those with
// one or two screens, and the remaining kind takes phones.
bool DevicesList::listed(Core::Resource* device) const {
    if (m_kind == KIND_LIST_ONLY) return true;
    const uint32_t type = endpointType(device);
    if (m_kind == KIND_VIDEO_SYSTEMS)
        return type == ENDPOINT_TYPE_SINGLE_SCREEN || type == ENDPOINT_TYPE_DUAL_SCREEN;
    return type == ENDPOINT_TYPE_PHONE;
}

void DevicesList::resourceAdded(Core::ServerObject* resource) {
    auto* core = dynamic_cast<Core::Resource*>(resource);
    Models::Resource* device = Models::resourceAdapter(resource);
    // Needs both faces of the device: the core object for sorting and filtering, the adapter as
    // key and signal source. A device that already has a row is ignored.
    if (core && device && !m_entries.count(device) && listed(core)) {
        auto* row = new DeviceListEntry(device, m_sidebarStyle, m_content);
        connect(row, &DeviceListEntry::clicked, this, &DevicesList::entryClickedSlot);
        connect(row, &DeviceListEntry::resourceInfoChanged, this, &DevicesList::moveResourceWidget);
        // A device the models give up goes with its row.
        connect(device, &Models::Resource::signalReleased, this,
                [this, device] { resourceRemoved(coreResource(device)); });
        insertSorted(row);
        m_entries[device] = row;
        row->setVisible(!rowsHidden());
    }
    resized();
}

// Reads the rows from the layout, hence in the order shown. m_entries is keyed by device and says
// nothing about position.
std::vector<DeviceListEntry*> DevicesList::rows() const {
    std::vector<DeviceListEntry*> out;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = qobject_cast<DeviceListEntry*>(m_rows->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

DeviceListEntry* DevicesList::entryFor(Models::Resource* device) const {
    auto found = m_entries.find(device);
    return found == m_entries.end() ? nullptr : found->second;
}

// Searches from the bottom for the last row that sorts before the new one and inserts right after
// it. With A, C and D standing, B passes D and C, stops at A in position 0 and goes to position 1.
// If no row sorts before it, or its models cannot be reached, it goes to the top. The row must not
// be in the layout already.
void DevicesList::insertSorted(DeviceListEntry* row) {
    Core::Resource* core = coreResource(row->device());
    Core::UserModels* user = core ? core->getUserModels() : nullptr;
    int at = 0;
    if (user) {
        const std::vector<DeviceListEntry*> standing = rows();
        Core::TreeLock tree(*user);
        for (int i = static_cast<int>(standing.size()) - 1; i >= 0; --i) {
            Core::Resource* other = coreResource(standing[i]->device());
            if (other && other->compare(*core) < 0) {
                at = m_rows->indexOf(standing[i]) + 1;
                break;
            }
        }
    }
    m_rows->insertWidget(at, row);
}

void DevicesList::moveResourceWidget(Models::Resource* resource) {
    DeviceListEntry* row = entryFor(resource);
    // A row that has not been placed yet is left alone; resourceAdded will insert it.
    if (!row || m_rows->indexOf(row) < 0) return;
    // Takes the row out of the layout without deleting it, so that insertSorted does not compare
    // the row with itself.
    m_rows->removeWidget(row);
    insertSorted(row);
}

// Reached from the list's removed signal and from the device's own signalReleased. Whichever comes
// second finds no entry and only reports the size again.
void DevicesList::resourceRemoved(Core::ServerObject* resource) {
    Models::Resource* device = Models::resourceAdapter(resource);
    auto found = m_entries.find(device);
    if (found != m_entries.end()) {
        DeviceListEntry* row = found->second;
        m_entries.erase(found);
        // Done before the row's destructor gives up its reference, so a release signal at that
        // point does not lead back here. It also keeps a device that is added again later from
        // having two handlers.
        disconnect(device, &Models::Resource::signalReleased, this, nullptr);
        m_rows->removeWidget(row);
        delete row;
    }
    resized();
}

// An empty text matches every row; otherwise the core object decides. Matching rows still stay
// hidden while rowsHidden says so.
void DevicesList::filterResourceList(QString text) {
    const QByteArray utf8 = text.toUtf8();
    for (auto& [device, row] : m_entries) {
        Core::Resource* core = coreResource(device);
        bool shown = utf8.isEmpty();
        if (!shown && core) {
            Core::TreeLock tree(*core->getUserModels());
            shown = core->matchesSearch(utf8.constData());
        }
        row->setVisible(shown && !rowsHidden());
    }
    resized();
}

void DevicesList::entryClickedSlot(Models::Resource* endpoint) {
    // The field is switched before the signal goes out, because the list may no longer exist
    // afterwards.
    if (m_field) m_field->showConnecting(endpointDisplayText(coreResource(endpoint)));
    // The pick may close the drop-down the list is in.
    QPointer<DevicesList> guard(this);
    emit entryClicked(endpoint);
    if (guard) setConnecting(true);
}

// The button and the return key share this slot. An active endpoint is cleared, a pick still
// pending frees the field, and otherwise the typed address is turned into a device and handed on
// like a picked row.
void DevicesList::buttonPressed() {
    if (Models::getActiveEndpoint()) {
        Models::setActiveEndpoint(nullptr);
    } else if (m_connecting) {
        // Cancelled before the device became active: the field is free again.
        if (m_field) m_field->activeEndpointChanged(nullptr);
    } else if (m_field) {
        const QString text = m_field->lineEdit()->text();
        const QByteArray name = text.trimmed().toUtf8();
        Core::UserModels* user = Models::getUserModels();
        // Nothing to add: an empty (or blank) address.
        if (name.isEmpty() || !user) return;
        Core::ResourceCreateRequest request;
        request.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        request.name = Core::cutUtf8(name.constData(), 255);
        // qstrncpy cuts an address longer than the buffer and still writes the terminating zero.
        qstrncpy(request.sip.uri, text.trimmed().toLatin1().constData(), sizeof request.sip.uri);
        // A typed address says nothing about screens, so the list's kind decides. The values
        // chosen are ones listed() accepts, which lets the new device appear in this same list.
        request.sip.numScreens =
            m_kind == KIND_VIDEO_SYSTEMS ? ENDPOINT_TYPE_SINGLE_SCREEN : ENDPOINT_TYPE_PHONE;
        Core::Resource* made = user->findOrCreateResource(request);
        Models::Resource* device = Models::resourceAdapter(made);
        // A refused add leaves the list as it was, the text kept to try again.
        if (!device) return;
        m_field->showConnecting(text);
        // As in entryClickedSlot, a receiver may destroy the list, and the code after the signal
        // still uses its members.
        QPointer<DevicesList> guard(this);
        emit entryClicked(device);
        if (!guard) return;
    }
    setConnecting(!m_connecting);
}

// Without a button only the flag changes: a KIND_LIST_ONLY list keeps its rows on show after a
// pick.
void DevicesList::setConnecting(bool connecting) {
    m_connecting = connecting;
    if (!m_button) return;
    // Leaving the state shows all rows again. After a cancel no filter is lost, since the field
    // was emptied just before.
    for (auto& entry : m_entries) entry.second->setVisible(!connecting);
    m_button->setText(connecting                     ? tr("lan_button_cancel")
                      : m_kind == KIND_VIDEO_SYSTEMS ? tr("lan_tcequip_connect_video")
                                                     : tr("lan_tcequip_connect_phone"));
    resized();
}

// Holds a reference and two connections on at most one endpoint at a time. Either callback may be
// empty, so each is tested before it is called.
WatchedEndpoint::WatchedEndpoint(QObject* owner, std::function<void()> changed,
                                 std::function<void()> released)
    : m_owner(owner), m_changed(std::move(changed)), m_released(std::move(released)) {}

// The connected lambdas capture this object, so they must be disconnected before it goes.
WatchedEndpoint::~WatchedEndpoint() {
    watch(nullptr);
}

// Watching the same endpoint again does nothing, which keeps the count at one reference. Otherwise
// the old endpoint is let go before the new one is taken; null just stops watching.
void WatchedEndpoint::watch(Models::Resource* endpoint) {
    if (endpoint == m_endpoint) return;
    if (m_endpoint) {
        // Disconnected before the release, so that giving up the reference cannot call back into
        // this object.
        QObject::disconnect(m_status);
        QObject::disconnect(m_gone);
        m_endpoint->release(this, __FILE__, __LINE__);
    }
    m_endpoint = endpoint;
    if (!endpoint) return;
    endpoint->reference(this, __FILE__, __LINE__);
    m_status = QObject::connect(endpoint, &Models::Resource::signalConnectionStatusChanged, m_owner,
                                [this] {
                                    if (m_changed) m_changed();
                                });
    m_gone = QObject::connect(endpoint, &Models::Resource::signalReleased, m_owner, [this] {
        // The endpoint is dropped before the callback runs, so m_released finds nothing watched
        // and may start watching another.
        watch(nullptr);
        if (m_released) m_released();
    });
}

void DevicesList::activeEndpointChanged(Core::ServerObject* endpoint) {
    Models::Resource* device = Models::resourceAdapter(endpoint);
    // Keeps the active endpoint referenced for as long as it is active; this list passed an empty
    // callback for status changes.
    m_watched.watch(device);
    if (m_button) setConnecting(device != nullptr);
    resized();
}

// updateGeometry makes the enclosing layout ask for the size hint again; the signal informs
// listeners outside that layout.
void DevicesList::resized() {
    updateGeometry();
    emit sizeChanged();
}

}  // namespace Ui
}  // namespace Desko
