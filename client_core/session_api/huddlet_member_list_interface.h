// The members of one huddlet as the service publishes them in one item of
// the huddlet's members node (huddlet namespace "/" GUID "/members") on the
// huddlet's pubsub service. Each item is a whole snapshot: its entries are
// added or updated (JIDs compared ignoring case) and the entries it lacks
// are removed afterwards. Items from any sender but that pubsub service are
// ignored with one line. The list subscribes explicitly and announces no
// "+notify" feature.
//
// Owner: the huddlet model makes the list with createHuddletMemberList and
// deletes it after setLowTraffic(true). The handler and the stream outlive
// the list. Handler calls run on the XMPP receive thread under the XMPP
// layer's lock; an entry handed to the handler is valid only during the
// call. setLowTraffic on the owner's thread, only when the value changes.
#pragma once

#include <cstddef>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

class HuddletMemberListInterface {
public:
    virtual ~HuddletMemberListInterface() = default;
    // true: end the subscription (unsubscribe request); false: subscribe
    // again to the same node and service.
    virtual void setLowTraffic(bool on) = 0;
};

class HuddletMemberListEntryInterface {
public:
    virtual ~HuddletMemberListEntryInterface() = default;
    // Copies (cut, terminated); returns the characters copied.
    virtual size_t getName(char* buffer, size_t size) const = 0;
    // Copies the JID (cut, terminated); always true.
    virtual bool getJid(char* buffer, size_t size) const = 0;
    virtual bool isMember() const = 0;
    virtual bool isAdministrator() const = 0;
};

class HuddletMemberListEnumeratorModifier {
public:
    virtual ~HuddletMemberListEnumeratorModifier() = default;
    virtual bool visit(HuddletMemberListEntryInterface* entry, bool* remove) = 0;
};

// Implemented by the huddlet model.
class HuddletMemberListEventHandler {
public:
    virtual ~HuddletMemberListEventHandler() = default;
    virtual void entryAdded(const HuddletMemberListEntryInterface* entry) = 0;
    // The entry is deleted as soon as this returns.
    virtual void entryRemoved(const HuddletMemberListEntryInterface* entry) = 0;
    // Read again (changed or not).
    virtual void entryChanged(const HuddletMemberListEntryInterface* entry) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
