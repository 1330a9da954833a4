// The user's XMPP roster ("jabber:iq:roster") kept in step with the server.
// Made once per client with createRoster; it fetches the roster at every
// stream establishment and reports items to the handler, which owns the
// roster data. setItem/removeItem may be called from any thread; every
// handler call runs on the stream's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Xmpp {

class CommonInterface;

enum RosterSubscription : uint32_t {
    ROSTER_SUBSCRIPTION_NONE = 0,
    ROSTER_SUBSCRIPTION_TO = 1,
    ROSTER_SUBSCRIPTION_FROM = 2,
    ROSTER_SUBSCRIPTION_BOTH = 3,
};

class RosterInterface {
public:
    virtual void destroy() = 0;
    // jid, name and groups NUL-terminated; name may be null or empty.
    virtual bool setItem(const char* jid, const char* name, const char* const* groups,
                         uint32_t groupCount) = 0;
    virtual bool removeItem(const char* jid) = 0;

protected:
    virtual ~RosterInterface() = default;
};

class RosterEventHandler {
public:
    virtual ~RosterEventHandler() = default;
    // name: the item's name attribute (not terminated; length 0 when the
    // item has none). groups are always null and groupCount 0.
    virtual void itemReceived(const char* jid, size_t jidLength, const char* name,
                              size_t nameLength, uint32_t subscription, const char* const* groups,
                              uint32_t groupCount) = 0;
    virtual void subscriptionPending(const char* jid, size_t jidLength) = 0;
    virtual void rosterComplete() = 0;
    virtual void rosterRequested() = 0;
    virtual void connectionDown(uint32_t reason) = 0;
};

// Both must outlive the roster. Null on failure.
RosterInterface* createRoster(CommonInterface* stream, RosterEventHandler* handler);

}  // namespace Xmpp
