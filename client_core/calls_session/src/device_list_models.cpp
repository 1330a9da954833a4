#include "client_core/calls_session/device_list_models.h"

#include <cstring>

namespace ClientCore {
namespace VnControl {

namespace {

Models::DeviceParticipationData participationOf(const DeviceEntry& entry) {
    const VnControlMessages::ConferenceParticipationParameters& p =
        entry.record.parameters.conferenceParticipation;
    Models::DeviceParticipationData data;
    data.activeGuid = entry.guid;
    data.instanceGuid = p.conferenceGuid;
    data.huddletGuid = p.huddletGuid;
    data.name = entry.name;
    data.pubSubServer.assign(p.pubSubServer, strnlen(p.pubSubServer, sizeof p.pubSubServer));
    // A conference entry always carries the user's participation record.
    data.hasParticipation = true;
    data.participation = p;
    auto stream = [](const VnMediaMessages::AdvertisedMedia& media) {
        Models::MediaStreamDescriptor descriptor;
        descriptor.guid = media.streamGuid;
        descriptor.controllable = media.controlMuxIdPresent;
        descriptor.muxId = media.controlMuxId;
        descriptor.layouts = media.layouts;
        return descriptor;
    };
    data.audio = stream(entry.info.mainAudio);
    for (const VnMediaMessages::AdvertisedMedia* video :
         {&entry.info.mainVideo, &entry.info.extendedVideo}) {
        if (!vn_guid_null(&video->streamGuid)) data.video.push_back(stream(*video));
    }
    for (const VnManagementClientMessages::ConnectionListEntry& c : entry.connections)
        data.connections.push_back({c.guid, c.sinkActiveGuid, c.parameters});
    return data;
}

}  // namespace

void DeviceListModels::listFrom(const char* publisher) {
    if (m_calls) m_calls->setControlServer(publisher);
}

void DeviceListModels::entryAdded(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_CONFERENCE)
        Models::deviceParticipationAdded(m_user, participationOf(entry));
}

void DeviceListModels::entryRemoved(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_CONFERENCE)
        Models::deviceParticipationRemoved(m_user, entry.guid);
}

void DeviceListModels::entryChanged(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_CONFERENCE)
        Models::deviceParticipationChanged(m_user, participationOf(entry));
}

}  // namespace VnControl
}  // namespace ClientCore
