/*
 * Puts a call button beside a narrow drop-down button that offers devices to call with. Both
 * routes end in the callPressed signal that carries parameters: a click fills in the active
 * endpoint, a choice in the menu passes on its own. Model signals about the active endpoint, the
 * video mute state and the endpoint list lead to configureButton, which sets icons, widths and
 * whether the drop-down shows. A change of call goes through setActiveCallButton first, which
 * settles m_isActiveCall before configureButton reads it for the icons.
 */
#include "clients/pc/ui/home/internal/home_screen_call_button.h"

#include <QHBoxLayout>

#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/home/internal/home_pictures.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

bool isCameraReady() {
    return hasCameras() && Models::getVideoMuteState() == Core::MUTE_STATE_NOT_MUTED;
}

// Answers false when there is no active endpoint, when it is not a Core::Resource, or when it has
// no user models. getUri is given no buffer because only the screen count it writes is wanted, and
// it runs under the tree lock.
bool endpointHasScreens() {
    auto* endpoint = dynamic_cast<Core::Resource*>(Models::getActiveEndpoint());
    if (!endpoint) return false;
    Core::UserModels* user = endpoint->getUserModels();
    if (!user) return false;
    uint32_t screens = 0;
    Core::TreeLock tree(*user);
    endpoint->getUri(nullptr, 0, &screens);
    return screens > 0;
}

HomeScreenCallButton::HomeScreenCallButton(bool shareAllowed, bool wide, QWidget* parent)
    : QWidget(parent), m_shareAllowed(shareAllowed), m_wide(wide) {
    registerHomePictures();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setMinimumHeight(32);
    setObjectName(QStringLiteral("noActiveCall"));

    m_callButton = new QPushButton(this);
    m_callButton->setMinimumWidth(m_wide ? 76 : 64);
    m_callButton->setIconSize(QSize(32, 32));
    // The cast picks the slot without arguments, since callPressed is also the name of the signal
    // with parameters.
    connect(m_callButton, &QPushButton::clicked, this,
            static_cast<void (HomeScreenCallButton::*)()>(&HomeScreenCallButton::callPressed));
    row->addWidget(m_callButton);

    m_methodButton = new QPushButton(this);
    m_methodButton->setIconSize(QSize(32, 32));
    m_methodButton->setFixedWidth(32);
    m_methodButton->setObjectName(QStringLiteral("methodButton"));
    auto* panel = new ConnectDeviceTopPanel(m_shareAllowed, false);
    m_menu = new MagicMenu(panel, nullptr, m_methodButton);
    m_methodButton->setMenu(m_menu);
    connect(panel, &ConnectDeviceTopPanel::resourceChosen, this,
            &HomeScreenCallButton::resourceChosen);
    row->addWidget(m_methodButton);

    configureButton();

    Models::ModelEventHandler* handler = Models::getModelEventHandler();
    connect(handler, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &HomeScreenCallButton::setActiveCallButton);
    connect(handler, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
            &HomeScreenCallButton::configureButton);
    connect(handler, &Models::ModelEventHandler::signalVideoMuteChanged, this,
            &HomeScreenCallButton::configureButton);
    // Without an endpoint list the row still follows the other signals; only additions and
    // removals go unnoticed.
    if (Models::ResourceList* endpoints = Models::getEndpointList()) {
        connect(endpoints, &Models::ResourceList::signalResourceAdded, this,
                &HomeScreenCallButton::configureButton);
        connect(endpoints, &Models::ResourceList::signalResourceRemoved, this,
                &HomeScreenCallButton::configureButton);
    }
}

// Null is allowed and makes the button an inactive one.
void HomeScreenCallButton::setCall(Models::Call* call) {
    m_call = call;
    setActiveCallButton();
}

void HomeScreenCallButton::callPressed() {
    Models::CallParameters parameters;
    parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
    emit callPressed(parameters);
}

void HomeScreenCallButton::resourceChosen(Models::CallParameters callParameters) {
    emit callPressed(callParameters);
}

void HomeScreenCallButton::configureButton() {
    m_callButton->setIcon(QIcon(m_isActiveCall ? QStringLiteral(":/action-call-camera-gray.png")
                                               : QStringLiteral(":/action-call-camera.png")));
    m_callButton->setToolTip(tr("lan_call_button_tooltip_join"));
    m_methodButton->setToolTip(tr("lan_call_button_tooltip_join_more"));
    m_methodButton->setIcon(QIcon(m_isActiveCall ? QStringLiteral(":/action-call-arrow-gray.png")
                                                 : QStringLiteral(":/action-call-arrow.png")));
    // With an active endpoint the click already knows its device, so the drop-down is hidden.
    // Without one the minimum width must hold both buttons: 64 + 32 = 96, or 76 + 32 = 108 when
    // wide.
    if (Models::getActiveEndpoint()) {
        setMinimumWidth(m_wide ? 108 : 64);
        m_methodButton->hide();
        m_callButton->setObjectName(QStringLiteral("refreshNotMethod"));
        // A style sheet rule that matches by object name is not applied again when the name
        // changes, so the button is restyled after each renaming.
        restyle(m_callButton);
    } else {
        setMinimumWidth(m_wide ? 108 : 96);
        m_methodButton->show();
        m_callButton->setObjectName(QStringLiteral("refreshWithMethod"));
        restyle(m_callButton);
        // Hidden and shown again, so that the new style takes effect.
        if (!m_callButton->isHidden()) {
            m_callButton->hide();
            m_callButton->show();
        }
    }
}

void HomeScreenCallButton::setActiveCallButton() {
    // The adapter's core object is cast to ServerObject to compare it with the active call by
    // identity. A null m_call gives false at once, so a button without a call is not taken for
    // active while no call is active.
    m_isActiveCall =
        m_call && dynamic_cast<Core::ServerObject*>(m_call->coreModel()) == Models::getActiveCall();
    setObjectName(m_isActiveCall ? QStringLiteral("isTheActiveCall")
                                 : QStringLiteral("noActiveCall"));
    emit isActiveCall(m_isActiveCall);
    // The new object name must be set before this, and configureButton comes last because it reads
    // the flag set above.
    restyle(this);
    configureButton();
}

}  // namespace Ui
}  // namespace Desko
