// The participant list tests' stage: one QApplication on the offscreen
// platform and, in English (DeskoTest::UserModelsCase), the program's user
// models with one call's participant list (the program's adapters) fed as
// the conference's list feeds it.
#pragma once

// Included before every Qt header: the model fakes name a member "signals",
// which Qt's keyword macro would rename.
// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/tests/participant_test_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>
#include <vector>

#include "client_core/models/call.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/tests/ui_test_support.h"

namespace ClientCore {
namespace Models {
class Huddlet;
}
}  // namespace ClientCore

namespace Desko {
namespace Ui {
class CallView;
}
}  // namespace Desko

namespace DeskoParticipantListTest {

QApplication* application();
// Runs the GUI loop until done answers true or limitMs have gone.
bool runUntil(const std::function<bool()>& done, int limitMs = 10000);

// A participant-list entry whose audio may be reported bad.
class Entry : public ClientCore::Models::Testing::TestEntry {
public:
    Entry(uint32_t n, const char* participantName, int32_t entryState = STATE_CONNECTED)
        : TestEntry(n, entryState) {
        name = participantName;
    }
    bool isAudioBad() const override { return badAudio; }
    bool badAudio = false;
};

// A call that counts the removals its participations ask for.
class Call : public ClientCore::Models::Testing::RecordingCall {
public:
    void removeParticipant(ClientCore::Models::CallParticipation* p) override {
        removed.push_back(p);
    }
    std::vector<ClientCore::Models::CallParticipation*> removed;
};

class ParticipantListTest : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // The conference's list reports entry as listed, changed or gone.
    void listed(const Entry& entry) { core()->entryAdded(&entry); }
    void changed(const Entry& entry) { core()->entryChanged(&entry); }
    void gone(const Entry& entry) { core()->entryRemoved(&entry); }
    // This user invited a contact with an XMPP address; the invitation's
    // participation GUID is that of entry n.
    Desko::Models::CallParticipation* invite(uint32_t n, const char* address);
    // Whether the model has popped every event so far.
    bool settled();

    ClientCore::Models::ParticipantList* core() const { return model; }

    Call call;
    ClientCore::Models::Testing::RecordingParticipantServices services;
    Desko::Models::ParticipantList* model = nullptr;
};

using CallRequests = ClientCore::Models::Testing::ParticipantsOnlyCallServices;

// A call this account takes part in through the device list, shown by a
// call view that the rows and lines find as the main window's.
class ListUnderCallViewTest : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // The huddlet list lists huddlet n (on another thread, as the service's
    // list reports it); null if it was not made.
    ClientCore::Models::Huddlet* listHuddlet(uint32_t n);
    // The huddlet's member list reports a member with this XMPP address.
    void listMember(ClientCore::Models::Huddlet* huddlet, const char* jid);
    // The device list names huddlet as the call's (null: none); true once
    // the call belongs to it.
    bool placeCallIn(ClientCore::Models::Huddlet* huddlet);

    ClientCore::Models::Call* core() const { return dynamic_cast<ClientCore::Models::Call*>(call); }
    Desko::Models::ParticipantList* participantList() const {
        return dynamic_cast<Desko::Models::ParticipantList*>(core()->getParticipantList());
    }

    CallRequests requests;
    Desko::Models::Call* call = nullptr;
    std::unique_ptr<Desko::Ui::CallView> view;
    std::vector<uint32_t> listedHuddlets;  // taken off the list at the end
};

}  // namespace DeskoParticipantListTest
