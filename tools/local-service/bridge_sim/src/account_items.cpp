/*
 * Turns the scenario's records into the node names and item texts that a client reads its
 * conference list, huddlet list, profile and huddlet members from. The node functions build a name
 * in a local buffer, while the item functions filter the records for one user or huddlet and write
 * them through one shared helper. Both kinds return an empty string when the text does not fit, so
 * a caller has to check for that before using the result. Nothing is kept between calls; the
 * results depend on the arguments and the protocol helpers.
 */
#include "tools/local-service/bridge_sim/account_items.h"

#include "common/text_utils/text_writer.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/local-service/bridge_sim/src/text_fields.h"

namespace BridgeSim {

namespace Mc = VnManagementClientMessages;
namespace Hm = VnHuddletMessages;

namespace {

// Runs the callback on a 65536-byte buffer and copies out the used part. An overflow yields an
// empty string instead of XML cut off in the middle, so one entry too many loses the whole item,
// not just its tail.
template <typename F>
std::string composed(F&& write) {
    FixedTextBuffer<65536> b;
    write(static_cast<TextWriter&>(b));
    return b.truncated() ? std::string() : std::string(b.text(), b.usedLength());
}

// An empty list admits everybody, unlike in isMember, where a huddlet without members is shown to
// nobody.
bool listed(const std::vector<std::string>& users, const std::string& user) {
    if (users.empty()) return true;
    for (const std::string& u : users)
        if (u == user) return true;
    return false;
}

bool isMember(const ScenarioHuddlet& h, const std::string& user) {
    for (const std::string& m : h.members)
        if (m == user) return true;
    return false;
}

}  // namespace

std::string conferenceListNode() {
    char node[400];
    // A result of 400 or more means that the name and its terminator did not fit, so a shortened
    // name, which would address another node, is never returned.
    if (VnMessages::nodeName(node, sizeof node, Mc::kConferenceListNodePath) >= sizeof node)
        return std::string();
    return node;
}

std::string huddletListNode() {
    char node[400];
    if (Hm::huddletListNodeName(node, sizeof node) >= sizeof node) return std::string();
    return node;
}

std::string userProfileNode() {
    char node[400];
    if (VnMessages::nodeName(node, sizeof node, "/management/user_profile") >= sizeof node)
        return std::string();
    return node;
}

std::string huddletMembersNode(const vn_guid& huddlet) {
    char node[400];
    if (Hm::memberListNodeName(node, sizeof node, huddlet) >= sizeof node) return std::string();
    return node;
}

std::string conferenceListItem(const Scenario& scenario, const std::string& user,
                               const std::string& bridge, const std::string& pubsub) {
    return composed([&](TextWriter& w) {
        Mc::writeConferenceListStart(w, bridge.c_str());
        for (const ScenarioConference& c : scenario.conferences) {
            if (!listed(c.users, user)) continue;
            // A fresh zeroed entry for each conference keeps a longer text or a GUID of the
            // previous one from showing through.
            Mc::ConferenceListEntry e{};
            setText(e.name, c.name);
            e.configuredGuid = c.guid;
            e.instanceGuid = c.instance;
            e.type = c.type;
            e.huddletGuid = c.huddlet;
            setText(e.pubsub, pubsub);
            Mc::writeConferenceListEntry(w, e);
        }
        Mc::writeConferenceListEnd(w);
    });
}

// Lists just the huddlets that name the user as a member, which is why member can be set to true
// for every entry; a user in none of them still gets a well-formed list with no entries.
std::string huddletListItem(const Scenario& scenario, const std::string& user,
                            const std::string& bridge, const std::string& pubsub) {
    return composed([&](TextWriter& w) {
        Hm::writeHuddletListStart(w, bridge.c_str());
        for (const ScenarioHuddlet& h : scenario.huddlets) {
            if (!isMember(h, user)) continue;
            Hm::HuddletListEntry e;
            e.clear();
            setText(e.name, h.name);
            e.guid = h.guid;
            setText(e.pubsub, pubsub);
            e.member = true;
            e.permissionsPresent = true;
            e.permissions.addRemoveMembers = true;
            e.permissions.removeSelf = true;
            e.permissions.postMessages = true;
            Hm::writeHuddletListEntry(w, e);
        }
        Hm::writeHuddletListEnd(w);
    });
}

std::string userProfileItem(const Scenario& scenario, const std::string& user) {
    const ScenarioUser* u = scenario.user(user);
    Mc::UserProfile p{};
    p.hasCanCreateHuddlet = p.hasCanCreateCall = p.hasCanUseExternalDevices = p.hasCanCallPhones =
        p.hasCanChat = true;
    // A name the scenario does not know gives a null user and is treated like a regular one; a
    // guest alone is denied creating huddlets, with the has flag still set so that the denial is
    // stated.
    p.canCreateHuddlet = !(u && u->guest);
    p.canCreateCall = p.canUseExternalDevices = p.canCallPhones = p.canChat = true;
    return composed([&](TextWriter& w) { Mc::writeUserProfile(w, p); });
}

std::string huddletMembersItem(const Scenario& scenario, const ScenarioHuddlet& huddlet,
                               const std::string& domain) {
    return composed([&](TextWriter& w) {
        Hm::writeMemberListStart(w);
        for (const std::string& m : huddlet.members) {
            const ScenarioUser* u = scenario.user(m);
            Hm::HuddletMemberListEntry e{};
            setText(e.name, u && !u->display.empty() ? u->display : m);
            setText(e.jid, m + "@" + domain);
            e.member = true;
            Hm::writeMemberListEntry(w, e);
        }
        Hm::writeMemberListEnd(w);
    });
}

}  // namespace BridgeSim
