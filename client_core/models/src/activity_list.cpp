/*
 * Sorts conversations into future, present and past sets and reports each change as an event.
 * Calls, contacts, huddlets and recent calls come in through the attach, touch, add and detach
 * methods, which look for an item already standing for that partner, make one through the
 * registered factory where needed, and queue events. The sets change only when nextEvent applies a
 * queued event, or when signalDestroy empties them. What the list must ask about a partner goes
 * through an ActivityPartners object found per user, with a shared default. These registries have
 * their own mutex, while the list and its items rely on the model lock.
 */
#include "client_core/models/activity_list.h"

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "client_core/models/activity_list_item.h"
#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace {

// Outside the registry mutex: being atomic, it can be drawn from on different threads without two
// items getting the same number.
std::atomic<uint64_t> g_sequence{0};

// Held just for the lookup or the assignment, not while a partner or a factory is being called.
VnStdMutex g_registryMutex;
// The map does not own the partners. An object put in here must outlive its entry and the pointers
// activityPartners has handed out.
std::map<UserModels*, ActivityPartners*> g_partners VN_GUARDED_BY(g_registryMutex);
ActivityModelFactories g_activityFactories VN_GUARDED_BY(g_registryMutex);
// Tells "nothing registered yet" apart from a registered set whose members are null; newItem
// treats both as an error.
bool g_factoriesRegistered VN_GUARDED_BY(g_registryMutex) = false;

// Built on first use and shared by the users without an entry of their own, so it must stay free
// of per-user state.
ActivityPartners& defaultPartners() {
    static ActivityPartners partners;
    return partners;
}

// Each visit overwrites the time, so the last message visited is the one that counts.
class LatestTime : public ContactMessageEnumerator {
public:
    void visit(const ContactMessage& message) override { time = message.time; }
    int64_t time = 0;
};

}  // namespace

// fetch_add returns the value before the addition, so the + 1 makes the first caller get 1 and the
// next one 2; 0 is not handed out.
uint64_t nextActivitySequence() {
    return g_sequence.fetch_add(1) + 1;
}

// --- default partners ------------------------------------------------------

void ActivityPartners::linkCall(Call*, ActivityListItem*, bool) {}
void ActivityPartners::linkHuddlet(Huddlet*, ActivityListItem*, bool) {}
// Contacts are told of their items even by the default partners, while the call and huddlet
// versions do nothing. A link made with true has to be ended with false, or the contact keeps a
// pointer to an item that is gone.
void ActivityPartners::linkContact(Contact* contact, ActivityListItem* item, bool link) {
    if (!contact) return;
    if (link) {
        contact->addActivityListItem(item);
    } else {
        contact->removeActivityListItem(item);
    }
}
// With null here and from remoteContactOfCall, attachCall falls back to one item per call, found
// by the call itself.
Huddlet* ActivityPartners::huddletOfCall(Call*) {
    return nullptr;
}
Contact* ActivityPartners::remoteContactOfCall(Call*) {
    return nullptr;
}
bool ActivityPartners::callMatchesSearch(Call*, const char*) {
    return false;
}
std::string ActivityPartners::callName(Call*) {
    return std::string();
}
// 0 stands for no start time: updateTimestamp starts from 0 and takes only larger values.
int64_t ActivityPartners::conferenceStartTime(Call*) {
    return 0;
}
Call* ActivityPartners::callForConference(UserModels* user, const vn_guid& guid) {
    if (!user || vn_guid_null(&guid)) return nullptr;
    // The registry hands back a general model. The cast turns a missing entry, or an entry of
    // another type, into null.
    return dynamic_cast<Call*>(user->findByConfiguredGuid(guid, UserModels::REGISTRY_CALLS));
}
bool ActivityPartners::huddletMatchesSearch(Huddlet*, const char*) {
    return false;
}
std::string ActivityPartners::huddletName(Huddlet*) {
    return std::string();
}
bool ActivityPartners::huddletGuid(Huddlet*, vn_guid*) {
    return false;
}
// On false the time is left as it was, so callers may read it only after true.
bool ActivityPartners::huddletLatestMessageTime(Huddlet*, int64_t*) {
    return false;
}
bool ActivityPartners::contactMatchesSearch(Contact* contact, const char* text) {
    return contact && contact->matchesSearch(text);
}
std::string ActivityPartners::contactName(Contact* contact) {
    return contact ? contact->getName() : std::string();
}
bool ActivityPartners::contactLatestMessageTime(Contact* contact, int64_t* time) {
    LatestTime latest;
    if (!contact || !contact->getLatestMessage(&latest)) return false;
    *time = latest.time;
    return true;
}
// 0 means no activity; computePosition takes a value other than 0 as reason enough to list the
// contact under past.
int64_t ActivityPartners::contactActivityTime(Contact*) {
    return 0;
}
// The name is used only when a contact has to be made; one found by its address is returned
// without applying it. A null address gives null.
Contact* ActivityPartners::findOrCreateContact(UserModels* user, uint32_t type, const char* address,
                                               const char* name) {
    if (!address) return nullptr;
    ContactHandlers handlers(user);
    size_t length = strlen(address);
    Contact* contact = handlers.findContactByMethod(type, address, length);
    if (contact) return contact;
    return handlers.createContactWithMethod(type, address, length,
                                            CONTACT_METHOD_SOURCE_OTHER_MODELS, name);
}

// Passing null drops the entry, which puts the user back on the default partners. Null is
// therefore never stored in the map.
void setActivityPartners(UserModels* user, ActivityPartners* partners) {
    VnStdLock hold(g_registryMutex);
    if (partners) {
        g_partners[user] = partners;
    } else {
        g_partners.erase(user);
    }
}

// Never returns null, so callers use the result unchecked. It is used after the mutex has been
// released.
ActivityPartners* activityPartners(UserModels* user) {
    VnStdLock hold(g_registryMutex);
    auto it = g_partners.find(user);
    return it != g_partners.end() ? it->second : &defaultPartners();
}

// A later registration overwrites the same storage, so the address given out by
// getActivityModelFactories stays the same.
void registerActivityModelFactories(const ActivityModelFactories& factories) {
    VnStdLock hold(g_registryMutex);
    g_activityFactories = factories;
    g_factoriesRegistered = true;
}

const ActivityModelFactories* getActivityModelFactories() {
    VnStdLock hold(g_registryMutex);
    return g_factoriesRegistered ? &g_activityFactories : nullptr;
}

// --- the list ------------------------------------------------------------------

ActivityList::ActivityList(UserModels* user) : Model(user, "Activity list") {}

ActivityList::~ActivityList() = default;

// Collects the items first and empties the queue and the sets before signalling them, so that code
// run by an item's signalDestroy meets an empty list and not a container being walked.
void ActivityList::signalDestroy() {
    checkLockHeld();
    std::vector<ActivityListItem*> items;
    for (const ItemSet* set : {&m_future, &m_present, &m_past}) {
        items.insert(items.end(), set->begin(), set->end());
    }
    for (const auto& event : m_events) {
        // An item whose add is still queued is in no set yet and would be missed without this.
        if (event->getKind() == Event::KIND_ITEM_ADDED) items.push_back(event->getItem());
    }
    m_events.clear();
    m_future.clear();
    m_present.clear();
    m_past.clear();
    for (ActivityListItem* item : items) {
        // An item may have been given up earlier, or by the signalling of another item in this
        // loop; it is not signalled twice.
        if (!item->isDestroySignalled()) item->signalDestroy();
    }
    releaseRecentCalls(m_user);
    Model::signalDestroy();
}

void ActivityList::dump(TextWriter* writer) {
    checkLockHeld();
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    const struct {
        const char* title;
        const ItemSet* set;
    } sets[] = {{"Future items:\n", &m_future},
                {"Present items:\n", &m_present},
                {"Past items:\n", &m_past}};
    for (const auto& part : sets) {
        writer->printf("%s", part.title);
        for (ActivityListItem* item : *part.set) writer->printf("  %p\n", static_cast<void*>(item));
    }
}

// A null enumerator just gives the count. The set is walked in place, so a visitor must not cause
// the item it is shown to be erased, for instance by draining nextEvent.
uint32_t ActivityList::enumerate(const ItemSet& set, ActivityListEnumerator* enumerator) {
    if (enumerator) {
        for (ActivityListItem* item : set) enumerator->visit(item);
    }
    return static_cast<uint32_t>(set.size());
}

uint32_t ActivityList::enumerateFutureItems(ActivityListEnumerator* enumerator) {
    return enumerate(m_future, enumerator);
}
uint32_t ActivityList::enumeratePresentItems(ActivityListEnumerator* enumerator) {
    return enumerate(m_present, enumerator);
}
uint32_t ActivityList::enumeratePastItems(ActivityListEnumerator* enumerator) {
    return enumerate(m_past, enumerator);
}

// Gives null for a position without a set, so callers have to rule out OFF_LIST before using the
// result.
ActivityList::ItemSet* ActivityList::setOf(ACTIVITY_LIST_POSITION position) {
    switch (position) {
        case ACTIVITY_LIST_POSITION_FUTURE:
            return &m_future;
        case ACTIVITY_LIST_POSITION_PRESENT:
            return &m_present;
        case ACTIVITY_LIST_POSITION_PAST:
            return &m_past;
        default:
            return nullptr;
    }
}

// The position is read from set membership and not stored in the item. An item whose add is still
// queued therefore counts as OFF_LIST.
ACTIVITY_LIST_POSITION ActivityList::positionOf(ActivityListItem* item) const {
    if (m_future.count(item)) return ACTIVITY_LIST_POSITION_FUTURE;
    if (m_present.count(item)) return ACTIVITY_LIST_POSITION_PRESENT;
    if (m_past.count(item)) return ACTIVITY_LIST_POSITION_PAST;
    return ACTIVITY_LIST_POSITION_OFF_LIST;
}

bool ActivityList::containsItem(ActivityListItem* item) const {
    return positionOf(item) != ACTIVITY_LIST_POSITION_OFF_LIST;
}

// The event goes in before eventsPending is called, so whoever that wakes finds it in the queue.
void ActivityList::queue(std::unique_ptr<Event> event) {
    m_events.push_back(std::move(event));
    eventsPending();
}

void ActivityList::queueItemAdded(ActivityListItem* item, ACTIVITY_LIST_POSITION position) {
    if (!checkLockHeld()) return;
    // OFF_LIST has no set to insert into, so such an item must stay unannounced.
    if (!VN_MODEL_CHECK(m_user, kActivitySourcePath, position != ACTIVITY_LIST_POSITION_OFF_LIST))
        return;
    queue(std::make_unique<Event>(Event::KIND_ITEM_ADDED, item, position));
}

void ActivityList::queueItemMoved(ActivityListItem* item, ACTIVITY_LIST_POSITION position) {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kActivitySourcePath,
                        position != ACTIVITY_LIST_POSITION_OFF_LIST))  // newPosition
        return;
    queue(std::make_unique<Event>(Event::KIND_ITEM_MOVED, item, position));
}

// ActivityListItem::nextEvent calls this after letting go of its own lock, so the lock is taken
// here. Whether the item is listed is not checked: the list's nextEvent drops moves that have
// nothing to do.
void ActivityList::itemChanged(ActivityListItem* item, ACTIVITY_LIST_POSITION position) {
    TreeLock tree(*m_user);
    // A given-up item is on its way out and is not listed again.
    if (item->isDestroySignalled()) {
        return;
    }
    if (position != ACTIVITY_LIST_POSITION_OFF_LIST) {
        queueItemMoved(item, position);
    } else {
        queue(std::make_unique<Event>(Event::KIND_ITEM_REMOVED, item,
                                      ACTIVITY_LIST_POSITION_OFF_LIST));
    }
}

// Present items are tried before past ones and the first match wins, so a running conversation is
// preferred to an old one with the same partner. The pointer returned is borrowed.
template <typename Match>
ActivityListItem* ActivityList::findItem(Match match) {
    if (!checkLockHeld()) return nullptr;
    for (ActivityListItem* item : m_present) {
        if (match(item)) return item;
    }
    for (ActivityListItem* item : m_past) {
        if (match(item)) return item;
    }
    // Items made and not yet announced: so one partner never gets two.
    for (const auto& event : m_events) {
        if (event->getKind() == Event::KIND_ITEM_ADDED && match(event->getItem()))
            return event->getItem();
    }
    return nullptr;
}

// A match need not mean the item holds this very call: it may share the call's huddlet or have a
// recent call that came from it.
ActivityListItem* ActivityList::findItemForCall(Call* call) {
    return findItem([&](ActivityListItem* item) { return item->matchesCall(call); });
}
ActivityListItem* ActivityList::findItemForHuddlet(Huddlet* huddlet) {
    return findItem([&](ActivityListItem* item) { return item->matchesHuddlet(huddlet); });
}
ActivityListItem* ActivityList::findItemForContact(Contact* contact) {
    return findItem([&](ActivityListItem* item) { return item->matchesContact(contact); });
}
ActivityListItem* ActivityList::findItemForRecentCall(RecentCall* recentCall) {
    return findItem([&](ActivityListItem* item) { return item->matchesRecentCall(recentCall); });
}

// The caller must either announce the new item with queueItemAdded or give it up with
// signalDestroy. On null it stops and nothing is queued.
ActivityListItem* ActivityList::newItem() {
    const ActivityModelFactories* factories = getActivityModelFactories();
    if (!factories || !factories->newActivityListItem) {
        m_user->error(kActivitySourcePath, __LINE__, "no activity list item factory");
        return nullptr;
    }
    return factories->newActivityListItem(m_user);
}

// A call joins the conversation of its huddlet or, failing that, of its remote contact; with
// neither it gets an item of its own. Say call 1 was first shown alone by item A, and its contact,
// known later, already has item B. Attaching again queues call 1 on B and a null call on A, so one
// conversation is left showing it.
void ActivityList::attachCall(Call* call) {
    if (!checkLockHeld() || !call) return;
    ActivityPartners* partners = activityPartners(m_user);
    Huddlet* huddlet = partners->huddletOfCall(call);
    Contact* contact = partners->remoteContactOfCall(call);
    ActivityListItem* target = nullptr;
    bool isNew = false;
    if (huddlet || contact) {
        target = huddlet ? findItemForHuddlet(huddlet) : findItemForContact(contact);
        if (!target) {
            target = newItem();
            if (!target) return;
            // Also used as the atOnce argument below: an unannounced item is filled in directly,
            // while a listed one has to change through events so that its observers hear of it.
            isNew = true;
        }
        if (huddlet) {
            target->setHuddlet(huddlet, isNew);
        } else {
            target->setContact(contact, isNew);
        }
        // Done before the target is given the call, since after that the search could stop at the
        // target and leave the old item showing the call too.
        ActivityListItem* other = findItemForCall(call);
        if (other && other != target) {
            other->setCall(nullptr, false);
            other->updateTimestamp();
        }
    } else {
        target = findItemForCall(call);
        if (!target) {
            target = newItem();
            if (!target) return;
            isNew = true;
        }
    }
    target->setCall(call, isNew);
    // A new item already holds the call, so this gives PRESENT. For a listed item the value goes
    // unused, because its own nextEvent works out the position once the queued call is applied.
    ACTIVITY_LIST_POSITION position = target->computePosition();
    target->updateTimestamp();
    if (isNew) queueItemAdded(target, position);
}

// The item is not taken off the list here. When it applies the null call it works out its place
// again: past if recent calls remain, for example, or off the list if nothing else keeps it.
void ActivityList::detachCall(Call* call) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForCall(call);
    if (item) item->setCall(nullptr, false);
}

// There are three outcomes. A contact that already has an item takes the call over, a contact
// without one is set on the present item, and a call that lost its contact moves to a fresh item
// while the old one stays with the contact.
void ActivityList::callRemoteContactChanged(Call* call) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForCall(call);
    if (!item) return;
    Contact* contact = activityPartners(m_user)->remoteContactOfCall(call);
    if (contact == item->getContact()) return;
    if (contact) {
        ActivityListItem* other = findItemForContact(contact);
        if (other) {
            // The call is queued on one item and its release on the other. As matchesCall goes by
            // queued call changes, a search made before either is applied already finds the new
            // holder.
            other->setCall(call, false);
            item->setCall(nullptr, false);
        } else {
            item->setContact(contact, false);
        }
        return;
    }
    item->setCall(nullptr, false);
    ActivityListItem* fresh = newItem();
    if (!fresh) return;
    // Set at once because the item is not announced yet; computePosition below needs the call in
    // place to give PRESENT.
    fresh->setCall(call, true);
    fresh->setContact(nullptr, true);
    fresh->updateTimestamp();
    queueItemAdded(fresh, fresh->computePosition());
}

// For changes that affect only the time, such as a conference start time becoming known. A null
// call matches no item.
void ActivityList::touchCall(Call* call) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForCall(call);
    if (item) item->updateTimestamp();
}

void ActivityList::touchContact(Contact* contact) {
    if (!checkLockHeld() || !contact) return;
    ActivityListItem* item = findItemForContact(contact);
    if (item) {
        // If the item holds this contact already, applyChanges sees no difference and the event is
        // dropped without being reported.
        item->setContact(contact, false);
        item->updateTimestamp();
        return;
    }
    item = newItem();
    if (!item) return;
    item->setContact(contact, true);
    ACTIVITY_LIST_POSITION position = item->computePosition();
    // The item is in no set yet, so the time is written straight into it and needs no event.
    item->updateTimestamp();
    // A contact with nothing to show yet is no conversation: the item stays
    // unannounced and goes with its last reference.
    if (position == ACTIVITY_LIST_POSITION_OFF_LIST) {
        item->signalDestroy();
        return;
    }
    queueItemAdded(item, position);
}

// Follows the same steps as touchContact. What lists a new item here is a latest message time for
// the huddlet; the default partners report none, so with them it is given up again.
void ActivityList::touchHuddlet(Huddlet* huddlet) {
    if (!checkLockHeld() || !huddlet) return;
    ActivityListItem* item = findItemForHuddlet(huddlet);
    if (item) {
        item->setHuddlet(huddlet, false);
        item->updateTimestamp();
        return;
    }
    item = newItem();
    if (!item) return;
    item->setHuddlet(huddlet, true);
    ACTIVITY_LIST_POSITION position = item->computePosition();
    item->updateTimestamp();
    if (position == ACTIVITY_LIST_POSITION_OFF_LIST) {
        item->signalDestroy();
        return;
    }
    queueItemAdded(item, position);
}

void ActivityList::promoteContact(Contact* contact) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForContact(contact);
    if (item) {
        // Changes no set: nextEvent passes the event on as it is, and the position is only a
        // filler.
        queue(std::make_unique<Event>(Event::KIND_PROMOTE_ITEM, item,
                                      ACTIVITY_LIST_POSITION_OFF_LIST));
    }
}

// The item keeps its pointer to the contact until its nextEvent applies the change, so the contact
// must live until then.
void ActivityList::detachContact(Contact* contact) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForContact(contact);
    if (item) item->setContact(nullptr, false);
}

void ActivityList::detachHuddlet(Huddlet* huddlet) {
    if (!checkLockHeld()) return;
    ActivityListItem* item = findItemForHuddlet(huddlet);
    if (item) item->setHuddlet(nullptr, false);
}

// Keeps the first item found for the huddlet and moves the recent calls of the others to it. If
// the others hold recent calls 2 and 3, the target gets two queued adds and they get two queued
// removals.
void ActivityList::mergeHuddletItems(Huddlet* huddlet, Call*) {
    if (!checkLockHeld()) return;
    ActivityListItem* target = findItemForHuddlet(huddlet);
    if (!target) return;
    std::vector<ActivityListItem*> others;
    for (const ItemSet* set : {&m_present, &m_past}) {
        for (ActivityListItem* item : *set) {
            if (item != target && item->matchesHuddlet(huddlet)) others.push_back(item);
        }
    }
    for (ActivityListItem* item : others) {
        std::vector<RecentCall*> calls;
        struct Collect : ActivityListItemRecentCallEnumerator {
            std::vector<RecentCall*>* out;
            void visit(RecentCall* recentCall) override { out->push_back(recentCall); }
        } collect;
        collect.out = &calls;
        item->enumerateRecentCalls(&collect);
        for (RecentCall* recentCall : calls) {
            item->removeRecentCall(recentCall, false);
            target->addRecentCall(recentCall, false);
        }
        // Only a request. If the list is drained before the item, the item still holds its recent
        // calls, computes PAST, and the removal becomes a move. Once its own changes are applied
        // it reports its new position through itemChanged, which can queue the removal again.
        queue(std::make_unique<Event>(Event::KIND_ITEM_REMOVED, item,
                                      ACTIVITY_LIST_POSITION_OFF_LIST));
    }
}

void ActivityList::addRecentCall(RecentCall* recentCall) {
    if (!checkLockHeld() || !recentCall) return;
    // A call with a single other participant belongs to that contact's
    // conversation.
    if (recentCall->getSingleParticipantContact()) return;
    Huddlet* huddlet = recentCall->getHuddlet();
    // Without a huddlet the search goes by conference, so two recent calls of the same conference
    // end up in one item.
    ActivityListItem* target =
        huddlet ? findItemForHuddlet(huddlet) : findItemForRecentCall(recentCall);
    bool isNew = false;
    if (!target) {
        target = newItem();
        if (!target) return;
        isNew = true;
    }
    if (huddlet) target->setHuddlet(huddlet, isNew);
    target->addRecentCall(recentCall, isNew);
    // A listed target needs no update here: its nextEvent renews the time and the position when
    // the queued add is applied.
    if (isNew) {
        target->updateTimestamp();
        queueItemAdded(target, target->computePosition());
    }
}

// Passes on a huddlet that became known after the recent call was listed. Without a huddlet there
// is nothing to pass on, and an existing one is not cleared.
void ActivityList::recentCallInfoChanged(RecentCall* recentCall) {
    if (!checkLockHeld() || !recentCall) return;
    Huddlet* huddlet = recentCall->getHuddlet();
    if (!huddlet) return;
    // Copied: setHuddlet may not change the set, but partners may.
    std::vector<ActivityListItem*> items(recentCall->activityListItems().begin(),
                                         recentCall->activityListItems().end());
    for (ActivityListItem* item : items) {
        if (item->getHuddlet() != huddlet) item->setHuddlet(huddlet, false);
    }
}

void ActivityList::releaseRecentCall(RecentCall* recentCall) {
    if (!checkLockHeld() || !recentCall) return;
    // Copied because removeRecentCall with atOnce takes the item out of the very set being walked.
    std::vector<ActivityListItem*> items(recentCall->activityListItems().begin(),
                                         recentCall->activityListItems().end());
    for (ActivityListItem* item : items) item->removeRecentCall(recentCall, true);
}

// Applies queued events until one has an effect and returns that one, or null once the queue is
// empty. Callers have to repeat the call until null. The continue statements in the switch go on
// with the while loop, dropping the event unreported.
std::unique_ptr<ActivityList::Event> ActivityList::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> result;
    while (!m_events.empty()) {
        std::unique_ptr<Event> event = std::move(m_events.front());
        m_events.pop_front();
        ActivityListItem* item = event->m_item;
        switch (event->m_kind) {
            case Event::KIND_ITEM_ADDED: {
                ItemSet* set = setOf(event->m_position);
                if (!VN_MODEL_CHECK(m_user, kActivitySourcePath, set != nullptr)) continue;
                // From here on the item counts as listed, and its time changes are queued as
                // events.
                set->insert(item);
                result = std::move(event);
                break;
            }
            case Event::KIND_ITEM_REMOVED: {
                // Worked out again because the item may have changed since the removal was queued.
                // If its call ended but a recent call has been added since, this gives PAST and
                // the item stays.
                ACTIVITY_LIST_POSITION position = item->computePosition();
                if (position != ACTIVITY_LIST_POSITION_OFF_LIST) {
                    // Still a conversation: a removal becomes a move.
                    m_events.push_back(
                        std::make_unique<Event>(Event::KIND_ITEM_MOVED, item, position));
                    item->updateTimestamp();
                    continue;
                }
                ACTIVITY_LIST_POSITION old = positionOf(item);
                // A second removal of the same item, or one for an item that was never listed,
                // ends here.
                if (old == ACTIVITY_LIST_POSITION_OFF_LIST) continue;
                setOf(old)->erase(item);
                event->m_oldPosition = old;
                // The item goes once its references end: nothing still
                // queued may reach it afterwards.
                for (auto it = m_events.begin(); it != m_events.end();) {
                    // The queue is a random access container, where an erase invalidates other
                    // iterators; only the one returned is used to go on.
                    it = (*it)->m_item == item ? m_events.erase(it) : it + 1;
                }
                if (!item->isDestroySignalled()) item->signalDestroy();
                result = std::move(event);
                break;
            }
            case Event::KIND_ITEM_MOVED: {
                ACTIVITY_LIST_POSITION old = positionOf(item);
                // Of two queued moves to PAST only the first is reported. A move for an item that
                // has left the list, or is not on it yet, is dropped as well.
                if (old == ACTIVITY_LIST_POSITION_OFF_LIST || old == event->m_position) continue;
                // Taken out before it is put in, so a move leaves the item in one set only.
                setOf(old)->erase(item);
                event->m_oldPosition = old;
                // Cannot be null: queueItemMoved refuses OFF_LIST, and the removal case above
                // queues a move only for another position.
                setOf(event->m_position)->insert(item);
                result = std::move(event);
                break;
            }
            default:
                result = std::move(event);
                break;
        }
        if (result) break;
    }
    return result;
}

}  // namespace Models
}  // namespace ClientCore
