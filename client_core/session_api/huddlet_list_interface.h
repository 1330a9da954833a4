// The user's huddlets as the service publishes them in one item of the
// own account's huddlet list node. Each accepted item is a whole snapshot:
// its entries are added or updated (in document order) and the entries it
// lacks are removed afterwards. Items from any sender but the user's own
// bare JID are ignored with one line.
//
// Owner: the user models create the list with createHuddletList and delete
// it; the handler and the stream outlive it. Every handler call runs on the
// XMPP receive thread (a subscription end on the thread that brings the
// connection down) under the XMPP layer's lock; an entry handed to the
// handler is valid only during the call. setLowTraffic may be called from
// any thread.
#pragma once

#include <cstddef>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

struct HuddletPermissions {
    bool destroy;
    bool changeName;
    bool changeUri;
    bool changeDialInNumber;
    bool changePasscode;
    bool addRemoveMembers;
    bool removeSelf;
    bool postMessages;
    bool deleteAllMessages;
};

class HuddletListInterface {
public:
    virtual ~HuddletListInterface() = default;
    // While on, the node's "+notify" feature is withdrawn; the caller
    // re-announces its presence afterwards.
    virtual void setLowTraffic(bool on) = 0;
};

class HuddletListEntryInterface {
public:
    virtual ~HuddletListEntryInterface() = default;
    // Copies (truncated, terminated) and returns the characters copied.
    virtual size_t getName(char* buffer, size_t size) const = 0;
    // The entry's pubsub server, or the fallback setting (with a line) when
    // the entry names none.
    virtual size_t getPubsubServer(char* buffer, size_t size) const = 0;
    // False, writing nothing, when the value is the nil GUID.
    virtual bool getGuid(vn_guid* out) const = 0;
    virtual bool getCallBrandingId(vn_guid* out) const = 0;
    // Without a permissions element the first six follow the administrator
    // flag, remove self and post messages are granted and delete all
    // messages is left as the caller set it.
    virtual void getPermissions(HuddletPermissions* out) const = 0;
    virtual bool isMessageBoardEnabled() const = 0;
};

// Visits entries in key order; setting *remove deletes the visited entry
// (after entryRemoved), else returning true reports entryChanged.
class HuddletListEnumeratorModifier {
public:
    virtual ~HuddletListEnumeratorModifier() = default;
    virtual bool visit(HuddletListEntryInterface* entry, bool* remove) = 0;
};

class HuddletListEventHandler {
public:
    virtual ~HuddletListEventHandler() = default;
    // The list element's serverName differs from the one stored.
    virtual void listFrom(const char* name) = 0;
    virtual void entryAdded(HuddletListEntryInterface* entry) = 0;
    // The entry is deleted as soon as this returns.
    virtual void entryRemoved(HuddletListEntryInterface* entry) = 0;
    // Read again (changed or not) or changed by a visitor.
    virtual void entryChanged(HuddletListEntryInterface* entry) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
