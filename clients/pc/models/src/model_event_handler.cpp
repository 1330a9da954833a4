/*
 * Carries events from the user models to Qt signals and deletes adapters nobody references any
 * more, both from its own event() on the application's thread. eventsPending posts a wake-up, and
 * each wake-up takes one event from the user models and emits its signal. Adapters ask for
 * deletion through deleteModelLater, and the request is judged again on arrival because the count
 * may have changed on the way. The constructor registers the shared event types, so a handler has
 * to exist before adapters post events.
 */
#include "clients/pc/models/model_event_handler.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "client_core/qt_ui/post_event.h"
#include "clients/pc/models/model_base.h"
#include "clients/pc/models/server_object_adapters.h"
#include "common/text_utils/vn_printf.h"

namespace Desko {
namespace Models {
namespace {

// Names the adapter to delete but does not own it, so dropping the event unhandled leaves the
// adapter alone.
class DeleteModelEvent : public QEvent {
public:
    explicit DeleteModelEvent(ModelBase* adapter)
        : QEvent(deleteModelEventType()), m_adapter(adapter) {}
    ModelBase* adapter() const { return m_adapter; }

private:
    ModelBase* m_adapter;  // kept alive by its delete-request count
};

}  // namespace

ModelEventHandler::ModelEventHandler() {
    registerEventTypes();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        moveToThread(application->thread());
    }
}

// One post stands for one event, as event() pops a single one for each. A post that finds the
// queue already emptied by processAllEvents does nothing.
void ModelEventHandler::eventsPending() {
    ClientCore::QtUi::postEvent(this, new QEvent(eventModelEventType()));
}

void ModelEventHandler::error(const char* file, unsigned line, const char* text) {
    reportModelFault(file, line, text);
}

// The request is addressed to the handler and not to the adapter, so the delete never runs inside
// the adapter's own event().
void ModelEventHandler::deleteModelLater(ModelBase* adapter) {
    ClientCore::QtUi::postEvent(this, new DeleteModelEvent(adapter));
}

// True means an event was taken, even one that has no signal. False means there are no user models
// or the queue is empty.
bool ModelEventHandler::processOneEvent() {
    using UserModels = ClientCore::Models::UserModels;
    if (!m_user) return false;
    std::unique_ptr<UserModels::Event> event = m_user->nextEvent();
    if (!event) return false;
    // Filled in by the getters for the active endpoint and active call, and passed on so that
    // slots can tell the two cases apart.
    bool setLocally = false;
    switch (event->getKind()) {
        case UserModels::EVENT_ACTIVE_ENDPOINT_CHANGED: {
            ClientCore::Models::ServerObject* endpoint = event->getActiveEndpoint(&setLocally);
            emit signalActiveEndpointChanged(endpoint, setLocally);
            break;
        }
        case UserModels::EVENT_ACTIVE_CALL_CHANGED: {
            ClientCore::Models::ServerObject* call = event->getActiveCall(&setLocally);
            emit signalActiveCallChanged(call, setLocally);
            break;
        }
        case UserModels::EVENT_LOCAL_SOURCE_PRESENTED:
            emit signalLocalSourcePresented(event->getLocalSource());
            break;
        case UserModels::EVENT_AUDIO_MUTE_CHANGED:
            emit signalAudioMuteChanged(event->getAudioMuteState());
            break;
        case UserModels::EVENT_AUDIO_ECHO_STATUS_CHANGED:
            emit signalAudioEchoStatusChanged(event->isEchoDetected());
            break;
        case UserModels::EVENT_VIDEO_MUTE_CHANGED:
            emit signalVideoMuteChanged(event->getVideoMuteState());
            break;
        case UserModels::EVENT_CONNECTION_CREATED:
            emitConnectionEvent(true, event->getSource(), event->getPeer(),
                                &event->getConnectionParameters());
            break;
        case UserModels::EVENT_CONNECTION_DESTROYED:
            // No parameters accompany a destroyed connection; emitConnectionEvent reads them only
            // when created is true.
            emitConnectionEvent(false, event->getSource(), event->getPeer(), nullptr);
            break;
        case UserModels::EVENT_NO_MANAGEMENT_SERVER:
            emit signalNoManagementServer(event->getFailureReason());
            break;
        case UserModels::EVENT_MANAGEMENT_SERVER_TIMED_OUT:
            emit signalManagementServerTimedOut(event->getFailureReason());
            break;
        case UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED:
            emit signalManagementServerDiscovered(event->getLastLogin());
            break;
        case UserModels::EVENT_USER_PROFILE_RECEIVED:
            emit signalUserProfileReceived();
            break;
        case UserModels::EVENT_SERVER_STATUS:
            emit signalServerStatus(event->isServerUp());
            break;
        case UserModels::EVENT_ALL_MODELS_DESTROYED:
            emit signalAllModelsDestroyed();
            break;
        // With m_user null, later calls return false at the first check, which also ends the loop
        // in processAllEvents.
        case UserModels::EVENT_USER_MODELS_FINISHED:
            // The pop deleted the user models.
            m_user = nullptr;
            break;
        default:
            // The rest have no signal.
            break;
    }
    return true;
}

// Events that slots cause to be queued during the loop are taken in the same run.
void ModelEventHandler::processAllEvents() {
    while (processOneEvent()) {
    }
}

bool ModelEventHandler::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    if (event->type() == eventModelEventType()) {
        processOneEvent();
        return true;
    }
    if (event->type() == deleteModelEventType()) {
        ModelBase* adapter = static_cast<DeleteModelEvent*>(event)->adapter();
        // The user models are reached through the adapter, so they must be fetched before it is
        // deleted. The tree lock then spans both the count check and the delete, and is let go
        // only after the adapter is gone.
        ClientCore::Models::UserModels* user = adapter->coreModel()->getUserModels();
        ClientCore::Models::TreeLock tree(*user);
        // A reference taken since the count reached zero keeps the adapter,
        // and so does a later delete request still on its way: that one
        // decides.
        const bool last = adapter->m_deleteRequests.fetchAndSubOrdered(1) == 1;
        // Suppose the count falls to zero, is raised, and falls to zero again, leaving two
        // requests. The first event reads 2 and keeps the adapter; the second reads 1 and deletes
        // it if the count is still zero.
        if (last && adapter->referenceCount() == 0) delete adapter;
        return true;
    }
    return QObject::event(event);
}

}  // namespace Models
}  // namespace Desko
