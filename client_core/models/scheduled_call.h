// ScheduledCall: a conference the user schedules for later. Making the model
// sends conferenceSchedule to the management server; the answer (through
// CallScheduler) gives it the scheduled conference's GUID. Participants are
// then invited one by one with addScheduledParticipant; those added before
// the answer wait in order and go out as soon as it arrives; a failed
// answer sends none and gives the model up.
//
// Threads: construction and addParticipants on the GUI thread; the
// scheduler's reports on the XMPP receive thread (time-outs on the
// housekeeping thread). The GUID and the pending list change only under the
// tree lock; requests are sent after releasing it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace ClientCore {
namespace Models {

struct ScheduleParameters {
    uint64_t start = 0;  // seconds since 1970 UTC
    uint64_t end = 0;
    char name[256] = {};     // UTF-8, NUL-terminated
    char passcode[16] = {};  // Latin-1, NUL-terminated
    Huddlet* huddlet = nullptr;
};

// How scheduled calls reach the service. The default sends through the
// session layer's requesters to the tree's management server; tests record.
// Called without the tree lock; false when nothing was sent (then nothing is
// reported).
class CallScheduler;

class ScheduleServices {
public:
    virtual ~ScheduleServices() = default;
    virtual bool sendConferenceSchedule(
        UserModels* user, const VnManagementClientMessages::ConferenceSchedule& request,
        CallScheduler* scheduler);
    virtual bool sendAddScheduledParticipant(UserModels* user, const vn_guid& scheduledGuid,
                                             uint32_t type, const char* address);
};
// The services of one tree; null restores the default. Not owned.
void setScheduleServices(UserModels* user, ScheduleServices* services);
ScheduleServices* scheduleServices(UserModels* user);

class ScheduledCall;

// Carries the answer of the schedule request into its scheduled call and
// deletes itself after either report. The scheduled call lets go of it
// (detach) when it is destroyed first, so a late answer does nothing.
class CallScheduler {
public:
    CallScheduler(UserModels* user, ScheduledCall* call) : m_user(user), m_call(call) {}
    virtual ~CallScheduler() = default;
    // Any thread (takes the tree lock); each deletes the scheduler.
    void scheduleSucceeded(const vn_guid& scheduledGuid);
    void scheduleFailed(uint32_t code);
    // Tree lock held.
    void detach() VN_REQUIRES(modelTree) { m_call = nullptr; }

private:
    UserModels* const m_user;                        // outlives the request
    ScheduledCall* m_call VN_GUARDED_BY(modelTree);  // null once detached
};

class ScheduledCall : public Model {
public:
    enum STATE : uint32_t {
        STATE_UNSCHEDULED = 0,  // waiting for the answer
        STATE_SCHEDULED = 1,
        STATE_FAILED = 2,  // refused, timed out or not sent
    };
    class Event {
    public:
        enum KIND : uint32_t { KIND_INFO_CHANGED = 0 };
        uint32_t getKind() const { return KIND_INFO_CHANGED; }
    };

    // Tree lock held. Prepares the request; start() sends it.
    ScheduledCall(UserModels* user, const ScheduleParameters& parameters);
    ~ScheduledCall() override;

    // Sends the schedule request (no tree lock held). A request that cannot
    // be sent fails the call as a refused answer would: nothing would ever
    // report on it otherwise.
    void start();
    // GUI thread (takes the tree lock; sends after releasing it). Contacts
    // without a preferred method, and contacts whose preferred method is a
    // meeting (no participant address), are refused: false, and the others
    // still go. True when every contact was sent or queued.
    bool addParticipants(Contact* const* contacts, uint32_t count);
    std::unique_ptr<Event> nextEvent();

    // Tree lock held.
    STATE getState() const { return m_state; }
    const vn_guid& getScheduledGuid() const { return m_scheduledGuid; }
    size_t pendingParticipantCount() const VN_REQUIRES(modelTree) { return m_pending.size(); }
    uint64_t sequence() const { return m_sequence; }
    const VnManagementClientMessages::ConferenceSchedule& request() const { return m_request; }

private:
    friend class CallScheduler;
    struct Invitation {
        uint32_t type;
        std::string address;
    };
    // Tree lock held: the invitation of contact, false when it has none.
    bool invitationOf(Contact* contact, Invitation* out);
    static void sendInvitations(UserModels* user, const vn_guid& guid,
                                const std::vector<Invitation>& invitations);
    void answered(bool succeeded, const vn_guid& guid) VN_REQUIRES(modelTree);

    const uint64_t m_sequence;
    STATE m_state = STATE_UNSCHEDULED;
    vn_guid m_scheduledGuid{};
    std::vector<Invitation> m_pending VN_GUARDED_BY(modelTree);  // in the order added
    VnManagementClientMessages::ConferenceSchedule m_request{};
    CallScheduler* m_scheduler VN_GUARDED_BY(modelTree) = nullptr;  // deletes itself
    std::deque<std::unique_ptr<Event>> m_events;
};

// UserModels::createScheduledCall: makes the model through the registered
// factory under the tree lock and sends its request after releasing it. Null
// when no factory is registered. GUI thread, no tree lock held.
ScheduledCall* createScheduledCall(UserModels* user, const ScheduleParameters& parameters);

}  // namespace Models
}  // namespace ClientCore
