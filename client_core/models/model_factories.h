// The factory functions through which the user models make every model that
// the user interface watches. Each makes the twin of a core model (the
// program's Qt adapter, or the tests' Qt-free twin), whose reference count
// starts at 1 (the core's own reference), and answers the core model, or
// null when it cannot be made.
//
// The models do not link against the user interface: the program registers
// its factories once at start-up, before the first UserModels::create, and
// tests register a twin of their own. Every factory is called with the tree
// lock held, on the thread that makes the model.
#pragma once

#include "client_core/models/permanent_models.h"
#include "client_core/models/server_object_list.h"

namespace ClientCore {
namespace Models {

class Resource;
struct ResourceListEntryData;

struct ModelFactories {
    ServerObjectList* (*newCallList)(UserModels* user) = nullptr;
    // The resource list and the endpoint list.
    ServerObjectList* (*newResourceList)(UserModels* user) = nullptr;
    ContactList* (*newContactList)(UserModels* user, const char* name) = nullptr;
    Contact* (*newContact)(UserModels* user, const ContactCreation& creation) = nullptr;
    HuddletList* (*newHuddletList)(UserModels* user) = nullptr;
    ActivityList* (*newActivityList)(UserModels* user) = nullptr;
    // May be left null: the tree then has no local video sources.
    LocalVideoSourceList* (*newLocalVideoSourceList)(UserModels* user) = nullptr;
    LocalVideoSource* (*newLocalVideoSource)(UserModels* user,
                                             const LocalVideoSourceCreation& creation) = nullptr;
    // May be left null: no resource can then be made. entry: the resource
    // list's entry, or null for a resource the user creates.
    Resource* (*newResource)(UserModels* user, const ResourceListEntryData* entry) = nullptr;
};

// Copies the table; the last registration wins. Call before
// UserModels::create (user models keep the table they were made with).
void registerModelFactories(const ModelFactories& factories);
// The registered table, or null before any registration.
const ModelFactories* getModelFactories();

}  // namespace Models
}  // namespace ClientCore
