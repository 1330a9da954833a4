/*
 * Copies a resource's next core event into a plain record, leaving the record untouched and
 * answering false when none is queued, and creates resource models, giving null when memory runs
 * out.
 */
#include "clients/pc/models/resource_model.h"

#include <new>

#include "clients/pc/models/call_model.h"

namespace Desko {
namespace Models {

bool ResourceCore::nextEventRecord(ServerObjectEventRecord* out) {
    std::unique_ptr<ClientCore::Models::ServerObjectEvent> event = nextEvent();
    if (!event) return false;
    fillServerObjectRecord(*event, out);
    return true;
}

ClientCore::Models::Resource* newResource(ClientCore::Models::UserModels* user,
                                          const ClientCore::Models::ResourceListEntryData* entry) {
    return new (std::nothrow) ResourceModel(user, entry);
}

}  // namespace Models
}  // namespace Desko
