// CallParticipation: one participant of a call as the user sees it (in the
// conference, invited by this client, or gone and asked why). Its participant
// list makes, holds (m_refCount, one per unbalanced "added" event) and
// updates it; its twin pops its events on the GUI thread.
//
// Threads: writers (the participant list's handler on the XMPP receive
// thread, the disconnect-information answer) queue events with the tree lock
// held; the GUI thread pops (nextEvent takes the lock only to dequeue and to
// touch the contact or the call) and reads the flags without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/models/client_core_models.h"
#include "client_core/models/contact.h"
#include "client_core/models/participant_call.h"
#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace Models {

// 0 unknown, 1 unencrypted, 2 encrypted.
enum ENCRYPTION_STATE : uint32_t {
    ENCRYPTION_STATE_UNKNOWN = 0,
    ENCRYPTION_STATE_UNENCRYPTED = 1,
    ENCRYPTION_STATE_ENCRYPTED = 2,
};

// The reason a failed invitation records.
constexpr uint32_t kInvitationFailedReason = 5;

// The participant flags an information event carries.
struct ParticipationFlags {
    bool speaking = false;
    bool presenting = false;
    bool focused = false;
    bool muted = false;
    bool audioMuted = false;
    bool videoMuted = false;
    bool badAudio = false;
    bool ringing = false;
    uint32_t encryption = ENCRYPTION_STATE_UNKNOWN;
    bool operator==(const ParticipationFlags& o) const {
        return speaking == o.speaking && presenting == o.presenting && focused == o.focused &&
               muted == o.muted && audioMuted == o.audioMuted && videoMuted == o.videoMuted &&
               badAudio == o.badAudio && ringing == o.ringing && encryption == o.encryption;
    }
};

class ParticipantInvitor;
class CallInvitations;
// Tree lock held: the participation of invitor's request is going.
void invitorParticipationGone(ParticipantInvitor* invitor);

class CallParticipation : public Model {
public:
    static constexpr size_t kNameSize = 256;

    class Event {
    public:
        enum KIND : uint32_t { KIND_INFORMATION = 0, KIND_DISCONNECT_REASON = 1 };
        explicit Event(KIND kind) : m_kind(kind) {}
        uint32_t getKind() const { return m_kind; }

        ParticipationFlags flags;
        Contact* contact = nullptr;  // kind 0
        bool keepContact = false;    // kind 0: the contact stays as it is
        std::string name;            // kind 0, at most 255 bytes
        uint32_t reason = 0;         // kind 1
        bool reasonKnown = false;    // kind 1

    private:
        uint32_t m_kind;
    };

    // Tree lock held; registers with the contact when there is one.
    CallParticipation(UserModels* user, const CallParticipationCreation& creation);
    // Tree lock held; requires m_signalledDestroy and m_refCount == 0.
    ~CallParticipation() override;

    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // --- queries (GUI thread, no lock) --------------------------------------
    Contact* getContact() const { return m_contact; }
    // The reported name, else the contact's, else "Unknown participant".
    void getName(char* buffer, size_t size) const;
    std::string getName() const;
    bool isInCall() const;
    bool isLocal() const { return m_contact && m_contact->isLocalContact(); }
    bool isEncrypted() const { return m_flags.encryption == ENCRYPTION_STATE_ENCRYPTED; }
    // reason (optional) gets the reason when known; answers whether known.
    bool getDisconnectReason(uint32_t* reason) const;
    bool wasEverInCall() const { return m_everInCall; }
    bool isMuted() const { return m_flags.muted; }
    bool isAudioMuted() const { return m_flags.audioMuted; }
    bool isVideoMuted() const { return m_flags.videoMuted; }
    bool isPresenting() const { return m_flags.presenting; }
    bool isSpeaking() const { return m_flags.speaking; }
    bool isFocused() const { return m_flags.focused; }
    bool hasBadAudio() const { return m_flags.badAudio; }
    bool isRinging() const { return m_flags.ringing; }
    uint32_t getEncryptionState() const { return m_flags.encryption; }
    // vn_guid_hash of the participation GUID.
    uint32_t getUid() const { return m_uid; }
    bool matchesSearch(const char* text) const;
    const vn_guid& getParticipationGuid() const { return m_participationGuid; }
    bool isInvitedLocally() const { return m_invitedLocally; }
    // The method it was invited with (type 0 and empty when none).
    const ContactMethod& getContactMethod() const { return m_method; }
    bool hasContactMethod() const { return m_hasMethod; }

    // --- commands (GUI thread; nothing without a call) --------------------------
    void setAudioMuted(bool mute);
    void setVideoMuted(bool mute);
    void remove();
    void focus();
    // Invites the same contact with the same method again through the
    // given call's invitations (one item).
    void reinvite(CallInvitations& invitations);
    // Sends "disconnectedCallInfo" once; true when sent.
    bool requestDisconnectInfo();

    // GUI thread: the next event to deliver, or null.
    std::unique_ptr<Event> nextEvent();

    // --- written by the participant list and the invitations (tree lock held) --
    void queueInformation(std::unique_ptr<Event> event);
    // Clears the call reference and gives the participation up.
    void releaseFromCall();
    // The answer handler of this participation's invitation (tree lock held).
    void setInvitor(ParticipantInvitor* invitor) VN_REQUIRES(modelTree) { m_invitor = invitor; }
    // The call is going; the participation stays until its list lets it go.
    void forgetCall() { m_call = nullptr; }
    ParticipantCall* getCall() const { return m_call; }
    ParticipantList* getList() const { return m_list; }
    void setParticipationGuid(const vn_guid& guid);
    void setInvitedLocally(bool on) { m_invitedLocally = on; }
    void setEverInCall() { m_everInCall = true; }
    void setDisconnectReason(uint32_t reason, bool known) {
        m_reason = known ? reason : 0;
        m_reasonKnown = known;
    }
    // The list's bookkeeping (tree lock held).
    uint32_t m_refCount = 0;
    bool m_removalQueued = false;
    bool m_lastWasInCall = false;
    // Entry flags copied in at once when the list first hears of it (tree
    // lock held); later changes go through information events.
    void setFlags(const ParticipationFlags& flags, const char* name);
    // The focus the writers last reported (tree lock), so that they need
    // not read what the GUI thread owns.
    bool m_writtenFocused = false;

    // The disconnect-information answer (XMPP receive thread; takes the
    // tree lock): the reason, or null when it is not known.
    void disconnectInfoAnswered(const uint32_t* reason);

private:
    void queue(std::unique_ptr<Event> event) VN_REQUIRES(modelTree);

    ParticipantList* m_list;  // the list that knows this participation (same tree)
    ParticipantCall* m_call;  // cleared by releaseFromCall
    Contact* m_contact;       // a model of the same tree, or null
    ContactMethod m_method;   // a copy: the contact's own may go
    bool m_hasMethod = false;
    vn_guid m_participationGuid;
    uint32_t m_uid = 0;
    ParticipationFlags m_flags;  // GUI thread
    std::string m_name;          // GUI thread
    bool m_invitedLocally = false;
    bool m_everInCall = false;
    uint32_t m_reason = 0;
    bool m_reasonKnown = false;
    bool m_disconnectInfoRequested = false;
    ParticipantInvitor* m_invitor VN_GUARDED_BY(modelTree) = nullptr;  // told when this goes
    bool m_infoOutstanding = false;
    // The answer handler of the outstanding request (owned; kept until this goes).
    std::unique_ptr<VnControl::DisconnectInfoResponseHandler>
        m_infoAnswer;  // tree lock: the request awaits its answer
    ModelEventQueue<Event> m_events;
};

}  // namespace Models
}  // namespace ClientCore
