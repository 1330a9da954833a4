// The simulated service's invitations: a scenario invitation rings on the
// invited user's devices node at the user's first hello (a participation
// that rings and names its inviter), the client's resourceRinging is
// logged, and its resourceIgnore is logged and takes the participation away.
#include "platform/annotations/annotated_mutex.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace Vc = VnControlMessages;

namespace {

constexpr uint32_t kInvitationDelayMs = 250;  // after the hello's answer

}  // namespace

// Both handlers fetch the parsed GUID from the reader looked up under the request's own name, so
// the name given to route and the one given to readerOf have to agree.
void Bridge::Implementation::addInvitationRequests() {
    route<Vc::ResourceRingingReader>(
        "resourceRinging", Vc::isResourceRinging,
        [this](const ScenarioUser& u, const std::string&) {
            vn_guid guid{};
            if (!readerOf<Vc::ResourceRingingReader>("resourceRinging").getRequest(&guid))
                return malformed();
            note("resourceRinging " + guidText(guid) + " from " + u.name);
            return Reply{};
        });
    route<Vc::ResourceIgnoreReader>(
        "resourceIgnore", Vc::isResourceIgnore, [this](const ScenarioUser& u, const std::string&) {
            vn_guid guid{};
            if (!readerOf<Vc::ResourceIgnoreReader>("resourceIgnore").getRequest(&guid))
                return malformed();
            {
                // One lock spans the lookup and the erase, so the iterator cannot go stale between
                // them. It is released before the note and the reply.
                VnStdLock lock(m_sessionMutex);
                auto device = deviceOf(u.name, guid);
                if (device == m_devices.end())
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                                   "no such device of the sender");
                m_devices.erase(device);
            }
            note("resourceIgnore " + guidText(guid) + " from " + u.name);
            Reply reply;
            // The changed list goes out through reply.before and not from here. The name is
            // captured by copy because u is only a reference parameter.
            reply.before = [this, user = u.name] { publishDevices(user); };
            return reply;
        });
}

// Builds a ringing device for each scenario invitation addressed to the user and stores it in
// m_devices, with one publish at the end for all of them. The index i identifies an invitation in
// m_invitationsRung, so a repeated call adds nothing for those already rung.
void Bridge::Implementation::ringInvitations(const std::string& user, const std::string& from) {
    bool rung = false;
    for (size_t i = 0; i < m_scenario.invitations.size(); ++i) {
        const ScenarioInvitation& invitation = m_scenario.invitations[i];
        // Stays null when the scenario has no conference with that GUID, and the invitation is
        // then skipped.
        const ScenarioConference* conference = nullptr;
        for (const ScenarioConference& c : m_scenario.conferences)
            if (vn_guid_equal(&c.guid, &invitation.conference)) conference = &c;
        if (invitation.user != user || !conference) continue;
        Device device;
        device.user = user;
        device.from = from;
        Vc::ResourceListEntry& e = device.entry;
        e = Vc::ResourceListEntry{};
        e.type = Vc::RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
        Vc::ConferenceParticipationParameters& p = e.parameters.conferenceParticipation;
        setText(p.pubSubServer, m_config.pubsubServer);
        setText(p.inviterName, invitation.inviter);
        p.ringing = true;
        p.callType = invitation.persistent ? Vc::CALL_TYPE_INVITATION_PERSISTENT
                                           : Vc::CALL_TYPE_INVITATION_TRANSIENT;
        p.huddletGuid = conference->huddlet;
        p.canAudioMuteSelf = p.canVideoMuteSelf = true;
        setText(e.name, conference->name);
        e.guid = newGuid();
        e.mediaDescriptionGuid = newGuid();
        {
            VnStdLock lock(m_sessionMutex);
            // The test and the mark are one step under the lock, so two calls cannot both ring the
            // same invitation. When i is already in the set, the device built above is dropped.
            if (!m_invitationsRung.insert(i).second) continue;
            // The conference runs from the invitation on.
            Conference& running = m_conferences[guidText(conference->guid)];
            // Only the first invitation to a conference without an instance draws a GUID; a second
            // invitee gets the same one and so joins the same running conference.
            if (vn_guid_null(&running.instance)) running.instance = newGuid();
            p.conferenceGuid = running.instance;
            // This stores a copy, and p refers into the local device, so conferenceGuid has to be
            // set before this line.
            m_devices[guidText(e.guid)] = device;
        }
        note("invitation " + guidText(e.guid) + " of " + user + " to " + conference->name +
             " from " + invitation.inviter);
        rung = true;
    }
    if (rung) m_sender->post(kInvitationDelayMs, [this, user] { publishDevices(user); });
}

}  // namespace BridgeSim
