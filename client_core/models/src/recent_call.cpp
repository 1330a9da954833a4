/*
 * Keeps a model of each past conference invitation and finds it again by item id within its user
 * tree. recentCallReceived has the factory make the call and hands it to the activity list; the
 * constructor resolves the participants to contacts and enters the call in a shared map, and the
 * destructor undoes both. Activity list items hold a call in use: once the last one leaves, or
 * releaseIfUnused finds none, destruction is signalled. Changes are queued as events, and the
 * activity list hears of them when nextEvent takes them out.
 */
#include "client_core/models/recent_call.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <vector>

#include "client_core/models/activity_list_item.h"
#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace Mc = VnManagementClientMessages;

namespace {

// The recent calls of each tree by item id (the tree lock of that tree).
VnStdMutex g_recentMutex;
// The pointers do not own the calls: each call enters itself at the end of its constructor and
// leaves in its destructor.
std::map<UserModels*, std::map<std::string, RecentCall*>> g_recentCalls
    VN_GUARDED_BY(g_recentMutex);

// The length is bounded by the field size, so a field filled to its last byte without a terminator
// is not read past its end.
std::string textOf(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

RecentCall::RecentCall(UserModels* user, const char* itemId, const Mc::RecentInvitation& entry)
    : Model(user, "RecentCall"), m_sequence(nextActivitySequence()) {
    m_id = itemId ? itemId : "";
    m_conferenceGuid = entry.configuredGuid;
    m_dialledUri = textOf(entry.conferenceUri, sizeof entry.conferenceUri);
    m_name = textOf(entry.name, sizeof entry.name);
    m_answered = entry.accepted;
    m_direction = entry.direction;
    m_startTime = entry.inviteTime.timeValue;
    m_endTime = entry.leaveTime.timeValue;
    // Starts from the total the entry states, which may be larger than the number of participants
    // it lists, and is lowered below when the local user is met. A total of 3 with the local user
    // listed ends as 2.
    m_participantCount = static_cast<int32_t>(entry.numParticipants);
    ActivityPartners* partners = activityPartners(user);
    int32_t count = entry.participantCount;
    // The count comes from the received entry, so it is forced into the bounds of the participants
    // array before it is used as a loop limit.
    if (count < 0) count = 0;
    if (count > Mc::kMaxRecentParticipants) count = Mc::kMaxRecentParticipants;
    for (int32_t i = 0; i < count; ++i) {
        const Mc::RecentParticipant& p = entry.participants[i];
        uint32_t type = contactMethodTypeFromWire(p.uriType);
        std::string name = textOf(p.name, sizeof p.name);
        std::string uri = textOf(p.uri, sizeof p.uri);
        Contact* contact = partners->findOrCreateContact(user, type, uri.c_str(),
                                                         name.empty() ? nullptr : name.c_str());
        // A participant without a contact is left out of m_participants but still counts in
        // m_participantCount, so the two can differ.
        if (!contact) continue;
        if (contact->isLocalContact()) {
            --m_participantCount;
            continue;
        }
        // The flag tests the entry's raw total, not m_participantCount, which may already be
        // lowered for the local user. A one-to-one call has a total of 2.
        contact->addRecentCall(this, entry.numParticipants == 2);
        m_participants.push_back({contact, name, p.everConnected});
    }
    // Front, back, middle: the painter draws the third slot behind the
    // second and the first in front.
    if (m_participants.size() > 0) m_avatarContacts.first = m_participants[0].contact;
    // With two participants only first and third are filled and second stays unset. With three,
    // the list order 0, 1, 2 lands in first, third, second.
    if (m_participants.size() > 2) m_avatarContacts.second = m_participants[2].contact;
    if (m_participants.size() > 1) m_avatarContacts.third = m_participants[1].contact;
    VnStdLock hold(g_recentMutex);
    // Entered last, when the fields are filled. An earlier call with the same id would be replaced
    // in the map, which is why the destructor checks whose entry it finds.
    g_recentCalls[user][m_id] = this;
}

RecentCall::~RecentCall() {
    // By now each list item must have let go of the call and destruction must have been signalled;
    // anything else breaks the release order.
    VN_MODEL_CHECK(m_user, kActivitySourcePath, m_activityListItems.empty());
    VN_MODEL_CHECK(m_user, kActivitySourcePath, isDestroySignalled());
    {
        VnStdLock hold(g_recentMutex);
        auto tree = g_recentCalls.find(m_user);
        if (tree != g_recentCalls.end()) {
            auto it = tree->second.find(m_id);
            // Erase the entry only if it still points to this call, so that a newer one under the
            // same id stays findable.
            if (it != tree->second.end() && it->second == this) tree->second.erase(it);
            // The last call of a tree takes the tree's map with it, so no key is left pointing to
            // a UserModels that may be gone.
            if (tree->second.empty()) g_recentCalls.erase(tree);
        }
    }
    for (const RecentCallParticipant& participant : m_participants) {
        // Pairs with addRecentCall in the constructor; without it the contact would keep a pointer
        // to a destroyed call.
        participant.contact->removeRecentCall(this);
    }
}

void RecentCall::getName(char* buffer, size_t length) const {
    if (!buffer || length == 0) return;
    std::string name = getName();
    // Room is kept for the terminator: with a length of 5, "Meeting" is cut to "Meet". The cut
    // counts bytes, so it can fall inside a multi-byte character.
    size_t n = std::min(name.size(), length - 1);
    memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

// The conference's own name wins. Otherwise the first participant stands for all, with the rest as
// a number: "Ann" and an m_participantCount of 3 give "Ann + 2", while a count of 1 gives just
// "Ann".
std::string RecentCall::getName() const {
    if (!m_name.empty()) return m_name;
    if (!m_participants.empty()) {
        std::string name = m_participants.front().name;
        if (m_participantCount >= 2) {
            char more[24];
            vn_snprintf(more, sizeof more, " + %u", static_cast<unsigned>(m_participantCount - 1));
            name += more;
        }
        return name;
    }
    return "Empty conference";
}

bool RecentCall::anyParticipantConnected() const {
    for (const RecentCallParticipant& participant : m_participants) {
        if (participant.connected) return true;
    }
    return false;
}

// A null enumerator is allowed and simply yields the number of participants.
uint32_t RecentCall::enumerateParticipants(RecentCallEnumerator* enumerator) const {
    if (enumerator) {
        for (const RecentCallParticipant& participant : m_participants) {
            enumerator->visit(participant);
        }
    }
    return static_cast<uint32_t>(m_participants.size());
}

Call* RecentCall::getCall() const {
    // A call without a conference GUID cannot be matched to a live one, so no lookup is made.
    if (vn_guid_null(&m_conferenceGuid)) return nullptr;
    return activityPartners(m_user)->callForConference(m_user, m_conferenceGuid);
}

Huddlet* RecentCall::getHuddlet() const {
    Call* call = getCall();
    return call ? activityPartners(m_user)->huddletOfCall(call) : nullptr;
}

// Null for an empty call as well as for one with several participants. The local user is not in
// the list, so a one-to-one call has exactly one entry.
Contact* RecentCall::getSingleParticipantContact() const {
    return m_participants.size() == 1 ? m_participants.front().contact : nullptr;
}

bool RecentCall::isSameConference(const RecentCall* other) const {
    if (!other) return false;
    // A GUID on this side decides alone, and participants are not looked at. Without one, the
    // calls match when both lists have the same length and each contact here is found over there,
    // in whatever order.
    if (!vn_guid_null(&m_conferenceGuid)) return m_conferenceGuid == other->m_conferenceGuid;
    if (m_participants.size() != other->m_participants.size()) return false;
    for (const RecentCallParticipant& mine : m_participants) {
        bool found = false;
        for (const RecentCallParticipant& theirs : other->m_participants) {
            if (theirs.contact == mine.contact) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool RecentCall::matchesSearch(const char* text) const {
    if (!text) return false;
    ActivityPartners* partners = activityPartners(m_user);
    Call* call = getCall();
    if (call && partners->callMatchesSearch(call, text)) return true;
    for (const RecentCallParticipant& participant : m_participants) {
        if (partners->contactMatchesSearch(participant.contact, text)) return true;
    }
    // The name must match as a whole, ignoring case, and only the stored name is tried, not the
    // text getName builds from the participants.
    return strcasecmp(text, m_name.c_str()) == 0;
}

void RecentCall::addActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    m_activityListItems.insert(item);
}

void RecentCall::removeActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    // An item that was not registered fails the check and returns here, so it cannot trigger the
    // destroy signal below.
    if (!VN_MODEL_CHECK(m_user, kActivitySourcePath, m_activityListItems.erase(item) == 1)) return;
    if (m_activityListItems.empty() && !isDestroySignalled()) signalDestroy();
}

// Covers calls that never got a list item, for which removeActivityListItem would never run. The
// isDestroySignalled test keeps the signal from being raised twice.
void RecentCall::releaseIfUnused() {
    if (!checkLockHeld()) return;
    if (m_activityListItems.empty() && !isDestroySignalled()) signalDestroy();
}

void RecentCall::queueInfoChanged() {
    if (!checkLockHeld()) return;
    // The event carries no data; it only marks that something changed. The tree lock guards the
    // queue, and nextEvent takes the same lock to empty it.
    m_events.push_back(std::make_unique<Event>());
    eventsPending();
}

// Returns null once the queue is empty. The activity list is told as the event is taken out, under
// the tree lock, and only if an item still shows this call.
std::unique_ptr<RecentCall::Event> RecentCall::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event;
    if (!m_events.empty()) {
        event = std::move(m_events.front());
        m_events.pop_front();
        ActivityList* list = m_user->getActivityList();
        if (!m_activityListItems.empty() && list) list->recentCallInfoChanged(this);
    }
    return event;
}

void RecentCall::dump(TextWriter* writer) {
    // The GUID is passed by address for the %G of this project's own printf, which is not the
    // floating-point format of the standard one.
    writer->printf("  Conference GUID %G\n", &m_conferenceGuid);
    writer->printf("  Dialled URI: %s\n", m_dialledUri.c_str());
    for (ActivityListItem* item : m_activityListItems)
        writer->printf("  ActivityListItem %p\n", static_cast<void*>(item));
    for (const RecentCallParticipant& participant : m_participants) {
        writer->printf("  %s: %p %s\n", participant.name.c_str(),
                       static_cast<void*>(participant.contact),
                       participant.connected ? "connected" : "never connected");
    }
    writer->printf("  Answered: %u\n", m_answered ? 1u : 0u);
    writer->printf("  Direction: %u\n", m_direction);
    writer->printf("  Start time: %L64d\n", m_startTime);
    writer->printf("  End time: %L64d\n", m_endTime);
}

RecentCall* recentCallReceived(UserModels* user, const char* itemId,
                               const Mc::RecentInvitation& entry) {
    if (!user || !itemId) return nullptr;
    if (!user->checkLockHeld(kActivitySourcePath, __LINE__)) return nullptr;
    // An item id already known in this tree makes no second model: the result is null and the
    // existing call is left as it is.
    if (findRecentCall(user, itemId)) return nullptr;
    const ActivityModelFactories* factories = getActivityModelFactories();
    if (!factories || !factories->newRecentCall) return nullptr;
    RecentCall* recentCall = factories->newRecentCall(user, itemId, entry);
    if (!recentCall) return nullptr;
    ActivityList* list = user->getActivityList();
    if (list) list->addRecentCall(recentCall);
    return recentCall;
}

RecentCall* findRecentCall(UserModels* user, const char* itemId) {
    VnStdLock hold(g_recentMutex);
    auto tree = g_recentCalls.find(user);
    if (tree == g_recentCalls.end()) return nullptr;
    // A null id is looked up as the empty text, the same way the constructor stores it.
    auto it = tree->second.find(itemId ? itemId : "");
    return it != tree->second.end() ? it->second : nullptr;
}

namespace {
// Copies the pointers so that callers can work on the calls without g_recentMutex. A call's
// destructor takes that mutex and erases from the map, which must not happen in the middle of a
// walk over it.
std::vector<RecentCall*> recentCallsOf(UserModels* user) {
    std::vector<RecentCall*> out;
    VnStdLock hold(g_recentMutex);
    auto tree = g_recentCalls.find(user);
    if (tree == g_recentCalls.end()) return out;
    for (const auto& entry : tree->second) out.push_back(entry.second);
    return out;
}
}  // namespace

// Once a conference with this GUID is there, getCall can have a new answer, so the calls that
// carry the GUID are reported as changed. A null GUID is refused because it would match each call
// that has none.
void recentCallConferenceArrived(UserModels* user, const vn_guid& configuredGuid) {
    if (vn_guid_null(&configuredGuid)) return;
    for (RecentCall* recentCall : recentCallsOf(user)) {
        if (recentCall->getConferenceGuid() == configuredGuid) recentCall->queueInfoChanged();
    }
}

void releaseRecentCalls(UserModels* user) {
    ActivityList* list = user->getActivityList();
    std::vector<RecentCall*> calls = recentCallsOf(user);
    if (list) {
        for (RecentCall* recentCall : calls) list->releaseRecentCall(recentCall);
    }
    // Runs after the activity list has let go, to catch calls that had no items. The same pointers
    // are used again, so a call signalled in the first loop must not be deleted before this one
    // ends.
    for (RecentCall* recentCall : calls) recentCall->releaseIfUnused();
}

}  // namespace Models
}  // namespace ClientCore
