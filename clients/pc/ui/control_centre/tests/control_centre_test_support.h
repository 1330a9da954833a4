// The control centre tests' stage: one QApplication on the offscreen
// platform and, in English (DeskoTest::UserModelsCase), the program's user
// models with a call this account takes part in through the device list,
// its participant list fed as the conference's list feeds it and its
// information as the conference's node reports it.
#pragma once

// Included before every Qt header: the model fakes name a member "signals",
// which Qt's keyword macro would rename.
// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/tests/participant_test_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <functional>
#include <thread>

#include "client_core/models/call.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/tests/ui_test_support.h"

namespace DeskoControlCentreTest {

namespace Core = ClientCore::Models;
using Desko::Models::Testing::runUntil;
using Entry = Core::Testing::TestEntry;

inline QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_control_centre_tests");
}

class CallCase : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        UserModelsCase::SetUp();
        if (HasFatalFailure()) return;
        Core::setCallServices(user, &requests);
        device.activeGuid = numbered(kCall);
        device.instanceGuid = numbered(kCall + 1);
        device.pubSubServer = "pubsub.example.test";
        // The participation asks for the encryption status to be shown.
        device.hasParticipation = true;
        device.participation.showEncryption = true;
        std::thread([&] { Core::deviceParticipationAdded(user, device); }).join();
        Core::Call* made = Desko::Models::Testing::awaitCall(user, device.activeGuid);
        ASSERT_NE(made, nullptr);
        call = Desko::Models::callAdapter(made);
        call->reference(this, __FILE__, __LINE__);
        ASSERT_NE(participantList(), nullptr);
    }

    void TearDown() override {
        if (call) {
            std::thread([&] { Core::deviceParticipationRemoved(user, numbered(kCall)); }).join();
            EXPECT_TRUE(runUntil([&] { return core()->getState() == Core::CALL_STATE_ENDED; }));
            Desko::Models::Testing::endCall(core(), this);
            call = nullptr;
        }
        if (user) Core::setCallServices(user, nullptr);
        UserModelsCase::TearDown();
    }

    Core::Call* core() const { return dynamic_cast<Core::Call*>(call); }
    Desko::Models::ParticipantList* participantList() const {
        return dynamic_cast<Desko::Models::ParticipantList*>(core()->getParticipantList());
    }

    // The device list reports the participation changed by change; true
    // once the call shows it (taken).
    bool changeParticipation(
        const std::function<void(VnControlMessages::ConferenceParticipationParameters&)>& change,
        const std::function<bool()>& taken) {
        change(device.participation);
        std::thread([&] { Core::deviceParticipationChanged(user, device); }).join();
        return runUntil(taken);
    }

    // The conference's node reports info; true once the adapter has said so.
    bool report(const VnManagementClientMessages::ConferenceInfo& info) {
        QSignalSpy changed(call, &Desko::Models::Call::signalInfoChanged);
        core()->conferenceInfoReceived(info);
        return runUntil([&] { return changed.count() > 0; });
    }

    // The conference's list reports entry as listed, changed or gone; true
    // once the model has popped it.
    bool listed(const Entry& entry) { return fed(&Core::ParticipantList::entryAdded, entry); }
    bool changed(const Entry& entry) { return fed(&Core::ParticipantList::entryChanged, entry); }
    bool gone(const Entry& entry) { return fed(&Core::ParticipantList::entryRemoved, entry); }

    Desko::Models::CallParticipation* participant(uint32_t n) const {
        Core::TreeLock tree(*user);
        return Desko::Models::participationAdapter(
            participantList()->findParticipantByGuid(Core::Testing::participantGuid(n)));
    }

    static vn_guid numbered(uint32_t n) {
        vn_guid guid{};
        guid.data1 = n;
        guid.data2 = 0x89c;
        return guid;
    }

    static constexpr uint32_t kCall = 890;
    Core::DeviceParticipationData device;  // as the device list reports the call
    Core::Testing::ParticipantsOnlyCallServices requests;
    Desko::Models::Call* call = nullptr;

private:
    bool fed(void (Core::ParticipantList::*report)(
                 const ClientCore::VnControl::ParticipantListEntryInterface*),
             const Entry& entry) {
        (participantList()->*report)(&entry);
        return runUntil([&] {
            Core::TreeLock tree(*user);
            return participantList()->pendingEventCount() == 0;
        });
    }
};

}  // namespace DeskoControlCentreTest
