// A far end's session description, as SDP text (byte 0: the pieces the
// parser is fed in), applied to the RTP sessions of a call as the factory
// does: every RTP audio or video description goes to the session of its kind
// as the remote (then the local) description, with a receive media object on
// each session, then a null description clears both. The sessions have no
// interfaces, so nothing the descriptions name is ever sent to.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session/rtp_session_probe.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "common/session_description/sdp.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace ClientCore::Media;

class Environment final : public RtpSessionEnvironment {
public:
    uint32_t localInterfaces(RtpLocalInterface*, uint32_t) override { return 0; }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    std::recursive_mutex m_media;
};

class NoControl final : public MediaControlChannel {
public:
    int control(uint64_t, const char*, const void*, uint32_t) override { return 0; }
};

// A receive media object with a decoder handle, so that the codec
// configuration of a local description is written (and dropped).
class Receiver final : public RxMedia {
public:
    Receiver(RtpSessionImplementation& session, NoControl& control)
        : RxMedia(m_host, control), m_host(session) {
        setDecoder(77);
        m_host.registerMedia(*this);
    }

private:
    RtpSessionRxHost m_host;
};

struct World {
    World() {
        vn_random_initialise();
        Ssl::initialise(false, false, nullptr);
        Ice::initialise(nullptr);
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        hooks.makeKeying = makeRtpSessionSecurity({});
        hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe({});
        for (uint32_t kind = 0; kind < 2; ++kind) {
            RtpSessionCreationRecord record;
            record.useIce = 1;
            record.mediaKind = kind;
            record.estimateBandwidth = kind;
            sessions[kind] = RtpSessionImplementation::create(record, &hooks);
            receivers[kind] = new Receiver(*sessions[kind], control);
        }
    }
    Environment environment;
    NoControl control;
    RtpSessionImplementation* sessions[2] = {};  // live for the process
    Receiver* receivers[2] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // lives for the process
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 32) + 1;
    char scratch[512];
    SdpParser parser(scratch, sizeof scratch);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    bool ok = true;
    for (size_t pos = 0; ok && pos < length; pos += piece) {
        ok = parser.feed(text + pos, length - pos < piece ? length - pos : piece);
    }
    if (ok) (void)parser.finish();
    SessionDescription* description = parser.take();
    if (!description) return 0;
    bool given[2] = {false, false};
    world->environment.lockMedia();
    for (const MediaDescription* media = description->media; media; media = media->next) {
        if (media->protocolKind != MEDIA_KIND_RTP) continue;
        const int kind = media->mediaType == MEDIA_TYPE_AUDIO   ? 0
                         : media->mediaType == MEDIA_TYPE_VIDEO ? 1
                                                                : -1;
        if (kind < 0 || given[kind]) continue;
        given[kind] = true;
        world->sessions[kind]->setRemoteMediaDescription(media);
        world->sessions[kind]->setLocalMediaDescription(media);
    }
    for (RtpSessionImplementation* session : world->sessions) {
        session->setRemoteMediaDescription(nullptr);
        session->setLocalMediaDescription(nullptr);
    }
    world->environment.unlockMedia();
    SessionDescription::destroy(description);
    return 0;
}
