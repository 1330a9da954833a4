/*
 * Plugs the RTP session implementation into the media factory. Installing hands over four
 * functions; the create function turns the factory's parameters into a creation record and
 * attaches the keying and bandwidth probe makers as hooks. The other three get back from the
 * interface to the implementation before they act. Installation has to come before the factory is
 * asked for these sessions.
 */
#include "client_core/media/rtp_session/rtp_session_factory.h"

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_probe.h"
#include "client_core/media/rtp_session/rtp_session_security.h"

namespace ClientCore {
namespace Media {

namespace {

// The cast yields null for a null session or one of another class, and the callers below then do
// nothing.
RtpSessionImplementation* implementation(RtpSessionInterface* session) {
    return dynamic_cast<RtpSessionImplementation*>(session);
}

RtpSessionInterface* createSession(const RtpSessionParameters& parameters, RtpSessionOwner* owner) {
    RtpSessionHooks hooks;
    hooks.makeKeying = makeRtpSessionSecurity({});
    hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe({});
    // The hooks live on this stack frame and are passed by address for the length of the call.
    return RtpSessionImplementation::create(rtpSessionRecordFor(parameters, owner), &hooks);
}

void destroySession(RtpSessionInterface* session) {
    if (RtpSessionImplementation* rtp = implementation(session)) rtp->destroy();
}

void restartSession(RtpSessionInterface* session) {
    if (RtpSessionImplementation* rtp = implementation(session)) rtp->restart();
}

void setLimit(RtpSessionInterface* session, uint32_t bitsPerSecond) {
    if (RtpSessionImplementation* rtp = implementation(session))
        rtp->setTransmitBitrateLimit(bitsPerSecond);
}

}  // namespace

RtpSessionCreationRecord rtpSessionRecordFor(const RtpSessionParameters& parameters,
                                             RtpSessionOwner* owner) {
    RtpSessionCreationRecord record;
    record.mediaSocket = parameters.mediaSocket;
    record.controlSocket = parameters.controlSocket;
    record.useIce = parameters.useIce ? 1 : 0;
    // Set for every session, whatever useIce says; the other flags follow the parameters as 0 or
    // 1.
    record.agentFlag = 1;
    record.lyncCompatibility = parameters.lyncCompatibility ? 1 : 0;
    record.estimateBandwidth = parameters.estimateBandwidth ? 1 : 0;
    record.transmitBitrateLimit = parameters.transmitBandwidth;
    record.receiveBandwidth = parameters.receiveBandwidth;
    record.rtcpReducedSize = parameters.rtcpReducedSize ? 1 : 0;
    record.rtcpImmediateReports = parameters.rtcpImmediateReports ? 1 : 0;
    record.mediaKind = parameters.video ? 1 : 0;
    record.owner = owner;
    return record;
}

void installRtpSessions() {
    setRtpSessionFactoryHooks({createSession, destroySession, restartSession, setLimit});
}

}  // namespace Media
}  // namespace ClientCore
