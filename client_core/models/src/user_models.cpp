// UserModels: construction, registry, accessors, dump and destruction. The
// event queue and its follow-up work are in user_models_events.cpp.
#include "client_core/models/user_models.h"
#include "client_core/models/src/text_copy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client_core/branding/branding.h"
#include "client_core/models/activity_list.h"
#include "client_core/models/contact.h"
#include "client_core/session_api/roster_list_interface.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_environment.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace Models {
namespace {

// Every live UserModels, for dumpAll.
VnStdMutex g_liveMutex;
// A function-local static is built on the first call, so it is ready however early that comes.
// Callers hold g_liveMutex while they use the set.
std::set<UserModels*>& liveUserModels() {
    static std::set<UserModels*> live;
    return live;
}

// Each text carries its own newline because dump prints it with a bare %s.
const char* muteText(MUTE_STATE state) {
    switch (state) {
        case MUTE_STATE_MUTED:
            return "muted\n";
        case MUTE_STATE_NOT_MUTED:
            return "unmuted\n";
        case MUTE_STATE_DISABLED_FOR_ENDPOINT:
            return "disabled for endpoint\n";
    }
    return "";
}

// The local video source list is optional, but a table that makes the list must also make sources,
// since construct calls newLocalVideoSource without testing it.
bool factoriesComplete(const ModelFactories& f) {
    return f.newCallList && f.newResourceList && f.newContactList && f.newContact &&
           f.newHuddletList && f.newActivityList &&
           (!f.newLocalVideoSourceList || f.newLocalVideoSource);
}

}  // namespace

// Returns null when the factories are missing or incomplete, when there is no event handler, or
// when allocation or construct fails. The fallible work sits in construct because a constructor
// has no return value to report failure with.
UserModels* UserModels::create(const UserModelsParameters& parameters) {
    const ModelFactories* factories = getModelFactories();
    if (!factories || !factoriesComplete(*factories) || !parameters.eventHandler) return nullptr;
    UserModels* user = new (std::nothrow) UserModels(parameters, *factories);
    if (!user) return nullptr;
    // Before construct hands the tree to the session layer.
    if (parameters.activityPartners) setActivityPartners(user, parameters.activityPartners);
    if (!user->construct()) {
        // Only the locks can fail before any model exists.
        delete user;
        return nullptr;
    }
    return user;
}

// Null services, session entry and clock are replaced by built-in defaults, so later code calls
// through these pointers without testing them. The m_session initialiser reads m_services, so
// m_services must stay declared before m_session in the class.
UserModels::UserModels(const UserModelsParameters& parameters, const ModelFactories& factories)
    : m_factories(factories),
      m_eventHandler(parameters.eventHandler),
      m_services(parameters.services ? parameters.services : &m_noServices),
      m_session(m_services->sessionEntry() ? m_services->sessionEntry() : &m_noSession),
      m_xmppClient(parameters.xmppClient),
      m_modelLog(parameters.modelLog),
      m_clock(parameters.clock ? parameters.clock : &SystemModelClock::instance()),
      m_phone(parameters.phone),
      m_dummySource(parameters.dummySource) {
    copyCut(m_clientDescription, sizeof m_clientDescription, parameters.clientDescription);
    copyCut(m_clientVersion, sizeof m_clientVersion, parameters.clientVersion);
    copyCut(m_localDisplayName, sizeof m_localDisplayName, parameters.localDisplayName);
    // Zeroed first so that defaultMissingPermissions works on known contents. This holds only
    // while the profile is a type whose bytes may be cleared directly.
    memset(&m_userPermissions, 0, sizeof m_userPermissions);
    m_userPermissions.defaultMissingPermissions();
}

// Builds in a fixed order: the tree mutex, which TreeLock needs, then the plain data, then the
// models under the lock, and last the attachment to the services. m_initialising stays true until
// the end, which is what beginConstructedWork waits on.
bool UserModels::construct() {
    m_eventsMutex.reset(new (std::nothrow) VnNamedMutex("m_eventsMutex"));
    if (!treeMutex()) return false;
    m_brandingOptions.reset(new (std::nothrow) Branding::BrandingOptions());
    {
        TreeLock tree(*this);
        m_turnServers.reset(new (std::nothrow) VnManagementClientMessages::TurnServerList());
        if (!m_brandingOptions || !m_turnServers) return false;
    }

    TreeLock tree(*this);
    m_callList = m_factories.newCallList(this);
    m_contactList = m_factories.newContactList(this, "Contact list");
    m_recentContactsList = m_factories.newContactList(this, "Recent contacts list");
    m_resourceList = m_factories.newResourceList(this);
    // Endpoints are kept in a second list of the resource kind, so the same factory makes both.
    m_endpointList = m_factories.newResourceList(this);
    m_huddletList = m_factories.newHuddletList(this);
    m_activityList = m_factories.newActivityList(this);
    if (m_factories.newLocalVideoSourceList) {
        m_localVideoSourceList = m_factories.newLocalVideoSourceList(this);
    }
    // factoriesComplete has already ensured that newLocalVideoSource exists whenever the list
    // does. If the factory returns null, nothing is added and construction goes on.
    if (m_localVideoSourceList && m_dummySource) {
        LocalVideoSourceCreation creation;
        creation.name = "dummySource";
        if (LocalVideoSource* source = m_factories.newLocalVideoSource(this, creation)) {
            m_localVideoSourceList->add(source);
        }
    }
    ContactCreation local;
    local.displayName = m_localDisplayName;
    m_localContact = m_factories.newContact(this, local);
    ContactCreation server;
    server.server = true;
    m_serverContact = m_factories.newContact(this, server);
    // The device states as they are now, before any handler can report a
    // change (no event for them).
    updateMuteStates(false);
    // Released before attach, so that a session thread reporting back can take the tree lock
    // instead of blocking on this thread.
    tree.unlock();

    // The session layer may report from its own threads from here on;
    // handlers that make models wait in whenConstructed until the end.
    m_services->attach(this);

    {
        VnStdLock hold(g_liveMutex);
        // From here dumpAll can reach this object, so the entry is made only after the mutex and
        // the models exist.
        liveUserModels().insert(this);
    }
    {
        VnStdLock hold(m_initialisationMutex);
        // Changed under the mutex that the waiters test it under. Otherwise a waiter could see the
        // old value, miss the notification and sleep on.
        m_initialising = false;
    }
    m_initialisationCondition.notify_all();
    return true;
}

// Expects the models to be gone already. The object leaves the live set before its mutex is
// released: dumpAll holds g_liveMutex for its whole run, so the erase waits for a running dump,
// and a later one no longer finds this tree.
UserModels::~UserModels() {
    if (m_eventsMutex) {
        VN_MODEL_CHECK(this, kModelsSourcePath, !m_preHelloRunning);
        VN_MODEL_CHECK(this, kModelsSourcePath, m_models.size() == 0);
        VN_MODEL_CHECK(this, kModelsSourcePath, !m_awaitingHelloResponse);
    }
    m_canary = kModelCanaryDead;
    {
        VnStdLock hold(g_liveMutex);
        liveUserModels().erase(this);
    }
    // A later tree at this address starts with the default partners.
    setActivityPartners(this, nullptr);
    if (m_eventsMutex) {
        // detach comes before the reset so that the tree mutex still exists during that call.
        m_services->detach(this);
        m_eventsMutex.reset();
    }
}

bool UserModels::holdsTreeLock() {
    return vn_mutex_get_status(treeMutex()) == VnMutexStatus_LockedByCurrentThread;
}

// Every status except DefinitelyNotLocked passes, so an uncertain answer raises no error;
// holdsTreeLock is stricter and accepts only LockedByCurrentThread. A false result lets a caller
// such as ServerObjectList::add skip its work.
bool UserModels::checkLockHeld(const char* path, unsigned line, const char* text) {
    if (vn_mutex_get_status(treeMutex()) != VnMutexStatus_DefinitelyNotLocked) return true;
    error(path, line, text);
    return false;
}

// Without a handler the message goes to stderr and the process aborts. With one, control comes
// back once the handler returns, so callers that ignore the result of checkLockHeld, such as
// registerContact, carry on.
void UserModels::error(const char* file, unsigned line, const char* text) {
    if (!m_eventHandler) {
        fprintf(stderr, "Error %s:%u: %s\n", file, line, text);
        abort();
    }
    m_eventHandler->error(file, line, text);
}

// --- registry ----------------------------------------------------------------

void UserModels::registerModel(const Model* model, const char* name) {
    // A null name is stored as empty text because dump prints the name as a string. Registering
    // the same model again replaces its name.
    m_models[model] = name ? name : "";
}

void UserModels::unregisterModel(const Model* model) {
    m_models.erase(model);
    // A permanent model that goes (only in the final teardown) leaves the
    // count of permanent models with it.
    auto forget = [model](auto*& permanent) {
        // The pointer is taken by reference so that the member itself is cleared. Both sides are
        // compared as const Model*, because a derived object and its Model base need not share an
        // address.
        if (static_cast<const Model*>(permanent) == model) permanent = nullptr;
    };
    forget(m_callList);
    forget(m_resourceList);
    forget(m_endpointList);
    forget(m_contactList);
    forget(m_recentContactsList);
    forget(m_localContact);
    forget(m_serverContact);
    forget(m_localVideoSourceList);
    forget(m_huddletList);
    forget(m_activityList);
}

void UserModels::registerContact(Contact* contact) {
    checkLockHeld(kModelsSourcePath, __LINE__);
    m_contacts.insert(contact);
}

// Stores just the pointer, so the services object must outlive its use here.
void UserModels::setContactServices(const ContactServices* services) {
    TreeLock tree(*this);
    m_contactServices = services;
}

void UserModels::unregisterContact(Contact* contact) {
    checkLockHeld(kModelsSourcePath, __LINE__);
    m_contacts.erase(contact);
}

uint32_t UserModels::modelCount() {
    TreeLock tree(*this);
    return static_cast<uint32_t>(m_models.size());
}

// Reads through load() without the tree lock, which lets dump fetch the services before it locks
// the tree.
const ContactServices* UserModels::getContactServices() const {
    return m_contactServices.load();
}

// Returns a reference to the live set, not a copy, so the caller must keep the tree lock for as
// long as it reads the set.
const std::set<Contact*>& UserModels::getContacts() {
    checkLockHeld(kModelsSourcePath, __LINE__);
    return m_contacts;
}

bool UserModels::isRosterReceived() {
    checkLockHeld(kModelsSourcePath, __LINE__);
    return m_rosterReceived;
}

void UserModels::setRosterReceived(bool received) {
    checkLockHeld(kModelsSourcePath, __LINE__);
    m_rosterReceived = received;
}

// During construction the answer is true even if destruction has been requested, since construct
// still has its permanent models to make. Afterwards it turns false as soon as m_destroying is
// set.
bool UserModels::mayCreateModels() {
    VnStdLock hold(m_initialisationMutex);
    return m_initialising || !m_destroying;
}

// Blocks until construct has finished, then counts one piece of work. After true the caller owes
// one endConstructedWork; after false nothing was counted, so none is due. m_initialisationMutex
// is taken inside the tree lock, not the other way round.
bool UserModels::beginConstructedWork() {
    checkLockHeld(kModelsSourcePath, __LINE__);
    VnStdUniqueLock hold(m_initialisationMutex);
    m_initialisationCondition.wait(
        hold.native(), [this]() VN_REQUIRES(m_initialisationMutex) { return !m_initialising; });
    // Tested after the wait, because destruction may have been requested while this thread slept.
    if (m_destroying) return false;
    ++m_constructedWork;
    return true;
}

void UserModels::endConstructedWork() {
    {
        VnStdLock hold(m_initialisationMutex);
        --m_constructedWork;
    }
    // The condition is shared with the waits on m_initialising, so notify_all is used: a single
    // wake-up could go to a thread whose own predicate is still false.
    m_initialisationCondition.notify_all();
}

// Counts the permanent models that still exist; unregisterModel nulls their pointers as they go.
// With all nine fixed models and a video source list reporting one source, the result is 9 + 1 + 1
// = 11; without a video source list it is 9.
uint32_t UserModels::permanentModelCount() const {
    uint32_t count = 0;
    for (const Model* model :
         {static_cast<const Model*>(m_callList), static_cast<const Model*>(m_resourceList),
          static_cast<const Model*>(m_endpointList), static_cast<const Model*>(m_contactList),
          static_cast<const Model*>(m_recentContactsList),
          static_cast<const Model*>(m_localContact), static_cast<const Model*>(m_serverContact),
          static_cast<const Model*>(m_huddletList), static_cast<const Model*>(m_activityList)}) {
        if (model) ++count;
    }
    // The sources count as permanent along with the list that holds them.
    if (m_localVideoSourceList) count += 1 + m_localVideoSourceList->sourceCount();
    return count;
}

// --- accessors -----------------------------------------------------------------

ServerObject* UserModels::getActiveCall(bool* setLocally) {
    TreeLock tree(*this);
    return activeCallLocked(setLocally);
}

ServerObject* UserModels::getActiveEndpoint(bool* setLocally) {
    TreeLock tree(*this);
    return activeEndpointLocked(setLocally);
}

// For callers that already hold the tree lock; getActiveCall takes it first. The pointer and its
// flag are read under one lock, so they belong together. setLocally may be null.
ServerObject* UserModels::activeCallLocked(bool* setLocally) {
    if (setLocally) *setLocally = m_activeCallSetLocally;
    return m_activeCall;
}

ServerObject* UserModels::activeEndpointLocked(bool* setLocally) {
    if (setLocally) *setLocally = m_activeEndpointSetLocally;
    return m_activeEndpoint;
}

void UserModels::getUserPermissions(VnManagementClientMessages::UserProfile* out) {
    TreeLock tree(*this);
    *out = m_userPermissions;
}

void UserModels::getManagementServer(char* out, size_t size) {
    TreeLock tree(*this);
    // copyCut shortens a name that does not fit in size, and ignores a null out.
    copyCut(out, size, m_managementServer);
}

MUTE_STATE UserModels::getAudioMuteState() {
    TreeLock tree(*this);
    return m_audioMuteState;
}

MUTE_STATE UserModels::getVideoMuteState() {
    TreeLock tree(*this);
    return m_videoMuteState;
}

bool UserModels::isGuest() {
    TreeLock tree(*this);
    return m_guest;
}

// This flag, m_destroying and m_initialising are guarded by m_initialisationMutex rather than the
// tree lock, so these three queries do not wait for work done on the tree.
bool UserModels::hasSignalledDestroyed() {
    VnStdLock hold(m_initialisationMutex);
    return m_allModelsDestroyed;
}

bool UserModels::isDestroying() {
    VnStdLock hold(m_initialisationMutex);
    return m_destroying;
}

bool UserModels::isConstructed() {
    VnStdLock hold(m_initialisationMutex);
    return !m_initialising;
}

bool UserModels::wasDisconnected() {
    TreeLock tree(*this);
    return m_disconnected;
}

int32_t UserModels::getAwaitingHelloResponse() {
    TreeLock tree(*this);
    return m_awaitingHelloResponse;
}

void UserModels::setManagementServer(const char* jid) {
    TreeLock tree(*this);
    copyCut(m_managementServer, sizeof m_managementServer, jid);
}

// Both fields change under one lock, so dump cannot print the node of one setting with the server
// of another.
void UserModels::setStatusServer(const char* server, const char* node) {
    TreeLock tree(*this);
    copyCut(m_statusServer, sizeof m_statusServer, server);
    copyCut(m_statusNode, sizeof m_statusNode, node);
}

void UserModels::setGuest(bool guest) {
    TreeLock tree(*this);
    m_guest = guest;
}

// --- dump --------------------------------------------------------------------

namespace {

// One line per resource of the account: the roster list's lock comes before
// the tree lock, so the lines are made before the tree is locked.
class OwnResourceLines : public Xmpp::RosterListEntryEnumerator {
public:
    explicit OwnResourceLines(const std::string& ownResource) : m_own(ownResource) {}
    void visit(const Xmpp::RosterListEntryInterface*,
               const Xmpp::RosterListResourceInterface* resource) override {
        if (!resource) return;
        char name[256] = {};
        const size_t length = resource->getName(name, sizeof name);
        // A length at or beyond the buffer size means the name was cut, so it is limited to what
        // the buffer holds: 300 becomes 255, while 255 stays as it is.
        const std::string text(name, length < sizeof name ? length : sizeof name - 1);
        // Large enough for the longest line: a name of 255 bytes, the " (this)" mark, ten digits
        // of presence, eight of services and the fixed text come to 305 characters.
        char line[400];
        std::snprintf(line, sizeof line, "  %s%s : presence %u services %x\n", text.c_str(),
                      text == m_own ? " (this)" : "", static_cast<unsigned>(resource->getState()),
                      static_cast<unsigned>(resource->getServices() & 0xffffffffu));
        lines += line;
    }
    std::string lines;

private:
    const std::string m_own;
};

}  // namespace

// Gathers the account's resources first, then takes the tree lock once and holds it to the end, so
// the counts and the models' own dumps describe the same moment. The resource lines may be
// slightly older.
void UserModels::dump(TextWriter* writer) {
    std::string ownResource;
    if (m_xmppClient) {
        char full[322] = {};
        const size_t length = m_xmppClient->getFullJid(full, sizeof full);
        // The resource is what follows the first slash: "user@host/desk" gives "desk". If the JID
        // did not fit in the buffer no resource is taken, and at most 64 bytes of one are kept.
        const char* slash = length < sizeof full ? strchr(full, '/') : nullptr;
        if (slash) ownResource.assign(slash + 1, strnlen(slash + 1, 64));
    }
    OwnResourceLines resources(ownResource);
    const ContactServices* contactServices = getContactServices();
    if (contactServices && contactServices->rosterList)
        contactServices->rosterList->enumerateOwnResources(&resources);
    TreeLock tree(*this);
    // A list pointer is null once unregisterModel has cleared it; its member count is then printed
    // as 0.
    auto listed = [](const ServerObjectList* list) { return list ? list->memberCount() : 0u; };
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("Num contacts: %u\n", static_cast<unsigned>(m_contacts.size()));
    writer->printf("Num calls: %u; in call list %u\n", static_cast<unsigned>(m_calls.size()),
                   listed(m_callList));
    writer->printf("Num huddlets: %u; in huddlet list %u\n",
                   static_cast<unsigned>(m_huddlets.size()),
                   m_huddletList ? m_huddletList->memberCount() : 0u);
    writer->printf("Num endpoints: %u; in endpoint list %u\n",
                   static_cast<unsigned>(m_endpoints.size()), listed(m_endpointList));
    writer->printf("Num resources: %u; in resource list %u\n",
                   static_cast<unsigned>(m_resources.size()), listed(m_resourceList));
    writer->printf("Num recent calls: %u\n", static_cast<unsigned>(m_recentCalls.size()));
    writer->printf("Canary: 0x%08x\n", static_cast<unsigned>(m_canary));
    writer->printf("Audio mute status: %s", muteText(m_audioMuteState));
    writer->printf("Video mute status: %s", muteText(m_videoMuteState));
    writer->printf("Management server: %s\n", m_managementServer);
    writer->printf("Control server: %s\n", m_controlServer);
    writer->printf("Server status %s@%s\n", m_statusNode, m_statusServer);
    writer->printf("Currently logged in clients:\n");
    // Written as raw bytes, so a percent sign in a resource name is not read as a format.
    writer->writeBytes(resources.lines.data(), resources.lines.size());
    writer->printf("\n");
    for (const auto& entry : m_models) {
        // The registry keys are const pointers, but dump is a non-const method.
        Model* model = const_cast<Model*>(entry.first);
        writer->printf("Model %p: %s%s\n", static_cast<void*>(model), entry.second.c_str(),
                       model->isDestroySignalled() ? " destroyed" : "");
        // Runs with the tree lock held, which ServerObjectList::dump checks for.
        model->dump(writer);
    }
}

void UserModels::dumpAll(TextWriter* writer) {
    // Held across every dump, so no listed tree can finish its destructor meanwhile. The order is
    // g_liveMutex before a tree lock; construct keeps to it by releasing its tree lock before it
    // inserts itself.
    VnStdLock hold(g_liveMutex);
    for (UserModels* user : liveUserModels()) user->dump(writer);
}

// --- contact-method types --------------------------------------------------------

bool parseUriScheme(std::string* address, uint32_t* type) {
    static const struct {
        const char* scheme;
        uint32_t type;
    } kSchemes[] = {
        {"sip:", CONTACT_METHOD_TYPE_SIP},
        {"xmpp:", CONTACT_METHOD_TYPE_XMPP},
        {"phone:", CONTACT_METHOD_TYPE_PHONE},
        {"mailto:", CONTACT_METHOD_TYPE_MAILTO},
    };
    for (const auto& entry : kSchemes) {
        const size_t length = strlen(entry.scheme);
        // Matching is case-sensitive. An address shorter than the scheme simply compares unequal.
        // "sip:100" matches the first entry, loses four characters and becomes "100"; with no
        // match the address stays unchanged.
        if (address->compare(0, length, entry.scheme) == 0) {
            address->erase(0, length);
            *type = entry.type;
            return true;
        }
    }
    *type = CONTACT_METHOD_TYPE_NONE;
    return false;
}

// Relies on XMPP being the lowest and MAILTO the highest accepted value. Anything outside that
// range becomes NONE instead of being cast to an enumerator that does not exist.
CONTACT_METHOD_TYPE contactMethodTypeFromWire(uint32_t value) {
    return value >= CONTACT_METHOD_TYPE_XMPP && value <= CONTACT_METHOD_TYPE_MAILTO
               ? static_cast<CONTACT_METHOD_TYPE>(value)
               : CONTACT_METHOD_TYPE_NONE;
}

bool contactMethodTypeToWire(CONTACT_METHOD_TYPE type, uint32_t* value) {
    // On false, value is left untouched, so the caller must test the result before using it.
    if (type > CONTACT_METHOD_TYPE_MAILTO) return false;
    *value = type;
    return true;
}

}  // namespace Models
}  // namespace ClientCore
