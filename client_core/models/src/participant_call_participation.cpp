// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/participant_call_participation.h"

#include <strings.h>

#include <cstring>

#include "client_core/models/invitation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Models {

namespace {

constexpr const char* kParticipationPath =
    "client_core/models/client_core_models_call_participation";

// Hands the answer to its participation; owned by the participation, which
// outlives the request (it is held until the answer has been popped).
class DisconnectInfoAnswer : public VnControl::DisconnectInfoResponseHandler {
public:
    explicit DisconnectInfoAnswer(CallParticipation& participation)
        : m_participation(participation) {}
    // A success may still carry a null reason. It is passed on as it is and ends as "not known",
    // just like a failure.
    void success(const uint32_t* reason) override {
        m_participation.disconnectInfoAnswered(reason);
    }
    void failure(uint32_t) override { m_participation.disconnectInfoAnswered(nullptr); }

private:
    CallParticipation& m_participation;
};

}  // namespace

// The object enters itself with its contact here, so the destructor has to take it out again.
CallParticipation::CallParticipation(UserModels* user, const CallParticipationCreation& creation)
    : Model(user, "Call participation"),
      m_list(creation.list),
      m_call(creation.call),
      m_contact(creation.contact),
      m_participationGuid(creation.participationGuid) {
    // The method is copied, because the creation only points at it and reinvite() needs it later.
    if (creation.method) {
        m_method = *creation.method;
        m_hasMethod = true;
    }
    m_uid = vn_guid_hash(&m_participationGuid);
    if (m_contact) m_contact->addCallParticipation(this);
}

CallParticipation::~CallParticipation() {
    // By now the list must have dropped its references and signalDestroy() must have run.
    VN_MODEL_CHECK(m_user, kParticipationPath, isDestroySignalled());
    VN_MODEL_CHECK(m_user, kParticipationPath, m_refCount == 0);
    if (m_invitor) invitorParticipationGone(m_invitor);
    // A contact that is itself being destroyed is left alone.
    if (m_contact && !m_contact->isDestroySignalled()) m_contact->removeCallParticipation(this);
}

// Refused while the list still counts references, since queued list events would then refer to a
// participation on its way out.
void CallParticipation::signalDestroy() {
    if (!VN_MODEL_CHECK(m_user, kParticipationPath, m_refCount == 0)) return;
    Model::signalDestroy();
}

void CallParticipation::getName(char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    std::string name = getName();
    // One byte is kept for the terminator: with size 8 and a name of 10 bytes, 7 are copied and
    // buffer[7] becomes zero.
    size_t length = name.size() < size - 1 ? name.size() : size - 1;
    memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

// The participation's own name wins over the contact's; the fixed text is used when both are
// empty.
std::string CallParticipation::getName() const {
    if (!m_name.empty()) return m_name;
    if (m_contact) {
        std::string name = m_contact->getName();
        if (!name.empty()) return name;
    }
    return "Unknown participant";
}

// False as soon as the call is forgotten, even if the list still holds the participation as
// active. The cast is only for the set lookup, whose keys are non-const pointers.
bool CallParticipation::isInCall() const {
    return m_call && m_list && m_list->isActiveParticipant(const_cast<CallParticipation*>(this));
}

// An unknown reason is written as 0, so the return value is what tells it from a real reason 0.
bool CallParticipation::getDisconnectReason(uint32_t* reason) const {
    if (reason) *reason = m_reasonKnown ? m_reason : 0;
    return m_reasonKnown;
}

// Compares the start of the name without regard to case, then asks the contact. An empty text
// matches any non-empty name.
bool CallParticipation::matchesSearch(const char* text) const {
    if (!text) return false;
    const size_t length = strlen(text);
    std::string name = m_name;
    if (!name.empty() && name.size() >= length && strncasecmp(name.c_str(), text, length) == 0)
        return true;
    return m_contact && m_contact->matchesSearch(text);
}

// This and the next three methods change nothing here: they pass the wish to the call, and do
// nothing once the call is gone.
void CallParticipation::setAudioMuted(bool mute) {
    if (m_call) m_call->setParticipantAudioMuted(this, mute);
}
void CallParticipation::setVideoMuted(bool mute) {
    if (m_call) m_call->setParticipantVideoMuted(this, mute);
}
void CallParticipation::remove() {
    if (m_call) m_call->removeParticipant(this);
}
void CallParticipation::focus() {
    if (m_call) m_call->focusParticipant(this);
}

void CallParticipation::reinvite(CallInvitations& invitations) {
    InvitationItem item;
    item.contact = m_contact;
    // Points into this object, so the item must not be used after the participation is gone.
    item.method = m_hasMethod ? &m_method : nullptr;
    if (item.contact) invitations.inviteParticipants(&item, nullptr, 1);
}

// Asks at most once per participation: the requested flag stays set, so a second call returns
// false. Without a GUID or services it returns false before setting the flag, and a later call can
// still ask.
bool CallParticipation::requestDisconnectInfo() {
    if (m_disconnectInfoRequested || vn_guid_null(&m_participationGuid)) return false;
    ParticipantServices* services = m_list ? m_list->getServices() : nullptr;
    if (!services) return false;
    m_disconnectInfoRequested = true;
    // Marked before the send: the answer may arrive before the send returns.
    TreeLock tree(*m_user);
    m_infoOutstanding = true;
    // Unlocked for the send, because disconnectInfoAnswered() takes the tree lock itself.
    tree.unlock();
    if (!m_infoAnswer) m_infoAnswer = std::make_unique<DisconnectInfoAnswer>(*this);
    if (!services->requestDisconnectInfo(m_participationGuid, m_infoAnswer.get())) {
        tree.lock();
        // No answer will come for a refused send, so nothing may keep the participation waiting
        // for one.
        m_infoOutstanding = false;
        return false;
    }
    // Given up when it left the call; held again until the answer, which the
    // requester delivers to this object.
    tree.lock();
    if (isDestroySignalled() && m_infoOutstanding) revive();
    return true;
}

// Only queues the answer; the reason fields change when nextEvent() pops it on the GUI thread.
void CallParticipation::disconnectInfoAnswered(const uint32_t* reason) {
    TreeLock tree(*m_user);
    auto event = std::make_unique<Event>(Event::KIND_DISCONNECT_REASON);
    event->reasonKnown = reason != nullptr;
    event->reason = reason ? *reason : 0;
    queue(std::move(event));
}

void CallParticipation::queue(std::unique_ptr<Event> event) {
    m_events.push(*this, std::move(event));
}

void CallParticipation::queueInformation(std::unique_ptr<Event> event) {
    if (!checkLockHeld()) return;
    queue(std::move(event));
}

// Writes the fields directly instead of queuing, which suits a participation that is not shown
// yet. An empty or null name keeps the present one.
void CallParticipation::setFlags(const ParticipationFlags& flags, const char* name) {
    if (!checkLockHeld()) return;
    m_flags = flags;
    if (name && *name) m_name = cutUtf8(name, kNameSize - 1);
}

void CallParticipation::setParticipationGuid(const vn_guid& guid) {
    m_participationGuid = guid;
    // The UID is derived from the GUID, so the two must change together.
    m_uid = vn_guid_hash(&m_participationGuid);
}

// Called by the list when its last reference goes. If an answer is still awaited, signalDestroy()
// is left to nextEvent().
void CallParticipation::releaseFromCall() {
    if (!checkLockHeld()) return;
    m_call = nullptr;
    // An outstanding disconnect-information request holds it until its
    // answer has been popped.
    if (!m_infoOutstanding && !isDestroySignalled()) signalDestroy();
}

// Pops until an event is worth returning: a disconnect reason is returned each time, an
// information event only if it changed the flags, contact or name. Null means the queue is empty.
std::unique_ptr<CallParticipation::Event> CallParticipation::nextEvent() {
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        tree.unlock();
        if (!event) return nullptr;
        if (event->getKind() == Event::KIND_DISCONNECT_REASON) {
            m_reasonKnown = event->reasonKnown;
            m_reason = event->reasonKnown ? event->reason : 0;
            tree.lock();
            // Cleared before the check below, which makes up for the destruction that
            // releaseFromCall() put off.
            m_infoOutstanding = false;
            // Still listed: the list gives it up when it lets it go.
            if (!m_call && m_refCount == 0 && !isDestroySignalled()) signalDestroy();
            return event;
        }
        // Compared before the flags are overwritten on the next line.
        bool changed = !(event->flags == m_flags);
        m_flags = event->flags;
        // Only the old contact is told here; ParticipantList::entryChanged() has already entered
        // the participation with the new one when it queued the event.
        if (!event->keepContact && event->contact != m_contact) {
            tree.lock();
            if (m_contact && !m_contact->isDestroySignalled())
                m_contact->removeCallParticipation(this);
            m_contact = event->contact;
            tree.unlock();
            changed = true;
        }
        // An empty name means that none was reported and leaves the present one.
        if (!event->name.empty() && event->name != m_name) {
            m_name = cutUtf8(event->name.c_str(), kNameSize - 1);
            changed = true;
        }
        // A report that repeats what is known is swallowed, so the caller has nothing to redraw.
        if (!changed) continue;
        tree.lock();
        if (m_call) m_call->queueOutgoingStateEvaluation();
        return event;
    }
}

void CallParticipation::dump(TextWriter* writer) {
    if (!writer || !checkLockHeld()) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("Ref count %u\n", m_refCount);
    writer->printf("  Contact %p\n", static_cast<void*>(m_contact));
    writer->printf("  Call %p\n", static_cast<void*>(m_call));
    writer->printf("  In call %u; ever in call %u\n", isInCall() ? 1u : 0u, m_everInCall ? 1u : 0u);
    if (m_flags.presenting) writer->printf("  Presenting\n");
    if (m_flags.speaking) writer->printf("  Speaking\n");
    if (m_flags.focused) writer->printf("  Focused\n");
    if (m_flags.muted) writer->printf("  Muted\n");
    if (m_flags.badAudio) writer->printf("  Bad audio\n");
    if (m_flags.ringing) writer->printf("  Ringing\n");
    static const char* const kStates[3] = {"Unknown\n", "Unencrypted\n", "Encrypted\n"};
    // Guards the table index: a value of 3 or more prints no encryption line.
    if (m_flags.encryption < 3)
        writer->printf("  Encryption state: %s", kStates[m_flags.encryption]);
    // In this writer %G takes the address of a GUID, not a floating-point number as in the
    // standard printf.
    writer->printf("  Participation guid %G\n", &m_participationGuid);
    writer->printf("  UID %u\n", m_uid);
}

}  // namespace Models
}  // namespace ClientCore
