// Senders of the media-namespace requests a media session makes to its call
// bridge. Each send writes its element into a fixed buffer, refuses (false,
// nothing sent) a message that does not fit whole, and sends it as an IQ
// set to the bridge. Where the answer matters a requester object lives
// until the IQ's result, error or time-out, logs the outcome, tells its
// caller's handler (null: nobody) and deletes itself; a send that answers
// false tells nobody.
// Threads: the sends run on the caller's thread; the handlers are called on
// the XMPP receive thread (results, errors) or the housekeeping thread
// (time-outs).
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_management_client_messages/call_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// What a caller of a media request is told (once).
class MediaRequestResponseHandler {
public:
    virtual ~MediaRequestResponseHandler() = default;
    virtual void success() = 0;
    // code: 1 no answer in time, 2 stream aborted, else the stanza error.
    virtual void failure(uint32_t code) = 0;
};
class SessionOfferResponseHandler : public MediaRequestResponseHandler {};
class AdvertiseMediaResponseHandler : public MediaRequestResponseHandler {};
class RequestMediaResponseHandler : public MediaRequestResponseHandler {};
class ConfigureMediaResponseHandler : public MediaRequestResponseHandler {};

bool sendSessionOffer(const VnMediaMessages::SessionOffer& offer,
                      SessionOfferResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                      const char* bridgeJid);
bool sendStreamAdvertisement(const VnMediaMessages::ClientStreamAdvertisement& advertisement,
                             AdvertiseMediaResponseHandler* handler,
                             ::Xmpp::CommonInterface* stream, const char* bridgeJid);
bool sendStreamSelection(const VnMediaMessages::StreamSelectionList& list,
                         RequestMediaResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                         const char* bridgeJid);
bool sendStreamConfiguration(const VnMediaMessages::StreamConfigurationList& list,
                             ConfigureMediaResponseHandler* handler,
                             ::Xmpp::CommonInterface* stream, const char* bridgeJid);
// No answer is awaited: an error reply is dropped.
bool sendSessionStatus(const VnMediaMessages::MediaSessionStatus& status,
                       ::Xmpp::CommonInterface* stream, const char* bridgeJid);
// digits cut to 127 characters.
bool sendDtmfData(const vn_guid& session, const char* digits, ::Xmpp::CommonInterface* stream,
                  const char* bridgeJid);

// ---- Resource and connection requests (management-client namespace) ------
// Sent by the resource and server-object models to the management server.

class ResourceCreateResponseHandler {
public:
    virtual ~ResourceCreateResponseHandler() = default;
    virtual void success(const vn_guid& configuredGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};
class ConnectionCreateResponseHandler {
public:
    virtual ~ConnectionCreateResponseHandler() = default;
    virtual void success(const vn_guid& connectionGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};
// Resource modify and destroy, connection destroy and configure.
class ResourceRequestResponseHandler {
public:
    virtual ~ResourceRequestResponseHandler() = default;
    virtual void success() = 0;
    virtual void failure(uint32_t code) = 0;
};

// The three resource requests refuse an empty server JID ("VN Server
// address unknown; ..." on standard output).
bool sendResourceCreate(const VnManagementClientMessages::ResourceCreateRequest& request,
                        ResourceCreateResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                        const char* serverJid);
bool sendResourceModify(const VnManagementClientMessages::ResourceModifyRequest& request,
                        ResourceRequestResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                        const char* serverJid);
bool sendResourceDestroy(const vn_guid& configuredGuid, ResourceRequestResponseHandler* handler,
                         ::Xmpp::CommonInterface* stream, const char* serverJid);
bool sendConnectionCreate(const VnManagementClientMessages::ConnectionCreateRequest& request,
                          ConnectionCreateResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                          const char* serverJid);
bool sendConnectionDestroy(const vn_guid& connectionGuid, ResourceRequestResponseHandler* handler,
                           ::Xmpp::CommonInterface* stream, const char* serverJid);
bool sendResourceConnectionConfigure(
    const VnManagementClientMessages::ConnectionConfigureRequest& request,
    ResourceRequestResponseHandler* handler, ::Xmpp::CommonInterface* stream,
    const char* serverJid);

}  // namespace VnControl
}  // namespace ClientCore
