// The member list tests' stage: one QApplication on the offscreen platform,
// the English catalogue, the program's user models (signed in as
// me@example.test through an in-memory stream) with contacts made as the
// session layer makes them, a directory and a meeting-lookup service that
// record what is asked and let the test answer from any thread.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>
#include <functional>
#include <string>
#include <vector>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/ui/home/member_list/uri_lookup.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/test_support/bridge_sim_fixture.h"

namespace MemberListTest {

QApplication* application();
bool runUntil(const std::function<bool()>& done, int limitMs = 10000);

// Meeting lookups the test answers. Like the session layer, a report and a
// cancel exclude each other, and no report follows a cancel.
class FakeLookups : public Desko::Ui::ConferenceLookupService {
public:
    struct Lookup {
        std::string term;
        uint32_t type = 0;
        ClientCore::VnControl::ConferenceUriLookupResponseHandler* handler = nullptr;
        bool cancelled = false;
        bool reported = false;
    };
    ~FakeLookups() override;

    ClientCore::VnControl::ConferenceUriLookup* lookupConferenceUri(
        const QByteArray& term, uint32_t type,
        ClientCore::VnControl::ConferenceUriLookupResponseHandler* handler) override;
    void cancelConferenceUriLookup(ClientCore::VnControl::ConferenceUriLookup* lookup) override;

    // Any thread: reports to lookup index unless it was cancelled or has
    // reported; false then.
    bool succeed(size_t index, const char* meetingName);
    bool fail(size_t index);

    size_t count() const;
    Lookup at(size_t index) const;
    bool refuse = false;  // GUI thread, before a lookup

private:
    mutable VnStdMutex m_mutex;
    std::vector<Lookup*> m_lookups VN_GUARDED_BY(m_mutex);
};

// The stream of the signed-in account.
class OwnStream : public XmppTesting::FakeStream {
public:
    size_t getBareJid(char* buffer, size_t size) override;
};

// The account's roster holds the service's second user as "Rosie Roster",
// who agreed to it (two other clients, one of each account, arrange it).
bool rosterHoldsTheSecondUser(TestSupport::BridgeSimFixture* service);
// Starts service (with scenario; empty: its own), arranges the roster, runs
// beforeConnect (when given) and signs the program's stack in as the first
// user; true once the management server is known.
bool signedIn(TestSupport::BridgeSimFixture* service, const std::string& scenario = {},
              const std::function<void()>& beforeConnect = {});

class MemberListFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // A contact with one method, held by the test until the case ends.
    Desko::Models::Contact* makeContact(const char* address, uint32_t type = 1,
                                        const char* name = nullptr);
    // Adds the contact to the contact list (recent: the recent list).
    void list(Desko::Models::Contact* contact, bool recent = false);

    ClientCore::Models::UserModels* user = nullptr;
    FakeLookups lookups;
    DeskoTest::FakeDirectory directory;

private:
    class Services : public ClientCore::Models::UserModelsServices {
    public:
        bool startPreHello() override { return false; }
    };
    Services m_services;
    OwnStream m_stream;
    QTranslator m_english;
    std::vector<Desko::Models::Contact*> m_held;
    std::vector<std::pair<ClientCore::Models::ContactList*, ClientCore::Models::Contact*>> m_listed;
};

}  // namespace MemberListTest
