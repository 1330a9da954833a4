/*
 * Keeps the list of huddlets and the factories their models are made with, and finds or makes the
 * contacts behind their members. Additions and removals are queued under the tree lock, and
 * nextEvent applies them to the list when they are popped. A removal also takes the huddlet off
 * its wall and services and lets it go if nothing else holds it.
 */
#include "client_core/models/huddlet_list.h"

#include <cstring>

#include "client_core/models/contact.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/message_board.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Models {
namespace {

// Written once at start-up, before models are made.
HuddletModelFactories g_huddletFactories;

}  // namespace

void registerHuddletModelFactories(const HuddletModelFactories& factories) {
    g_huddletFactories = factories;
}

const HuddletModelFactories& huddletModelFactories() {
    return g_huddletFactories;
}

Contact* findOrCreateHuddletContact(UserModels* user, uint32_t type, const char* address,
                                    const char* name) {
    // The user's own contact is tried first, so that an own entry is recognised as local; then the
    // known contacts, and only then is one created. The name is used for a new contact only. Null
    // means an empty address or a failed creation.
    if (!address || !address[0]) return nullptr;
    const size_t length = strlen(address);
    Contact* local = user->getLocalContact();
    if (local && local->hasMethodAddress(type, address, length)) return local;
    ContactHandlers contacts(user);
    if (Contact* found = contacts.findContactByMethod(type, address, length)) return found;
    return contacts.createContactWithMethod(type, address, length,
                                            CONTACT_METHOD_SOURCE_OTHER_MODELS, name);
}

HuddletList::~HuddletList() = default;

void HuddletList::addHuddlet(Huddlet* huddlet) {
    if (!checkLockHeld() || !huddlet) return;
    // The flag is set now, not when the event is popped, so that the huddlet is not released as
    // unused while the event waits.
    huddlet->setOnList(true);
    m_events.push(*this, std::unique_ptr<Event>(new Event(Event::KIND_ADDED, huddlet)));
}

// m_onList stays set until the event is popped, which keeps the huddlet for nextEvent.
void HuddletList::removeHuddlet(Huddlet* huddlet) {
    if (!checkLockHeld() || !huddlet) return;
    m_events.push(*this, std::unique_ptr<Event>(new Event(Event::KIND_REMOVED, huddlet)));
}

uint32_t HuddletList::enumerate(HuddletListEnumerator* enumerator) {
    // Reads the list without the lock; nextEvent changes it the same way. Null just counts.
    if (enumerator) {
        for (Huddlet* huddlet : m_huddlets) enumerator->visit(huddlet);
    }
    return static_cast<uint32_t>(m_huddlets.size());
}

std::unique_ptr<HuddletList::Event> HuddletList::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event = m_events.popLocked();
    tree.unlock();
    if (!event) return nullptr;
    Huddlet* huddlet = event->getHuddlet();
    if (event->getKind() == Event::KIND_ADDED) {
        m_huddlets.insert(huddlet);
        tree.lock();
        MessageBoard* board = huddlet->getMessageBoard();
        // Only a huddlet that already has a message is touched on being added.
        if (board && board->getLatestMessage(nullptr)) services()->touchHuddlet(huddlet);
        tree.unlock();
    } else {
        m_huddlets.erase(huddlet);
        if (MessageBoard* board = huddlet->getMessageBoard())
            board->attachHuddletWall(nullptr, nullptr);
        tree.lock();
        // The flag must go first, or the release would do nothing.
        huddlet->setOnList(false);
        huddlet->releaseIfUnused();
        services()->detachHuddlet(huddlet);
        tree.unlock();
        // Called after the unlock, as it takes the lock itself. It closes the member list, which
        // may have blocked the release above, and tries again.
        huddlet->removedFromList();
    }
    return event;
}

void HuddletList::setServices(HuddletModelServices* services) {
    TreeLock tree(*m_user);
    m_services = services;
}

void HuddletList::setHuddletListServer(const char* server) {
    m_huddletListServer = server ? server : "";
}

void HuddletList::dump(TextWriter* writer) {
    if (!checkLockHeld()) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("  Num entries %u\n", static_cast<unsigned>(m_huddlets.size()));
}

}  // namespace Models
}  // namespace ClientCore
