// The session descriptions of a call: each leg's media section (the
// halves' own offer, or built for the media bases), applied through the
// media factory or by hand, and traded with the other peer over two pipes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/sdp.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/media-peer/call/src/call_internal.h"

namespace MediaPeer {

using namespace ClientCore::Media;

uint32_t offeredCandidates(Leg& leg, bool isMedia, bool relayedOnly, Ice::Candidate* out) {
    Ice::Candidate all[Ice::MAX_CANDIDATES];
    const uint32_t count =
        leg.session->localCandidates(isMedia, all, Ice::MAX_CANDIDATES, nullptr, nullptr);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
        if (!relayedOnly || all[i].type == Ice::CANDIDATE_RELAYED) out[kept++] = all[i];
    }
    return kept;
}

namespace {

void addCodec(MediaDescription* m, uint8_t payloadType, uint32_t kind, uint32_t rate,
              uint32_t channels) {
    MediaCodec* c = MediaCodec::create(payloadType);
    if (!c) return;
    MediaCodec::setType(c, kind);
    c->clockRate = rate;
    c->channels = channels;
    if (!MediaDescription::addCodec(m, c)) MediaCodec::destroy(c);
}

// The halves' own offer, with only relayed candidates when asked and this
// peer's DTLS role.
MediaDescription* describeHalves(Leg& leg, const CallOptions& o) {
    MediaDescription* m = leg.halves ? leg.halves->offer() : leg.videoHalves->offer();
    if (!m) return nullptr;
    std::snprintf(m->label, sizeof m->label, "%s", leg.kind);
    if (o.turnPort) {
        for (bool isMedia : {true, false}) {
            IceCandidate* list = isMedia ? m->rtpCandidates : m->rtcpCandidates;
            uint32_t& count = isMedia ? m->rtpCandidateCount : m->rtcpCandidateCount;
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count && i < MEDIA_MAX_CANDIDATES; ++i) {
                if (list[i].type == CANDIDATE_RELAY) list[kept++] = list[i];
            }
            count = kept;
        }
        if (m->rtpCandidateCount) {
            m->address = m->rtpCandidates[0].address;
            m->port = m->rtpCandidates[0].port;
        }
    }
    m->block.rtp.setupRole = o.isA ? SETUP_ACTPASS : SETUP_PASSIVE;
    if (Ssl::getLocalCertificateFingerprintSha256(m->block.rtp.fingerprint))
        m->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    return m;
}

}  // namespace

MediaDescription* describe(Leg& leg, const CallOptions& o) {
    if (leg.halves || leg.videoHalves) return describeHalves(leg, o);
    MediaDescription* m = MediaDescription::create();
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    m->mediaType = leg.video ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO;
    std::snprintf(m->label, sizeof m->label, "%s", leg.kind);
    char credentials[512] = {};
    leg.session->localIceCredentials(credentials);
    std::snprintf(m->iceUfrag, sizeof m->iceUfrag, "%s", credentials);
    std::snprintf(m->icePwd, sizeof m->icePwd, "%s", credentials + 256);
    for (bool isMedia : {true, false}) {
        Ice::Candidate offered[Ice::MAX_CANDIDATES];
        const uint32_t count = offeredCandidates(leg, isMedia, o.turnPort != 0, offered);
        for (uint32_t i = 0; i < count; ++i) {
            IceCandidate c{};
            std::memcpy(c.foundation, offered[i].foundation, sizeof c.foundation);
            c.priority = offered[i].priority;
            c.type = offered[i].type;
            c.transport = CANDIDATE_UDP;
            c.address = offered[i].address;
            c.port = offered[i].port;
            c.relatedAddress = offered[i].relatedAddress;
            c.relatedPort = offered[i].relatedPort;
            MediaDescription::addCandidate(m, isMedia ? 1 : 2, &c);
            if (isMedia && i == 0) {
                m->address = c.address;
                m->port = c.port;
            }
        }
    }
    m->block.rtp.setupRole = o.isA ? SETUP_ACTPASS : SETUP_PASSIVE;
    if (Ssl::getLocalCertificateFingerprintSha256(m->block.rtp.fingerprint))
        m->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    m->block.rtp.send = leg.sends;
    m->block.rtp.receive = 1;
    if (leg.video) {
        addCodec(m, 96, CODEC_H264, 90000, 0);
        addCodec(m, 97, CODEC_X_IO, 90000, 0);
    } else {
        addCodec(m, 111, CODEC_OPUS, 48000, 2);
        addCodec(m, 101, CODEC_TELEPHONE_EVENT, 8000, 0);
    }
    return m;
}

// The halves' sessions take both descriptions from the media factory, by
// media kind as in a call: the first audio section is the audio leg's, the
// first video section the camera's (the content section comes after it and
// its leg is not a factory session).
void applyThroughFactory(const std::vector<Leg*>& legs, const SessionDescription* ours,
                         const SessionDescription* theirs) {
    std::vector<RtpSessionInterface*> sessions;
    for (Leg* leg : legs) {
        if (leg->halves || leg->videoHalves) sessions.push_back(leg->session);
    }
    if (sessions.empty()) return;
    const uint32_t count = static_cast<uint32_t>(sessions.size());
    defaultMediaFactory()->applyLocalSessionDescription(ours, sessions.data(), count);
    defaultMediaFactory()->applyRemoteSessionDescription(theirs, sessions.data(), count);
}

// A leg on the bases: candidates, ICE credentials and keys by hand.
void applyRemote(Leg& leg, const MediaDescription* local, const MediaDescription* remote) {
    char credentials[512] = {};
    std::snprintf(credentials, 256, "%s", remote->iceUfrag);
    std::snprintf(credentials + 256, 256, "%s", remote->icePwd);
    leg.session->setRemoteIceCredentials(credentials);
    for (bool isMedia : {true, false}) {
        const IceCandidate* from = isMedia ? remote->rtpCandidates : remote->rtcpCandidates;
        const uint32_t count = isMedia ? remote->rtpCandidateCount : remote->rtcpCandidateCount;
        Ice::Candidate list[Ice::MAX_CANDIDATES];
        uint32_t n = 0;
        for (uint32_t i = 0; i < count && n < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
            Ice::Candidate& c = list[n++];
            c = Ice::Candidate{};
            std::memcpy(c.foundation, from[i].foundation, sizeof c.foundation);
            c.priority = from[i].priority;
            c.type = from[i].type;
            c.address = from[i].address;
            c.port = from[i].port;
            c.relatedAddress = from[i].relatedAddress;
            c.relatedPort = from[i].relatedPort;
        }
        leg.session->configureRemoteCandidates(isMedia, list, n);
    }
    RtpSessionKeyingEngine* engine = leg.session->keying()->engine();
    engine->setLocalDescription(local);
    engine->setRemoteDescription(remote);
    // The receive base learns the far end's remote-input payload type (X-IO).
    if (leg.rx) leg.rx->setRemoteMediaDescription(remote);
}

namespace {

// The writer masks every ICE password (its text is for diagnostics); the
// pipe between the two peers is theirs alone, so each masked line gets its
// section's password back, in section order.
std::string withIcePasswords(const std::string& text, const SessionDescription* ours) {
    static const std::string masked = "a=ice-pwd:********";
    std::string out;
    const MediaDescription* m = ours->media;
    size_t at = 0;
    for (size_t found; (found = text.find(masked, at)) != std::string::npos && m; m = m->next) {
        out += text.substr(at, found - at) + "a=ice-pwd:" + m->icePwd;
        at = found + masked.size();
    }
    return out + text.substr(at);
}

}  // namespace

// Ours out, theirs in: a writer opens its pipe first on peer a and last on
// peer b, so neither waits for the other forever.
bool tradeDescriptions(const CallOptions& o, const SessionDescription* ours,
                       SessionDescription** theirs) {
    StringWriter writer;
    sdpWriteSession(&writer, ours, SdpWriteOptions{0, 0, 0, 1, 1});
    std::fputs(writer.text.c_str(), stderr);
    writer.text = withIcePasswords(writer.text, ours) + ".\n";
    std::FILE* out = nullptr;
    std::FILE* in = nullptr;
    if (o.isA) {
        out = std::fopen(o.sdpOut.c_str(), "w");
        in = std::fopen(o.sdpIn.c_str(), "r");
    } else {
        in = std::fopen(o.sdpIn.c_str(), "r");
        out = std::fopen(o.sdpOut.c_str(), "w");
    }
    if (!out || !in) return false;
    std::fputs(writer.text.c_str(), out);
    std::fclose(out);
    std::string text;
    char line[4096];
    while (std::fgets(line, sizeof line, in) && std::strcmp(line, ".\n") != 0) text += line;
    std::fclose(in);
    static char scratch[65536];
    SdpParser parser(scratch, sizeof scratch);
    if (!parser.feed(text.data(), text.size()) || !parser.finish()) return false;
    *theirs = parser.take();
    return *theirs != nullptr;
}

}  // namespace MediaPeer
