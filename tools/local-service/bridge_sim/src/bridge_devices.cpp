// The simulated service's device list: the conference participations of each
// user on the own account's devices node, the resourceQuery answers that
// describe them, the account's active call item, and resourceCancel, with
// which a client leaves.
#include <cstdio>
#include <iterator>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_layout.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace Vc = VnControlMessages;

namespace {

constexpr uint32_t kDevicePublishDelayMs = 250;

}  // namespace

void Bridge::Implementation::addDeviceRequests() {
    route<Vc::ResourceQueryRequestReader>(
        "resourceQuery", Vc::isResourceQuery, [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Vc::ResourceQueryRequestReader>("resourceQuery").getRequest(&guid))
                return malformed();
            Vc::ResourceInfo info{};
            {
                VnStdLock lock(m_sessionMutex);
                auto device = deviceOf(u.name, guid);
                if (device == m_devices.end())
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                                   "no such device of the sender");
                info.version = device->second.entry.mediaDescriptionGuid;
            }
            (void)f;
            // A media bridge names its mix and composed picture (and, while
            // someone presents, its presentation) for the participation;
            // else there is no media: the description's version and no
            // streams.
            if (m_config.answerOffer) {
                info.mainAudio.streamGuid = bridgeStreamGuid(guid, 1);
                info.mainVideo.streamGuid = bridgeStreamGuid(guid, 2);
                info.mainVideo.layouts = VnMessages::layoutBit(VnMessages::LAYOUT_ALL_EQUAL) |
                                         VnMessages::layoutBit(VnMessages::LAYOUT_SPEAKER_ONLY);
                describePresentation(guid, &info);
            }
            return result([&](TextWriter& w) { Vc::writeResourceInfo(w, info); });
        });
    route<Vc::ResourceCancelRequestReader>(
        "resourceCancel", Vc::isResourceCancel,
        [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Vc::ResourceCancelRequestReader>("resourceCancel").getRequest(&guid))
                return malformed();
            {
                VnStdLock lock(m_sessionMutex);
                auto device = deviceOf(u.name, guid);
                if (device == m_devices.end())
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                                   "no such device of the sender");
                m_devices.erase(device);
            }
            // The active call goes first, then the participation, as a
            // leaving client sees them; the conference's participant list
            // no longer lists it.
            Reply reply;
            reply.before = [this, user = u.name, f, itemId = guidText(guid)] {
                publishActiveCall(user, f, vn_guid{});
                publishDevices(user);
                retractParticipant(itemId);
            };
            return reply;
        });
}

std::map<std::string, Bridge::Implementation::Device>::iterator Bridge::Implementation::deviceOf(
    const std::string& user, const vn_guid& guid) {
    auto device = m_devices.find(guidText(guid));
    return device != m_devices.end() && device->second.user == user ? device : m_devices.end();
}

void Bridge::Implementation::joinedConference(const std::string& user, const std::string& from,
                                              const ScenarioConference& c, const vn_guid& instance,
                                              const vn_guid& participation) {
    Device device;
    device.user = user;
    device.from = from;
    Vc::ResourceListEntry& e = device.entry;
    e = Vc::ResourceListEntry{};
    e.type = Vc::RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
    Vc::ConferenceParticipationParameters& p = e.parameters.conferenceParticipation;
    p.conferenceGuid = instance;
    setText(p.pubSubServer, m_config.pubsubServer);
    p.huddletGuid = c.huddlet;
    p.callType = Vc::CALL_TYPE_INVITATION_PERSISTENT;
    p.canAudioMuteSelf = p.canVideoMuteSelf = true;
    // Everyone may mute the others (the bridge answers the requests).
    p.canAudioMuteOthers = p.canVideoMuteOthers = true;
    grantModeration(user, c, &p);
    setText(e.name, c.name);
    e.guid = participation;
    e.mediaDescriptionGuid = newGuid();
    {
        VnStdLock lock(m_sessionMutex);
        m_devices[guidText(participation)] = device;
    }
    note("device " + guidText(participation) + " of " + user + " in conference " + c.name);
    // The items travel from the user's own account, the join's answer from
    // the component: a pause lets the answer reach the client first, as it
    // does from a real service, which sets the participation up meanwhile.
    m_sender->post(kDevicePublishDelayMs, [this, user, from, participation, &c, instance] {
        publishDevices(user);
        publishActiveCall(user, from, participation);
        joinOtherDevice(user, c, instance);
    });
}

void Bridge::Implementation::addResourceDevice(const std::string& user, const std::string& from,
                                               const Mc::ResourceListEntry& resource,
                                               const vn_guid& active) {
    Device device;
    device.user = user;
    device.from = from;
    Vc::ResourceListEntry& e = device.entry;
    e = Vc::ResourceListEntry{};
    if (resource.type == Mc::RESOURCE_TYPE_RDP) {
        e.type = Vc::RESOURCE_TYPE_RDP;
        // The device list's fields are shorter than the management list's:
        // cut to fit.
        std::snprintf(e.parameters.rdp.hostname, sizeof e.parameters.rdp.hostname, "%.*s",
                      int(sizeof e.parameters.rdp.hostname - 1), resource.parameters.rdp.hostname);
        std::snprintf(e.parameters.rdp.username, sizeof e.parameters.rdp.username, "%.*s",
                      int(sizeof e.parameters.rdp.username - 1), resource.parameters.rdp.username);
        e.parameters.rdp.connected = true;
    } else {
        e.type = Vc::RESOURCE_TYPE_SIP;
        std::snprintf(e.parameters.sip.uri, sizeof e.parameters.sip.uri, "%s",
                      resource.parameters.sip.uri);
        e.parameters.sip.connected = true;
    }
    std::snprintf(e.name, sizeof e.name, "%s", resource.name);
    e.guid = active;
    // Clients describe a device by its resourceQuery answer.
    e.mediaDescriptionGuid = newGuid();
    m_devices[guidText(active)] = device;
}

void Bridge::Implementation::forgetParticipations(const std::string& user) {
    {
        VnStdLock lock(m_sessionMutex);
        for (auto d = m_devices.begin(); d != m_devices.end();)
            d = d->second.user == user ? m_devices.erase(d) : std::next(d);
    }
    publishDevices(user);
    publishActiveCall(user, m_config.component, vn_guid{});
    note("participations of " + user + " forgotten");
}

void Bridge::Implementation::publishDevices(const std::string& user) {
    std::vector<Vc::ResourceListEntry> entries;
    {
        VnStdLock lock(m_sessionMutex);
        for (const auto& d : m_devices)
            if (d.second.user == user) entries.push_back(d.second.entry);
    }
    std::string item;
    if (!compose(&item, [&](TextWriter& w) {
            Vc::writeResourcesStart(w, m_config.component.c_str());
            for (const Vc::ResourceListEntry& e : entries) Vc::writeResourceListEntry(w, e);
            Vc::writeResourcesEnd(w);
        })) {
        note("the devices item of " + user + " does not fit");
        return;
    }
    publishOwn(user, Vc::kDeviceListNodePath, item, "current", 1);
}

void Bridge::Implementation::publishActiveCall(const std::string& user, const std::string& setBy,
                                               const vn_guid& participation) {
    std::string item;
    const bool fits = compose(&item, [&](TextWriter& w) {
        w.printf("<activeCalls xmlns='");
        w.writeXmlEscaped(VnMessages::clientNamespace().text);
        w.printf("' setBy='");
        w.writeXmlEscaped(setBy.c_str());
        w.printf("'>");
        if (!vn_guid_null(&participation)) {
            w.printf("<call setBy='");
            w.writeXmlEscaped(setBy.c_str());
            w.printf("' guid='%s' />", guidText(participation).c_str());
        }
        w.printf("</activeCalls>");
    });
    if (!fits) {
        note("the active call item of " + user + " does not fit");
        return;
    }
    publishOwn(user, "/client/activeCall", item, "current", 1);
}

}  // namespace BridgeSim
