// The base of every model of the signed-in user's tree, the per-model event
// queue and the channel of the user-level events.
//
// A model has two halves that are one object: the core half (a subclass of
// Model, Qt-free) and its twin (a subclass made by the factory functions
// registered at start-up, see model_factories.h), which implements
// eventsPending, referenced and released, counts the references the user
// interface holds and finally deletes the object on the GUI thread.
//
// Threads and locks: one mutex guards the whole tree, UserModels'
// m_eventsMutex ("m_eventsMutex"). Protocol threads write models under it;
// the GUI thread pops their events one at a time (nextEvent takes the lock
// itself) and deletes models under it (a TreeLock). The twin's
// notifications (eventsPending, referenced, released) only post to the GUI
// thread and never call back into the models, so they are made with the lock
// held.
//
// Lifetime: a model is made under the lock through a factory; its twin starts
// with one reference (the core's). signalDestroy gives the model up once
// (released); revive takes it back (referenced). The twin deletes the object
// when its count reaches zero after the release has been processed.
//
// Broken invariants are reported through UserModels::error (source path, line,
// expression text); the program's handler stops the process. If a handler
// returns (the tests' twin does), the operation that found the fault does
// nothing further.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/annotations/thread_annotations.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class UserModels;

// The tree lock as the lock analysis sees it. Every model belongs to one
// user models and no thread holds the tree locks of two, so the analysis
// checks one capability, "the tree lock of the tree this code works in".
// It has no run-time part: TreeLock takes the user models' mutex and tells
// the analysis it holds modelTree. Fields the tree lock guards say
// VN_GUARDED_BY(modelTree); methods that expect it held say
// VN_REQUIRES(modelTree); callbacks whose caller holds it out of the
// analysis' sight call checkLockHeld first.
struct VN_CAPABILITY("mutex") ModelTreeCapability {};
extern ModelTreeCapability modelTree;

// Source path carried by the invariant reports of the model base and the user
// models.
constexpr const char* kModelsSourcePath = "client_core/models/client_core_models";

// Reports expression as broken through user->error and answers false, else
// answers true: `if (!VN_MODEL_CHECK(user, path, x)) return;`.
#define VN_MODEL_CHECK(user, path, expression) \
    ((expression) ? true : ((user)->error((path), __LINE__, #expression), false))

constexpr uint32_t kModelCanaryAlive = 0x12345678u;
constexpr uint32_t kModelCanaryDead = 0x00DEAD00u;

// The channel through which the user models announce their own events
// (user_models.h). Implemented by the application shell, one instance given
// to the user models at construction; it outlives them.
class ModelEventHandler {
public:
    virtual ~ModelEventHandler() = default;
    // A user-level event was queued (any thread, tree lock held): post one
    // notification to the GUI thread, which then calls UserModels::nextEvent
    // once. Must not call back into the models.
    virtual void eventsPending() = 0;
    // An internal error: the program's handler prints
    // "Error %s:%u: %s\n" and stops.
    virtual void error(const char* file, unsigned line, const char* text) = 0;
};

class Model {
public:
    // Tree lock held. name is copied into the registry ("Contact", ...).
    // Only a local video source may be made while the tree is torn down
    // (allowedToBeCreatedWhenever).
    Model(UserModels* user, const char* name, bool allowedToBeCreatedWhenever = false);
    // Tree lock held; on the GUI thread through the twin. Leaves the registry
    // and lets the user models check whether the tree has emptied.
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Gives the model up (tree lock held, once per life). Overrides call the
    // base.
    virtual void signalDestroy();
    // Implemented by the twin: one event was queued on this model.
    virtual void eventsPending() = 0;
    // Implemented by the twin: the core takes the model back (count +1 now,
    // a referenced notification to the GUI thread).
    virtual void referenced() = 0;
    // Implemented by the twin: the core gives the model up (a released
    // notification; the count drops when the GUI thread processes it).
    virtual void released() = 0;
    // Readable state report (tree lock held). The base writes nothing.
    virtual void dump(TextWriter* writer);

    // Takes a given-up model back (tree lock held).
    void revive();
    // Whether the model has been given up; any thread, no lock.
    bool isDestroySignalled() const { return m_signalledDestroy.load(std::memory_order_acquire); }
    bool isAlive() const { return m_canary == kModelCanaryAlive; }
    UserModels* getUserModels() const { return m_user; }

protected:
    // Reports a broken invariant through the user models when the calling
    // thread definitely does not hold the tree lock; false then. The
    // analysis takes the lock as held after it.
    bool checkLockHeld() const VN_ASSERT_CAPABILITY(modelTree);

    UserModels* const m_user;  // owns the tree; outlives every model

private:
    std::atomic<bool> m_signalledDestroy{false};
    uint32_t m_canary;
};

// The FIFO of one model's event records (Record is the class's own record).
// The queue owns queued records; a popped record belongs to the caller. It has
// no bound; records still queued go with the model.
// A vector read from m_head on: an idle model's queue holds no memory (every
// contact has one), and a drained queue keeps its room for the next records.
template <typename Record>
class ModelEventQueue {
public:
    // Tree lock held: appends the record and notifies the owner's twin, which
    // posts exactly one notification for it.
    void push(Model& owner, std::unique_ptr<Record> record) VN_REQUIRES(modelTree) {
        if (m_head == m_records.size()) {
            // A burst's room is given back once it has been read.
            if (m_records.capacity() > 256) std::vector<std::unique_ptr<Record>>().swap(m_records);
            m_records.clear();
            m_head = 0;
        } else if (m_head >= 32 && m_head * 2 >= m_records.size()) {
            // Popped slots are dropped once they are half of the vector, so
            // a queue never emptied stays in proportion to what it holds.
            m_records.erase(m_records.begin(),
                            m_records.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        if (m_records.capacity() == 0) m_records.reserve(4);
        m_records.push_back(std::move(record));
        owner.eventsPending();
    }
    // Tree lock held: the oldest record, or null.
    std::unique_ptr<Record> popLocked() VN_REQUIRES(modelTree) {
        if (m_head == m_records.size()) return nullptr;
        return std::move(m_records[m_head++]);
    }
    // Tree lock held.
    size_t size() const VN_REQUIRES(modelTree) { return m_records.size() - m_head; }
    template <typename Visitor>
    void forEach(Visitor visit) const VN_REQUIRES(modelTree) {
        for (size_t i = m_head; i < m_records.size(); ++i) visit(*m_records[i]);
    }

private:
    std::vector<std::unique_ptr<Record>> m_records;
    size_t m_head = 0;  // the oldest record still queued
};

// A model's own kind of value: 0 disabled for the endpoint, 1 not muted,
// 2 muted.
enum MUTE_STATE : uint32_t {
    MUTE_STATE_DISABLED_FOR_ENDPOINT = 0,
    MUTE_STATE_NOT_MUTED = 1,
    MUTE_STATE_MUTED = 2,
};

}  // namespace Models
}  // namespace ClientCore
