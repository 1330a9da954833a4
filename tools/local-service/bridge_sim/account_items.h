// The pubsub items the simulated service publishes, written from a scenario:
// on each user's own account (conference list, huddlet list, user profile)
// and on the pubsub component (each huddlet's member list). Each function
// returns the item's payload, or an empty text when it does not fit.
// Plain functions; callable from any thread.
#pragma once

#include <string>

#include "tools/local-service/bridge_sim/scenario.h"

namespace BridgeSim {

// Node names (empty when they do not fit): the own account's conference
// list, huddlet list and user profile; a huddlet's member list.
std::string conferenceListNode();
std::string huddletListNode();
std::string userProfileNode();
std::string huddletMembersNode(const vn_guid& huddlet);

// bridge: the list's server name; pubsub: where the conferences' and the
// huddlets' own nodes live.
std::string conferenceListItem(const Scenario& scenario, const std::string& user,
                               const std::string& bridge, const std::string& pubsub);
std::string huddletListItem(const Scenario& scenario, const std::string& user,
                            const std::string& bridge, const std::string& pubsub);
// Every permission granted, except huddlet creation for guests.
std::string userProfileItem(const Scenario& scenario, const std::string& user);
// domain: the users' domain (members are "name@domain").
std::string huddletMembersItem(const Scenario& scenario, const ScenarioHuddlet& huddlet,
                               const std::string& domain);

}  // namespace BridgeSim
