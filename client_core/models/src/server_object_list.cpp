/*
 * Keeps a set of server objects that changes when queued events are taken out, not when an add or
 * remove is requested. add and remove push an event under the tree lock; nextEvent later applies
 * it to the set and hands it to the caller. The on-list flag rises at the request but falls when
 * the removal is popped, and checkDestroy may then signal destruction.
 */
#include "client_core/models/server_object_list.h"

#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Models {

ServerObject::~ServerObject() {
    m_user->unregisterServerObject(this);
}

void ServerObject::checkDestroy() {
    checkLockHeld();
    if (!m_onList && !isDestroySignalled()) signalDestroy();
}

ServerObjectList::ServerObjectList(UserModels* user) : Model(user, "ServerObject list") {}

ServerObjectList::~ServerObjectList() = default;

void ServerObjectList::add(ServerObject* object) {
    if (!checkLockHeld()) return;
    // Set at the request, not at the pop, so checkDestroy already counts the object as listed
    // while its first added event is queued.
    object->setOnList(true);
    m_events.push(*this, std::make_unique<Event>(EVENT_ADDED, object));
}

void ServerObjectList::remove(ServerObject* object) {
    if (!checkLockHeld()) return;
    m_events.push(*this, std::make_unique<Event>(EVENT_REMOVED, object));
}

std::unique_ptr<ServerObjectList::Event> ServerObjectList::nextEvent() {
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        if (!event) {
            return nullptr;
        }
        ServerObject* object = event->getObject();
        if (event->getKind() == EVENT_ADDED) {
            // Inserted under the lock so that the dump, which runs on other
            // threads, reads a set that does not move under it.
            const bool inserted = m_members.insert(object).second;
            tree.unlock();
            if (!inserted) continue;  // a second add before the pop
            return event;
        }
        // For a non-member, erase returns 0 and the event is still handed out. The flag must fall
        // before checkDestroy, which does nothing for a listed object.
        if (event->getKind() == EVENT_REMOVED && m_members.erase(object) != 0) {
            object->setOnList(false);
            object->checkDestroy();
        }
        return event;
    }
}

uint32_t ServerObjectList::enumerate(ServerObjectListEnumerator* visitor) {
    if (visitor) {
        for (ServerObject* object : m_members) visitor->visit(object);
    }
    return static_cast<uint32_t>(m_members.size());
}

void ServerObjectList::dump(TextWriter* writer) {
    checkLockHeld();
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    for (ServerObject* object : m_members) writer->printf("  %p\n", static_cast<void*>(object));
}

}  // namespace Models
}  // namespace ClientCore
