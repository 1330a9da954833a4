// The Qt side of every model: ModelBase counts the references the user
// interface holds and carries the core model's activity to the GUI thread;
// ModelAdapter<Core> joins a core model class and ModelBase into one object,
// which the factories (desko_models.h) make and move to the GUI thread.
//
// Reference rule: the count starts at 1, the core's own reference. Widgets
// take and drop references with reference/release (any thread, atomic). The
// core's release (signalDestroy) posts EventReleased; on the GUI thread the
// adapter emits signalReleased (holders drop their references in answer) and
// then lowers the count. A count of zero posts a DeleteModelEvent to the model
// event handler, which deletes the adapter (and its core) on the GUI thread
// under the tree lock, if the count is still zero and no later delete request
// is on its way.
//
// One posted EventModelEvent pops exactly one record of the core's queue;
// signals are emitted only on the GUI thread, never with the tree lock held.
#pragma once

#include <QAtomicInt>
#include <QEvent>
#include <QObject>
#include <utility>

#include "client_core/models/client_core_models.h"

namespace Desko {
namespace Models {

// The event types, registered once by registerEventTypes (in the order
// referenced, released, model event, delete).
QEvent::Type eventReferencedType();
QEvent::Type eventReleasedType();
QEvent::Type eventModelEventType();
QEvent::Type deleteModelEventType();
void registerEventTypes();

// Reports a broken invariant of the models ("Error <file>:<line>: <text>").
// A debug build stops the program there. A release build prints each place
// once and goes on: the caller leaves the operation undone, and what a peer
// or a server sends never ends the program. Any thread.
void reportModelFault(const char* file, unsigned line, const char* text);
// The same for the invariants of this layer (source
// "clients/pc/models/desko_models_common").
void failModelCheck(unsigned line, const char* condition);
// Whether a model fault stops the program: true in a debug build. The tests
// switch it to check the release behaviour.
bool modelFaultsStop();
void setModelFaultsStop(bool stop);

class ModelBase : public QObject {
    Q_OBJECT

public:
    ModelBase();
    // GUI thread, tree lock held; the count must be zero.
    ~ModelBase() override;

    // User-interface holders (any thread): object, file and line name the
    // holder in the reference-debugging lines.
    void reference(const void* object, const char* file, unsigned line);
    void release(const void* object, const char* file, unsigned line);
    int referenceCount() const { return m_referenceCount.loadAcquire(); }

    // The core model's referenced, released and eventsPending (any thread,
    // tree lock held): they only post.
    void referencedByUserModels();
    void releasedByUserModels();
    void postModelEvent();

    virtual ClientCore::Models::Model* coreModel() = 0;

signals:
    void signalReferenced();
    void signalReleased();

protected:
    bool event(QEvent* event) override;
    // GUI thread: pop one event of the core model and emit its signal.
    virtual void processModelEvent() {}

private:
    friend class ModelEventHandler;
    void deleteModelLater();

    QAtomicInt m_referenceCount{1};
    // Delete requests posted and not yet carried out.
    QAtomicInt m_deleteRequests{0};
};

// The adapter of a core model class Core whose constructor takes
// (user models, arguments...).
template <typename Core>
class ModelAdapter : public ModelBase, public Core {
public:
    template <typename... Arguments>
    explicit ModelAdapter(ClientCore::Models::UserModels* user, Arguments&&... arguments)
        : ModelBase(), Core(user, std::forward<Arguments>(arguments)...) {}

    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }
};

// The adapter of a core model, or null (a null model gives a null adapter).
inline ModelBase* adapterOf(ClientCore::Models::Model* model) {
    return dynamic_cast<ModelBase*>(model);
}

}  // namespace Models
}  // namespace Desko
