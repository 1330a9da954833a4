// What the connect-device panel's and the device list's tests share: the
// program's user models (real factories and adapters) with endpoints made
// as the service's resource list delivers them, the active endpoint and
// call reported back as the account's state does, permissions as a user
// profile brings them, and an account that records what the widgets send.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/server_object_list.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/tests/ui_test_support.h"

namespace EquipmentTesting {

namespace Core = ClientCore::Models;
using Desko::Models::Testing::runUntil;

inline QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_teleconferencing_equipment_tests");
}

inline vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x86d;
    return guid;
}

// The service side of the resources: what was sent, in order.
class Account : public Desko::Models::Testing::ResourceRequests {
public:
    bool sendResourceModify(const vn_guid& guid, const char* property,
                            const char* value) override {
        log.push_back("modify " + std::to_string(guid.data1) + " " + property + "=" + value);
        return true;
    }
    bool sendResourceDestroy(const vn_guid& guid) override {
        log.push_back("destroy " + std::to_string(guid.data1));
        return true;
    }
    void publishActiveEndpoint(const vn_guid* guid, bool, bool) override {
        log.push_back(guid ? "publish " + std::to_string(guid->data1) : "publish none");
    }
    std::vector<std::string> log;
};

class Collect : public Core::ServerObjectListEnumerator {
public:
    void visit(Core::ServerObject* object) override { seen.push_back(object); }
    std::vector<Core::ServerObject*> seen;
};

class EquipmentTest : public DeskoTest::UserModelsCase {
protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        UserModelsCase::SetUp();
        if (HasFatalFailure()) return;
        Core::setResourceServices(user, &account);
    }

    void TearDown() override {
        if (!user) {
            UserModelsCase::TearDown();
            return;
        }
        reportActiveEndpoint(nullptr);
        // Creates the service never answered fail now.
        for (Core::ResourceCreationHandler* handler : account.creates) handler->createFailed();
        if (m_call) {
            reportActiveCall(nullptr);
            Core::deviceParticipationRemoved(user, numbered(700));
        }
        {
            Core::TreeLock tree(*user);
            for (Core::Resource* device : m_devices) device->signalDestroy();
        }
        QCoreApplication::processEvents();
        Core::setResourceServices(user, nullptr);
        UserModelsCase::TearDown();
    }

    // The user models go (as on sign-out) before the test ends.
    void shutDown() {
        Core::setResourceServices(user, nullptr);
        Desko::Models::Testing::shutDownUserModels();
        user = nullptr;
    }

    bool listed(Core::Resource* device) {
        Collect collect;
        if (Desko::Models::ResourceList* list = Desko::Models::getEndpointList())
            list->enumerate(&collect);
        for (Core::ServerObject* object : collect.seen)
            if (object == device) return true;
        return false;
    }

    // A SIP endpoint of the resource list, numbered n (active GUID n + 100).
    Core::Resource* device(uint32_t n, const char* uri, uint32_t screens, int64_t lastUsed = 0) {
        Core::ResourceListEntryData entry = entryOf(n, uri, screens, lastUsed);
        Core::TreeLock tree(*user);
        Core::Resource* made = user->makeResource(entry);
        if (made) user->addResourceToList(made);
        tree.unlock();
        if (!made) return nullptr;
        m_devices.push_back(made);
        EXPECT_TRUE(runUntil([&] { return listed(made); }));
        return made;
    }

    static Core::ResourceListEntryData entryOf(uint32_t n, const char* uri, uint32_t screens,
                                               int64_t lastUsed) {
        Core::ResourceListEntryData entry;
        entry.configuredGuid = numbered(n);
        entry.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        entry.lastUsed = lastUsed;
        snprintf(entry.sip.uri, sizeof entry.sip.uri, "%s", uri);
        entry.sip.numScreens = screens;
        entry.activeGuids[0] = numbered(n + 100);
        entry.activeGuidCount = 1;
        return entry;
    }

    // The resource list's entry of n changed.
    void update(Core::Resource* device, uint32_t n, const char* uri, uint32_t screens,
                int64_t lastUsed) {
        Core::TreeLock tree(*user);
        device->updateFromResourceListEntry(entryOf(n, uri, screens, lastUsed));
    }

    // The account's state names endpoint (null: none) as the active one.
    void reportActiveEndpoint(Core::Resource* endpoint) {
        if (Desko::Models::getActiveEndpoint() == endpoint) return;
        Core::TreeLock tree(*user);
        user->queueEvent(Core::UserModels::Event::activeEndpointChanged(endpoint, false));
        tree.unlock();
        EXPECT_TRUE(runUntil([&] { return Desko::Models::getActiveEndpoint() == endpoint; }));
    }

    // The device list reports n's device connected.
    void connect(uint32_t n) {
        Core::deviceResourceReported(user, numbered(n + 100), true);
        QCoreApplication::processEvents();
    }

    void permit(bool externalDevices, bool phones) {
        VnManagementClientMessages::UserProfile profile{};
        profile.canCreateCall = true;
        profile.canUseExternalDevices = externalDevices;
        profile.canCallPhones = phones;
        Core::TreeLock tree(*user);
        user->queueEvent(Core::UserModels::Event::userProfileReceived(profile));
        tree.unlock();
        EXPECT_TRUE(runUntil([&] {
            VnManagementClientMessages::UserProfile now{};
            Desko::Models::getUserPermissions(&now);
            return now.canUseExternalDevices == externalDevices && now.canCallPhones == phones;
        }));
        QCoreApplication::processEvents();
    }

    // A call of the device list made the active call (null: none).
    void reportActiveCall(Core::Call* call) {
        Desko::Models::Testing::reportActiveCall(user, call);
    }

    Core::Call* activeCall() {
        m_call = Desko::Models::Testing::addDeviceCall(user, numbered(700), numbered(701));
        if (m_call) reportActiveCall(m_call);
        return m_call;
    }

    std::vector<Core::Resource*> m_devices;
    Core::Call* m_call = nullptr;
    Account account;
};

}  // namespace EquipmentTesting
