// ActivityListItem: one row of the activity list, one conversation. It links
// to at most one call, one contact and one huddlet, and holds recent calls
// and scheduled calls; from these it computes its position and the time of
// its last event.
//
// Links change at once only while the item is new and not yet announced;
// any other change is queued on the item and applied on the GUI thread when
// its twin pops it (nextEvent), so the interface sees every change as an
// event. Partners are told of a link at once in both cases, so they can find
// the item through their own sets; the destructor undoes every link once.
//
// Threads: link operations and updateTimestamp with the tree lock held (any
// thread); readers and nextEvent on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "client_core/models/activity_list.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/scheduled_call.h"

namespace ClientCore {
namespace Models {

class ActivityListItemRecentCallEnumerator {
public:
    virtual ~ActivityListItemRecentCallEnumerator() = default;
    virtual void visit(RecentCall* recentCall) = 0;
};

class ActivityListItem : public Model {
public:
    using RecentCallSet = std::set<RecentCall*, RecentCallLess>;

    class Event {
    public:
        enum KIND : uint32_t { KIND_INFO_CHANGED = 0, KIND_TIMESTAMP_CHANGED = 1 };
        uint32_t getKind() const { return kind; }
        int64_t getTimestamp() const { return timestamp; }
        RecentCall* getAddedRecentCall() const { return recentCallAdded ? recentCall : nullptr; }

        uint32_t kind = KIND_INFO_CHANGED;
        int64_t timestamp = 0;
        bool contactChanged = false;
        Contact* contact = nullptr;
        bool callChanged = false;
        Call* call = nullptr;
        bool huddletChanged = false;
        Huddlet* huddlet = nullptr;
        bool recentCallAdded = false;
        bool recentCallRemoved = false;
        RecentCall* recentCall = nullptr;
    };

    // Tree lock held.
    explicit ActivityListItem(UserModels* user);
    // Tree lock held: undoes every link once.
    ~ActivityListItem() override;
    void dump(TextWriter* writer) override;

    // --- links (tree lock held) ---------------------------------------------
    void setCall(Call* call, bool atOnce);
    void setContact(Contact* contact, bool atOnce);
    void setHuddlet(Huddlet* huddlet, bool atOnce);
    void addRecentCall(RecentCall* recentCall, bool atOnce);
    void removeRecentCall(RecentCall* recentCall, bool atOnce);
    // Scheduled calls stand for the future position.
    void addScheduledCall(ScheduledCall* scheduledCall);
    void removeScheduledCall(ScheduledCall* scheduledCall);

    // --- computation (tree lock held) ---------------------------------------
    ACTIVITY_LIST_POSITION computePosition();
    void updateTimestamp();

    // --- matching (tree lock held) -------------------------------------------
    bool matchesCall(Call* call);
    bool matchesHuddlet(Huddlet* huddlet);
    bool matchesContact(Contact* contact) const { return contact && m_contact == contact; }
    bool matchesRecentCall(RecentCall* recentCall);

    // --- reading (GUI thread) -----------------------------------------------
    Call* getCall() const { return m_call; }
    Contact* getContact() const { return m_contact; }
    Huddlet* getHuddlet() const { return m_huddlet; }
    int64_t getTimestamp() const { return m_timestamp; }
    uint32_t enumerateRecentCalls(ActivityListItemRecentCallEnumerator* enumerator) const;
    uint32_t scheduledCallCount() const { return static_cast<uint32_t>(m_scheduledCalls.size()); }
    // The first recent call (the newest) stands for the item's past calls.
    void getLatestRecentCallName(char* buffer, size_t length) const;
    bool getLatestRecentCallConference(vn_guid* guid, char* buffer, size_t length) const;
    uint32_t enumerateLatestRecentCallParticipants(RecentCallEnumerator* enumerator) const;
    const RecentCallAvatarContacts* getLatestRecentCallAvatarContacts() const;
    bool matchesSearch(const char* text);
    // Pops one event (takes the tree lock); null when none.
    std::unique_ptr<Event> nextEvent();

    // Stable key of the sets that hold items.
    uint64_t sequence() const { return m_sequence; }
    // Tree lock held.
    size_t pendingEventCount() const { return m_events.size(); }

private:
    void queue(std::unique_ptr<Event> event);
    // Applies a change event; true when anything changed.
    bool applyChanges(const Event& event) VN_REQUIRES(modelTree);
    // Whether a change event still queued sets the same link to partner.
    template <typename Test>
    bool queuedChange(Test test) const;
    ActivityPartners* partners() const;

    const uint64_t m_sequence;
    std::set<ScheduledCall*, SequenceLess<ScheduledCall>> m_scheduledCalls;
    Call* m_call = nullptr;
    Contact* m_contact = nullptr;
    Huddlet* m_huddlet = nullptr;
    RecentCallSet m_recentCalls;
    int64_t m_timestamp = 0;
    std::deque<std::unique_ptr<Event>> m_events;  // tree lock
};

}  // namespace Models
}  // namespace ClientCore
