/*
 * Builds the surroundings in which the member list runs under test: user models with fake services
 * behind them, contacts that are held and listed for one case, and meeting lookups answered on
 * demand. SetUp registers the fixture's own objects as the program's services, and TearDown takes
 * contacts, services and models away again in an order that leaves nothing pointing at a destroyed
 * fixture. The fake lookups are shared between the GUI thread and answering threads, so one mutex
 * guards their list and flags. For tests against a running service, signedIn first has two
 * separate clients prepare the roster and only then connects the program's own stack.
 */
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"

#include <QCoreApplication>
#include <cstring>
#include <memory>

#include "client_core/models/contact_handlers.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp_interop/client_fixture.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its unmangled name and ignores leaks whose stack passes
    // through the named library.
    return "leak:libfontconfig.so\n";
}

namespace MemberListTest {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_home_member_list_tests");
}

bool runUntil(const std::function<bool()>& done, int limitMs) {
    return Desko::Models::Testing::runUntil(done, limitMs);
}

// Lookups are freed only here, never on cancel or report, so indexes and handles stay valid for
// the whole case.
FakeLookups::~FakeLookups() {
    VnStdLock hold(m_mutex);
    for (Lookup* l : m_lookups) delete l;
}

ClientCore::VnControl::ConferenceUriLookup* FakeLookups::lookupConferenceUri(
    const QByteArray& term, uint32_t type,
    ClientCore::VnControl::ConferenceUriLookupResponseHandler* handler) {
    // A refused lookup is not recorded, so count() does not change.
    if (refuse) return nullptr;
    auto* lookup = new Lookup;
    lookup->term = term.toStdString();
    lookup->type = type;
    lookup->handler = handler;
    // The lookup is complete before it enters the list, so an answering thread never sees it half
    // filled.
    VnStdLock hold(m_mutex);
    m_lookups.push_back(lookup);
    // The handle is the record's own address under another type. It serves only for comparison and
    // must not be dereferenced as that type.
    return reinterpret_cast<ClientCore::VnControl::ConferenceUriLookup*>(lookup);
}

// An unknown handle changes nothing, and a lookup that has reported is not marked as cancelled.
void FakeLookups::cancelConferenceUriLookup(ClientCore::VnControl::ConferenceUriLookup* lookup) {
    VnStdLock hold(m_mutex);
    for (Lookup* l : m_lookups) {
        if (reinterpret_cast<ClientCore::VnControl::ConferenceUriLookup*>(l) == lookup &&
            !l->reported)
            l->cancelled = true;
    }
}

bool FakeLookups::succeed(size_t index, const char* meetingName) {
    VnStdLock hold(m_mutex);
    if (index >= m_lookups.size()) return false;
    Lookup* l = m_lookups[index];
    if (l->cancelled || l->reported) return false;
    l->reported = true;
    Mc::ConferenceUriLookupResultRequest record{};
    std::strncpy(record.name, meetingName, sizeof record.name);  // may fill the field
    record.configuredGuid.data1 = 7;
    // Called with the lock held: a cancel from another thread waits until the report is over. Were
    // the lock given up first, the cancel could return while the handler is still being used.
    l->handler->uriLookupSucceeded(record);
    return true;
}

bool FakeLookups::fail(size_t index) {
    VnStdLock hold(m_mutex);
    if (index >= m_lookups.size()) return false;
    Lookup* l = m_lookups[index];
    if (l->cancelled || l->reported) return false;
    l->reported = true;
    l->handler->uriLookupFailed();
    return true;
}

size_t FakeLookups::count() const {
    VnStdLock hold(m_mutex);
    return m_lookups.size();
}

FakeLookups::Lookup FakeLookups::at(size_t index) const {
    VnStdLock hold(m_mutex);
    // Returns a copy, so the caller reads it without the lock. An index out of range gives an
    // empty lookup with a null handler.
    return index < m_lookups.size() ? *m_lookups[index] : Lookup();
}

// Returns the full length, 15, even when the text is cut: a buffer of 4 receives "me@" and a
// terminator. A null buffer or size 0 only asks for the length, so a caller needs that plus one
// byte.
size_t OwnStream::getBareJid(char* buffer, size_t size) {
    static const char kOwn[] = "me@example.test";
    if (!buffer || size == 0) return sizeof kOwn - 1;
    std::strncpy(buffer, kOwn, size - 1);
    buffer[size - 1] = '\0';
    return sizeof kOwn - 1;
}

void MemberListFixture::SetUp() {
    ASSERT_TRUE(m_english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&m_english);
    Desko::Ui::registerDirectoryRecordListType();
    Core::UserModelsParameters parameters;
    // The models are given pointers to members of the fixture, which is why TearDown has to shut
    // them down before the fixture goes.
    parameters.services = &m_services;
    parameters.xmppClient = &m_stream;
    user = Desko::Models::Testing::makeUserModels(parameters);
    ASSERT_NE(user, nullptr);
    Desko::Ui::setConferenceLookupService(&lookups);
    Desko::Ui::setDirectorySearchService(&directory);
}

void MemberListFixture::TearDown() {
    Desko::Models::Testing::settle();
    if (user) {
        // Contacts leave their lists under the tree lock, while the test's own references still
        // keep them alive. Without user models, after a failed SetUp, there is nothing to remove.
        Core::TreeLock tree(*user);
        for (auto& [list, contact] : m_listed) list->removeContact(contact);
    }
    for (Desko::Models::Contact* c : m_held) c->release(this, __FILE__, __LINE__);
    m_held.clear();
    m_listed.clear();
    // A second round handles what the removals and releases have queued, while the services and
    // the models still exist.
    Desko::Models::Testing::settle();
    Desko::Ui::setConferenceLookupService(nullptr);
    Desko::Ui::setDirectorySearchService(nullptr);
    Desko::Models::Testing::shutDownUserModels();
    QCoreApplication::removeTranslator(&m_english);
}

// Creates the contact under the tree lock and takes a reference in the fixture's name, which
// TearDown gives back. The address must not be null, the name may be; the result is null when the
// contact has no adapter.
Desko::Models::Contact* MemberListFixture::makeContact(const char* address, uint32_t type,
                                                       const char* name) {
    Core::TreeLock tree(*user);
    Core::ContactHandlers contacts(user);
    Core::Contact* made = contacts.createContactWithMethod(
        type, address, strlen(address), Core::CONTACT_METHOD_SOURCE_NETWORK, name);
    Desko::Models::Contact* adapter = Desko::Models::contactAdapter(made);
    if (adapter) {
        adapter->reference(this, __FILE__, __LINE__);
        m_held.push_back(adapter);
    }
    return adapter;
}

void MemberListFixture::list(Desko::Models::Contact* contact, bool recent) {
    Core::ContactList* target = recent ? user->getRecentContactsList() : user->getContactList();
    Core::TreeLock tree(*user);
    target->addContact(contact);
    // Remembers which list was used, so TearDown removes the contact from that same list.
    m_listed.emplace_back(target, contact);
}

bool rosterHoldsTheSecondUser(TestSupport::BridgeSimFixture* service) {
    XmppTest::TestClient first, second;
    Xmpp::RosterInterface* roster = first->createRoster(&first.events.roster);
    if (!roster) return false;
    // Declared after the clients, so the roster is destroyed before the client that made it, on
    // every way out.
    std::unique_ptr<Xmpp::RosterInterface, void (*)(Xmpp::RosterInterface*)> ending(
        roster, [](Xmpp::RosterInterface* r) { r->destroy(); });
    const std::string firstJid = service->userJid(1), secondJid = service->userJid(2);
    first.configure(firstJid, service->password(1), "127.0.0.1", service->clientPort());
    second.configure(secondJid, service->password(2), "127.0.0.1", service->clientPort());
    if (!first.signIn() || !second.signIn()) {
        ADD_FAILURE() << "the other clients did not sign in";
        return false;
    }
    // Subscription requests reach available resources only.
    first->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    second->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    first->sendPresenceStatus();
    second->sendPresenceStatus();
    first.events.waitFor([&] { return first.events.rosterCompletions > 0; });
    roster->setItem(secondJid.c_str(), "Rosie Roster", nullptr, 0);
    first->sendPresenceSubscribe(secondJid.data(), secondJid.size(), nullptr, 0);
    if (!second.events.waitFor([&] { return !second.events.subscriptionRequests.empty(); })) {
        ADD_FAILURE() << "no subscription request";
        return false;
    }
    second->sendPresenceSubscribed(firstJid.data(), firstJid.size(), nullptr, 0, true);
    // Waits for the entry to reach the "to" state. Earlier events for the same address, from
    // before the second user agreed, do not count.
    const bool agreed = first.events.waitFor([&] {
        for (auto& item : first.events.rosterItems)
            if (item.first == secondJid && item.second == Xmpp::ROSTER_SUBSCRIPTION_TO) return true;
        return false;
    });
    if (!agreed) ADD_FAILURE() << "the subscription was not agreed";
    return agreed && first.signOut() && second.signOut();
}

bool signedIn(TestSupport::BridgeSimFixture* service, const std::string& scenario,
              const std::function<void()>& beforeConnect) {
    application();
    DeskoUiTesting::makeSignInStack();
    Desko::Ui::registerDirectoryRecordListType();
    const bool started = scenario.empty() ? service->startDefault(&XmppTest::trustCertificates)
                                          : service->startScenarios("vn-member-list-", {scenario},
                                                                    &XmppTest::trustCertificates);
    if (!started) {
        ADD_FAILURE() << service->error();
        return false;
    }
    // The roster is arranged before the program connects, so the entry is already there when it
    // signs in.
    if (!rosterHoldsTheSecondUser(service)) {
        return false;
    }
    // Calling an empty std::function would throw.
    if (beforeConnect) beforeConnect();
    Desko::Xmpp::setJid(service->userJid().c_str());
    Desko::Xmpp::setPassword(service->password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service->clientPort());
    Desko::Xmpp::connect(true);
    // Gives up after 20 seconds and returns false.
    return runUntil([] { return !DeskoUiTesting::managementServer().empty(); }, 20000);
}

}  // namespace MemberListTest
