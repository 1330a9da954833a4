// What the tests of the desktop models and of the windows over them share:
// the application object on the offscreen platform, the GUI loop run until a
// state holds, the program's user models made and shut down for each case,
// a call of a device participation once the tree has it, and the resource
// services the tests answer. GUI thread only.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"

namespace Desko {
namespace Models {
namespace Testing {

// Before the application object: the offscreen platform, mutex debugging on.
void prepareOffscreen();

// The one application object of the test program (a QGuiApplication, or a
// QApplication where widgets are tested), made on first use.
template <class Application>
Application* offscreenApplication(const char* programName) {
    static Application* app = [programName] {
        static int argc = 1;
        static QByteArray name(programName);
        static char* argv[] = {name.data(), nullptr};
        prepareOffscreen();
        return new Application(argc, argv);
    }();
    return app;
}

// Runs the GUI loop (objects deleted later go as in the program's loop)
// until done answers true or limitMs have gone.
bool runUntil(const std::function<bool()>& done, int limitMs = 10000);

// The user models made through initialise with the program's factories;
// null (and a test failure) when they cannot be made.
ClientCore::Models::UserModels* makeUserModels(
    const ClientCore::Models::UserModelsParameters& parameters);
// Shuts the user models down, if there are any, and waits until they are gone.
void shutDownUserModels();

// Runs what the GUI thread has posted, objects deleted later included,
// until nothing more comes: what a case ended is gone before the next one.
void settle();

// Gives up a call the test holds as the program gives up a call nothing
// needs any more: the tree checks whether it may go (a call with a
// participant list lets the list go first, on the GUI thread, and only
// then goes), the holder's reference is dropped, and the GUI loop runs
// until the adapter is deleted. Never forces the call out under its list.
// False, with a test failure, when the call does not go within limitMs:
// something (the device list, an activity item, a media session) still
// holds it.
bool endCall(ClientCore::Models::Call* call, const void* holder, int limitMs = 10000);

// The call whose active GUID is activeGuid, once the tree has it; null when
// none comes within 10 s.
ClientCore::Models::Call* awaitCall(ClientCore::Models::UserModels* user,
                                    const vn_guid& activeGuid);
// A call the account takes part in from a device of its own, as the device
// list reports one ("Weekly review" on pubsub.example.test): awaitCall's
// answer. The test ends it (endCall) or the list drops it.
ClientCore::Models::Call* addDeviceCall(ClientCore::Models::UserModels* user,
                                        const vn_guid& activeGuid, const vn_guid& instanceGuid);
// The models report the call (null: none) as the active call, made so
// elsewhere; false, with a test failure, when the adapters never say so.
bool reportActiveCall(ClientCore::Models::UserModels* user, ClientCore::Models::Call* call);

// Resource services that keep the creation handlers for the test to answer
// and count the activations; nothing else is sent.
class ResourceRequests : public ClientCore::Models::ResourceServices {
public:
    bool sendResourceCreate(const ClientCore::Models::ResourceCreateRequest&,
                            ClientCore::Models::ResourceCreationHandler* handler) override {
        creates.push_back(handler);
        return true;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return true; }
    bool sendResourceDestroy(const vn_guid&) override { return true; }
    bool sendActivateResource(const vn_guid&) override {
        ++activations;
        return true;
    }
    bool sendDeactivateResource(const vn_guid&) override { return true; }
    ClientCore::Models::ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid&, std::shared_ptr<ClientCore::Models::ResourceMediaSessionHandler>) override {
        return nullptr;
    }
    void discardMediaSession(ClientCore::Models::ResourceMediaSession*) override {}
    void setScreenGrabOptions(bool, uintptr_t, bool, uintptr_t, bool) override {}
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}

    std::vector<ClientCore::Models::ResourceCreationHandler*> creates;
    int activations = 0;
};

}  // namespace Testing
}  // namespace Models
}  // namespace Desko
