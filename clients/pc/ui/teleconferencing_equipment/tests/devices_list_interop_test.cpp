// The device list signed in to the local service (prosody and the bridge
// simulator): a typed address becomes a device created on the service, the
// list connects it at once and lists it when the service's resource list
// brings it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "client_core/models/resource.h"
#include "client_core/vn_control/vn_control.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/shell/session_layer.h"
#include "clients/pc/ui/teleconferencing_equipment/devices_list.h"
#include "clients/pc/ui/teleconferencing_equipment/tests/equipment_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/wait_for.h"

namespace {

// Each poll runs the Qt event loop on this thread before testing the condition, because the
// conditions here turn true through events and signals delivered on it. The wait is bounded at 20
// seconds; a false result lets the caller's assertion print the service's log.
bool waitProcessing(const std::function<bool()>& condition) {
    return TestSupport::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        std::chrono::milliseconds(20000));
}

TEST(DevicesListInterop, AnAddressAddedReachesTheServiceAndConnects) {
    EquipmentTesting::application();
    XmppTest::initialiseProcess();
    Desko::Ui::UiEventCannon::create();
    ClientCore::VnControl::initialise(false);
    Desko::Xmpp::initialise(nullptr);
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    ClientCore::Models::UserModelsParameters parameters;
    parameters.xmppClient = Desko::Xmpp::getClient();
    // The parameters take only a raw pointer, so this test keeps ownership. The object has to stay
    // alive until the user models are shut down at the end.
    auto services = std::make_unique<Desko::ProgramSessionServices>(Desko::Xmpp::getClient());
    parameters.services = services.get();
    parameters.clientVersion = "test";
    ASSERT_TRUE(Desko::Models::initialise(parameters, false));
    bool discovered = false;
    // Connected before the sign-in starts, so the signal can't arrive unseen. The flag is captured
    // by reference and polled below.
    QObject::connect(Desko::Models::getModelEventHandler(),
                     &Desko::Models::ModelEventHandler::signalManagementServerDiscovered,
                     [&] { discovered = true; });
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([&] { return discovered; })) << service.log();

    {
        // The inner block destroys the list, and the connection to its signal, before the
        // disconnect takes the models away.
        Desko::Ui::DevicesList list(false, Desko::Ui::DevicesList::KIND_VIDEO_SYSTEMS);
        Desko::Models::Resource* added = nullptr;
        QObject::connect(&list, &Desko::Ui::DevicesList::entryClicked,
                         [&](Desko::Models::Resource* device) { added = device; });
        list.textField()->lineEdit()->setText(QStringLiteral("sip:lobby@example.test"));
        list.connectButton()->click();
        // No events are processed between the click and this check, so the device must be handed
        // out during the click itself, without waiting for the service's answer.
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(list.isConnecting());
        // The service's own log is the evidence that the create request went over the connection
        // and wasn't merely recorded locally.
        EXPECT_TRUE(waitProcessing([&] {
            return service.log().find("resourceCreate") != std::string::npos;
        })) << service.log();
        // The service's list brings the device: its row is there (hidden
        // while connecting).
        EXPECT_TRUE(waitProcessing([&] { return list.entryFor(added) != nullptr; }))
            << service.log();
    }

    Desko::Xmpp::disconnect();
    // Disconnecting completes through later events. Both conditions are needed: the connection is
    // down and the models have announced their destruction.
    EXPECT_TRUE(waitProcessing(
        [] { return !Desko::Xmpp::isConnected() && Desko::Models::hasSignalledDestroyed(); }));
    Desko::Xmpp::disconnect();
    // The models go before the services they use.
    Desko::Models::Testing::shutDownUserModels();
}

}  // namespace
