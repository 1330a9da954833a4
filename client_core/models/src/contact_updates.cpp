// Contacts: what the protocol threads write into a contact (roster, favourite
// list, directory, chat), its history, the models that hold it, the events
// the GUI thread pops, and its dump. The reading and editing side is
// contact.cpp.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "client_core/models/contact.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/src/contact_support.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/roster_list_interface.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

using ContactSupport::bumpMethodsGeneration;
using ContactSupport::cut;
using ContactSupport::equalNoCase;
using ContactSupport::kContactSourcePath;

namespace {

// A resource or thread of a message matches a stored one that begins with it;
// a missing one matches only an empty stored one.
bool conversationPartMatches(const std::string& stored, const char* text, size_t length) {
    if (!text || length == 0) return stored.empty();
    // The size test comes first so that memcmp never reads past the stored bytes. An incoming
    // "phone" matches a stored "phone2", but an incoming "phone2" does not match a stored "phone",
    // because 5 is less than 6. Unlike equalNoCase, this compares exact bytes, so case matters.
    return stored.size() >= length && memcmp(stored.data(), text, length) == 0;
}

}  // namespace

// --- writing --------------------------------------------------------------------

void Contact::queue(std::unique_ptr<Event> event) {
    // Ownership of the event moves to the queue. It comes back out through nextEvent, which runs
    // apply on it before the caller sees it.
    m_events.push(*this, std::move(event));
}

// Splits the update in two: roster membership and the source bit are written at once, while
// presence and client type travel in an event and reach the members only when apply runs. A null
// entry is ignored.
void Contact::rosterEntryUpdated(const Xmpp::RosterListEntryInterface* entry) {
    if (!entry || !checkLockHeld()) return;
    m_onRoster = true;
    char jid[322];
    size_t n = entry->getJid(jid, sizeof jid);
    // The length is clamped to 321, so a longer length reported by getJid cannot make the lookup
    // read past the buffer. A roster address the contact has no XMPP method for adds no method
    // here.
    if (ContactMethod* method =
            findMethodMutable(CONTACT_METHOD_TYPE_XMPP, jid, std::min(n, sizeof jid - 1)))
        method->sources |= CONTACT_METHOD_SOURCE_ROSTER;
    std::unique_ptr<Event> event(new Event(Event::KIND_PRESENCE));
    event->m_presence = presenceFromRosterState(entry->getState());
    event->m_clientType = entry->getClientType();
    queue(std::move(event));
}

// Changes nothing on the contact yet. An information event with neither a record nor a guid is how
// apply recognises a roster removal, so m_address is the only field filled in.
void Contact::removedFromRoster(const char* address) {
    if (!address || !checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_INFORMATION));
    event->m_address = cut(address, 256);
    queue(std::move(event));
}

// The list guid is recorded at once, but the names and methods wait in a copy of the whole record
// until apply passes it to applyContactRecord. That call inserts the guid again, which a set
// tolerates.
void Contact::favouriteListEntryReceived(const VnManagementClientMessages::ContactEntry& record) {
    if (!checkLockHeld()) return;
    m_favouriteLists.insert(record.guid);
    // m_addedGuid is cleared once the list reports the entry with that same guid. A record with
    // another guid leaves it alone.
    if (vn_guid_equal(&m_addedGuid, &record.guid)) vn_guid_set_null(&m_addedGuid);
    std::unique_ptr<Event> event(new Event(Event::KIND_INFORMATION));
    event->m_record.reset(new VnManagementClientMessages::ContactEntry(record));
    queue(std::move(event));
}

// The guid stays in m_favouriteLists until the event is applied. m_hasGuid is what tells apply to
// take the favourite list branch, so it must be set along with m_guid.
void Contact::removedFromFavouriteList(const vn_guid& guid) {
    if (!checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_INFORMATION));
    event->m_hasGuid = true;
    event->m_guid = guid;
    queue(std::move(event));
}

// Second half of a source update: the caller first clears source bits, then calls this to drop the
// methods left with none. Surviving methods keep their address in memory because the vector holds
// pointers, but a raw pointer to a dropped method dangles afterwards. The generation moves even
// when nothing is dropped.
void Contact::deleteMethodsWithoutSources() {
    bumpMethodsGeneration();
    m_methods.erase(
        std::remove_if(m_methods.begin(), m_methods.end(),
                       [](const std::unique_ptr<ContactMethod>& m) { return m->sources == 0; }),
        m_methods.end());
}

// Finds a method by type and address, or makes one, and adds the source bits. Bits already set
// stay set. An existing method keeps its label, so label counts only for a new one. Returns null
// for a null address; otherwise the pointer is owned by m_methods and lasts until that method is
// erased.
ContactMethod* Contact::addSourceMethod(const char* label, uint32_t type, uint32_t sources,
                                        const char* address, size_t length) {
    if (!address) return nullptr;
    // Zero means the address is terminated and should be measured, so an explicitly empty address
    // must also be terminated.
    if (length == 0) length = strlen(address);
    if (ContactMethod* method = findMethodMutable(type, address, length)) {
        method->sources |= sources;
        return method;
    }
    std::unique_ptr<ContactMethod> made(new ContactMethod());
    made->label = label ? label : "";
    made->type = type;
    made->sources = sources;
    made->address.assign(address, length);
    bumpMethodsGeneration();
    m_methods.push_back(std::move(made));
    return m_methods.back().get();
}

// Replaces names, job title and organisation with those of the record, even where the record has
// them empty, and reconciles the methods by marking and sweeping: methods in the record get seen,
// then the others lose their network source.
void Contact::applyContactRecord(const VnManagementClientMessages::ContactEntry& record) {
    if (!checkLockHeld()) return;
    m_favouriteLists.insert(record.guid);
    if (vn_guid_equal(&m_addedGuid, &record.guid)) vn_guid_set_null(&m_addedGuid);
    const VnManagementClientMessages::ContactDetails& d = record.details;
    // The count comes from the record, so it is held between 0 and the array size before it
    // indexes d.methods: -3 gives 0, and anything above kMaxMethods gives kMaxMethods.
    int32_t count = std::max(
        0, std::min(d.methodCount, VnManagementClientMessages::ContactDetails::kMaxMethods));
    for (int32_t i = 0; i < count; ++i) {
        const VnManagementClientMessages::ContactMethodEntry& e = d.methods[i];
        uint32_t type = contactMethodTypeFromWire(e.type);
        std::string address = cut(e.address, sizeof e.address);
        std::string label = cut(e.label, sizeof e.label);
        ContactMethod* method = findMethodMutable(type, address.data(), address.size());
        if (!method) {
            std::unique_ptr<ContactMethod> made(new ContactMethod());
            made->type = type;
            made->address = address;
            // The raw pointer is taken before the unique_ptr moves into the vector. It stays good
            // after the move, since only ownership changes hands.
            method = made.get();
            bumpMethodsGeneration();
            m_methods.push_back(std::move(made));
        }
        // Set for found and new methods alike. Without the mark, the sweep below would take the
        // network source away again from a method this record has just listed.
        method->seen = true;
        method->sources |= CONTACT_METHOD_SOURCE_NETWORK;
        method->label = label;
    }
    m_firstName = cut(d.first, sizeof d.first);
    m_lastName = cut(d.last, sizeof d.last);
    m_displayName = cut(d.display, sizeof d.display);
    m_jobTitle = cut(d.jobTitle, sizeof d.jobTitle);
    m_organisation = cut(d.organisation, sizeof d.organisation);
    // A method missing from the record loses only its network bit: one that also has the directory
    // bit survives, while one with the network bit alone drops to 0 and is erased by
    // deleteMethodsWithoutSources. Clearing seen here leaves the flags ready for the next record.
    for (const auto& method : m_methods) {
        if (!method->seen) method->sources &= ~static_cast<uint32_t>(CONTACT_METHOD_SOURCE_NETWORK);
        method->seen = false;
    }
    bumpMethodsGeneration();
    deleteMethodsWithoutSources();
    // Comes last because the avatar is worked out from the names and methods set above.
    refreshAvatar();
}

// Rebuilds the directory's share of the contact from scratch: the directory bit is taken from
// every method, those left without a source are deleted, and what the entry lists is added again.
// A method known from the directory alone is therefore a new object afterwards, even if its
// address did not change, so pointers to it must not be kept across this call.
void Contact::applyDirectoryEntry(const VnManagementClientMessages::DirectoryServiceRecord& r) {
    if (!checkLockHeld()) return;
    m_directoryKey = cut(r.key, sizeof r.key);
    m_firstName = cut(r.first, sizeof r.first);
    m_lastName = cut(r.last, sizeof r.last);
    m_displayName = cut(r.display, sizeof r.display);
    for (const auto& method : m_methods)
        method->sources &= ~static_cast<uint32_t>(CONTACT_METHOD_SOURCE_DIRECTORY);
    bumpMethodsGeneration();
    deleteMethodsWithoutSources();
    struct Field {
        const char* text;
        size_t size;
        uint32_t type;
        const char* label;
    };
    // sizeof is taken on the record's own arrays and kept beside the pointer, because cut needs
    // the width and the array size is lost once text points at it. Order matters for labels: if
    // phone and mobile hold the same number, the method made first keeps the label "Phone".
    const Field fields[] = {{r.jid, sizeof r.jid, CONTACT_METHOD_TYPE_XMPP, "Tavrin"},
                            {r.phone, sizeof r.phone, CONTACT_METHOD_TYPE_PHONE, "Phone"},
                            {r.mobile, sizeof r.mobile, CONTACT_METHOD_TYPE_PHONE, "Mobile"},
                            {r.email, sizeof r.email, CONTACT_METHOD_TYPE_MAILTO, "Email"},
                            {r.sip, sizeof r.sip, CONTACT_METHOD_TYPE_SIP, "Sip"}};
    for (const Field& field : fields) {
        std::string address = cut(field.text, field.size);
        // Skipped because addSourceMethod would otherwise make a method with an empty address.
        if (address.empty()) continue;
        addSourceMethod(field.label, field.type, CONTACT_METHOD_SOURCE_DIRECTORY, address.data(),
                        address.size());
    }
    // The count is unsigned, so only the upper limit needs enforcing before it indexes
    // r.conferences.
    uint32_t meetings = std::min(
        r.conferenceCount, VnManagementClientMessages::DirectoryServiceRecord::kMaxConferences);
    for (uint32_t i = 0; i < meetings; ++i) {
        const auto& meeting = r.conferences[i];
        ContactMethod* found = nullptr;
        for (const auto& method : m_methods) {
            // Meetings are matched by guid, not by address as addSourceMethod does. A meeting that
            // survived through another source gets its directory bit back and keeps its old
            // address and label.
            if (method->type == CONTACT_METHOD_TYPE_MEETING &&
                vn_guid_equal(&method->meetingGuid, &meeting.guid))
                found = method.get();
        }
        if (found) {
            found->sources |= CONTACT_METHOD_SOURCE_DIRECTORY;
            continue;
        }
        std::unique_ptr<ContactMethod> made(new ContactMethod());
        made->label = "Meeting";
        made->type = CONTACT_METHOD_TYPE_MEETING;
        made->sources = CONTACT_METHOD_SOURCE_DIRECTORY;
        made->address = cut(meeting.uri, sizeof meeting.uri);
        made->meetingGuid = meeting.guid;
        bumpMethodsGeneration();
        m_methods.push_back(std::move(made));
    }
    refreshAvatar();
}

// The name is replaced when the event is applied, not here, and apply then refreshes the avatar. A
// null name becomes an empty text, which clears the display name at that point.
void Contact::queueDisplayName(const char* name) {
    if (!checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_DISPLAY_NAME));
    event->m_text = cut(name, 255);
    queue(std::move(event));
}

// Fills a gap only: one non-empty name of the three is enough to keep the offered one out. The
// test looks at applied names, so a display name still waiting in the queue does not count.
void Contact::queueDisplayNameWhenUnnamed(const char* name) {
    if (name && *name && m_displayName.empty() && m_firstName.empty() && m_lastName.empty())
        queueDisplayName(name);
}

// First and last name change at once, the display name through the queue. The avatar catches up
// when that event is applied, since refreshAvatar is not called here.
void Contact::takeOwnNames(const char* first, const char* last, const char* display) {
    if (!checkLockHeld()) return;
    m_firstName = cut(first, 127);
    m_lastName = cut(last, 127);
    queueDisplayName(display);
}

// The state travels in m_type and is not stored on the contact. apply just lets the event through,
// so whoever pops it must read the state from the event.
void Contact::queueChatState(int64_t time, uint32_t state) {
    if (!checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_CHAT_STATE));
    event->m_time = time;
    event->m_type = state;
    queue(std::move(event));
}

void Contact::queueSubscriptionRequest() {
    if (!checkLockHeld()) return;
    queue(std::unique_ptr<Event>(new Event(Event::KIND_SUBSCRIPTION_REQUEST)));
}

// Settles the conversation now, so that the event can point to it, but leaves the history alone:
// the message enters m_messages when apply handles the event. Body, subject, resource and thread
// are copied by length and may be null.
void Contact::messageReceived(int64_t time, uint32_t chatType, const char* body, size_t bodyLength,
                              const char* subject, size_t subjectLength, const char* resource,
                              size_t resourceLength, const char* thread, size_t threadLength) {
    if (!checkLockHeld()) return;
    ConversationHandle* conversation = nullptr;
    for (const auto& c : m_conversations) {
        // Both parts must match, and the first match in order of creation wins. A message with
        // neither resource nor thread fits only a conversation stored with both empty.
        if (conversationPartMatches(c->resource, resource, resourceLength) &&
            conversationPartMatches(c->thread, thread, threadLength)) {
            conversation = c.get();
            break;
        }
    }
    if (!conversation) {
        std::unique_ptr<ConversationHandle> made(new ConversationHandle());
        if (resource) made->resource.assign(resource, resourceLength);
        if (thread) made->thread.assign(thread, threadLength);
        conversation = made.get();
        m_conversations.push_back(std::move(made));
    }
    std::unique_ptr<Event> event(new Event(Event::KIND_MESSAGE));
    event->m_time = time;
    event->m_type = chatType;
    if (body) event->m_text.assign(body, bodyLength);
    if (subject) event->m_subject.assign(subject, subjectLength);
    // A plain pointer into m_conversations, not ownership. removeConversations looks for these
    // pointers in the queue before it deletes anything.
    event->m_conversation = conversation;
    queue(std::move(event));
}

void Contact::removeConversations(const char* resource, size_t length) {
    if (!checkLockHeld()) return;
    // Events still queued may name a conversation: they keep it until popped
    // (see apply), so only conversations no event names are deleted now.
    std::set<const ConversationHandle*> named;
    m_events.forEach([&](const Event& event) {
        if (event.m_conversation) named.insert(event.m_conversation);
    });
    // With no resource given, every conversation is a candidate. Otherwise the resource is
    // compared as a prefix, as in messageReceived, so "phone" also selects a conversation stored
    // with "phone2".
    bool all = !resource || length == 0;
    m_conversations.erase(
        std::remove_if(m_conversations.begin(), m_conversations.end(),
                       [&](const std::unique_ptr<ConversationHandle>& c) {
                           // Tested before the resource so that a conversation named by a queued
                           // event stays, even when all are to go.
                           if (named.count(c.get())) return false;
                           return all || (c->resource.size() >= length &&
                                          memcmp(c->resource.data(), resource, length) == 0);
                       }),
        m_conversations.end());
}

// Gives the user's own contact and the server contact a single XMPP method built from the
// account's address: the bare one for the user, its domain for the server. Other contacts are left
// untouched. All previous methods go, whatever their source, and without an XMPP client the new
// address is empty.
void Contact::resetOwnMethods() {
    if (!m_localContact && !m_isServer) return;
    char bare[257] = {};
    size_t n = 0;
    if (::Xmpp::CommonInterface* xmpp = m_user->getXmppClient()) {
        n = xmpp->getBareJid(bare, sizeof bare);
        // A returned length of 257 or more is cut to 256, which keeps the later reads of bare
        // inside the buffer.
        if (n >= sizeof bare) n = sizeof bare - 1;
    }
    bumpMethodsGeneration();
    m_methods.clear();
    const char* address = bare;
    size_t length = n;
    if (m_isServer) {
        const char* domain = nullptr;
        size_t domainLength = 0;
        ::Xmpp::splitJid(bare, n, nullptr, nullptr, &domain, &domainLength, nullptr, nullptr);
        address = domain ? domain : "";
        length = domain ? domainLength : 0;
    }
    std::unique_ptr<ContactMethod> made(new ContactMethod());
    made->label = "Tavrin";
    made->type = CONTACT_METHOD_TYPE_XMPP;
    made->sources = CONTACT_METHOD_SOURCE_OWN_ACCOUNT;
    made->address.assign(address, length);
    bumpMethodsGeneration();
    m_methods.push_back(std::move(made));
    refreshAvatar();
}

// The history counts as a use of the contact, so emptying it may be what lets updateLifetime
// signal its destruction.
void Contact::clearMessages() {
    if (!checkLockHeld()) return;
    m_messages.clear();
    updateLifetime();
}

void Contact::clearNames() {
    m_displayName.clear();
    m_firstName.clear();
    m_lastName.clear();
}

// Picks a name and an address, computes the avatar from them and stores it if initials or colour
// changed. First and last name are used only when both are present; otherwise the display name, or
// no name at all.
void Contact::refreshAvatar() {
    const char* first = nullptr;
    const char* second = nullptr;
    if (!m_firstName.empty() && !m_lastName.empty()) {
        first = m_firstName.c_str();
        second = m_lastName.c_str();
    } else if (!m_displayName.empty()) {
        first = m_displayName.c_str();
    }
    // Addresses are preferred in the order XMPP, SIP, mail. Only a contact with none of these
    // falls back to its preferred method, and only there can phone become true.
    const ContactMethod* method = findMethodByType(CONTACT_METHOD_TYPE_XMPP);
    if (!method) method = findMethodByType(CONTACT_METHOD_TYPE_SIP);
    if (!method) method = findMethodByType(CONTACT_METHOD_TYPE_MAILTO);
    bool phone = false;
    std::string address;
    if (!method) {
        method = getPreferredMethod();
        if (method) {
            address = method->address.substr(0, 255);
            // An untyped method counts as a phone if its address is made up solely of digits, #
            // and *. So "*100#" qualifies, while "+100" does not because of the plus sign, and
            // neither does an empty address.
            phone = method->type == CONTACT_METHOD_TYPE_PHONE ||
                    (method->type == 0 && !address.empty() &&
                     address.find_first_not_of("0123456789#*") == std::string::npos);
        }
    } else {
        address = method->address.substr(0, 255);
    }
    Avatar avatar;
    computeAvatar(&avatar, address.c_str(), first, second);
    // The icon replaces initials only where there is no real name: none was found, or the name is
    // the number itself. The comparison is by content, as address is a std::string.
    if (method && phone && (!first || address == first)) avatar.phoneIcon = true;
    if (strcmp(avatar.initials, m_avatar.initials) == 0 && avatar.colour == m_avatar.colour) return;
    invalidateAvatar();
    m_avatar = avatar;
}

// --- history -----------------------------------------------------------------------

void Contact::addMessage(const ContactMessage& message) {
    // Keeps m_messages sorted newest first, which the trimming below and the last-read walk in
    // apply rely on. The strict comparison puts an entry ahead of those with the same time: adding
    // 20 to 30, 20, 10 gives 30, new 20, old 20, 10. In a full history, an entry older than all
    // others is dropped again at once.
    auto it = m_messages.begin();
    while (it != m_messages.end() && it->time > message.time) ++it;
    m_messages.insert(it, message);
    // The history is bounded: the oldest entries go first.
    while (m_messages.size() > kMaxHistory) m_messages.pop_back();
}

// --- membership ------------------------------------------------------------------------

bool Contact::isInUse() const {
    // Any one of these keeps the contact alive. Roster and favourite list membership are not among
    // them; they count through the contact list they put the contact on. Pending calls are
    // included so that a call still in the queue holds the contact too.
    return !m_callParticipations.empty() || !m_huddletMemberships.empty() || !m_lists.empty() ||
           !m_activityListItems.empty() || !m_boardMessages.empty() ||
           !m_pendingRecentCalls.empty() || !m_recentCalls.empty() || !m_messages.empty() ||
           m_addPending;
}

// Called after each change to what isInUse looks at. It moves the contact between two states: an
// unused one is signalled for destruction, and a signalled one that has come into use again is
// revived.
void Contact::updateLifetime() {
    if (!checkLockHeld()) return;
    if (isDestroySignalled()) {
        if (isInUse()) revive();
        return;
    }
    if (isInUse()) return;
    // The user's own contact and the server contact outlive their uses until the flag permits
    // their destruction.
    if ((m_localContact || m_isServer) && !m_safeToDestroySpecialContacts) return;
    // The teardown lets contacts go without touching the account's roster
    // and saved contacts.
    if (!m_user->isDestroying()) save(false, true);
    // The final save may have started an add that keeps the contact.
    if (isInUse() || isDestroySignalled()) return;
    // Reached only if the contact was still unused after the save, so an add started there is not
    // cut short.
    signalDestroy();
}

void Contact::addCallParticipation(CallParticipation* participation) {
    if (!checkLockHeld()) return;
    m_callParticipations.insert(participation);
    updateLifetime();
}

void Contact::removeCallParticipation(CallParticipation* participation) {
    if (!checkLockHeld()) return;
    // A participation keeps the contact in use, so one that is still registered cannot belong to a
    // contact already signalled for destruction. The check must precede updateLifetime, which may
    // signal it. Erasing an unknown participation does nothing.
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, !isDestroySignalled())) return;
    m_callParticipations.erase(participation);
    updateLifetime();
}

void Contact::addHuddletMembership(HuddletParticipant* member, const void* huddlet) {
    if (!checkLockHeld()) return;
    m_huddletMemberships.insert({member, huddlet});
    updateLifetime();
}

void Contact::removeHuddletMembership(HuddletParticipant* member) {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, !isDestroySignalled())) return;
    for (auto it = m_huddletMemberships.begin(); it != m_huddletMemberships.end();) {
        // Removes every entry of this member, whichever huddlet it names. erase hands back the
        // next iterator, because the erased one may not be advanced.
        it = it->first == member ? m_huddletMemberships.erase(it) : std::next(it);
    }
    updateLifetime();
}

void Contact::addToList(ContactList* list) {
    if (!checkLockHeld()) return;
    m_lists.insert(list);
    updateLifetime();
}

void Contact::removeFromList(ContactList* list) {
    if (!checkLockHeld()) return;
    // The list must really hold the contact, and this is checked before anything is erased.
    // forgetList is the lenient counterpart, which simply returns for an unknown list.
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, m_lists.find(list) != m_lists.end())) return;
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, !isDestroySignalled())) return;
    m_lists.erase(list);
    updateLifetime();
}

void Contact::forgetList(ContactList* list) {
    // Without an erased entry nothing about the contact's use has changed, so its lifetime is not
    // looked at again.
    if (m_lists.erase(list) == 0) return;
    updateLifetime();
}

void Contact::addActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    m_activityListItems.insert(item);
    updateLifetime();
}

void Contact::removeActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    // Stricter than removeBoardMessage: an item that was never added fails the check and leaves
    // the lifetime alone.
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath,
                        m_activityListItems.find(item) != m_activityListItems.end()))
        return;
    m_activityListItems.erase(item);
    updateLifetime();
}

void Contact::addBoardMessage(const void* message) {
    if (!checkLockHeld()) return;
    m_boardMessages.insert(message);
    updateLifetime();
}

void Contact::removeBoardMessage(const void* message) {
    if (!checkLockHeld()) return;
    // An unknown message is accepted and erases nothing. The pointer serves purely as a key and is
    // not followed.
    m_boardMessages.erase(message);
    updateLifetime();
}

// A call with this contact alone shows in the history: its start (answered
// or not; incoming for direction 0) and, when answered, its end with the
// duration. Call entries are born read.
void Contact::addCallEntries(const RecentCall& call) {
    // The direction decides what answered means: an incoming call asks wasAnswered, any other asks
    // whether some participant connected.
    const bool incoming = call.getDirection() == 0;
    const bool answered = incoming ? call.wasAnswered() : call.anyParticipantConnected();
    ContactMessage start;
    start.kind = answered ? ContactMessage::KIND_CALL_STARTED : ContactMessage::KIND_CALL_MISSED;
    start.incoming = incoming ? 1 : 0;
    start.time = call.getStartTime();
    addMessage(start);
    if (!answered) return;
    // The copy carries over the direction; kind, time and duration are then set. A call from 100
    // to 160 gives a start entry at 100 and an end entry at 160 with duration 60. Added second,
    // the end entry lands ahead of the start even when both times are equal.
    ContactMessage end = start;
    end.kind = ContactMessage::KIND_CALL_ENDED;
    end.time = call.getEndTime();
    end.duration = call.getEndTime() - call.getStartTime();
    addMessage(end);
}

void Contact::addRecentCall(RecentCall* call, bool pointToPoint) {
    if (!checkLockHeld()) return;
    // The call waits here until its event is applied. apply looks it up in this list, so it has to
    // be entered before the event can be popped, and meanwhile it keeps the contact in use.
    m_pendingRecentCalls.push_back(call);
    std::unique_ptr<Event> event(new Event(Event::KIND_RECENT_CALL));
    event->m_recentCall = call;
    event->m_pointToPoint = pointToPoint;
    queue(std::move(event));
    updateLifetime();
}

// Takes the call out whether or not its event has been popped. A pending call leaves its event in
// the queue, where apply later finds no matching entry and drops it without following the call
// pointer.
void Contact::removeRecentCall(RecentCall* call) {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, !isDestroySignalled())) return;
    auto delivered = std::find(m_recentCalls.begin(), m_recentCalls.end(), call);
    auto pending = std::find(m_pendingRecentCalls.begin(), m_pendingRecentCalls.end(), call);
    bool found = delivered != m_recentCalls.end() || pending != m_pendingRecentCalls.end();
    if (delivered != m_recentCalls.end()) m_recentCalls.erase(delivered);
    if (pending != m_pendingRecentCalls.end()) m_pendingRecentCalls.erase(pending);
    if (!VN_MODEL_CHECK(m_user, kContactSourcePath, found)) return;
    updateLifetime();
    // Mirrors apply, which puts the contact on the recent list with its first delivered call.
    // Pending calls do not count here.
    if (m_recentCalls.empty()) {
        if (ContactList* recent = m_user->getRecentContactsList()) recent->removeContact(this);
    }
}

// --- popping ----------------------------------------------------------------------------

std::unique_ptr<Contact::Event> Contact::nextEvent() {
    // Loops past events that apply reports as having no effect, so the caller gets either an event
    // worth showing or null for an empty queue. The lock is taken once to pop and again to apply,
    // and is free in between, so members may change before apply sees them.
    for (;;) {
        std::unique_ptr<Event> event;
        {
            TreeLock tree(*m_user);
            event = m_events.popLocked();
            if (!event) return nullptr;
        }
        bool deliver;
        bool accept = false;
        {
            TreeLock tree(*m_user);
            deliver = apply(*event);
            // Decided under the lock because it reads m_onRoster, then acted on after the lock's
            // scope has ended. A request accepted this way is still delivered to the caller.
            if (event->m_kind == Event::KIND_SUBSCRIPTION_REQUEST)
                accept = m_onRoster || inOwnDomain();
        }
        // Only people the user already keeps, or colleagues of the same
        // domain, see the user's presence at once; anyone else waits for
        // answerSubscription.
        if (accept) answerSubscription(true);
        if (deliver) return event;
    }
}

// Writes the event's content into the contact and returns whether the event is worth delivering.
// False means nothing changed: the presence was already known, or the call has been removed. Needs
// the tree lock, which nextEvent holds around it.
bool Contact::apply(Event& event) {
    switch (event.m_kind) {
        case Event::KIND_PRESENCE:
            // Both values must be unchanged for the event to be dropped; a new client type with
            // the same presence still goes out.
            if (event.m_presence == m_presence && event.m_clientType == m_clientType) return false;
            m_presence = event.m_presence;
            m_clientType = event.m_clientType;
            return true;
        // One kind covers three changes, told apart by what the event carries: a record is a
        // favourite list entry, a guid is a removal from such a list, and neither is a removal
        // from the roster. The contact leaves the contact list only when neither roster nor
        // favourite lists hold it any more.
        case Event::KIND_INFORMATION: {
            ContactList* contacts = m_user->getContactList();
            if (event.m_record) {
                applyContactRecord(*event.m_record);
                if ((!m_favouriteLists.empty() || m_onRoster) && contacts)
                    contacts->addContact(this);
            } else if (event.m_hasGuid) {
                m_favouriteLists.erase(event.m_guid);
                if (m_favouriteLists.empty() && !m_onRoster && contacts)
                    contacts->removeContact(this);
            } else {
                m_onRoster = false;
                for (const auto& method : m_methods) {
                    if (method->type != CONTACT_METHOD_TYPE_XMPP) continue;
                    if (!equalNoCase(method->address.data(), method->address.size(),
                                     event.m_address.data(), event.m_address.size()))
                        continue;
                    method->sources &= ~static_cast<uint32_t>(CONTACT_METHOD_SOURCE_ROSTER);
                    if (method->sources == 0) {
                        bumpMethodsGeneration();
                        m_methods.erase(std::find(m_methods.begin(), m_methods.end(), method));
                        // Leaving the loop here is required, since the erase has invalidated its
                        // iterators. A method kept by another source does not end the loop.
                        break;
                    }
                }
                if (m_favouriteLists.empty() && contacts) contacts->removeContact(this);
            }
            return true;
        }
        case Event::KIND_DISPLAY_NAME:
            m_displayName = event.m_text;
            refreshAvatar();
            return true;
        case Event::KIND_MESSAGE: {
            ContactMessage message;
            message.kind = ContactMessage::KIND_CHAT;
            message.text = event.m_text;
            message.incoming = 1;
            message.time = event.m_time;
            // Chat entries start unread, unlike call entries, and become read through a last-read
            // event.
            message.read = false;
            addMessage(message);
            updateLifetime();
            return true;
        }
        case Event::KIND_CHAT_STATE:
            return true;
        case Event::KIND_SUBSCRIPTION_REQUEST:
            m_subscriptionRequested = true;
            return true;
        case Event::KIND_RECENT_CALL: {
            auto it = std::find(m_pendingRecentCalls.begin(), m_pendingRecentCalls.end(),
                                event.m_recentCall);
            // The lookup compares pointers only. The call itself is first used below, once it is
            // known to be still registered.
            if (it == m_pendingRecentCalls.end()) return false;  // removed meanwhile
            m_pendingRecentCalls.erase(it);
            m_recentCalls.push_back(event.m_recentCall);
            if (event.m_pointToPoint) addCallEntries(*event.m_recentCall);
            // True just for the first delivered call, so later ones do not add the contact to the
            // recent list again.
            if (m_recentCalls.size() == 1) {
                if (ContactList* recent = m_user->getRecentContactsList()) recent->addContact(this);
            }
            return true;
        }
        case Event::KIND_LAST_READ:
            // Walks from the oldest entry to the newest and stops at the first one later than the
            // mark. With entries at 10, 20 and 30 and a mark of 20, the first two become read.
            // This depends on the order kept by addMessage.
            for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
                if (it->time > event.m_time) break;
                it->read = true;
            }
            return true;
    }
    return true;
}

// --- dump ------------------------------------------------------------------------------

void Contact::dump(TextWriter* writer) {
    // Shows applied state only: changes still waiting in the queue appear just as the event count
    // on the first line.
    if (!writer || !checkLockHeld()) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("ActivityListItems %u\n", static_cast<unsigned>(m_activityListItems.size()));
    if (m_localContact) writer->printf("  Local contact\n");
    char name[256];
    getName(name, sizeof name);
    writer->printf("  Name: %s\n", name);
    writer->printf("  First name: %s\n", m_firstName.c_str());
    writer->printf("  Last name: %s\n", m_lastName.c_str());
    writer->printf("  Display name: %s\n", m_displayName.c_str());
    writer->printf("  Job title: %s\n", m_jobTitle.c_str());
    writer->printf("  Organisation: %s\n", m_organisation.c_str());
    writer->printf("  Directory key: %s\n", m_directoryKey.c_str());
    writer->printf("  List users: %u\n", static_cast<unsigned>(m_lists.size()));
    writer->printf("  Call participation users: %u\n",
                   static_cast<unsigned>(m_callParticipations.size()));
    writer->printf("  Huddlet memberships: %u\n",
                   static_cast<unsigned>(m_huddletMemberships.size()));
    for (const vn_guid& guid : m_favouriteLists)
        writer->printf("  Favourite list guid: %G\n", &guid);
    if (m_onRoster) writer->printf("  On roster list\n");
    for (const auto& method : m_methods) {
        std::string uri = method->formatUri().substr(0, 255);
        writer->printf("  %s from source %x\n", uri.c_str(), method->sources);
    }
    writer->printf("  Presence: %u\n", static_cast<unsigned>(m_presence));
    writer->printf("  ClientType: %u\n", m_clientType);
    for (const auto& c : m_conversations) {
        writer->printf("  Conversation with %s", c->resource.c_str());
        if (!c->thread.empty())
            writer->printf(" thread %s\n", c->thread.c_str());
        else
            writer->printf("\n");
    }
    writer->printf("  Recent calls: %u\n", static_cast<unsigned>(m_recentCalls.size()));
    writer->printf("  Messages %u\n", static_cast<unsigned>(m_boardMessages.size()));
    if (m_avatar.phoneIcon)
        writer->printf("  Using phone icon for user picture\n");
    else
        writer->printf("  Using initials %s for user picture\n", m_avatar.initials);
}

}  // namespace Models
}  // namespace ClientCore
