/*
 * Holds a contact's names, methods, messages and flags, answers questions about them, and carries
 * changes to the XMPP roster and the stored contact list. Editing methods change fields under the
 * tree lock, release it and call save, which takes a snapshot under the lock and then sends it
 * through the interfaces from ContactServices. The answer to a new entry returns through
 * ContactCreator to addFinished. A ContactList learns of its contacts through queued events, and
 * its own set changes when nextEvent pops them. Lookups that return a method pointer take no lock
 * and point into the contact; the copy methods serve callers without the lock.
 */
#include "client_core/models/contact.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "client_core/branding/branding.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/src/contact_support.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/roster_list_interface.h"
#include "client_core/session_api/server_contact_list_interface.h"
#include "common/data_structures/vn_utf8.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

using ContactSupport::bumpMethodsGeneration;
using ContactSupport::cut;
using ContactSupport::equalNoCase;
using ContactSupport::kContactSourcePath;

namespace {

// Red, green and blue without an alpha byte, which avatarColour adds. That function masks its
// index with 7, so the table has to keep eight entries.
const uint32_t kAvatarColours[8] = {0xdebb31, 0xd98763, 0x5ab9ac, 0x9c71ae,
                                    0x4f92c8, 0x50949a, 0xa6a16f, 0xeeac4b};

// Changes ASCII letters only, whatever the locale. The bytes of longer UTF-8 characters pass
// through, so comparisons built on it ignore case for a to z and are exact for the rest.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The prefix must have n readable bytes; it need not be terminated. With n of 0 it matches any
// text.
bool prefixNoCase(const std::string& text, const char* prefix, size_t n) {
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (upper(text[i]) != upper(prefix[i])) return false;
    }
    return true;
}

// Cuts the text to size - 1 bytes and terminates it. The size must be at least 1, since 0 would
// wrap to a huge limit.
void copyField(char* out, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Runs step with the tree lock held: taken here unless the caller holds it
// (the mutex is recursive, but its debugging reports a second lock).
template <typename Step>
void underTreeLock(UserModels* user, bool held, Step step) {
    // The caller vouches for the lock; the check reports a wrong claim, and the step runs
    // regardless.
    if (held) {
        user->checkLockHeld(kModelsSourcePath, __LINE__);
        step();
        return;
    }
    TreeLock tree(*user);
    step();
}

// The answer to one add request: stores the entry GUID on the contact.
class ContactCreator : public VnManagementClientMessages::AddContactResponseHandler {
public:
    // Made by save for one add request. Once addContact accepts it, it belongs to the request and
    // deletes itself after the answer; when addContact refuses it, save deletes it.
    explicit ContactCreator(Contact* contact) : m_contact(contact) {}
    void responseComplete() override {
        vn_guid guid{};
        uint32_t error = getResult(&guid);
        // An answer without an error but with a null GUID counts as a failure, because the entry
        // could not be addressed later.
        m_contact->addFinished(error == ::Xmpp::STANZA_ERROR_NONE && !vn_guid_null(&guid), guid);
        delete this;
    }

private:
    Contact* m_contact;  // kept alive by its pending add
};

// Every change of any contact's methods, and every contact made or gone.
std::atomic<uint64_t> g_methodsGeneration{0};

}  // namespace

namespace ContactSupport {

// Works on explicit lengths, so neither text needs a terminator.
bool equalNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Reads at most width bytes, so a fixed record field filled to its last byte needs no terminator.
// A null text gives an empty string.
std::string cut(const char* text, size_t width) {
    if (!text) return std::string();
    return std::string(text, strnlen(text, width));
}

void bumpMethodsGeneration() {
    // Relaxed order makes the count atomic but orders no other memory. A reader that sees a new
    // number still needs the tree lock to read the methods.
    g_methodsGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ContactSupport

uint64_t contactMethodsGeneration() {
    return g_methodsGeneration.load(std::memory_order_relaxed);
}

// Accepts any number and returns an opaque colour. Index 10 becomes 10 & 7 = 2, which gives
// 0xff5ab9ac.
uint32_t avatarColour(uint32_t index) {
    return 0xff000000u | kAvatarColours[index & 7];
}

// Folds the roster's finer states into four: 1, 2, 4 and 5 all show as online, and a number
// outside 0 to 5 shows as unknown rather than offline.
PRESENCE_STATUS presenceFromRosterState(uint32_t state) {
    switch (state) {
        case 0:
            return PRESENCE_STATUS_OFFLINE;
        case 3:
            return PRESENCE_STATUS_BUSY;
        case 1:
        case 2:
        case 4:
        case 5:
            return PRESENCE_STATUS_ONLINE;
        default:
            return PRESENCE_STATUS_UNKNOWN;
    }
}

// The type is the index into the table, so the order of the schemes has to follow the type values.
// Type 0 and types from 6 up give the bare address.
std::string ContactMethod::formatUri() const {
    static const char* const kSchemes[] = {"", "xmpp:", "sip:", "phone:", "mailto:", "meeting:"};
    return std::string(type < 6 ? kSchemes[type] : "") + address;
}

// Two texts give the first character of each, in the case they have. One text gives up to three
// uppercased word initials, so "anna maria smith" becomes AMS. Without a first text the address is
// used in its place and the second text is ignored.
void computeAvatar(Avatar* result, const char* address, const char* first, const char* second) {
    *result = Avatar();
    const char* texts[2] = {first, second};
    if (!first) {
        texts[0] = address ? address : "";
        texts[1] = nullptr;
    }
    size_t used = 0;
    auto append = [&](const char* data, size_t length, size_t position, bool uppercase) {
        int n = vn_utf8_sequence_length(data + position, length - position);
        if (n <= 0) return;
        // Characters go in whole or not at all, so the initials cannot end in the middle of a
        // UTF-8 sequence. The 15 bytes leave room for the terminator.
        if (used + static_cast<size_t>(n) > 15) return;  // a character that does not fit
        uint32_t status = 0;
        if (uppercase)
            used += vn_utf8_copy_uppercase(result->initials + used, 15 - used, data + position,
                                           static_cast<size_t>(n), &status);
        else
            used += static_cast<size_t>(vn_utf8_copy_char(result->initials + used, 15 - used, data,
                                                          length, position, &status));
        result->initials[used] = '\0';
    };
    if (texts[1]) {
        for (const char* text : texts) append(text, strlen(text), 0, false);
    } else {
        const char* text = texts[0];
        size_t length = strlen(text);
        bool wordStart = true;
        bool noMoreWords = false;
        int taken = 0;
        for (size_t position = 0; position < length;) {
            int n = vn_utf8_sequence_length(text + position, length - position);
            // A malformed byte is stepped over as one byte; otherwise the scan would stand still
            // on it.
            if (n <= 0) n = 1;
            char c = text[position];
            if (n == 1 && c == '(') {
                // A bracket ends the initials once there is one, so "Anna (Sales)" gives A. A
                // bracket at the start is skipped, so "(Sales) Anna" gives SA.
                if (taken > 0) break;
            } else if (wordStart && taken < 3) {
                size_t before = used;
                append(text, length, position, true);
                // Counted only if the character was written: one that is malformed or does not fit
                // uses up its word but not one of the three initials.
                if (used > before) ++taken;
                wordStart = false;
            } else if (n == 1 && (c == ' ' || c == '.')) {
                if (!noMoreWords) wordStart = true;
            } else if (n == 1 && c == '@') {
                noMoreWords = true;
            }
            position += static_cast<size_t>(n);
        }
    }
    // The colour follows the address when there is one, so a changed name keeps it. The bytes are
    // XORed: "ab" gives 0x61 ^ 0x62 = 3, the fourth colour. ASCII case changes only bit 0x20,
    // which lies outside the three bits avatarColour uses, so it does not change the colour.
    uint8_t checksum = 0;
    if (address) {
        for (const char* p = address; *p; ++p) checksum ^= static_cast<uint8_t>(*p);
    } else {
        for (const char* text : texts) {
            if (!text) continue;
            for (const char* p = text; *p; ++p) checksum ^= static_cast<uint8_t>(*p);
        }
    }
    result->colour = avatarColour(checksum);
}

// Takes first and last name only when both are present, then the display name, and otherwise
// leaves the name null so that computeAvatar draws the initials from the address.
void computeDirectoryRecordAvatar(Avatar* result,
                                  const VnManagementClientMessages::DirectoryServiceRecord& r) {
    std::string first = cut(r.first, sizeof r.first), last = cut(r.last, sizeof r.last);
    std::string display = cut(r.display, sizeof r.display);
    const char* nameFirst = nullptr;
    const char* nameSecond = nullptr;
    if (!first.empty() && !last.empty()) {
        nameFirst = first.c_str();
        nameSecond = last.c_str();
    } else if (!display.empty()) {
        nameFirst = display.c_str();
    }
    std::string address;
    bool phone = false;
    // In order of preference: the first that is not empty supplies the address. The loop below
    // takes index 3 and up as telephone numbers, so a new candidate has to keep the phone entries
    // last or move that limit.
    const std::pair<const char*, size_t> candidates[] = {{r.jid, sizeof r.jid},
                                                         {r.sip, sizeof r.sip},
                                                         {r.email, sizeof r.email},
                                                         {r.phone, sizeof r.phone},
                                                         {r.mobile, sizeof r.mobile}};
    for (size_t i = 0; i < 5; ++i) {
        address = cut(candidates[i].first, candidates[i].second);
        if (!address.empty()) {
            phone = i >= 3;
            break;
        }
    }
    computeAvatar(result, address.c_str(), nameFirst, nameSecond);
    result->phoneIcon = phone && nameFirst != nullptr;
}

// ---------------------------------------------------------------------------

void Contact::Event::getMessage(int64_t* time, uint32_t* type, std::string* body,
                                std::string* subject, ConversationHandle** conversation) const {
    // Each output may be null when the caller does not want it. The conversation is handed out as
    // the stored pointer, not as a copy.
    if (time) *time = m_time;
    if (type) *type = m_type;
    if (body) *body = m_text;
    if (subject) *subject = m_subject;
    if (conversation) *conversation = m_conversation;
}

uint32_t Contact::Event::getChatState(int64_t* time) const {
    if (time) *time = m_time;
    // Chat state events keep their state in the same field that getMessage reports as the message
    // type.
    return m_type;
}

RecentCall* Contact::Event::getRecentCall(bool* pointToPoint) const {
    if (pointToPoint) *pointToPoint = m_pointToPoint;
    return m_recentCall;
}

// Needs the tree lock, which the Model constructor checks. A display name in the creation data,
// even an empty one, is what marks the contact as local; a null one does not.
Contact::Contact(UserModels* user, const ContactCreation& creation)
    : Model(user, "Contact"),
      m_localContact(creation.displayName != nullptr),
      m_isServer(creation.server) {
    if (creation.displayName) m_displayName = cut(creation.displayName, 255);
    m_user->registerContact(this);
    bumpMethodsGeneration();
    if (m_localContact || m_isServer) resetOwnMethods();
}

Contact::~Contact() {
    // The results of these checks are not used: the contact leaves the registry whatever they say,
    // so that no entry is left pointing at it. Local and server contacts also need
    // m_safeToDestroySpecialContacts set first.
    VN_MODEL_CHECK(m_user, kContactSourcePath, m_activityListItems.empty());
    VN_MODEL_CHECK(m_user, kContactSourcePath, isDestroySignalled());
    VN_MODEL_CHECK(m_user, kContactSourcePath,
                   (!m_localContact && !m_isServer) || m_safeToDestroySpecialContacts);
    m_user->unregisterContact(this);
    bumpMethodsGeneration();
}

void Contact::invalidateAvatar() {
    m_avatar = Avatar();
}

// May be null, and so may its members; the callers here test both before use.
const ContactServices* Contact::services() const {
    return m_user->getContactServices();
}

// --- reading ----------------------------------------------------------------

std::string Contact::getFirstName() const {
    // The string is copied while the lock is held, so the caller's copy stays valid when another
    // thread changes the contact.
    TreeLock tree(*m_user);
    return m_firstName;
}
std::string Contact::getLastName() const {
    TreeLock tree(*m_user);
    return m_lastName;
}
std::string Contact::getDisplayName() const {
    TreeLock tree(*m_user);
    return m_displayName;
}
std::string Contact::getJobTitle() const {
    TreeLock tree(*m_user);
    return m_jobTitle;
}
std::string Contact::getOrganisation() const {
    TreeLock tree(*m_user);
    return m_organisation;
}

std::string Contact::getName() const {
    // Model code calls it holding the tree lock; the interface calls it on
    // the GUI thread without it, while protocol threads may add methods:
    // the lock is taken then (again, where holding it cannot be known).
    const auto compose = [this]() -> std::string {
        // The display name wins, then the first and last names, then whatever methods the contact
        // has. The fixed word at the end serves a contact with neither names nor methods.
        if (!m_displayName.empty()) return m_displayName;
        if (!m_firstName.empty() && !m_lastName.empty()) return m_firstName + " " + m_lastName;
        if (!m_firstName.empty()) return m_firstName;
        if (!m_lastName.empty()) return m_lastName;
        if (const ContactMethod* xmpp = findMethodByType(CONTACT_METHOD_TYPE_XMPP)) {
            char unescaped[512];
            size_t n = ::Xmpp::unescapeJid(unescaped, sizeof unescaped, xmpp->address.data(),
                                           xmpp->address.size());
            // The length is capped at 511, the last position the buffer can give, whatever length
            // unescapeJid reports.
            std::string name(unescaped, std::min(n, sizeof unescaped - 1));
            const ContactServices* s = services();
            if (s && s->branding) name = Branding::mangleReverse(name, *s->branding);
            return name;
        }
        if (const ContactMethod* preferred = getPreferredMethod()) return preferred->address;
        return "Contact";
    };
    std::string name;
    underTreeLock(m_user, m_user->holdsTreeLock(), [&] { name = compose(); });
    return name;
}

void Contact::getName(char* buffer, size_t size) const {
    if (!buffer || !size) return;
    copyField(buffer, size, getName());
}

// Picks the lowest type other than 0, the earliest of equals; type 0 is returned only when there
// is nothing else. Types 0, 3, 1 give 0, then 3, then 1. Null without methods. The pointer is good
// only while the method stays in the contact, so hold the tree lock.
const ContactMethod* Contact::getPreferredMethod() const {
    const ContactMethod* candidate = nullptr;
    for (const auto& method : m_methods) {
        if (!candidate) {
            candidate = method.get();
        } else if (method->type != 0 && (candidate->type == 0 || method->type < candidate->type)) {
            candidate = method.get();
        }
    }
    return candidate;
}

std::string Contact::getInitials() const {
    TreeLock tree(*m_user);
    return m_avatar.initials;
}
bool Contact::usesPhoneIcon() const {
    TreeLock tree(*m_user);
    return m_avatar.phoneIcon;
}
uint32_t Contact::getColour() const {
    TreeLock tree(*m_user);
    return m_avatar.colour;
}

// Matches the start of a display name word, of the first or last name, or of an address, ignoring
// ASCII case. An empty text matches every contact; a null one matches none.
bool Contact::matchesSearch(const char* text) const {
    if (!text) return false;
    size_t n = strlen(text);
    TreeLock tree(*m_user);
    // A word of the display name that begins with the text.
    size_t start = 0;
    // The <= lets an empty name have one pass. The last word sets start to size + 1, which ends
    // the loop.
    while (start <= m_displayName.size()) {
        size_t end = m_displayName.find(' ', start);
        if (end == std::string::npos) end = m_displayName.size();
        if (prefixNoCase(m_displayName.substr(start, end - start), text, n)) return true;
        start = end + 1;
    }
    if (prefixNoCase(m_firstName, text, n) || prefixNoCase(m_lastName, text, n)) return true;
    for (const auto& method : m_methods) {
        // XMPP addresses are compared in their mangled form, so the typed text is mangled first,
        // afresh for each method. Other addresses are compared with the text as typed.
        std::string wanted(text, n);
        if (method->type == CONTACT_METHOD_TYPE_XMPP) {
            const ContactServices* s = services();
            if (s && s->branding) wanted = Branding::mangleForward(wanted, *s->branding, true);
            // The comparison below reads n bytes of the mangled text, so a shorter one has to be
            // passed over.
            if (wanted.size() < n) continue;
        }
        if (prefixNoCase(method->address, wanted.data(), n)) return true;
    }
    return false;
}

PRESENCE_STATUS Contact::getPresence() const {
    TreeLock tree(*m_user);
    return m_presence;
}
uint32_t Contact::getClientType() const {
    TreeLock tree(*m_user);
    return m_clientType;
}
bool Contact::isFavourite() const {
    TreeLock tree(*m_user);
    // Either source is enough: an entry in a favourite list or a place on the roster.
    // setFavourite(false) therefore has to clear both.
    return !m_favouriteLists.empty() || m_onRoster;
}
bool Contact::isOnRoster() const {
    TreeLock tree(*m_user);
    return m_onRoster;
}
bool Contact::isSubscriptionRequested() const {
    TreeLock tree(*m_user);
    return m_subscriptionRequested;
}

bool Contact::canCall() const {
    if (m_isServer || m_localContact || m_participantOnly) return false;
    TreeLock tree(*m_user);
    for (const auto& method : m_methods) {
        if (method->isCallable()) return true;
    }
    return false;
}

// Needs both the user's permission to chat and an XMPP method. The permissions are fetched before
// the tree lock is taken, so that call does not run under it.
bool Contact::canChat() const {
    if (m_isServer || m_localContact || m_participantOnly) return false;
    VnManagementClientMessages::UserProfile permissions{};
    m_user->getUserPermissions(&permissions);
    if (!permissions.canChat) return false;
    TreeLock tree(*m_user);
    return findMethodByType(CONTACT_METHOD_TYPE_XMPP) != nullptr;
}

bool Contact::canBeMember() const {
    // Unlike canChat, this lets the local contact through and does not ask for the chat
    // permission.
    if (m_isServer || m_participantOnly) return false;
    TreeLock tree(*m_user);
    return findMethodByType(CONTACT_METHOD_TYPE_XMPP) != nullptr;
}

// Returns the first method of the type in the order they were added. Takes no lock: the caller
// needs the tree lock for as long as it uses the pointer.
const ContactMethod* Contact::findMethodByType(uint32_t type) const {
    for (const auto& method : m_methods) {
        if (method->type == type) return method.get();
    }
    return nullptr;
}

const ContactMethod* Contact::findMethod(uint32_t type, const char* address) const {
    if (!address) return nullptr;
    const size_t length = strlen(address);
    for (const auto& method : m_methods) {
        if (method->type == type &&
            equalNoCase(method->address.data(), method->address.size(), address, length))
            return method.get();
    }
    return nullptr;
}

// For callers without the tree lock: the method is copied before the lock goes. With a null copy
// it merely tells whether the method exists.
bool Contact::copyMethod(uint32_t type, const char* address, ContactMethod* copy) const {
    TreeLock tree(*m_user);
    const ContactMethod* method = findMethod(type, address);
    if (method && copy) *copy = *method;
    return method != nullptr;
}

bool Contact::copyPreferredMethod(ContactMethod* copy) const {
    TreeLock tree(*m_user);
    const ContactMethod* method = getPreferredMethod();
    if (method && copy) *copy = *method;
    return method != nullptr;
}

ContactMethod* Contact::findMethodMutable(uint32_t type, const char* address, size_t length) {
    for (const auto& method : m_methods) {
        if (method->type == type &&
            equalNoCase(method->address.data(), method->address.size(), address, length))
            return method.get();
    }
    return nullptr;
}

// Type 0 matches methods of any type, and length 0 means that the address is terminated and is
// measured here. The found pointer is written only on a match.
bool Contact::hasMethodAddress(uint32_t type, const char* address, size_t length,
                               const ContactMethod** found) const {
    if (!address) return false;
    if (length == 0) length = strlen(address);
    for (const auto& method : m_methods) {
        if (type != 0 && method->type != type) continue;
        if (equalNoCase(method->address.data(), method->address.size(), address, length)) {
            if (found) *found = method.get();
            return true;
        }
    }
    return false;
}

bool Contact::hasJid(const VnManagementClientMessages::DirectoryServiceRecord& record) const {
    std::string jid = cut(record.jid, sizeof record.jid);
    // Without this an empty JID would match an XMPP method whose address is empty.
    if (jid.empty()) return false;
    TreeLock tree(*m_user);
    return hasMethodAddress(CONTACT_METHOD_TYPE_XMPP, jid.data(), jid.size());
}

HuddletParticipant* Contact::findHuddletMembership(const void* huddlet) const {
    for (const auto& membership : m_huddletMemberships) {
        if (membership.second == huddlet) return membership.first;
    }
    return nullptr;
}

// The visitor runs with the tree lock held and must not add or remove methods, which would upset
// the loop. A null visitor just counts.
uint32_t Contact::enumerateMethods(ContactMethodEnumerator* visitor) const {
    TreeLock tree(*m_user);
    for (const auto& method : m_methods) {
        if (visitor) visitor->visit(*method);
    }
    return static_cast<uint32_t>(m_methods.size());
}

uint32_t Contact::enumerateCallableMethods(ContactMethodEnumerator* visitor) const {
    TreeLock tree(*m_user);
    uint32_t count = 0;
    for (const auto& method : m_methods) {
        if (!method->isCallable()) continue;
        if (visitor) visitor->visit(*method);
        ++count;
    }
    return count;
}

// Messages are kept newest first, which getLatestMessage and markAllMessagesRead rely on when they
// take the front one.
uint32_t Contact::enumerateMessagesNewestFirst(ContactMessageEnumerator* visitor) const {
    TreeLock tree(*m_user);
    for (const ContactMessage& message : m_messages) {
        if (visitor) visitor->visit(message);
    }
    return static_cast<uint32_t>(m_messages.size());
}

uint32_t Contact::enumerateMessagesOldestFirst(ContactMessageEnumerator* visitor) const {
    TreeLock tree(*m_user);
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
        if (visitor) visitor->visit(*it);
    }
    return static_cast<uint32_t>(m_messages.size());
}

bool Contact::getLatestMessage(ContactMessageEnumerator* visitor) const {
    // The activity list asks holding the tree lock, the interface without it.
    bool found = false;
    underTreeLock(m_user, m_user->holdsTreeLock(), [&] {
        if (m_messages.empty()) return;
        if (visitor) visitor->visit(m_messages.front());
        found = true;
    });
    return found;
}

// The pointers do not keep the conversations alive. sendMessage therefore looks a handle up again
// before it uses it.
std::vector<ConversationHandle*> Contact::getConversations() const {
    TreeLock tree(*m_user);
    std::vector<ConversationHandle*> out;
    for (const auto& conversation : m_conversations) out.push_back(conversation.get());
    return out;
}

std::set<vn_guid, VnGuidLess> Contact::getFavouriteLists() const {
    TreeLock tree(*m_user);
    return m_favouriteLists;
}

vn_guid Contact::getAddedGuid() const {
    TreeLock tree(*m_user);
    return m_addedGuid;
}

bool Contact::isAddPending() const {
    TreeLock tree(*m_user);
    return m_addPending;
}

// Takes no lock. Empty without an XMPP method, which save and setFavourite read as nothing to do
// on the roster.
std::string Contact::xmppAddress() const {
    const ContactMethod* xmpp = findMethodByType(CONTACT_METHOD_TYPE_XMPP);
    return xmpp ? xmpp->address : std::string();
}

// --- editing ------------------------------------------------------------------

void Contact::setNames(const char* first, const char* last, const char* display) {
    {
        // The block ends the lock before save, which takes it again itself; holding it across the
        // call would be reported as a second lock. A null name clears its field.
        TreeLock tree(*m_user);
        m_firstName = cut(first, 127);
        m_lastName = cut(last, 127);
        m_displayName = cut(display, 255);
    }
    save(false);
}

void Contact::setJobInfo(const char* jobTitle, const char* organisation) {
    {
        TreeLock tree(*m_user);
        m_jobTitle = cut(jobTitle, 127);
        m_organisation = cut(organisation, 127);
    }
    save(false);
}

// Length 0 means a terminated address. The method is a heap object owned by the list, so the
// returned pointer survives later additions, but not the method's removal. Each call saves, so add
// several between beginEdit and endEdit to send them as one change.
const ContactMethod* Contact::addMethod(const char* label, uint32_t type, uint32_t sources,
                                        const char* address, size_t length) {
    const ContactMethod* method;
    {
        TreeLock tree(*m_user);
        std::unique_ptr<ContactMethod> made(new ContactMethod());
        made->label = label ? label : "";
        made->type = type;
        made->sources = sources;
        if (address) made->address.assign(address, length ? length : strlen(address));
        method = made.get();
        bumpMethodsGeneration();
        m_methods.push_back(std::move(made));
    }
    save(false);
    return method;
}

void Contact::removeNonXmppMethods() {
    {
        TreeLock tree(*m_user);
        bumpMethodsGeneration();
        m_methods.erase(std::remove_if(m_methods.begin(), m_methods.end(),
                                       [](const std::unique_ptr<ContactMethod>& m) {
                                           return m->type != CONTACT_METHOD_TYPE_XMPP;
                                       }),
                        m_methods.end());
    }
    save(false);
}

// Until endEdit, save returns without sending. This is a flag and not a count: the first endEdit
// ends the suspension, however many beginEdit calls came before.
void Contact::beginEdit() {
    TreeLock tree(*m_user);
    m_saveSuspended = true;
}

void Contact::endEdit() {
    {
        TreeLock tree(*m_user);
        m_saveSuspended = false;
    }
    save(false);
}

// Setting goes through save as if the contact were on a list. Clearing sends the removals directly
// and leaves m_onRoster and m_favouriteLists as they are.
void Contact::setFavourite(bool favourite) {
    if (favourite) {
        save(true);
        return;
    }
    std::string address;
    std::vector<vn_guid> guids;
    Xmpp::RosterListInterface* roster = nullptr;
    VnControl::ContactListInterface* contactList = nullptr;
    {
        TreeLock tree(*m_user);
        if (m_onRoster) address = xmppAddress();
        // Copied so that the requests below can go out after the lock is released, while the set
        // itself may change.
        guids.assign(m_favouriteLists.begin(), m_favouriteLists.end());
        if (const ContactServices* s = services()) {
            roster = s->rosterList;
            contactList = s->contactList;
        }
    }
    if (roster && !address.empty()) roster->removeFromRoster(address.c_str());
    if (contactList) {
        for (const vn_guid& guid : guids) contactList->removeContact(guid);
    }
}

void Contact::save(bool favourite) {
    save(favourite, false);
}

// Decides under the tree lock what has to be sent, then works from the copies. With lockHeld the
// caller's lock stays held during the requests too; passing the wrong value gives a second lock or
// an unlocked read.
void Contact::save(bool favourite, bool lockHeld) {
    Xmpp::RosterListInterface* roster = nullptr;
    VnControl::ContactListInterface* contactList = nullptr;
    std::string address, display;
    bool addToRoster = false, removeFromRoster = false, send = false;
    std::unique_ptr<VnManagementClientMessages::ContactEntry> record(
        new VnManagementClientMessages::ContactEntry());
    std::vector<vn_guid> guids;
    bool saving = false;
    underTreeLock(m_user, lockHeld, [&]() VN_REQUIRES(modelTree) {
        // The local contact is not stored, and an edit in progress is sent by endEdit.
        if (m_saveSuspended || m_localContact) return;
        saving = true;
        if (const ContactServices* s = services()) {
            roster = s->rosterList;
            contactList = s->contactList;
        }
        address = xmppAddress();
        display = m_displayName;
        bool onList = !m_lists.empty();
        // The roster needs an XMPP address; the contact list needs any method. A listed contact
        // with just a phone number is therefore stored without a roster entry. At most one of the
        // two roster flags below comes out true.
        bool keepOnRoster = !address.empty() && (onList || favourite);
        addToRoster = keepOnRoster && !m_onRoster;
        removeFromRoster = !keepOnRoster && m_onRoster && !address.empty();
        send = !m_methods.empty() && (onList || favourite);
        guids.assign(m_favouriteLists.begin(), m_favouriteLists.end());
        if (send) {
            VnManagementClientMessages::ContactDetails& d = record->details;
            copyField(d.first, sizeof d.first, m_firstName);
            copyField(d.last, sizeof d.last, m_lastName);
            copyField(d.display, sizeof d.display, m_displayName);
            copyField(d.jobTitle, sizeof d.jobTitle, m_jobTitle);
            copyField(d.organisation, sizeof d.organisation, m_organisation);
            uint32_t count = 0;
            for (const auto& method : m_methods) {
                // Methods beyond the record's room stay in the contact but are not sent.
                if (count == kMaxSavedMethods) break;
                VnManagementClientMessages::ContactMethodEntry& e = d.methods[count++];
                // A meeting has no protocol type: it travels untyped.
                uint32_t wire = 0;
                if (!contactMethodTypeToWire(static_cast<CONTACT_METHOD_TYPE>(method->type), &wire))
                    wire = 0;
                e.type = wire;
                copyField(e.label, sizeof e.label, method->label);
                copyField(e.address, sizeof e.address, method->address);
            }
            d.methodCount = static_cast<int32_t>(count);
        }
    });
    if (!saving) return;
    if (roster) {
        if (addToRoster) roster->addToRoster(address.c_str(), display.c_str());
        if (removeFromRoster) roster->removeFromRoster(address.c_str());
    }
    if (!contactList) return;
    // A contact that is on no list and no favourite, or has no methods, loses its stored entries.
    // With no GUIDs this does nothing.
    if (!send) {
        for (const vn_guid& guid : guids) contactList->removeContact(guid);
        return;
    }
    // No stored entry means one has to be added. Otherwise the first is modified and the rest are
    // removed as duplicates: with three GUIDs, guids[0] is rewritten and guids[1] and guids[2] go.
    if (guids.empty()) {
        ContactCreator* creator = new ContactCreator(this);
        // Pending before the request can be answered, so the answer finds
        // the contact alive.
        underTreeLock(m_user, lockHeld, [&]() VN_REQUIRES(modelTree) { m_addPending = true; });
        if (!contactList->addContact(record->details, creator)) {
            delete creator;
            // No answer will come, so the pending mark is taken back here, and the lifetime is
            // looked at again without it.
            underTreeLock(m_user, lockHeld, [&]() VN_REQUIRES(modelTree) {
                m_addPending = false;
                updateLifetime();
            });
            return;
        }
        underTreeLock(m_user, lockHeld, [&]() VN_REQUIRES(modelTree) { updateLifetime(); });
        return;
    }
    record->guid = guids[0];
    contactList->modifyContact(*record);
    for (size_t i = 1; i < guids.size(); ++i) contactList->removeContact(guids[i]);
}

// Called by ContactCreator without the tree lock. Success keeps the GUID of the new entry; failure
// has the lifetime looked at again, now that the pending add no longer holds the contact.
void Contact::addFinished(bool succeeded, const vn_guid& guid) {
    TreeLock tree(*m_user);
    m_addPending = false;
    if (succeeded)
        m_addedGuid = guid;
    else
        updateLifetime();
}

// Sends to the bare address, or to the conversation's resource when it has one. Returns false,
// with nothing recorded, for a null text, a contact without an XMPP method, no chat client or a
// refused send.
bool Contact::sendMessage(ConversationHandle* conversation, const char* text) {
    if (!text) return false;
    std::string destination;
    ::Xmpp::ClientInterface* chat = nullptr;
    {
        TreeLock tree(*m_user);
        const ContactMethod* xmpp = findMethodByType(CONTACT_METHOD_TYPE_XMPP);
        if (!xmpp) return false;
        destination = xmpp->address;
        bool known = false;
        // Compares pointers alone, so a handle the contact no longer holds is not dereferenced;
        // the message then goes to the bare address.
        for (const auto& c : m_conversations) known = known || c.get() == conversation;
        if (conversation && known && !conversation->resource.empty())
            destination += "/" + conversation->resource;
        if (destination.size() > 321) destination.resize(321);
        if (const ContactServices* s = services()) chat = s->chat;
    }
    if (!chat || !chat->sendMessage(destination.data(), destination.size(), 0, text, strlen(text)))
        return false;
    // Recorded only after the client took the message, stamped with the local clock, and marked
    // read because the user wrote it.
    ContactMessage message;
    message.kind = ContactMessage::KIND_CHAT;
    message.text = text;
    message.incoming = 0;
    message.time = m_user->clock().wallSeconds();
    message.read = true;
    TreeLock tree(*m_user);
    addMessage(message);
    return true;
}

// Compares whole domains without regard to ASCII case, so a subdomain of the user's own does not
// count. False when there is no client or either address is missing.
bool Contact::inOwnDomain() const {
    ::Xmpp::CommonInterface* xmpp = m_user->getXmppClient();
    std::string address = xmppAddress();
    if (!xmpp || address.empty()) return false;
    char own[322];
    size_t n = xmpp->getBareJid(own, sizeof own);
    // A length that reaches the buffer size means the JID did not fit, and a cut domain could
    // compare wrongly.
    if (n == 0 || n >= sizeof own) return false;
    const char* ownDomain;
    size_t ownDomainLength;
    const char* domain;
    size_t domainLength;
    ::Xmpp::splitJid(own, n, nullptr, nullptr, &ownDomain, &ownDomainLength, nullptr, nullptr);
    ::Xmpp::splitJid(address.data(), address.size(), nullptr, nullptr, &domain, &domainLength,
                     nullptr, nullptr);
    return ownDomain && domain && ownDomainLength > 0 &&
           equalNoCase(ownDomain, ownDomainLength, domain, domainLength);
}

bool Contact::answerSubscription(bool accept) {
    std::string address;
    {
        TreeLock tree(*m_user);
        address = xmppAddress();
        // Cleared along with reading the address, before the answer is sent, so the request stops
        // showing whatever the send returns.
        m_subscriptionRequested = false;
    }
    ::Xmpp::CommonInterface* xmpp = m_user->getXmppClient();
    if (address.empty() || !xmpp) return false;
    char id[::Xmpp::kIqIdLength];
    ::Xmpp::generateIqId(id, sizeof id);
    return xmpp->sendPresenceSubscribed(address.data(), address.size(), id, sizeof id, accept);
}

// Only queues the event under the lock; the messages' own read marks are not touched here.
void Contact::setLastRead(int64_t timestamp) {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event(new Event(Event::KIND_LAST_READ));
    event->m_time = timestamp;
    queue(std::move(event));
}

void Contact::markAllMessagesRead() {
    int64_t newest;
    {
        TreeLock tree(*m_user);
        if (m_messages.empty()) return;
        // The time is copied and the lock released first, because setLastRead takes it again.
        newest = m_messages.front().time;
    }
    setLastRead(newest);
}

// --- contact lists -------------------------------------------------------------------------

ContactList::ContactList(UserModels* user, const char* name) : Model(user, name) {}

ContactList::~ContactList() {
    // Contacts whose added event was never popped joined the list too.
    std::set<Contact*> contacts;
    // The set is emptied into a local one, so nothing the contacts do while forgetting the list
    // can disturb the loop. A contact found both here and in a waiting event is still told once.
    contacts.swap(m_contacts);
    m_events.forEach([&](const Event& event) {
        if (event.getKind() == Event::KIND_ADDED) contacts.insert(event.getContact());
    });
    for (Contact* contact : contacts) contact->forgetList(this);
}

// Needs the tree lock. The contact knows of the list at once, while the list counts the contact as
// a member only when nextEvent pops the event.
void ContactList::addContact(Contact* contact) {
    if (!contact || !checkLockHeld()) return;
    contact->addToList(this);
    m_events.push(*this, std::unique_ptr<Event>(new Event(Event::KIND_ADDED, contact)));
}

// Only queues: until nextEvent pops the event, the contact stays in the set and keeps its link to
// the list.
void ContactList::removeContact(Contact* contact) {
    if (!contact || !checkLockHeld()) return;
    m_events.push(*this, std::unique_ptr<Event>(new Event(Event::KIND_REMOVED, contact)));
}

// Shows the members as of the last popped event and takes no lock. The visitor must not pop
// events, since that changes the set under the loop.
uint32_t ContactList::enumerate(ContactListEnumerator* visitor) {
    for (Contact* contact : m_contacts) {
        if (visitor) visitor->visit(contact);
    }
    return static_cast<uint32_t>(m_contacts.size());
}

bool ContactList::contains(Contact* contact) {
    return m_contacts.count(contact) != 0;
}

// Applies queued events until one makes a difference, and returns that one, or null when the queue
// is empty. If a contact is added twice, the first event is returned and the second is dropped.
// The lock is taken anew for each event.
std::unique_ptr<ContactList::Event> ContactList::nextEvent() {
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        if (!event) return nullptr;
        if (event->getKind() == Event::KIND_ADDED) {
            if (m_contacts.insert(event->getContact()).second) return event;
        } else if (event->getKind() == Event::KIND_REMOVED) {
            // The contact drops its link only when it really was a member, so a repeated removal
            // has no effect.
            if (m_contacts.erase(event->getContact()) == 1) {
                event->getContact()->removeFromList(this);
                return event;
            }
        } else {
            return event;
        }
    }
}

// The caller holds the tree lock. Waiting events are counted apart from the members, as they are
// not yet in the set.
void ContactList::dump(TextWriter* writer) {
    if (!writer || !checkLockHeld()) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("  Num contacts %u\n", static_cast<unsigned>(m_contacts.size()));
}

}  // namespace Models
}  // namespace ClientCore
