/*
 * Lets the activity list read and link calls and huddlets without handling null models itself. A
 * null call or huddlet gives a neutral answer: null, false, 0 or an empty string. Most reads of a
 * call also pass treeHeld, so a failed lock check gives the same neutral answer. One shared object
 * does the work, and useTreeActivityPartners installs it for a given user's models.
 */
#include "client_core/models/activity_list_partners.h"

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/message_board.h"
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {

namespace {

// The activity list calls its partners with the tree lock held.
bool treeHeld(Call* call) VN_ASSERT_CAPABILITY(modelTree) {
    return call->getUserModels()->checkLockHeld(kActivitySourcePath, __LINE__);
}

}  // namespace

void TreeActivityPartners::linkCall(Call* call, ActivityListItem* item, bool link) {
    if (!call) return;
    if (link) {
        call->addActivityListItem(item);
    } else {
        call->removeActivityListItem(item);
    }
}

void TreeActivityPartners::linkHuddlet(Huddlet* huddlet, ActivityListItem* item, bool link) {
    if (!huddlet) return;
    if (link) {
        huddlet->addActivityListItem(item);
    } else {
        huddlet->removeActivityListItem(item);
    }
}

Huddlet* TreeActivityPartners::huddletOfCall(Call* call) {
    return call && treeHeld(call) ? call->getHuddlet() : nullptr;
}

Contact* TreeActivityPartners::remoteContactOfCall(Call* call) {
    return call && treeHeld(call) ? call->getRemoteContact() : nullptr;
}

bool TreeActivityPartners::callMatchesSearch(Call* call, const char* text) {
    return call && treeHeld(call) && call->matchesSearch(text);
}

std::string TreeActivityPartners::callName(Call* call) {
    if (!call) return std::string();
    char name[ServerObjectBase::kNameSize];
    call->nameLocked(name, sizeof name);
    return name;
}

int64_t TreeActivityPartners::conferenceStartTime(Call* call) {
    return call && treeHeld(call) ? call->getConferenceStartTime() : 0;
}

bool TreeActivityPartners::huddletMatchesSearch(Huddlet* huddlet, const char* text) {
    return huddlet && text && huddlet->matchesSearch(text);
}

std::string TreeActivityPartners::huddletName(Huddlet* huddlet) {
    if (!huddlet) return std::string();
    char name[256];
    huddlet->getName(name, sizeof name);
    return name;
}

// A huddlet whose GUID is nil counts as having none: the result is false and *out stays untouched.
// Pass a null out to ask only whether a GUID exists.
bool TreeActivityPartners::huddletGuid(Huddlet* huddlet, vn_guid* out) {
    if (!huddlet || vn_guid_null(&huddlet->getGuid())) return false;
    if (out) *out = huddlet->getGuid();
    return true;
}

bool TreeActivityPartners::huddletLatestMessageTime(Huddlet* huddlet, int64_t* time) {
    MessageBoard* board = huddlet ? huddlet->getMessageBoard() : nullptr;
    if (!board) return false;
    // The timestamp is copied out while the board visits the node, so no node pointer is kept once
    // getLatestMessage returns.
    struct Latest : MessageBoard::Enumerator {
        void visit(const MessageBoard::Node* node) override { timestamp = node->timestamp; }
        int64_t timestamp = 0;
    } latest;
    if (!board->getLatestMessage(&latest)) return false;
    if (time) *time = latest.timestamp;
    return true;
}

// Built on the first call and kept until the program exits; callers share the pointer and must not
// delete it.
TreeActivityPartners* treeActivityPartners() {
    static TreeActivityPartners partners;
    return &partners;
}

void useTreeActivityPartners(UserModels* user) {
    setActivityPartners(user, treeActivityPartners());
}

}  // namespace Models
}  // namespace ClientCore
