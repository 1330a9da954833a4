// The desko program: prepares the arguments, reads config.txt and the
// options, hands over to a running instance, then brings up every layer in
// order and runs the user interface.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QString>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_core/branding/branding.h"
#include "client_core/os/os.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_services.h"
#include "clients/pc/app/program_media_layer.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/shell/media_layer.h"
#include "clients/pc/shell/run_once.h"
#include "clients/pc/shell/session_layer.h"
#include "clients/pc/shell/start_up.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call/display_adapters.h"
#include "clients/pc/ui/call_alert/call_alert.h"
#include "clients/pc/ui/call_message_board/call_message_board.h"
#include "clients/pc/ui/call_quality_bar/quality_bar.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/control_centre/control_centre.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/home/new_call/home_screen.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/sidebar/sidebar_widget.h"
#include "clients/pc/ui/starting_call/starting_call_window.h"
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"
#include "clients/pc/ui/ui_events.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/dns_resolver/dns_resolver.h"
#include "common/logging/logging_hub.h"
#include "common/logging/vn_crash.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/client.h"

namespace Desko {

constexpr uint32_t kMaxLocalAddresses = 30;

// Reacts to changes of the local address table (interface-monitor thread).
class InterfaceEventHandler : public ClientCore::Os::InterfaceEventHandler {
public:
    void interfacesChanged() override {
        printf("Reconfiguring interfaces...\n");
        network_interface_record_adapter_status();
        vn_local_address addresses[kMaxLocalAddresses];
        uint32_t preferred = 0;
        uint32_t count = network_interface_get_local_addresses(addresses, kMaxLocalAddresses,
                                                               &preferred, 0, nullptr);
        ClientCore::Media::mediaLayer()->setLocalInterfaces(addresses, count, preferred);
        Ui::postInterfacesChanged();
        Xmpp::networkChanged();
    }
};

// A protocol log written to a log target's stream.
class TargetLogger : public LoggingInterface {
public:
    explicit TargetLogger(LogTarget* target) : m_target(target) {}
    void vlog(int, int, const char* format, va_list args) override {
        if (!m_target || !m_target->stream) return;
        vfprintf(m_target->stream, format, args);
        fflush(m_target->stream);
    }

private:
    LogTarget* m_target;  // lives for the process
};

}  // namespace Desko

int main(int argc, char** argv) {
    // Standard output is the program's running log: whole lines, even when
    // it goes to a file and the process ends abruptly.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char** arguments = prepare_arguments(&argc, argv);
    // The real media layer; the do-nothing one stays for the tests.
    ClientCore::Media::setMediaLayer(Desko::programMediaLayer());
    launch_link_rewrite(argc, arguments);

    // config.txt is looked for in the current folder, then beside the program.
    static char programFolder[4096];
    if (program_folder(programFolder, sizeof programFolder))
        config_set_program_folder(programFolder);
    StartUpValues values;
    if (read_start_up_values(argc, arguments, &values) != 0) return -1;

    ClientCore::Os::createApplicationDirectories(values.brand, values.applicationName);
    run_once(argc, arguments, Desko::Ui::processRelaunched, !values.newProcess);

    // Only the instance that runs opens its logs ("w" truncates): a start
    // that handed its link over has exited inside run_once.
    log_targets_open();
    static char xmppLogPath[1024];
    ClientCore::Os::getApplicationFilePath(xmppLogPath, sizeof xmppLogPath, "xmppLog.txt",
                                           ClientCore::Os::LOCATION_APPLICATION_DATA);
    LogTarget* defaultXmppLog = log_target_open_default(xmppLogPath);  // says where it went
    LogTarget* xmppLog = values.xmppLogGiven ? values.xmppLog : defaultXmppLog;

    vn_clock_initialise();
    memory_allocator_providers_initialise();
    MemoryAllocatorProvider* root = memory_allocator_provider_basic_create(16);
    vn_environment_initialise_multithreading(root);
    vn_network_startup();
    vn_mutex_set_debugging(true);

    static char applicationFolder[1024];
    ClientCore::Os::getApplicationFilePath(applicationFolder, sizeof applicationFolder, "",
                                           ClientCore::Os::LOCATION_APPLICATION_DATA);
    ClientCore::Media::mediaLayer()->setAppFolderAndBrand(applicationFolder, values.brand);
    vn_crash_set_dump_directory(applicationFolder, values.brand);
    vn_crash_handlers_install();

    Desko::Ui::registerBrandResource(argv[0]);
    ClientCore::Branding::BrandingOptions brandingOptions;
    Desko::Ui::loadBranding(&brandingOptions);

    vn_clock_mark_start();
    Ssl::initialise(true, brandingOptions.commonAccessCard, applicationFolder);

    network_socket_initialise(memory_allocator_provider_advanced_create(root, "NetworkSocket"),
                              nullptr);
    LoggingHub::Hub* hub = LoggingHub::createHub(
        memory_allocator_provider_advanced_create(root, "logging"), "logging hub");
    LoggingHub::VnLogger* mediaLogger = hub ? hub->createLogger("ClientCoreMediaLogger") : nullptr;
    if (hub) hub->addSink(nullptr, console_log_sink);

    vn_local_address addresses[Desko::kMaxLocalAddresses];
    uint32_t preferred = 0;
    uint32_t count = network_interface_get_local_addresses(addresses, Desko::kMaxLocalAddresses,
                                                           &preferred, 0, mediaLogger);
    MemoryAllocatorProvider* mediaAllocator =
        memory_allocator_provider_advanced_create(root, "ClientCoreMedia");
    vn_random_initialise();
    dns_resolver_async_create_global();
    ClientCore::Media::mediaLayer()->initialise(addresses, count, preferred, mediaAllocator,
                                                mediaLogger);
    network_interface_record_adapter_status();

    ClientCore::Os::startInterfaceMonitoring(new Desko::InterfaceEventHandler);
    printf("Xmpp logging to %p\n", static_cast<void*>(xmppLog));

    Desko::Ui::initialise(argc, arguments, values.brand, values.applicationName, hub);
    // The about box, the diagnostics dump and the update offer read it.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(values.version));
    // Directory results cross from the lookup thread in queued signals.
    Desko::Ui::registerDirectoryRecordListType();
    Desko::Xmpp::initialise(xmppLog ? &xmppLog->stream : nullptr);

    ClientCore::VnControl::initialise(values.controlLog != nullptr);
    if (values.forcedCallBridge[0]) {
        ClientCore::VnControl::setForcedCallBridge(values.forcedCallBridge);
    }

    ClientCore::Models::UserModelsParameters parameters;
    parameters.xmppClient = Desko::Xmpp::getClient();
    // Discovery, hello, keepalives, the call requests, the device list and
    // the account's own state for the models; it lives as long as the
    // process.
    parameters.services = new Desko::ProgramSessionServices(
        Desko::Xmpp::getClient(), ClientCore::Media::mediaLayer()->turnServerConsumer());
    parameters.modelLog = values.modelLog ? new Desko::TargetLogger(values.modelLog) : nullptr;
    parameters.clientVersion = values.version;
    Desko::Models::initialise(parameters, values.modelReferenceDebug);
    // Calls reach their media sessions' halves through the media layer's
    // factory.
    if (ClientCore::Media::MediaFactoryInterface* factory =
            ClientCore::Media::mediaLayer()->mediaFactory()) {
        Desko::Models::setCallMediaFactory(factory);
    }
    Desko::Models::setBrandingOptions(brandingOptions);
    Desko::installProgramMediaListeners();
    // The main window's in-call screen is run by a call view per call.
    Desko::Ui::setCallViewFactory(&Desko::Ui::makeCallView);
    // Every start and join of a call passes through the starting-call window.
    Desko::Ui::setStartingCallFactory(&Desko::Ui::makeStartingCallWindow);
    // Ringing invitations are alerted in a box over all other windows.
    Desko::Ui::setCallAlertBoxFactory(&Desko::Ui::makeCallAlertBox);
    // Their answer button offers the devices to answer through.
    Desko::Ui::setCallAlertMethodPanelFactory(&Desko::Ui::makeCallAlertMethodPanel);
    // The bars' connect-device buttons open the connect-device panel.
    Desko::Ui::setConnectDevicePanelFactory(&Desko::Ui::makeConnectDeviceSidebar);
    // The call-quality warnings, their bars and the reconnecting of a lost connection.
    Desko::Ui::installQualityWarnings();
    // The in-call bar's chat button opens the call's message board.
    Desko::Ui::setMessageBoardPanelFactory(&Desko::Ui::makeCallMessageBoardPanel);
    // Its control-centre button opens the layouts, the keypad and the call's information.
    Desko::Ui::setControlCentreFactory(&Desko::Ui::makeControlCentre);
    // The in-call side panel holds those pages and the participants page;
    // the in-call bar's toggles switch between them.
    Desko::Ui::setInCallSidePanelFactory(&Desko::Ui::makeInCallSidebar);
    // The home screen with its new-call tab; the numbers of the events its
    // widgets post from network threads are taken before any exists.
    Desko::Ui::HomeScreen::registerEventTypes();
    Desko::Ui::setHomeScreenFactory(&Desko::Ui::makeHomeScreen);
    Desko::Ui::installPresentationWindows();

    const int result = Desko::Ui::run(argc, arguments);
    // Quit waited for the session's disconnect: its transport threads have
    // ended, and are joined before the process ends.
    Desko::Xmpp::waitUntilIdle();
    return result;
}
