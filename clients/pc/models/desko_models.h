// The model layer of the program: start-up (initialise), the factories that
// bind the core models to their Qt adapters, and the module operations the
// widgets and the event cannon use. Process-wide state: the user models and
// the model event handler.
//
// Threads: initialise and registerFactories on the main thread at start-up,
// after the application object exists; everything else on the GUI thread.
#pragma once

#include <cstdint>

#include "client_core/models/user_models.h"

class TextWriter;

namespace ClientCore {
namespace Branding {
struct BrandingOptions;
}  // namespace Branding
namespace Media {
class MediaFactoryInterface;
}  // namespace Media
namespace Models {
class LocalVideoSource;
class ServerObject;
class VideoStream;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {

class CallList;
class LocalVideoSourceList;
class ModelEventHandler;
class ResourceList;

// Registers the Qt factories with the core models (the resource, call and
// huddlet factories too).
void registerFactories();
// Registers the event types (once) and the factories, makes the model event
// handler (once) and the user models from parameters (its event handler is
// the model event handler). False when the user models cannot be made or
// already exist.
bool initialise(const ClientCore::Models::UserModelsParameters& parameters,
                bool referenceDebugging);
bool isReferenceDebugging();

// The one handler (made on first use).
ModelEventHandler* getModelEventHandler();
// The user models, or null before initialise and after their end.
ClientCore::Models::UserModels* getUserModels();

CallList* getCallList();
ResourceList* getResourceList();
ResourceList* getEndpointList();
// The screens and windows to share (null without user models).
LocalVideoSourceList* getLocalVideoSourceList();

// The connection went down (reason: Xmpp::DISCONNECT_REASON).
void destroyAllModels(uint32_t reason);
// The connection is up: restarts discovery. Models of a lost connection may
// still be alive. A connection reported up again without a loss while models
// of the first are alive is a fault: the user models' report goes to a model
// crash log in the application-data folder and the fault is reported
// (reportModelFault); discovery is not restarted then.
void restartDiscovery();
void dumpModels(TextWriter* writer);
bool hasSignalledDestroyed();
bool isDestroying();

// Thin forwards to the user models (nothing happens without them).
void setLowTraffic(bool lowTraffic);
// Start-up, after initialise: the brand's record for the models (names and
// searches apply its address rewriting; the last-login line follows it).
void setBrandingOptions(const ClientCore::Branding::BrandingOptions& options);
// False (out untouched) without user models.
bool getBrandingOptions(ClientCore::Branding::BrandingOptions* out);
// The account's active call and endpoint: the choice is published and takes
// effect when the account's state reports it back. The core objects are
// those the adapters wrap (a call adapter is its core call, a resource
// adapter its core resource). setActiveEndpoint: false for a desktop or
// without user models.
bool setActiveCall(ClientCore::Models::ServerObject* call);
bool setActiveEndpoint(ClientCore::Models::ServerObject* endpoint);
ClientCore::Models::ServerObject* getActiveCall(bool* setLocally = nullptr);
ClientCore::Models::ServerObject* getActiveEndpoint(bool* setLocally = nullptr);
// The object looked at while no call is active (connected to the active
// endpoint).
bool setViewedResource(ClientCore::Models::ServerObject* object);
ClientCore::Models::ServerObject* getViewedResource();
// In the active call, else through the active endpoint; null stops.
// withSound: a call's share sends the machine's sound with it.
void presentLocalSource(ClientCore::Models::LocalVideoSource* source, bool withSound = false);
ClientCore::Models::LocalVideoSource* getPresentedLocalSource();
void setCallLayout(bool mainVideo, uint32_t layout, bool presentation);
// The active call's media: receives the given streams (at most
// kMaxParticipateStreams, the first ones), sends and receives audio and
// video as asked. False without user models, an active call in state In
// call, or a media session.
constexpr uint32_t kMaxParticipateStreams = 16;
bool participateWithMedia(ClientCore::Models::VideoStream* const* streams, uint32_t count,
                          bool transmitVideo, bool receiveAudio, bool transmitAudio,
                          uintptr_t value, uint32_t statusFlag);
// Tears down the active call's media session (nothing without one).
void stopActiveCallMedia();
// The local microphone and camera: the program installs what mutes them
// (the media layer's switches); the models' mute states follow at once.
struct MuteFunctions {
    void (*microphone)(bool muted) = nullptr;
    void (*camera)(bool muted) = nullptr;
};
void setMuteFunctions(const MuteFunctions& functions);
void setAudioMute(bool mute);
void setVideoMute(bool mute);
// Before sign-out or quit: the active call in progress is left and the
// desktops' media stop.
void signOutCleanup();
// The media settings' call bandwidth (bit/s). A pair other than the last one
// applied is kept and given to the media sessions calls make from now on
// (the tree's call media context, when one is set); false, touching
// nothing, for the pair last applied.
bool setCallBandwidth(uint32_t transmit, uint32_t receive);
// The media factory the calls' media reach the sessions' halves through
// (lives for the process; null removes it): kept in the tree's call media
// context, made here with the bandwidth pair last applied when the tree has
// none yet. False before initialise.
bool setCallMediaFactory(ClientCore::Media::MediaFactoryInterface* factory);
// The pair last applied (0, 0 before any).
void getCallBandwidth(uint32_t* transmit, uint32_t* receive);
ClientCore::Models::MUTE_STATE getAudioMuteState();
ClientCore::Models::MUTE_STATE getVideoMuteState();
// False without user models.
bool getUserPermissions(VnManagementClientMessages::UserProfile* out);
// One permission of the profile (&UserProfile::canCreateCall, ...); without
// user models it counts as granted.
bool userMay(bool VnManagementClientMessages::UserProfile::*permission);
// huddlet: its GUID or null; false when nothing was sent.
bool queryHuddletUriHint(const vn_guid* huddlet, const char* text,
                         ::Xmpp::IqResponseHandler* handler);
bool queryHuddletUri(const vn_guid* huddlet, const char* text, ::Xmpp::IqResponseHandler* handler);

}  // namespace Models
}  // namespace Desko
