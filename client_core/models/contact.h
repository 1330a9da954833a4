// Contacts: one person or endpoint known to the signed-in user (a roster
// entry, a saved favourite, a directory result, a call participant, a
// huddlet member, the user itself or the service), with its names, ways to
// reach it (methods), presence, avatar description, one-to-one chat history
// and the sets of models that refer to it. Contact lists are named sets of
// contacts that the user interface shows.
//
// Threads and locks: every field is guarded by the tree lock
// (UserModels::m_eventsMutex). Protocol threads write through the user
// models' handlers holding it; the GUI thread pops events (nextEvent takes
// the lock itself) and edits (each editing operation takes it where it
// changes shared state). getName may be called with the lock held or without
// it (the interface's notifications do): it takes the lock when the caller
// does not hold it, since protocol threads add methods meanwhile.
// getPreferredMethod, findMethodByType and findMethod take no lock and answer
// pointers into the contact: callers hold the lock.
// Requests to the roster, the server contact list and the chat stream are
// made through ContactServices (set on the user models by the session layer).
//
// Lifetime: a plain contact lives while another model refers to it, it has
// chat history or an add request is outstanding (updateLifetime); the local
// and the server contact stay until the final teardown marks them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/client_core_models.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_contact_messages/contact_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace Xmpp {
class ClientInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace Branding {
struct BrandingOptions;
}  // namespace Branding
namespace Xmpp {
class RosterListInterface;
class RosterListEntryInterface;
}  // namespace Xmpp
namespace VnControl {
class ContactListInterface;
}  // namespace VnControl

namespace Models {

class ContactList;
class CallParticipation;
class HuddletParticipant;
class ActivityListItem;
class RecentCall;

// What the contacts reach outside the tree. Every pointer may be null (that
// request is then not made). Set by the session layer on the user models;
// the objects outlive the tree.
struct ContactServices {
    Xmpp::RosterListInterface* rosterList = nullptr;
    VnControl::ContactListInterface* contactList = nullptr;
    ::Xmpp::ClientInterface* chat = nullptr;
    const Branding::BrandingOptions* branding = nullptr;
};

// The data a contact is made with.
struct ContactCreation {
    const char* displayName = nullptr;  // non-null: the local contact; cut to 255 characters
    bool server = false;                // the service's own contact
};

enum PRESENCE_STATUS : uint32_t {
    PRESENCE_STATUS_UNKNOWN = 0,
    PRESENCE_STATUS_OFFLINE = 1,
    PRESENCE_STATUS_BUSY = 2,
    PRESENCE_STATUS_ONLINE = 3,
};
// Roster presence state (0 unavailable, 1 xa, 2 away, 3 dnd, 4 available,
// 5 chat) to the contact's presence.
PRESENCE_STATUS presenceFromRosterState(uint32_t state);

// Where a method came from; a method whose flags fall to 0 is deleted.
enum CONTACT_METHOD_SOURCE : uint32_t {
    CONTACT_METHOD_SOURCE_OWN_ACCOUNT = 1,
    CONTACT_METHOD_SOURCE_NETWORK = 2,  // server list, chat senders, typed addresses
    CONTACT_METHOD_SOURCE_DIRECTORY = 4,
    CONTACT_METHOD_SOURCE_ROSTER = 8,
    CONTACT_METHOD_SOURCE_OTHER_MODELS = 16,
};

struct ContactMethod {
    uint32_t sources = 0;
    std::string label;
    uint32_t type = 0;  // CONTACT_METHOD_TYPE
    std::string address;
    vn_guid meetingGuid{};  // type 5 only
    bool seen = false;      // scratch mark while a server record is merged

    bool isCallable() const { return type <= 3; }
    // Scheme and address ("xmpp:a@b"); the address alone for type 0.
    std::string formatUri() const;
};

struct ContactMessage {
    enum KIND : int {
        KIND_CHAT = 0,
        KIND_CALL_STARTED = 1,
        KIND_CALL_ENDED = 2,
        KIND_CALL_MISSED = 3
    };
    int kind = KIND_CHAT;
    std::string text;
    int incoming = 0;
    int64_t time = 0;
    bool read = true;
    int64_t duration = 0;
};

struct ConversationHandle {
    std::string resource;
    std::string thread;
};

struct Avatar {
    char initials[16] = {};
    bool phoneIcon = false;
    uint32_t colour = 0;
};

// The avatar of an address and one or two name texts (each may be null).
void computeAvatar(Avatar* result, const char* address, const char* first, const char* second);
void computeDirectoryRecordAvatar(Avatar* result,
                                  const VnManagementClientMessages::DirectoryServiceRecord& record);
// Changes with every change of any contact's methods and with every contact
// made or deleted (tree lock held): indexes of contacts by address are
// current while it stays the same.
uint64_t contactMethodsGeneration();

// The avatar colours, by the low three bits of the text checksum.
uint32_t avatarColour(uint32_t index);

class ContactMethodEnumerator {
public:
    virtual ~ContactMethodEnumerator() = default;
    virtual void visit(const ContactMethod& method) = 0;
};

class ContactMessageEnumerator {
public:
    virtual ~ContactMessageEnumerator() = default;
    virtual void visit(const ContactMessage& message) = 0;
};

class Contact : public Model {
public:
    static constexpr uint32_t kMaxSavedMethods = 8;
    // Chat history kept per contact; older messages are dropped beyond it.
    static constexpr size_t kMaxHistory = 1000;

    class Event {
    public:
        enum KIND : uint32_t {
            KIND_PRESENCE = 0,
            KIND_INFORMATION = 1,
            KIND_DISPLAY_NAME = 2,
            KIND_MESSAGE = 3,
            KIND_CHAT_STATE = 4,
            KIND_SUBSCRIPTION_REQUEST = 5,
            KIND_RECENT_CALL = 6,
            KIND_LAST_READ = 7,
        };
        explicit Event(KIND kind) : m_kind(kind) {}
        uint32_t getKind() const { return m_kind; }
        PRESENCE_STATUS getPresence() const { return m_presence; }
        uint32_t getClientType() const { return m_clientType; }
        void getMessage(int64_t* time, uint32_t* type, std::string* body, std::string* subject,
                        ConversationHandle** conversation) const;
        uint32_t getChatState(int64_t* time = nullptr) const;
        RecentCall* getRecentCall(bool* pointToPoint = nullptr) const;
        int64_t getTimestamp() const { return m_time; }
        const std::string& getDisplayName() const { return m_text; }

    private:
        friend class Contact;
        KIND m_kind;
        PRESENCE_STATUS m_presence = PRESENCE_STATUS_UNKNOWN;
        uint32_t m_clientType = 0;
        // Only a favourite list's entry carries a record (about 2 KB): every
        // other event, presence above all, goes without.
        std::unique_ptr<VnManagementClientMessages::ContactEntry> m_record;
        bool m_hasGuid = false;
        vn_guid m_guid{};
        std::string m_address;  // removed from the roster
        std::string m_text;     // display name or message body
        std::string m_subject;
        int64_t m_time = 0;
        uint32_t m_type = 0;  // chat type or chat state
        ConversationHandle* m_conversation = nullptr;
        RecentCall* m_recentCall = nullptr;
        bool m_pointToPoint = false;
    };

    // Tree lock held; enters the user models' contact registry. The local
    // and server contacts get their own-account method.
    Contact(UserModels* user, const ContactCreation& creation);
    ~Contact() override;

    // Drops cached avatar images (the twin overrides and calls this).
    virtual void invalidateAvatar();
    void dump(TextWriter* writer) override;

    // --- reading ------------------------------------------------------------
    std::string getFirstName() const;
    std::string getLastName() const;
    std::string getDisplayName() const;
    std::string getJobTitle() const;
    std::string getOrganisation() const;
    // The best name into buffer (terminated, cut).
    void getName(char* buffer, size_t size) const;
    std::string getName() const;
    const ContactMethod* getPreferredMethod() const;
    std::string getInitials() const;
    bool usesPhoneIcon() const;
    uint32_t getColour() const;
    const void* getPicture() const { return nullptr; }
    bool matchesSearch(const char* text) const;
    PRESENCE_STATUS getPresence() const;
    uint32_t getClientType() const;
    bool isLocalContact() const { return m_localContact; }
    bool isServer() const { return m_isServer; }
    bool isServerContact() const { return m_isServer; }
    bool isParticipantOnly() const { return m_participantOnly; }
    bool isFavourite() const;
    bool isOnRoster() const;
    bool isSubscriptionRequested() const;
    bool canCall() const;
    bool canChat() const;
    bool canBeMember() const;
    const ContactMethod* findMethodByType(uint32_t type) const;
    const ContactMethod* findMethod(uint32_t type, const char* address) const;
    // Copies of the method (type, address), found as findMethod finds it, and
    // of the preferred method, for holding past the lock: the contact's own
    // methods may be replaced once it is released. Take the tree lock (the
    // caller does not hold it); false, copy untouched: none.
    bool copyMethod(uint32_t type, const char* address, ContactMethod* copy) const;
    bool copyPreferredMethod(ContactMethod* copy) const;
    // type 0: any. length 0: address is terminated. Tree lock held.
    bool hasMethodAddress(uint32_t type, const char* address, size_t length,
                          const ContactMethod** found = nullptr) const;
    bool hasJid(const VnManagementClientMessages::DirectoryServiceRecord& record) const;
    HuddletParticipant* findHuddletMembership(const void* huddlet) const VN_REQUIRES(modelTree);
    uint32_t enumerateMethods(ContactMethodEnumerator* visitor) const;
    uint32_t enumerateCallableMethods(ContactMethodEnumerator* visitor) const;
    uint32_t enumerateMessagesNewestFirst(ContactMessageEnumerator* visitor) const;
    uint32_t enumerateMessagesOldestFirst(ContactMessageEnumerator* visitor) const;
    bool getLatestMessage(ContactMessageEnumerator* visitor) const;
    // Conversations, in set order (GUI thread).
    std::vector<ConversationHandle*> getConversations() const;
    std::set<vn_guid, VnGuidLess> getFavouriteLists() const;
    vn_guid getAddedGuid() const;
    bool isAddPending() const;
    // The same without taking the lock (tree lock held).
    const std::set<vn_guid, VnGuidLess>& favouriteListsLocked() const VN_REQUIRES(modelTree) {
        return m_favouriteLists;
    }
    const vn_guid& addedGuidLocked() const VN_REQUIRES(modelTree) { return m_addedGuid; }
    bool onRosterLocked() const VN_REQUIRES(modelTree) { return m_onRoster; }
    const std::string& displayNameLocked() const { return m_displayName; }
    const std::string& firstNameLocked() const { return m_firstName; }
    const std::string& lastNameLocked() const { return m_lastName; }
    const std::string& directoryKeyLocked() const { return m_directoryKey; }
    const std::vector<std::unique_ptr<ContactMethod>>& methodsLocked() const { return m_methods; }

    // --- editing (GUI thread) ----------------------------------------------
    void setNames(const char* first, const char* last, const char* display);
    void setJobInfo(const char* jobTitle, const char* organisation);
    const ContactMethod* addMethod(const char* label, uint32_t type, uint32_t sources,
                                   const char* address, size_t length = 0);
    void removeNonXmppMethods();
    void beginEdit();
    void endEdit();
    void setFavourite(bool favourite);
    void save(bool favourite);
    bool sendMessage(ConversationHandle* conversation, const char* text);
    void setLastRead(int64_t timestamp);
    void markAllMessagesRead();
    // The user's answer to a waiting subscription request: presence
    // "subscribed" (accept) or "unsubscribed" to the contact's XMPP address.
    bool answerSubscription(bool accept);

    // --- writing (tree lock held) -------------------------------------------
    void rosterEntryUpdated(const Xmpp::RosterListEntryInterface* entry);
    void removedFromRoster(const char* address);
    void favouriteListEntryReceived(const VnManagementClientMessages::ContactEntry& record);
    void removedFromFavouriteList(const vn_guid& guid);
    void applyContactRecord(const VnManagementClientMessages::ContactEntry& record);
    void applyDirectoryEntry(const VnManagementClientMessages::DirectoryServiceRecord& record);
    // Marks the method as coming from sources too, or appends it with them.
    ContactMethod* addSourceMethod(const char* label, uint32_t type, uint32_t sources,
                                   const char* address, size_t length = 0);
    void queueDisplayName(const char* name);
    // queueDisplayName for a name reported by others (a roster item, a
    // participant): only when name is not empty and the contact has no name
    // of its own (display, first or last).
    void queueDisplayNameWhenUnnamed(const char* name);
    // Tree lock held: the names the hello answer gives the user (the local
    // contact): first and last at once, the display name as an update.
    void takeOwnNames(const char* first, const char* last, const char* display);
    void queueChatState(int64_t time, uint32_t state);
    void queueSubscriptionRequest();
    // body and subject are copied into the event.
    void messageReceived(int64_t time, uint32_t chatType, const char* body, size_t bodyLength,
                         const char* subject, size_t subjectLength, const char* resource,
                         size_t resourceLength, const char* thread, size_t threadLength);
    void removeConversations(const char* resource, size_t length);
    void resetOwnMethods();
    void clearMessages();
    void refreshAvatar();
    void setParticipantOnly(bool participantOnly) { m_participantOnly = participantOnly; }
    // The user models' teardown: once marked, the special contacts go too.
    void markSafeToDestroy() { m_safeToDestroySpecialContacts = true; }
    // Tree lock held: forgets the names (an orderly sign-out).
    void clearNames();
    // An add request ended (takes the tree lock).
    void addFinished(bool succeeded, const vn_guid& guid);

    // --- membership (tree lock held; each ends with updateLifetime) ---------
    void addCallParticipation(CallParticipation* participation) VN_REQUIRES(modelTree);
    void removeCallParticipation(CallParticipation* participation) VN_REQUIRES(modelTree);
    void addHuddletMembership(HuddletParticipant* member, const void* huddlet)
        VN_REQUIRES(modelTree);
    void removeHuddletMembership(HuddletParticipant* member) VN_REQUIRES(modelTree);
    void addToList(ContactList* list) VN_REQUIRES(modelTree);
    void removeFromList(ContactList* list) VN_REQUIRES(modelTree);
    // A list that goes away lets its contacts go (no check).
    void forgetList(ContactList* list) VN_REQUIRES(modelTree);
    void addActivityListItem(ActivityListItem* item) VN_REQUIRES(modelTree);
    void removeActivityListItem(ActivityListItem* item) VN_REQUIRES(modelTree);
    void addBoardMessage(const void* message) VN_REQUIRES(modelTree);
    void removeBoardMessage(const void* message) VN_REQUIRES(modelTree);
    void addRecentCall(RecentCall* call, bool pointToPoint) VN_REQUIRES(modelTree);
    void removeRecentCall(RecentCall* call) VN_REQUIRES(modelTree);
    // Releases the contact when nothing uses it, revives it when used again.
    void updateLifetime() VN_REQUIRES(modelTree);
    bool isInUse() const VN_REQUIRES(modelTree);

    // --- popping (GUI thread; takes the lock) -------------------------------
    std::unique_ptr<Event> nextEvent();

private:
    // save, from a caller that holds the tree lock (lockHeld: the final save
    // of updateLifetime) or not.
    void save(bool favourite, bool lockHeld);
    ContactMethod* findMethodMutable(uint32_t type, const char* address, size_t length);
    void addMessage(const ContactMessage& message);
    void addCallEntries(const RecentCall& call);
    void queue(std::unique_ptr<Event> event) VN_REQUIRES(modelTree);
    // Applies one popped event (tree lock held); false: nothing to deliver.
    bool apply(Event& event) VN_REQUIRES(modelTree);
    void deleteMethodsWithoutSources();
    const ContactServices* services() const;
    std::string xmppAddress() const;
    bool inOwnDomain() const;

    std::list<ContactMessage> m_messages;  // newest first
    std::string m_firstName, m_lastName, m_displayName, m_jobTitle, m_organisation;
    Avatar m_avatar;
    PRESENCE_STATUS m_presence = PRESENCE_STATUS_UNKNOWN;
    uint32_t m_clientType = 0;
    bool m_subscriptionRequested = false;
    std::vector<std::unique_ptr<ContactMethod>> m_methods;
    std::vector<RecentCall*> m_recentCalls VN_GUARDED_BY(modelTree);
    std::string m_directoryKey;
    bool m_safeToDestroySpecialContacts = false;
    bool m_saveSuspended = false;
    ModelEventQueue<Event> m_events;
    vn_guid m_addedGuid VN_GUARDED_BY(modelTree){};
    std::set<vn_guid, VnGuidLess> m_favouriteLists VN_GUARDED_BY(modelTree);
    bool m_onRoster VN_GUARDED_BY(modelTree) = false;
    std::vector<std::unique_ptr<ConversationHandle>> m_conversations;
    std::vector<RecentCall*> m_pendingRecentCalls VN_GUARDED_BY(modelTree);
    std::set<const void*> m_boardMessages VN_GUARDED_BY(modelTree);
    std::set<CallParticipation*> m_callParticipations VN_GUARDED_BY(modelTree);
    std::set<std::pair<HuddletParticipant*, const void*>> m_huddletMemberships
        VN_GUARDED_BY(modelTree);
    std::set<ContactList*> m_lists VN_GUARDED_BY(modelTree);
    std::set<ActivityListItem*> m_activityListItems VN_GUARDED_BY(modelTree);
    bool m_addPending VN_GUARDED_BY(modelTree) = false;
    const bool m_localContact;
    const bool m_isServer;
    bool m_participantOnly = false;
};

class ContactListEnumerator {
public:
    virtual ~ContactListEnumerator() = default;
    virtual void visit(Contact* contact) = 0;
};

class ContactList : public Model {
public:
    class Event {
    public:
        enum KIND : uint32_t { KIND_ADDED = 0, KIND_REMOVED = 1 };
        Event(uint32_t kind, Contact* contact) : m_kind(kind), m_contact(contact) {}
        uint32_t getKind() const { return m_kind; }
        Contact* getContact() const { return m_contact; }

    private:
        uint32_t m_kind;
        Contact* m_contact;
    };

    // Tree lock held; the list registers under its own name.
    ContactList(UserModels* user, const char* name);
    // Tree lock held: the contacts leave the list with it.
    ~ContactList() override;
    // Tree lock held.
    void addContact(Contact* contact);
    void removeContact(Contact* contact);
    // GUI thread.
    uint32_t enumerate(ContactListEnumerator* visitor);
    bool contains(Contact* contact);
    std::unique_ptr<Event> nextEvent();
    void dump(TextWriter* writer) override;

private:
    std::set<Contact*> m_contacts;
    ModelEventQueue<Event> m_events;
};

}  // namespace Models
}  // namespace ClientCore
