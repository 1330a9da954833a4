// The scenario's moderators: a moderator's participation may end its
// conference and add or remove participants; a moderator's other device
// (the simulator's own sign-in of the user) takes part as the user joins,
// as a second computer of the user's would: available, listed on the
// conference's participant list and among the user's call participations.
// Ending a conference (deinstantiate) ends every participation in it: the
// devices nodes lose them, the active calls are cleared and the other
// device leaves with them.
#include <iterator>
#include <set>

#include "platform/annotations/annotated_mutex.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace Vc = VnControlMessages;

namespace {

// After the device's presence: the user's clients see it online before its
// participation arrives.
constexpr uint32_t kOtherDeviceDelayMs = 250;

}  // namespace

// Sets both moderator rights, or leaves p as the caller filled it when the scenario does not make
// the user a moderator of this conference. It never clears a right.
void Bridge::Implementation::grantModeration(const std::string& user, const ScenarioConference& c,
                                             Vc::ConferenceParticipationParameters* p) {
    if (!m_scenario.moderator(user, c.guid)) return;
    p->canEndConference = true;
    p->canAddRemoveParticipants = true;
}

// Builds the participant entry and the participation item, registers both under the lock, then
// posts their publication. It does nothing unless the scenario gives this moderator another
// device.
void Bridge::Implementation::joinOtherDevice(const std::string& user, const ScenarioConference& c,
                                             const vn_guid& instance) {
    const ScenarioModerator* moderator = m_scenario.moderator(user, c.guid);
    if (!moderator || !moderator->otherDevice) return;
    Xmpp::CommonInterface* account = nullptr;
    {
        VnStdLock lock(m_sessionMutex);
        // The key is the instance alone, so an instance has at most one other device, whichever
        // moderator joined first.
        if (m_otherDevices.count(guidText(instance))) return;  // it takes part already
        auto a = m_accounts.find(user);
        if (a != m_accounts.end()) account = a->second;
    }
    char jid[322] = {};
    // A missing account counts as length 0. The buffer must also hold the terminator, so at most
    // 321 characters are accepted and a longer address is treated as no address.
    const size_t length = account ? account->getFullJid(jid, sizeof jid) : 0;
    if (length == 0 || length >= sizeof jid) {
        note("no second device of " + user + ": the user is not signed in here (--account)");
        return;
    }
    // Presence goes out now and the participation only after kOtherDeviceDelayMs. A failed send is
    // noted, but the join goes on.
    account->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    if (!account->sendPresenceStatus()) note("the second device's presence was not sent");
    const std::string full(jid, length);
    const ScenarioUser* u = m_scenario.user(user);
    Mc::ConferenceParticipantListEntry entry{};
    entry.clear();
    setText(entry.name, u && !u->display.empty() ? u->display : user);
    setText(entry.uri, "xmpp:" + bareOf(full));
    setText(entry.jid, full);
    entry.activeGuid = newGuid();
    entry.state = Mc::PARTICIPANT_STATE_CONNECTED;
    entry.encrypted = true;
    OtherDevice device;
    device.user = user;
    // The entry's own guid doubles as its item id on the participant list, while the participation
    // item gets a separate guid. Both are kept in OtherDevice because endParticipations needs them
    // to retract the items.
    device.listItem = guidText(entry.activeGuid);
    device.participationItem = guidText(newGuid());
    std::string listed, participation;
    compose(&listed,
            [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
    compose(&participation, [&](TextWriter& w) {
        w.printf("<participation jid='");
        // The device part of a full address may contain quotes or ampersands, which would break
        // the attribute unescaped.
        w.writeXmlEscaped(full.c_str());
        w.printf("' conference='%s' phone='false'><mainAudio/></participation>",
                 guidText(instance).c_str());
    });
    const std::string key = guidText(c.guid);
    {
        VnStdLock lock(m_sessionMutex);
        // removeConferenceParticipant looks ids up in m_participants, so this entry makes the
        // other device removable like other participants.
        m_participants[device.listItem] = key;
        m_otherDevices[guidText(instance)] = device;
    }
    note("other device " + full + " of " + user + " in conference " + c.name);
    // Everything is captured by value, since the locals are gone when the delayed task runs.
    m_sender->post(kOtherDeviceDelayMs, [this, key, instance, listed, participation, device] {
        publishParticipant(key, instance, listed, device.listItem);
        publishOwn(device.user, kCallParticipationPath, participation, device.participationItem,
                   kCallParticipationItems);
    });
}

// Changes the maps under the lock and remembers what to tell whom, then publishes after the lock
// is released.
void Bridge::Implementation::endParticipations(const vn_guid& instance) {
    std::set<std::string> users;
    OtherDevice other;
    bool hadOther = false;
    Xmpp::PubSubSenderInterface* participations = nullptr;
    {
        VnStdLock lock(m_sessionMutex);
        // The iterator moves on through erase's result, because the erased one is no longer valid.
        for (auto d = m_devices.begin(); d != m_devices.end();) {
            const Vc::ResourceListEntry& e = d->second.entry;
            const bool inIt = e.type == Vc::RESOURCE_TYPE_CONFERENCE_PARTICIPATION &&
                              vn_guid_equal(&e.parameters.conferenceParticipation.conferenceGuid,
                                            &instance);
            // A set, so a user with two devices in the conference is published once.
            if (inIt) users.insert(d->second.user);
            d = inIt ? m_devices.erase(d) : std::next(d);
        }
        auto found = m_otherDevices.find(guidText(instance));
        if (found != m_otherDevices.end()) {
            other = found->second;
            hadOther = true;
            m_otherDevices.erase(found);
            // operator[] yields null where the user has no such node; that case is noted below.
            participations = m_ownNodes[other.user + " " + kCallParticipationPath];
        }
    }
    for (const std::string& user : users) {
        publishActiveCall(user, m_config.component, vn_guid{});
        publishDevices(user);
    }
    if (!hadOther) return;
    retractParticipant(other.listItem);
    if (!participations || !participations->retractItem(other.participationItem.c_str(), true))
        note("the other device's participation could not be retracted");
}

// Replaces the deinstantiate act with one that calls it and then extends its reply. The act must
// already be in m_acts, or nothing is wrapped.
void Bridge::Implementation::addModeratorRequests() {
    auto found = m_acts.find("deinstantiate");
    if (found == m_acts.end()) return;
    // A copy, because the map entry is overwritten next and would otherwise call itself.
    const Act end = found->second;
    found->second = [this, end](const ScenarioUser& user, const std::string& from) {
        vn_guid instance{};
        if (!readerOf<Mc::DeinstantiateConferenceRequestReader>("deinstantiate")
                 .getRequest(&instance))
            return malformed();
        Reply reply = end(user, from);
        // A refusal, such as an unknown instance, passes through unchanged and no participation is
        // ended.
        if (reply.error) return reply;
        std::string key;
        {
            VnStdLock lock(m_sessionMutex);
            // Looked up now, because the wrapped step clears the instance and the conference could
            // not be found by it afterwards.
            key = conferenceOfInstance(instance);
        }
        std::string name = key;
        for (const ScenarioConference& c : m_scenario.conferences)
            if (guidText(c.guid) == key && !c.name.empty()) name = c.name;
        note("conference " + name + " ended by " + user.name);
        const std::function<void()> deleteNodes = reply.before;
        // Participations end first, while the participant list node still exists; the wrapped step
        // then deletes it. deleteNodes may be empty, and calling an empty std::function throws.
        reply.before = [this, deleteNodes, instance] {
            endParticipations(instance);
            if (deleteNodes) deleteNodes();
        };
        return reply;
    };
}

}  // namespace BridgeSim
