/*
 * Holds the panel's body, which turns a click on a row, a device or a share source into one of two
 * results. In the sidebar a picked device becomes the active endpoint, and the body follows the
 * signal that comes back; other choices, and devices picked in a drop-down, leave as
 * CallParameters through choose. showEvent brings the page and the marks back in line with the
 * models each time the body appears. The makers at the end wire the two forms to plain callbacks.
 */
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/share_menu.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

constexpr uint32_t kPresentationOnly = 1;

bool presentingOnly() {
    MainWindow* window = getMainWindow();
    CallViewInterface* view = window ? window->inCallView() : nullptr;
    return view && view->participationMode() == kPresentationOnly;
}

VnManagementClientMessages::UserProfile permissions() {
    VnManagementClientMessages::UserProfile profile{};
    Models::getUserPermissions(&profile);
    return profile;
}

}  // namespace

// ---- ConnectDeviceBody ---------------------------------------------------------------

ConnectDeviceBody::ConnectDeviceBody(bool shareAllowed, bool inSidebar, bool devicesOnly,
                                     QWidget* parent)
    : QWidget(parent),
      m_shareAllowed(shareAllowed),
      m_inSidebar(inSidebar),
      m_devicesOnly(devicesOnly) {
    initialiseEquipmentPictures();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setMinimumWidth(inSidebar ? 270 : 240);
    m_title = new TitleWidget(tr("lan_tcequip_title"), inSidebar, this);
    m_title->setMinimumHeight(inSidebar ? 44 : 33);
    connect(m_title, &TitleWidget::backClicked, this, &ConnectDeviceBody::backButtonPressed);
    if (inSidebar) {
        setObjectName(QStringLiteral("inSidebar"));
        m_title->setObjectName(QStringLiteral("titleSidebar"));
        m_title->setBackButtonVisible(false);
    } else {
        setObjectName(QStringLiteral("inDropdown"));
        if (parent) {
            // The body renames the widget it is put in, so that style rules for that name apply.
            // Qt does not work the rules out again for a changed object name, hence the restyle.
            parent->setObjectName(QStringLiteral("connectDeviceMagicMenu"));
            restyle(parent);
        }
        m_title->setObjectName(QStringLiteral("titleMagicMenu"));
    }
    column->addWidget(m_title);
    m_pages = new StackedLayoutHintVisibleSize;
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->setSpacing(0);
    column->addLayout(m_pages);
    m_options = new QWidget(this);
    m_optionRows = new QVBoxLayout(m_options);
    m_optionRows->setContentsMargins(0, 0, 0, 0);
    m_optionRows->setSpacing(0);
    // Pages must be added in the order of the Page enum: options 0, then from makeDevicePages
    // video systems 1, phones 2 and share 3. With devicesOnly, page 0 is the only one.
    m_pages->addWidget(m_options);

    // The order of these calls is the order on screen, while m_rows is indexed by option: share is
    // the second row but sits at index 3.
    addOption(OPTION_THIS_COMPUTER, tr("lan_tcequip_this_computer"),
              QStringLiteral(":/devices-computer-normal.png"),
              QStringLiteral(":/devices-list-computer.png"));
    addOption(OPTION_SHARE,
              shareAllowed ? tr("lan_tcequip_share_screen") : tr("lan_tcequip_view_screen_share"),
              QStringLiteral(":/devices-computer-presentation-normal.png"),
              QStringLiteral(":/devices-list-computerpresentation.png"));
    if (inSidebar) {
        m_rows[OPTION_SHARE]->setVisible(Models::getActiveCall() != nullptr);
        connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveCallChanged,
                this, &ConnectDeviceBody::activeCallChanged);
    }
    if (devicesOnly) {
        m_list = new DevicesList(false, DevicesList::KIND_LIST_ONLY, m_options);
        m_optionRows->addWidget(m_list);
        connect(m_list, &DevicesList::entryClicked, this,
                &ConnectDeviceBody::deviceSelectedFromList);
    } else {
        makeDevicePages();
    }
    m_pages->setCurrentIndex(PAGE_OPTIONS);
    if (inSidebar) setCheckMarks();
    if (!devicesOnly) {
        // Its anyOptionsAvailable goes unheard, as nobody can have connected to the body yet;
        // makeConnectDeviceSidebar calls it again for that reason.
        checkOptionsAvailability();
        connect(Models::getModelEventHandler(),
                &Models::ModelEventHandler::signalUserProfileReceived, this,
                &ConnectDeviceBody::checkOptionsAvailability);
    }
    // Connected after the device pages have connected their chooseLayout, so they have already
    // picked their page when activeEndpointChanged runs. The title that showDevicePage reads
    // depends on this.
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &ConnectDeviceBody::activeEndpointChanged);
}

ConnectDeviceOptionEntry* ConnectDeviceBody::addOption(int option, const QString& text,
                                                       const QString& sidebarIcon,
                                                       const QString& dropDownIcon) {
    auto* row = new ConnectDeviceOptionEntry(
        m_inSidebar, text, m_inSidebar ? sidebarIcon : dropDownIcon, option, m_options);
    connect(row, &ConnectDeviceOptionEntry::optionChosen, this, &ConnectDeviceBody::optionSelected);
    m_optionRows->addWidget(row);
    m_rows[option] = row;
    return row;
}

void ConnectDeviceBody::makeDevicePages() {
    addOption(OPTION_VIDEO_SYSTEM, tr("lan_tcequip_use_video_system"),
              QStringLiteral(":/devices-video-system-normal.png"),
              QStringLiteral(":/devices-list-videosystem.png"));
    addOption(OPTION_PHONE, tr("lan_tcequip_use_phone"),
              QStringLiteral(":/devices-phone-normal.png"),
              QStringLiteral(":/devices-list-phone.png"));
    m_optionRows->addStretch();
    m_videoSystems = new ConnectDevice(1, m_inSidebar, this);
    m_phones = new ConnectDevice(2, m_inSidebar, this);
    for (ConnectDevice* page : {m_videoSystems, m_phones}) {
        page->setObjectName(m_inSidebar ? QStringLiteral("sidebar") : QStringLiteral("magicMenu"));
        connect(page, &ConnectDevice::requestTitle, this, &ConnectDeviceBody::titleRequested);
        connect(page, &ConnectDevice::entryClicked, this,
                &ConnectDeviceBody::deviceSelectedFromList);
        connect(page, &ConnectDevice::sizeChanged, this, &ConnectDeviceBody::sizeChanged);
        m_pages->addWidget(page);
    }
    // Only with this page can a source be picked in the body. Without it m_share stays null and
    // optionSelected hands the share choice straight back, with no source.
    if (m_shareAllowed) {
        m_share = new ShareMenu(false, false, this);
        connect(m_share, &ShareMenu::sourceSelected, this, &ConnectDeviceBody::sourceSelected);
        m_pages->addWidget(m_share);
    }
}

ConnectDeviceOptionEntry* ConnectDeviceBody::optionRow(int option) const {
    // Null for a number outside 0 to 3, and for the two device rows of a devices-only body, which
    // are not made.
    return option >= 0 && option < 4 ? m_rows[option] : nullptr;
}

ConnectDevice* ConnectDeviceBody::devicePage(int kind) const {
    return kind == 1 ? m_videoSystems : kind == 2 ? m_phones : nullptr;
}

QSize ConnectDeviceBody::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    if (m_inSidebar) return hint;
    // boundedTo takes the smaller value in each direction: a hint of 240 x 650 becomes 240 x 400,
    // so a long device list cannot make the drop-down ask for more than 400 pixels.
    return hint.boundedTo(QSize(999, 400));
}

void ConnectDeviceBody::setCheckMarks() {
    ConnectDeviceOptionEntry* share = m_rows[OPTION_SHARE];
    // One of the two rows gets the mark and the other loses it; the device rows are left alone.
    // The state is read from the call view's participation mode, not from the last click, so the
    // mark shows what the owner made of the choice.
    const bool presenting = share && presentingOnly();
    if (presenting) {
        share->check();
        m_rows[OPTION_THIS_COMPUTER]->uncheck();
    } else {
        m_rows[OPTION_THIS_COMPUTER]->check();
        if (share) share->uncheck();
    }
}

void ConnectDeviceBody::checkOptionsAvailability() {
    const VnManagementClientMessages::UserProfile profile = permissions();
    // Phones need both rights: with canUseExternalDevices alone the video row shows and the phone
    // row does not. During a call availability is reported as true even without rights, since the
    // share row can be used then.
    if (m_rows[OPTION_VIDEO_SYSTEM])
        m_rows[OPTION_VIDEO_SYSTEM]->setVisible(profile.canUseExternalDevices);
    if (m_rows[OPTION_PHONE])
        m_rows[OPTION_PHONE]->setVisible(profile.canUseExternalDevices && profile.canCallPhones);
    emit anyOptionsAvailable(profile.canUseExternalDevices || Models::getActiveCall() != nullptr);
}

void ConnectDeviceBody::activeCallChanged(Core::ServerObject* call, bool) {
    if (m_rows[OPTION_SHARE]) m_rows[OPTION_SHARE]->setVisible(call != nullptr);
    checkOptionsAvailability();
}

void ConnectDeviceBody::resized() {
    updateGeometry();
    emit sizeChanged();
}

void ConnectDeviceBody::choose(Models::Resource* endpoint, bool shareScreen,
                               Models::LocalVideoSource* source) {
    // Four combinations leave here: nothing set for this computer, shareScreen alone for the share
    // row without a share page, shareScreen with a source from the share menu, and an endpoint
    // alone for a device. The receiver may delete the body, so callers touch no member afterwards
    // without checking a guard.
    Models::CallParameters parameters;
    parameters.endpoint = endpoint;
    parameters.shareScreen = shareScreen;
    parameters.localVideoSource = source;
    emit resourceChosen(parameters);
}

void ConnectDeviceBody::showDevicePage(int page) {
    ConnectDevice* device = page == PAGE_VIDEO_SYSTEMS ? m_videoSystems : m_phones;
    if (!device) return;
    m_title->setTitle(device->title());
    m_pages->setCurrentIndex(page);
}

void ConnectDeviceBody::optionSelected(int choice) {
    // Emitting may close (and delete) a drop-down around the body.
    QPointer<ConnectDeviceBody> guard(this);
    if (choice == OPTION_THIS_COMPUTER) {
        choose(nullptr, false, nullptr);
    } else if (choice == OPTION_VIDEO_SYSTEM || choice == OPTION_PHONE) {
        showDevicePage(choice == OPTION_VIDEO_SYSTEM ? PAGE_VIDEO_SYSTEMS : PAGE_PHONES);
        if (m_inSidebar) m_title->setBackButtonVisible(true);
    } else if (choice == OPTION_SHARE) {
        if (m_share) {
            m_pages->setCurrentIndex(PAGE_SHARE);
            m_share->menuShown();
        } else {
            choose(nullptr, true, nullptr);
        }
    }
    if (!guard) return;
    setCheckMarks();
    resized();
}

void ConnectDeviceBody::sourceSelected(Models::LocalVideoSource* source) {
    QPointer<ConnectDeviceBody> guard(this);
    choose(nullptr, true, source);
    if (guard) setCheckMarks();
}

void ConnectDeviceBody::deviceSelectedFromList(Models::Resource* device) {
    if (m_inSidebar) {
        // No call parameters are sent here; the page changes when the new endpoint comes back
        // through activeEndpointChanged.
        Models::setActiveEndpoint(coreResource(device));
    } else {
        choose(device, false, nullptr);
    }
}

void ConnectDeviceBody::activeEndpointChanged(Core::ServerObject* endpoint) {
    if (!m_inSidebar) return;
    if (!endpoint) {
        QPointer<ConnectDeviceBody> guard(this);
        // Losing the device means going on with this computer, and the owner is told so. The page
        // stays: after a phone is disconnected on page 2 the body is still there, now showing the
        // phone list, so the back button returns. On the options page it stays hidden.
        choose(nullptr, false, nullptr);
        if (guard) m_title->setBackButtonVisible(m_pages->currentIndex() != PAGE_OPTIONS);
        return;
    }
    const uint32_t type = endpointType(dynamic_cast<Core::Resource*>(endpoint));
    if (type == ENDPOINT_TYPE_PHONE || type == ENDPOINT_TYPE_SINGLE_SCREEN ||
        type == ENDPOINT_TYPE_DUAL_SCREEN) {
        showDevicePage(type == ENDPOINT_TYPE_PHONE ? PAGE_PHONES : PAGE_VIDEO_SYSTEMS);
        setCheckMarks();
        resized();
    }
    // While a device is active the way out is to disconnect or cancel it, not to go back.
    m_title->setBackButtonVisible(false);
}

void ConnectDeviceBody::backButtonPressed() {
    m_pages->setCurrentIndex(PAGE_OPTIONS);
    m_title->setTitle(tr("lan_tcequip_title"));
    m_title->setBackButtonVisible(false);
    resized();
}

void ConnectDeviceBody::titleRequested(QWidget* widget, QString title) {
    // Both device pages ask for a title whenever the endpoint or its connection changes; only the
    // page in view may set it.
    if (widget && widget == m_pages->currentWidget()) m_title->setTitle(title);
}

void ConnectDeviceBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    auto* endpoint = dynamic_cast<Core::Resource*>(Models::getActiveEndpoint());
    // With no endpoint a reopened panel starts at the options again. An endpoint still connecting
    // matches neither branch, and the page stays as it was left.
    if (!endpoint) {
        m_title->setTitle(tr("lan_tcequip_title"));
        m_title->setBackButtonVisible(false);
        m_pages->setCurrentIndex(PAGE_OPTIONS);
        setCheckMarks();
    } else if (endpoint->isConnected() && !m_devicesOnly) {
        if (endpointType(endpoint) == ENDPOINT_TYPE_PHONE) {
            showDevicePage(PAGE_PHONES);
        } else {
            showDevicePage(PAGE_VIDEO_SYSTEMS);
            if (!Models::getActiveCall()) {
                // Outside a call the connected video system's page is there for sharing, so this
                // title replaces the one showDevicePage has just set.
                m_title->setTitle(tr("lan_tcequip_share_screen_title"));
                m_title->setBackButtonVisible(false);
                if (ShareMenu* share = m_videoSystems->shareMenu()) share->menuShown();
            }
        }
    }
    resized();
}

// ---- ConnectDeviceTopPanel -----------------------------------------------------------

ConnectDeviceTopPanel::ConnectDeviceTopPanel(bool shareAllowed, bool devicesOnly, QWidget* parent)
    : MagicMenuWidget(parent) {
    // Closing deletes the panel and the body in it, which is why the body guards itself around
    // choose.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Popup);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_body = new ConnectDeviceBody(shareAllowed, false, devicesOnly, this);
    column->addWidget(m_body);
    // Connected before trigger, and slots run in the order of connection, so the owner gets the
    // parameters before the menu acts on the choice.
    connect(m_body, &ConnectDeviceBody::resourceChosen, this,
            &ConnectDeviceTopPanel::resourceChosen);
    connect(m_body, &ConnectDeviceBody::resourceChosen, this, &ConnectDeviceTopPanel::trigger);
    connect(m_body, &ConnectDeviceBody::sizeChanged, this,
            &ConnectDeviceTopPanel::childSizeChanged);
}

QSize ConnectDeviceTopPanel::sizeHint() const {
    return m_body->sizeHint();
}

// ---- the program's makers --------------------------------------------------------------

QWidget* makeCallAlertMethodPanel(QWidget* parent,
                                  std::function<void(const Models::CallParameters&)> chosen) {
    auto* panel = new ConnectDeviceTopPanel(false, true, parent);
    QObject::connect(panel, &ConnectDeviceTopPanel::resourceChosen, panel,
                     [chosen](const Models::CallParameters& parameters) {
                         if (chosen) chosen(parameters);
                     });
    return panel;
}

QWidget* makeConnectDeviceSidebar(QWidget* parent,
                                  std::function<void(const Models::CallParameters&)> chosen,
                                  std::function<void(bool)> available) {
    auto* body = new ConnectDeviceBody(false, true, false, parent);
    QObject::connect(body, &ConnectDeviceBody::resourceChosen, body,
                     [chosen](const Models::CallParameters& parameters) {
                         if (chosen) chosen(parameters);
                     });
    QObject::connect(body, &ConnectDeviceBody::anyOptionsAvailable, body, [available](bool any) {
        if (available) available(any);
    });
    // Repeats the report the constructor sent before anyone was connected. It has to stay below
    // the connect, or the owner would start without knowing the availability.
    if (available) body->checkOptionsAvailability();
    return body;
}

}  // namespace Ui
}  // namespace Desko
