// UserModels: the account's conference, resource and recent-call lists.
#include "client_core/models/user_models_server_lists.h"

#include <cstring>
#include <string>

#include "client_core/models/call.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/resource.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {
namespace {

// Prints only when the publisher's name differs from the management server; a missing name counts
// as different and is shown as empty. The format has to take two strings, publisher first.
void noteOtherPublisher(UserModels* user, const char* format, const char* name) {
    char management[UserModels::kServerTextSize];
    user->getManagementServer(management, sizeof management);
    if (!name || strcmp(name, management) != 0)
        vn_stdout_printf(format, name ? name : "", management);
}

// Runs a getter that fills a character buffer of N bytes and returns the result as a string.
template <size_t N, typename Getter>
std::string text(Getter get) {
    // Zeroed first, so a getter that writes nothing yields an empty string.
    char buffer[N] = {};
    get(buffer, sizeof buffer);
    // strnlen stops at the buffer's end, so text that fills all N bytes without a terminator is
    // not read past it.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// False for an entry without a configured GUID.
bool conferenceData(const VnControl::ConferenceListEntryInterface& entry,
                    ConferenceEntryData* out) {
    if (!entry.getConfiguredGuid(&out->configuredGuid)) return false;
    // The instance and huddlet GUIDs are optional. A missing one is set to zero explicitly, so
    // nothing a failed getter may have written stays in the result.
    if (!entry.getInstanceGuid(&out->instanceGuid)) out->instanceGuid = vn_guid{};
    if (!entry.getHuddletGuid(&out->huddletGuid)) out->huddletGuid = vn_guid{};
    out->name = text<256>([&](char* b, size_t n) { entry.getName(b, n); });
    out->pubSubServer = text<256>([&](char* b, size_t n) { entry.getPubsubServer(b, n); });
    return true;
}

// Only RDP entries are looked up among the resources; every other kind, an unknown one included,
// is looked up among the endpoints.
UserModels::REGISTRY registryOf(const ResourceListEntryData& data) {
    return data.kind == ServerObject::RESOURCE_KIND_RDP ? UserModels::REGISTRY_RESOURCES
                                                        : UserModels::REGISTRY_ENDPOINTS;
}

}  // namespace

void UserModels::setConferenceListReceived() {
    TreeLock tree(*this);
    m_conferenceListReceived = true;
}

// Only creates the model; the caller puts it on a list. Null comes back when the lock is not held,
// no factory is set or models may not be created now, so the result has to be checked.
Resource* UserModels::makeResource(const ResourceListEntryData& entry) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    if (!m_factories.newResource || !mayCreateModels()) return nullptr;
    return m_factories.newResource(this, &entry);
}

// --- conferences ---------------------------------------------------------------------

void ConferenceListModels::listFrom(const char* name) {
    noteOtherPublisher(m_user, "Conference list from %s; management server at %s\n", name);
    m_user->setConferenceListReceived();
}

void ConferenceListModels::entryAdded(VnControl::ConferenceListEntryInterface* entry) {
    ConferenceEntryData data;
    if (!entry || !conferenceData(*entry, &data)) {
        m_user->logRefusedInput("Conference entry without a configured GUID dropped\n");
        return;
    }
    // The conference is handled first, outside the lock taken below; only then are the recent
    // calls told that its GUID has arrived.
    conferenceEntryAdded(m_user, data);
    TreeLock tree(*m_user);
    recentCallConferenceArrived(m_user, data.configuredGuid);
}

// Needs nothing but the configured GUID. An entry without one is ignored silently, whereas
// entryAdded logs it.
void ConferenceListModels::entryRemoved(VnControl::ConferenceListEntryInterface* entry) {
    vn_guid configured{};
    if (entry && entry->getConfiguredGuid(&configured)) conferenceEntryRemoved(m_user, configured);
}

// Passes on the complete entry, not a difference, so an optional GUID that has gone missing
// arrives as zero.
void ConferenceListModels::entryChanged(VnControl::ConferenceListEntryInterface* entry) {
    ConferenceEntryData data;
    if (entry && conferenceData(*entry, &data)) conferenceEntryChanged(m_user, data);
}

// --- resources ---------------------------------------------------------------------

void ResourceListModels::listFrom(const char* name) {
    noteOtherPublisher(m_user, "Resource list from %s; management server at %s\n", name);
}

void ResourceListModels::entryAdded(VnControl::ResourceListEntryInterface* entry) {
    if (!entry) return;
    const ResourceListEntryData data = readResourceListEntry(*entry);
    // Later changes and removals find a resource by this GUID alone, so one added without it could
    // not be reached again.
    if (vn_guid_null(&data.configuredGuid)) {
        m_user->logRefusedInput("Resource list entry without a configured GUID dropped\n");
        return;
    }
    TreeLock tree(*m_user);
    // The work captures data by reference, so it has to run before this method returns.
    m_user->whenConstructed([&]() VN_REQUIRES(modelTree) {
        auto* resource = dynamic_cast<Resource*>(
            m_user->findByConfiguredGuid(data.configuredGuid, registryOf(data)));
        // An entry for a GUID that is already registered updates the existing model, so a repeated
        // add makes no second one.
        if (resource) {
            resource->updateFromResourceListEntry(data);
            return;
        }
        resource = m_user->makeResource(data);
        if (resource) m_user->addResourceToList(resource);
    });
}

void ResourceListModels::entryRemoved(VnControl::ResourceListEntryInterface* entry) {
    vn_guid configured{};
    if (!entry || !entry->getConfiguredGuid(&configured)) return;
    TreeLock tree(*m_user);
    ServerObject* found = nullptr;
    // The kind is not read on removal, so both registries are searched. Once one search has a hit,
    // the other is skipped.
    for (UserModels::REGISTRY registry :
         {UserModels::REGISTRY_ENDPOINTS, UserModels::REGISTRY_RESOURCES}) {
        if (!found) found = m_user->findByConfiguredGuid(configured, registry);
    }
    if (auto* resource = dynamic_cast<Resource*>(found)) {
        // Has to come before dropUnlistedResource, which leaves a resource with a configured GUID
        // on its list.
        resource->setConfiguredGuid(nullptr);
        resource->setManagementListGuids(nullptr, 0);
        // A resource that still holds an active GUID stays listed after its configured entry is
        // gone.
        if (!resource->hasActiveGuid()) m_user->dropUnlistedResource(resource);
        resource->queueStateEvaluation();
    }
}

void ResourceListModels::entryChanged(VnControl::ResourceListEntryInterface* entry) {
    if (!entry) return;
    const ResourceListEntryData data = readResourceListEntry(*entry);
    TreeLock tree(*m_user);
    // A null GUID skips the lookup and ends in the same log line as an unknown resource.
    auto* resource = vn_guid_null(&data.configuredGuid)
                         ? nullptr
                         : dynamic_cast<Resource*>(
                               m_user->findByConfiguredGuid(data.configuredGuid, registryOf(data)));
    if (resource) {
        resource->updateFromResourceListEntry(data);
    } else {
        m_user->logRefusedInput("Change of unknown resource dropped\n");
    }
}

// --- recent calls ----------------------------------------------------------------------

void RecentListModels::recentCallReceived(
    const char* itemId, const VnManagementClientMessages::RecentInvitation& call) {
    if (!itemId) return;
    TreeLock tree(*m_user);
    // The Models:: prefix selects the free function; the bare name would find this method itself.
    m_user->whenConstructed([&] { Models::recentCallReceived(m_user, itemId, call); });
}

}  // namespace Models
}  // namespace ClientCore
