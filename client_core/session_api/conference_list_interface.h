// The conferences the service has configured for the user, from one item
// of the own account's conference list node; a snapshot list like the
// huddlet list (client_core/server_lists/huddlet_list.h), keyed by the
// configured GUID. An entry whose configured GUID is nil is never found
// again: every item adds it anew and the sweep removes the previous one.
//
// Owner and threads: as the huddlet list.
#pragma once

#include <cstddef>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

class ConferenceListInterface {
public:
    virtual ~ConferenceListInterface() = default;
    virtual void setLowTraffic(bool on) = 0;
};

class ConferenceListEntryInterface {
public:
    virtual ~ConferenceListEntryInterface() = default;
    virtual size_t getName(char* buffer, size_t size) const = 0;
    // Also when empty (no fallback).
    virtual size_t getPubsubServer(char* buffer, size_t size) const = 0;
    // False, writing nothing, for the nil GUID.
    virtual bool getConfiguredGuid(vn_guid* out) const = 0;
    virtual bool getInstanceGuid(vn_guid* out) const = 0;
    virtual bool getHuddletGuid(vn_guid* out) const = 0;
};

class ConferenceListEnumeratorModifier {
public:
    virtual ~ConferenceListEnumeratorModifier() = default;
    virtual bool visit(ConferenceListEntryInterface* entry, bool* remove) = 0;
};

class ConferenceListEventHandler {
public:
    virtual ~ConferenceListEventHandler() = default;
    virtual void listFrom(const char* name) = 0;
    virtual void entryAdded(ConferenceListEntryInterface* entry) = 0;
    virtual void entryRemoved(ConferenceListEntryInterface* entry) = 0;
    virtual void entryChanged(ConferenceListEntryInterface* entry) = 0;
};

}  // namespace VnControl
}  // namespace ClientCore
