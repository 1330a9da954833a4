// UserModels: the registries by kind, the finders over them and the lists
// the server objects go on.
#include <algorithm>
#include <cstdarg>

#include "client_core/models/user_models.h"
#include "common/logging/logging_interface.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {

// Maps a registry kind to the member set itself, not a copy, so an insert through the pointer
// changes the registry. A value outside the three cases gives null, which the callers below test
// before use.
std::set<ServerObject*>* UserModels::registryOf(REGISTRY registry) {
    switch (registry) {
        case REGISTRY_CALLS:
            return &m_calls;
        case REGISTRY_RESOURCES:
            return &m_resources;
        case REGISTRY_ENDPOINTS:
            return &m_endpoints;
    }
    return nullptr;
}

// The set keeps one entry however often the same object is registered. An unknown kind is ignored
// without a log line.
void UserModels::registerServerObject(ServerObject* object, REGISTRY registry) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return;
    if (std::set<ServerObject*>* set = registryOf(registry)) set->insert(object);
}

// Unlike registration, this carries on when the lock check fails, because a pointer left behind
// would still be handed out by the finders. It takes no kind, so it erases from all three sets;
// erasing an absent object does nothing.
void UserModels::unregisterServerObject(ServerObject* object) {
    checkLockHeld(kModelsSourcePath, __LINE__);
    m_calls.erase(object);
    m_resources.erase(object);
    m_endpoints.erase(object);
    // An active or viewed object that goes is none from then on.
    if (m_activeCall == object) m_activeCall = nullptr;
    if (m_activeEndpoint == object) m_activeEndpoint = nullptr;
    if (m_viewedResource == object) m_viewedResource = nullptr;
    // std::remove shifts the other pointers forward in their order and erase cuts the tail, so
    // repeated entries go too: A, X, B, X becomes A, B.
    m_connectionsToFlush.erase(
        std::remove(m_connectionsToFlush.begin(), m_connectionsToFlush.end(), object),
        m_connectionsToFlush.end());
}

// A second huddlet under the same GUID replaces the first, which findHuddlet then no longer
// returns for it.
void UserModels::registerHuddlet(const vn_guid& guid, Model* huddlet) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return;
    m_huddlets[guid] = huddlet;
}

void UserModels::unregisterHuddlet(Model* huddlet) {
    checkLockHeld(kModelsSourcePath, __LINE__);
    // The map is keyed by GUID but the search is by model, so the whole map is walked and a model
    // stored under two GUIDs loses both. Erasing yields the next iterator, hence no increment in
    // the loop header.
    for (auto it = m_huddlets.begin(); it != m_huddlets.end();) {
        it = it->second == huddlet ? m_huddlets.erase(it) : std::next(it);
    }
}

// Returns a snapshot, so the caller can go on iterating while objects are registered or
// unregistered. The pointers are not owned, and an unknown kind gives an empty vector.
std::vector<ServerObject*> UserModels::registeredObjects(REGISTRY registry) {
    std::set<ServerObject*>* objects = registryOf(registry);
    if (!objects) return {};
    return std::vector<ServerObject*>(objects->begin(), objects->end());
}

// Asks each object in turn. Null can mean no match, an unknown kind or a failed lock check.
ServerObject* UserModels::findByActiveGuid(const vn_guid& guid, REGISTRY registry) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    std::set<ServerObject*>* set = registryOf(registry);
    if (!set) return nullptr;
    for (ServerObject* object : *set) {
        if (object->holdsActiveGuid(guid)) return object;
    }
    return nullptr;
}

ServerObject* UserModels::findByConfiguredGuid(const vn_guid& guid, REGISTRY registry) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    std::set<ServerObject*>* set = registryOf(registry);
    if (!set) return nullptr;
    for (ServerObject* object : *set) {
        const vn_guid* configured = object->getConfiguredGuid();
        // An object without a configured GUID returns null here and so matches nothing, not even
        // an all-zero GUID.
        if (configured && *configured == guid) return object;
    }
    return nullptr;
}

ServerObject* UserModels::findCallByInstanceGuid(const vn_guid& guid) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    for (ServerObject* call : m_calls) {
        const vn_guid* instance = call->getInstanceGuid();
        if (instance && *instance == guid) return call;
    }
    return nullptr;
}

ServerObject* UserModels::findServerObjectByActiveGuid(const vn_guid& guid) {
    // The order decides when objects in several registries hold the GUID: calls win over
    // endpoints, endpoints over resources. The lock check happens inside findByActiveGuid.
    for (REGISTRY registry : {REGISTRY_CALLS, REGISTRY_ENDPOINTS, REGISTRY_RESOURCES}) {
        if (ServerObject* object = findByActiveGuid(guid, registry)) return object;
    }
    return nullptr;
}

Model* UserModels::findHuddlet(const vn_guid& guid) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    // Uses find, since operator[] would insert a null entry for an unknown GUID.
    auto it = m_huddlets.find(guid);
    return it == m_huddlets.end() ? nullptr : it->second;
}

void UserModels::addCallToList(ServerObject* call) {
    if (m_callList) m_callList->add(call);
}

// Null covers two cases: an unknown kind, which is logged, and a known kind whose list does not
// exist, which is not.
ServerObjectList* UserModels::listOfResource(ServerObject* resource) {
    switch (resource->getResourceKind()) {
        case ServerObject::RESOURCE_KIND_SIP_ENDPOINT:
            return m_endpointList;
        case ServerObject::RESOURCE_KIND_RDP:
            return m_resourceList;
    }
    logRefusedInput("Resource %p of unknown kind %u kept off the lists\n",
                    static_cast<void*>(resource), resource->getResourceKind());
    return nullptr;
}

bool UserModels::addResourceToList(ServerObject* resource) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return false;
    ServerObjectList* list = listOfResource(resource);
    if (!list) return false;
    list->add(resource);
    return true;
}

// True means the resource either keeps its place because it still has a GUID or was taken off its
// list. False means the lock was not held or there is no list for it.
bool UserModels::dropUnlistedResource(ServerObject* resource) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return false;
    if (resource->getConfiguredGuid() || resource->hasActiveGuid()) return true;
    ServerObjectList* list = listOfResource(resource);
    if (!list) {
        // Its list has gone with the sign-out (or it never had one): nothing
        // holds it any more.
        resource->setOnList(false);
        // Runs after the flag is cleared, so the check sees the resource as off the list.
        resource->checkDestroy();
        return false;
    }
    list->remove(resource);
    return true;
}

void UserModels::logRefusedInput(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_modelLog) {
        // The finished text goes through "%s", so a percent sign inside it is not read as a format
        // again.
        m_modelLog->warning("%s", text);
    } else {
        vn_stdout_printf("%s", text);
    }
}

}  // namespace Models
}  // namespace ClientCore
