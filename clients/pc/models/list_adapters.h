// The Qt adapters of the server-object lists (CallList for the call list,
// ResourceList for the resource and endpoint lists), of the local video
// source list and of video streams; the huddlet and
// activity lists are in activity_adapters.h, the contact adapters in
// contact_adapters.h, the local video sources in local_video_source.h. Made
// by the factories (desko_models.h); signals are emitted on the GUI thread,
// one per delivered list event.
#pragma once

#include "client_core/models/permanent_models.h"
#include "client_core/models/server_object_list.h"
#include "client_core/models/video_stream.h"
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

// The screens and windows the user can share. The model inserts a source
// when its added event pops and takes it out when its removed event pops, so
// a slot sees the list with or without it; a removed source is still alive
// while signalSourceRemoved runs (it goes with the release that follows).
class LocalVideoSourceList : public ModelAdapter<ClientCore::Models::LocalVideoSourceList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::LocalVideoSourceList>::ModelAdapter;

signals:
    void signalSourceAdded(Desko::Models::LocalVideoSource* source);
    void signalSourceRemoved(Desko::Models::LocalVideoSource* source);

protected:
    void processModelEvent() override;
};

// One video stream of a call or a resource: the display windows watch which
// layouts it offers.
class VideoStream : public ModelAdapter<ClientCore::Models::VideoStream> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::VideoStream>::ModelAdapter;

signals:
    void signalLayoutsChanged(uint32_t layouts, uint32_t oldLayouts);

protected:
    void processModelEvent() override;
};

// The video stream factory (tree lock held, the owner's thread): the stream
// as part of its adapter, moved to the GUI thread; null when it cannot be
// made. activeGuid may be null.
ClientCore::Models::VideoStream* newVideoStream(
    ClientCore::Models::UserModels* user, ClientCore::Models::ServerObject* owner,
    const vn_guid* activeGuid, const ClientCore::Models::MediaStreamDescriptor& stream);

}  // namespace Models
}  // namespace Desko
