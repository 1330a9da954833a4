// The activity list's partners for a tree whose calls and huddlets are the
// models' own Call and Huddlet: each item that shows a call or a huddlet is
// entered in that model's set of items, which keeps the model alive for as
// long as the item refers to it, and the list reads names, searches and
// times from the models themselves.
//
// Stateless: one process-wide instance serves every tree. Every operation
// runs with the tree lock held (the activity list's contract).
#pragma once

#include "client_core/models/activity_list.h"

namespace ClientCore {
namespace Models {

class TreeActivityPartners : public ActivityPartners {
public:
    void linkCall(Call* call, ActivityListItem* item, bool link) override;
    void linkHuddlet(Huddlet* huddlet, ActivityListItem* item, bool link) override;
    Huddlet* huddletOfCall(Call* call) override;
    Contact* remoteContactOfCall(Call* call) override;
    bool callMatchesSearch(Call* call, const char* text) override;
    std::string callName(Call* call) override;
    int64_t conferenceStartTime(Call* call) override;
    bool huddletMatchesSearch(Huddlet* huddlet, const char* text) override;
    std::string huddletName(Huddlet* huddlet) override;
    bool huddletGuid(Huddlet* huddlet, vn_guid* out) override;
    bool huddletLatestMessageTime(Huddlet* huddlet, int64_t* time) override;
};

// The process's instance; lives as long as the process.
TreeActivityPartners* treeActivityPartners();

// Sets the tree's activity partners to the models' own (any thread).
void useTreeActivityPartners(UserModels* user);

}  // namespace Models
}  // namespace ClientCore
