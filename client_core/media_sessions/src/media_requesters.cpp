/*
 * Sends the resource, connection and media requests as IQ sets. Each function with a response
 * handler wraps it in a requester made with new, and the shared send template writes the message
 * into a fixed-size buffer and passes both to the stream. A requester lives until its response,
 * reports once to the caller's handler and deletes itself. When send returns false it has deleted
 * the requester already, so the return value is the only notice the caller gets.
 */
#include "client_core/media_sessions/media_requesters.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace VnControl {

namespace {

// One request in flight: logs its outcome, tells the caller once and ends
// itself. Base: the message's own response handler.
template <class Base, class Caller>
class Requester : public Base {
public:
    // The texts are kept as pointers, so they must outlive the request; string literals do. A null
    // text leaves that outcome out of the log.
    Requester(Caller* caller, const char* succeeded, const char* failed)
        : m_caller(caller), m_succeeded(succeeded), m_failed(failed) {}
    void responseComplete() override {
        const uint32_t code = this->errorCode();
        if (code == 0 && m_succeeded) vn_stdout_printf("%s", m_succeeded);
        if (code != 0 && m_failed) vn_stdout_printf("%s", m_failed);
        // The caller is told before the object ends, and no member may be used after the delete.
        // Code 0 means success; any other code is handed on unchanged.
        if (m_caller) {
            if (code == 0)
                m_caller->success();
            else
                m_caller->failure(code);
        }
        // Requires an object made with new that nothing else deletes.
        delete this;
    }

private:
    Caller* const m_caller;  // not owned; may be null
    const char* const m_succeeded;
    const char* const m_failed;
};

// N is the size of the message buffer. Ownership of requester passes in with the call: it is
// deleted on each false return and otherwise left to its response. It may be null, as for the
// status and DTMF messages, because deleting null does nothing.
template <uint32_t N, class Write>
bool send(::Xmpp::CommonInterface* stream, const char* to, const char* element, Write write,
          ::Xmpp::IqResponseHandler* requester) {
    if (!stream || !to || !to[0]) {
        delete requester;
        return false;
    }
    VnMessages::RequestBuffer<N> buffer;
    write(static_cast<TextWriter&>(buffer));
    const int sent = VnMessages::sendRequest(*stream, to, strlen(to), ::Xmpp::IQ_SET, buffer,
                                             element, requester, 0);
    // Any result but VNMSG_OK counts as not sent. No response will then end the requester, so it
    // has to be deleted here.
    if (sent != VnMessages::VNMSG_OK) {
        delete requester;
        return false;
    }
    return true;
}

// A resource request whose answer carries a GUID (create, connect).
template <class Base, class Caller>
class GuidRequester : public Base {
public:
    GuidRequester(Caller* caller, const char* succeeded, const char* failed)
        : m_caller(caller), m_succeeded(succeeded), m_failed(failed) {}
    // Works like Requester, but the code comes from getResult, which also fills in the GUID that
    // success passes on.
    void responseComplete() override {
        vn_guid guid{};
        const uint32_t code = this->getResult(&guid);
        // The success text is itself the format and must hold exactly one %G for the GUID, while
        // the failure text is printed as plain text.
        if (code == 0)
            vn_stdout_printf(m_succeeded, &guid);
        else
            vn_stdout_printf("%s", m_failed);
        if (m_caller) {
            if (code == 0)
                m_caller->success(guid);
            else
                m_caller->failure(code);
        }
        delete this;
    }

private:
    Caller* const m_caller;         // not owned; may be null
    const char* const m_succeeded;  // takes the GUID
    const char* const m_failed;
};

// A null or empty address stops the request before a requester is made, so there is nothing to
// free. The resource requests ask here first to get a log line; the other requests rely on the
// same test in send, which logs nothing.
bool serverKnown(const char* serverJid, const char* request) {
    if (serverJid && serverJid[0]) return true;
    vn_stdout_printf("VN Server address unknown; can't send resource %s message\n", request);
    return false;
}

namespace Mc = VnManagementClientMessages;

}  // namespace

// A true result only means that the request went out; the outcome and the new GUID come later
// through the handler. The handler must stay valid until then, as the requester keeps just its
// pointer.
bool sendResourceCreate(const Mc::ResourceCreateRequest& request,
                        ResourceCreateResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                        const char* serverJid) {
    if (!serverKnown(serverJid, "create")) return false;
    using Creator = GuidRequester<Mc::ResourceCreateResponseHandler, ResourceCreateResponseHandler>;
    // The lambda holds request by reference. That is enough, because send runs it before
    // returning.
    return send<Mc::kResourceRequestBufferSize>(
        stream, serverJid, "resourceCreate",
        [&](TextWriter& w) { Mc::writeResourceCreate(w, request); },
        new Creator(handler, "Create resource succeeded with configured GUID %G\n",
                    "Create resource failed\n"));
}

bool sendResourceModify(const Mc::ResourceModifyRequest& request,
                        ResourceRequestResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                        const char* serverJid) {
    if (!serverKnown(serverJid, "modify")) return false;
    using Modifier = Requester<Mc::ResourceModifyResponseHandler, ResourceRequestResponseHandler>;
    return send<Mc::kResourceRequestBufferSize>(
        stream, serverJid, "resourceModify",
        [&](TextWriter& w) { Mc::writeResourceModify(w, request); },
        new Modifier(handler, "Modify resource succeeded\n", "Modify resource failed\n"));
}

bool sendResourceDestroy(const vn_guid& configuredGuid, ResourceRequestResponseHandler* handler,
                         ::Xmpp::CommonInterface* stream, const char* serverJid) {
    // Logged before the address is checked, so this line also appears when nothing is sent.
    vn_stdout_printf("Sending resource destroy\n");
    if (!serverKnown(serverJid, "destroy")) return false;
    using Destroyer = Requester<Mc::ResourceDestroyResponseHandler, ResourceRequestResponseHandler>;
    return send<Mc::kResourceRequestBufferSize>(
        stream, serverJid, "resourceDestroy",
        [&](TextWriter& w) { Mc::writeResourceDestroy(w, configuredGuid); },
        new Destroyer(handler, "Destroy resource succeeded\n", "Destroy resource failed\n"));
}

// The answer brings the GUID of the connection, which is what sendConnectionDestroy expects later.
bool sendConnectionCreate(const Mc::ConnectionCreateRequest& request,
                          ConnectionCreateResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                          const char* serverJid) {
    using Connector =
        GuidRequester<Mc::ResourceConnectionCreateResponseHandler, ConnectionCreateResponseHandler>;
    return send<Mc::kConnectionRequestBufferSize>(
        stream, serverJid, "connectionCreate",
        [&](TextWriter& w) { Mc::writeConnectionCreate(w, request); },
        new Connector(handler, "Connect resource succeeded with GUID %G\n",
                      "Connect resource failed\n"));
}

bool sendConnectionDestroy(const vn_guid& connectionGuid, ResourceRequestResponseHandler* handler,
                           ::Xmpp::CommonInterface* stream, const char* serverJid) {
    using Disconnector =
        Requester<Mc::ResourceConnectionDestroyResponseHandler, ResourceRequestResponseHandler>;
    return send<Mc::kConnectionRequestBufferSize>(
        stream, serverJid, "connectionDestroy",
        [&](TextWriter& w) { Mc::writeConnectionDestroy(w, connectionGuid); },
        new Disconnector(handler, "Disconnect resource succeeded\n",
                         "Disconnect resource failed\n"));
}

bool sendResourceConnectionConfigure(const Mc::ConnectionConfigureRequest& request,
                                     ResourceRequestResponseHandler* handler,
                                     ::Xmpp::CommonInterface* stream, const char* serverJid) {
    using Configurer =
        Requester<Mc::ResourceConnectionConfigureResponseHandler, ResourceRequestResponseHandler>;
    return send<Mc::kConnectionRequestBufferSize>(
        stream, serverJid, "resourceConnectionConfigure",
        [&](TextWriter& w) { Mc::writeResourceConnectionConfigure(w, request); },
        new Configurer(handler, "Configure resource succeeded\n", "Configure resource failed\n"));
}

bool sendSessionOffer(const VnMediaMessages::SessionOffer& offer,
                      SessionOfferResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                      const char* bridgeJid) {
    using Offerer =
        Requester<VnMediaMessages::SessionOfferResponseHandler, SessionOfferResponseHandler>;
    // Both log texts are null here, so the outcome is reported through the handler alone.
    return send<VnMediaMessages::kSessionOfferBufferSize>(
        stream, bridgeJid, "sessionOffer",
        [&](TextWriter& w) { VnMediaMessages::writeSessionOffer(w, offer); },
        new Offerer(handler, nullptr, nullptr));
}

bool sendStreamAdvertisement(const VnMediaMessages::ClientStreamAdvertisement& advertisement,
                             AdvertiseMediaResponseHandler* handler,
                             ::Xmpp::CommonInterface* stream, const char* bridgeJid) {
    using Advertiser = Requester<VnMediaMessages::ClientStreamAdvertisementResponseHandler,
                                 AdvertiseMediaResponseHandler>;
    return send<VnMediaMessages::kStreamAdvertisementBufferSize>(
        stream, bridgeJid, "streamAdvertisement",
        [&](TextWriter& w) { VnMediaMessages::writeStreamAdvertisement(w, advertisement); },
        new Advertiser(handler, "Client stream advertisement succeeded\n",
                       "Client stream advertisement failed\n"));
}

bool sendStreamSelection(const VnMediaMessages::StreamSelectionList& list,
                         RequestMediaResponseHandler* handler, ::Xmpp::CommonInterface* stream,
                         const char* bridgeJid) {
    using Selector =
        Requester<VnMediaMessages::StreamSelectionResponseHandler, RequestMediaResponseHandler>;
    return send<VnMediaMessages::kStreamSelectionBufferSize>(
        stream, bridgeJid, "streamSelection",
        [&](TextWriter& w) { VnMediaMessages::writeStreamSelection(w, list); },
        new Selector(handler, "Stream selection succeeded\n", "Stream selection failed\n"));
}

bool sendStreamConfiguration(const VnMediaMessages::StreamConfigurationList& list,
                             ConfigureMediaResponseHandler* handler,
                             ::Xmpp::CommonInterface* stream, const char* bridgeJid) {
    using Configurer = Requester<VnMediaMessages::StreamConfigurationResponseHandler,
                                 ConfigureMediaResponseHandler>;
    return send<VnMediaMessages::kStreamConfigurationBufferSize>(
        stream, bridgeJid, "streamConfiguration",
        [&](TextWriter& w) { VnMediaMessages::writeStreamConfiguration(w, list); },
        new Configurer(handler, nullptr, nullptr));
}

// There is no requester, so the outcome of the status message is not reported. True means no more
// than that the stream took it.
bool sendSessionStatus(const VnMediaMessages::MediaSessionStatus& status,
                       ::Xmpp::CommonInterface* stream, const char* bridgeJid) {
    return send<VnMediaMessages::kSessionStatusBufferSize>(
        stream, bridgeJid, "sessionStatus",
        [&](TextWriter& w) { VnMediaMessages::writeSessionStatus(w, status); }, nullptr);
}

bool sendDtmfData(const vn_guid& session, const char* digits, ::Xmpp::CommonInterface* stream,
                  const char* bridgeJid) {
    // The value-initialised struct keeps the digits terminated, because at most one byte less than
    // the field is copied. A string exactly as long as the field therefore loses its last
    // character, and null digits send an empty field.
    VnMediaMessages::DtmfData data{};
    data.session = session;
    if (digits) {
        const size_t n = strnlen(digits, sizeof data.digits - 1);
        memcpy(data.digits, digits, n);
    }
    return send<VnMediaMessages::kDtmfDataBufferSize>(
        stream, bridgeJid, "dtmfData",
        [&](TextWriter& w) { VnMediaMessages::writeDtmfData(w, data); }, nullptr);
}

}  // namespace VnControl
}  // namespace ClientCore
