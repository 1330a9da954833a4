// A Qt-free twin of the program's model adapters for tests and benchmarks.
//
// TwinHub plays the GUI thread: the twins post their notifications (model
// event, referenced, released, delete) into its queue from any thread, and
// whoever drives the hub (one thread at a time) processes them as the Qt
// adapters would: one model event per notification, the released
// notification lowers the count, a count of zero posts a delete request that
// is carried out under the tree lock. Notifications of a deleted twin are
// discarded with it. The hub also implements the user-level event handler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/models/model_factories.h"
#include "client_core/models/user_models.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {
namespace Testing {

class TwinBase;

class TwinHub : public ModelEventHandler {
public:
    enum Kind { MODEL_EVENT, REFERENCED, RELEASED, DELETE_REQUEST, USER_EVENT };
    struct Notification {
        Kind kind;
        TwinBase* twin;  // null for USER_EVENT
    };
    struct Error {
        std::string file;
        unsigned line;
        std::string text;
    };

    static TwinHub& instance() {
        static TwinHub hub;
        return hub;
    }

    void post(Kind kind, TwinBase* twin) {
        {
            VnStdLock hold(m_mutex);
            m_queue.push_back({kind, twin});
        }
        m_ready.notify_all();
    }
    // Drops the notifications of a twin that is being deleted. Twins are
    // deleted only by the thread that drives the hub, so the batch in hand is
    // that thread's own.
    void discard(TwinBase* twin) {
        for (Notification& notification : m_batch) {
            if (notification.twin == twin) notification.twin = nullptr;
        }
        VnStdLock hold(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            it = it->twin == twin ? m_queue.erase(it) : it + 1;
        }
    }
    // Processes one notification; false when none is queued.
    bool processOne() {
        Notification notification;
        {
            VnStdLock hold(m_mutex);
            if (m_queue.empty()) return false;
            notification = m_queue.front();
            m_queue.pop_front();
        }
        dispatch(notification);
        return true;
    }
    // Processes until the queue is empty, taking what has been posted in
    // batches as an event loop does; answers how many were processed.
    size_t processAll() {
        size_t count = 0;
        for (;;) {
            {
                VnStdLock hold(m_mutex);
                if (m_queue.empty()) return count;
                m_batch.swap(m_queue);
            }
            for (size_t i = 0; i < m_batch.size(); ++i) {
                const Notification notification = m_batch[i];
                if (notification.kind != USER_EVENT && !notification.twin) continue;
                dispatch(notification);
                ++count;
            }
            m_batch.clear();
        }
    }
    // Waits (at most timeout) until a notification is queued.
    bool waitForNotification(std::chrono::milliseconds timeout) {
        VnStdUniqueLock hold(m_mutex);
        return m_ready.wait_for(hold.native(), timeout,
                                [this]() VN_REQUIRES(m_mutex) { return !m_queue.empty(); });
    }
    size_t pendingCount() {
        VnStdLock hold(m_mutex);
        return m_queue.size();
    }

    // The user models popped by USER_EVENT notifications (set by the test).
    void setUserModels(UserModels* user) { m_user = user; }
    UserModels* userModels() const { return m_user; }
    // Kinds of the user-level events popped, in order.
    std::vector<uint32_t> userEvents;
    // Called for each popped user-level event (before it is deleted).
    std::function<void(const UserModels::Event&)> onUserEvent;
    std::vector<Error> errors;
    VnStdMutex errorsMutex;

    void eventsPending() override { post(USER_EVENT, nullptr); }
    void error(const char* file, unsigned line, const char* text) override {
        VnStdLock hold(errorsMutex);
        errors.push_back({file, line, text});
    }
    std::vector<Error> takeErrors() {
        VnStdLock hold(errorsMutex);
        std::vector<Error> out;
        out.swap(errors);
        return out;
    }

    void reset() {
        VnStdLock hold(m_mutex);
        m_queue.clear();
        userEvents.clear();
        onUserEvent = nullptr;
        m_user = nullptr;
    }

private:
    void dispatch(const Notification& notification);

    VnStdMutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Notification> m_queue VN_GUARDED_BY(m_mutex);
    std::deque<Notification> m_batch;  // the driving thread's
    UserModels* m_user = nullptr;
};

// What every twin shares: the reference count and the signal log.
class TwinBase {
public:
    virtual ~TwinBase() { TwinHub::instance().discard(this); }
    // User-interface holders (any thread).
    void reference() { m_count.fetch_add(1); }
    void release() {
        if (m_count.fetch_sub(1) == 1) TwinHub::instance().post(TwinHub::DELETE_REQUEST, this);
    }
    int32_t count() const { return m_count.load(); }
    // "released", "referenced" and the model's own event names, in order.
    // Not named "signals": Qt's macro of that name broke this header in the
    // Qt test programs, whose precompiled header holds Qt's headers.
    std::vector<std::string> eventLog;
    // Pops one event of the model and logs it; the hub calls it per
    // notification.
    virtual void processModelEvent() = 0;
    // The tree the twin belongs to (for the delete request).
    virtual UserModels* treeOf() = 0;
    virtual void deleteTwin() { delete this; }

protected:
    friend class TwinHub;
    std::atomic<int32_t> m_count{1};
};

inline void TwinHub::dispatch(const Notification& notification) {
    TwinBase* twin = notification.twin;
    switch (notification.kind) {
        case MODEL_EVENT:
            twin->processModelEvent();
            break;
        case REFERENCED:
            twin->eventLog.push_back("referenced");
            break;
        case RELEASED:
            twin->eventLog.push_back("released");
            twin->release();
            break;
        case DELETE_REQUEST: {
            UserModels* user = twin->treeOf();
            TreeLock tree(*user);
            if (twin->count() == 0) twin->deleteTwin();
            tree.unlock();
            break;
        }
        case USER_EVENT:
            if (m_user) {
                std::unique_ptr<UserModels::Event> event = m_user->nextEvent();
                if (event) {
                    userEvents.push_back(event->getKind());
                    if (onUserEvent) onUserEvent(*event);
                    if (event->getKind() == UserModels::EVENT_USER_MODELS_FINISHED)
                        m_user = nullptr;
                }
            }
            break;
    }
}

// The twin of a core model class Core whose constructor takes (user, args...).
template <typename Core>
class Twin : public Core, public TwinBase {
public:
    template <typename... Args>
    explicit Twin(UserModels* user, Args&&... args) : Core(user, std::forward<Args>(args)...) {}

    void eventsPending() override { TwinHub::instance().post(TwinHub::MODEL_EVENT, this); }
    void referenced() override {
        m_count.fetch_add(1);
        TwinHub::instance().post(TwinHub::REFERENCED, this);
    }
    void released() override { TwinHub::instance().post(TwinHub::RELEASED, this); }
    void processModelEvent() override {}
    UserModels* treeOf() override { return this->getUserModels(); }
};

// The server-object list's twin logs "added"/"removed" per delivered event.
class TwinServerObjectList : public Twin<ServerObjectList> {
public:
    using Twin<ServerObjectList>::Twin;
    void processModelEvent() override {
        std::unique_ptr<ServerObjectList::Event> event = nextEvent();
        if (!event) return;
        delivered.push_back(*event);
        eventLog.push_back(event->getKind() == ServerObjectList::EVENT_ADDED ? "added" : "removed");
    }
    std::vector<ServerObjectList::Event> delivered;
};

// The contact's twin logs the name of each delivered event.
class TwinContact : public Twin<Contact> {
public:
    using Twin<Contact>::Twin;
    void processModelEvent() override {
        static const char* const kNames[] = {"presence",   "info",      "displayName",
                                             "message",    "chatState", "subscription",
                                             "recentCall", "lastRead"};
        std::unique_ptr<Contact::Event> event = nextEvent();
        if (!event) return;
        eventLog.push_back(event->getKind() < 8 ? kNames[event->getKind()] : "other");
    }
    void invalidateAvatar() override {
        ++avatarInvalidations;
        Contact::invalidateAvatar();
    }
    int avatarInvalidations = 0;
};

// The contact list's twin logs "added"/"removed" per delivered event.
class TwinContactList : public Twin<ContactList> {
public:
    using Twin<ContactList>::Twin;
    void processModelEvent() override {
        std::unique_ptr<ContactList::Event> event = nextEvent();
        if (!event) return;
        eventLog.push_back(event->getKind() == ContactList::Event::KIND_ADDED ? "added" : "removed");
    }
};

template <typename T>
T* twinOf(Model* model) {
    return dynamic_cast<T*>(model);
}
inline TwinBase* twinBaseOf(Model* model) {
    return dynamic_cast<TwinBase*>(model);
}

// The factories of the twins.
inline ModelFactories twinFactories() {
    ModelFactories f;
    f.newCallList = [](UserModels* u) -> ServerObjectList* { return new TwinServerObjectList(u); };
    f.newResourceList = [](UserModels* u) -> ServerObjectList* {
        return new TwinServerObjectList(u);
    };
    f.newContactList = [](UserModels* u, const char* name) -> ContactList* {
        return new TwinContactList(u, name);
    };
    f.newContact = [](UserModels* u, const ContactCreation& c) -> Contact* {
        return new TwinContact(u, c);
    };
    f.newHuddletList = [](UserModels* u) -> HuddletList* { return new Twin<HuddletList>(u); };
    f.newActivityList = [](UserModels* u) -> ActivityList* { return new Twin<ActivityList>(u); };
    f.newLocalVideoSourceList = [](UserModels* u) -> LocalVideoSourceList* {
        return new Twin<LocalVideoSourceList>(u);
    };
    f.newLocalVideoSource = [](UserModels* u,
                               const LocalVideoSourceCreation& c) -> LocalVideoSource* {
        return new Twin<LocalVideoSource>(u, c);
    };
    return f;
}

}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
