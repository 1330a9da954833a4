/*
 * Builds the pages and rows from which the connect-device panel is assembled, and keeps them in
 * step with the active endpoint. The screen selection, the disconnect widget and ConnectDevice
 * each read that endpoint once while being constructed and then follow
 * signalActiveEndpointChanged, so disconnecting only changes the models and the pages follow from
 * the signal. ConnectDevice also watches the endpoint's connection, and both paths end in
 * chooseLayout, which picks the page.
 */
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"

#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/share_menu.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

bool endpointConnected(Models::Resource* endpoint) {
    Core::Resource* core = coreResource(endpoint);
    return core && core->isConnected();
}

}  // namespace

// ---- StackedLayoutHintVisibleSize ----------------------------------------------------

QSize StackedLayoutHintVisibleSize::sizeHint() const {
    // QStackedLayout's own hint covers the largest of its pages, which would keep the panel as
    // tall as its tallest page. This one follows the page shown, so a change of page has to be
    // followed by updateGeometry.
    if (QWidget* page = currentWidget()) return page->sizeHint();
    return QSize(-1, -1);
}

// ---- VerticalRadioButton -------------------------------------------------------------

VerticalRadioButton::VerticalRadioButton(uint32_t type, QWidget* parent)
    : QToolButton(parent), m_type(type) {
    // Has to come before the pictures below are loaded, since a QPixmap made from an unregistered
    // resource path is null.
    initialiseEquipmentPictures();
    const bool single = type == ENDPOINT_TYPE_SINGLE_SCREEN;
    m_text = single ? tr("lan_tcequip_single_screen") : tr("lan_tcequip_dual_screen");
    const QString base =
        single ? QStringLiteral(":/single-dual-single") : QStringLiteral(":/single-dual-dual");
    m_normal = QPixmap(base + QStringLiteral("-normal.png"));
    m_active = QPixmap(base + QStringLiteral("-active.png"));
    // Checkable so that setChecked takes effect. mousePressEvent does not pass the press on to
    // QToolButton, so a click does not toggle the button by itself.
    setCheckable(true);
    setAccessibleName(m_text);
}

QSize VerticalRadioButton::sizeHint() const {
    return QSize(80, 60);
}

void VerticalRadioButton::mousePressEvent(QMouseEvent* event) {
    // Only the owner checks the button, from the device's answer.
    event->accept();
    emit buttonPressed(m_type);
}

void VerticalRadioButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& picture = isChecked() ? m_active : m_normal;
    painter.drawPixmap(QRect(0, 0, 79, 32), picture);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(isChecked() ? QColor(52, 214, 255) : QColor(180, 183, 187));
    painter.drawText(QRect(QPoint(0, 40), QPoint(79, 59)), Qt::AlignCenter, m_text);
}

// ---- ScreenSelectionWidget -----------------------------------------------------------

ScreenSelectionWidget::ScreenSelectionWidget(QWidget* parent) : SolidBackgroundWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 24, 0, 0);
    row->setSpacing(0);
    m_single = new VerticalRadioButton(ENDPOINT_TYPE_SINGLE_SCREEN, this);
    m_dual = new VerticalRadioButton(ENDPOINT_TYPE_DUAL_SCREEN, this);
    row->addStretch();
    row->addWidget(m_single, 1, Qt::AlignTop);
    row->addStretch();
    row->addWidget(m_dual, 1, Qt::AlignTop);
    row->addStretch();
    for (VerticalRadioButton* button : {m_single, m_dual})
        connect(button, &VerticalRadioButton::buttonPressed, this,
                &ScreenSelectionWidget::buttonPressed);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &ScreenSelectionWidget::endpointChanged);
    endpointChanged(Models::getActiveEndpoint());
}

ScreenSelectionWidget::~ScreenSelectionWidget() {
    forgetEndpoint();
}

void ScreenSelectionWidget::forgetEndpoint() {
    if (!m_endpoint) return;
    // The connections go first, so that no signal of the endpoint arrives here once the reference
    // is given back. Clearing the pointer makes a second call, from the destructor after
    // signalReleased for instance, do nothing.
    disconnect(m_endpoint, nullptr, this, nullptr);
    m_endpoint->release(this, __FILE__, __LINE__);
    m_endpoint = nullptr;
}

void ScreenSelectionWidget::checkFrom(uint32_t type) {
    // A phone, type 0, matches neither button and leaves both unchecked.
    m_single->setChecked(type == ENDPOINT_TYPE_SINGLE_SCREEN);
    m_dual->setChecked(type == ENDPOINT_TYPE_DUAL_SCREEN);
}

void ScreenSelectionWidget::buttonPressed(uint32_t type) {
    Core::Resource* core = coreResource(m_endpoint);
    if (!core) return;
    // Already so (or already asked for): nothing to send.
    VerticalRadioButton* button = type == ENDPOINT_TYPE_DUAL_SCREEN ? m_dual : m_single;
    if (endpointType(core) == type || button->isChecked()) return;
    // On a single-screen device a press on the dual button sends "screens" = "2" and checks the
    // button at once, so a second press before the device answers stops at isChecked above.
    // infoChanged later sets the marks from the type the device then has.
    core->modify("screens", type == ENDPOINT_TYPE_DUAL_SCREEN ? "2" : "1");
    checkFrom(type);
}

void ScreenSelectionWidget::endpointChanged(Core::ServerObject* endpoint) {
    forgetEndpoint();
    m_endpoint = Models::resourceAdapter(endpoint);
    if (m_endpoint) {
        m_endpoint->reference(this, __FILE__, __LINE__);
        connect(m_endpoint, &Models::Resource::signalInfoChanged, this,
                &ScreenSelectionWidget::infoChanged);
        connect(m_endpoint, &Models::Resource::signalReleased, this,
                &ScreenSelectionWidget::forgetEndpoint);
        infoChanged();
    }
    update();
}

// Reads the type from the models' active endpoint, not from m_endpoint. With no active endpoint,
// or one that is not a resource, the marks stay as they are.
void ScreenSelectionWidget::infoChanged() {
    if (Core::Resource* core = dynamic_cast<Core::Resource*>(Models::getActiveEndpoint()))
        checkFrom(endpointType(core));
}

// ---- DisconnectDeviceWidget ----------------------------------------------------------

DisconnectDeviceWidget::DisconnectDeviceWidget(bool inSidebar, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    const int margin = inSidebar ? 12 : 8;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(8);
    m_label = new QLabel(this);
    // The text may be a device's address, so it must not be taken for markup, which QLabel would
    // otherwise detect by itself.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    column->addWidget(m_label, 1);
    m_button = new QPushButton(tr("lan_tcequip_disconnect"), this);
    m_button->setFixedHeight(32);
    m_button->setObjectName(inSidebar ? QStringLiteral("settingsButton")
                                      : QStringLiteral("greyButton"));
    column->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &DisconnectDeviceWidget::buttonPressed);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &DisconnectDeviceWidget::endpointChanged);
    endpointChanged(Models::getActiveEndpoint());
}

void DisconnectDeviceWidget::endpointChanged(Core::ServerObject* endpoint) {
    m_label->setText(endpointDisplayText(dynamic_cast<Core::Resource*>(endpoint)));
}

void DisconnectDeviceWidget::buttonPressed() {
    // Nothing is hidden here: ConnectDevice::chooseLayout does that when the change of active
    // endpoint is signalled.
    Models::setActiveEndpoint(nullptr);
}

// ---- ConnectDevice -------------------------------------------------------------------

ConnectDevice::ConnectDevice(int kind, bool inSidebar, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_inSidebar(inSidebar),
      m_watched(
          this, [this] { endpointConnectionStatusChanged(); }, [this] { chooseLayout(nullptr); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new StackedLayoutHintVisibleSize;
    column->addLayout(m_pages, 1);
    m_list = new DevicesList(
        inSidebar, kind == 1 ? DevicesList::KIND_VIDEO_SYSTEMS : DevicesList::KIND_PHONES, this);
    connect(m_list, &DevicesList::entryClicked, this, &ConnectDevice::entryClicked);
    connect(m_list, &DevicesList::sizeChanged, this, &ConnectDevice::sizeChanged);
    // The pages are added in the order of the Page enum, as setCurrentIndex uses its values: list
    // 0, empty 1, screens 2, share 3. The phone page stops at 1, and chooseLayout tests m_screens
    // and m_share before it goes further.
    m_pages->addWidget(m_list);
    m_pages->addWidget(new QWidget(this));
    if (kind == 1) {
        m_screens = new ScreenSelectionWidget(this);
        m_pages->addWidget(m_screens);
        m_share = new ShareMenu(true, true, this);
        m_pages->addWidget(m_share);
    }
    m_disconnect = new DisconnectDeviceWidget(inSidebar, this);
    m_disconnect->hide();
    column->addWidget(m_disconnect);
    Core::ServerObject* active = Models::getActiveEndpoint();
    m_watched.watch(Models::resourceAdapter(active));
    chooseLayout(active);
    // The screen selection and the disconnect widget connected to this signal in their own
    // constructors, and Qt runs slots in the order of connection, so they already hold the new
    // endpoint when chooseLayout shows them.
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &ConnectDevice::chooseLayout);
}

ConnectDevice::~ConnectDevice() = default;

QString ConnectDevice::title() const {
    if (m_pages->currentIndex() == PAGE_SHARE) return tr("lan_tcequip_share_screen_title");
    return m_kind == 1 ? tr("lan_tcequip_video_system") : tr("lan_tcequip_phone");
}

void ConnectDevice::endpointConnectionStatusChanged() {
    chooseLayout(coreResource(m_watched.endpoint()));
}

// The endpoint's kind plays no part: with a device connected, both device pages leave their lists,
// and ConnectDeviceBody decides which page is seen. The video page then goes to 2 in a call, and
// outside one to 3 if the share menu is not empty; the phone page, which has neither widget, goes
// to 1. No endpoint, or one still connecting, gives the list. The page is set before requestTitle
// because title() depends on it.
void ConnectDevice::chooseLayout(Core::ServerObject* activeEndpoint) {
    Models::Resource* endpoint = Models::resourceAdapter(activeEndpoint);
    // An endpoint that is not connected yet is watched too, so that its connecting brings control
    // back here through endpointConnectionStatusChanged.
    m_watched.watch(endpoint);
    if (endpoint && endpointConnected(endpoint)) {
        if (m_screens && Models::getActiveCall()) {
            m_pages->setCurrentIndex(PAGE_SCREENS);
        } else if (m_share && !m_share->isEmpty()) {
            m_pages->setCurrentIndex(PAGE_SHARE);
        } else {
            m_pages->setCurrentIndex(PAGE_EMPTY);
        }
        m_disconnect->show();
    } else {
        m_pages->setCurrentIndex(PAGE_LIST);
        m_disconnect->hide();
    }
    emit requestTitle(this, title());
    updateGeometry();
}

// ---- ConnectDeviceOptionEntry --------------------------------------------------------

ConnectDeviceOptionEntry::ConnectDeviceOptionEntry(bool inSidebar, const QString& text,
                                                   const QString& iconPath, int option,
                                                   QWidget* parent)
    : CheckableListDialogItem(iconPath, text, QString(), parent), m_option(option) {
    setCheckable(false);
    setMinimumHeight(inSidebar ? 56 : 44);
    if (inSidebar) setObjectName(QStringLiteral("sidebarItem"));
}

bool ConnectDeviceOptionEntry::isChecked() const {
    // There is no flag behind the mark: a row is checked while its check label holds a picture.
    return !checkLabel()->pixmap(Qt::ReturnByValue).isNull();
}

void ConnectDeviceOptionEntry::mouseReleaseEvent(QMouseEvent* event) {
    // The choice may replace the panel: the row is left alone afterwards.
    QPointer<ConnectDeviceOptionEntry> guard(this);
    CheckableListDialogItem::mouseReleaseEvent(event);
    if (guard && event->button() == Qt::LeftButton) emit optionChosen(m_option);
}

}  // namespace Ui
}  // namespace Desko
