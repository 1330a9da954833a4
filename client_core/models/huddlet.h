// One huddlet (a persistent meeting space with members, an address, a
// passcode and a message board) that the signed-in user belongs to or is
// creating: its name, GUID, branding archive, state, the user's nine
// permissions, its member records, its calls, the subscription to its member
// list and its message board. It sends the create, edit, destroy and
// add-member requests.
//
// Threads and locks: every field is guarded by the tree lock. Protocol
// threads (member list, request results, list entries) take it or hold it;
// nextEvent pops under it on the GUI thread and touches the notified
// members, the name, branding archive, permissions, the member-list creation
// and the wall attachment only there. Requests are sent after the lock is
// released. Queries read without the lock on the GUI thread.
//
// Lifetime: made through the huddlet model factories (list entry or none);
// lives while it is on the list or has member records, calls, activity-list
// items or a member list; then it signals its destruction and its twin
// deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/client_core_models.h"
#include "client_core/session_api/huddlet_member_list_interface.h"
#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {
class BrandingUriRequestResponseHandler;
class HuddletListEntryInterface;
}  // namespace VnControl

namespace Models {

class ActivityListItem;
class Call;
class Contact;
struct ContactMethod;
class Huddlet;
class HuddletParticipant;
class MessageBoard;

// The avatar colour of a huddlet name (the eight-colour table, full alpha);
// 0xFFB2B2B2 for an empty name.
uint32_t huddletAvatarColour(const char* name);

// The user's permissions in a huddlet, in wire order.
enum HUDDLET_PERMISSION : uint32_t {
    HUDDLET_PERMISSION_DESTROY = 0,
    HUDDLET_PERMISSION_RENAME = 1,
    HUDDLET_PERMISSION_CHANGE_URI = 2,
    HUDDLET_PERMISSION_CHANGE_NUMBER = 3,
    HUDDLET_PERMISSION_CHANGE_PASSCODE = 4,
    HUDDLET_PERMISSION_ADD_REMOVE_MEMBERS = 5,
    HUDDLET_PERMISSION_REMOVE_SELF = 6,
    HUDDLET_PERMISSION_POST_MESSAGES = 7,
    HUDDLET_PERMISSION_DELETE_ALL_MESSAGES = 8,
    HUDDLET_PERMISSION_COUNT = 9,
};

// The editor's values for create and edit.
struct HuddletSettings {
    char name[256] = {};
    bool uriFlag = false;  // create: the URI is taken exactly; edit: a URI is given
    char uri[128] = {};
    char passcode[64] = {};
};

// One invitation: a contact and the method it was chosen by (may be null).
struct HuddletInvitation {
    Contact* contact = nullptr;
    const ContactMethod* method = nullptr;
};

class HuddletParticipantsEnumerator {
public:
    virtual ~HuddletParticipantsEnumerator() = default;
    virtual void visit(HuddletParticipant* member) = 0;
};

class HuddletCallsEnumerator {
public:
    virtual ~HuddletCallsEnumerator() = default;
    virtual void visit(Call* call) = 0;
};

// The outstanding create request and add-member requests of a huddlet
// (src/huddlet.cpp); each deletes itself with its result.
class HuddletCreator;
class HuddletParticipantInvitor;

class Huddlet : public Model, public VnControl::HuddletMemberListEventHandler {
public:
    enum HUDDLET_STATE : uint32_t {
        HUDDLET_STATE_NOT_CREATED = 0,
        HUDDLET_STATE_CREATION_FAILED = 1,
        HUDDLET_STATE_EXISTS = 2,
        HUDDLET_STATE_MEMBER = 3,
    };
    static constexpr uint32_t kMaxQueuedInvitations = 32;

    class Event {
    public:
        enum KIND : uint32_t {
            KIND_MEMBER_ADDED = 0,
            KIND_MEMBER_REMOVED = 1,
            KIND_INFORMATION = 2,
            KIND_STATE = 3,
            KIND_CALL_ADDED = 4,
            KIND_CALL_REMOVED = 5,
        };
        explicit Event(uint32_t kind) : m_kind(kind) {}
        uint32_t getKind() const { return m_kind; }
        HuddletParticipant* getMember() const { return m_member; }
        Call* getCall() const { return m_call; }
        HUDDLET_STATE getState() const { return m_state; }
        HUDDLET_STATE getOldState() const { return m_oldState; }
        const char* getName() const { return m_name; }
        bool isMessageBoardEnabled() const { return m_messageBoardEnabled; }
        bool getPermission(uint32_t permission) const {
            return permission < HUDDLET_PERMISSION_COUNT && m_permissions[permission];
        }

    private:
        friend class Huddlet;
        uint32_t m_kind;
        HuddletParticipant* m_member = nullptr;
        Call* m_call = nullptr;
        HUDDLET_STATE m_state = HUDDLET_STATE_NOT_CREATED;
        HUDDLET_STATE m_oldState = HUDDLET_STATE_NOT_CREATED;
        char m_name[256] = {};
        vn_guid m_brandingId{};
        bool m_permissions[HUDDLET_PERMISSION_COUNT] = {};
        bool m_messageBoardEnabled = false;
    };

    // Tree lock held. entry: a list entry
    // (VnControl::HuddletListEntryInterface) or null for a huddlet the user
    // creates.
    Huddlet(UserModels* user, const void* entry);
    ~Huddlet() override;
    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // --- made and kept by others ------------------------------------------
    // Tree lock held: a later version of the list entry.
    void updateFromEntry(const VnControl::HuddletListEntryInterface* entry);
    // Tree lock held: the information event of a new list huddlet.
    void queueInformation(const VnControl::HuddletListEntryInterface* entry);
    void addActivityListItem(ActivityListItem* item);
    void removeActivityListItem(ActivityListItem* item);
    // Tree lock held: a call of this huddlet joins or leaves (a joining call
    // revives a given-up huddlet). queueCallAdded also queues event 4.
    void addCall(Call* call);
    void removeCall(Call* call);
    void queueCallAdded(Call* call);
    // GUI thread, lock not held: the huddlet list dropped the huddlet.
    void removedFromList();
    // GUI thread, only when the user models' low-traffic flag changes: the
    // member list's subscription ends (true) or starts again (false).
    void setLowTraffic(bool lowTraffic);
    // Tree lock held.
    void setOnList(bool onList) { m_onList = onList; }
    bool isOnList() const { return m_onList; }
    void releaseIfUnused();

    // HuddletMemberListEventHandler (receive thread, lock not held)
    void entryAdded(const VnControl::HuddletMemberListEntryInterface* entry) override;
    void entryRemoved(const VnControl::HuddletMemberListEntryInterface* entry) override;
    void entryChanged(const VnControl::HuddletMemberListEntryInterface* entry) override;

    // --- queries (GUI thread, no lock) --------------------------------------
    // The name, or "Anonymous huddlet"; cut and terminated.
    void getName(char* buffer, size_t size) const;
    MessageBoard* getMessageBoard() const { return m_messageBoard; }
    HUDDLET_STATE getState() const { return m_state; }
    bool getBrandingArchiveId(vn_guid* out) const;
    const vn_guid& getGuid() const { return m_guid; }
    // These two take the lock: the calls change on the protocol threads.
    Call* findCall() const;
    uint32_t enumerateCalls(HuddletCallsEnumerator* enumerator) const;
    uint32_t enumerateMembers(HuddletParticipantsEnumerator* enumerator) const;
    bool isMember(const Contact* contact) const;
    const char* getAvatarInitials() const { return m_avatarInitials; }
    uint32_t getAvatarColour() const { return m_avatarColour; }
    uint32_t getAvatarSecondColour() const { return m_avatarSecondColour; }
    bool matchesSearch(const char* text) const;
    bool canDestroy() const { return m_permissions[HUDDLET_PERMISSION_DESTROY]; }
    bool canRename() const { return m_permissions[HUDDLET_PERMISSION_RENAME]; }
    bool canChangeUri() const { return m_permissions[HUDDLET_PERMISSION_CHANGE_URI]; }
    bool canChangeNumber() const { return m_permissions[HUDDLET_PERMISSION_CHANGE_NUMBER]; }
    bool canChangePasscode() const { return m_permissions[HUDDLET_PERMISSION_CHANGE_PASSCODE]; }
    bool canAddRemoveMembers() const {
        return m_permissions[HUDDLET_PERMISSION_ADD_REMOVE_MEMBERS];
    }
    bool canRemoveSelf() const { return m_permissions[HUDDLET_PERMISSION_REMOVE_SELF]; }
    bool canPostMessages() const { return m_permissions[HUDDLET_PERMISSION_POST_MESSAGES]; }
    bool canDeleteAllMessages() const {
        return m_permissions[HUDDLET_PERMISSION_DELETE_ALL_MESSAGES];
    }
    bool canEdit() const;
    std::string getPubsubServer() const { return m_pubsubServer; }
    // Tree lock held (tests and dumps).
    size_t participantCount() const VN_REQUIRES(modelTree) { return m_participants.size(); }
    uint32_t queuedInvitationCount() const { return m_queuedCount; }
    bool hasMemberList() const { return m_memberList != nullptr; }

    // GUI thread; takes the lock. Null when nothing is left.
    std::unique_ptr<Event> nextEvent();

    // --- commands (GUI thread, lock not held) ------------------------------
    void create(const HuddletSettings& settings);
    void edit(const HuddletSettings& settings);
    bool requestDelete();
    bool lookupBrandingUri(VnControl::BrandingUriRequestResponseHandler* handler);
    // out (may be null) receives the member record of each invitation, null
    // for invitations beyond the queue's room.
    void inviteMembers(const HuddletInvitation* invitations, HuddletParticipant** out,
                       uint32_t count);

private:
    friend class HuddletCreator;
    friend class HuddletParticipantInvitor;

    void computeAvatar();
    void queue(std::unique_ptr<Event> event) VN_REQUIRES(modelTree);
    void queueStateCheck();
    // Tree lock held: the record whose contact has an XMPP method jid.
    HuddletParticipant* findByJid(const char* jid) const VN_REQUIRES(modelTree);
    HuddletParticipant* findByContact(const Contact* contact) const VN_REQUIRES(modelTree);
    // Tree lock held: a new record with one reference, in m_participants.
    HuddletParticipant* makeMember(Contact* contact) VN_REQUIRES(modelTree);
    // Tree lock held: drops one reference; at zero the record goes.
    void dropMember(HuddletParticipant* member) VN_REQUIRES(modelTree);
    // Lock not held.
    void sendInvitation(Contact* contact, HuddletParticipant* member);
    void sendQueuedInvitations();
    std::string managementServer() const;

    std::set<HuddletParticipant*> m_notifiedMembers;  // GUI thread
    char m_name[256] = {};
    vn_guid m_brandingId{};
    char m_avatarInitials[8] = {};
    uint32_t m_avatarColour = 0xFFB2B2B2u;
    uint32_t m_avatarSecondColour = 0xFFFFFFFFu;
    HUDDLET_STATE m_state = HUDDLET_STATE_NOT_CREATED;
    bool m_permissions[HUDDLET_PERMISSION_COUNT] = {};
    HuddletInvitation m_queuedInvitations[kMaxQueuedInvitations] = {};
    HuddletParticipant* m_queuedMembers[kMaxQueuedInvitations] = {};
    uint32_t m_queuedCount = 0;
    VnControl::HuddletMemberListInterface* m_memberList = nullptr;  // owned
    ModelEventQueue<Event> m_events;
    vn_guid m_guid{};
    bool m_creationFailed = false;
    HuddletParticipant* m_selfMember = nullptr;
    std::set<HuddletParticipant*> m_participants VN_GUARDED_BY(modelTree);
    std::set<Call*> m_calls VN_GUARDED_BY(modelTree);
    std::string m_pubsubServer;
    bool m_onList = false;
    std::set<ActivityListItem*> m_activityListItems VN_GUARDED_BY(modelTree);
    HuddletCreator* m_creator = nullptr;
    std::set<HuddletParticipantInvitor*> m_invitors;
    MessageBoard* m_messageBoard = nullptr;  // a model of the tree
};

}  // namespace Models
}  // namespace ClientCore
