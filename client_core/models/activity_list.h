// ActivityList: the signed-in user's list of conversations (one model per
// user models, made through the tree's factories and reached with
// UserModels::getActivityList). It holds ActivityListItem models, each in one
// of three positions (future, present, past) or off the list.
//
// Feeding: calls, contacts, huddlets, message boards and recent calls call
// the feeding operations with the tree lock held (any thread); the list finds
// or makes the matching item, links it (at once while the item is new and
// unannounced, else deferred through the item's own queue) and queues list
// events. The GUI thread pops them with nextEvent, and only then are the
// three position sets changed, so the sets always match what the user
// interface has been told.
//
// Partners: the list and its items reach calls, huddlets and message boards
// only through ActivityPartners (one per user models, set by the session
// layer; contacts are reached directly by default), so they work with any
// Call and Huddlet classes the tree holds.
//
// Ordering: items are kept in sets ordered by their creation sequence, never
// by address, so that "first" means the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "client_core/models/client_core_models.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class ActivityListItem;
class Call;
class Contact;
class Huddlet;
class RecentCall;
class ScheduledCall;
struct ScheduleParameters;

enum ACTIVITY_LIST_POSITION : uint32_t {
    ACTIVITY_LIST_POSITION_OFF_LIST = 0,
    ACTIVITY_LIST_POSITION_FUTURE = 1,
    ACTIVITY_LIST_POSITION_PRESENT = 2,
    ACTIVITY_LIST_POSITION_PAST = 3,
};

// Source path carried by the invariant reports of the activity models.
constexpr const char* kActivitySourcePath = "client_core/models/client_core_models_activity";

// A creation sequence number, unique in the process and increasing; the
// stable key of every ordered set of activity models.
uint64_t nextActivitySequence();

// Orders models by their creation sequence (T has sequence()).
template <typename T>
struct SequenceLess {
    bool operator()(const T* a, const T* b) const { return a->sequence() < b->sequence(); }
};

// How the activity models reach their partners. Every operation is called
// with the tree lock held and must not call back into the activity models.
// The defaults serve a tree whose calls and huddlets do not know the
// activity list: calls and huddlets are plain identities and contacts are
// linked and read directly.
class ActivityPartners {
public:
    virtual ~ActivityPartners() = default;
    // Link bookkeeping of the partners (add when link, else remove).
    virtual void linkCall(Call* call, ActivityListItem* item, bool link) VN_REQUIRES(modelTree);
    virtual void linkHuddlet(Huddlet* huddlet, ActivityListItem* item, bool link)
        VN_REQUIRES(modelTree);
    virtual void linkContact(Contact* contact, ActivityListItem* item, bool link)
        VN_REQUIRES(modelTree);
    // Calls.
    virtual Huddlet* huddletOfCall(Call* call);
    // The single remote contact of a call, or null.
    virtual Contact* remoteContactOfCall(Call* call);
    virtual bool callMatchesSearch(Call* call, const char* text);
    virtual std::string callName(Call* call);
    // Start of the call's conference (seconds since 1970), 0 unknown.
    virtual int64_t conferenceStartTime(Call* call);
    // The tree's call whose configured GUID is guid, or null.
    virtual Call* callForConference(UserModels* user, const vn_guid& guid);
    // Huddlets.
    virtual bool huddletMatchesSearch(Huddlet* huddlet, const char* text);
    virtual std::string huddletName(Huddlet* huddlet);
    virtual bool huddletGuid(Huddlet* huddlet, vn_guid* out);
    // Time of the newest message of the huddlet's board; false when empty.
    virtual bool huddletLatestMessageTime(Huddlet* huddlet, int64_t* time);
    // Contacts.
    virtual bool contactMatchesSearch(Contact* contact, const char* text);
    virtual std::string contactName(Contact* contact);
    virtual bool contactLatestMessageTime(Contact* contact, int64_t* time);
    // The contact's activity time (seconds since 1970), 0 none.
    virtual int64_t contactActivityTime(Contact* contact);
    // The contact with that method, made when missing with name offered as
    // its name; null when none can be made.
    virtual Contact* findOrCreateContact(UserModels* user, uint32_t type, const char* address,
                                         const char* name);
};

// The partners of one tree; null restores the defaults. Not owned; outlives
// its use. Any thread.
void setActivityPartners(UserModels* user, ActivityPartners* partners);
// The partners of user (the defaults when none were set). Any thread.
ActivityPartners* activityPartners(UserModels* user);

// The factories of the activity models' twins (tree lock held, on the thread
// that makes the model). Registered once at start-up, like ModelFactories.
struct ActivityModelFactories {
    ActivityListItem* (*newActivityListItem)(UserModels* user) = nullptr;
    RecentCall* (*newRecentCall)(UserModels* user, const char* itemId,
                                 const VnManagementClientMessages::RecentInvitation& entry) =
        nullptr;
    ScheduledCall* (*newScheduledCall)(UserModels* user,
                                       const ScheduleParameters& parameters) = nullptr;
};
void registerActivityModelFactories(const ActivityModelFactories& factories);
// Null before any registration.
const ActivityModelFactories* getActivityModelFactories();

class ActivityListEnumerator {
public:
    virtual ~ActivityListEnumerator() = default;
    virtual void visit(ActivityListItem* item) = 0;
};

class ActivityList : public Model {
public:
    using ItemSet = std::set<ActivityListItem*, SequenceLess<ActivityListItem>>;

    class Event {
    public:
        enum KIND : uint32_t {
            KIND_ITEM_ADDED = 0,
            KIND_ITEM_REMOVED = 1,
            KIND_ITEM_MOVED = 2,
            KIND_PROMOTE_ITEM = 3,
        };
        Event(uint32_t kind, ActivityListItem* item, ACTIVITY_LIST_POSITION position)
            : m_kind(kind), m_item(item), m_position(position) {}
        uint32_t getKind() const { return m_kind; }
        ActivityListItem* getItem() const { return m_item; }
        ACTIVITY_LIST_POSITION getPosition() const { return m_position; }
        ACTIVITY_LIST_POSITION getOldPosition() const { return m_oldPosition; }

    private:
        friend class ActivityList;
        uint32_t m_kind;
        ActivityListItem* m_item;
        ACTIVITY_LIST_POSITION m_position;
        ACTIVITY_LIST_POSITION m_oldPosition = ACTIVITY_LIST_POSITION_OFF_LIST;
    };

    // Tree lock held.
    explicit ActivityList(UserModels* user);
    ~ActivityList() override;
    // Tree lock held: gives every item up with the list and releases the
    // recent calls that no item holds.
    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // --- reading (GUI thread) -----------------------------------------------
    uint32_t enumerateFutureItems(ActivityListEnumerator* enumerator);
    uint32_t enumeratePresentItems(ActivityListEnumerator* enumerator);
    uint32_t enumeratePastItems(ActivityListEnumerator* enumerator);
    // Pops and applies one event (takes the tree lock); null when none.
    std::unique_ptr<Event> nextEvent();

    // --- feeding (tree lock held) ---------------------------------------------
    void attachCall(Call* call);
    void detachCall(Call* call);
    void callRemoteContactChanged(Call* call);
    void touchCall(Call* call);
    void touchContact(Contact* contact);
    void promoteContact(Contact* contact);
    void detachContact(Contact* contact);
    void touchHuddlet(Huddlet* huddlet);
    void detachHuddlet(Huddlet* huddlet);
    void mergeHuddletItems(Huddlet* huddlet, Call* unused);
    void addRecentCall(RecentCall* recentCall);
    void recentCallInfoChanged(RecentCall* recentCall);
    void releaseRecentCall(RecentCall* recentCall);

    // --- services for the items ---------------------------------------------
    // Takes the tree lock: a move to position, or a removal when off-list.
    void itemChanged(ActivityListItem* item, ACTIVITY_LIST_POSITION position);
    // Tree lock held.
    bool containsItem(ActivityListItem* item) const;
    void queueItemAdded(ActivityListItem* item, ACTIVITY_LIST_POSITION position);
    void queueItemMoved(ActivityListItem* item, ACTIVITY_LIST_POSITION position);

    // --- finders (tree lock held) -------------------------------------------
    ActivityListItem* findItemForCall(Call* call);
    ActivityListItem* findItemForHuddlet(Huddlet* huddlet);
    ActivityListItem* findItemForContact(Contact* contact);
    ActivityListItem* findItemForRecentCall(RecentCall* recentCall);

    // Tree lock held: events still queued.
    size_t pendingEventCount() const VN_REQUIRES(modelTree) { return m_events.size(); }

private:
    template <typename Match>
    ActivityListItem* findItem(Match match);
    ActivityListItem* newItem();
    void queue(std::unique_ptr<Event> event) VN_REQUIRES(modelTree);
    ItemSet* setOf(ACTIVITY_LIST_POSITION position);
    // The position whose set holds item, or off-list.
    ACTIVITY_LIST_POSITION positionOf(ActivityListItem* item) const;
    uint32_t enumerate(const ItemSet& set, ActivityListEnumerator* enumerator);

    ItemSet m_future;
    ItemSet m_present;
    ItemSet m_past;
    std::deque<std::unique_ptr<Event>> m_events VN_GUARDED_BY(modelTree);
};

}  // namespace Models
}  // namespace ClientCore
