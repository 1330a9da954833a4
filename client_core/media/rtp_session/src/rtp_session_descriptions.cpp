// The local and remote media descriptions of an RTP session: the keying's
// crypto attributes and DTLS roles, the remote transport (direct or by ICE),
// the probe's "X-BW" types and the stream media's descriptions.
#include <cstring>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_keying/keying.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr uint32_t kProbeClock = 90000;
constexpr uint8_t kNoProbe = 255;

// Gives kNoProbe (255) when there is no description, no such codec at the 90000 clock, or a
// payload type that does not fit RTP's seven bits: 127 passes, 128 comes back as 255.
uint8_t probePayloadType(const MediaDescription* description) {
    const MediaCodec* probe =
        description ? MediaDescription::findCodec(description, CODEC_X_BW, kProbeClock) : nullptr;
    return probe && probe->payloadType < 128 ? static_cast<uint8_t>(probe->payloadType) : kNoProbe;
}

Ice::Candidate toIce(const IceCandidate& from) {
    Ice::Candidate to{};
    std::memcpy(to.foundation, from.foundation, sizeof to.foundation);
    // The last byte is forced to zero so the foundation is a terminated string even when the
    // source fills the whole array.
    to.foundation[sizeof to.foundation - 1] = '\0';
    to.priority = from.priority;
    to.type = from.type;
    to.transport = from.transport;
    to.address = from.address;
    to.port = from.port;
    to.relatedAddress = from.relatedAddress;
    to.relatedPort = from.relatedPort;
    return to;
}

IceCandidate fromIce(const Ice::Candidate& from) {
    IceCandidate to{};
    std::memcpy(to.foundation, from.foundation, sizeof to.foundation);
    to.foundation[sizeof to.foundation - 1] = '\0';
    to.priority = from.priority;
    to.type = from.type;
    to.transport = from.transport;
    to.address = from.address;
    to.port = from.port;
    to.relatedAddress = from.relatedAddress;
    to.relatedPort = from.relatedPort;
    return to;
}

bool isRtp(const MediaDescription* description) {
    return description && description->protocolKind == MEDIA_KIND_RTP;
}

}  // namespace

// A null or non-RTP description takes the same path and clears what the probe, the engine and the
// streams were told before. The engine gets the description before describeStreams, which makes
// the streams program their keys.
void RtpSessionImplementation::setLocalMediaDescription(const MediaDescription* description) {
    if (description && !isRtp(description)) description = nullptr;
    if (m_bandwidthProbe) m_bandwidthProbe->setLocalPayloadType(probePayloadType(description));
    RtpSessionKeyingEngine* engine = m_keying ? m_keying->engine() : nullptr;
    if (engine) engine->setLocalDescription(description);
    describeStreams(description, true);
}

void RtpSessionImplementation::setRemoteMediaDescription(const MediaDescription* description) {
    if (description && !isRtp(description)) description = nullptr;
    // The clone is made before the lock is taken, and the session owns it from then on; the caller
    // keeps its own description. The previous clone is destroyed under the same lock that
    // publishes the new one, so a reader holding m_mutex never sees a freed pointer.
    MediaDescription* copy = description ? MediaDescription::clone(description, false) : nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        MediaDescription::destroy(m_remoteDescription);
        m_remoteDescription = copy;
        // Only losing the description resets completion here; a new description leaves the flag as
        // it is.
        if (!description) m_iceComplete = false;
    }
    // Runs after the lock above is released, because configureRemoteAddress takes m_mutex itself.
    configureRemoteTransport(description);
    if (m_bandwidthProbe) m_bandwidthProbe->setRemotePayloadType(probePayloadType(description));
    RtpSessionKeyingEngine* engine = m_keying ? m_keying->engine() : nullptr;
    // The engine programs the SRTCP keys and the media and starts DTLS when due.
    if (engine) engine->setRemoteDescription(description);
    describeStreams(description, false);
    // Comes after the engine has taken the description, so the probe gets the side-channel keys
    // that result from it.
    refreshProbeKeys();
}

void RtpSessionImplementation::configureRemoteTransport(const MediaDescription* description) {
    if (!description) {
        configureRemoteAddress(nullptr, 0, 0);
        return;
    }
    const bool hasCandidates = description->rtpCandidateCount > 0;
    // Called with no buffer and a maximum of 0, this only asks whether the media component reports
    // any local candidate.
    const bool canCheck = m_mediaComponent && localCandidates(true, nullptr, 0, nullptr, nullptr);
    // With candidates on both sides the described address is not applied; iceComplete sets the
    // remote address once a result arrives. If either side has none, the description's own address
    // and ports are used directly.
    if (!hasCandidates || !canCheck) {
        configureRemoteAddress(&description->address, description->port,
                               description->block.rtp.rtcpPort);
    }
    if (m_iceAgent) {
        char credentials[512] = {};
        // The buffer holds the user fragment at offset 0 and the password at 256. Copying 255
        // bytes into each half leaves bytes 255 and 511 at zero, so both strings stay terminated.
        std::memcpy(credentials, description->iceUfrag, 255);
        std::memcpy(credentials + 256, description->icePwd, 255);
        setRemoteIceCredentials(credentials);
        std::memset(credentials, 0, sizeof credentials);
    }
    for (const bool isMedia : {true, false}) {
        const IceCandidate* from =
            isMedia ? description->rtpCandidates : description->rtcpCandidates;
        uint32_t count = isMedia ? description->rtpCandidateCount : description->rtcpCandidateCount;
        // The count comes from the description, so it is capped to the size of the local array
        // before the conversion loop.
        if (count > MEDIA_MAX_CANDIDATES) count = MEDIA_MAX_CANDIDATES;
        Ice::Candidate candidates[MEDIA_MAX_CANDIDATES];
        for (uint32_t i = 0; i < count; ++i) candidates[i] = toIce(from[i]);
        if (count) configureRemoteCandidates(isMedia, candidates, count);
    }
    // Without remote candidates there is no ICE result to wait for, so the transport counts as
    // complete at once and the keying is told, outside the lock. With candidates, iceComplete does
    // both.
    if (!hasCandidates) {
        {
            VnNamedMutexLock hold(m_mutex);
            m_iceComplete = true;
        }
        if (m_keying) m_keying->transportReady();
    }
}

// Hands a description to the streams and has each one reprogram its keys. The media pointers are
// copied under m_mutex and called without it, since a stream's host can come back into methods
// that take the mutex, such as fillLocalTransport through activePair.
void RtpSessionImplementation::describeStreams(const MediaDescription* description, bool local) {
    RtpRxStreamMedia* rx[kRtpStreams] = {};
    RtpTxStreamMedia* tx[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams; ++i) {
            rx[i] = m_rxStreams[i].media;
            tx[i] = m_txStreams[i].media;
        }
    }
    for (RtpRxStreamMedia* one : rx) {
        if (!one) continue;
        if (local) {
            one->setLocalMediaDescription(description);
        } else {
            one->setRemoteMediaDescription(description);
        }
        one->programKeys();
    }
    for (RtpTxStreamMedia* one : tx) {
        if (!one) continue;
        // Transmit streams are told only of the remote description; a local change still makes
        // them program their keys again.
        if (!local) one->setRemoteMediaDescription(description);
        one->programKeys();
    }
}

// Passes the engine's side-channel keys to the probe, or null for both when there is no engine or
// it has no keys yet, so the probe does not go on with old ones.
void RtpSessionImplementation::refreshProbeKeys() {
    if (!m_bandwidthProbe) return;
    RtpSessionKeyingEngine* engine = m_keying ? m_keying->engine() : nullptr;
    CryptoAttribute transmit{};
    CryptoAttribute receive{};
    if (engine && engine->sideChannelKeys(&transmit, &receive)) {
        m_bandwidthProbe->setKeys(&transmit, &receive);
    } else {
        m_bandwidthProbe->setKeys(nullptr, nullptr);
    }
    std::memset(&transmit, 0, sizeof transmit);
    std::memset(&receive, 0, sizeof receive);
}

void RtpSessionImplementation::fillLocalTransport(MediaDescription* description) {
    if (!description) return;
    uint16_t mediaPort = 0;
    uint16_t controlPort = 0;
    // This writes the address even when no pair is active, as an invalid one; the fallback at the
    // end then replaces it.
    const bool paired = activePair(&description->address, &mediaPort, &controlPort);
    char credentials[512] = {};
    if (localIceCredentials(credentials)) {
        std::memcpy(description->iceUfrag, credentials, 255);
        std::memcpy(description->icePwd, credentials + 256, 255);
    }
    std::memset(credentials, 0, sizeof credentials);
    IpAddress hostAddress[2] = {};
    uint16_t hostPort[2] = {};
    for (const bool isMedia : {true, false}) {
        Ice::Candidate local[MEDIA_MAX_CANDIDATES];
        const int half = isMedia ? 0 : 1;
        uint32_t count = localCandidates(isMedia, local, MEDIA_MAX_CANDIDATES, &hostAddress[half],
                                         &hostPort[half]);
        if (count > MEDIA_MAX_CANDIDATES) count = MEDIA_MAX_CANDIDATES;
        for (uint32_t i = 0; i < count; ++i) {
            const IceCandidate candidate = fromIce(local[i]);
            // The numbers 1 for media and 2 for control are the component ids that checkIceResult
            // expects in the result.
            MediaDescription::addCandidate(description, isMedia ? 1 : 2, &candidate);
        }
    }
    // Until a socket pair is active, the address comes from the media component's host candidate
    // and the two ports from their own components. A missing component leaves its entry zeroed, so
    // its port is written as 0.
    if (!paired) {
        description->address = hostAddress[0];
        mediaPort = hostPort[0];
        controlPort = hostPort[1];
    }
    description->port = mediaPort;
    description->block.rtp.rtcpPort = controlPort;
}

}  // namespace Media
}  // namespace ClientCore
