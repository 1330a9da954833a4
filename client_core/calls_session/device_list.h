// DeviceList: the endpoints and conference participations the service
// attaches to the signed-in user, from the devices node of the own account
// ("/control/resources"), merged by resource GUID with the media connections
// of its connections node ("/management/connections"). Each resource's media description is asked
// for with a resourceQuery on the list's own query thread; an entry is reported to the handler
// (entryAdded) only after its first answered query, then as changed and finally removed; a
// conference participation swept before that is reported added (no media) and removed at once. A
// devices item that no longer names a resource removes it (the sweep).
//
// Input from the service: items published by anyone but the account itself
// are logged and ignored; invalid entries are skipped. A failed or
// timed-out query is retried on the entry's next change instead of leaving
// the device unreported for good.
//
// Both nodes are announced with "+notify" features (the service then sends
// their items without a subscription).
//
// Owner: the session layer; the stream and the handler outlive it. The
// destructor withdraws the features, unsubscribes, stops the query thread and detaches answers
// still outstanding on the stream, which are then dropped.
// Threads: items and answers arrive on the XMPP receive thread, queries are
// sent from the query thread. The handler is called with the list's mutex
// held (the list's lock comes before the tree lock of the models) and must
// not call back into the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/session_api/media_session_interface.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// What the handler reads of one entry (a copy, valid during the call).
struct DeviceEntry {
    enum KIND : uint32_t { KIND_OTHER = 0, KIND_CONFERENCE = 1, KIND_SIP = 2, KIND_RDP = 3 };
    uint32_t kind = KIND_OTHER;
    vn_guid guid{};  // the resource GUID, the list's key
    std::string name;
    VnControlMessages::ResourceListEntry record{};
    VnControlMessages::ResourceInfo info{};  // the last answered query
    // From the connections node: the connections whose source this is, by
    // connection GUID.
    std::vector<VnManagementClientMessages::ConnectionListEntry> connections;
};

class DeviceListEventHandler {
public:
    virtual ~DeviceListEventHandler() = default;
    virtual void listFrom(const char* publisher) = 0;
    virtual void entryAdded(const DeviceEntry& entry) = 0;
    virtual void entryRemoved(const DeviceEntry& entry) = 0;
    virtual void entryChanged(const DeviceEntry& entry) = 0;
};

// Also the far-end stream directory of the media sessions: a call's session
// (named by its participation's resource GUID) finds the streams the
// service's last answered query named for it, and selects them with the
// multiplex IDs it receives them on.
class DeviceList : public FarEndStreamDirectory {
public:
    // ownBareJid: the account's own bare address as the stream names the
    // publisher of its own nodes. Subscribes at once.
    DeviceList(DeviceListEventHandler* handler, ::Xmpp::CommonInterface* xmpp,
               const char* ownBareJid);
    ~DeviceList() override;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Any thread: the number of entries, and of those reported.
    size_t entryCount() const;
    size_t reportedCount() const;
    // Any thread: resourceQuery requests sent so far.
    size_t queriesSent() const;
    // Any thread (takes the list's lock, which comes before the media
    // sessions'): false when no entry has that resource GUID; *hasInfo
    // tells whether a query about it was answered (its info then in *out).
    bool findResourceInfo(const vn_guid& guid, bool* hasInfo,
                          VnControlMessages::ResourceInfo* out) override;

    struct Shared;

private:
    class Receiver;
    class ConnectionsReceiver;
    class Features;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<ConnectionsReceiver> m_connections;
    std::unique_ptr<Features> m_features;
    std::thread m_queryThread;  // joined by the destructor
};

}  // namespace VnControl
}  // namespace ClientCore
