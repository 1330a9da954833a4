/*
 * Translates device list entries into calls on the models. A conference entry becomes
 * participation data, while SIP and RDP entries become resources that are connected or not; other
 * kinds are dropped. The GUIDs handed to the models are remembered in two lists under m_mutex, so
 * that forgetAll can withdraw them without the entries. The lock covers only those lists and is
 * released before the models are called.
 */
#include "client_core/calls_session/device_list_models.h"

#include <algorithm>
#include <cstring>

#include "client_core/models/resource.h"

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
    // The text is read up to its terminator or the end of the array, so a field filled completely
    // without a terminator is not overrun.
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
        // A null stream GUID means there is no such stream, so video gets zero to two descriptors,
        // main before extended. Audio is filled in without this test.
        if (!vn_guid_null(&video->streamGuid)) data.video.push_back(stream(*video));
    }
    for (const VnManagementClientMessages::ConnectionListEntry& c : entry.connections)
        data.connections.push_back({c.guid, c.sinkActiveGuid, c.parameters});
    return data;
}

// An endpoint's or desktop's entry says whether it is connected.
bool resourceConnected(const DeviceEntry& entry) {
    // Whatever is not RDP is read from the SIP parameters, so callers check for these two kinds
    // first.
    return entry.kind == DeviceEntry::KIND_RDP ? entry.record.parameters.rdp.connected
                                               : entry.record.parameters.sip.connected;
}

}  // namespace

void DeviceListModels::listFrom(const char* publisher) {
    if (m_calls) m_calls->setControlServer(publisher);
}

void DeviceListModels::entryAdded(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_SIP || entry.kind == DeviceEntry::KIND_RDP) {
        {
            VnStdLock hold(m_mutex);
            // An entry added twice keeps one GUID here, yet its state is still reported again
            // below.
            if (std::find(m_resources.begin(), m_resources.end(), entry.guid) == m_resources.end())
                m_resources.push_back(entry.guid);
        }
        Models::deviceResourceReported(m_user, entry.guid, resourceConnected(entry));
        return;
    }
    if (entry.kind != DeviceEntry::KIND_CONFERENCE) return;
    {
        VnStdLock hold(m_mutex);
        if (std::find(m_reported.begin(), m_reported.end(), entry.guid) == m_reported.end())
            m_reported.push_back(entry.guid);
    }
    const Models::DeviceParticipationData data = participationOf(entry);
    Models::deviceParticipationAdded(m_user, data);
    // The pointer is loaded once, so the null test and the call use the same value. Held
    // participations are reported only after the models were given the participation.
    if (ClientStateModels* state = m_state.load())
        state->reportHeldParticipations(data.activeGuid, data.instanceGuid);
}

void DeviceListModels::entryRemoved(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_SIP || entry.kind == DeviceEntry::KIND_RDP) {
        {
            VnStdLock hold(m_mutex);
            m_resources.erase(std::remove(m_resources.begin(), m_resources.end(), entry.guid),
                              m_resources.end());
        }
        Models::deviceResourceRemoved(m_user, entry.guid);
        return;
    }
    if (entry.kind != DeviceEntry::KIND_CONFERENCE) return;
    {
        VnStdLock hold(m_mutex);
        m_reported.erase(std::remove(m_reported.begin(), m_reported.end(), entry.guid),
                         m_reported.end());
    }
    Models::deviceParticipationRemoved(m_user, entry.guid);
}

void DeviceListModels::forgetAll() {
    std::vector<vn_guid> reported, resources;
    {
        VnStdLock hold(m_mutex);
        // Swapping empties the members, so a second call reports nothing. Two conferences and one
        // desktop give two participation removals, then one resource removal.
        reported.swap(m_reported);
        resources.swap(m_resources);
    }
    for (const vn_guid& guid : reported) Models::deviceParticipationRemoved(m_user, guid);
    for (const vn_guid& guid : resources) Models::deviceResourceRemoved(m_user, guid);
}

// Records no GUID: forgetAll covers an entry through the one entryAdded stored.
void DeviceListModels::entryChanged(const DeviceEntry& entry) {
    if (entry.kind == DeviceEntry::KIND_SIP || entry.kind == DeviceEntry::KIND_RDP)
        Models::deviceResourceReported(m_user, entry.guid, resourceConnected(entry));
    if (entry.kind == DeviceEntry::KIND_CONFERENCE)
        Models::deviceParticipationChanged(m_user, participationOf(entry));
}

}  // namespace VnControl
}  // namespace ClientCore
