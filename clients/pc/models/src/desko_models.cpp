/*
 * Sets up the core's user models for the GUI and passes GUI requests on to them. initialise()
 * registers factories so that the core builds this layer's adapter classes, creates the models and
 * hands them to the single event handler, where getUserModels() finds them. The forwarding
 * functions look the models up on each call; without models they do nothing or return a fallback
 * such as false or null. Mute functions and bandwidths are held in globals here, so they can be
 * set before the models exist.
 */
#include "clients/pc/models/desko_models.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client_core/models/activity_list_partners.h"
#include "client_core/models/call.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/model_factories.h"
#include "client_core/os/desktop/desktop_watch.h"
#include "client_core/os/os.h"
#include "clients/pc/models/avatars.h"
#include "clients/pc/models/call_model.h"
#include "clients/pc/models/huddlet_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/resource_model.h"
#include "clients/pc/models/window_icon.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/window_icon/window_icon.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::UserModels;

// Null until getModelEventHandler() is first called; nothing here deletes it afterwards.
ModelEventHandler* g_handler = nullptr;

// The real desktop for the lists of shareable windows and monitors.
const ClientCore::Models::LocalVideoSourceDesktop kSystemDesktop = {
    [](ClientCore::Os::MonitorVisitor* visitor) {
        return ClientCore::Os::enumerateMonitors(visitor);
    },
    [](ClientCore::Os::WindowVisitor* visitor) {
        return ClientCore::Os::enumerateWindows(visitor);
    },
    [](std::shared_ptr<ClientCore::Os::WindowEventHandler> handler) {
        ClientCore::Os::startWindowMonitoring(std::move(handler));
    },
    [](const ClientCore::Os::WindowEventHandler* handler) {
        ClientCore::Os::stopWindowMonitoring(handler);
    },
    [](std::shared_ptr<ClientCore::Os::MonitorEventHandler> handler) {
        ClientCore::Os::startMonitorMonitoring(std::move(handler));
    },
    [](const ClientCore::Os::MonitorEventHandler* handler) {
        ClientCore::Os::stopMonitorMonitoring(handler);
    },
};
// Atomic so that it can be read from other threads. Relaxed reads are enough because no other data
// is published through the flag.
std::atomic<bool> g_referenceDebugging{false};

// Writes every run of bytes to an open file.
class FileTextWriter : public TextWriter {
public:
    explicit FileTextWriter(FILE* file) : m_file(file) {}
    void writeBytes(const char* data, size_t length) override { fwrite(data, 1, length, m_file); }

private:
    FILE* m_file;  // owned by the caller
};

// Builds an Adapter and returns it as its core base type, or null if the allocation fails. The
// caller names Adapter and Core, and the constructor arguments are deduced and forwarded. Adapter
// has to derive from Core, or the return does not compile.
template <typename Adapter, typename Core, typename... Arguments>
Core* make(UserModels* user, Arguments&&... arguments) {
    return new (std::nothrow) Adapter(user, std::forward<Arguments>(arguments)...);
}

}  // namespace

// Tells the core which classes to build for its models. initialise() calls this before
// UserModels::create(), so that the models are this layer's adapters from the start; the
// dynamic_casts in getCallList() and the similar getters depend on that.
void registerFactories() {
    namespace Core = ClientCore::Models;
    Core::ModelFactories factories;
    factories.newCallList = [](UserModels* user) -> Core::ServerObjectList* {
        return make<CallList, Core::ServerObjectList>(user);
    };
    factories.newResourceList = [](UserModels* user) -> Core::ServerObjectList* {
        return make<ResourceList, Core::ServerObjectList>(user);
    };
    factories.newContactList = [](UserModels* user, const char* name) -> Core::ContactList* {
        return make<ContactList, Core::ContactList>(user, name);
    };
    factories.newContact = [](UserModels* user,
                              const Core::ContactCreation& creation) -> Core::Contact* {
        return make<Contact, Core::Contact>(user, creation);
    };
    factories.newHuddletList = [](UserModels* user) -> Core::HuddletList* {
        return make<HuddletList, Core::HuddletList>(user);
    };
    factories.newActivityList = [](UserModels* user) -> Core::ActivityList* {
        return make<ActivityList, Core::ActivityList>(user);
    };
    factories.newLocalVideoSourceList = [](UserModels* user) -> Core::LocalVideoSourceList* {
        return make<LocalVideoSourceList, Core::LocalVideoSourceList>(user);
    };
    factories.newLocalVideoSource =
        [](UserModels* user,
           const Core::LocalVideoSourceCreation& creation) -> Core::LocalVideoSource* {
        // A window's handle goes with it so that its icon can be asked for.
        return make<LocalVideoSource, Core::LocalVideoSource>(
            user, creation, static_cast<uint32_t>(creation.window));
    };
    factories.newResource = &newResource;
    Core::registerModelFactories(factories);
    // The table has static storage, so its address stays valid however long the core holds it.
    Core::setLocalVideoSourceDesktop(&kSystemDesktop);
    Core::registerCallFactory(&newCall);
    Core::registerVideoStreamFactory(&newVideoStream);
    Core::registerHuddletModelFactories(huddletFactories());
    Core::registerActivityModelFactories(activityFactories());
    Core::registerParticipantFactories(participantFactories());
}

// Creates the handler on first use. The check takes no lock, so the first call must not run at the
// same time as another.
ModelEventHandler* getModelEventHandler() {
    if (!g_handler) g_handler = new ModelEventHandler();
    return g_handler;
}

// Looks without creating the handler, so asking before initialise() gives null and changes
// nothing.
UserModels* getUserModels() {
    return g_handler ? g_handler->userModels() : nullptr;
}

bool isReferenceDebugging() {
    return g_referenceDebugging.load(std::memory_order_relaxed);
}

// Prepares event types, resources, the icon loader and the factories, and creates the models last,
// since they rely on what came before. Returns false if the icon loader fails, if models already
// exist or if create() gives none. The handler receives the models only after create() returns, so
// until then the functions below act as if there were none.
bool initialise(const ClientCore::Models::UserModelsParameters& parameters,
                bool referenceDebugging) {
    g_referenceDebugging = referenceDebugging;
    registerEventTypes();
    initialiseResources();
    // Before any thread of ours opens a display: finding the server's cookie
    // is not thread-safe, so the icon loader keeps one connection.
    vn_window_icon_connect();
    setWindowIconFetcher(&fetchWindowIcon);
    if (!initialiseIconLoader()) return false;
    registerFactories();
    ModelEventHandler* handler = getModelEventHandler();
    // A second set must not replace models that are already in use.
    if (handler->userModels()) return false;
    // Copied because the caller's parameters are const; the handler and the activity partners set
    // here override whatever the caller put in those fields.
    ClientCore::Models::UserModelsParameters filled = parameters;
    filled.eventHandler = handler;
    // Calls and huddlets shown on the activity list live as long as an item
    // shows them; in place before the session layer reports anything.
    filled.activityPartners = ClientCore::Models::treeActivityPartners();
    UserModels* user = UserModels::create(filled);
    if (!user) return false;
    handler->setUserModels(user);
    return true;
}

// The cast finds the adapter that registerFactories() had the core build. A null list from the
// core stays null through dynamic_cast, so callers have one check to make for both cases.
LocalVideoSourceList* getLocalVideoSourceList() {
    UserModels* user = getUserModels();
    return user ? dynamic_cast<LocalVideoSourceList*>(user->getLocalVideoSourceList()) : nullptr;
}

CallList* getCallList() {
    UserModels* user = getUserModels();
    return user ? dynamic_cast<CallList*>(user->getCallList()) : nullptr;
}

ResourceList* getResourceList() {
    UserModels* user = getUserModels();
    return user ? dynamic_cast<ResourceList*>(user->getResourceList()) : nullptr;
}

// Endpoints come in the same adapter class as resources, hence the cast to ResourceList.
ResourceList* getEndpointList() {
    UserModels* user = getUserModels();
    return user ? dynamic_cast<ResourceList*>(user->getEndpointList()) : nullptr;
}

void destroyAllModels(uint32_t reason) {
    if (UserModels* user = getUserModels()) user->destroyAllModels(reason);
}

// Restarts discovery if the models have signalled their destruction or the connection was lost.
// Otherwise it writes a dump of the models, reports a failed check and returns without restarting.
void restartDiscovery() {
    UserModels* user = getUserModels();
    if (!user) return;
    // The models of a lost connection may outlive it (contacts keep their
    // history over a reconnect): only a connection reported up twice without
    // a loss in between is a fault.
    if (!user->hasSignalledDestroyed() && !user->wasDisconnected()) {
        // Keep a report of the models for whoever looks into it.
        time_t now = time(nullptr);
        // Zeroed so that the file name is still well defined if localtime_r() fails; the year
        // would then read 1900.
        struct tm local {};
        localtime_r(&now, &local);
        char name[64];
        // tm_year counts from 1900 and tm_mon from 0, so 99 and 0 are printed as 1999 and 01. The
        // finished name takes 33 characters, well within the buffer.
        vn_snprintf(name, sizeof name, "modelCrashLog_%04u%02u%02u_%02u%02u%02u.txt",
                    static_cast<unsigned>(local.tm_year + 1900),
                    static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                    static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                    static_cast<unsigned>(local.tm_sec));
        char path[1024];
        // Without a usable path or file the dump is skipped, but the failed check below is still
        // reported.
        if (ClientCore::Os::getApplicationFilePath(path, sizeof path, name,
                                                   ClientCore::Os::LOCATION_APPLICATION_DATA)) {
            if (FILE* file = ClientCore::Os::openPrivateFile(path, false)) {
                FileTextWriter writer(file);
                user->dump(&writer);
                // The writer merely borrows the file, so it is closed here, once the dump has
                // finished with it.
                fclose(file);
            }
        }
        failModelCheck(__LINE__, "hasSignalledDestroyed() || wasDisconnected()");
        return;
    }
    user->restartDiscovery();
}

void dumpModels(TextWriter* writer) {
    if (UserModels* user = getUserModels()) user->dump(writer);
}

bool hasSignalledDestroyed() {
    UserModels* user = getUserModels();
    // False also when there are no models, so this answer alone does not prove that models are
    // alive.
    return user && user->hasSignalledDestroyed();
}

bool isDestroying() {
    UserModels* user = getUserModels();
    return user && user->isDestroying();
}

void setLowTraffic(bool lowTraffic) {
    if (UserModels* user = getUserModels()) user->setLowTraffic(lowTraffic);
}

void setBrandingOptions(const ClientCore::Branding::BrandingOptions& options) {
    if (UserModels* user = getUserModels()) user->setBrandingOptions(options);
}

bool getBrandingOptions(ClientCore::Branding::BrandingOptions* out) {
    UserModels* user = getUserModels();
    // On false the caller's options are left as they were.
    if (!user || !out) return false;
    user->getBrandingOptions(out);
    return true;
}

bool setActiveCall(ClientCore::Models::ServerObject* call) {
    UserModels* user = getUserModels();
    return user && user->setActiveCall(call);
}

bool setActiveEndpoint(ClientCore::Models::ServerObject* endpoint) {
    UserModels* user = getUserModels();
    return user && user->setActiveEndpoint(endpoint);
}

// Without models this returns null and does not write to setLocally, so the caller should give
// that flag a value beforehand. getActiveEndpoint() behaves the same way.
ClientCore::Models::ServerObject* getActiveCall(bool* setLocally) {
    UserModels* user = getUserModels();
    return user ? user->getActiveCall(setLocally) : nullptr;
}

ClientCore::Models::ServerObject* getActiveEndpoint(bool* setLocally) {
    UserModels* user = getUserModels();
    return user ? user->getActiveEndpoint(setLocally) : nullptr;
}

bool setViewedResource(ClientCore::Models::ServerObject* object) {
    UserModels* user = getUserModels();
    return user && user->setViewedResource(object);
}

ClientCore::Models::ServerObject* getViewedResource() {
    UserModels* user = getUserModels();
    return user ? user->getViewedResource() : nullptr;
}

void presentLocalSource(ClientCore::Models::LocalVideoSource* source, bool withSound) {
    if (UserModels* user = getUserModels()) user->presentLocalSource(source, withSound);
}

ClientCore::Models::LocalVideoSource* getPresentedLocalSource() {
    UserModels* user = getUserModels();
    return user ? user->getPresentedLocalSource() : nullptr;
}

void setCallLayout(bool mainVideo, uint32_t layout, bool presentation) {
    if (UserModels* user = getUserModels()) user->setCallLayout(mainVideo, layout, presentation);
}

// Applies the chosen streams and audio and video directions to the active call. Returns false when
// there are no models or no active call; otherwise the result is the core's.
bool participateWithMedia(ClientCore::Models::VideoStream* const* streams, uint32_t count,
                          bool transmitVideo, bool receiveAudio, bool transmitAudio,
                          uintptr_t value, uint32_t statusFlag) {
    // Printed before the checks, so a request leaves a trace even if no call is active. The count
    // shown is the one asked for, before the limit is applied.
    printf("%s rx video %u tx video %u rx audio %u tx audio %u\n",
           "Desko::Models::participateWithMedia", count, transmitVideo ? 1u : 0u,
           receiveAudio ? 1u : 0u, transmitAudio ? 1u : 0u);
    UserModels* user = getUserModels();
    if (!user) return false;
    // The active object is held as a general ServerObject; the cast gives null both when there is
    // none and when it is not a Call.
    auto* call = dynamic_cast<ClientCore::Models::Call*>(user->getActiveCall());
    if (!call) return false;
    // Streams beyond the limit are dropped from the end of the array, so the caller should put the
    // most important ones first.
    if (count > kMaxParticipateStreams) count = kMaxParticipateStreams;
    // The core function reports through this flag, but the value is not passed on to our caller.
    bool created = false;
    return ClientCore::Models::participateWithMedia(user, call, streams, count, transmitVideo,
                                                    receiveAudio, transmitAudio, value, &created,
                                                    statusFlag);
}

void stopActiveCallMedia() {
    UserModels* user = getUserModels();
    if (!user) return;
    if (auto* call = dynamic_cast<ClientCore::Models::Call*>(user->getActiveCall()))
        call->stopMedia();
}

namespace {
MuteFunctions g_muteFunctions;  // GUI thread
}  // namespace

// Replaces both functions together, so a member left empty in the argument clears the one set
// before.
void setMuteFunctions(const MuteFunctions& functions) {
    g_muteFunctions = functions;
}

// Switches the device first, so that the refresh of the models' mute states comes after the
// change. With no microphone function set, the refresh still runs. setVideoMute() follows the same
// order with the camera.
void setAudioMute(bool mute) {
    if (g_muteFunctions.microphone) g_muteFunctions.microphone(mute);
    if (UserModels* user = getUserModels()) user->updateMuteStates(true);
}

void setVideoMute(bool mute) {
    if (g_muteFunctions.camera) g_muteFunctions.camera(mute);
    if (UserModels* user = getUserModels()) user->updateMuteStates(true);
}

void signOutCleanup() {
    if (UserModels* user = getUserModels()) user->signOutCleanup();
}

namespace {

// The media settings' pair (GUI thread).
uint32_t g_transmitBandwidth = 0;
uint32_t g_receiveBandwidth = 0;
// Tells a first request from a repeated one. Without it, a first request for 0 and 0 would equal
// the starting values and be taken for no change.
bool g_bandwidthApplied = false;

}  // namespace

// Returns whether the pair differs from the last one, not whether it reached the models. A first
// call with 512 and 1024 returns true, the same call again returns false, and 512 with 2048
// returns true. The pair is stored before the models are looked up, so one given too early is not
// lost: setCallMediaFactory() uses it when it has to start a context.
bool setCallBandwidth(uint32_t transmit, uint32_t receive) {
    if (g_bandwidthApplied && transmit == g_transmitBandwidth && receive == g_receiveBandwidth)
        return false;
    g_bandwidthApplied = true;
    g_transmitBandwidth = transmit;
    g_receiveBandwidth = receive;
    UserModels* user = getUserModels();
    ClientCore::Models::CallMediaContext context;
    // Reads the context, changes two fields and writes it back, so that the rest, such as the
    // media factory, is kept.
    if (user && ClientCore::Models::getCallMediaContext(user, &context)) {
        context.transmitBandwidth = transmit;
        context.receiveBandwidth = receive;
        ClientCore::Models::setCallMediaContext(user, &context);
    }
    return true;
}

// Puts the factory into the models' media context. Unlike the bandwidths, the factory is not
// remembered here: without models the call returns false and has to be repeated once they exist.
bool setCallMediaFactory(ClientCore::Media::MediaFactoryInterface* factory) {
    UserModels* user = getUserModels();
    if (!user) return false;
    ClientCore::Models::CallMediaContext context;
    // With no context yet, the new one starts from the remembered bandwidths. An existing context
    // keeps its own and has just its factory replaced.
    if (!ClientCore::Models::getCallMediaContext(user, &context)) {
        context.transmitBandwidth = g_transmitBandwidth;
        context.receiveBandwidth = g_receiveBandwidth;
    }
    context.factory = factory;
    ClientCore::Models::setCallMediaContext(user, &context);
    return true;
}

// Gives the pair last passed to setCallBandwidth(), or zeros before the first call, whether or not
// a context took it. Either pointer may be null if that value is not wanted.
void getCallBandwidth(uint32_t* transmit, uint32_t* receive) {
    if (transmit) *transmit = g_transmitBandwidth;
    if (receive) *receive = g_receiveBandwidth;
}

ClientCore::Models::MUTE_STATE getAudioMuteState() {
    UserModels* user = getUserModels();
    // Without models there is no state to ask for, so the answer is "not muted".
    return user ? user->getAudioMuteState() : ClientCore::Models::MUTE_STATE_NOT_MUTED;
}

ClientCore::Models::MUTE_STATE getVideoMuteState() {
    UserModels* user = getUserModels();
    return user ? user->getVideoMuteState() : ClientCore::Models::MUTE_STATE_NOT_MUTED;
}

bool getUserPermissions(VnManagementClientMessages::UserProfile* out) {
    UserModels* user = getUserModels();
    if (!user) return false;
    user->getUserPermissions(out);
    return true;
}

// Takes a pointer to a bool member of the profile, so one function serves any such permission.
// When there are no models, the left side of the test is true and the result is true without
// looking at the profile.
bool userMay(bool VnManagementClientMessages::UserProfile::*permission) {
    VnManagementClientMessages::UserProfile profile{};
    return !getUserPermissions(&profile) || profile.*permission;
}

bool queryHuddletUriHint(const vn_guid* huddlet, const char* text,
                         Xmpp::IqResponseHandler* handler) {
    UserModels* user = getUserModels();
    // The core takes the text before the huddlet, the reverse of this function's own order;
    // queryHuddletUri() swaps them too.
    return user && user->queryHuddletUriHint(text, huddlet, handler);
}

bool queryHuddletUri(const vn_guid* huddlet, const char* text, Xmpp::IqResponseHandler* handler) {
    UserModels* user = getUserModels();
    return user && user->queryHuddletUri(text, huddlet, handler);
}

}  // namespace Models
}  // namespace Desko
