// RecentCall: one past call of the user's call history, made by the user
// models for each new item of the recent-calls node. It resolves its
// participants to contacts (telling each contact about itself), names
// itself for the interface and belongs to one or more activity list items.
//
// Lifetime: from its item's arrival until sign-out. It signals destroy when
// its last activity list item lets it go (or through releaseIfUnused during
// teardown when no item ever took it).
//
// Threads: construction, the item set and the queue under the tree lock;
// the getters on the GUI thread (the fields never change after
// construction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"

namespace ClientCore {
namespace Models {

struct RecentCallParticipant {
    Contact* contact = nullptr;
    std::string name;
    bool connected = false;
};

// First, second and third slot: the first, the third and the second
// participant that is not the local contact (null where there are fewer).
struct RecentCallAvatarContacts {
    Contact* first = nullptr;
    Contact* second = nullptr;
    Contact* third = nullptr;
};

class RecentCallEnumerator {
public:
    virtual ~RecentCallEnumerator() = default;
    virtual void visit(const RecentCallParticipant& participant) = 0;
};

class RecentCall : public Model {
public:
    class Event {
    public:
        enum KIND : uint32_t { KIND_INFO_CHANGED = 0 };
        uint32_t getKind() const { return KIND_INFO_CHANGED; }
    };

    // Tree lock held.
    RecentCall(UserModels* user, const char* itemId,
               const VnManagementClientMessages::RecentInvitation& entry);
    ~RecentCall() override;
    void dump(TextWriter* writer) override;

    // --- reading (GUI thread; the fields are fixed) -------------------------
    // The name, else the first participant's name (" + n" for n more), else
    // "Empty conference"; cut to length.
    void getName(char* buffer, size_t length) const;
    std::string getName() const;
    const std::string& getId() const { return m_id; }
    const vn_guid& getConferenceGuid() const { return m_conferenceGuid; }
    const std::string& getDialledUri() const { return m_dialledUri; }
    uint32_t getDirection() const { return m_direction; }
    bool wasAnswered() const { return m_answered; }
    int64_t getStartTime() const { return m_startTime; }
    int64_t getEndTime() const { return m_endTime; }
    int32_t getParticipantCount() const { return m_participantCount; }
    bool anyParticipantConnected() const;
    const std::vector<RecentCallParticipant>& getParticipants() const { return m_participants; }
    uint32_t enumerateParticipants(RecentCallEnumerator* enumerator) const;
    const RecentCallAvatarContacts& getAvatarContacts() const { return m_avatarContacts; }
    // Tree lock held.
    Call* getCall() const;
    Huddlet* getHuddlet() const;
    Contact* getSingleParticipantContact() const;
    bool isSameConference(const RecentCall* other) const;
    bool matchesSearch(const char* text) const;

    // --- lifecycle (tree lock held) ---------------------------------------------
    void addActivityListItem(ActivityListItem* item);
    void removeActivityListItem(ActivityListItem* item);
    const std::set<ActivityListItem*, SequenceLess<ActivityListItem>>& activityListItems() const {
        return m_activityListItems;
    }
    void releaseIfUnused();
    // Queues the information-changed event (the conference of the call
    // arrived, so the call can now give this recent call its huddlet).
    void queueInfoChanged();
    // GUI thread: pops one event (takes the tree lock); null when none.
    std::unique_ptr<Event> nextEvent();

    uint64_t sequence() const { return m_sequence; }

private:
    const uint64_t m_sequence;
    std::deque<std::unique_ptr<Event>> m_events VN_GUARDED_BY(modelTree);
    std::set<ActivityListItem*, SequenceLess<ActivityListItem>> m_activityListItems;
    std::string m_id;
    vn_guid m_conferenceGuid{};
    std::string m_dialledUri;
    std::string m_name;
    bool m_answered = false;
    uint32_t m_direction = 0;
    RecentCallAvatarContacts m_avatarContacts;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    std::vector<RecentCallParticipant> m_participants;
    int32_t m_participantCount = 0;
};

// Newest end time first, then creation order: the first recent call of an
// item is its latest, the same on every run.
struct RecentCallLess {
    bool operator()(const RecentCall* a, const RecentCall* b) const {
        if (a->getEndTime() != b->getEndTime()) return a->getEndTime() > b->getEndTime();
        return a->sequence() < b->sequence();
    }
};

// The user models' handling of one recent-calls item (tree lock held): a new
// item id makes a recent call through the registered factory and gives it
// to the activity list; an id the tree holds already gives null, as does a
// tree without a factory.
RecentCall* recentCallReceived(UserModels* user, const char* itemId,
                               const VnManagementClientMessages::RecentInvitation& entry);
// A conference with configuredGuid arrived on the conference list (tree lock
// held): every recent call of that conference queues its information-changed
// event.
void recentCallConferenceArrived(UserModels* user, const vn_guid& configuredGuid);
// The tree's recent call of itemId, or null (tree lock held).
RecentCall* findRecentCall(UserModels* user, const char* itemId);
// Sign-out teardown (tree lock held): the activity list lets go of every
// recent call, then the ones no item took are released.
void releaseRecentCalls(UserModels* user);

}  // namespace Models
}  // namespace ClientCore
