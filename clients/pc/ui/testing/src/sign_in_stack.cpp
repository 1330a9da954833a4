/*
 * Builds the process-wide client stack for sign-in tests and takes a signed-in session down again.
 * The XMPP client has to be initialised before the parameters are filled, because the models and
 * their session services both get their pointer from getClient().
 */
#include "clients/pc/ui/testing/sign_in_stack.h"

#include <QCoreApplication>

#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_services.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/shell/session_layer.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/wait_for.h"

namespace DeskoUiTesting {

void makeSignInStack() {
    // The initialiser of a function-local static runs once, so a second call skips the whole
    // lambda.
    static bool made = [] {
        XmppTest::initialiseProcess();
        Desko::Ui::UiEventCannon::create();
        ClientCore::VnControl::initialise(false);
        Desko::Xmpp::initialise(nullptr);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.xmppClient = Desko::Xmpp::getClient();
        parameters.services = new Desko::ProgramSessionServices(Desko::Xmpp::getClient());
        parameters.clientVersion = "test";
        return Desko::Models::initialise(parameters, false);
    }();
    (void)made;
}

bool endSignIn() {
    Desko::Xmpp::disconnect();
    const bool ended = TestSupport::waitFor([] {
        // The condition pumps the event queue itself, so queued work that ends the connection and
        // the models can run while this thread waits.
        QCoreApplication::processEvents();
        return !Desko::Xmpp::isConnecting() && !Desko::Xmpp::isConnected() &&
               Desko::Models::hasSignalledDestroyed();
    });
    // A connection that failed by itself has ended its threads but not
    // joined them; disconnecting an ended client joins them.
    if (ended) Desko::Xmpp::disconnect();
    QCoreApplication::processEvents();
    return ended;
}

std::string managementServer() {
    // Zero-filled, so the result is an empty string while there are no user models.
    char server[256] = {};
    if (auto* models = Desko::Models::getUserModels())
        models->getManagementServer(server, sizeof server);
    return server;
}

}  // namespace DeskoUiTesting
