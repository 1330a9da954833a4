// The Qt adapters of the server-object lists (CallList for the call list,
// ResourceList for the resource and endpoint lists); the huddlet and
// activity lists are in activity_adapters.h, the contact adapters in
// contact_adapters.h, the local video sources in local_video_source.h. Made
// by the factories (desko_models.h); signals are emitted on the GUI thread,
// one per delivered list event.
#pragma once

#include "client_core/models/permanent_models.h"
#include "client_core/models/server_object_list.h"
#include "clients/pc/models/activity_adapters.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/model_base.h"

namespace Desko {
namespace Models {

class CallList : public ModelAdapter<ClientCore::Models::ServerObjectList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ServerObjectList>::ModelAdapter;

signals:
    void signalCallAdded(ClientCore::Models::ServerObject* call);
    void signalCallRemoved(ClientCore::Models::ServerObject* call);

protected:
    void processModelEvent() override;
};

class ResourceList : public ModelAdapter<ClientCore::Models::ServerObjectList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ServerObjectList>::ModelAdapter;

signals:
    void signalResourceAdded(ClientCore::Models::ServerObject* resource);
    void signalResourceRemoved(ClientCore::Models::ServerObject* resource);

protected:
    void processModelEvent() override;
};

using LocalVideoSourceList = ModelAdapter<ClientCore::Models::LocalVideoSourceList>;

}  // namespace Models
}  // namespace Desko
