// The RTP sessions' environment for the media layer's tests: one interface,
// 127.0.0.1 named "lo" and preferred, no TURN credentials, and a media lock of
// its own; or, after useTurn, the host's address with a TURN server on
// loopback. Owner: the test, outliving its sessions. useTurn on the test's
// thread before any session is made; the rest on any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "platform/ip_address/ip_address.h"
#include "tools/test_support/coturn_service.h"

namespace ClientMediaTesting {

class LoopbackEnvironment final : public ClientCore::Media::RtpSessionEnvironment {
public:
    LoopbackEnvironment();
    // The interface becomes host (a relayed candidate needs an address the
    // server can send to) with turn as its TURN server.
    void useTurn(const IpAddress& host, const TestSupport::CoturnService& turn);

    uint32_t localInterfaces(ClientCore::Media::RtpLocalInterface* out, uint32_t maximum) override;
    bool turnCredentials(const vn_guid& server, ClientCore::Media::TurnCredentials* out) override;
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(ClientCore::Media::RtpSessionImplementation*) override {}
    void unregisterSession(ClientCore::Media::RtpSessionImplementation*) override {}

private:
    ClientCore::Media::RtpLocalInterface m_interface{};
    ClientCore::Media::TurnCredentials m_credentials{};
    std::recursive_mutex m_media;
};

}  // namespace ClientMediaTesting
