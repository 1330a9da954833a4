/*
 * Ties the keying engine to an RTP session. The session passes in received DTLS and the news that
 * its transport is ready; the engine answers through a transport object that sends DTLS, sets the
 * RTCP keys and has the session program its streams. Calls into the engine are skipped when none
 * could be made, so the session can hold this object either way.
 */
#include "client_core/media/rtp_session/rtp_session_security.h"

#include "client_core/media/rtp_session/rtp_session.h"
#include "common/vn_media_log/vn_media_log.h"

namespace ClientCore {
namespace Media {

namespace {

// What the engine asks of the session.
class SessionTransport final : public RtpKeyingTransport {
public:
    explicit SessionTransport(RtpSessionImplementation& session) : m_session(session) {}
    void sendDtls(bool isMedia, const uint8_t* data, size_t length) override {
        m_session.sendTransport(isMedia, data, length);
    }
    void setRtcpSendKey(const CryptoAttribute& key) override { m_session.setRtcpSendKey(key); }
    void setRtcpReceiveKey(const CryptoAttribute& key) override {
        m_session.setRtcpReceiveKey(key);
    }
    // The engine names no streams here; the session goes through its own and programs their keys.
    void programMedia() override { m_session.programStreamKeys(); }
    void transportReady() override { m_session.streamTransportReady(); }
    void logLine(const char* text, int condition) override {
        // Condition 0 is plain information; other values are logged as a warning with their
        // number.
        if (condition) {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_WARNING, "%s (condition %d)\n",
                         text, condition);
        } else {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "%s\n", text);
        }
    }

private:
    RtpSessionImplementation& m_session;  // owns the keying that owns this
};

class RtpSessionSecurity final : public RtpSessionKeying {
public:
    RtpSessionSecurity(RtpSessionImplementation& session, const RtpKeyingConfig& config)
        : m_transport(session),
          m_engine(createRtpSessionKeying(config, m_transport)),
          m_required(config.requireSecurity) {}
    // Ends the engine while the transport it calls into still exists.
    ~RtpSessionSecurity() override { m_engine.reset(); }

    void dtlsReceived(bool isMedia, const uint8_t* data, size_t length) override {
        if (m_engine) m_engine->dtlsReceived(isMedia, data, length);
    }
    // The session's transport is ready, which the engine learns as transportConfigured. The
    // engine's own transportReady goes the other way, to the streams.
    void transportReady() override {
        if (m_engine) m_engine->transportConfigured();
    }
    void writeDump(TextWriter* writer) override {
        if (m_engine) m_engine->writeDump(writer);
    }
    RtpSessionKeyingEngine* engine() override { return m_engine.get(); }
    // Independent of the engine: with security required and no engine, this stays true while
    // keysIn stays false.
    bool securityRequired() override { return m_required; }
    // Without an engine (no DTLS endpoint could be made) never.
    bool keysIn() override { return m_engine && m_engine->ready(); }

private:
    SessionTransport m_transport;  // outlives the engine (declared first)
    std::unique_ptr<RtpSessionKeyingEngine> m_engine;
    const bool m_required;
};

}  // namespace

std::function<std::unique_ptr<RtpSessionKeying>(RtpSessionImplementation&)> makeRtpSessionSecurity(
    const RtpKeyingConfig& config) {
    // The configuration is captured by copy, so the factory may outlive the caller's. The result
    // is not null even when no engine could be made.
    return [config](RtpSessionImplementation& session) -> std::unique_ptr<RtpSessionKeying> {
        return std::make_unique<RtpSessionSecurity>(session, config);
    };
}

}  // namespace Media
}  // namespace ClientCore
