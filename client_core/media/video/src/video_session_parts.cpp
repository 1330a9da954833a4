// The video halves on a real RTP session: the receive and transmit hosts of
// the media bases, and the transports that answer from the session and hand
// rate decisions to the session's video transmitters.
#include <map>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session_keying/bandwidth.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

namespace {

// The video transmitters of each session by transmit entry: the session's
// table holds them as stream media, which know no rate decisions.
struct TransmitterRegistry {
    // Both pointers are borrowed. The transmitter removes its entry in its destructor, so an entry
    // found under the mutex names an object whose teardown has not gone past that point.
    struct Entry {
        TxVideo* media;
        Rtcp::SendSource* source;
    };
    VnStdMutex mutex;
    // A multimap because one session can carry several video transmitters.
    std::multimap<RtpSessionImplementation*, Entry> entries VN_GUARDED_BY(mutex);
};

TransmitterRegistry& registry() {
    static TransmitterRegistry r;
    return r;
}

class SessionRxTransport final : public RxVideoTransport {
public:
    explicit SessionRxTransport(RtpSessionImplementation& rtp) : m_rtp(rtp) {}
    uint32_t receiveBandwidth() override { return m_rtp.receiveBandwidth(); }
    bool estimatesBandwidth() override { return m_rtp.hasBandwidthProbe(); }
    RtpSession* dataSession() override { return &m_rtp; }

private:
    RtpSessionImplementation& m_rtp;  // outlives the half
};

class SessionTxTransport final : public TxVideoTransport {
public:
    SessionTxTransport(RtpSessionImplementation& rtp, RtpSessionTxHost& host)
        : m_rtp(rtp), m_host(host) {}

    uint32_t ssrc() override {
        // 0 stands for no source; construct() and start() then skip ssrcChanged().
        Rtcp::SendSource* source = m_host.source();
        return source ? m_rtp.txSsrc(source) : 0;
    }

    bool ready() override {
        // With keying, sending must wait until the keys are in; without it, completed ICE is
        // enough.
        RtpSessionKeying* keying = m_rtp.keying();
        return keying ? keying->keysIn() : m_rtp.iceComplete();
    }

    TxTransmitShare transmitShare() override {
        TxTransmitShare share{};
        share.limit = m_rtp.transmitBitrateLimit();
        // Without a probe the estimate and the packet size stay 0, which callers read as not
        // known.
        if (RtpBandwidthProbe* probe = m_rtp.bandwidthProbe()) {
            int32_t count = 0;
            probe->estimate(&share.estimate, &count);
            share.mtu = probe->packetSize();
        }
        // No estimate yet: the limit alone divides (an unknown estimate does
        // not mean no bandwidth).
        const uint32_t count = m_rtp.activeTxStreamCount();
        // A limit of 3000000 with no estimate and two active streams gives 1500000 each. A count
        // of 0 is taken as 1, so nothing is divided by zero.
        share.share = share.estimate ? transmitShare(share.limit, share.estimate, count)
                                     : share.limit / (count ? count : 1);
        return share;
    }

    // Collects the session's video transmitters by stream index, lets transmittersToApply() choose
    // among them, and gives each chosen one the decision. The registry mutex is held throughout,
    // so a transmitter being destroyed waits in leaveRegistry() until the calls on it are done.
    // Callers must hold no transmitter's m_mutex.
    void applyToTransmitters(TxVideo& caller, const TxRateDecision& decision, uint32_t packetSize,
                             uint32_t channelBandwidth) override {
        TransmitterRegistry& r = registry();
        VnStdLock hold(r.mutex);
        TxVideo* media[kRtpStreams] = {};
        bool present[kRtpStreams] = {};
        bool active[kRtpStreams] = {};
        int callerIndex = -1;
        auto range = r.entries.equal_range(&m_rtp);
        for (auto it = range.first; it != range.second; ++it) {
            const int index = m_rtp.txStreamIndex(it->second.source);
            // The arrays have kRtpStreams slots, so an entry whose source has no index in that
            // range is passed over.
            if (index < 0 || index >= static_cast<int>(kRtpStreams)) continue;
            media[index] = it->second.media;
            present[index] = true;
            active[index] = it->second.media->isActive();
            if (it->second.media == &caller) callerIndex = index;
        }
        // If the caller is not among the collected entries, the decision is applied to no
        // transmitter at all.
        if (callerIndex < 0) return;
        const uint32_t mask =
            transmittersToApply(present, active, kRtpStreams, static_cast<uint32_t>(callerIndex));
        for (uint32_t i = 0; i < kRtpStreams; ++i) {
            if (!(mask & (1u << i))) continue;
            media[i]->applyRateDecision(decision);
            // 0 means that no size is known; passing it on would clear one already found.
            if (packetSize) media[i]->setMaxPacketSize(packetSize);
            if (channelBandwidth) media[i]->setChannelBandwidth(channelBandwidth);
        }
    }

    // Locks the registry first and then, in configureEncoders(), the m_runMutex of each active
    // transmitter, so callers must not hold an m_runMutex.
    void configureSendingTransmitters() override {
        TransmitterRegistry& r = registry();
        VnStdLock hold(r.mutex);
        auto range = r.entries.equal_range(&m_rtp);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.media->isActive()) it->second.media->configureEncoders();
        }
    }

    RtpSession* dataSession() override { return &m_rtp; }

    static uint32_t transmitShare(uint32_t limit, uint32_t estimate, uint32_t count) {
        // The members named transmitShare hide the function of that name in the namespace, which
        // the prefix reaches.
        return Media::transmitShare(limit, estimate, count);
    }

private:
    RtpSessionImplementation& m_rtp;  // outlives the half
    RtpSessionTxHost& m_host;         // the half's, made before the transport
};

}  // namespace

namespace VideoDetail {

RxVideoSessionParts::RxVideoSessionParts() = default;
RxVideoSessionParts::RxVideoSessionParts(RtpSessionImplementation& rtp)
    : host(std::make_unique<RtpSessionRxHost>(rtp)),
      transport(std::make_unique<SessionRxTransport>(rtp)) {}
RxVideoSessionParts::~RxVideoSessionParts() = default;

// Leaves host, transport and session null for a half that is handed its host and transport from
// outside; the registry methods then do nothing.
TxVideoSessionParts::TxVideoSessionParts() = default;
// The transport takes *host, so host must be declared before transport in the class.
TxVideoSessionParts::TxVideoSessionParts(RtpSessionImplementation& rtp)
    : host(std::make_unique<RtpSessionTxHost>(rtp)),
      transport(std::make_unique<SessionTxTransport>(rtp, *host)),
      session(&rtp) {}
TxVideoSessionParts::~TxVideoSessionParts() = default;

void TxVideoSessionParts::enterRegistry(TxVideo& media) {
    if (!session || !host) return;
    TransmitterRegistry& r = registry();
    VnStdLock hold(r.mutex);
    // The source is stored as the host gives it at this moment, so the constructor enters the
    // registry only after registerMedia().
    r.entries.insert({session, {&media, host->source()}});
}

void TxVideoSessionParts::leaveRegistry(TxVideo& media) {
    if (!session) return;
    TransmitterRegistry& r = registry();
    VnStdLock hold(r.mutex);
    auto range = r.entries.equal_range(session);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.media == &media) {
            // Erasing invalidates the iterator, so the loop has to end here.
            r.entries.erase(it);
            break;
        }
    }
}

}  // namespace VideoDetail

RxVideo::RxVideo(RtpSessionImplementation& rtp, uint8_t receiveOption)
    : RxVideo(rtp, receiveOption, defaultVideoFramework()) {}

// The parts base comes first so that *host and *transport exist when RxMedia and the members take
// them.
RxVideo::RxVideo(RtpSessionImplementation& rtp, uint8_t receiveOption, VideoFramework& framework)
    : VideoDetail::RxVideoSessionParts(rtp),
      RxMedia(*host, framework),
      m_transport(*transport),
      m_framework(framework),
      m_receiveOption(receiveOption) {
    construct();
    host->registerMedia(*this);
}

TxVideo::TxVideo(RtpSessionImplementation& rtp, VideoEventHandler* sessionHandler,
                 uint8_t transmitOption)
    : TxVideo(rtp, sessionHandler, transmitOption, defaultTxVideoWorld()) {}

TxVideo::TxVideo(RtpSessionImplementation& rtp, VideoEventHandler* sessionHandler,
                 uint8_t transmitOption, const TxVideoWorld& world)
    : VideoDetail::TxVideoSessionParts(rtp),
      TxMedia(*host, *world.framework),
      m_transport(*transport),
      m_framework(*world.framework),
      m_sources(world.sources),
      m_injection(chooseInjection(world, m_ownInjection)),
      m_sessionHandler(sessionHandler),
      m_content(transmitOption != 0) {
    // Makes the encoder before registerMedia(), which passes the SSRC to it.
    construct();
    // Entering the table tells the encoder its SSRC ("rtp_configure").
    host->registerMedia(*this);
    // Done last, because from here on the reports of other transmitters can call into this object.
    enterRegistry(*this);
}

}  // namespace Media
}  // namespace ClientCore
