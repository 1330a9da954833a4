/*
 * Drives the models from a test by running the Qt event loop by hand. The helpers that wait share
 * runUntil, which alternates event passes with a condition until it holds or the time is out.
 * Where a helper here locks the tree, it gives the lock up before the loop runs again, so the work
 * it waits for can take the tree.
 */
#include "clients/pc/models/testing/models_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_base.h"
#include "clients/pc/models/server_object_adapters.h"
#include "common/vn_environment/vn_mutex.h"

namespace Desko {
namespace Models {
namespace Testing {

namespace Core = ClientCore::Models;

void prepareOffscreen() {
    vn_mutex_set_debugging(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the time, so a state that already holds answers true even with
    // a limit of 0.
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Called outside a running event loop, processEvents leaves deferred deletes alone.
        // Without this line a wait for a deleted object would run to its limit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

Core::UserModels* makeUserModels(const Core::UserModelsParameters& parameters) {
    // EXPECT lets the function go on to its return value; ASSERT works in void functions only.
    EXPECT_TRUE(initialise(parameters, false));
    Core::UserModels* user = getUserModels();
    EXPECT_NE(user, nullptr);
    return user;
}

void shutDownUserModels() {
    Core::UserModels* user = getUserModels();
    if (!user) return;
    user->shutDown();
    EXPECT_TRUE(runUntil([] { return getUserModels() == nullptr; }));
}

void settle() {
    // A delete may post further work (a released model's delete request);
    // a few rounds see such chains out.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool endCall(Core::Call* call, const void* holder, int limitMs) {
    if (!call) return true;
    // Turns null when the adapter is deleted, so the wait below can watch for the end without
    // touching freed memory.
    QPointer<ModelBase> adapter(callAdapter(call));
    {
        Core::TreeLock tree(*call->getUserModels());
        if (!call->isDestroySignalled()) call->checkDestroy();
    }
    if (adapter) adapter->release(holder, __FILE__, __LINE__);
    const bool gone = runUntil([&] { return adapter.isNull(); }, limitMs);
    EXPECT_TRUE(gone) << "the call is still held: it was not given up";
    return gone;
}

Core::Call* awaitCall(Core::UserModels* user, const vn_guid& activeGuid) {
    Core::Call* call = nullptr;
    runUntil([&] {
        Core::TreeLock tree(*user);
        // A null result stays null through the cast, and the wait goes on.
        call = dynamic_cast<Core::Call*>(
            user->findByActiveGuid(activeGuid, Core::UserModels::REGISTRY_CALLS));
        return call != nullptr;
    });
    return call;
}

Core::Call* addDeviceCall(Core::UserModels* user, const vn_guid& activeGuid,
                          const vn_guid& instanceGuid) {
    Core::DeviceParticipationData entry;
    entry.activeGuid = activeGuid;
    entry.instanceGuid = instanceGuid;
    entry.name = "Weekly review";
    entry.pubSubServer = "pubsub.example.test";
    Core::deviceParticipationAdded(user, entry);
    return awaitCall(user, activeGuid);
}

bool reportActiveCall(Core::UserModels* user, Core::Call* call) {
    Core::TreeLock tree(*user);
    user->queueEvent(Core::UserModels::Event::activeCallChanged(call, false));
    tree.unlock();
    const bool reported = runUntil([&] { return getActiveCall() == call; });
    EXPECT_TRUE(reported) << "the adapters never named the active call";
    return reported;
}

}  // namespace Testing
}  // namespace Models
}  // namespace Desko
