/*
 * Turns the tree's resource and connection operations into management requests, each addressed to
 * the server that the user models name at the moment of the call. Only resource creation passes on
 * an answer handler; the other requests pass null, so their callers learn no more than the
 * returned bool. Media sessions take another path: a ResourceSession wrapper sits between the
 * resource's handler and the session layer until it is destroyed. Screen grab options go to the
 * process-wide media layer, and the active endpoint to the client state when one is set.
 */
#include "clients/pc/shell/resource_services.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client_core/client_state/client_state.h"
#include "client_core/media_sessions/media_requesters.h"
#include "client_core/models/call.h"
#include "client_core/models/user_models.h"
#include "client_core/server_lists/requesters.h"
#include "clients/pc/shell/media_layer.h"

namespace Desko {
namespace {

namespace Mc = VnManagementClientMessages;
namespace Vc = ClientCore::VnControl;

// Carries one create answer to the resource's creator, then deletes itself.
class CreateAnswer : public Vc::ResourceCreateResponseHandler {
public:
    // creator may be null: the answer then only deletes itself.
    explicit CreateAnswer(ClientCore::Models::ResourceCreationHandler* creator)
        : m_creator(creator) {}
    // Either answer deletes this object, so just one of success and failure may be called, once,
    // and nothing may touch the object afterwards.
    void success(const vn_guid& configuredGuid) override {
        if (m_creator) m_creator->createSucceeded(configuredGuid);
        delete this;
    }
    // The error code is dropped here; the creator learns only that the creation failed.
    void failure(uint32_t) override {
        if (m_creator) m_creator->createFailed();
        delete this;
    }

private:
    ClientCore::Models::ResourceCreationHandler* const m_creator;  // lives until told
};

// Secrets must not linger in freed memory.
void wipe(void* data, size_t size) {
    // Writing through a volatile pointer keeps the compiler from dropping the clearing as a dead
    // store, as it may do with a plain memset on a buffer that is about to go out of scope.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
}

}  // namespace

ProgramResources::ProgramResources(::Xmpp::CommonInterface* client,
                                   ClientCore::Models::UserModels* user)
    : m_client(client), m_user(user) {}

void ProgramResources::server(char* out, size_t size) const {
    m_user->getManagementServer(out, size);
}

bool ProgramResources::sendResourceCreate(const ClientCore::Models::ResourceCreateRequest& request,
                                          ClientCore::Models::ResourceCreationHandler* handler) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    Mc::ResourceCreateRequest wire{};
    // Every kind other than RDP is sent as SIP.
    wire.type = request.kind == ClientCore::Models::ServerObject::RESOURCE_KIND_RDP
                    ? Mc::RESOURCE_TYPE_RDP
                    : Mc::RESOURCE_TYPE_SIP;
    // A name that does not fit wire.name is cut and still ends with a NUL.
    snprintf(wire.name, sizeof wire.name, "%s", request.name.c_str());
    // Both parameter blocks are copied whatever the type, so the wipe below has to cover the whole
    // request.
    wire.parameters.sip = request.sip;
    wire.parameters.rdp = request.rdp;
    // With nothrow a failed allocation gives null, which makes the method return false instead of
    // throwing.
    auto* answer = new (std::nothrow) CreateAnswer(handler);
    const bool sent = answer && Vc::sendResourceCreate(wire, answer, m_client, address);
    wipe(&wire, sizeof wire);
    // Once the request is sent, the answer object belongs to it and may already have deleted
    // itself on a stream thread, so from here only sent may be consulted. This relies on a sender
    // that returns false neither keeping nor calling the handler.
    if (!sent) delete answer;
    return sent;
}

bool ProgramResources::sendResourceModify(const vn_guid& configuredGuid, const char* name,
                                          const char* value) {
    Mc::ResourceModifyRequest wire{};
    bool built = false;
    {
        // The tree lock covers only the lookup and the building of the request; it is released at
        // the end of this block, before anything is sent. The resource pointer must not be used
        // after that.
        ClientCore::Models::TreeLock tree(*m_user);
        auto* resource = dynamic_cast<ClientCore::Models::Resource*>(m_user->findByConfiguredGuid(
            configuredGuid, ClientCore::Models::UserModels::REGISTRY_ENDPOINTS));
        // Endpoints are searched first, then the other resources. An object of another type under
        // the same guid becomes null in the cast and counts as not found.
        if (!resource)
            resource = dynamic_cast<ClientCore::Models::Resource*>(m_user->findByConfiguredGuid(
                configuredGuid, ClientCore::Models::UserModels::REGISTRY_RESOURCES));
        built = resource && resource->modifyRequest(name, value, &wire);
    }
    // Nothing is sent when neither registry has the resource or when the resource does not build a
    // request from this name and value.
    if (!built) return false;
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    const bool sent = Vc::sendResourceModify(wire, nullptr, m_client, address);
    wipe(&wire, sizeof wire);
    return sent;
}

bool ProgramResources::sendResourceDestroy(const vn_guid& configuredGuid) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    return Vc::sendResourceDestroy(configuredGuid, nullptr, m_client, address);
}

bool ProgramResources::sendActivateResource(const vn_guid& configuredGuid) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    return Vc::sendActivateResource(configuredGuid, nullptr, m_client, address);
}

// Takes the guid of the active resource, whereas activation names the resource by its configured
// guid.
bool ProgramResources::sendDeactivateResource(const vn_guid& activeGuid) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    return Vc::sendDeactivateResource(activeGuid, nullptr, m_client, address);
}

namespace {

// A resource's (an endpoint's) media session: the session layer's media
// session, made with the tree's call media context, whose events go to the
// resource's forwarder. The session calls the events on its worker thread
// under its sessions' lock; destroy takes that lock, so none comes after.
class ResourceSession final : public ClientCore::Models::ResourceMediaSession,
                              public Vc::MediaSessionEventHandler {
public:
    explicit ResourceSession(std::shared_ptr<ClientCore::Models::ResourceMediaSessionHandler> h)
        : m_handler(std::move(h)) {}
    // Must run before the resource gets this object, because advertiseStreams,
    // clearStreamSelection and destroy use m_session without a check. The events below use only
    // m_handler, so one that arrives before attach still works.
    void attach(Vc::MediaSessionInterface* session) { m_session = session; }

    void advertiseStreams(bool mainAudio, bool mainVideo, bool extendedVideo) override {
        m_session->advertiseStreams(mainAudio, mainVideo, extendedVideo);
    }
    void clearStreamSelection() override { m_session->clearStreamSelection(); }
    void destroy() override {
        // The session has to end before the delete: it holds a pointer to this object for its
        // events, and they stop only once this call has returned.
        m_session->destroy(true);
        delete this;
    }

    void sessionConnected() override { m_handler->sessionConnected(); }
    // The selected streams are not passed on: the handler learns only that a selection was made,
    // and its answer goes back to the session.
    bool streamsSelected(bool, bool, bool) override { return m_handler->streamsSelected(); }
    // Negative codes wrap in the cast: -1 reaches the handler as 4294967295.
    void sessionFailed(int32_t code) override {
        m_handler->sessionFailed(static_cast<uint32_t>(code));
    }
    // Only a failure is forwarded; a call with false is dropped.
    void mediaFailed(bool failed) override {
        if (failed) m_handler->mediaFailed();
    }

private:
    std::shared_ptr<ClientCore::Models::ResourceMediaSessionHandler> m_handler;
    Vc::MediaSessionInterface* m_session = nullptr;  // ended by destroy
};

}  // namespace

ClientCore::Models::ResourceMediaSession* ProgramResources::findOrCreateMediaSession(
    const vn_guid& activeGuid,
    std::shared_ptr<ClientCore::Models::ResourceMediaSessionHandler> handler) {
    ClientCore::Models::CallMediaContext context;
    // Without a handler, or while the tree has no call media context, there is no session and the
    // caller gets null.
    if (!handler || !ClientCore::Models::getCallMediaContext(m_user, &context)) return nullptr;
    std::string bridge = context.bridgeJid;
    // The bridge named by the call media context wins; the management server stands in only when
    // that is empty.
    if (bridge.empty()) {
        char address[ClientCore::Models::UserModels::kServerTextSize];
        server(address, sizeof address);
        bridge = address;
    }
    Vc::MediaSessionParameters parameters;
    parameters.transmitBandwidth = context.transmitBandwidth;
    parameters.receiveBandwidth = context.receiveBandwidth;
    // These pointers refer to strings inside context, so parameters must not be used after context
    // goes out of scope.
    parameters.clientName = context.clientName.c_str();
    parameters.clientVersion = context.clientVersion.c_str();
    auto session = std::make_unique<ResourceSession>(std::move(handler));
    // The wrapper is passed as the event handler while the unique_ptr still owns it. If no session
    // is made, leaving the function deletes the wrapper and drops its reference to the resource's
    // handler.
    Vc::MediaSessionInterface* made = m_user->session().findOrCreateMediaSession(
        context.module, parameters, activeGuid, context.xmpp ? context.xmpp : m_client,
        bridge.c_str(), context.directory, session.get(), context.factory, 0);
    if (!made) return nullptr;
    session->attach(made);
    // From here the caller owns the wrapper and ends it through discardMediaSession; a plain
    // delete would leave the media session with a dangling event handler.
    return session.release();
}

void ProgramResources::discardMediaSession(ClientCore::Models::ResourceMediaSession* session) {
    // The session deletes itself in destroy, so the caller's pointer is dead afterwards; null is
    // ignored.
    if (session) session->destroy();
}

void ProgramResources::setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                                            uintptr_t monitorHandle, bool withSound) {
    ClientCore::Media::mediaLayer()->setScreenGrabOptions(window, windowHandle, monitor,
                                                          monitorHandle, withSound);
}

void ProgramResources::publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted,
                                             bool videoMuted) {
    // The pointer is loaded once, so the test and the call see the same state even if
    // setClientState changes it in between. The load does not keep the state alive. With none set,
    // the endpoint is not published.
    if (ClientCore::Xmpp::ClientStateInterface* state = m_state.load())
        state->publishActiveEndpoint(endpoint, audioMuted, videoMuted);
}

// The direction matters: source and sink are sent as separate fields, so swapping the arguments
// asks for the opposite connection.
bool ProgramResources::sendConnectionCreate(const vn_guid& source, const vn_guid& sink,
                                            const Mc::ResourceConnectionParameters& parameters) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    Mc::ConnectionCreateRequest request{};
    request.sourceGuid = source;
    request.sinkGuid = sink;
    request.parameters = parameters;
    return Vc::sendConnectionCreate(request, nullptr, m_client, address);
}

bool ProgramResources::sendConnectionDestroy(const vn_guid& connection) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    return Vc::sendConnectionDestroy(connection, nullptr, m_client, address);
}

// The connection is named by its guid alone; its source and sink are not part of the request.
bool ProgramResources::sendConnectionConfigure(const vn_guid& connection,
                                               const Mc::ResourceConnectionParameters& parameters) {
    char address[ClientCore::Models::UserModels::kServerTextSize];
    server(address, sizeof address);
    Mc::ConnectionConfigureRequest request{};
    request.connectionGuid = connection;
    request.parameters = parameters;
    return Vc::sendResourceConnectionConfigure(request, nullptr, m_client, address);
}

}  // namespace Desko
