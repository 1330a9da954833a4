// The huddlet list's reports applied to one tree of user models.
#pragma once

// First: the list's header names the stream's namespace as the session
// layer's headers see it.
#include "client_core/session_api/huddlet_list_interface.h"
//
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {

// The huddlet list's reports applied to one tree: a listed huddlet is found
// by its GUID or made through the huddlet factory, registered and put on
// the huddlet list; a removed one leaves the list (it stays registered until
// it goes). A change for a huddlet the tree does not hold is logged and
// dropped. Threads: the list's (normally the XMPP receive thread); each
// report takes the tree lock, and those that make huddlets wait for the end
// of construction. The user models outlive it.
class HuddletListModels : public VnControl::HuddletListEventHandler {
public:
    explicit HuddletListModels(UserModels* user) : m_user(user) {}
    void listFrom(const char* name) override;
    void entryAdded(VnControl::HuddletListEntryInterface* entry) override;
    void entryRemoved(VnControl::HuddletListEntryInterface* entry) override;
    void entryChanged(VnControl::HuddletListEntryInterface* entry) override;

private:
    UserModels* const m_user;
};

}  // namespace Models
}  // namespace ClientCore
