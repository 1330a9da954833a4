// The program's resources (SIP endpoints and RDP desktops): the core
// resource model joined to its Qt half (ResourceAdapter), made by the
// resource factory that registerFactories installs.
//
// Threads: made under the tree lock on any writer thread; nextEventRecord on
// the GUI thread only.
#pragma once

#include "client_core/models/resource.h"
#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Models {

class ResourceCore : public ClientCore::Models::Resource {
public:
    using ClientCore::Models::Resource::Resource;

    // GUI thread: pops and applies one event (the core takes the tree lock
    // itself); false when nothing was left to deliver.
    bool nextEventRecord(ServerObjectEventRecord* out);
};

using ResourceModel = ResourceAdapter<ResourceCore>;

// The resource factory (tree lock held): null when the resource cannot be
// made.
ClientCore::Models::Resource* newResource(ClientCore::Models::UserModels* user,
                                          const ClientCore::Models::ResourceListEntryData* entry);

}  // namespace Models
}  // namespace Desko
