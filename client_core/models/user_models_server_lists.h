// The account's server-kept lists applied to one tree of user models: the
// configured conferences (calls), the resource list (endpoints and
// desktops) and the recent calls.
//
// Input from the service never trips a fatal check: an entry without the
// GUID it is keyed by, and a change for an object the tree does not hold,
// are logged and dropped. Threads: the lists' (normally the XMPP receive
// thread); each report takes the tree lock, and those that make models wait
// for the end of construction. The user models outlive the objects.
#pragma once

// First: the lists' headers name the stream's namespace as the session
// layer's headers see it.
#include "client_core/session_api/conference_list_interface.h"
#include "client_core/session_api/recent_list_interface.h"
#include "client_core/session_api/resource_list_interface.h"
//
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace Models {

// A listed conference is the call with its configured GUID (or, running,
// its instance GUID), else a new call on the call list.
class ConferenceListModels : public VnControl::ConferenceListEventHandler {
public:
    explicit ConferenceListModels(UserModels* user) : m_user(user) {}
    void listFrom(const char* name) override;
    void entryAdded(VnControl::ConferenceListEntryInterface* entry) override;
    void entryRemoved(VnControl::ConferenceListEntryInterface* entry) override;
    void entryChanged(VnControl::ConferenceListEntryInterface* entry) override;

private:
    UserModels* const m_user;
};

// A listed resource is the endpoint (SIP) or desktop (RDP) with its
// configured GUID, else a new one on its list; a removed one loses its
// configured and management-list GUIDs and leaves its list unless the device
// list still names it.
class ResourceListModels : public VnControl::ResourceListEventHandler {
public:
    explicit ResourceListModels(UserModels* user) : m_user(user) {}
    void listFrom(const char* name) override;
    void entryAdded(VnControl::ResourceListEntryInterface* entry) override;
    void entryRemoved(VnControl::ResourceListEntryInterface* entry) override;
    void entryChanged(VnControl::ResourceListEntryInterface* entry) override;

private:
    UserModels* const m_user;
};

// Each new recent-calls item becomes a recent call on the activity list.
class RecentListModels : public VnControl::RecentListEventHandler {
public:
    explicit RecentListModels(UserModels* user) : m_user(user) {}
    void recentCallReceived(const char* itemId,
                            const VnManagementClientMessages::RecentInvitation& call) override;

private:
    UserModels* const m_user;
};

}  // namespace Models
}  // namespace ClientCore
