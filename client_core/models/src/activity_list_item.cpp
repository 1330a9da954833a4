/*
 * Holds what one conversation consists of, a call, a contact, a huddlet, recent and scheduled
 * calls, and derives its list position and time from them. Setters either write at once, for an
 * item not yet announced, or queue a change that nextEvent applies later. A new partner is linked
 * as soon as it is set, and a queued change unlinks the old one only if no later change in the
 * queue names it again. After applying a change, nextEvent works out time and position under the
 * tree lock, releases it and tells the activity list, which queues a move or a removal.
 */
#include "client_core/models/activity_list_item.h"

#include <cstring>
#include <vector>

#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Models {

// The number is drawn once, so an item made later carries a higher one.
ActivityListItem::ActivityListItem(UserModels* user)
    : Model(user, "Activity list item"), m_sequence(nextActivitySequence()) {}

ActivityListItem::~ActivityListItem() {
    // Each queued change told its partner at once: applying them here undoes
    // every such link exactly once.
    checkLockHeld();
    while (!m_events.empty()) {
        std::unique_ptr<Event> event = std::move(m_events.front());
        m_events.pop_front();
        // Time changes name no partner and hold no link, so they are simply dropped.
        if (event->kind == Event::KIND_INFO_CHANGED) applyChanges(*event);
    }
    // With the queue empty, the fields hold the last values asked for, and these are the links
    // still open.
    ActivityPartners* links = partners();
    if (m_call) links->linkCall(m_call, this, false);
    if (m_contact) links->linkContact(m_contact, this, false);
    if (m_huddlet) links->linkHuddlet(m_huddlet, this, false);
    RecentCallSet recentCalls;
    // Swapped out first, so that a call back into this item during unlinking meets an empty set
    // and not one being walked.
    recentCalls.swap(m_recentCalls);
    for (RecentCall* recentCall : recentCalls) recentCall->removeActivityListItem(this);
}

// Looked up on each use, so setActivityPartners also takes effect for items that exist already.
ActivityPartners* ActivityListItem::partners() const {
    return activityPartners(m_user);
}

void ActivityListItem::queue(std::unique_ptr<Event> event) {
    m_events.push_back(std::move(event));
    eventsPending();
}

// The new call is linked straight away in both modes, but when queued the old one stays linked and
// shown until the change is applied. A null call lets the present one go.
void ActivityListItem::setCall(Call* call, bool atOnce) {
    if (!checkLockHeld()) return;
    ActivityPartners* links = partners();
    if (call) links->linkCall(call, this, true);
    if (atOnce) {
        // Setting the same call again must not unlink it, as that would undo the link just made
        // above.
        if (m_call && m_call != call) links->linkCall(m_call, this, false);
        m_call = call;
        return;
    }
    auto event = std::make_unique<Event>();
    // The flag is needed because a null call is a real value here, meaning that the call is let
    // go.
    event->callChanged = true;
    event->call = call;
    queue(std::move(event));
}

// The contact learns of the item before the item shows it, so a queued change must not be thrown
// away without being applied; the destructor keeps to this too.
void ActivityListItem::setContact(Contact* contact, bool atOnce) {
    if (!checkLockHeld()) return;
    ActivityPartners* links = partners();
    if (contact) links->linkContact(contact, this, true);
    if (atOnce) {
        if (m_contact && m_contact != contact) links->linkContact(m_contact, this, false);
        m_contact = contact;
        return;
    }
    auto event = std::make_unique<Event>();
    event->contactChanged = true;
    event->contact = contact;
    queue(std::move(event));
}

// If huddlets 1 and 2 are queued in turn, both are linked right away. Huddlet 1 is unlinked when
// the second change is applied, since nothing left in the queue names it.
void ActivityListItem::setHuddlet(Huddlet* huddlet, bool atOnce) {
    if (!checkLockHeld()) return;
    ActivityPartners* links = partners();
    if (huddlet) links->linkHuddlet(huddlet, this, true);
    if (atOnce) {
        if (m_huddlet && m_huddlet != huddlet) links->linkHuddlet(m_huddlet, this, false);
        m_huddlet = huddlet;
        return;
    }
    auto event = std::make_unique<Event>();
    event->huddletChanged = true;
    event->huddlet = huddlet;
    queue(std::move(event));
}

void ActivityListItem::addRecentCall(RecentCall* recentCall, bool atOnce) {
    if (!checkLockHeld() || !recentCall) return;
    recentCall->addActivityListItem(this);
    if (atOnce) {
        m_recentCalls.insert(recentCall);
        return;
    }
    auto event = std::make_unique<Event>();
    event->recentCallAdded = true;
    event->recentCall = recentCall;
    queue(std::move(event));
}

// When queued, the recent call keeps its link until the change is applied. With atOnce both sides
// have let go of each other on return.
void ActivityListItem::removeRecentCall(RecentCall* recentCall, bool atOnce) {
    if (!checkLockHeld() || !recentCall) return;
    if (atOnce) {
        m_recentCalls.erase(recentCall);
        recentCall->removeActivityListItem(this);
        return;
    }
    auto event = std::make_unique<Event>();
    event->recentCallRemoved = true;
    event->recentCall = recentCall;
    queue(std::move(event));
}

// Goes straight into the set, without a link or an event: the item's position follows only when it
// is next computed.
void ActivityListItem::addScheduledCall(ScheduledCall* scheduledCall) {
    if (!checkLockHeld() || !scheduledCall) return;
    m_scheduledCalls.insert(scheduledCall);
}

void ActivityListItem::removeScheduledCall(ScheduledCall* scheduledCall) {
    if (!checkLockHeld()) return;
    m_scheduledCalls.erase(scheduledCall);
}

// Sees only what is still waiting. The event being applied has been taken off the queue before, so
// it does not count as a later use of its own partner.
template <typename Test>
bool ActivityListItem::queuedChange(Test test) const {
    for (const auto& event : m_events) {
        if (event->kind == Event::KIND_INFO_CHANGED && test(*event)) return true;
    }
    return false;
}

// Returns false if nothing changed, and nextEvent then drops the event. For a held call with null
// and then the same call queued, the first step clears the field but keeps the link, as the second
// still names the call; the second puts it back.
bool ActivityListItem::applyChanges(const Event& event) {
    ActivityPartners* links = partners();
    bool changed = false;
    if (event.callChanged && event.call != m_call) {
        if (m_call) {
            Call* old = m_call;
            if (!queuedChange([&](const Event& e) { return e.callChanged && e.call == old; }))
                links->linkCall(old, this, false);
        }
        m_call = event.call;
        changed = true;
    }
    if (event.contactChanged && event.contact != m_contact) {
        if (m_contact) {
            Contact* old = m_contact;
            if (!queuedChange([&](const Event& e) { return e.contactChanged && e.contact == old; }))
                links->linkContact(old, this, false);
        }
        m_contact = event.contact;
        changed = true;
    }
    if (event.huddletChanged && event.huddlet != m_huddlet) {
        if (m_huddlet) {
            Huddlet* old = m_huddlet;
            if (!queuedChange([&](const Event& e) { return e.huddletChanged && e.huddlet == old; }))
                links->linkHuddlet(old, this, false);
        }
        m_huddlet = event.huddlet;
        changed = true;
    }
    if (event.recentCallAdded && event.recentCall) {
        // The insert stands first on purpose: with changed in front, the || would skip it whenever
        // an earlier field had changed.
        changed = m_recentCalls.insert(event.recentCall).second || changed;
    }
    if (event.recentCallRemoved && event.recentCall) {
        RecentCall* recentCall = event.recentCall;
        m_recentCalls.erase(recentCall);
        // A later add of the same recent call relies on the link that is there, so it is not cut
        // in between.
        if (!queuedChange(
                [&](const Event& e) { return e.recentCallAdded && e.recentCall == recentCall; })) {
            recentCall->removeActivityListItem(this);
        }
        changed = true;
    }
    return changed;
}

// The first thing found decides: an item with a call and recent calls is PRESENT, and becomes PAST
// once the call is gone. Only applied values count, so a queued change does not show here yet.
ACTIVITY_LIST_POSITION ActivityListItem::computePosition() {
    if (m_call) return ACTIVITY_LIST_POSITION_PRESENT;
    if (!m_scheduledCalls.empty()) return ACTIVITY_LIST_POSITION_FUTURE;
    if (!m_recentCalls.empty()) return ACTIVITY_LIST_POSITION_PAST;
    ActivityPartners* links = partners();
    if (m_contact) {
        int64_t time = 0;
        // Just the existence of a message matters; its time is thrown away.
        if (links->contactLatestMessageTime(m_contact, &time) ||
            links->contactActivityTime(m_contact) != 0)
            return ACTIVITY_LIST_POSITION_PAST;
    }
    if (m_huddlet) {
        int64_t time = 0;
        if (links->huddletLatestMessageTime(m_huddlet, &time)) return ACTIVITY_LIST_POSITION_PAST;
    }
    // A contact or huddlet alone, without messages or activity, does not make a conversation.
    return ACTIVITY_LIST_POSITION_OFF_LIST;
}

// Takes the largest time among the sources. With a recent call ended at 500, a contact message at
// 700 and a conference start at 650 the result is 700. It is worked out afresh and not only
// raised, so it can fall when a source goes, down to 0 with none left.
void ActivityListItem::updateTimestamp() {
    if (!checkLockHeld()) return;
    ActivityPartners* links = partners();
    int64_t newest = 0;
    auto consider = [&](int64_t time) {
        if (time > newest) newest = time;
    };
    for (RecentCall* recentCall : m_recentCalls) consider(recentCall->getEndTime());
    int64_t time = 0;
    if (m_huddlet && links->huddletLatestMessageTime(m_huddlet, &time)) consider(time);
    if (m_contact) {
        consider(links->contactActivityTime(m_contact));
        // The variable is shared with the huddlet lookup, so it is considered only when this call
        // has filled it.
        if (links->contactLatestMessageTime(m_contact, &time)) consider(time);
    }
    if (m_call) consider(links->conferenceStartTime(m_call));
    if (newest == m_timestamp) return;
    ActivityList* list = m_user->getActivityList();
    // Observers of a listed item must hear of the new time, so it goes through the queue. An
    // unlisted item, even one whose add is queued, takes it directly.
    if (list && list->containsItem(this)) {
        auto event = std::make_unique<Event>();
        event->kind = Event::KIND_TIMESTAMP_CHANGED;
        event->timestamp = newest;
        queue(std::move(event));
    } else {
        m_timestamp = newest;
    }
}

bool ActivityListItem::matchesCall(Call* call) {
    if (!call) return false;
    // A call change still queued decides: an item already told to let the
    // call go no longer shows it, so a second detach finds the item that
    // took the call over.
    Call* shown = m_call;
    // The last queued call change wins. If the item holds a call and a null is queued, this ends
    // with null, and the call can match only through the huddlet or a recent call.
    for (const auto& event : m_events) {
        if (event->kind == Event::KIND_INFO_CHANGED && event->callChanged) shown = event->call;
    }
    if (shown == call) return true;
    ActivityPartners* links = partners();
    if (m_huddlet && links->huddletOfCall(call) == m_huddlet) return true;
    for (RecentCall* recentCall : m_recentCalls) {
        if (recentCall->getCall() == call) return true;
    }
    return false;
}

// Matches by the item's own huddlet, that of its call, or that of a recent call. Several items can
// thus match one huddlet, which is what mergeHuddletItems gathers up.
bool ActivityListItem::matchesHuddlet(Huddlet* huddlet) {
    if (!huddlet) return false;
    if (m_huddlet == huddlet) return true;
    if (m_call && partners()->huddletOfCall(m_call) == huddlet) return true;
    for (RecentCall* recentCall : m_recentCalls) {
        if (recentCall->getHuddlet() == huddlet) return true;
    }
    return false;
}

bool ActivityListItem::matchesRecentCall(RecentCall* recentCall) {
    if (!recentCall) return false;
    if (m_huddlet && recentCall->getHuddlet() == m_huddlet) return true;
    if (m_call && recentCall->getCall() == m_call) return true;
    for (RecentCall* mine : m_recentCalls) {
        // Compares conferences and not pointers, so a different RecentCall object for the same
        // conference matches too.
        if (mine->isSameConference(recentCall)) return true;
    }
    return false;
}

uint32_t ActivityListItem::enumerateRecentCalls(
    ActivityListItemRecentCallEnumerator* enumerator) const {
    if (enumerator) {
        for (RecentCall* recentCall : m_recentCalls) enumerator->visit(recentCall);
    }
    return static_cast<uint32_t>(m_recentCalls.size());
}

// Takes the first element as the latest, which rests on the sort order of the set; the getLatest
// methods below do the same.
void ActivityListItem::getLatestRecentCallName(char* buffer, size_t length) const {
    if (!buffer || length == 0) return;
    if (m_recentCalls.empty()) {
        buffer[0] = '\0';
        return;
    }
    (*m_recentCalls.begin())->getName(buffer, length);
}

// Without recent calls the outputs are left alone. Otherwise they are filled even when the result
// is false, which then means that the conference has a null guid.
bool ActivityListItem::getLatestRecentCallConference(vn_guid* guid, char* buffer,
                                                     size_t length) const {
    if (m_recentCalls.empty()) return false;
    const RecentCall* latest = *m_recentCalls.begin();
    if (guid) *guid = latest->getConferenceGuid();
    copyCut(buffer, length, latest->getDialledUri());
    return !vn_guid_null(&latest->getConferenceGuid());
}

uint32_t ActivityListItem::enumerateLatestRecentCallParticipants(
    RecentCallEnumerator* enumerator) const {
    if (m_recentCalls.empty()) return 0;
    return (*m_recentCalls.begin())->enumerateParticipants(enumerator);
}

// The result points into the recent call and must not be used after that call is gone.
const RecentCallAvatarContacts* ActivityListItem::getLatestRecentCallAvatarContacts() const {
    if (m_recentCalls.empty()) return nullptr;
    const RecentCall* latest = *m_recentCalls.begin();
    if (latest->getParticipants().empty()) return nullptr;
    return &latest->getAvatarContacts();
}

// Only the leading partner is asked: the call, else the huddlet, else the contact. Recent calls
// are searched only when there is none of these, so they do not make an item match while it has a
// contact.
bool ActivityListItem::matchesSearch(const char* text) {
    TreeLock tree(*m_user);
    ActivityPartners* links = partners();
    bool result = false;
    if (m_call) {
        result = links->callMatchesSearch(m_call, text);
    } else if (m_huddlet) {
        result = links->huddletMatchesSearch(m_huddlet, text);
    } else if (m_contact) {
        result = links->contactMatchesSearch(m_contact, text);
    } else {
        for (RecentCall* recentCall : m_recentCalls) {
            if (recentCall->matchesSearch(text)) {
                result = true;
                break;
            }
        }
    }
    return result;
}

// Returns the next change that had an effect, or null when the queue is empty.
std::unique_ptr<ActivityListItem::Event> ActivityListItem::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> result;
    ACTIVITY_LIST_POSITION position = ACTIVITY_LIST_POSITION_OFF_LIST;
    while (!m_events.empty()) {
        std::unique_ptr<Event> event = std::move(m_events.front());
        m_events.pop_front();
        if (event->kind == Event::KIND_TIMESTAMP_CHANGED) {
            // Several updates may have queued the same time; only the first of them is reported.
            if (event->timestamp == m_timestamp) continue;
            m_timestamp = event->timestamp;
            result = std::move(event);
            break;
        }
        if (!applyChanges(*event)) continue;
        // May queue a time change behind this event, which a later call of this method then
        // returns.
        updateTimestamp();
        position = computePosition();
        result = std::move(event);
        break;
    }
    // The position was read under the lock and is passed on as a copy. The lock is released first
    // because itemChanged takes it itself.
    tree.unlock();
    if (result && result->kind == Event::KIND_INFO_CHANGED) {
        ActivityList* list = m_user->getActivityList();
        if (list) list->itemChanged(this, position);
    }
    return result;
}

void ActivityListItem::dump(TextWriter* writer) {
    ActivityPartners* links = partners();
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    if (m_call) {
        std::string name = links->callName(m_call);
        if (name.size() > 256) name.resize(256);
        writer->printf("Call %s (%p)\n", name.c_str(), static_cast<void*>(m_call));
    }
    if (m_contact) {
        writer->printf("Contact %s (%p)\n", links->contactName(m_contact).c_str(),
                       static_cast<void*>(m_contact));
    }
    if (m_huddlet) {
        writer->printf("Huddlet %s (%p)\n", links->huddletName(m_huddlet).c_str(),
                       static_cast<void*>(m_huddlet));
    }
    if (!m_scheduledCalls.empty())
        writer->printf("%u future calls\n", static_cast<unsigned>(m_scheduledCalls.size()));
    if (!m_recentCalls.empty()) {
        char name[256];
        getLatestRecentCallName(name, sizeof name);
        writer->printf("%u recent calls %s\n", static_cast<unsigned>(m_recentCalls.size()), name);
    }
    writer->printf("Last event: %L64d\n", m_timestamp);
}

}  // namespace Models
}  // namespace ClientCore
