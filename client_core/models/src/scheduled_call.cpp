/*
 * Books a conference with the management server and invites contacts to it. A new model is started
 * by sending its stored request, and the answer travels from the response handler to a
 * CallScheduler, which updates the model if it still exists. Contacts added before the answer wait
 * in a pending list and are sent once the conference GUID is known; later ones are sent straight
 * away. The tree lock guards the model's state and is released before requests are sent, so GUIDs,
 * lists and the request are copied or swapped out first.
 */
#include "client_core/models/scheduled_call.h"

// Before any header that declares ClientCore::Xmpp: its Xmpp names the
// stream's namespace.
#include "client_core/session_api/request_handlers.h"

#include <cstring>
#include <map>

#include "client_core/models/contact.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace Mc = VnManagementClientMessages;

namespace {

VnStdMutex g_servicesMutex;
// Holds overrides only: a tree without an entry uses the shared default. The mutex covers the
// lookup, not the later use of the pointer found.
std::map<UserModels*, ScheduleServices*> g_services VN_GUARDED_BY(g_servicesMutex);

ScheduleServices& defaultServices() {
    static ScheduleServices services;
    return services;
}

// The requester's report, carried into the scheduler; deletes itself.
class ScheduleAnswer : public VnControl::ScheduleConferenceResponseHandler {
public:
    explicit ScheduleAnswer(CallScheduler* scheduler) : m_scheduler(scheduler) {}
    void success(const vn_guid& scheduledGuid) override {
        // The scheduler deletes itself inside this call, so m_scheduler dangles afterwards and
        // only the deletion of this handler may follow.
        m_scheduler->scheduleSucceeded(scheduledGuid);
        delete this;
    }
    void failure(uint32_t code) override {
        m_scheduler->scheduleFailed(code);
        delete this;
    }

private:
    CallScheduler* const m_scheduler;  // deletes itself in its report
};

}  // namespace

// A true result leaves the scheduler to the answer handler, which ends it on success or failure.
// On false the caller still owns the scheduler and must delete it, as start() does.
bool ScheduleServices::sendConferenceSchedule(UserModels* user,
                                              const Mc::ConferenceSchedule& request,
                                              CallScheduler* scheduler) {
    char server[UserModels::kServerTextSize];
    user->getManagementServer(server, sizeof server);
    // Tested before the handler is allocated, so this return has nothing to free.
    if (!user->getXmppClient() || !server[0]) return false;
    auto* answer = new ScheduleAnswer(scheduler);
    if (user->session().sendConferenceSchedule(request, answer, user->getXmppClient(), server))
        return true;
    // Relies on a session that returns false not having kept or called the handler.
    delete answer;
    return false;
}

bool ScheduleServices::sendAddScheduledParticipant(UserModels* user, const vn_guid& scheduledGuid,
                                                   uint32_t type, const char* address) {
    char server[UserModels::kServerTextSize];
    user->getManagementServer(server, sizeof server);
    if (!user->getXmppClient() || !server[0]) return false;
    return user->session().sendAddScheduledParticipant(scheduledGuid, type, address, nullptr,
                                                       user->getXmppClient(), server);
}

// The map does not own the services. Passing null removes the override, after which the tree falls
// back to the default; a registered object must outlive its registration.
void setScheduleServices(UserModels* user, ScheduleServices* services) {
    VnStdLock hold(g_servicesMutex);
    if (services) {
        g_services[user] = services;
    } else {
        g_services.erase(user);
    }
}

ScheduleServices* scheduleServices(UserModels* user) {
    VnStdLock hold(g_servicesMutex);
    auto it = g_services.find(user);
    return it != g_services.end() ? it->second : &defaultServices();
}

void CallScheduler::scheduleSucceeded(const vn_guid& scheduledGuid) {
    TreeLock tree(*m_user);
    ScheduledCall* call = m_call;
    std::vector<ScheduledCall::Invitation> invitations;
    // Null when the model went away before the answer; the invitation list then stays empty and
    // nothing is sent.
    if (call) {
        call->m_scheduler = nullptr;
        call->m_scheduledGuid = scheduledGuid;
        call->m_state = ScheduledCall::STATE_SCHEDULED;
        // State and list change under one lock. A concurrent addParticipants() either queues
        // before the swap and is sent here, or sees STATE_SCHEDULED and sends its own, so no
        // invitation falls between the two.
        invitations.swap(call->m_pending);
    }
    tree.unlock();
    // Sent after releasing the lock, in the order the user added them.
    ScheduledCall::sendInvitations(m_user, scheduledGuid, invitations);
    delete this;
}

void CallScheduler::scheduleFailed(uint32_t code) {
    (void)code;
    TreeLock tree(*m_user);
    if (m_call) {
        // Cleared before answered() signals destruction, so that the destructor does not call
        // detach() on a scheduler that is about to delete itself.
        m_call->m_scheduler = nullptr;
        m_call->answered(false, vn_guid{});
    }
    tree.unlock();
    delete this;
}

ScheduledCall::ScheduledCall(UserModels* user, const ScheduleParameters& parameters)
    : Model(user, "ScheduledCall"), m_sequence(nextActivitySequence()) {
    m_request.startTime = static_cast<int64_t>(parameters.start);
    m_request.endTime = static_cast<int64_t>(parameters.end);
    // The GUID stays null when no huddlet was given or its GUID cannot be found; the request is
    // sent either way.
    vn_guid_set_null(&m_request.huddletGuid);
    if (parameters.huddlet) {
        vn_guid guid{};
        if (activityPartners(user)->huddletGuid(parameters.huddlet, &guid))
            m_request.huddletGuid = guid;
    }
    copyCut(m_request.name, sizeof m_request.name, parameters.name);
    copyCut(m_request.passcode, sizeof m_request.passcode, parameters.passcode);
}

ScheduledCall::~ScheduledCall() {
    // A schedule answer still outstanding must not reach a deleted model.
    if (m_scheduler) m_scheduler->detach();
}

void ScheduledCall::start() {
    TreeLock tree(*m_user);
    auto* scheduler = new CallScheduler(m_user, this);
    // Stored before sending because the answer may arrive on another thread before
    // sendConferenceSchedule() returns.
    m_scheduler = scheduler;
    Mc::ConferenceSchedule request = m_request;
    tree.unlock();
    // After a true result the answer may already have ended the scheduler, so nothing here touches
    // it again.
    if (scheduleServices(m_user)->sendConferenceSchedule(m_user, request, scheduler)) return;
    vn_stdout_printf("Schedule conference failed\n");
    tree.lock();
    m_scheduler = nullptr;
    answered(false, vn_guid{});
    tree.unlock();
    delete scheduler;
}

// Both callers hold the tree lock. Failure is final: waiting invitations are dropped and the model
// asks for its own destruction, at most once.
void ScheduledCall::answered(bool succeeded, const vn_guid& guid) {
    if (succeeded) {
        m_scheduledGuid = guid;
        m_state = STATE_SCHEDULED;
        return;
    }
    m_state = STATE_FAILED;
    m_pending.clear();
    if (!isDestroySignalled()) signalDestroy();
}

// Returns false and leaves the output alone for a null contact, one without a preferred method, or
// a method type with no wire value.
bool ScheduledCall::invitationOf(Contact* contact, Invitation* out) {
    const ContactMethod* method = contact ? contact->getPreferredMethod() : nullptr;
    if (!method) return false;
    uint32_t wire = 0;
    // A meeting (or any other type without a participant address) cannot be
    // invited: refused here rather than treated as a broken invariant.
    if (!contactMethodTypeToWire(static_cast<CONTACT_METHOD_TYPE>(method->type), &wire)) {
        m_user->logRefusedInput("Scheduled call: contact %s has no method that can be invited\n",
                                contact->getName().c_str());
        return false;
    }
    out->type = wire;
    out->address = method->address;
    return true;
}

// Contacts are judged one by one, and a refused one does not stop the rest. With three contacts of
// which the second has no usable method, the first and third are invited and the result is false.
// True means they were queued or handed on, not that the server accepted them.
bool ScheduledCall::addParticipants(Contact* const* contacts, uint32_t count) {
    bool all = true;
    std::vector<Invitation> now;
    vn_guid guid{};
    TreeLock tree(*m_user);
    for (uint32_t i = 0; i < count; ++i) {
        Invitation invitation;
        if (!invitationOf(contacts[i], &invitation)) {
            all = false;
            continue;
        }
        if (m_state == STATE_SCHEDULED) {
            now.push_back(invitation);
        } else if (m_state == STATE_UNSCHEDULED) {
            m_pending.push_back(invitation);
        } else {
            all = false;
        }
    }
    // Still null before the answer arrives, which does no harm: the list to send is filled only in
    // STATE_SCHEDULED.
    guid = m_scheduledGuid;
    tree.unlock();
    sendInvitations(m_user, guid, now);
    return all;
}

// Static: the model may be gone once the lock is released.
void ScheduledCall::sendInvitations(UserModels* user, const vn_guid& guid,
                                    const std::vector<Invitation>& list) {
    ScheduleServices* services = scheduleServices(user);
    for (const Invitation& invitation : list) {
        services->sendAddScheduledParticipant(user, guid, invitation.type,
                                              invitation.address.c_str());
    }
}

// Ownership of the event passes to the caller; an empty queue gives null.
std::unique_ptr<ScheduledCall::Event> ScheduledCall::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event;
    if (!m_events.empty()) {
        event = std::move(m_events.front());
        m_events.pop_front();
    }
    return event;
}

ScheduledCall* createScheduledCall(UserModels* user, const ScheduleParameters& parameters) {
    const ActivityModelFactories* factories = getActivityModelFactories();
    if (!user || !factories || !factories->newScheduledCall) return nullptr;
    TreeLock tree(*user);
    ScheduledCall* call =
        user->mayCreateModels() ? factories->newScheduledCall(user, parameters) : nullptr;
    tree.unlock();
    // Called without the lock, because start() takes it itself and sends unlocked. A failed send
    // is reported through the model, so a non-null result may already be in STATE_FAILED.
    if (call) call->start();
    return call;
}

}  // namespace Models
}  // namespace ClientCore
