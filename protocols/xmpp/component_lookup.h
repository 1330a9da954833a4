// Finds the entities around the user's XMPP server through service discovery
// and reports those matching optional filters. Made by
// CommonInterface::startComponentLookup; callbacks run on the thread that
// delivers the stream's IQ responses and time-outs. The user destroys the
// lookup (delete) only when no request is awaited: after lookupComplete
// (also from inside it) or when start() answered false.
#pragma once

#include <cstddef>

namespace Xmpp {

class ComponentLookupInterface {
public:
    virtual bool start() = 0;
    virtual ~ComponentLookupInterface() = default;
};

class ComponentLookupResponseHandler {
public:
    virtual ~ComponentLookupResponseHandler() = default;
    virtual void componentFound(const char* jid, size_t jidLength) = 0;
    virtual void lookupComplete() = 0;
    // A disco query could not be sent; the lookup goes on.
    virtual void requestFailed() = 0;
};

}  // namespace Xmpp
